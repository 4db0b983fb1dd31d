// The asynchronous dialog built-ins end to end on the scripted dialog back
// end: the request id at once, one dialog on screen at a time (oldest
// first), the answer taken by the message pump, and the asynchronous dialog
// event (Other 63) with its map at the next asynchronous pump.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "IO/IO_Dialogs.h"
#include "Dialog/scripted/Dialog_Scripted.h"
#include "Function/Function_Dialog.h"
#include "Graphics/Graphics_Window.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"
#include "objects/InstanceFixtures.h"
#include "support/CaptureConsoles.h"

namespace {

using objtest::Ev;
using objtest::InstanceTest;

// The entries of an event map that are there, "key=value" in the given order.
std::string MapText(int32_t map, const std::vector<const char*>& keys) {
  std::string out;
  const CDS_Map* m = DsMap_Get(map);
  if (!m) return "<no map>";
  for (const char* key : keys) {
    RValue k;
    k.flags = 0;
    RValue_InitString(&k, key);
    const DsMapEntry* e = m->Find(&k);
    RValue_Free(&k);
    if (!e) continue;
    out += out.empty() ? "" : " ";
    out += key;
    out += "=";
    if (RValue_GetKind(&e->m_value) == VALUE_STRING) {
      const char* t = RValue_GetCString(&e->m_value);
      out += std::string("\"") + (t ? t : "") + "\"";
    } else {
      char number[32];
      std::snprintf(number, sizeof number, "%g", e->m_value.val);
      out += number;
    }
  }
  return out;
}

class DialogEventsTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    int32_t id = -1;
    if (!Function_Find("show_message_async", &id)) Dialog_RegisterFunctions();
    ObjectChunkFields f;
    f.add("o_listener").events = {Ev(EVENT_OTHER, kAsyncEvent_Dialog, 0)};
    LoadObjects(f);
    Make(0);
    On(0, [this](CInstance*, CInstance*) {
      events.push_back(MapText(g_AsyncLoadMapIndex, {"id", "result", "value", "username", "password", "status"}));
    });
    auto backend = std::make_unique<DialogScripted>();
    dialogs = backend.get();
    InputQuery_SetBackend(std::move(backend));
    Window_SetCaption("Breakout");
  }
  void TearDown() override {
    Run_ClearDeferredCallbacks();
    InputQuery_SetBackend(nullptr);
    Window_SetCaption("");
    InstanceTest::TearDown();
  }

  double Call(const char* name, std::vector<std::string> args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<RValue> values(args.size());
    std::vector<RValue*> argv;
    for (size_t i = 0; i < args.size(); ++i) {
      values[i].flags = 0;
      RValue_InitString(&values[i], args[i].c_str());
      argv.push_back(&values[i]);
    }
    RValue result;
    result.flags = 0;
    RValue_InitUndefined(&result);
    Function_CallByIndex(nullptr, nullptr, &result, int32_t(argv.size()), id, argv.data());
    const double out = RValue_GetKind(&result) == VALUE_REAL ? result.val : -1;
    RValue_Free(&result);
    for (RValue& v : values) RValue_Free(&v);
    return out;
  }

  // One pass of the main loop's two pumps: window messages (the dialog on
  // screen takes its answer), then asynchronous results. The message pump
  // runs twice, as it may within one frame (waits pump messages too): an
  // answer waiting for its event must not be taken again.
  void Pumps() {
    InputQuery_Pump();
    InputQuery_Pump();
    AsyncRequest_Pump();
  }

  DialogScripted* dialogs = nullptr;
  std::vector<std::string> events;
};

// Three messages: one dialog at a time, oldest first; each OK delivers one
// event with its own id and status 1.
TEST_F(DialogEventsTest, ThreeMessagesShowOneAfterTheOtherEachWithItsOwnEvent) {
  const double a = Call("show_message_async", {"first"});
  const double b = Call("show_message_async", {"second"});
  const double c = Call("show_message_async", {"third"});
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(InputQuery_QueueLength(), 3);
  EXPECT_EQ(InputQuery_ShownId(), int32_t(a));
  ASSERT_EQ(dialogs->Shown().size(), 1u) << "only the oldest is on screen";
  Pumps();
  EXPECT_TRUE(events.empty()) << "no answer yet";

  std::vector<std::string> prompts;
  for (int round = 0; round < 3; ++round) {
    dialogs->QueueOk();
    Pumps();
  }
  for (const DialogRequest& r : dialogs->Shown()) prompts.push_back(r.prompt + "/" + r.caption);
  EXPECT_EQ(prompts, (std::vector<std::string>{"first/Breakout", "second/Breakout", "third/Breakout"}));
  const auto event = [](double id) { return "id=" + std::to_string(int(id)) + " status=1"; };
  EXPECT_EQ(events, (std::vector<std::string>{event(a), event(b), event(c)}));
  EXPECT_EQ(InputQuery_QueueLength(), 0);
  EXPECT_EQ(InputQuery_ShownId(), -1);
  EXPECT_EQ(AsyncRequest_Count(), 0);
}

