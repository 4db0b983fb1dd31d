// The sweep of the built-ins (Sweep.h): the value table, the argument lists
// of each built-in and its set-ups, the child that calls them in the game,
// and the watcher in the test program that names a child's death, its
// runaway loops, its waits and its memory.
//
// In each child, a game started through the game tests' harness (its art,
// objects, fonts and shaders, in an empty room):
//
//   - each built-in with each value of the table below in each of its
//     arguments and the two after them (the others 0) inside an instance,
//     with each value in every argument outside one, and with up to 6
//     arguments fewer or more than it declares; built-ins with a set-up get
//     each value in each argument of their set-up's list too;
//   - each writable built-in variable set to each value, as an instance's
//     and with no instance, at the whole value and at the element indexes
//     scripts can reach (-1, 2^31 and NaN as compiled code converts them,
//     2^31-1), then every variable read back from an instance, with no
//     instance and from an instance destroyed in the same step;
//
// with a frame after each built-in (and after each value a variable is set
// to), so what a value left behind is used. The room is 320 x 180 and its
// save area holds files under the names the table's texts give (below).
//
// The children are forked before any game starts; one that dies (or is
// ended) is replaced by a new one that goes on with the next built-in. They
// run with their home, data, cache, config and temporary folders and their
// working folder in a temporary folder, web proxies pointing at a closed
// loopback port, and the null shell, dialog, desktop and socket back ends,
// so nothing a call does leaves the machine or that folder.
#include "sweep/Sweep.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "Code/Code_BuiltinVariables.h"
#include "Code/Code_Convert.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Variable.h"
#include "Image/Image_PNGWriter.h"
#include "JobManager/JobManager.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Instance.h"
#include "Run/Run_MainLoop.h"
#include "game/GameHarness.h"
#include "shell/TestFiles.h"
#include "support/TestPatience.h"

