// The play objects' frame: the game's compiled code run by the runner in
// this process on the null window, GPU and audio devices, one 1280 x 720
// room holding the paddle, 32 balls in flight over a grid of 902 blocks, the
// trails they leave and a fireworks ball rising with its sparks. One
// iteration is one pass of the main loop (input, Step, Draw, the collector's
// step). The baseline is the same pass over the empty room.
//
// The blocks are too hard to break and the rocket is put back below the
// grid between iterations (untimed), so every frame plays the same scene;
// balls lost below the field are replaced. The stage object's damage sweep is
// a plain stand-in (the nine blocks' damage, no recount of the grid): its
// cost belongs to the stage object, not to the play objects.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "DataFile/DataFileChunks.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/GameArt.h"
#include "DataFile/ObjectChunk.h"
#include "DataFile/RoomChunk.h"
#include "DataFile/ScriptChunks.h"
#include "GameCode.h"
#include "GameResources.h"
#include "GameSprites.h"
#include "Base/Base_CommandLine.h"
#include "Object/Object_Class.h"
#include "Run/Run_Main.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_ReportHandlers.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "Run/Run_Services.h"
#include "Run/Run_StartUp.h"
#include "Run/Run_StaticInit.h"
#include "Timing/ManualClock.h"
#include "library/GameScript.h"

