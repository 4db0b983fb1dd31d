// String built-ins.
#include "Function/Function_String.h"

#include <cstring>
#include <utility>
#include <vector>

#include "Base/Base_StringOps.h"
#include "Base/Base_UTF8.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_TextCursor.h"
#include "Code/Code_ValueText.h"
#include "Code/Code_Builtin.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// The array of a value of kind array, else null.
RefArray* ArrayOf(const RValue* value) {
  // The kind is tested before pRefArray is read. Null can mean a wrong kind or an array value with
  // no array behind it, so callers that must tell these apart test the kind themselves.
  return RValue_GetKind(value) == VALUE_ARRAY ? value->pRefArray : nullptr;
}

// A null array counts as empty, so loops bounded by this length never touch the pointer.
int32_t ArrayLength(const RefArray* array) { return array ? array->m_length : 0; }

// The string record a value of kind string holds, else null.
const RefString* StringRecord(const RValue* value) {
  return RValue_GetKind(value) == VALUE_STRING ? value->pRefString : nullptr;
}

// The texts of values (Arg_GetString of each), in order.
class TextList {
 public:
  const char* const* Data() const { return m_texts.data(); }
  int32_t Count() const { return int32_t(m_texts.size()); }
  // Stores the pointer Arg_GetString returns without copying its bytes. The list is usable only
  // while those texts live, and it frees none of them.
  void Add(const RValue* values, int32_t i) { m_texts.push_back(Arg_GetString(values, i)); }

 private:
  std::vector<const char*> m_texts;
};

// A text built piece by piece into a growable block.
class TextBuilder {
 public:
  // Frees the block on every exit of the built-in that owns the builder, so a result must be set
  // from it before it goes out of scope.
  ~TextBuilder() { MemFree(m_data); }
  void Append(const char* text, size_t n) {
    // A failure is permanent: once one piece could not be stored, later pieces are dropped too, so
    // the text never continues after a gap.
    if (n == 0 || m_failed) return;
    // The extra byte is for the terminator. With 60 bytes held, capacity 64 and 10 more to add, 71
    // exceeds 64 and the capacity doubles to 128.
    if (m_length + n + 1 > m_capacity) {
      size_t grown = m_capacity < 64 ? 64 : m_capacity * 2;
      // Doubling may not be enough for one large piece: 1000 bytes into an empty builder first
      // gives 64, then 1001 here.
      if (grown < m_length + n + 1) grown = m_length + n + 1;
      // Capacity stays within the largest signed 32-bit value. A larger request fails before the
      // block is touched.
      if (grown > 0x7FFFFFFF) {
        m_failed = true;
        return;
      }
      // The new address goes into a local first, so that on failure m_data still names the earlier
      // block and the destructor can free it.
      char* block = static_cast<char*>(MemRealloc(m_data, grown));
      if (!block) {
        m_failed = true;
        return;
      }
      m_data = block;
      m_capacity = grown;
    }
    std::memcpy(m_data + m_length, text, n);
    m_length += n;
    // The terminator is rewritten after each piece but not counted in m_length, so the next piece
    // overwrites it.
    m_data[m_length] = '\0';
  }
  void Append(const char* text) { Append(text, std::strlen(text)); }
  // If nothing was appended, this passes a null pointer with length 0, so Builtin_SetText has to
  // accept that pair.
  void SetResult(RValue* result) const { Builtin_SetText(result, m_data, int64_t(m_length)); }

 private:
  char* m_data = nullptr;
  size_t m_length = 0;
  size_t m_capacity = 0;
  bool m_failed = false;
};

