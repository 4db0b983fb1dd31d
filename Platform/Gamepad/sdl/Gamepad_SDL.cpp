// The SDL2 gamepad back end. Xbox-class controllers (game controllers SDL
// types as Xbox 360 or Xbox One, and three vendor/product pairs of Xbox
// controllers and their stand-ins) are read through SDL's game controller
// API, so their buttons and axes come in the one layout the Xbox record has
// whatever the device's own numbering. Every other controller is read raw
// through SDL's joystick API, in SDL's own order of axes, buttons and hats,
// which is the order mapping lines for this platform describe.
#include <SDL.h>

#include <algorithm>
#include <string>

#include "Gamepad/Gamepad.h"

namespace {

// Xbox controllers and the virtual pad that stands in for them, taken as
// Xbox-class whatever SDL guesses of their type.
struct VendorProduct {
  uint16_t vendor, product;
};
constexpr VendorProduct kXboxPairs[] = {{0x28DE, 0x11FF}, {0x045E, 0x02A1}, {0x045E, 0x028E}};

bool IsXboxClass(int index) {
  if (!SDL_IsGameController(index)) return false;
  const SDL_GameControllerType type = SDL_GameControllerTypeForIndex(index);
  if (type == SDL_CONTROLLER_TYPE_XBOX360 || type == SDL_CONTROLLER_TYPE_XBOXONE) return true;
  const uint16_t vendor = SDL_JoystickGetDeviceVendor(index);
  const uint16_t product = SDL_JoystickGetDeviceProduct(index);
  return std::any_of(std::begin(kXboxPairs), std::end(kXboxPairs),
                     [&](const VendorProduct& p) { return p.vendor == vendor && p.product == product; });
}

GamepadKind KindOf(SDL_JoystickType type) {
  switch (type) {
    case SDL_JOYSTICK_TYPE_GAMECONTROLLER: return GamepadKind::Gamepad;
    case SDL_JOYSTICK_TYPE_WHEEL: return GamepadKind::Wheel;
    case SDL_JOYSTICK_TYPE_ARCADE_STICK: return GamepadKind::ArcadeStick;
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK: return GamepadKind::FlightStick;
    case SDL_JOYSTICK_TYPE_DANCE_PAD: return GamepadKind::DancePad;
    case SDL_JOYSTICK_TYPE_GUITAR: return GamepadKind::Guitar;
    case SDL_JOYSTICK_TYPE_DRUM_KIT: return GamepadKind::DrumKit;
    case SDL_JOYSTICK_TYPE_ARCADE_PAD: return GamepadKind::ArcadePad;
    case SDL_JOYSTICK_TYPE_THROTTLE: return GamepadKind::Throttle;
    default: return GamepadKind::Unknown;
  }
}

// SDL's -32768..32767 to -1000..1000, rounded to nearest.
int16_t ScaleAxis(int16_t v) {
  const int32_t x = v;
  return static_cast<int16_t>(x >= 0 ? (x * 1000 + 16383) / 32767 : -((-x * 1000 + 16384) / 32768));
}

// A trigger's 0..32767 as a byte 0..255, rounded to nearest.
uint8_t TriggerByte(int16_t v) {
  const int32_t x = std::clamp<int32_t>(v, 0, 32767);
  return static_cast<uint8_t>((x * 255 + 16383) / 32767);
}

// SDL's y grows downwards; the Xbox record's grows upwards.
int16_t FlipY(int16_t v) { return static_cast<int16_t>(std::min<int32_t>(-int32_t(v), 32767)); }

struct ButtonBit {
  SDL_GameControllerButton button;
  uint16_t bit;
};
constexpr ButtonBit kButtonBits[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kGamepadXbox_DpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kGamepadXbox_DpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kGamepadXbox_DpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kGamepadXbox_DpadRight},
    {SDL_CONTROLLER_BUTTON_START, kGamepadXbox_Start},
    {SDL_CONTROLLER_BUTTON_BACK, kGamepadXbox_Back},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kGamepadXbox_LeftThumb},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kGamepadXbox_RightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kGamepadXbox_LeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kGamepadXbox_RightShoulder},
    {SDL_CONTROLLER_BUTTON_A, kGamepadXbox_A},
    {SDL_CONTROLLER_BUTTON_B, kGamepadXbox_B},
    {SDL_CONTROLLER_BUTTON_X, kGamepadXbox_X},
    {SDL_CONTROLLER_BUTTON_Y, kGamepadXbox_Y},
};

class GamepadSDL final : public IGamepadBackend {
 public:
  ~GamepadSDL() override {
    if (!m_started) return;
    // SDL_Quit may have come first and closed every device already.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
      while (!m_open.empty()) Close(m_open.back().id);
      SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
  }

  const char* Name() const override { return "sdl"; }
  const char* LastError() const override { return m_lastError.c_str(); }
  bool HasDevices() const override { return true; }

