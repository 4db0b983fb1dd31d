// The ordered start states of the engine's globals and their releases.
#include "Run/Run_StaticInit.h"

#include "Base/Base_Random.h"
#include "Code/Code_GC.h"
#include "Code/Code_Variable.h"
#include "Debug/Debug_Main.h"
#include "Extension/Extension_Main.h"
#include "Extension/Extension_RunnerInterface.h"
#include "Support/Support_Data_Structures.h"
#include "Code/Code_Builtin.h"
#include "Graphics/Graphics_Render.h"
#include "IO/IO_Input.h"
#include "Object/Object_Instance.h"
#include "Physics/Physics_World.h"
#include "Rollback/Rollback_Main.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Main.h"
#include "Run/Run_Room.h"
#include "Sequence/Sequence_Main.h"
#include "Sound/Sound_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Timing/FrameTimer.h"
#include "Variable/Variable_BuiltIn.h"

namespace {

// The scripts' generator starts as if seeded with 0.
void Random_StaticInit() { Random_SetSeed(0); }

// The global, instance and third name arrays start with 8 slots each.
void VariableNames_StaticInit() { Variable_InitNameTables(8, 8); }
void VariableNames_StaticRelease() { Variable_FreeNameTables(); }

// The built-in variable table is data-initialised; only its release is registered.
void BuiltinVariables_StaticRelease() { Variable_BuiltIn_Free(); }

// The native function table; a library's "RegisterCallbacks" entry gets the
// event and ds_map calls of the runner interface.
void NativeCalls_StaticInit() {
  DLL_StaticInit();
  DLL_SetRegisterCallbacks(reinterpret_cast<void*>(AsyncEvent_PostMap), reinterpret_cast<void*>(DsMap_CreateWithValues),
                           reinterpret_cast<void*>(DsMap_AddRealLocked), reinterpret_cast<void*>(DsMap_AddStringLocked));
}

// The game-speed frame timer.
void FrameTimer_StaticInit() { FrameTimer::Reset(); }

// Runtime core first, then the application shell, then the neighbouring
// subsystems by owner; none of the steps reads another's globals.
const StaticInitStep kSteps[] = {
    {"garbage collector", GC_StaticInit, GC_StaticRelease},
    {"variable names", VariableNames_StaticInit, VariableNames_StaticRelease},
    {"built-in variables", nullptr, BuiltinVariables_StaticRelease},
    {"random numbers", Random_StaticInit, nullptr},
    {"frame timer", FrameTimer_StaticInit, nullptr},
    {"room change lists", RoomChange_StaticInit, RoomChange_StaticRelease},
    {"native library calls", NativeCalls_StaticInit, DLL_StaticRelease},
    {"instances, time sources and collisions", Instances_StaticInit, Instances_StaticRelease},
    {"rooms, layers and cameras", Camera_StaticInit, Camera_StaticRelease},
    // The sprite and surface tables are freed at shutdown; the renderer's
    // start states (render-state defaults, cameras, frustum cache, vertex
    // formats, target stack, effects registry) are made by their own
    // constructors and freed at shutdown too.
    {"sprites and surfaces", Sprites_StaticInit, nullptr},
    {"core built-ins", CoreBuiltins_StaticInit, CoreBuiltins_StaticRelease},
    {"input", Input_StaticInit, Input_StaticRelease},
    {"audio", Audio_StaticInit, nullptr},
    {"sequences and particles", Sequences_StaticInit, Sequences_StaticRelease},
    {"physics", Physics_StaticInit, Physics_StaticRelease},
    {"networking and rollback", Rollback_StaticInit, Rollback_StaticRelease},
    {"debugging", Debug_StaticInit, Debug_StaticRelease},
};
constexpr size_t kStepCount = sizeof kSteps / sizeof kSteps[0];

size_t s_stepsRun = 0;
bool s_done = false;

}  // namespace

const StaticInitStep* Runner_StaticInitSteps(size_t* count) {
  if (count) *count = kStepCount;
  return kSteps;
}

void Runner_StaticInit() {
  if (s_done) return;
  for (s_stepsRun = 0; s_stepsRun < kStepCount; ++s_stepsRun) {
    if (kSteps[s_stepsRun].init) kSteps[s_stepsRun].init();
  }
  s_done = true;
}

void Runner_StaticRelease() {
  while (s_stepsRun > 0) {
    --s_stepsRun;
    if (kSteps[s_stepsRun].release) kSteps[s_stepsRun].release();
  }
  s_done = false;
}

bool Runner_StaticInitDone() { return s_done; }
