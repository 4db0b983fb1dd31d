// Typed streams for saved games (see Buffer_SavedStream.h).
#include "Buffer/Buffer_SavedStream.h"

#include <cmath>
#include <cstring>

#include "Buffer/Buffer_ValueBinary.h"
#include "Buffer/IBuffer.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// Writes and reads the fields of a saved game through an engine buffer, keeping a running success
// flag on each side. The writer goes on after a failure but stays marked as failed. The reader
// works out each field's aligned start, remembers it for fault messages, checks the room and only
// then reads; after its first fault it stops touching the buffer. Fields read successfully are
// also appended to this optional log, which all readers share and which is not owned here.
std::vector<SavedField>* s_fieldLog = nullptr;

RValue SavedNumberValue(double v) {
  RValue r;
  r.flags = 0;
  RValue_InitReal(&r, v);
  return r;
}

// One fixed-size write; a failed one leaves the writer failed.
void SavedWriteNumber(SaveWriter& w, int32_t type, double v) {
  RValue r = SavedNumberValue(v);
  // Write stands on the left of && so that it still runs after an earlier failure, while the flag
  // can never return to true.
  w.ok = w.buffer->Write(type, &r) == eBufferStatus_Done && w.ok;
}

int32_t SavedAlignedPosition(const IBuffer* b) {
  const int32_t a = b->m_Alignment > 0 ? b->m_Alignment : 1;
  // Rounds up to the next multiple of the alignment: position 5 with alignment 4 gives 8. An
  // alignment of zero or less counts as 1, which avoids dividing by zero.
  return static_cast<int32_t>((int64_t(b->GetPosition()) + a - 1) / a * a);
}

void SavedLog(int32_t offset, int32_t size, SavedFieldType type, const char* field) {
  if (s_fieldLog) s_fieldLog->push_back(SavedField{offset, size, type, field});
}

}  // namespace

// Only the pointer is kept, so the vector must outlive the logging or be taken off with null
// first.
void SaveReader_SetFieldLog(std::vector<SavedField>* log) { s_fieldLog = log; }

// ---------------------------------------------------------------------------
// Writing

void SaveWriter::S16(int32_t v) { SavedWriteNumber(*this, eBuffer_S16, v); }
void SaveWriter::S32(int32_t v) { SavedWriteNumber(*this, eBuffer_S32, v); }
// The number travels as a double, which holds every 32-bit integer exactly.
void SaveWriter::U32(uint32_t v) { SavedWriteNumber(*this, eBuffer_U32, v); }
void SaveWriter::F32(float v) { SavedWriteNumber(*this, eBuffer_F32, v); }
void SaveWriter::F64(double v) { SavedWriteNumber(*this, eBuffer_F64, v); }

void SaveWriter::WholeFloat(float v) {
  int32_t n = 0;
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) {
    n = 0;
  } else if (v >= 2147483647.0f) {
    // As a float the limit rounds to 2147483648, so this branch takes exactly the values too large
    // for int32; the next float down, 2147483520, still casts.
    n = INT32_MAX;
  } else if (v <= -2147483648.0f) {
    n = INT32_MIN;
  } else {
    n = static_cast<int32_t>(v);
  }
  S32(n);
}

void SaveWriter::Text(const char* text) { ok = buffer->WriteString(text) == eBufferStatus_Done && ok; }

void SaveWriter::Value(const RValue* value) { ok = RValue_WriteToBuffer(value, buffer) && ok; }

// ---------------------------------------------------------------------------
// Reading

bool SaveReader::RefuseAt(int32_t offset, const char* field, const char* why) {
  // Only the first fault is described, since later ones may just follow from it.
  if (ok) problem = std::string(field) + " at byte " + std::to_string(offset) + ": " + why;
  ok = false;
  return false;
}

bool SaveReader::Refuse(const char* field, const char* why) { return RefuseAt(m_last, field, why); }

// Negative when alignment carries the position past the end, so callers compare it as a signed
// number.
int64_t SaveReader::Left() const { return int64_t(buffer->GetSize()) - SavedAlignedPosition(buffer); }

