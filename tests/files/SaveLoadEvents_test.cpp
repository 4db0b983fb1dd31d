// The save/load event (Other 72) as an instance receives it through the
// asynchronous pump: buffer saves and loads, zip_save and zip_unzip_async,
// with their ids and statuses, in the order the requests were made.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Async.h"
#include "Buffer/Buffer_Manager.h"
#include "Function/Function_File.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"
#include "files/FileTestSupport.h"
#include "functions/BuiltinFixture.h"
#include "objects/InstanceFixtures.h"
#include "support/AsyncListenerTest.h"
#include "support/CaptureConsoles.h"
#include "support/TempSaveArea.h"
#include "support/TestPatience.h"

namespace saveloadevents_test {
namespace {

using builtintest::Value;

// An event map's keys and numbers, "key=value" in the map's own order.
std::string MapText(int32_t map) {
  // A map index that names no map gives a fixed text, so the comparison in the test fails with a
  // readable value instead of a null access.
  const CDS_Map* m = DsMap_Get(map);
  if (!m) return "<no map>";
  std::string out;
  // The three keys are looked up in this fixed order, so the text does not depend on how the map
  // stores them. An absent key is left out: id 3 and status -1 without an error give "id=3
  // status=-1 (2 keys)".
  for (const char* key : {"id", "status", "error"}) {
    RValue k;
    k.flags = 0;
    RValue_InitString(&k, key);
    const DsMapEntry* e = m->Find(&k);
    RValue_Free(&k);
    if (!e) continue;
    out += (out.empty() ? "" : " ") + std::string(key) + "=" + std::to_string(int(e->m_value.val));
  }
  // The size counts keys the loop does not print too, so an unexpected extra key still breaks the
  // comparison.
  return out + " (" + std::to_string(m->Size()) + " keys)";
}

class SaveLoadEvents : public asynctest::AsyncListenerTest {
 protected:
  void SetUp() override {
    AsyncListenerTest::SetUp();
    RegisterOnce([] {
      File_RegisterFunctions();
      Buffer_RegisterFunctions();
    });
    // The map is turned into text while the event runs, so the tests compare plain strings
    // afterwards and need no map to outlive its event.
    Listen(kAsyncEvent_SaveLoad, [this](CInstance*, CInstance*) { events.push_back(MapText(g_AsyncLoadMapIndex)); });
    ASSERT_FALSE(area.base.empty());
  }
  void TearDown() override {
    Run_ClearDeferredCallbacks();
    BufferAsync_Reset();
    AsyncListenerTest::TearDown();
  }

  std::string Id(const Value& v) { return std::to_string(int(v.Number())); }
  std::string Save(const std::string& rest) const { return area.base + "/save/" + rest; }