// The text form of one value, as `string` prints it. A text past the text
// form's limit (a value that holds the same parts at many places) is
// string's error, and no text.
void SetValueText(RValue* result, const RValue* value) {
  size_t capacity = 256;
  char* start = static_cast<char*>(MemAlloc(capacity));
  if (!start) {
    RValue_SetString(result, "");
    return;
  }
  char* cursor = start;
  // Cursor, start and capacity go in by address because the call may move or grow the block. Code
  // after it must use their updated values, both for the length cursor - start and for the free.
  const bool whole = RValue_AppendText(&cursor, &start, &capacity, value);
  if (whole) {
    Builtin_SetText(result, start, cursor - start);
  } else {
    RValue_SetString(result, "");
  }
  MemFree(start);
  // The error comes last, once the result is set and the block freed, so nothing is left undone if
  // Runtime_Error does not come back here.
  if (!whole) Runtime_Error("string : the text of the value is longer than %zu bytes", ValueText_MaxBytes());
}

// An array result holding the given pieces of text as new strings.
void SetPiecesResult(RValue* result, const char* text, const std::vector<TextRange>& pieces) {
  RefArray* array = RValue_InitArray(result);
  // With no pieces the result stays the empty array just made.
  if (!array || pieces.empty()) return;
  if (!array->Resize(int32_t(pieces.size()))) return;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Offsets and lengths are in bytes from the start of text, so text must still be the string
    // the pieces were cut from.
    Builtin_SetText(array->ElementAt(int32_t(i)), text + pieces[i].offset, pieces[i].length);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers offered to the engine

namespace {

// The elements of a list of strings as pointers and byte lengths; false when
// an element is not a string.
bool ListTexts(RefArray* list, std::vector<const char*>* items, std::vector<int64_t>* lengths) {
  // A null list gives n = 0, which skips the loop and reports success with no items.
  const int32_t n = ArrayLength(list);
  items->reserve(size_t(n));
  lengths->reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const RValue* element = list->ElementAt(i);
    // The vectors may be partly filled at this point, so callers must discard them when the answer
    // is false.
    if (RValue_GetKind(element) != VALUE_STRING) return false;
    const char* text = Builtin_StringText(element);
    items->push_back(text);
    lengths->push_back(int64_t(std::strlen(text)));
  }
  return true;
}

}  // namespace

// Gives the byte offset where the kept text begins, or -1 when the list holds something other than
// strings. A valid offset is never negative, so Trim can test the sign.
int64_t String_TrimStartSet(const char* text, int64_t start, RefArray* list) {
  std::vector<const char*> items;
  std::vector<int64_t> lengths;
  if (!ListTexts(list, &items, &lengths)) return -1;
  const int64_t end = int64_t(std::strlen(text));
  return String_TrimStartList(text, start, end, items.data(), lengths.data(), int32_t(items.size()));
}

// Gives the byte offset just past the kept text, with the same -1 for a bad list. The start
// argument is the offset at which the kept text begins, so a start trim has to be done first.
int64_t String_TrimEndSet(const char* text, int64_t start, RefArray* list) {
  std::vector<const char*> items;
  std::vector<int64_t> lengths;
  if (!ListTexts(list, &items, &lengths)) return -1;
  const int64_t end = int64_t(std::strlen(text));
  return String_TrimEndList(text, start, end, items.data(), lengths.data(), int32_t(items.size()));
}

// ---------------------------------------------------------------------------
// Built-ins

