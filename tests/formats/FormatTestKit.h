// Helpers of the format reader tests: temporary files, running the binutils
// that the readers are checked against, a small writer of ELF images, and a
// session that runs the dump commands on a file and keeps their page.
#ifndef KIV_TESTS_FORMATS_FORMATTESTKIT_H
#define KIV_TESTS_FORMATS_FORMATTESTKIT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/CommandContext.h"
#include "core/Project.h"
#include "engine/Proc.h"
#include "formats/BinaryFile.h"
#include "tests/support/RecordingApp.h"

typedef std::vector<uint8_t> Bytes;

// A file in the temporary directory, removed when the object goes.
class ScratchFile {
public:
    explicit ScratchFile(const Bytes &bytes) : ScratchFile(bytes.data(), bytes.size()) {}
    ScratchFile(const void *data, size_t size)
    {
        // Memory-backed when the machine has it: the truncation and damage
        // tests rewrite one file thousands of times.
        char name[] = "/dev/shm/kivfmtXXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) {
            std::strcpy(name, "/tmp/kivfmtXXXXXX");
            fd = mkstemp(name);
        }
        m_path = name;
        if (fd >= 0) {
            if (size && ::write(fd, data, size) != (ssize_t)size)
                m_path.clear();
            ::close(fd);
        }
    }
    ~ScratchFile() { if (!m_path.empty()) unlink(m_path.c_str()); }
    const char *path() const { return m_path.c_str(); }

    // Replaces the contents (the path stays).
    void rewrite(const void *data, size_t size)
    {
        FILE *f = std::fopen(m_path.c_str(), "wb");
        if (f) {
            if (size)
                std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    }

private:
    std::string m_path;
};

inline Bytes fileContents(const std::string &path)
{
    Bytes b;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return b;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

// The standard output of a shell command, split into lines.
inline std::vector<std::string> toolOutput(const std::string &command)
{
    std::vector<std::string> lines;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return lines;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(line);
    }
    pclose(p);
    return lines;
}

inline std::string fixtureFile(const char *name)
{
    return std::string(KIV_FIXTURE_DIR) + "/" + name;
}

// Writes ELF images field by field: the header at 0, program headers right
// after it, data at the offsets the test chooses, and the section-name table
// and section headers at the end.
class ElfWriter {
public:
    struct Program { uint32_t type, flags; uint64_t offset, vaddr, filesz, memsz; };
    struct Sect {
        std::string name;
        uint32_t type, flags;
        uint64_t addr, offset, size;
        uint32_t link, entsize;
    };

    ElfWriter(bool wide, bool big, uint16_t machine) : m_wide(wide), m_big(big), m_machine(machine)
    {
        m_sections.push_back(Sect{ "", 0, 0, 0, 0, 0, 0, 0 });
    }

    uint64_t entry = 0;
    unsigned headerSize() const { return m_wide ? 64 : 52; }
    unsigned programSize() const { return m_wide ? 56 : 32; }
    unsigned symbolSize() const { return m_wide ? 24 : 16; }
    // The first free offset after the header and the program headers.
    uint64_t dataStart() const { return headerSize() + m_programs.size() * programSize(); }

    void program(uint32_t type, uint32_t flags, uint64_t offset, uint64_t vaddr, uint64_t filesz,
                 uint64_t memsz)
    {
        m_programs.push_back(Program{ type, flags, offset, vaddr, filesz, memsz });
    }
    // Answers the section's index.
    int section(const std::string &name, uint32_t type, uint32_t flags, uint64_t addr,
                uint64_t offset, uint64_t size, uint32_t link = 0, uint32_t entsize = 0)
    {
        m_sections.push_back(Sect{ name, type, flags, addr, offset, size, link, entsize });
        return (int)m_sections.size() - 1;
    }

