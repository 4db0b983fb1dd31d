// The ds built-ins called by name as compiled code calls them: handles of
// every kind, the checks and messages the built-ins add over the containers,
// the two grid accessor modes and the engine-side map adders.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "DsTestSupport.h"
#include "Support/Support_Stream.h"
#include "Function/Function_Data_Structures.h"
#include "Function/Function_Families.h"
#include "MemoryManager/MemoryManager.h"
#include "functions/BuiltinFixture.h"
#include "functions/FamilyRegistry.h"

namespace {

using BValue = builtintest::Value;
using builtintest::Call;

// ---------------------------------------------------------------------------
// Registration.

TEST(DsRegistry, RegistersTheFamilyInOrderWithTheBoundsCheckedGridAccessors) {
  // Each entry pairs a name with the argument count it is registered with, in registration order.
  // A count of -1 goes with built-ins such as ds_stack_push, which is called below with a handle
  // and three values. The count does not limit the calls made by the later tests: ds_map_create
  // stands here with 0 and is still handed a bucket count.
  static const familyregistry::FamilyEntry kFamily[] = {
      {"ds_set_precision", 1}, {"ds_exists", 2},
      {"ds_stack_create", 0}, {"ds_stack_destroy", 1}, {"ds_stack_clear", 1}, {"ds_stack_copy", 2},
      {"ds_stack_size", 1}, {"ds_stack_empty", 1}, {"ds_stack_push", -1}, {"ds_stack_pop", 1},
      {"ds_stack_top", 1}, {"ds_stack_write", 1}, {"ds_stack_read", 2},
      {"ds_queue_create", 0}, {"ds_queue_destroy", 1}, {"ds_queue_clear", 1}, {"ds_queue_copy", 2},
      {"ds_queue_size", 1}, {"ds_queue_empty", 1}, {"ds_queue_enqueue", -1}, {"ds_queue_dequeue", 1},
      {"ds_queue_head", 1}, {"ds_queue_tail", 1}, {"ds_queue_write", 1}, {"ds_queue_read", 2},
      {"ds_list_create", 0}, {"ds_list_destroy", 1}, {"ds_list_clear", 1}, {"ds_list_copy", 2},
      {"ds_list_size", 1}, {"ds_list_empty", 1}, {"ds_list_add", -1}, {"ds_list_insert", 3},
      {"ds_list_replace", 3}, {"ds_list_delete", 2}, {"ds_list_find_index", 2}, {"ds_list_find_value", 2},
      {"ds_list_is_map", 2}, {"ds_list_is_list", 2}, {"ds_list_mark_as_list", 2}, {"ds_list_mark_as_map", 2},
      {"ds_list_sort", 2}, {"ds_list_shuffle", 1}, {"ds_list_write", 1}, {"ds_list_read", 2},
      {"ds_list_set", 3}, {"ds_list_set_post", 3}, {"ds_list_set_pre", 3},
      {"ds_map_create", 0}, {"ds_map_destroy", 1}, {"ds_map_clear", 1}, {"ds_map_copy", 2},
      {"ds_map_size", 1}, {"ds_map_empty", 1}, {"ds_map_add", 3}, {"ds_map_set", 3},
      {"ds_map_set_pre", 3}, {"ds_map_set_post", 3}, {"ds_map_add_list", 3}, {"ds_map_add_map", 3},
      {"ds_map_replace", 3}, {"ds_map_replace_list", 3}, {"ds_map_replace_map", 3}, {"ds_map_delete", 2},
      {"ds_map_exists", 2}, {"ds_map_keys_to_array", -1}, {"ds_map_values_to_array", -1},
      {"ds_map_find_value", 2}, {"ds_map_is_map", 2}, {"ds_map_is_list", 2}, {"ds_map_find_first", 1},
      {"ds_map_find_last", 1}, {"ds_map_find_next", 2}, {"ds_map_find_previous", 2}, {"ds_map_write", 1},
      {"ds_map_read", 2}, {"ds_map_secure_save", 2}, {"ds_map_secure_load", 1},
      {"ds_map_secure_save_buffer", 2}, {"ds_map_secure_load_buffer", 1},
      {"ds_priority_create", 0}, {"ds_priority_destroy", 1}, {"ds_priority_clear", 1}, {"ds_priority_copy", 2},
      {"ds_priority_size", 1}, {"ds_priority_empty", 1}, {"ds_priority_add", 3},
      {"ds_priority_change_priority", 3}, {"ds_priority_find_priority", 2}, {"ds_priority_delete_value", 2},
      {"ds_priority_delete_min", 1}, {"ds_priority_find_min", 1}, {"ds_priority_delete_max", 1},
      {"ds_priority_find_max", 1}, {"ds_priority_write", 1}, {"ds_priority_read", 2},
      {"ds_grid_create", 2}, {"ds_grid_destroy", 1}, {"ds_grid_copy", 2}, {"ds_grid_resize", 3},
      {"ds_grid_width", 1}, {"ds_grid_height", 1}, {"ds_grid_clear", 2}, {"ds_grid_get", 3},
      {"ds_grid_set", 4}, {"ds_grid_set_pre", 4}, {"ds_grid_set_post", 4}, {"ds_grid_add", 4},
      {"ds_grid_multiply", 4}, {"ds_grid_set_region", 6}, {"ds_grid_add_region", 6},
      {"ds_grid_multiply_region", 6}, {"ds_grid_set_disk", 5}, {"ds_grid_add_disk", 5},
      {"ds_grid_multiply_disk", 5}, {"ds_grid_set_grid_region", 8}, {"ds_grid_add_grid_region", 8},
      {"ds_grid_multiply_grid_region", 8}, {"ds_grid_get_sum", 5}, {"ds_grid_get_max", 5},
      {"ds_grid_get_min", 5}, {"ds_grid_get_mean", 5}, {"ds_grid_get_disk_sum", 4},
      {"ds_grid_get_disk_max", 4}, {"ds_grid_get_disk_min", 4}, {"ds_grid_get_disk_mean", 4},
      {"ds_grid_value_exists", 6}, {"ds_grid_value_x", 6}, {"ds_grid_value_y", 6},
      {"ds_grid_value_disk_exists", 5}, {"ds_grid_value_disk_x", 5}, {"ds_grid_value_disk_y", 5},
      {"ds_grid_shuffle", 1}, {"ds_grid_sort", 3}, {"ds_grid_write", 1}, {"ds_grid_read", 2},
      {"ds_grid_to_mp_grid", -1},
  };
  // Ties the table to the literal 137 used twice below, so adding or dropping an entry stops the
  // build until the expected counts are changed with it.
  static_assert(sizeof(kFamily) / sizeof(kFamily[0]) == 137);
  // Has to come before the registration: the count below is compared with 137 exactly, which holds
  // only if nothing registered earlier is still counted.
  familyregistry::SavedRegistry saved;
  DataStructures_RegisterFunctions();
  // The total catches an extra built-in that the table does not know, while the contiguous check
  // after it compares the table's entries themselves.
  EXPECT_EQ(Function_GetCount(), 137);
  familyregistry::ExpectFamilyContiguous(kFamily, 137);
}

// ---------------------------------------------------------------------------
// Calls by name.

class DsBuiltinTest : public DsTest {
 protected:
  // The initialiser of a function-local static runs once per process, so the first test to run
  // registers the family and the later ones reuse it. The base SetUp still runs for each test.
  void SetUp() override {
    DsTest::SetUp();
    static const bool registered = [] {
      DataStructures_RegisterFunctions();
      return true;
    }();
    (void)registered;
  }
  // The accessor choice takes no grid and so outlives the test that made it. Putting the checked
  // form back here also covers a test that stopped early at a failed ASSERT, which would otherwise
  // leave the next tests without out of bounds reports.
  void TearDown() override {
    DsGrid_SelectAccessors(true);
    DsTest::TearDown();
  }

