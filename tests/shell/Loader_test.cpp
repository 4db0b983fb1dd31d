// The loader in-process: the header and chunk passes on writer-made files,
// damaged files, the chunk readers of the loader, options, language and tags.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Base/Base_CommandLine.h"
#include "Debug/Debug_Overlay.h"
#include "Base/Base_SaveArea.h"
#include "Base/IniFile.h"
#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "DataFile/DataFile_ChunkReader.h"
#include "DataFile/DataFile_DebugInfo.h"
#include "Dialog/scripted/Dialog_Scripted.h"
#include "Draw/Draw_Texture.h"
#include "IO/IO_Dialogs.h"
#include "Language/Language_Manager.h"
#include "MemoryManager/MemoryManager.h"
#include "Option/Option_Main.h"
#include "Runner/Runner_Load.h"
#include "Sprite/Sprite_Class.h"
#include "Tags/TagManager.h"
#include "Timing/Timing.h"
#include "shell/StartupFixtures.h"
#include "shell/TestFiles.h"
#include "support/CaptureConsoles.h"

namespace {

using startupfixtures::GoodFile;
using Extra = std::function<void(DataFileWriter&)>;

using testfiles::Has;

// Fixture for tests that drive the loader in-process. The readers write their results into
// globals, so a test sees what an earlier one left unless it is put back; SetUp and TearDown do
// that for the command line, the overlay flags, the game data and the save-area state.
class LoaderTest : public ::testing::Test {
 protected:
  // The data directory is pointed at the temporary folder before a load runs, because a load names
  // the save area after the game (see the "/Startup Fixture/" check).
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    g_CommandLine = CommandLineSettings{};
    g_DebugOverlayFlags = 0;
  }
  // g_SleepMargin, g_Options, g_Orientation and g_GameFilePath are not assigned here. A test that
  // changes one of them puts it back at its own end, and a new test should do the same.
  void TearDown() override {
    Runner_FreeGameData();
    g_CommandLine = CommandLineSettings{};
    g_DebugOverlayFlags = 0;
    LoadSave_Reset();
  }

  // Header pass then chunk pass on the bytes; the reason on failure.
  bool Load(const std::vector<uint8_t>& bytes, std::string* reason = nullptr) {
    // EXPECT is used because ASSERT macros cannot return from a function with a result. Even the
    // damaged files must get through LoadBytes: their fault has to be reported by one of the two
    // passes that follow.
    GameFileError error;
    EXPECT_TRUE(g_GameImage.LoadBytes(bytes.data(), bytes.size(), "fixture.win", &error));
    // The chunk pass runs only after the header pass has succeeded, so a header failure is the
    // reason that gets reported.
    const bool ok = ReadHeaderChunks(g_GameImage) && LoadGameChunks(g_GameImage);
    // The reason is copied into the caller's string, so it still holds after Runner_FreeGameData.
    if (reason) *reason = Runner_GetLoadError();
    return ok;
  }

  // The first chunk of a tag in an image loaded from bytes.
  GameChunk Chunk(const GameImage& image, const char* tag) {
    // Finds a chunk without running the passes, so that a test can hand it straight to one reader.
    // If the tag is not there, the test is marked as failed but goes on with whatever the last
    // Next left in c.
    GameChunkWalker walker(image, true);
    GameChunk c;
    while (walker.Next(&c))
      if (c.Is(tag)) return c;
    ADD_FAILURE() << "no chunk " << tag;
    return c;
  }

  // Reads a word back from the image. The readers patch references, opcodes and texture numbers in
  // place, so comparing words at known offsets shows what they did.
  static uint32_t Word(const GameImage& image, size_t at) { return image.U32(at); }

  testfiles::TempDir dir;
};

// ---------------------------------------------------------------------------
// Passes and dispatch

TEST_F(LoaderTest, GoodFileLoadsAndKeepsChunksForLaterReaders) {
  // The whole route on a sound file: each check below looks at the result of a different chunk or
  // at the fate of the chunk itself, which is either read at once, kept for a later reader, or
  // skipped.
  std::string reason;
  ASSERT_TRUE(Load(GoodFile(), &reason)) << reason;
  EXPECT_STREQ(g_GameHeader.gameName, "Startup Fixture");
  EXPECT_STREQ(LoadSave_GetProjectName(), "Startup Fixture");
  EXPECT_TRUE(Has(GetSavePrePend(), "/Startup Fixture/"));
  EXPECT_EQ(Runner_GetKeptChunk("SPRT"), nullptr);  // read at its place: an empty sprite table
  EXPECT_EQ(Sprite_Count(), 0);
  ASSERT_NE(Runner_GetKeptChunk("ROOM"), nullptr);
  EXPECT_EQ(Runner_GetKeptChunk("DAFL"), nullptr);  // skipped, and empty
  EXPECT_EQ(Runner_GetKeptChunk("OBJT"), nullptr);  // not in the file
  ASSERT_EQ(g_FeatureNames.size(), 1u);
  EXPECT_STREQ(g_FeatureNames[0], "feature one");
  EXPECT_EQ(g_VersionMajor, 2);
  EXPECT_EQ(g_Language.current, 0);
  EXPECT_EQ(Tags_TagCount(), 2);
  // Only the lower bound is checked, because the exact slot depends on which names were registered
  // earlier.
  EXPECT_GE(Variable_FindInstanceName("my_variable"), kVariableIdBase);
}

