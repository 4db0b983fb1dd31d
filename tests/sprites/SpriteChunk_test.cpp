// The sprite chunk read through the runner's reader: the entry layouts and
// bodies, masks against frames, frame wrapping, Free, the table's names; and
// damaged chunks refused with the sprite, the fault and its byte offset.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DataFile/VectorData.h"
#include "Runner/Runner_Load.h"
#include "Sprite/Sprite_NineSlice.h"
#include "Sprite/Sprite_Runtime.h"
#include "sprites/SpriteFixtures.h"

namespace {

using spritetest::PageEntry;
using spritetest::Get32;
using spritetest::Put32;
using spritetest::SpriteFile;
using spritetest::SpriteTableTest;

// Rows are padded to whole bytes, so a 9 x 2 mask takes 2 bytes a row and 4 in all, and a 10 x 4
// one takes 8. Every byte holds the same fill, so reading one byte is enough to tell which mask
// was found.
std::vector<uint8_t> Mask(int32_t width, int32_t height, uint8_t fill) {
  return std::vector<uint8_t>(static_cast<size_t>((width + 7) / 8 * height), fill);
}

// ---------------------------------------------------------------------------
// Layouts

struct LayoutCase {
  // Becomes part of the generated test name, where only letters, digits and underscores may stand.
  const char* name;
  SpriteLayout layout;
  // 0 for the two layouts without a versioned header; the flags below follow from it.
  int32_t version;
  bool speedRead;      // the versioned header's speed and kind
  bool sequenceRead;   // version 2 and up
  bool nineSliceRead;  // version 3 and up
};

// Adds a parameter to the shared fixture, so the test body runs once per LayoutCase while the
// plain tests keep using the fixture without one.
class SpriteLayoutTest : public SpriteTableTest, public ::testing::WithParamInterface<LayoutCase> {};

// Every layout is given the same full set of fields, also those it has no room for. What a layout
// cannot carry must then read back as a default or as null, and must not shift the fields that
// come after it.
TEST_P(SpriteLayoutTest, HeaderFramesAndMasksReadBackAtTheLayoutsBody) {
  const LayoutCase c = GetParam();
  SpriteFile file;
  SpriteChunkFields f;
  SpriteEntryFields& s = f.add("spr_paddle");
  s.layout = c.layout;
  s.version = c.version;
  s.width = 10;
  s.height = 4;
  s.bboxLeft = 1;
  s.bboxTop = 2;
  s.bboxRight = 8;
  s.bboxBottom = 3;
  s.transparent = false;
  s.smooth = true;
  s.preload = false;
  s.bboxMode = 2;
  s.collisionKind = 0;
  s.xOrigin = 3;
  s.yOrigin = 1;
  s.speed = 12.5f;
  s.speedKind = 1;
  s.sequence = std::vector<uint8_t>{0xAB, 0xCD};
  s.nineSlice = SpriteNineSliceFields{2, 3, 4, 5, true, {1, 2, 3, 4, 0}};
  // The entries differ only in x, which is enough to show below that frame 0 and frame 1 keep
  // their order.
  s.frames = {file.Entry(PageEntry{.x = 5}), file.Entry(PageEntry{.x = 6})};
  // At 10 x 4 each mask is 8 bytes, so index 7 checked below is the last byte of the second mask.
  // A wrong row size or mask stride would make it read something else.
  s.masks = {Mask(10, 4, 0x11), Mask(10, 4, 0x22)};
  // Load gives the error text, so an empty string means the chunk was accepted. The assertion has
  // to stop the test here, since the table is read right after.
  ASSERT_EQ(Load(file, f), "");

  const CSprite* p = Sprite_Get(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->m_width, 10);
  EXPECT_EQ(p->m_height, 4);
  // Stored left, right, bottom, top; kept as a box.
  EXPECT_EQ(p->m_bboxLeft, 1);
  EXPECT_EQ(p->m_bboxTop, 2);
  EXPECT_EQ(p->m_bboxRight, 8);
  EXPECT_EQ(p->m_bboxBottom, 3);
  EXPECT_FALSE(p->m_transparent);
  EXPECT_TRUE(p->m_smooth);
  EXPECT_FALSE(p->m_preload);
  EXPECT_EQ(p->m_bboxMode, 2);
  EXPECT_EQ(p->m_collisionKind, 0);
  EXPECT_EQ(p->m_xOrigin, 3);
  EXPECT_EQ(p->m_yOrigin, 1);
  EXPECT_TRUE(p->m_fromGameData);
  EXPECT_EQ(p->m_type, SPRITE_TYPE_BITMAP);
  ASSERT_EQ(p->m_numb, 2);
  EXPECT_EQ(SpritePageEntry_Read(p->GetFramePageEntry(0)).x, 5);
  EXPECT_EQ(SpritePageEntry_Read(p->GetFramePageEntry(1)).x, 6);
  ASSERT_NE(p->GetFrameMask(1), nullptr);
  EXPECT_EQ(p->GetFrameMask(0)[0], 0x11);
  EXPECT_EQ(p->GetFrameMask(1)[7], 0x22);
  // Corners from the origin (3, 1): the farthest is (10, 4), 7 x 3 away.
  EXPECT_EQ(p->m_cullRadius, 8);
  // Without the versioned header the sprite plays at 30 with kind 0, whatever the fields above
  // asked for.
  EXPECT_FLOAT_EQ(p->m_playbackSpeed, c.speedRead ? 12.5f : 30.0f);
  EXPECT_EQ(p->m_playbackSpeedType, c.speedRead ? 1 : 0);
  if (c.sequenceRead) {
    ASSERT_NE(p->m_pSequenceRecord, nullptr);
    EXPECT_EQ(p->m_pSequenceRecord[0], 0xAB);
  } else {
    EXPECT_EQ(p->m_pSequenceRecord, nullptr);
  }
  // The block becomes the sprite's nine-slice object, marked for a build.
  const CNineSliceData* n = p->m_pNineSliceData;
  // Presence has to agree with the layout in both directions: a missing block in version 3 fails,
  // and so does an object made for an older layout.
  ASSERT_EQ(n != nullptr, c.nineSliceRead);
  if (n) {
    EXPECT_TRUE(n->m_enabled);
    EXPECT_TRUE(n->m_rebuild);
    EXPECT_EQ(n->m_kind, OBJECT_KIND_NINESLICE);
    // Gathered into one list in the order left, top, right, bottom, then the five tile modes, so
    // that a swapped pair shows up in a single readable failure.
    const std::vector<int32_t> read = {n->m_left,         n->m_top,          n->m_right,
                                       n->m_bottom,       n->m_tileModes[0], n->m_tileModes[1],
                                       n->m_tileModes[2], n->m_tileModes[3], n->m_tileModes[4]};
    EXPECT_EQ(read, (std::vector<int32_t>{2, 3, 4, 5, 1, 2, 3, 4, 0}));
  }
  EXPECT_STREQ(p->m_pName, "spr_paddle");
  EXPECT_EQ(p->m_index, 0);
}

// The last argument turns each case's name into the test's suffix, so a failure names the layout
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Layouts, SpriteLayoutTest,
                         ::testing::Values(LayoutCase{"plain", SpriteLayout::Plain, 0, false, false, false},
                                           LayoutCase{"countWord", SpriteLayout::PlainCountWord, 0, false, false, false},
                                           LayoutCase{"v1", SpriteLayout::Versioned, 1, true, false, false},
                                           LayoutCase{"v2", SpriteLayout::Versioned, 2, true, true, false},
                                           LayoutCase{"v3", SpriteLayout::Versioned, 3, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Masks against frames, frame wrapping

TEST_F(SpriteTableTest, MaskCountDecidesBetweenOneMaskPerFrameAndTheFirstForAll) {
  struct Case {
    size_t masks;
    bool expectMask;
    uint8_t frame2;  // first byte of frame 2's mask
  };
  const Case cases[] = {{3, true, 0x03}, {1, true, 0x01}, {2, true, 0x01}, {0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masks);
    SpriteFile file;
    SpriteChunkFields f;
    SpriteEntryFields& s = f.add("spr");
    s.width = 9;  // two bytes a row
    s.height = 2;
    // Frames without an entry are enough here, because masks are counted and stored apart from the
    // page entries.
    s.frames = {std::nullopt, std::nullopt, std::nullopt};
    // Fills start at 1, so mask 0 is all 0x01 and mask 2 all 0x03, and no mask can be mistaken for
    // zeroed memory.
    for (size_t i = 0; i < c.masks; ++i) s.masks.push_back(Mask(9, 2, static_cast<uint8_t>(i + 1)));
    ASSERT_EQ(Load(file, f), "");
    const CSprite* p = Sprite_Get(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_maskCount, static_cast<int32_t>(c.masks));
    if (!c.expectMask) {
      EXPECT_EQ(p->GetFrameMask(2), nullptr);
      EXPECT_TRUE(p->m_separateMasks);  // left as it was
      continue;
    }
    ASSERT_NE(p->GetFrameMask(2), nullptr);
    EXPECT_EQ(p->GetFrameMask(2)[0], c.frame2);
    EXPECT_EQ(p->GetFrameMask(2)[3], c.frame2);  // the whole 4-byte mask
    EXPECT_EQ(p->GetFramePageEntry(2), nullptr);  // offset 0: no entry
  }
}

TEST_F(SpriteTableTest, FrameIndicesWrapIntoTheFrameCount) {
  SpriteFile file;
  SpriteChunkFields f;
  SpriteEntryFields& s = f.add("spr");
  s.width = s.height = 8;
  // Each frame carries its number twice, as x = 100 + i in its page entry and as the fill of its
  // mask, so both lookups can be checked against the same expected index.
  for (int16_t i = 0; i < 4; ++i) {
    s.frames.push_back(file.Entry(PageEntry{.x = static_cast<int16_t>(100 + i)}));
    s.masks.push_back(Mask(8, 8, static_cast<uint8_t>(i)));
  }
  ASSERT_EQ(Load(file, f), "");
  const CSprite* p = Sprite_Get(0);
  ASSERT_NE(p, nullptr);
  // Negative indices count back from the end: -5 with 4 frames is -5 + 8 = 3. The language's own
  // remainder would give -1 there, so a bare % is not enough. 9 wraps to 1, and both 4 and -4 land
  // on 0.
  const std::pair<int32_t, int16_t> cases[] = {{-1, 3}, {9, 1}, {0, 0}, {-4, 0}, {-5, 3}, {4, 0}};
  for (const auto& [frame, expected] : cases) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(p->WrapFrame(frame), expected);
    EXPECT_EQ(SpritePageEntry_Read(p->GetFramePageEntry(frame)).x, 100 + expected);
    EXPECT_EQ(p->GetFrameMask(frame)[0], expected);
  }
}

// Freeing does not return the sprite to its new state as a whole. The size becomes 1 x 1 rather
// than 0 x 0, frames and masks go, and the collision kind becomes the precise one, while playback
// speed, speed kind and the game data mark stay as loaded.
TEST_F(SpriteTableTest, FreeEmptiesTheSpriteButKeepsItsSpeed) {
  SpriteFile file;
  SpriteChunkFields f;
  SpriteEntryFields& s = f.add("spr");
  s.width = 16;
  s.height = 8;
  s.speed = 7;
  s.speedKind = 1;
  s.collisionKind = 0;
  s.frames = {file.Entry(PageEntry{})};
  s.masks = {Mask(16, 8, 0xFF)};
  ASSERT_EQ(Load(file, f), "");
  CSprite* p = Sprite_Get(0);
  ASSERT_NE(p, nullptr);
  p->Free();
  EXPECT_EQ(p->m_width, 1);
  EXPECT_EQ(p->m_height, 1);
  EXPECT_EQ(p->m_numb, 0);
  EXPECT_EQ(p->GetFrameMask(0), nullptr);
  EXPECT_EQ(p->GetFramePageEntry(0), nullptr);
  EXPECT_EQ(p->m_collisionKind, SPRITE_COLLISION_PRECISE);
  EXPECT_FLOAT_EQ(p->m_playbackSpeed, 7);
  EXPECT_EQ(p->m_playbackSpeedType, 1);
  EXPECT_TRUE(p->m_fromGameData);
}

// Built by hand, without a chunk or table, to reach the case where a sprite has texture slots but
// no page entries. Indices wrap as for loaded frames: with 3 slots, -1 gives the last and 4 gives
// slot 1.
TEST(SpriteFrames, FrameTexturesAreTheFramesOwnSlotsWithoutPageEntries) {
  CSprite s;
  s.ResetToNew();
  s.m_numb = 3;
  // Plain numbers with no textures made for them, which is why the list has to be emptied before
  // the sprite goes out of scope.
  s.m_textures = {7, 8, 9};
  EXPECT_EQ(s.GetFrameTexture(-1), 9);
  EXPECT_EQ(s.GetFrameTexture(4), 8);
  EXPECT_EQ(s.GetFrameTextureSlot(0), 7);
  // The slots are still listed, so the -1 comes from the type alone.
  s.m_type = SPRITE_TYPE_VECTOR;
  EXPECT_EQ(s.GetFrameTexture(0), -1);
  s.m_type = SPRITE_TYPE_BITMAP;
  // The type is set back first, so that here the missing frames are the only cause of the -1.
  s.m_numb = 0;
  EXPECT_EQ(s.GetFrameTexture(0), -1);
  s.m_textures.clear();  // no slots to free here
}

// ---------------------------------------------------------------------------
// Vector and skeleton bodies: read up to their data

TEST_F(SpriteTableTest, VectorAndSkeletonBodiesKeepTheirPagesAndData) {
  SpriteFile file;
  SpriteChunkFields f;
  SpriteEntryFields& v = f.add("spr_vector");
  v.type = SPRITE_TYPE_VECTOR;
  v.vectorVersion = 8;
  v.frames = {file.Entry(PageEntry{.x = 1}), file.Entry(PageEntry{.x = 2})};
  VectorDataSpec shapes;
  shapes.version = 8;
  shapes.shape(1).fills.push_back(VectorFillSpec::Solid(0xFF0000FFu));
  shapes.items[0].shape.polygons.push_back({{0, 0, 4, 0, 4, 4}, 0});
  shapes.frames.push_back({{VectorEntrySpec{}}});
  // Kept apart from the entry because the same spec is changed to version 7 below, while the first
  // sprite must still be compared with its version 8 bytes.
  const std::vector<uint8_t> body8 = makeVectorData(shapes);
  v.body = body8;
  SpriteEntryFields& old = f.add("spr_old_vector");
  old.type = SPRITE_TYPE_VECTOR;
  old.vectorVersion = 7;  // no page list
  shapes.version = 7;
  old.body = makeVectorData(shapes);
  SpriteEntryFields& k = f.add("spr_skeleton");
  k.type = SPRITE_TYPE_SKELETON;
  k.frames = {file.Entry(PageEntry{.x = 3}), file.Entry(PageEntry{.x = 4})};
  // Two page records for two page entries, which satisfies the check that a version 3 block has no
  // more pages than entries.
  k.body = makeSkeletonBlock(3, "{}", "atlas", {{64, 32, 0}, {16, 16, 0}});
  SpriteEntryFields& single = f.add("spr_single_page");
  single.type = SPRITE_TYPE_SKELETON;
  // A version 1 block with one page record and no page entries at all still loads.
  single.body = makeSkeletonBlock(1, "{}", "a", {{8, 8, 0}});
  ASSERT_EQ(Load(file, f), "");

  const CSprite* vector = Sprite_Get(0);
  ASSERT_NE(vector, nullptr);
  EXPECT_EQ(vector->m_type, SPRITE_TYPE_VECTOR);
  ASSERT_EQ(vector->m_ppTPE.size(), 2u);
  EXPECT_EQ(SpritePageEntry_Read(vector->m_ppTPE[1]).x, 2);
  ASSERT_NE(vector->m_pVectorData, nullptr);
  EXPECT_EQ(vector->m_pVectorData[0], body8[0]);
  // The frame count comes from the one frame in the vector data, not from the two page entries.
  EXPECT_EQ(vector->m_numb, 1);
  ASSERT_NE(vector->m_pVectorShapes, nullptr);
  EXPECT_EQ(vector->GetFramePageEntry(0), nullptr);  // fill pictures are not frames
  ASSERT_NE(Sprite_Get(1), nullptr);
  EXPECT_TRUE(Sprite_Get(1)->m_ppTPE.empty());
  EXPECT_EQ(Sprite_Get(1)->m_pVectorData[4], 7);

  const CSprite* skeleton = Sprite_Get(2);
  ASSERT_NE(skeleton, nullptr);
  // A fixed count, independent of the two atlas pages. That is why index 2 below gives null
  // instead of wrapping round to page 0.
  EXPECT_EQ(skeleton->m_numb, SPRITE_SKELETON_FRAMES);
  EXPECT_EQ(skeleton->m_skeletonVersion, 3u);
  EXPECT_EQ(SpritePageEntry_Read(skeleton->GetFramePageEntry(1)).x, 4);
  EXPECT_EQ(skeleton->GetFramePageEntry(2), nullptr);  // past the atlas pages
  ASSERT_NE(skeleton->m_pSkeletonBlock, nullptr);
  EXPECT_EQ(skeleton->m_pSkeletonBlock[0], 3);
  ASSERT_NE(Sprite_Get(3), nullptr);
  EXPECT_EQ(Sprite_Get(3)->m_skeletonVersion, 1u);
}

// ---------------------------------------------------------------------------
// The table's names

TEST_F(SpriteTableTest, HolesStayEmptyAndNamesFindTheirSlots) {
  SpriteFile file;
  SpriteChunkFields f;
  f.add("spr_a");
  f.addHole();
  f.add("spr_c");
  f.entries.emplace_back(SpriteEntryFields{});  // no name
  ASSERT_EQ(Load(file, f), "");
  EXPECT_EQ(Sprite_Count(), 4);
  EXPECT_EQ(Sprite_CountUsed(), 3);
  EXPECT_FALSE(Sprite_Exists(1));
  EXPECT_TRUE(Sprite_Exists(3));
  EXPECT_FALSE(Sprite_Exists(4));
  EXPECT_FALSE(Sprite_Exists(-1));
  EXPECT_EQ(Sprite_Find("spr_c"), 2);
  EXPECT_EQ(Sprite_Find("spr_b"), -1);
  EXPECT_STREQ(Sprite_GetName(0), "spr_a");
  EXPECT_STREQ(Sprite_GetName(1), "<undefined>");
  EXPECT_STREQ(Sprite_GetName(3), "<undefined>");
  EXPECT_STREQ(Sprite_GetName(99), "<undefined>");
  std::vector<int32_t> ids;
  Sprite_ListIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 2, 3}));
  // The table holds its own copy of the name.
  EXPECT_FALSE(image.Contains(Sprite_Get(0)->m_pName));
}

