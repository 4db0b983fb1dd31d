// Bytecode linking: the VARI and FUNC chunks patch every reference chain in
// the file with the slot or function index of its name.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "Runner/Runner_CodeLink.h"
#include "Variable/Variable_BuiltIn.h"
#include "core/NativeTestSupport.h"

namespace {

using nativetest::Nop;
// Reports success without writing a result; the tests here register "x" but don't read its value.
bool Get(CInstance*, int32_t, RValue*) { return true; }

// A code chunk of words, positions counted from its data start:
//   0  0x0000fff5   (the word before a tagged function reference)
//   4  8            function reference 1: distance to the next
//   8  0x12345678
//  12  0            function reference 2 (last)
//  16  instruction  variable reference 1 at 16; its operand word at 20
//  20  0xa0000000 | 16
//  24..32 filler
//  32  instruction  variable reference 2; operand at 36
//  36  0x58000000 | 0
constexpr uint32_t kCode[] = {0x0000fff5, 8, 0x12345678, 0, 0x11111111, 0xa0000010, 0, 0, 0x22222222, 0x58000000};

// Tests damage `bytes` before the load and read the linked words back through `image`. The writer
// is kept so that chunk offsets can still be asked for after the build.
struct LinkFile {
  DataFileWriter writer;
  std::vector<uint8_t> bytes;
  GameImage image;
  GameChunk vari, func, code;
};

// The defaults describe a valid file: two references each to hp and abs, matching the two-link
// chains in kCode. A higher occurrence count claims more links than the code holds.
struct Options {
  bool newLayout = true;
  std::string function = "abs";
  uint32_t funcCount = 1;
  uint32_t funcOccurrences = 2;
  uint32_t varOccurrences = 2;
  std::vector<std::pair<std::string, std::vector<std::string>>> locals;
};

// Builds the file, applies `mutate`, loads the result and finds the chunks by walking it. It
// returns void because ASSERT_TRUE requires that; a failed load ends only this function, not the
// calling test.
void Make(LinkFile* f, const Options& o, const std::function<void(LinkFile&)>& mutate = nullptr) {
  DataFileWriter& w = f->writer;
  ChunkBuilder& code = w.addChunk("CODE");
  const DataFileLabel funcRef = w.newLabel();
  const DataFileLabel varRef = w.newLabel();
  for (size_t i = 0; i < std::size(kCode); ++i) {
    // The labels mark the chain starts: word 1 is byte 4 of the code data, word 4 is byte 16.
    if (i == 1) code.bind(funcRef);
    if (i == 4) code.bind(varRef);
    code.u32(kCode[i]);
  }
  // Old-layout function references patch the word 4 bytes after the
  // reference offset: point them one word earlier.
  const DataFileLabel oldFuncRef = w.newLabel();
  ChunkBuilder& vari = w.addChunk("VARI");
  // The new layout puts a 12-byte header before the first entry, and an entry takes 20 bytes:
  // name, two integers, occurrence count, chain start. The damage cases below depend on these
  // offsets. The old layout has no header and 12-byte entries: name, count, chain start.
  if (o.newLayout) vari.u32(3).u32(5).u32(2);
  vari.stringRef("hp");
  if (o.newLayout) vari.i32(1).i32(0);
  vari.u32(o.varOccurrences).ref(varRef);
  if (o.newLayout) {
    vari.u32(0).zeros(16);  // name offset 0 ends the list
  } else {
    vari.stringRef("x").u32(0).ref(varRef);  // a built-in, no references
    vari.stringRef("y").u32(0).ref(varRef);
  }
  ChunkBuilder& func = w.addChunk("FUNC");
  if (o.newLayout) func.u32(o.funcCount);
  func.stringRef(o.function).u32(o.funcOccurrences).ref(o.newLayout ? funcRef : oldFuncRef);
  if (o.newLayout) {
    // Local name lists follow the functions: a name count, the list's name, then a zero and a
    // string for each local. {"csl_Script_a", {"i", "j"}} is written as 2, csl_Script_a, 0, i, 0,
    // j.
    func.u32(static_cast<uint32_t>(o.locals.size()));
    for (const auto& [name, names] : o.locals) {
      func.i32(static_cast<int32_t>(names.size())).stringRef(name);
      for (const auto& n : names) func.i32(0).stringRef(n);
    }
  }
  ChunkBuilder& pad = w.addChunk("PADD");
  pad.bind(oldFuncRef);  // unused unless the old layout is asked for
  pad.u32(0);
  w.addStringTable();
  f->bytes = w.build();
  if (!o.newLayout) {
    // Point the old-layout chain at (reference 1 - 4).
    const size_t at = w.chunkDataOffset("FUNC") + 8;
    // A chain start is a file offset. Word 0 is used because the old reader patches 4 bytes
    // further on, which lands on word 1, the same word the new layout reaches directly.
    const uint32_t target = static_cast<uint32_t>(w.chunkDataOffset("CODE") + 0);
    for (int i = 0; i < 4; ++i) f->bytes[at + i] = static_cast<uint8_t>(target >> (8 * i));
  }
  // Runs after the old-layout adjustment and before the load, so the image sees the damage and
  // nothing here overwrites it.
  if (mutate) mutate(*f);
  GameFileError error;
  ASSERT_TRUE(f->image.LoadBytes(f->bytes.data(), f->bytes.size(), "link.win", &error));
  GameChunkWalker walk(f->image);
  GameChunk c;
  while (walk.Next(&c)) {
    if (c.Is("VARI")) f->vari = c;
    if (c.Is("FUNC")) f->func = c;
    if (c.Is("CODE")) f->code = c;
  }
}

// The index counts 32-bit words as in kCode: word 5 is the operand at byte 20.
uint32_t CodeWord(const LinkFile& f, size_t i) { return f.image.U32(f.code.dataOffset + 4 * i); }

// Takes a plain function pointer, so the lambdas passed to it cannot capture anything.
Options With(void (*change)(Options&)) {
  Options o;
  change(o);
  return o;
}

class LinkingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Function_Free();
    // Registration order fixes the indices: draw_self is 0 and abs is 1, so a patched abs word
    // differs from the 0 that word 3 starts with.
    Function_Add("draw_self", Nop, 0, 0);
    Function_Add("abs", Nop, 1, 0);
    Variable_BuiltIn_Free();
    Variable_BuiltIn_Reset();
    Variable_BuiltIn_Add("x", Get, nullptr, 0);
    Variable_FreeNameTables();
  }
  void TearDown() override {
    Function_Free();
    Variable_BuiltIn_Free();
    Variable_FreeNameTables();
    // The old-layout test leaves this global false; resetting it keeps that from reaching later
    // tests.
    g_VariableNewLayout = true;
  }
};

