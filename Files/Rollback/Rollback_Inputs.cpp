// Rollback inputs: the script's input definition, the sampling of the local
// devices into the local player's bytes, the per-player buffers of this frame
// and the one before, and the struct rollback_get_input reads them back as.
//
// Packing: the fields of all definitions follow each other from bit 0 in
// ascending constant order; bit p is bit p % 8 of byte p / 8; a field wider
// than one bit is stored most significant bit first.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>

#include "Base/Base_Console.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Variable.h"
#include "Graphics/Graphics_Window.h"
#include "IO/Gamepad_Class.h"
#include "IO/IO_Input.h"
#include "Platform/Hash/Hash_RobinHood.h"
#include "Rollback/Rollback_SavedState.h"
#include "Rollback/Rollback_Session.h"

// Kept in ascending constant order. Rollback_SampleLocalInput and Rollback_GetInput both walk this
// list with a bit cursor, so its order and the field widths are the byte layout; a change to
// either makes bytes packed earlier unreadable.
std::vector<RollbackInputDef> g_RollbackInputDefs;
// Keyed by player id. A new mock definition for a player replaces the old list whole; the two are
// not merged.
std::unordered_map<int32_t, std::vector<RollbackInputDef>> g_RollbackMockInputs;
int32_t g_RollbackInputBytes = 0;
int32_t g_RollbackInputPlayers = 0;

