// Values nested deep, through every built-in that walks a value's nesting: a
// table of depths (a few, the runtime's value depth, one more, 100,000) by
// walk. Each walk either follows the whole value, in work that grows with the
// value alone (the walks' work count, Code_ValueWalk.h, never a clock), or
// stops past kValueMaxDepth with its built-in's error; none overflows the
// stack. Cycles keep their warnings; a value deeper than the limit loses
// nothing quietly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Buffer/Buffer_ValueBinary.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Function.h"
#include "Code/Code_JS.h"
#include "Code/Code_Object.h"
#include "Code/Code_ValueText.h"
#include "Code/Code_ValueWalk.h"
#include "Debug/Debug_VariableRef.h"
#include "Run/Run_StartUp.h"
#include "Support/Support_Json.h"
#include "core/RuntimeTestSupport.h"
#include "functions/BuiltinFixture.h"
#include "functions/FamilyRegistry.h"
#include "support/TestPatience.h"

namespace deepvalues_test {
namespace {

using builtintest::CallInto;
using builtintest::Value;

constexpr int32_t L = kValueMaxDepth;

// The rows: shallow, at the limit, one past it, far past it (100,000; under
// the sanitizers 20,000, which reaches the same paths and overflowed their
// larger stack frames as surely).
std::vector<int32_t> Depths() {
  return {10, L, L + 1, testpatience::ShortRuns() ? 20000 : 100000};
}

// The work a walk may do for each level of a chain (values visited, set
// probes and text bytes of one level are a handful each): a walk whose work
// grows with the depth squared is far past this at the deepest row.
constexpr int64_t kWorkPerLevel = 64;

class DeepValues : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    m_quiet = g_pQuietConsole;
    g_pQuietConsole = &m_labels;
    InitCSLFunctions();
  }
  void TearDown() override {
    g_pQuietConsole = m_quiet;
    DebugView::VariableRef_FreeAll();
    RuntimeTest::TearDown();
  }

  Value Call(const char* name, const std::vector<Value>& args) {
    Value result;
    CallInto(name, args, &result);
    return result;
  }

  // A chain of `depth` arrays, each the only element of the one around it;
  // the innermost holds `innermost`.
  static Value ArrayChain(int32_t depth, double innermost = 1) {
    Value v(innermost);
    for (int32_t i = 0; i < depth; ++i) v = Value::Array({v});
    return v;
  }
  // A chain of `depth` plain structs, each the member "a" of the one around
  // it; with a toString, each struct has its own (a script's).
  static Value StructChain(int32_t depth, TGObjectBase* toString = nullptr) {
    Value v(1.0);
    for (int32_t i = 0; i < depth; ++i) {
      Value outer;
      TGObjectBase* object = RValue_InitStruct(outer.Raw());
      Struct_InitObject(outer.Raw());
      Store(object, "a", *v.Raw());
      if (toString) Store(object, "toString", Object(toString));
      v = outer;
    }
    return v;
  }
  // The arrays around the innermost value, and that value.
  static int32_t ChainDepth(const Value& v, double* innermost) {
    const RValue* at = v.Raw();
    int32_t depth = 0;
    while (RValue_GetKind(at) == VALUE_ARRAY && at->pRefArray && at->pRefArray->Length() == 1) {
      at = at->pRefArray->ElementAt(0);
      ++depth;
    }
    *innermost = RValue_GetKind(at) == VALUE_REAL ? at->val : -1;
    return depth;
  }

  static Value Obj(TGObjectBase* object) {
    Value v;
    RValue_InitObject(v.Raw(), object);
    return v;
  }

  // The walks' work while fn runs.
  template <typename F>
  static int64_t WorkOf(F&& fn) {
    const int64_t before = ValueWalk_Work();
    fn();
    return ValueWalk_Work() - before;
  }

  CaptureConsole m_labels;
  tagIConsole* m_quiet = nullptr;
  // The program's own registry (with the families the other tests' calls
  // register once) is kept aside while start-up's whole one serves here.
  struct OwnRegistryFirst {
    OwnRegistryFirst() { builtintest::RegisterOnce(); }
  } m_ownRegistryFirst;
  familyregistry::SavedRegistry m_registry;
};

// A struct's own toString, as a script writes it: "<" + string(self.a) + ">".
void AngleToString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
  auto* object = reinterpret_cast<TGObjectBase*>(self);
  Value member;
  if (const RValue* a = object ? object->FindVarByName("a") : nullptr) RValue_Assign(member.Raw(), a);
  Value text;
  CallInto("string", {member}, &text);
  RValue_SetString(result, ("<" + text.Text() + ">").c_str());
}