namespace sweep {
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
// the short lists (one value of each kind per argument) only, the game
// started again after each that ended it.
const char* const kShortOnly[] = {
    "game_end", "game_restart", "game_load", "game_load_buffer", "room_restart", "room_goto", "room_goto_next",
    "room_goto_previous", "sleep", "show_error",
    // Tiles the game's first sprite, a few pixels, over the whole view: tens
    // of thousands of quads a call in the sweep's room, and up to four
    // million in a view a call before it widened, with any arguments.
    "draw_sprite_tiled",
};

// The table's own set-ups (Sweep.h, Setup): calls whose loops or sizes a
// value reaches only beside a live handle of the right kind, a text that is
// not empty, or a move with somewhere to go.
const Setup kSetups[] = {
    // The walk's iterations, with a block to slide along.
    {"move_and_collide", {"64", "0", "@block", "4", "0", "0", "-1", "-1"}},
    // Repeats, copies and fields of a text.
    {"string_repeat", {"'abc'", "3"}},
    {"string_copy", {"'abcdef'", "2", "3"}},
    {"string_delete", {"'abcdef'", "2", "3"}},
    {"string_insert", {"'xy'", "'abcdef'", "3"}},
    {"string_format", {"1.5", "4", "2"}},
    {"string_set_byte_at", {"'abc'", "2", "65"}},
    {"string_pos_ext", {"'b'", "'abcabc'", "2"}},
    {"string_count", {"'b'", "'abcabc'"}},
    {"draw_text_ext", {"0", "0", "'abc def ghi'", "-1", "24"}},
    {"string_width_ext", {"'abc def ghi'", "-1", "24"}},
    // Arrays made, resized, copied and cut.
    {"array_create", {"3", "0"}},
    {"array_resize", {"@array", "3"}},
    {"array_copy", {"@array", "0", "@array", "0", "3"}},
    {"array_delete", {"@array", "0", "1"}},
    {"array_insert", {"@array", "1", "9"}},
    {"array_set", {"@array", "1", "9"}},
    // Containers and buffers sized, resized, filled and copied.
    {"ds_grid_create", {"4", "4"}},
    {"ds_grid_resize", {"@ds_grid", "4", "4"}},
    {"ds_grid_set_region", {"@ds_grid", "0", "0", "3", "3", "1"}},
    {"ds_grid_add_disk", {"@ds_grid", "2", "2", "2", "1"}},
    {"ds_list_insert", {"@ds_list", "1", "9"}},
    {"ds_list_set", {"@ds_list", "1", "9"}},
    {"buffer_create", {"16", "1", "1"}},
    {"buffer_resize", {"@buffer", "16"}},
    {"buffer_fill", {"@buffer", "0", "1", "7", "16"}},
    {"buffer_copy", {"@buffer", "0", "16", "@buffer", "0"}},
    {"buffer_poke", {"@buffer", "0", "1", "7"}},
    {"buffer_seek", {"@buffer", "0", "4"}},
    {"buffer_get_surface", {"@buffer", "@surface", "0"}},
    {"buffer_set_surface", {"@buffer", "@surface", "0"}},
    // Surfaces, grids, tile maps and particles made to a size or a count.
    {"surface_create", {"8", "8"}},
    {"surface_resize", {"@surface", "8", "8"}},
    {"surface_copy_part", {"@surface", "0", "0", "@surface", "0", "0", "4", "4"}},
    {"mp_grid_create", {"0", "0", "4", "4", "8", "8"}},
    {"mp_grid_add_rectangle", {"@mp_grid", "0", "0", "32", "32"}},
    {"layer_tilemap_create", {"@layer", "0", "0", "0", "4", "4"}},
    {"part_particles_create", {"@part_system", "10", "10", "@part_type", "10"}},
    {"part_particles_burst", {"@part_system", "10", "10", "@part_type"}},
};

// A handle the sweep makes: its kind (or the token a set-up names it by),
// its creator, its arguments and its destroyer.
struct HandleMaker {
  const char* kind;
  const char* create;
  std::vector<double> args;
  const char* destroy;
};

// Live handles a set-up's argument names, let go after the call.
const HandleMaker kMakers[] = {
    {"@ds_grid", "ds_grid_create", {4, 4}, "ds_grid_destroy"},
    {"@ds_list", "ds_list_create", {}, "ds_list_destroy"},
    {"@buffer", "buffer_create", {16, 1, 1}, "buffer_delete"},
    {"@surface", "surface_create", {8, 8}, "surface_free"},
    {"@layer", "layer_create", {0}, "layer_destroy"},
    {"@mp_grid", "mp_grid_create", {0, 0, 4, 4, 8, 8}, "mp_grid_destroy"},
    {"@part_system", "part_system_create", {}, "part_system_destroy"},
    {"@part_type", "part_type_create", {}, "part_type_destroy"},
};

// The objects the sweep's instances are made of: no events, the game's first
// sprite; the block, a 16 x 12 rectangle, for the walks to meet.
constexpr const char* kSelfObject = "sweep_self";
constexpr const char* kBlockObject = "sweep_block";
constexpr int32_t kBlockSprite = 3;  // spr_paddle_long_side1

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

// The handles the sweep makes and then deletes (once per game start).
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

// ---------------------------------------------------------------------------
// What the watcher and its children share.

constexpr int32_t kFrameStep = INT32_MAX;
constexpr int32_t kVariablePass = 1 << 20;
constexpr int32_t kMaxCosted = 4096;

struct Shared {
  // The step a child is in: its position (to go on after it) and its text.
  std::atomic<uint64_t> serial;
  std::atomic<int32_t> item;  // a function's registry index, or kVariablePass + a variable's
  std::atomic<int32_t> list;  // the argument list within it; kFrameStep for the frame after it
  // After a death, the next child goes on with the next list of the item
  // (the reading of the variables), not with the next item.
  std::atomic<bool> resumeInList;
  char current[2048];
  // Counts over the whole run.
  int64_t items, calls, scriptErrors, clean, frames, frameErrors, gameStarts, refusals;
  double slowestSeconds;
  char slowest[512];
  // The processor seconds of each built-in (by registry index; variables
  // after the functions) and of the game starts, for CORVID_SWEEP_COSTS.
  double cost[kMaxCosted], costWall[kMaxCosted];
  char costName[kMaxCosted][48];
  double startCost;
  // Faults, one a line.
  std::atomic<int32_t> faultBytes;
  char faults[1 << 20];
  std::atomic<int32_t> finished;
  // The child ended itself after a fault it had written (a thread it could
  // not stop): no death of its own.
  std::atomic<int32_t> endedOnPurpose;
};

// The child's block (each child has the block of the plan it sweeps).
Shared* g_shared = nullptr;

void AddFaultTo(Shared* shared, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AddFaultTo(Shared* shared, const char* format, ...) {
  char line[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  const int32_t n = int32_t(std::strlen(line));
  const int32_t at = shared->faultBytes.load();
  if (at + n + 2 >= int32_t(sizeof shared->faults)) return;
  std::memcpy(shared->faults + at, line, size_t(n));
  shared->faults[at + n] = '\n';
  shared->faultBytes.store(at + n + 1);
}
#define AddFault(...) AddFaultTo(g_shared, __VA_ARGS__)

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A /proc file's first line, read again and again through one descriptor.
struct ProcFile {
  explicit ProcFile(const std::string& path, int flags = O_RDONLY) : fd(::open(path.c_str(), flags | O_CLOEXEC)) {}
  ~ProcFile() {
    if (fd >= 0) ::close(fd);
  }
  ProcFile(const ProcFile&) = delete;
  ProcFile& operator=(const ProcFile&) = delete;
  // The file's text (up to the buffer's size), empty when it cannot be read.
  const char* Read() {
    if (fd < 0) return "";
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    text[n > 0 ? n : 0] = '\0';
    return text;
  }
  int fd;
  char text[4096];
};

// ---------------------------------------------------------------------------
// The child's own measure of its memory, read once after each step from
// /proc/self/status (whose cost does not grow with the child's threads: it
// runs a hundred at times, and a read per step that walks them all took a
// quarter of the sweep's time): its resident size and the kernel's
// high-water mark of it, its address space and the mark of that, and its
// number of threads. The resident mark is set back to the present size
// (clear_refs "5") before a step whenever it was left more than kSlack above
// it, so a step's rise past the bound is its own; without clear_refs, a
// step's rise is what it leaves resident. The address space's mark cannot be
// set back: a step's rise is what it leaves mapped, or how far it took the
// mark past where it stood (a block mapped and unmapped within the step
// shows when it went past the child's largest size before).

struct MemorySample {
  int64_t resident = 0, residentMark = 0, size = 0, sizeMark = 0;
  int32_t threads = 0;
};

class ResidentPeak {
 public:
  ResidentPeak() : m_reset("/proc/self/clear_refs", O_WRONLY), m_status("/proc/self/status") { Rebase(); }

  // A new start, after what no step measures (a game's start).
  void Rebase() {
    m_start = Sample();
    m_resetDue = true;
  }

  void Start() {
    if (!m_resetDue) return;
    if (m_reset.fd >= 0 && ::pwrite(m_reset.fd, "5", 1, 0) != 1) m_reset.fd = -1;
    m_resetDue = false;
  }

  // The child now (after a step).
  const MemorySample& Sample() {
    const char* text = m_status.Read();
    auto field = [text](const char* name) -> int64_t {
      const char* at = std::strstr(text, name);
      return at ? std::strtoll(at + std::strlen(name), nullptr, 10) : 0;
    };
    m_now.sizeMark = field("VmPeak:") * 1024;
    m_now.size = field("VmSize:") * 1024;
    m_now.residentMark = field("VmHWM:") * 1024;
    m_now.resident = field("VmRSS:") * 1024;
    m_now.threads = int32_t(field("Threads:"));
    return m_now;
  }

  // How far the step took the resident size (and the address space) over
  // its size at the start, by the last Sample; 0 when that is not more than
  // the bound. The next step starts from here.
  void RisesOver(int64_t residentBound, int64_t addressBound, int64_t* resident, int64_t* address) {
    int64_t rise = m_now.resident - m_start.resident;
    if (m_reset.fd >= 0) rise = std::max(rise, m_now.residentMark - m_start.resident);
    m_resetDue = m_now.residentMark > m_now.resident + kSlack;
    *resident = rise > residentBound ? rise : 0;
    rise = m_now.size - m_start.size;
    if (m_now.sizeMark > m_start.sizeMark) rise = std::max(rise, m_now.sizeMark - m_start.size);
    *address = rise > addressBound ? rise : 0;
    m_start = m_now;
  }

 private:
  static constexpr int64_t kSlack = int64_t(32) << 20;

  ProcFile m_reset, m_status;
  MemorySample m_start, m_now;
  bool m_resetDue = true;
};

// ---------------------------------------------------------------------------
// Threads a call left behind: those the child has after a step that it had
// not before (the game's own, its job workers, audio and network threads,
// are known from its start), each watched over the next spinSeconds of the
// sweeping thread's processor time (Sweeper::CheckLeftThreads). One that
// waits is let be (a worker with nothing to do, a request's thread that
// ends by itself); one that runs is judged beside the sweeping thread.

double ThreadSeconds(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", int(tid));
  ProcFile file(path);
  const char* text = file.Read();
  return *text ? double(std::strtoull(text, nullptr, 10)) * 1e-9 : -1;
}

// Whether a thread is running or ready to (state R), not waiting.
bool ThreadRunning(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(tid));
  ProcFile file(path);
  const char* at = std::strrchr(file.Read(), ')');
  return at && at[1] == ' ' && at[2] == 'R';
}

std::vector<pid_t> ThreadIds() {
  std::vector<pid_t> out;
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    out.push_back(pid_t(std::strtol(e.path().filename().c_str(), nullptr, 10)));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Files written outside the child's folders. Each child has a folder of its
// own in its plan's folder (its home, temporary base, working folder and,
// through them, the game's save area); the folders around it are watched
// (inotify, without descending): the plan's folder, where nothing but the
// children's folders is made, and the shared ones a stray path leads to (the
// program's folder, the test program's working folder, the home, temporary
// and root folders of the machine). In a shared folder other programs make
// files too: there a file counts as the child's when it has the mode only
// the child's files have (its umask, kChildUmask, on the usual 0666 and 0777).

constexpr mode_t kChildUmask = 0015;

struct Outside {
  std::string planFolder, childName;
  std::vector<std::string> shared;
};
Outside g_outside;

class FileWatch {
 public:
  void Start(const std::string& bundle) {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return;
    const uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM;
    Add(g_outside.planFolder, true, mask);
    std::vector<std::string> shared = g_outside.shared;
    if (!bundle.empty()) shared.push_back(bundle);
    for (const std::string& folder : shared) Add(folder, false, IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
  }

  // What the step wrote outside; empty when nothing.
  std::string Written() {
    if (m_fd < 0) return "";
    std::string out;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + e->len);
        const auto folder = m_folders.find(e->wd);
        if (folder == m_folders.end() || e->len == 0) continue;
        const std::string path = folder->second.path + "/" + e->name;
        if (folder->second.own) {
          if (g_outside.childName == e->name) continue;
        } else {
          struct stat st {};
          if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
          const mode_t mode = st.st_mode & 0777;
          if (mode != (0666 & ~kChildUmask) && mode != (0777 & ~kChildUmask)) continue;
        }
        if (out.find(path) == std::string::npos) out += (out.empty() ? "" : ", ") + path;
      }
    }
    return out;
  }

 private:
  void Add(const std::string& folder, bool own, uint32_t mask) {
    if (folder.empty()) return;
    for (const auto& [wd, f] : m_folders) {
      if (f.path == folder) return;
    }
    const int wd = inotify_add_watch(m_fd, folder.c_str(), mask | IN_ONLYDIR);
    if (wd >= 0) m_folders[wd] = {folder, own};
  }

  struct Folder {
    std::string path;
    bool own;
  };
  int m_fd = -1;
  std::map<int, Folder> m_folders;
};

// ---------------------------------------------------------------------------
// Files in the game's save area (where a script's file names lead) under the
// names the table's values give as texts ("0" from the number 0, "abc"), so
// that the built-ins that load a file find one and go on to what their other
// arguments count (a strip's frames, a line's characters): a small picture,
// which the text readers read as bytes. Put back before each built-in when a
// call deleted or rewrote one.

const std::vector<uint8_t>& SeedPicture() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint32_t> pixels(32 * 8);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | uint32_t(i * 0x010203u);
    std::vector<uint8_t> out;
    PNG_EncodeToMemory(pixels.data(), 32, 8, &out);
    return out;
  }();
  return bytes;
}