namespace Rollback_Inputs {
namespace {

// Field widths: the bits needed for the largest stored value.
int32_t BitsFor(int32_t maximum) {
  int32_t bits = 0;
  // Counts the halvings down to 1, then adds one. For 500 the values go 250, 125, 62, 31, 15, 7,
  // 3, 1, which is eight halvings and so nine bits. A maximum of 0 or 1 gives one bit.
  for (int32_t v = maximum; v > 1; v /= 2) ++bits;
  return bits + 1;
}
const int32_t kAxisBits = BitsFor(500);         // 9
const int32_t kTriggerBits = BitsFor(250);      // 8
const int32_t kWindowCoordBits = BitsFor(16000);  // 14

// One player's packed bytes, refilled by each sampling. s_frame and s_last below hold the players'
// bytes back to back, and s_cur and s_prev hold the same data cut into one buffer per player.
std::vector<uint8_t> s_local;
std::vector<uint8_t> s_frame;
std::vector<uint8_t> s_last;
std::vector<std::vector<uint8_t>> s_cur;
std::vector<std::vector<uint8_t>> s_prev;

bool IsMouseButton(int32_t c) { return c >= 1 && c <= 5; }
// The range leaves out 32775 and 32776: those are the triggers, which take an analogue field
// instead of a single bit.
bool IsPadButton(int32_t c) { return (c >= 32769 && c <= 32774) || (c >= 32777 && c <= 32784); }
bool IsTrigger(int32_t c) { return c == 32775 || c == 32776; }
bool IsAxis(int32_t c) { return c >= 32785 && c <= 32788; }
bool IsRoomCoord(int32_t c) { return c == 40960 || c == 40961; }
bool IsWindowCoord(int32_t c) { return c == 40962 || c == 40963; }

// Null when there are no gamepad slots, so callers test the result before asking for a button or
// an axis. Slot 0 is the one read for the local player.
CGamepad* Pad() { return g_Gamepads.count > 0 ? Gamepad_Get(0) : nullptr; }
bool HasPadSlot() { return g_Gamepads.count > 0; }

int32_t MouseWindowX() { return IO_GetMouseDeviceX(0); }
int32_t MouseWindowY() { return IO_GetMouseDeviceY(0); }

// The outputs are zeroed before the mapping runs, so they hold a defined value even if it leaves
// them unwritten.
void RoomMouse(int32_t windowX, int32_t windowY, int32_t* x, int32_t* y) {
  *x = 0;
  *y = 0;
  Window_ToRoomCoords(Window_CurrentMapping(), windowX, windowY, x, y);
}

// The range test comes before the key lookup, so a constant outside the key table counts as a key
// that is not held.
bool KeyDown(int32_t key) { return key >= 0 && key < kIO_KeyCount && IO_Key_Down(key); }

// The value stored for a constant from the local devices.
uint32_t LocalValue(int32_t c) {
  if (IsMouseButton(c)) return IO_Button_Down(c, 0) ? 1 : 0;
  if (IsPadButton(c)) {
    const CGamepad* pad = Pad();
    return pad && Gamepad_ButtonDown(pad, Gamepad_MapButton(0, c)) ? 1 : 0;
  }
  if (IsTrigger(c)) {
    const CGamepad* pad = Pad();
    if (!pad) return 0;
    // Scales 0..1 to 0..250 to fit the trigger's eight bits: 0.5 is stored as 125, and
    // Rollback_GetInput divides by 250 to get 0.5 back. The fraction is cut off, so the precision
    // is 1/250.
    const float v = Gamepad_ButtonValue(pad, Gamepad_MapButton(0, c)) * 250.0f;
    return static_cast<uint32_t>(static_cast<int32_t>(v));
  }
  if (IsAxis(c)) {
    const CGamepad* pad = Pad();
    if (!pad) return 0;
    // Shifts -1..1 to 0..2 and scales it to 0..500, because the field holds no sign: 0 is stored
    // as 250, and reading gives 250 / 500 * 2 - 1 = 0. The scale must agree with kAxisBits and
    // with the inverse in Rollback_GetInput.
    const float v = (Gamepad_AxisValue(pad, Gamepad_MapAxis(0, c)) + 1.0f) * 500.0f * 0.5f;
    return static_cast<uint32_t>(static_cast<int32_t>(v));
  }
  if (IsRoomCoord(c)) {
    int32_t x = 0;
    int32_t y = 0;
    if (c == 40960) {
      RoomMouse(MouseWindowX(), 0, &x, &y);
      // A negative coordinate survives the cast: the field is 32 bits wide and keeps the whole
      // pattern, which Rollback_GetInput casts back to int32_t.
      return static_cast<uint32_t>(x);
    }
    RoomMouse(0, MouseWindowY(), &x, &y);
    return static_cast<uint32_t>(y);
  }
  if (IsWindowCoord(c)) return static_cast<uint32_t>(c == 40962 ? MouseWindowX() : MouseWindowY());
  if (c == 40964) return IO_Wheel_Up(0) ? 1 : 0;
  if (c == 40965) return IO_Wheel_Down(0) ? 1 : 0;
  // Constants that match none of the groups above are taken as key codes.
  return KeyDown(c) ? 1 : 0;
}

bool BitAt(const std::vector<uint8_t>& bytes, int32_t p) {
  // Bit 10, for example, is bit 2 of byte 1. A position past the end reads as 0, so an empty or
  // short buffer means nothing is held.
  const size_t at = static_cast<size_t>(p / 8);
  return at < bytes.size() && (bytes[at] >> (p % 8) & 1) != 0;
}

void SetBit(std::vector<uint8_t>& bytes, int32_t p, bool on) {
  const size_t at = static_cast<size_t>(p / 8);
  // A position past the end is dropped, so a buffer smaller than the definition loses its last
  // fields instead of being written out of bounds.
  if (at >= bytes.size()) return;
  const uint8_t mask = static_cast<uint8_t>(1u << (p % 8));
  bytes[at] = on ? static_cast<uint8_t>(bytes[at] | mask) : static_cast<uint8_t>(bytes[at] & ~mask);
}

uint32_t ReadBits(const std::vector<uint8_t>& bytes, int32_t* cursor, int32_t width) {
  uint32_t n = 0;
  // The first bit read ends up highest: bits 1, 0, 1 give 5. This mirrors the order in which
  // Rollback_SampleLocalInput writes a wide field. The cursor moves by the full width even when
  // the bits lie past the end.
  for (int32_t b = 0; b < width; ++b) n = n << 1 | (BitAt(bytes, *cursor + b) ? 1u : 0u);
  *cursor += width;
  return n;
}

void Resize(std::vector<uint8_t>& buffer, int32_t n) {
  const size_t size = static_cast<size_t>(std::max(n, 0));
  // A buffer that already has the right size keeps its contents; a change of size zeroes the whole
  // buffer, since bytes of another layout have no meaning in the new one.
  if (buffer.size() != size) buffer.assign(size, 0);
}

// Of several definitions sharing a label, the first non-zero value wins.
void SetInputValue(TGObjectBase* object, std::unordered_map<std::string, float>& seen, const std::string& label,
                   float value) {
  // Definitions arrive in ascending constant order, so the lowest constant with a non-zero value
  // decides. With keys 38 and 87 both labelled "up", a held 38 stores 1 and 87 is skipped; a
  // released 38 stores 0, which 87 then overwrites.
  auto it = seen.find(label);
  if (it != seen.end() && it->second != 0.0f) return;
  object->SetPropReal(label.c_str(), static_cast<double>(value), 0);
  seen[label] = value;
}

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  if (!g_pDebugConsole) return;
  // Longer messages are cut at 511 characters plus the NUL.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes through "%s" so that a percent sign in a script's label is not taken as
  // a format.
  g_pDebugConsole->Output("%s", text);
}

// Rollback_PlayerInput returns a reference, so its empty result has to outlive the call.
const std::vector<uint8_t> kEmpty;

}  // namespace
}  // namespace Rollback_Inputs

