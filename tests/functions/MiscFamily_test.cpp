// The miscellaneous family's registration on its own: the built-ins it has
// so far, in the family's order with their argument counts, and the native
// calls left out when they are switched off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Function/Function_Misc.h"

namespace {

// The registry the test program had, put back afterwards.
class MiscFamilyTest : public ::testing::Test {
 protected:
  // Keeps the name as the pointer the registry handed out, so that text must stay valid across the
  // Function_Free calls between saving and restoring.
  struct Saved {
    const char* name;
    TBuiltinFunction fn;
    int32_t argc;
  };
  // Has to run before the test body, because Registered empties the registry the other tests of
  // the program depend on.
  void SetUp() override {
    for (int32_t i = 0; i < Function_GetCount(); ++i) {
      Saved e{};
      Function_GetInfo(i, &e.name, &e.fn, &e.argc);
      m_saved.push_back(e);
    }
  }
  // Frees first so that the family's entries from the test don't stay in front of the restored
  // ones. Adding in saved order keeps the entries' old sequence.
  void TearDown() override {
    Function_Free();
    for (const Saved& e : m_saved) Function_Add(e.name, e.fn, e.argc, 0);
  }
  // "name argc" of every entry Misc_RegisterFunctions makes, in order, with
  // the date built-ins left out (they have their own tests).
  static std::vector<std::string> Registered(bool noExternalCalls) {
    // Starting from an empty registry means that every entry read below was made by this one call.
    Function_Free();
    Misc_RegisterFunctions(noExternalCalls);
    std::vector<std::string> out;
    for (int32_t i = 0; i < Function_GetCount(); ++i) {
      const char* name = nullptr;
      int32_t argc = 0;
      Function_GetInfo(i, &name, nullptr, &argc);
      // rfind with position 0 can only match at the start, so this is a prefix test; a name with
      // "date_" further in would stay in the list.
      if (std::string(name).rfind("date_", 0) == 0) continue;
      out.push_back(std::string(name) + " " + std::to_string(argc));
    }
    return out;
  }

 private:
  std::vector<Saved> m_saved;
};

// The sequence matters as well as the content: the tests compare whole lists, and one of them
// removes the external_ entries by position. An entry added before them shifts those positions.
const std::vector<std::string> kFamily = {
    "event_inherited 0", "event_perform 2", "event_perform_async 2", "event_user 1", "event_perform_object 3",
    "external_define -1", "external_call -1", "external_free 1",
    "window_handle 0", "window_device 0",
    "show_debug_message -1", "show_debug_message_ext 2", "show_debug_overlay -1", "is_debug_overlay_open 0",
    "show_debug_log 1", "debug_event -1",
    "debug_get_callstack -1",
    "gif_add_surface 3",
    "gif_save 2",
    "gif_save_buffer 1",
    "gif_open -1",
    "alarm_set 2", "alarm_get 1",
    "variable_global_exists 1", "variable_global_get 1", "variable_global_set 2", "variable_instance_exists 2",
    "variable_instance_get 2", "variable_instance_set 3", "variable_instance_get_names 1",
    "variable_instance_names_count 1", "variable_struct_exists 2", "variable_struct_get 2", "variable_struct_set 3",
    "variable_struct_set_pre 3", "variable_struct_set_post 3", "variable_struct_get_names 1",
    "variable_struct_names_count 1", "variable_struct_remove 2", "variable_clone -1", "variable_get_hash 1",
    "struct_exists 2", "struct_get 2", "struct_get_from_hash 2", "struct_set 3", "struct_set_from_hash 3",
    "struct_get_names 1", "struct_names_count 1", "struct_remove 2", "struct_foreach 2", "static_get 1",
    "static_set 2",
    "gc_collect 0", "gc_enable 1", "gc_is_enabled 0", "gc_get_stats 0", "gc_target_frame_time 1",
    "gc_get_target_frame_time 1",
    "clipboard_has_text 0", "clipboard_get_text 0", "clipboard_set_text 1",
    "game_set_speed 2", "game_get_speed 2",
    "extension_exists 1", "extension_get_version 1", "extension_get_options 1", "extension_get_option_count 1",
    "extension_get_option_names 1", "extension_get_option_value 2",
};

// Comparing the lists as a whole catches a missing, extra, repeated or moved entry as well as a
// changed argument count.
TEST_F(MiscFamilyTest, RegistersInTheFamilysOrderWithItsCounts) {
  EXPECT_EQ(Registered(false), kFamily);
}

TEST_F(MiscFamilyTest, NativeCallsSwitchedOffLeaveTheExternalBuiltinsOut) {
  std::vector<std::string> without = kFamily;
  // The five event_ entries hold positions 0 to 4, so 5, 6 and 7 are external_define,
  // external_call and external_free; the end position 8 is not erased. All other entries must keep
  // their order and counts.
  without.erase(without.begin() + 5, without.begin() + 8);
  EXPECT_EQ(Registered(true), without);
}

}  // namespace
