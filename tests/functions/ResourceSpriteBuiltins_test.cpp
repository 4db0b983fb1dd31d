// The sprite_* resource built-ins through the registry, on sprites the tests
// put in the sprite table: reading rules and answers, changes that mark the
// current room's instances, nine-slice settings, PNG saves, copy checks and
// the prefetch walk, and hostile frame counts for the loaders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Asset/Asset_Main.h"
#include "BuiltinFixture.h"
#include "Code/Code_Object.h"
#include "DataFile/VectorData.h"
#include "Draw/Draw_TextureGroup.h"
#include "Function/Function_Families.h"
#include "Image/Image_PNGWriter.h"
#include "JobManager/JobManager.h"
#include "Network/Network_Main.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Internal.h"
#include "Sprite/Sprite_NineSlice.h"
#include "Sprite/Sprite_Runtime.h"
#include "Sprite/Sprite_Table.h"
#include "support/TempSaveArea.h"
#include "support/TestPatience.h"

namespace resourcesprite_test {
namespace {

using builtintest::Value;

// The function-local static runs the registration once, on the first call from whichever test
// comes first, so tests work alone or in any order and need no registering step of their own.
builtintest::CallResult SCall(const char* name, const std::vector<Value>& args) {
  static const bool registered = [] {
    Resource_RegisterFunctions();
    return true;
  }();
  (void)registered;
  return builtintest::Call(name, args);
}
// Only SCall holds the registration, so a throwaway query goes through it first. Without it, a
// test whose first built-in call came through here could look up a name that is not yet in the
// registry.
builtintest::CallOutcome SCallConsoles(const char* name, const std::vector<Value>& args) {
  SCall("sprite_exists", {0});  // registers
  return builtintest::CallWithConsoles(name, args);
}

// Wraps the index as a typed sprite reference instead of a plain number, so one table of cases can
// try both ways a script may name a sprite.
Value SpriteRef(int32_t index) {
  Value v;
  Asset_SetRef(v.Raw(), index, kAsset_Sprite);
  return v;
}

// These are table indexes and must follow the order of the names appended in SetUp. Reordering
// that list without these constants would point the tests at the wrong kind of sprite.
constexpr int32_t kPlain = 0, kEmpty = 1, kVector = 2, kFrames = 3;
// Far beyond the four slots, so a lookup that skipped its range check would read well outside the
// table.
constexpr int32_t kFar = 1000000000;

// Sprites: 0 a 16 x 8 bitmap sprite of two frames from the game data (no
// frame bitmaps), 1 an empty slot, 2 a vector sprite, 3 a run-time sprite of
// two 2 x 2 frames (red, then green).
class ResourceSpriteBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table has to be empty here, because the appends below are expected to hand out indexes 0
    // to 3 in turn.
    Sprite_ClearSlots();
    const char* names[] = {"spr_plain", "spr_empty", "spr_vector", "spr_frames"};
    for (const char* name : names) SpriteTable_EnterName(SpriteTable_Append(new CSprite(), name));
    // The slot is filled and then emptied rather than left out, so the table still counts four
    // entries. That is why errors about slot 1 read "requested 1 max is 4": the index is in range
    // but holds no sprite.
    Sprite_SetSlot(kEmpty, nullptr);
    CSprite* plain = Sprite_Get(kPlain);
    plain->m_width = 16;
    plain->m_height = 8;
    plain->m_numb = 2;
    plain->m_xOrigin = 2;
    plain->m_yOrigin = 3;
    // The four edges 1, 2, 10 and 6 all differ, so a getter that returned the wrong edge would
    // give a wrong number.
    plain->m_bboxLeft = 1;
    plain->m_bboxTop = 2;
    plain->m_bboxRight = 10;
    plain->m_bboxBottom = 6;
    plain->m_playbackSpeed = 15;
    plain->m_playbackSpeedType = 1;
    Sprite_Get(kVector)->m_type = SPRITE_TYPE_VECTOR;
    CSprite* frames = Sprite_Get(kFrames);
    frames->m_width = frames->m_height = 2;
    // The count is set by hand and must agree with the two bitmaps pushed below.
    frames->m_numb = 2;
    for (uint32_t colour : {0xFF0000FFu, 0xFF00FF00u}) {
      const uint32_t pixels[4] = {colour, colour, colour, colour};
      frames->m_bitmaps.push_back(SpriteBitmap_FromPixels(pixels, 2, 2));
    }
  }
  void TearDown() override {
    // A test may have pointed this at a CRoom on its own stack, which is gone by the time TearDown
    // runs, so the pointer must not survive into the next test.
    g_CurrentRoom = nullptr;
    Sprite_ClearSlots();
  }
};

