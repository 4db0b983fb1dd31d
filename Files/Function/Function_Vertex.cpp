// The vertex format and vertex buffer built-ins.
//
// The element writers, vertex_submit, vertex_submit_ext and vertex_freeze have
// two bodies. The checked ones (registered at start-up) test every call and
// track which elements of the current vertex are written, so the elements
// may come in any order. The unchecked ones, which the release-mode switch
// installs by name (VertexBuffer_SelectAccessors), append bytes in format
// order; they still test that the buffer exists and is in the state the call
// needs (building for writes, ended for submits and freezes), so a bad call
// in release mode does nothing instead of writing through a stale record.
//
// Sections: arguments; formats; buffers; element writers (checked and
// unchecked); submit and freeze; copies; registration.
#include <algorithm>
#include <cstring>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Families.h"
#include "Draw/Draw_VertexBuffer.h"
#include "MemoryManager/MemoryManager.h"
#include "Renderer/Renderer_VertexFormat.h"

namespace {

// ---------------------------------------------------------------------------
// Arguments.

constexpr int32_t VxkRefType_Buffer = 0x8000001;

// Frees the old value before overwriting it, so it also works on a result that was preset to -1.
void VxSetRef(RValue* result, int32_t code, int32_t index) {
  RValue_Free(result);
  result->flags = 0;
  RValue_InitRef(result, code, index);
}

int32_t VxArgVertexBuffer(const RValue* args, int32_t i) { return Arg_GetRef(args, i, kRefType_VertexBuffer, false); }
int32_t VxArgVertexFormat(const RValue* args, int32_t i) { return Arg_GetRef(args, i, kRefType_VertexFormat, false); }

// The buffer index of an unchecked writer's first argument: a vertex buffer
// reference or a plain number, read without the getters' reports.
inline int32_t VxFastBufferIndex(const RValue* v) {
  // A reference of another type becomes -1, so its index cannot select a vertex buffer that
  // happens to have the same number.
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: return Double_TruncToInt32(v->val);
    case VALUE_REF: return RValue_RefType(v) == kRefType_VertexBuffer ? RValue_RefIndex(v) : -1;
    case VALUE_INT32: return v->v32;
    // The remaining kinds take the general getter. The value is passed as a one-element argument
    // list, hence index 0.
    default: return Arg_GetRef(v, 0, kRefType_VertexBuffer, true);
  }
}

// n must not exceed 4, the size of the local array. The floats are gathered first and copied as
// bytes, because p can lie at any byte offset and need not be aligned for a float.
inline void VxStoreFloats(uint8_t* p, const RValue* args, int32_t first, int n) {
  float f[4];
  for (int i = 0; i < n; ++i) f[i] = Arg_GetFloat(args, first + i);
  std::memcpy(p, f, size_t(n) * 4);
}

// The same for the unchecked writers: numbers read directly, anything else
// through the getter.
inline void VxStoreFloatsFast(uint8_t* p, const RValue* args, int32_t first, int n) {
  float f[4];
  for (int i = 0; i < n; ++i) {
    const RValue* v = &args[first + i];
    f[i] = RValue_GetKind(v) == VALUE_REAL ? float(v->val) : Arg_GetFloat(args, first + i);
  }
  std::memcpy(p, f, size_t(n) * 4);
}

// Copied as bytes for the same alignment reason as the floats.
inline void VxStoreWord(uint8_t* p, uint32_t word) { std::memcpy(p, &word, 4); }

// Numbers read directly, anything else through the getters.
inline double VxNumberArg(const RValue* args, int32_t i) {
  return RValue_GetKind(&args[i]) == VALUE_REAL ? args[i].val : Arg_GetReal(args, i);
}
inline uint32_t VxWordArg(const RValue* args, int32_t i) {
  const RValue* v = &args[i];
  // The range is tested before the cast because converting a negative or too large double to
  // uint32_t is undefined in C++. NaN fails the comparisons as well, and all of these go to the
  // getter.
  if (RValue_GetKind(v) == VALUE_REAL && v->val >= 0.0 && v->val < 4294967296.0) return uint32_t(v->val);
  return Arg_GetUInt32(args, i);
}

// Packs argument 1 as the low 24 bits and argument 2, an alpha from 0 to 1, as the top byte.
// Colour 0x0000FF with alpha 0.5 gives 127.5, cut to 127, and so the word 0x7F0000FF.
uint32_t VxColourWord(const RValue* args) {
  const uint32_t colour = VxWordArg(args, 1) & 0xFFFFFFu;
  const double alpha = VxNumberArg(args, 2) * 255.0;
  // Clamped while still a double, so a huge alpha cannot overflow the integer cast. A negative
  // alpha or NaN ends as 0.
  const int64_t a = alpha >= 255.0 ? 255 : alpha > 0.0 ? int64_t(alpha) : 0;
  return colour | uint32_t(a) << 24;
}

// Argument 1 goes into the lowest byte and argument 4 into the highest: 1, 2, 3, 4 make
// 0x04030201. Values past 255 keep their low 8 bits, so 256 is stored as 0.
uint32_t VxUByte4Word(const RValue* args) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= (VxWordArg(args, 1 + i) & 0xFFu) << (8 * i);
  return word;
}

// ---------------------------------------------------------------------------
// Formats.

