// The game in this process for tests: data file, code table, start-up,
// frames, input and the recorded drawing.
#include "game/GameHarness.h"

#include <unistd.h>

#include <climits>
#include <map>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <tuple>
#include <utility>

#include "Base/Base_Console.h"
#include "Base/Base_Random.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Variable.h"
#include "DataFile/DataFileChunks.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/GameArt.h"
#include "DataFile/ObjectChunk.h"
#include "DataFile/RoomChunk.h"
#include "DataFile/SDFShaders.h"
#include "DataFile/ScriptChunks.h"
#include "DataFile/ShaderChunk.h"
#include "DataFile/SoundChunks.h"
#include "GPU/recording/GPU_Recording.h"
#include "GameCode.h"
#include "GameSounds.h"
#include "GameSprites.h"
#include "GameResources.h"
#include "Base/Base_CommandLine.h"
#include "Base/Base_SaveArea.h"
#include "Graphics/Graphics_Draw.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "IO/IO_Input.h"
#include "Object/Object_Instance.h"
#include "Run/Run_Main.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_ReportHandlers.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "Run/Run_Services.h"
#include "Run/Run_StartUp.h"
#include "Run/Run_StaticInit.h"
#include "Sound/Sound_Interface.h"
#include "Sound/Sound_System.h"
#include "Timing/ManualClock.h"
#include "Variable/Variable_BuiltIn.h"
#include "Window/Window.h"
#include "Window/null/Window_Null.h"
#include "shell/TestFiles.h"
#include "support/CaptureConsoles.h"
#include "support/EnvGuard.h"