// Pins two manners of failing. Width and frame count answer -1 without a word for a bad index,
// while height answers -1 and also raises a run-time error; sprite_exists answers 0 for both an
// empty and an out-of-range slot.
TEST_F(ResourceSpriteBuiltins, QueriesByReading) {
  struct Case {
    const char* name;
    Value sprite;
    double expected;
    const char* error;  // part of the run-time error, "" none
  } cases[] = {
      {"sprite_get_width", kPlain, 16, ""},
      {"sprite_get_width", kFar, -1, ""},  // range-free, yet bounds-checked
      {"sprite_get_number", kEmpty, -1, ""},
      {"sprite_get_number", SpriteRef(kPlain), 2, ""},
      {"sprite_get_height", kPlain, 8, ""},
      {"sprite_get_height", kFar, -1, "invalid reference to (sprite) - requested 1000000000 max is 4"},
      {"sprite_get_height", kEmpty, -1, "invalid reference to (sprite) - requested 1 max is 4"},
      {"sprite_get_xoffset", kPlain, 2, ""},
      {"sprite_get_yoffset", kPlain, 3, ""},
      {"sprite_get_bbox_mode", kPlain, 0, ""},
      {"sprite_get_bbox_left", kPlain, 1, ""},
      {"sprite_get_bbox_top", kPlain, 2, ""},
      {"sprite_get_bbox_right", kPlain, 10, ""},
      {"sprite_get_bbox_bottom", kPlain, 6, ""},
      {"sprite_get_speed", kPlain, 15, ""},
      {"sprite_get_speed_type", kPlain, 1, ""},
      {"sprite_exists", kPlain, 1, ""},
      {"sprite_exists", kEmpty, 0, ""},
      {"sprite_exists", kFar, 0, ""},
  };
  for (auto& c : cases) {
    const auto r = SCall(c.name, {c.sprite});
    EXPECT_EQ(r.result.Number(), c.expected) << c.name << " " << c.sprite.Number();
    // An expected error is matched as a part of the text, but a case with none demands an entirely
    // empty error text, so an unforeseen message fails the test too.
    if (*c.error) {
      EXPECT_NE(r.errors.find(c.error), std::string::npos) << c.name << ": " << r.errors;
    } else {
      EXPECT_EQ(r.errors, "") << c.name;
    }
  }
  Value object;
  // Index 0 is also a valid sprite slot, so the refusal can come only from the asset type carried
  // in the reference, not from the number.
  Asset_SetRef(object.Raw(), 0, kAsset_Object);
  EXPECT_NE(SCall("sprite_get_width", {object}).errors.find("incorrect type (object) expecting a sprite"),
            std::string::npos);
  EXPECT_EQ(SCall("sprite_exists", {object}).result.Number(), 0);
  EXPECT_EQ(SCall("sprite_get_name", {kPlain}).result.Text(), "spr_plain");
  // A bad index gives a text result here instead of -1, since the function answers with a name.
  EXPECT_EQ(SCall("sprite_get_name", {kFar}).result.Text(), "<undefined>");
  // The speed query reports an empty slot on the console and not as a run-time error, so it needs
  // the call that captures consoles.
  EXPECT_EQ(SCallConsoles("sprite_get_speed", {kEmpty}).console, "Sprite id 1 not found\n");
  // The text "1" is not converted to a number. The message counts arguments from 0, so argument 1
  // is the second one.
  EXPECT_NE(SCall("sprite_get_tpe", {kPlain, "1"}).errors.find("sprite_get_tpe argument 1 should be a Real!"),
            std::string::npos);
}

