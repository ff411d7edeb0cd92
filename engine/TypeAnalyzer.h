// Rule-based type inference of one procedure after structuring. Two rule
// sets run over the TypeInfo records, newest first, each repeated until a
// pass changes nothing: the first forces types (setType), the second
// proposes them (suggestType). Between rounds of the second set
// dereferences of address-of collapse, single-candidate locations give
// their type to variables and locals that lie inside an aggregate local
// become member accesses of it. Pointer arithmetic is rewritten on the way
// into member accesses, indexing and address-of expressions.
#ifndef KIV_ENGINE_TYPEANALYZER_H
#define KIV_ENGINE_TYPEANALYZER_H

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "core/GlobalNew.h"
#include "core/PoolAllocator.h"
#include "core/PtrArray.h"
#include "core/PtrMap.h"
#include "engine/TypeInfo.h"

class BasicBlock;
class ExprNode;
class Project;
class Proc;
class Stmt;
class Symbol;
class Type;
class TypeMember;
class Variable;

// Every loop of the analysis stops after this many passes, keeping what it
// has; a well-behaved procedure needs a handful.
enum { TypePassLimit = 1000 };

// What an expression is looked up by: its operation and, for a location
// node, the fields of its location that equality compares; for a constant,
// label, temporary or symbol node its value or symbol. Equal expressions
// have equal keys.
uint64_t recordKey(const ExprNode *node);

// Positions of the records of a list grouped by the key of their
// expression and of its operands, so a lookup compares only records that
// can be equal. Equality skips an operand that either side lacks, so a
// record is filed once per subset of the operands it has (under its own
// operand shape), and a lookup probes, per shape filed under the
// expression's key, the subset both sides have. It follows the list as it
// grows. Keys go stale when a recorded node's operation or operands are
// rewritten in place: the rewrites report the node (rekey), and a changed
// operation also refiles the nodes recorded above it; markStale rebuilds
// the whole index at the next lookup. Each entry keeps the record's
// expression beside its position (a record's expression is set before it
// joins the list and never changes), so a scan over a bucket reads the
// expressions without loading every record.
//
// The passes of the rules look the same nodes up again and again, and a
// scan of a bucket of unrolled code compares hundreds of deep trees. So a
// lookup's answer is remembered per node (nodes live as long as the
// procedure) until any rewrite is reported or the index goes stale; records
// that joined since are searched on their own.
//
// A later record of the same expression in the same bucket hides an
// earlier one: a lookup answers the last record whose expression matches,
// so the earlier one is never the answer. The analysis of unrolled code
// records one shared expression once per path that reaches it, and the
// lookups skip those copies without comparing them.
struct IndexedRecord {
    int position;
    const ExprNode *expr;
    bool hidden = false;
};

// Which operands a node has (bit 0 left, bit 1 right); a self-reference
// counts as none, as equality skips it.
int operandShape(const ExprNode *node);
// The left (slot 0) or right operand, null where the shape has none.
const ExprNode *operandAt(const ExprNode *node, int slot);
// The bucket key of a node of the shape for the subset of its operands.
uint64_t subsetKey(const ExprNode *node, uint64_t key, int shape, int subset);

// Hashes of whole trees, kept current through the rewrites that are
// reported. Equality skips an operand that either side lacks, so a hash
// covers, per node, its operation, the payload equality compares and the
// operands that every node of its operation hashed so far has: two equal
// trees then have equal hashes (exact()), whatever their shapes. An
// operation met with fewer operands than before takes the operand it
// lacks out of every hash that covered it: all known hashes are void then
// (takeNarrowed()), and the holder must hash its trees again.
class TreeHashes {
public:
    // The tree's hash, computing the parts that are not known. `whole`
    // receives whether the hash covers the whole tree: whether every node
    // has only the operands its operation's hash covers.
    uint64_t of(const ExprNode *node, bool *whole = nullptr);
    // Whether only trees of the same hash can be equal.
    bool exact() const { return !m_cyclic; }
    // Notes the operands the node has, as hashing it would.
    void noteShape(const ExprNode *node);
    // Whether an operation lost a hashed operand since the last call: every
    // hash known before is void, and forgotten.
    bool takeNarrowed()
    {
        if (!m_narrowed)
            return false;
        m_narrowed = false;
        m_entries.clear();
        m_links.clear();
        return true;
    }
    // The node was rewritten: it and every hashed tree above it lose their
    // hash; `dropped` receives them.
    void invalidate(const ExprNode *node, std::vector<const ExprNode *> &dropped);
    void clear();
    // Room for the hashes of this many nodes, and for about as many links
    // from a node to one above it.
    void reserve(int count)
    {
        m_entries.reserve(count);
        m_links.reserve(count);
    }

private:
    enum { Unknown, Computing, Known };
    struct Entry {
        uint64_t hash;
        int parents;   // the first link naming a node hashed above it, or -1
        int state;
        bool whole;
    };
    struct Link {
        const ExprNode *parent;
        int next;
    };
    uint64_t compute(const ExprNode *node);