TEST_F(LinkingTest, NewLayoutPatchesVariableAndFunctionChains) {
  LinkFile f;
  Options o;
  o.locals = {{"csl_Script_a", {"i", "j"}}};
  Make(&f, o);
  GameFileError error;
  ASSERT_TRUE(VARI_Load(f.image, f.vari, true, &error)) << error.Text();
  ASSERT_TRUE(FUNC_Load(f.image, f.func, true, &error)) << error.Text();

  const uint32_t hp = static_cast<uint32_t>(Variable_FindInstanceName("hp"));
  EXPECT_EQ(hp, 100000u);
  // 100000 is 0x186a0, so word 5 goes from 0xa0000010 to 0xa00186a0: the low 27 bits held the
  // distance 16 and now hold the slot.
  EXPECT_EQ(CodeWord(f, 5), 0xa0000000u | hp);  // top 5 bits kept
  EXPECT_EQ(CodeWord(f, 9), 0x58000000u | hp);
  EXPECT_EQ(CodeWord(f, 1), 0x06000001u);  // after a 0xfff5 word: tagged
  EXPECT_EQ(CodeWord(f, 3), 1u);           // plain index
  EXPECT_EQ(CodeWord(f, 2), 0x12345678u);  // untouched
  ASSERT_EQ(Code_GetLocalsCount(), 1);
  EXPECT_STREQ(Code_GetLocals(0)->names[1], "j");
}

TEST_F(LinkingTest, OldLayoutUsesTheLegacyListAndPlainIndices) {
  LinkFile f;
  Options o;
  o.newLayout = false;
  o.funcOccurrences = 1;
  Make(&f, o);
  GameFileError error;
  ASSERT_TRUE(VARI_Load(f.image, f.vari, false, &error)) << error.Text();
  ASSERT_TRUE(FUNC_Load(f.image, f.func, false, &error)) << error.Text();
  EXPECT_EQ(Variable_FindOrAddName_Legacy("hp"), 100000);
  EXPECT_EQ(CodeWord(f, 5), 0xa0000000u | 100000u);
  // Word 0 ends in 0xfff5, yet the old layout adds no 0x06000000 tag.
  EXPECT_EQ(CodeWord(f, 1), 1u);  // the word 4 bytes after the reference, plain
  EXPECT_FALSE(g_VariableNewLayout);
}