namespace gameharness {

// ---------------------------------------------------------------------------
// Failures

namespace {

// Shared by the whole process and not tied to one Game: a handler set once receives the failures
// of games started later too. While it is null, Fail writes to stderr.
FailureHandler s_failureHandler = nullptr;

// A message built with <<.
struct Say {
  std::ostringstream out;
  // Returning Say& lets callers write Fail(Say() << x): the temporary comes back as an lvalue,
  // which Fail's non-const reference can bind to, and it lives until the call is over.
  template <class T>
  Say& operator<<(const T& x) {
    out << x;
    return *this;
  }
};

// Reports and returns; it neither throws nor stops the game. A caller that cannot go on must
// return a value of its own afterwards.
void Fail(Say& said) {
  const std::string text = said.out.str();
  if (s_failureHandler) {
    s_failureHandler(text);
  } else {
    std::fprintf(stderr, "game harness: %s\n", text.c_str());
  }
}

}  // namespace

void SetFailureHandler(FailureHandler handler) { s_failureHandler = handler; }

// ---------------------------------------------------------------------------
// Value

double Value::Real() const {
  // Kinds without a number, such as strings and undefined, give NaN. Callers lean on that: NaN
  // fails x >= 0 and is caught by isnan, so a missing result turns into -4 in Find and Create. An
  // int64 beyond 2^53 may be rounded.
  switch (RValue_GetKind(&m_v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return m_v.val;
    case VALUE_INT32: return m_v.v32;
    case VALUE_INT64: return static_cast<double>(m_v.v64);
    case VALUE_REF: return RValue_RefIndex(&m_v);
    default: return std::nan("");
  }
}

// Undefined counts as false before RValue_ToBool is asked to convert it.
bool Value::Truth() const { return !IsUndefined() && RValue_ToBool(&m_v); }

std::string Value::Text() const {
  switch (RValue_GetKind(&m_v)) {
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_BOOL: return m_v.val > 0.5 ? "true" : "false";
    // The quotes keep text apart from numbers in failure messages: the string 3 prints with
    // quotes, the real 3 without.
    case VALUE_STRING: return std::string("\"") + RValue_GetCString(&m_v) + "\"";
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: {
      char text[64];
      // Seventeen significant digits tell any two doubles apart: 3 prints as 3, but 0.1 prints as
      // 0.10000000000000001.
      std::snprintf(text, sizeof text, "%.17g", Real());
      return text;
    }
    default: return RValue_KindName(&m_v);
  }
}

namespace {

// ---------------------------------------------------------------------------
// The data file

constexpr int kDataVersion = 17;
// Placed instances count up from here, in the order in which WriteDataFile places them.
constexpr int32_t kFirstInstanceId = 100001;

// The game's objects, in object-index order.
struct ObjectRow {
  std::string name;
  int32_t parent = -1;
  int32_t sprite = -1;
  bool visible = true;
  bool persistent = false;
};
std::vector<ObjectRow> GameObjectRows() {
  std::vector<ObjectRow> rows;
  for (const GameObjectRow& r : GameResources_Objects()) rows.push_back({r.name, r.parent, r.sprite, r.visible, r.persistent});
  return rows;
}

// Event names of compiled handlers and their event types.
struct EventName {
  const char* name;
  int32_t type;
};
// The names must match the <Event> part of a handler's name exactly. A handler whose event is not
// in the table is passed over by EventsOf without a message, so a misspelt test handler simply
// does not run.
constexpr EventName kEventNames[] = {
    {"Create", 0}, {"Destroy", 1},  {"Alarm", 2},    {"Step", 3},       {"Collision", 4},
    {"Keyboard", 5}, {"Mouse", 6},  {"Other", 7},    {"Draw", 8},       {"KeyPress", 9},
    {"KeyRelease", 10}, {"CleanUp", 12}, {"Gesture", 13}, {"PreCreate", 14},
};

// The object's events: every entry named csl_Object_<object>_<Event>_<n>.
std::vector<ObjectEventFields> EventsOf(const std::string& object, const std::vector<NativeCodeEntry>& code) {
  // For the object test_gui_bar, the entry csl_Object_test_gui_bar_Draw_64 leaves Draw_64 after
  // the prefix, which gives event type 8 and number 64.
  const std::string prefix = "csl_Object_" + object + "_";
  std::vector<ObjectEventFields> events;
  for (size_t i = 0; i < code.size(); ++i) {
    const std::string_view name = code[i].name;
    if (name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = name.substr(prefix.size());
    const size_t cut = rest.find('_');
    // Just one underscore may remain. The prefix of an object "door" also fits
    // csl_Object_door_left_Create_0, but the rest, left_Create_0, has two, so the handler is left
    // to the object "door_left".
    if (cut == std::string_view::npos || rest.find('_', cut + 1) != std::string_view::npos) continue;
    const std::string_view event = rest.substr(0, cut);
    const std::string number(rest.substr(cut + 1));
    // Checked before std::stoi, which would throw on an empty number or on one that starts with a
    // letter.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const EventName& e : kEventNames) {
      // The event stores the entry's position in the code list. The file is therefore valid just
      // with a table that lists the same entries in the same order, which is why Start builds its
      // table from the list it passed here.
      if (event == e.name) events.push_back(ObjectEventFields{e.type, std::stoi(number), static_cast<int32_t>(i), 1});
    }
  }
  return events;
}

// Builds the whole data file in memory. Some writers return a layout that later ones take (art for
// the fonts, code for the variables and functions), so those calls cannot be reordered freely.
// firstTestObject receives the index at which the setup's own objects begin.
std::vector<uint8_t> WriteDataFile(const GameSetup& setup, const std::vector<NativeCodeEntry>& code,
                                   int32_t* firstTestObject) {
  DataFileWriter w;
  GameHeaderFields h;
  h.dataVersion = kDataVersion;
  h.configName = "Default";
  h.gameName = "Corvid Test";
  h.displayName = "Corvid Test";
  h.windowWidth = setup.roomWidth;
  h.windowHeight = setup.roomHeight;
  h.gameSpeed = 60;
  h.roomOrder = {0};
  // Room 0 is rm_test and the extra rooms are 1 to extraRooms, matching the order in which they
  // are added to the room chunk below.
  for (int32_t i = 1; i <= setup.extraRooms; ++i) h.roomOrder.push_back(i);
  // Instances made at run time are numbered after the room's own.
  h.lastInstanceId = kFirstInstanceId + 1 + static_cast<int32_t>(setup.instances.size());
  writeGameHeader(w, h);
  writeOptions(w, OptionsFields{});
  writeLanguage(w, LanguageFields{});
  writeTags(w, TagsFields{});
  writeFeatures(w, {});
  if (setup.sounds) {
    SoundChunkFields sounds;
    std::vector<std::optional<std::vector<uint8_t>>> data;
    for (const GameSoundRow& row : GameResources_Sounds()) {
      SoundEntryFields e;
      e.fileName = std::string(row.name) + ".wav";
      e.kind = 101;
      e.volume = 1.0f;
      e.audioGroup = 0;
      // dataIndex comes from the row while the sound bytes are appended in loop order, so the two
      // agree as long as the rows are listed by index.
      e.dataIndex = row.index;
      sounds.entries.push_back(e);
      data.push_back(GameSounds_Wav(row));
    }
    writeSoundChunk(w, sounds);
    writeAudioGroupChunk(w, {"audiogroup_default"});
    writeAudioDataChunk(w, data);
  }
  const GameArtLayout art = writeGameArt(w);
  ShaderChunkFields shaders;
  addSDFShaders(shaders);
  writeShaderChunk(w, shaders);
  writeGameFonts(w, art);
  // The code chunk is given no entries: the objects' events refer to native functions in the code
  // table instead.
  CodeLayout layout = writeCode(w, {});
  writeVariables(w, &layout, VariablesFields{});
  writeFunctions(w, layout, {}, true);
  writeGameArtPages(w);

  ObjectChunkFields objects;
  std::optional<int32_t> singleton;
  for (const ObjectRow& row : GameObjectRows()) {
    ObjectEntryFields& o = objects.add(row.name);
    o.parent = row.parent;
    o.sprite = row.sprite;
    o.visible = row.visible;
    o.persistent = row.persistent;
    o.events = EventsOf(row.name, code);
    // Remembered by position, as the room refers to objects by index. If no object has this name,
    // the room starts with just the setup's instances.
    if (row.name == "singleton_system") singleton = static_cast<int32_t>(objects.entries.size() - 1);
  }
  *firstTestObject = static_cast<int32_t>(objects.entries.size());
  // Test objects follow the game's own, so adding them leaves the game's object indices as they
  // were; the n-th one has index firstTestObject + n.
  for (const TestObject& t : setup.testObjects) {
    ObjectEntryFields& o = objects.add(t.name);
    o.parent = t.parent;
    o.sprite = t.sprite;
    o.visible = t.visible;
    o.persistent = t.persistent;
    o.events = EventsOf(t.name, code);
  }
  writeObjectChunk(w, objects, kDataVersion);

  RoomChunkFields rooms;
  RoomEntryFields& room = rooms.add("rm_test");
  room.width = setup.roomWidth;
  room.height = setup.roomHeight;
  room.speed = 60;
  room.colour = setup.roomColour;
  std::vector<int32_t> onLayer;
  int32_t id = kFirstInstanceId;
  // Records an instance in the room and the same id on its layer, so the two lists stay in step.
  // With the singleton and two setup instances the ids are 100001, 100002 and 100003, and the
  // header's lastInstanceId is 100004.
  auto place = [&](int32_t object, int32_t x, int32_t y) {
    room.instances.push_back(RoomInstanceFields::Placed(object, id, x, y));
    onLayer.push_back(id++);
  };
  if (singleton) place(*singleton, 0, 0);
  for (const PlacedInstance& p : setup.instances) place(p.object, p.x, p.y);
  room.layers.push_back(RoomLayerFields::Instances("Instances", 1, 0, onLayer));
  for (int32_t i = 1; i <= setup.extraRooms; ++i) {
    RoomEntryFields& empty = rooms.add("rm_empty_" + std::to_string(i));
    empty.width = setup.roomWidth;
    empty.height = setup.roomHeight;
    empty.speed = 60;
    empty.colour = setup.roomColour;
    empty.layers.push_back(RoomLayerFields::Instances("Instances", 1, 0, {}));
  }
  writeRoomChunk(w, rooms, kDataVersion);
  // The script files' registrars (csl_GlobalScript_*) run before the first room.
  NativeCodeTable table;
  // This local table borrows the list's memory and serves just to find the global scripts; the one
  // the engine runs on is built in Start.
  table.entries = code.data();
  table.count = static_cast<uint32_t>(code.size());
  const std::vector<int32_t> globalInit = scriptChunksFromCode(table).globalInit;
  if (!globalInit.empty()) writeGlobalInit(w, globalInit);
  w.addStringTable();
  return w.build();
}

// Writing the game's art takes a third of a second: a file is written once
// per process for each distinct setup.
std::vector<uint8_t> CachedDataFile(const GameSetup& setup, const std::vector<NativeCodeEntry>& code,
                                    int32_t* firstTestObject) {
  // The key has to name everything WriteDataFile reads from the setup. A new setup field that
  // changes the file but is left out here would hand a test the bytes of another setup.
  std::string key = std::to_string(setup.roomColour) + "," + std::to_string(setup.extraRooms) + "," +
                    std::to_string(setup.roomWidth) + "x" + std::to_string(setup.roomHeight) +
                    (setup.sounds ? ",sounds" : "");
  // Names are enough here: the file holds positions in the code list and no function pointers. Two
  // tests with equal names but different functions can share the bytes, as the pointers come from
  // each Game's own table.
  for (const NativeCodeEntry& e : code) key += std::string("|") + e.name;
  for (const TestObject& t : setup.testObjects) {
    key += "|" + t.name + "," + std::to_string(t.parent) + "," + std::to_string(t.sprite) + "," +
           std::to_string(t.visible) + std::to_string(t.persistent);
  }
  for (const PlacedInstance& p : setup.instances) {
    key += "|" + std::to_string(p.object) + "@" + std::to_string(p.x) + "," + std::to_string(p.y);
  }
  struct Written {
    std::vector<uint8_t> bytes;
    int32_t firstTestObject;
  };
  // Entries stay until the process ends. Callers get a copy of the bytes, so a Game can keep and
  // use its own without touching the cached ones.
  static std::map<std::string, Written> s_files;
  auto found = s_files.find(key);
  if (found == s_files.end()) {
    Written w;
    w.bytes = WriteDataFile(setup, code, &w.firstTestObject);
    found = s_files.emplace(key, std::move(w)).first;
  }
  *firstTestObject = found->second.firstTestObject;
  return found->second.bytes;
}

// The game's code table with the test's entries after it, as Start joins them.
std::vector<NativeCodeEntry> JoinedCode(const GameSetup& setup) {
  const NativeCodeTable& game = Game_CodeTable();
  // The game's entries keep their positions because the test's are appended; the first test entry
  // sits at game.count, which Start stores in m_firstTestCode.
  std::vector<NativeCodeEntry> code(game.entries, game.entries + game.count);
  code.insert(code.end(), setup.testCode.begin(), setup.testCode.end());
  return code;
}

// A fatal script error ends the process in the runner; in a test it unwinds
// to the harness call that ran the game's code.
struct GameEnded {
  int32_t code;
};

// Negative ids, such as the -4 that Find and Create return for nothing, become a null instance
// without a lookup.
CInstance* InstanceOf(int32_t id) { return id < 0 ? nullptr : Instance_FindById(id); }

}  // namespace

// Runs without Guarded, so a script error or an exit in the built-in is thrown on to the caller.
// Game's methods wrap it where they want that turned into a failure. An unknown name is reported
// and gives undefined.
Value CallBuiltin(const char* name, CInstance* self, const std::vector<Value>& args) {
  Value result;
  int32_t index = -1;
  if (!Function_Find(name, &index)) {
    Fail(Say() << "no built-in " << name);
    return result;
  }
  // The engine takes pointers to mutable values, so the constant arguments are copied. The copy is
  // complete before argv is filled; growing it afterwards would leave the pointers dangling.
  std::vector<Value> held(args);
  std::vector<RValue*> argv;
  for (Value& v : held) argv.push_back(&v.Raw());
  Function_CallByIndex(self, self, &result.Raw(), static_cast<int32_t>(argv.size()), index, argv.data());
  return result;
}

// Fills the cache so that a later Start with an equal setup skips the slow writing. It joins the
// code as Start does because the entries' names are part of the key. A setup with its own data
// file needs nothing written.
void WriteDataFileAhead(const GameSetup& setup) {
  if (!setup.dataFile.empty()) return;
  int32_t firstTestObject = 0;
  CachedDataFile(setup, JoinedCode(setup), &firstTestObject);
}

// ---------------------------------------------------------------------------
// Session: what a running game holds beside the engine's globals.

struct Game::Session {
  testfiles::TempDir saveArea;
  std::optional<testsupport::EnvGuard> window, gpu, audio, data, config;
  ManualClock clock{1000000};
  // Declared after the clock it points to, so that it is destroyed first. It stays empty when the
  // setup asks for the real clock.
  std::optional<ScopedClockSource> clockSource;
  // The null audio device follows the clock on its own thread; after each
  // frame the harness waits until it has played up to the frame's time, so
  // that the sounds' ends reach the game at the same frame in every run.
  // Cleared should the device ever stop following.
  bool settleAudio = true;
  CaptureConsoles consoles;
  // Stays empty if getcwd failed, and Stop then leaves the working directory alone.
  std::string cwd;
};

// Out of line: the session type is complete only here (a test that holds a
// Game and is compiled before this file in its batch could not destroy it).
Game::Game() = default;

Game::~Game() { Stop(); }

// Runs game code for the public methods and turns an exit, a script error or a silent end into one
// reported failure.
template <class F>
void Game::Guarded(const char* what, F&& run) {
  // Once the game has ended, later calls do nothing, so one error does not set off a string of
  // others; their results stay undefined. m_running remains true, so that Stop still shuts the
  // engine down.
  if (!m_running || m_ended) return;
  try {
    run();
  } catch (const GameEnded& e) {
    Fail(Say() << "the game ended with exit code " << e.code << " in " << what << ":\n" << Output());
    m_ended = true;
    return;
  } catch (const TGCSLException& e) {
    // A script error in code a test called directly (a method, a built-in):
    // the runner would report it as unhandled and end.
    const Value message = CallBuiltin("variable_struct_get", nullptr, {Value::Of(e.value), "longMessage"});
    Fail(Say() << "script error in " << what << ": " << message.Text() << "\n" << Output());
    m_ended = true;
    return;
  }
  // An error report that ends the game without reaching the exit.
  if (!Run_IsRunning()) {
    Fail(Say() << "the game ended in " << what << ":\n" << Output());
    m_ended = true;
  }
}

bool Game::Start(const GameSetup& setup) {
  // Has to come before m_code and m_data are replaced: the engine's table points into both until
  // Stop takes it away.
  Stop();
  m_error.clear();
  const NativeCodeTable& game = Game_CodeTable();
  m_code = JoinedCode(setup);
  m_firstTestCode = static_cast<int32_t>(game.count);
  if (setup.dataFile.empty()) {
    m_data = CachedDataFile(setup, m_code, &m_firstTestObject);
  } else {
    std::ifstream in(setup.dataFile, std::ios::binary);
    m_data.assign(std::istreambuf_iterator<char>(in), {});
    m_firstTestObject = -1;
    if (m_data.empty()) {
      // Returns before the environment or the engine is touched, so there is nothing to undo.
      m_error = "no data file at " + setup.dataFile;
      return false;
    }
  }
  m_table = std::make_unique<NativeCodeTable>();
  // The table owns none of this memory. m_code and m_data must not grow or be reassigned while the
  // game runs.
  m_table->entries = m_code.data();
  m_table->count = static_cast<uint32_t>(m_code.size());
  m_table->variables = game.variables;
  m_table->functions = game.functions;
  m_table->variableCount = game.variableCount;
  m_table->gameData = m_data.data();
  m_table->gameDataSize = static_cast<uint32_t>(m_data.size());

  m_session = std::make_unique<Session>();
  Session& s = *m_session;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd)) s.cwd = cwd;
  s.window.emplace("CORVID_WINDOW", !setup.window.empty() ? setup.window.c_str() : "null");
  // A named GPU wins over recordDraws: with gpu set to gl and recordDraws on, the device is gl and
  // Recording returns null.
  s.gpu.emplace("CORVID_GPU", !setup.gpu.empty() ? setup.gpu.c_str() : setup.recordDraws ? "recording" : "null");
  s.audio.emplace("CORVID_AUDIO", "null");
  s.data.emplace("XDG_DATA_HOME", !setup.dataHome.empty() ? setup.dataHome.c_str() : s.saveArea.file("data").c_str());
  s.config.emplace("XDG_CONFIG_HOME", s.saveArea.file("config").c_str());
  if (setup.realClock) {
    s.settleAudio = false;
  } else {
    s.clockSource.emplace(&s.clock);
  }
  // The save area follows this run's data home, not the one an earlier game
  // in this process settled on.
  LoadSave_SetSavePrePend(nullptr);