void F_VertexFormatBegin(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1.0);
  if (argc != 0) {
    Runtime_Error("vertex_format_begin(): Illegal argument count");
    return;
  }
  // One format can be under construction at a time; it has to be ended before another can begin.
  if (!VertexFormat_Begin()) Runtime_Error("vertex_format_begin(): Can't start a new format, still creating another one.");
}

// An add built-in of a fixed element; `name` is the one its messages give.
template <uint32_t Type, uint32_t Usage>
void VxAddElement(const char* name) {
  // The unfinished format lives behind the VertexFormat_ calls and is not passed around, so begin,
  // the adds and end must come in that order. The element goes in only after both the state and
  // the room for it are tested.
  if (!VertexFormat_InProgress()) {
    Runtime_Error("%s(): haven't started a new format.", name);
    return;
  }
  if (!VertexFormat_CanAdd()) {
    Runtime_Error("%s(): Too many elements", name);
    return;
  }
  VertexFormat_Add(Type, Usage);
}

void F_VertexFormatAddPosition(BUILTIN_PARAMS) {
  VxAddElement<eVertexType_Float2, eVertexUsage_Position>("vertex_format_add_position");
}
void F_VertexFormatAddPosition3d(BUILTIN_PARAMS) {
  VxAddElement<eVertexType_Float3, eVertexUsage_Position>("vertex_format_add_position_3d");
}
void F_VertexFormatAddColour(BUILTIN_PARAMS) {
  VxAddElement<eVertexType_Colour, eVertexUsage_Colour>("vertex_format_add_colour");
}
void F_VertexFormatAddNormal(BUILTIN_PARAMS) {
  VxAddElement<eVertexType_Float3, eVertexUsage_Normal>("vertex_format_add_normal");
}
// Registered under two spellings; the messages give the same one whichever the script used.
void F_VertexFormatAddTexcoord(BUILTIN_PARAMS) {
  VxAddElement<eVertexType_Float2, eVertexUsage_TexCoord>("vertex_format_add_textcoord");
}

void F_VertexFormatAddCustom(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t type = Arg_GetInt32(args, 0);
  const int32_t usage = Arg_GetInt32(args, 1);
  // Tested while still signed, so a negative number is refused here instead of becoming a large
  // unsigned type below. The usage is treated the same way.
  if (type < 1 || type > 6) {
    Runtime_Error("vertex_format_add_custom(): illegal types");
    return;
  }
  if (usage < 1 || usage > 14) {
    Runtime_Error("vertex_format_add_custom(): illegal usage");
    return;
  }
  if (!VertexFormat_InProgress()) {
    Runtime_Error("vertex_format_add_custom(): haven't started a new format.");
    return;
  }
  if (!VertexFormat_CanAdd()) {
    Runtime_Error("vertex_format_add_custom(): Too many elements");
    return;
  }
  VertexFormat_Add(uint32_t(type), uint32_t(usage));
}

void F_VertexFormatEnd(BUILTIN_PARAMS) {
  if (!VertexFormat_InProgress()) {
    Runtime_Error("vertex_format_end(): Can't end format, you haven't started one yet.");
    return;
  }
  // The result is written only here. Ending without a begun format reports an error and leaves it
  // alone.
  VxSetRef(result, kRefType_VertexFormat, VertexFormat_End());
}

void F_VertexFormatDelete(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  VertexFormat_Delete(int32_t(uint32_t(VxArgVertexFormat(args, 0))));
}

// Builds a struct with the stride, the element count and an array holding one struct per element.
// An unknown format leaves the result as it was and reports nothing.
void F_VertexFormatGetInfo(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const VertexFormatRecord* format = VertexFormat_Find(VxArgVertexFormat(args, 0));
  if (!format) return;
  RValue_Free(result);
  result->flags = 0;
  // The struct belongs to the result from here on; info is just a pointer for filling it.
  TGObjectBase* info = RValue_InitStruct(result);
  info->SetPropReal("stride", format->m_ByteSize, 0);
  info->SetPropReal("num_elements", format->ElementCount(), 0);
  RValue elements;
  RValue_InitUndefined(&elements);  // RValue_InitArray frees what the value held first
  RefArray* array = RValue_InitArray(&elements);
  // When there is no array or it cannot be resized, the filling is skipped, but the struct still
  // gets its "elements" member.
  if (array && array->Resize(format->ElementCount())) {
    for (int32_t i = 0; i < format->ElementCount(); ++i) {
      const VertexFormatElement& e = format->m_Elements[size_t(i)];
      RValue element;
      element.flags = 0;
      TGObjectBase* s = RValue_InitStruct(&element);
      s->SetPropReal("usage", e.usage, 0);
      s->SetPropReal("type", e.type, 0);
      // The size is worked out from the type; the element record supplies usage, type and offset.
      s->SetPropReal("size", VertexFormat_ElementSize(e.type), 0);
      s->SetPropReal("offset", e.offset, 0);
      RValue_Assign(array->ElementAt(i), &element);
      // The local value is released in each round, after the array slot was assigned from it, so
      // no element struct stays held by a local that goes away.
      RValue_Free(&element);
    }
  }
  info->SetProp("elements", &elements, 0);
  // Released only after the property was set from it, in the same manner as the single elements.
  RValue_Free(&elements);
}

// ---------------------------------------------------------------------------
// Buffers.

constexpr uint32_t VxkDefaultBufferSize = 32768;
// The floor for a size that a script asks for, and the starting size of a buffer that is about to
// be filled from another one's data.
constexpr uint32_t VxkSmallestBufferSize = 256;

