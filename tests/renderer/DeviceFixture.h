// The renderer on a device of the test's choosing: the recording device (every
// call written down) or the OpenGL device headless (pixels), with or without
// a null game window of a given screen.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GPU/GPU.h"
#include "GPU/recording/GPU_Recording.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Camera.h"
#include "Draw/Draw_Surface.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "MemoryManager/MemoryManager.h"
#include "Renderer/Renderer_Pacing.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_Stages.h"
#include "Window/null/Window_Null.h"

namespace devicefixture {

inline uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Starts the renderer; `window` makes a null game window first (client size
// w x h on a `screenWidth` x `screenHeight` display at (0, 0)).
class Renderer : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  void MakeWindow(int w, int h, int screenWidth = 1920, int screenHeight = 1080, uint32_t infoFlags = 0) {
    auto backend = std::make_unique<WindowNull>();
    DisplayInfo display;
    display.width = screenWidth;
    display.height = screenHeight;
    display.refreshRate = 60;
    backend->SetDisplays({display}, 0);
    window = backend.get();
    ASSERT_TRUE(Window_CreateWithBackend(std::move(backend), w, h, infoFlags, true));
  }

  bool Start(GPUBackendKind kind, int w, int h, uint32_t flags = 0) {
    GR_D3D_Shutdown();
    GR_D3D_SetDeviceKindForTests(kind);
    const bool started = GR_D3D_Init(window, w, h, flags);
    recording = kind == GPUBackendKind::Recording ? static_cast<GPURecording*>(GR_D3D_GetDevice()) : nullptr;
    return started;
  }

  // The screen target's pixels, row by row, as 0xAABBGGRR words (what is
  // still in the vertex builder is not drawn first).
  static std::vector<uint32_t> ScreenPixels(int width, int height) {
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    void* block = GR_Texture_ReadPixels(g_ScreenTarget, 0, 0, width, height);
    EXPECT_NE(block, nullptr);
    if (block) std::memcpy(pixels.data(), block, pixels.size() * 4);
    MemoryManager_Free(block);
    return pixels;
  }

  void Stop() {
    GR_D3D_Shutdown();
    GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
    GR_D3D_SetRemovedReasonForTests(kGR_DeviceRemoved);
    GR_D3D_GetWindowSizes() = GRWindowSizes{};
    if (window) Window_Destroy();
    window = nullptr;
  }

  // The id of the constant buffer last bound at a stage and slot (0: none).
  uint32_t BoundConstants(GPUShaderStage stage, int slot) const {
    const std::string prefix = std::string("SetConstantBuffer(") + (stage == GPUShaderStage::Vertex ? "vertex " : "pixel ") +
                               std::to_string(slot) + ",";
    uint32_t id = 0;
    for (const GPURecordedCall& c : recording->Calls()) {
      if (c.call == GPUCall::SetConstantBuffer && c.ok && c.text.compare(0, prefix.size(), prefix) == 0) id = c.id;
    }
    return id;
  }
  // Its bytes as floats (ints read through their bits).
  std::vector<float> ConstantFloats(GPUShaderStage stage, int slot) const {
    const std::vector<uint8_t>* bytes = recording->ConstantBufferBytes(GPUConstantBufferId{BoundConstants(stage, slot)});
    std::vector<float> floats(bytes ? bytes->size() / 4 : 0);
    if (bytes) std::memcpy(floats.data(), bytes->data(), floats.size() * 4);
    return floats;
  }
  size_t CallCount(GPUCall call) const { return recording->CallsOf(call).size(); }

  WindowNull* window = nullptr;
  GPURecording* recording = nullptr;
};

// The state a room's drawing starts from once the device runs: a frame
// begun, the camera manager with the default view camera, the GUI settings,
// a w x h application surface and no surface target. False without a
// screen target.
inline bool BeginRoomDrawing(int w, int h) {
  Start_Frame();
  g_CameraManager.StaticInit();
  GR_InitDefaultViewCamera();
  GR_ResetCameraCache();
  GR_ResetGUISettings();
  GR_ResetApplicationSurface(w, h, false);
  Surface_ResetTargets();
  return g_ScreenTarget != nullptr;
}

}  // namespace devicefixture
