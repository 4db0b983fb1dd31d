// The game data file: container, chunk walk, string table and header chunk,
// read from files made by the data-file writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "shell/TestFiles.h"
#include "support/TestPatience.h"

namespace {

using testfiles::TempDir;

using testfiles::Put32;

// A header with a distinct value in every field, for any data version.
GameHeaderFields SampleHeader(int version) {
  GameHeaderFields h;
  h.dataVersion = static_cast<uint8_t>(version);
  h.quiet = 1;
  h.w1 = 0xdeadbeef;
  h.configName = "Release";
  h.lastInstanceId = 123456;
  h.lastTileId = 7654321;
  // Negative, so that a reader treating the id as unsigned would be noticed.
  h.gameId = -5;
  h.w6_9 = {6, 7, 8, 9};
  h.gameName = "Test Game \xe2\x9c\x93";  // UTF-8
  h.w11_14 = {11, 12, 13, 14};
  h.windowWidth = 800;
  h.windowHeight = 600;
  // 0x1 is the full-screen bit that a windowed run clears; the other three bits must survive that.
  h.infoFlags = 0x1 | 0x10 | 0x1000 | 0x10000;
  h.w18 = 18;
  // Gives the bytes 0x19 to 0x28, all different, so a shifted or swapped copy shows.
  for (int i = 0; i < 16; ++i) h.w19_22[i] = static_cast<uint8_t>(0x19 + i);
  h.w23_24 = 0x1122334455667788ull;
  h.displayName = "Display Name";
  h.w26_27 = 0x0000000280000001ull;        // low word with bit 31 set
  h.featureFlags = 0x0200000080000004ull;  // bits 2, 31 and 57
  h.w30 = 30;
  h.w31 = 31;
  // Deliberately unsorted, so the comparison also covers the order of the rooms.
  h.roomOrder = {3, 1, 2, 0};
  for (int i = 0; i < 40; ++i) h.afterRoomOrder[i] = static_cast<uint8_t>(0xa0 + i);
  // 30.5 has an exact binary form, so it can be compared for equality after widening to double.
  h.gameSpeed = 30.5f;
  return h;
}

// Makes the smallest file these tests use as a good one: the form header, the header chunk and the
// string table with the header's names.
std::vector<uint8_t> BuildFile(const GameHeaderFields& h) {
  DataFileWriter w;
  writeGameHeader(w, h);
  w.addStringTable();
  return w.build();
}

// Gives each test its own folder and a single image. Loading again replaces what the image held,
// as the older-tags test does in its loop.
class GameFileTest : public ::testing::Test {
 protected:
  // Writes the bytes to a file in the test's folder and loads it into `image`.
  std::string LoadBytes(const std::vector<uint8_t>& bytes, const std::string& name = "data.win") {
    std::string path = dir.file(name);
    testfiles::WriteBytes(path, bytes);
    GameFileError error;
    // Loading does not judge the contents: the broken files below must load here too, and their
    // errors come from ReadHeaderChunks. A non-fatal check is needed because ASSERT_TRUE cannot be
    // used in a function that returns a value.
    EXPECT_TRUE(image.LoadFile(path, &error)) << error.Text();
    return path;
  }