void F_VertexCreateBuffer(BUILTIN_PARAMS) {
  // The failure value is set first; it is replaced by a reference only after the buffer exists.
  RValue_SetReal(result, -1.0);
  if (argc != 0) {
    Runtime_Error("vertex_create_buffer: Illegal argument count");
    return;
  }
  const int32_t index = VertexBuffer_Create(VxkDefaultBufferSize);
  if (index < 0) {
    Runtime_Error("vertex_create_buffer: could not create vertex buffer");
    return;
  }
  VxSetRef(result, kRefType_VertexBuffer, index);
}

void F_VertexCreateBufferExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1.0);
  // Read as unsigned: -1 asks for 4 GiB, which is refused below, as is any
  // size past what a script may have one block take (2^31-1 would reserve
  // 2 GiB a call).
  const uint32_t size = std::max(Arg_GetUInt32(args, 0), VxkSmallestBufferSize);
  // The bound is tested before anything is created. A request for 100 bytes has been raised to 256
  // by now, while -1 arrives as 4294967295 and never reaches VertexBuffer_Create.
  const int32_t index = MemoryManager_FitsScriptBound(size, 1) ? VertexBuffer_Create(size) : -1;
  if (index < 0) {
    Runtime_Error("vertex_create_buffer_ext: could not create a vertex buffer of %u bytes", size);
    return;
  }
  VxSetRef(result, kRefType_VertexBuffer, index);
}

void F_VertexDeleteBuffer(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1.0);
  if (argc != 1) {
    Runtime_Error("vertex_delete_buffer: Illegal argument count");
    return;
  }
  const int32_t index = VxArgVertexBuffer(args, 0);
  // Looked up first, so an index that names no buffer is reported instead of being passed to the
  // delete.
  if (!VertexBuffer_Get(index)) {
    Runtime_Error("vertex_delete_buffer: Invalid vertex buffer specified");
    return;
  }
  VertexBuffer_Delete(index);
}

// Both the buffer and the format are checked before the record is touched, so a refused call
// leaves the buffer's state unchanged. A frozen buffer cannot be begun again.
void F_VertexBegin(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  VertexBufferRecord* record = VertexBuffer_Get(VxArgVertexBuffer(args, 0));
  if (!record || record->m_Frozen) {
    Runtime_Error("Illegal vertex buffer specified");
    return;
  }
  const VertexFormatRecord* format = VertexFormat_Find(VxArgVertexFormat(args, 1));
  if (!format) {
    Runtime_Error("Illegal vertex format specified");
    return;
  }
  VertexBuffer_Begin(record, format);
}

void F_VertexEnd(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  VertexBufferRecord* record = VertexBuffer_Get(VxArgVertexBuffer(args, 0));
  if (!record || record->m_Frozen) {
    Runtime_Error("Illegal vertex buffer specified.");
    return;
  }
  // A mask other than 0 means that the current vertex has some of its elements but not all. The
  // unchecked writers do not touch the mask; they count with m_ElementCursor instead.
  if (record->m_WrittenMask != 0) {
    Runtime_Error("Must finish writing vertex before end.");
    return;
  }
  VertexBuffer_End(record);
}

void F_VertexGetNumber(BUILTIN_PARAMS) {
  RValue_SetReal(result, 0.0);
  if (argc != 1) {
    Runtime_Error("vertex_get_number: Illegal argument count");
    return;
  }
  const VertexBufferRecord* record = VertexBuffer_Get(VxArgVertexBuffer(args, 0));
  if (!record) {
    Runtime_Error("vertex_get_number: specified vertex buffer doesn't exists");
    return;
  }
  // Counts finished vertices; one that still lacks elements is not included.
  RValue_SetReal(result, record->m_VertexCount);
}

void F_VertexGetBufferSize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1.0);
  const VertexBufferRecord* record = VertexBuffer_Get(VxArgVertexBuffer(args, 0));
  if (!record) {
    Runtime_Error("Vertex Buffer index is out of range");
    return;
  }
  // This is the allocated size in bytes, which can be larger than what has been written.
  RValue_SetReal(result, record->m_Capacity);
}

// ---------------------------------------------------------------------------
// Element writers.

