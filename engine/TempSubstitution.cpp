// Temporaries assigned exactly once, with a constant or with the contents
// of an import-table pointer, are replaced by that value wherever they are
// an operand; then a sum of a scaled index and a constant is written with
// the constant (a table address) first.
#include "engine/TempSubstitution.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ExprNode.h"

namespace {

bool isTempNode(const ExprNode *node)
{
    return node && (node->op == OpLoc || node->op == OpParamLoc) && node->location &&
           node->location->kind == LocTemporary;
}

// The operation and number of a temporary node: what equality compares.
uint64_t tempKey(const ExprNode *node)
{
    return (uint64_t)(uint32_t)node->location->value << 8 | (uint64_t)(node->op & 0xff);
}

bool isImportSymbolNode(const ExprNode *node)
{
    if (!node || node->op != OpSymbol || !node->symbol)
        return false;
    const char *text = node->symbol->nameText();
    return text && std::strncmp(text, "__imp__", 7) == 0;
}

// The value a single assignment hands on, or null when it hands on none.
ExprNode *substitutableValue(ExprNode *value)
{
    if (!value)
        return nullptr;
    if (value->op == OpDeref && value->left && value->left->op == OpCast && value->left->left &&
        value->left->left->op == OpAddrOf && isImportSymbolNode(value->left->left->left))
        return value->left->left->left;
    return isConstNode(value) ? value : nullptr;
}

struct KeyedNode {
    uint64_t key;
    int node;
};

// Node positions under temporary keys, looked up by key once sorted.
class KeyedNodes {
public:
    void add(uint64_t key, int node) { entries.push_back({key, node}); }
    void sort()
    {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const KeyedNode &a, const KeyedNode &b) { return a.key < b.key; });
    }
    struct Span {
        const KeyedNode *first;
        const KeyedNode *last;
        const KeyedNode *begin() const { return first; }
        const KeyedNode *end() const { return last; }
    };
    // The entries of the key, in the order they were added.
    Span of(uint64_t key) const
    {
        const KeyedNode *from = std::lower_bound(entries.data(), entries.data() + entries.size(), key,
                                                 [](const KeyedNode &e, uint64_t k) { return e.key < k; });
        const KeyedNode *to = from;
        while (to != entries.data() + entries.size() && to->key == key)
            ++to;
        return {from, to};
    }

private:
    std::vector<KeyedNode> entries;
};

} // namespace

bool Proc::substituteSingleTemps()
{
    PtrArray<ExprNode> nodes;
    collectNodes(nodes);
    int count = nodes.count();
    ExprNode **list = nodes.data();
    bool replaced = false;

    // The assignments to each temporary and the nodes with it as an
    // operand, last node first, by key: a node whose operand equals a
    // temporary has that temporary's key, and a replaced operand becomes a
    // value, never a temporary, so only these nodes need a look. Each list
    // is sorted by key alone, keeping the nodes of one key last first: a
    // large procedure has tens of thousands of temporaries, and a map of
    // lists made a heap block per key and per list.
    KeyedNodes assignments, operands;
    for (int k = count - 1; k >= 0; k--) {
        ExprNode *node = list[k];
        bool left = node->op != OpAssign && isTempNode(node->left);
        if (left)
            operands.add(tempKey(node->left), k);
        if (isTempNode(node->right) && !(left && tempKey(node->right) == tempKey(node->left)))
            operands.add(tempKey(node->right), k);
        if (node->op == OpAssign && isTempNode(node->left))
            assignments.add(tempKey(node->left), k);
    }
    assignments.sort();
    operands.sort();

    for (int a = count - 1; a >= 0; a--) {
        ExprNode *assign = list[a];
        if (assign->op != OpAssign || !isTempNode(assign->left))
            continue;
        ExprNode *temp = assign->left;
        uint64_t key = tempKey(temp);
        bool single = true;
        for (const KeyedNode &n : assignments.of(key)) {
            int k = n.node;
            if (k != a && list[k] != assign && ExprNode::equals(list[k]->left, temp)) {
                single = false;
                break;
            }
        }
        if (!single)
            continue;
        ExprNode *value = substitutableValue(assign->right);
        if (!value)
            continue;
        for (const KeyedNode &n : operands.of(key)) {
            int k = n.node;
            ExprNode *node = list[k];
            if (node == assign)
                continue;
            if (node->op != OpAssign && node->left && node->left != value &&
                ExprNode::equals(node->left, temp)) {
                node->left = value;
                replaced = true;
            }
            if (node->right && node->right != value && ExprNode::equals(node->right, temp)) {
                node->right = value;
                replaced = true;
            }
        }
    }

    for (int k = count - 1; k >= 0; k--) {
        ExprNode *node = list[k];
        if (node->op == OpAdd && node->left && node->left->op == OpMul &&
            isConstNode(node->left->right) && isConstNode(node->right)) {
            ExprNode *scaled = node->left;
            node->left = node->right;
            node->right = scaled;
        }
    }
    nodes.release();
    return replaced;
}