TEST_F(LinkingTest, BrokenLinkingDataIsRefused) {
  struct Case {
    const char* what;
    Options options;
    // Null where the options alone break the file.
    std::function<void(LinkFile&)> mutate;
    bool vari;  // which reader fails
    const char* expect;
  } cases[] = {
      {"unknown function", With([](Options& o) { o.function = "no_such_fn"; }), nullptr, false,
       "Error on load\nUnable to find function no_such_fn"},
      {"function table past the chunk", With([](Options& o) { o.funcCount = 50; }), nullptr, false, "runs past"},
      {"function chain longer than the file", With([](Options& o) { o.funcOccurrences = 0x40000000; }), nullptr,
       false, "exceeds"},
      {"function chain leaving the file", With([](Options& o) { o.funcOccurrences = 3; }),
       [](LinkFile& f) {
         // Byte 12 is word 3, the last reference, whose distance is 0. It becomes 0x40000000, and
         // the third claimed occurrence makes the reader follow it.
         const size_t at = f.writer.chunkDataOffset("CODE") + 12;
         f.bytes[at + 3] = 0x40;  // the last reference points 1 GiB on
       },
       false, "runs outside"},
      {"function chain stepping back before the file", With([](Options& o) { o.funcOccurrences = 3; }),
       [](LinkFile& f) {
         const size_t at = f.writer.chunkDataOffset("CODE") + 12;
         // The little-endian bytes 00 f0 f0 f0 form 0xf0f0f000, which as a signed distance is
         // -252645376.
         for (int i = 0; i < 4; ++i) f.bytes[at + i] = i == 0 ? 0x00 : 0xf0;
       },
       false, "runs outside"},
      {"variable chain leaving the file", With([](Options& o) { o.varOccurrences = 3; }), nullptr, true,
       "runs outside"},
      {"variable chain start past the end",
       Options{},
       [](LinkFile& f) {
         // Past the 12-byte header, 16 bytes of name, integers and count lead to hp's chain start,
         // which becomes 0xffffffff.
         const size_t at = f.writer.chunkDataOffset("VARI") + 12 + 16;
         for (int i = 0; i < 4; ++i) f.bytes[at + i] = 0xff;
       },
       true, "runs outside"},
      {"variable name outside the file",
       Options{},
       [](LinkFile& f) {
         // The first field after the header is hp's name offset; a top byte of 0x7f moves it to
         // nearly 2 GiB.
         const size_t at = f.writer.chunkDataOffset("VARI") + 12;
         f.bytes[at + 3] = 0x7f;
       },
       true, "name lies outside"},
  };
  for (const Case& c : cases) {
    // Names added by an earlier case must not carry over into the next one.
    Variable_FreeNameTables();
    LinkFile f;
    Make(&f, c.options, c.mutate);
    GameFileError error;
    // Only the reader under test runs, so function cases are linked without loading VARI first.
    const bool ok = c.vari ? VARI_Load(f.image, f.vari, true, &error) : FUNC_Load(f.image, f.func, true, &error);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_NE(error.what.find(c.expect), std::string::npos) << c.what << ": " << error.Text();
  }
}

TEST_F(LinkingTest, AShortVariableChunkOnlyEmptiesTheTables) {
  // The name has to exist beforehand, or the -1 at the end would not show that the tables were
  // emptied.
  Variable_FindOrAddInstanceName("old");
  DataFileWriter w;
  // Two words are 8 bytes, less than the 12-byte header of the new layout.
  w.addChunk("VARI").u32(0).u32(0);
  const std::vector<uint8_t> bytes = w.build();
  GameImage image;
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "short.win", &error));
  GameChunkWalker walk(image);
  GameChunk c;
  ASSERT_TRUE(walk.Next(&c));
  EXPECT_FALSE(VARI_Load(image, c, true, &error));
  EXPECT_EQ(Variable_FindInstanceName("old"), -1);
}

}  // namespace
