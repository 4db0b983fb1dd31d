// Gamepad back-end choice.
#include "Gamepad/Gamepad.h"

#include "Backend.h"

namespace {

// Builds a gamepad back end on request: the wanted kind becomes a list of names, the shared table
// code turns that into an order, and each candidate's Start result tells the walk whether it can
// run.
const BackendEntry<IGamepadBackend> kGamepads[] = {
    {"sdl", Gamepad_CreateSDLBackend, false},
    {"null", Gamepad_CreateNullBackend, false},
};
const BackendTable<IGamepadBackend> kGamepadTable = {"CORVID_GAMEPAD", "gamepad back end", kGamepads};

}  // namespace

const BackendTable<IGamepadBackend>& Gamepad_Backends() { return kGamepadTable; }

// Auto requests no names (null), while SDL asks for "sdl,null", so null stays as its fallback.
std::unique_ptr<IGamepadBackend> Gamepad_CreateBackend(GamepadBackendKind wanted) {
  const char* requested = wanted == GamepadBackendKind::Null ? "null"
                          : wanted == GamepadBackendKind::SDL ? "sdl,null"
                                                              : nullptr;
  return Backend_Choose(kGamepadTable, Backend_Order(kGamepadTable, requested),
                        [](IGamepadBackend& backend) { return backend.Start(); });
}
