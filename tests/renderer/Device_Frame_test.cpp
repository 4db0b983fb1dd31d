// The device owner: start-up on the chosen device, the report of failed
// device calls, device recovery and the multisampling request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "GPU/GPU.h"
#include "Graphics/Graphics_Render.h"
#include "Renderer/Renderer_StateObjects.h"
#include "Renderer/Renderer_Texture.h"
#include "support/CaptureConsoles.h"

namespace {

// Starts, breaks and recovers the renderer through the fixture and checks what reaches the null
// window's message box, the console and the recorded calls. A test that looks at the window makes
// it before Start, because Start hands the window pointer to GR_D3D_Init. `recording` is set by
// Start alone, so after a recovery the new device has to be fetched with GR_D3D_GetDevice. The
// device kind and the removal reason are global and are reset by the fixture's Stop; the listeners
// are global too, but the test that replaces them has to put them back itself.
class DeviceOwner : public devicefixture::Renderer {};

TEST_F(DeviceOwner, FailedCallsShowOneBoxWithTheCallAndTheFilesName) {
  MakeWindow(320, 240);
  ASSERT_TRUE(Start(GPUBackendKind::Recording, 320, 240));
  struct Case {
    GRResult hr;
    const char* call;
    const char* file;
    int line;
    int boxes;  // boxes shown so far
    const char* text;
  };
  const Case cases[] = {
      {kGR_OK, "ignored", "a.cpp", 1, 0, ""},
      {kGR_Occluded, "a success code", "a.cpp", 1, 0, ""},
      {kGR_Fail, "GR_D3D_Device->CreateBuffer", "C:\\source\\VertexBuilderM.cpp", 42, 1,
       "Win32 function failed: HRESULT: 0x80004005\n\nCall: GR_D3D_Device->CreateBuffer at line 42 in file "
       "\\VertexBuilderM.cpp"},
      {kGR_InvalidArg, "g_SwapChain->GetBuffer", "Files/Renderer_Device.cpp", 7, 2,
       "Win32 function failed: HRESULT: 0x80070057\n\nCall: g_SwapChain->GetBuffer at line 7 in file /Renderer_Device.cpp"},
      {kGR_Fail, "", "no_separator.cpp", 0, 3,
       "Win32 function failed: HRESULT: 0x80004005\n\nCall:  at line 0 in file no_separator.cpp"},
  };
  // The rows share one window, so their order matters: the two success codes leave the count at 0
  // and the three failures lift it to 1, 2 and 3.
  for (const Case& c : cases) {
    GR_D3D_CheckResult(c.hr, c.call, c.file, c.line);
    EXPECT_EQ(window->MessageBoxCount(), c.boxes) << c.call;
    if (*c.text) {
      EXPECT_EQ(window->LastMessageBoxText(), c.text);
    }
  }
}

TEST_F(DeviceOwner, ARemovedDeviceIsReportedOnce) {
  MakeWindow(320, 240);
  ASSERT_TRUE(Start(GPUBackendKind::Recording, 320, 240));
  // This reason differs from the 0x887a0005 of the failing call, which is what brings up the box;
  // the last step of the test uses equal values and gets none.
  GR_D3D_SetRemovedReasonForTests(static_cast<GRResult>(0x887A0006u));  // hung
  GR_D3D_CheckResult(kGR_DeviceRemoved, "g_SwapChain->Present", "x/Renderer_Pacing.cpp", 3);
  EXPECT_TRUE(GR_D3D_IsDeviceLost());
  ASSERT_EQ(window->MessageBoxCount(), 1);
  EXPECT_EQ(window->LastMessageBoxText(),
            "Win32 function failed: HRESULT: 0x887a0005\n\nCall: g_SwapChain->Present at line 3 in file "
            "/Renderer_Pacing.cpp\nDevice lost - reason: 0x887a0006\n");
  // On a working device kGR_Fail shows a box, so the unchanged count comes from the loss alone.
  GR_D3D_CheckResult(kGR_Fail, "GR_D3D_Device->CreateBuffer", "a.cpp", 1);
  EXPECT_EQ(window->MessageBoxCount(), 1) << "silent while the device is lost";

  // Recovery makes a new device (its record starts with its Init) and
  // forgets the loss; everything is applied again.
  recording->ClearRecording();
  GR_D3D_RecoverDevice();
  // `recording` still refers to the device from before the recovery.
  auto* recovered = static_cast<GPURecording*>(GR_D3D_GetDevice());
  ASSERT_NE(recovered, nullptr);
  ASSERT_FALSE(recovered->Calls().empty());
  EXPECT_EQ(recovered->Calls().front().call, GPUCall::Init);
  EXPECT_FALSE(GR_D3D_IsDeviceLost());
  EXPECT_TRUE(GR_D3D_IsGraphicsReady());
  EXPECT_EQ(StateManager::GetDirty(), kDirty_All);

  // A removal whose reason is the removal itself goes to the debug console only.
  GR_D3D_SetRemovedReasonForTests(kGR_DeviceRemoved);
  GR_D3D_CheckResult(kGR_DeviceRemoved, "g_SwapChain->Present", "a.cpp", 1);
  // The device counts as lost again although no box is added, so the loss does not depend on the
  // report.
  EXPECT_TRUE(GR_D3D_IsDeviceLost());
  EXPECT_EQ(window->MessageBoxCount(), 1);
}

TEST_F(DeviceOwner, ADeviceThatDoesNotStartEndsInitWithFalseAndItsReason) {
  // With a window the width would be cut to its client area and the start would not fail, so none
  // is made here.
  EXPECT_FALSE(Start(GPUBackendKind::Recording, 20000, 100));  // wider than any back buffer
  EXPECT_EQ(GR_D3D_GetDevice(), nullptr);
  EXPECT_NE(std::string(GPU_LastCreateError()).find("the back buffer size is out of range"), std::string::npos)
      << GPU_LastCreateError();
  EXPECT_FALSE(Start_Frame());
  EXPECT_FALSE(End_Frame(true));
}

TEST_F(DeviceOwner, StartsWithTheBackBufferAndTheFlagsItWasGiven) {
  MakeWindow(320, 200);
  // Each side is limited separately: 400 is cut to the client width of 320, while 150 fits into
  // 200 and is kept.
  ASSERT_TRUE(Start(GPUBackendKind::Recording, 400, 150, kDisplay_VSync | kDisplay_Borderless));
  // The back buffer is no larger than the window's client area.
  EXPECT_EQ(g_BackBufferSize.width, 320);
  EXPECT_EQ(g_BackBufferSize.height, 150);
  int32_t w = 0, h = 0;
  GR_D3D_GetRenderSize(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 150);
  EXPECT_TRUE(GR_GetPacingState().vsync);
  EXPECT_EQ(GR_D3D_GetDisplayFlags(), kDisplay_VSync | kDisplay_Borderless);
  // This is the size of the display that MakeWindow gave the null backend by default, not that of
  // the window or the back buffer.
  EXPECT_EQ(GR_Display_GetWidth(), 1920);
  EXPECT_EQ(GR_Display_GetHeight(), 1080);
  EXPECT_FALSE(GR_D3D_GetAdapterDescription().empty());

  // Multisampling: a supported count or nothing.
  struct Case {
    int samples, level;
  };
  // A refused count gives 0 and not the next lower level: 32 does not become 16. It also replaces
  // the level set before, as 3 does after 4.
  for (const Case c : {Case{4, 4}, Case{3, 0}, Case{0, 0}, Case{16, 16}, Case{32, 0}}) {
    GR_D3D_SetMSAALevel(c.samples);
    EXPECT_EQ(GR_D3D_GetMSAALevel(), c.level) << c.samples;
  }
}

TEST_F(DeviceOwner, TheDeviceLineNamesTheApiAndWhatItRunsOn) {
  struct Case {
    GPUBackendKind kind;
    const char* line;  // the start of the line
  };
  const Case cases[] = {
      {GPUBackendKind::Recording, "Graphics device: recording\n"},
      {GPUBackendKind::GL, "OpenGL: using "},
  };
  for (const Case& c : cases) {
    // Where OpenGL cannot start, its row is skipped and the recording row alone decides the test.
    if (c.kind == GPUBackendKind::GL && !GPU_GLCanStart()) continue;
    CaptureConsoles consoles;
    ASSERT_TRUE(Start(c.kind, 64, 64));
    const size_t at = consoles.text.find(c.line);
    ASSERT_NE(at, std::string::npos) << consoles.text;
    // The OpenGL line goes on with the driver's renderer string and version.
    if (c.kind == GPUBackendKind::GL) {
      // Cuts out the rest of the line from the match on. Without a newline find gives npos, and
      // substr then runs to the end of the text.
      const std::string line = consoles.text.substr(at, consoles.text.find('\n', at) - at);
      EXPECT_EQ(line, std::string("OpenGL: using ") + GR_D3D_GetAdapterDescription());
      EXPECT_NE(line.find("OpenGL "), std::string::npos) << line;
    }
    EXPECT_EQ(consoles.text.find("DirectX"), std::string::npos) << consoles.text;
    Stop();
  }
}

namespace device_frame_listeners {
// The listener lambdas capture nothing and write to these variables instead. They live as long as
// the program, so the test clears them before it makes a device.
int g_targetsLost = 0;
int g_deviceLost = 0;
std::vector<const D3DTexture*> g_freed;
std::string g_order;
}  // namespace device_frame_listeners

TEST_F(DeviceOwner, TheListenersHearLostTargetsLostObjectsAndFreedRecordsInThatOrder) {
  using namespace device_frame_listeners;
  RendererListeners heard;
  heard.targetsLost = [] {
    ++g_targetsLost;
    g_order += "targets ";
  };
  heard.deviceLost = [] {
    ++g_deviceLost;
    g_order += "device ";
  };
  heard.textureFreed = [](const D3DTexture* t) { g_freed.push_back(t); };
  Renderer_SetListeners(heard);
  g_targetsLost = g_deviceLost = 0;
  g_freed.clear();
  g_order.clear();

  MakeWindow(320, 240);
  ASSERT_TRUE(Start(GPUBackendKind::Recording, 320, 240));
  D3DTexture* record = GR_Texture_CreateRecord(8, 8, 1, 0, eSurfaceFormat_RGBA8);
  ASSERT_NE(record, nullptr);
  GR_Texture_Free(record);
  ASSERT_EQ(g_freed.size(), 1u);
  // Only the address is compared; the record has been freed and must not be read.
  EXPECT_EQ(g_freed[0], record);

  // A recovered device loses its targets first, then its objects.
  g_order.clear();
  GR_D3D_RecoverDevice();
  EXPECT_EQ(g_order, "targets device ");
  g_order.clear();
  // A shutdown tells the same listeners in the same order as a recovery. The string is cleared in
  // between, or it would hold both rounds.
  GR_D3D_Shutdown();
  EXPECT_EQ(g_order, "targets device ");

  // Without listeners the renderer does its own part only, and a failed
  // device call's message goes to the debug console.
  Renderer_SetListeners(RendererListeners{});
  ASSERT_TRUE(Start(GPUBackendKind::Recording, 320, 240));
  // The sum is enough, as both counters only grow from here: an equal sum means that neither
  // lambda ran.
  const int before = g_targetsLost + g_deviceLost;
  {
    CaptureConsoles consoles;
    GR_D3D_CheckResult(kGR_Fail, "GR_D3D_Device->CreateBuffer", "a.cpp", 1);
    EXPECT_NE(consoles.text.find("Call: GR_D3D_Device->CreateBuffer"), std::string::npos) << consoles.text;
  }
  // The window is still open, so the 0 comes from the missing listeners and not from a missing
  // window.
  EXPECT_EQ(window->MessageBoxCount(), 0);
  GR_D3D_RecoverDevice();
  EXPECT_EQ(g_targetsLost + g_deviceLost, before);
  // The empty set would otherwise stay in place for later tests, and those that count message
  // boxes would find none.
  Graphics_InstallRendererListeners();
}

}  // namespace