  Code_SetNativeTable(m_table.get());
  Run_InstallReportHandlers();
  // Installed before the subsystems start, so that an exit during start-up also unwinds to the
  // harness and does not end the test process.
  Runtime_SetExitHook([](int32_t code) { throw GameEnded{code}; });
  g_Runner.exitCode = 0;
  g_Runner.mainThread = std::this_thread::get_id();
  g_Runner.commandLine = {"corvid-game-test"};
  g_Runner.commandLine.insert(g_Runner.commandLine.end(), setup.arguments.begin(), setup.arguments.end());
  Window_ClearPostedQuit();
  New_Room = kNewRoom_None;
  Runner_StaticInit();
  // The input state of an earlier game in this process (a button it left
  // held) is not this one's.
  IO_ResetState();
  std::vector<const char*> args = {"corvid-game-test"};
  for (const std::string& a : setup.arguments) args.push_back(a.c_str());
  ParseCommandLineArgs(static_cast<int>(args.size()), args.data());
  m_running = true;  // from here on Stop has a run to end
  if (!Runner_InitSubsystems()) {
    m_error = "the subsystems did not start";
    Stop();
    return false;
  }
  try {
    Runner_StartUp();
  } catch (const GameEnded& e) {
    g_Runner.exitCode = e.code;
  }
  if (g_Runner.exitCode != 0 || !Run_IsRunning()) {
    // The message is put together before Stop, which destroys the session that holds the console
    // text.
    m_error = "the game did not start (exit code " + std::to_string(g_Runner.exitCode) + "):\n" + s.consoles.text;
    Stop();
    return false;
  }
  // One frame, as the runner's first: the input side takes its start from
  // it, so input injected from here on is seen by the next frame.
  Frames(1);
  // Seeded after start-up and the first frame, so the random numbers those used up do not shift
  // the sequence the test sees. The injected seed stays in place until Stop clears it.
  Random_SetSeed(setup.seed);
  Random_InjectSeed(setup.seed);
  m_mouseX = m_mouseY = 0;
  // Drops what the first frame drew, so a test's recording begins with its own frames.
  ClearDraws();
  return true;
}