TEST_F(ResourceSpriteBuiltins, ChangesMarkTheRoomsInstancesOfTheSprite) {
  CRoom room;
  CInstance* active = new CInstance(0, 0, 100001, -1, false);
  CInstance* inactive = new CInstance(0, 0, 100002, -1, false);
  CInstance* other = new CInstance(0, 0, 100003, -1, false);
  // One instance of the sprite is active and one deactivated, while the third shows another
  // sprite. The marking must reach the first two and pass over the third.
  active->sprite_index = inactive->sprite_index = kPlain;
  other->sprite_index = kFrames;
  room.m_Active.Append(active);
  room.m_Active.Append(other);
  room.m_Deactive.Append(inactive);
  // The mark stays set until something clears it, so it is wiped from all three before a change.
  // Otherwise a mark left by an earlier step would pass for the effect of the next.
  auto clear = [&] {
    for (CInstance* i : {active, inactive, other}) i->m_instFlags &= ~INSTANCE_BBOX_DIRTY;
  };
  auto dirty = [](CInstance* i) { return (i->m_instFlags & INSTANCE_BBOX_DIRTY) != 0; };

  Sprite_RefreshInstanceBBoxes(kPlain);  // no current room: nothing happens
  g_CurrentRoom = &room;
  clear();
  // Automatic mode keeps its box, yet the instances are marked.
  SCall("sprite_set_bbox", {kPlain, 0, 0, 3, 3});
  EXPECT_EQ(Sprite_Get(kPlain)->m_bboxRight, 10);
  EXPECT_TRUE(dirty(active));
  EXPECT_TRUE(dirty(inactive));
  EXPECT_FALSE(dirty(other));

  // Manual mode has to come first: the box passed in mode 0 was ignored, and only from here on
  // does sprite_set_bbox store its numbers.
  SCall("sprite_set_bbox_mode", {kPlain, 2});
  SCall("sprite_set_bbox", {kPlain, 0, 1, 3, 4});
  const CSprite* plain = Sprite_Get(kPlain);
  EXPECT_EQ(plain->m_bboxMode, 2);
  EXPECT_EQ(plain->m_bboxLeft, 0);
  EXPECT_EQ(plain->m_bboxBottom, 4);
  // Mode 3 is not accepted and leaves the earlier mode 2 in place.
  SCall("sprite_set_bbox_mode", {kPlain, 3});
  EXPECT_EQ(plain->m_bboxMode, 2);

  clear();
  // The origin (8, 4) is the centre of the 16 x 8 sprite, so all four corners lie equally far from
  // it.
  SCall("sprite_set_offset", {kPlain, 8, 4});
  EXPECT_EQ(plain->m_xOrigin, 8);
  EXPECT_EQ(plain->m_yOrigin, 4);
  EXPECT_EQ(plain->m_cullRadius, 9);  // ceil(hypot(8, 4)) to the far corners (8, 4)
  EXPECT_TRUE(dirty(active));
  EXPECT_FALSE(dirty(other));

  // 0.5 is exact in a float, so the stored speed can be compared for equality. The type goes from
  // the 1 of SetUp to 0, which shows that both arguments are written.
  SCall("sprite_set_speed", {kPlain, 0.5, 0});
  EXPECT_EQ(plain->m_playbackSpeed, 0.5f);
  EXPECT_EQ(plain->m_playbackSpeedType, 0);
}

