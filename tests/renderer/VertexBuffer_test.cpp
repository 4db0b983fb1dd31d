// Vertex formats and vertex buffers through their built-ins, on the recording
// device: format layouts and ids, the checked and unchecked element writers,
// growth, submits (batch splitting, frozen draws, texture values), the four
// copies, and frozen against unfrozen pixels on headless OpenGL.
#include <cmath>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_Object.h"
#include "DeviceFixture.h"
#include "Function/Function_Families.h"
#include "Function/Function_Type.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_VertexBuffer.h"
#include "Renderer/Renderer_VertexFormat.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_StateObjects.h"
#include "Renderer/Renderer_Texture.h"
#include "RecordedFrame.h"
#include "functions/BuiltinFixture.h"
#include "support/CaptureConsoles.h"

namespace {

using builtintest::Value;

// The initializer runs before main, so the variable is in the environment before a test can create
// an OpenGL context. The last argument 0 keeps a value that the environment already has.
[[maybe_unused]] const bool kVBRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

// The lambda initializes a function-local static, so the two registrations run once per process
// however many tests call this. VB calls it as well, which covers the pixel fixture below: that
// one does not derive from VertexBuffers.
void VBRegisterOnce() {
  static const bool registered = [] {
    VertexFormat_RegisterFunctions();
    VertexBuffer_RegisterFunctions();
    return true;
  }();
  (void)registered;
}

// A built-in's result, with the run-time errors and console lines it printed.
struct VBCall {
  Value result;
  std::string printed;
};
// Runs one built-in by name. The console capture lives only as long as this call, so `printed`
// holds the messages of this call and of no earlier one; its text has to be copied out before the
// function returns. Tests compare it with "" to prove a call was silent.
VBCall VB(const char* name, const std::vector<Value>& args = {}) {
  VBRegisterOnce();
  VBCall out;
  CaptureConsoles capture;
  builtintest::CallInto(name, args, &out.result);
  out.printed = capture.text;
  return out;
}

int32_t VBRefIndex(const Value& v) { return RValue_RefIndex(v.Raw()); }
// Looks the record up anew from the index inside the handle. An index that names no buffer has to
// be checked by the caller before the result is used, as the copy tests do with ASSERT_NE.
VertexBufferRecord* VBRecord(const Value& buffer) { return VertexBuffer_Get(VBRefIndex(buffer)); }

// A format of the listed add built-ins.
Value VBMakeFormat(const std::vector<const char*>& adds) {
  // The order of `adds` is the order of the elements in the vertex. What begin, the adds and end
  // print is dropped here, so a misspelt or refused add shows only later, as a wrong stride or a
  // missing element.
  VB("vertex_format_begin");
  for (const char* add : adds) VB(add);
  return VB("vertex_format_end").result;
}

// Copies the four bytes instead of casting the pointer, so any byte offset into the vertex data
// can be read without alignment or aliasing trouble.
float VBFloatAt(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
// Reads in the host's byte order: on a little-endian machine the bytes 01 02 03 FF come back as
// 0xFF030201, which is how the expected colours and byte vectors below are written.
uint32_t VBWordAt(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Every case starts with no format, no buffer and the checked bodies.
class VertexBuffers : public RecordedFrame {
 protected:
  void SetUp() override {
    RecordedFrame::SetUp();
    VBRegisterOnce();
    // Which set of writer bodies the built-in names reach is global state. Some tests switch it to
    // the unchecked set, so it is set here and put back in TearDown.
    VertexBuffer_SelectAccessors(true);
  }
  void TearDown() override {
    VertexBuffer_SelectAccessors(true);
    // Buffers and formats are global too. They go before the base class's teardown because a
    // frozen buffer still owns a copy on the device.
    VertexBuffer_FreeAll();
    VertexFormat_FreeAll();
    RecordedFrame::TearDown();
  }

  // A buffer built with `format` holding `n` vertices of `stride` bytes,
  // byte i of the data being i & 0xFF, ended (or frozen).
  Value FilledBuffer(const Value& format, int n, int stride) {
    // Fills the record directly rather than through the writers, which keeps the 20,000-vertex
    // cases quick and makes each byte predictable from its offset. Nothing here compares `stride`
    // with the format's own size, so the caller must pass the matching number, for example 12 for
    // position and colour.
    Value buffer = VB("vertex_create_buffer").result;
    VertexBufferRecord* r = VBRecord(buffer);
    EXPECT_TRUE(VertexBuffer_Resize(r, uint64_t(n) * stride));
    for (int i = 0; i < n * stride; ++i) r->m_pData[i] = uint8_t(i);
    // These three fields must agree with each other: they stand for what begin, the writers and
    // end would have left. Building was never begun, so the buffer counts as ended, and the format
    // id is what lets a submit accept it.
    r->m_VertexCount = n;
    r->m_WritePos = uint32_t(n * stride);
    r->m_FormatId = VBRefIndex(format);
    return buffer;
  }
};

// ---------------------------------------------------------------------------
// Formats.

TEST_F(VertexBuffers, FormatsPackTheirElementsAndNumberUsages) {
  struct Case {
    const char* what;
    std::vector<const char*> adds;
    std::vector<uint32_t> offsets, semanticIndices;
    int stride;
    uint32_t usageMask;
  };
  // The usage mask has bit (1 << usage) for each usage present: position 1, colour 2 and texture
  // coordinate 4 give 2 + 4 + 16 = 22. Two texture coordinates set the same bit, hence 16, and are
  // told apart by semantic index 0 and 1. That row also calls both spellings of the add built-in,
  // which must behave alike.
  const Case cases[] = {
      {"position, colour, texcoord",
       {"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord"},
       {0, 8, 12}, {0, 0, 0}, 20, 22},
      {"two texture coordinates", {"vertex_format_add_textcoord", "vertex_format_add_texcoord"}, {0, 8}, {0, 1}, 16, 16},
      {"3d position, normal, colour",
       {"vertex_format_add_position_3d", "vertex_format_add_normal", "vertex_format_add_color"},
       {0, 12, 24}, {0, 0, 0}, 28, 14},
  };
  for (const Case& c : cases) {
    const Value handle = VBMakeFormat(c.adds);
    ASSERT_EQ(handle.Kind(), VALUE_REF) << c.what;
    EXPECT_EQ(RValue_RefType(handle.Raw()), kRefType_VertexFormat);
    const VertexFormatRecord* f = VertexFormat_Find(VBRefIndex(handle));
    ASSERT_NE(f, nullptr) << c.what;
    EXPECT_EQ(f->m_ByteSize, c.stride) << c.what;
    EXPECT_EQ(f->m_UsageMask, c.usageMask) << c.what;
    // The full mask has one bit per element rather than per usage, so three elements give 7 and
    // two texture coordinates give 3.
    EXPECT_EQ(f->m_FullMask, (1u << c.adds.size()) - 1) << c.what;
    // Stops the test if the counts differ, because the loop below indexes the descriptions by the
    // number of adds.
    ASSERT_EQ(f->m_InputDescs.size(), c.adds.size()) << c.what;
    for (size_t i = 0; i < c.adds.size(); ++i) {
      EXPECT_EQ(f->m_Elements[i].offset, c.offsets[i]) << c.what << " element " << i;
      EXPECT_EQ(f->m_InputDescs[i].byteOffset, c.offsets[i]) << c.what;
      EXPECT_EQ(f->m_InputDescs[i].semanticIndex, c.semanticIndices[i]) << c.what << " element " << i;
    }
  }
}

// Builds a format with two custom elements, then checks it twice: in the record, as the device
// will see it, and through the struct that the info built-in returns to a script.
TEST_F(VertexBuffers, GetInfoDescribesTheFormatAndCustomBlendUsagesBecomeTextureCoordinates) {
  VB("vertex_format_begin");
  VB("vertex_format_add_position");
  VB("vertex_format_add_custom", {6, 5});  // four bytes, blend weight
  VB("vertex_format_add_custom", {1, 6});  // one float, blend indices
  const Value format = VB("vertex_format_end").result;
  const VertexFormatRecord* f = VertexFormat_Find(VBRefIndex(format));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->m_InputDescs[1].deviceFormat, 30u) << "four unsigned bytes stay integers";
  // The element added with usage 5 has already taken texture coordinate 0, so the one added with
  // usage 6 becomes number 1.
  EXPECT_EQ(f->m_InputDescs[2].semanticIndex, 1u) << "both count as texture coordinates";

  const VBCall info = VB("vertex_format_get_info", {format});
  ASSERT_EQ(info.result.Kind(), VALUE_OBJECT);
  TGObjectBase* s = info.result.Raw()->pObj;
  RValue* stride = s->FindVarByName("stride");
  RValue* count = s->FindVarByName("num_elements");
  RValue* elements = s->FindVarByName("elements");
  // The three members are dereferenced below, so a missing name has to end the test here.
  ASSERT_TRUE(stride && count && elements);
  EXPECT_EQ(stride->val, 16.0);
  EXPECT_EQ(count->val, 3.0);
  ASSERT_EQ(RValue_GetKind(elements), VALUE_ARRAY);
  // Offsets are running sums of the sizes: 0, then 8, then 8 + 4 = 12, and the last 4 bytes make
  // the stride of 16. Both custom rows report usage 4 and not the 5 and 6 they were added with.
  const double want[3][4] = {{1, 2, 8, 0}, {4, 6, 4, 8}, {4, 1, 4, 12}};  // usage, type, size, offset
  for (int i = 0; i < 3; ++i) {
    TGObjectBase* e = elements->pRefArray->ElementAt(i)->pObj;
    const char* keys[4] = {"usage", "type", "size", "offset"};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(e->FindVarByName(keys[k])->val, want[i][k]) << i << " " << keys[k];
  }
  // An id that names no format yields undefined, so a script can test the result.
  EXPECT_EQ(VB("vertex_format_get_info", {Value(12345)}).result.Kind(), VALUE_UNDEFINED);
}

// Checks ids relative to the first one made here. Only the high byte is compared with a constant,
// since the low 24 bits depend on how many formats were made earlier in the process.
TEST_F(VertexBuffers, FormatIdsCountUpAndAreNeverReused) {
  const int32_t a = VBRefIndex(VBMakeFormat({"vertex_format_add_position"}));
  const int32_t b = VBRefIndex(VBMakeFormat({"vertex_format_add_position"}));
  EXPECT_EQ(a & 0xFF000000, 0x1000000);
  EXPECT_EQ(b, a + 1) << "equal formats are not merged";
  VB("vertex_format_delete", {Value(b)});
  EXPECT_EQ(VertexFormat_Find(b), nullptr);
  VB("vertex_format_delete", {Value(b)});  // twice: nothing
  // The freed number b is skipped and the next one is b + 1, so a stale handle to a deleted format
  // can never come to name a new one.
  EXPECT_EQ(VBRefIndex(VBMakeFormat({"vertex_format_add_position"})), b + 1);
  // A handle is valid when its number was handed out, as the type built-ins see it.
  EXPECT_TRUE(RefType_IsValid(kRefType_VertexFormat, a));
  // b + 1 is the newest number handed out and b + 2 the first that was not, so these two lines pin
  // the upper edge of the valid range. Zero lacks the high byte that format ids carry.
  EXPECT_TRUE(RefType_IsValid(kRefType_VertexFormat, b + 1));
  EXPECT_FALSE(RefType_IsValid(kRefType_VertexFormat, b + 2));
  EXPECT_FALSE(RefType_IsValid(kRefType_VertexFormat, 0));
}

// Each case replays a short sequence of calls and looks for one message in all the text the
// sequence printed, so messages from the earlier steps do no harm.
TEST_F(VertexBuffers, FormatBuildingRefusesWhatIsOutOfOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::vector<Value>>> calls;
    const char* message;
  };
  // Both spellings of an add share one message: calling the color form reports
  // vertex_format_add_colour, and texcoord reports textcoord. In the type 7 case the usage 15 is
  // illegal as well, yet the type is what must be reported; the last case pairs the same usage
  // with a legal type to reach the usage message.
  const Case cases[] = {
      {"an add with no format begun", {{"vertex_format_add_color", {}}},
       "vertex_format_add_colour(): haven't started a new format."},
      {"a texcoord add with no format", {{"vertex_format_add_texcoord", {}}},
       "vertex_format_add_textcoord(): haven't started a new format."},
      {"an end with no format", {{"vertex_format_end", {}}},
       "vertex_format_end(): Can't end format, you haven't started one yet."},
      {"a second begin", {{"vertex_format_begin", {}}, {"vertex_format_begin", {}}},
       "vertex_format_begin(): Can't start a new format, still creating another one."},
      {"a begin with an argument", {{"vertex_format_begin", {Value(1)}}}, "vertex_format_begin(): Illegal argument count"},
      {"a custom type 7", {{"vertex_format_begin", {}}, {"vertex_format_add_custom", {7, 15}}},
       "vertex_format_add_custom(): illegal types"},
      {"a custom usage 15", {{"vertex_format_begin", {}}, {"vertex_format_add_custom", {1, 15}}},
       "vertex_format_add_custom(): illegal usage"},
  };
  for (const Case& c : cases) {
    std::string printed;
    for (const auto& [name, args] : c.calls) printed += VB(name, args).printed;
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.what << ": " << printed;
    // Several cases leave a format begun. Dropping it here lets the next sequence start clean, and
    // the count of 32 further down depends on it: a leftover element would bring the refusal one
    // add too early.
    VertexFormat_FreeAll();
  }

  // The 33rd element is refused; the format stays usable with 32.
  VB("vertex_format_begin");
  // One float per element, so only the number of elements can be what stops the 33rd.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(VB("vertex_format_add_custom", {1, 1}).printed, "") << i;
  EXPECT_NE(VB("vertex_format_add_normal").printed.find("vertex_format_add_normal(): Too many elements"),
            std::string::npos);
  const VertexFormatRecord* f = VertexFormat_Find(VBRefIndex(VB("vertex_format_end").result));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ElementCount(), 32);
  // With 32 elements each bit of the mask is in use. The formula (1u << count) - 1 cannot produce
  // this value, since shifting a 32-bit number by 32 is undefined, so the code that builds the
  // mask needs another way for a full format.
  EXPECT_EQ(f->m_FullMask, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Writing vertices.

TEST_F(VertexBuffers, CheckedWritersPutElementsAtTheirOffsetsInAnyOrder) {
  const Value format = VBMakeFormat({"vertex_format_add_position", "vertex_format_add_colour"});
  const Value buffer = VB("vertex_create_buffer_ext", {10}).result;
  // The request was for 10 bytes; the block actually made is 256.
  EXPECT_EQ(VB("vertex_get_buffer_size", {buffer}).result.Number(), 256.0);
  VB("vertex_begin", {buffer, format});
  // The colour comes second in the format: written first it warns once, for
  // the missing position, and still lands at its offset.
  const VBCall colour = VB("vertex_colour", {buffer, 0x123456, 0.5});
  // The checked writers return 0 on success, where the unchecked ones return nothing, as a later
  // test shows.
  EXPECT_EQ(colour.result.Number(), 0.0);
  EXPECT_EQ(colour.printed,
            "warning - vertex_colour - vertex buffer is being filled out of order, should be filled in same order as "
            "format declaration\n");
  // Position fills the gap left by the early colour, which completes vertex 0. From here on the
  // writes follow the format order, so no further warning may appear.
  EXPECT_EQ(VB("vertex_position", {buffer, 1.5, -2.0}).printed, "");
  EXPECT_EQ(VB("vertex_position", {buffer, 3, 4}).printed, "");
  EXPECT_EQ(VB("vertex_colour", {buffer, 0x0000FF, 2.0}).printed, "");
  const VertexBufferRecord* r = VBRecord(buffer);
  EXPECT_EQ(r->m_VertexCount, 2);
  EXPECT_EQ(VBFloatAt(r->m_pData + 0), 1.5f);
  EXPECT_EQ(VBFloatAt(r->m_pData + 4), -2.0f);
  // 0.5 × 255 = 127.5 is cut to 127, or 0x7F, and goes above the 24 colour bits. The colour sits
  // at byte 8, after the two position floats.
  EXPECT_EQ(VBWordAt(r->m_pData + 8), 0x7F123456u) << "alpha 0.5 stores 127";
  // Byte 20 is the second vertex's colour: a stride of 12 plus the offset of 8.
  EXPECT_EQ(VBWordAt(r->m_pData + 20), 0xFF0000FFu) << "alpha clamped to 255";
  VB("vertex_end", {buffer});

  VB("vertex_begin", {buffer, format});
  VB("vertex_colour", {buffer, 0, 1});
  // The colour's slot in this vertex is already taken and the position is still missing, so a
  // second colour has nowhere to go. Accepting it would overwrite the first one silently.
  const VBCall twice = VB("vertex_colour", {buffer, 0, 1});
  EXPECT_NE(twice.printed.find("VERTEX BUILDER: element already written, must write the whole vertex first"),
            std::string::npos);
  const VBCall missing = VB("vertex_normal", {buffer, 0, 0, 1});
  EXPECT_NE(missing.printed.find("VERTEX BUILDER: Vertex format does not contain selected type."), std::string::npos);
  // The current vertex has its colour but no position. Ending now would leave a partial vertex in
  // the data, so the end is refused and the building state kept, letting the script finish the
  // vertex.
  EXPECT_NE(VB("vertex_end", {buffer}).printed.find("Must finish writing vertex before end."), std::string::npos);
  EXPECT_EQ(r->m_BuildingFormat, VBRefIndex(format)) << "a refused end leaves it building";
}

// Writes one vertex that uses every writer and reads it back byte by byte. The count of 1 at the
// end proves that each call filled its own element, since a vertex is counted only when all its
// elements are present.
TEST_F(VertexBuffers, EveryWriterStoresItsValue) {
  VB("vertex_format_begin");
  for (const char* add : {"vertex_format_add_position_3d", "vertex_format_add_normal", "vertex_format_add_texcoord",
                          "vertex_format_add_color"})
    VB(add);
  // Types 1 to 4 are one to four floats. They follow the 12 + 12 + 8 + 4 = 36 bytes of the
  // standard elements and take 4 + 8 + 12 + 16 = 40 more, so the four-byte element added next
  // starts at byte 76.
  for (int t = 1; t <= 4; ++t) VB("vertex_format_add_custom", {t, 8});
  VB("vertex_format_add_custom", {6, 9});
  const Value format = VB("vertex_format_end").result;
  const Value buffer = VB("vertex_create_buffer").result;
  VB("vertex_begin", {buffer, format});
  // The list keeps the order of the format, so the out-of-order warning must stay away and every
  // call must print nothing. The colour is passed as a double because 0xAABBCCDD does not fit a
  // signed 32-bit integer.
  const std::vector<std::pair<const char*, std::vector<Value>>> writes = {
      {"vertex_position_3d", {buffer, 1, 2, 3}}, {"vertex_normal", {buffer, 4, 5, 6}},
      {"vertex_texcoord", {buffer, 7, 8}},       {"vertex_argb", {buffer, Value(double(0xAABBCCDDu))}},
      {"vertex_float1", {buffer, 9}},            {"vertex_float2", {buffer, 10, 11}},
      {"vertex_float3", {buffer, 12, 13, 14}},   {"vertex_float4", {buffer, 15, 16, 17, 18}},
      {"vertex_ubyte4", {buffer, 1, 2, 0x103, 255}},
  };
  for (const auto& [name, args] : writes) EXPECT_EQ(VB(name, args).printed, "") << name;
  const VertexBufferRecord* r = VBRecord(buffer);
  ASSERT_EQ(r->m_VertexCount, 1);
  const uint8_t* v = r->m_pData;
  const float floats[] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(VBFloatAt(v + 4 * i), floats[i]) << i;
  EXPECT_EQ(VBWordAt(v + 32), 0xAABBCCDDu);
  // The custom floats hold 9 to 18 in one unbroken run, so an element placed at a wrong offset
  // shows up as a value out of sequence.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(VBFloatAt(v + 36 + 4 * i), float(9 + i)) << i;
  // The third argument 0x103 keeps only 0x03. The bytes 1, 2, 3 and 255 then read back as
  // 0xFF030201.
  EXPECT_EQ(VBWordAt(v + 76), 0xFF030201u) << "each byte its argument's low byte";
}

// Needs two buffers: one that was never begun and one that is frozen, both refused by the same
// writer but with different messages.
TEST_F(VertexBuffers, CheckedWritersRefuseBadCalls) {
  const Value format = VBMakeFormat({"vertex_format_add_position"});
  const Value buffer = VB("vertex_create_buffer").result;
  const Value frozen = VB("vertex_create_buffer").result;
  VB("vertex_begin", {frozen, format});
  VB("vertex_position", {frozen, 0, 0});
  VB("vertex_end", {frozen});
  EXPECT_EQ(VB("vertex_freeze", {frozen}).result.Number(), 0.0);
  struct Case {
    const char* what;
    std::vector<Value> args;
    const char* message;
  };
  const Case cases[] = {
      {"not building", {buffer, 1, 2}, "VERTEX BUILDER: Must use vertex_begin() before writing to buffer"},
      {"a missing buffer", {Value(999), 1, 2}, "VERTEX BUILDER: Illegal vertex buffer specified."},
      {"a frozen buffer", {frozen, 1, 2}, "VERTEX BUILDER: Illegal vertex buffer specified."},
      {"too few arguments", {buffer, 1}, "VERTEX BUILDER: Illegal argument count"},
  };
  for (const Case& c : cases) EXPECT_NE(VB("vertex_position", c.args).printed.find(c.message), std::string::npos) << c.what;
  EXPECT_NE(VB("vertex_begin", {frozen, format}).printed.find("Illegal vertex buffer specified"), std::string::npos);
  // The id has the high byte of a format id but was never handed out, so it is the lookup that
  // must refuse it.
  EXPECT_NE(VB("vertex_begin", {buffer, Value(0x1FFFFFF)}).printed.find("Illegal vertex format specified"),
            std::string::npos);
  EXPECT_EQ(VB("vertex_get_number", {frozen}).result.Number(), 1.0) << "a frozen buffer still counts";
  EXPECT_NE(VB("vertex_get_number", {Value(999)}).printed.find("vertex_get_number: specified vertex buffer doesn't exists"),
            std::string::npos);
  EXPECT_NE(VB("vertex_delete_buffer", {Value(999)}).printed.find("vertex_delete_buffer: Invalid vertex buffer specified"),
            std::string::npos);
  // A format can be deleted while a buffer is being built with it. The checked writer must notice
  // this on its next call instead of using the layout it began with.
  VB("vertex_begin", {buffer, format});
  VB("vertex_format_delete", {format});
  EXPECT_NE(VB("vertex_position", {buffer, 1, 2}).printed.find("VERTEX BUILDER: vertex format invalid"),
            std::string::npos);
}

TEST_F(VertexBuffers, BuffersGrowByHalfPlusAVertexAndRefuseSizesPastTheScriptBlockBound) {
  const Value format = VBMakeFormat({"vertex_format_add_position", "vertex_format_add_colour",
                                   "vertex_format_add_texcoord"});  // 20 bytes
  const Value buffer = VB("vertex_create_buffer_ext", {256}).result;
  VB("vertex_begin", {buffer, format});
  for (int i = 0; i < 13; ++i) {
    VB("vertex_position", {buffer, i, 0});
    VB("vertex_colour", {buffer, 0, 1});
    VB("vertex_texcoord", {buffer, 0, 0});
    // 256 bytes hold 12 vertices of 20 bytes (240). The 13th needs 260, so the block grows by half
    // of itself plus one vertex: 256 + 128 + 20 = 404.
    EXPECT_EQ(VBRecord(buffer)->m_Capacity, i < 12 ? 256u : 256u + 128u + 20u) << i;
  }
  // The 13th vertex starts at byte 240, below the old capacity of 256, and its x must be found
  // there in the grown block.
  EXPECT_EQ(VBFloatAt(VBRecord(buffer)->m_pData + 12 * 20), 12.0f);

  // -1 read as unsigned asks for 4 GiB: refused, not wrapped; so is any
  // size past the bound of a block a script sizes (1 GiB), whatever number
  // gives it.
  for (double size : {-1.0, 3.0e9, 2147483647.0, 2147483648.0, 1073741825.0, -double(INFINITY)}) {
    // 1073741825 is 2^30 + 1, a single byte over the bound. The others cover negative numbers,
    // sizes on both sides of the signed 32-bit limit, and minus infinity, which has no integer
    // value at all.
    const VBCall huge = VB("vertex_create_buffer_ext", {size});
    EXPECT_EQ(huge.result.Number(), -1.0) << size;
    EXPECT_NE(huge.printed.find("vertex_create_buffer_ext: could not create"), std::string::npos) << size;
  }
  VertexBufferRecord* r = VBRecord(buffer);
  // Asks the resize itself, with no built-in in between. The 64-bit constant matters: 2^31 does
  // not fit a signed int, so the sum would go wrong before the call.
  EXPECT_FALSE(VertexBuffer_Resize(r, (uint64_t{1} << 31) + 1));
  EXPECT_EQ(r->m_Capacity, 404u) << "a refused size changes nothing";
}

// Writes the same vertices through both sets of writers, which must leave identical bytes. After
// that it gives the unchecked set the calls that the checked one reports, where silence and
// untouched memory are what counts.
TEST_F(VertexBuffers, UncheckedWritersAppendInFormatOrderAndIgnoreBadCalls) {
  const Value format = VBMakeFormat({"vertex_format_add_position", "vertex_format_add_colour"});
  const Value checked = VB("vertex_create_buffer").result;
  const Value unchecked = VB("vertex_create_buffer").result;
  VB("vertex_begin", {checked, format});
  VB("vertex_begin", {unchecked, format});
  for (int i = 0; i < 3; ++i) {
    VB("vertex_position", {checked, i, -i});
    VB("vertex_colour", {checked, 0x00FF00, 1});
  }
  // From here the same built-in names reach the unchecked bodies. The checked buffer had to be
  // written first.
  VertexBuffer_SelectAccessors(false);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(VB("vertex_position", {unchecked, i, -i}).result.Kind(), VALUE_UNDEFINED) << "no result";
    VB("vertex_colour", {unchecked, 0x00FF00, 1});
  }
  EXPECT_EQ(VBRecord(unchecked)->m_VertexCount, 3);
  // Three vertices of 12 bytes make the 36 bytes compared.
  EXPECT_EQ(std::memcmp(VBRecord(checked)->m_pData, VBRecord(unchecked)->m_pData, 36), 0);

  // Calls that cannot write do nothing and say nothing.
  const Value ended = VB("vertex_create_buffer").result;
  const Value deleted = VB("vertex_create_buffer").result;
  VB("vertex_delete_buffer", {deleted});
  // Four ways of naming no usable buffer: one never begun, one deleted, a negative index and an
  // index far beyond the table. Freezing still answers -1, so a script can see the failure even in
  // this mode.
  for (const Value& b : {ended, deleted, Value(-1), Value(1 << 30)}) {
    EXPECT_EQ(VB("vertex_float4", {b, 1, 2, 3, 4}).printed, "");
    EXPECT_EQ(VB("vertex_submit", {b, 4, -1}).printed, "");
    EXPECT_EQ(VB("vertex_freeze", {b}).result.Number(), -1.0);
  }
  EXPECT_EQ(VB("vertex_freeze", {unchecked}).result.Number(), -1.0) << "still building";

  // Elements larger than the format's stride, and the format deleted while
  // building, stay inside the data (the sanitizer build watches the bytes).
  VB("vertex_format_begin");
  VB("vertex_format_add_custom", {1, 1});
  const Value oneFloat = VB("vertex_format_end").result;
  // Starts from a request for zero bytes, so the 200 writes have to grow the block on their own.
  const Value small = VB("vertex_create_buffer_ext", {0}).result;
  VB("vertex_begin", {small, oneFloat});
  VB("vertex_format_delete", {oneFloat});
  for (int i = 0; i < 200; ++i) VB("vertex_float4", {small, i, i, i, i});
  VertexBufferRecord* r = VBRecord(small);
  // The format had a single element, so each write completes a vertex even though the format is
  // gone. The write position moves by the element's 16 bytes and not by the stride of 4, which
  // makes 3,200 bytes rather than 800.
  EXPECT_EQ(r->m_VertexCount, 200);
  EXPECT_EQ(r->m_WritePos, 200u * 16u);
  EXPECT_GE(r->m_Capacity, r->m_WritePos);
  // The last write starts at 199 × 16 and its fourth float lies 12 bytes further.
  EXPECT_EQ(VBFloatAt(r->m_pData + 199 * 16 + 12), 199.0f);
  // The other way: elements smaller than the stride still leave the data
  // covering every counted vertex.
  const Value wide = VBMakeFormat({"vertex_format_add_position_3d", "vertex_format_add_colour"});
  const Value shortfall = VB("vertex_create_buffer_ext", {0}).result;
  VB("vertex_begin", {shortfall, wide});
  for (int i = 0; i < 100; ++i) VB("vertex_float1", {shortfall, i});
  // The format has two elements, so every second write counts a vertex: 100 writes make 50. Only
  // 400 bytes were written, but a submit reads 50 × 16 = 800, which is why the capacity is checked
  // against the count and not the write position.
  EXPECT_EQ(VBRecord(shortfall)->m_VertexCount, 50);
  EXPECT_GE(VBRecord(shortfall)->m_Capacity, 50u * 16u);
  VB("vertex_end", {shortfall});
  EXPECT_EQ(VB("vertex_submit", {shortfall, 4, -1}).printed, "");
}

// ---------------------------------------------------------------------------
// Submitting.

TEST_F(VertexBuffers, LongListsSplitIntoBatchesAndStripsThatCannotSplitAreDropped) {
  // 24 bytes: the two allocations of 16,383 and 3,617 vertices fit the
  // builder's CPU buffer together and go out as one draw.
  const Value format24 = VBMakeFormat({"vertex_format_add_position_3d", "vertex_format_add_colour",
                                     "vertex_format_add_texcoord"});
  const Value buffer24 = FilledBuffer(format24, 20000, 24);
  // The counter runs on across tests, so only the difference from this value means anything.
  const uint32_t allocs = g_VertexBuilderStats.allocCalls;
  VB("vertex_submit", {buffer24, ePrim_TriangleList, -1});
  VertexBuilder_Flush();
  // A triangle list may only be cut after a whole triangle, so the limit of 16,384 vertices comes
  // down to 16,383, a multiple of 3. The rest is 20,000 - 16,383 = 3,617.
  EXPECT_EQ(g_VertexBuilderStats.allocCalls - allocs, 2u);
  ASSERT_EQ(rec->Draws().size(), 1u);
  ASSERT_EQ(rec->Draws()[0].count, 20000u);
  EXPECT_EQ(std::memcmp(rec->Draws()[0].vertices.data(), VBRecord(buffer24)->m_pData, 20000 * 24), 0);

  // 32 bytes: a chunk of 16,383 fills the CPU buffer, so each chunk is a draw.
  VB("vertex_format_begin");
  for (const char* add : {"vertex_format_add_position_3d", "vertex_format_add_colour", "vertex_format_add_texcoord"})
    VB(add);
  // Adds two floats, 8 bytes, to the 24-byte layout.
  VB("vertex_format_add_custom", {2, 4});
  const Value format = VB("vertex_format_end").result;
  const Value buffer = FilledBuffer(format, 20000, 32);
  struct Case {
    int primitive;
    std::vector<uint32_t> draws;
    bool dropped;
  };
  // Lines and points divide 16,384 evenly and can use the full limit, while triangles stop at
  // 16,383. A strip shares vertices between neighbouring triangles, so it cannot simply be cut,
  // and one past the limit is refused with a message and draws nothing.
  const Case cases[] = {
      {ePrim_TriangleList, {16383, 3617}, false},
      {ePrim_LineList, {16384, 3616}, false},
      {ePrim_PointList, {16384, 3616}, false},
      {ePrim_TriangleStrip, {}, true},
  };
  for (const Case& c : cases) {
    rec->ClearRecording();
    const VBCall call = VB("vertex_submit", {buffer, c.primitive, -1});
    VertexBuilder_Flush();
    EXPECT_EQ(call.printed.find("vertex_submit()::size exceeds maximum allowable size") != std::string::npos, c.dropped)
        << c.primitive;
    std::vector<uint32_t> counts;
    for (const GPURecordedDraw& d : rec->Draws()) counts.push_back(d.count);
    EXPECT_EQ(counts, c.draws) << c.primitive;
  }
  // The split keeps the vertices whole and in order.
  rec->ClearRecording();
  VB("vertex_submit", {buffer, ePrim_TriangleList, -1});
  VertexBuilder_Flush();
  ASSERT_EQ(rec->Draws().size(), 2u);
  // The second draw must begin with the very vertex after the first draw's last, at byte 16,383 ×
  // 32. An overlap or a gap would shift every byte that follows.
  EXPECT_EQ(std::memcmp(rec->Draws()[1].vertices.data(), VBRecord(buffer)->m_pData + 16383 * 32, 3617 * 32), 0);
  EXPECT_EQ(rec->Draws()[1].stride, 32);
}

TEST_F(VertexBuffers, SubmitRangesAndChecks) {
  const Value format = VBMakeFormat({"vertex_format_add_position", "vertex_format_add_colour"});  // 12 bytes
  const Value buffer = FilledBuffer(format, 50, 12);
  struct Range {
    int first, count;
    uint32_t drawn;
  };
  // The range is cut to the 50 vertices held: starting at 10 leaves 40 of the 100 asked for, and
  // starting at 60 leaves none. A count of -1 means all of them, and 49 with 1 takes just the last
  // vertex. None of these is an error, so nothing may be printed.
  for (const Range r : {Range{10, 100, 40}, Range{60, 10, 0}, Range{0, -1, 50}, Range{49, 1, 1}}) {
    rec->ClearRecording();
    EXPECT_EQ(VB("vertex_submit_ext", {buffer, ePrim_PointList, -1, r.first, r.count}).printed, "") << r.first;
    VertexBuilder_Flush();
    uint32_t drawn = 0;
    for (const GPURecordedDraw& d : rec->Draws()) drawn += d.count;
    EXPECT_EQ(drawn, r.drawn) << r.first << " + " << r.count;
  }

  const Value unended = VB("vertex_create_buffer").result;
  // Position alone gives a stride of 8. The buffer itself is valid, so the refusal must come from
  // its format.
  const Value noColour = FilledBuffer(VBMakeFormat({"vertex_format_add_position"}), 3, 8);
  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* message;
  };
  const Case cases[] = {
      {"vertex_submit", {buffer, 4}, "vertex_submit: Illegal argument count"},
      {"vertex_submit", {Value(999), 4, -1}, "vertex_submit: Illegal vertex buffer specified."},
      {"vertex_submit", {unended, 4, -1}, "vertex_submit: Must finish with vertex_end() before submitting."},
      {"vertex_submit", {buffer, 7, -1}, "vertex_submit: Primitive type error."},
      {"vertex_submit_ext", {buffer, 0, -1, 0, 1}, "vertex_submit_ext: Primitive type error."},
      {"vertex_submit_ext", {buffer, 4, -1, -1, 3}, "vertex_submit_ext: offset cannot be a negative number!"},
      {"vertex_submit", {noColour, 4, -1},
       "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position and "
       "colour)"},
      // Texture values that name nothing are never read as addresses.
      {"vertex_submit", {buffer, 4, Value::Int64(int64_t{1} << 40)}, "vertex_submit: trying to use a texture that does not exist"},
      {"vertex_submit", {buffer, 4, Value(5000)}, "vertex_submit: trying to use a texture that does not exist"},
  };
  for (const Case& c : cases) {
    rec->ClearRecording();
    const VBCall call = VB(c.name, c.args);
    // Vertices may still be waiting in the builder after a submit. Flushing first makes sure that
    // an empty list of draws means nothing was queued either.
    VertexBuilder_Flush();
    EXPECT_NE(call.printed.find(c.message), std::string::npos) << c.message << " got: " << call.printed;
    EXPECT_TRUE(rec->Draws().empty()) << c.message;
  }
  // The same refusals in release mode, which keeps the negative first vertex.
  VertexBuffer_SelectAccessors(false);
  EXPECT_NE(VB("vertex_submit_ext", {buffer, 4, -1, -1, 3}).printed.find("offset cannot be a negative number!"),
            std::string::npos);
  EXPECT_NE(VB("vertex_submit", {buffer, 4, Value(5000)}).printed.find("trying to use a texture that does not exist"),
            std::string::npos);
  // An unknown primitive type is an error message in the checked mode but silent here; in both
  // modes it must draw nothing.
  EXPECT_EQ(VB("vertex_submit", {buffer, 9, -1}).printed, "") << "a primitive type of no list draws nothing";
  VertexBuilder_Flush();
  EXPECT_TRUE(rec->Draws().empty());
}

