// game-probe-runner: the runner's own entry (Corvid/Corvid_Main.cpp) with the
// game's code table, and, when CORVID_PROBE_SCRIPT names a script, a frame
// hook that drives the game with it and writes what every frame showed to
// CORVID_PROBE_LOG. Without the variable it is the runner.
//
// The hook runs the frame's pieces in the order the main loop does, and after
// each frame reads the application surface back. The input of a step is
// handed to the window's message handling just before the step takes it.
//
// A visit is one stay in a room: visit 0 is the first room, and each room
// change starts the next one. Steps count from 1 in every visit.
//
// Script lines (room coordinates; '#' starts a comment):
//   probe <name> <x> <y>            a pixel reported with every frame
//   <visit> <step> move <x> <y>     the pointer moves there
//   <visit> <step> press            the left button goes down
//   <visit> <step> release          the left button goes up
//   <visit> <step> click <x> <y>    move and press, then release two steps later
//   <visit> <step> tap <x> <y>      move, press and release, all before the step
//   <visit> <step> wheel <notches>  the wheel turns (negative: towards the player)
//   <visit> <step> key <code>       a virtual key down, up the next step
//   <visit> <step> get <object> <path>
//       a value of the first instance of the object: the path is members
//       separated by '.', each "name", "name[i]" (an array element) or
//       "name()" (a method called without arguments)
//   <visit> <step> set <object> <member> <number>
//       a member of the first instance of the object set to a number after
//       the step (a test's shortcut, e.g. the stage's count of blocks left)
//   <visit> <step> dump <file>      the frame as a binary PPM after drawing
//
// Log lines:
//   frame <n> visit <v> room <r> step <s> window <w>x<h> mouse <x>,<y> [down] [pressed] [released]
//         max <m> [<name>=<rrggbb> ...]
//       a drawn frame with the window's client size and the step's pointer
//       (window coordinates) and left button; m is the largest channel of
//       any pixel (0: all black)
//   change visit <v> room <r> step <s> to <new room>
//       the step requested a room change (the room is not drawn again)
//   get visit <v> step <s> <object> <path> = <value>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "GameCode.h"
#include "Graphics/Graphics_Draw.h"
#include "Draw/Draw_Surface.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "IO/IO_Input.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Instance.h"
#include "Room/Room_GameState.h"
#include "Run/Run_MainLoop.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "Run/Run_Update.h"
#include "Window/Window.h"

namespace {

struct Action {
  std::string verb;
  std::vector<std::string> args;
};

struct Probe {
  std::string name;
  int x = 0, y = 0;
};

struct ProbeState {
  std::FILE* log = nullptr;
  std::multimap<std::pair<int, int>, Action> actions;  // by (visit, step)
  std::vector<Probe> probes;
  int visit = 0;
  int step = 0;  // the step of the visit that runs next, from 1
  long frame = 0;
  int pointerX = 0, pointerY = 0;  // room coordinates
};

ProbeState& State() {
  static ProbeState s;
  return s;
}

// ---------------------------------------------------------------------------
// The script.

bool ReadScript(const char* path, ProbeState& s) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    if (first == "probe") {
      Probe p;
      if (words >> p.name >> p.x >> p.y) s.probes.push_back(p);
      continue;
    }
    int visit = 0, step = 0;
    Action a;
    try {
      visit = std::stoi(first);
    } catch (...) {
      continue;
    }
    if (!(words >> step >> a.verb)) continue;
    for (std::string w; words >> w;) a.args.push_back(w);
    s.actions.emplace(std::make_pair(visit, step), a);
  }
  return true;
}

int Arg(const Action& a, size_t i) {
  try {
    return i < a.args.size() ? std::stoi(a.args[i]) : 0;
  } catch (...) {
    return 0;
  }
}

// ---------------------------------------------------------------------------
// Input: translated window messages handed to the window's message handling,
// as the window's own events are between two steps, so each lands in the
// step the script names.