namespace {

// Case changes and filters as one-argument operations.
char* Lower(const char* text) { return String_ChangeCase(text, false); }
// Fixing the flag or filter here leaves a plain one-argument function, the shape the table needs
// to hand it to F_Call as a template argument.
char* Upper(const char* text) { return String_ChangeCase(text, true); }
char* Digits(const char* text) { return String_Filter(text, STRING_FILTER_DIGITS); }
char* Letters(const char* text) { return String_Filter(text, STRING_FILTER_LETTERS); }
char* LettersDigits(const char* text) { return String_Filter(text, STRING_FILTER_LETTERSDIGITS); }

// Chooses by argument count and kind: nothing gives an empty text, a string with further arguments
// is a format, and anything else prints argument 0. So string(5, 6) prints 5 and ignores the 6.
void F_String(BUILTIN_PARAMS) {
  if (argc <= 0) {
    RValue_SetString(result, "");
    return;
  }
  if (argc >= 2 && RValue_GetKind(&args[0]) == VALUE_STRING) {
    TextList texts;
    // The list starts at argument 1, so list index 0 is the first value after the format.
    for (int32_t i = 1; i < argc; ++i) texts.Add(args, i);
    Builtin_TakeText(result, String_FormatPlaceholders(RValue_GetCString(&args[0]), texts.Data(), texts.Count()));
    return;
  }
  SetValueText(result, &args[0]);
}

void F_StringExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (RValue_GetKind(&args[0]) != VALUE_STRING) {
    Runtime_Error("string_ext :: argument 0 is not a string");
    return;
  }
  RefArray* array = ArrayOf(&args[1]);
  // Tests the kind, not the pointer: an array value with a null array passes and acts as an empty
  // list of texts.
  if (RValue_GetKind(&args[1]) != VALUE_ARRAY) {
    Runtime_Error("string_ext :: argument 1 is not an array");
    return;
  }
  TextList texts;
  const int32_t n = ArrayLength(array);
  for (int32_t i = 0; i < n; ++i) texts.Add(array->m_pElements, i);
  Builtin_TakeText(result, String_FormatPlaceholders(RValue_GetCString(&args[0]), texts.Data(), texts.Count()));
}

void F_StringFormat(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  // A string in place of the number is returned as it is, and the two width arguments are not
  // read.
  if (RValue_GetKind(&args[0]) == VALUE_STRING) {
    RValue_SetString(result, Builtin_StringText(&args[0]));
    return;
  }
  const double value = Arg_GetReal(args, 0);
  const int32_t total = Arg_GetInt32(args, 1);
  const int32_t decimals = Arg_GetInt32(args, 2);
  Builtin_TakeText(result, String_FormatFixed(value, total, decimals));
}

void F_Chr(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const uint32_t cp = uint32_t(Arg_GetInt32(args, 0));
  char bytes[4];
  char* w = bytes;
  // Code point 0 writes nothing, so w stays at bytes and the result is empty. A NUL could not be
  // kept in a NUL-terminated text.
  if (cp != 0) UTF8_WriteChar(&w, cp);
  Builtin_SetText(result, bytes, w - bytes);
}

void F_AnsiChar(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Only the low 8 bits count: 321 gives byte 65, and 256 gives 0, which becomes an empty text.
  const char byte = char(Arg_GetInt32(args, 0) & 0xFF);
  Builtin_SetText(result, &byte, byte ? 1 : 0);
}

void F_Ord(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, double(UTF8_PeekChar(Arg_GetString(args, 0))));
}

void F_StringLength(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, double(UTF8_Length(Arg_GetString(args, 0))));
}

// Counts bytes where string_length counts characters: a text of one two-byte UTF-8 character gives
// 2 here and 1 there.
void F_StringByteLength(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, double(std::strlen(Arg_GetString(args, 0))));
}

void F_StringSetByteAt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const char* text = Arg_GetString(args, 0);
  // Script positions start at 1. Widening before the subtraction keeps the smallest 32-bit value
  // from overflowing. For a 3-byte text, positions 1 to 3 become 0 to 2 and pass the check below.
  const int64_t index = int64_t(Arg_GetInt32(args, 1)) - 1;
  const int32_t byte = Arg_GetInt32(args, 2);
  const int64_t length = int64_t(std::strlen(text));
  if (index < 0 || index >= length) {
    // The result is set to the unchanged text before the error is raised.
    RValue_SetString(result, text);
    Runtime_Error("string_set_byte_at : index beyond end of string");
    return;
  }
  // The result is a NUL-terminated text, so a 0 written ends it there.
  char* copy = static_cast<char*>(MemAllocNoClear(size_t(length) + 1));
  if (!copy) {
    RValue_SetString(result, text);
    return;
  }
  // Copying length + 1 bytes brings the terminator along and fills the whole block, which is why
  // it was allocated without clearing.
  std::memcpy(copy, text, size_t(length) + 1);
  copy[index] = char(byte & 0xFF);
  // The block is handed over to the result, so it is not freed here.
  Builtin_TakeText(result, copy);
}