int32_t Rollback_InputFieldBits(int32_t constant) {
  using namespace Rollback_Inputs;
  if (IsTrigger(constant)) return kTriggerBits;
  if (IsAxis(constant)) return kAxisBits;
  if (IsRoomCoord(constant)) return 32;
  if (IsWindowCoord(constant)) return kWindowCoordBits;
  return 1;
}

// Works on local lists and replaces the global definition in the last two statements, so an error
// on the way leaves the previous definition and its byte count in force. Buffers are not resized
// here; Rollback_AllocInputBuffers has to run afterwards to fit the new size.
void Rollback_DefineInput(TGObjectBase* definition) {
  if (!definition || !definition->m_pPropertyMap) {
    Runtime_Error("Empty input definition.");
    return;
  }
  struct Item {
    std::string label;
    const RValue* value;
  };
  std::vector<Item> items;
  // The items point at the struct's own values, so the definition must not change until the loop
  // over them is done.
  definition->m_pPropertyMap->ForEach([&](PropertyMap::Entry& e) {
    const char* name = Variable_GetName(e.key);
    items.push_back({name ? name : "", e.value});
  });
  std::vector<RollbackInputDef> defs;
  std::set<int32_t> seen;
  int32_t total = 0;
  auto add = [&](const std::string& label, int32_t constant) {
    // The test is on the constant, across the whole definition: one constant owns one field. A
    // label may repeat, and SetInputValue settles which value it shows.
    if (seen.count(constant)) {
      Runtime_Error("Input definition contains constant %d twice which is not allowed.", constant);
      return false;
    }
    seen.insert(constant);
    defs.push_back({label, constant});
    total += Rollback_InputFieldBits(constant);
    // The size printed is the running total including this constant, not the width of its own
    // field.
    Rollback_Inputs::Say("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label.c_str(),
                         constant, total);
    return true;
  };
  for (const Item& item : items) {
    const int32_t kind = RValue_GetKind(item.value);
    if (kind == VALUE_REAL) {
      if (!add(item.label, Double_TruncToInt32(item.value->val))) return;
    } else if (kind == VALUE_ARRAY && item.value->pRefArray) {
      RefArray* array = item.value->pRefArray;
      for (int32_t i = 0; i < array->m_length; ++i) {
        const RValue* element = &array->m_pElements[i];
        if (RValue_GetKind(element) != VALUE_REAL) {
          Runtime_Error("Input definition with label %s is not a real value or array of reals.", item.label.c_str());
          return;
        }
        if (!add(item.label, Double_TruncToInt32(element->val))) return;
      }
    } else {
      Runtime_Error("Input definition with label %s is not a real value or array of reals.", item.label.c_str());
      return;
    }
  }
  // The layout must not depend on the order in which the property map hands out its entries.
  // Constants are unique here, so the sorted order is fully determined by the definition's
  // contents.
  std::sort(defs.begin(), defs.end(),
            [](const RollbackInputDef& a, const RollbackInputDef& b) { return a.constant < b.constant; });
  g_RollbackInputDefs = std::move(defs);
  // Rounds up to whole bytes: 9 bits give 16 / 8 = 2, and an empty definition gives 0.
  g_RollbackInputBytes = (total + 7) / 8;
}