// The checked writers' common entry: the buffer, after the argument count and
// state tests; null after a report.
VertexBufferRecord* VxGetForWrite(RValue* result, int32_t argc, const RValue* args, int32_t expected) {
  // The writers' result is 0 whether the write succeeds or is refused; a refusal shows only in the
  // reported error.
  RValue_SetReal(result, 0.0);
  if (argc != expected) {
    Runtime_Error("VERTEX BUILDER: Illegal argument count");
    return nullptr;
  }
  VertexBufferRecord* record = VertexBuffer_Get(VxArgVertexBuffer(args, 0));
  if (!record || record->m_Frozen) {
    Runtime_Error("VERTEX BUILDER: Illegal vertex buffer specified.");
    return nullptr;
  }
  // m_BuildingFormat is -1 while no vertex_begin is open. The record was tested for null above, so
  // its fields can be read here.
  if (record->m_BuildingFormat == -1) {
    Runtime_Error("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    return nullptr;
  }
  return record;
}

// A checked element: usage 0 matches the type alone.
template <uint32_t Usage, uint32_t Type>
uint8_t* VxCheckedElement(RValue* result, int32_t argc, const RValue* args, int32_t expected, const char* name) {
  // Usage and type are template arguments, so each writer fixes what it accepts and WriteElement
  // can hold that against the buffer's format. Null means that the writer must store nothing.
  VertexBufferRecord* record = VxGetForWrite(result, argc, args, expected);
  return record ? VertexBuffer_WriteElement(record, Usage, Type, name) : nullptr;
}

// The unchecked writers' slot: `size` bytes at the write position of a buffer
// that is building, grown as needed; null when the buffer is missing or not
// building (nothing is written). The common case is a few comparisons; the
// growth and the end of a vertex take VxUncheckedElementSlow.
uint8_t* VxUncheckedElementSlow(VertexBufferRecord* r, uint32_t size) {
  // Makes room if needed, moves the write position on and, on the last element of a vertex, counts
  // the vertex. The caller fills the returned bytes afterwards.
  const uint32_t stride = r->m_BuildingStride;
  // The sum is made in 64 bits so that it cannot wrap near 4 GiB. The larger of stride and size is
  // used because a script may write an element bigger than its format's whole vertex.
  if (uint64_t(r->m_WritePos) + std::max(stride, size) > r->m_Capacity && !VertexBuffer_Reserve(r, stride, size))
    return nullptr;
  // Kept as an offset, not a pointer, because the resize below may move the buffer's memory.
  const uint32_t at = r->m_WritePos;
  r->m_WritePos += size;
  // A vertex is complete after as many writes as the format has elements, whatever their sizes
  // were.
  if (++r->m_ElementCursor >= r->m_ElementsPerVertex) {
    r->m_ElementCursor = 0;
    ++r->m_VertexCount;
    // Elements smaller than the format's leave the bytes short of the vertex
    // count: the data always covers every counted vertex.
    const uint64_t end = uint64_t(r->m_VertexCount) * stride;
    // Example with stride 24 and only 16 bytes written per vertex: after 11 vertices the write
    // position is 176, but the count stands for 264 bytes, so a buffer of 256 bytes has to grow.
    if (end > r->m_Capacity && !VertexBuffer_Resize(r, end)) {
      // The count is taken back, so it does not cover a vertex whose bytes were never allocated.
      --r->m_VertexCount;
      Runtime_Error("VERTEX BUILDER: out of memory growing a vertex buffer to %llu bytes",
                    static_cast<unsigned long long>(end));
      return nullptr;
    }
  }
  // Formed last, from the current data pointer, so it stays right after any growth above.
  return r->m_pData + at;
}

inline uint8_t* VxUncheckedElement(const RValue* args, uint32_t size) {
  VertexBufferRecord* r = VertexBuffer_Get(VxFastBufferIndex(&args[0]));
  // -1 means that no vertex_begin is open, in which case a write is dropped without a message.
  if (!r || r->m_BuildingFormat == -1) return nullptr;
  // The last element of a vertex always goes to the slow path, since the vertex must be counted
  // there. With three elements, cursor 0 and 1 stay on the short path and 2 does not; a format of
  // one element takes the slow path on every write.
  if (uint64_t(r->m_WritePos) + std::max(r->m_BuildingStride, size) > r->m_Capacity ||
      r->m_ElementCursor + 1 >= r->m_ElementsPerVertex)
    return VxUncheckedElementSlow(r, size);
  uint8_t* p = r->m_pData + r->m_WritePos;
  r->m_WritePos += size;
  // Only elements before the last come here, so the cursor needs no wrap and the vertex count does
  // not change.
  ++r->m_ElementCursor;
  return p;
}

// The pattern of the checked writers: the expected count is the buffer plus the values, the slot
// is obtained first, and the values are read only when there is a slot to fill.
void F_VertexPosition(BUILTIN_PARAMS) {
  if (uint8_t* p = VxCheckedElement<eVertexUsage_Position, eVertexType_Float2>(result, argc, args, 3, "vertex_position"))
    VxStoreFloats(p, args, 1, 2);
}
void F_VertexPosition3d(BUILTIN_PARAMS) {
  if (uint8_t* p =
          VxCheckedElement<eVertexUsage_Position, eVertexType_Float3>(result, argc, args, 4, "vertex_position_3d"))
    VxStoreFloats(p, args, 1, 3);
}
void F_VertexColour(BUILTIN_PARAMS) {
  if (uint8_t* p = VxCheckedElement<eVertexUsage_Colour, eVertexType_Colour>(result, argc, args, 3, "vertex_colour"))
    VxStoreWord(p, VxColourWord(args));
}
// Stores the script's word whole, all 32 bits of it; vertex_colour builds its top byte from a
// separate alpha.
void F_VertexArgb(BUILTIN_PARAMS) {
  if (uint8_t* p = VxCheckedElement<eVertexUsage_Colour, eVertexType_Colour>(result, argc, args, 2, "vertex_argb"))
    VxStoreWord(p, Arg_GetUInt32(args, 1));
}
void F_VertexTexcoord(BUILTIN_PARAMS) {
  if (uint8_t* p = VxCheckedElement<eVertexUsage_TexCoord, eVertexType_Float2>(result, argc, args, 3, "vertex_texcoord"))
    VxStoreFloats(p, args, 1, 2);
}
void F_VertexNormal(BUILTIN_PARAMS) {
  if (uint8_t* p = VxCheckedElement<eVertexUsage_Normal, eVertexType_Float3>(result, argc, args, 4, "vertex_normal"))
    VxStoreFloats(p, args, 1, 3);
}
// N serves as the number of floats and as the element type, so the float types must stay numbered
// 1 to 4 by their length. Usage 0 lets it fill a float element of any usage.
template <int N>
void F_VertexFloat(BUILTIN_PARAMS) {
  if (uint8_t* p = VxCheckedElement<0, uint32_t(N)>(result, argc, args, N + 1, "vertex_float"))
    VxStoreFloats(p, args, 1, N);
}
void F_VertexUbyte4(BUILTIN_PARAMS) {
  // Five arguments: the buffer and the four byte values, which end up in one 32-bit word.
  if (uint8_t* p = VxCheckedElement<0, eVertexType_UByte4>(result, argc, args, 5, "vertex_ubyte4"))
    VxStoreWord(p, VxUByte4Word(args));
}

// Unchecked: no result, no argument count, no format lookup.
template <int N>
void F_VertexFloatsFast(BUILTIN_PARAMS) {
  // Too few arguments are ignored without a message; this test is what keeps the reads below
  // inside the argument array.
  if (argc < N + 1) return;
  // Usage plays no part here, so one body of a given length serves several names: <2> is
  // vertex_position, vertex_texcoord and vertex_float2.
  if (uint8_t* p = VxUncheckedElement(args, uint32_t(N) * 4)) VxStoreFloatsFast(p, args, 1, N);
}
void F_VertexColourFast(BUILTIN_PARAMS) {
  if (argc < 3) return;
  if (uint8_t* p = VxUncheckedElement(args, 4)) VxStoreWord(p, VxColourWord(args));
}
void F_VertexArgbFast(BUILTIN_PARAMS) {
  if (argc < 2) return;
  // Uses the direct number read, where the checked version calls the getter; the word is stored
  // unchanged in both.
  if (uint8_t* p = VxUncheckedElement(args, 4)) VxStoreWord(p, VxWordArg(args, 1));
}
void F_VertexUbyte4Fast(BUILTIN_PARAMS) {
  if (argc < 5) return;
  if (uint8_t* p = VxUncheckedElement(args, 4)) VxStoreWord(p, VxUByte4Word(args));
}

// ---------------------------------------------------------------------------
// Submit and freeze.

void VxSubmit(RValue* result, int32_t argc, RValue* args, bool ranged, bool checked) {
  // One body for four built-ins: ranged adds the first vertex and the count, and checked decides
  // whether a bad call is reported or silently dropped.
  const char* name = ranged ? "vertex_submit_ext" : "vertex_submit";
  RValue_SetReal(result, -1.0);
  const int32_t expected = ranged ? 5 : 3;
  if (checked && argc != expected) {
    Runtime_Error("%s: Illegal argument count", name);
    return;
  }
  // Matters for the unchecked form: surplus arguments are tolerated there, but missing ones must
  // stop the call before args is indexed.
  if (argc < expected) return;
  const int32_t index = checked ? VxArgVertexBuffer(args, 0) : VxFastBufferIndex(&args[0]);
  const VertexBufferRecord* record = VertexBuffer_Get(index);
  const int32_t primitive = Arg_GetInt32(args, 1);
  if (checked) {
    if (!record) {
      Runtime_Error("%s: Illegal vertex buffer specified.", name);
      return;
    }
    // A format id of -1 means that the buffer has no finished contents yet: it was neither ended
    // nor copied into.
    if (record->m_FormatId == -1) {
      Runtime_Error("%s: Must finish with vertex_end() before submitting.", name);
      return;
    }
    // Primitive 6 is accepted only for a buffer that is not frozen; a frozen one stops at 5.
    if (primitive < 1 || primitive > (record->m_Frozen ? 5 : 6)) {
      Runtime_Error("%s: Primitive type error.", name);
      return;
    }
  } else if (!record || record->m_FormatId == -1) {
    return;
  }
  // The form without a range passes these two values on, starting at vertex 0 and giving no count.
  int32_t first = 0, count = -1;
  if (ranged) {
    first = Arg_GetInt32(args, 3);
    count = Arg_GetInt32(args, 4);
    // Tested and reported in both modes, unlike the checks above.
    if (first < 0) {
      Runtime_Error("vertex_submit_ext: offset cannot be a negative number!");
      return;
    }
  }
  VertexBuffer_Submit(index, primitive, Arg_GetPtrOrNumber(args, 2), first, count);
}

void F_VertexSubmit(BUILTIN_PARAMS) { VxSubmit(result, argc, args, false, true); }
void F_VertexSubmitExt(BUILTIN_PARAMS) { VxSubmit(result, argc, args, true, true); }
void F_VertexSubmitFast(BUILTIN_PARAMS) { VxSubmit(result, argc, args, false, false); }
void F_VertexSubmitExtFast(BUILTIN_PARAMS) { VxSubmit(result, argc, args, true, false); }

void F_VertexFreeze(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1.0);
  if (argc != 1) {
    Runtime_Error("vertex_freeze: Illegal argument count");
    return;
  }
  VertexBufferRecord* record = VertexBuffer_Get(VxArgVertexBuffer(args, 0));
  // Freezing twice is refused. A frozen buffer is also turned away by vertex_begin, the checked
  // writers and the update built-ins, so its contents have to be complete before this call.
  if (!record || record->m_Frozen) {
    Runtime_Error("vertex_freeze: Illegal vertex buffer specified.");
    return;
  }
  // An open vertex_begin must be closed first, because vertex_end is what checks for a
  // half-written vertex.
  if (record->m_BuildingFormat != -1) {
    Runtime_Error("vertex_freeze: must end the vertex builder first");
    return;
  }
  RValue_SetReal(result, VertexBuffer_Freeze(record));
}