// Each case is one damaged file with a piece of the message it must give. The pieces include the
// offending number or name, so a file rejected for another reason does not pass.
TEST_F(LoaderTest, DamagedFilesFailWithTheReason) {
  std::vector<uint8_t> shortForm = GoodFile();
  // The size word at offset 4 counts the bytes after the first 8, as in the pastEnd line below.
  // Subtracting 12 makes it 4 too small while the rest of the file stays sound.
  startupfixtures::Put32(shortForm, 4, static_cast<uint32_t>(shortForm.size() - 12));
  std::vector<uint8_t> pastEnd = GoodFile();
  // The length bytes e8 03 00 00 are little-endian 0x3e8, which is 1000, and no payload follows
  // them.
  for (uint8_t b : {uint8_t{'B'}, uint8_t{'I'}, uint8_t{'G'}, uint8_t{'G'}, uint8_t{0xe8}, uint8_t{3}, uint8_t{0}, uint8_t{0}}) pastEnd.push_back(b);  // 1000 bytes claimed
  // The FORM size is brought up to date for the 8 added bytes. Without this the file would fail on
  // its size and the chunk check would not be reached.
  startupfixtures::Put32(pastEnd, 4, static_cast<uint32_t>(pastEnd.size() - 8));

  DataFileWriter noHeader;
  writeOptions(noHeader, OptionsFields{});
  noHeader.addStringTable();
  // The header content is the normal one and only the tag differs, so the tag alone must cause the
  // rejection.
  DataFileWriter gen7;
  GameHeaderFields h7 = startupfixtures::Header();
  h7.tag = "GEN7";
  writeGameHeader(gen7, h7);
  gen7.addStringTable();

  // Builds the good file with one bad addition, so that the addition is the only difference from a
  // file that loads.
  auto with = [](Extra e) { return GoodFile(std::move(e)); };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // The offset 0x7ffffff0 is 2147483632: far past a small file, yet still positive as a signed
  // 32-bit number. Some counts are picked to catch narrow arithmetic: 0x40000000 entries of 4
  // bytes come to 2^32, which wraps to 0 in 32 bits and would seem to fit.
  const std::vector<Case> cases = {
      {"wrong FORM size", shortForm, "Error attempting to load wad file with unexpected size"},
      {"chunk past the end", pastEnd, "chunk \"BIGG\" of 1000 bytes runs past the end of the file"},
      {"no header chunk", noHeader.build(), "no header chunk (\"GEN8\") in the file"},
      {"header tag GEN7", gen7.build(), "unknown chunk \"GEN7\""},
      {"second header", with([](DataFileWriter& w) { writeGameHeader(w, startupfixtures::Header()); }),
       "a second header chunk"},
      {"unknown tag", with([](DataFileWriter& w) { w.addChunk("ZZZZ").u32(0); }), "unknown chunk \"ZZZZ\""},
      {"text offset past the end", with([](DataFileWriter& w) { w.addChunk("FEAT").u32(1).u32(0x7ffffff0); }),
       "feature name points at file offset 2147483632"},
      {"tag count too large", with([](DataFileWriter& w) { w.addChunk("TAGS").u32(1).u32(1000000); }),
       "tag table of 1000000 entries does not fit the chunk"},
      {"tagged asset past the end", with([](DataFileWriter& w) { w.addChunk("TAGS").u32(1).u32(0).u32(1).u32(0x7ffffff0); }),
       "tagged-asset key at file offset 2147483632 lies outside the file"},
      {"language counts too large", with([](DataFileWriter& w) { w.addChunk("LANG").u32(1).u32(5000).u32(5000); }),
       "5000 languages of 5000 entries need"},
      {"code count too large", with([](DataFileWriter& w) { w.addChunk("CODE").u32(0x40000000); }),
       "code table of 1073741824 entries does not fit the chunk"},
      {"options constants past the chunk",
       with([](DataFileWriter& w) { writeOptions(w, OptionsFields{}).patchU32(60, 100); }),
       "constant table of 100 entries does not fit the chunk"},
      {"options chunk cut short", with([](DataFileWriter& w) { w.addChunk("OPTN").i32(-1).u32(2).u32(0); }),
       "runs past the end of the chunk"},
      {"texture image past the end",
       with([](DataFileWriter& w) {
         // A table of one texture whose entry is bound right after its own reference. The third
         // word of the entry is the length, 100, and the last is the image offset, the two numbers
         // quoted in the message.
         ChunkBuilder& c = w.addChunk("TXTR");
         DataFileLabel entry = w.newLabel();
         c.u32(1).ref(entry).bind(entry).u32(0).u32(0).u32(100).u32(1).u32(1).u32(0).u32(0x7ffffff0);
       }),
       "texture 0: image of 100 bytes at file offset 2147483632 lies outside the file"},
      {"variable reference past the end",
       with([](DataFileWriter& w) {
         // After the three leading words comes one variable: name, two -1 words, a reference count
         // of 1 and the offset of the first reference. The count is plausible, so the offset has
         // to be the thing that is refused.
         w.addChunk("VARI").u32(0).u32(0).u32(0).stringRef("far_away").i32(-1).i32(-1).u32(1).u32(0x7ffffff0);
       }),
       "reference 0 of variable far_away"},
      {"variable references more than words",
       with([](DataFileWriter& w) {
         // Here the offset, 8, lies inside the file and the count is absurd. The count must be
         // refused before the chain of references is followed.
         w.addChunk("VARI").u32(0).u32(0).u32(0).stringRef("many").i32(-1).i32(-1).u32(0x7fffffff).u32(8);
       }),
       "variable many has 2147483647 references"},
      {"unresolved function name",
       with([](DataFileWriter& w) { w.addChunk("FUNC").u32(1).stringRef("no_such_function").u32(0).u32(0).u32(0); }),
       "Error on load\nUnable to find function no_such_function"},
      {"code locals past the chunk", with([](DataFileWriter& w) { w.addChunk("FUNC").u32(0).u32(50); }),
       "code-locals count runs past the chunk"},
  };
  for (const Case& c : cases) {
    std::string reason;
    // EXPECT rather than ASSERT, so one wrong case does not hide the results of the cases after
    // it.
    EXPECT_FALSE(Load(c.bytes, &reason)) << c.name;
    EXPECT_TRUE(Has(reason, c.message)) << c.name << ": " << reason;
    // The reason must also begin by saying which file failed, using the name that Load gave to
    // LoadBytes.
    EXPECT_TRUE(Has(reason, "fixture.win: ")) << c.name << ": " << reason;
    // A case may have read several chunks before it failed. Freeing here keeps those from reaching
    // the next case, which TearDown would be too late to do.
    Runner_FreeGameData();
  }
}

