// video_draw's surface and buffer against a scripted player on the recording
// device: made at the video's size, kept while it stays, untouched while
// paused, freed once the player is gone, never made for a frame size the
// media cannot mean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_RValue.h"
#include "DeviceFixture.h"
#include "Function/Function_Platform.h"
#include "Draw/Draw_Surface.h"
#include "Renderer/Renderer_ReadBack.h"
#include "MemoryManager/MemoryManager.h"
#include "Variable/Variable_Accessors.h"

namespace videodraw {
namespace {

// The player as the test sets it: its frame is `frame` once hasFrame is set.
struct Player {
  int32_t status = 0;
  double open = -1;
  int32_t width = 0, height = 0;
  bool hasFrame = false;
  std::vector<uint8_t> frame;
  int locks = 0, unlocks = 0;
};
Player g_player;

const VideoFrameSource kScripted = {
    [] { return g_player.status; },
    [] { return g_player.open; },
    [] { return g_player.width; },
    [] { return g_player.height; },
    [](int64_t* bytes) -> const void* {
      *bytes = 0;
      if (!g_player.hasFrame) return nullptr;
      *bytes = int64_t(g_player.frame.size());
      ++g_player.locks;
      return g_player.frame.data();
    },
    [] { ++g_player.unlocks; },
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
  g_player.frame.assign(3686400, 0x7F);
  d = Draw();
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.surface, int32_t(first.surface));
  d = Draw();
  EXPECT_EQ(Video_GetFrameTargets().surface, first.surface);  // kept while the size stays
  EXPECT_EQ(Video_GetFrameTargets().buffer, first.buffer);
  EXPECT_EQ(g_player.locks, 2);

  g_player.status = 3;  // paused: the same surface, no copy
  d = Draw();
  EXPECT_EQ(d.surface, int32_t(first.surface));
  EXPECT_EQ(g_player.locks, 2);
  EXPECT_EQ(g_player.unlocks, 2);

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
  g_player.frame.assign(64, 0x7F);
  for (int32_t side : {65535, 16385}) {
    g_player.width = side;
    g_player.height = side;
    const Drawn d = Draw();
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.surface, -1);
    EXPECT_EQ(Video_GetFrameTargets().surface, -1);
    EXPECT_EQ(LiveBuffers(), m_buffers);
    EXPECT_EQ(g_player.locks, 0);
  }
}

// A script may delete the frame buffer by its index (and a buffer of its own
// may take the slot) or resize it: the buffer in the slot is then the
// script's. The next frame is written neither into it nor past its end, and
// it is not freed; the frame gets a buffer of its size again.
TEST_F(VideoDraw, AFrameBufferTheScriptTookIsLeftToIt) {
  constexpr int32_t kW = 64, kH = 32;
  struct Case {
    const char* name;
    bool deleteIt;  // else resized to 16 bytes
  };
  for (const Case& c : {Case{"deleted, slot taken", true}, Case{"resized", false}}) {
    SCOPED_TRACE(c.name);
    g_player = Player{2, 0, kW, kH, true, std::vector<uint8_t>(kW * kH * 4, 0x7F)};
    Draw();
    const VideoFrameTargets before = Video_GetFrameTargets();
    ASSERT_GE(before.buffer, 0);
    const int32_t scripts = int32_t(before.buffer);
    if (c.deleteIt) {
      BufferManager_Delete(scripts);
      ASSERT_EQ(BufferManager_CreateBuffer(16, 0, 1), scripts) << "the script's buffer should take the freed slot";
    } else {
      BufferManager_Get(scripts)->Resize(16);
    }
    IBuffer* theirs = BufferManager_Get(scripts);
    const std::vector<uint8_t> held(theirs->GetData(), theirs->GetData() + 16);
    g_player.frame.assign(kW * kH * 4, 0x3C);
    const Drawn d = Draw();
    EXPECT_EQ(d.surface, int32_t(before.surface));
    const VideoFrameTargets after = Video_GetFrameTargets();
    EXPECT_NE(after.buffer, double(scripts));
    IBuffer* frame = BufferManager_Get(int32_t(after.buffer));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetSize(), kW * kH * 4);
    EXPECT_EQ(frame->GetData()[kW * kH * 4 - 1], 0x3C);
    Video_FreeFrameTargets();
    ASSERT_EQ(BufferManager_Get(scripts), theirs);
    EXPECT_EQ(theirs->GetSize(), 16);
    EXPECT_EQ(std::vector<uint8_t>(theirs->GetData(), theirs->GetData() + 16), held);
    BufferManager_Delete(scripts);
    EXPECT_EQ(LiveBuffers(), m_buffers);
  }
}

// On a device that keeps pixels: the frame is copied and uploaded a band of
// rows at a time, so a height that leaves a short last band and a frame that
// ends inside a band (the rest of the buffer keeps the previous frame's
// bytes) must still give a surface equal to the buffer, byte for byte.
class VideoDrawPixels : public devicefixture::Renderer {
 protected:
  void TearDown() override {
    Video_FreeFrameTargets();
    devicefixture::Renderer::TearDown();
  }
  // The surface's pixels as read back from the device.
  static std::vector<uint8_t> SurfaceBytes(int32_t surface, int32_t w, int32_t h) {
    std::vector<uint8_t> bytes(size_t(w) * h * 4);
    void* block = GR_Texture_ReadPixels(Surface_GetTexture(surface), 0, 0, w, h);
    EXPECT_NE(block, nullptr);
    if (block) std::memcpy(bytes.data(), block, bytes.size());
    MemoryManager_Free(block);
    return bytes;
  }
};

TEST_F(VideoDrawPixels, TheSurfaceHoldsTheBufferAfterEveryFrame) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  ASSERT_TRUE(Start(GPUBackendKind::GL, 64, 64));
  constexpr int32_t kW = 300;
  const int32_t band = Video_BandRows(kW, 1 << 14);
  const int32_t h = 2 * band + band / 3;  // two whole bands and a short one
  ASSERT_GT(band, 3);
  const int64_t pitch = int64_t(kW) * 4, size = pitch * h;
  auto pattern = [&](int64_t bytes, int salt) {
    std::vector<uint8_t> frame(static_cast<size_t>(bytes));
    for (int64_t i = 0; i < bytes; ++i) frame[size_t(i)] = uint8_t((i * 131 + i / pitch * 7 + salt) & 0xFF);
    return frame;
  };
  struct Step {
    const char* name;
    int64_t frameBytes;
  };
  const Step steps[] = {
      {"whole frame", size},
      {"ends inside the second band", pitch * (band + 1) + pitch / 2},
      {"ends on a band boundary", pitch * band},
      {"larger than the buffer", size + pitch * 3},
  };
  g_player = Player{2, 0, kW, h, true, {}};
  std::vector<uint8_t> expected(size_t(size), 0);
  int salt = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    g_player.frame = pattern(step.frameBytes, ++salt);
    std::memcpy(expected.data(), g_player.frame.data(), size_t(std::min(step.frameBytes, size)));
    const Drawn d = Draw();
    ASSERT_GE(d.surface, 0);
    IBuffer* buffer = BufferManager_Get(int32_t(Video_GetFrameTargets().buffer));
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->GetSize(), size);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer->GetData())) << "buffer";
    EXPECT_TRUE(SurfaceBytes(d.surface, kW, h) == expected) << "surface";
  }
  EXPECT_EQ(g_player.locks, 4);
  EXPECT_EQ(g_player.unlocks, 4);
}

}  // namespace
}  // namespace videodraw
