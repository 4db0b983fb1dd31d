// Zip archives: extraction with its guards (entries that would leave the
// target folder, links, bombs, damaged archives), the archive object's
// misuse reports, and zip_save's archive read back by zip_unzip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Async.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Function/Function_File.h"
#include "Function/Function_Zip.h"
#include "Network/Network_Main.h"
#include "files/FileTestSupport.h"
#include "functions/BuiltinFixture.h"
#include "support/Bombs.h"
#include "support/TestPatience.h"
#include "support/TestPrograms.h"

namespace zip_test {
namespace {

using builtintest::Value;

struct Entry {
  std::string name;
  std::string bytes;
  bool link = false;
};

// Writes an archive with libzip; names are stored as given.
void MakeZip(const std::string& path, const std::vector<Entry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const Entry& e : entries) {
    zip_source_t* s = zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(archive, e.name.c_str(), s, ZIP_FL_ENC_RAW);
    ASSERT_GE(index, 0) << e.name;
    if (e.link) zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

class Zip : public FileLayerTest {
 protected:
  void SetUp() override {
    FileLayerTest::SetUp();
    static const bool registered = [] {
      File_RegisterFunctions();
      Buffer_RegisterFunctions();
      return true;
    }();
    (void)registered;
  }
  void TearDown() override {
    Zip_SetExtractLimit(0);
    Run_ClearDeferredCallbacks();
    BufferAsync_Reset();
    BufferManager_FreeAll();
    FileLayerTest::TearDown();
  }
  Value Call(const char* name, const std::vector<Value>& args) {
    Value result;
    builtintest::CallInto(name, args, &result);
    return result;
  }
  void PumpAll() {
    const auto end = testpatience::Deadline();
    while (AsyncRequest_Count() > 0 && std::chrono::steady_clock::now() < end) {
      AsyncRequest_Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(AsyncRequest_Count(), 0);
  }
};

TEST(ZipNames, OnlyNamesThatStayBelowTheFolderAreSafe) {
  struct Case {
    const char* name;
    bool safe;
  };
  const Case cases[] = {
      {"sub/file.txt", true}, {"a..b/c", true},      {"..x", true},         {"", false},
      {"../evil.txt", false}, {"a/../../x", false},  {"/etc/passwd", false}, {"\\x", false},
      {"C:/x", false},        {"c:x", false},        {"a/..\\b", false},    {"a\\..", false},
      {"a/..", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Zip_IsSafeEntryName(c.name), c.safe) << c.name;
}

TEST_F(Zip, UnzipWritesSafeEntriesAndSkipsTheRest) {
  Zip_SetExtractLimit(1000);
  MakeZip(P("save/in.zip"), {
                                {"sub/file.txt", "hello"},
                                {"../evil.txt", "evil"},
                                {"a/../../x", "x"},
                                {"link", "/etc/passwd", true},
                                {"bomb.bin", std::string(5000, '\0')},
                                {"empty/", ""},
                            });
  // Three entries are refused as unsafe, the bomb as too large: two taken.
  EXPECT_EQ(Call("zip_unzip", {"in.zip", "out"}).Number(), 2);
  EXPECT_EQ(ReadText(P("save/out/sub/file.txt")), "hello");
  EXPECT_FALSE(Exists(P("save/evil.txt")));
  EXPECT_FALSE(Exists(P("x")));
  EXPECT_FALSE(Exists(P("save/out/link")));
  EXPECT_FALSE(Exists(P("save/out/bomb.bin")));
  for (const char* name : {"../evil.txt", "a/../../x", "link"}) {
    EXPECT_NE(debug.text.find(std::string("UNZIP: Suspicious zip entry file will be ignored: ") + P("save/out/") + name),
              std::string::npos)
        << debug.text;
  }
}

// Archives whose entries inflate to far more than the archive holds: an
// entry whose stored size passes what the archive's size may give is skipped
// before any of it is inflated, one that holds more than it claims is cut off
// at the first chunk past its claim, and many small entries are taken only up
// to that allowance; the honest entry beside each is written. Both the call
// and the asynchronous form.
TEST_F(Zip, BombsAreRefusedWithBoundedWork) {
  const uint64_t gib = uint64_t(1) << 30;
  std::vector<bombs::ZipEntry> many;
  const bombs::ZipEntry mebibyte = bombs::ZerosEntry("", 1 << 20, 1 << 20);
  for (int i = 0; i < 300; ++i) {
    many.push_back(mebibyte);
    many.back().name = "many/" + std::to_string(i);
  }
  const bombs::ZipEntry honest{"note.txt", "hello", uint32_t(crc32(0, reinterpret_cast<const Bytef*>("hello"), 5)), 5, 0};
  struct Case {
    const char* name;
    std::vector<bombs::ZipEntry> entries;
    int64_t mostWork;  // bytes of the bomb's entries inflated at most
    int32_t written;   // of the bomb's entries
  };
  std::vector<Case> cases = {
      {"1 GiB, stored size true", {bombs::ZerosEntry("big.bin", gib, gib)}, 0, 0},
      {"3.5 GiB, stored size true", {bombs::ZerosEntry("big.bin", gib * 7 / 2, gib * 7 / 2)}, 0, 0},
      {"1 GiB that claims 1,000 bytes", {bombs::ZerosEntry("big.bin", gib, 1000)}, 1000 + 65536, 0},
      {"1 GiB that claims to be empty", {bombs::ZerosEntry("big.bin", gib, 0)}, 0, 0},
      {"300 entries of 1 MiB", many, -1, -1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.entries.push_back(honest);
    const std::string zip = bombs::ZipOf(c.entries);
    const int64_t allowance = Inflate_Allowance(int64_t(zip.size()));
    if (c.mostWork < 0) c.mostWork = allowance;
    WriteText(P("save/bomb.zip"), zip);
    for (const char* call : {"zip_unzip", "zip_unzip_async"}) {
      SCOPED_TRACE(call);
      std::filesystem::remove_all(P("save/out"));
      const int64_t before = Inflate_WorkDone();
      Call(call, {"bomb.zip", "out"});
      PumpAll();
      EXPECT_LE(Inflate_WorkDone() - before, c.mostWork + 5);  // and the honest entry's
      EXPECT_EQ(ReadText(P("save/out/note.txt")), "hello");
      int64_t bytes = 0;
      int32_t written = 0;
      for (const auto& f : std::filesystem::recursive_directory_iterator(P("save/out"))) {
        if (!f.is_regular_file() || f.path().filename() == "note.txt") continue;
        bytes += int64_t(f.file_size());
        ++written;
      }
      EXPECT_LE(bytes, allowance);
      if (c.written >= 0) {
        EXPECT_EQ(written, c.written);
      } else {
        // As many whole entries as the allowance takes.
        EXPECT_EQ(written, int32_t(allowance >> 20));
      }
    }
  }
}

// A zip of real files as the zip tool packs them (tests/fixtures/zip): every
// file comes back as it was, folders and empty files included.
TEST_F(Zip, AnArchiveTheZipToolMadeExtractsWhole) {
  const std::string fixtures = std::string(testprograms::kTestsDir) + "/fixtures/zip/";
  WriteText(P("save/real.zip"), ReadText(fixtures + "real.zip"));
  for (const char* call : {"zip_unzip", "zip_unzip_async"}) {
    SCOPED_TRACE(call);
    std::filesystem::remove_all(P("save/out"));
    Call(call, {"real.zip", "out"});
    PumpAll();
    for (const char* name : {"notes.txt", "levels/stage1.bin"}) {
      EXPECT_EQ(ReadText(P("save/out/") + name), ReadText(fixtures + "real/" + name)) << name;
    }
  }
  EXPECT_EQ(Call("zip_unzip", {"real.zip", "again"}).Number(), 5);
}

TEST_F(Zip, ArchivesThatDoNotOpenGiveZero) {
  WriteText(P("save/corrupt.zip"), "PK\x03\x04 this is not an archive");
  // A truncated real archive too.
  MakeZip(P("save/whole.zip"), {{"a.txt", "abc"}});
  const std::string whole = ReadText(P("save/whole.zip"));
  WriteText(P("save/cut.zip"), whole.substr(0, whole.size() / 2));
  for (const char* name : {"missing.zip", "corrupt.zip", "cut.zip"}) {
    debug.text.clear();
    EXPECT_EQ(Call("zip_unzip", {name, "out"}).Number(), 0) << name;
    EXPECT_NE(debug.text.find("Unable to open "), std::string::npos) << name;
  }
  EXPECT_FALSE(Exists(P("save/out")));
}

TEST_F(Zip, ArchiveObjectMisuseIsReported) {
  const Value zip = Call("zip_create", {12});
  EXPECT_NE(debug.text.find("specified value was 12 - reverting to default"), std::string::npos);
  ASSERT_EQ(zip.Kind(), uint32_t(VALUE_OBJECT));
  struct Case {
    const char* builtin;
    std::vector<Value> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"zip_add_file", {zip, "a"}, "zip_add_file() - wrong number of arguments passed to function"},
      {"zip_add_file", {1, "a", "b"}, "zip_add_file() - first argument should be zip file object"},
      {"zip_add_file", {zip, 1, "b"}, "second argument should be path to destination location in zip file"},
      {"zip_add_file", {zip, "a", 1}, "zip_add_file() - third argument should be path to source file"},
      {"zip_save", {zip}, "zip_save() - wrong number of arguments passed to function"},
      {"zip_save", {2, "o.zip"}, "zip_save() - first argument should be zip file object"},
      {"zip_save", {zip, 3}, "zip_save() - second argument should be output path"},
  };
  for (const Case& c : cases) {
    output.text.clear();
    EXPECT_EQ(Call(c.builtin, c.args).Number(), -1) << c.message;
    EXPECT_NE(output.text.find(c.message), std::string::npos) << output.text;
  }
  // Nothing to save: -1 and no request.
  EXPECT_EQ(Call("zip_save", {zip, "o.zip"}).Number(), -1);
  EXPECT_EQ(AsyncRequest_Count(), 0);
  // Not inside a buffer group.
  Call("buffer_async_group_begin", {"g"});
  output.text.clear();
  Call("zip_unzip_async", {"a.zip", "x"});
  EXPECT_NE(output.text.find("zip_unzip_async() not supported within"), std::string::npos);
}

TEST_F(Zip, SavedArchiveUnzipsToTheSameFilesAndAsyncUnzipWritesThemToo) {
  WriteText(P("save/one.txt"), "first file");
  WriteText(P("bundle/two.bin"), std::string("\0\1\2", 3));
  const Value zip = Call("zip_create", {});
  EXPECT_EQ(Call("zip_add_file", {zip, "one.txt", "one.txt"}).Number(), 0);
  EXPECT_EQ(Call("zip_add_file", {zip, "dir/two.bin", "two.bin"}).Number(), 0);
  EXPECT_GE(Call("zip_save", {zip, "made.zip"}).Number(), 0);
  // While it saves, the object takes no more files.
  output.text.clear();
  EXPECT_EQ(Call("zip_add_file", {zip, "late", "one.txt"}).Number(), -1);
  EXPECT_NE(output.text.find("currently being saved"), std::string::npos);
  PumpAll();
  ASSERT_TRUE(Exists(P("save/made.zip")));
  EXPECT_EQ(Call("zip_unzip", {"made.zip", "back"}).Number(), 2);
  EXPECT_EQ(ReadText(P("save/back/one.txt")), "first file");
  EXPECT_EQ(ReadText(P("save/back/dir/two.bin")), std::string("\0\1\2", 3));

  EXPECT_GE(Call("zip_unzip_async", {"made.zip", "async"}).Number(), 0);
  PumpAll();
  EXPECT_EQ(ReadText(P("save/async/one.txt")), "first file");
  EXPECT_EQ(ReadText(P("save/async/dir/two.bin")), std::string("\0\1\2", 3));
}

}  // namespace
}  // namespace zip_test
