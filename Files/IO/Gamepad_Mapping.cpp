// The gamepad mapping database: parsing, lookup, text form and evaluation.
#include "IO/Gamepad_Mapping.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Gamepad/Gamepad.h"
#include "IO/Gamepad_Class.h"
#include "MemoryManager/MemoryManager.h"

GamepadMapping* g_GamepadMappings = nullptr;

namespace {

constexpr const char* kMapInputKeys[kGamepadMapping_Inputs] = {
    "a",         "b",        "x",         "y",      "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "guide",     "start",    "leftstick", "rightstick", "dpup",     "dpdown",        "dpleft",      "dpright",
    "leftx",     "+leftx",   "-leftx",    "lefty",  "+lefty",       "-lefty",        "rightx",      "+rightx",
    "-rightx",   "righty",   "+righty",   "-righty", "back",
};

// Raw indices above this are refused (no device has that many).
constexpr int64_t kMapMaxRawIndex = 0xFFFF;

bool MapEqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int32_t MapInputNumber(std::string_view key) {
  for (int32_t i = 0; i < kGamepadMapping_Inputs; ++i) {
    if (MapEqualsIgnoringCase(key, kMapInputKeys[i])) return i;
  }
  return -1;
}

int32_t MapPlatformCode(std::string_view value) {
  if (MapEqualsIgnoringCase(value, "windows")) return kGamepadPlatform_Windows;
  if (MapEqualsIgnoringCase(value, "mac os x")) return kGamepadPlatform_MacOS;
  if (MapEqualsIgnoringCase(value, "linux")) return kGamepadPlatform_Linux;
  if (MapEqualsIgnoringCase(value, "android")) return kGamepadPlatform_Android;
  return kGamepadPlatform_Windows;
}

const char* MapPlatformName(int32_t code) {
  switch (code) {
    case kGamepadPlatform_MacOS: return "Mac OS X";
    case kGamepadPlatform_Android: return "android";
    case kGamepadPlatform_Linux: return "linux";
    default: return "Windows";
  }
}

// A run of decimal digits at the front of `s` (taken off it); false when
// there is none or the number is past kMapMaxRawIndex.
bool MapTakeNumber(std::string_view* s, int64_t* out) {
  size_t n = 0;
  int64_t v = 0;
  while (n < s->size() && (*s)[n] >= '0' && (*s)[n] <= '9') {
    v = v * 10 + ((*s)[n] - '0');
    if (v > kMapMaxRawIndex) return false;
    ++n;
  }
  if (n == 0) return false;
  *out = v;
  s->remove_prefix(n);
  return true;
}

// One value: an optional sign, then "a<n>" with an optional "~" after the
// number, "b<n>", or "h<n>.<mask>". A value of another form is refused whole
// and leaves the entry as it was, but for the sign flags.
void MapParseValue(std::string_view value, GamepadMappingEntry* entry) {
  std::string_view s = value;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    entry->flags |= s.front() == '+' ? kMappingFlag_Positive : kMappingFlag_Negative;
    s.remove_prefix(1);
  }
  bool ok = !s.empty();
  const char letter = ok ? s.front() : 0;
  if (ok) s.remove_prefix(1);
  int64_t index = 0, mask = 0;
  bool inverted = false;
  if (ok) {
    switch (letter) {
      case 'a':
        ok = MapTakeNumber(&s, &index);
        if (ok && !s.empty() && s.front() == '~') {
          inverted = true;
          s.remove_prefix(1);
        }
        break;
      case 'b':
        ok = MapTakeNumber(&s, &index);
        break;
      case 'h':
        ok = MapTakeNumber(&s, &index) && !s.empty() && s.front() == '.';
        if (ok) {
          s.remove_prefix(1);
          ok = MapTakeNumber(&s, &mask);
        }
        break;
      default:
        ok = false;
    }
  }
  if (!ok || !s.empty()) {
    g_pOutputConsole->Output("Unable to parse gamepad mapping value - %.*s", int(value.size()), value.data());
    return;
  }
  entry->index = int32_t(index);
  if (letter == 'a') {
    entry->kind = kMappingEntry_Axis;
    if (inverted) entry->flags |= kMappingFlag_Inverted;
  } else if (letter == 'b') {
    entry->kind = kMappingEntry_Button;
  } else {
    entry->kind = kMappingEntry_Hat;
    entry->hat_mask = uint32_t(mask);
  }
}

