// The system singleton with its audio and window calls recorded, the save
// file it keeps, and the rooms' creation code: the start-up decision, the
// scene rooms, the pass-through room, Object189.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "GameResources.h"
#include "game/LibraryFixture.h"
#include "support/TempSaveArea.h"

namespace library_system_test {
namespace {

using gs::Value;
using librarytest::BuiltinRecorder;

// Objects 0 .. kObj_singleton_system; the singleton's Create is handler 1,
// Object189's parent (object 0) logs its Create through handler 2.
class SystemTest : public librarytest::LibraryTest {
 protected:
  // Every index from 0 through kObj_singleton_system gets an object, so that the kObj_ constants
  // can be used directly as positions in the object table.
  void SetUp() override {
    LibraryTest::SetUp();
    // Every test reads or writes its save under this folder, so a missing one ends the set-up at
    // once.
    ASSERT_FALSE(area.base.empty());
    ObjectChunkFields objects;
    for (int32_t i = 0; i <= kObj_singleton_system; ++i) objects.add(("o_" + std::to_string(i)).c_str());
    objects.entries[size_t(kObj_singleton_system)]->events = {objtest::Ev(EVENT_CREATE, 0, 1)};
    objects.entries[0]->events = {objtest::Ev(EVENT_CREATE, 0, 2)};
    // Object189 has a Create of its own, which takes the place of its parent's. The parent's
    // handler therefore runs only if handler 3 passes the event on, and parentCreates shows
    // whether it did.
    objects.entries[size_t(kObj_Object189)]->parent = 0;
    objects.entries[size_t(kObj_Object189)]->events = {objtest::Ev(EVENT_CREATE, 0, 3)};
    LoadObjects(objects);
    On(1, csl_Object_singleton_system_Create_0);
    On(2, [this](CInstance*, CInstance*) { parentCreates++; });
    On(3, csl_Object_Object189_Create_0);
    c = Global();
    c.Run(csl_Script_define_global_variable_project);
    recorder.emplace(std::initializer_list<const char*>{
        "audio_play_sound", "audio_sound_gain", "audio_stop_sound", "window_get_fullscreen", "window_set_fullscreen",
        "window_enable_borderless_fullscreen", "window_set_size", "window_center", "display_get_width",
        "display_get_height", "room_goto"});
    // A fixed 3840 x 2160 display and a windowed state keep the results independent of the
    // machine. The answers must be in place before MakeSystem, because the singleton's Create
    // already asks for them.
    BuiltinRecorder::Answer("display_get_width", 3840);
    BuiltinRecorder::Answer("display_get_height", 2160);
    BuiltinRecorder::Answer("window_get_fullscreen", 0);
    // Drops whatever the set-up logged, so that a test's check for an empty log covers only its
    // own calls.
    m_errors.Clear();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the script and the recorder's release come while the base fixture
    // is still up.
    c.Run(csl_Script__safe_ini_end);
    recorder.reset();
    LibraryTest::TearDown();
  }

  // A singleton made as the first room makes it (its Create runs).
  Value MakeSystem() {
    CInstance* instance = Make(kObj_singleton_system);
    // Make does not run Create itself, so the event is performed here, with the instance as both
    // self and other.
    PerformInstanceEvent(instance, instance, EVENT_CREATE, 0);
    return Value::Object(reinterpret_cast<TGObjectBase*>(instance));
  }
  // Finds the method by name on the target through a fresh site for each call, so one helper
  // serves all of the singleton's methods.
  Value Call(const Value& target, const char* method, std::initializer_list<Value> args = {}) {
    gs::VarSite site{method};
    return target.CallMethodList(c, site, args);
  }
  Value Member(const Value& target, const char* name) {
    gs::VarSite site{name};
    return target.Get(site);
  }
  bool SaveExists() const { return std::ifstream(area.base + "/save/save").good(); }