  void PumpAll() {
    const auto end = testpatience::Deadline();
    // The deadline keeps a request that never finishes from hanging the test; the check after the
    // loop then turns the timeout into a failure.
    while (AsyncRequest_Count() > 0 && std::chrono::steady_clock::now() < end) {
      AsyncRequest_Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(AsyncRequest_Count(), 0);
  }

  TempSaveArea area{"corvid-saveload"};
  std::vector<std::string> events;
};

TEST_F(SaveLoadEvents, BufferRequestsEndInOrderWithIdStatusAndError) {
  Value b = Call("buffer_create", {0, 1, 1});
  Call("buffer_write", {b, 11 /* buffer_string */, "payload"});
  const Value save = Call("buffer_save_async", {b, "p.bin", 0, -1});
  // The file does not exist yet when this load is requested. It can succeed only because the save
  // before it is carried out first, which is the order the test is about.
  const Value load = Call("buffer_load_async", {b, "p.bin", 0, -1});
  const Value missing = Call("buffer_load_async", {b, "none.bin", 0, -1});
  PumpAll();
  EXPECT_EQ(events, (std::vector<std::string>{
                        "id=" + Id(save) + " status=1 error=0 (3 keys)",
                        "id=" + Id(load) + " status=1 error=0 (3 keys)",
                        "id=" + Id(missing) + " status=0 error=0 (3 keys)",
                    }));
  // Seven letters and the terminating zero that buffer_string writes. The explicit length of 8
  // keeps that zero, which a string built from the literal alone would drop.
  EXPECT_EQ(ReadText(Save("default/p.bin")), std::string("payload\0", 8));
}

TEST_F(SaveLoadEvents, ZipSaveReportsItsLoadsAndItsWrite) {
  WriteText(Save("a.txt"), "alpha");
  const Value zip = Call("zip_create", {});
  Call("zip_add_file", {zip, "a.txt", "a.txt"});
  Call("zip_add_file", {zip, "b.txt", "missing.txt"});
  const Value failed = Call("zip_save", {zip, "out.zip"});
  // The call still returns an id, since the missing source file is found only when the loads run;
  // the failure comes with the event as status -1.
  ASSERT_GE(failed.Number(), 0);
  PumpAll();
  EXPECT_EQ(events, (std::vector<std::string>{"id=" + Id(failed) + " status=-1 (2 keys)"}));
  EXPECT_NE(consoles->text.find("Couldn't load file: missing.txt to add to zip: out.zip"), std::string::npos);
  EXPECT_FALSE(Exists(Save("out.zip")));

  // The same object saves once the file is there.
  WriteText(Save("missing.txt"), "beta");
  // Without this the second comparison would see the failed save's event as well.
  events.clear();
  const Value saved = Call("zip_save", {zip, "out.zip"});
  PumpAll();
  EXPECT_EQ(events, (std::vector<std::string>{"id=" + Id(saved) + " status=0 (2 keys)"}));
  EXPECT_EQ(Call("zip_unzip", {"out.zip", "x"}).Number(), 2);
  EXPECT_EQ(ReadText(Save("x/b.txt")), "beta");
}

TEST_F(SaveLoadEvents, UnzipAsyncEndsWithOneEventWhateverHappens) {
  // Archives: one with a file, one whose only entry is refused, none at all.
  for (const auto& [name, entry] : {std::pair<std::string, std::string>{"good.zip", "in/f.txt"},
                                    std::pair<std::string, std::string>{"evil.zip", "../f.txt"}}) {
    int error = 0;
    zip_t* archive = zip_open(Save(name).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    // The last 0 tells libzip not to free the data. It reads the buffer only at zip_close, so the
    // bytes must live until then, as a literal does.
    zip_file_add(archive, entry.c_str(), zip_source_buffer(archive, "data", 4, 0), ZIP_FL_ENC_RAW);
    ASSERT_EQ(zip_close(archive), 0);
  }
  const Value good = Call("zip_unzip_async", {"good.zip", "dest"});
  // Skipping a refused entry is not a failure of the operation: this one ends with status 0, while
  // an archive that cannot be opened ends with -1.
  const Value evil = Call("zip_unzip_async", {"evil.zip", "dest"});
  const Value missing = Call("zip_unzip_async", {"nowhere.zip", "dest"});
  ASSERT_GE(good.Number(), 0);
  ASSERT_GE(missing.Number(), 0);
  PumpAll();
  // Each operation's event carries the id it returned (their order follows
  // how many steps each takes).
  std::vector<std::string> expected = {"id=" + Id(good) + " status=0 (2 keys)",
                                       "id=" + Id(evil) + " status=0 (2 keys)",
                                       "id=" + Id(missing) + " status=-1 (2 keys)"};
  // Both lists are sorted, so the comparison checks that each event came exactly once and leaves
  // the order open.
  std::sort(expected.begin(), expected.end());
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, expected);
  EXPECT_EQ(ReadText(Save("dest/in/f.txt")), "data");
  // From "dest", the entry "../f.txt" would have landed here, directly in the save folder.
  EXPECT_FALSE(Exists(Save("f.txt")));
  EXPECT_NE(consoles->text.find("UNZIP: Suspicious zip entry file will be ignored"), std::string::npos);
  EXPECT_NE(consoles->text.find("Couldn't load zip file"), std::string::npos);
}

}  // namespace
}  // namespace saveloadevents_test