void Rollback_DefineMockInput(int32_t playerId, TGObjectBase* definition) {
  if (!definition || !definition->m_pPropertyMap) {
    Runtime_Error("Empty mock input definition for player_id %d.", playerId);
    return;
  }
  std::vector<RollbackInputDef> list;
  bool bad = false;
  definition->m_pPropertyMap->ForEach([&](PropertyMap::Entry& e) {
    // The walk over the map is not cut short, so the flag makes the remaining entries do nothing.
    // The error is raised once, after the walk.
    if (bad) return;
    if (RValue_GetKind(e.value) != VALUE_REAL) {
      bad = true;
      return;
    }
    const char* name = Variable_GetName(e.key);
    const int32_t code = Double_TruncToInt32(RValue_ToReal(e.value));
    Rollback_Inputs::Say("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n",
                         name ? name : "", code, playerId);
    list.push_back({name ? name : "", code});
  });
  if (bad) {
    Runtime_Error("Mock definition contains non-real value.");
    return;
  }
  // No sorting and no duplicate test: mock entries have no place in the packed bytes, since
  // Rollback_GetInput reads the devices for them directly.
  g_RollbackMockInputs[playerId] = std::move(list);
}

void Rollback_DefineDefaultInput() {
  // A definition made by the script wins; the defaults fill in only when there is none.
  if (!g_RollbackInputDefs.empty()) return;
  static const RollbackInputDef kDefaults[] = {
      {"w", 87},     {"a", 65},  {"s", 83},    {"d", 68},   {"z", 90},    {"x", 88},
      {"c", 67},     {"space", 32}, {"up", 38}, {"left", 37}, {"down", 40}, {"right", 39},
  };
  g_RollbackInputDefs.assign(std::begin(kDefaults), std::end(kDefaults));
  // The table above is not in constant order, and the layout rule applies to the defaults as well.
  std::sort(g_RollbackInputDefs.begin(), g_RollbackInputDefs.end(),
            [](const RollbackInputDef& a, const RollbackInputDef& b) { return a.constant < b.constant; });
  // Twelve keys of one bit each need (12 + 7) / 8 = 2 bytes. The number is not computed, so it
  // must be updated together with the table.
  g_RollbackInputBytes = 2;
}

int32_t Rollback_GetInputBytes() { return g_RollbackInputBytes; }

// Sizes the buffers from g_RollbackInputBytes, so the input definition has to be settled first. A
// negative player count is treated as 0.
void Rollback_AllocInputBuffers(int32_t players) {
  using namespace Rollback_Inputs;
  players = std::max(players, 0);
  g_RollbackInputPlayers = players;
  Resize(s_local, g_RollbackInputBytes);
  s_cur.resize(static_cast<size_t>(players));
  s_prev.resize(static_cast<size_t>(players));
  for (auto& b : s_cur) Resize(b, g_RollbackInputBytes);
  for (auto& b : s_prev) Resize(b, g_RollbackInputBytes);
  // With 4 players and 2 bytes each this is 8 bytes, player 2's being bytes 4 and 5.
  Resize(s_last, players * g_RollbackInputBytes);
  Resize(s_frame, players * g_RollbackInputBytes);
}

