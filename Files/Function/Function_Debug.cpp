// Debug, garbage-collector and game-speed built-ins (see Function_Debug.h).
#include "Function/Function_Debug.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Base/Base_Console.h"
#include "Base/Base_StringOps.h"
#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ValueText.h"
#include "Debug/Debug_Main.h"
#include "Font/Font_Main.h"
#include "Code/Code_Builtin.h"
#include "Draw/Draw_Surface.h"
#include "Graphics/Graphics_Text.h"
#include "MemoryManager/MemoryManager.h"
#include "Motion/Motion_Grid.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Particle/Particle_Main.h"
#include "Path/Path_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Main.h"
#include "Sound/Sound_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Support/Support_Data_Structures.h"
#include "Time/Time_Source.h"
#include "TimeLine/TimeLine_Main.h"
#include "Timing/FrameTimer.h"


namespace {

// Debugger message kind of dialogs and errors.
constexpr int32_t kDebugMessage_Dialog = 1;
// A message longer than this goes out in pieces of kDebugPieceBytes.
constexpr size_t kDebugMessageMax = 1024;
// One byte under the 1024 limit; it is an int because the "%.*s" precision in Debug_ShowMessage
// must be passed as an int.
constexpr int kDebugPieceBytes = 1023;

void DefaultCrash() { std::abort(); }
// Never null: it starts at DefaultCrash and Debug_SetCrashAction replaces null with DefaultCrash,
// so the CrashNow command calls it without a check.
DebugCrashAction s_crashAction = DefaultCrash;

}  // namespace

void Debug_SetCrashAction(DebugCrashAction action) { s_crashAction = action ? action : DefaultCrash; }

// ---------------------------------------------------------------------------
// Messages.

void Debug_ShowMessage(const RValue* value) {
  // Stays null for a string value, so the free at the end concerns only a text built here.
  char* block = nullptr;
  const char* text;
  if (RValue_GetKind(value) == VALUE_STRING) {
    text = Builtin_StringText(value);
  } else {
    size_t capacity = 256;
    block = static_cast<char*>(MemoryManager_Alloc(capacity, "Function_Misc", __LINE__, false));
    // The append gets the addresses of cursor, block and capacity and may change all three, so
    // text is taken from block only after it has returned. The terminator written first makes the
    // block a valid empty text from the start.
    char* cursor = block;
    if (block) *block = 0;
    if (!RValue_AppendText(&cursor, &block, &capacity, value)) {
      // Past the text form's limit: the built-in's error, nothing shown.
      MemoryManager_Free(block);
      Runtime_Error("show_debug_message : the text of the value is longer than %zu bytes", ValueText_MaxBytes());
      return;
    }
    // If there is no block, an empty text is shown, so the strlen below always has a string to
    // read.
    text = block ? block : "";
  }
  const size_t length = std::strlen(text);
  if (length > kDebugMessageMax) {
    // Counts the full pieces that go before the last one. Subtracting 1 keeps the last piece from
    // being empty: 2046 bytes give 2045 / 1023 = 1 full piece and a last one of 1023 bytes, where
    // 2046 / 1023 would give 2 and leave nothing. 1025 bytes give one piece of 1023 and a last one
    // of 2.
    const size_t pieces = (length - 1) / kDebugPieceBytes;
    const char* at = text;
    // These pieces carry no line end, so that together with the last one they read as a single
    // line on the console.
    for (size_t i = 0; i < pieces; ++i, at += kDebugPieceBytes) g_pOutputConsole->Output("%.*s", kDebugPieceBytes, at);
    g_pOutputConsole->Output("%s\n", at);
  } else {
    g_pOutputConsole->Output("%s\n", text);
  }
  // The debugger gets the whole text in one call, whatever its length. This has to come before the
  // free, since text may point into block.
  if (!g_QuietMode) Debug_AddMessage(kDebugMessage_Dialog, "%s", text);
  MemoryManager_Free(block);
}

namespace {

// The texts of values, each read as Arg_GetString reads it.
class DebugTexts {
 public:
  // Only the pointer is kept, so each text must stay alive until the formatting has read it.
  void Add(const RValue* values, int32_t i) { m_texts.push_back(Arg_GetString(values, i)); }
  const char* const* Data() const { return m_texts.data(); }
  int32_t Count() const { return static_cast<int32_t>(m_texts.size()); }