void Game::Stop() {
  if (!m_running) return;
  // After a fatal error (which the runner ends the process on) the frame was
  // left half done: the shutdown runs with errors only noted, and the render
  // targets the frame had pushed popped.
  const bool ended = m_ended;
  // Cleared before the shutdown, so that a nested Stop returns at once and Guarded runs nothing
  // more. m_ended is copied first because the shutdown still depends on it.
  m_running = false;
  m_ended = false;
  if (ended) {
    g_RuntimeSuppressErrors = true;
    while (Surface_GetStackDepth() > 0 && Surface_ResetTarget()) {
    }
  }
  try {
    if (Run_IsRunning()) Run_SetRunning(false);
    Run_EndGame();
    Runner_EndFrameWork();
    Window_PostQuit();
    Runner_Shutdown();
  } catch (...) {
    Fail(Say() << "the game's shutdown ended with an error:\n" << Output());
  }
  New_Room = kNewRoom_None;
  Random_ClearInjectedSeed();
  // Removed after the shutdown, so that an exit called while shutting down is still caught above.
  Runtime_SetExitHook(nullptr);
  g_RuntimeSuppressErrors = false;
  Run_FreeGameState();
  Runner_StaticRelease();
  Code_SetNativeTable(nullptr);
  Run_InstallServices();
  if (!m_session->cwd.empty() && ::chdir(m_session->cwd.c_str()) != 0) Fail(Say() << "cannot go back to " << m_session->cwd);
  // Comes last: the steps before it still need the saved directory and, for their failure
  // messages, the console text.
  m_session.reset();
}