  // Declared before the recorder and the context, so it is destroyed after them.
  TempSaveArea area{"corvid-system-test"};
  // Optional because it can only be built once the base fixture is set up, and because a test may
  // release it early to record other functions.
  std::optional<BuiltinRecorder> recorder;
  gs::Ctx c{nullptr, nullptr};
  int parentCreates = 0;
};

TEST_F(SystemTest, AFirstStartHasTheDefaultsAndWritesTheFile) {
  const Value system = MakeSystem();
  EXPECT_TRUE(Call(system, "is_first_run").Truth());
  // -1 is the state of an area that was never set. It lies below both 0 and 1, so either of those
  // can still raise it.
  for (int area = 0; area < 4; ++area) EXPECT_EQ(Call(system, "get_clear_state", {area}).Real(), -1) << area;
  for (const char* getter : {"get_volume_master", "get_volume_bgm", "get_volume_se"}) {
    EXPECT_EQ(Call(system, getter).Real(), 0.8) << getter;
  }
  EXPECT_EQ(Call(system, "get_screen_mode").Real(), 0);
  EXPECT_EQ(Call(system, "get_screen_resolution").Real(), 0);
  EXPECT_FALSE(Call(system, "is_unlock_comic").Truth());
  EXPECT_TRUE(SaveExists());
  // The global holds the instance's id and not a reference, so the object is cast back to its
  // instance to compare the two.
  EXPECT_EQ(c.Global(GS_VAR("System")).Real(), reinterpret_cast<CInstance*>(system.Object())->id);
  // The loaded mode and size are applied at once.
  EXPECT_EQ(BuiltinRecorder::Take(),
            "display_get_width(); display_get_width(); display_get_height(); window_get_fullscreen(); "
            "window_set_size(1280,720); window_center()");  // the device id, the size limit, then the window
  EXPECT_EQ(m_errors.Text(), "");
}

TEST_F(SystemTest, ProgressIsSavedAndLoadedByItsOwnKeys) {
  const Value system = MakeSystem();
  Call(system, "set_clear_state", {2, 1});
  Call(system, "set_unlock_kotone_cg");
  Call(system, "set_volume_bgm", {0.25});
  Call(system, "ended_first_run");
  Call(system, "save_data");
  // Resetting between the save and the load proves that the values checked afterwards come from
  // the file and not from memory: area 2 goes from 1 to -1 and back to 1.
  Call(system, "reset_data");
  EXPECT_EQ(Call(system, "get_clear_state", {2}).Real(), -1);
  Call(system, "load_data");
  EXPECT_EQ(Call(system, "get_clear_state", {2}).Real(), 1);
  // Area 3 and the ren flag were never set. If two entries shared a key, the values saved for area
  // 2 or kotone would show up here.
  EXPECT_EQ(Call(system, "get_clear_state", {3}).Real(), -1);
  EXPECT_EQ(Call(system, "is_unlock_kotone_cg").Kind(), VALUE_REAL);  // flags come back as numbers
  EXPECT_TRUE(Call(system, "is_unlock_kotone_cg").Truth());
  EXPECT_FALSE(Call(system, "is_unlock_ren_cg").Truth());
  EXPECT_EQ(Call(system, "get_volume_bgm").Real(), 0.25);
  EXPECT_FALSE(Call(system, "is_first_run").Truth());
  // The state only rises; an area is cleared at 1.
  Call(system, "set_clear_state", {2, 0});
  // Setting 0 over a stored 1 leaves 1, since a lower state is ignored.
  EXPECT_EQ(Call(system, "get_clear_state", {2}).Real(), 1);
  Call(system, "set_clear_state", {0, 1});
  EXPECT_TRUE(Call(system, "is_area_cleared", {0}).Truth());
  // Area 1 does rise here, from -1 to 0, but 0 is still short of cleared.
  Call(system, "set_clear_state", {1, 0});
  EXPECT_FALSE(Call(system, "is_area_cleared", {1}).Truth());
  // The volume setters clamp, within the epsilon.
  struct Volume {
    double in, out;
  };
  // 1.5 is cut to 1 and -0.2 raised to 0, while 1.000001 is stored as it is: it exceeds 1 by only
  // 0.000001, which the comparison counts as equal.
  for (const Volume& v : {Volume{1.5, 1}, Volume{-0.2, 0}, Volume{1.000001, 1.000001}, Volume{0.3, 0.3}}) {
    Call(system, "set_volume_se", {v.in});
    EXPECT_EQ(Call(system, "get_volume_se").Real(), v.out) << v.in;
  }
  EXPECT_EQ(m_errors.Text(), "");
}

// A damaged or hand-edited file: values out of range are brought back, an
// entry that is no number gives its default, and the game still starts.
TEST_F(SystemTest, LoadingClampsWhatTheFileHolds) {
  // The file is written with the section and key the singleton uses, and before MakeSystem,
  // because Create is what loads it.
  c.Run(csl_Script_safe_ini_open, "save", GameLibrary_SaveKey());
  c.Run(csl_Script_safe_ini_write_real, "save", "volbgm", 3);
  c.Run(csl_Script_safe_ini_write_real, "save", "volmaster", -1);
  c.Run(csl_Script_safe_ini_write_string, "save", "volse", "abc");
  c.Run(csl_Script_safe_ini_write_real, "save", "screenMode", 7);
  c.Run(csl_Script_safe_ini_write_real, "save", "screenResolution", 9);
  c.Run(csl_Script_safe_ini_close);
  // Replaces the fixture's larger display before Create runs, so that the size limit has an
  // effect.
  BuiltinRecorder::Answer("display_get_width", 1920);
  BuiltinRecorder::Answer("display_get_height", 1200);
  const Value system = MakeSystem();
  EXPECT_EQ(Call(system, "get_volume_bgm").Real(), 1);
  EXPECT_EQ(Call(system, "get_volume_master").Real(), 0);
  EXPECT_EQ(Call(system, "get_volume_se").Real(), 0.8);
  EXPECT_EQ(Call(system, "get_screen_mode").Real(), 0);
  // The stored 9 comes down to 2, which is 1920 x 1080: its 1080 rows fit into 1200.
  EXPECT_EQ(Call(system, "get_screen_resolution").Real(), 2);  // the largest that fits 1920 x 1200
  EXPECT_NE(BuiltinRecorder::Take().find("window_set_size(1920,1080)"), std::string::npos);
  // Only the word ERROR is ruled out here; other messages about the damaged entries would pass.
  EXPECT_FALSE(m_errors.Contains("ERROR")) << m_errors.Text();
}

TEST_F(SystemTest, MusicPlaysOnceAtTheVolumeProduct) {
  const Value system = MakeSystem();
  // Take hands over the recorded calls and empties the record, so what Create did to the window
  // does not show up in the checks below.
  BuiltinRecorder::Take();
  Call(system, "change_volume_bgm");  // no music yet: nothing
  EXPECT_EQ(BuiltinRecorder::Take(), "");
  Call(system, "play_bgm", {5});
  // The sound's gain carries 0.8 x 0.8 (in doubles) before the voice starts at 1.
  EXPECT_EQ(BuiltinRecorder::Take(),
            "audio_sound_gain(5,0.6400000000000001,0); audio_play_sound(5,1,true,1); audio_sound_gain(5,0.6400000000000001,10)");
  Call(system, "play_bgm", {5});  // still playing: unbroken
  EXPECT_EQ(BuiltinRecorder::Take(), "");
  Call(system, "play_bgm", {4});  // another piece: the old one's gain set again, the new one starts
  EXPECT_EQ(BuiltinRecorder::Take(), "audio_sound_gain(5,0.6400000000000001,10); audio_sound_gain(4,0.6400000000000001,0); "
                                     "audio_play_sound(4,1,true,1); audio_sound_gain(4,0.6400000000000001,10)");
  Call(system, "stop_bgm");
  EXPECT_EQ(BuiltinRecorder::Take(), "audio_stop_sound(4)");
  // With no current piece left, a second stop reaches no audio function.
  Call(system, "stop_bgm");
  EXPECT_EQ(BuiltinRecorder::Take(), "");
  // This works only because stop_bgm forgets the piece; if 4 still counted as current, play_bgm
  // would take it as playing and do nothing.
  Call(system, "play_bgm", {4});  // the piece stop_bgm stopped starts again
  EXPECT_NE(BuiltinRecorder::Take().find("audio_play_sound(4,1,true,1)"), std::string::npos);
  EXPECT_EQ(Member(system, "_currentBGM").Real(), 4);
  Call(system, "set_volume_se", {0.5});
  Call(system, "play_se", {6});
  // An effect gets its volume in the play call itself, 0.8 master x 0.5 = 0.4, at priority 10 and
  // without looping. Music has its gain set on the sound instead.
  EXPECT_EQ(BuiltinRecorder::Take(), "audio_play_sound(6,10,false,0.4)");
  EXPECT_EQ(m_errors.Text(), "");
}

TEST_F(SystemTest, ScreenModeAndResolutionCallTheWindow) {
  const Value system = MakeSystem();
  BuiltinRecorder::Take();
  Call(system, "set_screen_mode", {1});
  EXPECT_EQ(BuiltinRecorder::Take(),
            "window_get_fullscreen(); window_enable_borderless_fullscreen(true); window_set_fullscreen(true)");
  // The recorder only notes calls and changes no window, so the full-screen state has to be
  // answered by hand after the switch.
  BuiltinRecorder::Answer("window_get_fullscreen", 1);
  Call(system, "set_screen_mode", {1});  // already full screen
  EXPECT_EQ(BuiltinRecorder::Take(), "window_get_fullscreen()");
  // Going back to a window only turns full screen off; the borderless setting is not touched
  // again.
  Call(system, "set_screen_mode", {0});
  EXPECT_EQ(BuiltinRecorder::Take(), "window_get_fullscreen(); window_set_fullscreen(false)");
  Call(system, "set_screen_mode", {3});  // stored, nothing else
  EXPECT_EQ(BuiltinRecorder::Take(), "");
  EXPECT_EQ(Call(system, "get_screen_mode").Real(), 3);
  Call(system, "set_screen_resolution", {2});
  EXPECT_EQ(BuiltinRecorder::Take(), "window_set_size(1920,1080); window_center()");
  // An index without a size makes no window call, unlike 2, which sets the size and then centres
  // the window.
  Call(system, "set_screen_resolution", {7});
  EXPECT_EQ(BuiltinRecorder::Take(), "");
}

TEST_F(SystemTest, ASecondSingletonDestroysItself) {
  const Value first = MakeSystem();
  const double id = c.Global(GS_VAR("System")).Real();
  CInstance* second = Make(kObj_singleton_system);
  PerformInstanceEvent(second, second, EVENT_CREATE, 0);
  EXPECT_EQ(c.Global(GS_VAR("System")).Real(), id);
  // Either flag will do, since an instance may be marked for destruction first and removed later.
  EXPECT_NE(second->m_instFlags & (INSTANCE_DESTROYED | INSTANCE_PENDING_DESTROY), 0u);
  // The first singleton still answers with its members after the second one's Create has run.
  EXPECT_EQ(Member(first, "SOUND_PRIORITY_SE").Real(), 10);
}

// The first start goes to the intro with the flag already saved as 0; the
// next to the title.
TEST_F(SystemTest, TheFirstRoomChoosesIntroOrTitle) {
  // The creation code needs some self and other to run on; a plain struct serves as both.
  TGObjectBase* roomSelf = NewStruct();
  csl_Room_r_initialize_Create(AsInstance(roomSelf), AsInstance(roomSelf));
  std::string calls = BuiltinRecorder::Take();
  EXPECT_NE(calls.find("room_goto(1)"), std::string::npos) << calls;
  c.Run(csl_Script_safe_ini_open, "save", GameLibrary_SaveKey());
  // The default of 5 tells a saved 0 from a missing entry: without the key the read would give 5
  // and the check would fail.
  EXPECT_EQ(c.Run(csl_Script_safe_ini_read_real, "save", "isFirstRun", 5).Real(), 0);
  // Closed before the next start, which opens the same file for itself.
  c.Run(csl_Script_safe_ini_close);
  // The next start: a new run's globals and singleton.
  csl_Room_r_initialize_Create(AsInstance(roomSelf), AsInstance(roomSelf));
  calls = BuiltinRecorder::Take();
  EXPECT_NE(calls.find("room_goto(2)"), std::string::npos) << calls;
  EXPECT_EQ(c.Global(GS_VAR("AreaSelectedIndex")).Real(), -1);
  // The pass-through room makes a single recorded call, so the whole record can be compared here
  // instead of searched.
  csl_Room_r_nextstage_Create(AsInstance(roomSelf), AsInstance(roomSelf));
  EXPECT_EQ(BuiltinRecorder::Take(), "room_goto(4)");
  EXPECT_EQ(m_errors.Text(), "");
}

TEST_F(SystemTest, SceneRoomsCreateTheirControllersAndObject189Inherits) {
  // The fixture's recorder is released before another is built, so that two are not in place at
  // once.
  recorder.reset();
  BuiltinRecorder creations({"instance_create_depth"});
  TGObjectBase* roomSelf = NewStruct();
  // The order of this list is the order of the expected record. The arguments are x, y, depth and
  // object; only the stage select's controller has a depth other than 0, at -1000.
  for (PFUNC_Event room : {csl_Room_r_intro_Create, csl_Room_r_title_Create, csl_Room_r_stageselect_Create,
                           csl_Room_r_game_Create}) {
    room(AsInstance(roomSelf), AsInstance(roomSelf));
  }
  EXPECT_EQ(BuiltinRecorder::Take(), "instance_create_depth(0,0,0,86); instance_create_depth(0,0,0,88); "
                                     "instance_create_depth(0,0,-1000,87); instance_create_depth(0,0,0,85)");
  CInstance* object189 = Make(kObj_Object189);
  PerformInstanceEvent(object189, object189, EVENT_CREATE, 0);
  // Exactly 1: a count of 0 would mean that Object189's Create did not pass the event to its
  // parent, and 2 that it ran twice.
  EXPECT_EQ(parentCreates, 1);
}

}  // namespace
}  // namespace library_system_test