 private:
  std::vector<const char*> m_texts;
};

// The formatted text as a string value passed to Debug_ShowMessage.
void ShowFormatted(const char* format, const DebugTexts& texts) {
  // The formatted block belongs to this function and is freed here, apart from the string value
  // built from it. Going through Debug_ShowMessage gives a formatted text the same splitting,
  // quiet check and debugger message as a plain one.
  char* formatted = String_FormatPlaceholders(format, texts.Data(), texts.Count());
  RValue message;
  // The value is an uninitialised local, so its flags are cleared by hand.
  message.flags = 0;
  RValue_InitString(&message, formatted ? formatted : "");
  MemoryManager_Free(formatted);
  Debug_ShowMessage(&message);
  RValue_Free(&message);
}

void F_ShowDebugMessage(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The first argument is a format only when others follow it. A single string is shown as it is,
  // with any placeholders left in, and a first argument that is not a string is shown alone, the
  // rest being ignored.
  if (argc > 1 && RValue_GetKind(&args[0]) == VALUE_STRING) {
    DebugTexts texts;
    for (int32_t i = 1; i < argc; ++i) texts.Add(args, i);
    ShowFormatted(Builtin_StringText(&args[0]), texts);
    return;
  }
  Debug_ShowMessage(&args[0]);
}

void F_ShowDebugMessageExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (RValue_GetKind(&args[0]) != VALUE_STRING) {
    Runtime_Error("string_build_ext :: argument 0 is not a string");
    return;
  }
  if (RValue_GetKind(&args[1]) != VALUE_ARRAY) {
    Runtime_Error("string_build_ext :: argument 1 is not an array");
    return;
  }
  DebugTexts texts;
  // An array value without storage counts as empty: the format is still shown, with no texts to
  // fill in.
  if (RefArray* array = args[1].pRefArray) {
    // Add wants the start of the values and an index, hence ElementAt(0) with i. Both the start
    // and the length are fetched again on each pass, so neither is held over from before the
    // previous text was read.
    for (int32_t i = 0; i < array->Length(); ++i) texts.Add(array->ElementAt(0), i);
  }
  ShowFormatted(Builtin_StringText(&args[0]), texts);
}

// An optional argument: given and not undefined.
bool Given(const RValue* args, int32_t argc, int32_t i) {
  // Treating undefined as absent lets a script skip an argument in the middle:
  // show_debug_overlay(true, undefined, 2) sets the scale and leaves the FPS window collapsed.
  return i < argc && RValue_GetKind(&args[i]) != VALUE_UNDEFINED;
}

void F_ShowDebugOverlay(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Showing opens the FPS window, collapsed unless the minimised argument
  // says otherwise; hiding keeps every window's bit for the next showing.
  if (Arg_GetBool(args, 0)) {
    g_DebugOverlayFlags |= kOverlay_Shown | kOverlay_FPS;
    g_DebugOverlayCollapsed |= kOverlay_Shown | kOverlay_FPS;
  } else {
    g_DebugOverlayFlags &= ~kOverlay_Shown;
  }
  // Must come after the block above, which collapses the FPS window on showing: with (true, false)
  // the bit is set there and cleared here. It also applies when the overlay is being hidden.
  if (Given(args, argc, 1)) {
    if (Arg_GetBool(args, 1)) {
      g_DebugOverlayCollapsed |= kOverlay_FPS;
    } else {
      g_DebugOverlayCollapsed &= ~kOverlay_FPS;
    }
  }
  // NaN has no place in a range: it leaves the setting as it was.
  if (Given(args, argc, 2)) {
    const float scale = Arg_GetFloat(args, 2);
    // The test is needed because clamp only compares, and every comparison with NaN is false, so
    // NaN would come out unchanged. Other values are held to the range: 10 becomes 4 and 0.1
    // becomes 0.5.
    if (!std::isnan(scale)) g_DebugOverlayScale = std::clamp(scale, 0.5f, 4.0f);
  }
  if (Given(args, argc, 3)) {
    const float alpha = Arg_GetFloat(args, 3);
    if (!std::isnan(alpha)) g_DebugOverlayAlpha = std::clamp(alpha, 0.0f, 1.0f);
  }
}

void F_ShowDebugLog(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (Arg_GetBool(args, 0)) {
    g_DebugOverlayFlags |= kOverlay_Shown | kOverlay_Log;
  } else {
    // Closing the log hides the whole overlay, not just the log window. The FPS bit is left alone,
    // so that window is back when the overlay is next shown.
    g_DebugOverlayFlags &= ~(kOverlay_Shown | kOverlay_Log);
  }
}