// A vector sprite's box is its vector bounds whenever it is recomputed
// (automatic and full-image modes alike); manual mode keeps what was set.
// Each frame's trim rectangle is that frame's bounds.
TEST_F(ResourceSpriteBuiltins, VectorSpritesRecomputeTheirBoxFromTheirBounds) {
  VectorDataSpec spec;
  VectorShapeSpec& shape = spec.shape(1);
  shape.fills = {VectorFillSpec::Solid(0xFFFFFFFFu)};
  shape.polygons.push_back({{0, 0, 30, 0, 30, 20}, 0});
  spec.frames.push_back({{VectorEntrySpec{}}});
  spec.frames.push_back({{VectorEntrySpec{}}});
  // The given bounds lie inside the triangle, which spans 0 to 30 across and 0 to 20 down. A box
  // worked out from the shape instead would therefore show up as different numbers.
  spec.boundsGiven = true;
  // This order is not the one used by the steps below: left 2, right 28, top 3, bottom 19 here
  // becomes 2, 3, 28, 19 there.
  const float bounds[4] = {2, 28, 3, 19};  // left, right, top, bottom
  std::copy(bounds, bounds + 4, spec.bounds);
  const std::vector<uint8_t> data = makeVectorData(spec);
  CSprite* vector = Sprite_Get(kVector);
  ASSERT_TRUE(vector->LoadVectorData(data.data(), data.size(), 0, 0));

  struct Step {
    int mode;
    std::vector<Value> manualBox;  // sprite_set_bbox's box, when given
    float left, top, right, bottom;
  };
  // Each manual step leaves a box unlike the bounds, so the step after it passes only if changing
  // the mode really recomputes the box. The steps build on one another and must run in this order.
  const Step steps[] = {
      {2, {1, 1, 5, 6}, 1, 1, 5, 6},  // manual: the box as set
      {0, {}, 2, 3, 28, 19},          // automatic: recomputed from the bounds
      {2, {0, 0, 4, 4}, 0, 0, 4, 4},
      {1, {}, 2, 3, 28, 19},  // full image: the bounds too, not the image's size
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.mode);
    SCall("sprite_set_bbox_mode", {kVector, s.mode});
    // Steps without a box make no sprite_set_bbox call, so what the getters read next comes from
    // the mode change alone.
    if (!s.manualBox.empty()) {
      std::vector<Value> args = {kVector};
      args.insert(args.end(), s.manualBox.begin(), s.manualBox.end());
      SCall("sprite_set_bbox", args);
    }
    EXPECT_EQ(SCall("sprite_get_bbox_left", {kVector}).result.Number(), s.left);
    EXPECT_EQ(SCall("sprite_get_bbox_top", {kVector}).result.Number(), s.top);
    EXPECT_EQ(SCall("sprite_get_bbox_right", {kVector}).result.Number(), s.right);
    EXPECT_EQ(SCall("sprite_get_bbox_bottom", {kVector}).result.Number(), s.bottom);
  }

  for (int32_t frame : {0, 1}) {
    const SpriteBox box = vector->GetFrameTrimRect(frame);
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(box.top, 3);
    EXPECT_EQ(box.right, 28);
    EXPECT_EQ(box.bottom, 19);
  }
  // Frame 2 is one past the last of the two frames and gives edges that add up to 0 instead of the
  // bounds of a real frame.
  const SpriteBox outside = vector->GetFrameTrimRect(2);
  EXPECT_EQ(outside.left + outside.top + outside.right + outside.bottom, 0);
}

TEST_F(ResourceSpriteBuiltins, NineSliceSettings) {
  const Value first = SCall("sprite_get_nineslice", {kPlain}).result;
  ASSERT_EQ(first.Kind(), VALUE_OBJECT);
  EXPECT_EQ(first.Raw()->pObj->m_kind, OBJECT_KIND_NINESLICE);
  // The second query must return the very same object, not a new one for each call.
  EXPECT_EQ(SCall("sprite_get_nineslice", {kPlain}).result.Raw()->pObj, first.Raw()->pObj);

  const Value made = SCall("sprite_nineslice_create", {}).result;
  SCall("sprite_set_nineslice", {kPlain, made});
  // The sprite takes the script's object itself, not a copy of it, as the comparison of pointers
  // shows.
  EXPECT_EQ(Sprite_Get(kPlain)->m_pNineSliceData, static_cast<CNineSliceData*>(made.Raw()->pObj));
  EXPECT_EQ(SCallConsoles("sprite_set_nineslice", {kPlain, 5}).console,
            "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
  // The number -1 is the one way shown here to take the settings off a sprite. Another number,
  // such as the 5 above, is turned down with a console line.
  SCall("sprite_set_nineslice", {kPlain, -1});
  EXPECT_EQ(Sprite_Get(kPlain)->m_pNineSliceData, nullptr);

  // A wrong number of arguments is a run-time error, whereas a wrong kind of second argument only
  // prints to the console.
  EXPECT_NE(SCall("sprite_get_nineslice", {kPlain, 1}).errors.find(
                "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument"),
            std::string::npos);
  EXPECT_NE(SCall("sprite_set_nineslice", {kPlain}).errors.find(
                "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments"),
            std::string::npos);
}

// Width and height from a PNG file's header; 0 x 0 when it is not there.
std::pair<uint32_t, uint32_t> PngSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Eight bytes of signature and eight of chunk length and type come first, so the width starts at
  // byte 16 and the height at byte 20.
  unsigned char h[24] = {};
  if (!in.read(reinterpret_cast<char*>(h), 24)) return {0, 0};
  // PNG stores its numbers high byte first, so the bytes 0, 0, 0, 4 read as 4. Each byte is
  // widened to unsigned before the shift, because a high byte of 128 or more shifted by 24 would
  // overflow a signed int.
  auto be = [&](int at) { return uint32_t(h[at]) << 24 | uint32_t(h[at + 1]) << 16 | uint32_t(h[at + 2]) << 8 | h[at + 3]; };
  return {be(16), be(20)};
}

