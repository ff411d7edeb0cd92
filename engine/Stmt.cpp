/*
 * Searches, rewrites, walks and prints a procedure's statement trees, and answers which registers
 * a system call reads. Printing and rewriting recurse between a statement and its nested lists,
 * while the two iterators see only the statements a block holds directly. Each iterator keeps a
 * block and a statement index, and its first call must come before its stepping call. System call
 * queries test the instruction's own bytes first and use a per-thread table for those that pass;
 * the table holds for one file and must be dropped when its answers may be stale. Printing reads
 * the global currentProc for label counts and for the file behind untranslated instructions.
 */
#include "engine/Stmt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/database/Section.h"
#include "engine/BasicBlock.h"
#include "engine/CPrinter.h"
#include "engine/CodeWalker.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

// Null entries are passed over like labels and empty statements. For a label, an empty statement
// and an expression the index is 2; with no match it is the element count, so it never names a
// valid element then.
Stmt *StmtList::firstReal(int &index) const
{
    for (int i = 0; i < items.count(); i++) {
        Stmt *s = items.data()[i];
        if (s && s->isReal()) {
            index = i;
            return s;
        }
    }
    index = items.count();
    return nullptr;
}

// Scans from the end, so trailing labels and empty statements do not hide the statement that
// decides how the list ends. Null also serves as the test that a list holds no code.
Stmt *StmtList::lastReal() const
{
    for (int i = items.count() - 1; i >= 0; i--) {
        Stmt *s = items.data()[i];
        if (s && s->isReal())
            return s;
    }
    return nullptr;
}

bool Stmt::jumpsTo(const BasicBlock *block) const
{
    if (!block || kind != StmtGoto || !expr)
        return false;
    return Statement::labelId(expr) == block->number;
}

bool Stmt::sameTarget(const Stmt *other) const
{
    if (!other || kind != StmtGoto || !expr)
        return false;
    // The test is one-sided: this statement must be a goto, while the other may be a label or a
    // goto. A null other answers false, so a caller can pass a label it did not find.
    if ((other->kind != StmtLabel && other->kind != StmtGoto) || !other->expr)
        return false;
    return Statement::labelId(expr) == Statement::labelId(other->expr);
}

namespace {

// The answer is stored back because a rewrite may replace the root node itself. The rewrite is
// never called with a null root.
void rewriteRoot(Statement *statement, ExprRewrite rewrite)
{
    if (statement && statement->root)
        statement->root = rewrite(statement->root);
}

void forEachInList(StmtList *list, ExprRewrite rewrite)
{
    if (!list)
        return;
    for (int i = 0; i < list->items.count(); i++) {
        Stmt *s = list->items.data()[i];
        // A null entry ends the walk here, unlike in firstReal and lastReal, which step over it.
        if (!s)
            break;
        s->forEachExpr(rewrite);
    }
}

} // namespace

void Stmt::forEachExpr(ExprRewrite rewrite)
{
    switch (kind) {
    case StmtAsm:
    case StmtExpr:
    case StmtReturn:
    case StmtIf:
    case StmtDoWhile:
    case StmtWhile:
    case StmtSwitch:
        rewriteRoot(expr, rewrite);
        break;
    case StmtFor:
        rewriteRoot(initExpr, rewrite);
        rewriteRoot(step, rewrite);
        rewriteRoot(expr, rewrite);
        break;
    // Cases and blocks land here, yet their bodies are still walked below. Comments must stay here
    // too: their initExpr points to characters, not to a Statement, and a rewrite would read text
    // as a node.
    default:
        break;
    }
    forEachInList(body, rewrite);
    forEachInList(elseBody, rewrite);
}

void StmtList::print(const StmtList *list, TStream &out, int level)
{
    if (!list)
        return;
    for (int i = 0; i < list->items.count(); i++) {
        Stmt *s = list->items.data()[i];
        if (!s)
            break;
        s->print(out, level);
    }
}

// ---------------------------------------------------------------------------
// Iteration over a procedure's blocks

StmtIterator::StmtIterator(BlockList *list)
    : m_list(list), m_block(list && list->count() > 0 ? list->data()[0] : nullptr),
      m_blockIndex(0), m_stmtIndex(0)
{
}

// Starting at -1 lets next() step to statement 0, and lets an empty first block be passed over by
// the same code that moves between blocks.
Stmt *StmtIterator::first()
{
    if (!m_list || m_list->count() == 0)
        return nullptr;
    m_blockIndex = 0;
    m_block = m_list->data()[0];
    m_stmtIndex = -1;
    return next();
}

