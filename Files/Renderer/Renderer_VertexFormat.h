// Vertex formats: the layouts scripts give their own vertices. A format is an
// ordered list of elements (a data type and a usage each), packed with no
// gaps, built between vertex_format_begin and vertex_format_end and then named
// by an id: 0x1000000 (bit 24, which tells a user format from the vertex
// builder's built-in strides 16, 24 and 36) plus a creation counter that only
// grows, so an id is never handed out twice.
//
// Finished formats live in a map keyed by id with a one-entry cache in front:
// the checked vertex writers look their format up on every element.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

// Element types (size in bytes): 1..4 that many floats (4 to 16), 5 a colour
// (four normalised bytes), 6 four unsigned bytes.
enum : uint32_t {
  eVertexType_Float1 = 1,
  eVertexType_Float2 = 2,
  eVertexType_Float3 = 3,
  eVertexType_Float4 = 4,
  eVertexType_Colour = 5,
  eVertexType_UByte4 = 6,
};

// Usages, as the shader input semantics they stand for.
enum : uint32_t {
  eVertexUsage_Position = 1,
  eVertexUsage_Colour = 2,
  eVertexUsage_Normal = 3,
  eVertexUsage_TexCoord = 4,
  eVertexUsage_BlendWeight = 5,
  eVertexUsage_BlendIndices = 6,
  eVertexUsage_Sample = 14,  // the last one
};

constexpr int32_t kVertexFormat_UserBit = 0x1000000;
constexpr int kVertexFormat_MaxElements = 32;

struct VertexFormatElement {
  uint32_t offset;  // bytes from the start of the vertex
  uint32_t type;
  uint32_t usage;
  uint32_t bit;     // 1 << n for the n-th element added
};

// The input description of one element: what a device layout is made from.
struct VertexInputElement {
  uint32_t usage;          // usage code (the semantic it stands for)
  uint32_t semanticIndex;  // earlier elements of the same usage
  uint32_t deviceFormat;   // the device's format code of the type
  uint32_t inputSlot;      // 0
  uint32_t byteOffset;
  uint32_t classification;  // 0: per vertex
  uint32_t stepRate;        // 0
};

struct VertexFormatRecord {
  int32_t m_Id = 0;
  std::vector<VertexFormatElement> m_Elements;
  std::vector<VertexInputElement> m_InputDescs;  // made when the format is finished
  uint32_t m_FullMask = 0;   // OR of every element's bit
  int32_t m_ByteSize = 0;    // the stride: bytes of one vertex
  uint32_t m_UsageMask = 0;  // bit (1 << usage) of every usage present

  int32_t ElementCount() const { return int32_t(m_Elements.size()); }
};

// The record of a finished format, or null. Answers from the cache when the
// last lookup found the same id.
VertexFormatRecord* VertexFormat_Find(int32_t id);
// Appends an element at the end of the record (offset = the stride so far).
void VertexFormat_AddElement(VertexFormatRecord* record, uint32_t type, uint32_t usage, uint32_t bit);
// Same element count and every element pair equal.
bool VertexFormat_Equal(const VertexFormatRecord* a, const VertexFormatRecord* b);
// Columns of the element type table; 0 for an unknown type.
int VertexFormat_ElementSize(uint32_t type);
int VertexFormat_ElementComponents(uint32_t type);
int VertexFormat_ElementAlignment(uint32_t type);
// The device format code of a type (41, 16, 6, 2, 28, 30 for types 1..6).
uint32_t VertexFormat_DeviceFormat(uint32_t type);
// The semantic name of a usage ("INVALID" for 0; null outside 0..14).
const char* VertexFormat_UsageName(uint32_t usage);

// Building. Begin makes a new empty format in progress (false while one is in
// progress); Add appends an element to it (false when none is in progress or
// it already holds 32); End gives it its id and puts it in the map (-1 when
// none is in progress).
bool VertexFormat_Begin();
bool VertexFormat_InProgress();
bool VertexFormat_CanAdd();
bool VertexFormat_Add(uint32_t type, uint32_t usage);
int32_t VertexFormat_End();
// Removes and frees a finished format (the pending batch is drawn first);
// an unknown id does nothing.
void VertexFormat_Delete(int32_t id);
// Whether an id is a live finished format, or was handed out since start-up
// (typed-reference checks: low 24 bits below the creation counter).
bool VertexFormat_IdWasIssued(int32_t id);

// Input descriptions (made when a format is finished).
void VertexFormat_BuildElementDescs(VertexFormatRecord* record);
void VertexFormat_FreeElementDescs(VertexFormatRecord* record);

// Frees every format and the one in progress, and clears the cache (engine
// shutdown). The creation counter keeps going, so ids stay unique.
void VertexFormat_FreeAll();