TEST_F(SpriteTableTest, DeletingASpriteKeepsTheNameEntryOfAnotherSpriteOfThatName) {
  SpriteFile file;
  SpriteChunkFields f;
  f.add("spr_twice");
  f.add("spr_twice");
  ASSERT_EQ(Load(file, f), "");
  EXPECT_EQ(Sprite_Find("spr_twice"), 1);  // the later entry holds the name
  EXPECT_TRUE(Sprite_Delete(0));
  // Slot 0 had the same name but no longer held the name entry, so deleting it must leave the
  // lookup of sprite 1 alone.
  EXPECT_EQ(Sprite_Find("spr_twice"), 1);
  EXPECT_TRUE(Sprite_Delete(1));
  EXPECT_EQ(Sprite_Find("spr_twice"), -1);
}

// ---------------------------------------------------------------------------
// Damaged chunks

struct Damage {
  // Shown in the trace when the case fails.
  const char* name;
  // Changes the built file; gets the chunk's data offset and the layout.
  std::function<void(std::vector<uint8_t>&, size_t chunk, const SpriteChunkLayout&)> apply;
  const char* message;  // part of the error text
  // Expected error offset from the chunk data, or ~0 for any.
  std::function<uint64_t(size_t chunk, const SpriteChunkLayout&)> offset;
};