// One fixed-size read; 0 after a fault or past the end.
double SaveReader::Number(int32_t type, SavedFieldType logged, const char* field) {
  if (!ok) return 0;
  const int32_t at = SavedAlignedPosition(buffer);
  // Set before the room check, so that a refusal names the byte where this field should start.
  m_last = at;
  const int32_t size = Buffer_SizeOfType(type);
  if (Left() < size) {
    Refuse(field, "the save ends before it");
    return 0;
  }
  // Read frees what its result held, so the value has to be initialized first.
  RValue v = SavedNumberValue(0);
  if (buffer->Read(type, &v) != eBufferStatus_Done) {
    Refuse(field, "the save ends before it");
    return 0;
  }
  SavedLog(at, size, logged, field);
  // Integer types come back as int32 or int64 values.
  return RValue_ToReal(&v);
}

int32_t SaveReader::S16(const char* field) {
  return static_cast<int32_t>(Number(eBuffer_S16, SavedFieldType::S16, field));
}
int32_t SaveReader::S32(const char* field) {
  return static_cast<int32_t>(Number(eBuffer_S32, SavedFieldType::S32, field));
}
uint32_t SaveReader::U32(const char* field) {
  // The u32 arrives as a non-negative int64 and passes through a double unchanged, so the cast
  // stays in range.
  return static_cast<uint32_t>(Number(eBuffer_U32, SavedFieldType::U32, field));
}
float SaveReader::F32(const char* field) { return static_cast<float>(Number(eBuffer_F32, SavedFieldType::F32, field)); }
double SaveReader::F64(const char* field) { return Number(eBuffer_F64, SavedFieldType::F64, field); }

char* SaveReader::Text(const char* field) {
  if (!ok) return nullptr;
  const int32_t at = SavedAlignedPosition(buffer);
  m_last = at;
  // This also keeps the length given to memchr positive; a negative one would turn into a huge
  // size_t.
  if (Left() < 1) {
    Refuse(field, "the save ends before it");
    return nullptr;
  }
  // The text must end inside the buffer: look for its NUL first.
  const uint8_t* data = buffer->GetData();
  const void* nul = std::memchr(data + at, 0, static_cast<size_t>(buffer->GetSize() - at));
  if (!nul) {
    Refuse(field, "the save ends inside it");
    return nullptr;
  }
  char* text = buffer->ReadString();
  if (!text) {
    Refuse(field, "holds no text");
    return nullptr;
  }
  // The logged size counts the NUL: "ab" takes 3 bytes.
  SavedLog(at, static_cast<int32_t>(static_cast<const uint8_t*>(nul) - (data + at)) + 1, SavedFieldType::Text, field);
  return text;
}

char* SaveReader::OptionalText(const char* field) {
  char* text = Text(field);
  // Null therefore means either a missing text or a fault, and only ok tells them apart. The
  // second byte is looked at only after a 0x04, so an empty text is not read past its NUL.
  if (text && text[0] == 0x04 && text[1] == 0) {
    MemoryManager_Free(text);
    return nullptr;
  }
  return text;
}

bool SaveReader::Value(const char* field, RValue* out) {
  // Done before the ok test, so out is defined even when the reader has already failed.
  RValue_InitUndefined(out);
  if (!ok) return false;
  const int32_t at = SavedAlignedPosition(buffer);
  m_last = at;
  std::string fault;
  if (!RValue_ReadFromBufferQuiet(out, buffer, &fault)) {
    const std::string why = fault.empty() ? std::string("does not read as a value") : "does not read as a value (" + fault + ")";
    return Refuse(field, why.c_str());
  }
  // A value's size is known only afterwards, from how far the position moved.
  SavedLog(at, buffer->GetPosition() - at, SavedFieldType::Value, field);
  return true;
}

int32_t SaveReader::Count(const char* field, int64_t bytesEach) {
  const int32_t count = S32(field);
  if (!ok) return 0;
  if (count < 0) {
    Refuse(field, ("is negative (" + std::to_string(count) + ")").c_str());
    return 0;
  }
  // Dividing avoids the overflow that count * bytesEach could cause. With 10 bytes left and 4
  // each, 10 / 4 = 2, so a count of 3 is refused before a caller sizes anything by it. A bytesEach
  // of zero or less skips the test.
  if (bytesEach > 0 && count > Left() / bytesEach) {
    Refuse(field, ("claims " + std::to_string(count) + " items, more than the rest of the save holds").c_str());
    return 0;
  }
  return count;
}
