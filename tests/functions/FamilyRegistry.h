// Checks of a built-in family's place in the registry, and a scope that lets a
// test register on an empty registry.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Function.h"
#include "Run/Run_StartUp.h"
#include "support/CaptureConsoles.h"

namespace familyregistry {

struct FamilyEntry {
  const char* name;
  int32_t argc;
};

// Empties the registry for the life of the object and puts the program's own
// back when it goes.
class SavedRegistry {
 public:
  SavedRegistry() {
    for (int32_t i = 0; i < Function_GetCount(); ++i) {
      Entry e{};
      Function_GetInfo(i, &e.name, &e.fn, &e.argc);
      m_saved.push_back(e);
    }
    Function_Free();
  }
  ~SavedRegistry() {
    Function_Free();
    for (const Entry& e : m_saved) Function_Add(e.name, e.fn, e.argc, 0);
  }
  SavedRegistry(const SavedRegistry&) = delete;
  SavedRegistry& operator=(const SavedRegistry&) = delete;

 private:
  struct Entry {
    const char* name;
    TBuiltinFunction fn;
    int32_t argc;
  };
  std::vector<Entry> m_saved;
};

// The family stands in the registry in one run, in its order, with its
// argument counts, and none of its names is registered anywhere else.
inline void ExpectFamilyContiguous(const FamilyEntry* family, size_t size) {
  const int32_t count = static_cast<int32_t>(size);
  int32_t first = -1;
  ASSERT_TRUE(Function_Find(family[0].name, &first));
  ASSERT_LE(first + count, Function_GetCount());
  for (int32_t i = 0; i < count; ++i) {
    const char* name = nullptr;
    TBuiltinFunction fn = nullptr;
    int32_t argc = 0;
    Function_GetInfo(first + i, &name, &fn, &argc);
    ASSERT_NE(name, nullptr) << "entry " << i;
    ASSERT_EQ(std::string(name), family[i].name) << "entry " << i;
    EXPECT_EQ(argc, family[i].argc) << name;
    EXPECT_NE(fn, nullptr) << name;
  }
  for (int32_t i = 0; i < Function_GetCount(); ++i) {
    if (i >= first && i < first + count) continue;
    const char* name = nullptr;
    Function_GetInfo(i, &name, nullptr, nullptr);
    for (size_t k = 0; k < size; ++k) EXPECT_NE(std::string(name ? name : ""), family[k].name) << "index " << i;
  }
}

// Runs start-up's registration on an empty registry (the registration labels
// go to a text console of their own) and puts the program's own registry back
// afterwards.
class StartUpRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_quiet = g_pQuietConsole;
    g_pQuietConsole = &m_labels;
    InitCSLFunctions();
  }
  void TearDown() override { g_pQuietConsole = m_quiet; }

 private:
  CaptureConsoles m_consoles;
  TextConsole m_labels;
  SavedRegistry m_registry;
  tagIConsole* m_quiet = nullptr;
};

}  // namespace familyregistry