void Game::Frames(int count) {
  // The main loop pumps the window's messages between passes: what a test
  // injected before the call is handed to the game before the frame.
  for (int i = 0; i < count && m_running && !m_ended; ++i) {
    Guarded("a frame", [] {
      ProcessMessages();
      Mainloop_Process();
    });
    SettleAudio();
  }
}

void Game::SettleAudio() {
  Session& s = *m_session;
  // With "-noaudio" the device still runs, but nothing it does reaches the game.
  if (!s.settleAudio || !Audio_IsInitialised() || !Audio_IsAvailable()) return;
  // Two minutes in microseconds (120,000,000). If the wait runs out, settling is switched off, so
  // the test fails once and does not wait again after every frame.
  constexpr int64_t kGenerousUs = 2 * 60 * 1000 * 1000LL;
  if (!s.clock.WaitForWaiters(1, kGenerousUs)) {
    s.settleAudio = false;
    Fail(Say() << "the null audio device stopped following the clock");
  }
}

void Game::Inject(int kind, int x, int y, int button, int wheel) {
  // The cast gives null for any other kind of window; input can be injected into the null window
  // alone. The event reaches the game when Frames next pumps the messages.
  auto* window = dynamic_cast<WindowNull*>(Window_GetBackend());
  if (!window) {
    Fail(Say() << "the game does not run on the null window");
    return;
  }
  WindowEvent e;
  e.kind = static_cast<WindowEventKind>(kind);
  e.x = x;
  e.y = y;
  e.button = button;
  e.wheelY = wheel;
  window->InjectEvent(e);
}