    PtrMap<Entry> m_entries;
    UnclearedVector<Link> m_links;
    std::vector<const ExprNode *> m_work;
    // Per operation (modulo 64), the operands (bit 0 left, bit 1 right)
    // that every node of it met has: the ones its hash covers. Bit 2 tells
    // that the operation was met.
    uint8_t m_common[64] = {};
    bool m_narrowed = false;
    // A tree that holds itself below its root: hashes say nothing then.
    bool m_cyclic = false;
};

template <class Record> class RecordIndex {
public:
    // Lookups will come from about this many distinct nodes: their
    // answers, and the hashes of their trees, get room at once instead of
    // growing by doublings, each a refiling of every entry.
    void expectLookups(int count)
    {
        m_expectedLookups = count;
        m_answers.reserve(count);
    }
    void markStale()
    {
        m_stale = true;
        m_generation++;
    }
    // The node's operation or operands were rewritten: its records move to
    // the buckets of its new keys, in list order. A changed operation
    // changes the keys of the nodes recorded above it too.
    void rekey(const ExprNode *node, bool withParents)
    {
        // Any rewrite may change which trees a remembered answer equals.
        m_generation++;
        if (m_stale)
            return;
        if (m_exactOn)
            dropHashes(node);
        refile(node);
        if (!withParents)
            return;
        const int *head = m_parentHeads.find(node);
        if (!head)
            return;
        // In the order the holders were met; refiling adds links. The list
        // is kept between calls: a rewrite of unrolled code reports tens of
        // thousands of nodes.
        std::vector<const ExprNode *> &above = m_above;
        above.clear();
        for (int link = *head; link >= 0; link = m_parentLinks[link].next)
            above.push_back(m_parentLinks[link].parent);
        for (auto parent = above.rbegin(); parent != above.rend(); ++parent)
            refile(*parent);
    }
    // The position of the newest record whose expression is in a bucket the
    // node can equal and that `matches` accepts, or -1. `matches` must be
    // the same test on every call: answers are remembered per node until a
    // rewrite, and as records join only the new ones are searched.
    template <class Match> int newest(const ExprNode *node, const PtrArray<Record> &list, Match matches)
    {
        // Nearly every lookup finds the index as it was and its answer
        // still holding: that test is all that is inline, so that the
        // lookups do not pay for the registers the rest needs.
        if (!updateDue(list)) {
            const Answer *known = m_answers.find(node);
            if (known && holds(*known))
                return known->position;
        }
        return lookUp(node, list, matches);
    }

private:
    // The rest of newest(): brings the index up to date, then reads the
    // node's answer, searching again where it no longer holds.
    template <class Match>
    __attribute__((noinline)) int lookUp(const ExprNode *node, const PtrArray<Record> &list, Match matches)
    {
        if (updateDue(list))
            update(list);
        Answer *known = m_answers.find(node);
        if (!known) {
            m_answers.insert(node, Answer());
            known = m_answers.find(node);
            if (!known) {
                const Group *group = nullptr;
                return search(node, matches, 0, group);
            }
        }
        Answer &answer = *known;
        if (holds(answer))
            return answer.position;
        int from = answer.generation == m_generation ? answer.count : 0;
        const Group *group = nullptr;
        int found = search(node, matches, from, group);
        if (found >= 0 || from == 0)
            answer.position = found;
        answer.count = m_indexed;
        answer.generation = m_generation;
        answer.group = group;
        answer.groupVersion = group ? group->version : 0;
        return answer.position;
    }

    // The bucket keys of one expression, one per subset of its operands;
    // held inline, as every record has some.
    struct KeySet {
        uint64_t keys[4];
        int count = 0;
        const uint64_t *begin() const { return keys; }
        const uint64_t *end() const { return keys + count; }
        bool contains(uint64_t key) const { return std::find(begin(), end(), key) != end(); }
        bool operator==(const KeySet &other) const
        {
            return count == other.count && std::equal(begin(), end(), other.begin());
        }
    };
    // The positions of one expression's records, in list order. Nearly
    // every expression is recorded once: the first position is held
    // inline, so only repeats cost heap storage (a procedure of unrolled
    // code files a hundred thousand expressions).
    class Positions {
    public:
        class Iterator {
        public:
            Iterator(const Positions *owner, size_t k) : m_owner(owner), m_k(k) {}
            int operator*() const { return (*m_owner)[m_k]; }
            Iterator &operator++()
            {
                m_k++;
                return *this;
            }
            bool operator!=(const Iterator &other) const { return m_k != other.m_k; }

        private:
            const Positions *m_owner;
            size_t m_k;
        };
        void push_back(int position)
        {
            if (m_count++ == 0)
                m_first = position;
            else
                m_more.push_back(position);
        }
        size_t size() const { return m_count; }
        int operator[](size_t k) const { return k == 0 ? m_first : m_more[k - 1]; }
        int front() const { return m_first; }
        int back() const { return m_count > 1 ? m_more.back() : m_first; }
        Iterator begin() const { return Iterator(this, 0); }
        Iterator end() const { return Iterator(this, m_count); }

    private:
        int m_first = -1;
        size_t m_count = 0;
        UnclearedVector<int> m_more;
    };
    struct Filed {
        const ExprNode *expr = nullptr;
        KeySet keys;
        Positions positions;
        uint64_t hash = 0;     // of the tree, while hashed
        bool hashed = false;   // filed in m_exact under the hash
    };
    // The records of one tree hash, in list order. The version changes
    // whenever a record joins or leaves the group.
    struct Group {
        UnclearedVector<IndexedRecord> entries;
        unsigned version = 0;
    };
    struct Answer {
        int position = -1;
        int count = 0;   // the records indexed when it was found
        unsigned generation = 0;
        // Set when the answer was read from a hash group: the group and
        // its version then.
        const Group *group = nullptr;
        unsigned groupVersion = 0;
    };
    // Whether a remembered answer is still the answer: no rewrite and no
    // new record since it was found, or, for an answer read from a hash
    // group by a tree its hash covers whole, neither a rewrite of the
    // node's tree nor a change of the group (such an answer holds across
    // rewrites elsewhere: the node's tree is unchanged while its hash is
    // kept, and the group's records are unchanged while its version holds,
    // but for operands no hash covers, which equality with the node skips
    // as the node lacks them).
    bool holds(const Answer &answer) const
    {
        if (answer.generation == m_generation && answer.count == m_indexed)
            return true;
        return answer.group && answer.group->version == answer.groupVersion && m_hashes.exact();
    }

    // The newest matching position at or after `from`, or -1. `group`
    // receives the hash group read, if one was and the hash covers the
    // node's whole tree.
    template <class Match> int search(const ExprNode *node, Match matches, int from, const Group *&group)
    {
        if (m_exactOn) {
            bool whole = false;
            uint64_t hash = hashOf(node, whole);
            if (m_hashes.exact()) {
                // An absent group is made empty so that the answer can
                // watch it for records that join.
                const Group *read = &m_exact[hash];
                if (whole)
                    group = read;
                const UnclearedVector<IndexedRecord> &entries = read->entries;
                for (int k = (int)entries.size() - 1; k >= 0 && entries[k].position >= from; k--)
                    if (matches(entries[k].expr))
                        return entries[k].position;
                return -1;
            }
        }
        return scanBuckets(node, matches, from);
    }
    // The same by the buckets of the node's own and operands' keys.
    template <class Match> int scanBuckets(const ExprNode *node, Match matches, int from)
    {
        m_scans++;
        uint64_t key = recordKey(node);
        auto shapes = m_shapes.find(key);
        if (shapes == m_shapes.end())
            return -1;
        int own = operandShape(node);
        int best = from - 1;
        for (int shape = 0; shape < 4; shape++) {
            if (!(shapes->second & (1 << shape)))
                continue;
            auto found = m_buckets.find(subsetKey(node, key, shape, shape & own));
            if (found == m_buckets.end())
                continue;
            best = scanEntries(found->second.entries, matches, best);
            best = scanEntries(found->second.moved, matches, best);
        }
        return best >= from ? best : -1;
    }
    // The newest matching position of the entries above `best`, or best.
    template <class Match> int scanEntries(const UnclearedVector<IndexedRecord> &entries, Match matches, int best)
    {
        int k = (int)entries.size() - 1;
        for (; k >= 0 && entries[k].position > best; k--)
            if (!entries[k].hidden && matches(entries[k].expr)) {
                best = entries[k].position;
                break;
            }
        m_scanned += entries.size() - k;
        return best;
    }

    static KeySet keysOf(const ExprNode *node)
    {
        uint64_t key = recordKey(node);
        int shape = operandShape(node);
        KeySet keys;
        for (int subset = 0; subset < 4; subset++)
            if ((subset & ~shape) == 0)
                keys.keys[keys.count++] = subsetKey(node, key, shape, subset);
        return keys;
    }
    void noteOperands(const ExprNode *node)
    {
        m_shapes[recordKey(node)] |= 1u << operandShape(node);
        for (int slot = 0; slot < 2; slot++) {
            const ExprNode *child = operandAt(node, slot);
            if (!child)
                continue;
            int *head = m_parentHeads.find(child);
            int first = head ? *head : -1;
            bool known = false;
            for (int link = first; link >= 0 && !known; link = m_parentLinks[link].next)
                known = m_parentLinks[link].parent == node;
            if (known)
                continue;
            m_parentLinks.push_back({node, first});
            int added = (int)m_parentLinks.size() - 1;
            if (head)
                *head = added;
            else
                m_parentHeads.insert(child, added);
        }
    }
    // Whether update() has anything to do: a rebuild, records that joined,
    // trees to hash again, or the hash groups to start.
    bool updateDue(const PtrArray<Record> &list) const
    {
        if (m_stale || list.count() != m_indexed)
            return true;
        return m_exactOn ? !m_unhashed.empty() : exactDue();
    }
    // Hash groups pay off once the bucket scans have read many times as
    // many entries as there are records; small procedures never get them.
    // Scans that read many entries each (the buckets of unrolled code, where
    // one lookup compares dozens of deep trees) pay for the groups sooner:
    // once they have read a quarter as many entries as there are records.
    bool exactDue() const
    {
        size_t floor = ExactAfterScans + (size_t)m_indexed / 4;
        if (m_scanned > floor && m_scanned > LongScan * m_scans)
            return true;
        return m_scanned > ExactAfterScans + 8 * (size_t)m_indexed;
    }
    void update(const PtrArray<Record> &list)
    {
        int n = list.count();
        if (m_stale || n < m_indexed) {
            m_buckets.clear();
            m_filedAt.clear();
            m_filedList.clear();
            m_parentHeads.clear();
            m_parentLinks.clear();
            m_shapes.clear();
            m_answers.clear();
            m_generation++;
            m_indexed = 0;
            m_stale = false;
            m_exactOn = false;
            m_exact.clear();
            m_hashes.clear();
            m_unhashed.clear();
            m_scanned = 0;
            m_scans = 0;
        }
        int first = m_indexed;
        // Nearly every record's expression is looked up in the passes, and
        // nearly every one is filed once: room for all at once rather than
        // doublings, each a move of every entry.
        if (first == 0) {
            m_answers.reserve(std::max(n, m_expectedLookups));
            m_filedList.reserve(n);
            m_filedAt.reserve(n);
            // A record's expression is linked below to each of its operands.
            m_parentLinks.reserve(n);
            m_parentHeads.reserve(n);
        }
        for (; m_indexed < n; m_indexed++) {
            Record *record = list.data()[m_indexed];
            if (!record || !record->expr)
                continue;
            const ExprNode *expr = record->expr;
            Filed *known = filedOf(expr);
            if (!known) {
                Filed &filed = newFiled(expr);
                filed.keys = keysOf(expr);
                filed.positions.push_back(m_indexed);
                noteOperands(expr);
                for (uint64_t key : filed.keys)
                    m_buckets[key].entries.push_back({m_indexed, expr});
                continue;
            }
            refile(expr);
            Filed &filed = *filedOf(expr);
            int previous = filed.positions.back();
            filed.positions.push_back(m_indexed);
            for (uint64_t key : filed.keys) {
                Bucket &bucket = m_buckets[key];
                bucket.hide(expr, previous);
                bucket.entries.push_back({m_indexed, expr});
            }
        }
        if (m_exactOn) {
            for (int position = first; position < n; position++) {
                Record *record = list.data()[position];
                if (!record || !record->expr)
                    continue;
                Filed &filed = filedFor(record->expr);
                if (filed.hashed) {
                    Group &group = m_exact[filed.hash];
                    group.entries.push_back({position, record->expr});
                    group.version++;
                } else
                    m_unhashed.push_back(record->expr);
            }
            rehash();
        } else if (exactDue()) {
            startExact();
        }
    }

    // See exactDue(). A scan that reads this many entries on average is a
    // long one.
    enum { ExactAfterScans = 4096, LongScan = 16 };
    // Files every record by the hash of its tree.
    void startExact()
    {
        m_exactOn = true;
        // The recorded trees are made of recorded nodes, give or take the
        // nodes of recent rewrites: their operands noted first, the hashes
        // below are made once.
        m_hashes.reserve(std::max((int)m_filedList.size(), m_expectedLookups));
        for (const Filed &filed : m_filedList)
            m_hashes.noteShape(filed.expr);
        m_hashes.takeNarrowed();
        groupAll();
    }
    // Files every record in the group of its tree's hash, afresh: at the
    // start, and whenever hashing voids the hashes known.
    void groupAll()
    {
        bool narrowed = true;
        while (narrowed) {
            narrowed = false;
            for (auto &group : m_exact) {
                group.second.entries.clear();
                group.second.version++;
            }
            for (Filed &filed : m_filedList) {
                const ExprNode *expr = filed.expr;
                filed.hash = m_hashes.of(expr);
                if (m_hashes.takeNarrowed()) {
                    narrowed = true;
                    break;
                }
                filed.hashed = true;
                Group &group = m_exact[filed.hash];
                for (int position : filed.positions)
                    group.entries.push_back({position, expr});
            }
        }
        // Positions are distinct, so the order is the one the sort gives;
        // most groups come out of the filing in order already.
        for (auto &group : m_exact) {
            UnclearedVector<IndexedRecord> &entries = group.second.entries;
            if (!std::is_sorted(entries.begin(), entries.end(), before))
                std::sort(entries.begin(), entries.end(), before);
        }
        m_unhashed.clear();
    }
    // The node's hash; the records are grouped again first if hashing it
    // voided the others.
    uint64_t hashOf(const ExprNode *node, bool &whole)
    {
        uint64_t hash = m_hashes.of(node, &whole);
        while (m_hashes.takeNarrowed()) {
            groupAll();
            hash = m_hashes.of(node, &whole);
        }
        return hash;
    }
    // The rewritten node and the trees above it leave their hash groups
    // until the next lookup hashes them again, and lose their answers read
    // from a group.
    void dropHashes(const ExprNode *node)
    {
        m_dropped.clear();
        m_hashes.invalidate(node, m_dropped);
        for (const ExprNode *expr : m_dropped) {
            if (Answer *answer = m_answers.find(expr))
                answer->group = nullptr;
            Filed *known = filedOf(expr);
            if (!known || !known->hashed)
                continue;
            Filed &filed = *known;
            filed.hashed = false;
            m_unhashed.push_back(expr);
            auto found = m_exact.find(filed.hash);
            if (found == m_exact.end())
                continue;
            removeEntriesOf(found->second.entries, expr, filed.positions.front());
            found->second.version++;
        }
    }
    void rehash()
    {
        for (size_t k = 0; k < m_unhashed.size(); k++) {
            const ExprNode *expr = m_unhashed[k];
            Filed &filed = filedFor(expr);
            if (filed.hashed)
                continue;
            filed.hash = m_hashes.of(expr);
            if (m_hashes.takeNarrowed()) {
                groupAll();
                return;
            }
            filed.hashed = true;
            Group &group = m_exact[filed.hash];
            for (int position : filed.positions)
                insertInOrder(group.entries, {position, expr});
            group.version++;
        }
        m_unhashed.clear();
    }
    // Moves the node's entries to the buckets of its current keys.
    void refile(const ExprNode *node)
    {
        Filed *known = filedOf(node);
        if (!known)
            return;
        // New operands learn their holder even where the keys stay: a later
        // change of their operation refiles it.
        noteOperands(node);
        Filed &filed = *known;
        KeySet keys = keysOf(node);
        if (keys == filed.keys)
            return;
        for (uint64_t key : filed.keys) {
            if (keys.contains(key))
                continue;
            auto found = m_buckets.find(key);
            if (found == m_buckets.end())
                continue;
            found->second.remove(node, filed.positions);
        }
        for (uint64_t key : keys) {
            if (filed.keys.contains(key))
                continue;
            Bucket &to = m_buckets[key];
            for (size_t k = 0; k < filed.positions.size(); k++)
                insertInOrder(to.moved, {filed.positions[k], node, k + 1 < filed.positions.size()});
            to.settle();
        }
        filed.keys = keys;
    }
    static bool before(const IndexedRecord &a, const IndexedRecord &b) { return a.position < b.position; }
    // Keeps the entries in position order.
    static void insertInOrder(UnclearedVector<IndexedRecord> &entries, const IndexedRecord &entry)
    {
        entries.insert(std::upper_bound(entries.begin(), entries.end(), entry, before), entry);
    }
    // Removes the expression's entries; none lies before `first`, its
    // first record's position, so the scan starts there: a bucket of
    // unrolled code holds thousands of entries, and a rewritten node is
    // mostly a recent one.
    static void removeEntriesOf(UnclearedVector<IndexedRecord> &entries, const ExprNode *expr, int first)
    {
        auto from = std::lower_bound(entries.begin(), entries.end(), first,
                                     [](const IndexedRecord &a, int p) { return a.position < p; });
        entries.erase(std::remove_if(from, entries.end(),
                                     [expr](const IndexedRecord &entry) { return entry.expr == expr; }),
                      entries.end());
    }
    // The entry of the expression at the position in the position-ordered
    // entries, or null.
    static IndexedRecord *entryAt(UnclearedVector<IndexedRecord> &entries, const ExprNode *expr, int position)
    {
        auto at = std::lower_bound(entries.begin(), entries.end(), position,
                                   [](const IndexedRecord &a, int p) { return a.position < p; });
        for (; at != entries.end() && at->position == position; ++at)
            if (at->expr == expr)
                return &*at;
        return nullptr;
    }

    // The records filed under one key. New records join `entries` at its
    // end, in list order. Records that a rewrite moves in are older than
    // most of the bucket: they go to `moved`, kept short, so that a move
    // shifts a short list rather than thousands of entries of unrolled
    // code; `moved` joins `entries` once it outgrows the square root of
    // it. A record that moves out leaves a dead entry behind (no
    // expression, hidden from the scans), swept once the dead are half of
    // the bucket. A scan reads both lists; the newest match is the same.
    struct Bucket {
        UnclearedVector<IndexedRecord> entries;
        UnclearedVector<IndexedRecord> moved;
        size_t dead = 0;

        // Hides the expression's entry at the position.
        void hide(const ExprNode *expr, int position)
        {
            IndexedRecord *entry = entryAt(entries, expr, position);
            if (!entry)
                entry = entryAt(moved, expr, position);
            if (entry)
                entry->hidden = true;
        }
        // Takes out the expression's entries at its positions.
        void remove(const ExprNode *expr, const Positions &positions)
        {
            for (int position : positions)
                for (UnclearedVector<IndexedRecord> *list : {&entries, &moved})
                    while (IndexedRecord *entry = entryAt(*list, expr, position)) {
                        entry->expr = nullptr;
                        entry->hidden = true;
                        dead++;
                    }
            if (dead * 2 > entries.size() + moved.size()) {
                auto isDead = [](const IndexedRecord &entry) { return !entry.expr; };
                entries.erase(std::remove_if(entries.begin(), entries.end(), isDead), entries.end());
                moved.erase(std::remove_if(moved.begin(), moved.end(), isDead), moved.end());
                dead = 0;
            }
        }
        void settle()
        {
            if (moved.size() * moved.size() <= entries.size() + 1024)
                return;
            // Merged from the back into the grown list: no second list to
            // allocate, and equal positions keep the order std::merge gives
            // (a moved entry after the entries of its position). The
            // entries above each moved one shift as one block: the moved
            // are few, the entries thousands.
            size_t n = entries.size(), m = moved.size();
            entries.resize(n + m);
            auto end = entries.begin() + n;
            for (size_t j = m; j > 0; j--) {
                auto at = std::upper_bound(entries.begin(), end, moved[j - 1], before);
                std::copy_backward(at, end, end + j);
                *(at + j - 1) = moved[j - 1];
                end = at;
            }
            moved.clear();
        }
    };

    UnclearedMap<uint64_t, Bucket> m_buckets;
    // Per recorded expression, the keys it is filed under and its records'
    // positions in list order: m_filedAt gives its place in m_filedList.
    // Flat storage, as a procedure of unrolled code files a hundred
    // thousand expressions.
    PtrMap<int> m_filedAt;
    UnclearedVector<Filed> m_filedList;
    Filed *filedOf(const ExprNode *expr)
    {
        const int *at = m_filedAt.find(expr);
        return at ? &m_filedList[*at] : nullptr;
    }
    Filed &newFiled(const ExprNode *expr)
    {
        m_filedAt.insert(expr, (int)m_filedList.size());
        m_filedList.emplace_back();
        m_filedList.back().expr = expr;
        return m_filedList.back();
    }
    Filed &filedFor(const ExprNode *expr)
    {
        Filed *known = filedOf(expr);
        return known ? *known : newFiled(expr);
    }
    // Per operand, the recorded expressions seen holding it: a chain of
    // links, newest first, from m_parentHeads.
    struct ParentLink {
        const ExprNode *parent;
        int next;
    };
    PtrMap<int> m_parentHeads;
    UnclearedVector<ParentLink> m_parentLinks;
    // Per expression key, the operand shapes filed under it.
    UnclearedMap<uint64_t, unsigned> m_shapes;
    // Per looked-up node, its last answer; valid while the generation holds,
    // or while its hash group and the node's hash hold.
    PtrMap<Answer> m_answers;
    unsigned m_generation = 1;
    int m_indexed = 0;
    int m_expectedLookups = 0;
    bool m_stale = true;
    // Entries the bucket scans read since the index was built.
    size_t m_scanned = 0;
    // The bucket scans made since the index was built.
    size_t m_scans = 0;
    // Once on, every record is also filed by the hash of its tree, in list
    // order, and a lookup of a tree that can equal only trees of its own
    // hash reads its group alone.
    bool m_exactOn = false;
    TreeHashes m_hashes;
    UnclearedMap<uint64_t, Group> m_exact;
    // Expressions out of their hash groups since a rewrite below them.
    std::vector<const ExprNode *> m_unhashed;
    std::vector<const ExprNode *> m_dropped;
    std::vector<const ExprNode *> m_above;
};

