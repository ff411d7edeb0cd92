#include "formats/TypesFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/database/Function.h"
#include "core/database/SymbolTable.h"
#include "core/database/Type.h"
#include "formats/BinaryFile.h"
#include "tests/formats/FormatTestKit.h"
#include "processors/CallingConvention.h"
#include "processors/Processor.h"
#include "tests/support/RecordingApp.h"

namespace {

Function *functionNamed(SymbolTable &table, const char *name) {
  SymbolList found;
  if (table.findSymbols(name, found))
    for (int i = 0; i < found.count(); i++)
      if (found.at(i)->kind == SymFunction) return static_cast<Function *>(found.at(i));
  return nullptr;
}

const char *conventionName(const Function *f) {
  return f && f->callingConvention ? f->callingConvention->name.c_str() : "";
}

// Loads a types file of that text into a pseudo binary file named by its path.
struct Loaded {
  ScratchFile temp;
  BinaryFile file;
  bool ok = false;

  explicit Loaded(const std::string &text) : temp(text.data(), text.size()), file(temp.path()) {
    file.setProcessor(getX86Processor());
    FILE *f = std::fopen(temp.path(), "r");
    if (f) {
      ok = loadTypesFile(f, &file);
      std::fclose(f);
    }
  }
};

TEST(TypesFile, TwoModulesAndASymbolBlock) {
  BinaryFile file(KIV_SOURCE_DIR "/tests/formats/data/two-modules.types");
  file.setProcessor(getX86Processor());
  FILE *f = std::fopen(file.path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  String messages{""};
  EXPECT_TRUE(loadTypesFile(f, &file, &messages));
  std::fclose(f);
  EXPECT_STREQ(messages.c_str(), "");
  SymbolTable &table = file.symbols;

  ASSERT_EQ(table.modules.count(), 2);
  Module *first = table.modules.at(0), *second = table.modules.at(1);
  EXPECT_STREQ(first->name.c_str(), "first.c");   // the indented label made no module
  EXPECT_STREQ(second->name.c_str(), "second.c");
  ASSERT_EQ(first->sourceFiles.count(), 1);
  EXPECT_STREQ(first->sourceFiles.at(0)->name.c_str(), "first.c");

  // The second module is parsed first: its identifiers carry counter 1.
  Type *late = table.findTypeById(0x10001), *early = table.findTypeById(0x20001);
  ASSERT_NE(late, nullptr);
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(late->size, 4);
  EXPECT_EQ(early->size, 8);
  ASSERT_EQ(early->members.count(), 2);
  EXPECT_EQ(early->members.at(0)->type->target, early);
  EXPECT_EQ(early->members.at(1)->type, table.findType("myint"));
  EXPECT_EQ(table.findVariable("skipped"), nullptr);
  EXPECT_NE(table.findVariable("total"), nullptr);

  // Line records: only those naming the module's own file, sorted.
  LineTable &lines = first->sourceFiles.at(0)->lines;
  ASSERT_EQ(lines.byAddress.count(), 2);
  EXPECT_EQ(lines.byAddress.at(0)->address.value(), 0x1000u);
  EXPECT_EQ(lines.byAddress.at(0)->line, 2);
  EXPECT_EQ(lines.byAddress.at(1)->line, 3);
  EXPECT_EQ(second->sourceFiles.at(0)->lines.all.count(), 0);

  // The pragma of the module parsed first holds for the one parsed after.
  EXPECT_STREQ(conventionName(functionNamed(table, "speak")), "__stdcall");
  Function *walk = functionNamed(table, "walk");
  ASSERT_NE(walk, nullptr);
  EXPECT_STREQ(conventionName(walk), "__stdcall");
  ASSERT_EQ(walk->scopes.count(), 1);
  EXPECT_EQ(walk->scopes.at(0)->size, 0x20);
  EXPECT_EQ(walk->sourceFile, first->sourceFiles.at(0));

  // Symbol block: "_Beep@8" and "_plain"; the rest is no function or comes
  // after the empty line that ends the block.
  Function *beep = functionNamed(table, "Beep");
  ASSERT_NE(beep, nullptr);
  EXPECT_EQ(beep->argBytes, 8);
  EXPECT_STREQ(conventionName(beep), "__stdcall");
  EXPECT_EQ(beep->sourceFile, second->sourceFiles.at(0));
  Function *plain = functionNamed(table, "plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->argBytes, 0);
  EXPECT_EQ(plain->callingConvention, nullptr);
  EXPECT_EQ(functionNamed(table, "counter"), nullptr);
  EXPECT_EQ(functionNamed(table, "afterBlank"), nullptr);
  EXPECT_EQ(functionNamed(table, "lost"), nullptr);
}

TEST(TypesFile, FilesWithoutHeadersAndWithCarriageReturns) {
  {
    Loaded l("int f(int a);\n");
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.file.symbols.modules.count(), 1);
    EXPECT_STREQ(l.file.symbols.modules.at(0)->name.c_str(), l.temp.path());
    EXPECT_EQ(l.file.symbols.functions.count(), 0);   // no "typedef": nothing read
    EXPECT_NE(l.file.symbols.findType("double"), nullptr);
  }
  {
    Loaded l("typedef int i;\r\nint f(int a);\r\nSYMBOL TABLE:\r\n"
             "[0](ty  20) _first\r\n[1](ty  20) _second\r\n");
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.file.symbols.modules.count(), 1);
    ASSERT_NE(functionNamed(l.file.symbols, "f"), nullptr);
    EXPECT_EQ(functionNamed(l.file.symbols, "f")->parameters.count(), 1);
    // Every line is followed by an empty one: the block ends after one line.
    EXPECT_NE(functionNamed(l.file.symbols, "first"), nullptr);
    EXPECT_EQ(functionNamed(l.file.symbols, "second"), nullptr);
  }
  {
    // A symbol line too long for the line buffer is passed over.
    Loaded l("m:\ntypedef int i;\nSYMBOL TABLE:\nheading\n(ty  20) " + std::string(600, 'x') +
             "\n(ty  20) _short\n");
    EXPECT_NE(functionNamed(l.file.symbols, "short"), nullptr);
    EXPECT_EQ(l.file.symbols.functions.count(), 1);
  }
}

// A function keeps the line that declares it, which the decompiled text
// cites; a carriage-return line end counts as one line.
TEST(TypesFile, FunctionsKeepTheLineThatDeclaresThem) {
  for (std::string end : {"\n", "\r\n"}) {
    Loaded l("typedef int i;" + end + "int f(int a);" + end + end + "typedef int j;" + end + "void g(void);" + end);
    ASSERT_TRUE(l.ok);
    ASSERT_NE(functionNamed(l.file.symbols, "f"), nullptr);
    ASSERT_NE(functionNamed(l.file.symbols, "g"), nullptr);
    EXPECT_EQ(functionNamed(l.file.symbols, "f")->declLine, 2) << end.size();
    EXPECT_EQ(functionNamed(l.file.symbols, "g")->declLine, 5) << end.size();
  }
}

// Comments are prose: a word in one, "typedef" before the first declaration
// or a declaration between two, declares nothing and breaks nothing.
TEST(TypesFile, CommentsDeclareNothing) {
  Loaded l("/* Declarations start at the first typedef; int early(int a); */\n"
           "typedef int i;\n/* a note: int hidden(int b); */ int shown(int c);\n");
  ASSERT_TRUE(l.ok);
  EXPECT_NE(l.file.symbols.findType("i"), nullptr);
  EXPECT_EQ(functionNamed(l.file.symbols, "early"), nullptr);
  EXPECT_EQ(functionNamed(l.file.symbols, "hidden"), nullptr);
  ASSERT_NE(functionNamed(l.file.symbols, "shown"), nullptr);
  EXPECT_EQ(functionNamed(l.file.symbols, "shown")->parameters.count(), 1);
}

// Each prototype file the support directory ships loads with no message on
// the status line, and declares functions.
TEST(TypesFile, ShippedPrototypeFilesLoadWithoutMessages) {
  RecordingSession session;
  const std::string dir = KIV_SOURCE_DIR "/support/Prototypes/";
  StringList list;
  ASSERT_TRUE(listDirectory(dir.c_str(), list));
  // The listed names are the caller's to free.
  std::vector<std::string> names;
  for (int i = 0; i < list.count(); i++) {
    names.push_back(list.at(i)->c_str());
    delete list.at(i);
  }
  int files = 0;
  for (const std::string &name : names) {
    if (name[0] == '.') continue;
    files++;
    session.app.statusLog = "";
    BinaryFile *file = commandContext.openTypesFile((dir + name).c_str(), getX86Processor());
    ASSERT_NE(file, nullptr) << name;
    EXPECT_STREQ(session.app.statusLog.c_str(), "") << name;
    EXPECT_GT(file->symbols.functions.count(), 0) << name;
    delete file;
  }
  EXPECT_GT(files, 0);
}

TEST(TypesFile, OpenTypesFile) {
  RecordingSession session;
  EXPECT_EQ(commandContext.openTypesFile("/nonexistent/types.h", getX86Processor()), nullptr);
  EXPECT_STREQ(session.app.statusLog.c_str(), "0:File not found\n");

  session.app.statusLog = "";
  EXPECT_EQ(commandContext.openTypesFile("/tmp", getX86Processor()), nullptr);
  EXPECT_STREQ(session.app.statusLog.c_str(), "0:/tmp: not a regular file\n");

  // A pragma before the module's first typedef has no effect; after it, it
  // holds, and the parameters are then placed by the convention.
  const std::string text =
      "#pragma cconv __stdcall\ntypedef int i;\nint early(int a, int b);\n"
      "#pragma cconv __stdcall\nint late(int a /* 8 */, char *b /* 12 */);\nstruct s x;\n";
  ScratchFile temp(text.data(), text.size());
  session.app.statusLog = "";
  BinaryFile *file = commandContext.openTypesFile(temp.path(), getX86Processor());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->processor(), getX86Processor());
  Function *early = functionNamed(file->symbols, "early");
  Function *late = functionNamed(file->symbols, "late");
  ASSERT_NE(early, nullptr);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(early->callingConvention, nullptr);
  EXPECT_STREQ(conventionName(late), "__stdcall");
  EXPECT_EQ(late->argBytes, 8);
  ASSERT_EQ(late->parameters.count(), 2);
  ASSERT_EQ(late->parameters.at(1)->locations.count(), 1);
  ASSERT_NE(late->parameters.at(1)->locations.at(0)->location, nullptr);
  EXPECT_EQ(late->parameters.at(1)->locations.at(0)->location->kind, LocFrameBase);
  // The broken declaration is reported on the status line.
  std::string expected = std::string("0:") + temp.path() +
                         ": line 6: struct s: expected '{' or an id comment after the tag\n";
  EXPECT_EQ(session.app.statusLog.c_str(), expected);
  delete file;
}

}  // namespace
