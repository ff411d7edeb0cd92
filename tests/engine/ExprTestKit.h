// Small builders for expression-tree tests: nodes and locations from pools
// that live as long as the kit, and a compact structural text of a tree
// ("Assign(r0,Add(r1,5))") that tells apart what the C text does not.
#ifndef KIV_TESTS_ENGINE_EXPRTESTKIT_H
#define KIV_TESTS_ENGINE_EXPRTESTKIT_H

#include <string>

#include "core/PoolAllocator.h"
#include "core/Project.h"
#include "core/database/Location.h"
#include "engine/CPrinter.h"
#include "engine/ExprNode.h"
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

inline std::string cText(const ExprNode *node)
{
    String out;
    printExpr(node, out);
    return out.c_str();
}

inline std::string bits(const BitSet *set)
{
    String out;
    printBitSet(set, "", out);
    return out.c_str();
}

#endif