// Room coordinates to the window's: the application surface fills the
// window (the game keeps its window at the room's aspect).
void ToWindow(int x, int y, int* wx, int* wy) {
  int w = 0, h = 0;
  if (IWindowBackend* window = Window_GetBackend()) window->GetClientSize(&w, &h);
  const int rw = g_ApplicationSurface != kApplicationSurfaceNone ? Surface_GetWidth(g_ApplicationSurface) : 0;
  const int rh = g_ApplicationSurface != kApplicationSurfaceNone ? Surface_GetHeight(g_ApplicationSurface) : 0;
  *wx = rw > 0 && w > 0 ? x * w / rw : x;
  *wy = rh > 0 && h > 0 ? y * h / rh : y;
}

void Send(WindowEventKind kind, int x, int y, int button, int key) {
  WindowEvent e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  e.button = button;
  e.key = key;
  MainWindowProc(e);
}

void PushMotion(int x, int y) {
  ProbeState& s = State();
  s.pointerX = x;
  s.pointerY = y;
  int wx = 0, wy = 0;
  ToWindow(x, y, &wx, &wy);
  Send(WindowEventKind::MouseMove, wx, wy, 0, 0);
}

void PushButton(bool down) {
  ProbeState& s = State();
  int wx = 0, wy = 0;
  ToWindow(s.pointerX, s.pointerY, &wx, &wy);
  Send(down ? WindowEventKind::MouseButtonDown : WindowEventKind::MouseButtonUp, wx, wy, 1, 0);
}

// `code`: a virtual key code (27 Escape).
void PushKey(int code, bool down) { Send(down ? WindowEventKind::KeyDown : WindowEventKind::KeyUp, 0, 0, 0, code); }

// ---------------------------------------------------------------------------
// Reading the game.