// One line; null when it has no two commas.
GamepadMapping* MapParseLine(std::string_view line) {
  const size_t first = line.find(',');
  if (first == std::string_view::npos) return nullptr;
  const size_t second = line.find(',', first + 1);
  if (second == std::string_view::npos) return nullptr;
  GamepadMapping* m = new GamepadMapping;
  m->guid = std::string(line.substr(0, first));
  m->name = std::string(line.substr(first + 1, second - first - 1));
  std::string_view rest = line.substr(second + 1);
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view field = rest.substr(0, comma);
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos) break;  // a trailing comma ends the line this way
    const std::string_view key = field.substr(0, colon);
    const std::string_view value = field.substr(colon + 1);
    if (MapEqualsIgnoringCase(key, "platform")) {
      m->platform = MapPlatformCode(value);
    } else if (!value.empty()) {
      const int32_t input = MapInputNumber(key);
      if (input >= 0) MapParseValue(value, &m->entries[input]);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return m;
}

void MapAddShared(GamepadMapping* m) {
  m->shared = true;
  m->next = g_GamepadMappings;
  g_GamepadMappings = m;
}

int MapHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 bytes of a 32-digit GUID text; false for any other text.
bool MapGuidBytes(const std::string& text, uint8_t out[16]) {
  if (text.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    const int hi = MapHexDigit(text[2 * i]), lo = MapHexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = uint8_t(hi * 16 + lo);
  }
  return true;
}

// A stored GUID names the pad when its bytes equal the pad's. SDL's own
// GUIDs for USB devices (bus 0x0003) also carry a name CRC (bytes 2, 3), the
// device's version (12, 13) and a driver mark (14, 15) that the pad's GUID
// does not have; those are left out of the comparison.
bool MapGuidMatches(const std::string& stored, const uint8_t pad[16]) {
  uint8_t bytes[16];
  if (!MapGuidBytes(stored, bytes)) return false;
  if (bytes[0] == 0x03 && bytes[1] == 0x00) {
    bytes[2] = bytes[3] = 0;
    std::memset(bytes + 12, 0, 4);
  }
  return std::memcmp(bytes, pad, 16) == 0;
}

// Output range of an input: whole sticks -1..1, negative halves -1..0, the
// rest 0..1.
bool MapIsWholeStick(int32_t input) { return input == 16 || input == 19 || input == 22 || input == 25; }
bool MapIsNegativeHalf(int32_t input) { return input == 18 || input == 21 || input == 24 || input == 27; }

