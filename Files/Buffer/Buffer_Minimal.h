// Typed byte buffers as the value layer uses them: the interface of the
// engine's buffers that writing and reading values in binary form needs, and
// a plain in-memory buffer that implements it.
//
// IBufferMinimal carries the names and the behaviour of the buffer object's
// typed operations (typed write and read of the thirteen data types, strings
// through a scratch value, the signed 32-bit read); the engine's full buffer
// class implements the same operations, so code written against this
// interface works with it unchanged.
//
// All multi-byte values are little-endian. A typed read or write works at the
// position and moves it past the value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Code/Code_RValue.h"

// Buffer data types.
enum : int32_t {
  eBuffer_U8 = 1,
  eBuffer_S8 = 2,
  eBuffer_U16 = 3,
  eBuffer_S16 = 4,
  eBuffer_U32 = 5,
  eBuffer_S32 = 6,
  eBuffer_F16 = 7,
  eBuffer_F32 = 8,
  eBuffer_F64 = 9,
  eBuffer_Bool = 10,
  eBuffer_String = 11,  // the text and its NUL
  eBuffer_U64 = 12,
  eBuffer_Text = 13,    // the text without NUL
};

// Buffer kinds this layer makes.
enum : int32_t {
  eBuffer_Fixed = 0,
  eBuffer_Grow = 1,
};

// Status of the typed operations.
enum : int32_t {
  eBufferStatus_Done = 0,
  eBufferStatus_Invalid = -1,  // bad data type, a string without text, or (read) no room
  eBufferStatus_NoRoom = -2,   // a write past the end of a buffer that does not grow
};

// Bytes of a data type: 1 for 1, 2 and 10; 2 for 3, 4 and 7; 4 for 5, 6 and
// 8; 8 for 9 and 12; 0 for the texts and every other number.
int32_t Buffer_SizeOfType(int32_t type);
// IEEE binary16 conversions (FloatToHalf rounds half away from zero).
uint16_t FloatToHalf(double x);
uint32_t HalfToFloat(uint16_t half);

class IBufferMinimal {
 public:
  virtual ~IBufferMinimal() = default;

  // Writes the value converted to the data type at the position. Status.
  virtual int32_t Write(int32_t type, RValue* value) = 0;
  // Reads one value of the data type into result (which becomes the number
  // -3 when there is no room). Status.
  virtual int32_t Read(int32_t type, RValue* result) = 0;

  // Position, size and used size (the highest byte written) in bytes.
  virtual int32_t GetPosition() const = 0;
  virtual int32_t GetSize() const = 0;
  virtual int32_t GetUsedSize() const = 0;
  // Seek from the start (base 0); answers the new position.
  virtual int32_t SeekStart(int32_t offset) = 0;

  // A text through the scratch value as data type 11; a null text is written
  // as the one-character text 0x04.
  int32_t WriteString(const char* text);
  // Reads data type 11: a new copy of the text (freed by the caller with
  // MemoryManager_Free), or null when no string was read.
  char* ReadString();
  // Reads data type 6 and returns it as Arg_GetInt32 reads it.
  int32_t ReadInt32();

 protected:
  IBufferMinimal();
  // Carries each value that WriteString, ReadString and ReadInt32 pass
  // through; undefined between uses.
  RValue m_scratch;
};

// A buffer over one memory block: fixed (writes stop at the end) or grow
// (the block doubles as needed). Alignment 1.
class Buffer_Minimal : public IBufferMinimal {
 public:
  // A buffer of size bytes (zero-filled) of the given kind.
  Buffer_Minimal(int32_t size, int32_t kind);
  // A fixed buffer over a copy of the given bytes.
  Buffer_Minimal(const void* bytes, int32_t size);
  ~Buffer_Minimal() override;
  Buffer_Minimal(const Buffer_Minimal&) = delete;
  Buffer_Minimal& operator=(const Buffer_Minimal&) = delete;

  int32_t Write(int32_t type, RValue* value) override;
  int32_t Read(int32_t type, RValue* result) override;
  int32_t GetPosition() const override { return m_position; }
  int32_t GetSize() const override { return m_size; }
  int32_t GetUsedSize() const override { return m_usedSize; }
  int32_t SeekStart(int32_t offset) override;

  const uint8_t* Data() const { return m_pData; }

 private:
  bool Grow(int64_t needed);

  uint8_t* m_pData = nullptr;
  int32_t m_size = 0;
  int32_t m_kind = eBuffer_Fixed;
  int32_t m_position = 0;
  int32_t m_usedSize = 0;
};