    void put(uint64_t off, uint64_t v, int n)
    {
        if (m_bytes.size() < off + n)
            m_bytes.resize(off + n);
        for (int i = 0; i < n; i++) {
            int shift = m_big ? 8 * (n - 1 - i) : 8 * i;
            m_bytes[off + i] = (uint8_t)(v >> shift);
        }
    }
    void word(uint64_t off, uint64_t v) { put(off, v, m_wide ? 8 : 4); }
    void text(uint64_t off, const char *s) { for (size_t i = 0; i <= std::strlen(s); i++) put(off + i, (uint8_t)s[i], 1); }
    void symbol(uint64_t off, uint32_t name, uint64_t value, uint8_t info, uint16_t shndx = 1)
    {
        put(off, name, 4);
        if (m_wide) {
            put(off + 4, info, 1);
            put(off + 6, shndx, 2);
            put(off + 8, value, 8);
        } else {
            put(off + 4, value, 4);
            put(off + 12, info, 1);
            put(off + 14, shndx, 2);
        }
    }
    void dynamic(uint64_t off, uint64_t tag, uint64_t value)
    {
        word(off, tag);
        word(off + (m_wide ? 8 : 4), value);
    }
    void relocation(uint64_t off, uint64_t where, uint32_t sym, uint32_t type)
    {
        if (m_wide) {
            put(off, where, 8);
            put(off + 8, ((uint64_t)sym << 32) | type, 8);
        } else {
            put(off, where, 4);
            put(off + 4, (sym << 8) | (type & 0xFF), 4);
        }
    }

    Bytes build()
    {
        // Section-name table, then the section headers.
        uint64_t names = std::max<uint64_t>(m_bytes.size(), dataStart());
        std::string table(1, '\0');
        std::vector<uint32_t> nameOffsets;
        for (const Sect &s : m_sections) {
            nameOffsets.push_back(s.name.empty() ? 0 : (uint32_t)table.size());
            if (!s.name.empty())
                table += s.name + '\0';
        }
        uint32_t shstrndx = (uint32_t)m_sections.size();
        nameOffsets.push_back((uint32_t)table.size());
        table += std::string(".shstrtab") + '\0';
        for (size_t i = 0; i < table.size(); i++)
            put(names + i, (uint8_t)table[i], 1);
        uint64_t shoff = (names + table.size() + 7) & ~7ull;
        unsigned shsize = m_wide ? 64 : 40;
        std::vector<Sect> all = m_sections;
        all.push_back(Sect{ ".shstrtab", 3, 0, 0, names, table.size(), 0, 0 });
        for (size_t i = 0; i < all.size(); i++)
            writeSection(shoff + i * shsize, nameOffsets[i], all[i]);

        put(0, 0x7F, 1);
        put(1, 'E', 1);
        put(2, 'L', 1);
        put(3, 'F', 1);
        put(4, m_wide ? 2 : 1, 1);
        put(5, m_big ? 2 : 1, 1);
        put(6, 1, 1);
        put(16, 2, 2);                       // ET_EXEC
        put(18, m_machine, 2);
        put(20, 1, 4);
        word(24, entry);
        uint64_t p = m_wide ? 32 : 28;
        word(p, m_programs.empty() ? 0 : headerSize());
        word(p + (m_wide ? 8 : 4), shoff);
        uint64_t q = p + (m_wide ? 16 : 8) + 4;
        put(q, headerSize(), 2);
        put(q + 2, programSize(), 2);
        put(q + 4, m_programs.size(), 2);
        put(q + 6, shsize, 2);
        put(q + 8, all.size(), 2);
        put(q + 10, shstrndx, 2);
        for (size_t i = 0; i < m_programs.size(); i++)
            writeProgram(headerSize() + i * programSize(), m_programs[i]);
        return m_bytes;
    }

private:
    void writeProgram(uint64_t off, const Program &ph)
    {
        put(off, ph.type, 4);
        if (m_wide) {
            put(off + 4, ph.flags, 4);
            put(off + 8, ph.offset, 8);
            put(off + 16, ph.vaddr, 8);
            put(off + 24, ph.vaddr, 8);
            put(off + 32, ph.filesz, 8);
            put(off + 40, ph.memsz, 8);
            put(off + 48, 4, 8);
        } else {
            put(off + 4, ph.offset, 4);
            put(off + 8, ph.vaddr, 4);
            put(off + 12, ph.vaddr, 4);
            put(off + 16, ph.filesz, 4);
            put(off + 20, ph.memsz, 4);
            put(off + 24, ph.flags, 4);
            put(off + 28, 4, 4);
        }
    }
    void writeSection(uint64_t off, uint32_t name, const Sect &s)
    {
        put(off, name, 4);
        put(off + 4, s.type, 4);
        if (m_wide) {
            put(off + 8, s.flags, 8);
            put(off + 16, s.addr, 8);
            put(off + 24, s.offset, 8);
            put(off + 32, s.size, 8);
            put(off + 40, s.link, 4);
            put(off + 48, 1, 8);
            put(off + 56, s.entsize, 8);
        } else {
            put(off + 8, s.flags, 4);
            put(off + 12, s.addr, 4);
            put(off + 16, s.offset, 4);
            put(off + 20, s.size, 4);
            put(off + 24, s.link, 4);
            put(off + 32, 1, 4);
            put(off + 36, s.entsize, 4);
        }
    }