// string() and show_debug_message of arrays and of structs with the default
// toString write the whole value at every depth, and the text's work is that
// of the text; a struct's own toString is a script call, refused past the
// depth with the error.
TEST_F(DeepValues, TextOfAnyDepth) {
  TGObjectBase* own = JS_CreateBuiltinFunction(AngleToString, 0, false);
  Store(m_global, "own", Object(own));
  for (int32_t depth : Depths()) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    std::string want;
    for (int32_t i = 0; i < depth; ++i) want += "[ ";
    want += "7";
    for (int32_t i = 0; i < depth; ++i) want += " ]";
    const Value array = ArrayChain(depth, 7);
    std::string got;
    const int64_t work = WorkOf([&] { got = Call("string", {array}).Text(); });
    EXPECT_TRUE(got == want) << "text of " << got.size() << " bytes, expected " << want.size();
    EXPECT_LE(work, kWorkPerLevel * depth);

    m_errors.Clear();
    Call("show_debug_message", {array});
    EXPECT_EQ(m_errors.Text().size(), want.size() + 1);  // and its newline

    const Value plain = StructChain(depth);
    const int64_t structWork = WorkOf([&] { got = Call("string", {plain}).Text(); });
    EXPECT_EQ(got.size(), size_t(depth) * 8 + 1);  // "{ a : " and " }" a level
    EXPECT_EQ(got.substr(0, 12), "{ a : { a : ");
    EXPECT_LE(structWork, kWorkPerLevel * depth);
    EXPECT_EQ(ValueText_NestingDepth(), 0);
    EXPECT_EQ(VisitedSet_Count(), 0);

    // A chain of structs with their own toString: the deepest row would stop
    // where the L + 1 row does.
    if (depth > L + 1) continue;
    m_errors.Clear();
    const Value scripted = StructChain(depth, own);
    got = Call("string", {scripted}).Text();
    const int32_t called = depth <= L ? depth : L;
    EXPECT_EQ(got, std::string(size_t(called), '<') + (depth <= L ? "1" : "") + std::string(size_t(called), '>'));
    EXPECT_EQ(m_errors.Contains("STRING argument nested deeper than 1000 levels"), depth > L) << m_errors.Text();
    EXPECT_EQ(ValueText_NestingDepth(), 0);
    EXPECT_EQ(VisitedSet_Count(), 0);
  }
}

// Cycles keep their warnings at any depth: an array that holds the array
// the deepest row's levels around it, and a struct that names itself.
TEST_F(DeepValues, CyclesStayWarnings) {
  const int32_t levels = Depths().back();
  Value top = Value::Array({Value(1.0)});
  Value inner = top;
  for (int32_t i = 0; i < levels; ++i) inner = Value::Array({inner});
  GC_PushContainer(top.Raw()->pRefArray->m_pOwnerObject);
  RValue_Assign(top.Raw()->pRefArray->ElementAt(0), inner.Raw());  // the chain comes back to its top
  GC_PopContainers(1);
  const std::string text = Call("string", {top}).Text();
  EXPECT_NE(text.find("[ \"Warning: recursive array found\" ]"), std::string::npos);
  EXPECT_EQ(text.size(), size_t(levels + 1) * 4 + 32);
  // The binary form writes the place where the cycle closes as undefined,
  // with no error, and reads back as the chain ending there.
  m_errors.Clear();
  IBuffer buffer(0, eBuffer_Grow, 1);
  EXPECT_TRUE(RValue_WriteToBuffer(top.Raw(), &buffer));
  EXPECT_EQ(m_errors.Text(), "");
  buffer.Seek(eBufferSeek_Start, 0);
  Value back;
  ASSERT_TRUE(RValue_ReadFromBuffer(back.Raw(), &buffer));
  double innermost = 0;
  EXPECT_EQ(ChainDepth(back, &innermost), levels + 1);
  EXPECT_EQ(innermost, -1) << "the innermost place is undefined";
  GC_PushContainer(top.Raw()->pRefArray->m_pOwnerObject);
  RValue_Assign(top.Raw()->pRefArray->ElementAt(0), Value(1.0).Raw());  // broken again
  GC_PopContainers(1);
  // array_equals of two arrays that each hold themselves: the same shape.
  Value a = Value::Array({Value(1.0)});
  Value b = Value::Array({Value(1.0)});
  for (Value* v : {&a, &b}) {
    GC_PushContainer(v->Raw()->pRefArray->m_pOwnerObject);
    RValue_Assign(v->Raw()->pRefArray->ElementAt(0), v->Raw());
    GC_PopContainers(1);
  }
  EXPECT_EQ(Call("array_equals", {a, b}).Number(), 1.0);

  const Value loop = StructChain(1);
  Store(loop.Raw()->pObj, "me", *loop.Raw());
  const std::string text2 = Call("string", {loop}).Text();
  EXPECT_TRUE(text2 == "{ a : 1, me : \"Warning: recursive struct found\" }" ||
              text2 == "{ me : \"Warning: recursive struct found\", a : 1 }")
      << text2;
  EXPECT_EQ(VisitedSet_Count(), 0);
}