// A texture value is a slot index or the handle of a live page entry; an
// entry's address, or a handle whose entry is gone, names nothing.
TEST_F(VertexBuffers, SubmitsDrawWithTextureSlotsAndLivePageEntries) {
  // Submits one triangle with four kinds of texture value and checks which of them reach the
  // device. Both accepted kinds must end at the same texture, because the live entry points to the
  // slot that is also passed directly.
  const std::vector<uint8_t> pixels(4 * 4 * 4, 0x80);
  const int32_t slot = Texture_CreateFromPixels(4, 4, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
  ASSERT_GE(slot, 0);
  // Registration takes the address of an entry, so the two are static and stay at a fixed address
  // beyond the test's own scope.
  static TexturePageEntry entry{}, gone{};
  entry.texture = gone.texture = int16_t(slot);
  const TextureHandle handle = TextureEntry_Register(&entry);
  // Registering and then unregistering gives a handle that was valid once. Its entry still exists
  // in memory and still names a good slot, so only the registry can tell that the handle is dead.
  const TextureHandle stale = TextureEntry_Register(&gone);
  TextureEntry_Unregister(&gone);
  const Value format = VBMakeFormat({"vertex_format_add_position", "vertex_format_add_colour",
                                     "vertex_format_add_texcoord"});
  const Value buffer = FilledBuffer(format, 3, 20);
  struct Case {
    const char* what;
    Value texture;
    bool drawn;
  };
  const Case cases[] = {
      {"a slot index", Value(slot), true},
      {"a live entry's handle", Value(double(handle)), true},
      {"an entry's address", Value::Int64(int64_t(reinterpret_cast<intptr_t>(&entry))), false},
      {"a handle whose entry is gone", Value(double(stale)), false},
  };
  for (const Case& c : cases) {
    rec->ClearRecording();
    const VBCall call = VB("vertex_submit", {buffer, ePrim_TriangleList, c.texture});
    VertexBuilder_Flush();
    // A draw and a message exclude each other here: either the texture was found and nothing is
    // printed, or it was refused and the reason is.
    EXPECT_EQ(call.printed.empty(), c.drawn) << c.what << ": " << call.printed;
    ASSERT_EQ(rec->Draws().size(), c.drawn ? 1u : 0u) << c.what;
    if (c.drawn) {
      const D3DTexture* t = Texture_Get(slot)->texture;
      ASSERT_TRUE(t && t->gpu);
      EXPECT_EQ(rec->Draws()[0].textures[0], t->gpu->texture) << c.what;
    }
  }
  // The entry refers to the slot, so its handle is withdrawn before the texture is freed.
  TextureEntry_Unregister(&entry);
  Texture_Free(slot);
}

TEST_F(VertexBuffers, AFrozenBufferDrawsFromItsDeviceCopyWithoutCopying) {
  const Value format = VBMakeFormat({"vertex_format_add_position", "vertex_format_add_colour"});
  const Value buffer = FilledBuffer(format, 30, 12);
  // Freezing releases the CPU data, as the null pointer below shows, so the 30 × 12 = 360 expected
  // bytes have to be copied first.
  const std::vector<uint8_t> bytes(VBRecord(buffer)->m_pData, VBRecord(buffer)->m_pData + 360);
  EXPECT_EQ(VB("vertex_freeze", {buffer}).result.Number(), 0.0);
  const VertexBufferRecord* r = VBRecord(buffer);
  EXPECT_TRUE(r->m_Frozen);
  EXPECT_EQ(r->m_pData, nullptr);
  EXPECT_EQ(VB("vertex_get_buffer_size", {buffer}).result.Number(), 360.0) << "the old capacity is still reported";
  EXPECT_NE(VB("vertex_freeze", {buffer}).printed.find("vertex_freeze: Illegal vertex buffer specified."),
            std::string::npos);

  rec->ClearRecording();
  VB("vertex_submit_ext", {buffer, ePrim_TriangleList, -1, 3, 9});
  // No flush comes before this, unlike for unfrozen buffers: a frozen submit draws at once from
  // its own device buffer and leaves nothing waiting in the vertex builder.
  ASSERT_EQ(rec->Draws().size(), 1u);
  const GPURecordedDraw& d = rec->Draws()[0];
  EXPECT_EQ(d.count, 9u);
  // The range starts at vertex 3, so the data must match from byte 3 × 12 = 36.
  EXPECT_EQ(std::memcmp(d.vertices.data(), bytes.data() + 36, 9 * 12), 0);
  float position[4];
  ASSERT_TRUE(d.ReadElement(0, GPUSemantic::Position, 0, position)) << "drawn through a layout of the user format";

  rec->ClearRecording();
  // A fan has to be rewritten as separate triangles on the CPU, and a frozen buffer has no CPU
  // data left to rewrite. The unfrozen buffer below goes through that path: 5 vertices make 5 - 2
  // = 3 triangles, or 9 vertices.
  EXPECT_NE(VB("vertex_submit", {buffer, ePrim_TriangleFan, -1}).printed.find("vertex_submit: Primitive type error."),
            std::string::npos);
  EXPECT_TRUE(rec->Draws().empty());
  const Value unfrozen = FilledBuffer(format, 5, 12);
  EXPECT_EQ(VB("vertex_submit", {unfrozen, ePrim_TriangleFan, -1}).printed, "");
  VertexBuilder_Flush();
  ASSERT_EQ(rec->Draws().size(), 1u);
  EXPECT_EQ(rec->Draws()[0].count, 9u) << "a fan of 5 is drawn as 3 triangles";

  // Long lists go out in runs of whole primitives of at most 16,384 vertices,
  // all from the one device buffer.
  const Value big = FilledBuffer(format, 20000, 12);
  VB("vertex_freeze", {big});
  // The list is cut at a whole triangle as before. The line strip goes out in one run of 20,000,
  // since cutting it would lose the segment between two runs.
  for (const auto& [primitive, runs] : {std::pair{ePrim_TriangleList, std::vector<uint32_t>{16383, 3617}},
                                        std::pair{ePrim_LineStrip, std::vector<uint32_t>{20000}}}) {
    rec->ClearRecording();
    VB("vertex_submit", {big, primitive, -1});
    std::vector<uint32_t> counts;
    for (const GPURecordedDraw& draw : rec->Draws()) {
      counts.push_back(draw.count);
      EXPECT_EQ(draw.buffer, rec->Draws()[0].buffer);
    }
    EXPECT_EQ(counts, runs) << primitive;
    if (counts.size() == 2) {
      // Both runs read the same device buffer, so the second differs from the first only in its
      // start, given in bytes.
      EXPECT_EQ(rec->Draws()[1].offset, 16383u * 12u);
    }
  }

  // Device loss: the frozen copy goes and later submits draw nothing.
  VertexBuffer_ReleaseDeviceBuffers();
  rec->ClearRecording();
  // The buffer is still marked frozen and its CPU data is long gone, so there is nothing to
  // rebuild the copy from. The submit has to end quietly rather than read the null pointer.
  EXPECT_EQ(VB("vertex_submit", {buffer, ePrim_TriangleList, -1}).printed, "");
  EXPECT_TRUE(rec->Draws().empty());
}

// ---------------------------------------------------------------------------
// Copies.

class VertexCopies : public VertexBuffers {
 protected:
  void TearDown() override {
    // Binary buffers belong to their own manager and are not freed with the vertex buffers, so the
    // fixture keeps their indices and deletes them itself.
    for (int32_t b : m_buffers) BufferManager_Delete(b);
    VertexBuffers::TearDown();
  }
  // A binary buffer holding `used` bytes i & 0xFF out of `size`.
  Value Bytes(int used, int size, int kind = eBuffer_Fixed) {
    // `used` must not exceed `size` for a fixed buffer. The gap between the two is what lets a
    // test tell whether a copy goes by the bytes written or by the size allocated.
    const int32_t index = BufferManager_CreateBuffer(size, kind, 1);
    m_buffers.push_back(index);
    std::vector<uint8_t> bytes(static_cast<size_t>(used));
    for (int i = 0; i < used; ++i) bytes[size_t(i)] = uint8_t(i);
    BufferManager_WriteRaw(index, bytes.data(), used);
    return Value(index);
  }

 private:
  std::vector<int32_t> m_buffers;
};

// Covers the whole-buffer and the ranged form of the copy, then the refusals, which all return -1
// in place of a handle.
TEST_F(VertexCopies, NewBuffersFromBinaryBuffers) {
  const Value format24 = VBMakeFormat({"vertex_format_add_position_3d", "vertex_format_add_colour",
                                     "vertex_format_add_texcoord"});
  const Value whole = VB("vertex_create_buffer_from_buffer", {Bytes(100, 128), format24}).result;
  const VertexBufferRecord* r = VBRecord(whole);
  ASSERT_NE(r, nullptr);
  // 100 used bytes at 24 per vertex make 4 whole vertices with 4 bytes left over. All 100 bytes
  // are copied and the capacity is exactly that; the other 28 allocated bytes of the source play
  // no part.
  EXPECT_EQ(r->m_VertexCount, 4);
  EXPECT_EQ(r->m_WritePos, 100u);
  EXPECT_EQ(r->m_Capacity, 100u);
  EXPECT_EQ(r->m_FormatId, VBRefIndex(format24));
  EXPECT_EQ(r->m_pData[99], 99);

  // The offset 4 is in bytes but the count 2 is in vertices: 48 bytes are copied, from source byte
  // 4 up to byte 51.
  const Value part = VB("vertex_create_buffer_from_buffer_ext", {Bytes(100, 128), format24, 4, 2}).result;
  r = VBRecord(part);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->m_VertexCount, 2);
  EXPECT_EQ(r->m_Capacity, 48u);
  EXPECT_EQ(r->m_pData[0], 4);
  EXPECT_EQ(r->m_pData[47], 51);
  // Past the end of a wrap buffer the copy comes round to its start.
  const Value wrapped = VB("vertex_create_buffer_from_buffer_ext", {Bytes(32, 32, eBuffer_Wrap), format24, 16, 1}).result;
  ASSERT_NE(VBRecord(wrapped), nullptr);
  // 24 bytes are read from offset 16 of a 32-byte source. The first 16 run up to its last byte,
  // 31, and the next one is byte 0 again.
  EXPECT_EQ(VBRecord(wrapped)->m_pData[15], 31);
  EXPECT_EQ(VBRecord(wrapped)->m_pData[16], 0);

  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* message;
  };
  const Case cases[] = {
      {"vertex_create_buffer_from_buffer", {Value(9999), format24}, "specified buffer doesn't exists"},
      {"vertex_create_buffer_from_buffer", {Bytes(4, 4), Value(0x1FFFFFF)}, "specified vertex format doesn't exist"},
      {"vertex_create_buffer_from_buffer", {Bytes(4, 4)}, "vertex_create_buffer_from_buffer: Illegal argument count"},
      {"vertex_create_buffer_from_buffer_ext", {Bytes(4, 4), format24, 0}, "_ext: Illegal argument count"},
      // 24 x 2^30 bytes is past 2^31: refused rather than wrapped to a small block.
      {"vertex_create_buffer_from_buffer_ext", {Bytes(4, 4), format24, 0, 1 << 30},
       "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
  };
  for (const Case& c : cases) {
    const VBCall call = VB(c.name, c.args);
    EXPECT_EQ(call.result.Number(), -1.0) << c.message;
    EXPECT_NE(call.printed.find(c.message), std::string::npos) << c.message << " got: " << call.printed;
  }
}