// One entry's value in its own input's range; false when the entry yields
// nothing (unset, or an axis half whose side is not held).
bool MapEntryValue(const GamepadMapping* m, int32_t input, const float* axes, int32_t axisCount, const float* buttons,
                int32_t buttonCount, const int32_t* hats, int32_t hatCount, float* out) {
  const GamepadMappingEntry& e = m->entries[input];
  const float lo = MapIsWholeStick(input) || MapIsNegativeHalf(input) ? -1.0f : 0.0f;
  const float hi = MapIsNegativeHalf(input) ? 0.0f : 1.0f;
  // How far the input is pushed, 0..1; a whole raw axis gives its position
  // across the whole range instead.
  float amount = 0.0f;
  bool position = false;
  switch (e.kind) {
    case kMappingEntry_Axis: {
      const float v = e.index >= 0 && e.index < axisCount ? axes[e.index] : 0.0f;
      if (e.flags & kMappingFlag_Positive) {
        if (v < 0.0f) return false;
        amount = v;
      } else if (e.flags & kMappingFlag_Negative) {
        if (v > 0.0f) return false;
        amount = -v;
      } else {
        amount = (v + 1.0f) / 2.0f;
        position = true;
      }
      break;
    }
    case kMappingEntry_Button:
      amount = e.index >= 0 && e.index < buttonCount ? buttons[e.index] : 0.0f;
      break;
    case kMappingEntry_Hat:
      amount = e.index >= 0 && e.index < hatCount && (uint32_t(hats[e.index]) & e.hat_mask) ? 1.0f : 0.0f;
      break;
    case kMappingEntry_Unset:
      return false;
    default:
      g_pDebugConsole->Output("Unhandled pEntry->type (%d) in getMappedPadValueForMappingInput()\n", int(e.kind));
      return false;
  }
  // A negative half of a stick reads from 0 (at rest) down to -1.
  *out = MapIsNegativeHalf(input) && !position ? -amount : lo + (hi - lo) * amount;
  return true;
}

}  // namespace

int32_t GamepadMapping_ParseText(const char* text, size_t length) {
  if (!text) return 0;
  const std::string_view all(text, length);
  int32_t added = 0;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    GamepadMapping* m = MapParseLine(line);
    if (!m) {
      g_pDebugConsole->Output("Unable to parse mapping string - %.*s\n", int(line.size()), line.data());
      continue;
    }
    MapAddShared(m);
    ++added;
  }
  return added;
}

GamepadMapping* GamepadMapping_ParseString(const char* text) {
  if (!text) return nullptr;
  // One line: whatever follows a line break is not part of it.
  std::string_view line(text);
  line = line.substr(0, line.find_first_of("\r\n"));
  return MapParseLine(line);
}

bool GamepadMapping_Add(const char* text) {
  GamepadMapping* m = GamepadMapping_ParseString(text);
  if (!m) return false;
  MapAddShared(m);
  return true;
}

int32_t GamepadMapping_LoadFile(const char* name) {
  if (!name) return 0;
  int size = 0;
  void* data = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &size) : nullptr;
  if (!data) data = LoadSave_ReadBundleFile(name, &size);
  if (!data) return 0;
  const int32_t added = GamepadMapping_ParseText(static_cast<const char*>(data), size_t(std::max(size, 0)));
  MemoryManager_Free(data);
  return added;
}

GamepadMapping* GamepadMapping_Find(const uint8_t guid[16]) {
  char text[33];
  for (int i = 0; i < 16; ++i) {
    static const char kHex[] = "0123456789abcdef";
    text[2 * i] = kHex[guid[i] >> 4];
    text[2 * i + 1] = kHex[guid[i] & 0xF];
  }
  text[32] = '\0';
  for (GamepadMapping* m = g_GamepadMappings; m; m = m->next) {
    if (m->platform != kGamepadPlatform_Running) continue;
    if (MapEqualsIgnoringCase(m->guid, text) || MapGuidMatches(m->guid, guid)) return m;
  }
  return nullptr;
}

std::string GamepadMapping_ToString(const GamepadMapping* m) {
  if (!m) return {};
  std::string s = m->guid + "," + m->name + ",platform:" + MapPlatformName(m->platform) + ",";
  for (int32_t i = 0; i < kGamepadMapping_Inputs; ++i) {
    const GamepadMappingEntry& e = m->entries[i];
    if (e.kind == kMappingEntry_Unset) continue;
    s += kMapInputKeys[i];
    s += ':';
    if (e.kind == kMappingEntry_Hat) {
      s += "h" + std::to_string(e.index) + "." + std::to_string(e.hat_mask);
    } else {
      s += (e.kind == kMappingEntry_Axis ? "a" : "b") + std::to_string(e.index);
    }
    s += ',';
  }
  return s;
}

