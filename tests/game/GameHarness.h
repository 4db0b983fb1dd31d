// The game in this process, for the game's own tests: a data file written
// with the data-file writers (the game's art, its objects and a fixture room
// of 1280 x 720 unless set otherwise, with test-only objects appended after
// the game's), the game's code table with the test's functions appended, and
// the runner's own start-up and frames on the null window, the recording (or
// null) graphics device and the null audio device, with a manual clock and a
// fixed random seed.
//
//   gameharness::GameSetup setup;
//   setup.testObjects.push_back({"test_picture", kObj_base_ui_image, 19});
//   setup.testCode.push_back(NativeCode_Event("csl_Object_test_picture_Step_0", PictureStep));
//   gameharness::Game game;
//   ASSERT_TRUE(game.Start(setup)) << game.Error();
//   int32_t id = game.Create(game.TestObject(0), 100, 200);
//   game.Call(id, "enable");
//   game.MouseMove(110, 210);
//   game.Frames(1);
//   EXPECT_EQ(game.Get(id, "_isUpdate").Real(), 1);
//
// Input injected through the null window is seen from the next frame on.
// One game runs at a time; Stop (or the destructor) shuts it down whole. A
// fatal script error, which ends the runner's process, here fails the case
// and ends the game: later frames and calls do nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Code/Code_Main.h"
#include "Code/Code_RValue.h"

class CInstance;
class GPURecording;
class WindowNull;

namespace gameharness {

// Where the harness reports what goes wrong (a fatal script error, a method
// that does not exist): the game's tests fail the case (GameHarnessGTest.cpp
// installs that); without a handler the text goes to stderr.
using FailureHandler = void (*)(const std::string& text);
void SetFailureHandler(FailureHandler handler);

// A runtime value owned by the test: copied in, released when it goes.
class Value {
 public:
  // The flags start clear: a getter or built-in that writes a pointer
  // leaves them as they were, and a stray "owns its pointer" bit would have
  // the release delete what the pointer points at.
  Value() { m_v.flags = 0, RValue_InitUndefined(&m_v); }
  Value(double x) { m_v.flags = 0, RValue_InitReal(&m_v, x); }  // NOLINT: numbers read naturally in call lists
  Value(int x) { m_v.flags = 0, RValue_InitReal(&m_v, x); }     // NOLINT
  Value(bool b) { m_v.flags = 0, RValue_InitBool(&m_v, b); }    // NOLINT
  Value(const char* text) {                      // NOLINT
    m_v.flags = 0;
    m_v.kind = VALUE_UNDEFINED;
    RValue_InitString(&m_v, text);
  }
  // Takes a copy of `v`.
  static Value Of(const RValue& v) {
    Value out;
    RValue_Assign(&out.m_v, &v);
    return out;
  }
  Value(const Value& o) { RValue_InitCopy(&m_v, &o.m_v); }
  Value& operator=(const Value& o) {
    if (this != &o) RValue_Assign(&m_v, &o.m_v);
    return *this;
  }
  ~Value() { RValue_Free(&m_v); }

  bool IsUndefined() const { return RValue_GetKind(&m_v) == VALUE_UNDEFINED; }
  bool IsReal() const { return RValue_GetKind(&m_v) == VALUE_REAL; }
  bool IsBool() const { return RValue_GetKind(&m_v) == VALUE_BOOL; }
  // The number of a real, bool, integer or reference; NaN for other kinds.
  double Real() const;
  // The truth of the value as a script's `if` takes it (undefined false).
  bool Truth() const;
  // "undefined", "1.5", "true", "\"text\"", "array[3]", ... for messages.
  std::string Text() const;
  const RValue& Raw() const { return m_v; }
  RValue& Raw() { return m_v; }