// How a VARI chunk is read depends on a layout that the header decides. Here the chunk stands
// before the header, so it can be read correctly only because the header pass has run over the
// file first.
TEST_F(LoaderTest, VariablesBeforeTheHeaderWaitForItsLayout) {
  DataFileWriter w;
  w.addChunk("VARI").u32(0).u32(0).u32(0).stringRef("early_name").i32(-1).i32(-1).u32(0).u32(0);
  writeGameHeader(w, startupfixtures::Header());
  w.addStringTable();
  std::string reason;
  ASSERT_TRUE(Load(w.build(), &reason)) << reason;
  EXPECT_GE(Variable_FindInstanceName("early_name"), kVariableIdBase);
}

// ---------------------------------------------------------------------------
// FUNC, VARI, CODE

void TestFunction(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

TEST_F(LoaderTest, FunctionReferencesAreLinkedInBothLayouts) {
  // The name must be registered before FUNC_Load, since a name that cannot be found makes the load
  // fail, as the "no_such_function" case shows.
  Function_Add("corvid_loader_test_fn", TestFunction, 0, 0);
  int32_t id = -1;
  ASSERT_TRUE(Function_Find("corvid_loader_test_fn", &id));
  for (bool newLayout : {true, false}) {
    DataFileWriter w;
    // Word 2 of entry 0 follows a word whose low 16 bits are 0xfff5.
    CodeLayout code = writeCode(w, {{"a", {0x11111111u, 0x2222fff5u, 0, 0x44444444u, 0}}, {"b", {0, 0}}});
    // The three references are given as {entry, word} and form a chain that goes from entry a to
    // entry b and back to a, so the linker has to follow distances in both directions.
    writeFunctions(w, code, {{"corvid_loader_test_fn", {{0, 2}, {1, 1}, {0, 4}}}}, newLayout, {{"a", {"x", "y"}}});
    const size_t w02 = w.labelOffset(code.wordLabels[0][2]), w11 = w.labelOffset(code.wordLabels[1][1]),
                 w04 = w.labelOffset(code.wordLabels[0][4]);
    GameImage image;
    GameFileError error;
    ASSERT_TRUE(image.LoadBytes(w.build().data(), w.build().size(), "f.win", &error));
    ASSERT_TRUE(FUNC_Load(image, Chunk(image, "FUNC"), newLayout, &error)) << error.Text();
    if (newLayout) {
      // Only this reference follows a word ending in 0xfff5, so only it gets 0x06000000 added: an
      // id of 5 would be stored as 0x06000005. The words before the other two are 0 and
      // 0x44444444, and those references get the plain id.
      EXPECT_EQ(Word(image, w02), static_cast<uint32_t>(id) | 0x06000000u);
      EXPECT_EQ(Word(image, w11), static_cast<uint32_t>(id));
      EXPECT_EQ(Word(image, w04), static_cast<uint32_t>(id));
      // The one locals record belongs to entry "a" and has the two names x and y. It is checked
      // for the new layout only.
      ASSERT_EQ(Code_GetLocalsCount(), 1);
      EXPECT_EQ(Code_GetLocals(0)->count, 2);
    } else {
      // Old layout: always the plain index, in the word after each reference offset.
      EXPECT_EQ(Word(image, w02), static_cast<uint32_t>(id));
      EXPECT_EQ(Word(image, w11), static_cast<uint32_t>(id));
      EXPECT_EQ(Word(image, w04), static_cast<uint32_t>(id));
    }
    // This word lies between two linked words of the same entry, so a write that is off by one
    // word would show here.
    EXPECT_EQ(Word(image, w.labelOffset(code.wordLabels[0][3])), 0x44444444u) << "untouched";
  }
}

TEST_F(LoaderTest, VariableReferencesKeepTheirTopBitsInBothLayouts) {
  for (bool newLayout : {true, false}) {
    DataFileWriter w;
    // Words 1 and 3 are the references, and their upper bits are set to different patterns.
    // Linking must replace the chain distance in the low 27 bits and leave the five bits above it
    // alone.
    CodeLayout code = writeCode(w, {{"a", {0, 0xA8000000u, 0, 0xF0000000u}}});
    VariablesFields v;
    v.newLayout = newLayout;
    v.globalCount = 1;
    v.variables = {{"score_variable", -1, -1, {{0, 3}, {0, 1}}}};  // a chain running backwards
    // An old-layout chunk needs 32 bytes or more to be read at all.
    if (!newLayout) v.variables.push_back({"other_variable", -1, -1, {}}), v.variables.push_back({"third", -1, -1, {}});
    writeVariables(w, &code, v);
    GameImage image;
    GameFileError error;
    const auto bytes = w.build();
    ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "v.win", &error));
    // The chain's distances share bit 27 with the kept top bits.
    const uint32_t top3 = Word(image, w.labelOffset(code.wordLabels[0][3])) & 0xF8000000u;
    ASSERT_TRUE(VARI_Load(image, Chunk(image, "VARI"), newLayout, &error)) << error.Text();
    // The two layouts look a name up through different functions, but both must give a slot from
    // kVariableIdBase upwards, and that slot is what the code words must hold.
    const int32_t slot = newLayout ? Variable_FindInstanceName("score_variable")
                                   : Variable_FindOrAddName_Legacy("score_variable");
    ASSERT_GE(slot, kVariableIdBase);
    EXPECT_EQ(Word(image, w.labelOffset(code.wordLabels[0][3])), top3 | static_cast<uint32_t>(slot));
    // The slot goes beneath the kept bits: slot 100000, which is 0x186A0, would give 0xA80186A0.
    EXPECT_EQ(Word(image, w.labelOffset(code.wordLabels[0][1])), 0xA8000000u | static_cast<uint32_t>(slot));
  }
}

