// The C expression printer: expression trees as C-like hypertext. Procedure
// output, statement dumps, traces and the listing's micro-operation display
// all write expressions through printExpr.
#ifndef KIV_ENGINE_CPRINTER_H
#define KIV_ENGINE_CPRINTER_H

#include "core/TStream.h"
#include "engine/BitSet.h"
#include "engine/ExprNode.h"

// When set, Statement::print appends the statement's uses, defs and
// live-out sets as a comment.
extern bool showLiveSets;

// Writes the tree; nothing for a null node. Register names come from the
// processor of currentProc's file, string constants from that file's bytes.
void printExpr(const ExprNode *node, TStream &out);
// The same for the value a return statement gives back: C converts it to
// the return type, its own type when the analysis gave it one.
void printReturnedExpr(const ExprNode *node, TStream &out);

// Whether the child is wrapped in parentheses below the parent: always
// below an OpDefine, else when the parent binds tighter than the child, and
// as the right operand of the same rank unless both are one associative
// operation (C reads a - b - c as (a - b) - c).
bool needsParentheses(const ExprNode *parent, const ExprNode *child, bool onTheRight = false);

// Whether a read or write of width bytes (0: not known) is the whole of
// a value of the type (none: not known): C accesses exactly the type's
// size through an lvalue of it.
class Type;
bool widthFitsType(int width, const Type *type);
// Whether *&x may print as x: the dereference is as wide as x's type.
bool derefReadsWhole(const ExprNode *deref, const ExprNode *operand);

class BinaryFile;
// The symbol name as a C identifier: each character outside [A-Za-z0-9_]
// becomes '_' and a leading digit gets a '_' in front ("completed.0" is
// "completed_0"). Where the identifier is the name of another symbol of the
// file (none given: no check), the address follows it so that the two stay distinct. Answers
// out's text.
const char *cIdentifier(const char *name, const Address &address, BinaryFile *file, String &out);

// "caption3, 7; " for a set holding bits 3 and 7; nothing for a null set.
void printBitSet(const BitSet *set, const char *caption, TStream &out);
void printBitSet(const SparseBitSet *set, const char *caption, TStream &out);

class Proc;
// What a register's name prints after: "__" ("__eax"), but "_" for the x86
// frame pointer register in a procedure that sets up no frame with it, where
// it holds ordinary values ("_ebp", no frame set-up).
const char *registerPrefix(const Proc *proc, int reg);

#endif