void Game::MouseMove(int x, int y) {
  // Kept because button and wheel events carry a position too: a press lands where the last
  // MouseMove went, or at 0, 0 if there was none since Start.
  m_mouseX = x;
  m_mouseY = y;
  Inject(static_cast<int>(WindowEventKind::MouseMove), x, y, 0, 0);
}
void Game::MouseDown(int button) {
  Inject(static_cast<int>(WindowEventKind::MouseButtonDown), m_mouseX, m_mouseY, button, 0);
}
void Game::MouseUp(int button) { Inject(static_cast<int>(WindowEventKind::MouseButtonUp), m_mouseX, m_mouseY, button, 0); }
void Game::Wheel(int notches) {
  constexpr int kWheelDelta = 120;
  // One notch is 120 units, so 2 notches send 240 and -1 sends -120.
  Inject(static_cast<int>(WindowEventKind::MouseWheel), m_mouseX, m_mouseY, 0, notches * kWheelDelta);
}

void Game::KeyDown(int key) {
  auto* window = dynamic_cast<WindowNull*>(Window_GetBackend());
  if (!window) {
    Fail(Say() << "the game does not run on the null window");
    return;
  }
  WindowEvent e;
  e.kind = WindowEventKind::KeyDown;
  e.key = key;
  window->InjectEvent(e);
}