TEST_F(LoaderTest, OldLayoutCodeGetsTheNewOpcodes) {
  DataFileWriter w;
  // A comparison (old opcode 0x13 -> 21, kind 3), an instruction with an
  // 8-byte operand (bit 0x40, type 0) whose operand must not be rewritten,
  // then old opcode 1 -> 5.
  writeCode(w, {{"c", {0x130000AAu, 0x41000000u, 0x1F1F1F1Fu, 0x1F1F1F1Fu, 0x01000000u}}});
  // The bytes are built once and loaded into a new image for each layout, because CODE_Fixup
  // rewrites the image in place and the second round must start from unchanged code.
  const auto bytes = w.build();
  for (bool newLayout : {true, false}) {
    GameImage image;
    GameFileError error;
    ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "c.win", &error));
    GameChunk code = Chunk(image, "CODE");
    ASSERT_TRUE(CODE_Fixup(image, code, newLayout, &error)) << error.Text();
    const size_t at = code.dataOffset + 4 + 4 + 8;  // count, one offset, then {name, length}
    // Code in the new layout already has the new opcodes. Converting it again would turn valid
    // instructions into other ones, so the word must come back as written.
    if (newLayout) {
      EXPECT_EQ(Word(image, at), 0x130000AAu);
      continue;
    }
    // The top byte goes from 0x13 to 0x15, which is 21, and the comparison kind 3 lands in bits 8
    // to 15. The low byte 0xAA is carried over unchanged.
    EXPECT_EQ(Word(image, at), 0x150003AAu);
    // Only the low bits of the top byte are the opcode: 0x41 is the flag 0x40 plus opcode 1, so it
    // becomes 0x40 plus 5. Type 0 means the next two words are operand data.
    EXPECT_EQ(Word(image, at + 4), 0x45000000u);
    EXPECT_EQ(Word(image, at + 8), 0x1F1F1F1Fu);
    EXPECT_EQ(Word(image, at + 12), 0x1F1F1F1Fu);
    // The last instruction is reached only if the walk steps 12 bytes over the one before it. A
    // walk that stopped at each word would have treated the 0x1F operand bytes as opcodes.
    EXPECT_EQ(Word(image, at + 16), 0x05000000u);
  }

  // An entry whose length runs past the file.
  DataFileWriter broken;
  // The table holds one entry at offset 2147483632. Its length is the second word, 4 bytes further
  // on, which gives the 2147483636 in the message.
  broken.addChunk("CODE").u32(1).u32(0x7ffffff0);
  const auto brokenBytes = broken.build();
  GameImage image;
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(brokenBytes.data(), brokenBytes.size(), "c.win", &error));
  EXPECT_FALSE(CODE_Fixup(image, Chunk(image, "CODE"), false, &error));
  EXPECT_TRUE(Has(error.Text(), "code length at file offset 2147483636 lies outside the file")) << error.Text();
}

// ---------------------------------------------------------------------------
// TXTR, TPAG

TEST_F(LoaderTest, TexturePagesTakeTheSlotsOfTheirTextures) {
  DataFileWriter w;
  std::vector<DataFileLabel> pages;
  // The last argument of each page is its texture number: 1 is in the table of two textures, while
  // 5 is above it and -1 below it. TXTR_Load must replace only the first.
  writeTexturePages(w, {texturePageFor(0, 0, 8, 8, 1), texturePageFor(0, 0, 8, 8, 5), texturePageFor(0, 0, 8, 8, -1)}, &pages);
  writeTextures(w, {TextureFields{1, 7, 64, 32, 2, std::vector<uint8_t>{9, 9}}, TextureFields{0, 0, 16, 16, 0, {}}});
  const auto bytes = w.build();
  GameImage image;
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "t.win", &error));
  // The TPAG chunk is passed along with TXTR because the pages store texture numbers that have to
  // become the slots the textures were given. They are rewritten inside the image.
  GameChunk tpag = Chunk(image, "TPAG");
  ASSERT_TRUE(TXTR_Load(image, Chunk(image, "TXTR"), &tpag, &error)) << error.Text();
  ASSERT_EQ(g_PageTextures.size(), 2u);
  EXPECT_EQ(g_PageTextures[0].width, 64);
  EXPECT_EQ(g_PageTextures[0].height, 32);
  EXPECT_EQ(g_PageTextures[0].mipLevels, 7u);
  EXPECT_EQ(g_PageTextures[0].groupFileNumber, 2u);
  EXPECT_EQ(g_PageTextures[0].length, 2u);
  // The second texture was written without image bytes, and this is shown by an offset of 0 rather
  // than by an error.
  EXPECT_EQ(g_PageTextures[1].dataOffset, 0u);
  // Reads the texture number of a page straight from the image: a signed 16-bit little-endian
  // value 20 bytes into the entry. The cast matters for the bytes ff ff, which are 65535 until it
  // turns them into -1.
  auto number = [&](DataFileLabel l) {
    const uint8_t* p = image.Base() + w.labelOffset(l) + 20;
    return static_cast<int16_t>(p[0] | p[1] << 8);
  };
  EXPECT_EQ(number(pages[0]), g_PageTextures[1].slot);
  EXPECT_EQ(number(pages[1]), 5);   // outside the table: kept
  EXPECT_EQ(number(pages[2]), -1);
}

// ---------------------------------------------------------------------------
// OPTN

