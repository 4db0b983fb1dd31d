// The text cursor of string records (see Code_TextCursor.h).
#include "Code/Code_TextCursor.h"

#include <atomic>

#include "Base/Base_UTF8.h"
#include "Code/Code_RValue.h"

namespace {

// The record the cursor is on; any thread may clear it as the record goes.
std::atomic<const RefString*> s_record{nullptr};
// The rest, read and written by the script thread only.
bool s_ascii = false;
int64_t s_bytes = 0;       // strlen of the text
int64_t s_index = 0;       // characters before s_at
const char* s_at = nullptr;  // a character start reached without meeting the NUL

const char* EmptyText() { return ""; }

const char* TextOf(const RefString* record) {
  const char* text = record ? record->Text() : nullptr;
  return text ? text : EmptyText();
}

// Puts the cursor on record, measuring its text once.
void Settle(const RefString* record) {
  if (s_record.load(std::memory_order_acquire) == record && record) return;
  const char* text = TextOf(record);
  bool ascii = true;
  const char* p = text;
  for (; *p; ++p) ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
  s_ascii = ascii;
  s_bytes = p - text;
  s_index = 0;
  s_at = text;
  s_record.store(record, std::memory_order_release);
}

}  // namespace

const char* TextCursor_Skip(const RefString* record, int64_t n, bool* reachedEnd) {
  const char* text = TextOf(record);
  if (!record || n <= 0) {
    if (reachedEnd) *reachedEnd = false;
    return text;
  }
  Settle(record);
  if (s_ascii) {
    const bool ended = n > s_bytes;
    if (reachedEnd) *reachedEnd = ended;
    return text + (ended ? s_bytes : n);
  }
  const char* from = text;
  int64_t done = 0;
  if (n >= s_index) {
    from = s_at;
    done = s_index;
  }
  bool ended = false;
  const char* p = UTF8_Skip(from, n - done, &ended);
  if (!ended) {
    s_index = n;
    s_at = p;
  }
  if (reachedEnd) *reachedEnd = ended;
  return p;
}

int64_t TextCursor_ByteLength(const RefString* record) {
  if (!record) return 0;
  Settle(record);
  return s_bytes;
}

void TextCursor_Forget(const RefString* record) {
  // A plain load first: every string freed comes here, and almost none is
  // the cursor's.
  const RefString* expected = record;
  if (s_record.load(std::memory_order_relaxed) != record) return;
  s_record.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}
