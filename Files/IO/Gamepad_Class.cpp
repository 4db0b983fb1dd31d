// The gamepad records and the slot table: values, queries, identity and the
// connection events.
#include "IO/Gamepad_Class.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Base/Base_Console.h"
#include "IO/Gamepad_Mapping.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"

// Keeps each pad's current and previous values and answers the script queries from them without
// touching a device. A poll sizes a record, then updates it, which moves the current values into
// the previous arrays; press and release queries compare the two against the pad's threshold. A
// connection change looks the record up in the table to name its slot, so the record has to be in
// the table by then. The table only points to records and deletes none.
GamepadTable g_Gamepads;

namespace {

// On a button query 0x3002 is the negative half of axis 2; on an axis query 0x1005 is button 5 and
// 0x8001 is axis 1 negated.
constexpr int32_t kPadIndexAxisAsButton = 0x1000;
constexpr int32_t kPadIndexNegativeHalf = 0x2000;
constexpr int32_t kPadIndexIgnored = 0x4000;
constexpr int32_t kPadIndexNegate = 0x8000;

// The half-axis value: the magnitude of the chosen half beyond the dead zone's
// edge (not rescaled), 0 inside it or for an axis past the count.
float PadHalfAxis(const std::vector<float>& values, int32_t axisCount, int32_t axis, bool negative, float deadzone) {
  if (axis < 0 || axis >= axisCount) return 0.0f;
  const float v = values[size_t(axis)];
  // Both comparisons are strict, so a value exactly on the edge gives 0. With a dead zone of 0.2,
  // -0.5 read as a negative half gives 0.5.
  if (negative) return v < -deadzone ? std::fabs(v) : 0.0f;
  return v > deadzone ? v : 0.0f;
}

// Both values start at 0, so an index that names nothing reads as a button at rest.
struct PadButtonRead {
  float current = 0.0f, previous = 0.0f;
};

// The current and previous value behind a button index.
PadButtonRead PadReadButton(const CGamepad* pad, int32_t index) {
  PadButtonRead r;
  if (!pad || index < 0) return r;
  if (index & kPadIndexAxisAsButton) {
    const bool negative = (index & kPadIndexNegativeHalf) != 0;
    const int32_t axis = index & ~(kPadIndexAxisAsButton | kPadIndexIgnored | kPadIndexNegativeHalf);
    r.current = PadHalfAxis(pad->axes, pad->axis_count, axis, negative, pad->axis_deadzone);
    // The previous value goes through the dead zone in force now, so changing the dead zone is not
    // by itself taken for a press or release.
    r.previous = PadHalfAxis(pad->axes_previous, pad->axis_count, axis, negative, pad->axis_deadzone);
    return r;
  }
  if (index < pad->button_count) {
    r.current = pad->buttons[size_t(index)];
    r.previous = pad->buttons_previous[size_t(index)];
  }
  return r;
}

void PadPostSystemEvent(const char* type, int32_t slot) {
  const int32_t map =
      DsMap_CreateWithValues(2, "event_type", 0.0, type, "pad_index", static_cast<double>(slot), nullptr);
  CreateAsyncEventWithDSMap(map, kGamepad_SystemEvent);
}

}  // namespace

// ---------------------------------------------------------------------------
// The record.

CGamepad::CGamepad(int32_t buttonCount, int32_t axisCount)
    : button_count(std::max(buttonCount, 0)),
      axis_count(std::max(axisCount, 0)),
      buttons_previous(size_t(button_count)),
      buttons(size_t(button_count)),
      axes(size_t(axis_count)),
      axes_previous(size_t(axis_count)) {}

CGamepad::~CGamepad() { FreeOwnMapping(); }

// A shared mapping is a node of the database list, which deletes it itself; here only the pointer
// is dropped.
void CGamepad::FreeOwnMapping() {
  if (mapping && !mapping->shared) delete mapping;
  mapping = nullptr;
}