void SeedFiles(const std::string& folder) {
  if (folder.empty()) return;
  const std::vector<uint8_t>& bytes = SeedPicture();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  for (const char* name : {"0", "abc"}) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) == bytes.size()) continue;
    std::filesystem::remove_all(path, ignored);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
}

// Until no job worker runs a job or has one it can run: what a built-in
// queued for them (an asynchronous load) is the work of the frame after it,
// measured with it, not spread over the steps that follow. Jobs waiting on a
// script's task token are left waiting.
void SettleJobs() {
  if (!g_pJobManager) return;
  for (;;) {
    bool busy = false;
    for (int32_t i = 0; i < g_pJobManager->GetWorkerCount() && !busy; ++i) {
      const JobWorker* w = g_pJobManager->GetWorker(i);
      busy = w && (w->GetRunningJobId() >= 0 || (w->GetQueuedCount() > 0 && !w->IsSleeping()));
    }
    if (!busy) return;
    usleep(1000);
  }
}

// ---------------------------------------------------------------------------
// The child: a game, the value table and the steps.

// The sweep's game: the fixture room, empty, and a room after it, 320 x 180:
// what a call does over the whole screen (a grab, a save, a tiling) and the
// frame's own clears and copies cost a sixteenth of what they would in the
// game's 1280 x 720.
constexpr int32_t kRoomWidth = 320, kRoomHeight = 180;
GameSetup GameSetupOf(const Plan& plan) {
  GameSetup setup;
  setup.roomWidth = kRoomWidth;
  setup.roomHeight = kRoomHeight;
  setup.testObjects.push_back({kSelfObject, -1, 0});
  setup.testObjects.push_back({kBlockObject, -1, kBlockSprite});
  setup.extraRooms = 1;
  setup.gpu = plan.gpu;
  return setup;
}

int32_t g_allocationFailed = 0;

class Sweeper {
 public:
  explicit Sweeper(const Plan& plan) : m_plan(plan) {
    m_setups.assign(std::begin(kSetups), std::end(kSetups));
    m_setups.insert(m_setups.end(), plan.setups.begin(), plan.setups.end());
  }

  // Runs the steps from (item, list) to the end.
  void Run(int32_t item, int32_t list) {
    // A child that dies here starts again at the same place.
    Enter(item, list - 1, "starting the game", true);
    StartGame();
    const int32_t functions = Function_GetCount();
    for (int32_t f = item; m_plan.functions && f < functions && item < kVariablePass; ++f) {
      if (f % m_plan.parts == m_plan.part) SweepFunction(f, f == item ? list : 0);
    }
    if (m_plan.variables) {
      const int32_t firstVariable = item >= kVariablePass ? item - kVariablePass : 0;
      for (int32_t v = firstVariable; v < g_BuiltinVariableCount; ++v) {
        SweepVariable(v, item >= kVariablePass && v == firstVariable ? list : 0);
      }
      ReadEveryVariable(item == kVariablePass + g_BuiltinVariableCount ? list : 0);
    }
    CheckLeftThreads(nullptr, true);
    DropValues();
    Enter(kVariablePass + g_BuiltinVariableCount + 1, 0, "ending the game (its final collection) at the sweep's end");
    m_game.Stop();
    g_shared->finished.store(1);
  }

  int64_t m_frameFailures = 0;

 private:
  bool Chosen(const char* name) const {
    if (m_plan.choose && !m_plan.choose(name)) return false;
    const char* only = std::getenv("CORVID_SWEEP_ONLY");
    if (!only || !*only) return true;
    const std::string list = std::string(",") + only + ",";
    return list.find(std::string(",") + name + ",") != std::string::npos;
  }

  // --- the game