class TypeAnalyzer {
public:
    TypeAnalyzer();
    virtual ~TypeAnalyzer();
    TypeAnalyzer(const TypeAnalyzer &) = delete;
    TypeAnalyzer &operator=(const TypeAnalyzer &) = delete;

    void setProject(Project *p) { project = p; }
    // Drops the inner of two pointer casts over an address-of symbol.
    void prepareExpressions();
    // The whole analysis of the procedure; 0.
    int run(Proc *procedure);

    // Records (TypeInfo.cpp).
    TypeInfo *newTypeInfo();
    LocationTypes *newLocationTypes();
    void addExpression(ExprNode *node, TypeInfo *parent, Stmt *statement);
    void addStmt(Stmt *statement);
    void addBlock(BasicBlock *block);
    // The newest record whose expression is the node or equal to it.
    TypeInfo *findInfo(const ExprNode *node) const;
    LocationTypes *findLocation(const ExprNode *node) const;
    // Rewrites a node's operation in place, keeping the lookups right.
    void setOp(ExprNode *node, int op);
    // Keeps the lookups right after a node's operands were rewritten.
    void rewired(const ExprNode *node);
    // The same for the lookups alone: the rewrites between rounds, which
    // leave the holders' index as it is.
    void rekeyOperands(const ExprNode *node);
    // A copy of the node with a settled record under the given one.
    ExprNode *pushDown(ExprNode *node, TypeInfo *record);

