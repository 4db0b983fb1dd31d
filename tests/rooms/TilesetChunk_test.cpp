// The tileset chunk written by the data file writer and read by the runner's
// reader: fields, holes and lookups; damaged chunks refused with the tileset,
// the fault and its byte offset, leaving an empty table; and every byte of a
// written chunk broken in turn, or the file cut short, never read out of
// bounds; and where a tile lies in the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Background/Background_Main.h"
#include "DataFile/BackgroundChunk.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "Draw/Draw_Texture.h"
#include "Runner/Runner_Load.h"

// Named, so the file-local names stay apart from other test files built in
// the same unity batch.
namespace tilesetchunk_test {
namespace {

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// A written file: a page entry of untrimmed size 160 x 48 (in "TPAG") and the
// tileset chunk; where the chunk's data and entries landed.
struct TilesetFile {
  std::vector<uint8_t> bytes;
  size_t dataAt = 0;                 // of the chunk's data
  std::vector<size_t> entryAt;       // file offsets, 0 for holes
};

TilesetFile Write(const std::function<void(BackgroundChunkFields&, DataFileLabel)>& fill) {
  DataFileWriter w;
  GameHeaderFields h;
  writeGameHeader(w, h);
  ChunkBuilder& t = w.addChunk("TPAG");
  const DataFileLabel entry = w.newLabel();
  t.u32(1).ref(entry).bind(entry);
  for (int16_t v : {0, 0, 160, 48, 0, 0, 160, 48, 160, 48, 0}) t.i16(v);
  BackgroundChunkFields fields;
  fill(fields, entry);
  BackgroundChunkLayout layout;
  writeBackgroundChunk(w, fields, &layout);
  w.addStringTable();
  TilesetFile f;
  f.dataAt = w.chunkDataOffset("BGND");
  f.bytes = w.build();
  for (size_t at : layout.entryAt) f.entryAt.push_back(at ? f.dataAt + at : 0);
  return f;
}

// Three slots {ground, hole, old}: ground a version 2 tileset of 3 tiles x 2
// frames on the page entry, old a version 1 entry without page entry.
TilesetFile ThreeSlots() {
  return Write([](BackgroundChunkFields& f, DataFileLabel entry) {
    BackgroundEntryFields& g = f.add("ts_ground");
    g.transparent = true;
    g.preload = true;
    g.pageEntry = entry;
    g.tileWidth = 16;
    g.tileHeight = 8;
    g.tileHSeparator = 2;
    g.tileVSeparator = 1;
    g.tileColumns = 8;
    g.tileCount = 3;
    g.frameCount = 2;
    g.collisionSprite = 4;
    g.frameLength = 0x100000000ull + 250000;  // both halves of the word count
    g.frames = {0, 0, 1, 2, 5, 0};
    f.addHole();
    BackgroundEntryFields& o = f.add("ts_old");
    o.smooth = true;
    o.version = 1;
  });
}

class TilesetChunkTest : public ::testing::Test {
 protected:
  void SetUp() override { Background_FreeAll(); }
  void TearDown() override {
    Background_FreeAll();
    image.Free();
  }

  // Reads the file's tileset chunk, the image cut to `size` bytes (the
  // chunk's size cut with it). Empty text on success, else the error.
  std::string Load(const std::vector<uint8_t>& bytes, size_t size = SIZE_MAX, uint64_t* offset = nullptr) {
    Background_FreeAll();
    image.Free();
    GameFileError error;
    if (!image.LoadBytes(bytes.data(), bytes.size(), "tilesets.win", &error)) return "load: " + error.Text();
    GameChunkWalker walker(image);
    GameChunk chunk;
    while (walker.Next(&chunk) && !chunk.Is("BGND")) {
    }
    if (!chunk.Is("BGND")) return "no BGND chunk";
    if (size < bytes.size()) {
      image.Free();
      if (!image.LoadBytes(bytes.data(), size, "tilesets.win", &error)) return "load: " + error.Text();
      const size_t end = std::max(size, chunk.dataOffset);
      chunk.size = static_cast<uint32_t>(std::min<size_t>(chunk.size, end - chunk.dataOffset));
    }
    if (Background_Load(image, chunk, &error)) return "";
    if (offset) *offset = error.offset;
    return error.Text().empty() ? "(empty error)" : error.Text();
  }