// Tests only the shown bit, so an overlay opened through show_debug_log counts as open too.
void F_IsDebugOverlayOpen(BUILTIN_PARAMS) { RValue_SetBool(result, (g_DebugOverlayFlags & kOverlay_Shown) != 0); }

// ---------------------------------------------------------------------------
// debug_event.

void StatsToStruct(void* userData, const char* key, int64_t value) {
  static_cast<TGObjectBase*>(userData)->SetPropInt64(key, value, 0);
}

// Stores one counter's three numbers under the given keys and prints them unless quiet. The line
// is used as a format, so it must hold exactly three %d, in the order count, highest index,
// allocated size.
void CountSlots(TGObjectBase* out, bool quiet, const char* count, const char* maxIndex, const char* allocated,
                const char* line, int32_t (*counter)(int32_t*, int32_t*)) {
  // A counter that leaves its outputs alone reports no highest index (-1) and no allocation (0).
  int32_t last = -1;
  int32_t size = 0;
  const int32_t n = counter(&last, &size);
  out->SetPropReal(count, n, 0);
  out->SetPropReal(maxIndex, last, 0);
  out->SetPropReal(allocated, size, 0);
  if (!quiet) g_pDebugConsole->Output(line, n, last, size);
}

int32_t CountRooms() {
  int32_t n = 0;
  // Room_Count bounds the indices, and some of them may have no room, so each is tested instead of
  // returning the bound itself.
  for (int32_t i = 0; i < Room_Count(); ++i) n += Room_Exists(i) ? 1 : 0;
  return n;
}

// Run_Room must not be null; ResourceCounts checks it before calling. Only the room's active list
// is walked.
int32_t CountRoomInstances() {
  int32_t n = 0;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i; i = i->m_pNext) ++n;
  return n;
}

// The struct is filled whether quiet or not; quiet only silences the console.
void ResourceCounts(TGObjectBase* out, bool quiet) {
  if (!quiet) g_pDebugConsole->Output("Resource Counts\n");
  CountSlots(out, quiet, "listCount", "listMaxIndex", "listArrayAllocatedSize",
             "DS Lists: %d (Max Index %d Allocated Size %d)\n", DsList_CountUsed);
  CountSlots(out, quiet, "mapCount", "mapMaxIndex", "mapArrayAllocatedSize",
             "DS Maps: %d (Max Index %d Allocated Size %d)\n", DsMap_CountUsed);
  CountSlots(out, quiet, "queueCount", "queueMaxIndex", "queueArrayAllocatedSize",
             "DS Queues: %d (Max Index %d Allocated Size %d)\n", DsQueue_CountUsed);
  CountSlots(out, quiet, "gridCount", "gridMaxIndex", "gridArrayAllocatedSize",
             "DS Grids: %d (Max Index %d Allocated Size %d)\n", DsGrid_CountUsed);
  CountSlots(out, quiet, "priorityCount", "priorityMaxIndex", "priorityArrayAllocatedSize",
             "DS Priority: %d (Max Index %d Allocated Size %d)\n", DsPriority_CountUsed);
  CountSlots(out, quiet, "stackCount", "stackMaxIndex", "stackArrayAllocatedSize",
             "DS Stacks: %d (Max Index %d Allocated Size %d)\n", DsStack_CountUsed);
  CountSlots(out, quiet, "mpGridCount", "mpGridMaxIndex", "mpGridArrayAllocatedSize",
             "MPGrids : %d (Max Index %d Allocated Size %d)\n", MPGrid_CountUsed);
  CountSlots(out, quiet, "bufferCount", "bufferMaxIndex", "bufferArrayAllocatedSize",
             "Buffers : %d (Max Index %d Allocated Size %d)\n", BufferManager_CountUsed);
  // Read once and kept, so that the struct and the line printed further down show the same number.
  const int32_t surfaces = Surface_CountExisting();
  out->SetPropReal("surfaceCount", surfaces, 0);
  CountSlots(out, quiet, "audioEmitterCount", "audioEmitterMaxIndex", "audioEmitterArrayAllocatedSize",
             "Audio Emitters : %d (Max Index %d Allocated Size %d)\n", Audio_CountEmitters);
  CountSlots(out, quiet, "partSystemCount", "partSystemMaxIndex", "partSystemArrayAllocatedSize",
             "Particle Systems : %d (Max Index %d Allocated Size %d)\n", ParticleSystem_CountLive);
  const int32_t emitters = g_ParticleEmitterCount;
  out->SetPropReal("partEmitterCount", emitters, 0);
  CountSlots(out, quiet, "partTypeCount", "partTypeMaxIndex", "partTypeArrayAllocatedSize",
             "Particle Types : %d (Max Index %d Allocated Size %d)\n", ParticleType_CountLive);
  struct Single {
    const char* key;
    const char* line;
    int32_t count;
  };
  // The counters run while this array is being built, so both loops below use the same results. A
  // new resource with a plain count needs only a row here, its line holding one %d.
  const Single singles[] = {
      {"timeSourceCount", "Time Sources: %d\n", TimeSource_CountExisting()},
      {"spriteCount", "Sprites: %d\n", Sprite_CountUsed()},
      {"pathCount", "Paths: %d\n", Path_CountExisting()},
      {"fontCount", "Fonts: %d\n", Font_CountExisting()},
      {"roomCount", "Rooms: %d\n", CountRooms()},
      {"timelineCount", "Timelines: %d\n", TimeLine_CountExisting()},
  };
  for (const Single& s : singles) out->SetPropReal(s.key, s.count, 0);
  if (!quiet) {
    g_pDebugConsole->Output("Surfaces: %d\n", surfaces);
    g_pDebugConsole->Output("Particle Emitters: %d\n", emitters);
    for (const Single& s : singles) g_pDebugConsole->Output(s.line, s.count);
  }
  // Without a current room the instanceCount key is left out of the struct, not set to 0.
  if (Run_Room) {
    const int32_t instances = CountRoomInstances();
    out->SetPropReal("instanceCount", instances, 0);
    if (!quiet) g_pDebugConsole->Output("Instances: %d\n", instances);
  }
}

