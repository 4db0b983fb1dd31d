// The SDL2 joystick back end: joystick id n is the n-th joystick SDL lists,
// opened on first read and reopened when the device under that place in the
// list changes (a joystick plugged in or pulled out). SDL's axes
// (-32768..32767) are moved up into 0..65535; the first 32 buttons make the
// mask; the first hat gives the point of view.
#include <SDL.h>

#include <string>

#include "Joystick/Joystick.h"

namespace {

uint32_t PovOfHat(Uint8 hat) {
  switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return JOY_POVCENTERED;
  }
}

class JoystickSDL final : public IJoystickBackend {
 public:
  ~JoystickSDL() override {
    if (!m_started) return;
    // SDL_Quit may have come first and closed every joystick already.
    if (SDL_WasInit(SDL_INIT_JOYSTICK)) {
      for (uint32_t id = 0; id < kJoystickCount; ++id) Close(id);
      SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
  }

  const char* Name() const override { return "sdl"; }
  const char* LastError() const override { return m_lastError.c_str(); }

  bool Start() override {
    m_lastError.clear();
    if (m_started) return true;
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
      m_lastError = std::string("SDL joystick support could not start: ") + SDL_GetError();
      return false;
    }
    m_started = true;
    return true;
  }

  bool Read(uint32_t id, JoystickState* state) override {
    if (!m_started || id >= kJoystickCount) return false;
    SDL_JoystickUpdate();
    SDL_Joystick* joystick = Open(id);
    if (!joystick) return false;
    const int axes = SDL_JoystickNumAxes(joystick);
    for (uint32_t a = 0; a < kJoystickAxisCount; ++a) {
      state->axes[a] = static_cast<int>(a) < axes
                           ? static_cast<uint32_t>(SDL_JoystickGetAxis(joystick, static_cast<int>(a)) + 32768)
                           : kJoystickAxisCentre;
    }
    state->buttons = 0;
    const int buttons = SDL_JoystickNumButtons(joystick);
    for (int b = 0; b < buttons && b < 32; ++b) {
      if (SDL_JoystickGetButton(joystick, b)) state->buttons |= 1u << b;
    }
    state->pov = SDL_JoystickNumHats(joystick) > 0 ? PovOfHat(SDL_JoystickGetHat(joystick, 0)) : JOY_POVCENTERED;
    return true;
  }

 private:
  // The device at place `id` of SDL's list, opened; null when the list is
  // shorter or the device does not open.
  SDL_Joystick* Open(uint32_t id) {
    const int index = static_cast<int>(id);
    if (index >= SDL_NumJoysticks()) {
      Close(id);
      return nullptr;
    }
    const SDL_JoystickID wanted = SDL_JoystickGetDeviceInstanceID(index);
    SDL_Joystick*& open = m_open[id];
    if (open && (SDL_JoystickInstanceID(open) != wanted || !SDL_JoystickGetAttached(open))) Close(id);
    if (!open) open = SDL_JoystickOpen(index);
    return open;
  }

  void Close(uint32_t id) {
    if (m_open[id]) SDL_JoystickClose(m_open[id]);
    m_open[id] = nullptr;
  }

  bool m_started = false;
  std::string m_lastError;
  SDL_Joystick* m_open[kJoystickCount] = {};
};

}  // namespace

std::unique_ptr<IJoystickBackend> Joystick_CreateSDLBackend() { return std::make_unique<JoystickSDL>(); }