 private:
  RValue m_v;
};

// Calls a built-in through the function table with `self` as self and other,
// as compiled code does (a test object's event calls built-ins this way); a
// script error it raises is thrown to the caller. The result is undefined,
// and the case fails, when no built-in has that name.
Value CallBuiltin(const char* name, CInstance* self, const std::vector<Value>& args);

// An object a test adds after the game's objects. Its events are the code
// table's functions named csl_Object_<name>_<Event>_<n>, found by name as the
// game's own objects' are.
struct TestObject {
  std::string name;
  int32_t parent = -1;  // object index; -1: none
  int32_t sprite = -1;
  bool visible = true;
  bool persistent = false;
};

// An instance the fixture room holds from its start (in this order, after
// the instances the harness always places: the system singleton when the
// game has one).
struct PlacedInstance {
  int32_t object = -1;
  int32_t x = 0, y = 0;
};

struct GameSetup {
  std::vector<NativeCodeEntry> testCode;    // appended after the game's code
  std::vector<TestObject> testObjects;      // appended after the game's objects
  std::vector<PlacedInstance> instances;    // placed in the fixture room
  uint32_t roomColour = 0x000000;
  // The fixture room's size (and the extra rooms' and the window's).
  int32_t roomWidth = 1280, roomHeight = 720;
  // Empty rooms after the fixture room (rooms 1, 2, ...), for room changes.
  int32_t extraRooms = 0;
  // The scripts' random seed: the generator's at the start, and the one
  // randomize takes (its n-th call seed + n) instead of reading the clock.
  uint32_t seed = 1;
  // The game's sounds (every one a WAV image, in audio group 0), for runs
  // that play with the real system singleton; without them a sound request
  // is a script error.
  bool sounds = false;
  // Command-line arguments after the program name ("-record", "<file>").
  std::vector<std::string> arguments;
  // The graphics device: the recording one keeps every draw (and the
  // targets' pixels, a few milliseconds a frame at 1280 x 720) for cases
  // that look at the drawing; the null one (a few microseconds a frame)
  // serves the others.
  bool recordDraws = false;
  // Another device by name, when not empty: "gl" draws on OpenGL (headless
  // EGL without a display) for cases that read pixels back.
  std::string gpu;
  // The window back end by name, when not empty: "sdl" opens a real window
  // (on the display DISPLAY names) that every frame is presented into, for
  // benchmarks of the game in a window. Input is injected only into the
  // null window (the default).
  std::string window;
  // A data file to run as it is (build/data.win), when not empty: its own
  // rooms from its first, no fixture room, and no test objects (the test
  // code is still appended to the code table).
  std::string dataFile;
  // XDG_DATA_HOME for the run, when not empty: a save area that outlives
  // the game, for a second start that finds what the first one saved. Else
  // a fresh folder for each start.
  std::string dataHome;
  // The system clock instead of the manual one: frames paced as the runner
  // paces them, for measurements of the game in a window. The null audio
  // device is then not waited for after a frame.
  bool realClock = false;
};

// What a frame drew into the room (the application surface), vertex by
// vertex in draw order: position and the colour the vertex carries (the
// drawing colour with the drawing alpha), 0..1 each.
struct DrawnVertex {
  float x = 0, y = 0;
  float r = 0, g = 0, b = 0, a = 0;
  bool textured = false;  // a sprite or text quad, not a shape
};
// Four or six vertices of one textured quad (text glyph, sprite), given as
// its box and the colour of its first vertex.
struct DrawnQuad {
  float left = 0, top = 0, right = 0, bottom = 0;
  float r = 0, g = 0, b = 0, a = 0;
};

// Writes the data file a Game::Start with this setup runs, ahead of it: each
// process keeps the files it wrote (a third of a second or more each), and a
// process forked after this call finds it written.
void WriteDataFileAhead(const GameSetup& setup);

class Game {
 public:
  Game();
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Writes the data file, publishes the joined code table, runs the
  // runner's start-up to the fixture room's start and then its first frame.
  // False, with the reason in Error(), when the game did not start.
  bool Start(const GameSetup& setup);
  void Stop();
  bool Running() const { return m_running && !m_ended; }
  const std::string& Error() const { return m_error; }

