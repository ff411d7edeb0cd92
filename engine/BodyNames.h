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
        // Every occurrence the analysis typed is unsigned: the printer then
        // writes its shifts and relations as unsigned ones, so the
        // declaration must say unsigned too.
        bool unsignedValue;
        bool signedSeen;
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

    std::set<const Symbol *> symbols;
    std::vector<Name> names;
    const ExprNode *returned = nullptr;   // the first value a return statement gives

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

    int nameOf(const ExprNode *node);
    void addNames(const ExprNode *node);
    static void noteSignedness(Name &name, const ExprNode *node);
    void read(int name);
    void expression(const ExprNode *node);
    void statements(const StmtList *list, const State *switchHead);
    void statement(const Stmt *s, const State *switchHead);
    void jumpTo(int label);
    void unreached() { state.assign(names.size(), true); }
    static void join(State &into, const State &other);

    std::map<std::string, int> index;   // of names by text
    std::vector<State> pending;   // by label number: the joined states of the jumps
    bool anyLabel = false;        // a computed jump may reach every later label
    State anyLabelState;
    State state;
    std::vector<Scope> scopes;
};

#endif
