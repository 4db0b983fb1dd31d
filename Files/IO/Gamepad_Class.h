// Gamepads as the scripts see them: numbered slots in one global table, each
// holding one device record (CGamepad) with the current and previous values
// of its buttons, axes and hats, its connection state, identity, mapping,
// vibration and per-pad tuning.
//
// Slots 0 to 3 hold Xbox-class controllers (read in the fixed Xbox layout);
// slots 4 and up the records of every other controller (read raw, or through
// a mapping from the mapping database). The records are made during window
// creation and written once per step by the poll (Gamepad_Backends.cpp); a record
// never moves between slots while the game runs. A change of the connection
// state posts an asynchronous System event ("gamepad discovered" / "gamepad
// lost" with the slot as "pad_index"). Main thread only.
//
// Index encoding of the button and axis queries: one int32 index into the
// record's own arrays (Gamepad_MapButton / Gamepad_MapAxis turn the script
// constants 0x8001..0x8014 into such indices first); negative indices read 0.
// - 0x1000 on a button query: the rest (0x1000 and 0x4000 removed) names an
//   axis read as a half-axis button, its negative half when 0x2000 is set too
//   (0x2000 is then removed from the axis number);
// - 0x1000 on an axis query: the rest names a button read as an axis value;
// - 0x8000 on an axis query: the value is negated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GamepadMapping;

constexpr int32_t kGamepad_XboxSlots = 4;
constexpr int32_t kGamepad_XboxButtons = 16;
constexpr int32_t kGamepad_XboxAxes = 4;
constexpr int32_t kGamepad_RawRecords = 8;
constexpr int32_t kGamepad_RawButtons = 128;
constexpr int32_t kGamepad_RawAxes = 40;
constexpr int32_t kGamepad_DescriptionSize = 512;
// The asynchronous System event's kind.
constexpr int32_t kGamepad_SystemEvent = 75;

class CGamepad {
 public:
  CGamepad(int32_t buttonCount, int32_t axisCount);
  ~CGamepad();
  CGamepad(const CGamepad&) = delete;
  CGamepad& operator=(const CGamepad&) = delete;

  // Counts that differ from the stored ones are stored and their arrays
  // resized (grown parts cleared).
  void Resize(int32_t buttonCount, int32_t axisCount);
  void Resize(int32_t buttonCount, int32_t axisCount, int32_t hatCount);

  // One step's values: the current ones become the previous ones, then the
  // given ones (when given) are copied in, at most the stored counts.
  void Update(const float* newButtons, const float* newAxes);
  void UpdateWithHats(const float* newButtons, const float* newAxes, const int32_t* newHats);

  // The stored counts while connected, else 0.
  int32_t ButtonCount() const { return connected ? button_count : 0; }
  int32_t AxisCount() const { return connected ? axis_count : 0; }
  int32_t HatCount() const { return connected ? hat_count : 0; }
  // hats[i], 0 outside the array.
  int32_t HatValue(int32_t i) const { return i >= 0 && i < hat_count ? hats[size_t(i)] : 0; }

  // Stores the flag; a change posts the System event. A disconnected record
  // has every value cleared.
  void SetConnected(bool flag);
  // Copies the text (null ignored), cut to fit 511 bytes on a character
  // boundary of its UTF-8.
  void SetDescription(const char* text);
  // The 16 identity bytes as 32 lowercase hexadecimal digits; looks the
  // mapping up in the database (the pad's own mapping is freed first).
  void SetGUID(const uint8_t bytes[16]);
  // Null (empty) when the record has none.
  const char* GetGUID() const { return guid.empty() ? nullptr : guid.c_str(); }
  // The mapping's text form, empty when the pad has none.
  std::string GetMappingString() const;
  // Parses one mapping line into a mapping the pad owns (none when it does
  // not parse).
  void SetMappingFromString(const char* text);
  void ClearMapping();
  // Clamped to 0..1.
  void SetVibration(float left, float right);

  bool connected = false;
  int32_t button_count;
  int32_t axis_count;
  int32_t hat_count = 0;
  std::vector<float> buttons_previous, buttons;
  std::vector<float> axes, axes_previous;
  std::vector<int32_t> hats, hats_previous;
  GamepadMapping* mapping = nullptr;  // owned unless mapping->shared
  std::string guid;                   // empty: none
  float button_threshold = 0.5f;
  float axis_deadzone = 0.0f;
  float vibration_left = 0.0f;
  float vibration_right = 0.0f;
  char description[kGamepad_DescriptionSize] = {};
  // No back end of ours defines per-pad options, so the record keeps no
  // option table: every option lookup fails (the option built-ins say so).

 private:
  void FreeOwnMapping();
};

// The table: slot index = pad_index.
struct GamepadTable {
  int32_t count = 0;
  std::vector<CGamepad*> pads;
};
extern GamepadTable g_Gamepads;

// Resizes the slot array to n (added slots null; the records of removed slots
// are not deleted here).
void Gamepad_SetCount(int32_t n);
// The slot's record, null when out of range or empty.
CGamepad* Gamepad_Get(int32_t slot);
// The slot of a record, -1 when it is in none.
int32_t Gamepad_SlotOf(const CGamepad* pad);

// The queries (index encoding at the top of this file).
float Gamepad_AxisValue(const CGamepad* pad, int32_t index);
bool Gamepad_ButtonDown(const CGamepad* pad, int32_t index);
bool Gamepad_ButtonPressed(const CGamepad* pad, int32_t index);
bool Gamepad_ButtonReleased(const CGamepad* pad, int32_t index);
float Gamepad_ButtonValue(const CGamepad* pad, int32_t index);

// The restarted game learns the connected pads again: a "gamepad discovered"
// event per connected slot, in slot order.
void Gamepad_PostDiscovered();

// ---------------------------------------------------------------------------
// The back ends' side (Gamepad_Backends.cpp).

// Script constant to raw index for a slot (0x8001..0x8010 buttons,
// 0x8011..0x8014 axes; values below 0x8000 pass unchanged).
int32_t Gamepad_MapButton(int32_t slot, int32_t c);
int32_t Gamepad_MapAxis(int32_t slot, int32_t c);
// Picks the device back end at the end of the built-ins' registration.
void Gamepad_LoadXInput();
// A back end that can see devices was chosen.
bool Gamepad_XInputAvailable();
// Once: "!!!!! ... not found. Gamepad support disabled" when it was not.
void Gamepad_WarnNoXInput();
// Start and end of window creation: the 8 raw records, then the table.
void Gamepad_CreateDirectInputPads();
int32_t Gamepad_Init();
// Once per step from IO_Update (not while a frame file plays back).
void Gamepad_Poll();
// On every device change: Xbox-class slots, then the raw ones.
void Gamepad_XInputRescan();
void Gamepad_DirectInputRescan();
// Deletes every record, empties the table and the device list; the back end
// stays (it belongs to the process).
void Gamepad_Shutdown();

class IGamepadBackend;
// The back end the layer reads; tests install one before window creation.
// Null: choose one (Gamepad_CreateBackend) at the next need.
void Gamepad_SetBackend(std::unique_ptr<IGamepadBackend> backend);
IGamepadBackend* Gamepad_GetBackend();