// A text held in a string record is walked through the record's cursor, so a
// script reading it position by position does not start over each time.
void F_StringCharAt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const char* text = Arg_GetString(args, 0);
  const int32_t pos = Arg_GetInt32(args, 1);
  if (const RefString* record = StringRecord(&args[0])) {
    bool ended = false;
    const char* p = TextCursor_Skip(record, int64_t(pos) - 1, &ended);
    // When the cursor ran off the end the length is 0, which makes the result empty. Otherwise the
    // length is that of the whole character at p.
    Builtin_SetText(result, p, ended ? 0 : UTF8_CharBytes(p));
    return;
  }
  const TextRange r = String_CharAt(text, pos);
  Builtin_SetText(result, text + r.offset, r.length);
}

void F_StringByteAt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const char* text = Arg_GetString(args, 0);
  const int32_t pos = Arg_GetInt32(args, 1);
  const RefString* record = StringRecord(&args[0]);
  if (!record) {
    RValue_SetReal(result, double(String_ByteAt(text, pos)));
    return;
  }
  // String_ByteAt's clamp, with the length the cursor keeps.
  const int64_t length = TextCursor_ByteLength(record);
  int64_t index = int64_t(pos) - 1;
  // The upper clamp comes before the lower one. With 5 bytes, position 9 gives index 8, then 4,
  // and position 0 gives -1, then 0. An empty text goes to -1 and back to 0, and the length test
  // below then answers 0.
  if (index > length - 1) index = length - 1;
  if (index < 0) index = 0;
  // The cast to uint8_t keeps bytes above 127 positive: 0xE9 reads as 233.
  RValue_SetReal(result, length == 0 ? 0.0 : double(uint8_t(text[index])));
}

void F_StringCopy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const char* text = Arg_GetString(args, 0);
  const int32_t pos = Arg_GetInt32(args, 1);
  const int32_t count = Arg_GetInt32(args, 2);
  const TextRange r = String_CopyRange(text, pos, count);
  Builtin_SetText(result, text + r.offset, r.length);
}

void F_StringDelete(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const char* text = Arg_GetString(args, 0);
  const int32_t pos = Arg_GetInt32(args, 1);
  const int32_t count = Arg_GetInt32(args, 2);
  const TextRange r = String_DeleteRange(text, pos, count);
  // The result is the bytes before the range followed by the bytes after it. For "abcdef" with
  // offset 1 and length 2 that is "a" and "def".
  TextBuilder out;
  out.Append(text, size_t(r.offset));
  out.Append(text + r.offset + r.length);
  out.SetResult(result);
}

void F_StringInsert(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const char* sub = Arg_GetString(args, 0);
  const char* text = Arg_GetString(args, 1);
  // The offset is in bytes and splits text in two around sub: "abc" with offset 1 and sub "X"
  // gives "aXbc". Note that sub is argument 0 and the text argument 1.
  const int64_t at = String_InsertOffset(text, Arg_GetInt32(args, 2));
  TextBuilder out;
  out.Append(text, size_t(at));
  out.Append(sub);
  out.Append(text + at);
  out.SetResult(result);
}

void Replace(RValue* result, RValue* args, bool all) {
  const char* text = Arg_GetString(args, 0);
  const char* sub = Arg_GetString(args, 1);
  const char* rep = Arg_GetString(args, 2);
  Builtin_TakeText(result, String_Replace(text, sub, rep, all));
}

void F_StringReplace(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  Replace(result, args, false);
}

void F_StringReplaceAll(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  Replace(result, args, true);
}

void F_StringRepeat(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const char* text = Arg_GetString(args, 0);
  const int32_t count = Arg_GetInt32(args, 1);
  char* repeated = String_Repeat(text, count);
  // Null means failure and is tested before Builtin_TakeText, so it can be reported instead of
  // passing for an empty repeat.
  if (!repeated) {
    // Past what a string may hold (or what memory gives): an error, never a
    // quiet empty text.
    RValue_SetString(result, "");
    Runtime_Error("string_repeat :: result too long: %d copies of a %lld-byte string", count,
                  static_cast<long long>(std::strlen(text)));
    return;
  }
  Builtin_TakeText(result, repeated);
}