  TempDir dir;
  GameImage image;
};

// ---------------------------------------------------------------------------
// Header round trip at every data version

class HeaderVersionTest : public GameFileTest, public ::testing::WithParamInterface<int> {};

// Runs once per data version from 7 to 15. The sample sets all fields whatever the version, so a
// field the version lacks must come back as its default and not as the sample's value.
TEST_P(HeaderVersionTest, EveryFieldTheVersionCarriesReadsBack) {
  const int v = GetParam();
  const GameHeaderFields in = SampleHeader(v);
  LoadBytes(BuildFile(in));

  GameFileHeaderPass pass;
  GameFileError error;
  ASSERT_TRUE(ReadHeaderChunks(image, false, &pass, &error)) << error.Text();
  ASSERT_TRUE(pass.hasHeader);
  const GameHeader& h = pass.header;

  // The writer makes the smallest chunk the version allows.
  EXPECT_EQ(h.chunkSize, GameHeader_MinimumSize(v) + 4 * in.roomOrder.size());
  // The form's tag and size take 8 bytes and the chunk's own tag and size another 8, so the header
  // data starts at 16.
  EXPECT_EQ(h.chunkOffset, 16u);
  EXPECT_STREQ(h.tag, "GEN8");
  EXPECT_EQ(h.pChunk, image.Base() + 16);

  EXPECT_EQ(h.quiet, 1);
  EXPECT_EQ(h.dataVersion, v);
  EXPECT_STREQ(h.configName, "Release");
  EXPECT_EQ(h.lastInstanceId, 123456);
  EXPECT_EQ(h.lastTileId, 7654321);
  EXPECT_EQ(h.gameId, -5);
  EXPECT_EQ(h.w6_9, in.w6_9);
  EXPECT_STREQ(h.gameName, "Test Game \xe2\x9c\x93");
  EXPECT_EQ(h.roomOrder, in.roomOrder);

  // The room order's place in the chunk, as the room table reads it.
  const std::map<int, size_t> roomCountAt = {{7, 44},   {8, 100},  {9, 100},  {10, 104}, {11, 112},
                                             {12, 120}, {13, 124}, {14, 128}, {15, 128}};
  // For version 15 the room count is at 128, its four rooms fill 132 to 147, and the 40 bytes and
  // the 4-byte speed bring the chunk to 192. A version missing from the map makes at() throw.
  EXPECT_EQ(h.roomOrderOffset - h.chunkOffset, roomCountAt.at(v));

  if (v >= 8) {
    EXPECT_EQ(h.windowWidth, 800u);
    EXPECT_EQ(h.windowHeight, 600u);
    EXPECT_EQ(h.infoFlags, in.infoFlags);
    EXPECT_EQ(h.w18, 18u);
    EXPECT_EQ(h.w19_22, in.w19_22);
    EXPECT_EQ(h.w23_24, in.w23_24);
  } else {
    EXPECT_EQ(h.windowWidth, 0u);
    EXPECT_EQ(h.infoFlags, 0u);
  }
  if (v >= 10) {
    EXPECT_STREQ(h.displayName, "Display Name");
  } else {
    EXPECT_EQ(h.displayName, nullptr);
  }
  EXPECT_EQ(h.w26_27, v >= 11 ? in.w26_27 : 0u);
  // Below version 12 the flags read as -1, with all bits set, where the other absent number fields
  // read as zero.
  EXPECT_EQ(h.featureFlags, v >= 12 ? static_cast<int64_t>(in.featureFlags) : -1);
  EXPECT_EQ(h.w30, v >= 13 ? 30u : 0u);
  EXPECT_EQ(h.w31, v >= 14 ? 31u : 0u);
  EXPECT_EQ(h.hasGameSpeed, v >= 14);
  if (v >= 14) {
    EXPECT_EQ(h.gameSpeed, 30.5);
    EXPECT_EQ(h.afterRoomOrder, in.afterRoomOrder);
  } else {
    EXPECT_EQ(h.gameSpeed, 0.0);
  }
  // Versions 14 and 15 have their room order at the same place; apart from the version number,
  // this flag is what tells them apart here.
  EXPECT_EQ(h.newLayout, v >= 15);

  // Strings are referenced in place, inside the image.
  EXPECT_TRUE(WAD_Contains(h.gameName));
  EXPECT_TRUE(image.Contains(h.configName));
}

// The generator names the cases v7 to v15; test names must be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(DataVersions, HeaderVersionTest, ::testing::Values(7, 8, 9, 10, 11, 12, 13, 14, 15),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

// Guards against sign extension when two 32-bit words are joined. A low word of 0xffffffff taken
// as signed widens to -1 and would overwrite the zero high word with ones.
TEST_F(GameFileTest, SixtyFourBitValuesKeepTheirHighWordWhenTheLowWordHasBit31Set) {
  GameHeaderFields in = SampleHeader(15);
  in.w26_27 = 0x00000000ffffffffull;
  in.featureFlags = 0x0000000080000000ull;  // bit 57 must stay clear
  LoadBytes(BuildFile(in));
  GameFileHeaderPass pass;
  GameFileError error;
  ASSERT_TRUE(ReadHeaderChunks(image, false, &pass, &error)) << error.Text();
  EXPECT_EQ(pass.header.w26_27, 0x00000000ffffffffull);
  EXPECT_EQ(pass.header.featureFlags, 0x0000000080000000ll);
  // The shift binds tighter than the mask, so this takes bit 57 alone. A sign-extended low word
  // would give 0xffffffff80000000 and a 1 here.
  EXPECT_EQ(pass.header.featureFlags >> 57 & 1, 0);
}

// A name that is not set is written as offset 0, which the reader must take as no string and not
// as a pointer to the start of the file. Only the configuration name has a substitute text.
TEST_F(GameFileTest, ZeroOffsetsGiveTheDefaultConfigurationAndNoNames) {
  GameHeaderFields in = SampleHeader(15);
  in.configName.reset();
  in.gameName.reset();
  in.displayName.reset();
  in.roomOrder.clear();
  LoadBytes(BuildFile(in));
  GameFileHeaderPass pass;
  GameFileError error;
  ASSERT_TRUE(ReadHeaderChunks(image, false, &pass, &error)) << error.Text();
  EXPECT_STREQ(pass.header.configName, "Default");
  EXPECT_EQ(pass.header.gameName, nullptr);
  EXPECT_EQ(pass.header.displayName, nullptr);
  EXPECT_TRUE(pass.header.roomOrder.empty());
  // With none of the names interned, the string table is still written but holds no entries.
  EXPECT_EQ(pass.strings.count, 0u);
}

// Turns 0x11011 into 0x11010. The second pass over the same image must show the bit again, which
// proves that the clearing happens in the pass result and not in the image's bytes.
TEST_F(GameFileTest, InAWindowClearsOnlyTheFullScreenBit) {
  LoadBytes(BuildFile(SampleHeader(15)));
  GameFileHeaderPass pass;
  GameFileError error;
  ASSERT_TRUE(ReadHeaderChunks(image, true, &pass, &error)) << error.Text();
  EXPECT_EQ(pass.header.infoFlags, 0x10u | 0x1000u | 0x10000u);
  ASSERT_TRUE(ReadHeaderChunks(image, false, &pass, &error)) << error.Text();
  EXPECT_EQ(pass.header.infoFlags, 0x1u | 0x10u | 0x1000u | 0x10000u);
}

// The tag is reported as found in the file, not turned into GEN8, and the rest of the header is
// read the same way.
TEST_F(GameFileTest, HeaderPassAcceptsTheOlderHeaderTags) {
  for (const char* tag : {"GEN7", "GENL"}) {
    GameHeaderFields in = SampleHeader(15);
    in.tag = tag;
    LoadBytes(BuildFile(in));
    GameFileHeaderPass pass;
    GameFileError error;
    ASSERT_TRUE(ReadHeaderChunks(image, false, &pass, &error)) << tag << ": " << error.Text();
    EXPECT_STREQ(pass.header.tag, tag);
    EXPECT_STREQ(pass.header.gameName, "Test Game \xe2\x9c\x93");
  }
}

// ---------------------------------------------------------------------------
// Chunk walk

TEST_F(GameFileTest, WalkerYieldsEveryChunkWhereTheWriterPutItAndSkipsEmptyOnes) {
  DataFileWriter w;
  w.addChunk("GEN8");  // an empty chunk is skipped whatever its tag
  writeGameHeader(w, SampleHeader(15));
  w.addChunk("NONE");
  // Five bytes are not a multiple of four, so the offset chain below holds only if any padding is
  // counted in the chunk's size.
  w.addChunk("DATA").bytes("abcde");
  w.addStringTable();
  LoadBytes(w.build());

  std::vector<std::string> tags;
  GameChunkWalker walker(image);
  GameChunk c;
  while (walker.Next(&c)) {
    tags.push_back(c.tag);
    EXPECT_EQ(c.dataOffset, c.offset + 8);
    EXPECT_EQ(c.data, image.Base() + c.dataOffset);
  }
  ASSERT_FALSE(walker.Failed()) << walker.Error().Text();
  EXPECT_EQ(tags, (std::vector<std::string>{"GEN8", "DATA", "STRG"}));

  // With empty chunks included the offsets chain: each starts 8 + size after the last.
  GameChunkWalker all(image, true);
  // The first chunk header follows the form's 8 bytes of tag and size.
  size_t expected = 8;
  std::vector<std::string> allTags;
  while (all.Next(&c)) {
    EXPECT_EQ(c.offset, expected) << c.tag;
    expected = c.offset + 8 + c.size;
    allTags.push_back(c.tag);
  }
  // The chain must end exactly at the end of the file, with no bytes left over after the last
  // chunk.
  EXPECT_EQ(expected, image.Size());
  EXPECT_EQ(allTags, (std::vector<std::string>{"GEN8", "GEN8", "NONE", "DATA", "STRG"}));
  EXPECT_EQ(w.chunkOffset("DATA") + 8, w.chunkDataOffset("DATA"));

  // The empty GEN8 ahead of the real one does not hide it.
  GameFileHeaderPass pass;
  GameFileError error;
  ASSERT_TRUE(ReadHeaderChunks(image, false, &pass, &error)) << error.Text();
  EXPECT_EQ(pass.header.dataVersion, 15);
}

// The range includes End(), the address one past the last byte; the first address refused is the
// one after it.
TEST_F(GameFileTest, WadContainsCoversTheImageFromBaseToEnd) {
  LoadBytes(BuildFile(SampleHeader(15)));
  GameFileHeaderPass pass;
  GameFileError error;
  ASSERT_TRUE(ReadHeaderChunks(image, false, &pass, &error)) << error.Text();
  int local = 0;
  EXPECT_TRUE(WAD_Contains(image.Base()));
  EXPECT_TRUE(WAD_Contains(image.End()));
  EXPECT_FALSE(WAD_Contains(image.End() + 1));
  EXPECT_FALSE(WAD_Contains(&local));
  image.Free();  // a freed image is forgotten
  // gameName still holds its old address, which is no longer valid to read; only its place is
  // tested.
  EXPECT_FALSE(WAD_Contains(pass.header.gameName));
}

// ---------------------------------------------------------------------------
// String table

TEST_F(GameFileTest, StringTableEntriesPointAtLengthThenText) {
  DataFileWriter w;
  writeGameHeader(w, SampleHeader(15));
  // The three header names are interned first as entries 0 to 2, so these two become entries 3 and
  // 4.
  w.internString("");
  w.internString("a longer string, to pad");
  EXPECT_EQ(w.internString("Release"), 0u);  // interned once
  // The table was not asked for with addStringTable; build adds it on its own.
  LoadBytes(w.build());

  GameFileHeaderPass pass;
  GameFileError error;
  ASSERT_TRUE(ReadHeaderChunks(image, false, &pass, &error)) << error.Text();
  ASSERT_TRUE(pass.hasStrings);
  const std::vector<std::string> expected = {"Release", "Test Game \xe2\x9c\x93", "Display Name", "",
                                             "a longer string, to pad"};
  ASSERT_EQ(pass.strings.count, expected.size());
  for (uint32_t i = 0; i < expected.size(); ++i) {
    uint32_t length = 0;
    const char* text = pass.strings.Get(i, &length);
    ASSERT_NE(text, nullptr) << i;
    // Built from the stored length, so a wrong length word shows even though the text has a
    // terminator.
    EXPECT_EQ(std::string(text, length), expected[i]);
    // stringOffset gives the place of the text itself, 4 bytes after its length word.
    EXPECT_EQ(static_cast<size_t>(reinterpret_cast<const uint8_t*>(text) - image.Base()), w.stringOffset(i));
  }
  // The first index past the table gives null, not a read beyond it.
  EXPECT_EQ(pass.strings.Get(static_cast<uint32_t>(expected.size())), nullptr);
  // A header string reference and the table entry are the same bytes.
  EXPECT_EQ(pass.header.configName, pass.strings.Get(0));
}

// Covers three ways an entry can go wrong. The header pass must still succeed, because a bad entry
// shows up when Get asks for it and the header points at its names directly, not through the
// table.
TEST_F(GameFileTest, BrokenStringTableEntriesGiveNoText) {
  DataFileWriter w;
  writeGameHeader(w, SampleHeader(15));
  w.addStringTable();
  std::vector<uint8_t> bytes = w.build();
  // Skips the count word; the entries after it are 4-byte file offsets.
  const size_t table = w.chunkDataOffset("STRG") + 4;
  Put32(bytes, table + 0, static_cast<uint32_t>(bytes.size() - 2));  // length word runs past the end
  Put32(bytes, table + 4, 0xfffffff0u);                               // outside the image
  // Here the table entry stays good and the length word in front of the text is damaged. The text
  // is untouched, so the header can still use it as the display name.
  const size_t third = w.stringOffset(2) - 4;
  Put32(bytes, third, 1000);                                          // length past the end
  LoadBytes(bytes);
  GameFileHeaderPass pass;
  GameFileError error;
  ASSERT_TRUE(ReadHeaderChunks(image, false, &pass, &error)) << error.Text();
  EXPECT_EQ(pass.strings.Get(0), nullptr);
  EXPECT_EQ(pass.strings.Get(1), nullptr);
  EXPECT_EQ(pass.strings.Get(2), nullptr);
}

// ---------------------------------------------------------------------------
// Writer layout: labels for offset tables and cross-chunk pointers

TEST(DataFileWriterTest, LabelsResolveToAbsoluteOffsetsAcrossChunks) {
  DataFileWriter w;
  DataFileLabel blob = w.newLabel();
  ChunkBuilder& list = w.addChunk("LIST");
  std::vector<DataFileLabel> entries = {w.newLabel(), w.newLabel()};
  // The entries are referred to before they are bound, so build has to fill in their offsets
  // afterwards.
  list.u32(2).ref(entries[0]).ref(entries[1]);
  list.bind(entries[0]).stringRef("first").ref(blob);
  // 4 bytes of string reference and 2 of number are padded from 6 to 8.
  list.bind(entries[1]).stringRef("second").u16(7).align(4);
  ChunkBuilder& data = w.addChunk("BLOB");
  // Bound after two bytes, so the label must resolve to a place inside the chunk and not to its
  // start.
  data.u8(1).u8(2).bind(blob).bytes("xyz", 3);
  std::vector<uint8_t> bytes = w.build();

  GameImage image;
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "memory", &error)) << error.Text();
  ASSERT_TRUE(GameFile_CheckForm(image, &error)) << error.Text();
  const size_t listAt = w.chunkDataOffset("LIST");
  ASSERT_EQ(image.U32(listAt), 2u);
  const uint32_t e0 = image.U32(listAt + 4), e1 = image.U32(listAt + 8);
  // The count and two references take 4 + 8 = 12 bytes. The first entry holds two more words,
  // which puts the second at 20.
  EXPECT_EQ(e0, listAt + 12);
  EXPECT_EQ(e1, listAt + 20);
  EXPECT_STREQ(image.StringAt(image.U32(e0)), "first");
  EXPECT_STREQ(image.StringAt(image.U32(e1)), "second");
  const uint32_t blobAt = image.U32(e0 + 4);
  EXPECT_EQ(blobAt, w.labelOffset(blob));
  EXPECT_EQ(blobAt, w.chunkDataOffset("BLOB") + 2);
  EXPECT_EQ(std::memcmp(image.Base() + blobAt, "xyz", 3), 0);
  // align(4) padded the entry; the string table went last.
  EXPECT_EQ(w.findChunk("LIST")->size(), 28u);
  // Again build added the string table itself, behind the chunks already there.
  EXPECT_GT(w.chunkOffset("STRG"), w.chunkOffset("BLOB"));
}