void Game::KeyUp(int key) {
  auto* window = dynamic_cast<WindowNull*>(Window_GetBackend());
  if (!window) {
    Fail(Say() << "the game does not run on the null window");
    return;
  }
  WindowEvent e;
  e.kind = WindowEventKind::KeyUp;
  e.key = key;
  window->InjectEvent(e);
}

int32_t Game::Find(const char* objectName, int n) {
  const Value object = CallBuiltin("asset_get_index", nullptr, {objectName});
  // Written as a negated test so that NaN is turned away as well; Real() < 0 would let it through.
  if (!(object.Real() >= 0)) return -4;
  const Value id = CallBuiltin("instance_find", nullptr, {object, n});
  return std::isnan(id.Real()) ? -4 : static_cast<int32_t>(id.Real());
}

std::string Game::MethodName(const Value& method) const {
  if (RValue_GetKind(&method.Raw()) != VALUE_OBJECT) return "";
  const TGObjectBase* object = method.Raw().pObj;
  if (!object || object->m_kind != OBJECT_KIND_SCRIPTREF) return "";
  const auto fn = reinterpret_cast<PFUNC_Code>(static_cast<const CScriptRef*>(object)->m_function);
  for (const NativeCodeEntry& e : m_code) {
    // Compares function addresses, so if two entries share a function the earlier name is
    // returned. A value that is not a script reference gives an empty name.
    if (e.fn == fn) return e.name;
  }
  return "";
}

int32_t Game::Create(int32_t object, double x, double y, double depth) {
  Value id;
  Guarded("instance_create_depth", [&] { id = CallBuiltin("instance_create_depth", nullptr, {x, y, depth, object}); });
  // If the game has ended or the creation fails, id stays undefined, reads as NaN and becomes -4.
  return std::isnan(id.Real()) ? -4 : static_cast<int32_t>(id.Real());
}

void Game::Destroy(int32_t id) {
  Guarded("instance_destroy", [&] { CallBuiltin("instance_destroy", InstanceOf(id), {id}); });
}

CInstance* Game::Instance(int32_t id) const { return InstanceOf(id); }

bool Game::Exists(int32_t id) const { return CallBuiltin("instance_exists", nullptr, {id}).Truth(); }

Value Game::Get(int32_t id, const char* name) {
  Value out;
  Guarded(name, [&] { out = CallBuiltin("variable_instance_get", nullptr, {id, name}); });
  return out;
}

void Game::Set(int32_t id, const char* name, const Value& value) {
  Guarded(name, [&] { CallBuiltin("variable_instance_set", nullptr, {id, name, value}); });
}

Value Game::Call(int32_t id, const char* name, std::initializer_list<Value> args) {
  return Call(id, name, std::vector<Value>(args));
}

Value Game::Call(int32_t id, const char* name, const std::vector<Value>& args) {
  Value result;
  // Without this check, a call after the game's end would read an undefined callee and wrongly
  // report that the method is missing.
  if (!Running()) return result;
  Value callee = Get(id, name);
  if (callee.IsUndefined()) {
    Fail(Say() << "instance " << id << " holds no method " << name);
    return result;
  }
  CInstance* self = InstanceOf(id);
  std::vector<Value> held(args);
  std::vector<RValue*> argv;
  for (Value& v : held) argv.push_back(&v.Raw());
  Guarded(name, [&] {
    Method_CallDynamic(self, self, &result.Raw(), static_cast<int32_t>(argv.size()), &callee.Raw(), argv.data());
  });
  return result;
}

