/*
 * Implements the ownership and lookup side of the extension records. Packages own files and
 * options, and files own functions, through unique_ptr lists, so a loader first sizes a list and
 * then fills the default items it gets back by position. Position lookups answer null outside the
 * list, while name lookups scan in stored order and stop at the first match.
 */
#include "Extension/Extension_Class.h"

#include <cstdio>
#include <cstring>

#include "Base/Base_Random.h"
#include "Code/Code_Runtime.h"

ExtText::~ExtText() { Mem_Free(m_text); }

void ExtText::Set(const char* text) {
  // The copy is taken before the old text is freed, so passing this object's own text works.
  char* copy = String_Duplicate(text);
  Mem_Free(m_text);
  m_text = copy;
}

bool ExtText::Equals(const char* text) const { return m_text && text && std::strcmp(m_text, text) == 0; }

CExtensionFunction::CExtensionFunction() {
  for (int32_t& k : m_argKinds) k = kExtensionArgNumber;
}

int32_t CExtensionFunction::GetArgKind(int32_t i) const {
  return i >= 0 && i < kExtensionMaxArgKinds ? m_argKinds[i] : kExtensionArgNumber;
}

void CExtensionFunction::SetArgKind(int32_t i, int32_t kind) {
  if (i >= 0 && i < kExtensionMaxArgKinds) m_argKinds[i] = kind;
}

namespace {

template <class T>
void ResizeOwned(std::vector<std::unique_ptr<T>>* items, int32_t n) {
  const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
  const size_t old = items->size();
  items->resize(count);
  // Items below the old count keep their address and contents; growing from 2 to 5 builds only
  // items 2, 3 and 4.
  for (size_t i = old; i < count; ++i) (*items)[i] = std::make_unique<T>();
}

template <class T>
T* ItemAt(const std::vector<std::unique_ptr<T>>& items, int32_t i) {
  return i >= 0 && static_cast<size_t>(i) < items.size() ? items[static_cast<size_t>(i)].get() : nullptr;
}

}  // namespace

bool CExtensionFile::IsScriptFile() const {
  const char* name = fileName.Get();
  if (!name) return false;
  const char* dot = std::strrchr(name, '.');
  // Only the three characters after the last dot are compared, case included: "a.csl2" matches,
  // "a.CSL" does not.
  return dot && std::strncmp(dot + 1, "csl", 3) == 0;
}

void CExtensionFile::SetFunctionCount(int32_t n) { ResizeOwned(&functions, n); }
CExtensionFunction* CExtensionFile::FunctionAt(int32_t i) const { return ItemAt(functions, i); }

CExtensionPackage::CExtensionPackage() {
  char text[32];
  std::snprintf(text, sizeof text, "temp%d", static_cast<int>(Random_Int(999)));
  identifier.Set(text);
}

void CExtensionPackage::SetFileCount(int32_t n) { ResizeOwned(&files, n); }
void CExtensionPackage::SetOptionCount(int32_t n) { ResizeOwned(&options, n); }
CExtensionFile* CExtensionPackage::FileAt(int32_t i) const { return ItemAt(files, i); }
CExtensionOption* CExtensionPackage::OptionAt(int32_t i) const { return ItemAt(options, i); }

CExtensionFunction* CExtensionPackage::FindFunction(const char* name) const {
  for (const auto& file : files) {
    for (const auto& fn : file->functions) {
      if (fn->name.Equals(name)) return fn.get();
    }
  }
  return nullptr;
}

CExtensionOption* CExtensionPackage::FindOption(const char* name) const {
  for (const auto& option : options) {
    if (option->name.Equals(name)) return option.get();
  }
  return nullptr;
}

bool CExtensionPackage::IsEngineOwned() const { return identifier.Equals("TanagerGames"); }
