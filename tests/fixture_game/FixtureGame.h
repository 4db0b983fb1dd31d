// A small game used end to end: two rooms, one object whose handlers log the
// events they run, a second object in the first room whose Begin Step, Step,
// End Step and alarm 0 (set in its Create) log, room and instance creation code, a room change requested
// after a few frames of the first room and a game end after a few frames of
// the second.
//
// Its compiled code is a native code table like the real game's; the data
// file is written with the data-file writers, taking its code indices from
// that table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Code/Code_Main.h"

namespace fixturegame {

// Steps a room runs before its first instance asks to move on; a run of the
// fixture runner takes another count from the environment variable
// CORVID_FIXTURE_STEPS.
constexpr int kStepsPerRoom = 3;
// The stepper's instance in the first room (placed after the loggers) and
// the value its Create gives alarm 0: it fires in the room's second step.
constexpr int32_t kStepperId = 100005;
constexpr int32_t kStepperAlarm = 2;

// What a test may change in the data file.
struct DataFileOptions {
  int32_t gameSpeed = 1000;       // a handful of frames take a few milliseconds
  uint32_t roomColour = 0xC0C0C0;  // both rooms' background colour, 0x00BBGGRR
  bool persistentLogger = false;   // the logger object's instances move from room to room
  // The code each slot names, by compiled name: the rooms' creation code, and
  // the global-initialisation ("GLOB") and game-end ("CVEN") lists, written
  // only when not empty.
  std::string roomCreationCode[2] = {"csl_Room_rm_first_Create", "csl_Room_rm_second_Create"};
  std::vector<std::string> globalInitCode;
  std::vector<std::string> gameEndCode;
  // The layer tour instead of the rooms above: a persistent first room with
  // layers of several types, a second room, the first again, the end. One
  // instance of a third object per room logs the room's layers at Room Start
  // ("Layer <name> id <id> depth <depth>: <element id>/<kind> ...") and makes
  // a layer "Made" at depth 500 in a room that has none.
  bool layerTour = false;
  // The particle tour instead: the same three visits (the first room is
  // not persistent here) with one instance of a seventh object per room,
  // whose Room Start logs the room's particle elements ("Particles <layer>
  // depth <depth>: <system>/<particles> ..."). The first room's layer
  // "Effects" (depth 30) holds the room's own particle system (an asset whose
  // one emitter bursts 2 particles at once); on the first visit the instance
  // also makes a persistent system on that layer before it logs.
  bool particleTour = false;
  // The script-made sequence instead: one room whose one instance (of a third
  // object) builds a sequence in its Create with the sequence built-ins and
  // the objects' properties (a group track holding a real track "position"
  // with one keyframe of two keys, 5 and 7; 4 frames, looping, one frame per
  // step), logs "Refused <what>: <message>" for each write that must be
  // refused (a keyframe or key of another class, a track under its own
  // child, one track twice), "Sequence built: ..." and plays the sequence on
  // a sequence element of the layer "Instances". Its Step logs "Sequence head
  // <head>" and "Sequence node <i> posx <x> posy <y>" for each evaluation
  // node of the instance, and ends the game at its sixth step.
  bool scriptSequence = false;
  // The save tour instead: one instance of a fifth object per room, whose
  // Step logs "Save <room>#<id> score <score>". In the first room it sets
  // score 7, saves "fixture.sav", sets score 99 and moves on; in the second
  // it loads the save; back in the first room (the load, at the next frame's
  // start) it ends the game.
  bool saveTour = false;
  // The deep-values tour instead: one room, one instance of an object whose
  // Step does what CORVID_FIXTURE_DEEP says. "save": at its first step it
  // puts a chain of d arrays around the number d (d each of kDeepDepths) in
  // the last global slots, logs "Deep text <a> <s>" with the lengths of
  // string() of a chain of kDeepTextDepth arrays and of as many structs,
  // shows the deepest chain with show_debug_message, saves "deep.sav", logs
  // "Deep saved" and ends the game. "load": its first step loads "deep.sav";
  // its next logs "Deep loaded <depth> <innermost>" for each of those slots
  // and ends the game.
  bool deepValues = false;
  // The first room as a picture (tests/support/PictureRoom.h) at the
  // window's size, 320 x 240: its background colour, a tilemap, a sprite
  // element and an instance of a fourth object that has a sprite and no
  // Draw event, so the default draw shows it.
  bool picture = false;
  // The first room at the window's size, 320 x 240, with an instance of an
  // object whose Draw event draws kShapes in order.
  bool shapes = false;
  // The sound game instead, when above 0: an effect of this many seconds (a
  // 440 Hz tone at 44.1 kHz, mono WAV, sound 0 in group 0) and one instance
  // of a sixth object in the first room. Its Create plays the music, when
  // there is some; its step kEffectStep plays the effect (audio_play_sound)
  // and logs "Effect play", later when the music has not yet sounded for
  // kMusicLeadSeconds (its stream's first decode may lag on a busy machine);
  // its audio playback event (the 'P' event a voice's end posts) logs "Audio
  // Playback after <ms> ms", the time since the effect's play, and ends the
  // game.
  double soundSeconds = 0;
  // The sound game's music: an Ogg Vorbis image (sound 1, played compressed,
  // looping, from the start).
  std::vector<uint8_t> music;
  // The sound game's failing form: its instance's Create plays the effect
  // looping (and logs "Loop play"), and its Step logs "Step <n>" and raises a
  // script error (kStepErrorText) at step kErrorStep, which nothing catches.
  bool stepFails = false;
  // The stepper's Create event raises a script error (kCreateErrorText),
  // which nothing catches, while the first room starts.
  bool createFails = false;
  // The loggers' Clean Up event raises a script error (kCleanUpErrorText)
  // when the first room ends.
  bool cleanUpFails = false;
  // With shapes: the shapes object's Draw event, in the first frame, logs
  // "Draw", turns the alpha test on (a built-in shader variant nothing has
  // drawn with yet), draws its first rectangle and raises a script error
  // (kDrawErrorText) that nothing catches, with that draw still queued.
  bool drawFails = false;
  // The loggers' Game End event raises a script error (kGameEndErrorText)
  // when the game ends.
  bool gameEndFails = false;
  // The loggers' Game End event logs "Game End", then holds the run in it
  // for kSlowGameEndSeconds (a game that saves a lot as it ends): longer than
  // any test program lives, so only a signal ends that run.
  bool slowGameEnd = false;
  // The physics game instead: a first room with a physics world (scale
  // 0.01, gravity 100 down) where two boxes (kPhysicsBoxIds) fall on a
  // static ground; each box logs "Collision" at its first Collision event
  // with the ground, and after kPhysicsFrames steps a timer logs "Box <id>
  // y <whole y>" for each box and ends the game.
  bool physics = false;
  // In the physics game, the timer's first step also binds a chain of two
  // equal points to itself, which the physics library cannot take: with
  // "-debug" a script error naming the failed check, otherwise nothing.
  bool physicsBadChain = false;
  // The sequence tour instead: one room whose asset layer holds a sprite
  // element of a sprite with a frame sequence of its own (four frames, its
  // keys showing images 3, 2, 1, 0), a looping sequence and a sequence that
  // holds itself. The looping sequence (6 frames, one a step) makes an
  // instance of the mover object on its instance track and moves it with a
  // position track from (0, 8) to (50, 8) over frames 0 to 5; its message
  // key at frame 2 sends "hello" (the tour instance's Broadcast Message logs
  // "Broadcast <message> <event_type>") and its moment at frame 3 calls the
  // script kSequenceMomentScript (logs "Moment"). The tour instance logs each
  // step as "Seq <step> mover <x>,<y> element <image> framed <image>" (the
  // mover's place, the sprite element's and the framed instance's frames)
  // and ends the game after kSequenceSteps steps.
  bool sequenceTour = false;
  // Native libraries the data file names (the default rooms only): one
  // extension package with a file for each, each defining the function
  // "m_n_n" (one number in, one out).
  std::vector<std::string> nativeLibraries;
};
// The errors of the failing forms; kFailingRoomCode names room creation code
// that raises kRoomErrorText (for DataFileOptions::roomCreationCode).
constexpr int kErrorStep = 5;
constexpr const char* kFailingRoomCode = "csl_Room_rm_first_Fail";
constexpr const char* kStepErrorText = "The probe fails in its step";
constexpr const char* kCreateErrorText = "The probe fails in its Create event";
constexpr const char* kRoomErrorText = "The probe fails in the room's creation code";
constexpr const char* kCleanUpErrorText = "The probe fails in its Clean Up event";
constexpr const char* kDrawErrorText = "The probe fails in its Draw event";
constexpr int kSlowGameEndSeconds = 7200;
// Room creation code that saves the game (game_save "fixture.sav", in the
// save area) and logs "Saved": name it in DataFileOptions::roomCreationCode.
constexpr const char* kSavingRoomCode = "csl_Room_rm_first_Save";
constexpr const char* kGameEndErrorText = "The probe fails in its Game End event";
// The shapes object's filled rectangles: draw_set_colour(colour), then
// draw_rectangle(x1, y1, x2, y2, false), at whole room positions, top-left
// corner first.
struct Shape {
  int32_t x1, y1, x2, y2;
  uint32_t colour;  // 0x00BBGGRR
};
inline constexpr Shape kShapes[] = {
    {10, 12, 59, 41, 0x0000FF},     // red
    {300, 200, 319, 239, 0x00FF00},  // green, to the room's corner
    {40, 30, 80, 70, 0xFF0000},      // blue, over the red one
    {100, 100, 100, 100, 0x00FFFF},  // yellow, one pixel
};
constexpr int32_t kShapesId = 100020;
// The physics game's boxes, the ground's top edge and its frame count.
inline constexpr int32_t kPhysicsBoxIds[] = {100001, 100002};
constexpr int32_t kPhysicsGroundTop = 200;
constexpr int kPhysicsFrames = 240;
// The check that the bad chain fails.
constexpr const char* kPhysicsBadChainCheck = "b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop";
// The picture's instance of the Draw-less object.
constexpr int32_t kPictureId = 100010;
// The layer tour's instances in its two rooms.
constexpr int32_t kTourFirstId = 100001;
// The deep-values tour's chains, and the depth of its string() calls.
constexpr int32_t kDeepDepths[] = {10, 1000, 2000, 100000};
constexpr int32_t kDeepTextDepth = 20000;
constexpr int32_t kTourSecondId = 100002;
// The sequence tour's length and its moment's script.
constexpr int kSequenceSteps = 8;
constexpr const char* kSequenceMomentScript = "csl_Script_seq_moment";
// The sound game's tone: frequency and peak.
constexpr int32_t kToneHz = 440;
constexpr int16_t kTonePeak = 12000;
constexpr int kEffectStep = 6;
constexpr double kMusicLeadSeconds = 0.06;

// Room creation code that opens kOpenedUrl (url_open, which hands it to the
// desktop's xdg-open) and logs "url_open <result>": name it in
// DataFileOptions::roomCreationCode. The URL holds what a command line would
// split or a shell would read: spaces, quotes, a semicolon, a "$(...)" and an
// option-like word.
constexpr const char* kUrlOpenCode = "csl_Room_rm_first_UrlOpen";
inline constexpr char kOpenedUrl[] = "https://example.com/a b?q='x' \"y\";$(id) --new-window&z=1";

// Room creation code that opens kVideoClip (video_open; the clip in the
// game's folder) and logs "video_open"; the stepper's Step then calls
// video_draw each step and logs "video status <status>" whenever the status
// changes and, once, "video frame <width>x<height> pixel <colour>" (the
// frame surface's size and its pixel (2, 2) as surface_getpixel gives it,
// hexadecimal) once a frame is drawn.
constexpr const char* kVideoCode = "csl_Room_rm_first_Video";
constexpr const char* kVideoClip = "clip.nut";

// The game's compiled code.
const NativeCodeTable& CodeTable();
// The data file (fixture.win) for that code.
std::vector<uint8_t> DataFile(const DataFileOptions& options = {});
// What the handlers logged, in order ("<event> <room>#<id>"); each line is
// also written to the debug console as "fixture: <line>".
std::vector<std::string>& Log();
// Clears the log, the step counters and the step observer.
void Reset();
// Called once per frame, from the counting instance's Step event (before it
// may ask for the next room): tests read the step's input there and queue the
// next step's.
std::function<void()>& StepObserver();

}  // namespace fixturegame