TEST_F(LoaderTest, OptionsChunkReadsTheSameInBothLayouts) {
  // Bit 13 is set and bit 10 is left clear, so the two raw flag checks below would notice flags
  // that were shifted or all set.
  const uint64_t flags = (1ull << 0) | (1ull << 4) | (1ull << 15) | (1ull << 21) | (1ull << 23) | (1ull << 13);
  for (bool newLayout : {true, false}) {
    // 15 and 4 lie on either side of version 5, where bit 23 starts to count. With the two layouts
    // this makes four rounds, each of which must give the same options apart from that bit.
    for (int dataVersion : {15, 4}) {
      // The globals are put back in every round. Otherwise a reader that did nothing would pass on
      // the values left by the round before.
      g_CommandLine = CommandLineSettings{};
      g_SleepMargin = 10;
      g_VersionMinor = 0;
      Options_Reset();
      DataFileWriter w;
      OptionsFields o;
      o.newLayout = newLayout;
      o.flags = flags;
      o.number16 = 77;
      o.windowColour = 0x123456;
      o.number36 = 36;
      o.number40 = 40;
      o.text52 = "extra text";
      o.byte56 = 5;
      // Names with @@ are settings for the runner. The two SleepMargin entries and DrawColour are
      // taken out of the list, while VersionMinor is applied and also kept, so 5 constants leave
      // 2.
      o.constants = {{"@@SleepMargin", "-5"},  {"@@DrawColour", "0x00ff00"}, {"@@VersionMinor", "3"},
                     {"Speed", "fast"},        {"@@SleepMargin", "7"}};
      writeOptions(w, o);
      w.addStringTable();
      const auto bytes = w.build();
      GameImage image;
      GameFileError error;
      ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "o.win", &error));
      ASSERT_EQ(Options_ReadChunk(image, Chunk(image, "OPTN"), dataVersion, &error), ChunkResult::Ok) << error.Text();
      const char* layout = newLayout ? "new" : "old";
      EXPECT_TRUE(g_Options.fullScreen) << layout;
      EXPECT_TRUE(g_Options.showCursor) << layout;
      EXPECT_FALSE(g_Options.altEnterFullScreen) << layout;
      EXPECT_TRUE(g_Options.pauseWhenInactive) << layout;
      EXPECT_TRUE(g_Options.everyErrorAborts) << layout;
      EXPECT_EQ((g_Options.flags >> 13) & 1, 1u) << layout;
      EXPECT_EQ((g_Options.flags >> 10) & 1, 0u) << layout;
      // The file has bit 23 set in every round, but with data version 4 it must be dropped.
      EXPECT_EQ((g_Options.flags >> 23) & 1, dataVersion >= 5 ? 1u : 0u) << layout << dataVersion;
      EXPECT_EQ(g_Options.number16, 77) << layout;
      EXPECT_EQ(g_Options.windowColour, 0x123456u) << layout;
      EXPECT_EQ(g_Options.number36, 36) << layout;
      EXPECT_EQ(g_Options.number40, 40) << layout;
      EXPECT_STREQ(g_Options.text52, "extra text") << layout;
      // The file holds 5 and the option holds 1, so the byte is reduced to a yes or no and not
      // copied.
      EXPECT_EQ(g_Options.byte56, 1) << layout;
      EXPECT_EQ(g_SleepMargin, 7) << layout;  // the last one, not clamped
      EXPECT_EQ(g_VersionMinor, 3) << layout;
      ASSERT_EQ(g_Options.constantCount, 2) << layout;
      EXPECT_STREQ(g_Options.constantNames[0], "@@VersionMinor");
      EXPECT_STREQ(g_Options.constantNames[1], "Speed");
      EXPECT_STREQ(g_Options.constantValues[1], "fast");
    }
  }
  g_SleepMargin = 10;
}

TEST_F(LoaderTest, OptionsChunkOfAnotherVersionAndWindowSwitches) {
  Options_Reset();
  // Writes the fields as an options chunk and reads it back with data version 15. It returns the
  // raw result so that a rejected chunk can be told from one that was read.
  auto read = [&](const OptionsFields& o) {
    DataFileWriter w;
    writeOptions(w, o);
    w.addStringTable();
    const auto bytes = w.build();
    GameImage image;
    GameFileError error;
    EXPECT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "o.win", &error));
    return Options_ReadChunk(image, Chunk(image, "OPTN"), 15, &error);
  };
  OptionsFields v3;
  v3.version = 3;
  v3.flags = 1;
  // Version 3 is turned down before its fields are used: the flag word 1 was in the file, yet the
  // options still have their values from Options_Reset.
  EXPECT_EQ(read(v3), ChunkResult::Rejected);
  EXPECT_FALSE(g_Options.fullScreen);
  EXPECT_TRUE(g_Options.showCursor);

  OptionsFields specials;
  specials.flags = 1 | (1ull << 28);
  specials.constants = {{"@@SleepMargin", "4"}, {"@@DrawColour", "0777"}};
  // Both switches are set before the read because they are applied while the chunk is read. They
  // win over the flags in the file, which has bits 0 and 28 set.
  g_CommandLine.inAWindow = true;
  g_CommandLine.wallpaper = true;
  EXPECT_EQ(read(specials), ChunkResult::Ok);
  // Both constants are runner settings of the kind that is taken out, so none is left for the
  // game.
  EXPECT_EQ(g_Options.constantCount, 0);
  EXPECT_FALSE(g_Options.fullScreen);   // -inawindow
  EXPECT_FALSE(FileSandbox_Disabled);   // never in live-wallpaper mode
  g_SleepMargin = 10;
  Options_Reset();
}