  GameImage image;
};

TEST_F(TilesetChunkTest, WrittenFieldsReadBackWithHolesAndVersionOneEntries) {
  const TilesetFile file = ThreeSlots();
  ASSERT_EQ(Load(file.bytes), "");

  const CBackground* g = Background_Get(0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->GetWidth(), 160);
  EXPECT_EQ(g->GetHeight(), 48);
  EXPECT_TRUE(g->m_transparent);
  EXPECT_FALSE(g->m_smooth);
  EXPECT_TRUE(g->m_preload);
  EXPECT_EQ(g->m_texture, -1);
  EXPECT_NE(g->m_pTPE, nullptr);
  EXPECT_EQ(g->m_tileWidth, 16);
  EXPECT_EQ(g->m_tileHeight, 8);
  EXPECT_EQ(g->m_tileHSeparator, 2);
  EXPECT_EQ(g->m_tileVSeparator, 1);
  EXPECT_EQ(g->m_tileColumns, 8);
  EXPECT_EQ(g->m_tileCount, 3);
  EXPECT_EQ(g->m_frameCount, 2);
  EXPECT_EQ(g->m_collisionSprite, 4);
  EXPECT_EQ(g->m_frameLength, 0x100000000ull + 250000);
  ASSERT_NE(g->m_pFrames, nullptr);
  // The table stays in the image, right after the entry's 64 bytes.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(g->m_pFrames), image.Base() + file.entryAt[0] + 64);
  std::vector<uint32_t> frames;
  for (uint64_t i = 0; i < 6; ++i) frames.push_back(g->FrameAt(i));
  EXPECT_EQ(frames, (std::vector<uint32_t>{0, 0, 1, 2, 5, 0}));
  // Scripts get the page entry as an opaque handle that finds it again.
  const int64_t handle = g->GetTexture();
  EXPECT_GE(handle, kTextureEntryHandleBase);
  EXPECT_EQ(TextureEntry_FromHandle(handle), g->m_pTPE);
  EXPECT_EQ(g->GetTexture(), handle);

  // Version 1: the tile fields keep their defaults, whatever follows the entry.
  const CBackground* o = Background_Get(2);
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(o->m_smooth);
  EXPECT_EQ(o->m_pTPE, nullptr);
  EXPECT_EQ(o->GetWidth(), 0);
  EXPECT_EQ(o->m_tileCount, 0);
  EXPECT_EQ(o->m_frameCount, 0);
  EXPECT_EQ(o->m_collisionSprite, -1);
  EXPECT_EQ(o->m_pFrames, nullptr);
  EXPECT_EQ(o->GetTexture(), -1);  // no entry: the raw texture, none here

  // The hole and the lookups.
  EXPECT_FALSE(Background_Exists(1));
  EXPECT_EQ(Background_Get(1), nullptr);
  EXPECT_STREQ(Background_GetName(1), "<undefined>");
  EXPECT_STREQ(Background_GetName(3), "<undefined>");
  EXPECT_STREQ(Background_GetName(2), "ts_old");
  EXPECT_EQ(Background_FindByName("ts_old"), 2);
  EXPECT_EQ(Background_FindByName("TS_OLD"), -1);
  std::vector<int32_t> ids{7};
  Background_GetIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{7, 0, 2}));
}

TEST_F(TilesetChunkTest, ReadingAgainReplacesTheTableAndItsNames) {
  ASSERT_EQ(Load(ThreeSlots().bytes), "");
  const TilesetFile one = Write([](BackgroundChunkFields& f, DataFileLabel) { f.add("ts_other"); });
  ASSERT_EQ(Load(one.bytes), "");
  EXPECT_FALSE(Background_Exists(2));
  EXPECT_EQ(Background_FindByName("ts_old"), -1);
  EXPECT_EQ(Background_FindByName("ts_other"), 0);
}