// The binary form a save is made of: written and read back at every depth,
// the innermost value intact, in work linear in the depth.
TEST_F(DeepValues, BinaryFormRoundTripsAnyDepth) {
  for (int32_t depth : Depths()) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const Value array = ArrayChain(depth, 5);
    IBuffer buffer(0, eBuffer_Grow, 1);
    bool written = false;
    const int64_t writeWork = WorkOf([&] { written = RValue_WriteToBuffer(array.Raw(), &buffer); });
    ASSERT_TRUE(written);
    EXPECT_EQ(buffer.GetUsedSize(), depth * 8 + 12);
    buffer.Seek(eBufferSeek_Start, 0);
    Value back;
    bool read = false;
    const int64_t readWork = WorkOf([&] { read = RValue_ReadFromBuffer(back.Raw(), &buffer); });
    ASSERT_TRUE(read) << m_errors.Text();
    double innermost = 0;
    EXPECT_EQ(ChainDepth(back, &innermost), depth);
    EXPECT_EQ(innermost, 5.0);
    EXPECT_LE(writeWork + readWork, kWorkPerLevel * depth);
  }
}

// json_stringify and json_parse: whole up to the depth, the built-ins' errors
// past it (a text nested deeper is no JSON to the reader).
TEST_F(DeepValues, JsonStopsPastTheDepthWithItsErrors) {
  for (int32_t depth : Depths()) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    m_errors.Clear();
    const Value array = ArrayChain(depth, 3);
    const std::string text = Call("json_stringify", {array}).Text();
    EXPECT_EQ(m_errors.Contains("json_stringify : value nested deeper than 1000 levels"), depth > L) << m_errors.Text();
    if (depth <= L) {
      EXPECT_EQ(text, std::string(size_t(depth), '[') + "3.0" + std::string(size_t(depth), ']'));
      const Value back = Call("json_parse", {text});
      double innermost = 0;
      EXPECT_EQ(ChainDepth(back, &innermost), depth);
      EXPECT_EQ(innermost, 3.0);
    } else {
      EXPECT_EQ(text, "");
      m_errors.Clear();
      const std::string deeper = std::string(size_t(depth), '[') + "3" + std::string(size_t(depth), ']');
      EXPECT_EQ(Call("json_parse", {deeper}).Kind(), uint32_t(VALUE_UNDEFINED));
      EXPECT_TRUE(m_errors.Contains("JSON parse error : nesting too deep")) << m_errors.Text();
    }
    const Value plain = StructChain(depth);
    m_errors.Clear();
    const std::string structText = Call("json_stringify", {plain}).Text();
    EXPECT_EQ(structText.size(), depth <= L ? size_t(depth) * 6 + 3 : 0u);
    EXPECT_EQ(m_errors.Contains("json_stringify : value nested deeper than 1000 levels"), depth > L);
    EXPECT_EQ(VisitedSet_Count(), 0);
  }
}

// Arrays that share their elements are written out at every place they
// stand: a chain where each level holds the next twice stands for 2^(n+1)-1
// values. A few levels write them all; sixty (more values than memory could
// hold) stop once the conversion has made Json_MaxValues() of them, with
// json_stringify's error and no text.
TEST_F(DeepValues, JsonOfSharedElementsStopsPastItsValues) {
  for (const int32_t levels : {10, 60}) {
    SCOPED_TRACE(std::to_string(levels) + " levels");
    Value a(1.0);
    for (int32_t i = 0; i < levels; ++i) a = Value::Array({a, a});
    m_errors.Clear();
    const std::string text = Call("json_stringify", {a}).Text();
    const bool fits = (int64_t(2) << levels) - 1 <= Json_MaxValues();
    EXPECT_EQ(m_errors.Contains("json_stringify : value stands for more than"), !fits) << m_errors.Text();
    if (fits) {
      size_t leaves = 0;
      for (size_t at = text.find("1.0"); at != std::string::npos; at = text.find("1.0", at + 1)) ++leaves;
      EXPECT_EQ(leaves, size_t(1) << levels);
    } else {
      EXPECT_EQ(text, "");
    }
    EXPECT_EQ(VisitedSet_Count(), 0);
  }
}

