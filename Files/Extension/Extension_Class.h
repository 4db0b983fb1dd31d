// The extension package model: packages, their files (native libraries or
// script files), the functions each file declares and the typed options a
// package carries. Built once from the data file's EXTN chunk
// (Extension_Main.cpp) and read by the extension built-ins.
//
// Texts are owned copies (String_Duplicate); a null text stays null, which is
// not the same as an empty one (an empty initialisation name is skipped just
// like a missing one, but a missing name never matches a lookup).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// An owned, possibly null, NUL-terminated copy.
class ExtText {
 public:
  ExtText() = default;
  ~ExtText();
  ExtText(const ExtText&) = delete;
  ExtText& operator=(const ExtText&) = delete;

  void Set(const char* text);  // releases the old text, keeps a copy (null stays null)
  const char* Get() const { return m_text; }
  bool IsEmpty() const { return !m_text || !*m_text; }
  // Exact byte compare; a null text equals nothing.
  bool Equals(const char* text) const;

 private:
  char* m_text = nullptr;
};

constexpr int32_t kExtensionArgText = 1;
constexpr int32_t kExtensionArgNumber = 2;
constexpr int32_t kExtensionMaxArgKinds = 16;

class CExtensionFunction {
 public:
  CExtensionFunction();
  ExtText name;          // the name scripts use
  ExtText externalName;  // the symbol looked up in a native library
  int32_t callKind = 0;
  int32_t id = 0;        // 0 upward; the global function index is 500000 + id
  int32_t argCount = -1;
  int32_t returnKind = kExtensionArgNumber;

  // Kind of argument i: 1 text, 2 number; outside 0..15 reads 2 and stores nothing.
  int32_t GetArgKind(int32_t i) const;
  void SetArgKind(int32_t i, int32_t kind);

 private:
  int32_t m_argKinds[kExtensionMaxArgKinds];
};

class CExtensionFile {
 public:
  ExtText fileName;
  int32_t kind = 0;  // stored, not used
  ExtText initName;
  ExtText finalName;
  std::vector<std::unique_ptr<CExtensionFunction>> functions;

  // A file whose extension (after the last '.') begins with "csl" is a script
  // file whose functions are compiled scripts of the game; any other is a
  // native library.
  bool IsScriptFile() const;
  // Resizes to n (negative counts as 0), new positions get default functions.
  void SetFunctionCount(int32_t n);
  CExtensionFunction* FunctionAt(int32_t i) const;
};

class CExtensionOption {
 public:
  ExtText name;
  ExtText value;  // Base64 of the option's text
  int32_t kind = 0;  // 0 boolean, 1 number, 2 text
};

class CExtensionPackage {
 public:
  // Identifier "temp%d" with a random number below 999 (draws one number from
  // the game's generator).
  CExtensionPackage();

  ExtText name;
  ExtText version;
  ExtText identifier;
  ExtText fourth;  // kept, not read
  std::vector<std::unique_ptr<CExtensionFile>> files;
  std::vector<std::unique_ptr<CExtensionOption>> options;

  void SetFileCount(int32_t n);
  void SetOptionCount(int32_t n);
  CExtensionFile* FileAt(int32_t i) const;
  CExtensionOption* OptionAt(int32_t i) const;
  // First function (files in order, functions in order) of that exact name.
  CExtensionFunction* FindFunction(const char* name) const;
  // First option of that exact name.
  CExtensionOption* FindOption(const char* name) const;
  // Identifier "TanagerGames": left out of the native preparation and the ids.
  bool IsEngineOwned() const;
};