void F_VertexFreezeFast(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1.0);
  if (argc < 1) return;
  VertexBufferRecord* record = VertexBuffer_Get(VxFastBufferIndex(&args[0]));
  // The same conditions as in the checked version, folded into one silent return that leaves the
  // result at -1.
  if (!record || record->m_Frozen || record->m_BuildingFormat != -1) return;
  RValue_SetReal(result, VertexBuffer_Freeze(record));
}

// ---------------------------------------------------------------------------
// Copies.

VertexCopySource VxCopySource(const IBuffer* buffer) {
  // Only borrows the buffer's memory: the pointer and sizes are those of this moment, so the value
  // must be used before the buffer can change. The wrap flag and the copy function travel along
  // for sources of the wrapping type.
  return {buffer->m_pData, buffer->m_Size, buffer->m_UsedSize, buffer->m_Type == eBuffer_Wrap, Buffer_CopyMemoryRange};
}

// The format argument of the create built-ins; null after `missing`. A format
// of no bytes holds no vertices and is refused the same way.
const VertexFormatRecord* VxCopyFormat(const RValue* args, int32_t i, const char* name) {
  const VertexFormatRecord* format = VertexFormat_Find(VxArgVertexFormat(args, i));
  // A null result has already been reported under the caller's name, so the caller just returns.
  if (!format || format->m_ByteSize <= 0) {
    Runtime_Error("%s: specified vertex format doesn't exist", name);
    return nullptr;
  }
  return format;
}