// Values that hold the same parts at many places: arrays each holding the
// next one twice, and structs each holding the next one and a weak reference
// to it. Their text stands for 2^depth copies of the innermost value: string
// and show_debug_message stop once the text passes kValueTextMaxBytes with
// their error (no text, nothing shown), after work bounded by the text
// allowed whatever the depth; json_stringify stops at its count of values.
// A value whose text fits is written whole.
TEST_F(DeepValues, SharedPartsStopAtTheTextLimitWithTheBuiltinsError) {
  struct Row {
    bool structs;
    int32_t depth;
    size_t limit;  // the text limit the row runs with (0: the runtime's own)
  };
  // The table runs with a limit of 1 MiB, which reaches the same paths with
  // a sixteenth of the work; the runtime's own limit has a row of its own
  // (not under the sanitizers).
  constexpr size_t kMiB = size_t(1) << 20;
  std::vector<Row> rows;
  for (const bool structs : {false, true}) {
    for (const int32_t depth : {14, 20, 41, 60}) rows.push_back({structs, depth, kMiB});
  }
  if (!testpatience::ShortRuns()) rows.push_back({false, 60, 0});
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.structs ? "structs" : "arrays") + ", depth " + std::to_string(row.depth) +
                 ", limit " + std::to_string(row.limit));
    ValueText_SetMaxBytes(row.limit);
    const size_t limit = ValueText_MaxBytes();
    const std::string error = "the text of the value is longer than " + std::to_string(limit) + " bytes";
    // A handful of units of work a byte (the values visited, the set
    // probes, the bytes), whatever the depth.
    const int64_t textWork = 8 * int64_t(limit);
    Value v(7.0);
    for (int32_t i = 0; i < row.depth; ++i) {
      if (!row.structs) {
        v = Value::Array({v, v});
        continue;
      }
      Value outer;
      TGObjectBase* object = RValue_InitStruct(outer.Raw());
      Struct_InitObject(outer.Raw());
      Store(object, "next", *v.Raw());
      const Value weak = i == 0 ? Value(7.0) : Call("weak_ref_create", {v});
      Store(object, "weak", *weak.Raw());
      v = outer;
    }
    m_errors.Clear();
    std::string text;
    const int64_t work = WorkOf([&] { text = Call("string", {v}).Text(); });
    EXPECT_LE(work, textWork);
    // 2^depth sevens: 2^14 fit in 1 MiB, 2^20 (a byte or more each) do not.
    const bool refused = m_errors.Contains("string : " + error);
    EXPECT_EQ(refused, row.depth > 14) << m_errors.Text();
    if (refused) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_LE(text.size(), limit);
      size_t sevens = 0;
      for (const char c : text) sevens += c == '7';
      EXPECT_EQ(sevens, size_t(1) << row.depth);
    }

    m_errors.Clear();
    const int64_t shown = WorkOf([&] { Call("show_debug_message", {v}); });
    EXPECT_LE(shown, textWork);
    EXPECT_EQ(m_errors.Contains("show_debug_message : " + error), refused) << m_errors.Text().substr(0, 200);
    if (refused) {
      EXPECT_LT(m_errors.Text().size(), size_t(4096)) << "nothing of the text is shown";
    }

    // (JSON stops at its count of values: the 41 levels of the table's
    // middle, at a million values made, are its row.)
    if (!row.structs && row.depth == 41 && row.limit != 0) {
      m_errors.Clear();
      const std::string json = Call("json_stringify", {v}).Text();
      const bool many = (int64_t(2) << row.depth) - 1 > Json_MaxValues();
      EXPECT_EQ(m_errors.Contains("json_stringify : value stands for more than"), many) << m_errors.Text();
      if (many) {
        EXPECT_EQ(json, "");
      }
    }
    EXPECT_EQ(ValueText_NestingDepth(), 0);
    EXPECT_EQ(VisitedSet_Count(), 0);
  }
  ValueText_SetMaxBytes(0);
}

