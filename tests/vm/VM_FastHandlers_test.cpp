// The typed and fused handlers of the normal loop: every program runs twice,
// once prepared with them and once with the plain handlers only, and the two
// runs must agree on the value left on top (its flags word too, which a conv
// to a variable takes from the stack bytes the earlier instructions left), on
// the locals, on every fatal text and on the failed flag. Each table also
// checks that preparation did choose the form under test, so that the
// comparison is not between two plain runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_Exception.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/VMBuffer.h"
#include "Code/VM_Exec.h"
#include "Code/VM_FastHandlers.h"
#include "core/RuntimeTestSupport.h"
#include "support/VMAssembler.h"

namespace VM_FastHandlers_test {
namespace {

std::vector<std::string> g_fastFatals;
void RecordFastFatal(const char* text) { g_fastFatals.push_back(text); }

// What a local holds before the run.
enum class Kind { Real, Int32, Int64, Bool, Undefined, String, Array, None };

struct Local {
  int32_t id;
  Kind kind;
  double value = 0;
  int32_t flags = 0;
};

constexpr int32_t kA = 100000, kB = 100001, kC = 100002, kD = 100003;

// Reads the stack bytes a sequence left below it: two conv results take
// their flags words from 8 and 24 bytes under the stack pointer; the deeper
// one lands in local D, the other stays on top.
const char kProbe[] = "pushi.i 1\nconv.i.v\npushi.i 1\nconv.i.v\npopvar.v local 100003\n";

// A run's observable result.
struct Result {
  RValue top{};
  std::string topText;
  std::vector<RValue> locals;
  std::vector<std::string> localTexts;
  std::vector<std::string> fatals;
  bool failed = false;
  // Per instruction: the bytes the prepared step covers beyond the
  // instruction itself (0: not fused), and whether its handler is the plain one.
  std::vector<int32_t> fusedBytes;
  std::vector<bool> plain;
};

std::string TextOf(const RValue& v) {
  if ((v.kind & KIND_MASK) != VALUE_STRING) return "";
  return v.pRefString && v.pRefString->Text() ? v.pRefString->Text() : "";
}

class VMFastHandlersTest : public RuntimeTest {
 protected:
  void TearDown() override {
    VM_SetFastHandlers(true);
    VM_SetMessagePump(nullptr);
    RuntimeTest::TearDown();
  }

  static void Seed(TGObjectBase* locals, const Local& l) {
    if (l.kind == Kind::None) return;
    RValue* slot = locals->FindOrAllocVar(l.id);
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    switch (l.kind) {
      case Kind::Real: RValue_InitReal(&v, l.value); break;
      case Kind::Int32: v.kind = VALUE_INT32; v.v32 = int32_t(l.value); break;
      case Kind::Int64: v.kind = VALUE_INT64; v.v64 = int64_t(l.value); break;
      case Kind::Bool: RValue_InitBool(&v, l.value != 0); break;
      case Kind::Undefined: RValue_InitUndefined(&v); break;
      case Kind::String: RValue_InitString(&v, std::to_string(int(l.value)).c_str()); break;
      case Kind::Array: {
        const double items[2] = {l.value, 2};
        Array_CreateFromReals(&v, 2, items);
        break;
      }
      case Kind::None: break;
    }
    v.flags = l.flags;
    GC_PushContainer(locals);
    RValue_Assign(slot, &v);
    GC_PopContainers(1);
    RValue_Free(&v);
  }

