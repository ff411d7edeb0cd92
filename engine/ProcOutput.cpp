// A decompiled procedure as C-like hypertext: header comments, prototype,
// declarations and the statements of its blocks; its link; and the trace
// of one analysis step.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "core/CommandContext.h"
#include "core/Project.h"
#include "core/database/Function.h"
#include "core/database/Location.h"
#include "core/database/Type.h"
#include "engine/BasicBlock.h"
#include "engine/BodyNames.h"
#include "engine/CPrinter.h"
#include "engine/CodeWalker.h"
#include "engine/ExprNode.h"
#include "engine/Proc.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

bool optAllBlocks;
bool optBlockLabels;
bool optFrameUsage;
bool optProcHeader;

void Proc::writeLink(TStream &out, bool inC) const
{
    const char *text = nameText();
    if (text && *text) {
        String target;
        for (const char *p = text; *p; p++)
            target.appendChar(*p == '@' ? '$' : *p);
        // A 32-bit Windows symbol carries a leading underscore that the C
        // name has not ("_strlen" for strlen): where a prototype gives the
        // C name, the text shows that one and the link still leads to the
        // symbol.
        const char *declared = prototype ? prototype->nameText() : nullptr;
        bool underscored = declared && *declared && text[0] == '_' && std::strcmp(text + 1, declared) == 0;
        String identifier;
        const char *shown = underscored ? declared
                            : inC       ? cIdentifier(text, location.address, file, identifier)
                                        : target.c_str();
        String link("@kiv ");
        link << target.c_str() << "@" << shown << "@";
        out.append(link.c_str());
        return;
    }
    String entryText;
    formatAddress(location.address, entryText);
    String link("@kiv ");
    link << entryText.c_str() << "@";
    const char *prototypeName = prototype ? prototype->nameText() : nullptr;
    if (prototypeName && *prototypeName)
        link << prototypeName;
    else
        link << "L" << entryText.c_str() + 2;
    link << "@";
    out.append(link.c_str());
}

static void writeProcLinks(TStream &out, const PtrArray<Proc> &procs)
{
    for (int i = 0; i < procs.count(); i++) {
        out.append(i == 0 ? "//        " : ",   ");
        procs.data()[i]->writeLink(out);
    }
    out.append("\n");
}

void Proc::printHeader(TStream &out) const
{
    char line[128];
    std::snprintf(line, sizeof line, "// Procedure %d - ", (int)dfoId);
    out.append(line);
    writeLink(out);
    out.append("\n");
    if (callers.count()) {
        std::snprintf(line, sizeof line, "// Called from %d places:\n", callers.count());
        out.append(line);
        writeProcLinks(out, callers);
    }
    if (callees.count()) {
        std::snprintf(line, sizeof line, "// Call %d functions:\n", callees.count());
        out.append(line);
        writeProcLinks(out, callees);
    }
    std::snprintf(line, sizeof line, "// Dfo ID: %d\n// %d Basic Blocks\n\n", (int)dfoId,
                  blocks.count());
    out.append(line);
}

// The name a declaration gives the variable: a variable kept in a register
// the processor knows is declared under that register's name, as the body
// prints the register.
static void declaredName(const Variable *variable, String &name)
{
    name = variable->nameText();
    const Location *first =
        variable->locations.count() ? variable->locations.data()[0]->location : nullptr;
    // The debug information's registers (over an address range, or the
    // whole scope) hold named locals: they keep their names.
    if (!first || first->kind != LocRegister || variable->locations.data()[0]->length != 0)
        return;
    BinaryFile *main = commandContext.project.firstBinary();
    Processor *cpu = main ? main->processor() : nullptr;
    RegisterDesc *reg = cpu ? cpu->registerAt(first->reg) : nullptr;
    if (reg) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%s", registerPrefix(currentProc, first->reg), reg->name.c_str());
        name = text;
    }
}