// Prints regardless of debug_event's quiet argument, which is not passed on. The number shown is
// the position in the active list, starting at 0, not an instance id.
void DumpInstances() {
  if (!Run_Room) return;
  int32_t n = 0;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i; i = i->m_pNext, ++n) {
    if (CObject* object = Object_Get(i->object_index)) {
      g_pDebugConsole->Output("Instance %d of type %s\n", n, object->GetName() ? object->GetName() : "");
    } else {
      g_pDebugConsole->Output("Instance %d of unknown type \n", n);
    }
  }
}

enum class DebugCommand {
  DumpMemory,
  CrashNow,
  // For words that are recognised but have no effect.
  Nothing,
  VMTraceOn,
  VMTraceOff,
  BadRefsIgnore,
  BadRefsCrash,
  GCThreadOn,
  GCThreadOff,
  OutputDebugOn,
  OutputDebugOff,
  BreakOnError,
  ResourceCounts,
  DumpInstances,
  GetUsedMem,
};

// A command matches a word when it begins with the word's first n
// characters; the first match in this order wins.
struct DebugCommandWord {
  const char* word;
  size_t n;
  DebugCommand command;
};
// n may be shorter than the word, so "DumpMe" is enough for DumpMemory, and text after the first n
// characters is ignored. Case matters. The On and Off pairs need n to reach the letter where they
// differ: "MultithreadGCOn" and "MultithreadGCOf" part at character 15. No two rows match the same
// text now; a new word that begins like another must be placed with the order in mind.
const DebugCommandWord kDebugCommandWords[] = {
    {"DumpMemory", 6, DebugCommand::DumpMemory},
    {"CrashNow", 8, DebugCommand::CrashNow},
    {"gg_callback", 11, DebugCommand::Nothing},
    {"glDebug", 7, DebugCommand::Nothing},
    {"VMTraceOn", 9, DebugCommand::VMTraceOn},
    {"VMTraceOff", 10, DebugCommand::VMTraceOff},
    {"VMBadRefsIgnore", 15, DebugCommand::BadRefsIgnore},
    {"VMBadRefsCrash", 14, DebugCommand::BadRefsCrash},
    {"MultithreadGCOn", 15, DebugCommand::GCThreadOn},
    {"MultithreadGCOff", 15, DebugCommand::GCThreadOff},
    {"OutputDebugOn", 13, DebugCommand::OutputDebugOn},
    {"OutputDebugOff", 14, DebugCommand::OutputDebugOff},
    {"BreakOnError", 12, DebugCommand::BreakOnError},
    {"ResourceCounts", 14, DebugCommand::ResourceCounts},
    {"DumpInstances", 10, DebugCommand::DumpInstances},
    {"GetUsedMem", 10, DebugCommand::GetUsedMem},
};