    bool m_wide, m_big;
    uint16_t m_machine;
    Bytes m_bytes;
    std::vector<Program> m_programs;
    std::vector<Sect> m_sections;
};

// The shown text of an HTML page: its tags dropped.
inline std::string pageShownText(const std::string &html)
{
    std::string out;
    for (size_t i = 0; i < html.size(); i++) {
        if (html[i] == '<') {
            size_t end = html.find('>', i);
            if (end == std::string::npos)
                break;
            i = end;
        } else {
            out += html[i];
        }
    }
    return out;
}

inline std::vector<std::string> textLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// A text view that keeps lines and the log apart, for the paths whose
// message goes to the log (which an HTML view does not show).
class DumpLogView : public TextView {
public:
    void beginPage() override { text = ""; pages++; }
    void endPage() override { ended++; }
    void writeLine(const char *t) override { text += t; text += "\n"; }
    void write(const char *t) override { text += t; }
    void log(const char *t) override { logged += t; }
    std::string text, logged;
    int pages = 0, ended = 0;
};

// Opens a file as the core's current binary and runs dump lines on it with
// the recording application object; the shown text is the page of the named
// view without its tags, one line per entry.
class DumpSession {
public:
    explicit DumpSession(const char *viewName) : m_view(viewName) {}
    ~DumpSession() { commandContext.currentBinary = nullptr; }

    int run(const char *line)
    {
        int result = commandContext.executeIn(line, nullptr);
        Recorded *r = m_session.app.record(m_view.c_str());
        html = r ? r->text.c_str() : "";
        shown = pageShownText(html);
        lines = textLines(shown);
        return result;
    }

    std::string html, shown;
    std::vector<std::string> lines;

protected:
    // Takes the file, opens it with its segments sorted and makes it current.
    void open(BinaryFile *file)
    {
        m_file.reset(file);
        m_file->open();
        m_file->loadSegments();
        m_file->sortSegments();
        commandContext.currentBinary = m_file.get();
    }
    BinaryFile *file() { return m_file.get(); }

private:
    RecordingSession m_session;
    std::unique_ptr<BinaryFile> m_file;
    std::string m_view;
};

// A file opened with "open", as the programs open it: read, then analysed.
// Gives the procedures the analysis found and the first label at an address.
class AnalyzedFile {
public:
    explicit AnalyzedFile(const std::string &path)
    {
        String out;
        opened = commandContext.executeIn(("open " + path).c_str(), &out) == 1;
        binary = commandContext.project.firstBinary();
    }
    ~AnalyzedFile() { commandContext.executeIn("close", nullptr); }

    // Every procedure's entry and name ("" when it has none).
    std::map<uint64_t, std::string> procedures() const
    {
        std::map<uint64_t, std::string> out;
        ProcList &procs = binary->symbols.procedures;
        for (int i = 0; i < procs.count(); i++) {
            const char *name = procs.at(i)->nameText();
            out[procs.at(i)->entry().value()] = name ? name : "";
        }
        return out;
    }
    // The name of the first named label at the address, "" when none.
    std::string labelAt(uint64_t value) const
    {
        Address at;
        at.setValue(value);
        for (AddrLocation *e = binary->symbols.labelAt(at); e; e = e->chain) {
            Symbol *s = static_cast<Symbol *>(e->value);
            if (s->kind == SymLabel && s->name)
                return s->nameText();
        }
        return "";
    }

    bool opened = false;
    BinaryFile *binary = nullptr;

private:
    RecordingSession m_session;
};

#endif
