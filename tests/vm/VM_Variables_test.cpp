// The interpreter's variable reads and stores over every scope, through the
// runtime's variable services, on a room with instances of two objects; and
// string constants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Main.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Shared.h"
#include "Code/Code_Variable.h"
#include "Code/VMBuffer.h"
#include "Code/VM_Exec.h"
#include "support/VMAssembler.h"
#include "variables/VariableFixtures.h"

namespace VM_Variables_test {

// Holds the texts the fatal hook received. RunSource empties it before each run, so a test sees
// only the fatals of its latest run and must check them before starting another.
std::vector<std::string> g_varFatals;
// The hook copies the text and returns to its caller instead of ending the process, so one run may
// add more than one entry. Several tests therefore compare only the first.
void RecordVarFatal(const char* text) { g_varFatals.push_back(text); }

// Fixture for running short assembly sources against a small room. Two instances of object 0 (a1,
// a2) and one of object 1 (b) exist before each test; RunSource runs code with self a1 and other
// b, and Member looks at an instance from outside the interpreter. Instances keep what a run
// stored, so later runs in the same test see it; fatals go to g_varFatals, while reported errors
// collect in the inherited m_errors.
class VMVariablesTest : public vartest::VariableTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, then the objects, then the instances, because Make takes the
    // index of an object that has been loaded.
    VariableTest::SetUp();
    ObjectChunkFields objects;
    objects.add("o_a");
    objects.add("o_b");
    LoadObjects(objects);
    // The order of creation matters: the tests name a1 as instance 100000 and a2 as instance
    // 100001, and they expect a1 to be the first instance of object 0.
    a1 = Make(0);
    a2 = Make(0);
    b = Make(1);
    // The ids are looked up at run time rather than written as constants, and the tests splice
    // them into their sources as digits through Id.
    hp = Variable_FindOrAddInstanceName("hp");
    arr = Variable_FindOrAddInstanceName("arr");
    name = Variable_FindOrAddInstanceName("name");
    VM_SetFatalHook(RecordVarFatal);
  }
  void TearDown() override {
    // The hook is removed before the base fixture shuts down, so nothing reported during that
    // teardown lands in g_varFatals.
    VM_SetFatalHook(nullptr);
    g_varFatals.clear();
    VariableTest::TearDown();
  }

  // Runs the source with self a1 and other b; the 16 bytes left on top.
  RValue RunSource(const std::string& source, CCode* code = nullptr, int32_t argc = 0, RValue* args = nullptr,
                   const char* const* strings = nullptr, int32_t stringCount = 0) {
    // Only the fatals are reset here. Reported errors in m_errors stay from run to run, so a test
    // that checks them clears them itself.
    g_varFatals.clear();
    const std::vector<uint8_t> bytes = VM_Assemble(source);
    VMBuffer buffer(bytes.data(), int32_t(bytes.size()));
    // push.s operands index this table, and the count bounds them. With the default null table and
    // count 0, no string number is in range.
    buffer.m_pStrings = strings;
    buffer.m_stringCount = stringCount;
    RValue top;
    // The result starts as an unset value with a zero payload, so the caller never reads
    // uninitialized bytes when a run leaves nothing on top.
    top.v64 = 0;
    top.flags = 0;
    top.kind = VALUE_UNSET;
    // The result is raw stack bytes. For a variable the kind is meaningful; for a bare item only
    // the payload is, so callers read v32 for an int32 or bool item and val for a double item. A
    // string left on top belongs to the caller, which has to free it.
    VM_ExecuteBuffer(&buffer, "test", a1, b, &top, nullptr, argc, args, 0, code);
    return top;
  }

  // A member of an instance as a number (NaN when it is not one).
  double Member(CInstance* instance, int32_t id, int32_t index = ARRAY_INDEX_NO_INDEX) {
    RValue out;
    out.flags = 0;
    RValue_InitUnset(&out);
    // A failed read and a value of another kind both give NaN, so a test can ask for "no number
    // here" with isnan. An int64 member counts as not a number too.
    if (!Variable_GetFromObject(AsObject(instance), id, index, &out, false, false)) return std::nan("");
    // The number is taken out before the value is freed.
    const double n = RValue_GetKind(&out) == VALUE_REAL ? out.val : std::nan("");
    RValue_Free(&out);
    return n;
  }

  // Variable operands in the assembler source are decimal ids, not names.
  std::string Id(int32_t id) { return std::to_string(id); }

  CInstance* a1 = nullptr;
  CInstance* a2 = nullptr;
  CInstance* b = nullptr;
  // -1 stands until SetUp has registered the names.
  int32_t hp = -1, arr = -1, name = -1;
};

}  // namespace VM_Variables_test

using namespace VM_Variables_test;

