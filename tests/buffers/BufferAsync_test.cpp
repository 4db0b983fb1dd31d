// Asynchronous buffer saves and loads: files written and read through the
// request pump (inline and on worker threads), groups in their folders, the
// event map, and the misuse reports.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Async.h"
#include "Buffer/Buffer_Manager.h"
#include "JobManager/JobManager.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"
#include "buffers/BufferCalls.h"
#include "files/FileTestSupport.h"
#include "functions/BuiltinFixture.h"
#include "support/TestPatience.h"

namespace bufferasync_test {
namespace {

using buffertest::CallUncaptured;
using builtintest::Value;

// An event map as "id status error" (absent keys left out, extra keys
// counted).
struct EventSeen {
  // The defaults are values that no event in these tests carries, so a key missing from the map
  // shows up as -99 and can't pass for a real 0.
  int32_t id = -1;
  std::vector<std::string> keys;
  double status = -99, error = -99;
};

// Record is a plain function and gets a null user pointer from these tests, so it reaches the
// running fixture's list through this global. SetUp points it at the fixture's seen and TearDown
// clears it.
std::vector<EventSeen>* g_seen = nullptr;

// Looks a key up by text and reports through found whether it was there, because a returned 0
// could also be a stored value. The temporary key is freed as soon as the lookup is done; the
// entry belongs to the map.
double MapNumber(const CDS_Map* m, const char* key, bool* found) {
  RValue k;
  k.flags = 0;
  RValue_InitString(&k, key);
  const DsMapEntry* e = m->Find(&k);
  RValue_Free(&k);
  *found = e != nullptr;
  return e ? e->m_value.val : 0;
}

// A completion that records what the default one would fire, then fires
// nothing.
int32_t Record(HTTP_REQ_CONTEXT* request, void* user, int32_t* mapIndex) {
  // The default completion has to run first: it sets mapIndex, and the map read below is looked up
  // by that index.
  const int32_t kind = BufferAsync_Complete(request, user, mapIndex);
  EventSeen seen;
  seen.id = request->m_id;
  const CDS_Map* m = DsMap_Get(*mapIndex);
  bool found = false;
  for (const char* key : {"id", "status", "error"}) {
    const double v = MapNumber(m, key, &found);
    // A missing key is skipped rather than failed here. The list of keys seen is compared in the
    // round-trip test, which then shows which one was absent.
    if (!found) continue;
    seen.keys.push_back(key);
    if (std::string(key) == "status") seen.status = v;
    if (std::string(key) == "error") seen.error = v;
    if (std::string(key) == "id") {
      EXPECT_EQ(v, request->m_id);
    }
  }
  // Together with the three names looked up above, a size of 3 proves that the map has no extra
  // key.
  EXPECT_EQ(m->Size(), 3);
  EXPECT_EQ(kind, kAsyncEvent_SaveLoad);
  if (g_seen) g_seen->push_back(seen);
  return 0;
}

// Runs each test once without a job manager and once with worker threads, as the parameter says.
// It swaps the global g_pJobManager for the length of the test and collects the events that Record
// sees.
class BufferAsync : public FileLayerTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FileLayerTest::SetUp();
    buffertest::RegisterOnce();
    g_seen = &seen;
    // Kept so that TearDown can put back whatever manager was installed before this test.
    oldJobs = g_pJobManager;
    // With the parameter set, the file work runs on worker threads.
    if (GetParam()) {
      jobs = std::make_unique<JobManager>();
      jobs->Init(4);
      jobs->StartThreads();
      g_pJobManager = jobs.get();
    } else {
      g_pJobManager = nullptr;
    }
  }
  void TearDown() override {
    Run_ClearDeferredCallbacks();
    // The global goes back to the old manager before jobs is destroyed, so it is never left
    // pointing at a freed one.
    g_pJobManager = oldJobs;
    jobs.reset();
    // Drops a group that a test left open, which would otherwise make the next
    // buffer_async_group_begin fail.
    BufferAsync_Reset();
    BufferManager_FreeAll();
    // The hook is global; one left set would make file steps fail in later tests.
    FileSystem_SetFaultHook(nullptr);
    g_seen = nullptr;
    FileLayerTest::TearDown();
  }

