// The gamepad back-end layer: the device back end (Platform/Gamepad) feeding
// the slot table.
//
// Slots 0 to 3 take Xbox-class controllers, read in the fixed Xbox layout
// (16 buttons with the triggers on buttons 10 and 11, four stick axes with y
// up-positive); they are read only while the window has the focus and the
// game data enables them (header feature bit 2), connect through a
// connection scan (start-up, device changes) and send their vibration every
// step. Slots 4 to 11 take the eight raw records, bound to any other
// controller in the order of the device list (newest device first); a
// record freed by a lost device waits for the next new one. A device is known
// by the back end's instance id across rescans.
#include <algorithm>
#include <cstring>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Base/Base_EngineServices.h"
#include "Gamepad/Gamepad.h"
#include "IO/Gamepad_Class.h"
#include "IO/Gamepad_Mapping.h"
#include "Room/Room_Current.h"

namespace {

constexpr int64_t kGpFeature_XboxPads = 4;
// The code "Lost device" reports: the device is no longer attached.
constexpr uint32_t kGpLostDeviceCode = 0x8007001E;
constexpr const char* kGpBackendWhat = "SDL game controller support";

// One controller read raw (slots 4 and up).
struct GpRawDevice {
  int32_t instanceId = -1;
  uint8_t guid[16] = {};
  std::string name;
  CGamepad* pad = nullptr;
  bool lost = false;  // the loss was reported
};

struct GpGamepadLayer {
  std::unique_ptr<IGamepadBackend> backend;
  bool xboxLoaded = false;  // a back end that sees devices was chosen
  bool warned = false;
  std::vector<GpRawDevice> devices;        // front = newest
  std::vector<CGamepad*> rawPads;        // the 8 raw records, in creation order
  std::vector<CGamepad*> freeRaw;        // the unbound ones; back = top
  int32_t xboxDevice[kGamepad_XboxSlots] = {-1, -1, -1, -1};
  std::vector<GamepadDeviceInfo> scratch;
  std::vector<CGamepad*> owned;          // every record made here, until deleted
  // At exit the records go with the layer (the table only points to them).
  ~GpGamepadLayer() {
    for (CGamepad* pad : owned) delete pad;
  }
};
GpGamepadLayer s_gpLayer;

IGamepadBackend* GpBackend() {
  if (!s_gpLayer.backend) {
    s_gpLayer.backend = Gamepad_CreateBackend();
    if (!s_gpLayer.backend) s_gpLayer.backend = Gamepad_CreateNullBackend();
    s_gpLayer.xboxLoaded = s_gpLayer.backend->HasDevices();
  }
  return s_gpLayer.backend.get();
}

bool GpXboxEnabled() { return s_gpLayer.xboxLoaded && (g_HeaderFeatureFlags & kGpFeature_XboxPads) != 0; }

// The pad GUID of a controller: "03000000", vendor and product as two
// little-endian bytes each with "0000" after each, then zeros.
void GpPadGuid(uint16_t vendor, uint16_t product, uint8_t out[16]) {
  std::memset(out, 0, 16);
  out[0] = 0x03;
  out[4] = uint8_t(vendor & 0xFF);
  out[5] = uint8_t(vendor >> 8);
  out[8] = uint8_t(product & 0xFF);
  out[9] = uint8_t(product >> 8);
}

// The attached raw (not Xbox-class) controllers, in the system's order.
void GpEnumerateRaw(std::vector<GpRawDevice>* out) {
  out->clear();
  GpBackend()->Enumerate(&s_gpLayer.scratch);
  for (const GamepadDeviceInfo& info : s_gpLayer.scratch) {
    if (info.xboxClass) continue;
    GpRawDevice d;
    d.instanceId = info.instanceId;
    GpPadGuid(info.vendor, info.product, d.guid);
    d.name = info.name;
    out->push_back(std::move(d));
  }
}

void GpBind(GpRawDevice& device) {
  if (s_gpLayer.freeRaw.empty()) return;  // a ninth device waits unbound
  CGamepad* pad = s_gpLayer.freeRaw.back();
  s_gpLayer.freeRaw.pop_back();
  device.pad = pad;
  pad->SetGUID(device.guid);
  pad->SetDescription(pad->mapping ? pad->mapping->name.c_str() : device.name.c_str());
}

const char* GpKindDescription(GamepadKind kind) {
  switch (kind) {
    case GamepadKind::Gamepad: return "XInput STANDARD GAMEPAD";
    case GamepadKind::Wheel: return "XInput WHEEL";
    case GamepadKind::ArcadeStick: return "XInput ARCADE STICK";
    case GamepadKind::FlightStick: return "XInput FLIGHT STICK";
    case GamepadKind::DancePad: return "XInput DANCE PAD";
    case GamepadKind::Guitar: return "XInput GUITAR";
    case GamepadKind::DrumKit: return "XInput DRUM KIT";
    case GamepadKind::ArcadePad: return "XInput ARCADE PAD";
    default: return "XInput device";
  }
}

void GpDisconnectXbox(int32_t slot) {
  CGamepad* pad = Gamepad_Get(slot);
  if (pad && pad->connected) {
    pad->SetDescription("");
    pad->SetConnected(false);
  }
  if (s_gpLayer.xboxDevice[slot] >= 0) GpBackend()->Close(s_gpLayer.xboxDevice[slot]);
  s_gpLayer.xboxDevice[slot] = -1;
}

// Xbox-class slots: devices gone free their slot, new ones take the first
// free slot, and every slot with a readable device is connected.
void GpXboxConnectionScan() {
  if (!GpXboxEnabled() || g_Gamepads.count < kGamepad_XboxSlots) return;
  IGamepadBackend* backend = GpBackend();
  backend->Update();
  backend->Enumerate(&s_gpLayer.scratch);
  auto attached = [&](int32_t id) {
    return std::find_if(s_gpLayer.scratch.begin(), s_gpLayer.scratch.end(), [&](const GamepadDeviceInfo& i) {
             return i.instanceId == id && i.xboxClass;
           }) != s_gpLayer.scratch.end();
  };
  for (int32_t slot = 0; slot < kGamepad_XboxSlots; ++slot) {
    if (s_gpLayer.xboxDevice[slot] >= 0 && !attached(s_gpLayer.xboxDevice[slot])) GpDisconnectXbox(slot);
  }
  for (const GamepadDeviceInfo& info : s_gpLayer.scratch) {
    if (!info.xboxClass) continue;
    int32_t* const end = s_gpLayer.xboxDevice + kGamepad_XboxSlots;
    if (std::find(s_gpLayer.xboxDevice, end, info.instanceId) != end) continue;
    int32_t* const free = std::find(s_gpLayer.xboxDevice, end, -1);
    if (free == end) break;
    *free = info.instanceId;
  }
  for (int32_t slot = 0; slot < kGamepad_XboxSlots; ++slot) {
    const int32_t id = s_gpLayer.xboxDevice[slot];
    CGamepad* pad = Gamepad_Get(slot);
    if (!pad) continue;
    GamepadXboxState state;
    if (id < 0 || !backend->ReadXbox(id, &state)) {
      GpDisconnectXbox(slot);
      continue;
    }
    if (!pad->connected) {
      pad->SetConnected(true);
      GamepadKind kind = GamepadKind::Unknown;
      for (const GamepadDeviceInfo& info : s_gpLayer.scratch) {
        if (info.instanceId == id) kind = info.kind;
      }
      pad->SetDescription(GpKindDescription(kind));
    }
  }
}

float GpStickValue(int16_t v) { return float(((double(v) + 32768.0) / 65535.0 - 0.5) * 2.0); }

void GpPollXbox() {
  if (!GpXboxEnabled() || !Run_Services().Window_HasFocus()) return;
  IGamepadBackend* backend = GpBackend();
  for (int32_t slot = 0; slot < kGamepad_XboxSlots && slot < g_Gamepads.count; ++slot) {
    CGamepad* pad = Gamepad_Get(slot);
    if (!pad || !pad->connected) continue;
    GamepadXboxState state;
    if (s_gpLayer.xboxDevice[slot] < 0 || !backend->ReadXbox(s_gpLayer.xboxDevice[slot], &state)) {
      GpDisconnectXbox(slot);
      continue;
    }
    float buttons[kGamepad_XboxButtons];
    for (int32_t b = 0; b < kGamepad_XboxButtons; ++b) buttons[b] = (state.buttons >> b) & 1 ? 1.0f : 0.0f;
    buttons[10] = float(state.leftTrigger) / 255.0f;
    buttons[11] = float(state.rightTrigger) / 255.0f;
    const float axes[kGamepad_XboxAxes] = {GpStickValue(state.thumbLX), GpStickValue(state.thumbLY),
                                           GpStickValue(state.thumbRX), GpStickValue(state.thumbRY)};
    pad->Resize(kGamepad_XboxButtons, kGamepad_XboxAxes);
    pad->Update(buttons, axes);
    backend->Rumble(s_gpLayer.xboxDevice[slot], uint16_t(pad->vibration_left * 65535.0f),
                    uint16_t(pad->vibration_right * 65535.0f));
  }
}

void GpPollRaw() {
  IGamepadBackend* backend = GpBackend();
  GamepadRawState state;
  for (GpRawDevice& device : s_gpLayer.devices) {
    if (!backend->ReadRaw(device.instanceId, &state)) {
      if (device.pad) {
        device.pad->SetConnected(false);
        // Said once per loss; the device is tried again every step until a
        // rescan drops it.
        if (!device.lost) g_pOutputConsole->Output("Lost device -> %s - %08x\n", device.name.c_str(), kGpLostDeviceCode);
      }
      device.lost = true;
      continue;
    }
    device.lost = false;
    CGamepad* pad = device.pad;
    if (!pad) continue;
    float buttons[kGamepad_RawButtons];
    float axes[kGamepad_RawAxes];
    int32_t hats[kGamepadRawHatMax];
    for (int32_t b = 0; b < kGamepad_RawButtons; ++b) buttons[b] = state.buttons[b] ? 1.0f : 0.0f;
    for (int32_t a = 0; a < kGamepad_RawAxes; ++a) axes[a] = float(state.axes[a]) / 1000.0f;
    for (int32_t h = 0; h < kGamepadRawHatMax; ++h) hats[h] = state.hats[h];
    if (pad->mapping) {
      Gamepad_ApplyMapping(pad, axes, state.axisCount, buttons, state.buttonCount, hats, state.hatCount);
    } else {
      pad->Resize(state.buttonCount, state.axisCount, state.hatCount);
      pad->UpdateWithHats(buttons, axes, hats);
    }
    pad->SetConnected(true);
  }
}

// A new record, owned by the layer.
CGamepad* GpNewRecord(int32_t buttons, int32_t axes) {
  CGamepad* pad = new CGamepad(buttons, axes);
  s_gpLayer.owned.push_back(pad);
  return pad;
}

void GpDeleteRecords() {
  for (CGamepad* pad : s_gpLayer.owned) delete pad;
  s_gpLayer.owned.clear();
  g_Gamepads.pads.clear();
  g_Gamepads.count = 0;
  s_gpLayer.rawPads.clear();
  s_gpLayer.freeRaw.clear();
}

void GpCloseDevices() {
  if (!s_gpLayer.backend) return;
  for (const GpRawDevice& d : s_gpLayer.devices) s_gpLayer.backend->Close(d.instanceId);
  for (int32_t& id : s_gpLayer.xboxDevice) {
    if (id >= 0) s_gpLayer.backend->Close(id);
    id = -1;
  }
  s_gpLayer.devices.clear();
}

// The table: n + 4 slots, the Xbox records in 0..3 and the raw records after
// them, the first n devices of the list bound.
void GpSetUpSlots(int32_t n) {
  Gamepad_SetCount(n + kGamepad_XboxSlots);
  for (int32_t i = 0; i < kGamepad_XboxSlots; ++i) {
    g_Gamepads.pads[size_t(i)] = GpNewRecord(kGamepad_XboxButtons, kGamepad_XboxAxes);
  }
  if (!g_CommandLine.noDirectInput) {
    int32_t bound = 0;
    for (GpRawDevice& d : s_gpLayer.devices) {
      if (bound++ >= n) break;
      GpBind(d);
    }
    for (int32_t i = 0; i < n && i < int32_t(s_gpLayer.rawPads.size()); ++i) {
      g_Gamepads.pads[size_t(kGamepad_XboxSlots + i)] = s_gpLayer.rawPads[size_t(i)];
    }
  }
  GpXboxConnectionScan();
}

}  // namespace

