// Buffers written to and read from files in the save area and the bundle.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "buffers/BufferCalls.h"
#include "files/FileTestSupport.h"
#include "functions/BuiltinFixture.h"

using builtintest::Value;

namespace {

// What a buffer built-in reports lands in the fixture's consoles.
using buffertest::CallUncaptured;

// Takes m_Size bytes, not m_UsedSize, so comparing the result also pins the buffer's exact size
// and keeps any zero bytes in it.
std::string Bytes(const IBuffer* b) {
  return std::string(reinterpret_cast<const char*>(b->m_pData), size_t(b->m_Size));
}

class BufferFiles : public FileLayerTest {
 protected:
  void TearDown() override {
    // The manager's buffers outlive a test, so they are freed here. A later test that expects
    // BufferManager_CountUsed to give 0 depends on it.
    BufferManager_FreeAll();
    FileLayerTest::TearDown();
  }
  // A grow buffer holding the text as used bytes.
  static Value Holding(const std::string& text) {
    // The arguments are size, kind and alignment.
    Value b = CallUncaptured("buffer_create", {0, 1, 1});
    BufferManager_Get(RValue_RefIndex(b.Raw()))->WriteBytes(text.data(), 1, int32_t(text.size()));
    return b;
  }
  static IBuffer* Get(const Value& handle) { return BufferManager_Get(RValue_RefIndex(handle.Raw())); }
};

TEST_F(BufferFiles, SaveWritesTheUsedBytesAndLoadReadsThemBack) {
  Value b = Holding("hello world");
  Get(b)->Resize(64);  // size beyond the used bytes is not saved
  EXPECT_EQ(CallUncaptured("buffer_save", {b, "out/all.bin"}).Number(), 0.0);
  EXPECT_EQ(ReadText(P("save/out/all.bin")), "hello world");
  // Offset 6 leaves 5 of the 11 used bytes, so the requested 100 is cut down to "world".
  CallUncaptured("buffer_save_ext", {b, "part.bin", 6, 100});
  EXPECT_EQ(ReadText(P("save/part.bin")), "world");

  Value loaded = CallUncaptured("buffer_load", {"out/all.bin"});
  ASSERT_EQ(loaded.Kind(), uint32_t(VALUE_REF));
  IBuffer* l = Get(loaded);
  EXPECT_EQ(Bytes(l), "hello world");
  EXPECT_EQ(l->m_Type, eBuffer_Grow);
  EXPECT_EQ(l->m_UsedSize, 11);
  EXPECT_EQ(l->m_Position, 0);

  // An empty buffer saves an empty file, which loads as a buffer of size 0.
  Value empty = CallUncaptured("buffer_create", {0, 1, 1});
  EXPECT_EQ(CallUncaptured("buffer_save", {empty, "empty.bin"}).Number(), 0.0);
  EXPECT_TRUE(Exists(P("save/empty.bin")));
  Value none = CallUncaptured("buffer_load", {"empty.bin"});
  ASSERT_EQ(none.Kind(), uint32_t(VALUE_REF));
  EXPECT_EQ(Get(none)->m_Size, 0);
}

TEST_F(BufferFiles, LoadsPartsIntoEachKind) {
  WriteText(P("bundle/data.bin"), "0123456789");
  struct Case {
    int kind, size, sourceOffset, sourceSize, destOffset;
    std::string contents;
  };
  // With kind 0, "012" from offset 1 fills the 4 bytes and the rest is dropped, offset 8 has only
  // "89" to give, and destination 4 is already the end. Kind 2 wraps: "456789" starting at 2 runs
  // over the end and then over its own first bytes, leaving "6789". Kind 1 grows from 2 to 4 bytes
  // to hold "567" at offset 1.
  const std::vector<Case> cases = {
      {0, 4, 0, -1, 1, std::string("\0" "012", 4)},
      {0, 4, 8, 5, 0, std::string("89\0\0", 4)},
      {0, 4, -3, 2, 4, std::string(4, '\0')},
      {2, 4, 4, 6, 2, "6789"},
      {1, 2, 5, 3, 1, std::string("\0" "567", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    Value b = CallUncaptured("buffer_create", {c.size, c.kind, 1});
    CallUncaptured("buffer_load_partial", {b, "data.bin", c.sourceOffset, c.sourceSize, c.destOffset});
    EXPECT_EQ(Bytes(Get(b)), c.contents);
    EXPECT_EQ(Get(b)->m_Position, 0);
  }
  // The save area is looked at before the bundle.
  WriteText(P("save/data.bin"), "saved");
  Value b = CallUncaptured("buffer_create", {5, 0, 1});
  CallUncaptured("buffer_load_ext", {b, "data.bin", 0});
  EXPECT_EQ(Bytes(Get(b)), "saved");
}

TEST_F(BufferFiles, MissingFilesAndAddressesGiveMinusOne) {
  for (const char* name : {"missing.bin", "http://example.com/x", "https://example.com/x", ""}) {
    // Emptied for each name, so the message found below belongs to this load and not to an earlier
    // one.
    debug.text.clear();
    Value r = CallUncaptured("buffer_load", {name});
    EXPECT_EQ(r.Kind(), uint32_t(VALUE_REAL)) << name;
    EXPECT_EQ(r.Number(), -1.0) << name;
    EXPECT_NE(debug.text.find(std::string("ERROR!!! :: Failed to open file: ") + name + " for buffer_load()\n"),
              std::string::npos)
        << debug.text;
  }
  // Counted before Holding creates a buffer: the failed loads must not leave one behind.
  int32_t last = 0, length = 0;
  EXPECT_EQ(BufferManager_CountUsed(&last, &length), 0);
  // A load into an existing buffer leaves it alone.
  Value b = Holding("keep");
  CallUncaptured("buffer_load_ext", {b, "missing.bin", 0});
  EXPECT_EQ(Bytes(Get(b)), "keep");
}

int s_failing = 0;
// Only the rename step gets the error; the 0 returned for other steps lets them go ahead. The save
// thus fails late, when the old file is most at risk.
int FailEverything(FileSystemStep step) { return step == FileSystemStep::Rename ? s_failing : 0; }

TEST_F(BufferFiles, AFailedSaveSaysSoAndKeepsTheOldFile) {
  Value b = Holding("first");
  ASSERT_EQ(CallUncaptured("buffer_save", {b, "slot.sav"}).Number(), 0.0);
  Value c = Holding("second");
  s_failing = EIO;
  FileSystem_SetFaultHook(FailEverything);
  EXPECT_EQ(CallUncaptured("buffer_save", {c, "slot.sav"}).Number(), -1.0);
  EXPECT_NE(debug.text.find("Error! unable to write file"), std::string::npos) << debug.text;
  EXPECT_EQ(ReadText(P("save/slot.sav")), "first");
  // The checks made under the hook are EXPECTs, which carry on after a failure, so this reset is
  // reached and the fault does not leak into later tests.
  FileSystem_SetFaultHook(nullptr);
  // With the hook gone, the null name alone makes this save fail.
  EXPECT_FALSE(Get(c)->Save(nullptr, 0, -1));
}

}  // namespace