Stmt *StmtIterator::next()
{
    if (!m_block)
        return nullptr;
    m_stmtIndex++;
    if (m_stmtIndex < m_block->statements.count())
        return m_block->statements.data()[m_stmtIndex];
    // m_list needs no test here: a block is only ever set from a list that exists. Empty and null
    // blocks are skipped.
    for (m_blockIndex++; m_blockIndex < m_list->count(); m_blockIndex++) {
        BasicBlock *block = m_list->data()[m_blockIndex];
        if (block && block->statements.count() > 0) {
            m_block = block;
            m_stmtIndex = 0;
            return block->statements.data()[0];
        }
    }
    // With the block cleared, further calls keep answering null until first() starts the walk
    // again.
    m_block = nullptr;
    m_blockIndex = m_list->count();
    return nullptr;
}

Stmt *StmtIterator::removeCurrent()
{
    if (m_block && m_stmtIndex >= 0 && m_stmtIndex < m_block->statements.count()) {
        m_block->statements.erase(m_stmtIndex);
        // Erasing moves the later statements down one place, so the index steps back before next()
        // advances it. Removing index 2 leaves 1, and next() answers the new index 2, formerly 3.
        // Removing index 0 leaves -1, as first() does.
        m_stmtIndex--;
    }
    return next();
}

StmtReverseIterator::StmtReverseIterator(BlockList *list)
    : m_list(list), m_block(list && list->count() > 0 ? list->data()[0] : nullptr),
      m_blockIndex(0), m_stmtIndex(0)
{
}

Stmt *StmtReverseIterator::first()
{
    if (!m_list || m_list->count() == 0)
        return nullptr;
    m_blockIndex = 0;
    m_block = m_list->data()[0];
    // One past the last statement, since previous() steps down before it reads. An empty block
    // gives 0, then -1, and the walk moves on.
    m_stmtIndex = m_block ? m_block->statements.count() : 0;
    return previous();
}

Stmt *StmtReverseIterator::previous()
{
    if (!m_block)
        return nullptr;
    m_stmtIndex--;
    if (m_stmtIndex >= 0)
        return m_block->statements.data()[m_stmtIndex];
    // Blocks still go forward here; only the statements inside each one run backwards. Code
    // needing a full reverse of the procedure cannot rely on this order.
    for (m_blockIndex++; m_blockIndex < m_list->count(); m_blockIndex++) {
        BasicBlock *block = m_list->data()[m_blockIndex];
        if (block && block->statements.count() > 0) {
            m_block = block;
            m_stmtIndex = block->statements.count() - 1;
            return block->statements.data()[m_stmtIndex];
        }
    }
    m_block = nullptr;
    m_blockIndex = m_list->count();
    return nullptr;
}

// ---------------------------------------------------------------------------
// Printing

void indentText(TStream &out, int level)
{
    // Static storage starts as zeros, so a zero first character means the blanks have not been
    // filled in yet.
    static char blanks[253];
    if (!blanks[0]) {
        std::memset(blanks, ' ', 252);
        blanks[252] = 0;
    }
    if (level < 0)
        level = 0;
    int count = 4 * (level < 63 ? level : 63);
    // Points into the tail of the blanks so that exactly count of them precede the terminator.
    // Level 2 gives count 8 and starts at offset 244; level 63 gives 252 and starts at offset 0.
    out.append(blanks + 252 - count);
}

namespace {

// A missing expression prints nothing, which lets a for without its parts print as "for(; ; )".
void printExpression(const Statement *statement, TStream &out)
{
    if (statement)
        statement->print(out);
}

} // namespace

bool decodeInstructionAt(BinaryFile *file, const Address &at, InsnInfo &insn)
{
    Processor *cpu = file ? file->processor() : nullptr;
    // Without a processor the section stays null as well, so the one test below covers a missing
    // file, a missing processor and an address outside every segment.
    Section *section = cpu ? file->findSegmentByAddress(at) : nullptr;
    if (!section)
        return false;
    insn.clear();
    insn.address = at;
    int want = cpu->maxInsnLength();
    // The processor's longest instruction may exceed the record's byte array, so the read is cut
    // to what fits.
    if (want > (int)sizeof insn.bytes)
        want = (int)sizeof insn.bytes;
    file->readAt(section->offsetOf(at), insn.bytes, want);
    cpu->decodeInsn(insn);
    return true;
}

// Whether the instruction's own bytes make a system call. Most asm
// statements are none: their bytes tell, before the block is looked for
// and without a kept answer.
static bool systemCallBytesAt(BinaryFile *file, const Address &at)
{
    Processor *cpu = file->processor();
    Section *own = cpu ? file->findSegmentByAddress(at) : nullptr;
    if (!own)
        return false;
    uint8_t bytes[16];
    int count = std::min((int)sizeof bytes, cpu->maxInsnLength());
    // The count becomes what was really read, so a failed or empty read is not tested as code.
    count = file->readAt(own->offsetOf(at), bytes, count);
    return count > 0 && cpu->isSystemCall(bytes, count);
}