  // The result of a call that must raise nothing.
  static BValue Quiet(const char* name, const std::vector<BValue>& args) {
    // A report fails the test through EXPECT but does not stop it, so the result is still returned
    // and the caller's own checks run. Calls that are meant to raise an error go through Call
    // directly.
    builtintest::CallResult r = Call(name, args);
    EXPECT_EQ(r.errors, "") << name;
    return r.result;
  }
  static double Num(const char* name, const std::vector<BValue>& args) { return Quiet(name, args).Number(); }
  // Gives the result as text, which lets one comparison cover both kind and value: undefined shows
  // as u, a string keeps its quotes, so "3" and 3 differ, and an array appears in brackets.
  static std::string Shown(const char* name, const std::vector<BValue>& args) {
    return Show(Quiet(name, args).Raw());
  }
};

TEST_F(DsBuiltinTest, CreateGivesTypedHandlesThatPlainIndexesAlsoReach) {
  struct Case {
    const char* create;
    const char* size;
    int32_t code;
  };
  // One row per kind that is created without arguments. Grids need two sides and are covered by
  // their own tests further down.
  for (const Case& c : {Case{"ds_list_create", "ds_list_size", REFTYPE_DS_LIST},
                        Case{"ds_map_create", "ds_map_size", REFTYPE_DS_MAP},
                        Case{"ds_stack_create", "ds_stack_size", REFTYPE_DS_STACK},
                        Case{"ds_queue_create", "ds_queue_size", REFTYPE_DS_QUEUE},
                        Case{"ds_priority_create", "ds_priority_size", REFTYPE_DS_PRIORITY}}) {
    BValue h = Quiet(c.create, {});
    // An ASSERT because the lines below take the reference apart, which means nothing for a value
    // of another kind.
    ASSERT_EQ(h.Kind(), VALUE_REF) << c.create;
    EXPECT_EQ(RValue_RefType(h.Raw()), c.code) << c.create;
    EXPECT_EQ(Num(c.size, {h}), 0) << c.size;
    // The bare index, without the type the handle carries, must reach the same structure, so
    // scripts that keep handles as plain numbers go on working.
    EXPECT_EQ(Num(c.size, {RValue_RefIndex(h.Raw())}), 0) << c.size;
    // Another kind's handle is refused, not read as an index.
    BValue other = Quiet(c.code == REFTYPE_DS_LIST ? "ds_map_create" : "ds_list_create", {});
    // Lists are paired with a map handle and the other kinds with a list handle, so the type
    // differs in each round. The index alone could well name a live structure of the right kind,
    // which is why the type has to decide.
    builtintest::CallResult wrong = Call(c.size, {other});
    EXPECT_EQ(wrong.result.Kind(), VALUE_UNDEFINED) << c.size;
    EXPECT_NE(wrong.errors, "") << c.size;
  }
  // The loop made a single stack, so index 7 names none. A plain number has no type to refuse, and
  // the failure comes from the lookup instead.
  builtintest::CallResult bad = Call("ds_stack_size", {7});
  EXPECT_EQ(bad.result.Kind(), VALUE_UNDEFINED);
  EXPECT_NE(bad.errors.find("invalid reference"), std::string::npos) << bad.errors;
}

TEST_F(DsBuiltinTest, StackQueueAndPriorityHandBackTheirValues) {
  BValue s = Quiet("ds_stack_create", {});
  Quiet("ds_stack_push", {s, 1, "two", 3});
  // Reading the top leaves the value in place, so the pop on the next line returns the same 3 and
  // the one after it reaches "two".
  EXPECT_EQ(Shown("ds_stack_top", {s}), "3");
  EXPECT_EQ(Shown("ds_stack_pop", {s}), "3");
  EXPECT_EQ(Shown("ds_stack_pop", {s}), "\"two\"");
  EXPECT_EQ(Num("ds_stack_size", {s}), 1);
  Quiet("ds_stack_clear", {s});
  EXPECT_EQ(Num("ds_stack_empty", {s}), 1);
  // Taking from an empty stack is no error: both calls give undefined, and Shown would fail on any
  // report.
  EXPECT_EQ(Shown("ds_stack_pop", {s}), "u");
  EXPECT_EQ(Shown("ds_stack_top", {s}), "u");

  BValue q = Quiet("ds_queue_create", {});
  Quiet("ds_queue_enqueue", {q, 1, 2, 3});
  EXPECT_EQ(Shown("ds_queue_head", {q}), "1");
  EXPECT_EQ(Shown("ds_queue_tail", {q}), "3");
  EXPECT_EQ(Shown("ds_queue_dequeue", {q}), "1");
  // The queue is copied after a dequeue, when it holds 2 and 3. Going through copy, write and read
  // must keep those two in order and must not bring back the 1 that has left.
  BValue copy = Quiet("ds_queue_create", {});
  Quiet("ds_queue_copy", {copy, q});
  BValue text = Quiet("ds_queue_write", {copy});
  BValue read = Quiet("ds_queue_create", {});
  Quiet("ds_queue_read", {read, text});
  EXPECT_EQ(Num("ds_queue_size", {read}), 2);
  EXPECT_EQ(Shown("ds_queue_dequeue", {read}), "2");

  BValue p = Quiet("ds_priority_create", {});
  Quiet("ds_priority_add", {p, "low", 1});
  Quiet("ds_priority_add", {p, "high", 9});
  Quiet("ds_priority_add", {p, "mid", 5});
  EXPECT_EQ(Shown("ds_priority_find_max", {p}), "\"high\"");
  // Raises "low" from 1 to 20, past "high" at 9, so the next delete_max must return "low". That
  // shows the change reorders the queue and does not just store a new number.
  Quiet("ds_priority_change_priority", {p, "low", 20});
  EXPECT_EQ(Shown("ds_priority_find_priority", {p, "low"}), "20");
  EXPECT_EQ(Shown("ds_priority_delete_max", {p}), "\"low\"");
  // With "low" gone, "mid" at 5 and "high" at 9 remain, so the minimum is "mid". Deleting "high"
  // by value then empties the queue.
  EXPECT_EQ(Shown("ds_priority_delete_min", {p}), "\"mid\"");
  Quiet("ds_priority_delete_value", {p, "high"});
  EXPECT_EQ(Num("ds_priority_empty", {p}), 1);
  EXPECT_EQ(Shown("ds_priority_find_min", {p}), "u");
}

TEST_F(DsBuiltinTest, DestroyTwiceIsSilentForListsAndMapsOnly) {
  for (const char* kind : {"list", "map", "stack", "queue", "priority", "grid"}) {
    const std::string k = kind;
    // A grid has no creation without sides, so it is the one kind that gets arguments.
    BValue h = k == "grid" ? Quiet("ds_grid_create", {2, 2}) : Quiet(("ds_" + k + "_create").c_str(), {});
    const std::string destroy = "ds_" + k + "_destroy";
    Quiet(destroy.c_str(), {h});
    builtintest::CallResult again = Call(destroy.c_str(), {h});
    // Compares two truths, so the test fails in both directions: if a list or map starts to report
    // a second destroy, and if one of the other four kinds stops reporting it.
    EXPECT_EQ(again.errors.empty(), k == "list" || k == "map") << kind << ": " << again.errors;
  }
}

TEST_F(DsBuiltinTest, ListPositionsMarksAndNegativeSet) {
  BValue l = Quiet("ds_list_create", {});
  // A negative position is printed, with the list's index, and changes nothing.
  builtintest::CallResult negative = Call("ds_list_set", {l, -1, 3});
  // The whole text is compared, including the 0, which is the index of the first list this test
  // creates.
  EXPECT_EQ(negative.errors, "LIST 0 index is negative (-1)\n");
  EXPECT_EQ(Num("ds_list_size", {l}), 0);

  // Storing past the end grows the list up to the index: position 10 in an empty list gives 11
  // slots. Reading position 11, one past the last, is then undefined without a report.
  Quiet("ds_list_set", {l, 10, 3});
  EXPECT_EQ(Num("ds_list_size", {l}), 11);
  EXPECT_EQ(Shown("ds_list_find_value", {l, 10}), "3");
  EXPECT_EQ(Shown("ds_list_find_value", {l, 11}), "u");
  // Also shows that the ten slots filled in below it do not compare equal to 3, or an earlier
  // position would be returned.
  EXPECT_EQ(Num("ds_list_find_index", {l, 3}), 10);
  // The post form returns what the slot held before the store and the pre form what it holds
  // after: 3 while storing 4, then 5 while storing 5.
  EXPECT_EQ(Shown("ds_list_set_post", {l, 10, 4}), "3");
  EXPECT_EQ(Shown("ds_list_set_pre", {l, 10, 5}), "5");

  BValue inner = Quiet("ds_map_create", {});
  // The slot now holds a map's handle but no mark yet. The is_map and is_list answers are asked
  // again after marking, so they can be seen to follow the mark.
  Quiet("ds_list_replace", {l, 0, inner});
  EXPECT_EQ(Shown("ds_list_is_list", {l, 0}), "false");
  EXPECT_EQ(Quiet("ds_list_mark_as_map", {l, 0}).Kind(), VALUE_REF);
  EXPECT_EQ(Shown("ds_list_is_map", {l, 0}), "true");
  EXPECT_EQ(Shown("ds_list_is_list", {l, 0}), "false");
  // Values handed back carry no marks.
  BValue found = Quiet("ds_list_find_value", {l, 0});
  // The marks are bits within the kind word, so the raw word is compared here. Equality with
  // VALUE_REF alone proves that the mark set above stayed behind in the list.
  EXPECT_EQ(found.Raw()->kind, uint32_t(VALUE_REF));
  // Past the end the two families differ: asking gives undefined, while marking gives -1. Neither
  // reports anything.
  EXPECT_EQ(Shown("ds_list_is_map", {l, 99}), "u");
  EXPECT_EQ(Shown("ds_list_mark_as_list", {l, 99}), "-1");
  // The marked map goes with the list.
  Quiet("ds_list_destroy", {l});
  // The map is looked up by its index, since its handle value in this test outlives the map
  // itself.
  EXPECT_EQ(DsMap_Get(RValue_RefIndex(inner.Raw())), nullptr);
}

TEST_F(DsBuiltinTest, ExistsAsksTheKindAndNeverRaisesForAnotherKindsHandle) {
  BValue l = Quiet("ds_list_create", {});
  EXPECT_EQ(Shown("ds_exists", {l, DS_TYPE_LIST}), "true");
  EXPECT_EQ(Shown("ds_exists", {l, DS_TYPE_MAP}), "false");
  // A plain 0 finds the list made above and a plain 1 finds nothing, so a number without a type is
  // checked against the kind asked for.
  EXPECT_EQ(Shown("ds_exists", {0, DS_TYPE_LIST}), "true");
  EXPECT_EQ(Shown("ds_exists", {1, DS_TYPE_LIST}), "false");
  // A kind number that names no container answers false and raises nothing, as do the other
  // questions here, which all go through Quiet.
  EXPECT_EQ(Shown("ds_exists", {l, 99}), "false");
  Quiet("ds_list_destroy", {l});
  // The handle still carries its list type after the destroy, so the answer has to come from
  // looking for the live list and not from the type.
  EXPECT_EQ(Shown("ds_exists", {l, DS_TYPE_LIST}), "false");
}

// ds_map_find_value on the game thread (which takes DsMutex by its favoured
// path) answers as on any other thread: the same value for numbers, strings and
// nested handles, undefined for a missing key, and the same report for a
// handle that names no live map.
TEST_F(DsBuiltinTest, FindValueOnTheGameThreadAnswersAsOtherThreadsDo) {
  // The main thread stands for the game thread (not favoured only without a
  // process-wide barrier: then both threads take the same path).
  DsMutex_FavourThisThread();
  // The map holds a number, a string, a numeric key and a nested map, so each sort of value and
  // key crosses the favoured path at least once.
  BValue m = Quiet("ds_map_create", {});
  Quiet("ds_map_add", {m, "n", 2.5});
  Quiet("ds_map_add", {m, "s", "text"});
  Quiet("ds_map_add", {m, 7, "seven"});
  BValue child = Quiet("ds_map_create", {});
  Quiet("ds_map_add_map", {m, "child", child});
  // Created and destroyed at once to get a handle of the right type that no longer names a live
  // map.
  BValue gone = Quiet("ds_map_create", {});
  Quiet("ds_map_destroy", {gone});
  BValue list = Quiet("ds_list_create", {});
  // The last four are handles to question: a destroyed map, a list's handle, the map's plain
  // index, which must still work, and a string where a handle belongs.
  const std::vector<std::vector<BValue>> cases = {
      {m, "n"}, {m, "s"}, {m, 7}, {m, "child"}, {m, "missing"}, {gone, "n"}, {list, "n"},
      {RValue_RefIndex(m.Raw()), "n"}, {"text", "n"}};
  for (const std::vector<BValue>& args : cases) {
    SCOPED_TRACE(Show(args[0].Raw()) + ", " + Show(args[1].Raw()));
    builtintest::CallResult here = Call("ds_map_find_value", args);
    builtintest::CallResult there;
    // The thread writes into there by reference, so it is joined before the comparison. It also
    // runs after the first call has returned, so the two lookups do not contend for the lock.
    std::thread other([&] { there = Call("ds_map_find_value", args); });
    other.join();
    EXPECT_EQ(Show(here.result.Raw()), Show(there.result.Raw()));
    EXPECT_EQ(here.errors, there.errors);
  }
  // The loop proves only that both threads agree, which they would also do if both were wrong.
  // These lines pin down the answers themselves.
  EXPECT_EQ(Shown("ds_map_find_value", {m, "n"}), "2.5");
  EXPECT_EQ(Shown("ds_map_find_value", {m, 7}), "\"seven\"");
  EXPECT_NE(Call("ds_map_find_value", {gone, "n"}).errors, "");
}

TEST_F(DsBuiltinTest, MapAddReplaceAndNestedValues) {
  BValue m = Quiet("ds_map_create", {});
  // Add returns 1 for a new key and 0 for one already present.
  EXPECT_EQ(Num("ds_map_add", {m, "a", 1}), 1);
  EXPECT_EQ(Num("ds_map_add", {m, "a", 2}), 0);
  // Replace stores in both cases and its result tells which one it was: 0 when the key was missing
  // and has been added, 1 when an older value was overwritten. The lookup after it reads 4, from
  // the second call.
  EXPECT_EQ(Num("ds_map_replace", {m, "b", 3}), 0);
  EXPECT_EQ(Num("ds_map_replace", {m, "b", 4}), 1);
  EXPECT_EQ(Shown("ds_map_find_value", {m, "b"}), "4");
  // As with lists, the post form returns the value before the store, 4, and the pre form the value
  // after it, 6.
  EXPECT_EQ(Shown("ds_map_set_post", {m, "b", 5}), "4");
  EXPECT_EQ(Shown("ds_map_set_pre", {m, "b", 6}), "6");
  EXPECT_EQ(Shown("ds_map_find_value", {m, "zz"}), "u");
  // Short calls (as script_execute may make) read the missing values as
  // undefined: no key, no map.
  EXPECT_EQ(Shown("ds_map_find_value", {m}), "u");
  // A missing key is tolerated, but without a map there is nothing to look in, so this shorter
  // call must report an error.
  EXPECT_NE(Call("ds_map_find_value", {}).errors, "");
  EXPECT_EQ(Num("ds_map_exists", {m, "a"}), 1);
  Quiet("ds_map_delete", {m, "a"});
  EXPECT_EQ(Num("ds_map_exists", {m, "a"}), 0);

  BValue child = Quiet("ds_map_create", {});
  BValue list = Quiet("ds_list_create", {});
  EXPECT_EQ(Num("ds_map_add_map", {m, "child", child}), 1);
  EXPECT_EQ(Num("ds_map_add_list", {m, "list", list}), 1);
  EXPECT_EQ(Shown("ds_map_is_map", {m, "child"}), "true");
  EXPECT_EQ(Shown("ds_map_is_list", {m, "list"}), "true");
  // A missing key gives undefined and not false, which lets a caller tell an absent entry from one
  // that is no map.
  EXPECT_EQ(Shown("ds_map_is_map", {m, "nothing"}), "u");
  EXPECT_EQ(Quiet("ds_map_find_value", {m, "child"}).Raw()->kind, uint32_t(VALUE_REF));

  struct Refused {
    const char* name;
    BValue value;
    const char* error;
  };
  // Index 50 names neither a live map nor a live list here. The first case puts the map into
  // itself: as nested maps are destroyed with their holder, such a map would have to destroy
  // itself.
  for (const Refused& r : {Refused{"ds_map_replace_map", m, "Unable to use same map for replace"},
                           Refused{"ds_map_replace_map", 50, "Invalid map index for value"},
                           Refused{"ds_map_replace_list", 50, "Invalid list index for value"}}) {
    builtintest::CallResult out = Call(r.name, {m, "k", r.value});
    EXPECT_NE(out.errors.find(r.error), std::string::npos) << r.name << ": " << out.errors;
    // Checked after each refusal, because the key must not be left behind with an empty or
    // half-made value.
    EXPECT_EQ(Num("ds_map_exists", {m, "k"}), 0) << r.name;
  }
  // Nested maps and lists go with their map.
  Quiet("ds_map_destroy", {m});
  // Both children are looked up by index after the parent was destroyed. A null for each shows
  // that the marks set by add_map and add_list were followed.
  EXPECT_EQ(DsMap_Get(RValue_RefIndex(child.Raw())), nullptr);
  EXPECT_EQ(DsList_Get(RValue_RefIndex(list.Raw())), nullptr);
}

TEST_F(DsBuiltinTest, MapKeysToArrayAppendsAfterAGivenArray) {
  BValue m = Quiet("ds_map_create", {16});
  // The mask is one less than the bucket count, 16 - 1 = 15, so the argument was used as given and
  // not rounded up to a larger table.
  EXPECT_EQ(DsMap_Get(RValue_RefIndex(m.Raw()))->m_hash.m_mask, 15);
  // An empty map without a given array returns undefined and not an empty array, so callers must
  // be ready for that.
  EXPECT_EQ(Shown("ds_map_keys_to_array", {m}), "u");
  Quiet("ds_map_add", {m, "k", "v"});
  EXPECT_EQ(Shown("ds_map_keys_to_array", {m}), "[\"k\"]");
  BValue given = BValue::Array({1, 2, 3});
  BValue values = Quiet("ds_map_values_to_array", {m, given});
  EXPECT_EQ(Show(values.Raw()), "[1,2,3,\"v\"]");
  // The same array object comes back, so the values were appended in place and the caller's own
  // array has grown too. A copy would show the same text but have another pointer.
  EXPECT_EQ(values.Raw()->pRefArray, given.Raw()->pRefArray);
  builtintest::CallResult wrong = Call("ds_map_keys_to_array", {m, 5});
  EXPECT_NE(wrong.errors.find("expected array got"), std::string::npos) << wrong.errors;
}

// ---------------------------------------------------------------------------
// Grids.

TEST_F(DsBuiltinTest, GridCreateRefusesNegativeSides) {
  // The result after a refusal is still a reference of the grid type, with index -1, so code that
  // goes on to use it holds a handle that names no grid.
  builtintest::CallResult bad = Call("ds_grid_create", {-1, 5});
  EXPECT_NE(bad.errors.find("ds_grid_create :: invalid ds_grid size (-1, 5)"), std::string::npos) << bad.errors;
  ASSERT_EQ(bad.result.Kind(), VALUE_REF);
  EXPECT_EQ(RValue_RefType(bad.result.Raw()), REFTYPE_DS_GRID);
  EXPECT_EQ(RValue_RefIndex(bad.result.Raw()), -1);
  // Zero is the lowest side allowed: the grid exists, has no cells and raises nothing.
  BValue empty = Quiet("ds_grid_create", {0, 0});
  EXPECT_EQ(Num("ds_grid_width", {empty}), 0);
}

TEST_F(DsBuiltinTest, CheckedGridAccessorsReportCellsOutside) {
  BValue g = Quiet("ds_grid_create", {5, 5});
  Quiet("ds_grid_set", {g, 1, 1, 3});
  EXPECT_EQ(Shown("ds_grid_set_post", {g, 1, 1, 7}), "3");
  EXPECT_EQ(Shown("ds_grid_set_pre", {g, 1, 1, 8}), "8");
  EXPECT_EQ(Shown("ds_grid_get", {g, 1, 1}), "8");
  // For a 5 by 5 grid the valid coordinates run from 0 to 4, so these are the first ones past each
  // upper side and the first one below zero.
  for (const auto& xy : std::vector<std::pair<int, int>>{{5, 0}, {0, 5}, {-1, 0}}) {
    builtintest::CallResult out = Call("ds_grid_get", {g, xy.first, xy.second});
    EXPECT_EQ(out.result.Kind(), VALUE_UNDEFINED);
    // The text is compared whole and carries the grid's index, the coordinates asked for and the
    // size. Index 0 holds because this is the first grid of the test.
    EXPECT_EQ(out.errors, "Grid 0, index out of bounds writing [" + std::to_string(xy.first) + "," +
                              std::to_string(xy.second) + "] - size is [5,5]\n");
    EXPECT_NE(Call("ds_grid_set", {g, xy.first, xy.second, 1}).errors, "");
  }
  // The region includes both corners, so 0 to 4 takes in the entire grid. A sum of 8 also shows
  // that the three refused stores of 1 changed no cell.
  EXPECT_EQ(Num("ds_grid_get_sum", {g, 0, 0, 4, 4}), 8);
  // The cell goes from 8 to 10 with the add and to 100 with the multiply, while the zeros around
  // it stay zero. The searches below therefore have one cell to find.
  Quiet("ds_grid_add", {g, 1, 1, 2});
  Quiet("ds_grid_multiply_region", {g, 0, 0, 4, 4, 10});
  EXPECT_EQ(Num("ds_grid_get_max", {g, 0, 0, 4, 4}), 100);
  EXPECT_EQ(Num("ds_grid_value_x", {g, 0, 0, 4, 4, 100}), 1);
  // The nearest neighbours of the cell at 1,1 are a distance of 1 away, outside the radius of 0.5,
  // so the centre itself has to be tested.
  EXPECT_EQ(Num("ds_grid_value_disk_exists", {g, 1, 1, 0.5, 100}), 1);
}

// The fast accessors print nothing but never reach outside the cells (the
// sanitizer build sees any stray read or write).
TEST_F(DsBuiltinTest, FastGridAccessorsStayInsideTheGrid) {
  DsGrid_SelectAccessors(false);
  BValue g = Quiet("ds_grid_create", {5, 5});
  Quiet("ds_grid_set", {g, 2, 3, 4});
  EXPECT_EQ(Shown("ds_grid_get", {g, 2, 3}), "4");
  // If x and y are folded into one index as y * 5 + x, then 0,5 gives 25 and 4,5 gives 29, both
  // past the 25 cells, and -1,0 gives -1. The largest pairs would also overflow 32-bit arithmetic.
  // The pair 5,0 is left out, since it would fold to 5, a cell of the grid.
  for (const auto& xy : std::vector<std::pair<int, int>>{
           {-1, 0}, {0, -1}, {0, 5}, {4, 4 + 1}, {100000, 100000}, {INT32_MAX, INT32_MAX}, {INT32_MIN, 0}}) {
    EXPECT_EQ(Shown("ds_grid_get", {g, xy.first, xy.second}), "u") << xy.first << "," << xy.second;
    Quiet("ds_grid_set", {g, xy.first, xy.second, 9});
  }
  // Still the 4 stored at the start, so none of the stores of 9 landed in a cell.
  EXPECT_EQ(Num("ds_grid_get_sum", {g, 0, 0, 4, 4}), 4);
  BValue none = Quiet("ds_grid_create", {0, 0});
  EXPECT_EQ(Shown("ds_grid_get", {none, 0, 0}), "u");
  Quiet("ds_grid_set", {none, 0, 0, 1});
  DsGrid_SelectAccessors(true);
  // The grid was made while the fast form was chosen and reports now, so the choice acts on the
  // call and is not fixed in the grid.
  EXPECT_NE(Call("ds_grid_get", {g, 5, 0}).errors, "");
}

TEST_F(DsBuiltinTest, ResizeRefusesNegativeSidesAndKeepsTheCells) {
  BValue g = Quiet("ds_grid_create", {3, 3});
  Quiet("ds_grid_set", {g, 1, 1, 5});
  // The pair -5,-5 matters because its product is a positive 25: a check of the cell count alone
  // would accept it, so the sides have to be tested one by one.
  for (const auto& wh : std::vector<std::pair<int, int>>{{2, -3}, {-1, 2}, {-5, -5}, {INT32_MIN, 1}}) {
    builtintest::CallResult r = Call("ds_grid_resize", {g, wh.first, wh.second});
    const std::string expected =
        "ds_grid_resize :: invalid ds_grid size (" + std::to_string(wh.first) + ", " + std::to_string(wh.second) + ")";
    EXPECT_NE(r.errors.find(expected), std::string::npos) << r.errors;
    // Both sides and the stored cell are read back after each refusal, since the check must come
    // before anything of the old grid is given up.
    EXPECT_EQ(Num("ds_grid_width", {g}), 3);
    EXPECT_EQ(Num("ds_grid_height", {g}), 3);
    EXPECT_EQ(Shown("ds_grid_get", {g, 1, 1}), "5");
  }
  // A side of 0 is a grid without cells, as at creation; growing it back
  // gives fresh cells.
  Quiet("ds_grid_resize", {g, 0, 3});
  EXPECT_EQ(Num("ds_grid_width", {g}), 0);
  Quiet("ds_grid_resize", {g, 2, 2});
  // The cell at 1,1 held 5 before the grid shrank to no cells. Reading 0 shows that the old value
  // was not kept anywhere and that new cells start at zero.
  EXPECT_EQ(Shown("ds_grid_get", {g, 1, 1}), "0");
}

// Bucket counts and sides whose memory passes what one block sized by a script
// may take are refused with the built-in's own error before anything is
// allocated (a map or grid of them would take up to 32 GB); a resized grid
// keeps its cells. Sizes within the bound are taken.
TEST_F(DsBuiltinTest, SizesPastTheMemoryBoundAreRefused) {
  // For the map cases a is the bucket count and b goes unused. For the grids a and b are width and
  // height, and error is looked for as a part of the report.
  struct Case {
    const char* name;
    int32_t a, b;
    const char* error;  // null: taken without an error
  } const cases[] = {
      {"ds_map_create", INT32_MAX, 0, "ds_map_create :: 2147483647 buckets need more memory than a map may take"},
      {"ds_map_create", 1 << 27, 0, "ds_map_create :: 134217728 buckets need more memory than a map may take"},
      {"ds_map_create", 1 << 12, 0, nullptr},
      {"ds_map_create", INT32_MIN, 0, nullptr},
      {"ds_grid_create", 1, INT32_MAX,
       "ds_grid_create :: a ds_grid of 1 x 2147483647 cells needs more memory than a grid may take"},
      {"ds_grid_create", 65536, 65536,
       "ds_grid_create :: a ds_grid of 65536 x 65536 cells needs more memory than a grid may take"},
      {"ds_grid_create", 256, 256, nullptr},
      {"ds_grid_resize", 1, INT32_MAX,
       "ds_grid_resize :: a ds_grid of 1 x 2147483647 cells needs more memory than a grid may take"},
      {"ds_grid_resize", INT32_MAX, INT32_MAX,
       "ds_grid_resize :: a ds_grid of 2147483647 x 2147483647 cells needs more memory than a grid may take"},
      {"ds_grid_resize", 8192, 8193,
       "ds_grid_resize :: a ds_grid of 8192 x 8193 cells needs more memory than a grid may take"},
      {"ds_grid_resize", 4, 5, nullptr},
  };
  // The cases are picked for the arithmetic: 65536 x 65536 is 2^32, which wraps to 0 in 32 bits,
  // and 8192 x 8193 is 67117056, just 8192 more than 2^26. The sides have to be multiplied in a
  // wider type for the refusals to hold.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.a) + ", " + std::to_string(c.b));
    const bool resize = std::string(c.name) == "ds_grid_resize";
    BValue g = Quiet("ds_grid_create", {3, 3});
    Quiet("ds_grid_set", {g, 1, 1, 5});
    std::vector<BValue> args;
    // Resize takes the grid before the sides and ds_map_create takes a single number, so the
    // argument list is put together from the name.
    if (resize) args.push_back(g);
    args.push_back(c.a);
    if (std::string(c.name) != "ds_map_create") args.push_back(c.b);
    const builtintest::CallResult r = Call(c.name, args);
    if (!c.error) {
      EXPECT_EQ(r.errors, "");
      if (resize) {
        EXPECT_EQ(Num("ds_grid_width", {g}), c.a);
      } else {
        // A creation that was taken has an index of 0 or more, and a refused one has -1, which is
        // how the two outcomes are told apart here and below.
        EXPECT_GE(RValue_RefIndex(r.result.Raw()), 0);
      }
      continue;
    }
    EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
    if (resize) {
      EXPECT_EQ(Num("ds_grid_width", {g}), 3);
      EXPECT_EQ(Shown("ds_grid_get", {g, 1, 1}), "5");
    } else {
      EXPECT_EQ(RValue_RefIndex(r.result.Raw()), -1);
    }
  }
}