// The trim family: which ends, and the built-in's own texts.
struct TrimKind {
  // Used only to build the "not an array" error. The other two messages are stored whole because
  // their spacing differs between the built-ins.
  const char* name;
  const char* countMessage;
  const char* listMessage;
  bool start;
  bool end;
};

constexpr TrimKind kTrim = {"string_trim", "string_trim :: function expects either 1 or 2 arguments",
                            "string_trim :: argument1 should be an array of strings", true, true};
constexpr TrimKind kTrimStart = {"string_trim_start", "string_trim_start:: function expects either 1 or 2 arguments",
                                 "string_trim_start :: argument1 should be an array of strings", true, false};
constexpr TrimKind kTrimEnd = {"string_trim_end", "string_trim_end :: function expects either 1 or 2 arguments",
                               "string_trim_end :: argument1 should be an array of strings", false, true};

void Trim(const TrimKind& kind, RValue* result, int32_t argc, RValue* args) {
  if (argc != 1 && argc != 2) {
    Runtime_Error("%s", kind.countMessage);
    return;
  }
  const char* text = Arg_GetString(args, 0);
  int64_t start = 0;
  // The bounds begin as the whole text, so an end that this kind does not trim keeps its bound.
  int64_t end = int64_t(std::strlen(text));
  if (argc == 1) {
    if (kind.start) start = String_TrimBlankStart(text);
    // Runs after the start trim because it needs that offset. For two blanks, "ab" and one blank,
    // start is 2 and end is 4, so 2 bytes are kept.
    if (kind.end) end = String_TrimBlankEnd(text, start);
  } else {
    RefArray* list = ArrayOf(&args[1]);
    if (RValue_GetKind(&args[1]) != VALUE_ARRAY) {
      Runtime_Error("%s :: argument %d is not an array", kind.name, 1);
      return;
    }
    if (kind.start) start = String_TrimStartSet(text, 0, list);
    // A start of -1 marks a bad list and must not be used as an offset, so the end scan is skipped
    // and the test below reports the error.
    if (start >= 0 && kind.end) end = String_TrimEndSet(text, start, list);
    if (start < 0 || end < 0) {
      Runtime_Error("%s", kind.listMessage);
      return;
    }
  }
  Builtin_SetText(result, text + start, end - start);
}

void F_StringTrim(BUILTIN_PARAMS) { Trim(kTrim, result, argc, args); }
void F_StringTrimStart(BUILTIN_PARAMS) { Trim(kTrimStart, result, argc, args); }
void F_StringTrimEnd(BUILTIN_PARAMS) { Trim(kTrimEnd, result, argc, args); }

// Splits into an array; delims as pointers and byte lengths.
void SplitInto(RValue* result, const char* text, const char* const* delims, const int64_t* lengths, int32_t count,
               bool removeEmpty, int64_t maxSplits) {
  std::vector<TextRange> pieces;
  struct Collect {
    const char* base;
    std::vector<TextRange>* pieces;
  } collect{text, &pieces};
  // Pieces are collected first so that SetPiecesResult knows their number and can size the array
  // once. The lambda captures nothing and gets its state through the user pointer, as a plain
  // callback must.
  String_SplitPieces(
      text, delims, lengths, count, removeEmpty, maxSplits,
      [](void* user, const char* piece, int64_t n) {
        auto* c = static_cast<Collect*>(user);
        // Turns the piece pointer into an offset from the text: in "a,b" split at the comma, the
        // second piece is offset 2, length 1.
        c->pieces->push_back({piece - c->base, n});
      },
      &collect);
  SetPiecesResult(result, text, pieces);
}

