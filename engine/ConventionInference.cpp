// How a procedure is called, worked out from its code: the stack slots it
// reads above the return address are its parameters ("_a<offset>"), those
// below are its locals ("_v<offset>"), the registers it reads before
// writing are register parameters ("r<number>"). The whole-file analysis
// runs this for every procedure, callees first; call binding and the frame
// usage report read the results.
#include "engine/ConventionInference.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "core/database/Function.h"
#include "core/database/Type.h"
#include "engine/CodeWalker.h"
#include "engine/DataFlow.h"
#include "engine/ExprNode.h"
#include "engine/FrameAnalysis.h"
#include "engine/Statement.h"
#include "formats/BinaryFile.h"
#include "processors/CallingConvention.h"
#include "processors/Processor.h"

// The number in decimal at `text`, ended with a 0; written digit by digit
// rather than printed with a format: every inference names each frame
// reference and register parameter afresh, and the formatted print costs
// far more.
static void writeDecimal(char *text, int64_t value)
{
    // The digits of the magnitude, kept wide enough for the lowest int.
    int64_t magnitude = value;
    if (magnitude < 0) {
        *text++ = '-';
        magnitude = -magnitude;
    }
    char digits[24];
    int count = 0;
    do {
        digits[count++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (count)
        *text++ = digits[--count];
    *text = 0;
}

void frameVariableName(char *text, int64_t offset)
{
    int number = offset > 0 ? (int)offset : (int)-offset;
    *text++ = '_';
    *text++ = offset > 0 ? 'a' : 'v';
    writeDecimal(text, number);
}

namespace {

// A parameter or local the inference made. Its name entry is its own (it
// is in no symbol table), so it goes with the variable.
class FrameVariable : public Variable {
public:
    explicit FrameVariable(const char *text) { name = new StringSetEntry(text, this); }
    ~FrameVariable() override { delete name; }
};

Variable *newFrameVariable(const char *text, const Location &where, const Address &start)
{
    Variable *v = new FrameVariable(text);
    v->addLocation(where, start, 0);
    return v;
}

int compareFrameOffset(const void *a, const void *b)
{
    const Location *x = *static_cast<Location *const *>(a);
    const Location *y = *static_cast<Location *const *>(b);
    return x->value < y->value ? -1 : x->value > y->value ? 1 : 0;
}

void dropOwned(PtrArray<Variable> &list)
{
    for (int i = list.count() - 1; i >= 0; i--) {
        Variable *v = list.data()[i];
        if (dynamic_cast<FrameVariable *>(v)) {
            list.erase(i);
            delete v;
        }
    }
}

// Puts the slot at the front of the variable's storage list, where a later
// analysis of the procedure finds it as its first location.
void prependLocation(Variable *v, const Location *slot, const Address &start, int32_t length)
{
    VariableLocation *entry = new VariableLocation;
    entry->location = new Location(*slot);
    entry->ownsLocation = true;
    entry->start = start;
    entry->length = length;
    v->locations.append(entry);
    VariableLocation **items = v->locations.data();
    for (int k = v->locations.count() - 1; k > 0; k--)
        items[k] = items[k - 1];
    items[0] = entry;
}

// The declared parameter for a stack slot: through the convention's
// placement when there is one, else by its first storage location.
Variable *declaredParameter(Proc *proc, Location *slot)
{
    Function *function = proc->prototype;
    if (CallingConvention *convention = proc->convention) {
        ParamState state;
        convention->nextParam(state, nullptr, nullptr);
        for (int i = 0; i < function->parameters.count(); i++) {
            Variable *p = function->parameters.data()[i];
            if (!p->type)
                break;
            Location place;
            if (!convention->nextParam(state, p->type, &place))
                break;
            if (Location::equals(&place, slot)) {
                // A later analysis of the procedure finds the entry it
                // inserted before at the front of the list.
                VariableLocation *front = p->locations.count() ? p->locations.data()[0] : nullptr;
                if (front && front->length == 1 && front->start.value() == proc->entry().value() &&
                    Location::equals(front->location, slot))
                    return p;
                prependLocation(p, slot, proc->entry(), 1);
                return p;
            }
        }
    }
    for (int i = 0; i < function->parameters.count(); i++) {
        Variable *p = function->parameters.data()[i];
        if (Location::equals(firstLocationOf(p), slot))
            return p;
    }
    return nullptr;
}

// The one distance from the frame pointer to the frame base that every
// block setting up the frame pointer agrees on; 0 when none or several.
int32_t framePointerDepth(Proc *proc)
{
    int32_t depth = 0;
    for (int i = 0; i < proc->blocks.count() && proc->blocks.data()[i]; i++) {
        int32_t d = proc->blocks.data()[i]->fpDepth;
        if (d && depth && d != depth)
            return 0;
        depth = d ? d : depth;
    }
    return depth;
}

// Whether a local the debug information places relative to the frame
// pointer (a main that realigns its stack gets such places) lies at the
// slot; it then starts its storage list with the slot, which a later
// analysis of the procedure finds as it is.
bool framePointerLocalAt(Proc *proc, Variable *v, const Location *slot)
{
    Location *where = firstLocationOf(v);
    Processor *cpu = proc->file ? proc->file->processor() : nullptr;
    if (!where || where->kind != LocRegOffset || !cpu || debugRegister(cpu, where->reg) != cpu->fpRegister())
        return false;
    int32_t depth = framePointerDepth(proc);
    if (!depth || where->value - depth != slot->value)
        return false;
    VariableLocation *front = v->locations.data()[0];
    prependLocation(v, slot, front->start, front->length);
    return true;
}

Variable *declaredLocal(Proc *proc, Location *slot)
{
    SymbolList locals;
    proc->prototype->collectLocals(locals);
    Variable *found = nullptr;
    for (int i = 0; i < locals.count() && !found; i++) {
        Symbol *s = locals.data()[i];
        if (s && s->kind == SymVariable) {
            Variable *v = static_cast<Variable *>(s);
            if (Location::equals(firstLocationOf(v), slot))
                found = v;
        }
    }
    for (int i = 0; i < locals.count() && !found; i++) {
        Symbol *s = locals.data()[i];
        if (s && s->kind == SymVariable && framePointerLocalAt(proc, static_cast<Variable *>(s), slot))
            found = static_cast<Variable *>(s);
    }
    // A slot inside a declared array is one of its elements.
    for (int i = 0; i < locals.count() && !found; i++) {
        Symbol *s = locals.data()[i];
        auto width = proc->frameSlotWidths.find(slot->value);
        if (s && s->kind == SymVariable && width != proc->frameSlotWidths.end() &&
            arrayElementAt(static_cast<Variable *>(s), slot, width->second) >= 0)
            found = static_cast<Variable *>(s);
    }
    locals.release();
    // Unoptimised code copies register arguments into the frame: the debug
    // information places such a parameter in that local slot.
    for (int i = 0; i < proc->prototype->parameters.count() && !found; i++) {
        Variable *p = proc->prototype->parameters.data()[i];
        if (Location::equals(firstLocationOf(p), slot))
            found = p;
    }
    return found;
}

// One frame reference as a parameter or local; the declared variable is
// sought only when asked.
void addFrameVariable(Proc *proc, Location *reference, bool searchDeclared, int firstStack)
{
    Location slot(*reference);
    int64_t o = slot.value;
    int z = slot.size;
    // Slots between the return address and the first stack parameter (the
    // home area of register arguments) are the callee's own.
    bool parameter = o >= firstStack;
    if (parameter && o + z > proc->deallocOnReturn)
        proc->deallocOnReturn = (int32_t)(o + z);
    else if (!parameter && -o > proc->localsSize)
        proc->localsSize = (int32_t)-o;
    Variable *v = nullptr;
    if (searchDeclared && proc->prototype)
        v = parameter ? declaredParameter(proc, &slot) : declaredLocal(proc, &slot);
    if (!v) {
        char text[32];
        frameVariableName(text, o);
        v = newFrameVariable(text, slot, proc->entry());
    }
    if (parameter) {
        proc->parameters.append(v);
        Variable **items = proc->parameters.data();
        for (int k = proc->parameters.count() - 1; k > 0; k--)
            items[k] = items[k - 1];
        items[0] = v;
    } else if (proc->variables.indexOf(v) < 0) {
        proc->variables.append(v);
    }
    proc->flags |= ProcCallBehavior;
}

// Locals that start an array indexed by a variable and follow one another
// with no slot between that the code only reads whole are one array
// reached from several offsets (stack[sp] and stack[sp - 1]): the later
// starts lose their slots and read as the first start plus the distance.
// A procedure whose locals are declared keeps its declared ones.
void groupFrameArrays(Proc *proc, PtrArray<Location> &references, const std::vector<int64_t> &indexed,
                      int firstStack)
{
    proc->frameArrayStarts.clear();
    if (indexed.empty() || proc->prototype)
        return;
    auto isIndexed = [&](int64_t offset) {
        return std::find(indexed.begin(), indexed.end(), offset) != indexed.end();
    };
    const Location *first = nullptr;
    for (int i = 0; i < references.count();) {
        const Location *slot = references.data()[i];
        if (slot->value >= firstStack || !isIndexed(slot->value)) {
            first = nullptr;
            i++;
            continue;
        }
        if (!first) {
            first = slot;
            i++;
            continue;
        }
        proc->frameArrayStarts[slot->value] = first->value;
        references.erase(i);
    }
}

// A stack parameter read whole and also in part (m68k code changes the
// low half of an int argument in place at +2, or reads its low byte at +3)
// is one parameter: the part gets no variable, which would count as an
// argument the callers never pass, and reads as bits of the whole.
// Arguments take whole 4-byte slots.
void dropParameterParts(Proc *proc, PtrArray<Location> &references, int firstStack)
{
    for (int i = references.count() - 1; i > 0; i--) {
        int64_t offset = references.data()[i]->value;
        int64_t slot = offset & ~(int64_t)3;
        if (slot == offset || slot < firstStack || !wholeParameterSlot(proc, slot))
            continue;
        // The references are sorted by offset: the slot's start is at most
        // three entries back.
        for (int k = i - 1; k >= 0 && references.data()[k]->value >= slot; k--)
            if (references.data()[k]->value == slot) {
                references.erase(i);
                break;
            }
    }
}

void dropRegisterSets(Proc *proc)
{
    BitSet **sets[] = {&proc->changedRegisterSet, &proc->savedRegisterSet,
                       &proc->inputRegisterSet, &proc->outputRegisterSet};
    for (BitSet **set : sets)
        if (*set) {
            (*set)->release();
            delete *set;
            *set = nullptr;
        }
}

// A procedure named as a declared library function (a stub that jumps on
// to the import, or the C runtime's own copy of it) is called as declared.
// 32-bit PE names carry the C convention's leading underscore.
Function *libraryPrototype(Proc *proc)
{
    return libraryFunctionFor(proc->file, proc->nameText());
}

} // namespace

// The convention of a processor that passes arguments in registers, as the
// file's system calls: x86-64 code follows System V in ELF files and
// Microsoft's rules in PE files; a 32-bit processor names its own. Null
// where arguments go on the stack.
CallingConvention *registerArgumentConvention(const Proc *proc)
{
    BinaryFile *file = proc->file;
    Processor *cpu = file ? file->processor() : nullptr;
    if (!cpu)
        return nullptr;
    if (cpu->pointerSize != 8)
        return cpu->registerArgumentConvention();
    bool pe = std::strcmp(file->formatName(), "PECOFF") == 0;
    return cpu->findCallingConvention(pe ? "__ms" : "__linux");
}

namespace {

enum { MaxArgumentRegisters = 16 };

// The registers a convention gives to successive parameters of one kind
// (integer or floating point), in order; the count. The first stack
// offset comes back too.
int placeArguments(CallingConvention *convention, int kind, int *out, int &firstStack)
{
    Type type;
    type.kind = kind;
    ParamState state;
    convention->nextParam(state, &type, nullptr);
    int count = 0;
    firstStack = 1;
    for (; count < MaxArgumentRegisters; count++) {
        Location place;
        if (!convention->nextParam(state, &type, &place))
            break;
        if (place.kind != LocRegister) {
            if (place.kind == LocFrameBase)
                firstStack = (int)place.value;
            break;
        }
        out[count] = place.reg;
    }
    return count;
}

// What placeArguments answered for a convention and a kind.
struct PlacedArguments {
    const CallingConvention *convention = nullptr;
    int kind = 0;
    int count = 0;
    int firstStack = 1;
    int registers[MaxArgumentRegisters];
};

// The registers the convention passes arguments of the kind in, in order,
// and where its stack parameters start. Every inference asks two or three
// times, and each answer placed a parameter after another through the
// convention, which places them the same way each time; the processors
// keep their conventions for the run. The answers for the last few
// conventions and kinds asked are kept per thread.
int argumentRegisters(CallingConvention *convention, int kind, int *out, int &firstStack)
{
    enum { Kept = 8 };
    static thread_local PlacedArguments kept[Kept];
    static thread_local int next = 0;
    PlacedArguments *answer = nullptr;
    for (PlacedArguments &known : kept)
        if (known.convention == convention && known.kind == kind)
            answer = &known;
    if (!answer) {
        answer = &kept[next];
        next = (next + 1) % Kept;
        answer->count = placeArguments(convention, kind, answer->registers, answer->firstStack);
        answer->convention = convention;
        answer->kind = kind;
    }
    std::copy(answer->registers, answer->registers + answer->count, out);
    firstStack = answer->firstStack;
    return answer->count;
}

} // namespace

// Where the stack parameters start: past the return address, or past the
// home area of a register convention.
int firstStackParameter(const Proc *proc)
{
    CallingConvention *convention = registerArgumentConvention(proc);
    int registers[MaxArgumentRegisters];
    int first = 1;
    if (convention)
        argumentRegisters(convention, TypeInteger, registers, first);
    return first;
}

namespace {

// A procedure that does nothing but jump on: all its statements but the
// last are labels or empty.
bool isStub(Proc *proc)
{
    int real = 0;
    for (int i = 0; i < proc->blocks.count() && proc->blocks.data()[i]; i++) {
        BasicBlock *block = proc->blocks.data()[i];
        for (int k = 0; k < block->statements.count(); k++) {
            Stmt *s = block->statements.data()[k];
            if (s && s->kind == StmtExpr && s->expr && s->expr->root)
                real++;
        }
    }
    return real <= 1;
}

void dropChangedRegisters(Proc *proc)
{
    for (BitSet **set : {&proc->changedRegisterSet, &proc->outputRegisterSet})
        if (*set) {
            (*set)->release();
            delete *set;
            *set = nullptr;
        }
}

} // namespace

bool wholeParameterSlot(const Proc *proc, int64_t offset)
{
    auto found = proc->frameSlotWidths.find(offset);
    return found != proc->frameSlotWidths.end() && found->second == 4;
}

namespace {

// The low halves of one processor's registers, by number: -2 where not
// looked for yet.
struct LowHalves {
    const Processor *cpu = nullptr;
    RegisterDesc *const *descs = nullptr;
    int count = 0;
    std::vector<int> low;
};

const char *registerName(Processor *cpu, int reg)
{
    RegisterDesc *desc = cpu->registerAt(reg);
    return desc ? desc->name.c_str() : "";
}

int lowHalfByName(Processor *cpu, int reg)
{
    const char *name = registerName(cpu, reg);
    if (name[0] != 'r' || !name[1])
        return -1;
    std::string low = name[1] >= '0' && name[1] <= '9' ? std::string(name) + "d"
                                                        : "e" + std::string(name + 1);
    return registerNamed(cpu, low.c_str());
}

} // namespace

int lowHalfRegister(Processor *cpu, int reg)
{
    // Call binding asks for every argument register of every call, and the
    // search by name passes over all the registers: the answers are kept by
    // register number, and looked for afresh when the processor or its
    // register list is no longer the one they were read from, as the
    // reference walk keeps its register tables.
    static thread_local LowHalves kept;
    LowHalves *table = &kept;
    if (table->cpu != cpu || table->descs != cpu->registers.data() ||
        table->count != cpu->registers.count()) {
        table->cpu = cpu;
        table->descs = cpu->registers.data();
        table->count = cpu->registers.count();
        table->low.assign((size_t)table->count, -2);
    }
    bool numbered = reg >= 0 && reg < table->count;
    if (numbered && table->low[(size_t)reg] != -2)
        return table->low[(size_t)reg];
    int low = lowHalfByName(cpu, reg);
    if (numbered)
        table->low[(size_t)reg] = low;
    return low;
}

int registerNamed(Processor *cpu, const char *name)
{
    for (int r = 0; r < cpu->registerCount(); r++) {
        RegisterDesc *desc = cpu->registerAt(r);
        if (desc && desc->name.equals(name))
            return r;
    }
    return -1;
}

Variable *makeRegisterVariable(int reg, Location *where)
{
    Location own;
    if (!where)
        where = &own;
    where->kind = LocRegister;
    where->reg = (uint16_t)reg;
    char text[32] = "r";
    writeDecimal(text + 1, reg);
    return newFrameVariable(text, *where, Address());
}

void Proc::dropFrameVariables()
{
    dropOwned(parameters);
    dropOwned(variables);
    dropOwned(retiredVariables);
    retiredVariables.release();
}

// The register in which the file's compiler passes a method's object, or
// -1 when it is not known to pass one.
static int methodRegister(Processor *cpu, BinaryFile *file)
{
    CallingConvention *methods = cpu->methodConvention(file);
    if (!methods)
        return -1;
    int order[MaxArgumentRegisters];
    int firstStack = 0;
    return argumentRegisters(methods, TypeInteger, order, firstStack) ? order[0] : -1;
}

void Proc::addRegisterParameters()
{
    Processor *cpu = file ? file->processor() : nullptr;
    if (!cpu || !inputRegisterSet)
        return;
    if (CallingConvention *convention = registerArgumentConvention(this)) {
        addConventionParameters(convention);
        return;
    }
    int sp = cpu->spRegister();
    int fp = cpu->fpRegister();
    int inserted = 0;
    // The object of a method comes first, whatever the register's number.
    int self = methodRegister(cpu, file);
    if (self >= 0 && inputRegisterSet->test(self))
        insertRegisterParameter(self, inserted++);
    for (int r = 0; r < cpu->registerCount(); r++) {
        if (r == sp || r == self || (r == fp && !(flags & ProcFrameless)))
            continue;
        if (!inputRegisterSet->test(r))
            continue;
        insertRegisterParameter(r, inserted++);
    }
}

void Proc::insertRegisterParameter(int reg, int position)
{
    Variable *v = makeRegisterVariable(reg, nullptr);
    parameters.append(v);
    Variable **items = parameters.data();
    for (int k = parameters.count() - 1; k > position; k--)
        items[k] = items[k - 1];
    items[position] = v;
    flags |= ProcCallBehavior;
}

// Under a register convention the parameters are its argument registers
// read before they are written, in the convention's order, integer ones
// first: every one up to the last read, since a caller fills the ones
// before it whether the callee reads them or not. Other registers read
// first are no parameters.
// The input register of the procedure's own register window that its
// callers pass in the convention's register (SPARC's %i0 for %o0), or -1.
static int windowRegister(Processor *cpu, int reg, const BitSet *inputs)
{
    // The set has a bit for each of the processor's registers (a hundred
    // on x86-64), few of them set, and is asked for every argument register
    // of every procedure: only the set bits are visited, lowest first as a
    // walk over every bit.
    if (!cpu->renamesCallerRegisters())
        return -1;
    int found = -1;
    anySetBit(*inputs, [&](int r) {
        if (r == reg || cpu->callerRegister(r) != reg)
            return false;
        found = r;
        return true;
    });
    return found;
}

void Proc::addConventionParameters(CallingConvention *convention)
{
    Processor *cpu = file->processor();
    int inserted = 0;
    for (int kind : {(int)TypeInteger, (int)TypeFloat}) {
        int order[MaxArgumentRegisters];
        int firstStack = 0;
        int count = argumentRegisters(convention, kind, order, firstStack);
        int read[MaxArgumentRegisters];
        int last = -1;
        for (int k = 0; k < count; k++) {
            // The low half and the window are looked for only when the
            // register itself is not read.
            int low = -1;
            read[k] = inputRegisterSet->test(order[k]) ? order[k]
                      : (low = lowHalfRegister(cpu, order[k])) >= 0 && inputRegisterSet->test(low) ? low
                      : windowRegister(cpu, order[k], inputRegisterSet);
            if (read[k] >= 0)
                last = k;
        }
        for (int k = 0; k <= last; k++)
            insertRegisterParameter(read[k] >= 0 ? read[k] : order[k], inserted++);
    }
}

bool Proc::computeCallingConvention()
{
    conventionBusy = 1;
    framelessDecided = 0;
    if (isTracing()) {
        String link;
        writeLink(link);
        String line;
        line << "Computing Calling Conventions for '" << link.c_str() << "'\n";
        trace(line.c_str());
    }
    if (!prototype)
        prototype = libraryPrototype(this);
    analyzeFront();
    if (!blocks.count()) {
        conventionBusy = 0;
        return false;
    }
    // The front leaves every instruction's trees apart already.
    translateIdioms();
    locationsToSymbols();
    computeRegisterUsage();
    notePairResultReads();
    propagateTemps();
    removeStackRealignment(this);
    bool jumpsAway = hasUnresolvedJumpTables();
    if (jumpsAway && (isStub(this) || (prototype && prototype->callingConvention))) {
        // The code goes on at an unknown place (an import stub jumps
        // through its table slot): what it reads and changes there is not
        // known, so the sets are dropped and callers assume every register,
        // unless the import is declared: then its convention tells.
        dropRegisterSets(this);
        if (prototype && prototype->callingConvention) {
            convention = prototype->callingConvention;
            flags |= ProcHasConvention | ProcCallBehavior;
        }
        conventionBusy = 0;
        return true;
    }

    FrameRegisterScope frameRegisters;
    for (int i = 0; i < blocks.count() && blocks.data()[i]; i++) {
        blocks.data()[i]->computeStackOffsets();
        blocks.data()[i]->visited = 0;
    }
    if (entryBlock)
        propagateStackOffsets(entryBlock);

    PtrArray<Location> references;
    std::vector<int64_t> indexed;
    frameSlotWidths.clear();
    int32_t frameOffset = 0;
    // A frame pointer copied from the entry's stack pointer (SPARC's save)
    // has depth 0 and still addresses the frame.
    bool framed = false;
    for (int i = 0; i < blocks.count() && blocks.data()[i]; i++) {
        BasicBlock *block = blocks.data()[i];
        if (block->fpDepth)
            frameOffset = block->fpDepth;
        framed = framed || (block->stackFlags & FrameFromStack);
    }
    // Without a frame set up from the stack pointer, the frame pointer's
    // register holds data (PowerPC -O2 keeps argc in r31 and passes
    // "r31 + 1"): its offsets are values, and the stack pointer's slots
    // are the frame's.
    if (frameOffset || framed)
        flags &= ~ProcFramePointerData;
    else
        flags |= ProcFramePointerData;
    for (int i = 0; i < blocks.count() && blocks.data()[i]; i++)
        blocks.data()[i]->collectFrameSlots(references, &indexed);
    references.sort(compareFrameOffset);
    Processor *cpu = file ? file->processor() : nullptr;
    int viaFp = 0, viaSp = 0;
    for (int i = 0; i < references.count() && cpu; i++) {
        int reg = references.data()[i]->reg;
        if (reg == cpu->fpRegister())
            viaFp++;
        else if (reg == cpu->spRegister())
            viaSp++;
    }

    dropFrameVariables();
    parameters.clear();
    variables.clear();
    deallocOnReturn = 0;
    localsSize = 0;
    int firstStack = firstStackParameter(this);
    // The lowest slots past the return address that the entry block fills
    // from input registers are the callee's home area (SPARC keeps %i0-%i5
    // at %fp+68 on): the stack parameters start past them.
    PtrArray<Location> homes;
    if (entryBlock)
        entryBlock->collectHomeSlots(homes, inputRegisterSet);
    for (int i = 0; i < references.count(); i++) {
        const Location *slot = references.data()[i];
        if (slot->value < firstStack)
            continue;
        bool home = false;
        for (int k = 0; k < homes.count() && !home; k++)
            home = homes.data()[k]->value == slot->value;
        if (!home)
            break;
        firstStack = (int)slot->value + (slot->size ? slot->size : 4);
    }
    homes.release();
    dropParameterParts(this, references, firstStack);
    groupFrameArrays(this, references, indexed, firstStack);
    if (frameOffset || framed) {
        for (int i = references.count() - 1; i >= 0; i--)
            addFrameVariable(this, references.data()[i], true, firstStack);
    } else if (!viaFp && viaSp) {
        // Offsets through the stack pointer count from the entry's depth,
        // as the debug information's do: the declared variables are found
        // for optimised code too.
        flags |= ProcFrameless;
        for (int i = references.count() - 1; i >= 0; i--)
            addFrameVariable(this, references.data()[i], true, firstStack);
    }
    // The parameters' extent counts from the entry's stack pointer, which
    // points at the return address: the argument bytes are what lies
    // beyond it, whichever register the slots were reached through.
    if (deallocOnReturn > 0) {
        int returnAddress = cpu && cpu->pointerSize ? cpu->pointerSize : 4;
        deallocOnReturn = deallocOnReturn > returnAddress ? deallocOnReturn - returnAddress : 0;
    }
    addRegisterParameters();
    // A procedure that ends in a jump to code not known here (a tail call
    // through a register or an import) still has the parameters it reads;
    // what the code it jumps to changes is not known, so callers assume
    // every register.
    if (jumpsAway)
        dropChangedRegisters(this);
    references.release();
    conventionBusy = 0;
    return true;
}

void Proc::computeAllCallingConventions()
{
    if (!file)
        return;
    ProcList &procs = file->symbols.procedures;
    procs.clearMarks();
    int highest = -1;
    for (int i = 0; i < procs.count(); i++)
        if (procs.at(i)->dfoId > highest)
            highest = procs.at(i)->dfoId;
    for (int number = highest; number >= 0; number--)
        for (int i = 0; i < procs.count(); i++) {
            Proc *proc = procs.at(i);
            if (proc->dfoId != number)
                continue;
            proc->file = file;
            proc->computeCallingConvention();
        }
}

void Proc::bindCallParameters()
{
    if (dataFlow)
        dataFlow->walkBlocks();
}