  // Pumps until no request is left (or the test program's deadline comes).
  void PumpAll() {
    // The deadline keeps a request that never completes from hanging the test program; the count
    // check after the loop turns that case into a failure.
    const auto end = testpatience::Deadline();
    while (AsyncRequest_Count() > 0 && std::chrono::steady_clock::now() < end) {
      AsyncRequest_Pump();
      // With workers the file work goes on elsewhere, so the loop gives it a millisecond before
      // asking again. When nothing is left it ends without the wait.
      if (AsyncRequest_Count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(AsyncRequest_Count(), 0);
  }

  // Makes a buffer whose used bytes are exactly the text. It starts at size 0 and relies on
  // growing during the write, so a kind that can't grow would have no room for the text.
  static int32_t Holding(const std::string& text, int32_t kind = eBuffer_Grow) {
    const int32_t b = BufferManager_CreateBuffer(0, kind, 1);
    BufferManager_Get(b)->WriteBytes(text.data(), 1, int32_t(text.size()));
    return b;
  }
  // Reads up to the used size and not the allocated size, which may be larger for a growing
  // buffer. Passing the length keeps zero bytes inside the string.
  static std::string Used(int32_t b) {
    IBuffer* buffer = BufferManager_Get(b);
    return std::string(reinterpret_cast<const char*>(buffer->GetData()), size_t(buffer->GetUsedSize()));
  }
  // Wraps a table index as the buffer reference that the built-ins take, for buffers made directly
  // through the manager.
  static Value Handle(int32_t b) {
    Value v;
    RValue_InitRef(v.Raw(), REFTYPE_BUFFER, b);
    return v;
  }

  std::vector<EventSeen> seen;
  // Stays null in the inline runs.
  std::unique_ptr<JobManager> jobs;
  JobManager* oldJobs = nullptr;
};

TEST_P(BufferAsync, SaveThenLoadRoundTripsThroughTheDefaultFolderWithOneEventEach) {
  const int32_t b = Holding("hello world");
  // Offset 6 skips "hello " and size -1 takes the rest, so the five bytes "world" are saved.
  const int32_t save = BufferManager_SaveAsync(b, "a.bin", 6, -1, Record, nullptr, false, nullptr);
  // The bytes were taken at the call: a change now is not saved.
  BufferManager_Get(b)->GetData()[6] = 'W';
  const int32_t target = BufferManager_CreateBuffer(2, eBuffer_Grow, 1);
  // Queued before anything is pumped. The file is written by the save ahead of it, so this load
  // succeeds only if the save has finished first.
  const int32_t load = BufferManager_LoadAsync(target, "a.bin", 1, -1, Record, nullptr, false, nullptr);
  ASSERT_GE(save, 0);
  ASSERT_GT(load, save);
  PumpAll();
  EXPECT_EQ(ReadText(P("save/default/a.bin")), "world");
  // The load starts at byte 1, so byte 0 keeps its zero and the 2-byte buffer grows to 1 + 5 = 6
  // bytes.
  EXPECT_EQ(Used(target), std::string("\0world", 6));
  ASSERT_EQ(seen.size(), 2u);
  // Events in the order the requests were made; the keys exactly.
  EXPECT_EQ(seen[0].id, save);
  EXPECT_EQ(seen[1].id, load);
  for (const EventSeen& e : seen) {
    EXPECT_EQ(e.keys, (std::vector<std::string>{"id", "status", "error"}));
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.error, 0);
  }
}

TEST_P(BufferAsync, LoadRangesIntoEachKind) {
  WriteText(P("bundle/data.bin"), "0123456789");
  struct Case {
    // The size is the buffer's at creation, the offset is where loading starts in the buffer, and
    // a count of -1 asks for the whole file.
    int32_t kind, size, offset, count;
    std::string contents;
  };
  // The file has ten bytes. Growing from offset 2 gives 2 + 10 = 12 bytes; a fixed buffer of 4 has
  // 3 bytes left after offset 1 and takes "012"; a count of 3 leaves the last of 4 bytes zero.
  const std::vector<Case> cases = {
      {eBuffer_Grow, 0, 2, -1, std::string("\0\0" "0123456789", 12)},  // grows to take it all
      {eBuffer_Fixed, 4, 1, -1, std::string("\0" "012", 4)},         // what fits
      {eBuffer_Wrap, 4, 0, 3, std::string("012\0", 4)},              // a part
  };
  std::vector<int32_t> buffers;
  for (const Case& c : cases) {
    const int32_t b = BufferManager_CreateBuffer(c.size, c.kind, 1);
    buffers.push_back(b);
    EXPECT_GE(BufferManager_LoadAsync(b, "data.bin", c.offset, c.count, Record, nullptr, false, nullptr), 0);
  }
  PumpAll();
  for (size_t i = 0; i < cases.size(); ++i) {
    IBuffer* buffer = BufferManager_Get(buffers[i]);
    // Compares the full size, not the used size, so that untouched zero bytes are checked too and
    // a fixed buffer that grew would be noticed.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->GetData()), size_t(buffer->m_Size)),
              cases[i].contents)
        << i;
  }
}

