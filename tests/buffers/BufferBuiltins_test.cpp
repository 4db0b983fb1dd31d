// The buffer table and the buffer built-ins as compiled scripts call them,
// and buffers held by asynchronous jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "JobManager/JobManager.h"
#include "MemoryManager/MemoryManager.h"
#include "Mutex/Mutex.h"
#include "buffers/BufferCalls.h"
#include "functions/BuiltinFixture.h"

using builtintest::CallResult;
using builtintest::Value;

namespace {

// A shorter name for the shared call helper, which gives back the built-in's result together with
// the error text it raised.
constexpr auto BufferCall = buffertest::Call;

// Every test starts and ends with an empty table.
class BufferBuiltins : public ::testing::Test {
 protected:
  // An empty table makes the indices predictable; some tests below rely on the first buffer taking
  // slot 0. Clearing it again afterwards keeps a failed test's buffers out of the next one.
  void SetUp() override { BufferManager_FreeAll(); }
  void TearDown() override { BufferManager_FreeAll(); }

  // buffer_create, expected to succeed.
  static Value Create(int size, int kind, int alignment) {
    // A failure is recorded with the error text but doesn't end the test, because a helper that
    // returns a value can't use ASSERT. The caller then gets whatever the built-in returned.
    CallResult r = BufferCall("buffer_create", {size, kind, alignment});
    EXPECT_EQ(r.result.Kind(), uint32_t(VALUE_REF)) << r.errors;
    return r.result;
  }
  // For checks on the table slot itself, and for calls that these tests make with plain numbers
  // instead of handles.
  static int32_t IndexOf(const Value& handle) { return RValue_RefIndex(handle.Raw()); }
  // The pointer is borrowed from the table and must not be used after the buffer is deleted.
  static IBuffer* Get(const Value& handle) { return BufferManager_Get(IndexOf(handle)); }
  // Drops the error text, so tests that care about a message call BufferCall directly.
  static double Number(const char* name, const std::vector<Value>& args) { return BufferCall(name, args).result.Number(); }
};

// Checks both what is refused and how the alignment is adjusted: 3 is reported as 4 and 600 as
// 128, while kinds 3 and 4 report 1 even when asked for 1024 or 512. Alignments of 0 and 1025 are
// refused.
TEST_F(BufferBuiltins, CreateChecksItsArguments) {
  const struct {
    int size, kind, alignment;
    const char* error;  // null: made
    int type, gotAlignment;
  } cases[] = {
      {0, 1, 1, nullptr, 1, 1},
      {8, 0, 3, nullptr, 0, 4},
      {8, 2, 600, nullptr, 2, 128},
      {8, 3, 1024, nullptr, 3, 1},
      {8, 4, 512, nullptr, 4, 1},
      {-1, 0, 1, "buffer_create: Illegal size -1", 0, 0},
      {8, 0, 1025, "buffer_create: Illegal alignment size 1025", 0, 0},
      {8, 0, 0, "buffer_create: Illegal alignment size 0", 0, 0},
      {8, 5, 1, "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
                "buffer_vbuffer", 0, 0},
  };
  for (const auto& c : cases) {
    // Packs the three arguments into one number for the failure message: size 8, kind 2, alignment
    // 600 reads 82600.
    SCOPED_TRACE(c.size * 10000 + c.kind * 1000 + c.alignment);
    CallResult r = BufferCall("buffer_create", {c.size, c.kind, c.alignment});
    if (!c.error) {
      // The queries that follow need a real handle, so the test stops here if none was made.
      ASSERT_EQ(r.result.Kind(), uint32_t(VALUE_REF)) << r.errors;
      EXPECT_EQ(RValue_RefType(r.result.Raw()), REFTYPE_BUFFER);
      EXPECT_EQ(Number("buffer_get_type", {r.result}), c.type);
      EXPECT_EQ(Number("buffer_get_alignment", {r.result}), c.gotAlignment);
      EXPECT_EQ(Number("buffer_get_size", {r.result}), c.size);
      EXPECT_EQ(r.errors, "");
    } else {
      EXPECT_EQ(r.result.Number(), -1.0);
      EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
    }
  }
  // The refused kind left no slot behind.
  int32_t last = 0, length = 0;
  // The five accepted cases fill slots 0 to 4, so 5 used with 4 as the last index leaves no room
  // for a slot kept by a refusal.
  EXPECT_EQ(BufferManager_CountUsed(&last, &length), 5);
  EXPECT_EQ(last, 4);
}

// Sizes past what one block a script sizes may take (the buffer's bytes and
// their alignment slack within 1 GiB) are refused with the built-in's error
// before anything is allocated; a resized buffer keeps its bytes. Sizes
// within the bound are taken.
TEST_F(BufferBuiltins, SizesPastTheMemoryBoundAreRefused) {
  // One byte more than this is the first size that must be refused, which the first case tries.
  const int64_t largest = kBuffer_MaxSize;
  const struct {
    int64_t size;
    bool taken;
  } cases[] = {{largest + 1, false}, {int64_t(1) << 30, false}, {2147483135, false}, {INT32_MAX, false},
               {4096, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string error =
        " a buffer of " + std::to_string(c.size) + " bytes needs more memory than a buffer may take";
    // Byte 3 is marked so that the end of the loop can tell whether the resize, taken or refused,
    // kept the contents.
    const Value kept = Create(8, 1, 1);
    BufferCall("buffer_poke", {kept, 3, 1, 77});
    int64_t inUse = 0, peak = 0, peakAfter = 0;
    int32_t blocks = 0;
    // Taken before the attempts, so that the check below can tell how much large memory they used
    // at their highest.
    MemoryManager_GetLargeStats(&inUse, &peak, &blocks);
    // The size goes in as a double, as the Value takes numbers; all of the sizes in the table are
    // exact in a double.
    const CallResult made = BufferCall("buffer_create", {double(c.size), 1, 1});
    const CallResult resized = BufferCall("buffer_resize", {kept, double(c.size)});
    MemoryManager_GetLargeStats(nullptr, &peakAfter, &blocks);
    // If the peak rose, the attempts used peakAfter - inUse bytes above the starting level, and
    // that must stay under 1 MiB. An unchanged peak counts as 0. This is how a refusal that
    // allocated first would be caught.
    EXPECT_LT(peakAfter > peak ? peakAfter - inUse : 0, int64_t(1) << 20);
    if (c.taken) {
      // The joined text is empty only if both calls raised nothing.
      EXPECT_EQ(made.errors + resized.errors, "");
      EXPECT_EQ(Number("buffer_get_size", {made.result}), c.size);
      EXPECT_EQ(Number("buffer_get_size", {kept}), c.size);
    } else {
      EXPECT_EQ(made.result.Number(), -1.0);
      // Both built-ins use the same wording after their own name, which is why the shared text
      // begins with a space.
      EXPECT_NE(made.errors.find("buffer_create:" + error), std::string::npos) << made.errors;
      EXPECT_NE(resized.errors.find("buffer_resize:" + error), std::string::npos) << resized.errors;
      // A refused resize leaves the buffer at its old 8 bytes.
      EXPECT_EQ(Number("buffer_get_size", {kept}), 8);
    }
    EXPECT_EQ(BufferCall("buffer_peek", {kept, 3, 1}).result.Raw()->v32, 77);
  }
}

TEST_F(BufferBuiltins, RegistrationCreatesTheFrameLock) {
  // The answer is not looked at; the call is made so that the built-ins are registered before the
  // lock is checked.
  BufferCall("buffer_exists", {0});
  ASSERT_NE(g_pBufferMutex, nullptr);
  EXPECT_EQ(Buffer_GetFrameMutex(), g_pBufferMutex);
  int32_t id = -1;
  EXPECT_TRUE(Function_Find("buffer_decompress", &id));
  EXPECT_TRUE(Function_Find("buffer_save_async", &id));
}

TEST_F(BufferBuiltins, DeletedHandlesAndSlotReuse) {
  Value a = Create(4, 0, 1);
  Value b = Create(4, 0, 1);
  EXPECT_EQ(IndexOf(b), IndexOf(a) + 1);
  BufferCall("buffer_delete", {a});
  EXPECT_FALSE(BufferCall("buffer_exists", {a}).result.Number());
  // Unlike buffer_exists, a size query on a deleted buffer raises an error as well as giving -1.
  CallResult size = BufferCall("buffer_get_size", {a});
  EXPECT_EQ(size.result.Number(), -1.0);
  EXPECT_NE(size.errors.find("Illegal Buffer Index " + std::to_string(IndexOf(a))), std::string::npos) << size.errors;
  EXPECT_EQ(Number("buffer_get_type", {a}), -1.0);
  EXPECT_EQ(BufferCall("buffer_delete", {a}).errors, "");  // an empty slot: nothing, quietly
  Value c = Create(4, 0, 1);
  // The new buffer goes into the freed slot although a later one is in use, so the old handle a
  // now carries the same index as c.
  EXPECT_EQ(IndexOf(c), IndexOf(a));

  // The quiet queries take numbers, strings and handles, and refuse the rest.
  EXPECT_TRUE(BufferCall("buffer_exists", {IndexOf(b)}).result.Number());
  // A string holding the index is converted, so it finds the same buffer as the number.
  EXPECT_TRUE(BufferCall("buffer_exists", {std::to_string(IndexOf(b))}).result.Number());
  CallResult odd = BufferCall("buffer_exists", {Value::Array({})});
  EXPECT_FALSE(odd.result.Number());
  EXPECT_EQ(odd.errors, "");
  // An index far beyond the table simply gives false.
  EXPECT_FALSE(BufferCall("buffer_exists", {100000}).result.Number());
}

TEST_F(BufferBuiltins, TableGrowsInWholeChunks) {
  std::vector<Value> made;
  // One more than a chunk of 32, so the last buffer needs a second chunk.
  for (int i = 0; i < 33; ++i) made.push_back(Create(1, 0, 1));
  int32_t last = 0, length = 0;
  EXPECT_EQ(BufferManager_CountUsed(&last, &length), 33);
  EXPECT_EQ(last, 32);
  // At least 64 and not exactly 64, because the table may already have been longer before this
  // test.
  EXPECT_GE(length, 64);
  EXPECT_EQ(length % 32, 0);
  EXPECT_EQ(BufferManager_Get(-1), nullptr);
  // The length is the first index past the end; it and -1 must give null rather than read outside
  // the table.
  EXPECT_EQ(BufferManager_Get(length), nullptr);
}

TEST_F(BufferBuiltins, WriteReadPeekPokeSeekTell) {
  Value b = Create(8, 0, 1);
  // Type 6 takes 4 bytes, which leaves 4 of the 8. The next write needs more than that and is
  // turned away.
  EXPECT_EQ(Number("buffer_write", {b, 6, -5}), 0);
  EXPECT_EQ(Number("buffer_write", {b, 9, 1.5}), -2);  // no room
  // The refused write left the position where the first one ended.
  EXPECT_EQ(Number("buffer_tell", {b}), 4);
  EXPECT_EQ(Number("buffer_seek", {b, 0, 0}), 0);
  CallResult r = BufferCall("buffer_read", {b, 6});
  // The kind is checked before the raw integer field is read, since that field is the right one
  // only for an int32 value.
  EXPECT_EQ(r.result.Kind(), uint32_t(VALUE_INT32));
  EXPECT_EQ(r.result.Raw()->v32, -5);
  BufferCall("buffer_poke", {b, 6, 1, 200});
  // 200 comes back as 200 and not as -56, so type 1 is read as an unsigned byte.
  EXPECT_EQ(BufferCall("buffer_peek", {b, 6, 1}).result.Raw()->v32, 200);
  // One byte is left at offset 7, too few for type 3. A peek past the end gives undefined, where
  // the read below gives 0 with an error.
  EXPECT_EQ(BufferCall("buffer_peek", {b, 7, 3}).result.Kind(), uint32_t(VALUE_UNDEFINED));
  // Still 4 from the read: neither poke nor peek moves the position.
  EXPECT_EQ(Number("buffer_tell", {b}), 4);

  // A read past the end of a standard buffer is an error that gives 0.
  BufferCall("buffer_seek", {b, 0, 6});
  // From position 6 there are 2 bytes left, fewer than type 5 needs.
  r = BufferCall("buffer_read", {b, 5});
  EXPECT_EQ(r.result.Number(), 0.0);
  EXPECT_NE(r.errors.find("Attempting to read from outside the buffer, returning 0"), std::string::npos) << r.errors;
  // A fast buffer's refusal is quiet.
  Value f = Create(2, 3, 1);
  r = BufferCall("buffer_read", {f, 5});
  EXPECT_EQ(r.result.Number(), 0.0);
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(Number("buffer_sizeof", {12}), 8);
  // Type 11 is text, as the compression test writes it, and has no fixed size to report.
  EXPECT_EQ(Number("buffer_sizeof", {11}), 0);
}

// The used size goes to 6 and stays there when 3 is asked for; 50 is cut down to the buffer's 10
// bytes, and a negative size is an error.
TEST_F(BufferBuiltins, UsedSizeOnlyGrows) {
  Value b = Create(10, 0, 1);
  BufferCall("buffer_set_used_size", {b, 6});
  BufferCall("buffer_set_used_size", {b, 3});
  EXPECT_EQ(Get(b)->m_UsedSize, 6);
  BufferCall("buffer_set_used_size", {b, 50});
  EXPECT_EQ(Get(b)->m_UsedSize, 10);
  CallResult r = BufferCall("buffer_set_used_size", {b, -2});
  EXPECT_NE(r.errors.find("Illegal size passed to buffer_set_used_size -2"), std::string::npos) << r.errors;
}

TEST_F(BufferBuiltins, Base64AndDigests) {
  // "YWJj" is base64 for "abc", and the digests below are the well-known ones for those three
  // bytes.
  CallResult decoded = BufferCall("buffer_base64_decode", {"YWJj"});
  ASSERT_EQ(decoded.result.Kind(), uint32_t(VALUE_REF));
  Value b = decoded.result;
  EXPECT_EQ(Number("buffer_get_size", {b}), 3);
  // The decoded buffer is left at its start, ready to be read.
  EXPECT_EQ(Number("buffer_tell", {b}), 0);
  EXPECT_EQ(BufferCall("buffer_base64_encode", {b, 0, -1}).result.Text(), "YWJj");
  // The checksum is above the int32 range, so it must arrive as a positive number and not wrap to
  // a negative one.
  EXPECT_EQ(Number("buffer_crc32", {b, 0, -1}), 3403398717.0);
  EXPECT_EQ(BufferCall("buffer_md5", {b, 0, -1}).result.Text(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(BufferCall("buffer_sha1", {b, 0, -1}).result.Text(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // An empty text, a character outside the alphabet, and a single character, whose 6 bits don't
  // make a byte. Each gives -1 without raising an error.
  for (const char* bad : {"", "YW*j", "Y"}) {
    CallResult r = BufferCall("buffer_base64_decode", {bad});
    EXPECT_EQ(r.result.Number(), -1.0) << bad;
    EXPECT_EQ(r.errors, "");
  }
  // "eg==" is the single byte "z". Written at offset 1 it turns "abc" into "azc", which encodes as
  // "YXpj".
  BufferCall("buffer_base64_decode_ext", {b, "eg==", 1});
  EXPECT_EQ(BufferCall("buffer_base64_encode", {b, 0, -1}).result.Text(), "YXpj");
  // Text that can't be decoded must leave the buffer's bytes as they were.
  BufferCall("buffer_base64_decode_ext", {b, "not base64!", 0});
  EXPECT_EQ(BufferCall("buffer_base64_encode", {b, 0, -1}).result.Text(), "YXpj");
  int32_t last = 0, length = 0;
  EXPECT_EQ(BufferManager_CountUsed(&last, &length), 1);  // failed decodes kept nothing
}

TEST_F(BufferBuiltins, CompressAndDecompress) {
  Value f = Create(64, 3, 1);
  // Fills the fast buffer to its end with 0, 1, 2, 3 over and over, a pattern that packs well and
  // is easy to check after unpacking.
  for (int i = 0; i < 64; ++i) BufferCall("buffer_write", {f, 1, i % 4});
  CallResult packed = BufferCall("buffer_compress", {f, 0, -1});
  ASSERT_EQ(packed.result.Kind(), uint32_t(VALUE_REF)) << packed.errors;
  IBuffer* p = Get(packed.result);
  EXPECT_EQ(p->m_Type, eBuffer_Fast);
  EXPECT_EQ(p->m_Position, p->m_Size);  // a fast result is written, not wrapped
  EXPECT_EQ(p->m_UsedSize, p->m_Size);
  CallResult back = BufferCall("buffer_decompress", {packed.result});
  ASSERT_EQ(back.result.Kind(), uint32_t(VALUE_REF)) << back.errors;
  IBuffer* q = Get(back.result);
  // The loop below reads 64 bytes straight from memory, so a shorter result has to end the test
  // here.
  ASSERT_EQ(q->m_Size, 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(q->m_pData[i], i % 4) << i;

  Value g = Create(16, 1, 8);
  // The text has 17 characters, one more than the buffer's 16 bytes, so the growing buffer has to
  // enlarge itself first.
  BufferCall("buffer_write", {g, 11, "hello hello hello"});
  CallResult standard = BufferCall("buffer_compress", {g, 0, -1});
  ASSERT_EQ(standard.result.Kind(), uint32_t(VALUE_REF));
  // The packed buffer takes over the kind and alignment of its source, here 1 and 8.
  EXPECT_EQ(Number("buffer_get_type", {standard.result}), 1);
  EXPECT_EQ(Number("buffer_get_alignment", {standard.result}), 8);
  // A result that isn't fast is left at its start, where the fast one above stood at its end.
  EXPECT_EQ(Number("buffer_tell", {standard.result}), 0);

  // Bytes that are not a zlib stream, and an empty range.
  CallResult bad = BufferCall("buffer_decompress", {g});
  EXPECT_EQ(bad.result.Number(), -1.0);
  EXPECT_NE(bad.errors.find("inflate failed with error:"), std::string::npos) << bad.errors;
  Value empty = Create(4, 0, 1);
  // The buffer is 4 bytes long but nothing was written to it, so a size of -1 covers no bytes and
  // the call gives -1.
  EXPECT_EQ(Number("buffer_compress", {empty, 0, -1}), -1.0);
  EXPECT_NE(BufferCall("buffer_compress", {1000, 0, -1}).errors.find("Error in buffer_compress(): Illegal Buffer Index"),
            std::string::npos);
}

TEST_F(BufferBuiltins, CopiesCheckTheirBuffers) {
  Value a = Create(10, 0, 1);
  Value b = Create(4, 1, 1);
  // Byte i holds i + 1, so the copied values show which source positions they came from.
  for (int i = 0; i < 10; ++i) BufferCall("buffer_poke", {a, i, 1, i + 1});
  // Takes 3 bytes from source offset 2, the values 3, 4 and 5, and puts them at destination offset
  // 1; destination byte 0 stays zero.
  EXPECT_EQ(Number("buffer_copy", {a, 2, 3, b, 1}), 0);
  EXPECT_EQ(std::vector<uint8_t>(Get(b)->m_pData, Get(b)->m_pData + 4), (std::vector<uint8_t>{0, 3, 4, 5}));

  // A buffer copied onto itself is refused, and so is an index without a buffer, with a message
  // that says which side was wrong.
  const struct {
    std::vector<Value> args;
    const char* error;
  } misuse[] = {
      {{a, 0, 1, a, 0}, "Source and Destination buffers can't be the same"},
      {{99, 0, 1, a, 0}, "Illegal Source Buffer Index 99"},
      {{a, 0, 1, 99, 0}, "Illegal Destination Buffer Index 99"},
  };
  for (const auto& m : misuse) {
    CallResult r = BufferCall("buffer_copy", m.args);
    EXPECT_NE(r.errors.find(m.error), std::string::npos) << r.errors;
  }

  // Stride copy: source offset -1 of a 10-byte source starts at byte 9; a
  // grow destination grows to hold every row.
  Value d = Create(0, 1, 1);
  // Three rows of one byte with a destination stride of 2 need 2 * 2 + 1 = 5 bytes, so the empty
  // destination grows to 5.
  EXPECT_EQ(Number("buffer_copy_stride", {IndexOf(a), -1, 1, 1, 3, IndexOf(d), 0, 2}), 0);
  EXPECT_EQ(std::vector<uint8_t>(Get(d)->m_pData, Get(d)->m_pData + Get(d)->m_Size),
            (std::vector<uint8_t>{10, 0, 0, 0, 0}));  // byte 10 is outside the fixed source: the copy stops
  // The destination grew for all the rows, but the used size covers just the one byte that was
  // copied.
  EXPECT_EQ(Get(d)->m_UsedSize, 1);
  Value w = Create(4, 2, 1);
  // The rows are the values 1, 2 from offset 0 and 5, 6 from offset 4. They go to offsets 3 and 5
  // of a 4-byte wrapping buffer: 1 lands at 3, 2 wraps to 0, 5 wraps to 1 and 6 lands at 2, which
  // gives 2, 5, 6, 1.
  BufferCall("buffer_copy_stride", {IndexOf(a), 0, 2, 4, 2, IndexOf(w), 3, 2});
  EXPECT_EQ(std::vector<uint8_t>(Get(w)->m_pData, Get(w)->m_pData + 4), (std::vector<uint8_t>{2, 5, 6, 1}));
  const struct {
    std::vector<Value> args;
    const char* error;
  } strideMisuse[] = {
      {{IndexOf(a), 0, -1, 1, 1, IndexOf(d), 0, 1}, "Size cannot be a negative number"},
      {{IndexOf(a), 0, 1, 1, -1, IndexOf(d), 0, 1}, "Count cannot be a negative number"},
      {{IndexOf(a), 0, 1, 1, 1, IndexOf(a), 0, 1}, "Source and Destination buffers can't be the same"},
      {{77, 0, 1, 1, 1, IndexOf(a), 0, 1}, "Illegal Source Buffer Index 77"},
  };
  for (const auto& m : strideMisuse) {
    CallResult r = BufferCall("buffer_copy_stride", m.args);
    EXPECT_NE(r.errors.find(m.error), std::string::npos) << r.errors;
  }
}

TEST_F(BufferBuiltins, FillAndAddress) {
  Value b = Create(8, 0, 4);
  // One byte is written per step, and the next step starts at the following multiple of the
  // alignment, 4. In 8 bytes that hits offsets 0 and 4 and leaves the gaps zero.
  BufferCall("buffer_fill", {b, 0, 1, 255, 8});
  EXPECT_EQ(std::vector<uint8_t>(Get(b)->m_pData, Get(b)->m_pData + 8),
            (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0}));
  CallResult address = BufferCall("buffer_get_address", {b});
  EXPECT_EQ(address.result.Kind(), uint32_t(VALUE_PTR));
  // The address is that of the buffer's own bytes, not of a copy.
  EXPECT_EQ(address.result.Raw()->ptr, Get(b)->m_pData);
}

TEST_F(BufferBuiltins, MissingSurfacesAndVertexBuffersAreReported) {
  // A valid buffer, so that the errors below can come only from the missing surface or vertex
  // buffer.
  Value b = Create(8, 0, 1);
  EXPECT_NE(BufferCall("buffer_get_surface", {b, 3, 0}).errors.find("surface does not exist 3"), std::string::npos);
  EXPECT_NE(BufferCall("buffer_set_surface", {b, 3, 0}).errors.find("surface does not exist 3"), std::string::npos);
  CallResult r = BufferCall("buffer_create_from_vertex_buffer", {0, 0, 1});
  EXPECT_EQ(r.result.Number(), -1.0);
  EXPECT_NE(r.errors.find("buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist."),
            std::string::npos);
  r = BufferCall("buffer_create_from_vertex_buffer_ext", {0, 0, 1, 0, 1});
  EXPECT_NE(r.errors.find("buffer_create_from_vertex_buffer_ext: Specified vertex buffer doesn't exist."),
            std::string::npos);
  r = BufferCall("buffer_copy_from_vertex_buffer", {0, 0, 1, b, 0});
  EXPECT_NE(r.errors.find("buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Buffers held by asynchronous jobs.

// A buffer that notes when it is freed.
struct WatchedBuffer : Buffer_Standard {
  // The flag belongs to the test and must outlive the buffer, because the destructor writes to it.
  explicit WatchedBuffer(std::atomic<bool>* freed) : Buffer_Standard(16, eBuffer_Fixed, 1), m_freed(freed) {}
  // May run on a worker thread when a job drops the last hold, hence the atomic flag.
  ~WatchedBuffer() override { m_freed->store(true); }
  std::atomic<bool>* m_freed;
};

// A job that waits for its go, writes into the buffer it holds, checks the
// bytes and drops its hold.
struct HoldingJob {
  // The job takes no hold itself: whoever queues it must have called BufferManager_AddRef before,
  // since Run ends with the matching release.
  IBuffer* buffer;
  // Keeps the job waiting, so the test decides when the buffer is written to and let go.
  std::atomic<bool> go{false};
  std::atomic<bool> wroteIntact{false};
  static void Run(void* self) {
    auto* job = static_cast<HoldingJob*>(self);
    while (!job->go.load()) std::this_thread::yield();
    bool intact = job->buffer->WriteBytes("jobdata", 1, 7) == 7;
    intact = intact && std::memcmp(job->buffer->m_pData, "jobdata", 7) == 0;
    // The result is stored before the release, after which the buffer may be gone and its bytes
    // can't be looked at.
    job->wroteIntact.store(intact);
    BufferManager_Release(job->buffer);
  }
};

TEST_F(BufferBuiltins, BufferHeldByAJobOutlivesItsDeletion) {
  JobManager jobs;
  jobs.Init(3);
  jobs.StartThreads();

  std::atomic<bool> freed{false};
  const int32_t index = BufferManager_AllocSlot();
  ASSERT_GE(index, 0);
  auto* watched = new WatchedBuffer(&freed);
  // From here the table owns the buffer, so the test never deletes it itself.
  BufferManager_StoreBuffer(index, watched);
  Value handle;
  RValue_InitRef(handle.Raw(), REFTYPE_BUFFER, index);

  HoldingJob job;
  job.buffer = watched;
  // The hold is taken before the job is queued; taken later, a delete could come in between and
  // free the buffer under the job.
  BufferManager_AddRef(watched);
  const int32_t token = jobs.CreateTaskToken();
  ASSERT_GE(jobs.AddJob(HoldingJob::Run, 0, &job, token), 0);
  jobs.ReleaseTaskToken(token);

  // The script cannot delete it while the job holds it.
  CallResult r = BufferCall("buffer_delete", {handle});
  EXPECT_NE(r.errors.find("Cannot delete buffer, it's in use by 1 others"), std::string::npos) << r.errors;
  // The refused delete must leave the buffer in its slot.
  EXPECT_EQ(BufferManager_Get(index), watched);

  // The engine's delete (a game change) takes it out of the table at once
  // but leaves the freeing to the job.
  BufferManager_FreeAll();
  EXPECT_EQ(BufferManager_Get(index), nullptr);
  // The job is still waiting for its go, so its hold is what keeps the buffer alive here.
  EXPECT_FALSE(freed.load());
  Value other = Create(4, 0, 1);  // the slot is free for a new buffer
  EXPECT_EQ(IndexOf(other), index);

  // Given only now, so that all the checks above ran while the job still held the buffer.
  job.go.store(true);
  // The flags are read after the job has finished; reading them earlier would race with the
  // worker.
  ASSERT_TRUE(jobs.WaitForTaskToken(token, 5'000'000));
  EXPECT_TRUE(job.wroteIntact.load());
  // The table let go of the buffer in FreeAll, so the job's release was the last one and had to
  // free it.
  EXPECT_TRUE(freed.load());
  jobs.Shutdown();
}

TEST_F(BufferBuiltins, UnheldBuffersAreFreedAtOnce) {
  std::atomic<bool> freed{false};
  const int32_t index = BufferManager_AllocSlot();
  auto* watched = new WatchedBuffer(&freed);
  BufferManager_StoreBuffer(index, watched);
  BufferManager_AddRef(watched);
  BufferManager_Release(watched);  // a hold that ended before the delete
  // A release by itself doesn't free a buffer that is still in the table.
  EXPECT_FALSE(freed.load());
  // With no hold left, the delete frees the buffer before it returns.
  BufferManager_Delete(index);
  EXPECT_TRUE(freed.load());
  EXPECT_EQ(BufferManager_Get(index), nullptr);
}

TEST_F(BufferBuiltins, TableWritesReportMissingBuffers) {
  Value b = Create(2, 0, 1);
  Value v(7);
  EXPECT_EQ(BufferManager_Write(IndexOf(b), eBuffer_U8, v.Raw()), 0);
  EXPECT_EQ(BufferManager_WriteRaw(IndexOf(b), "x", 1), 0);
  // The two bytes are used up by the writes above, so a third has no room.
  EXPECT_EQ(BufferManager_WriteRaw(IndexOf(b), "x", 1), eBufferStatus_NoRoom);
  // The manager is called directly from here on, without the helper that collects errors, so the
  // test captures them itself.
  builtintest::ErrorCapture capture;
  EXPECT_EQ(BufferManager_Write(55, eBuffer_U8, v.Raw()), -1);
  EXPECT_NE(capture.text.find("Illegal Buffer Index 55"), std::string::npos);
  const int32_t fromMemory = BufferManager_CreateFromMemory(MemoryManager_Alloc(3, __FILE__, __LINE__, true), 3,
                                                            true, eBuffer_Wrap, 512);
  ASSERT_GE(fromMemory, 0);
  // The alignment is kept as given, unlike in buffer_create, which turned 600 into 128.
  EXPECT_EQ(BufferManager_Get(fromMemory)->m_Alignment, 512);
  // The memory counts as content already written, so all 3 bytes are used from the start.
  EXPECT_EQ(BufferManager_Get(fromMemory)->m_UsedSize, 3);
}

// video_draw's frame buffer sits on large pages from 2 MiB on; to scripts it
// is a new fixed buffer like any other: nothing written yet, zero bytes,
// alignment 1, and resized and freed as one.
TEST_F(BufferBuiltins, LargePageBuffersAnswerAsNewFixedBuffers) {
  // The sizes lie around the 2 MiB step: a tiny one, one byte below it, exactly on it, and 1280 *
  // 720 * 4 = 3686400 bytes above it.
  for (int32_t size : {4, (2 << 20) - 1, 2 << 20, 1280 * 720 * 4}) {
    SCOPED_TRACE(size);
    const int32_t index = BufferManager_CreateLargePageBuffer(size);
    ASSERT_GE(index, 0);
    IBuffer* made = BufferManager_Get(index);
    // A buffer of the same size made the ordinary way serves as the reference for every field
    // compared below.
    const Value plain = Create(size, 0, 1);
    IBuffer* reference = Get(plain);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->m_Size, reference->m_Size);
    EXPECT_EQ(made->m_UsedSize, reference->m_UsedSize);
    EXPECT_EQ(made->m_Alignment, reference->m_Alignment);
    EXPECT_EQ(made->m_Type, reference->m_Type);
    EXPECT_EQ(made->m_Position, reference->m_Position);
    EXPECT_EQ(std::memcmp(made->GetData(), reference->GetData(), size_t(size)), 0);
    // Marks the last byte, the one a resize that copied too little would lose.
    made->GetData()[size - 1] = 9;
    EXPECT_EQ(made->Resize(size + 10), 0);
    // The data pointer is fetched again because a resize may move the bytes to a new place.
    EXPECT_EQ(made->GetData()[size - 1], 9);
    // The ordinary delete has to handle the large-page buffer too, whether or not it was resized.
    BufferManager_Delete(index);
    BufferCall("buffer_delete", {plain});
  }
}

}  // namespace
