/*
 * Checks how functions, scopes, variables and calling conventions of the symbol database work
 * together. Small builders make the objects on the heap, and the tests link them by hand into a
 * SymbolTable or into the lists of a Function, Scope or Variable. Each test then compares printed
 * prototypes, lookup results or computed locations with literal values. The order in which
 * functions, scopes and locations are added matters, because several lookups answer with the first
 * match.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/database/Function.h"
#include "core/database/SymbolTable.h"
#include "core/database/Type.h"
#include "processors/CallingConvention.h"

namespace {

Address addr(uint64_t v)
{
    Address a;
    a.setValue(v);
    return a;
}

// The name goes through the table, and the string it returns serves as both name and linkName. A
// null name skips that step, so both fields keep their constructed state. The variable joins no
// scope or parameter list here; the caller has to append it.
Variable *param(SymbolTable &table, const char *name, Type *type)
{
    Variable *v = new Variable;
    if (name)
        v->name = v->linkName = table.addName(name, v);
    v->type = type;
    return v;
}

// Unlike param(), this also registers the object with the table, so table-wide lookups and
// assignParameterLocations() reach it. The order of calls to this helper becomes the list order
// that overlapping lookups depend on.
Function *function(SymbolTable &table, const char *name, uint64_t at)
{
    Function *f = new Function;
    f->location.initAt(LocAddress, addr(at));
    if (name)
        f->name = f->linkName = table.addName(name, f);
    table.addFunction(f);
    return f;
}

Scope *scope(uint64_t base, int32_t size)
{
    Scope *s = new Scope;
    s->base = addr(base);
    s->size = size;
    return s;
}

// Returns a std::string copy, because the local String ends with the call and the expectations
// should compare text rather than pointers.
std::string prototype(const Function *f, bool withNames)
{
    String s;
    f->printPrototype(s, withNames);
    return s.c_str();
}

} // namespace

TEST(DatabaseFunction, PrintPrototype)
{
    SymbolTable table;
    table.addBasicTypes();
    Type *intType = table.findType("int");
    // The pointer types are chained argv to charPtr to char, so the printer has to follow target
    // twice to produce "char**".
    Type *charPtr = new Type;
    charPtr->kind = TypePointer;
    charPtr->target = table.findType("char");
    Type *argv = new Type;
    argv->kind = TypePointer;
    argv->target = charPtr;
    table.addType(charPtr);
    table.addType(argv);

    Function *main = function(table, "main", 0x1000);
    main->returnType = intType;
    main->parameters.append(param(table, "argc", intType));
    main->parameters.append(param(table, "argv", argv));
    // Shares its address with main but has no name, so its text must come from the address: 0x1000
    // gives eight digits, while the next one, above 32 bits, gives sixteen.
    Function *anon = function(table, nullptr, 0x1000);
    Function *high = function(table, nullptr, 0x100000020ull);
    // The name already carries a parameter list. Printing with names replaces that list, giving
    // "f(int x)"; printing without names appends a second one, giving "f(int)(int)".
    Function *demangled = function(table, "f(int)", 0x2000);
    demangled->parameters.append(param(table, "x", intType));
    // An unclosed parenthesis in the name, plus parameters that lack a type or a name. Missing
    // parts print as empty text but the separating space stays, which explains the odd spacing in
    // "g( ,  y)".
    Function *odd = function(table, "g(", 0x3000);
    odd->parameters.append(param(table, nullptr, nullptr));
    odd->parameters.append(param(table, "y", nullptr));

    struct Case {
        const Function *f;
        bool withNames;
        const char *text;
    } cases[] = {
        {main, true, "int main(int argc, char** argv)"},
        {main, false, "int main(int, char**)"},
        {anon, true, "L00001000()"},
        {high, false, "L0000000100000020()"},
        {demangled, true, "f(int x)"},
        {demangled, false, "f(int)(int)"},
        {odd, true, "g( ,  y)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(prototype(c.f, c.withNames), c.text);

    // A typedef'd result type is a type-tree link.
    Type *td = new Type;
    td->kind = TypeTypedef;
    td->name = "size_t";
    table.addType(td);
    // Set only after the table of cases has run, since those expect anon to print without a result
    // type.
    anon->returnType = td;
    EXPECT_EQ(prototype(anon, false), "@type-tree size_t@size_t@ L00001000()");
}

TEST(DatabaseFunction, ScopesAndLookups)
{
    SymbolTable table;
    Function *f = function(table, "f", 0x1000);
    Function *g = function(table, "g", 0x1010);
    // The body covers 0x1000 to 0x103F and the tail 0x2000 to 0x200F, so f is a function in two
    // separate pieces.
    Scope *body = scope(0x1000, 0x40);
    Scope *tail = scope(0x2000, 0x10);
    f->scopes.append(body);
    f->scopes.append(tail);
    g->scopes.append(scope(0x1010, 0x10));   // overlaps f's body
    Variable *a = param(table, "a", nullptr);
    Variable *b = param(table, "b", nullptr);
    // Has the same name as the first variable but is a different object, so only the scope around
    // an address can tell the two apart.
    Variable *other = param(table, "a", nullptr);
    body->addSymbol(a);
    body->addSymbol(b);
    // Placed in both scopes so that collecting the locals meets the same object twice.
    tail->addSymbol(b);
    tail->addSymbol(other);
    Scope *child = scope(0x1000, 4);
    body->addChild(child);
    EXPECT_EQ(child->parent, body);

    EXPECT_EQ(table.findFunctionStartingAt(addr(0x1010)), g);
    // The start of a later scope counts as a start too, although f itself is located at 0x1000. An
    // address merely inside a scope, such as 0x1004, does not.
    EXPECT_EQ(table.findFunctionStartingAt(addr(0x2000)), f);
    EXPECT_EQ(table.findFunctionStartingAt(addr(0x1004)), nullptr);
    EXPECT_EQ(table.findFunctionContaining(addr(0x1018)), f);   // first in list order
    // One past the last byte of the tail: ranges exclude their end.
    EXPECT_EQ(table.findFunctionContaining(addr(0x2010)), nullptr);

    SymbolList locals;
    // The list already holds b, so collecting must add only the two variables named "a".
    // Duplicates are judged by object, not by name, which is why the count is 3 and not 2.
    locals.append(b);
    f->collectLocals(locals);
    ASSERT_EQ(locals.count(), 3);
    EXPECT_EQ(locals.data()[1], a);
    EXPECT_EQ(locals.data()[2], other);

    EXPECT_EQ(findScopeSymbol(f, addr(0x1004), "a"), a);
    EXPECT_EQ(findScopeSymbol(f, addr(0x2004), "a"), other);
    EXPECT_EQ(findScopeSymbol(f, addr(0x3000), "a"), nullptr);
    Address base;
    // The base returned is that of the scope that matched, 0x2000, not the function's own entry.
    EXPECT_TRUE(findRangeAt(f, addr(0x2008), base));
    EXPECT_EQ(base.value(), 0x2000u);
    EXPECT_FALSE(findRangeAt(f, addr(0x1040), base));

    Scope negative;
    // Read as unsigned, -4 would be 0xFFFFFFFC and the scope would seem to cover almost 4 GiB. A
    // negative size has to contain nothing.
    negative.size = -4;
    EXPECT_FALSE(negative.contains(addr(0)));
    EXPECT_FALSE(negative.contains(addr(0xFFFFFFFFFFFFFFFEull)));
}

TEST(DatabaseFunction, VariableLocationRanges)
{
    Variable v;
    Location reg;
    reg.kind = LocRegister;
    reg.reg = 3;
    Location stack;
    stack.kind = LocFrameBase;
    stack.value = 8;
    // Both entries cover 0x1000 and the first one added wins. Its length of 1 ends there, so
    // 0x1001 falls through to the second.
    v.addLocation(reg, addr(0x1000), 1);
    // A length of -1 acts as 0xFFFFFFFF bytes: from base 0 the last covered address is 0xFFFFFFFE,
    // and 0xFFFFFFFF finds nothing.
    v.addLocation(stack, addr(0), -1);
    EXPECT_EQ(v.findLocation(addr(0x1000))->kind, LocRegister);
    EXPECT_EQ(v.findLocation(addr(0x1001))->kind, LocFrameBase);
    EXPECT_EQ(v.findLocation(addr(0xFFFFFFFE))->kind, LocFrameBase);
    EXPECT_EQ(v.findLocation(addr(0xFFFFFFFF)), nullptr);

    // An entry that does not own its location leaves it alone.
    Location outside;
    VariableLocation *borrowed = new VariableLocation;
    borrowed->location = &outside;
    v.locations.append(borrowed);
}

TEST(DatabaseFunction, FrameRules)
{
    Function f;
    Location loc;
    loc.kind = LocRegister;
    loc.reg = 5;
    loc.value = 5;
    // Without any frame rows the call reports false and must leave the location as it was.
    EXPECT_FALSE(findVariableLocation(&f, addr(0x1000), loc, 7));
    EXPECT_EQ(loc.kind, LocRegister);

    CfaRow *row = new CfaRow;
    // The row covers 0x1000 to 0x100F, which makes 0x1010 in the last case the first address
    // without a rule.
    row->start = addr(0x1000);
    row->length = 0x10;
    CfaRule *rule = new CfaRule;
    rule->kind = 2;
    rule->value = 16;
    row->rules.append(rule);
    f.frameRows.append(row);

    // Kinds 2 and 3 turn the location into an offset of 16 from register 7, the one passed in.
    // Kind 0 clears it, kind 4 swaps in the rule's register 9 but keeps the value 5, and kind 1
    // reports success while changing nothing.
    struct Case {
        int ruleKind;
        uint64_t at;
        bool applied;
        int kind, reg;
        int64_t value;
    } cases[] = {
        {2, 0x1004, true, LocRegOffset, 7, 16},
        {3, 0x100F, true, LocRegOffset, 7, 16},
        {0, 0x1000, true, LocNowhere, 0, 0},
        {4, 0x1000, true, LocRegister, 9, 5},
        {1, 0x1000, true, LocRegister, 5, 5},
        {2, 0x1010, false, LocRegister, 5, 5},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, because the call rewrites the location in place.
        Location l(loc);
        rule->kind = c.ruleKind;
        rule->reg = 9;
        EXPECT_EQ(findVariableLocation(&f, addr(c.at), l, 7), c.applied) << c.ruleKind;
        EXPECT_EQ(l.kind, c.kind) << c.ruleKind;
        EXPECT_EQ(l.reg, c.reg) << c.ruleKind;
        EXPECT_EQ(l.value, c.value) << c.ruleKind;
    }
}

namespace {

// One register (number 2) for the first integer, then 4-byte stack slots.
class TestConvention : public CallingConvention {
public:
    TestConvention(int pops) : CallingConvention("test", pops) {}
    bool nextParam(ParamState &state, const Type *type, Location *place) override
    {
        // A null place is the request to reset the state, so it has to come before a walk over the
        // parameters.
        if (!place) {
            state.intRegister = 2;
            state.stackOffset = 4;
            return true;
        }
        if (!type)
            return false;
        // The register number doubles as a flag: -1 means it is taken. Three integers in a row get
        // register 2, then offset 4, then offset 8.
        if (state.intRegister >= 0) {
            place->kind = LocRegister;
            place->reg = (uint16_t)state.intRegister;
            state.intRegister = -1;
        } else {
            place->kind = LocFrameBase;
            place->value = state.stackOffset;
            state.stackOffset += 4;
        }
        return true;
    }
};

} // namespace

TEST(DatabaseFunction, AssignParameterLocationsThroughTheConvention)
{
    SymbolTable table;
    table.addBasicTypes();
    Type *intType = table.findType("int");
    TestConvention pops(1), keeps(0);
    Function *f = function(table, "f", 0x1000);
    f->callingConvention = &pops;
    Function *plain = function(table, "g", 0x2000);
    plain->callingConvention = &keeps;
    Function *none = function(table, "h", 0x3000);

    Location kept;
    kept.kind = LocAddress;
    const char *names[] = {"a", "b", "c", "d", "e"};
    for (Function *fn : {f, plain, none})
        for (int i = 0; i < 5; i++) {
            Variable *p = param(table, names[i], intType);
            if (i == 1)
                p->addLocation(kept, addr(0), -1);
            else if (i != 3) {   // d has no location entry
                // An entry without a location is the slot that the assignment fills in.
                VariableLocation *entry = new VariableLocation;
                entry->length = -1;
                p->locations.append(entry);
            }
            fn->parameters.append(p);
        }
    table.assignParameterLocations();

    // Gives "-" both for a parameter without entries (d) and for one whose entry has no location
    // (e).
    auto placed = [](Function *fn, int i) {
        Location *l = fn->parameters.data()[i]->locations.count()
                          ? fn->parameters.data()[i]->locations.data()[0]->location
                          : nullptr;
        String s("-");
        if (l)
            l->print(s);
        return std::string(s.c_str());
    };
    // The register, the kept address (whose slot still advances the state),
    // then the next stack slot; placing ends at d, which has no entry, but
    // its size counts.
    EXPECT_EQ(placed(f, 0), "r2");
    EXPECT_EQ(placed(f, 1), "0x00000000");
    EXPECT_EQ(placed(f, 2), "_cfa_8");
    EXPECT_EQ(placed(f, 3), "-");
    EXPECT_EQ(placed(f, 4), "-");
    EXPECT_EQ(f->argBytes, 16);
    EXPECT_EQ(placed(plain, 0), "r2");
    EXPECT_EQ(placed(plain, 2), "_cfa_8");
    EXPECT_EQ(plain->argBytes, 0);   // the caller pops
    EXPECT_EQ(placed(none, 0), "-");
}