// Offsets and sizes here are in bytes, and both ends of the copy must fall on an element boundary
// of the target. For this format those are 0, 8, 12 and then 20, the start of the next vertex.
TEST_F(VertexCopies, UpdatesFromABinaryBufferKeepToElementBoundaries) {
  const Value format20 = VBMakeFormat({"vertex_format_add_position", "vertex_format_add_colour",
                                     "vertex_format_add_texcoord"});
  const Value source = Bytes(64, 64);
  const Value target = VB("vertex_create_buffer").result;
  // A begin and an end with no writes between them give the buffer a format without any data,
  // which is enough for an update to accept it.
  VB("vertex_begin", {target, format20});
  VB("vertex_end", {target});

  // Byte 2 lies inside the position, which spans bytes 0 to 7.
  const VBCall misaligned = VB("vertex_update_buffer_from_buffer", {target, 2, source});
  EXPECT_NE(misaligned.printed.find("destination offset must be aligned to a vertex element"), std::string::npos);
  // The start is fine, but 8 + 6 = 14 falls inside the texture coordinate that begins at 12.
  const VBCall badEnd = VB("vertex_update_buffer_from_buffer", {target, 8, source, 0, 6});
  EXPECT_NE(badEnd.printed.find("destination size must be aligned to a vertex element"), std::string::npos);
  // Starts at the colour and ends at 8 + 12 = 20, exactly one vertex, so the count becomes 1.
  // Target byte 8 receives source byte 4 and target byte 19 receives source byte 15.
  EXPECT_EQ(VB("vertex_update_buffer_from_buffer", {target, 8, source, 4, 12}).printed, "");
  VertexBufferRecord* r = VBRecord(target);
  EXPECT_EQ(r->m_VertexCount, 1);
  EXPECT_EQ(r->m_WritePos, 20u);
  EXPECT_EQ(r->m_pData[8], 4);
  EXPECT_EQ(r->m_pData[19], 15);

  // Growing to the end of the copy: exactly that size.
  const Value small = VB("vertex_create_buffer_ext", {0}).result;
  VB("vertex_begin", {small, format20});
  VB("vertex_end", {small});
  EXPECT_EQ(VB("vertex_update_buffer_from_buffer", {small, 240, source, 0, 60}).printed, "");
  // 240 + 60 = 300, without the extra half that the writers add when they grow a buffer. The count
  // follows from the end of the copy, 300 / 20 = 15, although only the last three vertices were
  // supplied.
  EXPECT_EQ(VBRecord(small)->m_Capacity, 300u);
  EXPECT_EQ(VBRecord(small)->m_VertexCount, 15);

  // A source offset past the used bytes copies nothing (no negative count).
  const std::vector<uint8_t> before(r->m_pData, r->m_pData + r->m_Capacity);
  // Only 64 bytes are in use, so what remains after offset 100 would be negative. It has to come
  // out as zero, leaving each byte of the target as it was.
  EXPECT_EQ(VB("vertex_update_buffer_from_buffer", {target, 0, source, 100, 20}).printed, "");
  EXPECT_EQ(std::vector<uint8_t>(r->m_pData, r->m_pData + r->m_Capacity), before);

  const Value frozen = FilledBuffer(format20, 1, 20);
  VB("vertex_freeze", {frozen});
  const Value unknown = VB("vertex_create_buffer").result;
  struct Case {
    std::vector<Value> args;
    const char* message;
  };
  const Case cases[] = {
      {{target, 0}, "Illegal argument count"},
      {{Value(999), 0, source}, "Vertex Buffer index is out of range"},
      {{target, -4, source}, "destination offset must be a positive number"},
      {{target, 0, Value(9999)}, "specified buffer doesn't exists"},
      {{target, 0, source, -1}, "source offset must be a positive number"},
      {{frozen, 0, source}, "cannot update a frozen vertex buffer"},
      {{unknown, 0, source}, "unknown vertex buffer format"},
  };
  for (const Case& c : cases)
    EXPECT_NE(VB("vertex_update_buffer_from_buffer", c.args).printed.find(c.message), std::string::npos) << c.message;
}

