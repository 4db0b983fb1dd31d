// The high-score table: its order, the built-ins over it, and "hiscore.dat"
// as it is written and read.
#include "IO/IO_Score.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "FileTestSupport.h"
#include "Function/Function_Interaction.h"
#include "Run/Run_StartUp.h"
#include "functions/BuiltinFixture.h"

namespace {

using namespace std::string_literals;
using builtintest::Value;

using Row = std::pair<std::string, int32_t>;
using Rows = std::vector<Row>;

// The name a fresh entry carries, always with score 0. At eight bytes it makes a file entry of 4 +
// 8 + 4 = 16 bytes.
const std::string kNobody = "<nobody>";

// The ten rows as the built-ins give them.
Rows TableByBuiltins() {
  // Positions count from 1, so the loop runs from 1 up to and including kHighscore_Count.
  Rows rows;
  for (int position = 1; position <= kHighscore_Count; ++position) {
    rows.emplace_back(builtintest::Call("highscore_name", {position}).result.Text(),
                      int32_t(builtintest::Call("highscore_value", {position}).result.Number()));
  }
  return rows;
}

// `top` followed by fresh entries up to ten.
Rows Table(Rows top) {
  while (top.size() < size_t(kHighscore_Count)) top.emplace_back(kNobody, 0);
  // `top` is taken by value, so the caller's rows stay as they are. A list that already has ten
  // rows comes back unchanged.
  return top;
}

// Goes through the script call instead of Highscore_Add, so the order cases cover the built-in
// too: it has to return undefined and raise no error, whether or not the score lands.
void AddByBuiltin(const Row& row) {
  auto r = builtintest::Call("highscore_add", {row.first, row.second});
  EXPECT_EQ(r.result.Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(r.errors, "");
}

// "hiscore.dat" of the table Ann 300, "Zoë" 250, an empty name 5 and seven
// fresh entries: 8 + 12 + 12 + 8 + 7 x 16 = 152 bytes.
const std::string kGoldenFile =
    "HISC"s + "\x98\0\0\0"s +
    "\x03\0\0\0"s + "Ann\xF0"s + "\x2C\x01\0\0"s +
    "\x04\0\0\0"s + "Zo\xC3\xAB"s + "\xFA\0\0\0"s +
    "\0\0\0\0"s + "\x05\0\0\0"s +
    "\x08\0\0\0<nobody>\0\0\0\0"s + "\x08\0\0\0<nobody>\0\0\0\0"s + "\x08\0\0\0<nobody>\0\0\0\0"s +
    "\x08\0\0\0<nobody>\0\0\0\0"s + "\x08\0\0\0<nobody>\0\0\0\0"s + "\x08\0\0\0<nobody>\0\0\0\0"s +
    "\x08\0\0\0<nobody>\0\0\0\0"s;
// The first three entries of kGoldenFile as rows; Table() supplies the seven fresh ones. In the
// file a name is filled up to a multiple of four bytes, so "Ann" takes one extra byte, 0xF0, while
// the four-byte "Zoë" and the empty name take none.
const Rows kGoldenRows = {{"Ann", 300}, {"Zo\xC3\xAB", 250}, {"", 5}};

// The table belongs to the whole process, not to a test, so both SetUp and TearDown put it back to
// a known state.
class HighscoreTest : public FileLayerTest {
 protected:
  void SetUp() override {
    // Must come first: it creates the save area that Highscore_Load looks in.
    FileLayerTest::SetUp();
    // Registering adds new entries each time, even for names already there, so the static runs it
    // once per process although SetUp runs for each test.
    static const bool registered = [] {
      Interaction_RegisterFunctions();
      return true;
    }();
    (void)registered;
    // The save area is new and empty here, so the load finds no file and the fresh entries stay.
    Highscore_Init();
    Highscore_Load();
  }
  void TearDown() override {
    // If the test saved a file, the load below brings its rows back into the table; the
    // Highscore_Init in the next SetUp removes them.
    Highscore_Init();
    Highscore_Load();  // clears the changed flag; the save area is still there
    FileLayerTest::TearDown();
  }
  std::string File() const { return P("save/hiscore.dat"); }
  // The rows are already in descending order and all above 0, so on a fresh table they land at
  // positions 1 to 3.
  void AddGoldenRows() {
    for (const Row& row : kGoldenRows) Highscore_Add(row.first.c_str(), row.second);
  }
};

// Saving an unchanged table counts as success but creates no file. Other tests must therefore
// change the table before they expect one.
TEST_F(HighscoreTest, StartsWithTenFreshEntriesAndWritesNothingUnchanged) {
  EXPECT_EQ(TableByBuiltins(), Table({}));
  EXPECT_FALSE(Highscore_IsChanged());
  EXPECT_TRUE(Highscore_Save());
  EXPECT_FALSE(Exists(File()));
}

// `adds` are made in order on a fresh table; `expected` lists all ten rows afterwards.
struct OrderCase {
  const char* what;
  Rows adds;
  Rows expected;
};

TEST_F(HighscoreTest, AddsKeepDescendingOrder) {
  Rows ten;
  for (int i = 1; i <= 10; ++i) ten.emplace_back("p" + std::to_string(i), 110 - 10 * i);  // 100 .. 10
  // Fills the table with the ten rows first, so that what follows has to compete with p10 and its
  // score of 10.
  auto with = [&](Rows more) {
    Rows all = ten;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // A new row goes below all rows with the same or a higher score, and whatever falls past the
  // tenth place is lost. So "new" with 55 lands between p5 (60) and p6 (50) and pushes p10 out,
  // while "tie" with 10 would come after p10 and never gets in.
  const OrderCase cases[] = {
      {"an equal score goes after the ones already there", {{"a", 50}, {"b", 70}, {"c", 50}},
       Table({{"b", 70}, {"a", 50}, {"c", 50}})},
      {"scores not above a fresh entry's 0 change nothing", {{"zero", 0}, {"minus", -5}}, Table({})},
      {"a negative score goes above nothing but lower ones", {{"a", 1}, {"m", -3}}, Table({{"a", 1}})},
      {"ten adds fill the table", ten, ten},
      {"the 11th entry drops out", with({{"new", 55}}),
       {{"p1", 100}, {"p2", 90}, {"p3", 80}, {"p4", 70}, {"p5", 60}, {"new", 55}, {"p6", 50}, {"p7", 40},
        {"p8", 30}, {"p9", 20}}},
      {"a score equal to the tenth changes nothing", with({{"tie", 10}}), ten},
      {"a new best pushes the tenth out", with({{"best", 1000}}),
       {{"best", 1000}, {"p1", 100}, {"p2", 90}, {"p3", 80}, {"p4", 70}, {"p5", 60}, {"p6", 50}, {"p7", 40},
        {"p8", 30}, {"p9", 20}}},
      {"extreme scores", {{"low", INT32_MIN}, {"high", INT32_MAX}, {"one", 1}}, Table({{"high", INT32_MAX}, {"one", 1}})},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    Highscore_Init();
    for (const Row& row : c.adds) AddByBuiltin(row);
    EXPECT_EQ(TableByBuiltins(), c.expected);
  }
}

TEST_F(HighscoreTest, OnlyAnAddThatLandsMarksTheTableChanged) {
  Highscore_Add("zero", 0);
  EXPECT_FALSE(Highscore_IsChanged());
  Highscore_Add("one", 1);
  EXPECT_TRUE(Highscore_IsChanged());
}

TEST_F(HighscoreTest, PositionsOutsideTheTableGiveEmptyTextAndZero) {
  Highscore_Add("best", 9);
  // 0 and 11 are the nearest positions outside the valid 1 to 10.
  for (int position : {0, -1, 11, INT32_MIN}) {
    SCOPED_TRACE(position);
    auto name = builtintest::Call("highscore_name", {position});
    EXPECT_EQ(name.result.Kind(), VALUE_STRING);
    EXPECT_EQ(name.result.Text(), "");
    EXPECT_EQ(builtintest::Call("highscore_value", {position}).result.Number(), 0);
    EXPECT_EQ(name.errors, "");
  }
  // A fraction is cut off, not rounded: 1.7 means position 1. Rounding would give position 2, a
  // fresh entry.
  EXPECT_EQ(builtintest::Call("highscore_name", {Value(1.7)}).result.Text(), "best");
}

// Checks the call's result and errors, not what is drawn. The golden rows include an empty name,
// which the drawing has to cope with.
TEST_F(HighscoreTest, DrawHighscoreRunsOverTheTable) {
  AddGoldenRows();
  auto r = builtintest::Call("draw_highscore", {0, 0, 200, 100});
  EXPECT_EQ(r.result.Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(r.errors, "");
}

TEST_F(HighscoreTest, WrittenFileHasTheExactLayout) {
  AddGoldenRows();
  ASSERT_TRUE(Highscore_Save());
  EXPECT_FALSE(Highscore_IsChanged());
  const std::string written = ReadText(File());
  EXPECT_EQ(written.size(), 152u);
  EXPECT_EQ(written, kGoldenFile);
  // Nothing else is left in the save area.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(P("save"))) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"hiscore.dat"});
}

TEST_F(HighscoreTest, FreshTableFileIsOneHundredSixtyEightBytes) {
  // The clear counts as a change even on a table that is already fresh; without that the save
  // would write nothing.
  Highscore_Clear();
  ASSERT_TRUE(Highscore_Save());
  // 0xA8 is 168: the 8-byte header and ten entries of 16 bytes.
  std::string expected = "HISC"s + "\xA8\0\0\0"s;
  for (int i = 0; i < kHighscore_Count; ++i) expected += "\x08\0\0\0<nobody>\0\0\0\0"s;
  EXPECT_EQ(ReadText(File()), expected);
}

TEST_F(HighscoreTest, SavedTableLoadsBackAndAnEmptyNameKeepsItsScore) {
  AddGoldenRows();
  ASSERT_TRUE(Highscore_Save());
  // Empties the table in memory, so the rows compared below can only come from the file.
  Highscore_Init();
  EXPECT_TRUE(Highscore_Load());
  EXPECT_EQ(TableByBuiltins(), Table(kGoldenRows));
  EXPECT_EQ(Highscore_GetName(3), nullptr);  // the empty name came back as none
  // Saved again (after a change elsewhere), the nameless entry keeps its 5.
  Highscore_Add("x", 1);
  ASSERT_TRUE(Highscore_Save());
  Highscore_Init();
  ASSERT_TRUE(Highscore_Load());
  EXPECT_EQ(TableByBuiltins(), Table({{"Ann", 300}, {"Zo\xC3\xAB", 250}, {"", 5}, {"x", 1}}));
}

TEST_F(HighscoreTest, ClearResetsAndReachesTheFile) {
  WriteText(File(), kGoldenFile);
  ASSERT_TRUE(Highscore_Load());
  auto r = builtintest::Call("highscore_clear", {});
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(TableByBuiltins(), Table({}));
  EXPECT_TRUE(Highscore_IsChanged());
  ASSERT_TRUE(Highscore_Save());
  Highscore_Init();
  // The load returning true shows that the save replaced the old file with a full table of fresh
  // entries and did not just remove it.
  ASSERT_TRUE(Highscore_Load());
  EXPECT_EQ(TableByBuiltins(), Table({}));
}

// Names are kept up to 256 bytes. The loader stops at a longer one, so an uncut name would cost
// its own row and those after it. utf8Name has 257 bytes; cutting at 256 would leave half a
// character, so the cut moves back to 255.
TEST_F(HighscoreTest, LongNamesAreCutSoThatTheFileLoadsAgain) {
  const std::string longName(300, 'a');
  const std::string utf8Name = std::string(255, 'b') + "\xC3\xA9";  // the 2-byte character does not fit
  const std::string exact(256, 'c');
  Highscore_Add(longName.c_str(), 3);
  Highscore_Add(utf8Name.c_str(), 2);
  Highscore_Add(exact.c_str(), 1);
  const Rows expected = Table({{std::string(256, 'a'), 3}, {std::string(255, 'b'), 2}, {exact, 1}});
  EXPECT_EQ(TableByBuiltins(), expected);
  ASSERT_TRUE(Highscore_Save());
  Highscore_Init();
  ASSERT_TRUE(Highscore_Load());
  EXPECT_EQ(TableByBuiltins(), expected);
}

// Little-endian int32 written into a file image.
void Put32(std::string& bytes, size_t at, int32_t value) {
  // The shift works on the unsigned value, so -1 becomes four 0xFF bytes. The four bytes at `at`
  // must already exist.
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(uint32_t(value) >> (8 * i));
}

// `taken` is what Highscore_Load should return, `expected` the table after it.
struct LoadCase {
  const char* what;
  std::string bytes;
  bool taken;
  Rows expected;
};

// Overwrites one 32-bit field of the golden file: offset 0 is the magic, 4 the stored size, and an
// entry's offset its name length.
std::string Patched(size_t at, int32_t value, size_t cut = std::string::npos) {
  std::string bytes = kGoldenFile.substr(0, cut);
  Put32(bytes, at, value);
  return bytes;
}

// Makes the stored size match the shortened file. Otherwise the load would refuse it for a stored
// size above the file size, and the missing entry data would not be what is tested.
std::string Cut(size_t size) {
  std::string bytes = kGoldenFile.substr(0, size);
  if (size >= 8) Put32(bytes, 4, int32_t(size));
  return bytes;
}

TEST_F(HighscoreTest, LoadTakesOnlySoundFiles) {
  // Entry offsets in the golden file: 8, 20, 32, 40, 56, ...
  const std::string longEntry = "\x00\x01\0\0"s + std::string(256, 'L') + "\x07\0\0\0"s;  // a 256-byte name
  // The long entry goes in third, at offset 32, which makes eleven entries in the file. The table
  // takes the first ten, so six of the seven fresh ones remain.
  std::string withLong = kGoldenFile.substr(0, 32) + longEntry + kGoldenFile.substr(32);
  Put32(withLong, 4, int32_t(withLong.size()));
  // Two kinds of damage differ. A bad name length ends the reading but keeps the rows before it,
  // if there are any: 257 at offset 32 still gives Ann and Zoë. Data that runs out, as with a
  // stored size of 56 (header and four entries), rejects the file whole, even though those four
  // entries are sound.
  const LoadCase cases[] = {
      {"the golden file", kGoldenFile, true, Table(kGoldenRows)},
      {"bytes after the stored size are ignored", kGoldenFile + "junk", true, Table(kGoldenRows)},
      {"a 256-byte name is taken", withLong, true,
       {{"Ann", 300}, {"Zo\xC3\xAB", 250}, {std::string(256, 'L'), 7}, {"", 5}, {kNobody, 0}, {kNobody, 0},
        {kNobody, 0}, {kNobody, 0}, {kNobody, 0}, {kNobody, 0}}},
      {"a 257-byte name stops the reading there", Patched(32, 257), true,
       Table({{"Ann", 300}, {"Zo\xC3\xAB", 250}})},
      {"a negative name length stops the reading there", Patched(20, -1), true, Table({{"Ann", 300}})},
      {"a too long first name leaves everything", Patched(8, 1000), false, Table({})},
      {"another magic", Patched(0, 0x43534948 + 1), false, Table({})},
      {"stored size above the file size", Patched(4, 153), false, Table({})},
      {"negative stored size", Patched(4, -1), false, Table({})},
      {"stored size cutting the entries short", Patched(4, 56), false, Table({})},
      {"file cut between entries", Cut(56), false, Table({})},
      {"file cut inside a name", Cut(26), false, Table({})},
      {"file cut inside a score", Cut(18), false, Table({})},
      {"header only", Cut(8), false, Table({})},
      {"shorter than the header", "HISC\x98"s, false, Table({})},
      {"empty file", "", false, Table({})},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Highscore_Init();
    Highscore_Add("unsaved", 1);  // the flag is cleared whatever the file holds
    // Takes the unsaved row out again, so a refused file must leave ten fresh entries.
    Highscore_Init();
    WriteText(File(), c.bytes);
    EXPECT_EQ(Highscore_Load(), c.taken);
    EXPECT_FALSE(Highscore_IsChanged());
    EXPECT_EQ(TableByBuiltins(), c.expected);
  }
}

TEST_F(HighscoreTest, MissingFileOrNoSaveAreaLeaveTheDefaults) {
  EXPECT_FALSE(Highscore_Load());
  EXPECT_EQ(TableByBuiltins(), Table({}));
  // Without a save area the load finds nothing and the save fails.
  WriteText(File(), kGoldenFile);
  LoadSave_SetSavePrePend(nullptr);  // and no project name: no save area
  EXPECT_FALSE(Highscore_Load());
  EXPECT_EQ(TableByBuiltins(), Table({}));
  // Gives the save something to write; with an unchanged table it would return true without
  // trying.
  Highscore_Add("x", 1);
  EXPECT_FALSE(Highscore_Save());
  // The flag stays set after a failure, so a later save tries again.
  EXPECT_TRUE(Highscore_IsChanged());
}

TEST_F(HighscoreTest, StartUpLoadsTheFileFirstAndRegistersTheBuiltIns) {
  WriteText(File(), kGoldenFile);
  CapturingConsole quiet;
  tagIConsole* oldQuiet = g_pQuietConsole;
  g_pQuietConsole = &quiet;
  // Counts the registered functions with this name. The null check comes first because a
  // std::string must not be compared with a null pointer.
  const auto entriesNamed = [](const std::string& wanted) {
    int count = 0;
    for (int32_t i = 0; i < Function_GetCount(); ++i) {
      const char* name = nullptr;
      Function_GetInfo(i, &name, nullptr, nullptr);
      count += name && wanted == name;
    }
    return count;
  };
  const char* const names[] = {"highscore_add", "highscore_clear", "highscore_name", "highscore_value",
                               "draw_highscore"};
  // The fixture has already registered these names, so the test looks for one more of each instead
  // of for their mere presence.
  std::vector<int> before;
  for (const char* name : names) before.push_back(entriesNamed(name));
  InitCSLFunctions();
  // Put back at once, since `quiet` is a local and the global pointer must not outlive it.
  g_pQuietConsole = oldQuiet;
  // rfind with position 0 matches only at the start, so the high-score step has to be the first
  // one logged.
  EXPECT_EQ(quiet.text.rfind("HighScore..Game..", 0), 0u) << quiet.text;
  EXPECT_EQ(TableByBuiltins(), Table(kGoldenRows));
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(entriesNamed(names[i]), before[i] + 1) << names[i];
}

// A fault hook returns the errno a step should fail with, or 0 to let it go ahead. Here the write
// alone fails, as on a full disk.
int FailWrite(FileSystemStep step) { return step == FileSystemStep::Write ? ENOSPC : 0; }

TEST_F(HighscoreTest, FailedSaveIsReportedKeepsTheOldFileAndTriesAgain) {
  WriteText(File(), kGoldenFile);
  ASSERT_TRUE(Highscore_Load());
  Highscore_Add("new", 400);
  FileSystem_SetFaultHook(FailWrite);
  EXPECT_FALSE(Highscore_Save());
  EXPECT_TRUE(Highscore_IsChanged());
  EXPECT_NE(debug.text.find("Error! unable to write file '" + File() + "'"), std::string::npos) << debug.text;
  EXPECT_EQ(ReadText(File()), kGoldenFile);
  FileSystem_SetFaultHook(nullptr);
  // No new add is needed: the changed flag left by the failed save is what makes this one write.
  EXPECT_TRUE(Highscore_Save());
  Highscore_Init();
  ASSERT_TRUE(Highscore_Load());
  EXPECT_EQ(TableByBuiltins(), Table({{"new", 400}, {"Ann", 300}, {"Zo\xC3\xAB", 250}, {"", 5}}));
}

}  // namespace
