// The gamepad built-ins: the slot table (IO/Gamepad_Class.h), the script
// constants' translation and the mapping database (IO/Gamepad_Mapping.h).
//
// A device number outside the table never raises an error: the built-in
// leaves its first result (0, "", "device index out of range", false or
// undefined) and changes nothing. The reads first give the one-time warning
// when no gamepad back end could be had.
#include <cstring>
#include <string>

#include "Base/Base_Console.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Families.h"
#include "IO/Gamepad_Class.h"
#include "IO/Gamepad_Mapping.h"

namespace {

CGamepad* GamepadPad(const RValue* args) { return Gamepad_Get(Arg_GetInt32(args, 0)); }

void F_GamepadIsSupported(BUILTIN_PARAMS) { RValue_SetReal(result, Gamepad_XInputAvailable() ? 1.0 : 0.0); }

void F_GamepadGetDeviceCount(BUILTIN_PARAMS) { RValue_SetReal(result, g_Gamepads.count); }

void F_GamepadIsConnected(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, 0.0);
  if (CGamepad* pad = GamepadPad(args)) RValue_SetReal(result, pad->connected ? 1.0 : 0.0);
}

void F_GamepadGetDescription(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  CGamepad* pad = GamepadPad(args);
  RValue_SetString(result, pad ? pad->description : "");
}

void F_GamepadGetButtonThreshold(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, 0.0);
  if (CGamepad* pad = GamepadPad(args)) RValue_SetReal(result, pad->button_threshold);
}

// value in 0..1 (NaN refused).
bool GamepadInUnitRange(float v) { return v >= 0.0f && v <= 1.0f; }

// Sets one of a pad's 0..1 settings from the second argument; a value outside
// that range (or NaN) is refused with the setting's message.
void SetPadUnitSetting(RValue* result, int32_t argc, RValue* args, float CGamepad::*setting, const char* refusal) {
  BUILTIN_ARGS(2);
  RValue_SetReal(result, 0.0);
  CGamepad* pad = GamepadPad(args);
  if (!pad) return;
  const float v = Arg_GetFloat(args, 1);
  if (!GamepadInUnitRange(v)) {
    Runtime_Error("%s", refusal);
    return;
  }
  pad->*setting = v;
}

void F_GamepadSetButtonThreshold(BUILTIN_PARAMS) {
  SetPadUnitSetting(result, argc, args, &CGamepad::button_threshold, "Button threshold is outside the accepted range");
}

void F_GamepadGetAxisDeadzone(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, 0.0);
  if (CGamepad* pad = GamepadPad(args)) RValue_SetReal(result, pad->axis_deadzone);
}

void F_GamepadSetAxisDeadzone(BUILTIN_PARAMS) {
  SetPadUnitSetting(result, argc, args, &CGamepad::axis_deadzone, "Axis dead zone is outside the accepted range");
}

// The element counts of a pad (0 for a device number outside the table).
template <int32_t (CGamepad::*Count)() const>
void F_GamepadCount(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, 0.0);
  if (CGamepad* pad = GamepadPad(args)) RValue_SetReal(result, (pad->*Count)());
}

// The reads of one element of a pad: 0 first and the warning; then, for a
// device in the table, `read` with the pad, the device number and the
// element argument.
template <typename Read>
void ReadPadElement(RValue* result, int32_t argc, RValue* args, Read read) {
  BUILTIN_ARGS(2);
  RValue_SetReal(result, 0.0);
  Gamepad_WarnNoXInput();
  const int32_t device = Arg_GetInt32(args, 0);
  CGamepad* pad = Gamepad_Get(device);
  if (!pad) return;
  RValue_SetReal(result, read(pad, device, Arg_GetInt32(args, 1)));
}

// The button checks: device, script constant or raw index.
template <bool (*Check)(const CGamepad*, int32_t)>
void F_GamepadButtonCheck(BUILTIN_PARAMS) {
  ReadPadElement(result, argc, args, [](CGamepad* pad, int32_t device, int32_t button) {
    return Check(pad, Gamepad_MapButton(device, button)) ? 1.0 : 0.0;
  });
}

void F_GamepadButtonValue(BUILTIN_PARAMS) {
  ReadPadElement(result, argc, args, [](CGamepad* pad, int32_t device, int32_t button) {
    return Gamepad_ButtonValue(pad, Gamepad_MapButton(device, button));
  });
}

void F_GamepadAxisValue(BUILTIN_PARAMS) {
  ReadPadElement(result, argc, args, [](CGamepad* pad, int32_t device, int32_t axis) {
    return Gamepad_AxisValue(pad, Gamepad_MapAxis(device, axis));
  });
}

void F_GamepadHatValue(BUILTIN_PARAMS) {
  ReadPadElement(result, argc, args, [](CGamepad* pad, int32_t, int32_t hat) { return pad->HatValue(hat); });
}

void F_GamepadRemoveMapping(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CGamepad* pad = GamepadPad(args)) pad->ClearMapping();
}

void F_GamepadTestMapping(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CGamepad* pad = GamepadPad(args)) pad->SetMappingFromString(Arg_GetString(args, 1));
}