// Unlike the update from a binary buffer, positions and counts here are in whole vertices, so no
// alignment can go wrong. The formats must match instead.
TEST_F(VertexCopies, UpdatesFromAnotherVertexBuffer) {
  const Value format = VBMakeFormat({"vertex_format_add_position", "vertex_format_add_colour"});  // 12 bytes
  // Has the same stride as the first format on purpose: an equal vertex size must not be enough
  // for the copy to go ahead.
  const Value other = VBMakeFormat({"vertex_format_add_position_3d"});                             // 12 bytes too
  const Value source = FilledBuffer(format, 10, 12);
  const Value fresh = VB("vertex_create_buffer").result;
  EXPECT_EQ(VB("vertex_update_buffer_from_vertex", {fresh, 2, source, 3, 4}).printed, "");
  VertexBufferRecord* r = VBRecord(fresh);
  EXPECT_EQ(r->m_FormatId, VBRefIndex(format)) << "a fresh buffer takes the source's format";
  // The copy ends at vertex 2 + 4 = 6, and the count reaches that far even though vertices 0 and 1
  // were never written.
  EXPECT_EQ(r->m_VertexCount, 6);
  // Target vertex 2 starts at byte 24 and source vertex 3 at byte 36. The four vertices are 48
  // bytes, so the last one compared is 47 further on.
  EXPECT_EQ(r->m_pData[24], 36);
  EXPECT_EQ(r->m_pData[24 + 47], 36 + 47);

  // All vertices from the source vertex on when no count is given; a source
  // vertex past the count copies nothing.
  EXPECT_EQ(VB("vertex_update_buffer_from_vertex", {fresh, 0, source, 8}).printed, "");
  // Source vertex 8 starts at byte 96. Only vertices 8 and 9 are left to copy, and as they land
  // inside the six already present, the count must not shrink.
  EXPECT_EQ(r->m_pData[0], 96);
  EXPECT_EQ(r->m_VertexCount, 6);
  const std::vector<uint8_t> before(r->m_pData, r->m_pData + r->m_Capacity);
  EXPECT_EQ(VB("vertex_update_buffer_from_vertex", {fresh, 0, source, 20, 5}).printed, "");
  EXPECT_EQ(std::vector<uint8_t>(r->m_pData, r->m_pData + r->m_Capacity), before);

  // An update ends any building: the next write is refused.
  const Value building = VB("vertex_create_buffer").result;
  VB("vertex_begin", {building, format});
  // Leaves the vertex half written, so the update comes while a position is waiting for its
  // colour.
  VB("vertex_position", {building, 1, 1});
  VB("vertex_update_buffer_from_vertex", {building, 0, source, 0, 1});
  EXPECT_EQ(VBRecord(building)->m_BuildingFormat, -1);
  EXPECT_NE(VB("vertex_colour", {building, 0, 1}).printed.find("Must use vertex_begin()"), std::string::npos);

  const Value frozen = FilledBuffer(format, 1, 12);
  VB("vertex_freeze", {frozen});
  const Value otherFormat = FilledBuffer(other, 1, 12);
  const Value unended = VB("vertex_create_buffer").result;
  struct Case {
    std::vector<Value> args;
    const char* message;
  };
  const Case cases[] = {
      {{fresh, 0}, "Illegal argument count"},
      {{Value(999), 0, source}, "destination vertex buffer index is out of range"},
      {{fresh, -1, source}, "destination vertex must be a positive number"},
      {{fresh, 0, Value(999)}, "source vertex buffer index is out of range"},
      {{fresh, 0, fresh}, "source and destination cannot be the same vertex buffer"},
      {{frozen, 0, source}, "destination vertex buffer cannot be frozen"},
      {{fresh, 0, frozen}, "source vertex buffer cannot be frozen"},
      {{fresh, 0, unended}, "unknown source vertex buffer format"},
      {{otherFormat, 0, source}, "source and destination vertex buffers must use the same vertex format"},
      {{unended, 0, source, -1}, "source vertex must be a positive number"},
  };
  for (const Case& c : cases)
    EXPECT_NE(VB("vertex_update_buffer_from_vertex", c.args).printed.find(c.message), std::string::npos) << c.message;
  // The refused call with source vertex -1 had this buffer as its target. A buffer without a
  // format takes over the source's, so this shows that the arguments are checked before that
  // happens.
  EXPECT_EQ(VBRecord(unended)->m_FormatId, -1) << "a refused copy changes nothing";
}