Value Game::Builtin(const char* name, std::initializer_list<Value> args, int32_t selfId) {
  Value out;
  const std::vector<Value> held(args);
  Guarded(name, [&] { out = CallBuiltin(name, InstanceOf(selfId), held); });
  return out;
}

Value Game::BuiltinVariable(const char* name, int32_t selfId) {
  Value out;
  const int32_t index = Variable_BuiltIn_Find(name);
  // Looked up outside Guarded, so a misspelt name is reported even after the game has ended.
  if (index < 0) {
    Fail(Say() << "no built-in variable " << name);
    return out;
  }
  Guarded(name, [&] { Variable_BuiltIn_Get(InstanceOf(selfId), index, kArrayIndexNone, &out.Raw()); });
  return out;
}

Value Game::Global(const char* name) {
  Value out;
  Guarded(name, [&] {
    // A global that does not exist gives undefined, as does one that holds undefined; a test
    // cannot tell them apart here.
    if (CallBuiltin("variable_global_exists", nullptr, {name}).Truth()) out = CallBuiltin("variable_global_get", nullptr, {name});
  });
  return out;
}

GPURecording* Game::Recording() const { return m_running ? dynamic_cast<GPURecording*>(GR_D3D_GetDevice()) : nullptr; }

void Game::ClearDraws() {
  if (GPURecording* rec = Recording()) {
    // Vertices still waiting in the batch belong to the past. Flushed after the clearing, they
    // would turn up in the next recording.
    VertexBuilder_Flush();
    rec->ClearRecording();
  }
}

std::vector<DrawnVertex> Game::DrawnVertices() const {
  std::vector<DrawnVertex> out;
  GPURecording* rec = Recording();
  if (!rec) return out;
  VertexBuilder_Flush();
  // The room draws into the application surface; shapes sample the white texture.
  uint32_t surface = 0, white = 0;
  const D3DTexture* target = Texture_GetNativeTexture(Surface_GetTexture(g_ApplicationSurface));
  if (target && target->gpu) surface = target->gpu->texture.id;
  if (const D3DTexture* w = GR_D3D_GetWhiteTexture(); w && w->gpu) white = w->gpu->texture.id;
  for (const GPURecordedDraw& d : rec->Draws()) {
    // The copy of the application surface to the window is not the room's drawing.
    if (d.targets.count < 1 || d.targets.colour[0].id != surface) continue;
    // Told by the texture alone: whatever samples something other than the white texture counts as
    // textured, which is how DrawnQuads leaves the plain shapes out.
    const bool textured = d.textures[0].id != white;
    for (uint32_t i = 0; i < d.count; ++i) {
      float pos[4], colour[4];
      if (!d.ReadElement(i, GPUSemantic::Position, 0, pos) || !d.ReadElement(i, GPUSemantic::Colour, 0, colour)) continue;
      out.push_back(DrawnVertex{pos[0], pos[1], colour[0], colour[1], colour[2], colour[3], textured});
    }
  }
  return out;
}

std::vector<DrawnQuad> Game::DrawnQuads() const {
  std::vector<DrawnQuad> out;
  std::vector<DrawnVertex> textured;
  for (const DrawnVertex& v : DrawnVertices()) {
    if (v.textured) textured.push_back(v);
  }
  // Quads are two triangles of a list: six vertices each.
  for (size_t i = 0; i + 6 <= textured.size(); i += 6) {
    // The bounds start at the first vertex and grow over the six. The colour is the first
    // vertex's, so a gradient across the quad does not show.
    DrawnQuad q{textured[i].x, textured[i].y, textured[i].x, textured[i].y,
                textured[i].r, textured[i].g, textured[i].b, textured[i].a};
    for (size_t k = i; k < i + 6; ++k) {
      q.left = std::min(q.left, textured[k].x);
      q.right = std::max(q.right, textured[k].x);
      q.top = std::min(q.top, textured[k].y);
      q.bottom = std::max(q.bottom, textured[k].y);
    }
    out.push_back(q);
  }
  return out;
}

const std::string& Game::Output() const {
  // Static, so that the returned reference stays valid without a session. A reference to a running
  // game's text ends with Stop; copy it to keep it.
  static const std::string kNone;
  return m_session ? m_session->consoles.text : kNone;
}

void Game::ClearOutput() {
  if (m_session) m_session->consoles.text.clear();
}

}  // namespace gameharness
