// The gamepad poll of one step against SDL's own game controller reads, side
// by side, on twelve of SDL's virtual pads: four Xbox-class pads in slots 0
// to 3 and eight other pads in slots 4 to 11, four of them through a mapping.
//
// Cases (run them interleaved: --benchmark_filter=Gamepad --benchmark_repetitions=...):
// - Poll/12: Gamepad_Poll as IO_Update calls it (SDL's joystick update, then
//   every pad read, converted, mapped where mapped, stored; the Xbox pads'
//   vibration sent).
// - SDLReads/12: SDL_GameControllerUpdate, then every button and axis of the
//   same twelve pads read through SDL's game controller API (the eight raw
//   pads opened as game controllers too, through SDL's own mappings), and the
//   same rumble calls: the least a poll over SDL can do.
// The poll should stay within twice the SDL reads.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <memory>
#include <thread>
#include <vector>

#include "Gamepad/Gamepad.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "IO/Gamepad_Class.h"
#include "IO/Gamepad_Mapping.h"
#include "IO/IO_Input.h"
#include "Run/Run_Main.h"
#include "Window/null/Window_Null.h"

namespace gamepad_bench {
namespace {

struct VirtualPads {
  std::vector<SDL_GameController*> controllers;
  std::vector<int> instances;
  bool ok = false;

  VirtualPads() {
    g_Runner.mainThread = std::this_thread::get_id();
    IO_ResetState();
    Gamepad_SetBackend(Gamepad_CreateBackend(GamepadBackendKind::SDL));
    if (!Gamepad_GetBackend() || std::string(Gamepad_GetBackend()->Name()) != "sdl") return;
    if (SDL_NumJoysticks() != 0) return;
    // Four Xbox pads, four pads with a mapping line, four without.
    const Uint16 kinds[3][2] = {{0x045E, 0x028E}, {0x1234, 0x0001}, {0x054C, 0x05C4}};
    GamepadMapping_Add("03000000341200000100000000000000,Bench Pad,a:b0,b:b1,x:b2,y:b3,back:b6,start:b7,"
                       "leftshoulder:b4,rightshoulder:b5,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
                       "leftx:a0,lefty:a1,rightx:a3,righty:a4,lefttrigger:a2,righttrigger:a5,platform:Linux,");
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 4; ++i) {
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = 6;
        d.nbuttons = 11;
        d.nhats = 1;
        d.vendor_id = kinds[k][0];
        d.product_id = kinds[k][1];
        d.name = "Bench";
        d.Rumble = [](void*, Uint16, Uint16) { return 0; };
        const int index = SDL_JoystickAttachVirtualEx(&d);
        if (index < 0) return;
        instances.push_back(SDL_JoystickGetDeviceInstanceID(index));
      }
    }
    auto window = std::make_unique<WindowNull>();
    WindowNull* w = window.get();
    Window_CreateWithBackend(std::move(window), 640, 480, kHeaderInfo_ShowCursor, true);
    IO_Init();
    WindowEvent focus;
    focus.kind = WindowEventKind::FocusGained;
    w->InjectEvent(focus);
    ProcessMessages();
    IO_Update();
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_GameController* c = SDL_GameControllerOpen(i)) controllers.push_back(c);
    }
    ok = controllers.size() == 12;
  }
  ~VirtualPads() {
    for (SDL_GameController* c : controllers) SDL_GameControllerClose(c);
    Window_Destroy();
    Gamepad_Shutdown();
    for (int id : instances) {
      for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
      }
    }
    Gamepad_SetBackend(nullptr);
    IO_ResetState();
  }
  // Moves one stick of every pad, so that every read sees a change.
  void Wiggle(int step) {
    for (SDL_GameController* c : controllers) {
      SDL_JoystickSetVirtualAxis(SDL_GameControllerGetJoystick(c), 0, Sint16((step * 977) & 0x7FFF));
    }
  }
};

void BM_GamepadPoll(benchmark::State& state) {
  VirtualPads pads;
  if (!pads.ok) {
    state.SkipWithError("SDL's virtual pads are not available here");
    return;
  }
  int connected = 0;
  for (int slot = 0; slot < g_Gamepads.count; ++slot) connected += Gamepad_Get(slot)->connected ? 1 : 0;
  int step = 0;
  for (auto _ : state) {
    pads.Wiggle(++step);
    Gamepad_Poll();
    benchmark::DoNotOptimize(g_Gamepads.pads[4]->axes.data());
  }
  state.counters["connected"] = connected;
}
BENCHMARK(BM_GamepadPoll)->Name("BM_Gamepad/Poll/12");

void BM_GamepadSDLReads(benchmark::State& state) {
  VirtualPads pads;
  if (!pads.ok) {
    state.SkipWithError("SDL's virtual pads are not available here");
    return;
  }
  float sink = 0;
  int step = 0;
  for (auto _ : state) {
    pads.Wiggle(++step);
    SDL_GameControllerUpdate();
    for (SDL_GameController* c : pads.controllers) {
      for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
        sink += SDL_GameControllerGetButton(c, SDL_GameControllerButton(b));
      }
      for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
        sink += float(SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(a)));
      }
    }
    for (size_t i = 0; i < 4; ++i) SDL_GameControllerRumble(pads.controllers[i], 0, 0, 0);
    benchmark::DoNotOptimize(sink);
  }
}
BENCHMARK(BM_GamepadSDLReads)->Name("BM_Gamepad/SDLReads/12");

}  // namespace
}  // namespace gamepad_bench