TEST(DataFileWriterTest, MisuseIsRefused) {
  DataFileWriter w;
  // A chunk tag has exactly four characters; three and five are both refused.
  EXPECT_THROW(w.addChunk("GEN"), std::logic_error);
  EXPECT_THROW(w.addChunk("GEN88"), std::logic_error);
  DataFileLabel never = w.newLabel();
  ChunkBuilder& c = w.addChunk("TEST");
  c.ref(never);
  // A label without a place is an error only at build, since it may be bound at any time before.
  // Binding it afterwards lets the same writer build.
  EXPECT_THROW(w.build(), std::logic_error);
  c.bind(never);
  EXPECT_NO_THROW(w.build());
  EXPECT_THROW(c.bind(never), std::logic_error);
  // No label with this number was handed out by newLabel.
  EXPECT_THROW(c.ref(DataFileLabel{99}), std::logic_error);
  // The chunk holds just the 4 bytes of the reference, so a 4-byte patch at 2 would reach to 6.
  EXPECT_THROW(c.patchU32(2, 0), std::logic_error);
  // The builds above do not count as adding the table: the first explicit call is accepted and the
  // second refused.
  w.addStringTable();
  EXPECT_THROW(w.addStringTable(), std::logic_error);
}

TEST(DataFileWriterTest, WriteFileReplacesTheFileAndLeavesNoTemporaries) {
  TempDir dir;
  const std::string path = dir.file("data.win");
  // An older, shorter file stands at the path, so the size check below shows that it was replaced.
  testfiles::WriteBytes(path, {1, 2, 3});
  DataFileWriter w;
  writeGameHeader(w, SampleHeader(15));
  w.writeFile(path);
  EXPECT_EQ(testfiles::ReadText(path).size(), w.build().size());
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  // A temporary file left in the folder would make this 2.
  EXPECT_EQ(files, 1u);
  // The writer does not create folders. A failed write is a runtime_error, unlike the logic_error
  // for misuse.
  EXPECT_THROW(w.writeFile(dir.file("missing/folder/data.win")), std::runtime_error);
}