  // Object index of the setup's test object `i` (they follow the game's).
  int32_t TestObject(size_t i) const { return m_firstTestObject + static_cast<int32_t>(i); }
  // Code index of the test's entry `i` (they follow the game's).
  int32_t TestCode(size_t i) const { return m_firstTestCode + static_cast<int32_t>(i); }
  // The data file the game runs.
  const std::vector<uint8_t>& DataFile() const { return m_data; }

  // Runs whole frames through the main loop's pass (input, update, draw,
  // collector); the manual clock moves one frame period each, and the null
  // audio device plays up to the clock's time before the next. On the
  // system clock (GameSetup::realClock) each takes what the pacing makes it.
  void Frames(int count = 1);

  // Input: window events, seen by the game at the next frame.
  void MouseMove(int x, int y);
  void MouseDown(int button = 1);
  void MouseUp(int button = 1);
  // Wheel notches: positive up (away from the user), negative down.
  void Wheel(int notches);
  // Keys by Windows virtual-key code (Window.h).
  void KeyDown(int key);
  void KeyUp(int key);

  // Instances and values, through the built-ins as the game's code reaches them.
  int32_t Create(int32_t object, double x, double y, double depth = 0);
  void Destroy(int32_t id);
  CInstance* Instance(int32_t id) const;
  bool Exists(int32_t id) const;
  // The id of the n-th live instance of the object of that name
  // (instance_find), -4 when there is none.
  int32_t Find(const char* objectName, int n = 0);
  // The name the code table gives the compiled function behind a method
  // value ("csl_Script_anon@43037@csl_Object_o_stage_data_Create_0"); empty
  // when the value is not a method of a listed function.
  std::string MethodName(const Value& method) const;
  // variable_instance_get / _set.
  Value Get(int32_t id, const char* name);
  void Set(int32_t id, const char* name, const Value& value);
  // The method held in the instance variable `name` (read now), called with
  // the arguments through method_call.
  Value Call(int32_t id, const char* name, std::initializer_list<Value> args = {});
  Value Call(int32_t id, const char* name, const std::vector<Value>& args);
  // A built-in by name, run with the instance as self (none: no instance).
  Value Builtin(const char* name, std::initializer_list<Value> args = {}, int32_t selfId = -1);
  // A built-in variable ("mouse_x", "room_width", "image_alpha") read with
  // the instance as self (none: no instance); undefined when none exists.
  Value BuiltinVariable(const char* name, int32_t selfId = -1);
  // A global variable's value (undefined when it does not exist).
  Value Global(const char* name);

  // The recording device (null unless the setup records draws); the room's
  // draws since the last ClearDraws.
  GPURecording* Recording() const;
  void ClearDraws();
  std::vector<DrawnVertex> DrawnVertices() const;
  std::vector<DrawnQuad> DrawnQuads() const;

  // What the debug and output consoles received since the start (or the last
  // ClearOutput): script errors and show_debug_message lines.
  const std::string& Output() const;
  void ClearOutput();

 private:
  void Inject(int kind, int x, int y, int button, int wheel);
  // Waits until the null audio device has played up to the clock's time.
  void SettleAudio();
  // Runs game code; a fatal error ends the game and fails the case.
  template <class F>
  void Guarded(const char* what, F&& run);

  bool m_running = false;  // started, not yet shut down
  bool m_ended = false;    // ended by a fatal error
  std::string m_error;
  int32_t m_firstTestObject = 0;
  int32_t m_firstTestCode = 0;
  std::vector<uint8_t> m_data;
  std::vector<NativeCodeEntry> m_code;
  std::unique_ptr<NativeCodeTable> m_table;
  struct Session;
  std::unique_ptr<Session> m_session;
  int m_mouseX = 0, m_mouseY = 0;
};

}  // namespace gameharness
