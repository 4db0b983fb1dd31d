// The script runtime: frames and call stacks, run-time errors as
// TGCSLException, suppression, calls of values, thrown values and the
// unhandled-exception report.
#include <string>
#include <vector>

#include "Base/Base_ErrorReport.h"
#include "Code/Code_Exception.h"
#include "Code/Code_Function.h"
#include "Code/Code_JS.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "Object/Object_Events.h"
#include "RuntimeTestSupport.h"

namespace {

// Carries the exit code out of the exit hook as a C++ exception, so a test can catch it and
// compare the code while the process goes on.
struct ExitCalled {
  int32_t code;
};
void ThrowOnExit(int32_t code) { throw ExitCalled{code}; }

class ScriptRuntimeTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Must be in place before a test reports an unhandled exception: the throw then unwinds
    // through Exception_ReportUnhandled into the test's own catch block.
    Runtime_SetExitHook(ThrowOnExit);
    ErrorContext_Reset();
  }
  void TearDown() override {
    // Frames are locals of the functions that push them, and the callstack test ends with two
    // still linked. Without this reset the head would point at dead stack memory in the next test.
    g_pScriptFrameHead = nullptr;
    Exception_Reset();
    Exception_ClearUnhandledHandler();
    // Tests force 0 (not loaded, errors are shown) or 1 (loaded, errors are thrown). Putting -1
    // back keeps that choice from leaking into the next test.
    Runtime_SetGameLoadedOverride(-1);
    Runtime_SetExitHook(nullptr);
    // InstalledHandlerDecidesTheExitCode ends with this flag still set; left that way, later tests
    // would see their errors swallowed.
    g_RuntimeSuppressErrors = false;
    g_RuntimePendingError = false;
    ErrorContext_Reset();
    RuntimeTest::TearDown();
  }

  // Returns a copy of the property's text. A null C string becomes an empty std::string, so
  // comparisons never build a string from a null pointer.
  static std::string Text(TGObjectBase* object, const char* name) {
    RValue v;
    v.flags = 0;
    RValue_InitUnset(&v);
    JS_GetProperty(object, &v, name);
    const char* s = RValue_GetCString(&v);
    return s ? s : "";
  }
  // Flattens a script array so that it can be compared in one expression. A value that is no array
  // gives an empty list. An element that is no string becomes "#" plus its number with six
  // decimals, so a real 0 reads "#0.000000".
  static std::vector<std::string> Strings(const RValue* array) {
    std::vector<std::string> out;
    if (RValue_GetKind(array) != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < array->pRefArray->m_length; ++i) {
      const RValue* e = &array->pRefArray->m_pElements[i];
      out.push_back(RValue_GetKind(e) == VALUE_STRING ? RValue_GetCString(e) : "#" + std::to_string(e->val));
    }
    return out;
  }
};

// Three nested compiled functions; the innermost raises an error.
RValue* Inner(CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
  ScriptFrame frame;
  ScriptFrame_Push(&frame, "csl_Script_inner", 0);
  // Replaces the 0 given at the push; the stack trace in the exception test expects this 7.
  frame.line = 7;
  // Once the game counts as loaded this throws and the explicit pop below is skipped. The guards
  // in Middle and Outer still run, and the exception test expects an empty frame list afterwards.
  Runtime_Error("bad thing %d", 42);
  ScriptFrame_Pop(&frame);
  return result;
}
RValue* Middle(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv) {
  ScriptFrame frame;
  ScriptFrame_Push(&frame, "csl_Script_middle", 3);
  // The pop sits in a destructor because Inner may leave by exception; a plain call after it would
  // then not run.
  struct Pop {
    ScriptFrame* f;
    ~Pop() { ScriptFrame_Pop(f); }
  } pop{&frame};
  return Inner(self, other, result, argc, argv);
}
RValue* Outer(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv) {
  ScriptFrame frame;
  // A line of -1 means no line is known: traces and callstacks print such a frame by its name
  // alone.
  ScriptFrame_Push(&frame, "csl_Object_o_ball_Step_0", -1);
  struct Pop {
    ScriptFrame* f;
    ~Pop() { ScriptFrame_Pop(f); }
  } pop{&frame};
  return Middle(self, other, result, argc, argv);
}

