// The fixture game's compiled code and data file.
#include "fixture_game/FixtureGame.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <thread>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Variable.h"
#include "DataFile/DataFileChunks.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/ExtensionChunk.h"
#include "DataFile/ObjectChunk.h"
#include "DataFile/ParticleChunks.h"
#include "DataFile/RoomChunk.h"
#include "DataFile/ScriptChunks.h"
#include "DataFile/SequenceChunk.h"
#include "DataFile/SpriteChunk.h"
#include "DataFile/SoundChunks.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Particle/Particle_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Run/Run_Main.h"
#include "Run/Run_Room.h"
#include "Run/Run_Services.h"
#include "Sound/Sound_Interface.h"
#include "Support/Support_Data_Structures.h"
#include "support/HeaderFixtures.h"
#include "support/PictureRoom.h"

namespace fixturegame {
namespace {

// Steps counted so far in room 0 and room 1, indexed by Run_RoomIndex. Step checks that the index
// is 0 or 1 before it touches the array.
int s_steps[2] = {0, 0};

int StepsPerRoom() {
  const char* text = std::getenv("CORVID_FIXTURE_STEPS");
  // Text that is not a number reads as 0, so an unset, non-numeric, zero or negative setting falls
  // back to kStepsPerRoom: "5" gives 5, "-3" gives the default.
  const int steps = text ? std::atoi(text) : 0;
  return steps > 0 ? steps : kStepsPerRoom;
}

void Note(const std::string& what, CInstance* self) {
  // Builds lines such as "Step rm_first#100001", and leaves the "#id" part out when there is no
  // instance. The same line goes to Log(), for tests in this process, and to the debug console
  // with the prefix "fixture: ", by which tests that run the game as a separate program pick it
  // out.
  std::string line = what + " " + Room_GetName(Run_RoomIndex);
  if (self) line += "#" + std::to_string(self->id);
  Log().push_back(line);
  g_pDebugConsole->Output("fixture: %s\n", line.c_str());
}

void PreCreate(CInstance* self, CInstance*) { Note("Pre Create", self); }
void Create(CInstance* self, CInstance*) { Note("Create", self); }
void GameStart(CInstance* self, CInstance*) { Note("Game Start", self); }
void GameEnd(CInstance* self, CInstance*) { Note("Game End", self); }
void RoomStart(CInstance* self, CInstance*) { Note("Room Start", self); }
void RoomEnd(CInstance* self, CInstance*) { Note("Room End", self); }
void CleanUp(CInstance* self, CInstance*) { Note("Clean Up", self); }
void InstancePreCreation(CInstance* self, CInstance*) { Note("Pre Creation Code", self); }
void InstanceCreation(CInstance* self, CInstance*) { Note("Creation Code", self); }
// The stepper's events: its Create sets alarm 0 to fall due in the second
// step of the room.
void StepperCreate(CInstance* self, CInstance*) { self->SetAlarm(0, kStepperAlarm); }
void StepperBeginStep(CInstance* self, CInstance*) { Note("Begin Step", self); }
// Declared here because StepperStep needs it, while its body needs the built-in helpers further
// down.
void VideoStep(CInstance* self);
// Set by VideoCreation; until then the stepper's Step event only logs.
bool s_video = false;
void StepperStep(CInstance* self, CInstance*) {
  Note("Step", self);
  if (s_video) VideoStep(self);
}
void StepperEndStep(CInstance* self, CInstance*) { Note("End Step", self); }
void StepperAlarm(CInstance* self, CInstance*) { Note("Alarm 0", self); }
// The layer tour: its one instance per room logs the room's layers at Room
// Start and moves on after a few steps: first room, second room, first room
// again (persistent, so entered as it was left), then the game ends.
void CallBuiltin(const char* name, CInstance* self);
// The visit count tells TourStep where to go next. The particle tour uses both of these counters
// too, because it shares TourStep.
int s_tourVisits = 0;  // Room Starts of the tour so far
int s_tourSteps = 0;   // steps in the current room

void TourRoomStart(CInstance* self, CInstance*) {
  ++s_tourVisits;
  // The count starts over with each room, so each visit lasts StepsPerRoom() steps.
  s_tourSteps = 0;
  CRoom* room = Run_Room;
  if (!room) return;
  // A layer made at run time on the first visit: still there, with its id,
  // when a persistent room is entered again.
  if (!Layer_FindByName(room, "Made")) Layer_Create(room, 500, "Made");
  // One line per layer, in list order, with each element as "id/type": a layer with element 7 of
  // type 1 ends in ": 7/1". Comparing the lines of the first and third visit shows what a
  // persistent room kept.
  for (const CLayer* layer = room->m_Layers.first; layer; layer = layer->next) {
    std::string line = std::string("Layer ") + (layer->name ? layer->name : "-") + " id " + std::to_string(layer->id) +
                       " depth " + std::to_string(layer->depth) + ":";
    for (const CLayerElement* e = layer->elements.first; e; e = e->next) {
      line += " " + std::to_string(e->id) + "/" + std::to_string(e->type);
    }
    Note(line, self);
  }
}

void TourStep(CInstance* self, CInstance*) {
  // The counter goes up before the test, so with 3 steps per room the first two calls return and
  // the third one moves on.
  if (++s_tourSteps < StepsPerRoom()) return;
  // Visit 1 is the first room and visit 2 the second. The third visit is the first room again, and
  // it ends the game, so the tour cannot go round for ever.
  if (s_tourVisits == 1) {
    CallBuiltin("room_goto_next", self);
  } else if (s_tourVisits == 2) {
    CallBuiltin("room_goto_previous", self);
  } else {
    CallBuiltin("game_end", self);
  }
}

// The sequence tour: the tour instance logs the sequence's work each step.
constexpr int32_t kSeqMoverObject = 3;
// The id under which SequenceTourFile places the o_framed instance and SequenceTourStep finds it.
// DataFile also puts it in the header as the last instance id.
constexpr int32_t kSeqFramedId = 100002;
int s_seqSteps = 0;

std::string Whole(float v) {
  char text[32];
  // "%g" drops trailing zeros, so 50.0 is logged as "50" and 12.5 as "12.5", and whole positions
  // compare as plain integers.
  std::snprintf(text, sizeof text, "%g", double(v));
  return text;
}

void SequenceTourStep(CInstance* self, CInstance*) {
  CRoom* room = Run_Room;
  if (!room) return;
  std::string line = "Seq " + std::to_string(++s_seqSteps) + " mover";
  // The room file places no o_mover: the ones found here come from the sequence's instance track.
  // The line therefore shows none, one or several positions, according to what the sequence has
  // made by this step.
  for (CInstance* i = room->m_Active.m_pFirst; i; i = i->m_pNext)
    if (i->object_index == kSeqMoverObject) line += " " + Whole(i->x) + "," + Whole(i->y);
  line += " element";
  // Every sprite element on any layer adds its image_index, which shows the frame order that the
  // sprite's own sequence gives.
  for (const CLayer* layer = room->m_Layers.first; layer; layer = layer->next)
    for (const CLayerElement* e = layer->elements.first; e; e = e->next)
      if (e->type == LAYER_ELEMENT_SPRITE) line += " " + Whole(static_cast<const CLayerSpriteElement*>(e)->image_index);
  if (const CInstance* framed = Instance_FindById(kSeqFramedId)) line += " framed " + Whole(framed->image_index);
  Note(line, self);
  // The step number was raised when the line was built, so exactly kSequenceSteps lines are logged
  // before the game is asked to end.
  if (s_seqSteps >= kSequenceSteps) CallBuiltin("game_end", self);
}

void SequenceTourBroadcast(CInstance* self, CInstance*) {
  std::string message, type;
  // The event's data comes in a map. Without one, or when a key is missing, the texts stay empty
  // and the line is still logged, so a broadcast with wrong data shows up in the log.
  if (CDS_Map* map = DsMap_Get(Event_GetDataMapIndex())) {
    map->ForEach([&](DsMapEntry* e) {
      const std::string key = RValue_GetCString(&e->m_key);
      // Only string values are read as text; an entry of another kind is passed over before its
      // value is touched.
      if (RValue_GetKind(&e->m_value) != VALUE_STRING) return;
      if (key == "message") message = RValue_GetCString(&e->m_value);
      if (key == "event_type") type = RValue_GetCString(&e->m_value);
    });
  }
  Note("Broadcast " + message + " " + type, self);
}

// Has the signature of a compiled script, not of an event, and is entered in CodeTable as one. It
// hands back the result slot it was given, unchanged.
RValue* SequenceMoment(CInstance* self, CInstance*, RValue* result, int32_t, RValue**) {
  (void)self;  // the sequence instance, not a game instance
  Note("Moment", nullptr);
  return result;
}

// The particle tour: the room's particle elements, with a persistent system
// made on the first visit.
void ParticleRoomStart(CInstance* self, CInstance*) {
  ++s_tourVisits;
  s_tourSteps = 0;
  CRoom* room = Run_Room;
  if (!room) return;
  // Only the first visit makes the system. When the tour comes back to this room on its third
  // visit, a system logged on this layer was not made anew here.
  if (s_tourVisits == 1) {
    if (CLayer* effects = Layer_FindByName(room, "Effects")) ParticleSystem_CreateOnLayer(effects->id, true);
  }
  for (const CLayer* layer = room->m_Layers.first; layer; layer = layer->next) {
    std::string line;
    for (const CLayerElement* e = layer->elements.first; e; e = e->next) {
      if (e->type != LAYER_ELEMENT_PARTICLE) continue;
      const int32_t system = static_cast<const CLayerParticleElement*>(e)->systemID;
      // Each element is logged as "system/particles": system 2 with 5 live particles reads "2/5".
      line += " " + std::to_string(system) + "/" + std::to_string(ParticleSystem_CountParticles(system));
    }
    // Layers without particle elements are left out of the log, so the instance layer adds no
    // line.
    if (line.empty()) continue;
    Note(std::string("Particles ") + (layer->name ? layer->name : "-") + " depth " + std::to_string(layer->depth) +
             ":" + line,
         self);
  }
}

// The save tour: save, change score and room, load.
double CallBuiltinWithText(const char* name, CInstance* self, const char* text);
int s_savePhase = 0;

void SaveTourStep(CInstance* self, CInstance*) {
  // Set before the line is logged, so the first line reads "Save score 7", the value that goes
  // into the save.
  if (s_savePhase == 0) g_RunState.score = 7;
  Note("Save score " + std::to_string(static_cast<int>(g_RunState.score)), self);
  // The phase is a C++ static and not part of the saved game, so loading does not set it back.
  // That is why the step after the load takes the default case and ends the game instead of saving
  // again.
  switch (s_savePhase++) {
    case 0:
      CallBuiltinWithText("game_save", self, "fixture.sav");
      // A value different from the saved 7: the line in phase 1 shows the changed score, and the
      // line after the load shows whether the saved one came back.
      g_RunState.score = 99;
      CallBuiltin("room_goto_next", self);
      break;
    case 1: CallBuiltinWithText("game_load", self, "fixture.sav"); break;
    default: CallBuiltin("game_end", self); break;
  }
}

// The deep-values tour: values nested far deeper than scripts usually nest
// them, through string(), show_debug_message and a save that a fresh run of
// the game loads.
RValue CallBuiltinWithValues(const char* name, CInstance* self, std::vector<RValue> args);
RValue RealValue(double x);
int s_deepSteps = 0;

// The global slot of the tour's k-th chain: the last slots, which no code of
// the fixture uses.
int32_t DeepSlot(size_t k) { return kVariableIdBase + g_VariableGlobalCount - 1 - int32_t(k); }

// d arrays, each the only element of the one around it, around `innermost`;
// with structs, d plain structs, each the member "a" of the next.
RValue DeepChain(CInstance* self, int32_t d, double innermost, bool structs) {
  // Builds from the inside out. With d = 2 and innermost 5 the result is [[5]], or {a: {a: 5}}
  // with structs; with d = 0 it is the plain number. The caller owns the result and must free it
  // or pass it to something that does.
  RValue value = RealValue(innermost);
  const int32_t a = Variable_FindOrAddInstanceName("a");
  for (int32_t i = 0; i < d; ++i) {
    RValue outer = RealValue(0);
    if (structs) {
      RValue_InitStruct(&outer);
      Struct_InitObject(&outer);
      Variable_SetOnObject(outer.pObj, a, kArrayIndexNone, &value);
    } else {
      Array_SetElement(&outer, &value, self, 0);
    }
    // The outer value now holds its own reference to the inner one, so the local reference is
    // dropped before the outer value becomes the inner one of the next round. Without this, each
    // level would keep a reference too many.
    RValue_Free(&value);
    value = outer;
  }
  return value;
}

std::string DeepTextLength(CInstance* self, bool structs) {
  RValue chain = DeepChain(self, kDeepTextDepth, 1, structs);
  // The chain is not freed here, because CallBuiltinWithValues frees its arguments. Only the
  // returned text is left for this function to free.
  RValue text = CallBuiltinWithValues("string", self, {chain});
  const char* t = RValue_GetCString(&text);
  // The length is logged instead of the text, which is far too long for a log line at this depth.
  // No text at all counts as 0.
  const std::string length = std::to_string(t ? std::strlen(t) : 0);
  RValue_Free(&text);
  return length;
}

void DeepTourStep(CInstance* self, CInstance*) {
  // Two runs of the same game make up this tour: the one with "save" in the environment writes
  // deep.sav, and a run with any other value, or none, loads it.
  const char* phase = std::getenv("CORVID_FIXTURE_DEEP");
  const bool save = phase && std::string(phase) == "save";
  switch (s_deepSteps++) {
    case 0:
      // The loading run only asks for the load in its first step and reads the slots in a later
      // one. The step counter is a static that the load leaves alone, so that later step reaches
      // the default case.
      if (!save) {
        CallBuiltinWithText("game_load", self, "deep.sav");
        return;
      }
      for (size_t k = 0; k < std::size(kDeepDepths); ++k) {
        // The innermost number equals the depth, so the loading run can check both from one line:
        // a chain of depth 1000 must come back as "Deep loaded 1000 1000".
        RValue chain = DeepChain(self, kDeepDepths[k], kDeepDepths[k], false);
        // The global variable keeps its own reference, so the local one is freed right after. The
        // slot number depends on k alone, which lets the loading run find each chain again.
        Variable_Global_Set(DeepSlot(k), kArrayIndexNone, &chain);
        RValue_Free(&chain);
      }
      Note("Deep text " + DeepTextLength(self, false) + " " + DeepTextLength(self, true), self);
      {
        RValue deepest;
        deepest.flags = 0;
        RValue_InitUndefined(&deepest);
        Variable_Global_Get(DeepSlot(std::size(kDeepDepths) - 1), kArrayIndexNone, &deepest, false, false);
        // The value read from the global is given away here: CallBuiltinWithValues frees it, and
        // only the built-in's result remains to be freed.
        RValue shown = CallBuiltinWithValues("show_debug_message", self, {deepest});
        RValue_Free(&shown);
      }
      CallBuiltinWithText("game_save", self, "deep.sav");
      Note("Deep saved", self);
      CallBuiltin("game_end", self);
      return;
    default:
      for (size_t k = 0; k < std::size(kDeepDepths); ++k) {
        RValue value;
        value.flags = 0;
        RValue_InitUndefined(&value);
        Variable_Global_Get(DeepSlot(k), kArrayIndexNone, &value, false, false);
        int32_t depth = 0;
        const RValue* at = &value;
        // Goes inwards as long as the value is an array with exactly one element, counting the
        // levels. The pointer only borrows from `value`, which must therefore stay alive until the
        // innermost number has been read.
        while (RValue_GetKind(at) == VALUE_ARRAY && at->pRefArray && at->pRefArray->Length() == 1) {
          at = at->pRefArray->ElementAt(0);
          ++depth;
        }
        // A chain that was cut short or ends in another kind of value is logged with -1, which
        // differs from the depths stored as innermost numbers.
        const double innermost = RValue_GetKind(at) == VALUE_REAL ? at->val : -1;
        Note("Deep loaded " + std::to_string(depth) + " " + std::to_string(static_cast<int64_t>(innermost)), self);
        RValue_Free(&value);
      }
      CallBuiltin("game_end", self);
      return;
  }
}

// The shapes object's Draw event: each of kShapes in its colour.
double CallBuiltinWithReals(const char* name, CInstance* self, std::initializer_list<double> args);

void ShapesDraw(CInstance* self, CInstance*) {
  for (const Shape& s : kShapes) {
    // The colour is drawing state, not an argument of the rectangle, so it has to be set before
    // each shape. The rectangle's last argument, 0, asks for a filled one and not an outline.
    CallBuiltinWithReals("draw_set_colour", self, {double(s.colour)});
    CallBuiltinWithReals("draw_rectangle", self, {double(s.x1), double(s.y1), double(s.x2), double(s.y2), 0.0});
  }
}

void FailingShapesDraw(CInstance* self, CInstance*) {
  Note("Draw", self);
  const Shape& s = kShapes[0];
  // A changed render setting and one drawn rectangle come before the error, so the error is raised
  // in the middle of a frame that has already begun drawing.
  CallBuiltinWithReals("gpu_set_alphatestenable", self, {1.0});
  CallBuiltinWithReals("draw_set_colour", self, {double(s.colour)});
  CallBuiltinWithReals("draw_rectangle", self, {double(s.x1), double(s.y1), double(s.x2), double(s.y2), 0.0});
  Runtime_Error("%s", kDrawErrorText);
}

// The sound game: the music from the start, the effect (sound 0) a few
// steps in, the game's end at the effect's playback event.
double CallBuiltinWithReals(const char* name, CInstance* self, std::initializer_list<double> args);
// When the effect was started; SoundPlayback measures from here. A steady clock is used, so a
// change of the system time cannot distort the result.
std::chrono::steady_clock::time_point s_soundStart;
int s_soundSteps = 0;
double s_musicVoice = -1;
bool s_effectPlayed = false;

void SoundCreate(CInstance* self, CInstance*) {
  // Sound 1 is in the data file only when music was given in the options. Without it s_musicVoice
  // stays -1, and SoundStep then plays the effect without waiting for music.
  if (CallBuiltinWithReals("audio_exists", self, {1}) == 0) return;
  Note("Music play", self);
  // Sound 1 with priority 2, looping, so the music does not come to an end of its own while the
  // effect is awaited.
  s_musicVoice = CallBuiltinWithReals("audio_play_sound", self, {1, 2, 1});
}

// The effect waits for the music to have sounded a little (at most ten
// seconds of steps), so that the stream shows music before the effect
// however late the stream's first decode comes.
void SoundStep(CInstance* self, CInstance*) {
  // Once the effect has played, the first test returns before the counter is touched, so the
  // effect starts only once.
  if (s_effectPlayed || ++s_soundSteps < kEffectStep) return;
  // Waits only if there is a music voice. From step kEffectStep + 600 on, the effect plays
  // whatever the track position is, so music that never advances cannot keep the game running for
  // ever.
  if (s_musicVoice >= 0 && s_soundSteps < kEffectStep + 600 &&
      CallBuiltinWithReals("audio_sound_get_track_position", self, {s_musicVoice}) < kMusicLeadSeconds) {
    return;
  }
  s_effectPlayed = true;
  // Taken just before the play call, so the logged time includes whatever delay the start of
  // playback adds.
  s_soundStart = std::chrono::steady_clock::now();
  Note("Effect play", self);
  CallBuiltinWithReals("audio_play_sound", self, {0, 1, 0});
}

void SoundPlayback(CInstance* self, CInstance*) {
  // The handler does not look at which sound ended. The music loops and the effect is played once,
  // so the effect's end is the one expected here.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s_soundStart).count();
  Note("Audio Playback after " + std::to_string(ms) + " ms", self);
  CallBuiltin("game_end", self);
}

// The failing form: the effect loops from the start, and step kErrorStep
// raises an error that nothing catches.
void LoopCreate(CInstance* self, CInstance*) {
  Note("Loop play", self);
  CallBuiltinWithReals("audio_play_sound", self, {0, 1, 1});
}

void FailingStep(CInstance* self, CInstance*) {
  // The step is logged before the error is raised, so the log holds "Step" with kErrorStep as its
  // last number. A higher number would mean that game code ran after the error.
  Note("Step " + std::to_string(++s_soundSteps), self);
  if (s_soundSteps == kErrorStep) Runtime_Error("%s", kStepErrorText);
}

std::vector<uint8_t> ToneWav(double seconds) {
  // The fraction of a frame is cut off: half a second gives 22050 samples.
  const size_t frames = static_cast<size_t>(seconds * 44100);
  std::vector<int16_t> samples(frames);
  for (size_t i = 0; i < frames; ++i) {
    // i / 44100 is the time in seconds, so the wave passes through kToneHz full periods each
    // second. The peak has to fit in 16 bits, or the conversion would not give the intended wave.
    samples[i] = static_cast<int16_t>(kTonePeak * std::sin(2 * M_PI * kToneHz * static_cast<double>(i) / 44100));
  }
  return buildWavImage(samples, 1, 44100);
}

// The physics game: each box logs its first Collision event with the ground;
// the timer logs where the boxes came to rest and ends the game.
std::vector<int32_t> s_collided;
int s_physicsFrames = 0;

void BoxCollision(CInstance* self, CInstance*) {
  // A collision event can come again while two bodies touch, so the ids already logged are kept
  // and each box gives one line at most.
  for (int32_t id : s_collided) {
    if (id == self->id) return;
  }
  s_collided.push_back(self->id);
  Note("Collision", self);
}

void PhysicsTimerStep(CInstance* self, CInstance*) {
  // Nothing is logged until kPhysicsFrames steps have passed, which gives the boxes time to fall
  // and come to rest.
  if (++s_physicsFrames < kPhysicsFrames) return;
  for (int32_t id : kPhysicsBoxIds) {
    // The line names the box itself, so no instance is passed to Note. The position is cut to a
    // whole number, 183.7 becoming 183, to keep small differences in the simulation out of the
    // log.
    if (CInstance* box = Instance_FindById(id)) Note("Box " + std::to_string(id) + " y " + std::to_string(int(box->y)), nullptr);
  }
  CallBuiltin("game_end", self);
}

// The timer that first binds a chain the library cannot take.
void PhysicsBadChainStep(CInstance* self, CInstance* other) {
  // The frame count is 0 only until PhysicsTimerStep below raises it, so the chain is built in the
  // first step alone.
  if (s_physicsFrames == 0) {
    Note("Bad chain", self);
    const double id = CallBuiltinWithReals("physics_fixture_create", self, {});
    CallBuiltinWithReals("physics_fixture_set_chain_shape", self, {id, 0});
    CallBuiltinWithReals("physics_fixture_add_point", self, {id, 10, 10});
    // The same point a second time: the chain has an edge of length zero, which the physics
    // library does not accept.
    CallBuiltinWithReals("physics_fixture_add_point", self, {id, 10, 10});
    CallBuiltinWithReals("physics_fixture_bind", self, {id, -1});
    // Reached only when the calls above return normally. When the refusal is raised as a script
    // error, the log has "Bad chain" without this line, and the tests tell the two cases apart by
    // that.
    Note("Bad chain bound", self);
  }
  // The ordinary timer runs in the first step too, so the game lasts as many steps as it does
  // without the bad chain.
  PhysicsTimerStep(self, other);
}

// Room creation code runs with a plain struct as self: no instance to name.
void RoomCreation(CInstance*, CInstance*) { Note("Room Creation Code", nullptr); }
void FailingRoomCreation(CInstance*, CInstance*) { Runtime_Error("%s", kRoomErrorText); }
void FailingCreate(CInstance*, CInstance*) { Runtime_Error("%s", kCreateErrorText); }
void FailingGameEnd(CInstance* self, CInstance*) {
  // Logged before the error, so the log shows which instance's event failed and that no other one
  // followed.
  Note("Game End", self);
  Runtime_Error("%s", kGameEndErrorText);
}
void SlowGameEnd(CInstance* self, CInstance*) {
  Note("Game End", self);
  // Blocks the thread that runs the event for kSlowGameEndSeconds, in short sleeps up to a fixed
  // deadline, so that sleeps which overrun do not add up.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSlowGameEndSeconds);
  while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
void SavingRoomCreation(CInstance*, CInstance*) {
  CallBuiltinWithText("game_save", nullptr, "fixture.sav");
  // Logged once game_save has returned, so the line marks the point after the call and not the
  // request.
  Note("Saved", nullptr);
}
void FailingCleanUp(CInstance* self, CInstance*) {
  Note("Clean Up", self);
  Runtime_Error("%s", kCleanUpErrorText);
}
double CallBuiltinWithText(const char* name, CInstance* self, const char* text);
void UrlOpenCreation(CInstance*, CInstance*) {
  const double result = CallBuiltinWithText("url_open", nullptr, kOpenedUrl);
  Note("url_open " + std::to_string(static_cast<int>(result)), nullptr);
}

void VideoCreation(CInstance*, CInstance*) {
  CallBuiltinWithText("video_open", nullptr, kVideoClip);
  // From now on each Step event of the stepper also calls VideoStep. The flag is set after
  // video_open has been called, so no frame is drawn before that.
  s_video = true;
  Note("video_open", nullptr);
}

// video_draw's [status, surface, surface]: the status changes and the first
// drawn frame's size and pixel.
double CallBuiltinWithReals(const char* name, CInstance* self, std::initializer_list<double> args);
// The last status logged. It starts at -2, so a first status of any other value counts as a change
// and is logged.
double s_videoStatus = -2;
bool s_videoFrame = false;
void VideoStep(CInstance* self) {
  int32_t id = -1;
  // Looked up quietly, unlike in the helpers below: this runs every step, and a message each time
  // would flood the log.
  if (!Function_Find("video_draw", &id)) return;
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  // The frame is drawn before the status is asked for, so the logged status already includes what
  // this draw did.
  Function_CallByIndex(self, self, &result, 0, id, nullptr);
  const double status = CallBuiltinWithReals("video_get_status", self, {});
  if (status != s_videoStatus) {
    s_videoStatus = status;
    Note("video status " + std::to_string(int(status)), self);
  }
  // Anything but an array of three elements gives surface -1, and the frame is then not logged.
  // The surface is taken from element 1, since element 0 is the status.
  RefArray* array = RValue_GetKind(&result) == VALUE_ARRAY ? result.pRefArray : nullptr;
  const int32_t surface = array && array->Length() == 3 ? RValue_RefIndex(array->ElementAt(1)) : -1;
  if (!s_videoFrame && surface >= 0) {
    s_videoFrame = true;
    char line[128];
    // Size and colour are read from the surface through the built-ins, at pixel (2, 2). The colour
    // is printed as six hex digits, so 255 reads "0000ff".
    std::snprintf(line, sizeof line, "video frame %dx%d pixel %06x",
                  int(CallBuiltinWithReals("surface_get_width", self, {double(surface)})),
                  int(CallBuiltinWithReals("surface_get_height", self, {double(surface)})),
                  unsigned(CallBuiltinWithReals("surface_getpixel", self, {double(surface), 2, 2})));
    Note(line, self);
  }
  // Freed last, because `array` and the element read from it belong to this result.
  RValue_Free(&result);
}

// Calls a built-in without arguments as compiled code does, through the
// built-in function table.
void CallBuiltin(const char* name, CInstance* self) {
  int32_t id = -1;
  if (!Function_Find(name, &id)) {
    g_pDebugConsole->Output("fixture: no built-in %s\n", name);
    return;
  }
  RValue result;
  result.flags = 0;
  // The built-in writes into this value, so it has to be a valid, empty one before the call. It is
  // freed afterwards even though nobody reads it, in case the built-in returned a string or an
  // array.
  RValue_InitUndefined(&result);
  Function_CallByIndex(self, self, &result, 0, id, nullptr);
  RValue_Free(&result);
}

// The result as a real (0 when not one).
double CallBuiltinWithReals(const char* name, CInstance* self, std::initializer_list<double> args) {
  int32_t id = -1;
  if (!Function_Find(name, &id)) {
    g_pDebugConsole->Output("fixture: no built-in %s\n", name);
    return 0;
  }
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  // Given its full size at once, because argv keeps pointers into it. Growing it inside the loop
  // could move the values and leave those pointers dangling.
  std::vector<RValue> values(args.size());
  std::vector<RValue*> argv;
  size_t k = 0;
  for (double a : args) {
    values[k].flags = 0;
    // RValue_SetReal replaces a value that is already there, so the element first gets a kind that
    // owns nothing.
    values[k].kind = VALUE_UNDEFINED;
    RValue_SetReal(&values[k], a);
    argv.push_back(&values[k++]);
  }
  Function_CallByIndex(self, self, &result, static_cast<int32_t>(argv.size()), id, argv.data());
  // A boolean counts as a number here, true being 1. The arguments need no freeing, since plain
  // reals own no memory.
  const double real = result.kind == VALUE_REAL || result.kind == VALUE_BOOL ? result.val : 0;
  RValue_Free(&result);
  return real;
}

// The result as a real (0 when not one).
double CallBuiltinWithText(const char* name, CInstance* self, const char* text) {
  int32_t id = -1;
  if (!Function_Find(name, &id)) {
    g_pDebugConsole->Output("fixture: no built-in %s\n", name);
    return 0;
  }
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  RValue arg;
  arg.flags = 0;
  arg.kind = VALUE_UNDEFINED;
  RValue_SetString(&arg, text);
  RValue* argv[1] = {&arg};
  Function_CallByIndex(self, self, &result, 1, id, argv);
  // The argument owns the string made from `text` and must live until the call is over; the
  // caller's text is not touched.
  RValue_Free(&arg);
  const double real = result.kind == VALUE_REAL || result.kind == VALUE_BOOL ? result.val : 0;
  RValue_Free(&result);
  return real;
}

// The script-made sequence: built with the built-ins and the objects'
// properties, played on a sequence element of the room's instance layer.
// Writes that would confuse the key classes or close a cycle in the track
// tree are refused with a script error, which the Create catches and logs.
RValue CallBuiltinWithValues(const char* name, CInstance* self, std::vector<RValue> args) {
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  int32_t id = -1;
  if (!Function_Find(name, &id)) {
    g_pDebugConsole->Output("fixture: no built-in %s\n", name);
    return result;
  }
  std::vector<RValue*> argv;
  // The pointers go into the function's own copy of the vector, which does not change size before
  // the call is over.
  for (RValue& a : args) argv.push_back(&a);
  Function_CallByIndex(self, self, &result, static_cast<int32_t>(argv.size()), id, argv.data());
  // The values' references pass to this function with the call, so callers must neither free nor
  // reuse what they put in `args`. That is why they write ObjectValue(s) anew for each call. The
  // returned value, in turn, belongs to the caller.
  for (RValue& a : args) RValue_Free(&a);
  return result;
}

RValue RealValue(double x) {
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, x);
  return v;
}
RValue ObjectValue(TGObjectBase* object) {
  RValue v;
  v.flags = 0;
  RValue_InitObject(&v, object);
  return v;
}
RValue ArrayValue(std::initializer_list<TGObjectBase*> objects) {
  RValue v;
  v.flags = 0;
  RValue_InitUndefined(&v);
  RValue_InitArray(&v);
  int32_t i = 0;
  // Elements are written in order from index 0, and the array grows with each write: {x, y} puts x
  // at 0 and y at 1.
  for (TGObjectBase* o : objects) RValue_InitObject(Array_GetWritableElement(&v, i++), o);
  return v;
}
TGObjectBase* MakeObject(const char* builtin, CInstance* self, double code) {
  // A negative code means that the built-in takes no argument, as with sequence_create; otherwise
  // the code is its only one.
  RValue made = code < 0 ? CallBuiltinWithValues(builtin, self, {}) : CallBuiltinWithValues(builtin, self, {RealValue(code)});
  // Null when the built-in gave no object, for example because it does not exist. The caller gets
  // a plain pointer and no reference to free.
  TGObjectBase* object = made.kind == VALUE_OBJECT ? made.pObj : nullptr;
  RValue_Free(&made);
  return object;
}
// Writes a property as compiled code does.
void SetProperty(TGObjectBase* object, const char* name, RValue value) {
  Variable_SetOnObject(object, Variable_FindOrAddInstanceName(name), ARRAY_INDEX_NO_INDEX, &value);
  // Takes over the caller's reference, so a temporary such as RealValue(4) can be passed without
  // keeping it for a later free.
  RValue_Free(&value);
}
RValue GetProperty(TGObjectBase* object, const char* name) {
  RValue out;
  out.flags = 0;
  RValue_InitUndefined(&out);
  // The property is written into a value the caller owns. Reals can simply be read from it, while
  // arrays and objects have to be freed.
  Variable_GetFromObject(object, Variable_FindOrAddInstanceName(name), ARRAY_INDEX_NO_INDEX, &out, false, false);
  return out;
}
// A write that must be refused: logs "Refused <what>: <message>".
void ExpectRefused(const char* what, TGObjectBase* object, const char* name, RValue value, CInstance* self) {
  try {
    SetProperty(object, name, value);
    // Reached only if the write went through without an error, so a check that no longer refuses
    // shows up in the log as "Accepted".
    Note(std::string("Accepted ") + what, self);
  } catch (const TGCSLException& e) {
    // The thrown value is searched for a "message" member. If it is not an object, or has no such
    // text, the line ends in "?" instead of failing.
    const RValue* message = e.value.kind == VALUE_OBJECT && e.value.pObj ? e.value.pObj->FindVarByName("message") : nullptr;
    const char* text = message ? RValue_GetCString(message) : nullptr;
    Note(std::string("Refused ") + what + ": " + (text ? text : "?"), self);
  }
}

int s_scriptSequenceSteps = 0;
double s_scriptSequenceElement = -1;

void ScriptSequenceCreate(CInstance* self, CInstance*) {
  // These two are set here and not in Reset, so each new game starts them afresh with its Create
  // event.
  s_scriptSequenceSteps = 0;
  s_scriptSequenceElement = -1;
  TGObjectBase* s = MakeObject("sequence_create", self, -1);
  TGObjectBase* group = MakeObject("sequence_track_new", self, 11);
  // The track, the keyframe and its data are all made with code 3. They have to agree for the
  // writes further down to be accepted; the two made with code 1 are there to be refused.
  TGObjectBase* position = MakeObject("sequence_track_new", self, 3);
  TGObjectBase* keyframe = MakeObject("sequence_keyframe_new", self, 3);
  TGObjectBase* x = MakeObject("sequence_keyframedata_new", self, 3);
  TGObjectBase* y = MakeObject("sequence_keyframedata_new", self, 3);
  // If one object is missing, nothing is built and the element stays -1. ScriptSequenceStep then
  // logs "Sequence without instance" and still ends the game after its usual six steps.
  if (!s || !group || !position || !keyframe || !x || !y) {
    Note("Sequence not built", self);
    return;
  }
  RValue name;
  name.flags = 0;
  RValue_InitUndefined(&name);
  RValue_SetString(&name, "seq_made");
  CallBuiltinWithValues("sequence_name", self, {ObjectValue(s), name});
  // Four frames in loop mode 1, at one frame per game step: the six steps that ScriptSequenceStep
  // logs go past the end and so also show the wrap back to the start.
  CallBuiltinWithValues("sequence_length", self, {ObjectValue(s), RealValue(4)});
  CallBuiltinWithValues("sequence_loopmode", self, {ObjectValue(s), RealValue(1)});
  CallBuiltinWithValues("sequence_fps", self, {ObjectValue(s), RealValue(1)});
  SetProperty(s, "playbackSpeedType", RealValue(1));  // frames per game frame
  RValue trackName;
  trackName.flags = 0;
  RValue_InitUndefined(&trackName);
  RValue_SetString(&trackName, "position");
  SetProperty(position, "name", trackName);
  // Channel 0 carries x and channel 1 carries y, so the values 5 and 7 are what the evaluation
  // node's posx and posy are made from.
  SetProperty(x, "channel", RealValue(0));
  SetProperty(x, "value", RealValue(5));
  SetProperty(y, "channel", RealValue(1));
  SetProperty(y, "value", RealValue(7));
  SetProperty(keyframe, "length", RealValue(4));
  // The tree is put together from the inside: key data into the keyframe, keyframe into the track,
  // track into the group, group into the sequence.
  SetProperty(keyframe, "channels", ArrayValue({x, y}));
  SetProperty(position, "keyframes", ArrayValue({keyframe}));
  SetProperty(group, "tracks", ArrayValue({position}));
  SetProperty(s, "tracks", ArrayValue({group}));

  ExpectRefused("graphic keyframe on a real track", position, "keyframes",
                ArrayValue({MakeObject("sequence_keyframe_new", self, 1)}), self);
  ExpectRefused("graphic key in a real keyframe", keyframe, "channels",
                ArrayValue({MakeObject("sequence_keyframedata_new", self, 1)}), self);
  // The group already holds this track, so accepting the group below it would make each the
  // other's ancestor, and a walk down the tree would never end.
  ExpectRefused("parent under its child", position, "tracks", ArrayValue({group}), self);
  ExpectRefused("one track twice", group, "tracks", ArrayValue({position, position}), self);
  // Read after the four refused writes: the one keyframe set above must still be counted, which
  // shows that a refused write left the track as it was.
  RValue subType = GetProperty(position, "subType");
  RValue count = CallBuiltinWithValues("sequence_track_get_numkeyframes", self, {ObjectValue(position)});
  Note("Sequence built: position subType " + std::to_string(static_cast<int>(subType.val)) + " keyframes " +
           std::to_string(static_cast<int>(count.val)),
       self);
  RValue layer;
  layer.flags = 0;
  RValue_InitUndefined(&layer);
  // Must be the name of the layer that OneInstanceRoom puts in the room.
  RValue_SetString(&layer, "Instances");
  RValue element = CallBuiltinWithValues("layer_sequence_create", self, {layer, RealValue(0), RealValue(0), ObjectValue(s)});
  s_scriptSequenceElement = element.kind == VALUE_REAL ? element.val : -1;
  RValue_Free(&element);
}

// Logs the playing instance's head and its evaluation nodes' positions.
void ScriptSequenceStep(CInstance* self, CInstance*) {
  // The instance is fetched again from its element in each step, so no object has to be kept alive
  // between steps.
  RValue instance = CallBuiltinWithValues("layer_sequence_get_instance", self, {RealValue(s_scriptSequenceElement)});
  if (instance.kind == VALUE_OBJECT && instance.pObj) {
    RValue head = GetProperty(instance.pObj, "headPosition");
    Note("Sequence head " + std::to_string(static_cast<int>(head.val)), self);
    RValue nodes = GetProperty(instance.pObj, "activeTracks");
    // Anything but an array counts as having no nodes, and the loop is skipped.
    const int32_t n = nodes.kind == VALUE_ARRAY && nodes.pRefArray ? nodes.pRefArray->m_length : 0;
    for (int32_t i = 0; i < n; ++i) {
      // Borrowed from the array, which is freed only after the loop.
      TGObjectBase* node = nodes.pRefArray->m_pElements[i].pObj;
      RValue posx = GetProperty(node, "posx");
      RValue posy = GetProperty(node, "posy");
      Note("Sequence node " + std::to_string(i) + " posx " + std::to_string(static_cast<int>(posx.val)) + " posy " +
               std::to_string(static_cast<int>(posy.val)),
           self);
    }
    RValue_Free(&nodes);
  } else {
    Note("Sequence without instance", self);
  }
  RValue_Free(&instance);
  // Tested for equality, so the end of the game is asked for once, even if further steps should
  // follow.
  if (++s_scriptSequenceSteps == 6) CallBuiltin("game_end", self);
}

// The first instance of each room counts the room's steps; at the last one
// the first room moves on to the next and the second ends the game.
void Step(CInstance* self, CInstance*) {
  Note("Step", self);
  // The loggers have ids 100001 and 100002 in the first room and 100003 and 100004 in the second,
  // so only the odd one in each counts; otherwise every step would count twice. The index check
  // also protects s_steps.
  if (self->id % 2 == 0 || Run_RoomIndex < 0 || Run_RoomIndex > 1) return;
  // Called before the count, so the observer also sees the last step of a room.
  if (StepObserver()) StepObserver()();
  if (++s_steps[Run_RoomIndex] < StepsPerRoom()) return;
  CallBuiltin(Run_RoomIndex == 0 ? "room_goto_next" : "game_end", self);
}

RoomEntryFields Room(const NativeCodeTable& table, const char* name, const char* creationCode, int32_t firstId,
                     uint32_t colour, int32_t stepperId) {
  RoomEntryFields r;
  r.colour = colour;
  r.name = name;
  r.width = 1280;
  r.height = 720;
  r.creationCode = codeIndexOf(table, creationCode);
  // Two instances of object 0, side by side: the first at x = 0 and the second at x = 32, with the
  // ids firstId and firstId + 1.
  for (int32_t id = firstId; id < firstId + 2; ++id) {
    RoomInstanceFields p = RoomInstanceFields::Placed(0, id, 32 * (id - firstId), 16);
    p.creationCode = codeIndexOf(table, "csl_RoomCC_inst_Create");
    p.preCreationCode = codeIndexOf(table, "csl_RoomCC_inst_PreCreate");
    r.instances.push_back(p);
  }
  std::vector<int32_t> onLayer = {firstId, firstId + 1};
  // A stepper id of 0 means a room without one. The instance has to go into both lists, the room's
  // instances and the layer's ids.
  if (stepperId > 0) {
    r.instances.push_back(RoomInstanceFields::Placed(1, stepperId, 96, 16));
    onLayer.push_back(stepperId);
  }
  r.layers.push_back(RoomLayerFields::Instances("Instances", 1, 0, onLayer));
  return r;
}

// The layer tour's rooms: the persistent first room with an instance layer
// (the tour's instance), an asset layer (a legacy tile, then a sprite) and a
// background layer; the second with an instance layer and an effect layer.
RoomChunkFields TourRooms() {
  RoomChunkFields rooms;
  RoomEntryFields& first = rooms.add("rm_first");
  // Persistent, so the tour's third visit finds this room as the first one left it, with the layer
  // made at run time.
  first.persistent = true;
  // Object 2 is o_tour, which DataFile adds right after o_logger and o_stepper. A change in that
  // order would place another object here.
  first.instances = {RoomInstanceFields::Placed(2, kTourFirstId)};
  RoomLayerFields assets = RoomLayerFields::OfType("Assets", 2, 3, 50);
  assets.tiles = {RoomTileFields{}};
  RoomSpriteAssetFields sprite;
  sprite.name = "spr";
  assets.sprites = {sprite};
  first.layers = {RoomLayerFields::Instances("Instances", 1, 0, {kTourFirstId}), assets,
                  RoomLayerFields::OfType("Background", 3, 1, 100)};
  RoomEntryFields& second = rooms.add("rm_second");
  second.instances = {RoomInstanceFields::Placed(2, kTourSecondId)};
  // Layer ids go on from the first room's 1 to 3, so no two layers of the file share one.
  second.layers = {RoomLayerFields::Instances("Instances", 4, 0, {kTourSecondId}),
                   RoomLayerFields::OfType("Effect", 5, 6, 20)};
  return rooms;
}

// A constant real key: value, no embedded curve, no curve.
SequenceChannelFields RealKey(int32_t channel, float value) {
  return SequenceChannelFields::Words(channel, {SequenceWord::F(value), SequenceWord::I(0), SequenceWord::I(-1)});
}
SequenceChannelFields IntKey(int32_t channel, int32_t value) {
  return SequenceChannelFields::Words(channel, {SequenceWord::I(value)});
}

std::vector<uint8_t> SequenceTourFile(DataFileWriter& w, ObjectChunkFields& objects, const NativeCodeTable& table) {
  // The order of the additions fixes the object numbers: this one is 2, o_mover is 3, as
  // kSeqMoverObject expects, and o_framed is 4, as placed in the room below.
  ObjectEntryFields& tour = objects.add("o_seqtour");
  tour.events = {
      ObjectEventFields{EVENT_STEP, EVENT_STEP_NORMAL, codeIndexOf(table, "csl_Object_o_seqtour_Step_0"), 1},
      ObjectEventFields{EVENT_OTHER, 76, codeIndexOf(table, "csl_Object_o_seqtour_Other_76"), 1}};
  objects.add("o_mover");
  ObjectEntryFields& framed = objects.add("o_framed");
  framed.sprite = 0;
  writeObjectChunk(w, objects, 15);

  // A sprite of four frames whose own sequence (one frame a step, looping)
  // shows them in reverse.
  SpriteChunkFields sprites;
  SpriteEntryFields& sprite = sprites.add("spr_framed");
  sprite.width = sprite.height = 4;
  sprite.frames = {std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  SequenceRecordFields own;
  own.loopMode = 1;
  own.length = 4;
  own.playbackSpeed = 1;
  own.playbackSpeedType = 1;
  SequenceTrackFields& frames = own.addTrack("GMSpriteFramesTrack", "frames");
  // Frame 3 - i is shown at key i: the head at 0 shows frame 3 and the head at 3 shows frame 0.
  // The reversal lets the log tell this sequence apart from plain frame counting.
  for (int32_t i = 0; i < 4; ++i) frames.keyframes.push_back({float(i), 1, 0, 0, {IntKey(0, 3 - i)}});
  sprite.sequenceRecord = own;
  writeSpriteChunk(w, sprites);

  SequenceChunkFields sequences;
  SequenceRecordFields& loop = sequences.add("seq_loop");
  loop.loopMode = 1;
  loop.length = 6;
  loop.playbackSpeed = 1;
  loop.playbackSpeedType = 1;
  SequenceTrackFields& mover = loop.addTrack("GMInstanceTrack", "mover");
  mover.keyframes = {{0, 6, 0, 0, {IntKey(0, kSeqMoverObject)}}};
  SequenceTrackFields position;
  position.typeName = "GMRealTrack";
  position.name = "position";
  position.subType = 14;
  position.interpolation = 1;
  // x goes from 0 at frame 0 to 50 at frame 5 while y stays at 8. Spread evenly, that is 10 a
  // frame, so frame 3 has x = 30.
  position.keyframes = {{0, 1, 0, 0, {RealKey(0, 0), RealKey(1, 8)}}, {5, 1, 0, 0, {RealKey(0, 50), RealKey(1, 8)}}};
  mover.subTracks = {position};
  // The message lies on frame 2 and the moment on frame 3, so the two are logged in different
  // steps, by SequenceTourBroadcast and SequenceMoment.
  loop.messages = {{2, 0, 0, 0, {SequenceChannelFields::Messages(0, {"hello"})}}};
  loop.moments = {{3, 0, 0, 0, {SequenceChannelFields::Moment(0, std::string(kSequenceMomentScript))}}};
  SequenceRecordFields& self = sequences.add("seq_self");
  self.loopMode = 1;
  self.length = 4;
  self.playbackSpeed = 1;
  self.playbackSpeedType = 1;
  // The key names sequence 1, which is this sequence itself. Playing it tests that the runner does
  // not follow such a reference without end.
  self.addTrack("GMSequenceTrack", "itself").keyframes = {{0, 4, 0, 0, {IntKey(0, 1)}}};
  writeSequenceChunk(w, sequences);

  RoomChunkFields rooms;
  RoomEntryFields& r = rooms.add("rm_first");
  r.width = 320;
  r.height = 240;
  r.instances = {RoomInstanceFields::Placed(2, kTourFirstId), RoomInstanceFields::Placed(4, kSeqFramedId, 32, 32)};
  RoomLayerFields assets = RoomLayerFields::OfType("Assets", 2, 3, 50);
  RoomSpriteAssetFields element;
  element.name = "framed";
  element.sprite = 0;
  assets.sprites = {element};
  RoomSequenceAssetFields loopElement;
  loopElement.name = "loop";
  loopElement.sequence = 0;
  RoomSequenceAssetFields selfElement;
  selfElement.name = "self";
  selfElement.sequence = 1;
  assets.sequences = {loopElement, selfElement};
  r.layers = {RoomLayerFields::Instances("Instances", 1, 0, {kTourFirstId, kSeqFramedId}), assets};
  // Left empty: SequenceTourStep ends the game from the first room and never goes here.
  rooms.add("rm_second");
  writeRoomChunk(w, rooms, 15);
  // The moment refers to its script by name, so the file needs a script entry of that name bound
  // to the compiled code.
  writeScripts(w, {scriptFromCode(table, kSequenceMomentScript)});
  w.addStringTable();
  return w.build();
}

}  // namespace

// Holds the handlers of all the game's variants at once. The data file decides which of them run,
// by naming entries that codeIndexOf turns into positions, so a new handler has to be entered here
// under the same name that DataFile uses.
const NativeCodeTable& CodeTable() {
  // Code-index order: the data file takes its indices from here. Made on
  // first use: the fixture runner publishes the table before main.
  static const NativeCodeEntry kEntries[] = {
    NativeCode_Event("csl_Object_o_logger_PreCreate_0", PreCreate),
    NativeCode_Event("csl_Object_o_logger_Create_0", Create),
    NativeCode_Event("csl_Object_o_logger_Step_0", Step),
    NativeCode_Event("csl_Object_o_logger_Other_2", GameStart),
    NativeCode_Event("csl_Object_o_logger_Other_3", GameEnd),
    NativeCode_Event("csl_Object_o_logger_Other_4", RoomStart),
    NativeCode_Event("csl_Object_o_logger_Other_5", RoomEnd),
    NativeCode_Event("csl_Object_o_logger_CleanUp_0", CleanUp),
    NativeCode_Event("csl_RoomCC_inst_PreCreate", InstancePreCreation),
    NativeCode_Event("csl_RoomCC_inst_Create", InstanceCreation),
    NativeCode_Event("csl_Room_rm_first_Create", RoomCreation),
    NativeCode_Event("csl_Room_rm_second_Create", RoomCreation),
    NativeCode_Event("csl_Object_o_stepper_Create_0", StepperCreate),
    NativeCode_Event("csl_Object_o_stepper_Step_1", StepperBeginStep),
    NativeCode_Event("csl_Object_o_stepper_Step_0", StepperStep),
    NativeCode_Event("csl_Object_o_stepper_Step_2", StepperEndStep),
    NativeCode_Event("csl_Object_o_stepper_Alarm_0", StepperAlarm),
    NativeCode_Event("csl_Object_o_tour_Other_4", TourRoomStart),
    NativeCode_Event("csl_Object_o_tour_Step_0", TourStep),
    NativeCode_Event("csl_Object_o_save_Step_0", SaveTourStep),
    NativeCode_Event("csl_Object_o_deep_Step_0", DeepTourStep),
    NativeCode_Event("csl_Object_o_shapes_Draw_0", ShapesDraw),
    NativeCode_Event("csl_Object_o_shapes_Draw_Fail", FailingShapesDraw),
    NativeCode_Event("csl_Object_o_sound_Create_0", SoundCreate),
    NativeCode_Event("csl_Object_o_sound_Step_0", SoundStep),
    NativeCode_Event("csl_Object_o_sound_Other_80", SoundPlayback),
    NativeCode_Event(kUrlOpenCode, UrlOpenCreation),
    NativeCode_Event(kVideoCode, VideoCreation),
    NativeCode_Event(kFailingRoomCode, FailingRoomCreation),
    NativeCode_Event("csl_Object_o_stepper_Create_Fail", FailingCreate),
    NativeCode_Event("csl_Object_o_logger_CleanUp_Fail", FailingCleanUp),
    NativeCode_Event("csl_Object_o_sound_Create_Loop", LoopCreate),
    NativeCode_Event("csl_Object_o_logger_Other_3_Fail", FailingGameEnd),
    NativeCode_Event("csl_Object_o_logger_Other_3_Slow", SlowGameEnd),
    NativeCode_Event(kSavingRoomCode, SavingRoomCreation),
    NativeCode_Event("csl_Object_o_sound_Step_Fail", FailingStep),
    NativeCode_Event("csl_Object_o_particles_Other_4", ParticleRoomStart),
    NativeCode_Event("csl_Object_o_script_sequence_Create_0", ScriptSequenceCreate),
    NativeCode_Event("csl_Object_o_script_sequence_Step_0", ScriptSequenceStep),
    NativeCode_Event("csl_Object_o_box_Collision_3", BoxCollision),
    NativeCode_Event("csl_Object_o_timer_Step_0", PhysicsTimerStep),
    NativeCode_Event("csl_Object_o_timer_Step_BadChain", PhysicsBadChainStep),
    NativeCode_Event("csl_Object_o_seqtour_Step_0", SequenceTourStep),
    NativeCode_Event("csl_Object_o_seqtour_Other_76", SequenceTourBroadcast),
    NativeCode_Script(kSequenceMomentScript, SequenceMoment),
  };
  static const NativeCodeTable s_table{kEntries, static_cast<uint32_t>(sizeof kEntries / sizeof kEntries[0])};
  return s_table;
}

// Made on first use and shared by everyone who calls this. Note adds to it and Reset empties it,
// so the lines of one game stay readable after it has ended.
std::vector<std::string>& Log() {
  static std::vector<std::string> s_log;
  return s_log;
}

// Empty unless a test sets it, and Step checks for that before the call. Reset empties it again,
// so an observer does not reach into the next test's game.
std::function<void()>& StepObserver() {
  static std::function<void()> s_observer;
  return s_observer;
}

// To be called between games in one process: the counters are statics, and a second game would go
// on from where the first one stopped, for example by leaving its first room at once.
void Reset() {
  Log().clear();
  StepObserver() = nullptr;
  s_steps[0] = s_steps[1] = 0;
  s_tourVisits = s_tourSteps = 0;
  s_savePhase = 0;
  s_deepSteps = 0;
  s_soundSteps = 0;
  // Back to "no voice": with the old handle, SoundStep would wait for the track position of a
  // voice from an earlier game.
  s_musicVoice = -1;
  s_effectPlayed = false;
  s_collided.clear();
  s_physicsFrames = 0;
  s_seqSteps = 0;
}

namespace {

// The objects, then one room "rm_first" with one instance (kTourFirstId) of
// the last object on a layer "Instances": the rest of a one-room data file.
std::vector<uint8_t> OneInstanceRoom(DataFileWriter& w, const ObjectChunkFields& objects) {
  writeObjectChunk(w, objects, 15);
  RoomChunkFields rooms;
  RoomEntryFields& r = rooms.add("rm_first");
  // The instance is of the object added last, so three objects give index 2. Callers must
  // therefore add the object they want to run as the last one.
  r.instances = {RoomInstanceFields::Placed(int32_t(objects.entries.size()) - 1, kTourFirstId)};
  r.layers = {RoomLayerFields::Instances("Instances", 1, 0, {kTourFirstId})};
  writeRoomChunk(w, rooms, 15);
  // Done after the other chunks and directly before build, as in each form of the file.
  w.addStringTable();
  return w.build();
}

}  // namespace

// The first tour or special game found in the options decides the whole file and returns it, so
// these do not combine: with layerTour and saveTour both set, only the layer tour is made. The
// picture, the shapes, the room codes and the native libraries belong to the plain two-room game
// at the end and can be combined there.
std::vector<uint8_t> DataFile(const DataFileOptions& options) {
  const NativeCodeTable& table = CodeTable();
  DataFileWriter w;
  GameHeaderFields header = headerfixtures::Header("Fixture Game", {0, 1}, options.gameSpeed);
  // Instances made while the game runs take ids above the placed ones.
  if (options.sequenceTour) header.lastInstanceId = kSeqFramedId;
  writeGameHeader(w, header);
  writeOptions(w, OptionsFields{});

  ObjectChunkFields objects;
  // Every form of the file starts with o_logger as object 0 and o_stepper as object 1. The rooms
  // place objects by number, so these two must stay first.
  ObjectEntryFields& logger = objects.add("o_logger");
  logger.persistent = options.persistentLogger;
  auto on = [&](int32_t type, int32_t subtype, const char* code) {
    logger.events.push_back(ObjectEventFields{type, subtype, codeIndexOf(table, code), 1});
  };
  on(EVENT_PRE_CREATE, 0, "csl_Object_o_logger_PreCreate_0");
  on(EVENT_CREATE, 0, "csl_Object_o_logger_Create_0");
  on(EVENT_STEP, EVENT_STEP_NORMAL, "csl_Object_o_logger_Step_0");
  on(EVENT_OTHER, 2, "csl_Object_o_logger_Other_2");
  // If both options are set, the failing form wins over the slow one.
  on(EVENT_OTHER, 3,
     options.gameEndFails  ? "csl_Object_o_logger_Other_3_Fail"
     : options.slowGameEnd ? "csl_Object_o_logger_Other_3_Slow"
                           : "csl_Object_o_logger_Other_3");
  on(EVENT_OTHER, 4, "csl_Object_o_logger_Other_4");
  on(EVENT_OTHER, 5, "csl_Object_o_logger_Other_5");
  on(EVENT_CLEANUP, 0, options.cleanUpFails ? "csl_Object_o_logger_CleanUp_Fail" : "csl_Object_o_logger_CleanUp_0");
  ObjectEntryFields& stepper = objects.add("o_stepper");
  auto onStepper = [&](int32_t type, int32_t subtype, const char* code) {
    stepper.events.push_back(ObjectEventFields{type, subtype, codeIndexOf(table, code), 1});
  };
  // The failing form does not set alarm 0, but its error ends the game before an alarm could
  // matter.
  onStepper(EVENT_CREATE, 0, options.createFails ? "csl_Object_o_stepper_Create_Fail" : "csl_Object_o_stepper_Create_0");
  onStepper(EVENT_STEP, EVENT_STEP_BEGIN, "csl_Object_o_stepper_Step_1");
  onStepper(EVENT_STEP, EVENT_STEP_NORMAL, "csl_Object_o_stepper_Step_0");
  onStepper(EVENT_STEP, EVENT_STEP_END, "csl_Object_o_stepper_Step_2");
  onStepper(EVENT_ALARM, 0, "csl_Object_o_stepper_Alarm_0");

  if (options.layerTour) {
    ObjectEntryFields& tour = objects.add("o_tour");
    tour.events = {ObjectEventFields{EVENT_OTHER, 4, codeIndexOf(table, "csl_Object_o_tour_Other_4"), 1},
                   ObjectEventFields{EVENT_STEP, EVENT_STEP_NORMAL, codeIndexOf(table, "csl_Object_o_tour_Step_0"), 1}};
    writeObjectChunk(w, objects, 15);
    writeRoomChunk(w, TourRooms(), 15);
    w.addStringTable();
    return w.build();
  }
  if (options.sequenceTour) return SequenceTourFile(w, objects, table);
  if (options.particleTour) {
    ObjectEntryFields& tour = objects.add("o_particles");
    tour.events = {
        ObjectEventFields{EVENT_OTHER, 4, codeIndexOf(table, "csl_Object_o_particles_Other_4"), 1},
        ObjectEventFields{EVENT_STEP, EVENT_STEP_NORMAL, codeIndexOf(table, "csl_Object_o_tour_Step_0"), 1}};
    writeObjectChunk(w, objects, 15);
    ParticleEmitterChunkFields emitters;
    ParticleEmitterFields& burst = emitters.add("em_burst");
    burst.mode = 1;
    burst.number = 2;
    writeParticleEmitterChunk(w, emitters);
    ParticleSystemChunkFields systems;
    // Emitter 0 is em_burst, the only entry of the emitter chunk written just before.
    systems.add("ps_room").emitters = {0};
    writeParticleSystemChunk(w, systems);
    RoomChunkFields rooms;
    for (int32_t k = 0; k < 2; ++k) {
      RoomEntryFields& r = rooms.add(k == 0 ? "rm_first" : "rm_second");
      r.instances = {RoomInstanceFields::Placed(2, kTourFirstId + k)};
      // The instance layers get the ids 1 and 3, which leaves 2 free for the "Effects" layer of
      // the first room.
      r.layers = {RoomLayerFields::Instances("Instances", 1 + 2 * k, 0, {kTourFirstId + k})};
      if (k == 0) {
        // ParticleRoomStart looks for this layer by name and adds its own system to it, next to
        // the one placed here.
        RoomLayerFields effects = RoomLayerFields::OfType("Effects", 2, 3, 30);
        RoomParticleAssetFields own;
        own.name = "ps_own";
        own.system = 0;
        effects.particles = {own};
        r.layers.push_back(effects);
      }
    }
    writeRoomChunk(w, rooms, 15);
    w.addStringTable();
    return w.build();
  }
  if (options.scriptSequence) {
    ObjectEntryFields& player = objects.add("o_script_sequence");
    player.events = {
        ObjectEventFields{EVENT_CREATE, 0, codeIndexOf(table, "csl_Object_o_script_sequence_Create_0"), 1},
        ObjectEventFields{EVENT_STEP, EVENT_STEP_NORMAL, codeIndexOf(table, "csl_Object_o_script_sequence_Step_0"), 1}};
    return OneInstanceRoom(w, objects);
  }
  if (options.saveTour) {
    // No instance of it is placed. It only fills number 2, so that o_save gets number 3, which the
    // rooms below place.
    objects.add("o_tour");
    ObjectEntryFields& saver = objects.add("o_save");
    saver.events = {ObjectEventFields{EVENT_STEP, EVENT_STEP_NORMAL, codeIndexOf(table, "csl_Object_o_save_Step_0"), 1}};
    writeObjectChunk(w, objects, 15);
    RoomChunkFields rooms;
    for (int32_t k = 0; k < 2; ++k) {
      RoomEntryFields& r = rooms.add(k == 0 ? "rm_first" : "rm_second");
      r.instances = {RoomInstanceFields::Placed(3, kTourFirstId + k)};
      r.layers = {RoomLayerFields::Instances("Instances", 1 + k, 0, {kTourFirstId + k})};
    }
    writeRoomChunk(w, rooms, 15);
    w.addStringTable();
    return w.build();
  }
  if (options.deepValues) {
    for (const char* name : {"o_tour", "o_save"}) objects.add(name);
    ObjectEntryFields& deep = objects.add("o_deep");
    deep.events = {ObjectEventFields{EVENT_STEP, EVENT_STEP_NORMAL, codeIndexOf(table, "csl_Object_o_deep_Step_0"), 1}};
    return OneInstanceRoom(w, objects);
  }
  if (options.soundSeconds > 0) {
    // These fill the numbers 2 to 4, so that o_sound becomes object 5, as placed in the first
    // room.
    for (const char* name : {"o_tour", "o_save", "o_picture"}) objects.add(name);
    ObjectEntryFields& player = objects.add("o_sound");
    const bool fails = options.stepFails;
    player.events = {ObjectEventFields{EVENT_CREATE, 0, codeIndexOf(table, fails ? "csl_Object_o_sound_Create_Loop" : "csl_Object_o_sound_Create_0"), 1},
                     ObjectEventFields{EVENT_STEP, EVENT_STEP_NORMAL, codeIndexOf(table, fails ? "csl_Object_o_sound_Step_Fail" : "csl_Object_o_sound_Step_0"), 1},
                     ObjectEventFields{EVENT_OTHER, kAudioEvent_Playback, codeIndexOf(table, "csl_Object_o_sound_Other_80"), 1}};
    writeObjectChunk(w, objects, 15);
    RoomChunkFields rooms;
    for (int32_t k = 0; k < 2; ++k) {
      RoomEntryFields& r = rooms.add(k == 0 ? "rm_first" : "rm_second");
      // Only the first room has a player, and the second one's layer stays empty; no handler of
      // the sound game changes rooms.
      if (k == 0) r.instances = {RoomInstanceFields::Placed(5, kTourFirstId)};
      r.layers = {RoomLayerFields::Instances("Instances", 1 + k, 0, k == 0 ? std::vector<int32_t>{kTourFirstId} : std::vector<int32_t>{})};
    }
    writeRoomChunk(w, rooms, 15);
    SoundChunkFields sounds;
    // The tone is sound 0. The last field is 0 here and 1 for the music, matching the order in
    // which their bytes are put into `data`.
    sounds.entries.push_back(SoundEntryFields{"snd_tone.wav", 101, 1.0f, 0, 0});
    std::vector<std::optional<std::vector<uint8_t>>> data = {ToneWav(options.soundSeconds)};
    // Without music there is no sound 1 at all, which is why SoundCreate asks whether it exists
    // before playing it.
    if (!options.music.empty()) {
      sounds.entries.push_back(SoundEntryFields{"mus_tone.ogg", 102, 1.0f, 0, 1});
      data.push_back(options.music);
    }
    writeSoundChunk(w, sounds);
    writeAudioDataChunk(w, data);
    writeAudioGroupChunk(w, {"audiogroup_default"});
    w.addStringTable();
    return w.build();
  }
  if (options.physics) {
    // Objects 2 and 3: a falling box and the ground, both with the
    // picture's sprite (a physics body needs one); 4 the timer.
    pictureroom::WriteArt(w);
    auto body = [&](const char* name, float width, float density) -> ObjectEntryFields& {
      ObjectEntryFields& o = objects.add(name);
      o.sprite = pictureroom::kSpriteIndex;
      o.usesPhysics = true;
      o.shape = 1;
      o.density = density;
      // The corners of a rectangle 16 high and as wide as given, in order around the outline from
      // the top left.
      o.vertices = {{0, 0}, {width, 0}, {width, 16}, {0, 16}};
      return o;
    };
    // The 3 is the other object's number: the box is object 2 and o_ground, added next, is 3.
    // Another object between them would break the link.
    body("o_box", 16, 1).events = {
        ObjectEventFields{EVENT_COLLISION, 3, codeIndexOf(table, "csl_Object_o_box_Collision_3"), 1}};
    // A density of 0 makes the ground a body that gravity does not move, so the boxes have
    // something to come to rest on.
    body("o_ground", 320, 0);
    objects.add("o_timer").events = {
        ObjectEventFields{EVENT_STEP, EVENT_STEP_NORMAL,
                          codeIndexOf(table, options.physicsBadChain ? "csl_Object_o_timer_Step_BadChain"
                                                                     : "csl_Object_o_timer_Step_0"),
                          1}};
    writeObjectChunk(w, objects, 15);
    RoomChunkFields rooms;
    RoomEntryFields& r = rooms.add("rm_first");
    r.width = 320;
    r.height = 240;
    r.physicsWorld = true;
    r.gravityX = 0;
    // y grows downwards in a room, so a positive value pulls the boxes towards the ground. At 0.01
    // metres per pixel the 320 pixels of the room's width are 3.2 metres.
    r.gravityY = 100;
    r.pixToMeters = 0.01f;
    // The two boxes start at different heights, 16 and 60, and have the ids that PhysicsTimerStep
    // looks up at the end.
    r.instances = {RoomInstanceFields::Placed(2, kPhysicsBoxIds[0], 40, 16),
                   RoomInstanceFields::Placed(2, kPhysicsBoxIds[1], 100, 60),
                   RoomInstanceFields::Placed(3, 100003, 0, kPhysicsGroundTop),
                   RoomInstanceFields::Placed(4, 100004, 0, 0)};
    r.layers = {RoomLayerFields::Instances("Instances", 1, 0, {kPhysicsBoxIds[0], kPhysicsBoxIds[1], 100003, 100004})};
    writeRoomChunk(w, rooms, 15);
    w.addStringTable();
    return w.build();
  }
  if (options.picture) {
    // Becomes object 2, the number used when the instance is placed further down.
    ObjectEntryFields& picture = objects.add("o_picture");
    picture.sprite = pictureroom::kSpriteIndex;
    pictureroom::WriteArt(w);
  }
  // Taken before the object is added, so it is the number the object will get: 2 alone, or 3 when
  // the picture is there too.
  const int32_t shapesObject = int32_t(objects.entries.size());
  if (options.shapes) {
    ObjectEntryFields& shapes = objects.add("o_shapes");
    shapes.events = {ObjectEventFields{
        EVENT_DRAW, 0,
        codeIndexOf(table, options.drawFails ? "csl_Object_o_shapes_Draw_Fail" : "csl_Object_o_shapes_Draw_0"), 1}};
  }
  writeObjectChunk(w, objects, 15);

  RoomChunkFields rooms;
  // The first ids, 100001 here and 100003 below, are odd on purpose: Step lets the instance with
  // the odd id count. Only the first room gets the stepper.
  rooms.entries.emplace_back(Room(table, "rm_first", options.roomCreationCode[0].c_str(), 100001, options.roomColour,
                                  kStepperId));
  if (options.picture) {
    RoomEntryFields& first = *rooms.entries.back();
    first.width = 320;
    first.height = 240;
    first.instances.push_back(RoomInstanceFields::Placed(2, kPictureId, pictureroom::kInstanceX, pictureroom::kInstanceY));
    pictureroom::AddLayers(&first, kPictureId);
  }
  if (options.shapes) {
    RoomEntryFields& first = *rooms.entries.back();
    first.width = 320;
    first.height = 240;
    first.instances.push_back(RoomInstanceFields::Placed(shapesObject, kShapesId));
    // The instance is also listed on the room's first layer, as Room does for the instances it
    // places itself.
    first.layers.front().instanceIds.push_back(kShapesId);
  }
  rooms.entries.emplace_back(Room(table, "rm_second", options.roomCreationCode[1].c_str(), 100003, options.roomColour, 0));
  writeRoomChunk(w, rooms, 15);
  // The optional chunks are written only when asked for, so a plain game's file does not contain
  // them.
  if (!options.globalInitCode.empty()) writeGlobalInit(w, codeIndicesOf(table, options.globalInitCode));
  if (!options.gameEndCode.empty()) writeGameEnd(w, codeIndicesOf(table, options.gameEndCode));
  if (!options.nativeLibraries.empty()) {
    ExtensionChunkFields extn;
    ExtensionPackageFields& package = extn.add("Native");
    int32_t id = 0;
    // Each library becomes a file of its own with one function. The ids run on over all the files,
    // so two libraries give native_0 with id 0 and native_1 with id 1.
    for (const std::string& library : options.nativeLibraries) {
      ExtensionFileFields& file = package.files.emplace_back().emplace();
      file.fileName = library;
      ExtensionFunctionFields f;
      f.name = "native_" + std::to_string(id);
      f.externalName = "m_n_n";
      f.id = id++;
      f.argKinds = {2};
      file.functions.emplace_back(f);
    }
    writeExtensionChunk(w, extn);
  }
  w.addStringTable();
  return w.build();
}

}  // namespace fixturegame