TEST_F(TilesetChunkTest, TheGameDataLoadReadsTheChunkAndStopsAtADamagedOne) {
  TilesetFile file = ThreeSlots();
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(file.bytes.data(), file.bytes.size(), "game.win", &error));
  ASSERT_TRUE(LoadGameChunks(image)) << Runner_GetLoadError();
  EXPECT_EQ(Background_FindByName("ts_ground"), 0);
  EXPECT_EQ(Background_GetWidth(0), 160);

  Put32(file.bytes, file.entryAt[0] + 48, 0x7FFFFFFFu);  // the tile count
  GameImage damaged;
  ASSERT_TRUE(damaged.LoadBytes(file.bytes.data(), file.bytes.size(), "game.win", &error));
  EXPECT_FALSE(LoadGameChunks(damaged));
  EXPECT_NE(Runner_GetLoadError().find("game.win: tileset 0: the frame table"), std::string::npos)
      << Runner_GetLoadError();
  EXPECT_FALSE(Background_Exists(0));
}

// ---------------------------------------------------------------------------
// Damaged chunks

struct DamageCase {
  const char* name;
  // Breaks the written file; gives the byte offset the error must name.
  std::function<size_t(TilesetFile&)> damage;
  const char* expect;  // part of the error text
};

class TilesetDamageTest : public TilesetChunkTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(TilesetDamageTest, GivesTheFaultAndItsOffsetAndAnEmptyTable) {
  TilesetFile file = ThreeSlots();
  const size_t at = GetParam().damage(file);
  ASSERT_EQ(Load(ThreeSlots().bytes), "");  // a full table first
  uint64_t offset = 0;
  const std::string error = Load(file.bytes, SIZE_MAX, &offset);
  EXPECT_NE(error.find(GetParam().expect), std::string::npos) << error;
  EXPECT_NE(error.find("tilesets.win: "), std::string::npos) << error;
  EXPECT_EQ(offset, at) << error;
  std::vector<int32_t> ids;
  Background_GetIds(&ids);
  EXPECT_TRUE(ids.empty());
  EXPECT_FALSE(Background_Exists(0));
}

size_t Entry0(const TilesetFile& f) { return f.entryAt[0]; }