// Answers kept per instruction address of the file last asked about, for
// the instructions whose bytes make a system call: the analyses ask about
// every asm statement, in every pass.
struct SystemCallAnswer {
    bool isCall;
    // Copied to the caller whatever isCall says; only isCall tells whether the registers mean
    // anything.
    SystemCallRegisters registers;
};

// The answer for an instruction whose bytes make a system call.
static SystemCallAnswer systemCallAnswer(Proc *proc, const Address &at)
{
    enum { MaxBlockBytes = 4096 };
    SystemCallAnswer answer = {false, SystemCallRegisters()};
    BinaryFile *file = proc->file;
    Processor *cpu = file->processor();
    WalkBlock *block = proc->findWalkBlockAt(at);
    Section *section = block ? file->findSegmentByAddress(block->start) : nullptr;
    // Bounds the distance from the block's start, which also makes the conversion to int below
    // fit. With a limit of 4096, an instruction at offset 4094 is accepted and one at 4095 is not.
    if (!section || at.value() - block->start.value() + 2 > MaxBlockBytes)
        return answer;
    int offset = (int)(at.value() - block->start.value());
    uint8_t code[MaxBlockBytes];
    int length = offset + cpu->maxInsnLength();
    if (length > MaxBlockBytes)
        length = MaxBlockBytes;
    // Reads from the block's start rather than from the instruction, because the registers are
    // told from the code leading up to it. At offset 4090 with a longest instruction of 15 bytes,
    // 4105 is cut to 4096.
    length = file->readAt(section->offsetOf(block->start), code, length);
    // The read must reach past the offset, or no byte of the instruction itself is in the buffer.
    answer.isCall = length > offset && cpu->systemCallRegisters(code, length, offset, answer.registers);
    return answer;
}

// Each thread has its own table and file, so no lock is needed, but forgetting the answers clears
// only the calling thread's.
static thread_local const BinaryFile *answeredFor = nullptr;
static thread_local std::unordered_map<uint64_t, SystemCallAnswer> answers;

// A file opened later may sit where a freed one was: its address alone
// does not tell the two apart.
void forgetSystemCallAnswers()
{
    answers.clear();
    answeredFor = nullptr;
}

bool systemCallRegistersAt(Proc *proc, const Address &at, SystemCallRegisters &out)
{
    // The output is left untouched on this path, while the "no system call" path below resets it.
    if (!proc || !proc->file)
        return false;
    if (answeredFor != proc->file) {
        answers.clear();
        answeredFor = proc->file;
    }
    // The bytes are read again rather than a "no" kept for each of the
    // thousands of other instructions: the read is cheaper than the
    // search of a table that large, and the table stays small.
    if (!systemCallBytesAt(proc->file, at)) {
        out = SystemCallRegisters();
        return false;
    }
    auto known = answers.find(at.value());
    // A negative answer, such as for an address in no known block, is kept as well. Blocks found
    // later do not change it until the answers are forgotten or another file is asked about.
    if (known == answers.end())
        known = answers.emplace(at.value(), systemCallAnswer(proc, at)).first;
    out = known->second.registers;
    return known->second.isCall;
}

namespace {

// The instruction text of an untranslated instruction, decoded again from
// the file of the procedure being printed; empty outside every segment.
void instructionText(const Statement *statement, String &out)
{
    BinaryFile *file = currentProc ? currentProc->file : nullptr;
    if (!file || !statement->root)
        return;
    Address at;
    // An untranslated instruction's expression root carries the instruction's address as its
    // value.
    at.setValue((uint64_t)statement->root->value);
    InsnInfo insn;
    if (decodeInstructionAt(file, at, insn))
        out.append(insn.text);
}

// The if that is all an if's else-list holds (empty statements aside),
// or null: it prints as "else if", the chain a person writes, rather than
// an if nested one level deeper.
const Stmt *elseIfOf(const Stmt *s)
{
    const StmtList *list = s->elseBody;
    const Stmt *only = nullptr;
    for (int i = 0; list && i < list->items.count(); i++) {
        const Stmt *item = list->items.data()[i];
        if (!item || item->isEmpty())
            continue;
        // A label is not empty, so one beside the nested if also prevents the chain, and the
        // else-list prints in full with its label.
        if (only || item->kind != StmtIf)
            return nullptr;
        only = item;
    }
    return only;
}

} // namespace

