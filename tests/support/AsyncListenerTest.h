// A fixture for tests of asynchronous events as scripts receive them: the
// instance fixture with the consoles captured, one listener instance whose
// object runs a handler on one asynchronous event (Other <event>), built-in
// calls, and the event map read back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"
#include "functions/BuiltinFixture.h"
#include "objects/InstanceFixtures.h"
#include "support/CaptureConsoles.h"

namespace asynctest {

using EventMap = std::map<std::string, std::string>;

// Every key of the event map at `index`; numbers printed with "%.*g" at
// `digits` significant digits.
inline EventMap EventMapOf(int32_t index, int digits = 17) {
  EventMap out;
  const CDS_Map* m = DsMap_Get(index);
  if (!m) return out;
  m->ForEach([&](const DsMapEntry* e) {
    const char* key = RValue_GetCString(&e->m_key);
    if (RValue_GetKind(&e->m_value) == VALUE_STRING) {
      out[key ? key : ""] = RValue_GetCString(&e->m_value);
    } else {
      char number[32];
      std::snprintf(number, sizeof number, "%.*g", digits, e->m_value.val);
      out[key ? key : ""] = number;
    }
  });
  return out;
}

class AsyncListenerTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    // After the runtime fixture's own consoles, so that these see the lines.
    consoles = std::make_unique<CaptureConsoles>();
  }
  // Drops what is deferred and every buffer before the runtime goes.
  void TearDown() override {
    Run_ClearDeferredCallbacks();
    consoles.reset();
    BufferManager_FreeAll();
    InstanceTest::TearDown();
  }

  // Runs `registerFunctions` once in the process for each distinct callable
  // (each lambda has a type, and so a flag, of its own).
  template <class F>
  static void RegisterOnce(F registerFunctions) {
    static const bool registered = (registerFunctions(), true);
    (void)registered;
  }
  // Loads one object that runs `handler` on Other `event`, and makes its
  // instance.
  void Listen(int32_t event, objtest::Handler handler) {
    ObjectChunkFields f;
    f.add("o_listener").events = {objtest::Ev(EVENT_OTHER, event, 0)};
    LoadObjects(f);
    Make(0);
    On(0, std::move(handler));
  }

  builtintest::Value Call(const char* name, const std::vector<builtintest::Value>& args) {
    builtintest::Value result;
    builtintest::CallInto(name, args, &result);
    return result;
  }

  std::unique_ptr<CaptureConsoles> consoles;
};

}  // namespace asynctest