// Each case spoils a few words of an otherwise good file and expects the refusal to name the
// sprite and the fault, and to point at the right byte. That byte is sometimes the word that holds
// the bad value and sometimes the place it leads to.
TEST_F(SpriteTableTest, DamagedChunksFailWithTheSpriteTheFaultAndItsOffset) {
  // The layout's positions count from the chunk's data, so the chunk offset is added to get a file
  // position. In the entry the cases use the name offset at +0, width at +4, height at +8 and the
  // type at +64.
  const auto entry = [](size_t chunk, const SpriteChunkLayout& l) { return chunk + l.entryAt[0]; };
  // With two frames the body holds the frame count at +0, the page-entry offsets at +4 and +8, the
  // mask count at +12 and the first mask byte at +16. Changing the number of frames below would
  // move the last two. The nine-slice and sequence offsets are the words at -4 and -8, just before
  // the body.
  const auto body = [](size_t chunk, const SpriteChunkLayout& l) { return chunk + l.bodyAt[0]; };
  const Damage cases[] = {
      {"count past the chunk", [](auto& b, size_t c, auto&) { Put32(b, c, 1000); }, "sprite chunk lists 1000 sprites",
       [](size_t c, auto&) { return c; }},
      {"entry outside the file", [](auto& b, size_t c, auto&) { Put32(b, c + 4, 0x7ffffff0); },
       "sprite 0: entry header", [](size_t, auto&) { return uint64_t{0x7ffffff0}; }},
      {"name outside the file", [&](auto& b, size_t c, auto& l) { Put32(b, entry(c, l), 0xfffffff0); },
       "sprite 0: name at offset 4294967280", entry},
      {"negative width", [&](auto& b, size_t c, auto& l) { Put32(b, entry(c, l) + 4, 0xffffffff); },
       "sprite 0: frame size -1 x 2", [&](size_t c, auto& l) { return entry(c, l) + 4; }},
      {"unknown type", [&](auto& b, size_t c, auto& l) { Put32(b, entry(c, l) + 64, 7); }, "sprite 0: unknown sprite type 7",
       [&](size_t c, auto& l) { return entry(c, l) + 64; }},
      {"frame count past the file", [&](auto& b, size_t c, auto& l) { Put32(b, body(c, l), 0x10000000); },
       "sprite 0: page-entry offset list", [&](size_t c, auto& l) { return body(c, l) + 4; }},
      {"frame count too large", [&](auto& b, size_t c, auto& l) { Put32(b, body(c, l), 0x80000000u); },
       "sprite 0: frame count 2147483648 is too large", body},
      {"page entry outside the file", [&](auto& b, size_t c, auto& l) { Put32(b, body(c, l) + 8, 0x40000000); },
       "sprite 0: frame 1: page entry at offset 1073741824", [&](size_t c, auto& l) { return body(c, l) + 8; }},
      // Inside the file but not one of the page-entry chunk's entries: half
      // way into a listed one (misaligned), or just past its start.
      {"page entry off an entry's start",
       [&](auto& b, size_t c, auto& l) { Put32(b, body(c, l) + 8, Get32(b, body(c, l) + 4) + 1); },
       "sprite 0: frame 1: page-entry offset", [&](size_t c, auto& l) { return body(c, l) + 8; }},
      {"page entry between listed entries",
       [&](auto& b, size_t c, auto& l) { Put32(b, body(c, l) + 4, Get32(b, body(c, l) + 4) + 2); },
       "sprite 0: frame 0: page-entry offset", [&](size_t c, auto& l) { return body(c, l) + 4; }},
      {"negative mask count", [&](auto& b, size_t c, auto& l) { Put32(b, body(c, l) + 12, 0xffffffff); },
       "sprite 0: mask count -1 is negative", [&](size_t c, auto& l) { return body(c, l) + 12; }},
      {"masks past the file", [&](auto& b, size_t c, auto& l) { Put32(b, body(c, l) + 12, 0x01000000); },
       "sprite 0: 16777216 masks of 4 bytes", [&](size_t c, auto& l) { return body(c, l) + 16; }},
      {"masks too large to count", [&](auto& b, size_t c, auto& l) {
         // A row of 0x01000000 pixels is 2097152 bytes, and 419430400 rows make 879609302220800
         // bytes a mask. Times 0x41000000 masks that is an exact multiple of 2 to the 64th, so a
         // plain 64-bit product wraps to 0 and would seem to fit any file. The check has to catch
         // the size without relying on that product.
         Put32(b, entry(c, l) + 4, 0x01000000);  // width
         Put32(b, entry(c, l) + 8, 0x19000000);  // height
         Put32(b, body(c, l) + 12, 0x41000000);
       },
       "sprite 0: 1090519040 masks of 879609302220800 bytes do not fit the file",
       [&](size_t c, auto& l) { return body(c, l) + 16; }},
      {"nine-slice outside the file", [&](auto& b, size_t c, auto& l) { Put32(b, body(c, l) - 4, 0xfffffff0); },
       "sprite 0: nine-slice block", [](size_t, auto&) { return uint64_t{0xfffffff0}; }},
      {"sequence outside the file", [&](auto& b, size_t c, auto& l) { Put32(b, body(c, l) - 8, 0xfffffff0); },
       "sprite 0: internal sequence", [](size_t, auto&) { return uint64_t{0xfffffff0}; }},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    SpriteFile file;
    SpriteChunkFields f;
    SpriteEntryFields& s = f.add("spr");
    // The expected messages depend on this size: 9 x 2 gives the masks of 4 bytes, and the height
    // is the 2 in "-1 x 2".
    s.width = 9;
    s.height = 2;
    s.frames = {file.Entry(PageEntry{}), file.Entry(PageEntry{})};
    s.masks = {Mask(9, 2, 1), Mask(9, 2, 2)};
    // A good sprite after the damaged one, so that the count of 0 below shows the whole chunk is
    // dropped and not just the faulty entry.
    f.add("spr_second");
    SpriteChunkLayout layout;
    size_t chunk = 0;
    std::vector<uint8_t> bytes = file.Build(f, &layout, &chunk);
    // Words are overwritten in place and the length stays the same, so the positions in the layout
    // still hold for the expected offset.
    d.apply(bytes, chunk, layout);
    uint64_t offset = 0;
    const std::string error = Load(bytes, &offset);
    // The message follows the file name directly, so the case's text has to match from its first
    // word, though not to its end.
    EXPECT_NE(error.find(std::string("sprites.win: ") + d.message), std::string::npos) << error;
    EXPECT_NE(error.find("(at byte offset"), std::string::npos) << error;
    // For example, a name outside the file is reported at the entry that holds its offset, but an
    // entry outside the file at the place it points to, 0x7ffffff0.
    EXPECT_EQ(offset, d.offset(chunk, layout));
    EXPECT_EQ(Sprite_Count(), 0);  // nothing of a damaged chunk is kept
    EXPECT_EQ(Sprite_Find("spr"), -1);
  }
}

