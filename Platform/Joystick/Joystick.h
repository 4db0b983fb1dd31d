// Legacy joysticks, as the old multimedia joystick queries give them: two
// joysticks by id (0 and 1), each read whole in one call.
//
// Conventions shared by every back end:
// - Axes run from 0 (left, up) to 65535 (right, down), centred at 32768; an
//   axis the device lacks reads as centred.
// - Buttons are a bit mask: bit n - 1 is button n (up to 32 buttons).
// - The point-of-view hat is in hundredths of a degree clockwise from
//   forward (0 up, 9000 right), JOY_POVCENTERED when centred or absent.
// - A query answers JOYERR_NOERROR (0) and fills its record, or an error code
//   and leaves the record as it was: JOYERR_PARMS for an id other than 0 or 1,
//   a null record or (GetPosEx) a record whose size field is not
//   sizeof(JoystickPosEx); JOYERR_UNPLUGGED when no joystick is attached
//   under the id. These checks are shared (Joystick.cpp); a back end only
//   reads a device's state.
// - All calls belong to the main thread.
//
// Back ends: sdl/ (SDL2's joystick API), null/ (no joystick is ever attached)
// and scripted/ (demand-only: tests attach joysticks and set their state).
// `Joystick_CreateBackend` picks one by the shared walk of Platform/Backend.h
// over the table "sdl", "null", "scripted": CORVID_JOYSTICK, when set, names
// the back ends to try; otherwise SDL, else (its joystick subsystem does not
// start) null, which always starts.
#pragma once

#include <cstdint>
#include <memory>

constexpr uint32_t kJoystickCount = 2;
constexpr uint32_t kJoystickAxisCentre = 32768;
constexpr uint32_t kJoystickAxisCount = 6;  // x, y, z, r, u, v

// Results of the queries (the multimedia error numbers).
enum : uint32_t { JOYERR_NOERROR = 0, JOYERR_PARMS = 165, JOYERR_NOCANDO = 166, JOYERR_UNPLUGGED = 167 };

// What GetPosEx fills: the `flags` of the record name the fields wanted.
enum : uint32_t {
  JOY_RETURNX = 0x1,
  JOY_RETURNY = 0x2,
  JOY_RETURNZ = 0x4,
  JOY_RETURNR = 0x8,
  JOY_RETURNU = 0x10,
  JOY_RETURNV = 0x20,
  JOY_RETURNPOV = 0x40,
  JOY_RETURNBUTTONS = 0x80,
  JOY_RETURNALL = 0xFF,
};
constexpr uint32_t JOY_POVCENTERED = 65535;

// The simple query's record: three axes and buttons 1 to 4.
struct JoystickPos {
  uint32_t x = 0, y = 0, z = 0;
  uint32_t buttons = 0;
};

// The full query's record. The caller sets `size` (52) and `flags`; the
// fields the flags do not ask for are left as they were.
struct JoystickPosEx {
  uint32_t size = 0;
  uint32_t flags = 0;
  uint32_t x = 0, y = 0, z = 0, r = 0, u = 0, v = 0;
  uint32_t buttons = 0;
  uint32_t buttonNumber = 0;  // how many buttons are held
  uint32_t pov = 0;
  uint32_t reserved1 = 0, reserved2 = 0;
};
static_assert(sizeof(JoystickPosEx) == 52, "the full query's record is 52 bytes");

// One device's state as a back end reads it, in the ranges above.
struct JoystickState {
  uint32_t axes[kJoystickAxisCount] = {kJoystickAxisCentre, kJoystickAxisCentre, kJoystickAxisCentre,
                                       kJoystickAxisCentre, kJoystickAxisCentre, kJoystickAxisCentre};
  uint32_t buttons = 0;
  uint32_t pov = JOY_POVCENTERED;
};

class IJoystickBackend {
 public:
  virtual ~IJoystickBackend() = default;

  // "sdl", "null" or "scripted".
  virtual const char* Name() const = 0;
  // Why the last Start failed; empty when it did not.
  virtual const char* LastError() const = 0;
  // Makes the back end ready; false when it cannot run here.
  virtual bool Start() = 0;
  // The state of the joystick attached under `id` (below kJoystickCount);
  // false when none is.
  virtual bool Read(uint32_t id, JoystickState* state) = 0;

  // The queries (shared checks, then Read).
  uint32_t GetPos(uint32_t id, JoystickPos* out);
  uint32_t GetPosEx(uint32_t id, JoystickPosEx* out);
  uint32_t DeviceCount() const { return kJoystickCount; }
};

// Back-end choice (see the top of this file).
enum class JoystickBackendKind : uint8_t { Auto, SDL, Null, Scripted };
// Null only when CORVID_JOYSTICK names back ends and none of them starts.
std::unique_ptr<IJoystickBackend> Joystick_CreateBackend(JoystickBackendKind wanted = JoystickBackendKind::Auto);
template <class Interface>
struct BackendTable;
const BackendTable<IJoystickBackend>& Joystick_Backends();

// The concrete back ends, not yet started; the SDL one is null where SDL's
// joystick support cannot exist.
std::unique_ptr<IJoystickBackend> Joystick_CreateNullBackend();
std::unique_ptr<IJoystickBackend> Joystick_CreateScriptedBackend();
std::unique_ptr<IJoystickBackend> Joystick_CreateSDLBackend();
