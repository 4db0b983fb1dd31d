// fixture-runner: the runner's own entry (Corvid/Corvid_Main.cpp) linked with
// the fixture game's compiled code, which this file publishes before main.
//
// With CORVID_FIXTURE_FRAMES naming a file, every presented frame appends a
// line "frame N <centre> <top middle> <left middle>" to it: three pixels of
// the frame's picture (the screen target the frame drew into; R, G, B, A bytes
// as eight hex digits) read just before the present, the middle of the top
// and left edges two pixels in.
#include <cstdio>
#include <cstdlib>

#include "Code/Code_Main.h"
#include "GPU/GPU.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "fixture_game/FixtureGame.h"

namespace {

const char* s_framesPath = nullptr;
int s_frame = 0;

unsigned ReadPixel(IGPUDevice* device, GPUTextureId picture, int x, int y) {
  unsigned char p[4] = {};
  if (!device->ReadPixels(picture, x, y, 1, 1, p, 4)) return 0;
  return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | unsigned(p[3]);
}

void WriteFrame() {
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device) return;
  const D3DTexture* screen = g_ScreenTarget;
  if (!screen || !screen->gpu || !screen->gpu->texture) return;
  const GPUTextureId picture = screen->gpu->texture;
  const int w = screen->gpu->desc.width, h = screen->gpu->desc.height;
  if (w < 3 || h < 3) return;
  if (FILE* f = std::fopen(s_framesPath, "a")) {
    std::fprintf(f, "frame %d %08x %08x %08x\n", s_frame, ReadPixel(device, picture, w / 2, h / 2),
                 ReadPixel(device, picture, w / 2, 2), ReadPixel(device, picture, 2, h / 2));
    std::fclose(f);
  }
  ++s_frame;
}

[[maybe_unused]] const bool s_published = [] {
  Code_SetNativeTable(&fixturegame::CodeTable());
  s_framesPath = std::getenv("CORVID_FIXTURE_FRAMES");
  if (s_framesPath && *s_framesPath) GR_D3D_SetPresentObserverForTests(WriteFrame);
  return true;
}();

}  // namespace