// The statement is built in a local string, nested statements included, and handed over in one
// append. The address prefix goes to the output before that, so it stands ahead of the
// indentation.
void Stmt::print(TStream &out, int level) const
{
    if (printStatementAddresses) {
        String prefix("L");
        String where;
        formatAddress(address, where);
        prefix << where.c_str() << ":\t";
        out.append(prefix.c_str());
    }
    String text;
    char number[64];
    switch (kind) {
    case StmtAsm: {
        if (!expr)
            break;
        String insn;
        instructionText(expr, insn);
        indentText(text, level);
        text << "asm(\"" << insn.c_str() << "\");\n";
        break;
    }
    case StmtExpr:
        if (!expr || !expr->root)
            break;
        indentText(text, level);
        printExpression(expr, text);
        text << ";\n";
        break;
    case StmtLabel:
        // Labels ignore the level and start at the left margin. The count below rises with each
        // printing, not with each label that exists.
        std::snprintf(number, sizeof number, "L%d:\n", Statement::labelId(expr));
        text << number;
        if (currentProc)
            currentProc->statistics.labels++;
        break;
    case StmtGoto:
        indentText(text, level);
        std::snprintf(number, sizeof number, "goto L%d;\n", Statement::labelId(expr));
        text << number;
        break;
    case StmtReturn:
        indentText(text, level);
        if (expr) {
            text << "return ";
            if (showLiveSets)
                printExpression(expr, text);
            else
                printReturnedExpr(expr->root, text);
            text << ";\n";
        } else {
            text << "return;\n";
        }
        break;
    case StmtIf: {
        indentText(text, level);
        text << "if(";
        printExpression(expr, text);
        text << ") {\n";
        StmtList::print(body, text, level + 1);
        const Stmt *last = this;
        // With addresses shown the chain is off, so a nested if prints through its own call and
        // gets its own prefix. Otherwise "last" ends on the final if of the chain, whose else-list
        // becomes the closing else: for a, else b, else x, it ends on b and x prints one level in.
        while (const Stmt *next = printStatementAddresses ? nullptr : elseIfOf(last)) {
            indentText(text, level);
            text << "} else if(";
            printExpression(next->expr, text);
            text << ") {\n";
            StmtList::print(next->body, text, level + 1);
            last = next;
        }
        if (last->elseBody && last->elseBody->items.count() > 0) {
            indentText(text, level);
            text << "} else {\n";
            StmtList::print(last->elseBody, text, level + 1);
        }
        indentText(text, level);
        text << "}\n";
        break;
    }
    case StmtDoWhile:
        indentText(text, level);
        text << "do {\n";
        StmtList::print(body, text, level + 1);
        indentText(text, level);
        text << "} while(";
        printExpression(expr, text);
        text << ");\n";
        break;
    case StmtWhile:
    case StmtSwitch:
        indentText(text, level);
        // Cases print one level inside the switch and their statements two levels inside, since
        // each list adds one.
        text << (kind == StmtWhile ? "while(" : "switch(");
        printExpression(expr, text);
        text << ") {\n";
        StmtList::print(body, text, level + 1);
        indentText(text, level);
        text << "}\n";
        break;
    case StmtFor:
        indentText(text, level);
        text << "for(";
        printExpression(initExpr, text);
        text << "; ";
        printExpression(expr, text);
        text << "; ";
        printExpression(step, text);
        text << ") {\n";
        StmtList::print(body, text, level + 1);
        indentText(text, level);
        text << "}\n";
        break;
    case StmtCase:
        indentText(text, level);
        // A case without an expression is the default. Nothing is printed after the body, so
        // control falls into the next case unless the body holds its own transfer.
        if (expr) {
            text << "case ";
            printExpression(expr, text);
            text << ":\n";
        } else {
            text << "default:\n";
        }
        StmtList::print(body, text, level + 1);
        break;
    case StmtBreak:
        indentText(text, level);
        text << "break;\n";
        break;
    case StmtContinue:
        indentText(text, level);
        text << "continue;\n";
        break;
    case StmtBlock:
        indentText(text, level);
        text << "{\n";
        if (body && body->items.count() > 0)
            StmtList::print(body, text, level + 1);
        text << "}\n";
        break;
    case StmtComment:
        // The pointer holds zero-terminated text here, not a Statement, hence the cast.
        if (initExpr)
            text << "// " << reinterpret_cast<const char *>(initExpr) << "\n";
        break;
    default:
        break;
    }
    if (text.length() > 0)
        out.append(text.c_str());
}

// Starts false, as every global without an initialiser does. Setting it also changes the layout,
// because else-if chains then print as nested ifs.
bool printStatementAddresses;