void F_GamepadGetMapping(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  CGamepad* pad = GamepadPad(args);
  if (!pad) {
    RValue_SetString(result, "device index out of range");
    return;
  }
  RValue_SetString(result, pad->mapping ? pad->GetMappingString().c_str() : "no mapping");
}

void F_GamepadGetGuid(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  CGamepad* pad = GamepadPad(args);
  if (!pad) {
    RValue_SetString(result, "device index out of range");
    return;
  }
  const char* guid = pad->GetGUID();
  RValue_SetString(result, guid ? guid : "none");
}

void F_GamepadSetVibration(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, 0.0);
  Gamepad_WarnNoXInput();
  if (CGamepad* pad = GamepadPad(args)) pad->SetVibration(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

void F_GamepadAddHardwareMappingFromString(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* text = Arg_GetString(args, 0);
  if (!GamepadMapping_Add(text)) g_pOutputConsole->Output("Unable to parse mapping string - %s\n", text);
}

void F_GamepadAddHardwareMappingFromFile(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, GamepadMapping_LoadFile(Arg_GetString(args, 0)));
}

void F_GamepadGetHardwareMappings(BUILTIN_PARAMS) {
  std::string all;
  for (const GamepadMapping* m = g_GamepadMappings; m; m = m->next) {
    all += GamepadMapping_ToString(m);
    all += '\n';
  }
  RValue_SetString(result, all.c_str());
}

// No effect here: no controller of ours has a light to colour.
void F_GamepadSetColour(BUILTIN_PARAMS) {
  RValue_SetReal(result, 0.0);
  Gamepad_WarnNoXInput();
}

// No back end defines options: every name fails, with the message.
void F_GamepadSetOption(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetBool(result, false);
  Gamepad_WarnNoXInput();
  const int32_t device = Arg_GetInt32(args, 0);
  if (!Gamepad_Get(device)) return;
  const char* name = RValue_GetKind(&args[1]) == VALUE_STRING ? Arg_GetString(args, 1) : "";
  g_pOutputConsole->Output("Failed to set option '%s' for gamepad %d.\n", name, device);
}

void F_GamepadGetOption(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  Gamepad_WarnNoXInput();
  const int32_t device = Arg_GetInt32(args, 0);
  if (!Gamepad_Get(device)) return;
  const char* name = RValue_GetKind(&args[1]) == VALUE_STRING ? Arg_GetString(args, 1) : "";
  g_pOutputConsole->Output("Could not get option '%s' for gamepad %d.\n", name, device);
}

}  // namespace

static const BuiltinFunctionEntry kGamepadBuiltins[] = {
    {"gamepad_is_supported", F_GamepadIsSupported, 0},
    {"gamepad_get_device_count", F_GamepadGetDeviceCount, 0},
    {"gamepad_is_connected", F_GamepadIsConnected, 1},
    {"gamepad_get_description", F_GamepadGetDescription, 1},
    {"gamepad_get_button_threshold", F_GamepadGetButtonThreshold, 1},
    {"gamepad_set_button_threshold", F_GamepadSetButtonThreshold, 2},
    {"gamepad_get_axis_deadzone", F_GamepadGetAxisDeadzone, 1},
    {"gamepad_set_axis_deadzone", F_GamepadSetAxisDeadzone, 2},
    {"gamepad_button_count", F_GamepadCount<&CGamepad::ButtonCount>, 1},
    {"gamepad_button_check", F_GamepadButtonCheck<Gamepad_ButtonDown>, 2},
    {"gamepad_button_check_pressed", F_GamepadButtonCheck<Gamepad_ButtonPressed>, 2},
    {"gamepad_button_check_released", F_GamepadButtonCheck<Gamepad_ButtonReleased>, 2},
    {"gamepad_button_value", F_GamepadButtonValue, 2},
    {"gamepad_axis_count", F_GamepadCount<&CGamepad::AxisCount>, 1},
    {"gamepad_axis_value", F_GamepadAxisValue, 2},
    {"gamepad_hat_value", F_GamepadHatValue, 2},
    {"gamepad_hat_count", F_GamepadCount<&CGamepad::HatCount>, 1},
    {"gamepad_remove_mapping", F_GamepadRemoveMapping, 1},
    {"gamepad_test_mapping", F_GamepadTestMapping, 2},
    {"gamepad_get_mapping", F_GamepadGetMapping, 1},
    {"gamepad_get_guid", F_GamepadGetGuid, 1},
    {"gamepad_set_vibration", F_GamepadSetVibration, 3},
    {"gamepad_add_hardware_mapping_from_string", F_GamepadAddHardwareMappingFromString, 1},
    {"gamepad_add_hardware_mapping_from_file", F_GamepadAddHardwareMappingFromFile, 1},
    {"gamepad_get_hardware_mappings", F_GamepadGetHardwareMappings, 0},
    {"gamepad_set_color", F_GamepadSetColour, 2},
    {"gamepad_set_colour", F_GamepadSetColour, 2},
    {"gamepad_set_option", F_GamepadSetOption, 3},
    {"gamepad_get_option", F_GamepadGetOption, 2},
};

void Gamepad_RegisterFunctions() {
  Function_AddTable(kGamepadBuiltins);
  // The back end first: its own mapping table starts the database.
  Gamepad_LoadXInput();
  GamepadMapping_LoadDatabase();
}
