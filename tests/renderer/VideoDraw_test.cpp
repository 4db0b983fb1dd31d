// video_draw's surface and buffer against a scripted player on the recording
// device: made at the video's size, kept while it stays, untouched while
// paused, freed once the player is gone, never made for a frame size the
// media cannot mean.
#include <gtest/gtest.h>

#include <cstring>

#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Array.h"
#include "Code/Code_RValue.h"
#include "DeviceFixture.h"
#include "Function/Tanager_Functions.h"
#include "Graphics/Graphics_Surface.h"
#include "Variable/Variable_Accessors.h"

namespace videodraw {
namespace {

// The player as the test sets it.
struct Player {
  int32_t status = 0;
  double open = -1;
  int32_t width = 0, height = 0;
  bool hasFrame = false;
  int copies = 0;
};
Player g_player;

const VideoFrameSource kScripted = {
    [] { return g_player.status; },
    [] { return g_player.open; },
    [] { return g_player.width; },
    [] { return g_player.height; },
    [](void* destination, int64_t maxBytes) {
      if (!g_player.hasFrame) return false;
      std::memset(destination, 0x7F, size_t(maxBytes));
      ++g_player.copies;
      return true;
    },
};

struct Drawn {
  double status;
  int32_t surface, second;
};

Drawn Draw() {
  RValue result;
  RValue_InitUndefined(&result);
  Video_DrawFrame(&result, kScripted);
  Drawn d{};
  RefArray* a = result.pRefArray;
  EXPECT_EQ(RValue_GetKind(&result), uint32_t(VALUE_ARRAY));
  if (a && a->Length() == 3) {
    d.status = a->ElementAt(0)->val;
    EXPECT_EQ(RValue_RefType(a->ElementAt(1)), varaccess::kRefSurface);
    d.surface = RValue_RefIndex(a->ElementAt(1));
    d.second = RValue_RefIndex(a->ElementAt(2));
  }
  RValue_Free(&result);
  return d;
}

int32_t LiveBuffers() {
  int32_t last = 0, length = 0;
  return BufferManager_CountUsed(&last, &length);
}

class VideoDraw : public devicefixture::Renderer {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Start(GPUBackendKind::Recording, 64, 64));
    g_player = Player{};
    m_buffers = LiveBuffers();
  }
  void TearDown() override {
    Video_FreeFrameTargets();
    devicefixture::Renderer::TearDown();
  }
  int32_t m_buffers = 0;
};

TEST_F(VideoDraw, NoVideoLeavesNothingBehind) {
  const Drawn d = Draw();
  EXPECT_EQ(d.status, -1);
  EXPECT_EQ(d.surface, -1);
  EXPECT_EQ(d.second, -1);
  EXPECT_EQ(Video_GetFrameTargets().surface, -1);
  EXPECT_EQ(LiveBuffers(), m_buffers);
}

TEST_F(VideoDraw, FrameSurfaceFollowsTheVideoUntilThePlayerGoes) {
  g_player.open = 0;
  g_player.status = 1;
  g_player.width = 1280;
  g_player.height = 720;
  Drawn d = Draw();  // open, no frame decoded yet
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.surface, -1);
  const VideoFrameTargets first = Video_GetFrameTargets();
  ASSERT_GE(first.surface, 0);
  EXPECT_EQ(Surface_GetWidth(int32_t(first.surface)), 1280);
  EXPECT_EQ(Surface_GetHeight(int32_t(first.surface)), 720);
  ASSERT_NE(BufferManager_Get(int32_t(first.buffer)), nullptr);
  EXPECT_EQ(BufferManager_Get(int32_t(first.buffer))->GetSize(), 3686400);

  g_player.status = 2;
  g_player.hasFrame = true;
  d = Draw();
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.surface, int32_t(first.surface));
  d = Draw();
  EXPECT_EQ(Video_GetFrameTargets().surface, first.surface);  // kept while the size stays
  EXPECT_EQ(Video_GetFrameTargets().buffer, first.buffer);
  EXPECT_EQ(g_player.copies, 2);

  g_player.status = 3;  // paused: the same surface, no copy
  d = Draw();
  EXPECT_EQ(d.surface, int32_t(first.surface));
  EXPECT_EQ(g_player.copies, 2);

  g_player.status = 0;
  g_player.open = -1;
  d = Draw();
  EXPECT_EQ(d.status, -1);
  EXPECT_FALSE(Surface_Exists(int32_t(first.surface)));
  EXPECT_EQ(LiveBuffers(), m_buffers);
}

TEST_F(VideoDraw, OversizedFrameAllocatesNothing) {
  g_player.open = 0;
  g_player.status = 2;
  g_player.hasFrame = true;
  for (int32_t side : {65535, 16385}) {
    g_player.width = side;
    g_player.height = side;
    const Drawn d = Draw();
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.surface, -1);
    EXPECT_EQ(Video_GetFrameTargets().surface, -1);
    EXPECT_EQ(LiveBuffers(), m_buffers);
    EXPECT_EQ(g_player.copies, 0);
  }
}

}  // namespace
}  // namespace videodraw