void printDeclaration(const Variable *variable, TStream &out, const char *prefix,
                      const char *suffix, const char *trailer)
{
    String name;
    declaredName(variable, name);
    String line;
    line << prefix;
    if (variable->type) {
        Type::printDeclarator(variable->type, name.c_str(), line, true);
    } else {
        line << "_unknown_ " << name.c_str();
        if (currentProc)
            currentProc->statistics.unknownTypes++;
    }
    line << suffix;
    for (int column = line.length(); column < 40; column++)
        line.appendChar(' ');
    out.append(line.c_str());
    if (!trailer || !variable->locations.count())
        return;
    for (int i = 0; i < variable->locations.count(); i++) {
        const Location *where = variable->locations.data()[i]->location;
        if (!where)
            continue;
        String text;
        where->print(text);
        out.append("   // ");
        out.append(text.c_str());
    }
    out.append(trailer);
}

// The C type of what the procedure returns: "void" when no return gives a
// value; else the type analysis' type of the first value returned, the
// declared type of a variable returned, or an integer of the value's width.
// A value returned whole in a register wider than 32 bits (rax) keeps an
// integer type of that width: a narrower one would cut what the machine
// returns. A 32-bit value that the machine zero-extends into it (x86-64
// clears rax's upper half when it writes eax: "v & 0xffffffff") is an
// unsigned int, which a caller reading eax and one reading rax both get;
// so is a procedure whose every return gives one, or a constant that fits.
static void returnType(const BodyNames &used, int valueBits, String &text)
{
    const ExprNode *value = used.returned;
    if (valueBits == 64 && used.returnsZeroExtended) {
        text = "unsigned int";
        return;
    }
    const Type *type = !value ? nullptr
                       : value->type ? value->type
                       : value->op == OpSymbol && value->symbol ? value->symbol->type
                                                                : nullptr;
    const Type *plain = Type::skipTypedefs(const_cast<Type *>(type));
    if (value && valueBits > 32 && (!plain || (plain->kind == TypeInteger && plain->size * 8 < valueBits))) {
        text = typeOfWidth(valueBits, false);
        return;
    }
    if (type)
        Type::print(type, text, false, true);
    else
        text = !value ? "void" : typeOfWidth(value->size * 8, false);
}

void Proc::collectReachableBlocks(PtrArray<BasicBlock> &out)
{
    out.clear();
    if (!blocks.count() || !entryBlock)
        return;
    blocks.clearFlags();
    PtrArray<BasicBlock> stack;
    stack.append(entryBlock);
    while (stack.count()) {
        BasicBlock *b = stack.data()[stack.count() - 1];
        stack.erase(stack.count() - 1);
        if (!b->visited)
            out.append(b);
        b->visited = 1;
        for (int i = 0; i < b->successors.count(); i++)
            if (!b->successors.data()[i]->visited)
                stack.append(b->successors.data()[i]);
    }
}

// Declares the locals the printed blocks use: the prototype's locals, the
// procedure's variables, then every register or temporary the body prints
// under its own name, unless one of them declares it. A register or
// temporary that the body may read before it sets it holds an input no
// analysis bound (a register saved on entry, the rest of a register whose
// low part is replaced): it is declared all the same, so that the text is
// C, and its comment says that the value comes from the caller. The machine
// flags are the exception: a body that still holds them as a value is no C
// that means what the machine does, so they stay undeclared. A variable of
// the procedure that a path reads first stays undeclared too. Answers the
// number of lines written.
int Proc::printDeclarations(TStream &out, const BodyNames &used)
{
    std::set<std::string> declared;
    String name;
    for (int i = 0; i < parameters.count(); i++) {
        declaredName(parameters.data()[i], name);
        declared.insert(name.c_str());
    }
    // A declared parameter kept in a frame slot is one of the variables
    // too: declaring it again would hide the parameter.
    for (int i = 0; prototype && i < prototype->parameters.count(); i++) {
        declaredName(prototype->parameters.data()[i], name);
        declared.insert(name.c_str());
    }
    PtrArray<Variable> locals;
    if (prototype) {
        SymbolList symbols;
        prototype->collectLocals(symbols);
        for (int i = 0; i < symbols.count(); i++) {
            Symbol *local = symbols.data()[i];
            if (local->kind != SymVariable)
                continue;
            Variable *v = static_cast<Variable *>(local);
            if (prototype->parameters.indexOf(v) < 0 && variables.indexOf(v) < 0)
                locals.append(v);
        }
    }
    for (int i = 0; i < variables.count(); i++)
        locals.append(variables.data()[i]);
    int lines = 0;
    for (int i = 0; i < locals.count(); i++) {
        Variable *v = locals.data()[i];
        declaredName(v, name);
        if (!used.uses(v, name) || used.readFirst(v, name) || !declared.insert(name.c_str()).second)
            continue;
        printDeclaration(v, out, "    ", ";", "\n");
        lines++;
    }
    locals.release();
    for (const BodyNames::Name &own : used.names) {
        bool input = own.readFirst && !own.machineFlags && own.types.size() == 1 && !own.variable;
        if ((!own.assignedFirst && !input) || !declared.insert(own.text).second)
            continue;
        String line("    ");
        line << own.types.begin()->c_str() << " " << own.text.c_str() << ";";
        for (int column = line.length(); column < 40; column++)
            line.appendChar(' ');
        line << "   // " << own.where.c_str() << (input ? ", as the caller left it" : "") << "\n";
        out.append(line.c_str());
        lines++;
    }
    return lines;
}