void F_DebugEvent(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The result becomes a struct before the command is looked up, so an unknown command, or one
  // that reports nothing, returns an empty struct.
  TGObjectBase* out = RValue_InitStruct(result);
  // The second argument counts only when exactly two are given; with any other number the command
  // is not quiet.
  const bool quiet = argc == 2 && Arg_GetBool(args, 1);
  const char* command = Arg_GetString(args, 0);
  const DebugCommandWord* found = nullptr;
  for (const DebugCommandWord& w : kDebugCommandWords) {
    if (std::strncmp(command, w.word, w.n) == 0) {
      found = &w;
      break;
    }
  }
  if (found) {
    switch (found->command) {
      case DebugCommand::DumpMemory: MemoryManager_DumpStats(StatsToStruct, out, quiet); break;
      // The default action does not return. An installed one may, and then the command is still
      // sent to the debugger below.
      case DebugCommand::CrashNow: s_crashAction(); break;
      case DebugCommand::Nothing: break;
      case DebugCommand::VMTraceOn: Runtime_DebugFlags.bytecodeTrace = true; break;
      case DebugCommand::VMTraceOff: Runtime_DebugFlags.bytecodeTrace = false; break;
      case DebugCommand::BadRefsIgnore: Runtime_DebugFlags.badRefMode = 1; break;
      case DebugCommand::BadRefsCrash: Runtime_DebugFlags.badRefMode = 0; break;
      case DebugCommand::GCThreadOn: GC_SetThreadSetting(true); break;
      case DebugCommand::GCThreadOff: GC_SetThreadSetting(false); break;
      case DebugCommand::OutputDebugOn: Console_SetOutputDebugString(true); break;
      case DebugCommand::OutputDebugOff: Console_SetOutputDebugString(false); break;
      case DebugCommand::BreakOnError: Runtime_DebugFlags.breakOnError = true; break;
      case DebugCommand::ResourceCounts: ResourceCounts(out, quiet); break;
      case DebugCommand::DumpInstances: DumpInstances(); break;
      case DebugCommand::GetUsedMem: {
        const int64_t used = Debug_GetPrivateMemory();
        // A failed reading is stored as a real -1 and a successful one as a 64-bit integer, so the
        // key is present in both cases.
        if (used >= 0) {
          out->SetPropInt64("usedMem", used, 0);
        } else {
          out->SetPropReal("usedMem", -1, 0);
        }
        break;
      }
    }
  }
  // Sent for unknown commands as well. Only the game's own quiet mode stops it, not the quiet
  // argument.
  if (!g_QuietMode) Debug_AddMessage(kDebugMessage_Dialog, "%s", command);
}

// ---------------------------------------------------------------------------
// The collector.

void F_GCCollect(BUILTIN_PARAMS) { GC_RequestCollect(); }

void F_GCEnable(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  GC_SetEnabled(Arg_GetBool(args, 0));
}

// Gives a real 1 or 0, unlike is_debug_overlay_open, which gives a bool.
void F_GCIsEnabled(BUILTIN_PARAMS) { RValue_SetReal(result, GC_IsEnabled() ? 1 : 0); }

void F_GCTargetFrameTime(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // A negative time is raised to 0. The explicit int64_t makes both operands of max the same type.
  GC_SetTargetFrameTime(std::max<int64_t>(0, Arg_GetInt64(args, 0)));
}

void F_GCGetTargetFrameTime(BUILTIN_PARAMS) {
  // The fields are written by hand below, so whatever the result held has to be released first.
  RValue_FreeChecked(result);
  result->v64 = GC_GetTargetFrameTime();
  result->kind = VALUE_INT64;
}

void F_GCGetStats(BUILTIN_PARAMS) {
  // Zeroed first, so a statistic that GC_GetStats does not write reads as 0.
  GCStats stats{};
  GC_GetStats(&stats);
  TGObjectBase* out = RValue_InitStruct(result);
  out->SetPropReal("objects_touched", stats.objectsTouched, 0);
  out->SetPropReal("objects_collected", stats.objectsCollected, 0);
  out->SetPropReal("traversal_time", double(stats.traversalTime), 0);
  out->SetPropReal("collection_time", stats.collectionTime, 0);
  out->SetPropReal("gc_frame", stats.gcFrame, 0);
  out->SetPropReal("generation_collected", stats.generationCollected, 0);
  out->SetPropReal("num_generations", kGCGenerationCount, 0);
  RValue counts;
  RValue_InitUndefined(&counts);  // RValue_InitArray frees what the value held first
  RefArray* array = RValue_InitArray(&counts);
  // Element g holds the object count of generation g, so the array is as long as num_generations
  // says. If the array cannot be made or sized, the property is still set, without these counts.
  if (array && array->Resize(kGCGenerationCount)) {
    for (int32_t g = 0; g < kGCGenerationCount; ++g) RValue_SetReal(array->ElementAt(g), stats.numObjectsInGeneration[g]);
  }
  out->SetProp("num_objects_in_generation", &counts, 0);
  RValue_Free(&counts);
}