void Gamepad_SetBackend(std::unique_ptr<IGamepadBackend> backend) {
  GpCloseDevices();
  s_gpLayer.backend = std::move(backend);
  s_gpLayer.xboxLoaded = s_gpLayer.backend && s_gpLayer.backend->HasDevices();
  s_gpLayer.warned = false;
}

IGamepadBackend* Gamepad_GetBackend() { return s_gpLayer.backend.get(); }

void Gamepad_LoadXInput() { GpBackend(); }

bool Gamepad_XInputAvailable() { return s_gpLayer.xboxLoaded; }

void Gamepad_WarnNoXInput() {
  if (s_gpLayer.xboxLoaded || s_gpLayer.warned) return;
  g_pDebugConsole->Output("!!!!! %s not found. Gamepad support disabled", kGpBackendWhat);
  s_gpLayer.warned = true;
}

int32_t Gamepad_MapButton(int32_t slot, int32_t c) {
  if (c < 0x8000) return c;
  if (slot >= kGamepad_XboxSlots) return c >= 0x8001 && c <= 0x8010 ? c - 0x8001 : c;
  // Face buttons A, B, X, Y; shoulders; triggers; back, start; stick presses;
  // the pad's four directions.
  static constexpr int32_t kXbox[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};
  return c >= 0x8001 && c <= 0x8010 ? kXbox[c - 0x8001] : 0;
}