    // Merging (TypeInfo.cpp); each answers the flag, false without a record.
    bool setType(ExprNode *node, Type *type, bool &changed);
    bool suggestType(ExprNode *node, Type *type, bool &changed);
    // An integer of the node's width, or of `width` for a node without one.
    bool setSigned(ExprNode *node, bool &changed, int width = 0);
    bool setUnsigned(ExprNode *node, bool &changed, int width = 0);
    Type *integerType(int size, bool isSigned);
    Type *voidPointerType();
    // The pointer type to the target, as Proc::pointerTypeTo answers.
    Type *pointerTo(Type *type);

    // Rule steps.
    bool propagate(TypeInfo *record);
    bool refine(TypeInfo *record, bool &changed);
    bool applyCall(ExprNode *node, Symbol *prototype);
    void makeIndex(ExprNode *node, ExprNode *base, ExprNode *index, Type *element, bool &changed);
    void replaceChild(TypeInfo *parent, ExprNode *oldNode, ExprNode *newNode, bool &changed);
    bool mergeAggregateMembers(PtrArray<Variable> &locals);
    // Records, per pointer value, the widths of the dereferences through it.
    void noteAccessWidths();
    // Whether the pointer value is dereferenced at more than one width.
    bool readAtSeveralWidths(const ExprNode *pointer) const;
    // Whether the variable the node names is also read wider than the node.
    bool readWiderElsewhere(const ExprNode *node) const;
    bool narrowWholeAccesses();