// The current and previous arrays must keep the same length as the count, because updates and
// queries index them by it. Going from 16 to 20 buttons keeps the first 16 values, so a held
// button stays held.
void CGamepad::Resize(int32_t buttonCount, int32_t axisCount) {
  buttonCount = std::max(buttonCount, 0);
  axisCount = std::max(axisCount, 0);
  if (buttonCount != button_count) {
    button_count = buttonCount;
    buttons.resize(size_t(buttonCount), 0.0f);
    buttons_previous.resize(size_t(buttonCount), 0.0f);
  }
  if (axisCount != axis_count) {
    axis_count = axisCount;
    axes.resize(size_t(axisCount), 0.0f);
    axes_previous.resize(size_t(axisCount), 0.0f);
  }
}

void CGamepad::Resize(int32_t buttonCount, int32_t axisCount, int32_t hatCount) {
  Resize(buttonCount, axisCount);
  hatCount = std::max(hatCount, 0);
  if (hatCount != hat_count) {
    hat_count = hatCount;
    hats.resize(size_t(hatCount), 0);
    hats_previous.resize(size_t(hatCount), 0);
  }
}

// The shift comes first, or the old values would be lost. It happens even when an argument is
// null: the current values then stay and no press or release shows. Given arrays must hold at
// least the stored counts.
void CGamepad::Update(const float* newButtons, const float* newAxes) {
  buttons_previous = buttons;
  axes_previous = axes;
  if (newButtons) std::copy(newButtons, newButtons + button_count, buttons.begin());
  if (newAxes && axis_count > 0) std::copy(newAxes, newAxes + axis_count, axes.begin());
}

void CGamepad::UpdateWithHats(const float* newButtons, const float* newAxes, const int32_t* newHats) {
  Update(newButtons, newAxes);
  hats_previous = hats;
  if (newHats) std::copy(newHats, newHats + hat_count, hats.begin());
}

void CGamepad::SetConnected(bool flag) {
  const bool changed = flag != connected;
  connected = flag;
  // The poll passes true every step, so only a real change may post. A record in no slot would
  // post -1.
  if (changed) PadPostSystemEvent(flag ? "gamepad discovered" : "gamepad lost", Gamepad_SlotOf(this));
  // Clearing the previous values too keeps a button held at the loss from reading as released.
  // Counts, mapping and vibration stay.
  if (!flag) {
    std::fill(buttons.begin(), buttons.end(), 0.0f);
    std::fill(buttons_previous.begin(), buttons_previous.end(), 0.0f);
    std::fill(axes.begin(), axes.end(), 0.0f);
    std::fill(axes_previous.begin(), axes_previous.end(), 0.0f);
    std::fill(hats.begin(), hats.end(), 0);
    std::fill(hats_previous.begin(), hats_previous.end(), 0);
  }
}