// Copies and comparisons: variable_clone copies up to the depth and refuses
// past it; array_equals compares any depth, in work linear in the depth.
TEST_F(DeepValues, CopyAndCompare) {
  for (int32_t depth : Depths()) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const Value array = ArrayChain(depth, 2);
    m_errors.Clear();
    const Value copy = Call("variable_clone", {array, Value(1000000)});
    EXPECT_EQ(m_errors.Contains("variable_clone(): value nested deeper than 1000 levels"), depth > L);
    if (depth <= L) {
      double innermost = 0;
      EXPECT_EQ(ChainDepth(copy, &innermost), depth);
      EXPECT_EQ(innermost, 2.0);
      EXPECT_NE(copy.Raw()->pRefArray, array.Raw()->pRefArray);
    }

    const Value same = ArrayChain(depth, 2);
    const Value other = ArrayChain(depth, 3);
    double equal = 0;
    const int64_t work = WorkOf([&] { equal = Call("array_equals", {array, same}).Number(); });
    EXPECT_EQ(equal, 1.0);
    EXPECT_LE(work, kWorkPerLevel * depth);
    EXPECT_EQ(Call("array_equals", {array, other}).Number(), 0.0);
  }
}

// Arrays that share their elements (a chain where each level holds the next
// twice) are compared once a pair: the work stays linear in the levels,
// where walking every path doubles at each level.
TEST_F(DeepValues, SharedElementsCompareOncePerPair) {
  constexpr int32_t kLevels = 24;  // 16 million paths
  Value a(1.0);
  Value b(1.0);
  for (int32_t i = 0; i < kLevels; ++i) {
    a = Value::Array({a, a});
    b = Value::Array({b, b});
  }
  double equal = 0;
  const int64_t work = WorkOf([&] { equal = Call("array_equals", {a, b}).Number(); });
  EXPECT_EQ(equal, 1.0);
  EXPECT_LE(work, kWorkPerLevel * kLevels * 2);
}

// The ds text form: a list holding a chain writes and reads back up to the
// depth; past it ds_list_write answers "" with its error rather than a text
// that reads back with the chain cut.
TEST_F(DeepValues, DsTextStopsPastTheDepthWithItsError) {
  for (int32_t depth : Depths()) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const Value list = Call("ds_list_create", {});
    Call("ds_list_add", {list, ArrayChain(depth, 4)});
    m_errors.Clear();
    std::string text;
    const int64_t work = WorkOf([&] { text = Call("ds_list_write", {list}).Text(); });
    EXPECT_LE(work, kWorkPerLevel * depth);
    EXPECT_EQ(m_errors.Contains("ds_list_write :: an array nested deeper than 1000 levels"), depth > L)
        << m_errors.Text();
    if (depth <= L) {
      const Value back = Call("ds_list_create", {});
      Call("ds_list_read", {back, Value(text)});
      double innermost = 0;
      EXPECT_EQ(ChainDepth(Call("ds_list_find_value", {back, Value(0)}), &innermost), depth);
      EXPECT_EQ(innermost, 4.0);
      Call("ds_list_destroy", {back});
    } else {
      EXPECT_EQ(text, "");
    }
    Call("ds_list_destroy", {list});
  }
}

// Debug view references made on references: a read reads at most the depth
// of them, so a longer chain (or one whose index is itself, doubling the
// reads at each link) is refused by ref_create with its error.
TEST_F(DeepValues, ReferenceChainsStopAtTheDepth) {
  TGObjectBase* owner = NewStruct();
  Store(owner, "v", *ArrayChain(L + 5, 9).Raw());
  Store(m_global, "owner", Object(owner));
  Value ref = Call("ref_create", {Obj(owner), Value("v")});
  for (int32_t reads = 2; reads <= L; ++reads) ref = Call("ref_create", {ref, Value(0)});
  ASSERT_EQ(ref.Kind(), uint32_t(VALUE_REF));
  Value read;
  ASSERT_TRUE(DebugView::VariableRef_Get(RValue_RefIndex(ref.Raw()), read.Raw()));
  double innermost = 0;
  EXPECT_EQ(ChainDepth(read, &innermost), 6);  // L + 5 arrays, L - 1 of them stepped into
  m_errors.Clear();
  EXPECT_EQ(Call("ref_create", {ref, Value(0)}).Kind(), uint32_t(VALUE_UNDEFINED));
  EXPECT_TRUE(m_errors.Contains("ref_create :: a reference nested deeper than 1000 levels")) << m_errors.Text();

  Value index = Call("ref_create", {Obj(owner), Value("v")});
  int32_t made = 1;
  for (; made < 64; ++made) {
    m_errors.Clear();
    const Value next = Call("ref_create", {index, index});
    if (next.Kind() != VALUE_REF) break;
    index = next;
  }
  EXPECT_EQ(made, 9);  // reads 1, 3, 7, ... 511; the next would read 1,023
  EXPECT_TRUE(m_errors.Contains("ref_create :: a reference nested deeper than 1000 levels"));
}

}  // namespace
}  // namespace deepvalues_test