float getMappedPadValueForMappingInput(const GamepadMapping* m, int32_t input, const float* axes, int32_t axisCount,
                                       const float* buttons, int32_t buttonCount, const int32_t* hats,
                                       int32_t hatCount) {
  if (!m || input < 0 || input >= kGamepadMapping_Inputs) return 0.0f;
  float v = 0.0f;
  if (MapIsWholeStick(input)) {
    // A stick made of halves adds them (each half a button, a hat direction
    // or an axis half, so both directions work); a whole raw axis serves when
    // no half is given.
    const GamepadMappingEntry& plus = m->entries[input + 1];
    const GamepadMappingEntry& minus = m->entries[input + 2];
    if (plus.kind != kMappingEntry_Unset || minus.kind != kMappingEntry_Unset) {
      float sum = 0.0f;
      for (int32_t half : {input + 1, input + 2}) {
        if (MapEntryValue(m, half, axes, axisCount, buttons, buttonCount, hats, hatCount, &v)) sum += v;
      }
      return std::clamp(sum, -1.0f, 1.0f);
    }
  }
  return MapEntryValue(m, input, axes, axisCount, buttons, buttonCount, hats, hatCount, &v) ? v : 0.0f;
}

void Gamepad_ApplyMapping(CGamepad* pad, const float* axes, int32_t axisCount, const float* buttons,
                          int32_t buttonCount, const int32_t* hats, int32_t hatCount) {
  if (!pad || !pad->mapping) return;
  const GamepadMapping* m = pad->mapping;
  axisCount = std::clamp(axisCount, 0, kGamepadRawAxisMax);
  buttonCount = std::clamp(buttonCount, 0, kGamepadRawButtonMax);
  float outButtons[17 + kGamepadRawButtonMax];
  float outAxes[4 + kGamepadRawAxisMax];
  for (int32_t i = 0; i < 16; ++i) {
    outButtons[i] = getMappedPadValueForMappingInput(m, i, axes, axisCount, buttons, buttonCount, hats, hatCount);
  }
  outButtons[16] = getMappedPadValueForMappingInput(m, 28, axes, axisCount, buttons, buttonCount, hats, hatCount);
  static constexpr int32_t kSticks[4] = {16, 19, 22, 25};
  for (int32_t i = 0; i < 4; ++i) {
    outAxes[i] = getMappedPadValueForMappingInput(m, kSticks[i], axes, axisCount, buttons, buttonCount, hats, hatCount);
  }
  bool buttonNamed[kGamepadRawButtonMax] = {};
  bool axisNamed[kGamepadRawAxisMax] = {};
  for (const GamepadMappingEntry& e : m->entries) {
    if (e.kind == kMappingEntry_Button && e.index >= 0 && e.index < buttonCount) buttonNamed[e.index] = true;
    if (e.kind == kMappingEntry_Axis && e.index >= 0 && e.index < axisCount) axisNamed[e.index] = true;
  }
  int32_t nb = 17, na = 4;
  for (int32_t b = 0; b < buttonCount; ++b) {
    if (!buttonNamed[b]) outButtons[nb++] = buttons[b];
  }
  for (int32_t a = 0; a < axisCount; ++a) {
    if (!axisNamed[a]) outAxes[na++] = axes[a];
  }
  pad->Resize(nb, na);
  pad->Update(outButtons, outAxes);
}

void GamepadMapping_LoadDatabase() {
  if (IGamepadBackend* backend = Gamepad_GetBackend()) {
    const std::string table = backend->BuiltInMappings();
    GamepadMapping_ParseText(table.data(), table.size());
  }
  GamepadMapping_LoadFile("gamecontrollerdb.txt");
  if (const char* env = std::getenv("SDL_GAMECONTROLLERCONFIG"); env && *env) GamepadMapping_Add(env);
}

void GamepadMapping_FreeAll() {
  while (GamepadMapping* m = g_GamepadMappings) {
    g_GamepadMappings = m->next;
    delete m;
  }
}