    Project *project;
    Proc *proc;
    PtrArray<LocationTypes> locations;
    PtrArray<TypeInfo> infos;
    PoolAllocator *infoPool;       // "type.info"
    PoolAllocator *locationPool;   // "type.locs"
    Type *intOrPtr;                // the file's "intOrPtr", null when none
    bool changed;

private:
    mutable RecordIndex<TypeInfo> m_infoIndex;
    mutable RecordIndex<LocationTypes> m_locationIndex;
    // The operations a location record's expression may have (bit per
    // operation): the leaf values it is made for, and any operation a
    // rewrite has given a node since. An operation outside 0..63 is never
    // ruled out.
    uint64_t m_locationOps = 0;
    bool mayBeLocationOp(int op) const { return op < 0 || op >= 64 || (m_locationOps >> op & 1); }
    // The records' expressions in list order, so the scans for a node's
    // holders read one array instead of every record. Records are only ever
    // appended (and an expression never changes), so it follows the list
    // by its count.
    mutable std::vector<ExprNode *> m_holders;
    // For a node, the positions whose expression is the node or has held
    // it as an operand: a superset of its holders, so that detaching a node
    // reads its few holders instead of every record. Filled as the
    // positions join m_holders and as rewrites report new operands.
    // Kept as chains of links, newest first, from m_holderHeads: one flat
    // array instead of a list per node.
    struct HolderLink {
        int position;
        int next;
    };
    mutable PtrMap<int> m_holderHeads;
    mutable UnclearedVector<HolderLink> m_holderLinks;
    // The pointer type to each target asked for in this run. The file's
    // table names a pointer type by printing its target, which costs more
    // than the rule that asks; within a run no type is renamed and a name,
    // once found, keeps its type (types join the table only under names it
    // lacks), so the answer holds.
    std::unordered_map<Type *, Type *> m_pointers;
    Proc *m_pointersOf = nullptr;
    // The integer types asked for in this run, by signedness and by the
    // four names of integerType, which hold as the pointer types above
    // do. The rules ask for one at every operand of every arithmetic node
    // in every pass.
    Type *m_integers[2][4] = {};
    Proc *m_integersOf = nullptr;

