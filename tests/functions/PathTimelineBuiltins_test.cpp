// The path_* and timeline_* built-ins and draw_path's refusal: reading the
// asset argument, the answers for missing assets and the error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Function/Function_Resource.h"
#include "Path/Path_Class.h"
#include "Path/Path_Main.h"
#include "TimeLine/TimeLine_Class.h"
#include "TimeLine/TimeLine_Main.h"
#include "functions/BuiltinFixture.h"

namespace path_timeline_builtins_test {
namespace {

using builtintest::Call;
using builtintest::Value;

// Works on the program's global path and timeline tables, which are emptied after each test. The
// tests count on that when they expect the first path or timeline at index 0.
class PathTimelineBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t id = -1;
    // The registry outlives a single test, so registration is skipped once path_add is found. That
    // one name stands for both families.
    if (!Function_Find("path_add", &id)) {
      ResourcePath_RegisterFunctions();
      ResourceTimeline_RegisterFunctions();
    }
  }
  void TearDown() override {
    Path_FreeAll();
    TimeLine_FreeAll();
  }
  // Drops the error text; cases that check a message use Call itself.
  static double Number(const char* name, const std::vector<Value>& args) { return Call(name, args).result.Number(); }
};

TEST_F(PathTimelineBuiltinsTest, PathsAreBuiltAndReadThroughTheirIndex) {
  const double p = Number("path_add", {});
  EXPECT_EQ(p, 0);
  Call("path_add_point", {p, 0, 0, 100});
  Call("path_add_point", {p, 10, 0, 50});
  // Open, so the length is the single stretch from x = 0 to x = 10; a closed path would count the
  // way back as well.
  Call("path_set_closed", {p, Value::Bool(false)});
  EXPECT_EQ(Number("path_get_number", {p}), 2);
  EXPECT_EQ(Number("path_get_length", {p}), 10);
  EXPECT_EQ(Number("path_get_point_x", {p, 1}), 10);
  EXPECT_EQ(Number("path_get_point_speed", {p, 1}), 50);
  // A point index past the end gives 0, unlike a missing path, which gives -1.
  EXPECT_EQ(Number("path_get_point_x", {p, 99}), 0);
  EXPECT_EQ(Number("path_get_point_speed", {p, 99}), 0);
  // Position 0.5 is halfway along: x is 5, and the speed is blended between the points, (100 + 50)
  // / 2 = 75.
  EXPECT_EQ(Number("path_get_x", {p, 0.5}), 5);
  EXPECT_EQ(Number("path_get_speed", {p, 0.5}), 75);
  // Settings out of range raise no failure here but do not read back as given: precision 12
  // becomes 8, and kind 2 reads as 0.
  Call("path_set_precision", {p, 12});
  EXPECT_EQ(Number("path_get_precision", {p}), 8);
  Call("path_set_kind", {p, 2});
  EXPECT_EQ(Number("path_get_kind", {p}), 0);
  Call("path_rotate", {p, 90});  // about (5, 0)
  // The turn is counter-clockwise on screen: the left point goes down to y = 5 and the right one
  // up to y = -5.
  EXPECT_NEAR(Number("path_get_point_y", {p, 0}), 5, 1e-4);
  EXPECT_NEAR(Number("path_get_point_y", {p, 1}), -5, 1e-4);
  EXPECT_EQ(Call("path_get_name", {p}).result.Text(), "__newpath0");
}

