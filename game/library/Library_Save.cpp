// The save library: RC4 over lists of numbers, the text, list and file
// scripts it is built from, the enciphered save file (safe_save/safe_load)
// and the safe ini store over it.
//
// The save file is RC4(J ‖ sha1hex(J)) under the caller's key, J being the
// JSON text of the map with the device id and a 256-letter salt added. The
// store keeps one open map (global `_safe_ini`); opening loads the file,
// closing writes it back.
//
// Where this differs from the library it follows, and why:
// - list_to_file never deletes the old file first: the new bytes replace it
//   only once they are whole on disk (the save area's whole-file write, or
//   "<file>.tmp" renamed over it), so a failed write leaves the old file byte
//   for byte; it answers whether the file was replaced, and safe_save and
//   safe_ini_close answer false (with a debug line) when it was not.
// - A file whose digest checks but whose device id differs (an OS update, a
//   new monitor) loads, with a debug line; the next save stamps the current
//   id. A file without a device id is still refused (-3).
// - A file larger than any the game writes (64 KiB, some 60 times its
//   largest save) is refused by its size (-1, with a debug line) before it
//   is read or deciphered: deciphering megabytes would hold the start-up.
// - A file the store refuses is kept as "<file>.bad" (an atomic copy, with a
//   debug line) before the next close overwrites it.
// - safe_ini_read_real of an entry (or default) that is no number gives the
//   default as a number (or 0), with a debug line, instead of a fatal error.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Runtime.h"
#include "Support/Support_Data_Structures.h"
#include "library/Library.h"

namespace {

using gs::Value;

constexpr int32_t kDsTypeMap = 1;

gs::VarSite g_safeIni{"_safe_ini"};
gs::VarSite g_safeIniSep{"_safe_ini_sep"};
gs::VarSite g_htmlMode{"_safe_save_html5mode"};

// Built-ins by name, each site found once.
Value ListCreate(const gs::Ctx& c) { return c.Call(GS_FN("ds_list_create")); }
Value ListSize(const gs::Ctx& c, const Value& l) { return c.Call(GS_FN("ds_list_size"), l); }
Value ListGet(const gs::Ctx& c, const Value& l, const Value& i) { return c.Call(GS_FN("ds_list_find_value"), l, i); }
void ListAdd(const gs::Ctx& c, const Value& l, const Value& v) { c.Call(GS_FN("ds_list_add"), l, v); }
void ListDestroy(const gs::Ctx& c, const Value& l) { c.Call(GS_FN("ds_list_destroy"), l); }
Value MapCreate(const gs::Ctx& c) { return c.Call(GS_FN("ds_map_create")); }
Value MapGet(const gs::Ctx& c, const Value& m, const Value& k) { return c.Call(GS_FN("ds_map_find_value"), m, k); }
void MapSet(const gs::Ctx& c, const Value& m, const Value& k, const Value& v) { c.Call(GS_FN("ds_map_set"), m, k, v); }
void MapDelete(const gs::Ctx& c, const Value& m, const Value& k) { c.Call(GS_FN("ds_map_delete"), m, k); }
void MapDestroy(const gs::Ctx& c, const Value& m) { c.Call(GS_FN("ds_map_destroy"), m); }
Value Str(const gs::Ctx& c, const Value& v) { return c.Call(GS_FN("string"), v); }
Value Real(const gs::Ctx& c, const Value& v) { return c.Call(GS_FN("real"), v); }
Value StrLength(const gs::Ctx& c, const Value& s) { return c.Call(GS_FN("string_length"), s); }
Value CharAt(const gs::Ctx& c, const Value& s, const Value& i) { return c.Call(GS_FN("string_char_at"), s, i); }
Value FileExists(const gs::Ctx& c, const Value& f) { return c.Call(GS_FN("file_exists"), f); }
void DebugLine(const gs::Ctx& c, const Value& text) { c.Call(GS_FN("show_debug_message"), text); }
void ShowError(const gs::Ctx& c, const char* text, bool abort) { c.Call(GS_FN("show_error"), text, abort); }
bool IsUndefined(const gs::Ctx& c, const Value& v) { return c.Call(GS_FN("is_undefined"), v).Truth(); }

}  // namespace

// ---------------------------------------------------------------------------
// RC4 and the text and list scripts.

