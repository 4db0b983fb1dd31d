// The graphics device on the game window (see D3D_Device.h).
#include "Graphics_API/DirectX11/D3D_Device.h"

#include <memory>
#include <string>

#include "GPU/GPU.h"
#include "Graphics/Win32/Graphics_WindowM.h"
#include "Window/Window.h"

namespace {
std::unique_ptr<IGPUDevice> s_pDevice;
bool s_shown = false;
}  // namespace

bool GR_D3D_Init(IWindowBackend* window, int width, int height, uint32_t) {
  if (s_pDevice) return true;
  GPUDeviceDesc desc;
  desc.window = window;
  desc.width = width > 0 ? width : 640;
  desc.height = height > 0 ? height : 480;
  // The device walk (CORVID_GPU, else OpenGL, else null); why nothing started
  // is left in GPU_LastCreateError for the start-up report.
  s_pDevice = GPU_CreateDevice(GPUBackendKind::Auto, desc);
  return s_pDevice != nullptr;
}

void GR_D3D_Shutdown() {
  if (s_pDevice) s_pDevice->Shutdown();
  s_pDevice.reset();
}

IGPUDevice* GR_D3D_GetDevice() { return s_pDevice.get(); }

bool Start_Frame() { return s_pDevice != nullptr; }

bool End_Frame(bool present) {
  if (!s_pDevice) return false;
  if (present) {
    s_pDevice->Present(1);
    if (!s_shown && Window_GetBackend()) {
      Window_GetBackend()->Show();
      s_shown = true;
    }
  }
  return true;
}


void GR_Draw_Clear(uint32_t colour) {
  if (!s_pDevice) return;
  const float rgba[4] = {static_cast<float>((colour >> 16) & 0xff) / 255.0f,
                         static_cast<float>((colour >> 8) & 0xff) / 255.0f, static_cast<float>(colour & 0xff) / 255.0f,
                         static_cast<float>((colour >> 24) & 0xff) / 255.0f};
  s_pDevice->Clear(GPU_CLEAR_COLOUR | GPU_CLEAR_DEPTH, rgba, 1.0f, 0);
}