TEST_F(ResourceSpriteBuiltins, SavesWriteFramesOrSayWhyNot) {
  TempSaveArea area("r1-sprite-save");
  ASSERT_FALSE(area.base.empty());
  // The relative names given to the built-ins are looked for under this folder of the temporary
  // area.
  const std::string save = area.base + "/save/";

  EXPECT_EQ(SCallConsoles("sprite_save", {kFrames, 1, "one.png"}).console, "");
  EXPECT_EQ(PngSize(save + "one.png"), (std::pair<uint32_t, uint32_t>{2, 2}));
  EXPECT_EQ(SCallConsoles("sprite_save_strip", {kFrames, "dir/strip.png"}).console, "");
  // The strip sets the two 2 x 2 frames side by side, which makes it 4 x 2. The name also has a
  // folder in it that the test never creates, so the save must make it.
  EXPECT_EQ(PngSize(save + "dir/strip.png"), (std::pair<uint32_t, uint32_t>{4, 2}));

  // The frames are numbered 0 and 1, so 2 is the first index without a bitmap.
  EXPECT_EQ(SCallConsoles("sprite_save", {kFrames, 2, "two.png"}).console,
            "sprite_save() failed - no bitmap data available\n");
  // This sprite says it has two frames but holds no bitmaps, so the strip has to be refused on the
  // missing pixels and not on the frame count.
  EXPECT_EQ(SCallConsoles("sprite_save_strip", {kPlain, "plain.png"}).console,
            "sprite_save_strip() failed - Missing bitmap data\n");
  // A refused save must not leave an empty or partial file behind.
  EXPECT_FALSE(std::filesystem::exists(save + "two.png"));
  EXPECT_FALSE(std::filesystem::exists(save + "plain.png"));
  EXPECT_NE(SCall("sprite_save", {kVector, 0, "v.png"}).errors.find("sprite_save: not supported for vector sprites"),
            std::string::npos);

  // A write that cannot finish says so and leaves what was there.
  std::filesystem::create_directory(save + "blocked.png");
  // A folder already holding the target's name makes the write fail after all the checks on the
  // sprite have passed, since frame 0 does have a bitmap.
  EXPECT_NE(SCallConsoles("sprite_save", {kFrames, 0, "blocked.png"}).console.find("unable to write"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(save + "blocked.png"));
}

// Where more than one check could fail, the expected message shows which runs first. In the
// sprite_assign case with a vector sprite on both sides, the message names the destination, so
// that side is examined before the source.
TEST_F(ResourceSpriteBuiltins, CopyChecksInOrder) {
  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* error;
  } cases[] = {
      {"sprite_assign", {kPlain, kFar}, "Cannot assign to or from non-existing sprite"},
      {"sprite_merge", {kEmpty, kPlain}, "Cannot merge to or from non-existing sprite"},
      {"sprite_assign", {kVector, kVector},
       "sprite_assign: not supported for vector sprites - destination sprite is a vector sprite"},
      {"sprite_merge", {kPlain, kVector},
       "sprite_merge: not supported for vector sprites - source sprite is a vector sprite"},
      {"sprite_duplicate", {kVector}, "sprite_duplicate: not supported for vector sprites"},
      {"sprite_collision_mask", {kVector, 0, 0, 0, 0, 1, 1, 0, 0}, "sprite_collision_mask: not supported for vector sprites"},
      {"sprite_add_from_surface", {kPlain, 0, 0, 0, 1, 1, 0, 0},
       "sprite_add_from_surface() requires the destination sprite to have been duplicated"},
      {"sprite_set_alpha_from_sprite", {kPlain, kVector},
       "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from is a "
       "vector sprite"},
  };
  for (auto& c : cases) {
    const auto r = SCall(c.name, c.args);
    // The text actually raised is printed with a failure, which tells a check made in another
    // order from one that is absent.
    EXPECT_NE(r.errors.find(c.error), std::string::npos) << c.name << ": " << r.errors;
  }
  // A copy of the run-time sprite keeps its frames.
  const auto copy = SCall("sprite_duplicate", {kFrames});
  // The copy comes back as a plain number, unlike sprite_add, whose result is a reference.
  EXPECT_EQ(copy.result.Kind(), VALUE_REAL);
  // This has to stop the test on failure, because the next line uses the sprite through the
  // pointer that Sprite_Get returns.
  ASSERT_TRUE(Sprite_Exists(int32_t(copy.result.Number())));
  EXPECT_EQ(Sprite_Get(int32_t(copy.result.Number()))->m_numb, 2);
  // Deleting an empty slot answers -1 and deleting the copy answers 1. Removing the copy also
  // shows that the result of sprite_duplicate is a usable index.
  EXPECT_EQ(SCall("sprite_delete", {kEmpty}).result.Number(), -1);
  EXPECT_EQ(SCall("sprite_delete", {copy.result}).result.Number(), 1);
}

