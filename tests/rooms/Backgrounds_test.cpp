// The table of backgrounds (tilesets): lookups inside and outside it, and the
// room reader stretching a room background to the room by the table's sizes.
#include <gtest/gtest.h>

#include "Background/Background_Main.h"
#include "Code/Code_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Main.h"
#include "support/RoomFixtures.h"

namespace {

class BackgroundTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wide.m_width = 320;
    wide.m_height = 60;
    Background_SetSlot(0, &wide);
    Background_SetSlot(2, &empty);  // slot 1 stays a hole
  }
  void TearDown() override {
    Background_ClearSlots();
    Room_FreeAll();
    Code_FreeTable();
  }

  CBackground wide;
  CBackground empty;
};

TEST_F(BackgroundTableTest, LookupsAnswerForSetSlotsOnly) {
  struct Case {
    int32_t index;
    const CBackground* background;
    int32_t width, height;
  };
  const Case cases[] = {
      {0, &wide, 320, 60}, {1, nullptr, 0, 0},  {2, &empty, 0, 0},
      {3, nullptr, 0, 0},  {-1, nullptr, 0, 0}, {INT32_MIN, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(Background_Get(c.index), c.background);
    EXPECT_EQ(Background_Exists(c.index), c.background != nullptr);
    EXPECT_EQ(Background_GetWidth(c.index), c.width);
    EXPECT_EQ(Background_GetHeight(c.index), c.height);
  }
  Background_SetSlot(0, nullptr);
  EXPECT_FALSE(Background_Exists(0));
  Background_ClearSlots();
  EXPECT_EQ(Background_Get(2), nullptr);
}

TEST_F(BackgroundTableTest, NewRecordHasTheTilesetDefaults) {
  const CBackground b;
  EXPECT_EQ(b.m_texture, -1);
  EXPECT_EQ(b.m_collisionSprite, -1);
  EXPECT_EQ(b.m_pTPE, nullptr);
  EXPECT_EQ(b.m_pFrames, nullptr);
  EXPECT_EQ(b.m_tileWidth, 0);
  EXPECT_EQ(b.m_frameCount, 0);
}

// A stretched room background takes the room's size over the background's;
// one naming a missing or zero-sized background keeps the unit scale.
TEST_F(BackgroundTableTest, StretchedRoomBackgroundScalesByTheBackgroundSize) {
  RoomChunkFields rooms;
  RoomEntryFields& r = rooms.add("rm");
  r.width = 640;
  r.height = 480;
  RoomBackgroundFields stretched;
  stretched.index = 0;
  stretched.stretch = true;
  RoomBackgroundFields hole = stretched;
  hole.index = 1;
  RoomBackgroundFields zero = stretched;
  zero.index = 2;
  RoomBackgroundFields plain = stretched;
  plain.stretch = false;
  r.backgrounds = {stretched, hole, zero, plain};
  ASSERT_EQ(roomfixtures::LoadRooms(rooms, {0}), "");

  const CRoom* room = Room_Get(0);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->m_pBackgrounds[0]->xscale, 2.0f);
  EXPECT_EQ(room->m_pBackgrounds[0]->yscale, 8.0f);
  for (int k = 1; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(room->m_pBackgrounds[k]->xscale, 1.0f);
    EXPECT_EQ(room->m_pBackgrounds[k]->yscale, 1.0f);
  }
}

}  // namespace