// ---------------------------------------------------------------------------
// Broken files: a clear error naming the file and the offset, never a crash
// or a read outside the image.

struct BrokenCase {
  // Also becomes part of the test name and of the file name, so it must be unique and made of
  // letters and digits.
  const char* name;
  // Changes a good file; returns the byte offset the error must name.
  std::function<size_t(std::vector<uint8_t>& bytes, const DataFileWriter& w)> breakIt;
  // Searched for inside the error's text, so a case may give only the part that matters to it.
  const char* expectedText;
  // Cases that list three values keep this default; one that needs another header sets it
  // afterwards.
  GameHeaderFields header = SampleHeader(15);
};

// GoogleTest finds this by its name and prints the case name where it would otherwise dump the
// struct's bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// The form size leaves out its own 8-byte header: a file of 284 bytes stores 276. A case that
// changes the length calls this, or the wrong form size would be reported in place of the intended
// fault.
void FixForm(std::vector<uint8_t>& bytes) { Put32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8)); }

// The numbers in the expected texts follow from SampleHeader(15): 8 bytes of form header, 8 + 192
// of header chunk and 8 + 68 of string table make 284. Changing a sample name or the room order
// changes them.
std::vector<BrokenCase> BrokenCases() {
  std::vector<BrokenCase> cases;
  cases.push_back({"Empty", [](auto& b, auto&) { b.clear(); return size_t{0}; }, "too short for a data file"});
  cases.push_back({"SevenBytes", [](auto& b, auto&) { b.resize(7); return size_t{0}; }, "too short for a data file"});
  cases.push_back({"WrongFormTag", [](auto& b, auto&) { b[3] = 'N'; return size_t{0}; },
                   "expected the tag \"FORM\", found \"FORN\""});
  cases.push_back({"FormSizeFourShort",
                   [](auto& b, auto&) { Put32(b, 4, static_cast<uint32_t>(b.size() - 12)); return size_t{4}; },
                   "Error attempting to load wad file with unexpected size 284 szFORM 272"});
  cases.push_back({"FormSizeFourOver",
                   [](auto& b, auto&) { Put32(b, 4, static_cast<uint32_t>(b.size() - 4)); return size_t{4}; },
                   "Error attempting to load wad file with unexpected size 284 szFORM 280"});
  // Keeps 40 of the 192 bytes the chunk claims. The error names offset 8, where the chunk header
  // starts, not the place where the data stops.
  cases.push_back({"TruncatedHeader",
                   [](auto& b, auto&) { b.resize(8 + 8 + 40); FixForm(b); return size_t{8}; },
                   "chunk \"GEN8\" of 192 bytes runs past the end of the file (40 bytes left after its header)"});
  cases.push_back({"ChunkHeaderCutShort",
                   [](auto& b, auto&) {
                     // Taken before the insert, so it is where the incomplete chunk header begins.
                     size_t at = b.size();
                     b.insert(b.end(), {'T', 'A', 'I'});
                     FixForm(b);
                     return at;
                   },
                   "chunk header cut short: the file ends 3 bytes into it"});
  cases.push_back({"ChunkRunsPastTheEnd",
                   [](auto& b, auto& w) {
                     size_t at = w.chunkOffset("STRG");
                     // One byte more than there is: 284 - 208 - 8 = 68, so the chunk claims 69.
                     Put32(b, at + 4, static_cast<uint32_t>(b.size() - at - 8 + 1));
                     return at;
                   },
                   "runs past the end of the file"});
  cases.push_back({"ChunkSizeNearFourGiB",
                   [](auto& b, auto& w) {
                     size_t at = w.chunkOffset("STRG");
                     // In 32 bits, adding the 8 header bytes to this size wraps to 0, so a bounds
                     // check done that way would let it through.
                     Put32(b, at + 4, 0xfffffff8u);
                     return at;
                   },
                   "runs past the end of the file"});
  {
    // A version 13 header relabelled as 14: no room for word 31, the 40 bytes and the speed.
    BrokenCase c{"HeaderTooShortForItsVersion",
                 [](auto& b, auto&) { b[16 + 1] = 14; return size_t{8}; },
                 "header chunk \"GEN8\" of 128 bytes is too short for data version 14 (it needs at least 176)"};
    // Without rooms, version 13 takes 124 bytes plus the 4-byte count, the 128 in the message.
    // Version 14 needs 128 + 4 + 40 + 4 = 176.
    c.header = SampleHeader(13);
    c.header.roomOrder.clear();
    cases.push_back(c);
  }
  {
    BrokenCase c{"HeaderWithoutVersionWord", nullptr, "has no room for its version word"};
    // Replaces the whole file by one of 18 bytes whose header chunk holds 2 bytes, fewer than the
    // 4 of the version word.
    c.breakIt = [](auto& b, auto&) {
      const std::vector<uint8_t> tiny = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'G', 'E', 'N', '8', 2, 0, 0, 0, 1, 2};
      b = tiny;
      FixForm(b);
      return size_t{8};
    };
    cases.push_back(c);
  }
  cases.push_back({"RoomOrderPastTheChunk",
                   [](auto& b, auto&) { Put32(b, 16 + 128, 0x40000000u); return size_t{16 + 128}; },
                   "room order of 1073741824 rooms runs past the end of header chunk \"GEN8\" of 192 bytes"});
  cases.push_back({"GameNameOffsetOutOfRange",
                   [](auto& b, auto&) { Put32(b, 16 + 40, static_cast<uint32_t>(b.size())); return size_t{16 + 40}; },
                   "game name (header word 10) points at offset 284, outside the file of 284 bytes"});
  cases.push_back({"ConfigNameOffsetFarOutOfRange",
                   [](auto& b, auto&) { Put32(b, 16 + 8, 0xffffffffu); return size_t{16 + 8}; },
                   "configuration name (header word 2) points at offset 4294967295"});
  cases.push_back({"DisplayNameOffsetOutOfRange",
                   [](auto& b, auto&) { Put32(b, 16 + 100, 0x7fffffffu); return size_t{16 + 100}; },
                   "display name (header word 25)"});
  cases.push_back({"GameNameWithoutTerminator",
                   [](auto& b, auto&) {
                     // Adds a well-formed chunk so that the walk still succeeds. The file grows to
                     // 295 bytes and the name points at 292, where "abc" runs up to the end
                     // without a zero.
                     b.insert(b.end(), {'T', 'A', 'I', 'L', 3, 0, 0, 0, 'a', 'b', 'c'});
                     FixForm(b);
                     Put32(b, 16 + 40, static_cast<uint32_t>(b.size() - 3));
                     return size_t{16 + 40};
                   },
                   "game name (header word 10) at offset 292 has no terminating zero before the end of the file"});
  cases.push_back({"NoHeaderChunk",
                   [](auto& b, auto&) {
                     std::memcpy(b.data() + 8, "XXXX", 4);
                     // That the header is absent is known only after the last chunk, so the error
                     // names the end of the file.
                     return b.size();
                   },
                   "no header chunk (\"GEN8\") in the file"});
  cases.push_back({"StringTableCountTooLarge",
                   [](auto& b, auto& w) {
                     size_t at = w.chunkDataOffset("STRG");
                     // 1000 entries of 4 bytes cannot fit in 68.
                     Put32(b, at, 1000);
                     return at;
                   },
                   "string table of 1000 entries does not fit its chunk of 68 bytes"});
  return cases;
}