// ---------------------------------------------------------------------------
// Pixels.

class VertexPixels : public devicefixture::Renderer {
 protected:
  static constexpr int kW = 24, kH = 16;
  void TearDown() override {
    VertexBuffer_FreeAll();
    VertexFormat_FreeAll();
    devicefixture::Renderer::TearDown();
  }
  // Flushes first, because an unfrozen submit may still be waiting in the builder. Pixel (x, y) is
  // at index y × kW + x, one 32-bit word each. The block comes from the engine's memory manager
  // and must go back to it. If the read fails, the result stays all zeros.
  std::vector<uint32_t> Pixels() {
    VertexBuilder_Flush();
    std::vector<uint32_t> pixels(kW * kH);
    void* block = GR_Texture_ReadPixels(g_ScreenTarget, 0, 0, kW, kH);
    EXPECT_NE(block, nullptr);
    if (block) std::memcpy(pixels.data(), block, pixels.size() * 4);
    MemoryManager_Free(block);
    return pixels;
  }
};

// Draws the same three triangles once from CPU data and once frozen, and compares whole images.
// The single pixels checked afterwards rule out that both images match merely because both are
// empty.
TEST_F(VertexPixels, FrozenAndUnfrozenBuffersDrawTheSamePixels) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  ASSERT_TRUE(Start(GPUBackendKind::GL, kW, kH));
  Start_Frame();
  ASSERT_NE(g_ScreenTarget, nullptr);
  GR_D3D_SetView(0, 0, kW, kH, 0);
  const Value format = VBMakeFormat({"vertex_format_add_position", "vertex_format_add_colour"});
  // Two triangles of different colours and a half-transparent one over them.
  const float tris[3][6] = {{2, 2, 14, 2, 2, 12}, {14, 2, 14, 12, 2, 12}, {6, 0, 22, 8, 6, 16}};
  const uint32_t colours[3] = {0x0000FF, 0x00FF00, 0xFF0000};
  const double alphas[3] = {1, 1, 0.5};
  std::vector<std::vector<uint32_t>> drawn;
  for (bool freeze : {false, true}) {
    // Clears before each round, since the half-transparent triangle would otherwise blend over the
    // previous image and the two results could not be equal.
    GR_D3D_Clear(0xFF000000u, 1.0f, 3);
    const Value buffer = VB("vertex_create_buffer").result;
    VB("vertex_begin", {buffer, format});
    for (int t = 0; t < 3; ++t) {
      for (int v = 0; v < 3; ++v) {
        VB("vertex_position", {buffer, tris[t][2 * v], tris[t][2 * v + 1]});
        VB("vertex_colour", {buffer, double(colours[t]), alphas[t]});
      }
    }
    VB("vertex_end", {buffer});
    if (freeze) {
      EXPECT_EQ(VB("vertex_freeze", {buffer}).result.Number(), 0.0);
    }
    EXPECT_EQ(VB("vertex_submit", {buffer, ePrim_TriangleList, -1}).printed, "");
    drawn.push_back(Pixels());
  }
  EXPECT_EQ(drawn[0], drawn[1]);
  // Pixel (3, 3) is covered only by the first triangle, as the third one starts at x = 6. Red is
  // the lowest byte, so 0x0000FF at full alpha reads back as 0xFF0000FF.
  EXPECT_EQ(drawn[0][size_t(3 * kW + 3)], 0xFF0000FFu) << "inside the first triangle";
  EXPECT_EQ(drawn[0][size_t(14 * kW + 1)], 0xFF000000u) << "outside every triangle";
  // Pixel (12, 8) is where the half-transparent triangle covers the second one. The exact blend is
  // left open, and the image comparison above already holds both paths to the same value.
  EXPECT_NE(drawn[0][size_t(8 * kW + 12)], 0xFF000000u);
}