// The definitions and the flat buffers stay. With the player count at 0, Rollback_GetInput rejects
// every player id until the buffers are allocated again.
void Rollback_ClearInputs() {
  using namespace Rollback_Inputs;
  g_RollbackMockInputs.clear();
  s_cur.clear();
  s_prev.clear();
  g_RollbackInputPlayers = 0;
}

// Returns the shared local buffer by reference; the next call overwrites it, so a caller that
// needs the bytes longer must copy them.
const std::vector<uint8_t>& Rollback_SampleLocalInput() {
  using namespace Rollback_Inputs;
  std::fill(s_local.begin(), s_local.end(), 0);
  int32_t cursor = 0;
  for (const RollbackInputDef& def : g_RollbackInputDefs) {
    const int32_t width = Rollback_InputFieldBits(def.constant);
    const uint32_t value = LocalValue(def.constant);
    if (width == 1) {
      SetBit(s_local, cursor, value != 0);
    } else {
      // The highest bit goes first: an 8-bit value of 200 (11001000) sets the bits at cursor,
      // cursor + 1 and cursor + 4.
      for (int32_t b = 0; b < width; ++b) SetBit(s_local, cursor + b, (value >> (width - 1 - b) & 1) != 0);
    }
    cursor += width;
  }
  return s_local;
}

// Expects s_frame to hold the new frame's bytes and s_last those of the frame before. It should
// run once per frame: a second call with unchanged bytes makes both copies equal, and the pressed
// and released edges vanish.
void Rollback_SplitFrameInputs() {
  using namespace Rollback_Inputs;
  const size_t b = static_cast<size_t>(g_RollbackInputBytes);
  for (size_t i = 0; i < static_cast<size_t>(g_RollbackInputPlayers); ++i) {
    // Stops at the first player whose slice would pass the end of either flat buffer; that player
    // and the later ones keep their earlier bytes.
    if ((i + 1) * b > s_frame.size() || (i + 1) * b > s_last.size()) break;
    std::copy_n(s_last.begin() + static_cast<std::ptrdiff_t>(i * b), b, s_prev[i].begin());
    std::copy_n(s_frame.begin() + static_cast<std::ptrdiff_t>(i * b), b, s_cur[i].begin());
  }
  // Must follow the loop, which still needs the old contents for s_prev.
  s_last = s_frame;
}

std::vector<uint8_t>& Rollback_FrameInputs() { return Rollback_Inputs::s_frame; }
std::vector<uint8_t>& Rollback_LastFrameInputs() { return Rollback_Inputs::s_last; }

// The block points into s_last and does not own the bytes, so it is good only until that buffer is
// resized or replaced. An empty buffer gives null and size 0.
RollbackInputBlock Rollback_GetLastFrameInputs() {
  std::vector<uint8_t>& last = Rollback_Inputs::s_last;
  return RollbackInputBlock{last.empty() ? nullptr : last.data(), static_cast<int32_t>(last.size())};
}

const std::vector<uint8_t>& Rollback_PlayerInput(int32_t player, bool previous) {
  using namespace Rollback_Inputs;
  const auto& list = previous ? s_prev : s_cur;
  if (player < 0 || static_cast<size_t>(player) >= list.size()) return kEmpty;
  return list[static_cast<size_t>(player)];
}

