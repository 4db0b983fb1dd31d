// Ini files: parsing, lookups, changes and write-back.
#include "Base/IniFile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// Blank characters of the parser; '#' and ';' start comments.
bool IsBlankChar(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == ';'; }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// SetValue treats this section as a command channel and stores nothing in it. The flush key with
// exactly the flush value writes the ini back at once; the compare is case-sensitive.
const char kSystemCommandSection[] = "SYSTEM_COMMAND";
const char kFlushKey[] = "INI_FILE_FLUSH";
const char kFlushValue[] = "NOW";

// Owned here: the open functions create it and IniFile_Close deletes it. Null means no ini is
// open, which the read, write and delete functions below report through ReportError.
IniFile* s_current = nullptr;
IniFileErrorHandler s_errorHandler = nullptr;

void ReportError(const char* text) {
  if (s_errorHandler) {
    s_errorHandler(text);
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
}

// A script value's display text for a number: NaN, inf and -inf by name,
// integral values without decimals, others with two.
std::string NumberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The largest double has 309 digits before the point, so sign, decimals and NUL still fit.
  char text[400];
  // The range test must come before the cast, since converting a double outside long long is
  // undefined. 3.0 gives "3", 2.5 gives "2.50", and 1e19 takes the second branch.
  if (value >= -9.2e18 && value <= 9.2e18 && static_cast<double>(static_cast<long long>(value)) == value)
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  else
    std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

IniFile::IniFile(const char* fileName) {
  if (fileName) {
    m_hasName = true;
    m_fileName = fileName;
  }
  Parse();
}

IniFile::IniFile() = default;

// Nothing is written here. Changes reach the file only through Serialise, which IniFile_Close
// calls before it deletes the object.
IniFile::~IniFile() = default;

// Parse does not empty m_sections, so a text handed to an object that already has sections is
// merged into them, and keys already present keep their values.
void IniFile::ParseText(const char* text) {
  m_text = text ? text : "";
  m_hasText = true;
  Parse();
}

// ---------------------------------------------------------------------------
// Parsing

bool IniFile::IsBlankAt(size_t position) const { return position < m_size && IsBlankChar(m_text[position]); }

// Besides moving the cursor this keeps m_line, which ReadKeyValue compares before and after the
// "=" to see whether a value follows on the same line. A comment counts as a line even when the
// text ends without a line end.
void IniFile::SkipBlanks() {
  while (IsBlankAt(m_position)) {
    char c = m_text[m_position];
    if (c == '#' || c == ';') {
      // A comment runs to the end of its line; the line end goes with it.
      while (m_position < m_size && !IsLineEnd(m_text[m_position])) ++m_position;
      if (m_position < m_size && m_text[m_position] == '\r') {
        ++m_position;
        if (m_position < m_size && m_text[m_position] == '\n') ++m_position;
      } else if (m_position < m_size && m_text[m_position] == '\n') {
        ++m_position;
      }
      ++m_line;
      continue;
    }
    // LF ends a line, and so does a CR that no LF follows (CR-only text).
    if (c == '\n' || (c == '\r' && (m_position + 1 >= m_size || m_text[m_position + 1] != '\n'))) ++m_line;
    ++m_position;
  }
}

// Moves to the next "[" and returns the text up to "]" untrimmed, so "[ a ]" is named " a ". With
// no bracket, or one never closed, the cursor goes to the end of the text, which also stops the
// loop in Parse.
std::optional<std::string> IniFile::ReadSectionHeader() {
  SkipBlanks();
  if (m_position >= m_size) return std::nullopt;
  if (m_text[m_position] != '[') {
    size_t open = m_text.find('[', m_position);
    if (open == std::string::npos) {
      m_position = m_size;
      return std::nullopt;
    }
    m_position = open;
  }
  size_t close = m_text.find(']', m_position + 1);
  if (close == std::string::npos) {
    m_position = m_size;
    return std::nullopt;
  }
  std::string name = m_text.substr(m_position + 1, close - m_position - 1);
  // The cursor stays on the header's line, so in "[a] k=1" the key k is still read.
  m_position = close + 1;
  return name;
}

// Null does not mean the end of the text: it also stands for a "[" ahead, a line without "=" and a
// key without a value. Parse tells these apart by looking at the cursor.
std::unique_ptr<IniKey> IniFile::ReadKeyValue() {
  SkipBlanks();
  if (m_position >= m_size || m_text[m_position] == '[') return nullptr;

  // The key name runs to the "=" of its line. A line without one is not a
  // key and is passed over, so it cannot swallow the lines after it.
  size_t equals = m_position;
  while (equals < m_size && m_text[equals] != '=' && !IsLineEnd(m_text[equals])) ++equals;
  if (equals >= m_size || m_text[equals] != '=') {
    // Left on the line end, which the next SkipBlanks consumes, so the parse moves on.
    m_position = equals;
    return nullptr;
  }
  size_t nameEnd = equals;
  while (nameEnd > m_position && IsBlankChar(m_text[nameEnd - 1])) --nameEnd;
  auto key = std::make_unique<IniKey>();
  key->name = m_text.substr(m_position, nameEnd - m_position);

  // A key needs its value on its own line.
  int line = m_line;
  m_position = equals + 1;
  SkipBlanks();
  // "a=" followed by a line end or a comment gives no key, while a quoted empty value does. At the
  // very end of the text "a=" is kept with an empty value, because no line was passed.
  if (m_line != line) return nullptr;

  // Quotes keep blanks, "#" and ";" in the value, and what follows the closing quote on the line
  // is dropped. There are no escapes; a missing closing quote ends the value at the line end.
  if (m_position < m_size && (m_text[m_position] == '"' || m_text[m_position] == '\'')) {
    char quote = m_text[m_position++];
    size_t start = m_position;
    while (m_position < m_size && m_text[m_position] != quote && !IsLineEnd(m_text[m_position])) ++m_position;
    key->value = m_text.substr(start, m_position - start);
    if (m_position < m_size && m_text[m_position] == quote) {
      ++m_position;
      while (m_position < m_size && !IsLineEnd(m_text[m_position])) ++m_position;
    }
    return key;
  }
  size_t start = m_position;
  // An unquoted value stops at a comment: "speed = 12 ; fast" gives "12" once the trailing blank
  // is trimmed.
  while (m_position < m_size && !IsLineEnd(m_text[m_position]) && m_text[m_position] != '#' &&
         m_text[m_position] != ';')
    ++m_position;
  size_t end = m_position;
  while (end > start && (m_text[end - 1] == ' ' || m_text[end - 1] == '\t')) --end;
  key->value = m_text.substr(start, end - start);
  return key;
}

// Call only for a name not yet in m_sections. For a known name emplace would keep the old entry,
// and the pointer returned would be to a destroyed section. Both callers look the name up first.
IniSection* IniFile::MakeSection(const std::string& name) {
  auto section = std::make_unique<IniSection>();
  section->name = name;
  section->id = m_nextSectionId++;
  IniSection* made = section.get();
  m_sections.emplace(name, std::move(section));
  return made;
}

IniSection* IniFile::EnterSection(const std::string& name) {
  auto found = m_sections.find(name);
  if (found == m_sections.end()) return MakeSection(name);
  // A repeated header: its keys join the earlier section of that name (the
  // first occurrence of a key still wins). It uses up an id all the same.
  ++m_nextSectionId;
  return found->second.get();
}

// Takes the text given to ParseText, or else loads the named file, preferring the save area to the
// bundle. A file that cannot be loaded leaves the object without new sections, and no error is
// raised.
void IniFile::Parse() {
  if (!m_hasText) {
    if (!m_hasName) return;
    const char* name = m_fileName.c_str();
    int size = 0;
    char* block = static_cast<char*>(LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &size)
                                                                   : LoadSave_ReadBundleFile(name, &size));
    if (!block) return;
    m_text.assign(block);  // up to the first NUL, like a text handed in
    MemoryManager_Free(block);
    m_hasText = true;
  } else {
    m_text.resize(std::strlen(m_text.c_str()));
  }
  m_size = m_text.size();
  m_position = 0;
  m_line = 0;
  // Skips a UTF-8 byte order mark. Left in place it would stop SkipBlanks at once, and a "["
  // inside a leading comment would then be taken for the first header.
  if (m_size > 2 && static_cast<unsigned char>(m_text[0]) == 0xEF && static_cast<unsigned char>(m_text[1]) == 0xBB)
    m_position = static_cast<unsigned char>(m_text[2]) == 0xBF ? 3 : 0;

  IniSection* current = nullptr;
  // Anything before the first header is passed over. Without a header the cursor is already at the
  // end and the loop does not run.
  if (auto header = ReadSectionHeader()) current = EnterSection(*header);
  while (m_position < m_size) {
    if (std::unique_ptr<IniKey> key = ReadKeyValue()) {
      if (current) {
        // A repeated key uses up an index too, although try_emplace then drops it: a=1, b=2, a=3
        // keeps a as 1 at its first place.
        key->index = current->keyCount++;
        std::string name = key->name;
        current->keys.try_emplace(std::move(name), std::move(key));
      }
      continue;
    }
    if (m_position < m_size && m_text[m_position] == '[') {
      auto header = ReadSectionHeader();
      if (!header) break;
      current = EnterSection(*header);
    }
  }

  // Only sections and keys survive the parse, so comments and layout of the source are not written
  // back. The swap releases the text's memory.
  std::string().swap(m_text);
  m_hasText = false;
  m_size = 0;
  m_position = 0;
}