// The cases run in order on the same instances, and the checks after the loop depend on which case
// wrote last. In a1, hp goes 3, 9, 11; in b it goes 4, 12; the global stays 5. Reordering or
// adding cases can change those final values.
TEST_F(VMVariablesTest, StoresAndReadsByScope) {
  const std::string h = Id(hp);
  struct Case {
    const char* name;
    std::string source;
    double top;  // the number read back on top
  };
  // Each source stores a distinct number and reads it back, so a read from the wrong scope shows
  // up as another case's number. When the "local or self" case runs, a1.hp still holds 3 from the
  // first case; getting 8 shows that the local wins.
  const Case cases[] = {
      {"self", "push.d 3\nconv.d.v\npopvar.v self " + h + "\npushvar self " + h, 3},
      {"other", "push.d 4\nconv.d.v\npopvar.v other " + h + "\npushvar other " + h, 4},
      {"global, read by push.g", "push.d 5\nconv.d.v\npopvar.v global " + h + "\npushglb " + h, 5},
      {"local, read by push.l", "push.d 6\nconv.d.v\npopvar.v local " + h + "\npushloc " + h, 6},
      {"local, read by scope", "push.d 7\nconv.d.v\npopvar.v local " + h + "\npushvar local " + h, 7},
      {"local or self reads the local first",
       "push.d 8\nconv.d.v\npopvar.v local " + h + "\npushvar localorself " + h, 8},
      {"a value-first store", "push.d 9\npopfirst.d self " + h + "\npushvar self " + h, 9},
      {"an element by index", "push.d 10\nconv.d.v\npushi.i 2\npopvar.v self " + Id(arr) +
                                  " stackindex\npushi.i 2\npushvar self " + Id(arr) + " stackindex",
       10},
      {"through a stack-top reference to an instance",
       "push.d 11\nconv.d.v\npopvar.v self " + h + "\npushref 14 100000\npushvar stacktop " + h, 11},
      {"the scope from the stack", "push.d 12\nconv.d.v\npushi.i -2\npopvar.v 0 " + h +
                                       " stackscope\npushi.i -2\npushvar 0 " + h + " stackscope",
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RValue top = RunSource(c.source);
    // The streamed text is evaluated only when the expectation fails, so the first entry is not
    // touched while the list is empty.
    EXPECT_TRUE(g_varFatals.empty()) << g_varFatals[0];
    EXPECT_EQ(top.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(top.val, c.top);
  }
  // The stores landed where their scopes name.
  EXPECT_EQ(Member(a1, hp), 11);
  // The scope -2 taken from the stack names other, so the last case replaced the 4 that the second
  // case had stored in b.
  EXPECT_EQ(Member(b, hp), 12);
  EXPECT_EQ(Member(a1, arr, 2), 10);
  // Storing at index 2 of an array that did not exist yet also created the elements below it, and
  // they read as 0.
  EXPECT_EQ(Member(a1, arr, 0), 0);
  RValue global;
  global.flags = 0;
  RValue_InitUnset(&global);
  // The value is read through the runtime's global service, not through the interpreter, so a
  // store and a read that agreed on a wrong place would still be caught.
  ASSERT_TRUE(Variable_Global_Get(hp, ARRAY_INDEX_NO_INDEX, &global, false, false));
  EXPECT_EQ(global.val, 5);
  // Locals belong to the run that made them.
  RunSource("pushloc " + h);
  // Earlier runs stored a local with this same id; a new run starts without it. The count is
  // asserted first because the next line indexes the list.
  ASSERT_EQ(g_varFatals.size(), 1u);
  EXPECT_EQ(g_varFatals[0], "local variable hp(" + h + ") not set before reading it.");
}

TEST_F(VMVariablesTest, ObjectAndInstanceScopes) {
  const std::string h = Id(hp);
  // An object index writes every instance of the object and reads the first.
  RunSource("push.d 20\nconv.d.v\npopvar.v 0 " + h);
  // Both instances of object 0 got the value from a single store, while b, an instance of object
  // 1, was left without an hp.
  EXPECT_EQ(Member(a1, hp), 20);
  EXPECT_EQ(Member(a2, hp), 20);
  EXPECT_TRUE(std::isnan(Member(b, hp)));
  // An instance id (field 1 with 100000 added) names that instance only.
  RunSource("push.d 21\nconv.d.v\npopvar.v 1 " + h + " plus\n");
  // The operand 1 with the plus flag becomes 100001, which is a2. Without the flag, the same 1
  // would be an object index.
  EXPECT_EQ(Member(a2, hp), 21);
  EXPECT_EQ(Member(a1, hp), 20);
  EXPECT_EQ(RunSource("pushvar 1 " + h + " plus").val, 21);
  // a1 now holds 20 and a2 holds 21, so reading 20 through object index 0 shows that the first
  // instance answers.
  EXPECT_EQ(RunSource("pushvar 0 " + h).val, 20);
}

// The kind that ends up in the slot depends on the type of the popped item and, for int64, also on
// which store form is used: popfirst.l turns 5 into a real, popvar.l keeps it an int64.
TEST_F(VMVariablesTest, ValueKindsOfStores) {
  const std::string h = Id(hp);
  struct Case {
    const char* name;
    std::string source;
    uint32_t kind;
  };
  // All cases write the same slot, so each also shows that a store replaces the previous kind. In
  // the last case the slot must still exist, now holding an unset value in place of the real.
  const Case cases[] = {
      {"an int64 stored value-first becomes a number", "push.l 5\npopfirst.l self " + h, VALUE_REAL},
      {"an int64 stored value-last stays one", "push.l 5\npopvar.l self " + h, VALUE_INT64},
      {"a bool", "pushi.i 3\npopfirst.b self " + h, VALUE_BOOL},
      {"an int32", "pushi.i 3\npopfirst.i self " + h, VALUE_REAL},
      {"undefined stores unset", "popvar.u self " + h, VALUE_UNSET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSource(c.source);
    EXPECT_TRUE(g_varFatals.empty()) << g_varFatals[0];
    // The slot is inspected directly instead of through a getter, so the test sees the stored kind
    // itself.
    RValue* slot = AsObject(a1)->FindOwnVar(hp);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(RValue_GetKind(slot), c.kind);
  }
}

TEST_F(VMVariablesTest, ArgumentScopes) {
  // The ids of argument0, argument1 and so on are taken as consecutive: argument0 + 5 is
  // argument5, as the expected fatal text confirms.
  const int32_t argument0 = Variable_BuiltIn_Find("argument0");
  const int32_t argument = Variable_BuiltIn_Find("argument");
  ASSERT_GE(argument0, 0);
  // One array serves all cases and is passed to each run as its arguments, holding 10 and 11. A
  // store made by one run is therefore still there for the next and for the check after the loop.
  RValue args[2];
  for (int k = 0; k < 2; ++k) {
    args[k].flags = 0;
    args[k].kind = VALUE_REAL;
    args[k].val = 10 + k;
  }
  struct Case {
    const char* name;
    std::string source;
    // For a case without a fatal, VALUE_UNSET means that the source only stores and leaves nothing
    // on top to compare.
    uint32_t kind;
    double value;
    // Empty when the run must finish without a fatal.
    std::string fatal;
  };
  // With two arguments, reading number 5 or 7 yields undefined, but storing there is fatal. In the
  // last case the message prints the variable name that has id 7, whatever that is, so the
  // expected text looks it up instead of spelling it out.
  const Case cases[] = {
      {"argument1", "pushvar arguments " + Id(argument0 + 1), VALUE_REAL, 11, ""},
      {"argument[1]", "pushi.i 1\npushvar arguments " + Id(argument) + " stackindex", VALUE_REAL, 11, ""},
      {"argument5 past the count reads undefined", "pushvar arguments " + Id(argument0 + 5), VALUE_UNDEFINED, 0, ""},
      {"argument scope, number 1 at depth 0", "pushvar arg 1", VALUE_REAL, 11, ""},
      {"argument scope past the count reads undefined", "pushvar arg 7", VALUE_UNDEFINED, 0, ""},
      {"a store to argument0 reaches the caller", "push.d 3\nconv.d.v\npopvar.v arguments " + Id(argument0),
       VALUE_UNSET, 0, ""},
      {"a store past the count fails", "push.d 3\nconv.d.v\npopvar.v arguments " + Id(argument0 + 5), VALUE_UNSET,
       0, "Pop :: Execution Error - Variable set failed argument5 - read only variable?"},
      {"an argument-scope store past the count fails", "push.d 3\nconv.d.v\npopvar.v arg 7", VALUE_UNSET, 0,
       "Pop :: Execution Error - Variable set failed " + std::string(Variable_GetName(7)) + " - read only variable?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RValue top = RunSource(c.source, nullptr, 2, args);
    if (!c.fatal.empty()) {
      ASSERT_EQ(g_varFatals.size(), 1u);
      EXPECT_EQ(g_varFatals[0], c.fatal);
      // A run that ended in a fatal has no result worth checking.
      continue;
    }
    EXPECT_TRUE(g_varFatals.empty()) << g_varFatals[0];
    if (c.kind != VALUE_UNSET) {
      EXPECT_EQ(top.kind, c.kind);
      if (c.kind == VALUE_REAL) {
        EXPECT_EQ(top.val, c.value);
      }
    }
  }
  // The store of 3 to argument0 went into the caller's own array, replacing the 10, and the
  // failing stores after it did not disturb it.
  EXPECT_EQ(args[0].val, 3);
}

TEST_F(VMVariablesTest, FailedReadsAndStoresAreFatal) {
  const std::string h = Id(hp);
  // Registering a name gives it an id but no value anywhere, so reads of it must fail.
  const int32_t missing = Variable_FindOrAddInstanceName("missing");
  const std::string m = Id(missing);
  struct Case {
    const char* name;
    std::string source;
    std::string fatal;
  };
  // Where no element was asked for, the message prints -2147483648 in the index position. The
  // stack-scope case wraps around in 32 bits: 2147483644 + 100000 = 2147583644, less 4294967296,
  // is -2147383652. In the element case, storing at index 1 makes an array of length 2, hence "[9]
  // out of range [2]".
  const Case cases[] = {
      {"a member never set", "pushvar self " + m, "Variable o_a.missing(" + m + ", -2147483648) not set before reading it."},
      {"the unset scope", "pushvar unset " + h, "Variable <unknown_object>.hp(" + h + ", -2147483648) not set before reading it."},
      {"an object without instances", "pushvar 7 " + h, "Unable to find any instance for object index '7' name '<undefined>'"},
      {"an object index from the stack past the last instance id",
       "push.i 2147483644\npushvar 0 " + h + " stackscope plus",
       "Unable to find any instance for object index '-2147383652' name '<undefined>'"},
      {"a store to all", "push.d 1\nconv.d.v\npopvar.v all " + h,
       "Pop :: Execution Error - Variable references invalid object (-3).hp"},
      {"an element past the end",
       "push.d 1\nconv.d.v\npushi.i 1\npopvar.v self " + h + " stackindex\npushi.i 9\npushvar self " + h + " stackindex",
       "Push :: Execution Error - Variable Index [9] out of range [2] - -1.hp(" + h + ",9)"},
      {"a built-in index out of range", "pushbltn 9999", "DoPushBuiltin :: variable index is out of range 9999 max is " +
                                                          std::to_string(g_BuiltinVariableCount)},
      {"a global never set, by push.g", "pushglb " + m,
       "global variable name 'missing' index (" + m + ") not set before reading it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSource(c.source);
    // Further fatals may follow the first one, so the test asks only that there is at least one
    // and compares the first.
    ASSERT_FALSE(g_varFatals.empty());
    EXPECT_EQ(g_varFatals[0], c.fatal);
  }
}

TEST_F(VMVariablesTest, StaticsLiveInTheCodeObject) {
  const std::string h = Id(hp);
  // The same code object is passed to the two runs below; it is what carries the static from one
  // to the other.
  CCode code(-1, 1);
  code.m_pName = "with_static";
  RunSource("push.d 4\nconv.d.v\npopvar.v static " + h, &code);
  EXPECT_TRUE(g_varFatals.empty());
  // This is a second, separate run, so a 4 here means the value outlived the run that stored it,
  // unlike a local.
  EXPECT_EQ(RunSource("pushvar static " + h, &code).val, 4);
  // The statics' holder hangs off the code object and is present once a static has been stored.
  ASSERT_NE(code.m_pStatic, nullptr);
  // Without a code object the store is dropped and the read fails.
  RunSource("push.d 4\nconv.d.v\npopvar.v static " + h);
  // Storing a static without a code object is not fatal.
  EXPECT_TRUE(g_varFatals.empty());
}

TEST_F(VMVariablesTest, StackSwapAndDelete) {
  // d = s = 4 words: the two variables exchange places.
  RValue top = RunSource("push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npopswap.v 4 0\npopz.v\npopz.v\npush.d 1\nconv.d.v\npush.d 2\nconv.d.v\npopswap.v 4 0\nsub.v.v");
  EXPECT_TRUE(g_varFatals.empty());
  // Without the exchange, the subtraction would be 1 - 2 = -1, so the sign tells whether the two
  // variables really changed places. Four words are 16 bytes, one whole variable.
  EXPECT_EQ(top.val, 1);  // 2 - 1: the 2 went beneath
  // The int32 form, then popping one item with the move.
  top = RunSource("pushi.i 1\npushi.i 2\npushi.i 3\npopswap.i 1 1");
  // The items here are bare int32 values, so the result is read from v32 and its kind is not
  // looked at.
  EXPECT_EQ(top.v32, 3);
  // Deleting a local answers whether it was undefined.
  top = RunSource("popvar.~ local " + Id(hp));
  // The answer is a whole bool variable, not a bare item, so its kind can be checked. This run
  // never stored the local, and the answer is false.
  EXPECT_EQ(top.kind, uint32_t(VALUE_BOOL));
  EXPECT_EQ(top.val, 0);
}

TEST_F(VMVariablesTest, StringConstants) {
  // The null in the middle checks that an entry without text can be pushed and dropped like the
  // others.
  const char* const strings[] = {"hello", nullptr, "world"};
  const std::string n = Id(name);
  // The string goes into the instance and is read back, so the member and the result on top both
  // refer to it; freeing the result later leaves the member's own reference alone.
  RValue top = RunSource("push.s 2\npopfirst.s self " + n + "\npushvar self " + n, nullptr, 0, nullptr, strings, 3);
  EXPECT_TRUE(g_varFatals.empty());
  ASSERT_EQ(top.kind, uint32_t(VALUE_STRING));
  EXPECT_STREQ(top.pRefString->Text(), "world");
  RValue_Free(&top);
  // Copies, drops and a null entry.
  RunSource("push.s 0\ndup.s 0\npopz.s\npopz.s\npush.s 1\npopz.s", nullptr, 0, nullptr, strings, 3);
  EXPECT_TRUE(g_varFatals.empty());
  // A number outside the table is refused before the run.
  RunSource("push.s 3\npopz.s", nullptr, 0, nullptr, strings, 3);
  // The table has three entries, so 3 is the first number outside it. The word "test" in the
  // message is the buffer name that RunSource passes.
  ASSERT_EQ(g_varFatals.size(), 1u);
  EXPECT_EQ(g_varFatals[0], "Invalid bytecode in test: string 3 at 0 is outside its table");
}

// A run stopped inside with bodies (single, pair and list records, each
// with a string beneath it and values above): every string and value is
// released and the list freed, the records' sizes read from their deep ends.
TEST_F(VMVariablesTest, ARunStoppedInsideWithBodiesReleasesWhatItsStackHolds) {
  RValue arg;
  arg.flags = 0;
  RValue_InitString(&arg, "kept");
  // A plain pointer that holds no reference of its own. While nothing else refers to the text, the
  // count is exactly 1, the one held by arg.
  const RefString* record = arg.pRefString;
  // Builds a with block that has a string item beneath its record and drops that string
  // afterwards. The label prefix keeps the names apart when one block is nested in another.
  auto with = [](const std::string& target, const std::string& body, const std::string& label = "w") {
    return "pusharg 0\nconv.v.s\n" + target + "\npushenv " + label + "end\n" + label + "body:\n" + body + label +
           "end:\npopenv " + label + "body\npopz.s\n";
  };
  // Leaves a variable and a string on the stack, then calls a script that does not exist, which
  // ends the run right there. The pops after the call are not reached; they balance the stack on
  // paper, so that the body has the same depth at its end as at its start.
  const std::string stop = "pusharg 0\npusharg 0\nconv.v.s\ncall.i 100099 0\npopz.v\npopz.s\npopz.v\n";
  struct Case {
    const char* name;
    std::string source;
  };
  // The kind of record follows from the number of targets: self alone gives a single record,
  // object 0 with a1 and a2 a pair, and object 0 with a third instance a list. That instance is
  // made only for the last case, since the pair cases need exactly two. The list case must stay at
  // index 3, where the loop looks for it.
  const Case cases[] = {
      {"a single record", with("pushi.i -1", stop)},
      {"a pair record", with("pushi.i 0", stop)},
      {"a pair inside a single", with("pushi.i -1", "pusharg 0\n" + with("pushi.i 0", stop, "inner") + "popz.v\n")},
      {"a list record", with("pushi.i 0", stop)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case's object has three instances.
    if (&c == &cases[3]) Make(0);
    RunSource(c.source, nullptr, 1, &arg);
    ASSERT_EQ(g_varFatals.size(), 1u);
    EXPECT_EQ(g_varFatals[0], "call to non-existent script\n");
    // Every pusharg and its conversion took a reference to the text. Back at 1, all of them have
    // been given up; a string or value forgotten on the abandoned stack would leave a higher
    // count.
    EXPECT_EQ(record->RefCount(), 1);
  }
  RValue_Free(&arg);
}

TEST_F(VMVariablesTest, WithVisitsItsTargetsAndRestoresSelfAndOther) {
  // Each instance carries a tag; each visit appends self's: acc = acc * 1000 + tag.
  const int32_t tagId = Variable_FindOrAddInstanceName("tag");
  const std::string tag = Id(tagId), acc = Id(hp);
  // Sets the tag through the runtime instead of running code, so the test data does not depend on
  // the scopes under test.
  auto setTag = [&](CInstance* instance, double value) {
    RValue v;
    v.flags = 0;
    v.kind = VALUE_REAL;
    v.val = value;
    Variable_SetOnObject(AsObject(instance), tagId, ARRAY_INDEX_NO_INDEX, &v);
  };
  setTag(a1, 0);
  setTag(a2, 1);
  setTag(b, 2);
  // A struct with tag 5, in a global.
  const int32_t structVar = Variable_FindOrAddInstanceName("with_struct");
  // The struct is kept in a global so that a source can push it with pushvar global, as assembler
  // text has no way to spell a pointer.
  TGObjectBase* target = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  Store(target, "tag", Real(5));
  RValue targetValue = Object(target);
  Variable_Global_Set(structVar, ARRAY_INDEX_NO_INDEX, &targetValue);
  // Resets the accumulator, then runs the body once per target. The accumulator is the global that
  // shares hp's id, so it remains reachable whichever instance self is during a visit.
  auto with = [&](const std::string& target) {
    return "push.d 0\nconv.d.v\npopvar.v global " + acc + "\n" + target + "\npushenv end\nbody:\npushvar global " +
           acc + "\npush.d 1000\nmul.d.v\npushvar self " + tag + "\nadd.v.v\npopvar.v global " + acc +
           "\nend:\npopenv body\n";
  };
  struct Case {
    const char* name;
    std::string target;
    // The tags visited, read as digits in base 1000 with the first visit highest. Visiting a1 (0)
    // and then a2 (1) gives 0 * 1000 + 1 = 1; the opposite order would give 1000. No visit leaves
    // 0.
    double visits;
  };
  // Targets below zero are scope numbers: -1 self, -2 other, -4 noone, and -9 for a value lying
  // beneath it on the stack. In the first group the target is an int32 item; in the second it is a
  // variable, which may hold an instance id, an object index or a struct.
  const Case cases[] = {
      {"an object with two instances, in order", "pushi.i 0", 1},
      {"the other instance", "pushi.i -2", 2},
      {"self", "pushi.i -1", 0},
      {"an instance id", "push.i 100001", 1},
      {"noone", "pushi.i -4", 0},
      {"an object without instances", "pushi.i 7", 0},
      {"an unknown instance id", "push.i 100077", 0},
      // The target value beneath -9.
      {"a number value naming an instance", "push.d 100001\nconv.d.v\npushi.i -9", 1},
      {"an object index as a value", "push.i 0\nconv.i.v\npushi.i -9", 1},
      {"an undefined value", "pusharg 0\npushi.i -9", 0},
      {"a struct value", "pushvar global " + Id(structVar) + "\npushi.i -9", 5},
      {"a value converting to -9 names nothing", "push.d -9\nconv.d.v\npushi.i -9", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Afterwards self is self again (tag 0, added on top).
    const RValue top = RunSource(with(c.target) + "pushvar global " + acc + "\npushvar self " + tag + "\nadd.v.v");
    EXPECT_TRUE(g_varFatals.empty()) << g_varFatals[0];
    // The sum includes self's tag after the loop. It adds 0 only if self is a1 again; had a2 been
    // left as self, the result would be 1 too high.
    EXPECT_EQ(top.val, c.visits);
  }
  // Three instances gathered A, B, C are visited C, B, A.
  setTag(Make(0), 3);
  // The tags arrive as 3, 1, 0: first 3, then 3 * 1000 + 1 = 3001, then 3001 * 1000 + 0 = 3001000.
  EXPECT_EQ(RunSource(with("pushi.i 0") + "pushvar global " + acc).val, 3001000);
  // The drop form leaves a list record at once, self and other restored.
  const RValue left = RunSource("pushi.i 0\npushenv end\nbody:\npopenv.d.e body\npushvar self " + tag +
                                "\nb out\nend:\npopenv body\npushvar self " + tag + "\nout:");
  EXPECT_TRUE(g_varFatals.empty()) << g_varFatals[0];
  // The first instance visited has tag 3. The branch to out skips the closing popenv, so reading 0
  // shows that the drop form alone had already put a1 back as self.
  EXPECT_EQ(left.val, 0);
  // A struct-form with over a number is fatal.
  RunSource("push.d 1\nconv.d.v\n.word 0xBA800001\n.word 0xBB000000\n");
  ASSERT_EQ(g_varFatals.size(), 1u);
  EXPECT_EQ(g_varFatals[0], "FOo");
  // A value beneath -9 that names no target (an array) is reported and the
  // body skipped; a text holding an instance id's digits names it.
  const char* const strings[] = {"100001"};
  // The cases above may have reported errors, and the check below must see only those of the next
  // run.
  m_errors.Clear();
  // Storing at index 1 makes arr an array, and pushing it without an index puts the whole array
  // beneath -9. The accumulator stays 0 because the body did not run.
  EXPECT_EQ(RunSource(with("push.i 2\nconv.i.v\npushi.i 1\npopvar.v self " + Id(arr) +
                           " stackindex\npushvar self " + Id(arr) + "\npushi.i -9") +
                      "pushvar global " + acc)
                .val,
            0);
  EXPECT_TRUE(m_errors.Contains("invalid with reference")) << m_errors.Text();
  // The text "100001" names a2, whose tag is 1.
  EXPECT_EQ(RunSource(with("push.s 0\nconv.s.v\npushi.i -9") + "pushvar global " + acc, nullptr, 0, nullptr,
                      strings, 1)
                .val,
            1);
}

TEST_F(VMVariablesTest, StringArithmetic) {
  const char* const strings[] = {"ab", "12", "x", "", "3.75"};
  struct Case {
    const char* name;
    const char* source;
    uint32_t kind;      // of a variable result; VALUE_UNSET: a string item on top
    const char* text;   // a string result
    double number;      // a number result
  };
  // The instruction names the type on top first, which is the right operand, then the one beneath
  // it: add.s.d is a double plus a text. There the text "3.75" is cut to 3 before the addition, so
  // 1.5 + 3 = 4.5, and 5 + "12" = 17. For a repetition the count lies beneath the text, and a
  // negative count gives the empty text.
  const Case cases[] = {
      {"two string items", "push.s 0\npush.s 1\nadd.s.s\nconv.s.v", VALUE_STRING, "ab12", 0},
      {"a string variable and an item", "push.s 0\npush.s 2\nconv.s.v\nadd.v.s", VALUE_STRING, "abx", 0},
      {"two variables", "push.s 2\nconv.s.v\npush.s 0\nconv.s.v\nadd.v.v", VALUE_STRING, "xab", 0},
      {"the empty text", "push.s 3\npush.s 3\nadd.s.s\nconv.s.v", VALUE_STRING, "", 0},
      {"a double plus a parsed text, truncated", "push.d 1.5\npush.s 4\nadd.s.d\nconv.d.v", VALUE_REAL, nullptr,
       4.5},
      {"an int32 plus a text", "pushi.i 5\npush.s 1\nadd.s.i\nconv.i.v", VALUE_REAL, nullptr, 17},
      {"repetition", "pushi.i 3\npush.s 0\nmul.s.i\nconv.s.v", VALUE_STRING, "ababab", 0},
      // Made at once, not by two billion copies of nothing.
      {"the empty text repeated 2,000,000,000 times", "push.i 2000000000\npush.s 3\nmul.s.i\nconv.s.v", VALUE_STRING,
       "", 0},
      {"no repetitions", "push.d -2\npush.s 0\nmul.s.d\nconv.s.v", VALUE_STRING, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RValue top = RunSource(c.source, nullptr, 0, nullptr, strings, 5);
    EXPECT_TRUE(g_varFatals.empty()) << g_varFatals[0];
    ASSERT_EQ(top.kind, c.kind);
    if (c.kind == VALUE_STRING) {
      ASSERT_NE(top.pRefString, nullptr);
      EXPECT_STREQ(top.pRefString->Text(), c.text);
      // The result holds its own reference to the built text, which the test has to release.
      RValue_Free(&top);
    } else {
      EXPECT_EQ(top.val, c.number);
    }
  }
  // A string on the left of a number, and a repetition past the limit.
  RunSource("push.s 2\nconv.s.v\npushi.i 1\nconv.i.v\nadd.v.v\npopz.v", nullptr, 0, nullptr, strings, 5);
  // The order of the operands decides: a number plus a text parses the text, as in the table, but
  // a text plus a number is fatal.
  ASSERT_EQ(g_varFatals.size(), 1u);
  EXPECT_EQ(g_varFatals[0], "DoAdd :: Execution Error");
  m_errors.Clear();
  // Two billion copies of a 2-byte text would need 4,000,000,000 bytes, so the length is refused;
  // the same count with the empty text passes in the table above. The refusal is a reported error,
  // not a fatal.
  RunSource("push.i 2000000000\npush.s 0\nmul.s.i\npopz.s", nullptr, 0, nullptr, strings, 5);
  EXPECT_TRUE(m_errors.Contains("DoMul :: string too long")) << m_errors.Text();
  // A lowered limit: 4 bytes may be built, 6 may not.
  VM_SetMaxStringBytes(4);
  // "ab" is 2 bytes long: twice gives 4, exactly the limit and still allowed; three times gives 6
  // and is reported.
  for (const char* times : {"2", "3"}) {
    m_errors.Clear();
    RunSource(std::string("pushi.i ") + times + "\npush.s 0\nmul.s.i\npopz.s", nullptr, 0, nullptr, strings, 5);
    EXPECT_EQ(m_errors.Contains("DoMul :: string too long"), std::string(times) == "3") << times;
  }
  // The limit is set by a free function, not held in the fixture, so a limit left at 4 would carry
  // over into whatever runs next.
  VM_SetMaxStringBytes(0);  // back to the string limit
}

// The script-language rules: arithmetic in modes 1 and 2 and comparison kinds
// 7-15 on decoded values; every result is a variable (or a bool item).
TEST_F(VMVariablesTest, ValueRulesArithmeticAndComparison) {
  // The texts cover the ways a string meets a number here: "12" and the hexadecimal "0x10"
  // convert, "ab" does not and becomes NaN.
  const char* const strings[] = {"ab", "12", "x", "", "0x10", "abc"};
  struct Case {
    const char* name;
    const char* source;
    uint32_t kind;     // of the variable on top; VALUE_UNSET: a bool item
    const char* text;  // a string result
    double number;     // a number result (NaN: any NaN)
  };
  const double nan = std::nan("");
  // The numeric add of "12" and "0x10" is 12 + 16 = 28, where mode 1 would join the texts. "ab"
  // orders before "abc" because it is a prefix of it. Unlike the typed comparisons tested further
  // down, 1 and 1.000001 are different here. A comparison with NaN is false both for <= and for
  // >=, so neither may be computed as the negation of the opposite test.
  const Case cases[] = {
      // add mode 1 concatenates when either side is a string, else adds.
      {"concatenation", "push.s 0\npush.s 1\nadd.s.s mode=1", VALUE_STRING, "ab12", 0},
      {"number then string", "pushi.i 7\npush.s 2\nadd.s.i mode=1", VALUE_STRING, "7x", 0},
      {"string then double", "push.s 2\npush.d 1.5\nadd.d.s mode=1", VALUE_STRING, "x1.5", 0},
      {"numbers add", "push.i 2\npush.d 0.5\nadd.d.i mode=1", VALUE_REAL, nullptr, 2.5},
      {"undefined converts to 0", "push.b 1\npush.u 0\nadd.u.b mode=1", VALUE_REAL, nullptr, 1},
      // add mode 2 only adds numbers: texts are converted.
      {"numeric add of texts", "push.s 1\npush.s 4\nadd.s.s mode=2", VALUE_REAL, nullptr, 28},
      {"sub of a text", "push.s 1\npushi.i 2\nsub.i.s mode=1", VALUE_REAL, nullptr, 10},
      {"sub of a non-number text", "push.s 0\npushi.i 2\nsub.i.s mode=1", VALUE_REAL, nullptr, nan},
      {"mul", "push.d 1.5\npush.l 4\nmul.l.d mode=1", VALUE_REAL, nullptr, 6},
      {"div has no zero test", "pushi.i 1\npushi.i 0\ndiv.i.i mode=1", VALUE_REAL, nullptr, INFINITY},
      {"mod keeps the left sign", "push.d -7\npush.d 3\nmod.d.d mode=1", VALUE_REAL, nullptr, -1},
      {"mod by zero", "push.d 5\npush.d 0\nmod.d.d mode=1", VALUE_REAL, nullptr, nan},
      {"mod by infinity", "push.d 5\npush.d inf\nmod.d.d mode=1", VALUE_REAL, nullptr, 5},
      {"mod of infinity", "push.d inf\npush.d 2\nmod.d.d mode=1", VALUE_REAL, nullptr, nan},
      // Comparisons: 7 <, 8 >, 9 <=, 10 >=, 12 ==, 13 !=, 14 ===, 15 !==.
      {"texts compare as texts", "push.s 0\npush.s 5\nset.s.s kind=7", VALUE_UNSET, nullptr, 1},
      {"text against number", "push.s 1\npushi.i 9\nset.i.s kind=8", VALUE_UNSET, nullptr, 1},
      {"le equal", "pushi.i 3\npush.d 3\nset.d.i kind=9", VALUE_UNSET, nullptr, 1},
      {"ge less", "pushi.i 2\npush.d 3\nset.d.i kind=10", VALUE_UNSET, nullptr, 0},
      {"NaN le is false", "push.d nan\npush.d 1\nset.d.d kind=9", VALUE_UNSET, nullptr, 0},
      {"NaN ge is false", "push.d 1\npush.d nan\nset.d.d kind=10", VALUE_UNSET, nullptr, 0},
      {"no epsilon", "push.d 1\npush.d 1.000001\nset.d.d kind=12", VALUE_UNSET, nullptr, 0},
      {"abstract equality converts", "push.s 1\npushi.i 12\nset.i.s kind=12", VALUE_UNSET, nullptr, 1},
      {"abstract inequality", "push.s 1\npushi.i 12\nset.i.s kind=13", VALUE_UNSET, nullptr, 0},
      {"strict equality does not", "push.s 1\npushi.i 12\nset.i.s kind=14", VALUE_UNSET, nullptr, 0},
      {"strict inequality", "push.s 1\npushi.i 12\nset.i.s kind=15", VALUE_UNSET, nullptr, 1},
      {"strict equal texts", "push.s 0\npush.s 0\nset.s.s kind=14", VALUE_UNSET, nullptr, 1},
      {"undefined equals undefined", "push.u 0\npush.u 0\nset.u.u kind=12", VALUE_UNSET, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must end without a reported error, so whatever an earlier run reported has to go
    // first.
    m_errors.Clear();
    RValue top = RunSource(c.source, nullptr, 0, nullptr, strings, 6);
    EXPECT_TRUE(g_varFatals.empty()) << g_varFatals[0];
    EXPECT_TRUE(m_errors.Text().empty()) << m_errors.Text();
    if (c.kind == VALUE_UNSET) {
      // A comparison leaves a bare bool item of 0 or 1, so only v32 is read.
      EXPECT_EQ(top.v32, int32_t(c.number));
      continue;
    }
    ASSERT_EQ(top.kind, c.kind);
    if (c.kind == VALUE_STRING) {
      ASSERT_NE(top.pRefString, nullptr);
      EXPECT_STREQ(top.pRefString->Text(), c.text);
      RValue_Free(&top);
    } else if (std::isnan(c.number)) {
      // NaN is not equal to itself, so the expected value cannot be compared with ==.
      EXPECT_TRUE(std::isnan(top.val)) << top.val;
    } else {
      EXPECT_EQ(top.val, c.number);
    }
  }
  // The remainder's NaN has all bits but the sign set.
  const RValue nanTop = RunSource("push.d 5\npush.d 0\nmod.d.d mode=1");
  // isnan accepts every NaN pattern, so the exact bits are compared through v64, which shares its
  // storage with val.
  EXPECT_EQ(nanTop.v64, int64_t(0x7FFFFFFFFFFFFFFF));
  // `in` wants a struct on the right.
  m_errors.Clear();
  // Kind 11 is the `in` operator, here asked to search the number 1.
  RunSource("push.s 0\npush.d 1\nset.d.s kind=11\npopz.i", nullptr, 0, nullptr, strings, 6);
  EXPECT_TRUE(m_errors.Contains("right-hand side of in operator must be an object")) << m_errors.Text();
}

// An operand without a value raises the handler's reference error (here
// reported as an unhandled exception: no try block takes it). The error
// struct's members print in its property map's order, which follows the ids
// the process gave their names (tests before this one may have named
// "message" first): each member is looked for on its own.
TEST_F(VMVariablesTest, ValueRulesReportMissingOperands) {
  struct Case {
    const char* name;
    const char* source;  // type e (15) has no value
    const char* text;
  };
  // Only one operand is pushed, since the other has type e and takes no stack space. The position
  // of e picks the message: in add.d.e it is the left operand ("before"), in add.e.d the right one
  // ("after"). Mode 1 and mode 2 of add word their errors differently.
  const Case cases[] = {
      {"add left", "push.d 1\nadd.d.e mode=1", "could not find variable before '+' operator"},
      {"add right", "push.d 1\nadd.e.d mode=1", "could not find variable after '+' operator"},
      {"numeric add", "push.d 1\nadd.d.e mode=2", "could not find variable before '+'"},
      {"sub", "push.d 1\nsub.e.d mode=1", "could not find variable after '-'"},
      {"mul", "push.d 1\nmul.e.d mode=1", "could not find lhs variable on multiply"},
      {"div", "push.d 1\ndiv.d.e mode=1", "could not find lhs variable on div"},
      {"mod", "push.d 1\nmod.d.e mode=1", "could not find lhs variable on mod"},
      {"relational", "push.d 1\nset.d.e kind=7", "could not find lhs variable on assignment"},
      {"in left", "push.d 1\nset.d.e kind=11", "could not find variable before 'in'"},
      {"in right", "push.d 1\nset.e.d kind=11", "could not find variable after 'in'"},
      {"equality", "push.d 1\nset.d.e kind=12", "could not find variable before comparison"},
      {"strict", "push.d 1\nset.e.d kind=15", "could not find variable after '==='/'!=='"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_errors.Clear();
    RunSource(c.source);
    // (The error's members are listed in slot order, which the name table
    // of the moment decides.)
    EXPECT_TRUE(m_errors.Contains("name : ReferenceError")) << m_errors.Text();
    EXPECT_TRUE(m_errors.Contains(std::string("message : ") + c.text)) << m_errors.Text();
    // A missing operand ends up as a reported exception, not as a fatal.
    EXPECT_TRUE(g_varFatals.empty()) << g_varFatals[0];
  }
}

// sub, div, rem and mod parse string operands (items or variables) as
// numbers; a text that does not parse is reported, then fatal.
TEST_F(VMVariablesTest, StringsParsedInSubDivRemMod) {
  // "12abc" counts as a number because of its leading digits, while "abc" has none and fails.
  const char* const strings[] = {"5", "2", "abc", "7.5", "12abc"};
  struct Case {
    const char* name;
    const char* source;
    uint32_t kind;        // VALUE_UNSET: an 8-byte double item
    double number;
    const char* error;    // reported by the parse
    const char* fatal;    // then fatal
  };
  // The left operand is pushed first: 5 - 2 = 3, 7.5 / 2 = 3.75, and 7 mod 2 = 1. rem gives the
  // whole quotient, so 7.5 rem 2 = 3 and 36 rem "12abc" = 3. For div the fatal text tells which
  // variable failed to parse: ":1:" appears when it is on the right.
  const Case cases[] = {
      {"sub of two texts", "push.s 0\npush.s 1\nsub.s.s", VALUE_UNSET, 3, nullptr, nullptr},
      {"div by a text", "push.d 7.5\npush.s 1\ndiv.s.d", VALUE_UNSET, 3.75, nullptr, nullptr},
      {"rem (the quotient) of a text variable", "push.s 3\nconv.s.v\npushi.i 2\nrem.i.v", VALUE_REAL, 3, nullptr,
       nullptr},
      {"a leading number parses", "push.d 36\npush.s 4\nrem.s.d", VALUE_UNSET, 3, nullptr, nullptr},
      {"mod with a text on the right", "pushi.i 7\npush.s 1\nmod.s.i", VALUE_UNSET, 1, nullptr, nullptr},
      {"sub of a text that does not parse", "push.d 1\npush.s 2\nsub.s.d", VALUE_UNSET, 0,
       "unable to convert string \"abc\" to float", "DoSub :: Execution Engine - Cannot operate on string type"},
      {"div by a variable text", "push.d 1\npush.s 2\nconv.s.v\ndiv.v.d", VALUE_UNDEFINED, 0,
       "unable to convert string \"abc\" to float", "DoDiv :1: Execution Engine - Cannot operate on string type"},
      {"div of a variable text", "push.s 2\nconv.s.v\npush.d 1\ndiv.d.v", VALUE_UNDEFINED, 0,
       "unable to convert string \"abc\" to float", "DoDiv :: Execution Engine - Cannot operate on string type"},
      {"rem", "push.d 1\npush.s 2\nrem.s.d", VALUE_UNSET, 0, "unable to convert string \"abc\" to float",
       "DoRem :: Execution Engine - Cannot operate on string type"},
      {"mod", "push.s 2\npush.d 1\nmod.d.s", VALUE_UNSET, 0, "unable to convert string \"abc\" to float",
       "DoMod :: Execution Engine - Cannot operate on string type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_errors.Clear();
    const RValue top = RunSource(c.source, nullptr, 0, nullptr, strings, 5);
    if (c.fatal) {
      // Two channels are involved: the parser reports its message to m_errors, and the instruction
      // then raises its own through the fatal hook.
      EXPECT_TRUE(m_errors.Contains(c.error)) << m_errors.Text();
      ASSERT_FALSE(g_varFatals.empty());
      EXPECT_EQ(g_varFatals[0], c.fatal);
      continue;
    }
    EXPECT_TRUE(g_varFatals.empty()) << g_varFatals[0];
    // Two typed items leave an 8-byte double with no kind to check, while an operation with a
    // variable leaves a variable.
    if (c.kind == VALUE_UNSET) {
      EXPECT_EQ(top.val, c.number);
    } else {
      EXPECT_EQ(top.kind, c.kind);
      EXPECT_EQ(top.val, c.number);
    }
  }
}

// The typed comparisons with strings: texts by bytes, a text against a number
// converted to the number's kind (failures decide equality, are reported for
// orderings).
TEST_F(VMVariablesTest, TypedComparisonsWithStrings) {
  // The last entry is a two-byte UTF-8 character that starts with 0xC3. As an unsigned byte that
  // is 195, above 'z' at 122; as a signed char it would be -61 and order first.
  const char* const strings[] = {"abc", "abd", "", "12", "2.5", "true", "zz", "\xC3\xA9"};
  struct Case {
    const char* name;
    const char* source;
    int32_t result;
    const char* error;  // reported, or null
  };
  // The operand pushed first is the left one, so "int32 against text" asks whether 13 > 12.
  // Doubles compare with a tolerance, which makes 2.500001 equal to "2.5". Where "zz" fails to
  // parse, eq gives 0 and ne gives 1; lt reports the failure and still gives a result.
  const Case cases[] = {
      {"texts less", "push.s 0\npush.s 1\nset.s.s lt", 1, nullptr},
      {"texts equal", "push.s 0\npush.s 0\nset.s.s eq", 1, nullptr},
      {"prefix orders first", "push.s 2\npush.s 0\nset.s.s lt", 1, nullptr},
      {"bytes are unsigned", "push.s 7\npush.s 6\nset.s.s gt", 1, nullptr},
      {"a variable text", "push.s 1\nconv.s.v\npush.s 0\nset.s.v gt", 1, nullptr},
      {"no epsilon between texts", "push.s 0\npush.s 1\nset.s.s ne", 1, nullptr},
      {"text against int32", "push.s 3\npushi.i 12\nset.i.s eq", 1, nullptr},
      {"int32 against text", "pushi.i 13\npush.s 3\nset.s.i gt", 1, nullptr},
      {"text against int64", "push.s 3\npush.l 12\nset.l.s ge", 1, nullptr},
      {"text against double", "push.s 4\npush.d 2.5\nset.d.s eq", 1, nullptr},
      {"text against double within epsilon", "push.d 2.500001\npush.s 4\nset.s.d eq", 1, nullptr},
      {"text against float", "push.s 4\npush.f 2.5\nset.f.s eq", 1, nullptr},
      {"text against a double variable", "push.s 3\npush.d 12\nconv.d.v\nset.v.s eq", 1, nullptr},
      {"text against bool", "push.s 5\npush.b 1\nset.b.s eq", 1, nullptr},
      {"unparsable text is unequal", "push.s 6\npush.d 0\nset.d.s eq", 0, nullptr},
      {"unparsable text differs", "push.s 6\npush.d 0\nset.d.s ne", 1, nullptr},
      {"an ordering reports it", "push.s 6\npush.d 1\nset.d.s lt", 1, "unable to convert string \"zz\" to float"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_errors.Clear();
    const RValue top = RunSource(c.source, nullptr, 0, nullptr, strings, 8);
    EXPECT_TRUE(g_varFatals.empty()) << g_varFatals[0];
    // All of these leave a bare bool item, even when one operand was a variable.
    EXPECT_EQ(top.v32, c.result);
    if (c.error) {
      EXPECT_TRUE(m_errors.Contains(c.error)) << m_errors.Text();
    }
  }
}

// conv to and from strings: numbers and bools as their C-format texts, texts
// parsed by the runtime's parsers (failures reported, the parser's value
// kept), references moved whole. Each case ends in a variable on top.
TEST_F(VMVariablesTest, ConversionsToAndFromStrings) {
  const char* const strings[] = {"0x1F", "0b101", "2.5", "12", "true", "abc", ""};
  struct Case {
    const char* name;
    const char* source;
    uint32_t kind;
    const char* text;    // a string result
    double number;       // a number, bool or int64 result
    const char* error;   // a reported error, or null
  };
  // Doubles print with six significant digits, so 123456789 becomes 1.23457e+08. 9000000000 does
  // not fit in 32 bits, so it shows that an int64 variable keeps its full width. "0x1F" is 31 and
  // "0b101" is 5. A failed parse leaves 0 or false, except under mode 2, where the result is NaN
  // and no error is expected.
  const Case cases[] = {
      {"double 0.1", "push.d 0.1\nconv.d.s\nconv.s.v", VALUE_STRING, "0.1", 0, nullptr},
      {"double to six digits", "push.d 123456789\nconv.d.s\nconv.s.v", VALUE_STRING, "1.23457e+08", 0, nullptr},
      {"double 1e20", "push.d 1e20\nconv.d.s\nconv.s.v", VALUE_STRING, "1e+20", 0, nullptr},
      {"float, widened", "push.f 2.75\nconv.f.s\nconv.s.v", VALUE_STRING, "2.75", 0, nullptr},
      {"int32", "push.i -7\nconv.i.s\nconv.s.v", VALUE_STRING, "-7", 0, nullptr},
      {"int64", "push.l -5\nconv.l.s\nconv.s.v", VALUE_STRING, "-5", 0, nullptr},
      {"bool 2", "push.b 2\nconv.b.s\nconv.s.v", VALUE_STRING, "true", 0, nullptr},
      {"bool 0", "push.b 0\nconv.b.s\nconv.s.v", VALUE_STRING, "false", 0, nullptr},
      {"a number variable", "push.d 12.5\nconv.d.v\nconv.v.s\nconv.s.v", VALUE_STRING, "12.5", 0, nullptr},
      {"an int64 variable", "push.l 9000000000\nconv.l.v\nconv.v.s\nconv.s.v", VALUE_STRING, "9000000000", 0,
       nullptr},
      {"a string item stays itself", "push.s 5\nconv.s.s\nconv.s.v", VALUE_STRING, "abc", 0, nullptr},
      {"a string variable to an item", "push.s 5\nconv.s.v\nconv.v.s\nconv.s.v", VALUE_STRING, "abc", 0, nullptr},
      {"hexadecimal to int32", "push.s 0\nconv.s.i\nconv.i.v", VALUE_REAL, nullptr, 31, nullptr},
      {"binary to int32", "push.s 1\nconv.s.i\nconv.i.v", VALUE_REAL, nullptr, 5, nullptr},
      {"binary to double", "push.s 1\nconv.s.d\nconv.d.v", VALUE_REAL, nullptr, 5, nullptr},
      {"a text to float", "push.s 2\nconv.s.f\nconv.f.v", VALUE_REAL, nullptr, 2.5, nullptr},
      {"a text to int64", "push.s 3\nconv.s.l\nconv.l.v", VALUE_INT64, nullptr, 12, nullptr},
      {"a text to bool", "push.s 4\nconv.s.b\nconv.b.v", VALUE_BOOL, nullptr, 1, nullptr},
      {"a string variable to double", "push.s 2\nconv.s.v\nconv.v.d\nconv.d.v", VALUE_REAL, nullptr, 2.5, nullptr},
      {"no number in the text", "push.s 5\nconv.s.d\nconv.d.v", VALUE_REAL, nullptr, 0,
       "unable to convert string \"abc\" to float"},
      {"no int64 in the text", "push.s 5\nconv.s.l\nconv.l.v", VALUE_INT64, nullptr, 0,
       "unable to convert string \"abc\" to int64"},
      {"no bool in the text", "push.s 6\nconv.s.b\nconv.b.v", VALUE_BOOL, nullptr, 0,
       "unable to convert string \"\" to bool"},
      // The script-language rules.
      {"ToNumber of a text", "push.s 3\nconv.s.v mode=2", VALUE_REAL, nullptr, 12, nullptr},
      {"ToBoolean of the empty text", "push.s 6\nconv.s.v mode=1\nconv.b.v", VALUE_BOOL, nullptr, 0, nullptr},
      {"ToBoolean of a number", "push.d 0.25\nconv.d.v mode=1\nconv.b.v", VALUE_BOOL, nullptr, 1, nullptr},
      {"ToNumber of a bool", "push.b 1\nconv.b.v mode=2", VALUE_REAL, nullptr, 1, nullptr},
      {"ToNumber of a text that is none", "push.s 5\nconv.s.v mode=2", VALUE_REAL, nullptr, std::nan(""), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_errors.Clear();
    RValue top = RunSource(c.source, nullptr, 0, nullptr, strings, 7);
    EXPECT_TRUE(g_varFatals.empty()) << g_varFatals[0];
    // The kind is asserted before the payload is touched, because the branches below read the
    // payload according to it.
    ASSERT_EQ(RValue_GetKind(&top), c.kind);
    if (c.kind == VALUE_STRING) {
      EXPECT_STREQ(top.pRefString->Text(), c.text);
      // Exactly one reference is left, the one on top. A conversion that took a second reference
      // without giving up the first would show 2 here.
      EXPECT_EQ(top.pRefString->RefCount(), 1);
      RValue_Free(&top);
    } else if (c.kind == VALUE_INT64) {
      // The expected number is held as a double, which is exact for the small values in this
      // table.
      EXPECT_EQ(top.v64, int64_t(c.number));
    } else if (std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(top.val));
    } else {
      EXPECT_EQ(top.val, c.number);
    }
    if (c.error) {
      EXPECT_TRUE(m_errors.Contains(c.error)) << m_errors.Text();
    }
  }
  // A source of no value (type 8) under the script-language rules is a
  // reference error; the bool or number slot is taken all the same.
  m_errors.Clear();
  // The popz.v after the first conversion removes a whole variable, so the stack balances only if
  // the failed conversion still left one there. The second leaves a bool item, which conv.b.v
  // turns into the variable checked below.
  const RValue after = RunSource(".word 0x07580200\npopz.v\n.word 0x07580100\nconv.b.v");
  EXPECT_TRUE(m_errors.Contains("could not find lhs variable on conv")) << m_errors.Text();
  EXPECT_EQ(RValue_GetKind(&after), uint32_t(VALUE_BOOL));
}