TEST_F(PathTimelineBuiltinsTest, MissingPaths) {
  const double p = Number("path_add", {});
  const double q = Number("path_add", {});
  EXPECT_EQ(Number("path_delete", {q}), 1);
  // A deleted slot inside the table: the missing answers, no error.
  const builtintest::CallResult x = Call("path_get_point_x", {q, 0});
  EXPECT_EQ(x.result.Number(), -1);
  EXPECT_EQ(x.errors, "");
  EXPECT_EQ(Number("path_get_closed", {q}), 0);
  EXPECT_EQ(Number("path_exists", {q}), 0);
  EXPECT_EQ(Number("path_exists", {p}), 1);
  EXPECT_EQ(Call("path_get_name", {q}).result.Text(), "<undefined>");

  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* error;
    // -99 marks a row whose result is not checked, only its error text.
    double result;
  };
  // Index 7 lies beyond the table and is an invalid reference, whereas reading the deleted slot q
  // above stayed silent. Append names which side is missing, and assigning a path to itself is an
  // error too.
  const std::vector<Case> cases = {
      {"path_delete", {q}, "Trying to delete non-existing path.", 0},
      {"path_duplicate", {q}, "Trying to duplicate non-existing path.", 0},
      {"path_append", {q, p}, "Appending to non-existing path.", -99},
      {"path_append", {p, q}, "Appending a non-existing path.", -99},
      {"path_assign", {p, p}, "Error assigning a path.", -99},
      {"path_get_length", {Value(7)}, "invalid reference", -1},
  };
  for (const Case& c : cases) {
    const builtintest::CallResult r = Call(c.name, c.args);
    EXPECT_NE(r.errors.find(c.error), std::string::npos) << c.name << ": " << r.errors;
    if (c.result != -99) {
      EXPECT_EQ(r.result.Number(), c.result) << c.name;
    }
  }
  // Assigning into the deleted slot gives it a new path.
  Call("path_add_point", {p, 3, 4, 100});
  Call("path_assign", {q, p});
  // The count of 1 also shows that the failed append and assign calls above left no points in p.
  EXPECT_EQ(Number("path_get_number", {q}), 1);
}

TEST_F(PathTimelineBuiltinsTest, TimelinesAndTheirMoments) {
  const Value t = Call("timeline_add", {}).result;
  EXPECT_EQ(t.Kind(), VALUE_REF);
  EXPECT_EQ(Number("timeline_size", {t}), 0);
  EXPECT_EQ(Number("timeline_max_moment", {t}), 0);
  // Added out of order on purpose: moments are kept sorted by step, so step 10 takes position 0
  // and step 20 position 1.
  Call("timeline_moment_add_script", {t, 20, 100001});
  Call("timeline_moment_add_script", {t, 10, 100000});
  Call("timeline_moment_add_script", {t, 20, 100002});  // the same step: replaced
  EXPECT_EQ(Number("timeline_size", {t}), 2);
  EXPECT_EQ(Number("timeline_max_moment", {t}), 20);
  const CTimeLine* line = TimeLine_Get(0);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(CTimeLine::ScriptOf(line->GetMomentCode(1)), 100002);
  Call("timeline_moment_clear", {t, 10});
  // Removing step 10 moves step 20 down to position 0, and position 1, now past the end, answers
  // 0.
  EXPECT_EQ(line->GetMomentCode(1), 0u);
  EXPECT_EQ(CTimeLine::ScriptOf(line->GetMomentCode(0)), 100002);
  // Clearing removes the moments but keeps the timeline, which still exists with size 0.
  Call("timeline_clear", {t});
  EXPECT_EQ(Number("timeline_size", {t}), 0);
  EXPECT_EQ(Number("timeline_exists", {t}), 1);
  EXPECT_EQ(Call("timeline_get_name", {t}).result.Text(), "__newtimeline0");
  EXPECT_EQ(Number("timeline_delete", {t}), 1);
  EXPECT_EQ(Number("timeline_exists", {t}), 0);
  // Text that names no index is answered with 0.
  EXPECT_EQ(Number("timeline_exists", {Value("tl")}), 0);
  const builtintest::CallResult again = Call("timeline_delete", {t});
  EXPECT_NE(again.errors.find("Trying to delete non-existing timeline."), std::string::npos) << again.errors;
  EXPECT_EQ(again.result.Number(), 0);
  // A deleted timeline has size -1, which tells it apart from an empty one with 0.
  EXPECT_EQ(Number("timeline_size", {t}), -1);
}

}  // namespace
}  // namespace path_timeline_builtins_test
