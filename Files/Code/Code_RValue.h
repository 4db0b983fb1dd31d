// The script value: every variable, argument, container entry and saved value.
#pragma once

#include <cstdint>
#include <cstring>

struct RefString;
struct RefArray;
class TGObjectBase;

enum RValueKind : uint32_t {
  VALUE_REAL = 0,
  VALUE_STRING = 1,
  VALUE_ARRAY = 2,
  VALUE_PTR = 3,
  VALUE_VEC3 = 4,
  VALUE_UNDEFINED = 5,
  VALUE_OBJECT = 6,
  VALUE_INT32 = 7,
  VALUE_VEC4 = 8,
  VALUE_VEC44 = 9,
  VALUE_INT64 = 10,
  VALUE_ACCESSOR = 11,
  VALUE_NULL = 12,
  VALUE_BOOL = 13,
  VALUE_ITERATOR = 14,
  VALUE_REF = 15,
  VALUE_UNSET = 0x00ffffff,
};

constexpr uint32_t KIND_MASK = 0x00ffffff;
// Bit 3 of the flags on a ptr value: the value owns the pointed object.
constexpr int32_t RVALUE_FLAG_OWNS_PTR = 0x8;
// Managed kinds (string, array, object): bit (kind mod 32) of this mask.
constexpr uint32_t MASK_KIND_RVALUE = 0x46;

struct RValue {
  union {
    double val;
    int32_t v32;
    int64_t v64;
    void* ptr;
    RefString* pRefString;
    RefArray* pRefArray;
    TGObjectBase* pObj;
  };
  int32_t flags;
  uint32_t kind;
};
static_assert(sizeof(RValue) == 16, "RValue is 16 bytes");

inline uint32_t RValue_GetKind(const RValue* v) { return v->kind & KIND_MASK; }
inline bool RValue_IsManagedKind(uint32_t kind) { return ((MASK_KIND_RVALUE >> (kind & 31)) & 1) != 0; }

// Reference-counted string record. A negative length marks constant text the
// record does not own.
struct RefString {
  const char* m_thing;
  int32_t m_refCount;
  int32_t m_size;

  static void DecRef(RefString* record);
  bool IsConstant() const { return m_size < 0; }
  int32_t Length() const { return m_size & 0x7fffffff; }
};