// Checks the source and the format before creating anything, then fills a fresh buffer and hands
// out its reference only when the fill succeeded.
void VxCreateFromBuffer(RValue* result, int32_t argc, const RValue* args, bool ranged) {
  const char* name = ranged ? "vertex_create_buffer_from_buffer_ext" : "vertex_create_buffer_from_buffer";
  RValue_SetReal(result, -1.0);
  if (argc != (ranged ? 4 : 2)) {
    Runtime_Error("%s: Illegal argument count", name);
    return;
  }
  const IBuffer* buffer = BufferManager_Get(Arg_GetRef(args, 0, VxkRefType_Buffer, false));
  if (!buffer) {
    Runtime_Error("%s: specified buffer doesn't exists", name);
    return;
  }
  const VertexFormatRecord* format = VxCopyFormat(args, 1, name);
  if (!format) return;
  const int32_t offset = ranged ? Arg_GetInt32(args, 2) : 0;
  // -1 stands for no count given; the form without a range also starts at offset 0.
  const int32_t count = ranged ? Arg_GetInt32(args, 3) : -1;
  // Starts at the smallest size, as the amount of data is left to the fill step.
  const int32_t index = VertexBuffer_Create(VxkSmallestBufferSize);
  VertexBufferRecord* record = VertexBuffer_Get(index);
  if (!record) {
    Runtime_Error("%s: could not create vertex buffer", name);
    return;
  }
  if (!VertexBuffer_FillFromBuffer(record, VxCopySource(buffer), format, offset, count, name)) {
    // The new buffer is deleted when the fill fails. No reference to it has been handed out yet,
    // so it could not be freed by the script.
    VertexBuffer_Delete(index);
    return;
  }
  VxSetRef(result, kRefType_VertexBuffer, index);
}

void F_VertexCreateBufferFromBuffer(BUILTIN_PARAMS) { VxCreateFromBuffer(result, argc, args, false); }
void F_VertexCreateBufferFromBufferExt(BUILTIN_PARAMS) { VxCreateFromBuffer(result, argc, args, true); }

