// Small builders for expression-tree tests: nodes and locations from pools
// that live as long as the kit, a procedure of the x86 world whose blocks and
// statements a test builds by hand, and a compact structural text of a tree
// ("Assign(r0,Add(r1,5))") that tells apart what the C text does not.
#ifndef KIV_TESTS_ENGINE_EXPRTESTKIT_H
#define KIV_TESTS_ENGINE_EXPRTESTKIT_H

#include <climits>
#include <initializer_list>
#include <string>

#include "core/PoolAllocator.h"
#include "core/Project.h"
#include "core/database/Location.h"
#include "engine/BasicBlock.h"
#include "engine/CPrinter.h"
#include "engine/ExprNode.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

struct ExprKit {
    PoolAllocator nodes{"test.nodes", sizeof(ExprNode)};
    PoolAllocator locations{"test.locs", sizeof(Location)};

    ExprNode *n(int op, ExprNode *left = nullptr, ExprNode *right = nullptr)
    {
        ExprNode *node = ExprNode::create(&nodes, op);
        node->left = left;
        node->right = right;
        return node;
    }
    ExprNode *c(int64_t value)
    {
        ExprNode *node = n(OpConst);
        node->value = value;
        return node;
    }
    Location *loc(int kind, int64_t value = 0, int reg = 0)
    {
        Location *l = new (locations) Location;
        l->kind = kind;
        l->value = value;
        l->reg = (uint16_t)reg;
        return l;
    }
    ExprNode *at(Location *l, int op = OpLoc)
    {
        ExprNode *node = n(op);
        node->location = l;
        return node;
    }
    ExprNode *reg(int r) { return at(loc(LocRegister, 0, r)); }
    ExprNode *temp(int t) { return at(loc(LocTemporary, t)); }
    ExprNode *sym(Symbol *s)
    {
        ExprNode *node = n(OpSymbol);
        node->symbol = s;
        return node;
    }
};

// An x86 binary being analysed, with one procedure being printed: what the
// node tests, the set builders and the printer look up through the globals.
struct X86World {
    Project project;   // its analyzer is the current one while it lives
    BinaryFile &file;
    Proc *proc;

    X86World() : file(*new BinaryFile("(no file)"))
    {
        file.setProcessor(getX86Processor());
        project.addBinary(&file);
        project.analyzer.project = &project;
        Address entry;
        entry.setValue(0x401000);
        proc = new Proc(entry);
        proc->file = &file;
        currentProc = proc;
    }
    ~X86World()
    {
        currentProc = nullptr;
        currentDataFlowAnalyzer = nullptr;
        delete proc;
    }
};

// The world's procedure with builders from its own pools: blocks numbered in
// list order, edges, nodes, x86 registers (0 eax, 1 ebx, 2 ecx) and
// statements.
struct ProcBuildKit {
    X86World world;
    Proc &proc = *world.proc;

    BasicBlock *newBlock()
    {
        BasicBlock *b = proc.newBlock(nullptr);
        b->number = proc.blocks.count();
        proc.blocks.append(b);
        return b;
    }
    static void edge(BasicBlock *from, BasicBlock *to)
    {
        from->successors.append(to);
        to->predecessors.append(from);
    }
    ExprNode *node(int op, ExprNode *left = nullptr, ExprNode *right = nullptr)
    {
        ExprNode *n = proc.newNode(op);
        n->left = left;
        n->right = right;
        return n;
    }
    ExprNode *constant(int64_t value)
    {
        ExprNode *n = node(OpConst);
        n->value = value;
        return n;
    }
    ExprNode *reg(int r)
    {
        ExprNode *n = node(OpLoc);
        n->location = proc.newLocation(LocRegister);
        n->location->reg = (uint16_t)r;
        n->location->value = r;
        return n;
    }
    Stmt *make(int kind, ExprNode *root = nullptr)
    {
        Stmt *s = proc.newStmt(kind);
        if (root)
            s->expr = proc.newExpr(root);
        return s;
    }
    StmtList *list(Stmt *parent, std::initializer_list<Stmt *> items)
    {
        StmtList *l = proc.newBranch(parent);
        for (Stmt *s : items)
            l->items.append(s);
        return l;
    }
};