// Text and question answers: the text, its number and the status; a question
// gives "1"/1 for Yes and ""/0 for No. get_integer_async is get_string_async.
TEST_F(DialogEventsTest, TextAndQuestionEventsCarryTheAnswerAndItsNumber) {
  struct Case {
    const char* builtin;
    bool ok;
    const char* typed;
    const char* event;
  };
  const Case cases[] = {
      {"get_string_async", true, "Ann", "result=\"Ann\" value=0 status=1"},
      {"get_integer_async", true, "12abc", "result=\"12abc\" value=12 status=1"},
      {"get_integer_async", true, "", "result=\"\" value=0 status=1"},
      {"get_string_async", false, "typed then cancelled", "result=\"\" value=0 status=0"},
      {"show_question_async", true, "", "result=\"1\" value=1 status=1"},
      {"show_question_async", false, "", "result=\"\" value=0 status=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.builtin) + (c.ok ? " OK" : " Cancel"));
    events.clear();
    const double id = Call(c.builtin, {"Prompt", "default"});
    DialogAnswer answer;
    answer.ok = c.ok;
    answer.text = c.typed;
    dialogs->QueueAnswer(answer);
    Pumps();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "id=" + std::to_string(int(id)) + " " + c.event);
  }
  EXPECT_EQ(dialogs->Shown().front().text, "default");
}

// A three-letter user name gives status 4, the typed password comes with it;
// an empty user name gives status 0, as does Cancel.
TEST_F(DialogEventsTest, LoginDeliversNameAndPasswordWithTheNamesLengthAsStatus) {
  struct Case {
    bool ok;
    const char* user;
    const char* password;
    const char* event;
  };
  const Case cases[] = {
      {true, "ann", "s3cr#t", "username=\"ann\" password=\"s3cr#t\" status=4"},
      {true, "ann", "", "username=\"ann\" password=\"\" status=4"},
      {true, "", "s3cret", "username=\"\" password=\"\" status=0"},
      {false, "ann", "s3cret", "username=\"\" password=\"\" status=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + (c.ok ? " OK" : " Cancel"));
    events.clear();
    const double id = Call("get_login_async", {"default user", "default password"});
    DialogAnswer answer;
    answer.ok = c.ok;
    answer.text = c.user;
    answer.password = c.password;
    dialogs->QueueAnswer(answer);
    Pumps();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "id=" + std::to_string(int(id)) + " " + c.event);
  }
  const DialogRequest& login = dialogs->Shown().front();
  EXPECT_EQ(login.kind, DialogKind::Login);
  EXPECT_EQ(login.caption, "Login");
  EXPECT_EQ(login.text, "default user");
}

// Once the map is made, the request's copy of the answer holds no password.
TEST_F(DialogEventsTest, TheLoginPasswordIsWipedOnceItsMapIsMade) {
  std::string dataAtEvent;
  HTTP_REQ_CONTEXT* record = nullptr;
  const double id = Call("get_login_async", {"ann", "default-secret"});
  for (int32_t n = 0; n < AsyncRequest_Count(); ++n) {
    if (AsyncRequest_At(n)->m_id == int32_t(id)) record = AsyncRequest_At(n);
  }
  ASSERT_NE(record, nullptr);
  On(0, [&](CInstance*, CInstance*) {
    auto* login = static_cast<DIALOG_REQ_CONTEXT*>(record);
    dataAtEvent.assign(login->m_pData, login->m_resultBytes);
    dataAtEvent += "|" + login->m_password;
    events.push_back(MapText(g_AsyncLoadMapIndex, {"password"}));
  });
  dialogs->QueueOk("ann", "typed-secret");
  Pumps();
  ASSERT_EQ(events, (std::vector<std::string>{"password=\"typed-secret\""}));
  EXPECT_EQ(dataAtEvent, std::string(std::string("ann#typed-secret").size(), '\0') + "|");
}

// A blocking dialog opened while an asynchronous one is on screen answers
// itself only: the open request keeps waiting for its own answer.
TEST_F(DialogEventsTest, ABlockingDialogDoesNotAnswerTheOpenRequest) {
  const double id = Call("get_string_async", {"Async prompt", "async default"});
  dialogs->QueueOk("blocking answer");
  int32_t fn = -1;
  ASSERT_TRUE(Function_Find("get_string", &fn));
  RValue args[2];
  for (RValue& v : args) v.flags = 0;
  RValue_InitString(&args[0], "Blocking prompt");
  RValue_InitString(&args[1], "");
  RValue* argv[2] = {&args[0], &args[1]};
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  Function_CallByIndex(nullptr, nullptr, &result, 2, fn, argv);
  EXPECT_STREQ(RValue_GetCString(&result), "blocking answer");
  RValue_Free(&result);
  for (RValue& v : args) RValue_Free(&v);

  Pumps();
  EXPECT_TRUE(events.empty()) << "the open request is still waiting";
  EXPECT_EQ(InputQuery_ShownId(), int32_t(id));
  dialogs->QueueOk("async answer");
  Pumps();
  EXPECT_EQ(events, (std::vector<std::string>{"id=" + std::to_string(int(id)) +
                                              " result=\"async answer\" value=0 status=1"}));
  ASSERT_EQ(dialogs->Shown().size(), 2u);
  EXPECT_EQ(dialogs->Shown()[0].prompt, "Async prompt");
  EXPECT_EQ(dialogs->Shown()[1].prompt, "Blocking prompt");
}

// Without a display every request ends at the next pumps, cancelled, with a
// line on the debug console: nothing waits.
TEST_F(DialogEventsTest, OnTheNullBackEndRequestsEndCancelled) {
  InputQuery_SetBackend(Dialog_CreateBackend(DialogBackendKind::Null));
  CaptureConsoles console;
  const double text = Call("get_string_async", {"Name?", "x"});
  const double message = Call("show_message_async", {"Hello"});
  for (int i = 0; i < 3; ++i) Pumps();
  EXPECT_EQ(events, (std::vector<std::string>{
                        "id=" + std::to_string(int(text)) + " result=\"\" value=0 status=0",
                        "id=" + std::to_string(int(message)) + " status=1",
                    }));
  EXPECT_NE(console.text.find("the text input \"Breakout\" is cancelled"), std::string::npos) << console.text;
}

}  // namespace