int32_t Gamepad_MapAxis(int32_t slot, int32_t c) {
  if (c < 0x8000) return c;
  if (slot >= kGamepad_XboxSlots) return c >= 0x8011 && c <= 0x8014 ? c - 0x8011 : c;
  // The sticks' vertical axes are up-positive on the Xbox record and
  // down-positive for scripts.
  static constexpr int32_t kXbox[4] = {0, 0x8001, 2, 0x8003};
  return c >= 0x8011 && c <= 0x8014 ? kXbox[c - 0x8011] : 0;
}

void Gamepad_CreateDirectInputPads() {
  GpCloseDevices();
  GpDeleteRecords();
  for (int32_t i = 0; i < kGamepad_RawRecords; ++i) {
    s_gpLayer.rawPads.push_back(GpNewRecord(kGamepad_RawButtons, kGamepad_RawAxes));
  }
  // The top of the free stack hands out the records in creation order.
  s_gpLayer.freeRaw.assign(s_gpLayer.rawPads.rbegin(), s_gpLayer.rawPads.rend());
}

int32_t Gamepad_Init() {
  if (s_gpLayer.rawPads.empty()) Gamepad_CreateDirectInputPads();
  IGamepadBackend* backend = GpBackend();
  if (g_CommandLine.noDirectInput) {
    GpSetUpSlots(0);
    return -1;
  }
  if (!backend->HasDevices()) {
    GpSetUpSlots(kGamepad_RawRecords);
    return -1;
  }
  backend->Update();
  std::vector<GpRawDevice> found;
  GpEnumerateRaw(&found);
  // Each device goes to the front: the list is the reverse of the system's order.
  s_gpLayer.devices.assign(found.rbegin(), found.rend());
  const int32_t count = int32_t(s_gpLayer.devices.size());
  GpSetUpSlots(kGamepad_RawRecords);
  return count;
}