// ---------------------------------------------------------------------------
// Lookups and changes

IniSection* IniFile::FindSection(const char* section) {
  if (!section) return nullptr;
  auto found = m_sections.find(section);
  return found == m_sections.end() ? nullptr : found->second.get();
}

// The key returned still belongs to its section; the pointer dies when the key, the section or the
// ini is deleted.
IniKey* IniFile::GetValue(const char* section, const char* key) {
  IniSection* s = FindSection(section);
  if (!s || !key) return nullptr;
  auto found = s->keys.find(key);
  return found == s->keys.end() ? nullptr : found->second.get();
}

bool IniFile::SetValue(const char* section, const char* key, const char* value) {
  // Set before the command test, so a flush writes a named file even if nothing else has changed.
  m_dirty = true;
  if (section && std::strcmp(section, kSystemCommandSection) == 0) {
    if (key && std::strcmp(key, kFlushKey) == 0 && value && std::strcmp(value, kFlushValue) == 0) Serialise();
    return true;
  }
  if (!section || !key) return false;
  const char* text = value ? value : "";
  if (IniKey* existing = GetValue(section, key)) {
    // The index is untouched, so the key keeps its place in the written text.
    existing->value = text;
    return true;
  }
  IniSection* s = FindSection(section);
  if (!s) s = MakeSection(section);
  auto made = std::make_unique<IniKey>();
  made->name = key;
  made->value = text;
  made->index = s->keyCount++;
  s->keys.emplace(made->name, std::move(made));
  return true;
}

