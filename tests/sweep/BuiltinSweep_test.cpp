// Every registered built-in function and variable, given hostile values in
// the game (its art, objects, fonts and shaders, in an empty room):
//
//   - each built-in with each value of the table below in each of its
//     arguments and the two after them (the others 0) inside an instance,
//     with each value in every argument outside one, and with up to 6
//     arguments fewer or more than it declares;
//   - each writable built-in variable set to each value, as an instance's
//     and with no instance, at the whole value and at the element indexes
//     scripts can reach (-1, 2^31 and NaN as compiled code converts them,
//     2^31-1), then every variable read back from an instance, with no
//     instance and from an instance destroyed in the same step;
//
// with a frame after each built-in, so what a value left behind is used.
// A call passes when it returns or raises a script error. It fails, naming
// the built-in and its arguments, when the process dies (a signal, or a
// sanitizer's report), when it takes the memory manager's peak more than
// kAllocationBound bytes past what was in use before it, or when one step takes more than kCpuBudget of the
// processor (only a runaway loop gets there: the budget counts processor
// time, which a loaded machine does not stretch). A step that never returns
// without using the processor is ended at the program's deadline.
//
// The sweep runs in child processes forked before any game starts; one that
// dies is replaced by a new one that goes on after the step it died in. The
// children run with their home, data, cache, config and temporary folders
// and their working folder in a temporary folder, web proxies pointing at a
// closed loopback port, and the null shell, dialog, desktop and socket back
// ends, so nothing a call does leaves the machine or that folder.
//
// The sanitizer build (testpatience::ShortRuns) calls a fixed subset of the
// functions: every argument of every built-in gets one value of each kind
// (number, text, undefined, bool, array, struct, int64, deleted handle, live
// handle), chosen in rotation so that every value of the table appears. The
// variables get the whole table in both builds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Variable.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Current.h"
#include "Run/Run_MainLoop.h"
#include "Variable/Variable_BuiltIn.h"
#include "game/GameHarness.h"
#include "shell/TestFiles.h"
#include "support/TestPatience.h"