// An array holding argument 0 unchanged.
void SetWholeArgument(RValue* result, const RValue* value) {
  RefArray* array = RValue_InitArray(result);
  if (!array || !array->Resize(1)) return;
  // Copies the value itself and not its text, so a number passed as argument 0 stays a number
  // here, while pieces from SplitInto are strings.
  RValue_InitCopy(array->ElementAt(0), value);
}

// The optional remove-empty and max-splits arguments (indexes 2 and 3).
struct SplitOptions {
  bool removeEmpty = false;
  // The default is the largest 32-bit value, which in practice means no limit.
  int64_t maxSplits = 2147483647;
  bool maxGiven = false;

  SplitOptions(int32_t argc, RValue* args) {
    removeEmpty = argc > 2 && Arg_GetBool(args, 2);
    maxGiven = argc > 3;
    if (maxGiven) maxSplits = Arg_GetInt32(args, 3);
  }
  // A maximum of no splits gives the text whole.
  bool NoSplits() const { return maxGiven && maxSplits <= 0; }
};

void F_StringSplit(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const SplitOptions options(argc, args);
  const char* text = Arg_GetString(args, 0);
  const char* delim = Arg_GetString(args, 1);
  const int64_t length = int64_t(std::strlen(delim));
  // An empty delimiter has nothing to split at, so it gives the same one-element array as a
  // maximum of no splits.
  if (options.NoSplits() || length == 0) {
    SetWholeArgument(result, &args[0]);
    return;
  }
  // One delimiter is passed as a list of one, through the addresses of the two locals.
  SplitInto(result, text, &delim, &length, 1, options.removeEmpty, options.maxSplits);
}

void F_StringSplitExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const SplitOptions options(argc, args);
  const char* text = Arg_GetString(args, 0);
  if (RValue_GetKind(&args[1]) != VALUE_ARRAY) {
    // The result becomes an empty array before the error, so it is an array on this path too.
    RValue_InitArray(result);
    Runtime_Error("string_split_ext :: argument 1 is not an array");
    return;
  }
  if (options.NoSplits()) {
    SetWholeArgument(result, &args[0]);
    return;
  }
  RefArray* list = ArrayOf(&args[1]);
  TextList delims;
  const int32_t n = ArrayLength(list);
  for (int32_t i = 0; i < n; ++i) delims.Add(list->m_pElements, i);
  std::vector<int64_t> lengths;
  // The lengths run parallel to the delimiters by index. The pointer given to SplitInto is taken
  // after the last Add, since growing the list can move its storage.
  for (int32_t i = 0; i < n; ++i) lengths.push_back(int64_t(std::strlen(delims.Data()[i])));
  SplitInto(result, text, delims.Data(), lengths.data(), n, options.removeEmpty, options.maxSplits);
}

// Appends the texts of the array elements the range rule picks, with delim
// (when given) between them.
void AppendRange(TextBuilder* out, RefArray* array, int32_t argc, RValue* args, int32_t offsetIndex,
                 const char* delim) {
  const int32_t length = ArrayLength(array);
  // The offset sits at offsetIndex and the count right after it. Left out, they mean the whole
  // array from its start.
  const double offset = argc > offsetIndex ? Arg_GetReal(args, offsetIndex) : 0.0;
  const double count = argc > offsetIndex + 1 ? Arg_GetReal(args, offsetIndex + 1) : double(length);
  const ArrayWalk walk = Array_RangeWalk(length, offset, count);
  bool first = true;
  for (int64_t k = 0; k < walk.count; ++k) {
    // A backward walk with first 3 and count 2 visits indexes 3 and 2.
    const int64_t index = walk.backward ? walk.first - k : walk.first + k;
    if (index < 0 || index >= length) continue;  // the skipped step one past the end
    // The test uses a flag and not k == 0, because the first step may be skipped, and its
    // successor must then still go without a leading delimiter.
    if (!first && delim) out->Append(delim);
    first = false;
    out->Append(Arg_GetString(array->m_pElements, int32_t(index)));
  }
}

