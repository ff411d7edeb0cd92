// objdump's disassembly of a fixture's .text, read once for the tests that
// check a decoder or a lifter against it.
#ifndef KIV_TESTS_PROCESSORS_OBJDUMPLISTING_H
#define KIV_TESTS_PROCESSORS_OBJDUMPLISTING_H

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/formats/FormatTestKit.h"

// One instruction of the listing: its bytes in the order objdump writes
// them ("e1a00001" as one group, "94 21 ff f0" byte by byte), and its text
// split at the first blank, without a "<symbol>" comment or trailing blanks.
struct ObjdumpInsn {
    uint64_t address;
    std::vector<uint8_t> bytes;
    std::string text;
    std::string mnemonic;
    std::string operands;

    // The first four bytes as one big-endian word: the instruction word
    // objdump shows.
    uint32_t word() const
    {
        uint32_t w = 0;
        for (size_t i = 0; i < 4 && i < bytes.size(); i++)
            w = w << 8 | bytes[i];
        return w;
    }
};

// Appends the bytes of hex groups ("4e56 0000") in their written order.
inline void appendListedBytes(const std::string &hex, std::vector<uint8_t> &bytes)
{
    for (size_t i = 0; i + 1 < hex.size();) {
        if (isxdigit((unsigned char)hex[i]) && isxdigit((unsigned char)hex[i + 1])) {
            bytes.push_back((uint8_t)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            i++;
        }
    }
}

// The bytes a hex string ("83c004") spells.
inline std::vector<uint8_t> fromHex(const char *hex)
{
    std::vector<uint8_t> bytes;
    appendListedBytes(hex, bytes);
    return bytes;
}

// `tool` is objdump with its options ("objdump -d", "mips-linux-gnu-objdump
// -d"); `fixture` names a file in the fixture directory. A line with bytes
// but no text continues the instruction before it.
inline std::vector<ObjdumpInsn> objdumpListing(const std::string &tool, const char *fixture)
{
    std::vector<ObjdumpInsn> list;
    std::string command =
        tool + " -j .text '" + KIV_FIXTURE_DIR + "/" + fixture + "' 2>/dev/null";
    for (const std::string &line : toolOutput(command)) {
        char *end;
        unsigned long long address = strtoull(line.c_str(), &end, 16);
        if (end == line.c_str() || end[0] != ':' || end[1] != '\t')
            continue;
        std::string rest(end + 2);
        size_t tab = rest.find('\t');
        if (tab == std::string::npos) {
            if (!list.empty())
                appendListedBytes(rest, list.back().bytes);
            continue;
        }
        ObjdumpInsn insn;
        insn.address = address;
        appendListedBytes(rest.substr(0, tab), insn.bytes);
        size_t start = rest.find_first_not_of(" \t", tab);
        insn.text = start == std::string::npos ? "" : rest.substr(start);
        std::string shown = insn.text.substr(0, insn.text.find('<'));
        size_t blank = shown.find_first_of(" \t");
        insn.mnemonic = shown.substr(0, blank);
        if (blank != std::string::npos)
            insn.operands = shown.substr(blank + 1);
        insn.operands.erase(insn.operands.find_last_not_of(" \t") + 1);
        list.push_back(insn);
    }
    return list;
}

// Operands split at commas, each without surrounding blanks; empty ones
// are dropped.
inline std::vector<std::string> splitOperands(const std::string &ops)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < ops.size()) {
        size_t comma = ops.find(',', start);
        std::string op = ops.substr(start, comma == std::string::npos ? std::string::npos
                                                                       : comma - start);
        op.erase(op.find_last_not_of(" \t") + 1);
        op.erase(0, op.find_first_not_of(" \t"));
        if (!op.empty())
            out.push_back(op);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

// A fixed-width instruction of the listing: its word and its operands apart.
struct ListedWord {
    uint64_t address;
    uint32_t word;
    std::string mnemonic;
    std::vector<std::string> operands;
};

inline std::vector<ListedWord> objdumpWords(const std::string &tool, const char *fixture)
{
    std::vector<ListedWord> list;
    for (const ObjdumpInsn &insn : objdumpListing(tool, fixture))
        list.push_back({insn.address, insn.word(), insn.mnemonic, splitOperands(insn.operands)});
    return list;
}

#endif