bool IniFile::DeleteKey(const char* section, const char* key) {
  IniSection* s = FindSection(section);
  if (!s || !key) return false;
  auto found = s->keys.find(key);
  if (found == s->keys.end()) return false;
  // keyCount is not lowered, so indexes stay unique and a key added later still sorts last. A
  // section left without keys is still written as a bare header.
  s->keys.erase(found);
  m_dirty = true;
  return true;
}

bool IniFile::DeleteSection(const char* section) {
  if (!section) return false;
  auto found = m_sections.find(section);
  if (found == m_sections.end()) return false;
  m_sections.erase(found);
  m_dirty = true;
  return true;
}

// ---------------------------------------------------------------------------
// Write-back

std::string IniFile::Serialise(bool* writeOk) {
  if (writeOk) *writeOk = true;
  std::vector<const IniSection*> sections;
  sections.reserve(m_sections.size());
  size_t length = 0;
  for (const auto& entry : m_sections) {
    const IniSection* s = entry.second.get();
    sections.push_back(s);
    length += s->name.size() + 4;  // "[" name "]" CR LF
    for (const auto& k : s->keys) length += k.second->name.size() + k.second->value.size() + 5;  // ="" CR LF
  }
  // Ids and indexes grow in order of first appearance, so sorting by them restores the order of
  // the source. Gaps left by repeats or deletions do no harm.
  std::sort(sections.begin(), sections.end(), [](const IniSection* a, const IniSection* b) { return a->id < b->id; });

  std::string text;
  text.reserve(length);
  std::vector<const IniKey*> keys;
  for (const IniSection* s : sections) {
    text += '[';
    text += s->name;
    text += "]\r\n";
    keys.clear();
    for (const auto& k : s->keys) keys.push_back(k.second.get());
    std::sort(keys.begin(), keys.end(), [](const IniKey* a, const IniKey* b) { return a->index < b->index; });
    for (const IniKey* k : keys) {
      text += k->name;
      text += "=\"";
      text += k->value;
      text += "\"\r\n";
    }
  }

  // An ini opened from a string has no name, so its text is only returned.
  if (m_dirty && m_hasName) {
    bool written = text.size() <= static_cast<size_t>(INT_MAX) &&
                   LoadSave_WriteSaveFile(m_fileName.c_str(), text.data(), static_cast<int>(text.size()));
    if (!written) {
      // Stays changed: the next write-back tries again.
      if (writeOk) *writeOk = false;
      return text;
    }
  }
  m_dirty = false;
  return text;
}