// The single and the _multi forms share their rules: 0 on success, -1 as soon as a vector sprite
// is among the arguments, even between two ordinary ones. A number in place of an array and an
// empty array get different messages.
TEST_F(ResourceSpriteBuiltins, PrefetchWalks) {
  struct Case {
    const char* name;
    Value arg;
    double expected;
    const char* console;
  } cases[] = {
      {"sprite_prefetch", kPlain, 0, ""},
      {"sprite_prefetch", kVector, -1, "sprite_prefetch: not supported for vector sprites (sprite id 2)\n"},
      {"sprite_flush", kVector, -1, "sprite_flush: not supported for vector sprites (sprite id 2)\n"},
      {"sprite_prefetch_multi", Value::Array({kPlain, kFrames}), 0, ""},
      {"sprite_flush_multi", Value::Array({kPlain, kVector, kFrames}), -1,
       "sprite_flush_multi: not supported for vector sprites (sprite id 2)\n"},
      {"sprite_prefetch_multi", kPlain, -1, "sprite_prefetch_multi: parameter should be array of sprite indices\n"},
      {"sprite_flush_multi", Value::Array({}), -1, "sprite_flush_multi: array parameter invalid\n"},
  };
  for (auto& c : cases) {
    const auto r = SCallConsoles(c.name, {c.arg});
    EXPECT_EQ(r.result.Number(), c.expected) << c.name;
    EXPECT_EQ(r.console, c.console) << c.name;
  }
}

TEST_F(ResourceSpriteBuiltins, AddingAMissingFileGivesAReferenceToMinusOne) {
  TempSaveArea area("r1-sprite-add");
  // No such file is written to the temporary area, so the load is bound to fail.
  const Value r = SCall("sprite_add", {"missing.png", 1, 0, 0, 0, 0}).result;
  EXPECT_EQ(r.Kind(), VALUE_REF);
  EXPECT_EQ(RValue_RefIndex(r.Raw()), -1);
  EXPECT_EQ(SCall("sprite_exists", {r}).result.Number(), 0);
  // The count is still the four of SetUp, so the failed load leaves no extra slot in the table.
  EXPECT_EQ(Sprite_Count(), 4);
}