TEST_F(ScriptRuntimeTest, FramesStackAndUnstack) {
  ScriptFrame a, b;
  EXPECT_EQ(g_pScriptFrameHead, nullptr);
  ScriptFrame_Push(&a, "csl_Script_a", 0);
  ScriptFrame_Push(&b, "csl_Script_b", 4);
  EXPECT_EQ(g_pScriptFrameHead, &b);
  // The list is linked through the frames themselves, newest at the head, so popping b only has to
  // make its previous frame the head again.
  EXPECT_EQ(b.previous, &a);
  ScriptFrame_Pop(&b);
  EXPECT_EQ(g_pScriptFrameHead, &a);
  ScriptFrame_Pop(&a);
  EXPECT_EQ(g_pScriptFrameHead, nullptr);
}

TEST_F(ScriptRuntimeTest, DebugGetCallstackListsFramesInnermostFirst) {
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  F_DebugGetCallstack(&result, nullptr, nullptr, 0, nullptr);
  // With no frames pushed the array still holds its closing element, a real 0.
  EXPECT_EQ(Strings(&result), (std::vector<std::string>{"#0.000000"}));

  ScriptFrame a, b;
  ScriptFrame_Push(&a, "csl_Script_outer", -1);
  // This listing prints the stored line plus one, so 9 comes out as ":10". The exception's
  // stacktrace prints the stored number unchanged.
  ScriptFrame_Push(&b, "csl_Script_inner", 9);
  F_DebugGetCallstack(&result, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(Strings(&result), (std::vector<std::string>{"csl_Script_inner:10", "csl_Script_outer", "#0.000000"}));
  // The limit counts frames only: with 1 the array has two elements, the innermost frame and the
  // closing 0.
  RValue max = Real(1);
  F_DebugGetCallstack(&result, nullptr, nullptr, 1, &max);
  EXPECT_EQ(Strings(&result), (std::vector<std::string>{"csl_Script_inner:10", "#0.000000"}));
  // A negative limit acts as zero frames instead of meaning no limit, although both frames are
  // still linked.
  RValue negative = Real(-5);
  F_DebugGetCallstack(&result, nullptr, nullptr, 1, &negative);
  EXPECT_EQ(Strings(&result), (std::vector<std::string>{"#0.000000"}));
  RValue_Free(&result);
}

TEST_F(ScriptRuntimeTest, ErrorBecomesTGCSLExceptionOnceLoaded) {
  Runtime_SetGameLoadedOverride(1);
  EventContextScope running(5, 3, 0);  // the Step event of an object the test has no name for
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  // Without this flag the test would pass silently if Outer returned normally, since the checks
  // sit in the catch block.
  bool caught = false;
  try {
    Outer(nullptr, nullptr, &result, 0, nullptr);
  } catch (const TGCSLException& e) {
    caught = true;
    TGObjectBase* object = RValue_GetObject(&e.value);
    // Stops here on a value that holds no object, as the lines below read through the pointer.
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->m_pClassName, "TGCSLException");
    ASSERT_NE(object->m_pPrototype, nullptr);
    EXPECT_STREQ(object->m_pPrototype->m_pClassName, "[[TGCSLException]]");
    EXPECT_EQ(object->m_pPrototype->m_kind, OBJECT_KIND_PROTOTYPE);
    EXPECT_EQ(Text(object, "message"), "bad thing 42");
    // The message holds just the formatted text, while longMessage wraps it in a header built from
    // the running event. Object 5 has no name here, hence <undefined>.
    EXPECT_EQ(Text(object, "longMessage"),
              "ERROR in\naction number 1\nof  Step Event0\nfor object <undefined>:\n\n\nbad thing 42\n");
    EXPECT_EQ(Text(object, "script"), "csl_Script_inner");
    RValue line, trace;
    line.flags = trace.flags = 0;
    JS_GetProperty(object, &line, "line");
    EXPECT_EQ(RValue_GetKind(&line), VALUE_REAL);
    EXPECT_EQ(line.val, 0.0);
    JS_GetProperty(object, &trace, "stacktrace");
    EXPECT_EQ(Strings(&trace), (std::vector<std::string>{"csl_Script_inner (line 7)", "csl_Script_middle (line 3)",
                                                         "csl_Object_o_ball_Step_0"}));
  }
  EXPECT_TRUE(caught);
  // The frames popped on the way out.
  EXPECT_EQ(g_pScriptFrameHead, nullptr);
}