void CGamepad::SetDescription(const char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  // If a three-byte character fills bytes 510 to 512, the cut at 511 moves back to 510 and drops
  // it whole.
  if (n > kGamepad_DescriptionSize - 1) {
    n = kGamepad_DescriptionSize - 1;
    // Back off continuation bytes so that no character is cut in two.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  // The terminator check tells a stored "Pad 12" from a new "Pad 1", which match over the first 5
  // bytes.
  if (std::strncmp(description, text, n) == 0 && description[n] == '\0') return;
  std::memcpy(description, text, n);
  description[n] = '\0';
}

void CGamepad::SetGUID(const uint8_t bytes[16]) {
  FreeOwnMapping();
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  guid = text;
  // This also replaces a mapping set from text. The layer picks the description by whether a
  // mapping was found, so it calls this first.
  mapping = GamepadMapping_Find(bytes);
  if (!mapping) g_pDebugConsole->Output("No gamepad mapping found for GUID %s\n", text);
}

std::string CGamepad::GetMappingString() const { return mapping ? GamepadMapping_ToString(mapping) : std::string(); }

// The old mapping is gone even if the new text fails to parse; the poll then passes the raw values
// through unmapped.
void CGamepad::SetMappingFromString(const char* text) {
  FreeOwnMapping();
  mapping = text ? GamepadMapping_ParseString(text) : nullptr;
}

void CGamepad::ClearMapping() { FreeOwnMapping(); }

// The poll multiplies these by 65535 into 16 bits, so a value above 1 would not fit.
void CGamepad::SetVibration(float left, float right) {
  // NaN counts as 0 (std::clamp would pass it through).
  vibration_left = left > 0.0f ? std::min(left, 1.0f) : 0.0f;
  vibration_right = right > 0.0f ? std::min(right, 1.0f) : 0.0f;
}

// ---------------------------------------------------------------------------
// The table.

void Gamepad_SetCount(int32_t n) {
  g_pOutputConsole->Output("Attempting to set gamepadcount to %d\n", n);
  n = std::max(n, 0);
  if (n == g_Gamepads.count) return;
  // Kept slots hold on to their records. The array size and the count must change together, since
  // lookups check only the count.
  g_Gamepads.pads.resize(size_t(n), nullptr);
  g_Gamepads.count = n;
}

CGamepad* Gamepad_Get(int32_t slot) {
  return slot >= 0 && slot < g_Gamepads.count ? g_Gamepads.pads[size_t(slot)] : nullptr;
}

int32_t Gamepad_SlotOf(const CGamepad* pad) {
  for (int32_t i = 0; i < g_Gamepads.count; ++i) {
    if (g_Gamepads.pads[size_t(i)] == pad) return i;
  }
  return -1;
}

// The connected flags do not change here, so SetConnected would post nothing.
void Gamepad_PostDiscovered() {
  for (int32_t i = 0; i < g_Gamepads.count; ++i) {
    const CGamepad* pad = g_Gamepads.pads[size_t(i)];
    if (pad && pad->connected) PadPostSystemEvent("gamepad discovered", i);
  }
}

// ---------------------------------------------------------------------------
// Queries.

float Gamepad_AxisValue(const CGamepad* pad, int32_t index) {
  if (!pad || index < 0) return 0.0f;
  // Tested before the negate flag, so the two do not combine: 0x9005 leaves 0x8005, which is past
  // the button count and gives 0.
  if (index & kPadIndexAxisAsButton) {
    const int32_t button = index & ~kPadIndexAxisAsButton;
    return button < pad->button_count ? pad->buttons[size_t(button)] : 0.0f;
  }
  float sign = 1.0f;
  if (index & kPadIndexNegate) {
    sign = -1.0f;
    index &= ~kPadIndexNegate;
  }
  if (index >= pad->axis_count) return 0.0f;
  const float v = pad->axes[size_t(index)];
  const float dz = pad->axis_deadzone;
  float value = v;
  if (dz > 0.0f) {
    if (std::fabs(v) < dz) {
      value = 0.0f;
    } else if (dz >= 1.0f) {
      value = v >= 0.0f ? 1.0f : -1.0f;
    } else {
      // Rescaling lets the value grow from 0 at the edge instead of jumping: with a dead zone of
      // 0.2, 0.6 becomes 0.4 / 0.8 = 0.5.
      value = (v >= 0.0f ? 1.0f : -1.0f) * (std::fabs(v) - dz) / (1.0f - dz);
    }
  }
  return value * sign;
}

bool Gamepad_ButtonDown(const CGamepad* pad, int32_t index) {
  if (!pad) return false;
  // The range checks matter at a threshold of 0, where a missing button's 0 would otherwise count
  // as down.
  return PadReadButton(pad, index).current >= pad->button_threshold && index >= 0 &&
         ((index & kPadIndexAxisAsButton) || index < pad->button_count);
}

bool Gamepad_ButtonPressed(const CGamepad* pad, int32_t index) {
  if (!pad || index < 0) return false;
  if (!(index & kPadIndexAxisAsButton) && index >= pad->button_count) return false;
  const PadButtonRead r = PadReadButton(pad, index);
  // At a threshold of 0.5, going from 0.4 to 0.6 is a press, and 0.6 to 0.8 is not. The answer
  // holds until the next update.
  return r.current >= pad->button_threshold && r.previous < pad->button_threshold;
}

bool Gamepad_ButtonReleased(const CGamepad* pad, int32_t index) {
  if (!pad || index < 0) return false;
  if (!(index & kPadIndexAxisAsButton) && index >= pad->button_count) return false;
  const PadButtonRead r = PadReadButton(pad, index);
  return r.current < pad->button_threshold && r.previous >= pad->button_threshold;
}

// No threshold applies, so a half-pulled trigger reads about 0.5.
float Gamepad_ButtonValue(const CGamepad* pad, int32_t index) { return PadReadButton(pad, index).current; }