TEST_P(BufferAsync, FailuresGiveStatusZeroAndKeepTheOldFile) {
  const int32_t b = Holding("new");
  const int32_t missing = BufferManager_LoadAsync(b, "nowhere.bin", 0, -1, Record, nullptr, false, nullptr);
  // A missing file is no error at the call: the request gets an id as usual, and the failure
  // arrives with its event.
  ASSERT_GE(missing, 0);
  PumpAll();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, 0);
  EXPECT_EQ(Used(b), "new");

  // A disk that is full: the write fails, the old file stays as it was.
  ::mkdir(P("save/default").c_str(), 0755);
  WriteText(P("save/default/keep.bin"), "old");
  // The hook answers each step with an error number or 0 to let it go on, so here the write itself
  // is what fails.
  FileSystem_SetFaultHook([](FileSystemStep step) { return step == FileSystemStep::Write ? 28 /* ENOSPC */ : 0; });
  BufferManager_SaveAsync(b, "keep.bin", 0, -1, Record, nullptr, false, nullptr);
  PumpAll();
  FileSystem_SetFaultHook(nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].status, 0);
  // The failure is told by status alone; error stays 0 even though the hook gave an error number.
  EXPECT_EQ(seen[1].error, 0);
  EXPECT_EQ(ReadText(P("save/default/keep.bin")), "old");
}

TEST_P(BufferAsync, GroupsWriteIntoTheirFolderAsOneRequest) {
  const Value a = Handle(Holding("first"));
  const Value c = Handle(Holding("second"));
  CallUncaptured("buffer_async_group_begin", {"grp"});
  // Inside a group a call gives -1, since it makes no request of its own. The id comes from
  // buffer_async_group_end.
  EXPECT_EQ(CallUncaptured("buffer_save_async", {a, "one.bin", 0, -1}).Number(), -1);
  EXPECT_EQ(CallUncaptured("buffer_save_async", {c, "two.bin", 0, 3}).Number(), -1);
  // Absolute names and drive names skip the group folder (and a name
  // outside the save area is refused by the save area, so nothing lands).
  EXPECT_EQ(CallUncaptured("buffer_save_async", {a, P("save/abs.bin"), 0, -1}).Number(), -1);
  const double id = CallUncaptured("buffer_async_group_end", {}).Number();
  EXPECT_GE(id, 0);
  // Three saves were queued, yet the group counts as a single request.
  EXPECT_EQ(AsyncRequest_Count(), 1);
  PumpAll();
  EXPECT_EQ(ReadText(P("save/grp/one.bin")), "first");
  EXPECT_EQ(ReadText(P("save/grp/two.bin")), "sec");
  // This absolute path lies inside the save area, so the file is written right there and not under
  // grp.
  EXPECT_EQ(ReadText(P("save/abs.bin")), "first");
  EXPECT_EQ(output.text, "");

  // A group of loads reads from the group's folder.
  const int32_t x = BufferManager_CreateBuffer(0, eBuffer_Grow, 1);
  const int32_t y = BufferManager_CreateBuffer(0, eBuffer_Grow, 1);
  CallUncaptured("buffer_async_group_begin", {"grp"});
  CallUncaptured("buffer_load_async", {Handle(x), "one.bin", 0, -1});
  CallUncaptured("buffer_load_async", {Handle(y), "two.bin", 0, -1});
  EXPECT_GE(CallUncaptured("buffer_async_group_end", {}).Number(), 0);
  // Until the event the buffers are held: deleting one is refused.
  CallUncaptured("buffer_delete", {Handle(x)});
  EXPECT_NE(output.text.find("Cannot delete buffer, it's in use by 1 others"), std::string::npos) << output.text;
  PumpAll();
  EXPECT_EQ(Used(x), "first");
  EXPECT_EQ(Used(y), "sec");
  // The load's completion gave back its hold, so the buffer can be deleted again.
  EXPECT_EQ(BufferManager_Get(x)->m_RefCount.load(), 0);
}

