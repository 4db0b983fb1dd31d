// Ini files: sections of key and value texts.
//
// An IniFile parses a file or a text, answers lookups, takes changes and
// writes itself back as text, into the save area when it came from a named
// file. Names and values are byte strings (UTF-8 passes through unchanged);
// lookups are exact and case-sensitive.
//
// The text form written back (the only one this code writes): for each
// section in creation order "[name]" CR LF, then for each of its keys in
// creation order name="value" CR LF; no blank lines, comments or byte-order
// mark.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct IniKey {
  std::string name;
  std::string value;
  int index = 0;  // the section's key count when the key was made
};

struct IniSection {
  std::string name;
  int id = 0;        // creation order
  int keyCount = 0;  // every key record given to the section, kept or not
  std::map<std::string, std::unique_ptr<IniKey>> keys;
};

class IniFile {
 public:
  // Reads the named file from the save area when it is there, else from the
  // bundle; a missing file gives an empty ini that keeps its name.
  explicit IniFile(const char* fileName);
  // An empty ini without a name (see ParseText).
  IniFile();
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Parses a copy of text (up to its first NUL) into this ini.
  void ParseText(const char* text);

  IniSection* FindSection(const char* section);
  // The key, whose value the caller reads; null when the section or key is missing.
  IniKey* GetValue(const char* section, const char* key);
  // Sets (or adds) a key. Section "SYSTEM_COMMAND" is a command channel:
  // key "INI_FILE_FLUSH" with value "NOW" writes the ini out at once.
  bool SetValue(const char* section, const char* key, const char* value);
  bool DeleteKey(const char* section, const char* key);
  bool DeleteSection(const char* section);

  // The text form. When something changed and the ini has a file name, the
  // text is also written as that file into the save area. *writeOk (when
  // given) is false only when such a write failed; the ini then stays marked
  // changed so that a later write-back tries again.
  std::string Serialise(bool* writeOk = nullptr);

  bool IsDirty() const { return m_dirty; }
  // The name given at construction; null for an ini built from a text.
  const char* FileName() const { return m_hasName ? m_fileName.c_str() : nullptr; }
  // Every section, in name order.
  const std::map<std::string, std::unique_ptr<IniSection>>& Sections() const { return m_sections; }

 private:
  void Parse();
  std::optional<std::string> ReadSectionHeader();
  std::unique_ptr<IniKey> ReadKeyValue();
  void SkipBlanks();
  bool IsBlankAt(size_t position) const;
  IniSection* EnterSection(const std::string& name);
  IniSection* MakeSection(const std::string& name);

  bool m_hasName = false;
  std::string m_fileName;
  // The text being parsed; freed when parsing ends.
  std::string m_text;
  bool m_hasText = false;
  size_t m_size = 0;
  size_t m_position = 0;
  int m_line = 0;
  std::map<std::string, std::unique_ptr<IniSection>> m_sections;
  int m_nextSectionId = 0;
  bool m_dirty = false;
};

// ---------------------------------------------------------------------------
// The current ini of the ini_* built-ins (one at a time). These are the
// operations the built-ins call; each that needs a current ini reports the
// error of its family through the error handler when there is none.

// How "Trying to read from undefined INI file" and its kin are reported. Null
// (the default) writes the text to stderr; start-up installs the script
// run-time error.
using IniFileErrorHandler = void (*)(const char* text);
void IniFile_SetErrorHandler(IniFileErrorHandler handler);

IniFile* IniFile_GetCurrent();
// ini_open: an empty name does nothing; otherwise the current ini is written
// back (when changed) and closed, and the named one becomes current.
void IniFile_Open(const char* fileName);
// ini_open_from_string: closes the current ini as IniFile_Close does and
// makes an ini parsed from text current.
void IniFile_OpenFromString(const char* text);
// ini_close: writes back the current ini (when changed), closes it and gives
// its text; the empty text when none is open.
std::string IniFile_Close();
// ini_read_string: the key's value, else the default. Nothing without a current ini.
std::optional<std::string> IniFile_ReadString(const char* section, const char* key, const char* defaultText);
// ini_read_string with a number as its default: the number's display text
// (integral numbers without decimals, others with two).
std::optional<std::string> IniFile_ReadString(const char* section, const char* key, double defaultValue);
// ini_read_real: the key's value read as a number (0 for text that is none);
// the default when the key is missing or no ini is current.
double IniFile_ReadReal(const char* section, const char* key, double defaultValue);
// ini_write_string, ini_write_real ("%f"): false when no ini is current.
bool IniFile_WriteString(const char* section, const char* key, const char* value);
bool IniFile_WriteReal(const char* section, const char* key, double value);
// ini_key_exists, ini_section_exists: nothing without a current ini.
std::optional<bool> IniFile_KeyExists(const char* section, const char* key);
std::optional<bool> IniFile_SectionExists(const char* section);
// ini_key_delete, ini_section_delete.
void IniFile_KeyDelete(const char* section, const char* key);
void IniFile_SectionDelete(const char* section);