void F_StringConcat(BUILTIN_PARAMS) {
  if (argc <= 0) {
    Runtime_Error("string_concat :: needs at least 1 argument to operate on");
    return;
  }
  TextBuilder out;
  for (int32_t i = 0; i < argc; ++i) out.Append(Arg_GetString(args, i));
  out.SetResult(result);
}

void F_StringConcatExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (RValue_GetKind(&args[0]) != VALUE_ARRAY) {
    Runtime_Error("string_build_ext :: argument 0 is not an array");
    return;
  }
  TextBuilder out;
  // The optional offset and count are arguments 1 and 2 here. In F_StringJoinExt the delimiter
  // comes first and moves them to 2 and 3.
  AppendRange(&out, ArrayOf(&args[0]), argc, args, 1, nullptr);
  out.SetResult(result);
}

void F_StringJoin(BUILTIN_PARAMS) {
  if (argc < 2) {
    RValue_SetString(result, "");
    return;
  }
  const char* delim = Arg_GetString(args, 0);
  TextBuilder out;
  for (int32_t i = 1; i < argc; ++i) {
    // Delimiters go between texts only, so "," with "a" and "b" gives "a,b". An empty text still
    // gets its delimiters.
    if (i > 1) out.Append(delim);
    out.Append(Arg_GetString(args, i));
  }
  out.SetResult(result);
}

void F_StringJoinExt(BUILTIN_PARAMS) {
  if (argc < 2) {
    RValue_SetString(result, "");
    return;
  }
  const char* delim = Arg_GetString(args, 0);
  if (RValue_GetKind(&args[1]) != VALUE_ARRAY) {
    Runtime_Error("string_build_ext :: argument 1 is not an array");
    return;
  }
  TextBuilder out;
  AppendRange(&out, ArrayOf(&args[1]), argc, args, 2, delim);
  out.SetResult(result);
}

void F_StringForeach(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RValue* method = Arg_GetMethod(args, 1, Builtin_Object(self), Builtin_Object(other));
  // Without a method there is nothing to call, and no copy has been made yet that would need
  // freeing.
  if (!method) return;
  const char* text = Arg_GetString(args, 0);
  const int64_t characters = UTF8_Length(text);
  // Positions start at 1 and count characters, not bytes. By default the walk covers the whole
  // text from its first character.
  const int64_t pos = argc > 2 ? Arg_GetInt32(args, 2) : 1;
  const int64_t length = argc > 3 ? Arg_GetInt32(args, 3) : characters;
  const StringWalk walk = String_ForeachPlan(characters, pos, length);
  // The text may go away while the callback runs (a string argument whose
  // value the callback replaces), so the walk is over a private copy.
  const size_t bytes = std::strlen(text);
  char* copy = static_cast<char*>(MemAllocNoClear(bytes + 1));
  if (!copy) return;
  std::memcpy(copy, text, bytes + 1);
  auto call = [&](const char* at, int64_t position) {
    RValue callArgs[2];
    // The argument is put into a defined, undefined-kind state before Builtin_SetText writes to
    // it.
    callArgs[0].kind = VALUE_UNDEFINED;
    callArgs[0].flags = 0;
    callArgs[0].v64 = 0;
    Builtin_SetText(&callArgs[0], at, UTF8_CharBytes(at));
    callArgs[1].flags = 0;
    RValue_InitReal(&callArgs[1], double(position));
    RValue callResult;
    callResult.flags = 0;
    RValue_InitUndefined(&callResult);
    Method_CallValue(Builtin_Object(self), Builtin_Object(other), &callResult, method, 2, callArgs);
    // The callback's return value is dropped. It and the character text are freed after each call,
    // or a long walk would pile them up; the position is a plain real and holds nothing to free.
    RValue_Free(&callResult);
    RValue_Free(&callArgs[0]);
  };
  const char* cursor = UTF8_Skip(copy, walk.first);
  if (!walk.backward) {
    for (int64_t k = 0; k < walk.count; ++k) {
      // walk.first counts from 0 while the callback gets positions from 1, hence the + 1.
      call(cursor, walk.first + 1 + k);
      cursor = UTF8_NextChar(cursor);
    }
  } else {
    // The starts of the characters the backward steps reach: the last
    // count - 1 characters before the cursor, kept in a ring as the walk
    // passes them.
    const int64_t back = walk.count - 1 < walk.first ? walk.count - 1 : walk.first;
    std::vector<const char*> ring(size_t(back > 0 ? back : 0));
    int64_t passed = 0;
    // The back > 0 test also keeps the modulo below from dividing by zero.
    for (const char* p = copy; p < cursor && back > 0; p = UTF8_NextChar(p), ++passed) {
      ring[size_t(passed % back)] = p;
    }
    int64_t position = walk.first + 1;
    for (int64_t k = 0; k < walk.count; ++k) {
      call(cursor, position);
      // Stops when no remembered start is left, which also avoids a modulo by zero when back is 0,
      // as in a walk of one character.
      if (k >= back) break;
      // Reads the ring from newest to oldest. For "abcde" with first 4 and count 3, back is 2 and
      // passed ends at 4, leaving c in slot 0 and d in slot 1. The calls get e, then slot 3 % 2 =
      // 1 for d, then slot 2 % 2 = 0 for c.
      cursor = ring[size_t((passed - 1 - k) % back)];
      --position;
    }
  }
  MemFree(copy);
}

}  // namespace