  static Result Run(bool fast, const std::string& source, const std::vector<Local>& seeds) {
    VM_SetFastHandlers(fast);
    const std::vector<uint8_t> code = VM_Assemble(source);
    Result r;
    {
      VMBuffer buffer(code.data(), int32_t(code.size()));
      TGObjectBase* locals = Locals_Create(4);
      GC_PushContainer(locals);
      for (const Local& l : seeds) Seed(locals, l);
      std::memset(static_cast<void*>(&r.top), 0, sizeof r.top);
      r.top.kind = VALUE_UNSET;
      g_fastFatals.clear();
      g_VMEvalFailed = false;
      VM_SetFatalHook(RecordFastFatal);
      VM_ExecuteBuffer(&buffer, "fast", nullptr, nullptr, &r.top, locals, 0, nullptr, 0);
      VM_SetFatalHook(nullptr);
      r.fatals = g_fastFatals;
      r.failed = g_VMEvalFailed;
      r.topText = TextOf(r.top);
      for (const Local& l : seeds) {
        const RValue* slot = locals->FindOwnVar(l.id);
        RValue copy{};
        copy.kind = VALUE_UNSET;
        if (slot) copy = *slot;
        r.localTexts.push_back(TextOf(copy));
        r.locals.push_back(copy);
      }
      for (int32_t offset = 0, n = 0; buffer.m_pSteps && offset < int32_t(code.size()); ++n) {
        uint32_t word;
        std::memcpy(&word, code.data() + offset, 4);
        const int32_t size = 4 + ((word & 0x40000000u) ? int32_t(g_VMOperandSizes[(word >> 16) & 0xf]) : 0);
        r.fusedBytes.push_back(buffer.m_pSteps[n].offset - offset - size);
        r.plain.push_back(buffer.m_pHandlers[n] == g_VMHandlers[(word >> 24) & 0x1f]);
        offset += size;
      }
      GC_PopContainers(1);
    }
    VM_SetFastHandlers(true);
    return r;
  }