void Rollback_GetInput(int32_t playerId, bool useMock, RValue* out) {
  using namespace Rollback_Inputs;
  TGObjectBase* object = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  // The result becomes a struct before the id is checked, so a bad player id still leaves an empty
  // struct in it.
  RValue_Free(out);
  RValue_InitObject(out, object);
  if (playerId < 0 || playerId >= g_RollbackInputPlayers) {
    Runtime_Error("Input player_id %d is out of range.", playerId);
    return;
  }
  const std::vector<uint8_t>& cur = s_cur[static_cast<size_t>(playerId)];
  const std::vector<uint8_t>& prev = s_prev[static_cast<size_t>(playerId)];
  std::unordered_map<std::string, float> seen;
  int32_t cursor = 0;
  for (const RollbackInputDef& def : g_RollbackInputDefs) {
    const int32_t c = def.constant;
    const int32_t width = Rollback_InputFieldBits(c);
    if (width > 1) {
      // ReadBits advances the cursor itself, whereas the one-bit branch does so by hand after
      // using the same position in both frames.
      const uint32_t n = ReadBits(cur, &cursor, width);
      float value = 0;
      if (IsRoomCoord(c) || IsWindowCoord(c)) {
        value = static_cast<float>(static_cast<int32_t>(n));
      } else if (IsTrigger(c)) {
        value = static_cast<float>(n) / 250.0f;
      } else {
        value = static_cast<float>(n) / 500.0f * 2.0f - 1.0f;
      }
      SetInputValue(object, seen, def.label, value);
    } else {
      const bool now = BitAt(cur, cursor);
      const bool before = BitAt(prev, cursor);
      SetInputValue(object, seen, def.label, now ? 1.0f : 0.0f);
      // The edges come from comparing the two frames' bits, not from the device: 0 then 1 is
      // pressed, 1 then 0 is released, and a button held in both frames gives 0 for both.
      SetInputValue(object, seen, def.label + "_pressed", now && !before ? 1.0f : 0.0f);
      SetInputValue(object, seen, def.label + "_released", before && !now ? 1.0f : 0.0f);
      ++cursor;
    }
  }
  if (!useMock) return;
  auto mock = g_RollbackMockInputs.find(playerId);
  if (mock == g_RollbackMockInputs.end()) return;
  // Mock values come from the local devices as they are now and overwrite whatever the packed
  // bytes gave for the same label, without the first non-zero rule.
  for (const RollbackInputDef& def : mock->second) {
    const int32_t c = def.constant;
    const char* label = def.label.c_str();
    const std::string pressed = def.label + "_pressed";
    const std::string released = def.label + "_released";
    if (IsMouseButton(c)) {
      object->SetPropBool(label, IO_Button_Down(c, 0), 0);
      object->SetPropBool(pressed.c_str(), IO_Button_Pressed(c, 0), 0);
      object->SetPropBool(released.c_str(), IO_Button_Released(c, 0), 0);
    } else if (IsPadButton(c) || IsTrigger(c) || IsAxis(c)) {
      // Without a gamepad the entry is skipped, so its label keeps the value set above, if there
      // was one.
      if (!HasPadSlot()) continue;
      const CGamepad* pad = Pad();
      if (!pad) continue;
      if (IsPadButton(c)) {
        const int32_t button = Gamepad_MapButton(0, c);
        object->SetPropBool(label, Gamepad_ButtonDown(pad, button), 0);
        object->SetPropBool(pressed.c_str(), Gamepad_ButtonPressed(pad, button), 0);
        object->SetPropBool(released.c_str(), Gamepad_ButtonReleased(pad, button), 0);
      } else if (IsTrigger(c)) {
        object->SetPropReal(label, Gamepad_ButtonValue(pad, Gamepad_MapButton(0, c)), 0);
      } else {
        object->SetPropReal(label, Gamepad_AxisValue(pad, Gamepad_MapAxis(0, c)), 0);
      }
    } else if (IsRoomCoord(c)) {
      int32_t x = 0;
      int32_t y = 0;
      RoomMouse(MouseWindowX(), MouseWindowY(), &x, &y);
      object->SetPropInt(label, c == 40960 ? x : y, 0);
    } else if (IsWindowCoord(c)) {
      object->SetPropInt(label, c == 40962 ? MouseWindowX() : MouseWindowY(), 0);
    } else {
      object->SetPropBool(label, KeyDown(c), 0);
      // The range test is repeated because KeyDown covers only the held state and these lookups
      // are called directly.
      object->SetPropBool(pressed.c_str(), c >= 0 && c < kIO_KeyCount && IO_Key_Pressed(c), 0);
      object->SetPropBool(released.c_str(), c >= 0 && c < kIO_KeyCount && IO_Key_Released(c), 0);
    }
  }
}