// A 36-byte user format (position, normal, colour, texture coordinate) is
// drawn with the lit built-in shader when lighting is on.
TEST_F(VertexPixels, ALit36ByteBufferAddsItsLightsToTheAmbientColour) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  ASSERT_TRUE(Start(GPUBackendKind::GL, kW, kH));
  Start_Frame();
  ASSERT_NE(g_ScreenTarget, nullptr);
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // With identity matrices the corners are used as they stand, so a quad from -1 to 1 fills the
  // view.
  GR_D3D_SetMatrices(kIdentity, kIdentity, kIdentity);
  // This is a reference to the renderer's own light set. Writing through it does not tell the
  // state manager, so each change must be followed by MarkDirty, both here and when the saved copy
  // is put back at the end.
  GRLightSet& lights = GR_GetLightSet();
  const GRLightSet saved = lights;
  lights = GRLightSet{};
  // 0.25 × 255 = 63.75 rounds to 0x40, the red byte expected in both lit cases.
  lights.ambient[0] = 0.25f;
  lights.lights[1] = {true, 0, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f};  // along +z, green
  StateManager::MarkDirty(kDirty_Lights);
  const Value format = VBMakeFormat({"vertex_format_add_position_3d", "vertex_format_add_normal",
                                   "vertex_format_add_colour", "vertex_format_add_texcoord"});
  ASSERT_EQ(VertexFormat_Find(VBRefIndex(format))->m_ByteSize, 36);
  struct Case {
    bool lighting;
    float nz;  // the quad's normal (0, 0, nz)
    uint32_t expected;
  };
  // The light travels along +z, so a normal of -z points back at it and takes the full green,
  // while +z gets none. The white vertex colour appears only with lighting off, which also proves
  // that the lit shader was the one used in the other two cases.
  const Case cases[] = {
      {true, -1.0f, 0xFF00FF40u},  // facing the light: ambient red + green
      {true, 1.0f, 0xFF000040u},   // facing away: the ambient colour alone
      {false, -1.0f, 0xFFFFFFFFu},  // lighting off: the vertex colour
  };
  // Two triangles that share a diagonal and cover the whole view, so the centre pixel is always
  // inside the quad.
  const float corners[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {-1, -1}, {1, 1}, {1, -1}};
  for (const Case& c : cases) {
    GR_D3D_Clear(0xFF000000u, 1.0f, 3);
    GR_SetLighting(c.lighting ? 1 : 0);
    const Value buffer = VB("vertex_create_buffer").result;
    VB("vertex_begin", {buffer, format});
    for (const auto& xy : corners) {
      VB("vertex_position_3d", {buffer, xy[0], xy[1], 0.5});
      VB("vertex_normal", {buffer, 0, 0, c.nz});
      VB("vertex_colour", {buffer, double(0xFFFFFF), 1});
      VB("vertex_texcoord", {buffer, 0, 0});
    }
    VB("vertex_end", {buffer});
    EXPECT_EQ(VB("vertex_submit", {buffer, ePrim_TriangleList, -1}).printed, "");
    EXPECT_EQ(Pixels()[size_t(kH / 2 * kW + kW / 2)], c.expected) << "lighting " << c.lighting << ", nz " << c.nz;
  }
  // Lighting and the light set are global, so both go back to what later tests expect: lighting
  // off and the saved lights marked as changed.
  GR_SetLighting(0);
  lights = saved;
  StateManager::MarkDirty(kDirty_Lights);
}

}  // namespace