struct Held {
  RValue v;
  Held() { RValue_InitUndefined(&v); }
  ~Held() { RValue_Free(&v); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

bool Builtin(const char* name, std::vector<RValue*> args, RValue* out) {
  int32_t index = -1;
  if (!Function_Find(name, &index)) return false;
  Function_CallByIndex(nullptr, nullptr, out, static_cast<int32_t>(args.size()), index, args.data());
  return true;
}

std::string Text(const RValue& v) {
  if (RValue_GetKind(&v) == VALUE_STRING) return std::string("\"") + RValue_GetCString(&v) + "\"";
  Held text;
  RValue copy;
  RValue_InitCopy(&copy, &v);
  Builtin("string", {&copy}, &text.v);
  RValue_Free(&copy);
  return RValue_GetKind(&text.v) == VALUE_STRING ? RValue_GetCString(&text.v) : "?";
}

// One member of `from` (an instance id or a struct) into `out`.
bool Member(const RValue& from, const std::string& part, RValue* out) {
  std::string name = part;
  bool call = false;
  int element = -1;
  if (name.size() > 2 && name.compare(name.size() - 2, 2, "()") == 0) {
    call = true;
    name.resize(name.size() - 2);
  } else if (const size_t open = name.find('['); open != std::string::npos && name.back() == ']') {
    element = std::atoi(name.c_str() + open + 1);
    name.resize(open);
  }
  Held target, key, value;
  RValue_InitCopy(&target.v, &from);
  RValue_InitString(&key.v, name.c_str());
  if (!Builtin("variable_instance_get", {&target.v, &key.v}, &value.v)) return false;
  if (call) {
    CInstance* self = nullptr;
    if (RValue_GetKind(&from) == VALUE_REF) {
      self = Instance_FindById(RValue_RefIndex(&from));
    } else if (RValue_GetKind(&from) == VALUE_REAL) {
      self = Instance_FindById(static_cast<int32_t>(from.val));
    }
    Method_CallDynamic(self, self, out, 0, &value.v, nullptr);
    return true;
  }
  if (element >= 0) {
    Held index;
    RValue_InitReal(&index.v, element);
    return Builtin("array_get", {&value.v, &index.v}, out);
  }
  RValue_Free(out);
  RValue_InitCopy(out, &value.v);
  return true;
}

std::string Get(const std::string& object, const std::string& path) {
  Held name, asset, n, id;
  RValue_InitString(&name.v, object.c_str());
  if (!Builtin("asset_get_index", {&name.v}, &asset.v)) return "?";
  RValue_InitReal(&n.v, 0);
  if (!Builtin("instance_find", {&asset.v, &n.v}, &id.v)) return "?";
  Held at;
  RValue_InitCopy(&at.v, &id.v);
  std::istringstream parts(path);
  for (std::string part; std::getline(parts, part, '.');) {
    Held next;
    if (!Member(at.v, part, &next.v)) return "?";
    RValue_Free(&at.v);
    RValue_InitCopy(&at.v, &next.v);
  }
  return Text(at.v);
}

// The member of the object's first instance set to a number; false when the
// object or the instance is missing.
bool Set(const std::string& object, const std::string& member, double number) {
  Held name, asset, n, id, key, value, ignored;
  RValue_InitString(&name.v, object.c_str());
  if (!Builtin("asset_get_index", {&name.v}, &asset.v)) return false;
  RValue_InitReal(&n.v, 0);
  if (!Builtin("instance_find", {&asset.v, &n.v}, &id.v)) return false;
  RValue_InitString(&key.v, member.c_str());
  RValue_InitReal(&value.v, number);
  return Builtin("variable_instance_set", {&id.v, &key.v, &value.v}, &ignored.v);
}

// ---------------------------------------------------------------------------
// The frame.

// The application surface as rows of RGBA bytes, top row first, in the block
// the read-back gave (read in place: a frame is 3.5 MiB at 1280 x 720).
struct FramePixels {
  struct Free {
    void operator()(uint8_t* p) const { MemoryManager_Free(p); }
  };
  std::unique_ptr<uint8_t, Free> block;
  int width = 0, height = 0;

  bool empty() const { return !block; }
  size_t size() const { return block ? static_cast<size_t>(width) * height * 4 : 0; }
  const uint8_t& operator[](size_t i) const { return block.get()[i]; }
};

FramePixels ReadFrame() {
  FramePixels out;
  if (g_ApplicationSurface == kApplicationSurfaceNone || !Surface_Exists(g_ApplicationSurface)) return out;
  const int w = Surface_GetWidth(g_ApplicationSurface), h = Surface_GetHeight(g_ApplicationSurface);
  out.block.reset(static_cast<uint8_t*>(GR_Texture_ReadPixels(Surface_GetTexture(g_ApplicationSurface), 0, 0, w, h)));
  if (!out.block) return out;
  out.width = w;
  out.height = h;
  return out;
}

// The largest colour channel of any pixel (0: all black), looked for no
// further than the first 255. Every pixel of a dark frame is read, in every
// frame of a run: one read of each pixel's four bytes.
int LargestChannel(const FramePixels& rgba) {
  const size_t size = rgba.size();
  if (size == 0) return 0;
  const uint8_t* const bytes = &rgba[0];
  uint32_t max = 0;
  for (size_t i = 0; i < size && max < 255; i += 4) {
    uint32_t pixel = 0;
    std::memcpy(&pixel, bytes + i, sizeof pixel);
    max = std::max({max, pixel & 0xFF, (pixel >> 8) & 0xFF, (pixel >> 16) & 0xFF});
  }
  return static_cast<int>(max);
}

void LogFrame(ProbeState& s, const FramePixels& rgba) {
  const int w = rgba.width, h = rgba.height;
  const int max = LargestChannel(rgba);
  int ww = 0, wh = 0;
  if (IWindowBackend* window = Window_GetBackend()) window->GetClientSize(&ww, &wh);
  std::fprintf(s.log, "frame %ld visit %d room %d step %d window %dx%d mouse %d,%d%s%s%s%s max %d", s.frame, s.visit,
               g_CurrentRoomIndex, s.step, ww, wh, g_IOState.mouseX, g_IOState.mouseY, IO_Button_Down(1, 0) ? " down" : "",
               IO_Button_Pressed(1, 0) ? " pressed" : "", IO_Button_Released(1, 0) ? " released" : "", Window_HasFocus() ? " focus" : "",
               rgba.empty() ? -1 : max);
  for (const Probe& p : s.probes) {
    uint32_t rgb = 0xFFFFFFFF;
    if (p.x >= 0 && p.y >= 0 && p.x < w && p.y < h) {
      const uint8_t* px = &rgba[(static_cast<size_t>(p.y) * w + p.x) * 4];
      rgb = static_cast<uint32_t>(px[0]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[2];
    }
    std::fprintf(s.log, " %s=%06x", p.name.c_str(), rgb);
  }
  std::fputc('\n', s.log);
}

void Dump(const std::string& path, const FramePixels& rgba) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", rgba.width, rgba.height);
  for (size_t i = 0; i < rgba.size(); i += 4) std::fwrite(&rgba[i], 1, 3, f);
  std::fclose(f);
}

// The input the game is to see in the given step.
void PushWheel(int notches) {
  WindowEvent e;
  e.kind = WindowEventKind::MouseWheel;
  e.wheelY = notches * 120;
  MainWindowProc(e);
}

void PushInput(ProbeState& s, int visit, int step) {
  // A copy: the actions add their later halves to the script.
  std::vector<Action> now;
  const auto range = s.actions.equal_range({visit, step});
  for (auto it = range.first; it != range.second; ++it) now.push_back(it->second);
  for (const Action& a : now) {
    if (a.verb == "move") {
      PushMotion(Arg(a, 0), Arg(a, 1));
    } else if (a.verb == "press") {
      PushButton(true);
    } else if (a.verb == "release") {
      PushButton(false);
    } else if (a.verb == "click") {
      PushMotion(Arg(a, 0), Arg(a, 1));
      PushButton(true);
      s.actions.emplace(std::make_pair(visit, step + 2), Action{"release", {}});
    } else if (a.verb == "tap") {
      PushMotion(Arg(a, 0), Arg(a, 1));
      PushButton(true);
      PushButton(false);
    } else if (a.verb == "wheel") {
      PushWheel(Arg(a, 0));
    } else if (a.verb == "key") {
      PushKey(Arg(a, 0), true);
      s.actions.emplace(std::make_pair(visit, step + 1), Action{"keyup", a.args});
    } else if (a.verb == "keyup") {
      PushKey(Arg(a, 0), false);
    }
  }
}

// After the step has run (and been drawn, unless the room changes).
void AfterStep(ProbeState& s, const FramePixels* rgba) {
  const auto range = s.actions.equal_range({s.visit, s.step});
  for (auto it = range.first; it != range.second; ++it) {
    const Action& a = it->second;
    if (a.verb == "get" && a.args.size() == 2) {
      std::fprintf(s.log, "get visit %d step %d %s %s = %s\n", s.visit, s.step, a.args[0].c_str(), a.args[1].c_str(),
                   Get(a.args[0], a.args[1]).c_str());
    } else if (a.verb == "set" && a.args.size() == 3) {
      Set(a.args[0], a.args[1], std::atof(a.args[2].c_str()));
    } else if (a.verb == "dump" && a.args.size() == 1 && rgba) {
      Dump(a.args[0], *rgba);
    }
  }
}

void ProbeFrame(void*) {
  ProbeState& s = State();
  ++s.step;
  Step_Begin();
  GameState_ApplyQueuedLoad();
  PushInput(s, s.visit, s.step);
  Step_PollInput();
  Run_Update();
  if (New_Room != kNewRoom_None) {
    std::fprintf(s.log, "change visit %d room %d step %d to %d\n", s.visit, g_CurrentRoomIndex, s.step, New_Room);
    AfterStep(s, nullptr);
    ++s.visit;
    s.step = 0;
    std::fflush(s.log);
    return;
  }
  Step_Draw();
  ++s.frame;
  const FramePixels rgba = ReadFrame();
  LogFrame(s, rgba);
  AfterStep(s, &rgba);
  Step_CollectGarbage();
  std::fflush(s.log);
}

void CloseLog() {
  ProbeState& s = State();
  if (s.log) std::fclose(s.log);
  s.log = nullptr;
}

[[maybe_unused]] const bool s_published = [] {
  Code_SetNativeTable(&Game_CodeTable());
  const char* script = std::getenv("CORVID_PROBE_SCRIPT");
  const char* log = std::getenv("CORVID_PROBE_LOG");
  if (script && log && ReadScript(script, State())) {
    State().log = std::fopen(log, "w");
    if (State().log) {
      Run_SetFrameHook(ProbeFrame);
      std::atexit(CloseLog);
    }
  }
  return true;
}();

}  // namespace