TEST_F(LoaderTest, OptionsFileWindowsSectionAndDefaultSection) {
  IniFile ini;
  // The values mix the spellings an options file may use: True and False as words, and numbers,
  // where Trace=2 counts as on just as 1 does.
  ini.ParseText(
      "[Windows]\nSleepMargin=-5\nVertexBufferMethod=3\nAlternateSyncMethod=1\n"
      "[DEFAULT]\nOrientPortrait=False\nOrientLandscape=0\nOrientLandscapeFlipped=True\nDebug=1\nTrace=2\n");
  // The starting values differ from the expected results, or, for the vertex buffer method, from
  // the value in the file. That is how "ignored" can be told from "applied": 1 stays 1 although
  // the file says 3.
  g_SleepMargin = 10;
  g_Options.vertexBufferMethod = 1;
  Runner_ReadStartupOptions(&ini);
  EXPECT_EQ(g_SleepMargin, 0);                  // negative becomes 0
  EXPECT_EQ(g_Options.vertexBufferMethod, 1);   // 3 changes nothing
  EXPECT_TRUE(g_Options.alternateSync);
  EXPECT_FALSE(g_Orientation.portrait);
  EXPECT_FALSE(g_Orientation.landscape);
  EXPECT_TRUE(g_Orientation.landscapeFlipped);
  EXPECT_TRUE(g_CommandLine.debugMode);
  EXPECT_EQ(g_DebugOverlayFlags, kDebugFlags_Debug);
  EXPECT_TRUE(g_CommandLine.trace);

  // Given on the command line, the file's values are ignored.
  g_SleepMargin = 3;
  // The same file is read again. Its -5 would bring the margin to 0, so a margin still at 3 shows
  // that the command line won.
  g_CommandLine.sleepMarginFromCommandLine = true;
  g_CommandLine.manualVSync = true;
  // The first read turned this on, so it is cleared first. It then stays off because manualVSync
  // blocks the setting from the file.
  g_Options.alternateSync = false;
  Runner_ReadStartupOptions(&ini);
  EXPECT_EQ(g_SleepMargin, 3);
  EXPECT_FALSE(g_Options.alternateSync);
  g_SleepMargin = 10;
  g_Orientation = OrientationOptions{};
}

TEST_F(LoaderTest, OptionsFileBesideTheGameIsRead) {
  const std::string game = dir.file("game.win");
  testfiles::WriteBytes(game, GoodFile());
  testfiles::WriteBytes(dir.file("options.ini"), {'[', 'W', 'i', 'n', 'd', 'o', 'w', 's', ']', '\n', 'S', 'l', 'e',
                                                   'e', 'p', 'M', 'a', 'r', 'g', 'i', 'n', '=', '4', '\n'});
  // Only the path of the game is given. RunnerLoadGame has to work out the options file from the
  // folder of the game.
  g_GameFilePath = game;
  g_SleepMargin = 10;
  ASSERT_EQ(RunnerLoadGame(), LoadGameStatus::Loaded) << Runner_GetLoadError();
  EXPECT_EQ(g_OptionsPath, dir.file("options.ini"));
  ASSERT_NE(g_pOptionsIni, nullptr);
  EXPECT_EQ(g_SleepMargin, 4);
  g_SleepMargin = 10;
}