  bool Start() override {
    m_lastError.clear();
    if (m_started) return true;
    // Controllers are read whether or not our window has the focus; the input
    // layer decides what it does with them.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
      m_lastError = std::string("SDL game controller support could not start: ") + SDL_GetError();
      return false;
    }
    m_started = true;
    return true;
  }

  void Update() override {
    if (Live()) SDL_JoystickUpdate();
  }

  void Enumerate(std::vector<GamepadDeviceInfo>* out) override {
    out->clear();
    if (!Live()) return;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      GamepadDeviceInfo info;
      info.instanceId = SDL_JoystickGetDeviceInstanceID(i);
      if (info.instanceId < 0) continue;
      info.xboxClass = IsXboxClass(i);
      info.vendor = SDL_JoystickGetDeviceVendor(i);
      info.product = SDL_JoystickGetDeviceProduct(i);
      info.kind = KindOf(SDL_JoystickGetDeviceType(i));
      const char* name = SDL_JoystickNameForIndex(i);
      info.name = name ? name : "";
      out->push_back(std::move(info));
    }
  }

  bool ReadXbox(int32_t id, GamepadXboxState* state) override {
    Open* open = Find(id, true);
    if (!open || !open->controller || !SDL_GameControllerGetAttached(open->controller)) return false;
    SDL_GameController* c = open->controller;
    GamepadXboxState s;
    for (const ButtonBit& b : kButtonBits) {
      if (SDL_GameControllerGetButton(c, b.button)) s.buttons |= b.bit;
    }
    s.leftTrigger = TriggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    s.rightTrigger = TriggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    s.thumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    s.thumbLY = FlipY(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    s.thumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    s.thumbRY = FlipY(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    *state = s;
    return true;
  }

  bool ReadRaw(int32_t id, GamepadRawState* state) override {
    Open* open = Find(id, false);
    if (!open || !SDL_JoystickGetAttached(open->joystick)) return false;
    SDL_Joystick* j = open->joystick;
    state->axisCount = std::clamp(SDL_JoystickNumAxes(j), 0, kGamepadRawAxisMax);
    state->buttonCount = std::clamp(SDL_JoystickNumButtons(j), 0, kGamepadRawButtonMax);
    state->hatCount = std::clamp(SDL_JoystickNumHats(j), 0, kGamepadRawHatMax);
    for (int32_t a = 0; a < kGamepadRawAxisMax; ++a) {
      state->axes[a] = a < state->axisCount && a < kGamepadRawAxesRead ? ScaleAxis(SDL_JoystickGetAxis(j, a)) : 0;
    }
    for (int32_t b = 0; b < kGamepadRawButtonMax; ++b) {
      state->buttons[b] = b < state->buttonCount && SDL_JoystickGetButton(j, b) ? 1 : 0;
    }
    for (int32_t h = 0; h < kGamepadRawHatMax; ++h) {
      state->hats[h] = h < state->hatCount ? static_cast<uint8_t>(SDL_JoystickGetHat(j, h) & 0xF) : 0;
    }
    return true;
  }

  bool Rumble(int32_t id, uint16_t low, uint16_t high) override {
    Open* open = Find(id, false);
    // Duration 0: the strengths stay until the next call.
    return open && SDL_JoystickRumble(open->joystick, low, high, 0) == 0;
  }

  void Close(int32_t id) override {
    if (!Live()) return;
    for (size_t i = 0; i < m_open.size(); ++i) {
      if (m_open[i].id != id) continue;
      if (m_open[i].controller) {
        SDL_GameControllerClose(m_open[i].controller);
      } else {
        SDL_JoystickClose(m_open[i].joystick);
      }
      m_open.erase(m_open.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }

  std::string BuiltInMappings() override {
    std::string text;
    if (!Live()) return text;
    const int count = SDL_GameControllerNumMappings();
    for (int i = 0; i < count; ++i) {
      char* line = SDL_GameControllerMappingForIndex(i);
      if (!line) continue;
      text += line;
      text += '\n';
      SDL_free(line);
    }
    return text;
  }

 private:
  struct Open {
    int32_t id;
    SDL_GameController* controller;  // Xbox-class devices; null for raw ones
    SDL_Joystick* joystick;
  };

  // The open device with this id, opened now (as a game controller when
  // `controller`) when it is attached and not open yet.
  Open* Find(int32_t id, bool controller) {
    if (!Live()) return nullptr;
    for (Open& o : m_open) {
      if (o.id == id) return &o;
    }
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) != id) continue;
      Open o{id, nullptr, nullptr};
      if (controller) {
        o.controller = SDL_GameControllerOpen(i);
        if (!o.controller) return nullptr;
        o.joystick = SDL_GameControllerGetJoystick(o.controller);
      } else {
        o.joystick = SDL_JoystickOpen(i);
        if (!o.joystick) return nullptr;
      }
      m_open.push_back(o);
      return &m_open.back();
    }
    return nullptr;
  }

  // True while SDL's game controller subsystem runs. A SDL_Quit elsewhere in
  // the process closed every device SDL had open: the handles are dropped
  // unused, and the subsystem is started again for the next reads.
  bool Live() {
    if (m_started && !SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
      m_open.clear();
      m_started = false;
      Start();
    }
    return m_started;
  }

  bool m_started = false;
  std::string m_lastError;
  std::vector<Open> m_open;
};

}  // namespace

std::unique_ptr<IGamepadBackend> Gamepad_CreateSDLBackend() { return std::make_unique<GamepadSDL>(); }