TEST_P(BufferAsync, MisuseIsReportedAndChangesNothing) {
  const Value b = Handle(Holding("x"));
  struct Case {
    // The calls of a case run in order, and the message is looked for in the output of the whole
    // sequence.
    std::vector<std::pair<const char*, std::vector<Value>>> calls;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"buffer_async_group_end", {}}}, "no matching buffer_group_begin"},
      {{{"buffer_async_group_begin", {"a b"}}}, "Group name should not contain whitespace or slash characters."},
      {{{"buffer_async_group_begin", {"a/b"}}}, "Group name should not contain whitespace or slash characters."},
      {{{"buffer_async_group_begin", {".."}}}, "Group name should not be \".\" or \"..\"."},
      {{{"buffer_async_group_begin", {"g"}}, {"buffer_async_group_end", {}}}, "no content in group to save"},
      {{{"buffer_async_group_begin", {"g"}}, {"buffer_async_group_begin", {"h"}}}, "only one buffer group at a time"},
      {{{"buffer_async_group_begin", {"g"}}, {"buffer_save_async", {b, "s", 0, -1}}, {"buffer_load_async", {b, "s", 0, -1}}},
       "mixing async save and loads in the same group"},
      {{{"buffer_save_async", {999, "s", 0, -1}}}, "Illegal Buffer Index 999"},
      {{{"buffer_load_async", {-1, "s", 0, -1}}}, "Illegal Buffer Index -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    output.text.clear();
    for (const auto& call : c.calls) CallUncaptured(call.first, call.second);
    EXPECT_NE(output.text.find(c.message), std::string::npos) << output.text;
    // Several cases stop with a group still open; without this reset the next case would report
    // the wrong error.
    BufferAsync_Reset();
  }
  EXPECT_EQ(AsyncRequest_Count(), 0);
  EXPECT_EQ(BufferManager_Get(RValue_RefIndex(b.Raw()))->m_RefCount.load(), 0);
}

// b.bin is in the bundle and a.bin is not, so the group counts 2 files with 1 from the bundle. The
// mix is judged when the group ends; the single loads are accepted before that.
TEST_P(BufferAsync, ALoadGroupMixingBundleAndSaveAreaIsRefusedAndLetsGoOfItsBuffers) {
  WriteText(P("bundle/b.bin"), "bundle");
  const int32_t x = BufferManager_CreateBuffer(0, eBuffer_Grow, 1);
  CallUncaptured("buffer_async_group_begin", {"g"});
  CallUncaptured("buffer_load_async", {Handle(x), "a.bin", 0, -1});
  CallUncaptured("buffer_load_async", {Handle(x), "b.bin", 0, -1});
  EXPECT_EQ(CallUncaptured("buffer_async_group_end", {}).Number(), -1);
  EXPECT_NE(output.text.find("Do not mix buffer loads from bundle and savedata in one group."), std::string::npos);
  EXPECT_NE(debug.text.find("LOAD: numFiles 2, numBundleFiles 1\n"), std::string::npos) << debug.text;
  EXPECT_EQ(AsyncRequest_Count(), 0);
  EXPECT_FALSE(BufferManager_IsGroupOpen());
  // The same buffer was queued twice, so the refusal has to give back both holds for the count to
  // reach 0.
  EXPECT_EQ(BufferManager_Get(x)->m_RefCount.load(), 0);
}

TEST_P(BufferAsync, GroupOptions) {
  struct Case {
    const char* option;
    Value value;
    double result;
  };
  const std::vector<Case> cases = {
      {"subtitle", "Saving", 1}, {"showdialog", 1, 1},      {"accountindex", 3, 0},
      {"ps5_titleid", "", 1},    {"no_such_option", 1, 0},  {"temprloc", "/etc", 0},
  };
  for (const Case& c : cases) {
    // No group is open here: the options are answered without one, 1 for taken and 0 for refused.
    EXPECT_EQ(CallUncaptured("buffer_async_group_option", {c.option, c.value}).Number(), c.result) << c.option;
  }
  EXPECT_NE(debug.text.find("unknown option no_such_option passed to F_BUFFER_Async_Group_Option\n"),
            std::string::npos);
  // A folder outside the save area is not let through.
  EXPECT_NE(debug.text.find("temprloc folder /etc is outside the save area"), std::string::npos) << debug.text;
  // The refused folder must not have been added to the save area's list of allowed places either.
  EXPECT_FALSE(FileSandbox_IsAllowed(FileSandbox_SaveList, "/etc/passwd"));
}

// The prefix shows in the test name which mode failed, Inline without a job manager or Workers
// with threads.
INSTANTIATE_TEST_SUITE_P(Inline, BufferAsync, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Workers, BufferAsync, ::testing::Values(true));

}  // namespace
}  // namespace bufferasync_test
