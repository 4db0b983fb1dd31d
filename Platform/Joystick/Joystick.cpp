// Joystick back-end choice and the queries' shared checks.
#include "Joystick/Joystick.h"

#include "Backend.h"

namespace {

const BackendEntry<IJoystickBackend> kJoysticks[] = {
    {"sdl", Joystick_CreateSDLBackend, false},
    {"null", Joystick_CreateNullBackend, false},
    {"scripted", Joystick_CreateScriptedBackend, true},
};
const BackendTable<IJoystickBackend> kJoystickTable = {"CORVID_JOYSTICK", "joystick back end", kJoysticks};

uint32_t ButtonsHeld(uint32_t mask) { return static_cast<uint32_t>(__builtin_popcount(mask)); }

}  // namespace

const BackendTable<IJoystickBackend>& Joystick_Backends() { return kJoystickTable; }

std::unique_ptr<IJoystickBackend> Joystick_CreateBackend(JoystickBackendKind wanted) {
  // Auto leaves the request null, so Backend_Order gets no names from here; an explicit SDL
  // request still lists null as the second choice.
  const char* requested = wanted == JoystickBackendKind::Null       ? "null"
                          : wanted == JoystickBackendKind::SDL      ? "sdl,null"
                          : wanted == JoystickBackendKind::Scripted ? "scripted"
                                                                    : nullptr;
  return Backend_Choose(kJoystickTable, Backend_Order(kJoystickTable, requested),
                        [](IJoystickBackend& backend) { return backend.Start(); });
}

// Read fills a local state, so a refused id or an unplugged joystick leaves the caller's record
// untouched.
uint32_t IJoystickBackend::GetPos(uint32_t id, JoystickPos* out) {
  if (id >= kJoystickCount || !out) return JOYERR_PARMS;
  JoystickState state;
  if (!Read(id, &state)) return JOYERR_UNPLUGGED;
  out->x = state.axes[0];
  out->y = state.axes[1];
  out->z = state.axes[2];
  // This record covers buttons 1 to 4 only: with buttons 1, 3 and 6 held, 0x25 becomes 0x5.
  out->buttons = state.buttons & 0xF;
  return JOYERR_NOERROR;
}

uint32_t IJoystickBackend::GetPosEx(uint32_t id, JoystickPosEx* out) {
  // The caller must set the size first; a default-constructed record has size 0 and is refused.
  if (id >= kJoystickCount || !out || out->size != sizeof(JoystickPosEx)) return JOYERR_PARMS;
  JoystickState state;
  if (!Read(id, &state)) return JOYERR_UNPLUGGED;
  // The order here must match both state.axes and the JOY_RETURN bits: a = 3 tests 0x8,
  // JOY_RETURNR, and writes r.
  uint32_t* axes[kJoystickAxisCount] = {&out->x, &out->y, &out->z, &out->r, &out->u, &out->v};
  for (uint32_t a = 0; a < kJoystickAxisCount; ++a) {
    if (out->flags & (JOY_RETURNX << a)) *axes[a] = state.axes[a];
  }
  if (out->flags & JOY_RETURNPOV) out->pov = state.pov;
  if (out->flags & JOY_RETURNBUTTONS) {
    out->buttons = state.buttons;
    // Counts over the whole mask, so 0x25 gives 3.
    out->buttonNumber = ButtonsHeld(state.buttons);
  }
  return JOYERR_NOERROR;
}