    const std::vector<ExprNode *> &holders() const;
    void indexHolder(int position, const ExprNode *holder) const;
    void addHolderPosition(const ExprNode *node, int position) const;
    // The positions filed under the node, newest link first.
    std::vector<int> holderChain(const ExprNode *node) const;
    std::vector<int> holderPositions(const ExprNode *node) const;

    void clearRecords();
    bool runFirstRules();
    bool runSecondRules();
    void writeBackCandidates();
    void removeFromParent(TypeInfo *record, ExprNode *replacement, bool &flag);
    void detachEverywhere(ExprNode *node, ExprNode *replacement, bool &flag);
    void replaceOperand(ExprNode *holder, const ExprNode *oldNode, ExprNode *replacement, bool &flag);
    bool usedElsewhere(const ExprNode *node, const ExprNode *owner) const;
    bool isSpecific(const Type *type) const;
    void rewriteMember(TypeInfo *record, ExprNode *base, ExprNode *offset, TypeMember *member,
                       bool firstForm, bool &flag);
    void propagateAdd(TypeInfo *record, bool &flag);
    void propagateDeref(TypeInfo *record, bool &flag);
    void refineCast(TypeInfo *record, bool &flag);
};

// Tree rewrites over every statement expression.
ExprNode *dropDoublePointerCast(ExprNode *node);
ExprNode *collapseDerefOfAddress(ExprNode *node);

// Whether the node names a variable (temporary, location or symbol).
bool isVariableNode(const ExprNode *node);
// The same kind of symbol with equal first storage locations.
bool sameVariable(const Symbol *a, const Symbol *b);
// A member node v.m for the member of the variable's type at exactly the
// offset, or null.
ExprNode *memberNode(Proc *proc, Variable *variable, int32_t offset, int width = 0);

#endif
