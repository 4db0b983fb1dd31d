// The picture reaches a real window the right way up: under a virtual X
// server, a copy of this program (the child case below) draws a red top half
// and a blue bottom half through the frame bracket, and the screen dump shows
// them so.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Graphics/Graphics_WindowMessages.h"
#include "Renderer/Renderer_BuiltinShaders.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_StateObjects.h"
#include "Run/Run_Main.h"
#include "support/XvfbScreen.h"
#include "support/TestPatience.h"

namespace {

constexpr int kWindowWidth = 160, kWindowHeight = 120;
constexpr const char* kChildVariable = "CORVID_UPRIGHT_WINDOW_CHILD";

struct UprightVertex {
  float x, y, z;
  uint8_t r, g, b, a;
};

// Clip-space quads (y up): red over the top half, blue over the bottom half.
void DrawHalves(IGPUDevice* gpu) {
  const GPUVertexElement elements[] = {{GPUSemantic::Position, 0, GPUElementType::Float3, 0},
                                       {GPUSemantic::Colour, 0, GPUElementType::Colour, 12}};
  const GPULayoutId layout = gpu->CreateVertexLayout({elements, 2, 16});
  std::vector<UprightVertex> v;
  const auto quad = [&](float y0, float y1, uint8_t r, uint8_t b) {
    const UprightVertex tl{-1, y1, 0.5f, r, 0, b, 255}, tr{1, y1, 0.5f, r, 0, b, 255};
    const UprightVertex bl{-1, y0, 0.5f, r, 0, b, 255}, br{1, y0, 0.5f, r, 0, b, 255};
    v.insert(v.end(), {tl, tr, bl, bl, tr, br});
  };
  quad(0.0f, 1.0f, 255, 0);
  quad(-1.0f, 0.0f, 0, 255);
  const GPUBufferId buffer =
      gpu->CreateVertexBuffer(static_cast<uint32_t>(v.size() * sizeof(UprightVertex)), GPUBufferUsage::Static, v.data());
  static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  GR_D3D_SetMatrices(kIdentity, kIdentity, kIdentity);
  StateManager::SetRenderState(12, 0);
  StateManager::SetRenderState(1, 0);
  StateManager::SetRenderState(21, 0);
  StateManager::SetRenderState(8, 0);
  gpu->SetShader(BuiltinShaders_Get(BuiltinShader::Untextured));
  gpu->SetVertexBuffer(buffer, layout, 0);
  StateManager::Apply(true);
  gpu->Draw(GPUPrimitive::TriangleList, 0, static_cast<uint32_t>(v.size()));
}

// The child: a game window on the display it was given, presenting the
// halves until the parent has seen them and kills it (at most until the test
// program's deadline, so a loaded machine still gets a capture in).
TEST(UprightWindowChild, PresentsTheHalves) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by UprightWindow only";
  ASSERT_TRUE(Window_Create(kWindowWidth, kWindowHeight, 0));
  ASSERT_TRUE(GR_D3D_Init(Window_GetBackend(), kWindowWidth, kWindowHeight, 0));
  ASSERT_TRUE(BuiltinShaders_Create());
  while (!testpatience::Expired()) {
    Start_Frame();
    DrawHalves(GR_D3D_GetDevice());
    End_Frame(true);
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  GR_D3D_Shutdown();
  Window_Destroy();
}

struct Box {
  int count = 0, left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Box Find(const xvfb::Screen& screen, uint32_t rgb) {
  Box b;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      if (screen.At(x, y) != rgb) continue;
      ++b.count;
      b.left = std::min(b.left, x);
      b.top = std::min(b.top, y);
      b.right = std::max(b.right, x);
      b.bottom = std::max(b.bottom, y);
    }
  }
  return b;
}

TEST(UprightWindow, TheTopOfThePictureIsTheTopOfTheWindow) {
  if (std::getenv(kChildVariable)) GTEST_SKIP() << "the child only draws";
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  xvfb::Server server(640, 480);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  const pid_t child = xvfb::StartChildCases(server, kChildVariable, "UprightWindowChild.*", false);
  ASSERT_GT(child, 0);
  Box red, blue;
  xvfb::Screen screen;
  while (!testpatience::Expired()) {
    if (server.Capture(&screen)) {
      red = Find(screen, 0xFF0000);
      blue = Find(screen, 0x0000FF);
    }
    if (red.count == kWindowWidth * kWindowHeight / 2 && blue.count == red.count) break;
    if (::waitpid(child, nullptr, WNOHANG) == child) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(red.count, kWindowWidth * kWindowHeight / 2);
  EXPECT_EQ(blue.count, kWindowWidth * kWindowHeight / 2);
  EXPECT_EQ(red.bottom + 1, blue.top) << "red above blue";
  EXPECT_EQ(red.left, blue.left);
  EXPECT_EQ(red.right - red.left + 1, kWindowWidth);
}

}  // namespace