const DamageCase kDamage[] = {
    {"CountBeyondTheChunk",
     [](TilesetFile& f) {
       Put32(f.bytes, f.dataAt, 1000);
       return f.dataAt;
     },
     "lists 1000 tilesets"},
    {"EntryOutsideTheFile",
     [](TilesetFile& f) {
       Put32(f.bytes, f.dataAt + 4, static_cast<uint32_t>(f.bytes.size() - 8));
       return f.bytes.size() - 8;
     },
     "tileset 0: the entry"},
    {"NameOutsideTheFile",
     [](TilesetFile& f) {
       Put32(f.bytes, Entry0(f), 0xFFFFFF00u);
       return Entry0(f);
     },
     "tileset 0: the name at offset 4294967040"},
    {"PageEntryOutsideTheFile",
     [](TilesetFile& f) {
       Put32(f.bytes, Entry0(f) + 16, static_cast<uint32_t>(f.bytes.size() - 10));
       return Entry0(f) + 16;
     },
     "texture page entry"},
    // Even and inside the file, but not one of the page-entry chunk's entries.
    {"PageEntryBetweenListedEntries",
     [](TilesetFile& f) {
       const size_t at = Entry0(f) + 16;
       const uint32_t listed = uint32_t(f.bytes[at]) | uint32_t(f.bytes[at + 1]) << 8 | uint32_t(f.bytes[at + 2]) << 16 |
                               uint32_t(f.bytes[at + 3]) << 24;
       Put32(f.bytes, at, listed + 2);
       return at;
     },
     "is not an entry of the page-entry chunk"},
    {"PageEntryAtAnOddOffset",
     [](TilesetFile& f) {
       Put32(f.bytes, Entry0(f) + 16, 9);
       return Entry0(f) + 16;
     },
     "texture page entry at offset 9"},
    {"FrameCountAboveInt32",
     [](TilesetFile& f) {
       Put32(f.bytes, Entry0(f) + 44, 0x80000000u);
       return Entry0(f) + 44;
     },
     "frame count 2147483648"},
    {"TileCountAboveInt32",
     [](TilesetFile& f) {
       Put32(f.bytes, Entry0(f) + 48, 0xFFFFFFFFu);
       return Entry0(f) + 48;
     },
     "tile count 4294967295"},
    // 0x7FFFFFFF x 0x7FFFFFFF words: 32 bits would wrap to a small size.
    {"FrameTableOfHugeCounts",
     [](TilesetFile& f) {
       Put32(f.bytes, Entry0(f) + 44, 0x7FFFFFFFu);
       Put32(f.bytes, Entry0(f) + 48, 0x7FFFFFFFu);
       return Entry0(f) + 64;
     },
     "frame table of 2147483647 tiles x 2147483647 frames"},
    // 0x40000000 x 4 words: 16 GiB, a 32-bit byte count of 0.
    {"FrameTableWhoseBytesWrap32Bits",
     [](TilesetFile& f) {
       Put32(f.bytes, Entry0(f) + 44, 4);
       Put32(f.bytes, Entry0(f) + 48, 0x40000000u);
       return Entry0(f) + 64;
     },
     "frame table of 1073741824 tiles x 4 frames"},
    {"FrameTablePastTheFileEnd",
     [](TilesetFile& f) {
       Put32(f.bytes, Entry0(f) + 48, static_cast<uint32_t>(f.bytes.size()));
       return Entry0(f) + 64;
     },
     "lies outside the file"},
    // A version 2 header in the file's last 24 bytes: no room for its tile fields.
    {"TileFieldsPastTheFileEnd",
     [](TilesetFile& f) {
       const size_t at = f.bytes.size() - 24;
       for (size_t i = 0; i < 24; i += 4) Put32(f.bytes, at + i, 0);
       Put32(f.bytes, at + 20, 2);
       Put32(f.bytes, f.dataAt + 4, static_cast<uint32_t>(at));
       return at + 24;
     },
     "tileset 0: the tile fields"},
    // The second slot is damaged: the first, read already, goes too.
    {"LaterEntryDamaged",
     [](TilesetFile& f) {
       Put32(f.bytes, f.entryAt[2], 0xFFFFFF00u);
       return f.entryAt[2];
     },
     "tileset 2: the name"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TilesetDamageTest, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

TEST_F(TilesetChunkTest, ChunkTooShortForItsCountIsRefused) {
  TilesetFile file = ThreeSlots();
  uint64_t offset = 0;
  const std::string error = Load(file.bytes, file.dataAt + 2, &offset);
  EXPECT_NE(error.find("no room for the count"), std::string::npos) << error;
  EXPECT_EQ(offset, file.dataAt - 8);
}

// ---------------------------------------------------------------------------
// Mutation pass: each byte of the chunk flipped, set to 0x00, to 0xFF and to
// one more, each 4-byte word set to large values, and the file cut at every
// byte of the chunk. A load either succeeds with
// frame tables inside the image or fails with a message; never a read out of
// bounds (run under the sanitizers).

void ExpectInsideImage(const GameImage& image) {
  std::vector<int32_t> ids;
  Background_GetIds(&ids);
  for (int32_t id : ids) {
    const CBackground* b = Background_Get(id);
    const uint64_t words = static_cast<uint64_t>(b->m_tileCount) * static_cast<uint64_t>(b->m_frameCount);
    ASSERT_GE(b->m_tileCount, 0);
    ASSERT_GE(b->m_frameCount, 0);
    if (words == 0) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(b->m_pFrames);
    ASSERT_GE(p, image.Base());
    ASSERT_LE(p + 4 * words, image.End());
    uint32_t sum = 0;
    for (uint64_t i = 0; i < words; ++i) sum += b->FrameAt(i);  // touched, for the sanitizers
    (void)sum;
  }
}

TEST_F(TilesetChunkTest, EveryByteBrokenOrCutGivesATableOrAnError) {
  const TilesetFile file = ThreeSlots();
  const size_t end = file.entryAt[2] + 24;
  int failures = 0;
  for (size_t at = file.dataAt; at < end; ++at) {
    for (int how = 0; how < 4; ++how) {
      std::vector<uint8_t> bytes = file.bytes;
      const uint8_t was = bytes[at];
      bytes[at] = how == 0 ? static_cast<uint8_t>(~was) : how == 1 ? 0x00 : how == 2 ? 0xFF : static_cast<uint8_t>(was + 1);
      uint64_t offset = 0;
      const std::string error = Load(bytes, SIZE_MAX, &offset);
      if (error.empty()) {
        ExpectInsideImage(image);
      } else {
        ++failures;
        EXPECT_EQ(error.find("(empty error)"), std::string::npos) << "byte " << at;
        EXPECT_FALSE(Background_Exists(0)) << "byte " << at;
      }
    }
  }
  EXPECT_GT(failures, 0);
  // Offsets, counts and sizes far out of range, word by word (the words of
  // the chunk lie on 4-byte boundaries of the file).
  for (size_t at = file.dataAt; at + 4 <= end; at += 4) {
    for (const uint32_t word : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x40000000u, 0x00010000u}) {
      std::vector<uint8_t> bytes = file.bytes;
      Put32(bytes, at, word);
      const std::string error = Load(bytes);
      if (error.empty()) {
        ExpectInsideImage(image);
      } else {
        EXPECT_EQ(error.find("(empty error)"), std::string::npos) << "word at " << at << " = " << word;
        EXPECT_FALSE(Background_Exists(0)) << "word at " << at << " = " << word;
      }
    }
  }
  for (size_t size = file.dataAt; size <= end; ++size) {
    const std::string error = Load(file.bytes, size);
    if (error.empty()) ExpectInsideImage(image);
    if (size < end) {
      EXPECT_NE(error, "") << "cut at " << size;
    }
  }
}

// ---------------------------------------------------------------------------
// Tile geometry

struct OriginCase {
  const char* name;
  int32_t tileWidth, tileHeight, hSeparator, vSeparator, columns;
  uint32_t tile;
  bool placed;
  int32_t x, y;
};

class TileOriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(TileOriginTest, ColumnAndRowWithSeparatorsOrNothing) {
  const OriginCase& c = GetParam();
  CBackground b;
  b.m_tileWidth = c.tileWidth;
  b.m_tileHeight = c.tileHeight;
  b.m_tileHSeparator = c.hSeparator;
  b.m_tileVSeparator = c.vSeparator;
  b.m_tileColumns = c.columns;
  int32_t x = -7, y = -7;
  ASSERT_EQ(b.TileOrigin(c.tile, &x, &y), c.placed);
  if (c.placed) {
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

const OriginCase kOrigins[] = {
    // Tile 9 of 8 columns: column 1 of the second row, 20 + 2 across.
    {"SecondRowColumnOne", 16, 16, 2, 3, 8, 9, true, 22, 25},
    {"FirstTileSitsInsideItsSeparators", 16, 8, 2, 1, 8, 0, true, 2, 1},
    {"LastColumn", 10, 10, 0, 0, 4, 7, true, 30, 10},
    {"NoColumnsDrawsNothing", 16, 16, 0, 0, 0, 9, false, 0, 0},
    {"NegativeColumnsDrawNothing", 16, 16, 0, 0, -3, 9, false, 0, 0},
    {"PlaceBeyondInt32DrawsNothing", 0x40000000, 16, 0, 0, 4, 3, false, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, TileOriginTest, ::testing::ValuesIn(kOrigins),
                         [](const ::testing::TestParamInfo<OriginCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tilesetchunk_test