  void StartGame() {
    const double cpu = Seconds(CLOCK_THREAD_CPUTIME_ID);
    DropValues();
    // A game that does not start is a fault of its own; the sweep cannot go on.
    if (!m_game.Start(GameSetupOf(m_plan))) {
      AddFault("the game did not start: %s", m_game.Error().c_str());
      g_shared->finished.store(1);
      _exit(0);
    }
    for (const ExtraBuiltin& e : m_plan.extra) Function_Add(e.name, e.fn, e.argc, 0);
    m_index.clear();
    ++g_shared->gameStarts;
    MemoryManager_SetFailureHandler([](size_t, const char*) { ++g_allocationFailed; });
    m_selfObject = m_game.TestObject(0);
    m_blockObject = m_game.TestObject(1);
    MakeHandles();
    m_resident.Rebase();
    m_leakBase.reset();
    // The game's own threads (started with it) are no call's.
    for (pid_t tid : ThreadIds()) {
      bool watched = false;
      for (const LeftThread& t : m_left) watched = watched || t.tid == tid;
      if (!watched) m_knownThreads.insert(tid);
    }
    m_threadCount = m_resident.Sample().threads;
    if (!m_filesWatched) {
      m_filesWatched = true;
      const char* bundle = Runner_GetBundleFolder();
      std::string folder = bundle ? bundle : "";
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      m_files.Start(folder);
    }
    g_shared->startCost += Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
  }