// ---------------------------------------------------------------------------
// Game speed.

constexpr double kMicrosecondsPerSecond = 1000000.0;

void F_GameGetSpeed(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t type = Arg_GetInt32(args, 0);
  const double fps = FrameTimer::GetFPS();
  double speed = 0;
  // Type 0 gives frames per second and any other type gives microseconds per frame: at 60 fps,
  // 1000000 / 60 is about 16666.67. With fps at 0 both forms give 0, which also avoids the
  // division.
  if (fps > 0) speed = type == 0 ? fps : kMicrosecondsPerSecond / fps;
  RValue_SetReal(result, speed);
}

void F_GameSetSpeed(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const double value = Arg_GetReal(args, 0);
  const int32_t type = Arg_GetInt32(args, 1);
  if (value < 0) {
    Runtime_Error("game_set_speed() - game time can't run backwards");
    return;
  }
  // Zero is handled before the type is looked at, because type 1 would divide by it. It sets 0 fps
  // for any type.
  if (value == 0) {
    FrameTimer::SetFPS(0);
  } else if (type == 0) {
    FrameTimer::SetFPS(value);
  } else if (type == 1) {
    // Microseconds per frame turned into a rate: 20000 gives 50 fps. A type other than 0 or 1
    // changes nothing here, whereas game_get_speed treats every type but 0 as microseconds.
    FrameTimer::SetFPS(kMicrosecondsPerSecond / value);
  }
}

// The entries with -1 are those whose handlers look at argc themselves because some of their
// arguments are optional.
const BuiltinFunctionEntry kDebugMessageBuiltins[] = {
    {"show_debug_message", F_ShowDebugMessage, -1},
    {"show_debug_message_ext", F_ShowDebugMessageExt, 2},
    {"show_debug_overlay", F_ShowDebugOverlay, -1},
    {"is_debug_overlay_open", F_IsDebugOverlayOpen, 0},
    {"show_debug_log", F_ShowDebugLog, 1},
    {"debug_event", F_DebugEvent, -1},
};

const BuiltinFunctionEntry kGCBuiltins[] = {
    {"gc_collect", F_GCCollect, 0},
    {"gc_enable", F_GCEnable, 1},
    {"gc_is_enabled", F_GCIsEnabled, 0},
    {"gc_get_stats", F_GCGetStats, 0},
    {"gc_target_frame_time", F_GCTargetFrameTime, 1},
    {"gc_get_target_frame_time", F_GCGetTargetFrameTime, 1},
};

const BuiltinFunctionEntry kGameSpeedBuiltins[] = {
    {"game_set_speed", F_GameSetSpeed, 2},
    {"game_get_speed", F_GameGetSpeed, 2},
};

}  // namespace

int64_t Debug_GetPrivateMemory(const char* path) {
  FILE* file = std::fopen(path ? path : "/proc/self/smaps_rollup", "r");
  if (!file) return -1;
  char line[256];
  int64_t total = 0;
  int found = 0;
  while (std::fgets(line, sizeof line, file)) {
    long long kilobytes = 0;
    // The format has to match from the start of the line, so other fields are passed over. The
    // result is 1 once the number is read.
    if (std::sscanf(line, "Private_Clean: %lld kB", &kilobytes) == 1 ||
        std::sscanf(line, "Private_Dirty: %lld kB", &kilobytes) == 1) {
      // The file gives kilobytes: 120 clean and 3000 dirty add up to 3120 x 1024 = 3194880 bytes.
      total += kilobytes * 1024;
      ++found;
    }
  }
  std::fclose(file);
  // Both fields must have been seen exactly once. A text with one missing, or one that repeats
  // them for several mappings, gives -1 and not a partial or mixed sum.
  return found == 2 ? total : -1;
}

void DebugMessage_RegisterFunctions() { Function_AddTable(kDebugMessageBuiltins); }
void GCBuiltins_RegisterFunctions() { Function_AddTable(kGCBuiltins); }
void GameSpeed_RegisterFunctions() { Function_AddTable(kGameSpeedBuiltins); }
