// Fuzz target: gamepad mapping text ("gamecontrollerdb.txt", the
// environment variable, the scripts' mapping strings) as the mapping database
// parses it; every record parsed is written back as text and parsed again,
// looked up by a GUID taken from the input, evaluated for every standard
// input and applied to a pad, with raw values taken from the input too.
#include <cstdint>
#include <cstring>
#include <string>

#include "IO/Gamepad_Class.h"
#include "IO/Gamepad_Mapping.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Raw values and a GUID from the input's first bytes.
  float axes[kGamepad_RawAxes] = {};
  float buttons[kGamepad_RawButtons] = {};
  int32_t hats[4] = {};
  uint8_t guid[16] = {};
  for (size_t i = 0; i < size && i < 16; ++i) guid[i] = data[i];
  for (size_t i = 0; i < size && i < 8; ++i) axes[i] = (float(data[i]) - 128.0f) / 127.0f;
  for (size_t i = 0; i < size && i < 12; ++i) buttons[i] = data[i] & 1 ? 1.0f : 0.0f;
  for (size_t i = 0; i < size && i < 4; ++i) hats[i] = data[i] & 0xF;
  const int32_t counts = size > 0 ? data[0] : 0;

  GamepadMapping_ParseText(reinterpret_cast<const char*>(data), size);
  GamepadMapping_Find(guid);
  CGamepad pad(kGamepad_RawButtons, kGamepad_RawAxes);
  pad.connected = true;
  for (const GamepadMapping* m = g_GamepadMappings; m; m = m->next) {
    const std::string text = GamepadMapping_ToString(m);
    pad.SetMappingFromString(text.c_str());
    for (int32_t input = -1; input <= kGamepadMapping_Inputs; ++input) {
      getMappedPadValueForMappingInput(m, input, axes, counts % 41, buttons, counts % 129, hats, counts % 5);
    }
    Gamepad_ApplyMapping(&pad, axes, counts % 41, buttons, counts % 129, hats, counts % 5);
    for (int32_t index : {0, 16, 0x1000 | 3, 0x1000 | 0x2000 | 1, 0x8001, 0x7FFFFFFF}) {
      Gamepad_ButtonDown(&pad, index);
      Gamepad_AxisValue(&pad, index);
    }
  }
  // The whole input as one script string.
  const std::string line(reinterpret_cast<const char*>(data), size);
  pad.SetMappingFromString(line.c_str());
  pad.ClearMapping();
  GamepadMapping_FreeAll();
  return 0;
}