// A list stored into at an index whose slots would pass what one block a
// script sizes may take is refused with the built-in's error before anything
// is allocated (2^28 took 4 GiB and cleared it); the list keeps its values.
TEST_F(DsBuiltinTest, AListStoreAtAnIndexPastTheMemoryBoundIsRefused) {
  // INT32_MAX is the edge case: the list would need index + 1 slots, and that sum does not fit in
  // 32 bits.
  for (int32_t index : {1 << 28, 1 << 26, INT32_MAX}) {
    SCOPED_TRACE(index);
    BValue l = Quiet("ds_list_create", {});
    Quiet("ds_list_add", {l, 5});
    int64_t inUse = 0, peak = 0, peakAfter = 0;
    int32_t blocks = 0;
    // Taken right before the store, so that the memory in use at this point is the base against
    // which a new peak is measured.
    MemoryManager_GetLargeStats(&inUse, &peak, &blocks);
    const builtintest::CallResult r = Call("ds_list_set", {l, index, 1});
    MemoryManager_GetLargeStats(nullptr, &peakAfter, &blocks);
    // An unchanged peak counts as 0. If the peak rose, its distance from the memory in use before
    // the call must be under 1 MiB (2^20 bytes), far less than a block for 2^26 slots would take.
    EXPECT_LT(peakAfter > peak ? peakAfter - inUse : 0, int64_t(1) << 20);
    EXPECT_NE(r.errors.find("ds_list_set :: index " + std::to_string(index) +
                            " needs more memory than a list may take"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(Num("ds_list_size", {l}), 1);
    EXPECT_EQ(Shown("ds_list_find_value", {l, 0}), "5");
  }
  BValue l = Quiet("ds_list_create", {});
  // The other side of the bound: an ordinary store far past the end is still taken and grows the
  // list to 1000 + 1 slots.
  EXPECT_EQ(Call("ds_list_set", {l, 1000, 1}).errors, "");
  EXPECT_EQ(Num("ds_list_size", {l}), 1001);
}

// A text whose sides no grid can have (a negative side, or more cells than a
// grid holds) is refused as ds_grid_resize refuses such sides: the error, and
// the grid keeps its cells. Sides a grid can have are taken, also a huge one
// beside a side of 0; a text too short for its cells is refused quietly, as
// any short text. The grid's region built-ins then run on what it holds.
TEST_F(DsBuiltinTest, GridReadRefusesSidesNoGridCanHave) {
  struct Case {
    int32_t w, h;
    bool error;  // refused with the invalid size error
    bool taken;  // the grid took the sides
  } const cases[] = {
      {-1, 3, true, false},       {3, -1, true, false},       {INT32_MIN, 2, true, false},
      {2, INT32_MIN, true, false}, {INT32_MIN, INT32_MIN, true, false}, {-5, 0, true, false},
      {65536, 65536, true, false}, {INT32_MAX, 2, true, false}, {46341, 46341, true, false},
      {46340, 46340, false, false}, {INT32_MAX, 0, false, true}, {0, 0, false, true},
  };
  // The pair 46340 and 46341 marks the limit: 46340 squared is 2147395600 and fits in a signed
  // 32-bit count, 46341 squared is 2147488281 and does not. The smaller one passes the size check
  // and then fails quietly for want of cells, so both its flags are false.
  for (const Case& c : cases) {
    const std::string sides = std::to_string(c.w) + ", " + std::to_string(c.h);
    SCOPED_TRACE(sides);
    BValue g = Quiet("ds_grid_create", {3, 3});
    Quiet("ds_grid_set", {g, 1, 1, 5});
    // A grid text of those sides and no cells.
    CStream stream(16);
    for (int32_t word : {603, c.w, c.h}) stream.WriteInteger(word);
    char* hex = nullptr;
    // The stream hands out a buffer that the caller must free. It is copied into text first, so
    // MemFree can follow at once.
    stream.ToHexString(&hex);
    const std::string text = hex;
    MemFree(hex);
    const builtintest::CallResult r = Call("ds_grid_read", {g, text});
    // Compared with the flag in both directions, so the size error must be present for impossible
    // sides and absent for the quiet refusals and the sides that are taken.
    EXPECT_EQ(r.errors.find("ds_grid_read :: invalid ds_grid size (" + sides + ")") != std::string::npos, c.error)
        << r.errors;
    EXPECT_EQ(Num("ds_grid_width", {g}), c.taken ? c.w : 3);
    EXPECT_EQ(Num("ds_grid_height", {g}), c.taken ? c.h : 3);
    // Goes through Call because a grid that took the new sides has no cell at 1,1, and the checked
    // accessor reports that besides returning undefined.
    EXPECT_EQ(Show(Call("ds_grid_get", {g, 1, 1}).result.Raw()), c.taken ? "u" : "5");
    const double sum = c.taken ? 0 : 5;
    // The corners are the extremes of the integer range, so the region has to be cut down to the
    // grid before it is walked. Neither a loop over the raw range nor a width computed from it
    // would work.
    EXPECT_EQ(Num("ds_grid_get_sum", {g, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}), sum);
    // After a refusal the region is cut to the 3 by 3 grid, so the mean is 5 / 9. For a grid
    // without cells it must be 0 and not a division by zero.
    EXPECT_EQ(Num("ds_grid_get_mean", {g, 0, 0, INT32_MAX, INT32_MAX}), sum / 9);
    // The value 5 sits at x = 1 within rows 0 and 1 of the grid. Where nothing is found, as in a
    // grid without cells, the answer is -1.
    EXPECT_EQ(Num("ds_grid_value_x", {g, -1, -1, INT32_MAX, 1, 5}), c.taken ? -1 : 1);
    // Covers row 0 across the full width, so three cells gain 1 each and the sum goes from 5 to 8.
    // With no cells it stays 0.
    Quiet("ds_grid_add_region", {g, INT32_MIN, 0, INT32_MAX, 0, 1});
    EXPECT_EQ(Num("ds_grid_get_sum", {g, 0, 0, 2, 2}), c.taken ? 0 : 8);
  }
}

// Every shape a grid can take, read and written through both accessor forms
// at coordinates in, at and past each side: only cells inside the grid are
// reached (the sanitizer build sees any other read or write), and a cell
// written is read back.
TEST_F(DsBuiltinTest, BothAccessorFormsStayInsideEveryGridShape) {
  // Besides ordinary grids there are single rows and columns, shapes with one side of 0, and two
  // with a negative side, where a product of the sides below zero must not be taken for a cell
  // count.
  struct Shape {
    int w, h;
  } const shapes[] = {{3, 3}, {1, 1}, {1, 7}, {7, 1}, {0, 0}, {0, 4}, {4, 0}, {64, 3}, {2, -3}, {-2, 3}};
  // Each shape meets the same coordinates, so one pair plays different parts: 63,2 is the last
  // cell of the 64 by 3 grid and lies outside the others, and 64,0 is one past that grid's row.
  const std::vector<std::pair<int, int>> coords = {{0, 0},  {1, 1},   {-1, 0},          {0, -1},
                                                   {2, 2},  {3, 0},   {0, 3},           {63, 2},
                                                   {64, 0}, {0, 100}, {INT32_MAX, 0},   {0, INT32_MAX},
                                                   {INT32_MIN, INT32_MIN}};
  for (bool checked : {true, false}) {
    DsGrid_SelectAccessors(checked);
    for (const Shape& shape : shapes) {
      // Creation refuses negative sides, so they are raised to 0 here and the real shape is set on
      // the grid afterwards.
      BValue g = Quiet("ds_grid_create", {std::max(shape.w, 0), std::max(shape.h, 0)});
      // A negative side can still come from another engine caller: set it
      // on the grid itself.
      if (shape.w < 0 || shape.h < 0) DsGrid_Get(static_cast<int32_t>(RValue_RefIndex(g.Raw())))->SetSize(shape.w, shape.h);
      for (const auto& xy : coords) {
        const bool inside = xy.first >= 0 && xy.second >= 0 && xy.first < shape.w && xy.second < shape.h;
        // Through Call, as many of these stores are outside the grid and the checked form reports
        // them. The test looks at where the value landed, not at the reports.
        Call("ds_grid_set", {g, xy.first, xy.second, 42});
        const std::string got = Show(Call("ds_grid_get", {g, xy.first, xy.second}).result.Raw());
        if (inside) {
          EXPECT_EQ(got, "42") << shape.w << "x" << shape.h << " at " << xy.first << "," << xy.second << " checked "
                               << checked;
        } else if (checked || shape.w <= 0 || shape.h <= 0) {
          // The release form may land a coordinate past one side in another
          // cell of the grid; outside a grid without cells there is none.
          EXPECT_EQ(got, "u") << shape.w << "x" << shape.h << " at " << xy.first << "," << xy.second << " checked "
                              << checked;
        }
      }
      // Goes through Quiet, so destroying must work without a report for each shape, including the
      // ones with negative sides.
      Quiet("ds_grid_destroy", {g});
    }
  }
  DsGrid_SelectAccessors(true);
}

// ---------------------------------------------------------------------------
// Engine-side calls.

TEST_F(DsBuiltinTest, LockedAddersRefuseIndexesOfNoLiveMap) {
  const int32_t m = DsMap_Create();
  EXPECT_TRUE(DsMap_AddRealLocked(m, "r", 1.5));
  // The key is already there, so the adder answers false, and the size of 3 checked below shows
  // that no second entry was made.
  EXPECT_FALSE(DsMap_AddRealLocked(m, "r", 2.5));
  EXPECT_TRUE(DsMap_AddStringLocked(m, "s", "text"));
  // 2^40 does not fit in 32 bits, so this value calls for the 64-bit adder.
  EXPECT_TRUE(DsMap_AddInt64Locked(m, "i", int64_t(1) << 40));
  EXPECT_EQ(DsMap_Get(m)->Size(), 3);
  // Three ways to miss: below zero, the index right after the one live map, and one far beyond any
  // map made here. The adders return false for them and need no handle check by the caller.
  for (int32_t bad : {-1, m + 1, 1 << 30}) {
    EXPECT_FALSE(DsMap_AddRealLocked(bad, "r", 1));
    EXPECT_FALSE(DsMap_AddStringLocked(bad, "s", "x"));
    EXPECT_FALSE(DsMap_AddInt64Locked(bad, "i", 1));
  }
  DsMap_Destroy(m);
  // The index was good a moment ago, so this shows that liveness is looked up on each call and
  // that a stale index is refused like one that was never used.
  EXPECT_FALSE(DsMap_AddRealLocked(m, "r", 1));

  const int32_t list = DsList_Create();
  const int32_t child = DsMap_Create();
  // This adder also marks the slot as a map, which the check of the kind word below confirms. The
  // plain integer added after it is read as VALUE_INT64.
  DsList_AddMapLocked(list, child);
  DsList_AddInt64(list, 7);
  EXPECT_TRUE(DsList_Get(list)->GetItem(0)->kind & DS_MARK_MAP);
  EXPECT_EQ(RValue_GetKind(DsList_Get(list)->GetItem(1)), uint32_t(VALUE_INT64));
  // Clearing follows the marks as destroying does: the list stays, but the map it held is gone, so
  // an index to it kept elsewhere is no longer good.
  DsList_ClearLocked(list);
  EXPECT_EQ(DsMap_Get(child), nullptr);
}

}  // namespace