void Gamepad_Poll() {
  if (!s_gpLayer.backend || g_Gamepads.count == 0) return;
  s_gpLayer.backend->Update();
  if (!g_CommandLine.noDirectInput) GpPollRaw();
  GpPollXbox();
}

void Gamepad_XInputRescan() { GpXboxConnectionScan(); }

void Gamepad_DirectInputRescan() {
  if (!s_gpLayer.backend || !s_gpLayer.backend->HasDevices() || s_gpLayer.rawPads.empty()) return;
  s_gpLayer.backend->Update();
  std::vector<GpRawDevice> found;
  GpEnumerateRaw(&found);
  // Devices not found again are gone first, so that a device swapped for
  // another within one rescan hands its record (and slot) on.
  std::vector<GpRawDevice> list;
  for (GpRawDevice& old : s_gpLayer.devices) {
    const bool still = std::any_of(found.begin(), found.end(),
                                   [&](const GpRawDevice& d) { return d.instanceId == old.instanceId; });
    if (still) continue;
    if (old.pad) {
      old.pad->SetConnected(false);
      old.pad->SetDescription("");
      s_gpLayer.freeRaw.push_back(old.pad);
      old.pad = nullptr;
    }
    s_gpLayer.backend->Close(old.instanceId);
  }
  // Known devices keep their record; new ones go to the front and take the
  // top free record.
  for (GpRawDevice& d : found) {
    auto old = std::find_if(s_gpLayer.devices.begin(), s_gpLayer.devices.end(),
                            [&](const GpRawDevice& o) { return o.instanceId == d.instanceId; });
    if (old != s_gpLayer.devices.end()) {
      list.insert(list.begin(), std::move(*old));
    } else {
      list.insert(list.begin(), std::move(d));
      GpBind(list.front());
    }
  }
  s_gpLayer.devices = std::move(list);
}

void Gamepad_Shutdown() {
  GpCloseDevices();
  GpDeleteRecords();
  Gamepad_SetCount(0);
}