// ---------------------------------------------------------------------------
// The current ini of the built-ins

void IniFile_SetErrorHandler(IniFileErrorHandler handler) { s_errorHandler = handler; }

IniFile* IniFile_GetCurrent() { return s_current; }

void IniFile_Open(const char* fileName) {
  if (!fileName || !fileName[0]) return;
  // The old ini is written back before the new one is read, so opening the same file again finds
  // its changes. A null or empty name returns earlier and leaves the current ini open.
  IniFile_Close();
  s_current = new IniFile(fileName);
}

void IniFile_OpenFromString(const char* text) {
  IniFile_Close();
  IniFile* ini = new IniFile();
  ini->ParseText(text);
  s_current = ini;
}

std::string IniFile_Close() {
  if (!s_current) return std::string();
  std::string text = s_current->Serialise();
  delete s_current;
  s_current = nullptr;
  return text;
}

std::optional<std::string> IniFile_ReadString(const char* section, const char* key, const char* defaultText) {
  if (!s_current) {
    ReportError("Trying to read from undefined INI file");
    return std::nullopt;
  }
  if (IniKey* found = s_current->GetValue(section, key)) return found->value;
  return std::string(defaultText ? defaultText : "");
}

std::optional<std::string> IniFile_ReadString(const char* section, const char* key, double defaultValue) {
  // The default goes through NumberText, so a missing key with default 0.456 reads as "0.46".
  return IniFile_ReadString(section, key, NumberText(defaultValue).c_str());
}

double IniFile_ReadReal(const char* section, const char* key, double defaultValue) {
  if (!s_current) {
    ReportError("Trying to read from undefined INI file");
    return defaultValue;
  }
  // The default covers only a missing key: atof gives 0 for a value that is not a number, and 12
  // for "12abc".
  if (IniKey* found = s_current->GetValue(section, key)) return std::atof(found->value.c_str());
  return defaultValue;
}

bool IniFile_WriteString(const char* section, const char* key, const char* value) {
  if (!s_current) {
    ReportError("Trying to write to undefined INI file");
    return false;
  }
  // SetValue's own result is not passed on; true here means that an ini was open.
  s_current->SetValue(section, key, value);
  return true;
}

bool IniFile_WriteReal(const char* section, const char* key, double value) {
  if (!s_current) {
    ReportError("Trying to write to undefined INI file");
    return false;
  }
  // The first call only measures, as "%f" can run to hundreds of characters. 2.5 is stored as
  // "2.500000", unlike the two decimals of NumberText.
  int n = std::snprintf(nullptr, 0, "%f", value);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(text.data(), text.size() + 1, "%f", value);
  s_current->SetValue(section, key, text.c_str());
  return true;
}

// An empty result means no ini is open, which callers can tell from false for a missing key.
std::optional<bool> IniFile_KeyExists(const char* section, const char* key) {
  if (!s_current) {
    ReportError("Trying to read from undefined INI file");
    return std::nullopt;
  }
  return s_current->GetValue(section, key) != nullptr;
}

std::optional<bool> IniFile_SectionExists(const char* section) {
  if (!s_current) {
    ReportError("Trying to read from undefined INI file");
    return std::nullopt;
  }
  return s_current->FindSection(section) != nullptr;
}

void IniFile_KeyDelete(const char* section, const char* key) {
  if (!s_current) {
    ReportError("Trying to change undefined INI file");
    return;
  }
  s_current->DeleteKey(section, key);
}

void IniFile_SectionDelete(const char* section) {
  if (!s_current) {
    ReportError("Trying to change undefined INI file");
    return;
  }
  s_current->DeleteSection(section);
}