// Copies bytes, not whole vertices, so a range may start and end inside a vertex as long as both
// ends fall on element boundaries. The source offset and size are optional.
void F_VertexUpdateBufferFromBuffer(BUILTIN_PARAMS) {
  const char* name = "vertex_update_buffer_from_buffer";
  if (argc < 3 || argc > 5) {
    Runtime_Error("vertex_update_buffer_from_buffer: Illegal argument count");
    return;
  }
  VertexBufferRecord* record = VertexBuffer_Get(VxArgVertexBuffer(args, 0));
  if (!record) {
    Runtime_Error("vertex_update_buffer_from_buffer: Vertex Buffer index is out of range");
    return;
  }
  const int32_t destOffset = Arg_GetInt32(args, 1);
  if (destOffset < 0) {
    Runtime_Error("vertex_update_buffer_from_buffer: destination offset must be a positive number");
    return;
  }
  const IBuffer* buffer = BufferManager_Get(Arg_GetRef(args, 2, VxkRefType_Buffer, false));
  if (!buffer) {
    Runtime_Error("vertex_update_buffer_from_buffer: specified buffer doesn't exists");
    return;
  }
  const int32_t sourceOffset = argc > 3 ? Arg_GetInt32(args, 3) : 0;
  if (sourceOffset < 0) {
    Runtime_Error("vertex_update_buffer_from_buffer: source offset must be a positive number");
    return;
  }
  if (record->m_Frozen) {
    Runtime_Error("vertex_update_buffer_from_buffer: cannot update a frozen vertex buffer");
    return;
  }
  // The format is the one the buffer got when it was ended or copied into; without one there is no
  // layout to align to.
  const VertexFormatRecord* format = VertexFormat_Find(record->m_FormatId);
  // A stride of 0 has to be refused here, since it is the divisor in the alignment tests below.
  if (!format || format->m_ByteSize <= 0) {
    Runtime_Error("vertex_update_buffer_from_buffer: unknown vertex buffer format");
    return;
  }
  const int32_t size = argc > 4 ? Arg_GetInt32(args, 4) : -1;
  // The copy is limited by what is left after the source offset. With 100 used bytes and offset
  // 40, no size gives 60 and a size of 20 gives 20; offset 120 gives -20, so nothing is copied.
  const int64_t used = buffer->m_UsedSize;
  // A source offset past the used bytes leaves nothing to copy.
  const int64_t bytes = std::min<int64_t>(size >= 0 ? size : used, used - sourceOffset);
  // An empty copy ends quietly, before the alignment tests, so it raises no alignment error.
  if (bytes <= 0 || !buffer->m_pData) return;
  const uint32_t stride = uint32_t(format->m_ByteSize);
  // With stride 20 and elements at 0, 12 and 16, offset 52 has remainder 12 and passes, while
  // offset 50 has remainder 10 and is refused.
  if (!VertexFormat_IsElementAligned(format, uint32_t(destOffset) % stride)) {
    Runtime_Error("vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element");
    return;
  }
  // The end is held to the same rule: 8 bytes from offset 52 end at 60, remainder 0, which is the
  // start of the next vertex. The sum is made in 64 bits so that it cannot wrap.
  if (!VertexFormat_IsElementAligned(format, uint32_t((uint64_t(destOffset) + uint64_t(bytes)) % stride))) {
    Runtime_Error("vertex_update_buffer_from_buffer: destination size must be aligned to a vertex element");
    return;
  }
  VertexBuffer_CopyIn(record, format, uint32_t(destOffset), buffer->m_pData + sourceOffset, uint32_t(bytes), name);
}

// Works in whole vertices, so no alignment tests are needed. The layout comes from the source, and
// the destination must have the same one or none yet.
void F_VertexUpdateBufferFromVertex(BUILTIN_PARAMS) {
  const char* name = "vertex_update_buffer_from_vertex";
  if (argc < 3 || argc > 5) {
    Runtime_Error("vertex_update_buffer_from_vertex: Illegal argument count");
    return;
  }
  const int32_t destIndex = VxArgVertexBuffer(args, 0);
  VertexBufferRecord* dest = VertexBuffer_Get(destIndex);
  if (!dest) {
    Runtime_Error("vertex_update_buffer_from_vertex: destination vertex buffer index is out of range");
    return;
  }
  const int32_t destVertex = Arg_GetInt32(args, 1);
  if (destVertex < 0) {
    Runtime_Error("vertex_update_buffer_from_vertex: destination vertex must be a positive number");
    return;
  }
  const int32_t sourceIndex = VxArgVertexBuffer(args, 2);
  const VertexBufferRecord* source = VertexBuffer_Get(sourceIndex);
  if (!source) {
    Runtime_Error("vertex_update_buffer_from_vertex: source vertex buffer index is out of range");
    return;
  }
  // Compares the records themselves, so it also catches the same buffer named once by a reference
  // and once by a number.
  if (source == dest) {
    Runtime_Error("vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer");
    return;
  }
  if (dest->m_Frozen) {
    Runtime_Error("vertex_update_buffer_from_vertex: destination vertex buffer cannot be frozen");
    return;
  }
  if (source->m_Frozen) {
    Runtime_Error("vertex_update_buffer_from_vertex: source vertex buffer cannot be frozen");
    return;
  }
  const VertexFormatRecord* format = VertexFormat_Find(source->m_FormatId);
  if (!format || format->m_ByteSize <= 0) {
    Runtime_Error("vertex_update_buffer_from_vertex: unknown source vertex buffer format");
    return;
  }
  // The id is kept and the record looked up again further down, so nothing depends on this pointer
  // staying good through the other format lookups.
  const int32_t sourceFormat = format->m_Id;
  const VertexFormatRecord* destFormat = VertexFormat_Find(dest->m_FormatId);
  // A destination without a format passes here; two formats with different ids pass when they are
  // equal in layout.
  if (destFormat && !VertexFormat_Equal(destFormat, VertexFormat_Find(sourceFormat))) {
    Runtime_Error("vertex_update_buffer_from_vertex: source and destination vertex buffers must use the same vertex "
                  "format");
    return;
  }
  format = VertexFormat_Find(sourceFormat);
  const int32_t sourceVertex = argc > 3 ? Arg_GetInt32(args, 3) : 0;
  if (sourceVertex < 0) {
    Runtime_Error("vertex_update_buffer_from_vertex: source vertex must be a positive number");
    return;
  }
  // A destination never ended or copied into takes the source's format.
  if (!destFormat) dest->m_FormatId = sourceFormat;
  const int32_t given = argc > 4 ? Arg_GetInt32(args, 4) : -1;
  const int64_t stride = format->m_ByteSize;
  // With 10 source vertices, stride 20, a start at vertex 4 and no count, the lesser of 200 and
  // 120 is taken, so 120 bytes are copied. A count larger than the rest is cut down in the same
  // way.
  const int64_t count = given >= 0 ? given : source->m_VertexCount;
  // A source vertex past the source's count leaves nothing to copy.
  const int64_t bytes = std::min(count * stride, (int64_t(source->m_VertexCount) - sourceVertex) * stride);
  // A destination without a format has already taken the source's by now, even when nothing is
  // left to copy.
  if (bytes <= 0 || !source->m_pData) return;
  VertexBuffer_CopyIn(dest, format, uint32_t(uint64_t(destVertex) * uint64_t(stride)),
                      source->m_pData + size_t(sourceVertex) * size_t(stride), uint32_t(bytes), name);
}

