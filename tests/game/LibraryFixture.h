// Test support for the game's scripts library: the runtime with instances
// (objtest::InstanceTest), every built-in registered, the library's
// registrars run on the global object, and a context on the global object
// from which tests call scripts and methods as compiled code does.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_HelperServices.h"
#include "Code/Code_Object.h"
#include "Code/Code_Shared.h"
#include "Run/Run_StartUp.h"
#include "Variable/Variable_BuiltIn.h"
#include "library/Library.h"
#include "objects/InstanceFixtures.h"
#include "support/CaptureConsoles.h"

namespace librarytest {

class LibraryTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    if (g_BuiltinVariableCount == 0) Variable_BuiltIn_Init();
    if (Function_GetCount() == 0) {
      CaptureConsoles quiet;
      InitCSLFunctions();
    }
    CInstance* global = AsInstance(g_GlobalObject);
    for (PFUNC_Script registrar : Library_Registrars()) {
      RValue result;
      InitUndefined(&result);
      registrar(global, global, &result, 0, nullptr);
      RValue_Free(&result);
    }
    m_errors.Clear();
  }

  // The global object as self and other, as the registrars run.
  gs::Ctx Global() const { return gs::Ctx(AsInstance(g_GlobalObject), AsInstance(g_GlobalObject)); }
};

// Built-ins swapped for a recorder while the object lives: each call is
// logged as "name(arg,arg)" (arguments in their printed form) and answers
// the number set with Answer (undefined when none is set).
class BuiltinRecorder {
 public:
  explicit BuiltinRecorder(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      int32_t index = -1;
      if (!Function_Find(name, &index)) {
        ADD_FAILURE() << "no built-in " << name;
        continue;
      }
      TBuiltinFunction original = nullptr;
      Function_GetInfo(index, nullptr, &original, nullptr);
      m_saved.push_back({name, original});
      Function_Replace(name, Record);
    }
    Log().clear();
    Answers().clear();
  }
  ~BuiltinRecorder() {
    for (const auto& s : m_saved) Function_Replace(s.first, s.second);
    Log().clear();
    Answers().clear();
  }
  BuiltinRecorder(const BuiltinRecorder&) = delete;
  BuiltinRecorder& operator=(const BuiltinRecorder&) = delete;

  static std::vector<std::string>& Log() {
    static std::vector<std::string> s_log;
    return s_log;
  }
  static std::map<std::string, double>& Answers() {
    static std::map<std::string, double> s_answers;
    return s_answers;
  }
  static void Answer(const char* name, double value) { Answers()[name] = value; }
  // The log joined with "; ", cleared.
  static std::string Take() {
    std::string out;
    for (const std::string& line : Log()) out += (out.empty() ? "" : "; ") + line;
    Log().clear();
    return out;
  }

 private:
  static void Record(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const char* name = g_pCurrentBuiltin ? g_pCurrentBuiltin->name : "?";
    std::string line = std::string(name) + "(";
    for (int32_t i = 0; i < argc; ++i) line += (i ? "," : "") + RValue_ToText(&args[i]);
    Log().push_back(line + ")");
    auto answer = Answers().find(name);
    if (answer != Answers().end()) RValue_SetReal(result, answer->second);
  }
  std::vector<std::pair<const char*, TBuiltinFunction>> m_saved;
};

}  // namespace librarytest