// With no game file named, the open-file picker asks for one (one filter, all
// files); a chosen file that can be read is the game. Headless runs do not
// ask, and a cancelled picker or a chosen name that is no file gives no game
// and a reason that names -game.
TEST_F(LoaderTest, WithoutAGameFileThePickerChoosesOne) {
  const std::string game = dir.file("picked.win");
  testfiles::WriteBytes(game, GoodFile());
  struct Case {
    const char* what;
    bool headless;
    std::optional<std::string> pick;  // none: cancelled
    LoadGameStatus status;
  };
  const Case cases[] = {
      {"a file chosen", false, game, LoadGameStatus::Loaded},
      {"cancelled", false, std::nullopt, LoadGameStatus::NoGameFile},
      {"a name that is no file", false, dir.file("missing.win"), LoadGameStatus::NoGameFile},
      {"a folder", false, dir.path(), LoadGameStatus::NoGameFile},
      {"headless", true, game, LoadGameStatus::NoGameFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // InputQuery takes ownership of the backend, so a plain pointer is kept for asking it what was
    // shown. That pointer is good only until the SetBackend(nullptr) at the end of the round.
    auto backend = std::make_unique<DialogScripted>();
    DialogScripted* dialogs = backend.get();
    InputQuery_SetBackend(std::move(backend));
    // The pick is queued in the headless round too, and it names a loadable file. If a picker were
    // opened there by mistake, the game would load and the status check would fail.
    dialogs->QueuePick(c.pick);
    g_GameFilePath.clear();
    g_CommandLine.headless = c.headless;
    EXPECT_EQ(RunnerLoadGame(), c.status) << Runner_GetLoadError();
    // ASSERT, because front() below needs a recorded picker.
    ASSERT_EQ(dialogs->Pickers().size(), c.headless ? 0u : 1u);
    if (!c.headless) {
      const FilePickRequest& asked = dialogs->Pickers().front();
      EXPECT_FALSE(asked.save);
      EXPECT_EQ(asked.filter, "All Files (*.*)|*.*");
    }
    if (c.status == LoadGameStatus::Loaded) {
      // The chosen name is stored as the game path, as though it had been given at the start.
      EXPECT_EQ(g_GameFilePath, game);
    } else {
      EXPECT_TRUE(Has(Runner_GetLoadError(), "-game")) << Runner_GetLoadError();
    }
    InputQuery_SetBackend(nullptr);
    Runner_FreeGameData();
  }
  g_GameFilePath.clear();
}

// A game file named on the command line that cannot be read (not there, or a
// folder named like one) is reported in the message box, with the path, and
// the run ends; a headless run prints the text and shows nothing. A path
// longer than the box's 1,023 bytes is cut before a character.
TEST_F(LoaderTest, AGameFileThatCannotBeReadIsShownInTheMessageBox) {
  std::filesystem::create_directories(dir.file("folder/data.win"));
  // "ゲ" (three bytes) over the 1,023rd byte of the text.
  const std::string prefix = "Unable to find game!!: " + dir.file("");
  // Keeps the subtraction below in range: sizes are unsigned, so a prefix over 1021 bytes would
  // wrap to an enormous length.
  ASSERT_LT(prefix.size(), 1000u);
  // The filler brings the text to exactly 1021 bytes, so the three bytes of the next character are
  // numbers 1022 to 1024. A plain cut at 1023 would keep two of them and leave broken UTF-8.
  const std::string longName =
      dir.file(std::string(1021 - prefix.size(), 'x') + "ゲーム" + std::string(100, 'z') + "/data.win");
  struct Case {
    const char* what;
    std::string path;
    bool headless;
  };
  const Case cases[] = {
      {"a file that is not there", dir.file("missing.win"), false},
      {"a folder named data.win", dir.file("folder/data.win"), false},
      {"a path longer than the box takes", longName, false},
      {"headless", dir.file("missing.win"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto backend = std::make_unique<DialogScripted>();
    DialogScripted* dialogs = backend.get();
    InputQuery_SetBackend(std::move(backend));
    dialogs->QueueOk();
    g_GameFilePath = c.path;
    g_CommandLine.headless = c.headless;
    std::string printed;
    {
      // The capture has a block of its own, so it is over before the checks below run and their
      // failure messages are not swallowed by it.
      CaptureConsoles consoles;
      EXPECT_EQ(RunnerLoadGame(), LoadGameStatus::ReadFailed);
      printed = consoles.Text();
    }
    std::string text = "Unable to find game!!: " + c.path;
    // The expected text ends where the character that does not fit begins, at 1021 bytes, and not
    // at the full 1023.
    if (text.size() > 1023) text.resize(text.find("ゲーム"));
    EXPECT_TRUE(Has(printed, text + "\n")) << printed;
    if (c.headless) {
      EXPECT_TRUE(dialogs->Shown().empty());
    } else {
      ASSERT_EQ(dialogs->Shown().size(), 1u);
      const DialogRequest& shown = dialogs->Shown().front();
      EXPECT_EQ(shown.kind, DialogKind::Message);
      EXPECT_EQ(shown.prompt, text);
      EXPECT_FALSE(shown.caption.empty());
      EXPECT_EQ(dialogs->ModalCount(), 1);
    }
    InputQuery_SetBackend(nullptr);
    Runner_FreeGameData();
  }
  g_GameFilePath.clear();
}

// ---------------------------------------------------------------------------
// LANG

TEST_F(LoaderTest, LanguageChunkRoundTrips) {
  DataFileWriter w;
  LanguageFields f;
  // An absent text is written as nullopt and must come back as a null pointer, which is different
  // from an empty text.
  f.entryNames = {std::string("yes"), std::nullopt};
  f.languages = {{std::string("English"), std::string("GB"), {std::string("Yes"), std::string("No")}},
                 {std::string("Deutsch"), std::nullopt, {std::string("Ja"), std::nullopt}}};
  writeLanguage(w, f);
  LanguageFields none;
  // A second, empty LANG chunk in the same file. Reading it after the first shows that a read
  // replaces the earlier languages and does not add to them.
  ChunkBuilder& empty = writeLanguage(w, none);
  (void)empty;
  w.addStringTable();
  const auto bytes = w.build();
  GameImage image;
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "l.win", &error));
  // The walker is used directly because the Chunk helper returns only the first chunk of a tag,
  // and here both have the same one.
  GameChunkWalker walker(image);
  GameChunk first, second;
  ASSERT_TRUE(walker.Next(&first));
  ASSERT_TRUE(walker.Next(&second));
  ASSERT_TRUE(Language_ReadChunk(image, first, &error)) << error.Text();
  EXPECT_EQ(g_Language.current, 0);
  ASSERT_EQ(g_Language.languageCount, 2);
  ASSERT_EQ(g_Language.entryCount, 2);
  EXPECT_STREQ(g_Language.entryNames[0], "yes");
  EXPECT_EQ(g_Language.entryNames[1], nullptr);
  EXPECT_STREQ(g_Language.languages[0].region, "GB");
  EXPECT_STREQ(g_Language.languages[1].texts[0], "Ja");
  EXPECT_EQ(g_Language.languages[1].texts[1], nullptr);
  ASSERT_TRUE(Language_ReadChunk(image, second, &error));
  EXPECT_EQ(g_Language.current, -1);
  EXPECT_EQ(g_Language.languageCount, 0);
  EXPECT_EQ(g_Language.entryCount, 0);
}

// ---------------------------------------------------------------------------
// TAGS

class TagsTest : public LoaderTest {
 protected:
  // The image is loaded into a member and not a local, because the tag texts in the store point
  // into it and the test goes on using them after this returns. A failed ASSERT leaves only this
  // helper, not the calling test.
  void ReadTags(const TagsFields& f, ChunkResult expected = ChunkResult::Ok) {
    DataFileWriter w;
    writeTags(w, f);
    w.addStringTable();
    const auto bytes = w.build();
    GameFileError error;
    ASSERT_TRUE(m_image.LoadBytes(bytes.data(), bytes.size(), "tags.win", &error));
    ASSERT_EQ(Tags_ReadChunk(m_image, Chunk(m_image, "TAGS"), &error), expected) << error.Text();
  }
  void TearDown() override {
    // The store is emptied while m_image still exists, as its pointers lead into that image.
    Tags_Reset();
    LoaderTest::TearDown();
  }
  GameImage m_image;
};

TEST_F(TagsTest, ChunkRoundTripsIntoTheStore) {
  TagsFields f;
  f.tags = {"enemy", "boss", "flying"};
  // An asset key combines an index and a type, so these are asset 3 of type 1 and asset 7 of type
  // 0.
  f.assets = {{Tags_AssetKey(3, 1), {"enemy", "boss"}}, {Tags_AssetKey(7, 0), {"flying"}}};
  ReadTags(f);
  EXPECT_EQ(Tags_TagCount(), 3);
  EXPECT_EQ(Tags_AssetCount(), 2);
  const TagList* list = Tags_GetAssetTags(3, 1);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 2);
  EXPECT_STREQ(list->tags[0], "enemy");
  EXPECT_TRUE(m_image.Contains(list->tags[0]));  // pointers into the data file
  const char* enemy[] = {"enemy"};
  int32_t n = 0;
  // The arguments after the tags are the asset type and the number of tags. The caller owns the
  // returned array and releases it with MemoryManager_Free.
  int32_t* ids = Tags_GetAssetIds(enemy, 1, 1, &n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(ids[0], 3);
  MemoryManager_Free(ids);
  // The same tag with type 0 finds nothing, because asset 3 is of type 1.
  ids = Tags_GetAssetIds(enemy, 0, 1, &n);
  EXPECT_EQ(n, 0);
  MemoryManager_Free(ids);
}

TEST_F(TagsTest, AnotherVersionLeavesTheStoreEmpty) {
  TagsFields f;
  f.version = 2;
  f.tags = {"enemy"};
  ReadTags(f, ChunkResult::Rejected);
  EXPECT_EQ(Tags_TagCount(), 0);
  EXPECT_EQ(Tags_AssetCount(), 0);
}

TEST_F(TagsTest, AssetOperations) {
  const char* twice[] = {"a", "a", ""};
  EXPECT_TRUE(Tags_AddToAsset(5, 1, twice, 3));
  ASSERT_EQ(Tags_GetAssetTags(5, 1)->count, 1);  // "a" once, the empty text not at all
  // The result tells whether something was added. "a" is already there, so nothing changes and the
  // answer is false, as it is for the negative index below.
  EXPECT_FALSE(Tags_AddToAsset(5, 1, twice, 1));
  EXPECT_FALSE(Tags_AddToAsset(-1, 1, twice, 1));

  const char* three[] = {"x", "y", "z"};
  EXPECT_TRUE(Tags_AddToAsset(5, 1, three, 3));
  const char* hasAll[] = {"a", "x"};
  const char* withUnknown[] = {"a", "unknown"};
  const char* onlyUnknown[] = {"unknown"};
  // The last argument chooses between all and any: {"a", "unknown"} fails when every tag is
  // required and passes when one is enough.
  EXPECT_TRUE(Tags_AssetHas(5, 1, hasAll, 2, true));
  EXPECT_FALSE(Tags_AssetHas(5, 1, withUnknown, 2, true));
  EXPECT_TRUE(Tags_AssetHas(5, 1, withUnknown, 2, false));
  EXPECT_FALSE(Tags_AssetHas(5, 1, onlyUnknown, 1, false));
  EXPECT_FALSE(Tags_AssetHas(6, 1, hasAll, 2, false));  // no entry

  // Removing the first moves the last into its place.
  const char* first[] = {"a"};
  EXPECT_TRUE(Tags_RemoveFromAsset(5, 1, first, 1));
  const TagList* list = Tags_GetAssetTags(5, 1);
  ASSERT_EQ(list->count, 3);
  // The list a, x, y, z becomes z, x, y. Code that uses a tag list must therefore not rely on its
  // order after a removal.
  EXPECT_STREQ(list->tags[0], "z");
  EXPECT_FALSE(Tags_RemoveFromAsset(5, 1, first, 1));

  int32_t n = 0;
  const char* y[] = {"y", "nothing"};
  // A type of -1 searches every type, and one matching tag is enough, so the unknown "nothing"
  // does not prevent the match.
  int32_t* ids = Tags_GetAssetIds(y, -1, 2, &n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(ids[0], 5);
  MemoryManager_Free(ids);
  EXPECT_EQ(Tags_GetAssetIds(onlyUnknown, -1, 1, &n), nullptr);
  EXPECT_EQ(n, 0);

  EXPECT_TRUE(Tags_ClearAsset(5, 1));
  // Clearing keeps the entry with a count of 0, so the lookup still gives a list. Asset 9 never
  // had an entry, and clearing it reports false.
  EXPECT_EQ(Tags_GetAssetTags(5, 1)->count, 0);
  EXPECT_FALSE(Tags_ClearAsset(9, 1));
  EXPECT_FALSE(Tags_ClearAsset(-1, 1));
}

// ---------------------------------------------------------------------------
// Debug side file

TEST_F(LoaderTest, DebugSideFileGivesTheEntryOfACodeIndex) {
  EXPECT_EQ(DebugInfo_PathFor("/g/game.win"), "/g/game.tgdebug");
  // Only a dot in the last part of the path counts as an extension. The one in the folder name
  // must stay, and the suffix is then added to the name.
  EXPECT_EQ(DebugInfo_PathFor("/g.d/game"), "/g.d/game.tgdebug");

  DataFileWriter w;
  DebugInfoFields f;
  // The position is the code index and the value is the entry number, so code 0 leads to entry 1,
  // "B", and code 1 to entry 0, "A". The other values each lead to one kind of missing entry.
  f.indices = {1, 0, 7, -1, 2};
  f.entries = {std::vector<uint8_t>{'A', 0}, std::vector<uint8_t>{'B', 0}, std::nullopt};
  f.scripts = {1, 2};
  writeDebugInfo(w, f);
  const std::string path = dir.file("game.tgdebug");
  w.writeFile(path);
  GameFileError error;
  ASSERT_TRUE(DebugInfo_Load(path, &error)) << error.Text();
  ASSERT_NE(DebugInfo_Get(0), nullptr);
  EXPECT_EQ(*DebugInfo_Get(0), 'B');
  EXPECT_EQ(*DebugInfo_Get(1), 'A');
  EXPECT_EQ(DebugInfo_Get(2), nullptr);   // entry 7 is past the table
  EXPECT_EQ(DebugInfo_Get(3), nullptr);   // negative entry
  EXPECT_EQ(DebugInfo_Get(4), nullptr);   // offset 0
  EXPECT_EQ(DebugInfo_Get(5), nullptr);   // past the index table
  EXPECT_EQ(DebugInfo_Get(-1), nullptr);

  DataFileWriter broken;
  // The chunk claims 100 index entries and holds none. It is written over the file that loaded a
  // moment ago.
  broken.addChunk("DBGI").u32(100);
  broken.writeFile(path);
  EXPECT_FALSE(DebugInfo_Load(path, &error));
  EXPECT_TRUE(Has(error.Text(), "debug index table of 100 entries")) << error.Text();
  // A failed load also drops what was loaded before: code 0 gave "B" above and now gives null, so
  // no data from an earlier game can remain.
  EXPECT_FALSE(DebugInfo_IsLoaded());
  EXPECT_EQ(DebugInfo_Get(0), nullptr);
}

}  // namespace