TEST_F(ScriptRuntimeTest, ErrorBeforeLoadIsShownAndLongMessagesAreCut) {
  Runtime_SetGameLoadedOverride(0);
  // Of 3,000 equal letters a run of 1,023 must appear and a run of 1,024 must not, which pins the
  // cut to one exact byte count.
  std::string longText(3000, 'x');
  Runtime_Error("%s", longText.c_str());
  const std::string shown = m_errors.Text();
  EXPECT_NE(shown.find(std::string(1023, 'x')), std::string::npos);
  EXPECT_EQ(shown.find(std::string(1024, 'x')), std::string::npos);
  std::string last;
  RValue v;
  Error_GetLast(&v);
  // The text belongs to v, so it is copied into last before v is freed.
  last = RValue_GetCString(&v);
  RValue_Free(&v);
  EXPECT_NE(last.find("ERROR in\naction number 1"), std::string::npos);
  EXPECT_TRUE(g_ErrorOccurred);
}

// A long message of letters of two, three and four bytes (a right-to-left
// line) is cut before the letter the 1,023rd byte falls in, wherever it
// falls: no part of a letter is left.
TEST_F(ScriptRuntimeTest, LongMessagesAreCutBeforeALetterNotInsideIt) {
  Runtime_SetGameLoadedOverride(0);
  for (const std::string letter : {"\xD7\x90" /* U+05D0 */, "\xEF\xBB\xBB" /* U+FEFB */,
                                   "\xF0\x9F\x98\x80" /* U+1F600 */}) {
    // Each padding shifts where the letters start and so which byte of a letter the limit hits.
    // With two-byte letters, no padding leaves 511 letters, 1,022 bytes, and one byte of padding
    // leaves 1 + 1,022 = 1,023 bytes.
    for (size_t pad = 0; pad < letter.size(); ++pad) {
      SCOPED_TRACE(std::to_string(letter.size()) + "-byte letters after " + std::to_string(pad) + " ASCII bytes");
      std::string message(pad, 'x');
      while (message.size() < 1100) message += letter;
      Runtime_Error("%s", message.c_str());
      RValue v;
      Error_GetLast(&v);
      const std::string last = RValue_GetCString(&v);
      RValue_Free(&v);
      // The last error begins with a header, so the message is located by its padding plus first
      // letter and then read up to the next line break.
      const size_t start = last.find(message.substr(0, pad) + letter);
      ASSERT_NE(start, std::string::npos) << last;
      const std::string shown = last.substr(start, last.find('\n', start) - start);
      EXPECT_EQ((shown.size() - pad) % letter.size(), 0u) << "a letter cut inside";
      // Less than one whole letter may be lost below the limit. Together with the remainder check
      // this proves that the cut takes no more than it has to.
      EXPECT_GT(shown.size(), 1023u - letter.size());
      EXPECT_LE(shown.size(), 1023u);
      EXPECT_EQ(message.compare(0, shown.size(), shown), 0);
      Error_ClearTerminating();
    }
  }
}