// Short builders over the procedure, which starts without temporaries:
// nodes of one size (`nodeSize`, 0 unless a kit sets it), constants, 4-byte
// registers by number, temporaries and assignments.
struct ShortBuildKit : ProcBuildKit {
    Proc *p = &proc;
    int nodeSize = 0;

    ShortBuildKit()
    {
        p->highestTemp = 0;
        p->lowestTemp = INT_MAX;
    }

    ExprNode *n(int op, ExprNode *left = nullptr, ExprNode *right = nullptr)
    {
        ExprNode *made = node(op, left, right);
        made->size = (int16_t)nodeSize;
        return made;
    }
    ExprNode *c(int64_t value)
    {
        ExprNode *made = n(OpConst);
        made->value = value;
        return made;
    }
    ExprNode *r(int number)
    {
        Location *where = p->newLocation(LocRegister);
        where->reg = (uint16_t)number;
        where->size = 4;
        ExprNode *made = n(OpLoc);
        made->location = where;
        return made;
    }
    ExprNode *t(int number)
    {
        Location *where = p->newLocation(LocTemporary);
        where->value = number;
        ExprNode *made = n(OpLoc);
        made->location = where;
        return made;
    }
    ExprNode *assign(ExprNode *to, ExprNode *value) { return n(OpAssign, to, value); }
};

inline const char *exprOpName(int op)
{
    static const char *const names[] = {
        "Nop", "Assign", "Add", "Sub", "Mul", "Div", "Mod", "And", "Or", "Xor", "Not", "Compl",
        "Asl", "Asr", "Shl", "Shr", "Shift16", "Shift17", "AddrOf", "Deref", "PreInc", "PreDec",
        "PostInc", "PostDec", "Arrow", "Member", "Compare", "Eq", "Ne", "Gt", "Lt", "Ge", "Le",
        "LAnd", "LOr", "IfGoto", "Goto", "Call", "Return", "Select", "List", "Enter", "Push",
        "Pop", "Leave", "Const", "Label", "Temp", "ParamLoc", "Loc", "String", "Symbol", "Index",
        "Float", "FSave", "FRestore", "Cast", "Asm", "Define"};
    return op >= 0 && op <= OpDefine ? names[op] : "?";
}

// Leaves as their values, other nodes as Name(left,right); a missing child
// is "-" and trailing missing children are left out.
inline std::string shape(const ExprNode *node)
{
    if (!node)
        return "-";
    switch (node->op) {
    case OpConst:
        return std::to_string(node->value);
    case OpLoc:
    case OpParamLoc: {
        if (!node->location)
            return "?loc";
        String text;
        node->location->print(text);
        return (node->op == OpParamLoc ? "P:" : "") + std::string(text.c_str());
    }
    case OpSymbol:
        return node->symbol ? std::string("$") + node->symbol->nameText() : "$?";
    default:
        break;
    }
    std::string name = node->op >= 0 && node->op <= OpDefine ? exprOpName(node->op)
                                                               : "?" + std::to_string(node->op);
    if (!node->left && !node->right)
        return name;
    std::string text = name + "(" + (node->left == node ? "self" : shape(node->left));
    if (node->right)
        text += "," + (node->right == node ? "self" : shape(node->right));
    return text + ")";
}

// The statements of a block as their tree shapes; empty ones are left out.
inline std::string blockShapes(const BasicBlock *b)
{
    std::string out;
    for (int i = 0; i < b->statements.count(); i++) {
        Stmt *s = b->statements.data()[i];
        if (s->expr && s->expr->root)
            out += shape(s->expr->root) + ";";
    }
    return out;
}

inline std::string cText(const ExprNode *node)
{
    String out;
    printExpr(node, out);
    return out.c_str();
}

template <class Set> std::string bits(const Set *set)
{
    String out;
    printBitSet(set, "", out);
    return out.c_str();
}

#endif
