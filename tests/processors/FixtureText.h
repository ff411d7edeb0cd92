// The bytes and address of a fixture's .text section, read straight from
// the ELF file, for the tests and benchmarks that decode a whole program.
#ifndef KIV_TESTS_PROCESSORS_FIXTURETEXT_H
#define KIV_TESTS_PROCESSORS_FIXTURETEXT_H

#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The bytes and address of a fixture's .text section.
struct TextSection {
    std::vector<uint8_t> bytes;
    // Zero with empty bytes is what a caller gets when the fixture could not be read or has no
    // usable .text.
    uint64_t address = 0;
};

// The header types are parameters because 32-bit and 64-bit ELF lay out their headers differently.
// On false, text is left untouched.
template <class Ehdr, class Shdr>
inline bool findText(const std::vector<uint8_t> &file, TextSection &text)
{
    if (file.size() < sizeof(Ehdr))
        return false;
    const Ehdr *eh = reinterpret_cast<const Ehdr *>(file.data());
    // The product is taken in 64 bits. A file without sections fails here too, since no name-table
    // index is below a count of zero.
    if (eh->e_shoff + (uint64_t)eh->e_shnum * sizeof(Shdr) > file.size() ||
        eh->e_shstrndx >= eh->e_shnum)
        return false;
    const Shdr *sh = reinterpret_cast<const Shdr *>(file.data() + eh->e_shoff);
    const char *names = reinterpret_cast<const char *>(file.data() + sh[eh->e_shstrndx].sh_offset);
    for (int i = 0; i < eh->e_shnum; i++) {
        if (strcmp(names + sh[i].sh_name, ".text") != 0)
            continue;
        if (sh[i].sh_offset + sh[i].sh_size > file.size())
            return false;
        text.bytes.assign(file.begin() + sh[i].sh_offset,
                          file.begin() + sh[i].sh_offset + sh[i].sh_size);
        text.address = sh[i].sh_addr;
        return true;
    }
    return false;
}

// Failure is not reported: findText's result is dropped, so callers must check that bytes is not
// empty.
inline TextSection readText(const char *fixture)
{
    TextSection text;
    std::string path = std::string(KIV_FIXTURE_DIR) + "/" + fixture;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return text;
    std::vector<uint8_t> file;
    uint8_t buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        file.insert(file.end(), buf, buf + n);
    fclose(f);
    // The class byte in the ELF identification picks the header layout; the size test keeps a very
    // short file from being indexed there.
    if (file.size() > EI_CLASS && file[EI_CLASS] == ELFCLASS64)
        findText<Elf64_Ehdr, Elf64_Shdr>(file, text);
    else
        findText<Elf32_Ehdr, Elf32_Shdr>(file, text);
    return text;
}

#endif
