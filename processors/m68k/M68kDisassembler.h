// The 68000-family disassembler: one shared decoding state, the reading of
// instruction words and extensions, the texts of effective addresses and
// register lists, the output line, and one decoder per instruction line.
// All state is global: decodes must not overlap.
#ifndef KIV_PROCESSORS_M68K_M68KDISASSEMBLER_H
#define KIV_PROCESSORS_M68K_M68KDISASSEMBLER_H

#include <cstdint>
#include <cstdio>

// Instruction flags collected while decoding.
enum {
    M68kTargetCount = 0x3,
    M68kBra = 0x4,
    M68kBsr = 0x8,
    M68kBcc = 0x10,
    M68kDbcc = 0x20,
    M68kReturn = 0x40,
    M68kJmp = 0x80,
    M68kJsr = 0x100,
    M68kLink = 0x200,
    M68kUnlk = 0x400,
    M68kReferenced = 0x800,
    M68kKnownGood = 0x1000,
    M68kFpuGeneral = 0x2000
};

// Print flags of printInsnLine: the size suffix in bits 0-7, "#" before
// operand i in bit 7 + i, the operand count in bits 12-15.
enum {
    M68kSizeW = 0x01, M68kSizeL = 0x02, M68kSizeDL = 0x04, M68kSizeS = 0x08,
    M68kSizeD = 0x10, M68kSizeX = 0x20, M68kSizeP = 0x40, M68kSizeB = 0x80
};
#define M68K_OPS(n) ((uint32_t)(n) << 12)
#define M68K_HASH(i) (0x80u << (i))

// One entry of the whole-file table.
struct M68kFileEntry {
    uint16_t length;
    uint16_t flags;
    uint32_t *targets;
    uint16_t label;
};

struct M68kDisassemblerState {
    // Options, fixed for the run.
    int cpuLevel;            // 32: 68040
    int fpu;
    int pmmu;
    int lowerCase;
    int oddAddresses;
    int linkFallThrough;
    int deletionReport;
    int outputMode;
    uint32_t baseAddress;
    const char *programName;
    const char *listFiles[4];   // break, data, non-instruction, code

    // Per-instruction state.
    char *outText;           // the line being written
    int outCapacity;
    int outLength;
    FILE *file;
    uint8_t buffer[64];
    int bufferPos;
    long fileOffset;
    uint32_t insnAddress;
    uint32_t currentAddress;
    int mode;                // 1 single instruction
    int pass;                // 1 collect, 2 labelled output, 3 plain, 4 references
    uint16_t flags;
    uint32_t targets[3];
    int valid;
    int jmpJsr;
    char opA[256], opB[256], opC[256], opD[256];

    // Whole-file operation.
    long fileSize;
    M68kFileEntry *table;
    int fpuDataSize;         // data mark of the FPU operand being decoded
    FILE *outputFile;        // whole-file listing; null writes into outText
    int quiet;               // lines of the collecting passes are dropped
};

extern M68kDisassemblerState m68kState;

// Decodes one instruction at `address` into `text` (at most `capacity`
// characters with the ending zero) from the 64-byte input buffer (file null)
// or from `file` at `offset`. Returns its length in bytes, or 2 when the
// words are no instruction.
int disassembleM68kInsn(long offset, uint32_t address, char *text, int capacity, FILE *file);

int decodeM68kInsn();
int fetchInsnWord(uint16_t &word);
long readExtension(int kind, int &error);
long signExtendValue(long value, int bits);
int formatDisplacement(char *buffer, long value);
const char *addressRegisterName(int number);
int formatEffectiveAddress(char *buffer, int reg, int mode, int size);
int formatIndexMode(char *buffer, const char *base);
int formatFloatImmediate(const uint32_t *words, int size, char *buffer);
char *formatRegisterList(char *buffer, int mask, const char *prefix, int separator);
char *formatRegisterRange(char *buffer, const char *prefix, int first, int last, int separator);
int reverseRegisterMask(int mask, int width);
uint32_t printInsnLine(uint32_t flags, const char *mnemonic, const char *a = nullptr,
                       const char *b = nullptr, const char *c = nullptr, const char *d = nullptr);
void appendOutputText(const char *format, ...);
// The trap-name files: kind M68kTrapsALine or M68kTrapsFLine names the
// words of that line, M68kTrapsNoReturn lists the trap words that do not
// return. A null or empty path configures none; a new path is read on the
// next lookup.
enum { M68kTrapsALine = 0, M68kTrapsFLine = 1, M68kTrapsNoReturn = 2 };
void setM68kTrapFile(int kind, const char *path);
// The name of an A-line (fLine 0) or F-line word, or null.
const char *lookupTrapName(int fLine, uint16_t word);
bool m68kTrapDoesNotReturn(uint16_t word);
void decodeALineWord(uint16_t word);
void decodeFLineTrap(uint16_t word);

// Shared by the decoders.
extern const char *const m68kConditionNames[16];
// Whether the effective address of `mode` and `reg` belongs to `set`.
bool m68kEaAllowed(int mode, int reg, int set);
enum {
    EaDn = 1 << 0, EaAn = 1 << 1, EaInd = 1 << 2, EaPostInc = 1 << 3, EaPreDec = 1 << 4,
    EaDisp = 1 << 5, EaIndex = 1 << 6, EaAbsW = 1 << 7, EaAbsL = 1 << 8, EaPcDisp = 1 << 9,
    EaPcIndex = 1 << 10, EaImm = 1 << 11,
    EaMemAlt = EaInd | EaPostInc | EaPreDec | EaDisp | EaIndex | EaAbsW | EaAbsL,
    EaDataAlt = EaDn | EaMemAlt,
    EaData = EaDataAlt | EaPcDisp | EaPcIndex | EaImm,
    EaControl = EaInd | EaDisp | EaIndex | EaAbsW | EaAbsL | EaPcDisp | EaPcIndex,
    EaControlAlt = EaInd | EaDisp | EaIndex | EaAbsW | EaAbsL,
    EaAlterable = EaDataAlt | EaAn,
    EaAll = EaData | EaAn
};
// The text of a relative branch target by the target rule; false when the
// range check rejects it. `dollar` selects the "$" form.
bool formatBranchTarget(char *buffer, long displacement, bool rangeCheck, bool dollar);
// Whether `address` lies inside the file of the whole-file operation.
bool m68kInsideFile(uint32_t address);

// Integer decoders, one per instruction line.
void decodeLine0(uint16_t w);
void decodeMove(uint16_t w, int size);
void decodeLine4(uint16_t w);
void decodeLine5(uint16_t w);
int decodeBranch(uint16_t w);
void decodeMoveq(uint16_t w);
void decodeLine8(uint16_t w);
void decodeLine9(uint16_t w);
void decodeLineB(uint16_t w);
void decodeLineC(uint16_t w);
void decodeLineD(uint16_t w);
void decodeLineE(uint16_t w);
void decodeCas(uint16_t w);
void printUnimplemented();
// Coprocessor line: FPU and MMU.
void decodeLineF(uint16_t w);
int fpuDataMark(int size);
int m68kSizeCode(int size);
int fpuSizeFromMark(int mark);

// Whole-file disassembly of m68kState.file into m68kState.outputFile,
// with the base address and options of the state. Returns 0, or -1 when the
// file could not be read or the tables not allocated.
int disassembleM68kFile();
int printDataItems(long length, const uint8_t *bytes, int size, int attempts);
long printQuotedText(long length, const uint8_t *bytes);
void printDataBlock(long length, const uint8_t *bytes, int flags);

#endif