  // Runs `source` both ways and compares everything the runs leave.
  static Result Compare(const std::string& source, const std::vector<Local>& seeds) {
    SCOPED_TRACE(source);
    Result fast = Run(true, source, seeds);
    Result plain = Run(false, source, seeds);
    // Refused code would make every comparison pass.
    EXPECT_FALSE(fast.fusedBytes.empty()) << "the code was refused";
    EXPECT_EQ(fast.fatals, plain.fatals);
    EXPECT_EQ(fast.failed, plain.failed);
    EXPECT_EQ(fast.top.kind, plain.top.kind);
    EXPECT_EQ(fast.top.flags, plain.top.flags);
    if ((fast.top.kind & KIND_MASK) == VALUE_STRING) {
      EXPECT_EQ(fast.topText, plain.topText);
    } else if ((fast.top.kind & KIND_MASK) != VALUE_ARRAY && fast.fatals.empty()) {
      // (A run stopped by a fatal error leaves the top as it lies: it may
      // hold the address of an array made for this run.)
      EXPECT_EQ(fast.top.v64, plain.top.v64) << fast.top.val << " vs " << plain.top.val;
    }
    for (size_t k = 0; k < fast.locals.size(); ++k) {
      SCOPED_TRACE("local " + std::to_string(k));
      EXPECT_EQ(fast.locals[k].kind, plain.locals[k].kind);
      EXPECT_EQ(fast.locals[k].flags, plain.locals[k].flags);
      if ((fast.locals[k].kind & KIND_MASK) == VALUE_STRING) {
        EXPECT_EQ(fast.localTexts[k], plain.localTexts[k]);
      } else if ((fast.locals[k].kind & KIND_MASK) != VALUE_ARRAY) {
        EXPECT_EQ(fast.locals[k].v64, plain.locals[k].v64);
      }
    }
    RValue_Free(&fast.top);
    RValue_Free(&plain.top);
    return fast;
  }
};

// Operand pushes by type letter: a local for v, a constant for i and d.
struct Operand {
  char type;           // 'i', 'd' or 'v'
  double value;        // the constant (i, d) or the local's value (v)
  Kind kind;           // the local's kind (v)
};

std::string Push(const Operand& o, int32_t id) {
  if (o.type == 'v') return "pushloc " + std::to_string(id) + "\n";
  if (o.type == 'i') return "push.i " + std::to_string(int64_t(o.value)) + "\n";
  char text[64];
  std::snprintf(text, sizeof text, "push.d %.17g\n", o.value);
  return text;
}

// The conv that makes a result a variable (taking its flags word from the
// stack bytes below).
std::string ToVariable(char left, char right) {
  if (left == 'v' || right == 'v') return "";
  if (left == 'd' || right == 'd') return "conv.d.v\n";
  return "conv.i.v\n";
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The operand pairs of the arithmetic and comparison tables: numbers of every
// typed form, and variables the guards send to the plain handler.
struct Pair {
  Operand left, right;
};

std::vector<Pair> Pairs() {
  const Operand vReal{'v', 2.5, Kind::Real};
  return {
      {{'i', 7, Kind::Real}, {'i', -3, Kind::Real}},
      {{'i', double(INT32_MIN), Kind::Real}, {'i', -1, Kind::Real}},
      {{'i', 5, Kind::Real}, {'i', 0, Kind::Real}},
      {{'i', double(INT32_MAX), Kind::Real}, {'i', 2, Kind::Real}},
      {{'d', 2.5, Kind::Real}, {'d', 0.5, Kind::Real}},
      {{'d', 1, Kind::Real}, {'d', 0, Kind::Real}},
      {{'d', kInf, Kind::Real}, {'d', kInf, Kind::Real}},
      {{'d', kNaN, Kind::Real}, {'d', kNaN, Kind::Real}},
      {{'d', 1, Kind::Real}, {'d', 1.0000000001, Kind::Real}},
      {{'d', 1.0000000001, Kind::Real}, {'d', 1, Kind::Real}},
      {{'v', 3.0000000001, Kind::Real}, {'i', 3, Kind::Real}},
      {{'i', 3, Kind::Real}, {'d', 0.25, Kind::Real}},
      {{'d', -4.5, Kind::Real}, {'i', 2, Kind::Real}},
      {vReal, {'v', -1.5, Kind::Real}},
      {vReal, {'v', 0, Kind::Real}},
      {{'v', 3, Kind::Real}, {'i', 4, Kind::Real}},
      {{'v', 3, Kind::Real}, {'d', 3.0000000001, Kind::Real}},
      {{'i', 4, Kind::Real}, vReal},
      {{'d', 0.5, Kind::Real}, vReal},
      // The guards' fallbacks: anything but a real number in a variable.
      {{'v', 12, Kind::String}, {'i', 4, Kind::Real}},
      {{'v', 3, Kind::Real}, {'v', 12, Kind::String}},
      {{'v', 0, Kind::Undefined}, {'i', 4, Kind::Real}},
      {{'v', 3, Kind::Real}, {'v', 0, Kind::Undefined}},
      {{'v', 5e9, Kind::Int64}, {'i', 4, Kind::Real}},
      {{'d', 2, Kind::Real}, {'v', 7, Kind::Int64}},
      {{'v', 9, Kind::Int32}, {'i', 2, Kind::Real}},
      {{'v', 1, Kind::Bool}, {'d', 2, Kind::Real}},
      {{'v', 1, Kind::Array}, {'i', 2, Kind::Real}},
      {{'i', 2, Kind::Real}, {'v', 1, Kind::Array}},
      {{'v', 0, Kind::None}, {'i', 2, Kind::Real}},
  };
}

std::vector<Local> SeedsOf(const Pair& p) {
  std::vector<Local> seeds;
  if (p.left.type == 'v') seeds.push_back({kA, p.left.kind, p.left.value, 6});
  if (p.right.type == 'v') seeds.push_back({kB, p.right.kind, p.right.value});
  return seeds;
}

bool AllReal(const Pair& p) {
  return (p.left.type != 'v' || p.left.kind == Kind::Real) && (p.right.type != 'v' || p.right.kind == Kind::Real);
}

TEST_F(VMFastHandlersTest, ArithmeticMatchesThePlainHandlers) {
  const char* ops[] = {"add", "sub", "mul", "div"};
  for (const Pair& p : Pairs()) {
    for (const char* op : ops) {
      // Whole (a constant push then the op fuses) and apart (a push and pop
      // between them keeps the typed handler alone).
      for (bool apart : {false, true}) {
        const std::string word = std::string(op) + "." + p.right.type + "." + p.left.type + "\n";
        const std::string source = Push(p.left, kA) + Push(p.right, kB) + (apart ? "pushi.i 0\npopz.i\n" : "") +
                                   word + ToVariable(p.left.type, p.right.type);
        const Result r = Compare(source, SeedsOf(p));
        if (apart && AllReal(p)) {
          // The op is the instruction before the conv (if any).
          const size_t at = 4;
          ASSERT_GT(r.plain.size(), at);
          EXPECT_FALSE(r.plain[at]) << source;
        }
      }
    }
  }
  // The script-language modes keep the plain handler.
  const Result r = Compare("pushloc 100000\npushloc 100001\nadd.v.v mode=1\n",
                           {{kA, Kind::Real, 1}, {kB, Kind::String, 5}});
  EXPECT_TRUE(r.plain[2]);
}

TEST_F(VMFastHandlersTest, ComparisonsMatchThePlainHandlers) {
  const char* tests[] = {"lt", "le", "eq", "ne", "ge", "gt"};
  for (const Pair& p : Pairs()) {
    for (const char* test : tests) {
      const std::string word = std::string("set.") + p.right.type + "." + p.left.type + " " + test + "\n";
      // The result as a bool variable, and through a branch (which fuses a
      // local compared with a constant); then the bytes the comparison left.
      const std::string join = "pushi.i 1\nb done\nyes:\npushi.i 2\ndone:\nconv.i.v\npopvar.v local 100002\n";
      const std::string asValue = Push(p.left, kA) + Push(p.right, kB) + word + "conv.b.v\n";
      const std::string asBranch = Push(p.left, kA) + Push(p.right, kB) + word + "bt yes\n" + join + kProbe;
      const std::string asFalseBranch = Push(p.left, kA) + Push(p.right, kB) + word + "bf yes\n" + join + kProbe;
      std::vector<Local> seeds = SeedsOf(p);
      seeds.push_back({kC, Kind::None});
      seeds.push_back({kD, Kind::None});
      const Result value = Compare(asValue, seeds);
      const Result branch = Compare(asBranch, seeds);
      Compare(asFalseBranch, seeds);
      if (AllReal(p) && p.left.type == 'v' && p.right.type != 'v') {
        EXPECT_GT(branch.fusedBytes[0], 0) << asBranch;
      }
      if (AllReal(p) && p.left.type != 'v' && p.right.type != 'v') {
        EXPECT_FALSE(value.plain[2]) << asValue;
      }
    }
  }
  // The stack form: the top int32 compared with a constant and a branch.
  for (int32_t x : {-5, 9, 10, 11, INT32_MIN, INT32_MAX}) {
    for (const char* k : {"pushi.i 10", "push.i 10", "push.i -2147483648"}) {
      for (const char* branch : {"bt", "bf"}) {
        const std::string source = "push.i " + std::to_string(x) + "\ndup.i 0\n" + k + "\nset.i.i le\n" + branch +
                                   " yes\npushi.i 1\nadd.i.i\nyes:\n" + kProbe + "popvar.v local 100002\nconv.i.v\n";
        EXPECT_GT(Compare(source, {{kC, Kind::None}, {kD, Kind::None}}).fusedBytes[1], 0) << source;
      }
    }
  }
}

TEST_F(VMFastHandlersTest, TheTopValueComparedWithAConstantAndABranch) {
  // dup.v 0; constant; set.T.v; bt|bf over a local's value: reals fuse, the
  // other kinds run the plain handlers.
  const std::vector<Local> values = {{kA, Kind::Real, 5, 6},       {kA, Kind::Real, 10, 1},
                                     {kA, Kind::Real, 10.000001},  {kA, Kind::Real, 15},
                                     {kA, Kind::Real, kNaN},       {kA, Kind::Real, -kInf},
                                     {kA, Kind::String, 10},       {kA, Kind::Int64, 10},
                                     {kA, Kind::Undefined},        {kA, Kind::Array, 1}};
  for (const Local& a : values) {
    for (const char* k : {"pushi.i 10", "push.i 10", "push.d 10"}) {
      for (const char* test : {"lt", "eq", "ge"}) {
        for (const char* branch : {"bt", "bf"}) {
          const char type = std::string(k).find(".d") != std::string::npos ? 'd' : 'i';
          const std::string source = std::string("pushloc 100000\ndup.v 0\n") + k + "\nset." + type + ".v " + test +
                                     "\n" + branch + " yes\npush.d 1\nconv.d.v\nadd.v.v\nyes:\n" + kProbe +
                                     "popvar.v local 100002\n";
          const Result r = Compare(source, {a, {kC, Kind::None}, {kD, Kind::None}});
          if (a.kind == Kind::Real) {
            EXPECT_GT(r.fusedBytes[1], 0) << source;
          }
        }
      }
    }
  }
}

TEST_F(VMFastHandlersTest, DupPushAndBranchForms) {
  struct Case {
    const char* source;
    std::vector<Local> seeds;
    int32_t typedAt;  // an instruction the typed form must hold, or -1
  };
  const Case cases[] = {
      {"push.i 5\ndup.i 0\nadd.i.i\nconv.i.v\n", {}, 1},
      {"pushloc 100000\ndup.v 0\nadd.v.v\n", {{kA, Kind::Real, 1.5, 6}}, 1},
      {"pushloc 100000\ndup.v 0\nadd.v.v\n", {{kA, Kind::String, 15}}, -1},
      {"pushloc 100000\ndup.v 0\npopz.v\n", {{kA, Kind::Array, 15}}, -1},
      {"push.i 1\npush.i 2\ndup.i swap 1 1\nsub.i.i\nconv.i.v\n", {}, 2},
      {"push.i 1\npush.i 2\npush.i 4\ndup.i swap 1 2\nsub.i.i\nsub.i.i\nconv.i.v\n", {}, 3},
      {"pushloc 100000\npushloc 100001\ndup.v swap 1 1\nsub.v.v\n",
       {{kA, Kind::Real, 8}, {kB, Kind::String, 3}}, 2},
      {"push.d 0.25\nconv.d.v\n", {}, 0},
      {"pushloc 100002\n", {{kC, Kind::None}}, -1},
      {"pushloc 100002\n", {{kC, Kind::Undefined, 0, 2}}, 0},
      {"pushloc 100002\n", {{kC, Kind::String, 44, 2}}, -1},
      {"pushi.i 3\nb skip\npushi.i 1\nadd.i.i\nskip:\nconv.i.v\n", {}, 1},
      // popz of a value leaves undefined in its place (the probe reads the
      // flags word beside it), of a string or an array it releases it.
      {"pushloc 100000\npopz.v\npushi.i 1\nconv.i.v\npopvar.v local 100001\npushi.i 7\npopz.i\n"
       "pushi.i 1\nconv.i.v\n",
       {{kA, Kind::Real, 4, 6}, {kB, Kind::None}}, 1},
      {"pushloc 100000\npopz.v\npushi.i 1\nconv.i.v\n", {{kA, Kind::String, 4, 6}}, -1},
      {"pushloc 100000\npopz.v\npushi.i 1\nconv.i.v\n", {{kA, Kind::Array, 4, 6}}, -1},
  };
  for (const Case& c : cases) {
    const Result r = Compare(c.source, c.seeds);
    if (c.typedAt >= 0) {
      EXPECT_FALSE(r.plain[size_t(c.typedAt)]) << c.source;
    }
  }
}

TEST_F(VMFastHandlersTest, FusedLocalSequencesMatchThePlainHandlers) {
  const char* ops[] = {"add", "sub", "mul", "div"};
  // What A, B and C hold: reals (with flags, which the store keeps or, with
  // "write", loses bit 1 of), and the kinds that send the sequence to the
  // plain handlers.
  const Local d{kD, Kind::None};
  const std::vector<std::vector<Local>> seedSets = {
      {{kA, Kind::Real, 6, 6}, {kB, Kind::Real, 4, 1}, {kC, Kind::Real, 0}, d},
      {{kA, Kind::Real, 6}, {kB, Kind::Real, 0}, {kC, Kind::None}, d},
      {{kA, Kind::Real, 6}, {kB, Kind::Real, 4}, {kC, Kind::String, 9}, d},
      {{kA, Kind::Real, 6}, {kB, Kind::Real, 4}, {kC, Kind::Array, 9}, d},
      {{kA, Kind::String, 6}, {kB, Kind::Real, 4}, {kC, Kind::Real, 0}, d},
      {{kA, Kind::Real, 6}, {kB, Kind::Undefined}, {kC, Kind::Real, 0}, d},
      {{kA, Kind::Int64, 6}, {kB, Kind::Real, 4}, {kC, Kind::Real, 0}, d},
      {{kA, Kind::Real, 6}, {kB, Kind::Array, 4}, {kC, Kind::Real, 0}, d},
      {{kA, Kind::None}, {kB, Kind::Real, 4}, {kC, Kind::Real, 0}, d},
      {{kA, Kind::Bool, 1}, {kB, Kind::Real, 4}, {kC, Kind::Int32, 3}, d},
  };
  const char* constants[] = {"pushi.i 3", "push.i -7", "push.d 0.5", "pushi.i 0"};
  for (const char* op : ops) {
    for (const auto& seeds : seedSets) {
      const bool real = seeds[0].kind == Kind::Real && seeds[1].kind == Kind::Real &&
                        seeds[2].kind != Kind::String && seeds[2].kind != Kind::Array;
      for (const char* store : {"popvar.v local 100002\n", "popvar.v local 100002 write\n",
                                "popvar.v local 100000\n"}) {
        // local = local op local
        const std::string localLocal = std::string("pushloc 100000\npushloc 100001\n") + op + ".v.v\n" + store + kProbe;
        const Result r = Compare(localLocal, seeds);
        if (real) {
          EXPECT_EQ(r.fusedBytes[0], 20) << localLocal;
        }
        // local = local op constant, stored and left on the stack
        for (const char* k : constants) {
          const char type = std::string(k).find(".d") != std::string::npos ? 'd' : 'i';
          const std::string withStore = std::string("pushloc 100000\n") + k + "\n" + op + "." + type + ".v\n" +
                                        store + kProbe;
          const Result s = Compare(withStore, seeds);
          if (seeds[0].kind == Kind::Real && real) {
            EXPECT_GT(s.fusedBytes[0], 0) << withStore;
          }
          Compare(std::string("pushloc 100000\n") + k + "\n" + op + "." + type + ".v\n", seeds);
          // The constant applied to a variable, an int32 and a double on top.
          Compare(std::string("pushloc 100001\n") + k + "\n" + op + "." + type + ".v\n", seeds);
          if (type == 'i') {
            Compare(std::string("push.i 9\n") + k + "\n" + op + ".i.i\nconv.i.v\n", seeds);
          } else {
            Compare(std::string("push.d 9\n") + k + "\n" + op + ".d.d\nconv.d.v\n", seeds);
          }
        }
      }
    }
  }
}

TEST_F(VMFastHandlersTest, ABranchIntoTheMiddleOfASequenceKeepsItApart) {
  // The first pass enters at the second instruction of what would be
  // "pushloc A; pushloc B; add.v.v; popvar.v local A" (A's copy already on
  // the stack); later passes run it from the top.
  const std::string source =
      "pushloc 100000\nb inner\n"
      "top:\npushloc 100000\n"
      "inner:\npushloc 100001\nadd.v.v\npopvar.v local 100000\n"
      "pushloc 100000\npush.d 10\nset.d.v lt\nbt top\n"
      "pushloc 100000\n";
  const Result r = Compare(source, {{kA, Kind::Real, 0.5, 2}, {kB, Kind::Real, 1.25}});
  EXPECT_EQ(r.top.val, 10.5);
  // "top" keeps its own push; the compare and branch after the store fuse.
  EXPECT_EQ(r.fusedBytes[2], 0);
  EXPECT_FALSE(r.plain[2]);
  EXPECT_GT(r.fusedBytes[6], 0);
}

TEST_F(VMFastHandlersTest, CodeThatEntersTryBlocksIsNotFused) {
  int32_t hook = -1, finish = -1;
  if (!Function_Find("@@try_hook@@", &hook)) Function_RegisterRuntimeHelpers();
  Function_Find("@@try_hook@@", &hook);
  Function_Find("@@finish_catch@@", &finish);
  const std::string source = "pushi.i -1\nconv.i.v\npushaddr catch\nconv.i.v\ncall.i " + std::to_string(hook) +
                             " 2\npopz.v\n"
                             "pushloc 100000\npushloc 100001\nadd.v.v\npopvar.v local 100002\n"
                             "pushloc 100002\nb done\ncatch:\ncall.i " + std::to_string(finish) +
                             " 0\npopz.v\ndone:\n";
  const Result r = Compare(source, {{kA, Kind::Real, 1}, {kB, Kind::Real, 2}, {kC, Kind::None}});
  EXPECT_EQ(r.top.val, 3);
  for (int32_t bytes : r.fusedBytes) EXPECT_EQ(bytes, 0);
  Exception_Reset();
}

int g_pumped = 0;
VMExec* g_pumpedDuring = nullptr;
void CountPump() {
  ++g_pumped;
  g_pumpedDuring = g_pCurrentVMExec;
}

TEST_F(VMFastHandlersTest, EveryBranchCountsAndThe4096thPumpsMessages) {
  VM_SetMessagePump(CountPump);
  // A loop of n passes runs n bt instructions (fused with the compare in the
  // fast run); the b before it adds one more, taken or not, they all count.
  struct Case {
    int32_t passes;
    int expected;
  };
  const Case cases[] = {{4094, 0}, {4095, 1}, {8190, 1}, {8191, 2}};
  for (bool fast : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.passes) + (fast ? " fast" : " plain"));
      g_VMBranchCounter = 0;
      g_pumped = 0;
      const std::string source = "pushi.i 0\nb top\ntop:\npushi.i 1\nadd.i.i\ndup.i 0\npush.i " +
                                 std::to_string(c.passes) + "\nset.i.i lt\nbt top\nconv.i.v\n";
      const Result r = Run(fast, source, {});
      EXPECT_EQ(r.top.val, c.passes);
      EXPECT_EQ(g_pumped, c.expected);
      if (c.expected > 0) {
        EXPECT_NE(g_pumpedDuring, nullptr);
      }
    }
  }
  // No pump installed: the count goes on, nothing is called.
  VM_SetMessagePump(nullptr);
  g_VMBranchCounter = 4095;
  g_pumped = 0;
  Run(true, "pushi.i 0\nb next\nnext:\nconv.i.v\n", {});
  EXPECT_EQ(g_pumped, 0);
  EXPECT_EQ(g_VMBranchCounter, 4096u);
}

}  // namespace
}  // namespace VM_FastHandlers_test