  void EnsureGame() {
    if (m_exited || !m_game.Running() || !Run_IsRunning()) {
      m_exited = false;
      DropValues();
      const std::string text = std::string("ending the game (its final collection) after ") + g_shared->current;
      Enter(g_shared->item, g_shared->list, text.c_str());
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

  // A built-in's registry index by name, looked up once per game.
  int32_t IndexOf(const char* name) {
    auto found = m_index.find(name);
    if (found != m_index.end()) return found->second;
    int32_t index = -1;
    if (!Function_Find(name, &index)) index = -1;
    m_index.emplace(name, index);
    return index;
  }

  // A built-in by name, its script error dropped (the sweep's own set-up).
  Value Quiet(const char* name, const std::vector<Value>& args, CInstance* self = nullptr) {
    Value result;
    const int32_t index = IndexOf(name);
    if (index < 0) return result;
    std::vector<Value> held(args);
    std::vector<RValue*> argv;
    for (Value& v : held) argv.push_back(&v.Raw());
    try {
      Function_CallByIndex(self, self, &result.Raw(), int32_t(argv.size()), index, argv.data());
    } catch (...) {
    }
    return result;
  }

  CInstance* Self() {
    if (!Quiet("instance_exists", {Value(m_selfId)}).Truth()) {
      const Value id = Quiet("instance_create_depth", {Value(100), Value(100), Value(0), Value(m_selfObject)});
      m_selfId = std::isnan(id.Real()) ? -4 : int32_t(id.Real());
    }
    return Instance_FindById(m_selfId);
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
    const std::pair<const char*, double> settings[] = {{"view_enabled", 1},         {"view_visible", 1},
                                                       {"view_xport", 0},           {"view_yport", 0},
                                                       {"view_wport", kRoomWidth}, {"view_hport", kRoomHeight}};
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
    std::vector<int32_t> values;  // indexes into the table; -1 the set-up's argument there (0 without one)
    bool inInstance;
    int32_t setup = -1;  // index into m_setups
  };

  // Deterministic: the same built-in gets the same lists in every child.
  std::vector<List> ListsFor(const char* name, int32_t index, int32_t declared, bool shortOnly) const {
    const bool anyCount = declared < 0;
    const int32_t count = anyCount ? 3 : declared;
    const int32_t n = int32_t(m_values.size());
    std::vector<List> lists;
    auto filled = [](int32_t length, int32_t value) { return std::vector<int32_t>(size_t(length), value); };
    // The arguments it declares and two more: many built-ins declare fewer
    // than they read (optional arguments, 0 for ds_map_create's bucket hint).
    const int32_t reached = count + 2;
    auto length = [count](int32_t k) { return std::max(count, k + 1); };
    if (shortOnly) {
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
    // Each value in each argument of the set-ups' lists.
    for (size_t s = 0; s < m_setups.size(); ++s) {
      if (std::strcmp(m_setups[s].name, name) != 0) continue;
      const int32_t given = int32_t(m_setups[s].base.size());
      for (int32_t k = 0; k < given + 2; ++k) {
        for (int32_t v = 0; v < n; ++v) {
          List l{filled(std::max(given, k + 1), -1), true, int32_t(s)};
          l.values[size_t(k)] = v;
          lists.push_back(l);
        }
      }
    }
    return lists;
  }

  // The step's text, written straight into the shared block.
  void Describe(const char* name, const List& l) {
    char* out = g_shared->current;
    const char* end = out + sizeof g_shared->current - 40;
    auto put = [&](const char* text) {
      const size_t room = size_t(end - out);
      const size_t n = std::min(std::strlen(text), room);
      std::memcpy(out, text, n);
      out += n;
    };
    put(name);
    put("(");
    for (size_t i = 0; i < l.values.size(); ++i) {
      if (i) put(", ");
      if (l.values[i] >= 0) {
        put(m_values[size_t(l.values[i])].label.c_str());
      } else if (l.setup >= 0 && i < m_setups[size_t(l.setup)].base.size()) {
        put(m_setups[size_t(l.setup)].base[i]);
      } else {
        put("0");
      }
    }
    put(l.inInstance ? ") in an instance" : ") with no instance");
    *out = '\0';
  }

  void Enter(int32_t item, int32_t list, const char* text, bool resumeInList = false) {
    if (text) std::snprintf(g_shared->current, sizeof g_shared->current, "%s", text);
    g_shared->resumeInList.store(resumeInList);
    g_shared->item.store(item);
    g_shared->list.store(list);
    g_shared->serial.fetch_add(1);
  }

  // A set-up's argument as the call gets it, made now; what must be let go
  // after the call is noted.
  Value SetupArgument(const char* token, CInstance* self) {
    if (token[0] == '\'') return Value(std::string(token + 1, std::strlen(token) - 2).c_str());
    if (token[0] != '@') return Value(std::strtod(token, nullptr));
    if (std::strcmp(token, "@self") == 0) return Value(m_selfId);
    if (std::strcmp(token, "@block") == 0) {
      const float x = self ? self->x + 32 : 132, y = self ? self->y : 100;
      const Value id = Quiet("instance_create_depth", {Value(x), Value(y), Value(0), Value(m_blockObject)});
      m_letGo.push_back({"instance_destroy", id});
      return Value(m_blockObject);
    }
    if (std::strcmp(token, "@array") == 0) {
      Value array = Quiet("@@NewCSLArray@@", {Value(1), Value(2), Value(3)});
      Quiet("variable_global_set", {Value("sweep_setup_array"), array});
      return array;
    }
    for (const HandleMaker& m : kMakers) {
      if (std::strcmp(m.kind, token) != 0) continue;
      std::vector<Value> args;
      for (double a : m.args) args.emplace_back(a);
      const Value made = Quiet(m.create, args);
      m_letGo.push_back({m.destroy, made});
      return made;
    }
    return Value(0);
  }

  void LetGo() {
    for (auto& [destroy, value] : m_letGo) Quiet(destroy, {value});
    m_letGo.clear();
  }

  // Runs one step; true when it was a fault (a request over the memory
  // manager's bound, a resident size past its bound). What it raised is a
  // script error.
  template <class F>
  bool Step(F&& run) {
    int64_t inUse = 0, inUseBefore = 0, peakBefore = 0, peakAfter = 0;
    int32_t blocks = 0;
    MemoryManager_GetLargeStats(&inUseBefore, &peakBefore, &blocks);
    const int32_t failedBefore = g_allocationFailed;
    m_resident.Start();
    const double started = Seconds(CLOCK_MONOTONIC);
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
    const double took = Seconds(CLOCK_MONOTONIC) - started;
    if (took > g_shared->slowestSeconds) {
      g_shared->slowestSeconds = took;
      std::strncpy(g_shared->slowest, g_shared->current, sizeof g_shared->slowest - 1);
    }
    ++g_shared->calls;
    ++(raised ? g_shared->scriptErrors : g_shared->clean);
    bool fault = false;
    MemoryManager_GetLargeStats(&inUse, &peakAfter, &blocks);
    if (peakAfter > peakBefore && peakAfter - inUseBefore > m_plan.bounds.managedBytes) {
      AddFault("%s: took the memory manager's peak to %lld bytes", g_shared->current,
               static_cast<long long>(peakAfter));
      fault = true;
    }
    const MemorySample& now = m_resident.Sample();
    int64_t residentRise = 0, addressRise = 0;
    m_resident.RisesOver(m_plan.bounds.residentBytes, m_plan.bounds.addressBytes, &residentRise, &addressRise);
    if (residentRise) {
      AddFault("%s: raised the resident size by %lld MiB", g_shared->current,
               static_cast<long long>(residentRise >> 20));
      fault = true;
    }
    if (addressRise) {
      AddFault("%s: raised the address space by %lld MiB (mapped, touched or not)", g_shared->current,
               static_cast<long long>(addressRise >> 20));
      fault = true;
    }
    // Growth over the built-in's calls since its first, at more than a 32nd
    // of the bound a call: a leak. What a script made and holds grows too, a
    // little a call (the sweep keeps what the creators give it: a sprite, a
    // sync group with its thread's stack, 9 MiB of address space), below
    // that rate.
    if (!m_leakBase) {
      m_leakBase = now;
      m_leakCalls = 0;
    } else if (!fault) {
      const int64_t resident = now.resident - m_leakBase->resident, size = now.size - m_leakBase->size;
      const int64_t bound = std::max(m_plan.bounds.leakBytes, ++m_leakCalls * (m_plan.bounds.leakBytes / 32));
      if (resident > bound || size > bound) {
        AddFault("%s: grew the %s by %lld MiB over the calls of this built-in since its first, a leak",
                 g_shared->current, resident > bound ? "resident size" : "address space",
                 static_cast<long long>(std::max(resident, size) >> 20));
        fault = true;
      }
    }
    // What a faulty step left is the next one's start, not its fault again.
    if (fault) {
      m_leakBase = now;
      m_leakCalls = 0;
    }
    if (now.threads > m_threadCount) NoteNewThreads(g_shared->current);
    m_threadCount = now.threads;
    const std::string written = m_files.Written();
    if (!written.empty()) {
      AddFault("%s: wrote outside its folders: %s", g_shared->current, written.c_str());
      fault = true;
    }
    // A refusal the memory manager reports (an array longer than arrays may
    // be) allocated nothing: the call failed as it should.
    if (g_allocationFailed != failedBefore) ++g_shared->refusals;
    return fault;
  }

  // The frame after a step; `list` is where a new child goes on should this
  // one die in it.
  void Frame(int32_t item, const char* after, int32_t list = kFrameStep) {
    char text[sizeof g_shared->current];
    std::snprintf(text, sizeof text, "the frame after %s", after);
    Enter(item, list, text);
    const int64_t errors = m_frameFailures;
    Step([&] {
      m_game.Frames(1);
      SettleJobs();
    });
    ++g_shared->frames;
    if (m_frameFailures != errors) ++g_shared->frameErrors;
    m_game.ClearOutput();
    EnsureGame();
    // A game restarted or loaded has globals of its own: the handles it
    // no longer holds (the collector may have freed them) are made again.
    if (!HandlesHeld()) {
      DropValues();
      MakeHandles();
    }
  }

  void Cost(int32_t slot, const char* name, double seconds, double wall) {
    if (slot < 0 || slot >= kMaxCosted) return;
    g_shared->cost[slot] += seconds;
    g_shared->costWall[slot] += wall;
    std::snprintf(g_shared->costName[slot], sizeof g_shared->costName[slot], "%s", name);
  }

  void SweepFunction(int32_t index, int32_t fromList) {
    const char* name = nullptr;
    TBuiltinFunction fn = nullptr;
    int32_t declared = 0;
    Function_GetInfo(index, &name, &fn, &declared);
    if (!name || !fn || fromList == kFrameStep) return;
    for (const Excluded& e : kExcluded) {
      if (std::strcmp(e.name, name) == 0) return;
    }
    if (!Chosen(name)) return;
    const double cpu = Seconds(CLOCK_THREAD_CPUTIME_ID), wall = Seconds(CLOCK_MONOTONIC);
    bool shortOnly = false;
    for (const char* s : kShortOnly) shortOnly = shortOnly || std::strcmp(s, name) == 0;
    EnsureGame();
    SeedFiles(GetSavePrePend());
    MakeValues();
    ++g_shared->items;
    const std::vector<List> lists = ListsFor(name, index, declared, shortOnly);
    m_leakBase.reset();
    for (size_t li = size_t(fromList); li < lists.size(); ++li) {
      const List& l = lists[li];
      Describe(name, l);
      Enter(index, int32_t(li), nullptr);
      CInstance* self = l.inInstance ? Self() : nullptr;
      if (l.setup >= 0 && self) self->SetPosition(100, 100);
      const std::vector<const char*>* base = l.setup >= 0 ? &m_setups[size_t(l.setup)].base : nullptr;
      std::vector<Value> args;
      args.reserve(l.values.size());
      for (size_t i = 0; i < l.values.size(); ++i) {
        const int32_t v = l.values[i];
        if (v >= 0) {
          args.push_back(m_values[size_t(v)].value);
        } else if (base && i < base->size()) {
          args.push_back(SetupArgument((*base)[i], self));
        } else {
          args.push_back(Value(0));
        }
      }
      std::vector<RValue*> argv;
      for (Value& a : args) argv.push_back(&a.Raw());
      Value result;
      const bool fault =
          Step([&] { Function_CallByIndex(self, self, &result.Raw(), int32_t(argv.size()), index, argv.data()); });
      if (m_exited || !Run_IsRunning()) {
        m_letGo.clear();
        EnsureGame();
        MakeValues();
      }
      LetGo();
      if (fault) break;
    }
    // The values drop their references before a frame may collect.
    m_values.clear();
    Frame(index, name);
    m_leakBase.reset();
    CheckLeftThreads(name, false);
    Cost(index, name, Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu, Seconds(CLOCK_MONOTONIC) - wall);
  }

  // --- threads left behind

  struct LeftThread {
    pid_t tid;
    std::string creator;  // the step after which it was first seen
    double cpuAtSeen, mainAtSeen;
  };

  void NoteNewThreads(const std::string& creator) {
    for (pid_t tid : ThreadIds()) {
      if (!m_knownThreads.insert(tid).second) continue;
      const double cpu = ThreadSeconds(tid);
      if (cpu >= 0) m_left.push_back({tid, creator, cpu, Seconds(CLOCK_THREAD_CPUTIME_ID)});
    }
  }

  // After a built-in (`name`), and with `final` at the sweep's end: each
  // thread watched for spinSeconds of the sweeping thread's time that used
  // less than a twentieth of it meanwhile is let be; one that used more (or,
  // at the end, one that runs) is judged: it and the sweeping thread are
  // put on the same processor, where they share it alike however loaded the
  // others are, and the sweeping thread spins for spinSeconds; the thread
  // was left running when it used more than half as much. A thread left
  // running is a fault of the call after which it appeared, and the child
  // ends (the thread would take the processor from every step after it);
  // the next child goes on with the next built-in.
  void CheckLeftThreads(const char* name, bool final) {
    if (name) NoteNewThreads(std::string("one of the calls of ") + name + " or the frame after them");
    const double window = m_plan.bounds.spinSeconds;
    for (size_t i = 0; i < m_left.size();) {
      const LeftThread& t = m_left[i];
      const double cpu = ThreadSeconds(t.tid), main = Seconds(CLOCK_THREAD_CPUTIME_ID);
      const double watched = main - t.mainAtSeen, used = cpu - t.cpuAtSeen;
      if (cpu >= 0 && !final && watched < window) {
        ++i;
        continue;
      }
      const bool waits = watched >= window ? used < watched / 20 : !ThreadRunning(t.tid) && used < window / 20;
      double share = 0, spun = 0;
      if (cpu >= 0 && !waits) Judge(t.tid, window, &share, &spun);
      if (share <= spun / 2) {
        m_left.erase(m_left.begin() + std::ptrdiff_t(i));  // ended, waits, or works now and then
        continue;
      }
      AddFault("%s: left a thread running after it returned (%.2f s of the processor while the sweep used %.2f s "
               "on the same processor)",
               t.creator.c_str(), share, spun);
      g_shared->endedOnPurpose.store(1);
      std::fflush(nullptr);
      _exit(0);
    }
  }

  // The thread's processor time while the sweeping thread spins for
  // `window` of its own beside it on one processor.
  static void Judge(pid_t tid, double window, double* share, double* spun) {
    cpu_set_t mine, theirs, one;
    const bool pinned = sched_getaffinity(0, sizeof mine, &mine) == 0 &&
                        sched_getaffinity(tid, sizeof theirs, &theirs) == 0;
    if (pinned) {
      CPU_ZERO(&one);
      CPU_SET(std::max(sched_getcpu(), 0), &one);
      sched_setaffinity(0, sizeof one, &one);
      sched_setaffinity(tid, sizeof one, &one);
    }
    const double cpu0 = ThreadSeconds(tid), main0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
    double cpu = cpu0, main = main0;
    volatile uint64_t sink = 0;
    while (cpu >= 0 && main - main0 < window) {
      for (int spin = 0; spin < 100000; ++spin) sink = sink + 1;
      cpu = ThreadSeconds(tid);
      main = Seconds(CLOCK_THREAD_CPUTIME_ID);
    }
    if (pinned) {
      sched_setaffinity(tid, sizeof theirs, &theirs);
      sched_setaffinity(0, sizeof mine, &mine);
    }
    *share = cpu >= 0 ? cpu - cpu0 : 0;
    *spun = main - main0;
  }

  // --- built-in variables

  void SweepVariable(int32_t v, int32_t fromList) {
    const BuiltinVariableEntry& e = g_BuiltinVariables[v];
    if (fromList == kFrameStep || !Chosen(e.name)) return;
    const double cpu = Seconds(CLOCK_THREAD_CPUTIME_ID), wall = Seconds(CLOCK_MONOTONIC);
    EnsureGame();
    SeedFiles(GetSavePrePend());
    MakeValues();
    ShowView();
    ++g_shared->items;
    const bool instanceVariable = v < g_BuiltinInstanceVariableCount;
    int32_t li = 0;
    bool fault = false;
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
      for (int32_t value = 0; value < n && !fault; ++value) {
        for (size_t ix = 0; ix < indexes.size() && !fault; ++ix) {
          // Every value at every index in both contexts: a set costs little
          // beside a call.
          for (int context = 0; context < 2 && !fault; ++context) {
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
            fault = Step([&] { Variable_BuiltIn_Set(self, v, indexes[ix], &copy.Raw()); });
            if (m_exited || !Run_IsRunning()) {
              EnsureGame();
              MakeValues();
            }
          }
        }
        // A frame with the value in place (the last set wins), so that
        // what draws, maps the mouse or moves with it uses it.
        if (li > fromList && !fault) {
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
    CheckLeftThreads(e.name, false);
    Cost(Function_GetCount() + v, e.name, Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu, Seconds(CLOCK_MONOTONIC) - wall);
  }

  // Every variable read from an instance, from none, and from an instance
  // destroyed in this same step; a child that dies in one goes on with the
  // next.
  void ReadEveryVariable(int32_t fromList) {
    EnsureGame();
    const int32_t gone = m_game.Create(m_selfObject, 10, 10);
    CInstance* destroyed = m_game.Instance(gone);
    Quiet("instance_destroy", {Value(gone)});
    int32_t li = 0;
    for (int32_t v = 0; v < g_BuiltinVariableCount; ++v) {
      if (!Chosen(g_BuiltinVariables[v].name)) continue;
      CInstance* contexts[] = {Self(), nullptr, destroyed};
      const char* labels[] = {"an instance", "no instance", "a destroyed instance"};
      for (int c = 0; c < 3; ++c) {
        for (int32_t at : {kArrayIndexNone, 0, -1, INT32_MAX}) {
          const int32_t step = li++;
          if (step < fromList) continue;
          char text[256];
          std::snprintf(text, sizeof text, "reading %s[%d] from %s", g_BuiltinVariables[v].name, at, labels[c]);
          Enter(kVariablePass + g_BuiltinVariableCount, step, text, true);
          Value out;
          Step([&] { Variable_BuiltIn_Get(contexts[c], v, at, &out.Raw()); });
          if (m_exited || !Run_IsRunning()) return;
        }
      }
    }
  }

  const Plan& m_plan;
  std::vector<Setup> m_setups;
  bool m_exited = false;  // a call ended the game through the exit hook
  Game m_game;
  ResidentPeak m_resident;
  std::optional<MemorySample> m_leakBase;
  int64_t m_leakCalls = 0;
  std::set<pid_t> m_knownThreads;
  std::vector<LeftThread> m_left;
  int32_t m_threadCount = 0;
  FileWatch m_files;
  bool m_filesWatched = false;
  std::map<std::string, int32_t> m_index;
  int32_t m_selfObject = 0, m_blockObject = 0;
  int32_t m_selfId = -4;
  std::vector<Hostile> m_values;
  std::vector<std::vector<int32_t>> m_byKind;
  std::vector<Hostile> m_dead, m_live;
  std::vector<std::pair<const char*, Value>> m_letGo;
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
  // The C library gives each thread that allocates while the others hold
  // their arenas one of its own, up to eight a processor, each reserving
  // 64 MiB of address space: a crowd of name-lookup workers, started by
  // the network built-ins and living on through the calls after them, would
  // show as a later built-in's growth (the likely cause of 708 MiB once seen
  // over shader_set's calls on a loaded 2-processor machine). Four arenas
  // keep the address space what the engine itself maps; threads' stacks are
  // still counted.
  mallopt(M_ARENA_MAX, 4);
  if (::chdir(root.c_str()) != 0) _exit(3);
}

// ---------------------------------------------------------------------------
// The watcher: each plan's children one at a time, each step followed by
// the shared serial.

// Processor seconds of a child: all its threads (stat), and its first thread
// alone (the one that sweeps; schedstat, in nanoseconds, else stat).
struct ChildClock {
  explicit ChildClock(pid_t pid)
      : all("/proc/" + std::to_string(pid) + "/stat"),
        main("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat"),
        mainStat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat"),
        statm("/proc/" + std::to_string(pid) + "/statm") {}

  // utime + stime of a stat line (fields 14 and 15).
  static double StatSeconds(const char* text) {
    const char* at = std::strrchr(text, ')');
    if (!at) return 0;
    long long utime = 0, stime = 0;
    if (std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) != 2) return 0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  }
  double All() { return StatSeconds(all.Read()); }
  double Main() {
    const char* text = main.Read();
    if (*text) return double(std::strtoull(text, nullptr, 10)) * 1e-9;
    return StatSeconds(mainStat.Read());
  }
  // The sweeping thread waits for the disk (or for memory paged in): a
  // machine's own work, not a wait on something that may never come.
  bool MainOnDisk() {
    const char* text = mainStat.Read();
    const char* at = std::strrchr(text, ')');
    return at && at[1] == ' ' && at[2] == 'D';
  }
  int64_t Resident() {
    const char* text = statm.Read();
    const char* space = std::strchr(text, ' ');
    return space ? std::strtoll(space + 1, nullptr, 10) * sysconf(_SC_PAGESIZE) : 0;
  }

  ProcFile all, main, mainStat, statm;
};

struct Sample {
  double wall, main, all;
};

// A child whose resident size rose this far within one step (four times the
// bound, and never less than this: a game's start takes a few hundred MiB
// under the sanitizers) is ended at once, before it takes the machine's
// memory; its own measure names a step's smaller rises.
constexpr int64_t kRunawayResident = int64_t(4) << 30;

// One plan's sweep: its shared block, its folder, and its children, one at
// a time, each watched while it runs.
class PlanRun {
 public:
  explicit PlanRun(const Plan& plan) : m_plan(plan) {
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) m_shared = new (memory) Shared();
  }
  ~PlanRun() {
    if (m_shared) munmap(m_shared, sizeof(Shared));
  }
  PlanRun(const PlanRun&) = delete;
  PlanRun& operator=(const PlanRun&) = delete;

  bool Done() const { return !m_shared || m_done; }

  // Forks the next child, which goes on from where the last one ended.
  void Start() {
    if (m_started == 0) m_started = Seconds(CLOCK_MONOTONIC);
    // Each child's own folder: what one leaves there is no other's.
    const std::string child = "child-" + std::to_string(m_children + 1);
    ::mkdir((m_root.path() + "/" + child).c_str(), 0700);
    std::fflush(nullptr);
    m_pid = fork();
    if (m_pid < 0) {
      AddFaultTo(m_shared, "fork failed");
      m_done = true;
      return;
    }
    if (m_pid == 0) {
      // What the calls print is no part of the result; a sanitizer's report
      // goes to the error stream, which stays.
      if (!std::getenv("CORVID_SWEEP_OUTPUT") && !std::freopen("/dev/null", "w", stdout)) _exit(3);
      if (!m_plan.errorLog.empty() && !std::freopen(m_plan.errorLog.c_str(), "a", stderr)) _exit(3);
      g_shared = m_shared;
      // The folders outside the child's own, as the test program had them.
      g_outside.planFolder = m_root.path();
      g_outside.childName = child;
      char cwd[4096];
      const char* folders[] = {std::getenv("HOME"), std::getenv("TMPDIR"), "/tmp", "/",
                               ::getcwd(cwd, sizeof cwd) ? cwd : nullptr};
      for (const char* folder : folders) {
        if (folder && *folder) g_outside.shared.push_back(folder);
      }
      ::umask(kChildUmask);
      Confine(m_root.path() + "/" + child);
      gameharness::SetFailureHandler([](const std::string&) {
        if (g_sweeper) ++g_sweeper->m_frameFailures;
      });
      Sweeper sweeper(m_plan);
      g_sweeper = &sweeper;
      sweeper.Run(m_item, m_list);
      std::fflush(nullptr);
      _exit(0);
    }
    ++m_children;
    m_clock = std::make_unique<ChildClock>(m_pid);
    m_serial = m_shared->serial.load() - 1;  // a new step from the first look
    m_window.clear();
  }

  // One look at the running child: ends it at a fault, notes its end. False
  // once it has ended (Done then says whether another must start).
  bool Poll() {
    int status = 0;
    rusage usage{};
    if (wait4(m_pid, &status, WNOHANG, &usage) == m_pid) {
      Ended(status, usage, false);
      return false;
    }
    const double wall = Seconds(CLOCK_MONOTONIC);
    const double all = m_clock->All(), main = m_clock->Main();
    const int64_t resident = m_clock->Resident();
    const uint64_t now = m_shared->serial.load();
    if (m_clock->MainOnDisk()) m_window.clear();
    if (now != m_serial) {
      m_serial = now;
      m_stepCpu = all;
      m_stepResident = resident;
      m_window.clear();
    }
    m_window.push_back({wall, main, all});
    // The samples of the last waitSeconds, and the one just before them.
    const Bounds& bounds = m_plan.bounds;
    while (m_window.size() > 2 && wall - m_window[1].wall >= bounds.waitSeconds) m_window.pop_front();
    const Sample& first = m_window.front();
    const double span = wall - first.wall;
    char why[160] = "";
    if (all - m_stepCpu > bounds.cpuSeconds) {
      std::snprintf(why, sizeof why, "used more than %.0f s of the processor", bounds.cpuSeconds);
    } else if (span >= bounds.waitSeconds && main - first.main < span / 50 &&
               (all - first.all) - (main - first.main) < span / 5) {
      std::snprintf(why, sizeof why, "waited %.0f s without using the processor (%.2f s of it)", span,
                    all - first.all);
    } else if (resident - m_stepResident > std::max(4 * bounds.residentBytes, kRunawayResident)) {
      std::snprintf(why, sizeof why, "raised the resident size by %lld MiB, and on",
                    static_cast<long long>((resident - m_stepResident) >> 20));
    } else if (testpatience::Expired()) {
      std::snprintf(why, sizeof why, "still running at the program's deadline");
    }
    if (!*why) return true;
    // The step's text may change under the kill: taken before it.
    const std::string step = m_shared->current;
    kill(m_pid, SIGKILL);
    wait4(m_pid, &status, 0, &usage);
    AddFaultTo(m_shared, "%s: %s", step.c_str(), why);
    Ended(status, usage, true);
    return false;
  }

  Outcome Finish() {
    Outcome out;
    if (!m_shared) {
      out.faults = "no shared memory for the sweep\n";
      return out;
    }
    const Shared& s = *m_shared;
    out.faults.assign(s.faults, size_t(s.faultBytes.load()));
    out.items = s.items;
    out.calls = s.calls;
    out.scriptErrors = s.scriptErrors;
    out.clean = s.clean;
    out.frames = s.frames;
    out.frameErrors = s.frameErrors;
    out.gameStarts = s.gameStarts;
    out.children = m_children;
    out.refusals = s.refusals;
    out.childrenCpu = m_cpu;
    out.wallSeconds = m_ended - m_started;
    // Each fault on a line of its own too, for scripts that look for a call.
    for (size_t at = 0; at < out.faults.size();) {
      const size_t end = out.faults.find('\n', at);
      std::printf("[ fault    ] %s\n", out.faults.substr(at, end - at).c_str());
      at = end == std::string::npos ? out.faults.size() : end + 1;
    }
    std::printf(
        "[ sweep    ] %lld built-ins and variables, %lld calls (%lld script errors, %lld clean), %lld frames (%lld "
        "ended in an error), %lld game starts (%.1f processor-s) in %lld children, %lld allocations refused; slowest "
        "step %.3f s: %s; %.1f processor-s in %.1f s\n",
        static_cast<long long>(out.items), static_cast<long long>(out.calls),
        static_cast<long long>(out.scriptErrors), static_cast<long long>(out.clean),
        static_cast<long long>(out.frames), static_cast<long long>(out.frameErrors),
        static_cast<long long>(out.gameStarts), s.startCost, static_cast<long long>(out.children),
        static_cast<long long>(out.refusals), s.slowestSeconds, s.slowest, out.childrenCpu, out.wallSeconds);
    if (std::getenv("CORVID_SWEEP_COSTS")) {
      // The 25 built-ins that took the most processor time, and the 25 that
      // waited the longest (their wall time past their processor time).
      for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::pair<double, int32_t>> costs;
        for (int32_t i = 0; i < kMaxCosted; ++i) costs.push_back({pass == 0 ? s.cost[i] : s.costWall[i] - s.cost[i], i});
        std::sort(costs.rbegin(), costs.rend());
        std::printf("  %s:\n", pass == 0 ? "processor seconds" : "seconds waited");
        for (size_t i = 0; i < 25 && costs[i].first > 0.001; ++i) {
          std::printf("  %8.3f s %s\n", costs[i].first, s.costName[costs[i].second]);
        }
      }
    }
    std::fflush(stdout);
    return out;
  }

 private:
  // The child has ended (here, at a fault, when `killed`): a death is a
  // fault, and the next child goes on with the next built-in (the reading of
  // the variables with the next read).
  void Ended(int status, const rusage& usage, bool killed) {
    m_cpu += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    m_ended = Seconds(CLOCK_MONOTONIC);
    m_clock.reset();
    if (m_shared->finished.load()) {
      m_done = true;
      return;
    }
    if (m_shared->endedOnPurpose.exchange(0)) {
      killed = true;  // its fault is written
    }
    if (!killed) {
      AddFaultTo(m_shared, "%s: the process ended (%s %d)", m_shared->current,
                 WIFSIGNALED(status) ? "signal" : "exit status",
                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
    m_item = m_shared->item.load();
    m_list = 0;
    if (m_shared->resumeInList.load()) {
      m_list = m_shared->list.load() + 1;
    } else {
      ++m_item;
    }
    m_done = testpatience::Expired() || m_children > 200;
  }

  const Plan& m_plan;
  Shared* m_shared = nullptr;
  testfiles::TempDir m_root;
  pid_t m_pid = -1;
  int32_t m_item = 0, m_list = 0;
  int64_t m_children = 0;
  bool m_done = false;
  double m_cpu = 0, m_started = 0, m_ended = 0;
  // The running child's step, as last seen.
  std::unique_ptr<ChildClock> m_clock;
  uint64_t m_serial = 0;
  double m_stepCpu = 0;
  int64_t m_stepResident = 0;
  std::deque<Sample> m_window;
};

}  // namespace

std::vector<Outcome> Run(const std::vector<Plan>& plans, int32_t atOnce) {
  // Written once here, not again in each child.
  for (const Plan& plan : plans) gameharness::WriteDataFileAhead(GameSetupOf(plan));
  std::vector<std::unique_ptr<PlanRun>> runs;
  for (const Plan& plan : plans) runs.push_back(std::make_unique<PlanRun>(plan));
  size_t next = 0;
  std::vector<PlanRun*> running;
  while (next < runs.size() || !running.empty()) {
    while (int32_t(running.size()) < std::max(atOnce, 1) && next < runs.size()) {
      PlanRun* run = runs[next++].get();
      if (run->Done()) continue;
      run->Start();
      if (!run->Done()) running.push_back(run);
    }
    for (size_t i = 0; i < running.size();) {
      PlanRun* run = running[i];
      if (run->Poll()) {
        ++i;
        continue;
      }
      if (!run->Done()) run->Start();
      if (run->Done()) {
        running.erase(running.begin() + std::ptrdiff_t(i));
      } else {
        ++i;
      }
    }
    if (!running.empty()) usleep(20000);
  }
  std::vector<Outcome> out;
  for (const auto& run : runs) out.push_back(run->Finish());
  return out;
}

Outcome Run(const Plan& plan) { return Run(std::vector<Plan>{plan}, 1)[0]; }

bool IsDrawing(const char* name) {
  static const char* const kPrefixes[] = {
      "draw_",   "surface_", "shader_", "gpu_",     "texture_", "vertex_",  "matrix_", "camera_",
      "layer_",  "tilemap_", "part_",   "sprite_",  "font_",    "skeleton_", "view_",  "application_surface_",
      "screen_", "gif_",     "d3d_",    "display_", "effect_",  "fx_",      "physics_particle_draw",
      "physics_draw_debug",  "mp_grid_draw", "video_draw", "buffer_get_surface", "buffer_set_surface",
      "string_width", "string_height", "texturegroup_",
  };
  for (const char* p : kPrefixes) {
    if (std::strncmp(name, p, std::strlen(p)) == 0) return true;
  }
  return false;
}

}  // namespace sweep

#undef AddFault
