// Shared set-up for the value, array, object and collector tests: a fresh
// collector with a global object and a root container, the nursery emptied,
// array tracking on, and the consoles captured so that script errors can be
// checked.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_Nursery.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_RuntimeServices.h"
#include "support/CaptureConsoles.h"

class CaptureConsole : public TextConsole {
 public:
  bool Contains(const std::string& needle) const { return text.find(needle) != std::string::npos; }
  void Clear() { text.clear(); }
  const std::string& Text() const { return text; }

 protected:
  void Add(const char* line) override {
    std::string added = line;
    // A shown error report reads "ERROR!!! :: <heading>\n\n\n<message>\n\n": keep
    // the message line only.
    static const char kReport[] = "ERROR!!! :: ERROR in\n";
    const size_t body = added.find("\n\n\n");
    if (added.rfind(kReport, 0) == 0 && body != std::string::npos) {
      added = "ERROR!!! :: " + added.substr(body + 3);
      if (added.size() >= 2 && added.compare(added.size() - 2, 2, "\n\n") == 0) added.pop_back();
    }
    text += added;
  }
};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GC_FreeAll();
    Nursery_Shutdown();
    m_savedOutput = g_pOutputConsole;
    m_savedDebug = g_pDebugConsole;
    g_pOutputConsole = &m_errors;
    g_pDebugConsole = &m_debug;
    g_ArrayTracking = true;
    g_ArrayOwner = 0;
    g_GCActive = true;
    GC_SetEnabled(true);
    GC_SetThreadSetting(false);
    GC_SetTargetFrameTime(100);
    GC_SetClock(nullptr);
    GC_ClearEngineRootsProviders();

    // The world the loader makes: global object and root container in the
    // oldest generation, the global object a root of every cycle.
    GC_SetNewObjectGeneration(kGCOldestGeneration);
    m_global = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    g_GlobalObject = m_global;
    g_GCRootContainer = new GCObjectContainer();
    m_global->SetPropObject("@@ObjectContainer@@", g_GCRootContainer, 0);
    GC_RememberRoot(m_global);
    GC_SetNewObjectGeneration(0);
  }

  void TearDown() override {
    GC_FreeAll();
    Nursery_Shutdown();
    GC_SetClock(nullptr);
    GC_SetThreadSetting(false);
    g_ArrayTracking = true;
    g_ArrayOwner = 0;
    g_pOutputConsole = m_savedOutput;
    g_pDebugConsole = m_savedDebug;
  }

  // A plain struct with the struct prototype.
  static TGObjectBase* NewStruct() {
    RValue v;
    v.flags = 0;
    TGObjectBase* object = RValue_InitStruct(&v);
    Struct_InitObject(&v);
    return object;
  }

  static RValue Real(double x) {
    RValue v;
    v.flags = 0;
    RValue_InitReal(&v, x);
    return v;
  }
  static RValue Object(TGObjectBase* object) {
    RValue v;
    v.flags = 0;
    RValue_InitObject(&v, object);
    return v;
  }
  static RValue Unset() {
    RValue v;
    v.flags = 0;
    RValue_InitUnset(&v);
    return v;
  }

  // Stores value under name in object, as script code would.
  static void Store(TGObjectBase* object, const char* name, const RValue& value) {
    RValue* slot = object->FindOrAllocVarByName(name);
    GC_PushContainer(object);
    RValue_Assign(slot, &value);
    GC_PopContainers(1);
  }

  static bool IsLive(TGObjectBase* object) {
    for (int32_t i = 0; i < g_GCObjectTable.m_capacity; ++i) {
      if (g_GCObjectTable.m_pObjects[i] == object) return true;
    }
    return false;
  }

  TGObjectBase* m_global = nullptr;
  CaptureConsole m_errors;
  CaptureConsole m_debug;
  tagIConsole* m_savedOutput = nullptr;
  tagIConsole* m_savedDebug = nullptr;
};