namespace game_play_bench {
namespace {

constexpr int32_t kBalls = 32;
constexpr int32_t kBlocks = 902;
constexpr int32_t kColumns = 42;

// ---------------------------------------------------------------------------
// The data file: the game's art, its objects (the play objects and the
// entity base with their events, the others as shells), one room.

struct Row {
  int32_t index;
  const char* name;
  int32_t parent;
};
constexpr Row kRows[] = {
    {kObj_base_entity, "base_entity", -1},
    {kObj_o_ball_trails_fireworks, "o_ball_trails_fireworks", kObj_base_entity},
    {kObj_o_ball_trails, "o_ball_trails", kObj_base_entity},
    {kObj_o_ball, "o_ball", kObj_base_entity},
    {kObj_o_item, "o_item", kObj_base_entity},
    {kObj_o_mask_block, "o_mask_block", -1},
    {kObj_o_paddle_parts, "o_paddle_parts", kObj_base_entity},
    {kObj_o_paddle, "o_paddle", kObj_base_entity},
};

void AddEvents(ObjectEntryFields& object, const std::string& name, const NativeCodeTable& table) {
  const struct {
    int32_t type, subtype;
    const char* suffix;
  } events[] = {{EVENT_CREATE, 0, "Create_0"}, {EVENT_STEP, 0, "Step_0"}, {EVENT_DRAW, 0, "Draw_0"}};
  for (const auto& e : events) {
    const int32_t index = NativeCodeTable_IndexOf(table, ("csl_Object_" + name + "_" + e.suffix).c_str());
    if (index >= 0) object.events.push_back(ObjectEventFields{e.type, e.subtype, index, 1});
  }
}

std::vector<uint8_t> DataFile(const NativeCodeTable& table) {
  DataFileWriter w;
  GameHeaderFields h;
  h.dataVersion = 17;
  h.gameName = "Play Bench";
  h.displayName = "Play Bench";
  h.windowWidth = 1280;
  h.windowHeight = 720;
  h.gameSpeed = 60;
  h.roomOrder = {0};
  writeGameHeader(w, h);
  writeOptions(w, OptionsFields{});
  writeLanguage(w, LanguageFields{});
  writeTags(w, TagsFields{});
  writeFeatures(w, {});
  const GameArtLayout art = writeGameArt(w);
  writeGameFonts(w, art);
  const CompiledScriptChunks scripts = scriptChunksFromCode(table, {"Easing"});
  writeScripts(w, scripts.scripts);
  writeGlobalInit(w, scripts.globalInit);
  CodeLayout layout = writeCode(w, {});
  writeVariables(w, &layout, VariablesFields{});
  writeFunctions(w, layout, {}, true);
  writeGameArtPages(w);

  ObjectChunkFields objects;
  for (int32_t i = 0; i < kGameObjectCount; ++i) objects.add("obj_shell_" + std::to_string(i));
  for (const Row& row : kRows) {
    ObjectEntryFields& o = *objects.entries[static_cast<size_t>(row.index)];
    o.name = row.name;
    o.parent = row.parent;
    AddEvents(o, row.name, table);
  }
  objects.entries[kObj_o_ball]->sprite = kSpr_ball;
  objects.entries[kObj_o_ball_trails]->sprite = kSpr_ball;
  objects.entries[kObj_o_ball_trails_fireworks]->sprite = kSpr_ball_fireworks;
  const GameSpriteInfo* block = GameSprites_Find("spr_mask_block");
  objects.entries[kObj_o_mask_block]->sprite = block ? block->index : kSpr_mask_block;
  writeObjectChunk(w, objects, 17);

  RoomChunkFields rooms;
  RoomEntryFields& room = rooms.add("rm_play");
  room.width = 1280;
  room.height = 720;
  room.speed = 60;
  room.layers.push_back(RoomLayerFields::Instances("Instances", 1, 0, {}));
  writeRoomChunk(w, rooms, 17);
  w.addStringTable();
  return w.build();
}

// ---------------------------------------------------------------------------
// The stage's stand-in and the system singleton's sound effects.

RValue* Silent(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

std::vector<int32_t> s_grid;

// damage_block(column, row, x, y): the nine blocks' damage, each made
// damageable again at once.
RValue* DamageBlock(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv) {
  gs::Ctx c(self, other);
  gs::Args a(argc, argv);
  const int32_t column = a[0].Int(), row = a[1].Int();
  for (int32_t r = row + 1; r >= row - 1; --r) {
    for (int32_t col = column + 1; col >= column - 1; --col) {
      if (r < 0 || col < 0 || col >= kColumns) continue;
      const size_t cell = static_cast<size_t>(r * kColumns + col);
      if (cell >= s_grid.size()) continue;
      const gs::Value block(s_grid[cell]);
      block.CallMethod(c, GS_VAR("damage"));
      block.Set(GS_VAR("isDamaged"), false);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// The game.

class PlayWorld {
 public:
  explicit PlayWorld(bool withPlay) : m_clock(1000000), m_scope(&m_clock) {
    setenv("CORVID_WINDOW", "null", 1);
    setenv("CORVID_GPU", "null", 1);
    setenv("CORVID_AUDIO", "null", 1);
    const NativeCodeTable& game = Game_CodeTable();
    m_data = DataFile(game);
    m_table = game;
    m_table.gameData = m_data.data();
    m_table.gameDataSize = static_cast<uint32_t>(m_data.size());
    Code_SetNativeTable(&m_table);
    Run_InstallReportHandlers();
    g_Runner.exitCode = 0;
    g_Runner.mainThread = std::this_thread::get_id();
    g_Runner.commandLine = {"play-bench"};
    New_Room = kNewRoom_None;
    Runner_StaticInit();
    const char* args[] = {"play-bench"};
    ParseCommandLineArgs(1, args);
    m_ok = Runner_InitSubsystems();
    if (m_ok) Runner_StartUp();
    m_ok = m_ok && g_Runner.exitCode == 0 && Run_IsRunning();
    if (!m_ok) return;
    Mainloop_Process();
    if (withPlay) MakeScene();
  }
  ~PlayWorld() {
    if (Run_IsRunning()) Run_SetRunning(false);
    Run_EndGame();
    Runner_EndFrameWork();
    Runner_Shutdown();
    Run_FreeGameState();
    Runner_StaticRelease();
    Code_SetNativeTable(nullptr);
    Run_InstallServices();
  }
  bool Ok() const { return m_ok && Run_IsRunning(); }

  // Puts the rocket back below the grid and the balls back to 32.
  void Refill() {
    gs::Ctx c(nullptr, nullptr);
    if (!c.Exists(gs::Value(m_rocket)) ||
        c.Call(GS_FN("variable_instance_get"), m_rocket, "_ballMode") != gs::Value(4)) {
      if (c.Exists(gs::Value(m_rocket))) c.Destroy(gs::Value(m_rocket));
      m_rocket = MakeBall(600, 650, -1);
      gs::Value(m_rocket).CallMethod(c, GS_VAR("set_fireworks"));
    }
    gs::Value(m_rocket).Set(GS_VAR("y"), 650);
    gs::Value(m_rocket).Set(GS_VAR("_ballSpeed"), 0.5);
    int32_t balls = c.Call(GS_FN("instance_number"), kObj_o_ball).Int() - 1;
    for (; balls < kBalls; ++balls) MakeBall(400 + m_next.Next(480), 300 + m_next.Next(350), m_next.Next(360));
  }

 private:
  // A deterministic stream of numbers in [0, range).
  struct Stream {
    uint64_t state = 7;
    double Next(double range) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<double>(state >> 40) / static_cast<double>(1u << 24) * range;
    }
  };

  int32_t MakeBall(double x, double y, double degree) {
    gs::Ctx c(nullptr, nullptr);
    const gs::Value ball = c.CreateDepth(x, y, -6000, kObj_o_ball);
    if (degree >= 0) {
      ball.Set(GS_VAR("_degree"), degree);
      ball.Set(GS_VAR("_radian"), c.Call(GS_FN("degtorad"), degree));
    }
    return ball.Int();
  }

  void MakeScene() {
    gs::Ctx c(nullptr, nullptr);
    c.SetGlobal(GS_VAR("IsDrawCollision"), false);
    c.SetGlobal(GS_VAR("IsForceDrawCollision"), false);
    c.SetGlobal(GS_VAR("AreaSelectedIndex"), 0);
    const gs::Value stage = c.CreateDepth(386, 0, -5000, kObj_o_stage_data);
    stage.Set(GS_VAR("damage_block"), gs::Value::Method(DamageBlock, stage.Object()));
    stage.Set(GS_VAR("play_se"), gs::Value::Method(Silent, stage.Object()));
    c.SetGlobal(GS_VAR("System"), stage);
    const gs::Value paddle = c.CreateDepth(640, 700, -6000, kObj_o_paddle);
    paddle.CallMethod(c, GS_VAR("enable"));
    paddle.CallMethod(c, GS_VAR("enable_paddle"));
    s_grid.clear();
    for (int32_t i = 0; i < kBlocks; ++i) {
      const int32_t column = i % kColumns, row = i / kColumns;
      const gs::Value block = c.CreateDepth(386 + column * 12, row * 12, -5010, kObj_o_mask_block);
      block.Set(GS_VAR("xIndex"), column);
      block.Set(GS_VAR("yIndex"), row);
      block.CallMethod(c, GS_VAR("set_hit_point"), 1e9);
      s_grid.push_back(block.Int());
    }
    Refill();
    // Into the steady state: every ball has its 20 trails, the rocket its sparks.
    for (int i = 0; i < 40; ++i) {
      Mainloop_Process();
      Refill();
    }
  }

  ManualClock m_clock;
  ScopedClockSource m_scope;
  std::vector<uint8_t> m_data;
  NativeCodeTable m_table;
  bool m_ok = false;
  int32_t m_rocket = -1;
  Stream m_next;
};

void RunFrames(benchmark::State& state, bool withPlay) {
  PlayWorld world(withPlay);
  if (!world.Ok()) {
    state.SkipWithError("the game did not start");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(Mainloop_Process());
    state.PauseTiming();
    if (withPlay) world.Refill();
    state.ResumeTiming();
  }
  gs::Ctx c(nullptr, nullptr);
  state.counters["balls"] = c.Call(GS_FN("instance_number"), kObj_o_ball).Real();
  state.counters["trails"] = c.Call(GS_FN("instance_number"), kObj_o_ball_trails).Real();
  state.counters["sparks"] = c.Call(GS_FN("instance_number"), kObj_o_ball_trails_fireworks).Real();
  state.counters["blocks"] = c.Call(GS_FN("instance_number"), kObj_o_mask_block).Real();
}

}  // namespace

// One frame of play: 32 balls and a rocket over 902 blocks.
static void BM_GamePlayFrame(benchmark::State& state) { RunFrames(state, true); }
BENCHMARK(BM_GamePlayFrame)->Unit(benchmark::kMillisecond);

// The same pass over the empty room.
static void BM_GamePlayEmptyFrame(benchmark::State& state) { RunFrames(state, false); }
BENCHMARK(BM_GamePlayEmptyFrame)->Unit(benchmark::kMillisecond);

}  // namespace game_play_bench