// A sprite merged into itself doubles until the next merge would pass the
// frames a sprite holds; that merge is refused with a message and changes
// nothing, however often it is repeated. The sprite starts at half the
// bound, its frames made directly (the doublings up to it are the same
// merge); under the sanitizers, where the merge to the bound costs seconds,
// at the bound.
TEST_F(ResourceSpriteBuiltins, MergesIntoItselfStopAtTheFramesASpriteHolds) {
  CSprite* sprite = Sprite_Get(kFrames);
  const uint32_t pixels[4] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
  // The refused merge asks for 32768 frames, twice the bound, so the bound is 16384. A normal run
  // starts at 8192, merges once to 16384, and is then refused.
  const int64_t start = testpatience::ShortRuns() ? kSpriteMaxFrames : kSpriteMaxFrames / 2;
  while (int64_t(sprite->m_bitmaps.size()) < start) sprite->m_bitmaps.push_back(SpriteBitmap_FromPixels(pixels, 2, 2));
  // The sprite's own count must follow the bitmaps added by hand, or the merge would work from the
  // old count of two.
  int32_t frames = sprite->m_numb = int32_t(sprite->m_bitmaps.size());
  if (frames < kSpriteMaxFrames) {
    const auto first = SCallConsoles("sprite_merge", {kFrames, kFrames});
    frames *= 2;
    ASSERT_EQ(Sprite_Get(kFrames)->m_numb, frames) << first.errors << first.console;
  }
  // Repeating the refused merge shows that it leaves nothing behind: each round must give the same
  // message and the same count.
  for (int round = 0; round < 3; ++round) {
    const auto r = SCallConsoles("sprite_merge", {kFrames, kFrames});
    EXPECT_EQ(r.console, "sprite_merge() - 32768 frames of 2 x 2 are more than a sprite holds\n");
    EXPECT_EQ(r.errors, "");
    // The sprite is looked up afresh after each merge, so the checks do not depend on the slot
    // still holding the same object.
    const CSprite* s = Sprite_Get(kFrames);
    ASSERT_EQ(s->m_numb, frames);
    EXPECT_EQ(s->m_bitmaps.size(), size_t(frames));
  }
}

// Frame counts a script may pass, as the loaders read them (an integer's
// low 32 bits, so -2^31-1 is 2^31-1 and 2^53 is 0), and the frames an 8 x 2
// strip gets from each: at least one, at most one a column. The counts just
// past the width come first, so that a loader that makes what it is asked
// for fails at them before it meets the huge ones.
struct HostileCount {
  // Held as a script value and not as a double, so the list can also carry a 64-bit integer.
  Value count;
  int32_t frames;
};
std::vector<HostileCount> HostileCounts() {
  // An infinity of either sign, like NaN, counts as no usable number and ends at one frame.
  // INT64_MIN has 32 low bits of zero, so it also reads as 0 and is raised to 1.
  const double inf = HUGE_VAL;
  return {{9, 8},
          {1000, 8},
          {0, 1},
          {-1, 1},
          {3, 3},
          {2147483647.0, 8},
          {-2147483648.0, 1},
          {-2147483649.0, 8},
          {9007199254740992.0, 1},
          {std::nan(""), 1},
          {inf, 1},
          {-inf, 1},
          {Value::Int64(INT64_MIN), 1}};
}

// An 8 x 2 strip in the save area, as "strip.png".
class SpriteFrameCounts : public ResourceSpriteBuiltins {
 protected:
  void SetUp() override {
    // The sprite table comes first, then the folder, then the file the loads read.
    ResourceSpriteBuiltins::SetUp();
    area = std::make_unique<TempSaveArea>("sprite-counts");
    ASSERT_FALSE(area->base.empty());
    // Sixteen pixels are exactly 8 x 2; the writer is given only a pointer and the two sizes.
    const std::vector<uint32_t> pixels(16, 0xFF00FF00u);
    ASSERT_TRUE(PNG_WriteFileAtPath((area->base + "/save/strip.png").c_str(), pixels.data(), 8, 2));
  }
  void TearDown() override {
    // Queued events go first, while the folder and the sprites still exist. The rest is then
    // undone in the reverse order of SetUp.
    Run_ClearDeferredCallbacks();  // sprite_add_ext's events
    area.reset();
    ResourceSpriteBuiltins::TearDown();
  }
  // The sprite's frames (the count, their bitmaps or page entries, their
  // width) are those the strip gives `frames`.
  static void ExpectFrames(int32_t index, int32_t frames, bool bitmaps) {
    const CSprite* s = Sprite_Get(index);
    // A fatal check returns from this helper only, not from the test, so each caller that loops
    // asks HasFatalFailure afterwards.
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->m_numb, frames);
    // The division drops the remainder: three frames from 8 columns are 2 wide each, and the last
    // two columns go unused.
    EXPECT_EQ(s->m_width, 8 / frames);
    EXPECT_EQ(s->m_height, 2);
    // Immediate loads keep a bitmap for each frame, while asynchronous ones keep none and have
    // page entries only.
    EXPECT_EQ(s->m_bitmaps.size(), bitmaps ? size_t(frames) : 0u);
    ASSERT_EQ(s->m_ppTPE.size(), size_t(frames));
    // The last frame is the one looked at, since it is the first to go wrong if the entries were
    // cut for a different count.
    EXPECT_EQ(SpritePageEntry_Read(s->GetFramePageEntry(frames - 1)).untrimmedWidth, 8 / frames);
  }
  std::unique_ptr<TempSaveArea> area;
};

