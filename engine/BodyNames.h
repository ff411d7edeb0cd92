// The names a procedure's printed statements use, for its declaration block.
#ifndef KIV_ENGINE_BODYNAMES_H
#define KIV_ENGINE_BODYNAMES_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/PtrArray.h"

class BasicBlock;
class ExprNode;
class Location;
class Stmt;
class StmtList;
class Symbol;
class Variable;
class String;

// The variables the statements' symbol nodes name, and the registers and
// temporaries printed under names of their own: each once, in the order of
// first use, with its width and whether the text assigns it before every
// read on every path through the printed C (labels, gotos, loops and
// switches followed as C runs them).
class BodyNames {
public:
    struct Name {
        std::string text;
        std::string where;   // the location as a declaration comment shows it
        int bits;
        bool floating;
        bool machineFlags;   // the processor's condition flags
        const Symbol *variable;   // for a variable of flowVariables, else null
        std::set<std::string> types;   // the type texts its nodes carry
        bool escapes;        // its address is taken, or a member or element used
        bool assigned;       // assigned somewhere
        bool readFirst;      // some path reads it before assigning it
        // Assigned, never read before that, and no flags register: a body
        // that still holds the machine's flags as a value is no C that means
        // what the machine does, as one holding asm is not.
        bool assignedFirst;
    };

    // The blocks in the order they print, their statements in order.
    void collect(const PtrArray<BasicBlock> &blocks);
    bool uses(const Variable *variable, const String &name) const;
    // A variable of flowVariables, or the register it prints as, that some
    // path reads before it is assigned (and whose address never escapes).
    bool readFirst(const Variable *variable, const String &name) const;

    // Variables whose symbol nodes the assignment analysis follows too.
    std::set<const Symbol *> flowVariables;
    std::set<const Symbol *> symbols;
    std::vector<Name> names;
    const ExprNode *returned = nullptr;   // the first value a return statement gives
    // Every value returned is a 32-bit one widened with zeros ("v &
    // 0xffffffff", or a constant from 0 to 0xffffffff), one at least masked.
    bool returnsZeroExtended = false;

private:
    // Names assigned on every path to a point; every name where no path
    // reaches it, so that joining it with a reached point changes nothing.
    typedef std::vector<bool> State;
    struct Scope {
        bool isSwitch;
        State breaks;
        State continues;
    };

    static ExprNode *addNamesOfRoot(ExprNode *root);
    static BodyNames *collecting;   // the collection forEachExpr's callback fills

    int nameOf(const ExprNode *node) const;
    int addName(const std::string &text, const ExprNode *node, int bits, bool floating,
                bool machineFlags);
    void addNames(const ExprNode *node);
    void read(int name);
    void expression(const ExprNode *node);
    void statements(const StmtList *list, const State *switchHead);
    void statement(const Stmt *s, const State *switchHead);
    void jumpTo(int label);
    void noteReturn(const ExprNode *value);
    void unreached() { state.assign(names.size(), true); }
    static void join(State &into, const State &other);

    std::map<std::string, int> index;   // of names by text
    std::vector<State> pending;   // by label number: the joined states of the jumps
    bool anyLabel = false;        // a computed jump may reach every later label
    State anyLabelState;
    State state;
    std::vector<Scope> scopes;
    bool anyReturn = false;
    bool anyMasked = false;
    bool zeroExtendable = false;
};

// The C type of a value of the width, for a name that no type describes.
const char *typeOfWidth(int bits, bool floating);

#endif
