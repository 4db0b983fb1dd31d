// The sound chunk readers ("SOND", "AGRP", "AUDO" and group files) against
// their writers in tools/DataFile: what a data file's sound entries become,
// and broken lists refused with an error naming the entry.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/SoundChunks.h"
#include "Sound/Sound_Internal.h"
#include "SoundTestSupport.h"
#include "support/TempSaveArea.h"

namespace {

using soundtest::ChunkImage;

// The terminating zero is left out, so "first" gives five bytes, the length the loaded block is
// later expected to carry.
std::vector<uint8_t> Bytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

// The sound tables are shared by the whole process, so they are emptied on both sides of each
// test. Asset indices therefore start at 0 in every test, and the literal indices below rely on
// that.
class SoundChunks : public ::testing::Test {
 protected:
  TempSaveArea m_area{"corvid-sound"};
  void SetUp() override { soundtest::ResetSoundTables(); }
  void TearDown() override { soundtest::ResetSoundTables(); }
};

TEST_F(SoundChunks, EntriesBecomeAssetsWithTheirGroupsAndData) {
  DataFileWriter w;
  SoundChunkFields sounds;
  // Each entry gives name, kind, volume, group and data index. The kinds run from 100 to 104, then
  // 0 and 5, to reach each way of choosing the flags. The empty second entry shows that an asset
  // index is not a list position: "a.b.wav" is third here but becomes asset 1.
  sounds.entries = {SoundEntryFields{"music.ogg", 100, 0.5f, 1, 0}, std::nullopt,
                    SoundEntryFields{"a.b.wav", 101, 1.0f, 0, 0}, SoundEntryFields{"plain", 102, 0.25f, 0, 1},
                    SoundEntryFields{"decoded.ogg", 103, 1.0f, 1, 1}, SoundEntryFields{"later", 104, 1.0f, 0, 2},
                    SoundEntryFields{"zero.wav", 0, 1.0f, 0, 3}, SoundEntryFields{"five.ogg", 5, 1.0f, 0, 4}};
  writeSoundChunk(w, sounds);
  writeAudioGroupChunk(w, {"audiogroup_default", "music"});
  // Three data entries, the last one empty. "later" points at the empty one, while "zero.wav" and
  // "five.ogg" use indices 3 and 4, beyond the list; the load must still succeed.
  writeAudioDataChunk(w, {Bytes("first"), Bytes("second"), std::nullopt});
  ChunkImage file(w);
  GameFileError error;
  ASSERT_TRUE(Sound_Load(file.image, file.Chunk("SOND"), &error)) << error.Text();
  ASSERT_TRUE(AudioGroup_Load(file.image, file.Chunk("AGRP"), &error)) << error.Text();
  // Loaded after the sounds, because the data is attached to assets already in the table. The 0 is
  // the group whose sounds receive it.
  ASSERT_TRUE(AudioData_Load(file.image.Base(), file.image.End(), file.Chunk("AUDO").dataOffset, 0, &error));

  // The hole takes no index: seven assets, 0..6.
  ASSERT_EQ(Sound_AssetCount(), 7);
  struct Expect {
    const char* name;
    bool streamed, compressed, decodeOnLoad;
    float volume;
    uint32_t group;
  };
  // Rows are in asset order, with the hole skipped. Names lose only their last extension, so
  // "a.b.wav" becomes "a.b", and "plain" stays whole.
  const Expect expect[] = {{"music", true, true, false, 0.5f, 1},   {"a.b", false, false, false, 1.0f, 0},
                           {"plain", false, true, false, 0.25f, 0}, {"decoded", false, false, true, 1.0f, 1},
                           {"later", false, false, false, 1.0f, 0},
                           // Below 100: kind 0 plays as a WAV; the others count as streamed but get no file.
                           {"zero", false, false, false, 1.0f, 0},   {"five", true, true, false, 1.0f, 0}};
  for (int32_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const AudioSound* s = Sound_Get(i);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(Sound_GetName(i), expect[i].name);
    EXPECT_EQ(s->streamFromFile, expect[i].streamed);
    EXPECT_EQ(s->compressed, expect[i].compressed);
    EXPECT_EQ(s->decodeOnLoad, expect[i].decodeOnLoad);
    // Exact comparison works because 0.5, 0.25 and 1 have exact float forms.
    EXPECT_EQ(s->gain.current, expect[i].volume);
    EXPECT_EQ(s->audioGroup, expect[i].group);
    EXPECT_EQ(s->length, -1.0f);
  }
  // Only the streamed kind keeps its file, found beside the program.
  ASSERT_NE(Sound_GetFilePath(0), nullptr);
  EXPECT_EQ(std::string(Sound_GetFilePath(0)), m_area.base + "/bundle/music.ogg");
  EXPECT_EQ(Sound_GetFilePath(1), nullptr);
  EXPECT_EQ(Sound_GetFilePath(6), nullptr);
  EXPECT_EQ(Sound_GetType(0), 1);
  EXPECT_EQ(Sound_GetType(1), 0);
  // An index outside the table gives -1, which can't be confused with the types 0 and 1.
  EXPECT_EQ(Sound_GetType(99), -1);

  // Group 0's data went to its sounds by data index; group 1's sounds have none.
  ASSERT_NE(Sound_Get(1)->data, nullptr);
  // The data pointer stands at a four-byte length word, not at the sound bytes; those start 4
  // further on, which is why the comparisons below add 4.
  EXPECT_EQ(GameFile_ReadU32(Sound_Get(1)->data), 5u);
  EXPECT_EQ(std::memcmp(Sound_Get(1)->data + 4, "first", 5), 0);
  EXPECT_EQ(std::memcmp(Sound_Get(2)->data + 4, "second", 6), 0);
  EXPECT_EQ(Sound_Get(4)->data, nullptr);  // entry 2 has no data
  // Asset 0 has data index 0, just like asset 1, but belongs to group 1. Matching on the index
  // alone would wrongly give it "first".
  EXPECT_EQ(Sound_Get(0)->data, nullptr);

  EXPECT_EQ(AudioGroup_Count(), 2);
  EXPECT_STREQ(AudioGroup_GetName(1), "music");
  EXPECT_STREQ(AudioGroup_GetName(7), "<undefined>");
  EXPECT_EQ(AudioGroup_CountSounds(1), 2);
  std::vector<int32_t> list;
  AudioGroup_ListSounds(0, &list);
  // The list holds asset indices in ascending order. Assets 0 and 3 are missing because they are
  // in group 1.
  EXPECT_EQ(list, (std::vector<int32_t>{1, 2, 4, 5, 6}));

  EXPECT_EQ(Sound_FindByName("plain"), 2);
  // The whole stored name has to match: "a" does not find "a.b".
  EXPECT_EQ(Sound_FindByName("a"), -1);
  EXPECT_EQ(Sound_CountAll(), 7);
}

// The reverse of the load order used above: the group exists before its sound, and must still
// count it.
TEST_F(SoundChunks, GroupsCollectSoundsWhicheverChunkComesFirst) {
  DataFileWriter w;
  writeAudioGroupChunk(w, {"default", "sfx"});
  SoundChunkFields sounds;
  sounds.entries = {SoundEntryFields{"x.wav", 101, 1.0f, 1, 0}};
  writeSoundChunk(w, sounds);
  ChunkImage file(w);
  GameFileError error;
  ASSERT_TRUE(AudioGroup_Load(file.image, file.Chunk("AGRP"), &error));
  ASSERT_TRUE(Sound_Load(file.image, file.Chunk("SOND"), &error));
  EXPECT_EQ(AudioGroup_CountSounds(1), 1);
}

// Broken lists: the whole chunk is refused and nothing is added.
TEST_F(SoundChunks, BrokenListsAreRefusedWithTheEntryNamed) {
  struct Case {
    const char* name;
    const char* tag;
    size_t patchAt;  // from the chunk's data start
    uint32_t value;
    const char* message;
  };
  // A list is a four-byte count followed by four-byte entry offsets, so patchAt 0 hits the count,
  // 4 the first entry and 8 the second. The group count 0x40000000 times 4 is 2^32, which wraps to
  // 0 in 32 bits, so a size check done in 32 bits would let it through.
  const Case cases[] = {
      {"sound count past the end", "SOND", 0, 1000, "Sound list of 1000 entries runs past the end of the file"},
      {"sound entry outside", "SOND", 4, 0xFFFFFF00u, "sound entry 0 lies outside the file"},
      {"group count past the end", "AGRP", 0, 0x40000000u, "Audio group list of 1073741824 entries runs past"},
      {"group entry outside", "AGRP", 8, 0x7FFFFFF0u, "audio group entry 1 lies outside the file"},
      {"data count past the end", "AUDO", 0, 77, "Audio data list of 77 entries runs past"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per case, so each round clears the tables itself before
    // expecting zero counts.
    soundtest::ResetSoundTables();
    DataFileWriter w;
    SoundChunkFields sounds;
    sounds.entries = {SoundEntryFields{"s.wav", 101, 1.0f, 0, 0}};
    writeSoundChunk(w, sounds);
    writeAudioGroupChunk(w, {"default", "sfx"});
    writeAudioDataChunk(w, {Bytes("data")});
    std::vector<uint8_t> bytes = w.build();
    const size_t at = w.chunkDataOffset(c.tag) + c.patchAt;
    // Writes the value lowest byte first: 1000, or 0x3E8, becomes E8 03 00 00.
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(c.value >> (8 * i));
    ChunkImage file(bytes);
    GameFileError error;
    bool ok;
    // Only the reader of the patched chunk runs, so any asset or group counted below could only
    // come from the refused list.
    if (std::strcmp(c.tag, "SOND") == 0) ok = Sound_Load(file.image, file.Chunk("SOND"), &error);
    else if (std::strcmp(c.tag, "AGRP") == 0) ok = AudioGroup_Load(file.image, file.Chunk("AGRP"), &error);
    else ok = AudioData_Load(file.image.Base(), file.image.End(), file.Chunk("AUDO").dataOffset, 0, &error);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.what.find(c.message), std::string::npos) << error.what;
    EXPECT_EQ(Sound_AssetCount(), 0);
    EXPECT_EQ(AudioGroup_Count(), 0);
  }
}

// An audio data entry whose length runs past the file gives its sound no data
// and is named on standard output; the other entries still attach.
TEST_F(SoundChunks, DataEntryRunningPastTheFileGetsNoData) {
  DataFileWriter w;
  SoundChunkFields sounds;
  sounds.entries = {SoundEntryFields{"a.wav", 101, 1.0f, 0, 0}, SoundEntryFields{"b.wav", 101, 1.0f, 0, 1}};
  writeSoundChunk(w, sounds);
  ChunkBuilder& audo = writeAudioDataChunk(w, {Bytes("aaaa"), Bytes("bbbb")});
  (void)audo;
  std::vector<uint8_t> bytes = w.build();
  // The first entry's length word: the entry offset read from the list.
  const size_t list = w.chunkDataOffset("AUDO");
  // Skips the count word to read the first entry's offset, which counts from the start of the file
  // and so indexes bytes directly.
  const uint32_t first = GameFile_ReadU32(bytes.data() + list + 4);
  // Sets the top byte of the length, turning 4 into 0x7F000004, far past the end. The list itself
  // stays valid.
  bytes[first + 3] = 0x7F;
  ChunkImage file(bytes);
  GameFileError error;
  ASSERT_TRUE(Sound_Load(file.image, file.Chunk("SOND"), &error));
  testing::internal::CaptureStdout();
  // One bad entry does not fail the load, unlike a bad count: the result is still true.
  EXPECT_TRUE(AudioData_Load(file.image.Base(), file.image.End(), list, 0, &error));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Audio data entry 0 of group 0 lies outside the file"), std::string::npos) << out;
  EXPECT_EQ(Sound_Get(0)->data, nullptr);
  ASSERT_NE(Sound_Get(1)->data, nullptr);
}

TEST_F(SoundChunks, GroupFileAttachesItsEntries) {
  SoundEntry e;
  e.fileName = "g0.wav";
  e.audioGroup = 2;
  // Index 1 picks "one!", the second entry, so a reader that ignored the index would attach "zero"
  // and fail the comparison.
  e.dataIndex = 1;
  Sound_Add(e);
  const std::vector<uint8_t> file = buildAudioGroupFile({Bytes("zero"), Bytes("one!")});
  GameFileError error;
  ASSERT_TRUE(AudioGroup_AttachFile(2, file.data(), file.data() + file.size(), 16, &error));
  ASSERT_NE(Sound_Get(0)->data, nullptr);
  EXPECT_EQ(std::memcmp(Sound_Get(0)->data + 4, "one!", 4), 0);
  // A cut file is refused.
  EXPECT_FALSE(AudioGroup_AttachFile(2, file.data(), file.data() + 18, 16, &error));
}

TEST_F(SoundChunks, ReadersReadNothingWithAudioOff) {
  DataFileWriter w;
  SoundChunkFields sounds;
  sounds.entries = {SoundEntryFields{"a.wav", 101, 1.0f, 0, 0}};
  writeSoundChunk(w, sounds);
  writeAudioGroupChunk(w, {"default"});
  ChunkImage file(w);
  GameFileError error;
  // A process-wide switch, turned back on before the remaining checks. The two checks between are
  // EXPECT, not ASSERT, so a failure can't leave the test early with audio still off.
  Sound_SetAudioEnabled(false);
  EXPECT_FALSE(Sound_Load(file.image, file.Chunk("SOND"), &error));
  EXPECT_FALSE(AudioGroup_Load(file.image, file.Chunk("AGRP"), &error));
  Sound_SetAudioEnabled(true);
  // With audio off the readers return false but leave the error empty, which is how a caller can
  // tell this from a broken chunk.
  EXPECT_TRUE(error.what.empty());
  EXPECT_EQ(Sound_AssetCount(), 0);
  EXPECT_EQ(AudioGroup_Count(), 0);
}

}  // namespace