namespace BuiltinSweep_test {
namespace {

using gameharness::Game;
using gameharness::GameSetup;
using gameharness::Value;

// Built-ins left out of the sweep, each with its reason.
struct Excluded {
  const char* name;
  const char* reason;
};
const Excluded kExcluded[] = {
    {"game_change", "starts the executable (here the test program) as a new process and waits for its first frame"},
    {"@@delete@@", "the compiler's delete operator: it releases the value it is given, which its caller then no longer "
                   "holds; no script calls it by name"},
};

// Built-ins that end or restart the game or block for a while: called with
// the short list (one value of each kind per argument) only, the game
// started again after each that ended it.
const char* const kShortOnly[] = {
    "game_end", "game_restart", "game_load", "game_load_buffer", "room_restart", "room_goto", "room_goto_next",
    "room_goto_previous", "sleep", "show_error",
    // Tiles the game's first sprite, a few pixels, over the whole room: a
    // million quads a call, with any arguments.
    "draw_sprite_tiled",
};

// A step over this much processor time is a runaway.
constexpr double kCpuBudget = 30.0;
// More bytes than one block a script sizes may take (the built-ins refuse
// what passes it) is a fault.
constexpr int64_t kAllocationBound = int64_t(kMemoryManager_ScriptBlockBound);

// ---------------------------------------------------------------------------
// The values

enum class Kind { Number, Text, Undefined, Bool, Array, Struct, Int64, DeadHandle, LiveHandle, Count };

struct Hostile {
  std::string label;
  Kind kind;
  Value value;
};

const double kNumbers[] = {std::nan(""), INFINITY, -INFINITY, 0.0, -0.0, -1, 2147483647.0, 2147483648.0, -2147483649.0,
                           4294967296.0, 9007199254740992.0, 9223372036854775808.0, 1e300, -1e300, 5e-324};
const char* const kNumberLabels[] = {"NaN", "inf", "-inf", "0", "-0", "-1", "2^31-1", "2^31", "-2^31-1",
                                     "2^32", "2^53", "2^63", "1e300", "-1e300", "5e-324"};
const char* const kTexts[] = {"", "abc", "9e999", "0x80000000", "0xFFFFFFFFFFFFFFFF", "0x10000000000000001",
                              "\xff\xfe\xc3(\xed\xa0\x80"};

// A handle the sweep makes and then deletes: its creator, its arguments and
// its destroyer (run once per game start).
struct HandleMaker {
  const char* kind;
  const char* create;
  std::vector<double> args;
  const char* destroy;
};
const HandleMaker kHandles[] = {
    {"ds_list", "ds_list_create", {}, "ds_list_destroy"},
    {"ds_map", "ds_map_create", {}, "ds_map_destroy"},
    {"ds_grid", "ds_grid_create", {2, 2}, "ds_grid_destroy"},
    {"ds_stack", "ds_stack_create", {}, "ds_stack_destroy"},
    {"ds_queue", "ds_queue_create", {}, "ds_queue_destroy"},
    {"ds_priority", "ds_priority_create", {}, "ds_priority_destroy"},
    {"buffer", "buffer_create", {16, 1, 1}, "buffer_delete"},
    {"surface", "surface_create", {8, 8}, "surface_free"},
    {"vertex buffer", "vertex_create_buffer", {}, "vertex_delete_buffer"},
    {"camera", "camera_create", {}, "camera_destroy"},
    {"layer", "layer_create", {0}, "layer_destroy"},
    {"particle system", "part_system_create", {}, "part_system_destroy"},
    {"particle type", "part_type_create", {}, "part_type_destroy"},
    {"audio emitter", "audio_emitter_create", {}, "audio_emitter_free"},
    {"mp_grid", "mp_grid_create", {0, 0, 2, 2, 8, 8}, "mp_grid_destroy"},
    {"path", "path_add", {}, "path_delete"},
    {"sprite", "sprite_duplicate", {0}, "sprite_delete"},
    {"animation curve", "animcurve_create", {}, "animcurve_destroy"},
    {"physics fixture", "physics_fixture_create", {}, "physics_fixture_delete"},
};

// The object the sweep's instances are made of: no events, the game's first sprite.
constexpr const char* kSelfObject = "sweep_self";

// ---------------------------------------------------------------------------
// What the parent and its children share.

struct Shared {
  // The step a child is in: its position (to go on after it) and its text.
  std::atomic<uint64_t> serial;
  int32_t item;  // a function's registry index, or kVariablePass + a variable's
  int32_t list;  // the argument list within it; kFrameStep for the frame after it
  char current[2048];
  // Counts over the whole sweep.
  int64_t items, calls, scriptErrors, clean, frames, restarts, frameErrors, skipped, refusals;
  double slowestCpu;
  char slowest[512];
  // Processor seconds each built-in took in all (functions by index).
  double itemCpu[4096];
  // Faults, one a line.
  std::atomic<int32_t> faultBytes;
  char faults[1 << 20];
  std::atomic<int32_t> finished;
};

constexpr int32_t kFrameStep = INT32_MAX;
constexpr int32_t kVariablePass = 1 << 20;

Shared* g_shared = nullptr;

void AddFault(const char* format, ...) {
  char line[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  const int32_t n = int32_t(std::strlen(line));
  const int32_t at = g_shared->faultBytes.load();
  if (at + n + 2 >= int32_t(sizeof g_shared->faults)) return;
  std::memcpy(g_shared->faults + at, line, size_t(n));
  g_shared->faults[at + n] = '\n';
  g_shared->faultBytes.store(at + n + 1);
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Processor seconds a process has used so far (all its threads).
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < text.size() && fields.size() < 16) {
    const size_t space = text.find(' ', at);
    fields.push_back(text.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  if (fields.size() < 13) return 0;
  // utime and stime, fields 14 and 15 of the line (11 and 12 after the name).
  return double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// ---------------------------------------------------------------------------
// The child: a game, the value table and the steps.

int32_t g_allocationFailed = 0;

class Sweeper {
 public:
  explicit Sweeper(bool shortRuns) : m_short(shortRuns) {}

  // Runs the steps from (item, list) to the end.
  void Run(int32_t item, int32_t list) {
    StartGame();
    const int32_t functions = Function_GetCount();
    for (int32_t f = item; f < functions && item < kVariablePass; ++f) {
      SweepFunction(f, f == item ? list : 0);
    }
    const int32_t firstVariable = item >= kVariablePass ? item - kVariablePass : 0;
    for (int32_t v = firstVariable; v < g_BuiltinVariableCount; ++v) {
      SweepVariable(v, item >= kVariablePass && v == firstVariable ? list : 0);
    }
    ReadEveryVariable();
    DropValues();
    Enter(kVariablePass + g_BuiltinVariableCount, 1, "ending the game (its final collection) at the sweep's end");
    m_game.Stop();
    g_shared->finished.store(1);
  }

 private:
  // CORVID_SWEEP_ONLY=name,name,... sweeps those built-ins and variables
  // alone (to repeat a failure).
  static bool Chosen(const char* name) {
    const char* only = std::getenv("CORVID_SWEEP_ONLY");
    if (!only || !*only) return true;
    const std::string list = std::string(",") + only + ",";
    return list.find(std::string(",") + name + ",") != std::string::npos;
  }

  // --- the game

  void StartGame() {
    DropValues();
    GameSetup setup;
    setup.testObjects.push_back({kSelfObject, -1, 0});
    setup.extraRooms = 1;
    // A game that does not start is a fault of its own; the sweep cannot go on.
    if (!m_game.Start(setup)) {
      AddFault("the game did not start: %s", m_game.Error().c_str());
      g_shared->finished.store(1);
      _exit(0);
    }
    ++g_shared->restarts;
    MemoryManager_SetFailureHandler([](size_t, const char*) { ++g_allocationFailed; });
    m_selfObject = m_game.TestObject(0);
    MakeHandles();
  }

  void EnsureGame() {
    if (m_exited || !m_game.Running() || !Run_IsRunning()) {
      m_exited = false;
      DropValues();
      Enter(g_shared->item, g_shared->list, std::string("ending the game (its final collection) after ") + g_shared->current);
      m_game.Stop();
      StartGame();
    }
  }

  // Before the game stops: the values are the game's.
  void DropValues() {
    m_values.clear();
    m_dead.clear();
    m_live.clear();
  }

  CInstance* Self() {
    if (!m_game.Exists(m_selfId)) m_selfId = m_game.Create(m_selfObject, 100, 100);
    return m_game.Instance(m_selfId);
  }

  // A built-in by name, its script error dropped (the sweep's own set-up).
  Value Quiet(const char* name, const std::vector<Value>& args) {
    Value result;
    int32_t index = -1;
    if (!Function_Find(name, &index)) return result;
    std::vector<Value> held(args);
    std::vector<RValue*> argv;
    for (Value& v : held) argv.push_back(&v.Raw());
    try {
      Function_CallByIndex(nullptr, nullptr, &result.Raw(), int32_t(argv.size()), index, argv.data());
    } catch (...) {
    }
    return result;
  }

  void MakeHandles() {
    m_dead.clear();
    m_live.clear();
    for (const HandleMaker& h : kHandles) {
      std::vector<Value> args;
      for (double a : h.args) args.emplace_back(a);
      const Value made = Quiet(h.create, args);
      // Held by a global, as a script holds what it made: the collector
      // keeps an object even once its table let go of it.
      Quiet("variable_global_set", {Value(("sweep_handle_" + std::to_string(m_dead.size())).c_str()), made});
      Quiet(h.destroy, {made});
      m_dead.push_back({std::string("deleted ") + h.kind, Kind::DeadHandle, made});
    }
    // Live handles of kinds the argument does not take.
    m_live.push_back({"live ds_map", Kind::LiveHandle, Quiet("ds_map_create", {})});
    m_live.push_back({"live buffer", Kind::LiveHandle, Quiet("buffer_create", {Value(64), Value(1), Value(1)})});
    m_live.push_back({"live surface", Kind::LiveHandle, Quiet("surface_create", {Value(4), Value(4)})});
    Self();
    m_live.push_back({"the calling instance's id", Kind::LiveHandle, Value(m_selfId)});
  }

  // Whether the globals still hold the handles that are objects (a game
  // restarted or loaded has globals of its own).
  bool HandlesHeld() {
    for (size_t i = 0; i < m_dead.size(); ++i) {
      if (RValue_GetKind(&m_dead[i].value.Raw()) != VALUE_OBJECT) continue;
      const Value held = Quiet("variable_global_get", {Value(("sweep_handle_" + std::to_string(i)).c_str())});
      if (RValue_GetKind(&held.Raw()) != VALUE_OBJECT || held.Raw().pObj != m_dead[i].value.Raw().pObj) return false;
    }
    return true;
  }

  // View 0 on and covering the window, as most games have it, so that what
  // a value does to a view is drawn and mapped (the mouse) in the frames;
  // set again before each variable, after what the one before left.
  void ShowView() {
    const std::pair<const char*, double> settings[] = {{"view_enabled", 1}, {"view_visible", 1}, {"view_xport", 0},
                                                       {"view_yport", 0},   {"view_wport", 1280}, {"view_hport", 720}};
    for (const auto& [name, number] : settings) {
      Value v(number);
      try {
        Variable_BuiltIn_Set(nullptr, Variable_BuiltIn_Find(name), 0, &v.Raw());
      } catch (...) {
      }
    }
  }

  // The table, made again before each built-in: a call may have changed an
  // array or struct it was given. Arrays and structs are held by globals so
  // that the collector keeps them.
  void MakeValues() {
    m_values.clear();

    for (size_t i = 0; i < std::size(kNumbers); ++i) m_values.push_back({kNumberLabels[i], Kind::Number, Value(kNumbers[i])});
    for (const char* t : kTexts) m_values.push_back({std::string("\"") + t + "\"", Kind::Text, Value(t)});
    m_values.push_back({"undefined", Kind::Undefined, Value()});
    m_values.push_back({"true", Kind::Bool, Value(true)});
    m_values.push_back({"false", Kind::Bool, Value(false)});
    Value array = Quiet("@@NewCSLArray@@", {Value(1), Value("a"), Value()});
    Value strukt = Quiet("@@NewObject@@", {Value("x"), Value(1)});
    Quiet("variable_global_set", {Value("sweep_array"), array});
    Quiet("variable_global_set", {Value("sweep_struct"), strukt});
    m_values.push_back({"an array", Kind::Array, array});
    m_values.push_back({"a struct", Kind::Struct, strukt});
    Value big;
    big.Raw().v64 = INT64_MIN;
    big.Raw().kind = VALUE_INT64;
    m_values.push_back({"int64 -2^63", Kind::Int64, big});
    big.Raw().v64 = INT64_MAX;
    m_values.push_back({"int64 2^63-1", Kind::Int64, big});
    for (const Hostile& h : m_dead) m_values.push_back(h);
    for (const Hostile& h : m_live) m_values.push_back(h);
    m_byKind.assign(size_t(Kind::Count), {});
    for (size_t i = 0; i < m_values.size(); ++i) m_byKind[size_t(m_values[i].kind)].push_back(int32_t(i));
  }

  // --- the argument lists of a built-in

  struct List {
    std::vector<int32_t> values;  // indexes into the table; -1 is the number 0
    bool inInstance;
  };

  // Deterministic: the same built-in gets the same lists in every child.
  std::vector<List> ListsFor(int32_t index, int32_t declared, bool shortOnly) const {
    const bool anyCount = declared < 0;
    const int32_t count = anyCount ? 3 : declared;
    const int32_t n = int32_t(m_values.size());
    std::vector<List> lists;
    auto filled = [](int32_t length, int32_t value) { return std::vector<int32_t>(size_t(length), value); };
    // The arguments it declares and two more: many built-ins declare fewer
    // than they read (optional arguments, 0 for ds_map_create's bucket hint).
    const int32_t reached = count + 2;
    auto length = [count](int32_t k) { return std::max(count, k + 1); };
    if (m_short || shortOnly) {
      // One value of each kind in each argument, in rotation over the table.
      for (int32_t k = 0; k < reached; ++k) {
        for (size_t kind = 0; kind < m_byKind.size(); ++kind) {
          const std::vector<int32_t>& of = m_byKind[kind];
          if (of.empty()) continue;
          List l{filled(length(k), -1), (index + k + int32_t(kind)) % 2 == 0};
          l.values[size_t(k)] = of[size_t(index * 7 + k * 3) % of.size()];
          lists.push_back(l);
        }
      }
      if (count == 0) lists.push_back({{}, true});
      for (int32_t fewer : {count - 1, count + 3}) {
        if (fewer < 0) continue;
        List l{filled(fewer, -1), fewer > count};
        for (int32_t k = 0; k < fewer; ++k) l.values[size_t(k)] = (index * 5 + k) % n;
        lists.push_back(l);
      }
      return lists;
    }
    for (int32_t k = 0; k < reached; ++k) {
      for (int32_t v = 0; v < n; ++v) {
        List l{filled(length(k), -1), true};
        l.values[size_t(k)] = v;
        lists.push_back(l);
      }
    }
    for (int32_t v = 0; v < n; ++v) lists.push_back({filled(count, v), false});
    const int32_t from = anyCount ? 0 : std::max(0, count - 6);
    const int32_t to = anyCount ? 9 : count + 6;
    for (int32_t other = from; other <= to; ++other) {
      if (other == count) continue;
      List l{filled(other, -1), other < count};
      for (int32_t k = 0; k < other; k += 2) l.values[size_t(k)] = (index + other + k) % n;
      lists.push_back(l);
    }
    return lists;
  }

  std::string Describe(const char* name, const List& l) const {
    std::string text = std::string(name) + "(";
    for (size_t i = 0; i < l.values.size(); ++i) {
      if (i) text += ", ";
      text += l.values[i] < 0 ? "0" : m_values[size_t(l.values[i])].label;
    }
    return text + (l.inInstance ? ") in an instance" : ") with no instance");
  }

  void Enter(int32_t item, int32_t list, const std::string& text) {
    g_shared->item = item;
    g_shared->list = list;
    std::snprintf(g_shared->current, sizeof g_shared->current, "%s", text.c_str());
    g_shared->serial.fetch_add(1);
  }

  // Runs one step: what it raised is a script error; a request over the
  // bound or a refused allocation is a fault.
  template <class F>
  void Step(const std::string& text, F&& run) {
    int64_t inUse = 0, inUseBefore = 0, peakBefore = 0, peakAfter = 0;
    int32_t blocks = 0;
    MemoryManager_GetLargeStats(&inUseBefore, &peakBefore, &blocks);
    const int32_t failedBefore = g_allocationFailed;
    const double cpu = ThreadCpuSeconds();
    bool raised = false;
    try {
      run();
    } catch (const TGCSLException&) {
      raised = true;
    } catch (...) {
      // The exit hook: the call ended the game (a fatal error); it starts again.
      raised = true;
      m_exited = true;
    }
    const double used = ThreadCpuSeconds() - cpu;
    if (g_shared->item >= 0 && g_shared->item < 4096) g_shared->itemCpu[g_shared->item] += used;
    if (used > g_shared->slowestCpu) {
      g_shared->slowestCpu = used;
      std::snprintf(g_shared->slowest, sizeof g_shared->slowest, "%s", text.c_str());
    }
    ++g_shared->calls;
    ++(raised ? g_shared->scriptErrors : g_shared->clean);
    MemoryManager_GetLargeStats(&inUse, &peakAfter, &blocks);
    if (peakAfter > peakBefore && peakAfter - inUseBefore > kAllocationBound) {
      AddFault("%s: took the memory manager's peak to %lld bytes", text.c_str(), static_cast<long long>(peakAfter));
    }
    // A refusal the memory manager reports (an array longer than arrays may
    // be) allocated nothing: the call failed as it should.
    if (g_allocationFailed != failedBefore) ++g_shared->refusals;
    if (used > kCpuBudget) AddFault("%s: took %.1f s of the processor", text.c_str(), used);
  }

  // The frame after a step; `list` is where a new child goes on should this
  // one die in it (the next built-in by default).
  void Frame(int32_t item, const char* after, int32_t list = kFrameStep) {
    const std::string text = std::string("the frame after ") + after;
    Enter(item, list, text);
    const int64_t errors = m_frameFailures;
    // A game restarted or loaded has globals of its own: the handles it
    // no longer holds (the collector may have freed them) are made again.
    Step(text, [&] { m_game.Frames(1); });
    ++g_shared->frames;
    if (m_frameFailures != errors) ++g_shared->frameErrors;
    EnsureGame();
    if (!HandlesHeld()) {
      DropValues();
      MakeHandles();
    }
  }

  void SweepFunction(int32_t index, int32_t fromList) {
    const char* name = nullptr;
    TBuiltinFunction fn = nullptr;
    int32_t declared = 0;
    Function_GetInfo(index, &name, &fn, &declared);
    if (!name || !fn) return;
    for (const Excluded& e : kExcluded) {
      if (std::strcmp(e.name, name) == 0) {
        ++g_shared->skipped;
        return;
      }
    }
    if (!Chosen(name)) return;
    bool shortOnly = false;
    for (const char* s : kShortOnly) shortOnly = shortOnly || std::strcmp(s, name) == 0;
    if (fromList == kFrameStep) return;  // it died in the frame after: the next one
    EnsureGame();
    MakeValues();
    ++g_shared->items;
    const std::vector<List> lists = ListsFor(index, declared, shortOnly);
    for (size_t li = size_t(fromList); li < lists.size(); ++li) {
      const List& l = lists[li];
      const std::string text = Describe(name, l);
      Enter(index, int32_t(li), text);
      CInstance* self = l.inInstance ? Self() : nullptr;
      std::vector<Value> args;
      args.reserve(l.values.size());
      for (int32_t v : l.values) args.push_back(v < 0 ? Value(0) : m_values[size_t(v)].value);
      std::vector<RValue*> argv;
      for (Value& a : args) argv.push_back(&a.Raw());
      Value result;
      Step(text, [&] { Function_CallByIndex(self, self, &result.Raw(), int32_t(argv.size()), index, argv.data()); });
      if (m_exited || !Run_IsRunning()) {
        EnsureGame();
        MakeValues();
      }
    }
    // The values drop their references before a frame may collect.
    m_values.clear();
    Frame(index, name);
  }

  // --- built-in variables

  void SweepVariable(int32_t v, int32_t fromList) {
    const BuiltinVariableEntry& e = g_BuiltinVariables[v];
    if (fromList == kFrameStep || !Chosen(e.name)) return;
    EnsureGame();
    MakeValues();
    ShowView();
    ++g_shared->items;
    const bool instanceVariable = v < g_BuiltinInstanceVariableCount;
    int32_t li = 0;
    if (e.canSet) {
      // The element indexes compiled code passes for -1, 2^31 and NaN, the
      // whole value, and the largest index.
      std::vector<int32_t> indexes = {kArrayIndexNone, -1, INT32_MAX};
      for (double d : {2147483648.0, std::nan("")}) {
        RValue r;
        RValue_InitReal(&r, d);
        indexes.push_back(RValue_ToInt32(&r));
      }
      const int32_t n = int32_t(m_values.size());
      for (int32_t value = 0; value < n; ++value) {
        for (size_t ix = 0; ix < indexes.size(); ++ix) {
          // Every value at every index in both contexts, in both builds:
          // a set costs little beside a call.
          for (int context = 0; context < 2; ++context) {
            const bool inInstance = context == 0;
            const int32_t at = li++;
            if (at < fromList) continue;
            char text[512];
            std::snprintf(text, sizeof text, "%s%s = %s (%s%s)", e.name,
                          indexes[ix] == kArrayIndexNone ? "" : ("[" + std::to_string(indexes[ix]) + "]").c_str(),
                          m_values[size_t(value)].label.c_str(), inInstance ? "in an instance" : "with no instance",
                          instanceVariable ? "" : ", global");
            Enter(kVariablePass + v, at, text);
            CInstance* self = inInstance ? Self() : nullptr;
            Value copy = m_values[size_t(value)].value;
            Step(text, [&] { Variable_BuiltIn_Set(self, v, indexes[ix], &copy.Raw()); });
            if (m_exited || !Run_IsRunning()) {
              EnsureGame();
              MakeValues();
            }
          }
        }
        // A frame with the value in place (the last set wins), so that
        // what draws, maps the mouse or moves with it uses it; a child that
        // dies in it goes on with the next value.
        if (li > fromList) {
          const std::string after = std::string(e.name) + " = " + m_values[size_t(value)].label;
          Frame(kVariablePass + v, after.c_str(), li - 1);
          if (m_values.empty()) {  // the game started again
            MakeValues();
            ShowView();
          }
        }
      }
    }
    m_values.clear();
    Frame(kVariablePass + v, e.name);
  }

  // Every variable read from an instance, from none, and from an instance
  // destroyed in this same step.
  void ReadEveryVariable() {
    EnsureGame();
    const int32_t gone = m_game.Create(m_selfObject, 10, 10);
    CInstance* destroyed = m_game.Instance(gone);
    Quiet("instance_destroy", {Value(gone)});
    for (int32_t v = 0; v < g_BuiltinVariableCount; ++v) {
      CInstance* contexts[] = {Self(), nullptr, destroyed};
      const char* labels[] = {"an instance", "no instance", "a destroyed instance"};
      for (int c = 0; c < 3; ++c) {
        for (int32_t at : {kArrayIndexNone, 0, -1, INT32_MAX}) {
          char text[256];
          std::snprintf(text, sizeof text, "reading %s[%d] from %s", g_BuiltinVariables[v].name, at, labels[c]);
          Enter(kVariablePass + g_BuiltinVariableCount, 0, text);
          Value out;
          Step(text, [&] { Variable_BuiltIn_Get(contexts[c], v, at, &out.Raw()); });
          if (m_exited || !Run_IsRunning()) return;
        }
      }
    }
  }

 public:
  int64_t m_frameFailures = 0;

 private:
  bool m_short;
  bool m_exited = false;  // a call ended the game through the exit hook
  Game m_game;
  int32_t m_selfObject = 0;
  int32_t m_selfId = -4;
  std::vector<Hostile> m_values;
  std::vector<std::vector<int32_t>> m_byKind;
  std::vector<Hostile> m_dead, m_live;
};

Sweeper* g_sweeper = nullptr;

// The child's surroundings: everything a call may write lands in `root`.
void Confine(const std::string& root) {
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
    setenv(name, root.c_str(), 1);
  }
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    setenv(name, "http://127.0.0.1:9", 1);
  }
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  setenv("CORVID_SHELL", "null", 1);
  setenv("CORVID_DIALOG", "null", 1);
  setenv("CORVID_DESKTOP", "null", 1);
  setenv("CORVID_SOCKET", "null", 1);
  setenv("CORVID_GAMEPAD", "null", 1);
  setenv("CORVID_JOYSTICK", "null", 1);
  setenv("CORVID_AUDIO_IN", "null", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (::chdir(root.c_str()) != 0) _exit(3);
}

// Runs the sweep in children until one finishes; each fault and each death
// becomes a failure that names the step.
void SweepInChildren() {
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  g_shared = new (memory) Shared();
  testfiles::TempDir root;
  // CORVID_SWEEP_WHOLE=1: the whole table in any build (the sanitizer
  // build's own look at a fault the normal build's run found).
  const char* whole = std::getenv("CORVID_SWEEP_WHOLE");
  const bool shortRuns = testpatience::ShortRuns() && !(whole && *whole && std::string(whole) != "0");
  int32_t item = 0, list = 0;
  int deaths = 0;
  double childrenCpu = 0;
  while (!g_shared->finished.load()) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // What the calls print is no part of the result; a sanitizer's report
      // goes to the error stream, which stays.
      if (!std::getenv("CORVID_SWEEP_OUTPUT")) freopen("/dev/null", "w", stdout);
      Confine(root.path());
      gameharness::SetFailureHandler([](const std::string&) {
        if (g_sweeper) ++g_sweeper->m_frameFailures;
      });
      Sweeper sweeper(shortRuns);
      g_sweeper = &sweeper;
      sweeper.Run(item, list);
      std::fflush(nullptr);
      _exit(0);
    }
    // Watch the step the child is in: over the budget of processor time, or
    // past the program's deadline, it is ended.
    uint64_t serial = g_shared->serial.load();
    double stepStart = ProcessCpuSeconds(pid);
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      const uint64_t now = g_shared->serial.load();
      const double cpu = ProcessCpuSeconds(pid);
      if (now != serial) {
        serial = now;
        stepStart = cpu;
      } else if (cpu - stepStart > kCpuBudget || testpatience::Expired()) {
        AddFault("%s: %s", g_shared->current,
                 testpatience::Expired() ? "still running at the program's deadline" : "over the processor budget");
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      usleep(20000);
    }
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    childrenCpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    if (g_shared->finished.load()) break;
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
      AddFault("%s: the process ended (%s %d)", g_shared->current, WIFSIGNALED(status) ? "signal" : "exit status",
               WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
    if (testpatience::Expired() || ++deaths > 200) break;
    // Go on after the step it died in.
    item = g_shared->item;
    list = g_shared->list == kFrameStep ? kFrameStep : g_shared->list + 1;
    if (list == kFrameStep) {
      item += 1;
      list = 0;
    }
  }
  const std::string faults(g_shared->faults, size_t(g_shared->faultBytes.load()));
  std::printf(
      "[ sweep    ] %s run: %lld built-ins and variables, %lld calls (%lld script errors, %lld clean), %lld frames "
      "(%lld ended in an error), %lld game starts, %lld left out, %lld allocations refused; slowest call %.3f s: %s; children's processor "
      "time %.1f s\n",
      shortRuns ? "short" : "whole", static_cast<long long>(g_shared->items), static_cast<long long>(g_shared->calls),
      static_cast<long long>(g_shared->scriptErrors), static_cast<long long>(g_shared->clean),
      static_cast<long long>(g_shared->frames), static_cast<long long>(g_shared->frameErrors),
      static_cast<long long>(g_shared->restarts), static_cast<long long>(g_shared->skipped), static_cast<long long>(g_shared->refusals), g_shared->slowestCpu,
      g_shared->slowest, childrenCpu);
  if (std::getenv("CORVID_SWEEP_COSTS")) {
    std::vector<std::pair<double, int32_t>> costs;
    for (int32_t i = 0; i < 4096; ++i) costs.push_back({g_shared->itemCpu[i], i});
    std::sort(costs.rbegin(), costs.rend());
    for (size_t i = 0; i < 25; ++i) {
      const char* name = nullptr;
      Function_GetInfo(costs[i].second, &name, nullptr, nullptr);
      std::printf("  %.3f s %d %s\n", costs[i].first, costs[i].second, name ? name : "?");
    }
  }
  EXPECT_EQ(faults, "");
  EXPECT_GT(g_shared->calls, 0);
  munmap(memory, sizeof(Shared));
  g_shared = nullptr;
}

TEST(BuiltinSweep, EveryFunctionAndVariableTakesHostileValues) { SweepInChildren(); }

}  // namespace
}  // namespace BuiltinSweep_test