// Entries with F_Call wrap a plain function, while the others read args themselves. Those with -1
// deal with a varying argument count in their own bodies, and the trim entries also check argc in
// Trim.
static const BuiltinFunctionEntry kStringBuiltins[] = {
    {"string", F_String, -1},
    {"string_ext", F_StringExt, 2},
    {"string_format", F_StringFormat, 3},
    {"chr", F_Chr, 1},
    {"ansi_char", F_AnsiChar, 1},
    {"ord", F_Ord, 1},
    {"string_length", F_StringLength, 1},
    {"string_byte_length", F_StringByteLength, 1},
    {"string_byte_at", F_StringByteAt, 2},
    {"string_set_byte_at", F_StringSetByteAt, 3},
    {"string_char_at", F_StringCharAt, 2},
    {"string_ord_at", F_Call<String_OrdAt>, 2},
    {"string_copy", F_StringCopy, 3},
    {"string_delete", F_StringDelete, 3},
    {"string_insert", F_StringInsert, 3},
    {"string_pos", F_Call<String_Pos>, 2},
    {"string_pos_ext", F_Call<String_PosExt>, 3},
    {"string_last_pos", F_Call<String_LastPos>, 2},
    {"string_last_pos_ext", F_Call<String_LastPosExt>, 3},
    {"string_count", F_Call<String_Count>, 2},
    {"string_replace", F_StringReplace, 3},
    {"string_replace_all", F_StringReplaceAll, 3},
    {"string_repeat", F_StringRepeat, 2},
    {"string_lower", F_Call<Lower>, 1},
    {"string_upper", F_Call<Upper>, 1},
    {"string_digits", F_Call<Digits>, 1},
    {"string_letters", F_Call<Letters>, 1},
    {"string_lettersdigits", F_Call<LettersDigits>, 1},
    {"string_hash_to_newline", F_Call<String_HashToNewline>, 1},
    {"string_trim", F_StringTrim, 1},
    {"string_trim_start", F_StringTrimStart, 1},
    {"string_trim_end", F_StringTrimEnd, 1},
    {"string_starts_with", F_Call<String_StartsWith>, 2},
    {"string_ends_with", F_Call<String_EndsWith>, 2},
    {"string_split", F_StringSplit, -1},
    {"string_split_ext", F_StringSplitExt, -1},
    {"string_join", F_StringJoin, -1},
    {"string_join_ext", F_StringJoinExt, -1},
    {"string_concat", F_StringConcat, -1},
    {"string_concat_ext", F_StringConcatExt, -1},
    {"string_foreach", F_StringForeach, -1},
};

void String_RegisterFunctions() {
  // The table has static storage, so it stays valid after this call returns.
  Function_AddTable(kStringBuiltins);
}