int Proc::print(TStream &out)
{
    Proc *saved = currentProc;
    currentProc = this;
    String entryText;
    formatAddress(location.address, entryText);
    String addressComment("// addr = ");
    addressComment << entryText.c_str();
    bool showAddress = true;

    if (optProcHeader)
        printHeader(out);
    if (optFrameUsage)
        printFrameUsage(out);
    if (optAllBlocks) {
        printOrder.clear();
        for (int i = 0; i < blocks.count(); i++)
            printOrder.append(blocks.data()[i]);
    } else {
        collectReachableBlocks(printOrder);
    }
    // The procedure's own variables are declared only where no path reads
    // them before they are set, as the registers and temporaries are.
    BodyNames used;
    for (int i = 0; i < variables.count(); i++)
        used.flowVariables.insert(variables.data()[i]);
    used.collect(printOrder);
    if (prototype) {
        if (prototype->sourceFile) {
            char line[64];
            std::snprintf(line, sizeof line, "' at line %d", prototype->declLine);
            addressComment << "  --  defined in '" << prototype->sourceFile->name.c_str() << line;
        }
        String text;
        prototype->printPrototype(text, true);
        out.append(text.c_str());
    } else {
        // The return type stands on a line of its own, so that the name
        // still starts the line as it always did.
        String type;
        returnType(used, valueBits, type);
        type << "\n";
        out.append(type.c_str());
        const char *text = nameText();
        if (text && *text) {
            String identifier;
            out.append(cIdentifier(text, location.address, file, identifier));
        } else {
            out.append("L");
            out.append(entryText.c_str() + 2);
            showAddress = false;
        }
        out.append("(");
        if (parameters.count()) {
            out.append("\n");
            for (int i = 0; i < parameters.count(); i++)
                printDeclaration(parameters.data()[i], out, "    ",
                                 i + 1 < parameters.count() ? "," : "", "\n");
        }
        out.append(")");
    }
    out.append("\n{");
    if (showAddress)
        out.append(addressComment.c_str());
    out.append("\n");

    if (printDeclarations(out, used))
        out.append("\n");

    char label[32];
    for (int i = 0; i < printOrder.count(); i++) {
        BasicBlock *b = printOrder.data()[i];
        String text;
        if (optBlockLabels) {
            std::snprintf(label, sizeof label, "L%d:\n", (int)b->number);
            text << label;
        }
        b->print(text, 1);
        out.append(text.c_str());
    }
    out.append("}\n\n");
    statistics.blocks += printOrder.count();
    currentProc = saved;
    return 0;
}

void Proc::traceStep(const char *title)
{
    if (!isTracing())
        return;
    bool savedLabels = optBlockLabels;
    optBlockLabels = true;
    optAllBlocks = true;
    trace(title);
    String text;
    print(text);
    trace(text.c_str());
    optBlockLabels = savedLabels;
    optAllBlocks = false;
}