class BrokenFileTest : public GameFileTest, public ::testing::WithParamInterface<BrokenCase> {};

// The writer stays alive past build because some cases ask it where a chunk lies. Each file gets
// the case's name, so the path in the error is checked against a name of its own.
TEST_P(BrokenFileTest, GivesAClearErrorWithFileAndOffset) {
  const BrokenCase& c = GetParam();
  DataFileWriter w;
  writeGameHeader(w, c.header);
  w.addStringTable();
  std::vector<uint8_t> bytes = w.build();
  const size_t offset = c.breakIt(bytes, w);
  const std::string path = LoadBytes(bytes, std::string("broken-") + c.name + ".win");

  GameFileHeaderPass pass;
  GameFileError error;
  ASSERT_FALSE(ReadHeaderChunks(image, false, &pass, &error));
  EXPECT_EQ(error.file, path);
  EXPECT_EQ(error.offset, offset);
  EXPECT_NE(error.what.find(c.expectedText), std::string::npos) << error.what;
  const std::string text = error.Text();
  // rfind with position 0 can match only at the start, so this means that the text begins with the
  // path.
  EXPECT_EQ(text.rfind(path + ": ", 0), 0u) << text;
  EXPECT_NE(text.find("(at byte offset " + std::to_string(offset) + ")"), std::string::npos) << text;
  // The whole error must stay on one line.
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenFileTest, ::testing::ValuesIn(BrokenCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameFileTest, MissingFileAndFolderAreErrorsNamingThePath) {
  GameFileError error;
  const std::string missing = dir.file("no-such.win");
  EXPECT_FALSE(image.LoadFile(missing, &error));
  EXPECT_EQ(error.file, missing);
  EXPECT_NE(error.what.find("cannot open the file"), std::string::npos) << error.what;
  EXPECT_FALSE(image.Loaded());

  // A folder can be opened for reading on some systems, so it needs a refusal separate from the
  // one for a missing file.
  EXPECT_FALSE(image.LoadFile(dir.path(), &error));
  EXPECT_EQ(error.what, "not a regular file");

  GameFileHeaderPass pass;
  // Both loads failed, so the pass has no image to walk and must say so.
  EXPECT_FALSE(ReadHeaderChunks(image, false, &pass, &error));
  EXPECT_EQ(error.what, "no data file loaded");
}

// A named pipe is refused at once, without waiting for a writer. Were the
// open to wait, a writer the watchdog opens at the test program's deadline
// releases it, so the test fails instead of hanging. (The time of the refusal:
// BM_NamedPipeIsRefused.)
TEST_F(GameFileTest, NamedPipeIsRefusedWithoutWaitingForAWriter) {
  const std::string fifo = dir.file("game.win");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  std::atomic<bool> finished{false};
  std::atomic<bool> released{false};
  std::thread watchdog([&] {
    // Waits for the load to return or the deadline to pass. If the load returned in time, the loop
    // below does not run.
    while (!finished && !testpatience::Expired()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (!finished) {
      // A non-blocking open for writing fails while the pipe has no reader. It succeeds only if
      // LoadFile is holding or waiting in an open for reading, so it is tried until the test is
      // finished.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        released = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  GameFileError error;
  const bool loaded = image.LoadFile(fifo, &error);
  // Must come before the join, because both watchdog loops end on this flag.
  finished = true;
  watchdog.join();
  EXPECT_FALSE(loaded);
  // Read after the join, when the watchdog can no longer change it.
  EXPECT_FALSE(released) << "the open waited for a writer";
  EXPECT_EQ(error.file, fifo);
  EXPECT_EQ(error.what, "not a regular file");
  EXPECT_FALSE(image.Loaded());
}

}  // namespace
