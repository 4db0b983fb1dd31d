// Typed streams over a buffer for saved games: SaveWriter appends the typed
// values a saved game is made of, SaveReader reads them back field by field.
//
// Every read names the field it reads ("layer id", "instance x"). The first
// fault (a read past the end, or a value the caller refuses) makes the reader
// fail for good: every later read gives 0 (or null) and `ok` stays false, so
// a reader checks once at the end of a record, and `problem` says which field
// of the save, at which byte, and why. Reads never pass the buffer's size.
//
// A field log (SaveReader_SetFieldLog) receives every field a reader takes,
// in order, with its place and type: the tests use it to put hostile values
// into each field of a real save.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_RValue.h"

class IBuffer;

struct SaveWriter {
  IBuffer* buffer;
  bool ok = true;
  explicit SaveWriter(IBuffer* b) : buffer(b) {}
  void S16(int32_t v);
  void S32(int32_t v);
  void U32(uint32_t v);
  void F32(float v);
  void F64(double v);
  void Flag(bool v) { S32(v ? 1 : 0); }
  // A float that holds a whole number, as s32 truncated toward zero;
  // saturating, NaN gives 0.
  void WholeFloat(float v);
  // A text; null is written as the one-character text 0x04.
  void Text(const char* text);
  // A value in the binary value form (Buffer_ValueBinary.h).
  void Value(const RValue* value);
};

// How a field is stored.
enum class SavedFieldType : uint8_t { S16, S32, U32, F32, F64, Text, Value };

struct SavedField {
  int32_t offset;      // of its first byte
  int32_t size;        // bytes
  SavedFieldType type;
  const char* name;    // a static text
};

// Tests: every field any SaveReader reads from now on is appended to `log`
// (null stops it).
void SaveReader_SetFieldLog(std::vector<SavedField>* log);

struct SaveReader {
  IBuffer* buffer;
  bool ok = true;
  std::string problem;  // the first fault, for the debug console
  explicit SaveReader(IBuffer* b) : buffer(b) {}

  int32_t S16(const char* field);
  int32_t S32(const char* field);
  uint32_t U32(const char* field);
  float F32(const char* field);
  double F64(const char* field);
  bool Flag(const char* field) { return S32(field) > 0; }
  // A new copy of the text (MemoryManager_Free), or null after a fault.
  char* Text(const char* field);
  // The same, except that the one-character text 0x04 (how a missing text is
  // written) gives null.
  char* OptionalText(const char* field);
  // A value in the binary value form into `out` (a fresh value); false, with
  // `out` undefined, for a refused form.
  bool Value(const char* field, RValue* out);
  // An s32 count of items that take at least `bytesEach` bytes each: refused
  // when negative or when that many could not fit in the bytes left.
  int32_t Count(const char* field, int64_t bytesEach);

  // Refuses the save for the field read last, or for the field at `offset`.
  // The reason reads after the field's name ("names no layer"). Always false.
  bool Refuse(const char* field, const char* why);
  bool RefuseAt(int32_t offset, const char* field, const char* why);
  // Where the field read last started.
  int32_t LastOffset() const { return m_last; }
  // Bytes left after the position.
  int64_t Left() const;

 private:
  double Number(int32_t type, SavedFieldType logged, const char* field);
  int32_t m_last = 0;
};