// Only a block with more pages than entries is refused; fewer pages are accepted. A version the
// reader does not know loads as well, without an error.
TEST_F(SpriteTableTest, SkeletonPageCountsAreCheckedAgainstTheAtlasEntries) {
  struct Case {
    const char* name;
    uint32_t version;
    size_t pages;        // page records in the block
    size_t entries;      // page entries before it
    const char* message;  // null: loads
  };
  const Case cases[] = {
      {"as many pages as entries", 3, 2, 2, nullptr},
      {"fewer pages", 2, 1, 2, nullptr},
      {"more pages than entries", 3, 3, 2, "sprite 0: skeleton page count 3 exceeds the 2 atlas page entries"},
      {"an unread version", 9, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpriteFile file;
    SpriteChunkFields f;
    SpriteEntryFields& k = f.add("spr_skeleton");
    k.type = SPRITE_TYPE_SKELETON;
    for (size_t i = 0; i < c.entries; ++i) k.frames.push_back(file.Entry(PageEntry{}));
    // The page records keep their default values, since only their number matters to the check.
    k.body = makeSkeletonBlock(c.version, "{}", "atlas", std::vector<SkeletonPageFields>(c.pages));
    const std::string error = Load(file, f);
    if (!c.message) {
      EXPECT_EQ(error, "");
      continue;
    }
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // A block whose texts run past the file.
  SpriteFile file;
  SpriteChunkFields f;
  SpriteEntryFields& k = f.add("spr_skeleton");
  k.type = SPRITE_TYPE_SKELETON;
  k.body = makeSkeletonBlock(0, "{}", "atlas", {{8, 8, 0}});
  SpriteChunkLayout layout;
  size_t chunk = 0;
  std::vector<uint8_t> bytes = file.Build(f, &layout, &chunk);
  // Without page entries only their 4-byte count stands before the block, and the length lies 8
  // bytes into it. The value is the largest signed 32-bit number, so it is not refused for being
  // negative but for running past the end of the file.
  Put32(bytes, chunk + layout.bodyAt[0] + 4 + 8, 0x7fffffff);  // the JSON length
  const std::string error = Load(bytes);
  EXPECT_NE(error.find("sprite 0: skeleton page and texts"), std::string::npos) << error;
}

// The same kind of damage as above, but through the whole game data load, to show that the sprite
// chunk's refusal stops that load and that its text reaches the runner's load error.
TEST_F(SpriteTableTest, ADamagedSpriteChunkFailsTheGameDataLoad) {
  SpriteFile file;
  SpriteChunkFields f;
  SpriteEntryFields& s = f.add("spr");
  s.frames = {file.Entry(PageEntry{})};
  SpriteChunkLayout layout;
  size_t chunk = 0;
  std::vector<uint8_t> bytes = file.Build(f, &layout, &chunk);
  // The word after the frame count, which is the offset of the only frame's page entry.
  Put32(bytes, chunk + layout.bodyAt[0] + 4, 0x7ffffff0);  // the frame's entry offset
  GameImage damaged;
  GameFileError error;
  // Taking in the bytes still succeeds, as the chunk structure itself is intact. The bad offset
  // only comes to light when the chunks are read.
  ASSERT_TRUE(damaged.LoadBytes(bytes.data(), bytes.size(), "game.win", &error));
  EXPECT_FALSE(LoadGameChunks(damaged));
  // The text starts with the name handed to LoadBytes, so the player's error tells which file is
  // at fault.
  EXPECT_NE(Runner_GetLoadError().find("game.win: sprite 0: frame 0: page entry"), std::string::npos)
      << Runner_GetLoadError();
  EXPECT_EQ(Sprite_Count(), 0);
}

}  // namespace