TEST_F(ScriptRuntimeTest, SuppressedErrorsOnlySetThePendingFlag) {
  Runtime_SetGameLoadedOverride(1);
  {
    // Suppression lasts as long as this object: Runtime_Error returns, sets the pending flag and
    // writes nothing. When the block ends the flag is false again, so the next error throws.
    RuntimeErrorSuppressor quiet;
    EXPECT_NO_THROW(Runtime_Error("ignored"));
    EXPECT_TRUE(g_RuntimePendingError);
  }
  EXPECT_FALSE(g_RuntimeSuppressErrors);
  EXPECT_TRUE(m_errors.Text().empty());
  EXPECT_THROW(Runtime_Error("now raised"), TGCSLException);
}

// --- calls -------------------------------------------------------------------

TGObjectBase* g_seenSelf = nullptr;
TGObjectBase* g_seenOther = nullptr;
// A count is never negative, so -1 shows that no call has been recorded yet.
int32_t g_seenArgc = -1;
// Notes who it was called on and with how many arguments, and answers 11 so a test can tell that
// the result came from here. The receivers are cast to TGObjectBase because the tests pass plain
// structs as instances.
RValue* Recorder(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue**) {
  g_seenSelf = reinterpret_cast<TGObjectBase*>(self);
  g_seenOther = reinterpret_cast<TGObjectBase*>(other);
  g_seenArgc = argc;
  RValue_SetReal(result, 11);
  return result;
}
// Built-ins take their arguments as one run of RValues, while compiled functions take an array of
// pointers. A dynamic call to this one therefore has to lay the values side by side first.
void SumBuiltin(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  double sum = 0;
  for (int32_t i = 0; i < argc; ++i) sum += args[i].val;
  RValue_SetReal(result, sum);
}

TEST_F(ScriptRuntimeTest, BoundMethodRunsWithItsOwnSelf) {
  TGObjectBase* a = NewStruct();
  TGObjectBase* b = NewStruct();
  TGObjectBase* other = NewStruct();
  RValue method;
  RValue_InitMethod(&method, Recorder, a);
  RValue result = Real(0);
  RValue arg = Real(1);
  RValue* argv[1] = {&arg};
  // The caller offers b as self, but the method is bound to a, and the binding wins. The other
  // instance is passed through as given.
  Method_CallDynamic(reinterpret_cast<CInstance*>(b), reinterpret_cast<CInstance*>(other), &result, 1, &method, argv);
  EXPECT_EQ(g_seenSelf, a);
  EXPECT_EQ(g_seenOther, other);
  EXPECT_EQ(g_seenArgc, 1);
  EXPECT_EQ(result.val, 11.0);

  RValue unbound;
  RValue_InitMethod(&unbound, Recorder, nullptr);
  // Returns 0 when the call was made and 1 when the value is not callable. An unbound method takes
  // the self offered here.
  EXPECT_EQ(Method_CallValueSelf(b, &result, &unbound, 0, nullptr), 0);
  EXPECT_EQ(g_seenSelf, b);
  RValue number = Real(3);
  EXPECT_EQ(Method_CallValueSelf(b, &result, &number, 0, nullptr), 1);
}

TEST_F(ScriptRuntimeTest, NumbersNameBuiltinsAndBadCalleesReport) {
  Runtime_SetGameLoadedOverride(0);
  Function_Add("runtime_test_sum", SumBuiltin, -1, 0);
  // Function_Add appends, so the newest built-in has the last index.
  const int32_t index = Function_GetCount() - 1;
  RValue callee = Real(index);
  RValue x = Real(2), y = Real(5);
  RValue* argv[2] = {&x, &y};
  RValue result = Real(0);
  Method_CallDynamic(nullptr, nullptr, &result, 2, &callee, argv);
  EXPECT_EQ(RValue_GetKind(&result), VALUE_REAL);
  EXPECT_EQ(result.val, 7.0);

  // The bad callees: a number past the last built-in, a number in the script id range that names
  // no script, a struct that is no method, and an asset reference.
  struct Case {
    RValue callee;
    std::string report;
  } cases[] = {
      {Real(Function_GetCount() + 50), "attempting to call invalid function with script index " +
                                           std::to_string(Function_GetCount() + 50)},
      {Real(100999), "attempting to call invalid function with script index 100999"},
      {Object(NewStruct()), "argument is not a method, unable to call"},
      {Real(0), ""},
  };
  RValue sprite;
  RValue_InitRef(&sprite, REFTYPE_ASSET_BASE | 1, 3);
  // Fills the fourth row here because RValue_InitRef has to build the reference in a variable
  // first.
  cases[3] = {sprite, "argument is not a method, unable to call"};
  for (Case& c : cases) {
    m_errors.Clear();
    // 99 is a marker: a call that fails must leave the caller's result as it was.
    RValue r = Real(99);
    Method_CallDynamic(nullptr, nullptr, &r, 0, &c.callee, nullptr);
    EXPECT_TRUE(m_errors.Contains(c.report)) << c.report << " / " << m_errors.Text();
    EXPECT_EQ(r.val, 99.0) << "the result stays untouched";
  }
  // Takes the test's built-in out of the table again, so indices in later tests do not depend on
  // it.
  Function_Free();
}