namespace {

// The state table as native bytes, for a key whose first (up to) 256
// elements are all whole numbers from 0 to 2^31 held as reals (what
// stringToList gives): on those the runtime's + and % give exactly these
// integer sums and remainders. False (nothing read past the check) for any
// other key, which takes the general form.
bool ScheduleNative(const gs::Ctx& c, const Value& key, const Value& m, uint8_t s[256]) {
  if (m.Kind() != VALUE_REAL || !(m.Real() >= 1) || m.Real() != static_cast<double>(static_cast<int32_t>(m.Real()))) {
    return false;
  }
  const int32_t length = std::min<int32_t>(m.Int(), 256);
  int32_t k[256];
  for (int32_t i = 0; i < length; ++i) {
    const Value v = ListGet(c, key, i);
    if (v.Kind() != VALUE_REAL) return false;
    const double x = v.Real();
    if (!(x >= 0 && x < 2147483648.0) || x != static_cast<double>(static_cast<int32_t>(x))) return false;
    k[i] = static_cast<int32_t>(x);
  }
  for (int32_t i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  int32_t j = 0;
  for (int32_t i = 0; i < 256; ++i) {
    j = static_cast<int32_t>((int64_t(j) + s[i] + k[i % length]) % 256);
    std::swap(s[i], s[j]);
  }
  return true;
}

}  // namespace

// Published RC4 (no keystream bytes dropped); each data element XOR the next
// keystream byte as 64-bit integers, so high bits of the data survive.
GS_SCRIPT(csl_Script_rc4, "csl_Script_rc4") {
  const Value data = a[0], key = a[1];
  const Value out = ListCreate(c);
  const Value m = ListSize(c, key), n = ListSize(c, data);
  uint8_t native[256];
  if (ScheduleNative(c, key, m, native)) {
    // The same steps on the native table; the data elements still convert
    // (and fail) as the runtime converts them.
    int32_t i = 0, j = 0;
    const auto next = [&]() {
      i = (i + 1) % 256;
      j = (j + native[i]) % 256;
      std::swap(native[i], native[j]);
      return native[(native[i] + native[j]) % 256];
    };
    CDS_List* const in = DsList_Get(data.Int());
    CDS_List* const to = DsList_Get(out.Int());
    if (in && to && n.Kind() == VALUE_REAL && n.Real() == in->Size()) {
      // Each element and its result straight through the lists: what
      // ds_list_find_value gives and ds_list_add keeps.
      for (int32_t k = 0; k < in->Size(); ++k) {
        const Value x = Value::Int64(Value::Copy(in->GetItem(k)).Int64Value() ^ next());
        to->Add(x.Raw());
      }
      return out;
    }
    for (Value k(0); k < n; ++k) {
      const uint8_t byte = next();
      ListAdd(c, out, Value::Int64(ListGet(c, data, k).Int64Value()) ^ Value::Int64(byte));
    }
    return out;
  }
  Value s = c.Call(GS_FN("array_create"), 256);
  for (int32_t i = 0; i < 256; ++i) s.SetAt(i, i);
  Value j(0);
  const Value k256(256);
  for (Value i(0); i < k256; ++i) {
    j = (j + s.At(i) + ListGet(c, key, i % m)) % k256;
    const Value swap = s.At(i);
    s.SetAt(i.Int(), s.At(j));
    s.SetAt(j.Int(), swap);
  }
  Value i(0);
  j = Value(0);
  for (Value k(0); k < n; ++k) {
    i = (i + Value(1)) % k256;
    j = (j + s.At(i)) % k256;
    const Value swap = s.At(i);
    s.SetAt(i.Int(), s.At(j));
    s.SetAt(j.Int(), swap);
    const Value t = (s.At(i) + s.At(j)) % k256;
    ListAdd(c, out, Value::Int64(ListGet(c, data, k).Int64Value()) ^ Value::Int64(s.At(t).Int64Value()));
  }
  return out;
}

namespace {

// A text all of whose characters are ASCII (no zero byte) into the new list
// `list` directly: each character's code, as string_char_at, ord and
// ds_list_set give it. False (nothing added) for any other text.
bool StringToListAscii(const Value& str, const Value& list) {
  if (str.Kind() != VALUE_STRING || !str.Raw()->pRefString) return false;
  const RefString* record = str.Raw()->pRefString;
  CDS_List* const to = DsList_Get(list.Int());
  if (!to || to->Size() != 0 || !record->Text()) return false;
  const auto* text = reinterpret_cast<const unsigned char*>(record->Text());
  const int32_t n = record->Length();
  for (int32_t k = 0; k < n; ++k) {
    if (text[k] == 0 || text[k] >= 0x80) return false;
  }
  for (int32_t k = 0; k < n; ++k) {
    const Value code(static_cast<int>(text[k]));
    to->Add(code.Raw());
  }
  return true;
}

}  // namespace

GS_SCRIPT(csl_Script_stringToList, "csl_Script_stringToList") {
  const Value str = a[0];
  const Value list = ListCreate(c);
  if (StringToListAscii(str, list)) return list;
  const Value n = StrLength(c, str);
  for (Value k(0); k < n; ++k) {
    c.Call(GS_FN("ds_list_set"), list, k, c.Call(GS_FN("ord"), CharAt(c, str, k + Value(1))));
  }
  return list;
}

GS_SCRIPT(csl_Script_listToString, "csl_Script_listToString") {
  const Value list = a[0];
  Value text("");
  const Value n = ListSize(c, list);
  for (Value k(0); k < n; ++k) text += c.Call(GS_FN("chr"), ListGet(c, list, k));
  return text;
}

// The separator follows each part but the last and stands once more before
// the last: ("_", a, b, c) gives a_b__c, ("_", a) gives _a.
GS_SCRIPT(csl_Script_strjoin, "csl_Script_strjoin") {
  const int32_t parts = a.Count() - 1;
  Value text("");
  if (parts < 1) return text;
  const Value sep = Str(c, a[0]);
  for (int32_t i = 1; i < parts; ++i) text = text + Str(c, a[i]) + sep;
  return text + sep + Str(c, a[parts]);
}

// The runs of characters that are not the delimiter; no run at all gives the
// whole text as the one element.
GS_SCRIPT(csl_Script_string_split, "csl_Script_string_split") {
  const Value str = a[0];
  const Value delim = a.Count() > 1 ? a[1] : Value(" ");
  Value result = c.Array({});
  int32_t run = 0;
  Value previous = delim;
  const Value n = StrLength(c, str);
  for (Value k(1); k <= n; ++k) {
    const Value ch = CharAt(c, str, k);
    if (ch != delim) {
      if (previous != delim) {
        result.SetAt(run, result.At(run) + ch);
      } else {
        result.SetAt(run, ch);
      }
    } else if (previous != delim) {
      ++run;
    }
    previous = ch;
  }
  if (run == 0) result.SetAt(0, str);
  return result;
}

// Letters a..z from irandom(25) in turn; those come out as whole numbers,
// so their letters are gathered as bytes and joined to the text in one go.
GS_SCRIPT(csl_Script_random_string, "csl_Script_random_string") {
  Value text("");
  std::string letters;
  const int64_t n = a[0].Int64Value();
  for (int64_t k = 0; k < n; ++k) {
    const Value r = c.Call(GS_FN("irandom"), 25);
    const double x = r.Kind() == VALUE_REAL ? r.Real() : -1;
    if (x >= 0 && x <= 25 && x == static_cast<double>(static_cast<int>(x))) {
      letters.push_back(static_cast<char>('a' + static_cast<int>(x)));
      continue;
    }
    if (!letters.empty()) text += Value(letters);
    letters.clear();
    text += c.Call(GS_FN("chr"), Value(97) + r);
  }
  if (!letters.empty()) text += Value(letters);
  return text;
}

GS_SCRIPT(csl_Script_file_text_read_all, "csl_Script_file_text_read_all") {
  const Value file = a[0];
  if (!FileExists(c, file).Truth()) {
    DebugLine(c, Value("Could not load file: ") + Str(c, file));
    return Value("");
  }
  const Value f = c.Call(GS_FN("file_text_open_read"), file);
  Value text("");
  while (!c.Call(GS_FN("file_text_eof"), f).Truth()) text += c.Call(GS_FN("file_text_readln"), f);
  c.Call(GS_FN("file_text_close"), f);
  return text;
}

namespace {

// A name and a non-empty list of numbers: the bytes go to the save area's
// whole-file write, which is what file_bin_open (mode 1), file_bin_write_byte
// (the low 8 bits of Arg_GetInt32) and file_bin_close end in, with the
// answer of whether the file is now in place. Empty for anything else, which
// takes the built-ins.
std::optional<bool> ListToFileDirect(const Value& file, const Value& list, const Value& n) {
  if (file.Kind() != VALUE_STRING || n.Kind() != VALUE_REAL || !(n.Real() >= 1)) return std::nullopt;
  CDS_List* const from = DsList_Get(list.Int());
  if (!from || n.Real() != from->Size()) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(from->Size()));
  for (int32_t k = 0; k < from->Size(); ++k) {
    const RValue* item = from->GetItem(k);
    const uint32_t kind = RValue_GetKind(item);
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_BOOL) return std::nullopt;
  }
  for (int32_t k = 0; k < from->Size(); ++k) bytes[k] = static_cast<uint8_t>(Arg_GetInt32(from->GetItem(k), 0) & 0xFF);
  return LoadSave_WriteSaveFile(RValue_GetCString(file.Raw()), bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace

// One byte per element (its low 8 bits); the file is replaced only once the
// new bytes are whole on disk. True when the file was replaced; otherwise the
// old file is as it was.
GS_SCRIPT(csl_Script_list_to_file, "csl_Script_list_to_file") {
  const Value file = a[0], list = a[1];
  const Value n = ListSize(c, list);
  if (const std::optional<bool> written = ListToFileDirect(file, list, n)) return Value(*written);
  // Through the built-ins: into "<file>.tmp", then, once that file is there
  // whole, renamed over the file.
  const Value temp = file + Value(".tmp");
  c.Call(GS_FN("file_delete"), temp);  // a stale one (deleting nothing is no error)
  const Value f = c.Call(GS_FN("file_bin_open"), temp, 1);
  if (f < Value(0)) return Value(false);
  for (Value k(0); k < n; ++k) c.Call(GS_FN("file_bin_write_byte"), f, ListGet(c, list, k));
  c.Call(GS_FN("file_bin_close"), f);
  // The close writes the temporary file whole (atomically) or not at all, and
  // a stale one was deleted above: a temporary file there to be renamed is
  // this one, complete. (The rename answers false when there is none.)
  if (!c.Call(GS_FN("file_rename"), temp, file).Truth()) {
    c.Call(GS_FN("file_delete"), temp);
    return Value(false);
  }
  return Value(true);
}

GS_SCRIPT(csl_Script_file_to_list, "csl_Script_file_to_list") {
  const Value file = a[0];
  const Value list = ListCreate(c);
  if (!FileExists(c, file).Truth()) return list;
  const Value f = c.Call(GS_FN("file_bin_open"), file, 0);
  if (f < Value(0)) return list;
  const Value size = c.Call(GS_FN("file_bin_size"), f);
  c.Call(GS_FN("file_bin_seek"), f, 0);
  for (Value k(0); k < size; ++k) ListAdd(c, list, c.Call(GS_FN("file_bin_read_byte"), f));
  c.Call(GS_FN("file_bin_close"), f);
  return list;
}

// iter(map, any): a new iterator [steps, size, key, map, value]; iter(it):
// true when it made the next entry current.
GS_SCRIPT(csl_Script_iter, "csl_Script_iter") {
  if (a.Count() >= 2) {
    const Value map = a[0];
    const Value first = c.Call(GS_FN("ds_map_find_first"), map);
    return c.Array({Value(0), c.Call(GS_FN("ds_map_size"), map), first, map, MapGet(c, map, first)});
  }
  Value it = a[0];
  if (!(it.At(0) < it.At(1))) return Value(false);
  if (it.At(0) != Value(0)) {
    const Value key = c.Call(GS_FN("ds_map_find_next"), it.At(3), it.At(2));
    it.SetAt(2, key);
    it.SetAt(4, MapGet(c, it.At(3), key));
  }
  it.SetAt(0, it.At(0) + Value(1));
  return Value(true);
}

GS_SCRIPT(csl_Script_iterkey, "csl_Script_iterkey") { return a[0].At(2); }
GS_SCRIPT(csl_Script_iterval, "csl_Script_iterval") { return a[0].At(4); }

// ---------------------------------------------------------------------------
// The save file.

GS_SCRIPT(csl_Script_safe_save, "csl_Script_safe_save") {
  const Value file = a[0], map = a[1], key = a[2];
  if (key == Value("")) {
    ShowError(c, "Safe Save: Encryption key must be provided.", false);
    return Value(false);
  }
  if (!c.Call(GS_FN("ds_exists"), map, kDsTypeMap).Truth()) {
    ShowError(c, "Safe Save: Data map doesn't exist", false);
    return Value(false);
  }
  MapSet(c, map, "_safeini_devID", c.Run(csl_Script_safe_device_id));
  MapSet(c, map, "_safeini_salt", c.Run(csl_Script_random_string, 256));
  const Value json = c.Call(GS_FN("json_encode"), map);
  MapDelete(c, map, "_safeini_devID");
  MapDelete(c, map, "_safeini_salt");
  const Value payload = json + c.Call(GS_FN("sha1_string_utf8"), json);
  const Value data = c.Run(csl_Script_stringToList, payload);
  const Value keyList = c.Run(csl_Script_stringToList, key);
  const Value cipher = c.Run(csl_Script_rc4, data, keyList);
  Value written(false);
  if (c.GlobalIfSet(g_htmlMode).Truth()) {
    // The text form goes through the same check-and-rename as the bytes.
    const Value temp = file + Value(".tmp");
    const Value f = c.Call(GS_FN("file_text_open_write"), temp);
    if (!(f < Value(0))) {
      c.Call(GS_FN("file_text_write_string"), f, c.Call(GS_FN("ds_list_write"), cipher));
      c.Call(GS_FN("file_text_close"), f);
      written = Value(FileExists(c, temp).Truth() && c.Call(GS_FN("file_rename"), temp, file).Truth());
    }
  } else {
    written = c.Run(csl_Script_list_to_file, file, cipher);
  }
  ListDestroy(c, cipher);
  ListDestroy(c, data);
  ListDestroy(c, keyList);
  if (!written.Truth()) DebugLine(c, Value("Safe Save: could not write ") + Str(c, file));
  return written;
}

namespace {

// The largest save the game writes holds its fifteen settings, the device
// id, the 256-letter salt and the digest: about 1 KiB (974 bytes with the
// first run's settings, 1049 with every setting a 23-digit number). A file
// of more than 64 KiB, some 60 times that, is no save of this game, and
// deciphering it would only hold the start-up: it is refused by its size
// before anything reads it.
constexpr int64_t kMaxSaveBytes = 64 * 1024;
// The text form holds each byte as one ds_list_write value of 24 hex digits
// (its kind and a 64-bit payload) after a header of a few.
constexpr int64_t kMaxSaveTextBytes = kMaxSaveBytes * 24 + 64;

// The size of the file file_bin_open(file, 0) would read (the save area's,
// else the bundle's), from the file system without reading it; -1 when
// neither has it or the name is no text.
int64_t SaveFileSize(const Value& file) {
  if (file.Kind() != VALUE_STRING) return -1;
  const char* name = RValue_GetCString(file.Raw());
  if (!name) return -1;
  char path[kLoadSave_PathSize];
  path[0] = 0;
  if (LoadSave_SaveFileExists(name)) {
    LoadSave_ResolveSavePath(path, sizeof path, name);
  } else if (LoadSave_BundleFileExists(name)) {
    LoadSave_ResolveBundlePath(path, sizeof path, name);
  }
  if (!path[0]) return -1;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(std::min<std::uintmax_t>(size, INT64_MAX));
}

}  // namespace

GS_SCRIPT(csl_Script_safe_load, "csl_Script_safe_load") {
  const Value file = a[0], key = a[1];
  if (!FileExists(c, file).Truth()) return MapCreate(c);
  const bool textForm = c.GlobalIfSet(g_htmlMode).Truth();
  const int64_t limit = textForm ? kMaxSaveTextBytes : kMaxSaveBytes;
  const int64_t size = SaveFileSize(file);
  if (size > limit) {
    DebugLine(c, Value("Safe Save: ") + Str(c, file) + Value(" is ") + Value(std::to_string(size)) +
                     Value(" bytes, more than any save (at most ") + Value(std::to_string(limit)) +
                     Value("); refused"));
    return Value(-1);
  }
  Value read;
  if (textForm) {
    read = ListCreate(c);
    c.Call(GS_FN("ds_list_read"), read, c.Run(csl_Script_file_text_read_all, file));
  } else {
    read = c.Run(csl_Script_file_to_list, file);
  }
  if (ListSize(c, read) < Value(40)) {
    ListDestroy(c, read);
    return Value(-1);
  }
  const Value keyList = c.Run(csl_Script_stringToList, key);
  const Value plain = c.Run(csl_Script_rc4, read, keyList);
  ListDestroy(c, keyList);
  ListDestroy(c, read);
  const Value text = c.Run(csl_Script_listToString, plain);
  ListDestroy(c, plain);
  const Value n = StrLength(c, text);
  const Value digest = c.Call(GS_FN("string_copy"), text, n - Value(39), 40);
  const Value json = c.Call(GS_FN("string_copy"), text, 1, n - Value(40));
  if (c.Call(GS_FN("sha1_string_utf8"), json).Text() != digest.Text()) return Value(-2);
  const Value map = c.Call(GS_FN("json_decode"), json);
  if (map == Value(-1)) return Value(-1);
  const Value stored = MapGet(c, map, "_safeini_devID");
  if (IsUndefined(c, stored)) {
    MapDestroy(c, map);
    return Value(-3);
  }
  if (stored != c.Run(csl_Script_safe_device_id)) {
    // Same key and an intact digest: the player's own file from before a
    // system update or a display change. Keep the progress.
    DebugLine(c, Value("Safe Save: ") + Str(c, file) + Value(" was written on another device id; loading it"));
  }
  MapDelete(c, map, "_safeini_devID");
  MapDelete(c, map, "_safeini_salt");
  return map;
}

GS_SCRIPT(csl_Script_safe_save_get_htmlmode, "csl_Script_safe_save_get_htmlmode") {
  if (a.Count() < 1) return c.GlobalIfSet(g_htmlMode);
  c.SetGlobal(g_htmlMode, Value(a[0].Truth()));
  return Value();
}

// ---------------------------------------------------------------------------
// The safe ini store.

GS_SCRIPT(csl_Script__safe_ini_init, "csl_Script__safe_ini_init") {
  c.SetGlobal(g_safeIni, Value());
  c.SetGlobal(g_safeIniSep, "_");
  c.SetGlobal(g_htmlMode, false);
  return Value();
}

GS_SCRIPT(csl_Script__safe_ini_end, "csl_Script__safe_ini_end") {
  if (!IsUndefined(c, c.GlobalIfSet(g_safeIni))) MapDestroy(c, c.GlobalIfSet(g_safeIni));
  c.SetGlobal(g_safeIni, Value());
  return Value();
}

GS_SCRIPT(csl_Script__safe_ini_is_loaded, "csl_Script__safe_ini_is_loaded") {
  if (!IsUndefined(c, c.GlobalIfSet(g_safeIni))) return Value(true);
  ShowError(c, "Safe INI file not loaded", false);
  return Value(false);
}

GS_SCRIPT(csl_Script__safe_ini_id, "csl_Script__safe_ini_id") {
  return Str(c, a[0]) + c.Global(g_safeIniSep) + Str(c, a[1]);
}

GS_SCRIPT(csl_Script__safe_ini_get_section, "csl_Script__safe_ini_get_section") {
  return c.Run(csl_Script_string_split, a[0], c.Global(g_safeIniSep)).At(0);
}

GS_SCRIPT(csl_Script__safe_ini_get_key, "csl_Script__safe_ini_get_key") {
  return c.Run(csl_Script_string_split, a[0], c.Global(g_safeIniSep)).At(1);
}

namespace {

bool IsLoaded(const gs::Ctx& c) { return c.Run(csl_Script__safe_ini_is_loaded).Truth(); }
Value Data(const gs::Ctx& c) { return MapGet(c, c.GlobalIfSet(g_safeIni), "data"); }
Value EntryName(const gs::Ctx& c, const gs::Args& a) { return c.Run(csl_Script__safe_ini_id, a[0], a[1]); }

// The separator may not stand in a section or key that is written.
bool NameAllowed(const gs::Ctx& c, const gs::Args& a) {
  const Value sep = c.Global(g_safeIniSep);
  if (c.Call(GS_FN("string_count"), sep, Str(c, a[0]) + Str(c, a[1])) > Value(0)) {
    c.Call(GS_FN("show_error"),
           Value("Safe Save INI: This character is not allowed in Section or Key names: ") + sep, true);
    return false;
  }
  return true;
}

}  // namespace

GS_SCRIPT(csl_Script_safe_ini_open, "csl_Script_safe_ini_open") {
  const Value file = a[0], key = a[1];
  // The global initialisation runs _safe_ini_init; a game started without it
  // (a test's) gets it here, once.
  if (c.GlobalIfSet(g_safeIniSep).IsUndefined()) c.Run(csl_Script__safe_ini_init);
  const Value store = MapCreate(c);
  Value result(true);
  MapSet(c, store, "file", file);
  MapSet(c, store, "key", key);
  Value data = c.Run(csl_Script_safe_load, file, key);
  if (data < Value(0)) {
    result = data;
    data = MapCreate(c);
  }
  if (!IsUndefined(c, MapGet(c, data, "__failure"))) {
    MapDestroy(c, data);
    data = MapCreate(c);
    result = Value(-1);
  }
  if (result != Value(true) && FileExists(c, file).Truth()) {
    // The refused file is overwritten at the next close: keep it first.
    const Value bad = file + Value(".bad");
    const bool kept = c.Call(GS_FN("file_copy"), file, bad) == Value(0);
    DebugLine(c, Value("Safe INI: ") + Str(c, file) + Value(" was refused (") + Str(c, result) +
                     (kept ? Value("); kept as ") + bad : Value("); it could not be kept as ") + bad));
  }
  c.Call(GS_FN("ds_map_add_map"), store, "data", data);
  if (!IsUndefined(c, c.GlobalIfSet(g_safeIni))) MapDestroy(c, c.GlobalIfSet(g_safeIni));
  c.SetGlobal(g_safeIni, store);
  return result;
}

GS_SCRIPT(csl_Script_safe_ini_close, "csl_Script_safe_ini_close") {
  if (!IsLoaded(c)) return Value(false);
  const Value store = c.GlobalIfSet(g_safeIni);
  const Value saved =
      c.Run(csl_Script_safe_save, MapGet(c, store, "file"), MapGet(c, store, "data"), MapGet(c, store, "key"));
  c.Run(csl_Script__safe_ini_end);
  if (!saved.Truth()) {
    DebugLine(c, "Safe INI: the store could not be saved");
    return Value(false);
  }
  return Value();
}

GS_SCRIPT(csl_Script_safe_ini_read_real, "csl_Script_safe_ini_read_real") {
  if (!IsLoaded(c)) return Value(false);
  Value v = MapGet(c, Data(c), EntryName(c, a));
  if (IsUndefined(c, v)) v = a[2];
  if (!gs::IsNumberLike(v)) {
    const Value name = EntryName(c, a);
    DebugLine(c, Value("Safe INI: ") + name + Value(" is not a number; the default is used"));
    return gs::IsNumberLike(a[2]) ? Real(c, a[2]) : Value(0);
  }
  return Real(c, v);
}

GS_SCRIPT(csl_Script_safe_ini_read_string, "csl_Script_safe_ini_read_string") {
  if (!IsLoaded(c)) return Value(false);
  Value v = MapGet(c, Data(c), EntryName(c, a));
  if (IsUndefined(c, v)) v = a[2];
  return Str(c, v);
}

GS_SCRIPT(csl_Script_safe_ini_write_real, "csl_Script_safe_ini_write_real") {
  if (!IsLoaded(c)) return Value(false);
  if (!NameAllowed(c, a)) return Value(false);
  MapSet(c, Data(c), EntryName(c, a), Real(c, a[2]));
  return Value();
}

GS_SCRIPT(csl_Script_safe_ini_write_string, "csl_Script_safe_ini_write_string") {
  if (!IsLoaded(c)) return Value(false);
  if (!NameAllowed(c, a)) return Value(false);
  MapSet(c, Data(c), EntryName(c, a), Str(c, a[2]));
  return Value();
}

GS_SCRIPT(csl_Script_safe_ini_key_exists, "csl_Script_safe_ini_key_exists") {
  if (!IsLoaded(c)) return Value(false);
  return Value(!IsUndefined(c, MapGet(c, Data(c), EntryName(c, a))));
}

GS_SCRIPT(csl_Script_safe_ini_key_delete, "csl_Script_safe_ini_key_delete") {
  if (!IsLoaded(c)) return Value(false);
  const Value data = Data(c);
  const Value name = EntryName(c, a);
  if (!IsUndefined(c, MapGet(c, data, name))) MapDelete(c, data, name);
  return Value();
}

GS_SCRIPT(csl_Script_safe_ini_section_exists, "csl_Script_safe_ini_section_exists") {
  if (!IsLoaded(c)) return Value(false);
  const Value it = c.Run(csl_Script_iter, Data(c), true);
  while (c.Run(csl_Script_iter, it).Truth()) {
    if (c.Run(csl_Script__safe_ini_get_section, c.Run(csl_Script_iterkey, it)) == a[0]) return Value(true);
  }
  return Value(false);
}

// The names are collected first and removed after the walk, so the walk
// never sees the map change under it.
GS_SCRIPT(csl_Script_safe_ini_section_delete, "csl_Script_safe_ini_section_delete") {
  if (!IsLoaded(c)) return Value(false);
  const Value data = Data(c);
  const Value names = ListCreate(c);
  const Value it = c.Run(csl_Script_iter, data, true);
  while (c.Run(csl_Script_iter, it).Truth()) {
    const Value name = c.Run(csl_Script_iterkey, it);
    if (c.Run(csl_Script__safe_ini_get_section, name) == a[0]) ListAdd(c, names, name);
  }
  const Value n = ListSize(c, names);
  for (Value k(0); k < n; ++k) MapDelete(c, data, ListGet(c, names, k));
  ListDestroy(c, names);
  return Value();
}

// ---------------------------------------------------------------------------
// Registrars. The store's file also runs _safe_ini_init: the global
// initialisation runs every registrar before the first room, and nothing else
// in the game calls it.

GS_SCRIPT(csl_GlobalScript_safe_save_scripts, "csl_GlobalScript_safe_save_scripts") {
  c.BindGlobal(GS_VAR("rc4"), csl_Script_rc4);
  c.BindGlobal(GS_VAR("stringToList"), csl_Script_stringToList);
  c.BindGlobal(GS_VAR("listToString"), csl_Script_listToString);
  c.BindGlobal(GS_VAR("strjoin"), csl_Script_strjoin);
  c.BindGlobal(GS_VAR("string_split"), csl_Script_string_split);
  c.BindGlobal(GS_VAR("random_string"), csl_Script_random_string);
  c.BindGlobal(GS_VAR("file_text_read_all"), csl_Script_file_text_read_all);
  c.BindGlobal(GS_VAR("list_to_file"), csl_Script_list_to_file);
  c.BindGlobal(GS_VAR("file_to_list"), csl_Script_file_to_list);
  c.BindGlobal(GS_VAR("iter"), csl_Script_iter);
  c.BindGlobal(GS_VAR("iterkey"), csl_Script_iterkey);
  c.BindGlobal(GS_VAR("iterval"), csl_Script_iterval);
  return Value();
}

GS_SCRIPT(csl_GlobalScript_safe_save, "csl_GlobalScript_safe_save") {
  c.BindGlobal(GS_VAR("safe_save"), csl_Script_safe_save);
  c.BindGlobal(GS_VAR("safe_load"), csl_Script_safe_load);
  c.BindGlobal(GS_VAR("safe_save_get_htmlmode"), csl_Script_safe_save_get_htmlmode);
  return Value();
}

GS_SCRIPT(csl_GlobalScript_safe_ini, "csl_GlobalScript_safe_ini") {
  c.BindGlobal(GS_VAR("safe_ini_open"), csl_Script_safe_ini_open);
  c.BindGlobal(GS_VAR("safe_ini_close"), csl_Script_safe_ini_close);
  c.BindGlobal(GS_VAR("safe_ini_read_real"), csl_Script_safe_ini_read_real);
  c.BindGlobal(GS_VAR("safe_ini_read_string"), csl_Script_safe_ini_read_string);
  c.BindGlobal(GS_VAR("safe_ini_write_real"), csl_Script_safe_ini_write_real);
  c.BindGlobal(GS_VAR("safe_ini_write_string"), csl_Script_safe_ini_write_string);
  c.BindGlobal(GS_VAR("safe_ini_key_exists"), csl_Script_safe_ini_key_exists);
  c.BindGlobal(GS_VAR("safe_ini_key_delete"), csl_Script_safe_ini_key_delete);
  c.BindGlobal(GS_VAR("safe_ini_section_exists"), csl_Script_safe_ini_section_exists);
  c.BindGlobal(GS_VAR("safe_ini_section_delete"), csl_Script_safe_ini_section_delete);
  c.BindGlobal(GS_VAR("_safe_ini_init"), csl_Script__safe_ini_init);
  c.BindGlobal(GS_VAR("_safe_ini_end"), csl_Script__safe_ini_end);
  c.BindGlobal(GS_VAR("_safe_ini_is_loaded"), csl_Script__safe_ini_is_loaded);
  c.BindGlobal(GS_VAR("_safe_ini_id"), csl_Script__safe_ini_id);
  c.BindGlobal(GS_VAR("_safe_ini_get_section"), csl_Script__safe_ini_get_section);
  c.BindGlobal(GS_VAR("_safe_ini_get_key"), csl_Script__safe_ini_get_key);
  c.Run(csl_Script__safe_ini_init);
  return Value();
}