// ---------------------------------------------------------------------------
// Registration.

const BuiltinFunctionEntry VxkVertexFormatBuiltins[] = {
    {"vertex_format_begin", F_VertexFormatBegin, 0},
    {"vertex_format_add_position", F_VertexFormatAddPosition, 0},
    {"vertex_format_add_position_3d", F_VertexFormatAddPosition3d, 0},
    {"vertex_format_add_colour", F_VertexFormatAddColour, 0},
    {"vertex_format_add_color", F_VertexFormatAddColour, 0},
    {"vertex_format_add_normal", F_VertexFormatAddNormal, 0},
    {"vertex_format_add_textcoord", F_VertexFormatAddTexcoord, 0},
    {"vertex_format_add_texcoord", F_VertexFormatAddTexcoord, 0},
    {"vertex_format_add_custom", F_VertexFormatAddCustom, 2},
    {"vertex_format_end", F_VertexFormatEnd, 0},
    {"vertex_format_delete", F_VertexFormatDelete, 1},
    {"vertex_format_get_info", F_VertexFormatGetInfo, 1},
};

// The built-ins with two bodies: name, checked body, unchecked body.
struct VxVertexAccessor {
  // Also the key by which VertexBuffer_SelectAccessors finds the registered function, so it must
  // be the same in both steps.
  const char* name;
  TBuiltinFunction checked;
  TBuiltinFunction unchecked;
  // Used at registration only; swapping the body later does not change it.
  int32_t argc;
};
// Both spellings of colour have their own line, because the switch works name by name and a
// missing one would keep its old body. Different names may share an unchecked body.
const VxVertexAccessor VxkVertexAccessors[] = {
    {"vertex_position", F_VertexPosition, F_VertexFloatsFast<2>, 3},
    {"vertex_position_3d", F_VertexPosition3d, F_VertexFloatsFast<3>, 4},
    {"vertex_colour", F_VertexColour, F_VertexColourFast, 3},
    {"vertex_color", F_VertexColour, F_VertexColourFast, 3},
    {"vertex_argb", F_VertexArgb, F_VertexArgbFast, 2},
    {"vertex_texcoord", F_VertexTexcoord, F_VertexFloatsFast<2>, 3},
    {"vertex_normal", F_VertexNormal, F_VertexFloatsFast<3>, 4},
    {"vertex_float1", F_VertexFloat<1>, F_VertexFloatsFast<1>, 2},
    {"vertex_float2", F_VertexFloat<2>, F_VertexFloatsFast<2>, 3},
    {"vertex_float3", F_VertexFloat<3>, F_VertexFloatsFast<3>, 4},
    {"vertex_float4", F_VertexFloat<4>, F_VertexFloatsFast<4>, 5},
    {"vertex_ubyte4", F_VertexUbyte4, F_VertexUbyte4Fast, 5},
    {"vertex_submit", F_VertexSubmit, F_VertexSubmitFast, 3},
    {"vertex_submit_ext", F_VertexSubmitExt, F_VertexSubmitExtFast, 5},
    {"vertex_freeze", F_VertexFreeze, F_VertexFreezeFast, 1},
};

// The other built-ins are split into a head and a tail so that the accessors register between
// them. These have one body each and are not affected by the mode switch.
const BuiltinFunctionEntry VxkVertexBufferHead[] = {
    {"vertex_create_buffer", F_VertexCreateBuffer, 0},
    {"vertex_create_buffer_ext", F_VertexCreateBufferExt, 1},
    {"vertex_delete_buffer", F_VertexDeleteBuffer, 1},
    {"vertex_begin", F_VertexBegin, 2},
    {"vertex_end", F_VertexEnd, 1},
};
const BuiltinFunctionEntry VxkVertexBufferTail[] = {
    {"vertex_get_number", F_VertexGetNumber, 1},
    {"vertex_get_buffer_size", F_VertexGetBufferSize, 1},
    {"vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, 2},
    {"vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, 4},
    {"vertex_update_buffer_from_buffer", F_VertexUpdateBufferFromBuffer, -1},
    {"vertex_update_buffer_from_vertex", F_VertexUpdateBufferFromVertex, -1},
};

}  // namespace

void VertexFormat_RegisterFunctions() { Function_AddTable(VxkVertexFormatBuiltins); }

void VertexBuffer_RegisterFunctions() {
  Function_AddTable(VxkVertexBufferHead);
  // The checked bodies are the starting state, until VertexBuffer_SelectAccessors is called.
  for (const VxVertexAccessor& a : VxkVertexAccessors) Function_Add(a.name, a.checked, a.argc, 0);
  Function_AddTable(VxkVertexBufferTail);
}

// Works in both directions. It replaces functions by name, so VertexBuffer_RegisterFunctions has
// to run before it. Going through the whole table keeps writers, submits and freeze in the same
// mode.
void VertexBuffer_SelectAccessors(bool checked) {
  for (const VxVertexAccessor& a : VxkVertexAccessors) Function_Replace(a.name, checked ? a.checked : a.unchecked);
}