// --- thrown values -----------------------------------------------------------

TEST_F(ScriptRuntimeTest, ThrownValuesWithoutAHandler) {
  Runtime_SetGameLoadedOverride(0);
  RValue text;
  text.flags = 0;
  RValue_InitString(&text, "boom");
  Exception_Throw(&text);
  EXPECT_TRUE(m_errors.Contains("Unable to find a handler for exception boom\n")) << m_errors.Text();
  // No try record took the value, so there is no exception for a catch block to finish.
  EXPECT_FALSE(Exception_IsInterpretedPending());
  RValue_Free(&text);

  // An exception struct leaves as TGCSLException.
  RValue ex;
  char* texts[1] = {String_Duplicate("csl_Script_x (line 1)")};
  TGCSLException_Create(&ex, "m", "long", "csl_Script_x", 0, texts, 1);
  // The struct leaves as a C++ exception even though the game counts as not loaded, where the
  // plain string above was only reported.
  EXPECT_THROW(Exception_Throw(&ex), TGCSLException);

  // A ReferenceError names its message and carries a callstack.
  m_errors.Clear();
  JS_ThrowReferenceError("lhs of instanceof does not exist");
  EXPECT_TRUE(m_errors.Contains("Unable to find a handler for exception")) << m_errors.Text();
}

bool g_resumeAnswer = true;
int32_t g_resumedAt = -1;
// Records where execution would go on but resumes nothing, so the test itself makes the finish and
// unhook calls that script code would make.
bool Resume(const TryRecord*, int32_t offset) {
  g_resumedAt = offset;
  return g_resumeAnswer;
}

TEST_F(ScriptRuntimeTest, TryRecordsCatchFinishAndFinally) {
  Exception_SetResumeHook(Resume);
  RValue value = Real(5);

  // catch block: resumes at the catch offset, finish_catch clears the flag.
  Exception_TryHook(40, 80);
  // Both blocks exist, at 40 and 80; the catch offset is the one chosen. An offset of -1 marks a
  // block as absent.
  Exception_Throw(&value);
  EXPECT_EQ(g_resumedAt, 40);
  EXPECT_TRUE(Exception_IsInterpretedPending());
  Exception_FinishCatch();
  EXPECT_FALSE(Exception_IsInterpretedPending());
  Exception_TryUnhook();

  // finally only: resumes at the finally offset; finish_finally hands out the
  // exception after the outer record takes it.
  Exception_TryHook(12, -1);
  Exception_TryHook(-1, -1);  // neither block: skipped
  Exception_TryHook(-1, 60);
  Exception_Throw(&value);
  EXPECT_EQ(g_resumedAt, 60);
  // Removes the records at 60 and at -1, which leaves the outer one with its catch block at 12 as
  // the next to receive the exception.
  Exception_TryUnhook();
  Exception_TryUnhook();
  RValue result = Real(0);
  // The exception is still in flight after a finally block, so finishing it raises the value
  // again: the outer record resumes at 12 and result receives the 5.
  Exception_FinishFinally(&result);
  EXPECT_EQ(g_resumedAt, 12);
  EXPECT_EQ(result.val, 5.0);
  Exception_FinishCatch();
  Exception_TryUnhook();
  EXPECT_EQ(Exception_TryDepth(), 0);
  Exception_SetResumeHook(nullptr);
}