TEST_F(SpriteFrameCounts, ImmediateLoadsCutAtLeastOneAndAtMostAColumnAFrame) {
  for (const HostileCount& c : HostileCounts()) {
    // The kind is printed as well, because the count alone does not tell a real from a 64-bit
    // integer.
    SCOPED_TRACE(testing::Message() << "count " << c.count.Number() << " kind " << c.count.Kind());
    const Value added = SCall("sprite_add", {"strip.png", c.count, 0, 0, 0, 0}).result;
    const int32_t index = RValue_RefIndex(added.Raw());
    ASSERT_GE(index, 0);
    ExpectFrames(index, c.frames, true);
    if (HasFatalFailure()) return;
    // Replaced over a sprite of one frame, and over itself.
    for (int round = 0; round < 2; ++round) {
      // Round 0 first brings the sprite back to one frame, so the replacement has to change the
      // count. Round 1 skips that and replaces the sprite with the same frames it already has.
      if (round == 0) {
        ASSERT_EQ(SCall("sprite_replace", {added, "strip.png", 1, 0, 0, 0, 0}).result.Number(), 1);
      }
      ASSERT_EQ(SCall("sprite_replace", {added, "strip.png", c.count, 0, 0, 0, 0}).result.Number(), 1);
      ExpectFrames(index, c.frames, true);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(SpriteFrameCounts, AsynchronousLoadsCutAtLeastOneAndAtMostAColumnAFrame) {
  JobManager jobs;
  // Kept so that the global can be put back, because the manager made here lives on this test's
  // stack.
  JobManager* previousJobs = g_pJobManager;
  jobs.Init(2);
  jobs.StartThreads();
  g_pJobManager = &jobs;
  TextureLoadManager_Start();
  Sprite_InstallLoadHooks();
  // As a destructor this also runs when an ASSERT leaves the test early. The texture loader shuts
  // down before the job threads, and the global is restored last, before the local manager itself
  // is destroyed.
  struct Stop {
    JobManager* jobs;
    JobManager* previous;
    ~Stop() {
      TextureLoadManager_Shutdown();
      jobs->Shutdown();
      g_pJobManager = previous;
    }
  } stop{&jobs, previousJobs};
  for (const HostileCount& c : HostileCounts()) {
    SCOPED_TRACE(testing::Message() << "count " << c.count.Number() << " kind " << c.count.Kind());
    // The call returns its index while the load is still under way, so the frames can be checked
    // only after the wait below.
    const int32_t index = RValue_RefIndex(SCall("sprite_add_ext", {"strip.png", c.count, 0, 0, 0}).result.Raw());
    ASSERT_GE(index, 0);
    const auto end = testpatience::Deadline();
    // Nothing else drives the loader in a test, so this thread plays the part of the frame loop.
    // The short sleep leaves time for the worker threads.
    while (g_pTextureLoadManager->SpriteRequestCount() > 0 && std::chrono::steady_clock::now() < end) {
      TextureLoadManager_Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // If the deadline passed with a request still open, the test fails here instead of hanging or
    // checking a half-loaded sprite.
    ASSERT_EQ(g_pTextureLoadManager->SpriteRequestCount(), 0);
    ExpectFrames(index, c.frames, false);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace resourcesprite_test
