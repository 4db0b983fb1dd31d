// Test support for the game's scripts library: the runtime with instances
// (objtest::InstanceTest), every built-in registered, the library's
// registrars run on the global object, and a context on the global object
// from which tests call scripts and methods as compiled code does.
#pragma once

#include <gtest/gtest.h>

#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_Shared.h"
#include "Run/Run_StartUp.h"
#include "library/Library.h"
#include "objects/InstanceFixtures.h"
#include "support/CaptureConsoles.h"

namespace librarytest {

class LibraryTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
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

}  // namespace librarytest