// --- unhandled exceptions ----------------------------------------------------

RValue* HandlerReturning3(CInstance*, CInstance*, RValue* result, int32_t argc, RValue** argv) {
  g_seenArgc = argc;
  // Keeps the object itself, so the test can check that the handler was given the very struct that
  // was reported.
  g_seenSelf = RValue_GetObject(argv[0]);
  RValue_SetReal(result, 3);
  return result;
}

TEST_F(ScriptRuntimeTest, UnhandledReportWithoutAHandler) {
  RValue ex;
  char* texts[2] = {String_Duplicate("csl_Script_b (line 2)"), String_Duplicate("csl_Script_a")};
  TGCSLException_Create(&ex, "msg", "LONG TEXT\n", "csl_Script_b", 0, texts, 2);
  // Starts at a code no report gives, so a report that never reaches the exit hook fails the check
  // below.
  int32_t code = -1;
  try {
    Exception_ReportUnhandled(&ex);
  } catch (const ExitCalled& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  const std::string rule(92, '#');
  // The long text brings its own line break, so the closing rule follows directly. Each trace line
  // gets one line, and a blank line ends the report.
  EXPECT_EQ(m_errors.Text(), "ERROR!!! :: " + rule + "\nLONG TEXT\n" + rule + "\ncsl_Script_b (line 2)\ncsl_Script_a\n\n");
}

TEST_F(ScriptRuntimeTest, InstalledHandlerDecidesTheExitCode) {
  RValue handler, previous;
  RValue_InitMethod(&handler, HandlerReturning3, nullptr);
  previous.flags = 0;
  RValue_InitUndefined(&previous);
  Exception_SetUnhandledHandler(&previous, &handler);
  EXPECT_EQ(RValue_GetKind(&previous), VALUE_UNDEFINED);
  RValue again;
  again.flags = 0;
  RValue_InitUndefined(&again);
  // The first argument receives the handler that was installed before: undefined the first time,
  // the same method now.
  Exception_SetUnhandledHandler(&again, &handler);
  EXPECT_EQ(RValue_GetObject(&again), RValue_GetObject(&handler));

  RValue bad = Object(NewStruct());
  Runtime_SetGameLoadedOverride(0);
  // A value that cannot be called is refused and the installed handler stays, as the exit code 3
  // further down confirms.
  Exception_SetUnhandledHandler(&again, &bad);
  EXPECT_TRUE(m_errors.Contains("argument needs to be callable"));

  RValue ex;
  TGCSLException_Create(&ex, "m", "l", "s", 0, nullptr, 0);
  int32_t code = -1;
  try {
    Exception_ReportUnhandled(&ex);
  } catch (const ExitCalled& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 3);
  EXPECT_EQ(g_seenArgc, 1);
  EXPECT_EQ(g_seenSelf, RValue_GetObject(&ex));
  EXPECT_TRUE(g_RuntimeSuppressErrors) << "errors stay suppressed after the handler ran";
}

TEST_F(ScriptRuntimeTest, StringHelpers) {
  char* a = String_Concat(nullptr, "abc");
  EXPECT_STREQ(a, "abc");
  char* b = String_Concat(a, "def");
  EXPECT_STREQ(b, "abcdef");
  // One null operand counts as empty text, but two nulls give null and not an empty string.
  EXPECT_EQ(String_Concat(nullptr, nullptr), nullptr);
  EXPECT_EQ(String_BoundedLength("abc", 2), 2u);
  EXPECT_EQ(String_BoundedLength("abc", 10), 3u);
  // Each concatenation returns a new block and leaves its operands alone, so a and b are freed
  // separately.
  Mem_Free(a);
  Mem_Free(b);
}

}  // namespace
