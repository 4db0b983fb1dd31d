// Script values: copies, assignment and release of strings and arrays, literal
// strings, kind names, typed references, argument blocks and the nursery.
#include <cstdint>
#include <cstring>

#include "RuntimeTestSupport.h"

namespace {

class ValueTest : public RuntimeTest {};

// The result carries the one reference made by RValue_InitString, and unlike valuetest::Value it
// does not release itself, so the test must free it. A null text is allowed and gives a record
// with null text.
RValue StringValue(const char* text) {
  RValue v;
  v.flags = 0;
  RValue_InitString(&v, text);
  return v;
}

// Follows one record through its count: 1 for a, 2 with b, 3 with c, still 3 after assignments
// between holders, 2 once b becomes a number, 1 when c is freed, and then a gives up the last
// reference.
TEST_F(ValueTest, StringReferencesFollowCopiesAssignmentsAndReleases) {
  RValue a = StringValue("hello");
  RefString* record = a.pRefString;
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->RefCount(), 1);
  EXPECT_EQ(record->Length(), 5);
  EXPECT_FALSE(record->IsConstant());

  RValue b;
  // RValue_InitCopy writes into a fresh value and releases nothing. RValue_Assign below drops what
  // the destination holds, so its destination must be initialised first.
  RValue_InitCopy(&b, &a);
  EXPECT_EQ(record->RefCount(), 2);

  RValue c = Real(3);
  RValue_Assign(&c, &a);
  EXPECT_EQ(record->RefCount(), 3);
  EXPECT_STREQ(RValue_GetCString(&c), "hello");

  // Self-assignment and assignment between holders of the same record.
  RValue_Assign(&c, &c);
  EXPECT_EQ(record->RefCount(), 3);
  // Both already hold the record, so one reference goes and one comes: the net change is nothing.
  RValue_Assign(&b, &c);
  EXPECT_EQ(record->RefCount(), 3);

  // Overwriting with a number drops one reference.
  RValue n = Real(1);
  RValue_Assign(&b, &n);
  EXPECT_EQ(record->RefCount(), 2);
  EXPECT_EQ(RValue_GetKind(&b), VALUE_REAL);

  RValue_Free(&c);
  // Freeing a string value also clears its pointer, which differs from arrays, where the payload
  // stays.
  EXPECT_EQ(c.pRefString, nullptr);
  EXPECT_EQ(record->RefCount(), 1);
  RValue_FreeChecked(&a);  // the last reference frees text and record (ASan checks)
}

TEST_F(ValueTest, SelfAssignmentOfTheOnlyReferenceKeepsTheString) {
  RValue a = StringValue("only");
  // With a count of 1, releasing the destination before counting the source would reach 0 and free
  // the text being assigned.
  RValue_Assign(&a, &a);
  EXPECT_STREQ(RValue_GetCString(&a), "only");
  EXPECT_EQ(a.pRefString->RefCount(), 1);
  RValue_Free(&a);
}

TEST_F(ValueTest, SettingAStringFromItsOwnTextIsSafe) {
  RValue a = StringValue("mirror");
  // The argument points into the record that is about to be replaced, so the new text has to be
  // made before the old record is released.
  RValue_SetString(&a, RValue_GetCString(&a));
  EXPECT_STREQ(RValue_GetCString(&a), "mirror");
  RValue_Free(&a);
}

// A literal gets a counted record like other strings, but the record points at the caller's text.
// The text must therefore outlive the holders, which the static array guarantees.
TEST_F(ValueTest, LiteralStringsAreNeverCopiedOrFreed) {
  static const char kLiteral[] = "literal text";
  RValue literal;
  literal.flags = 0;
  RefString* record = RValue_InitConstString(&literal, kLiteral);
  EXPECT_TRUE(record->IsConstant());
  EXPECT_EQ(record->Length(), static_cast<int32_t>(std::strlen(kLiteral)));
  // The top bit of m_size marks constant text and the rest is the length: 12 characters give
  // 0x8000000c, while Length() returns plain 12.
  EXPECT_EQ(static_cast<uint32_t>(record->m_size), std::strlen(kLiteral) | 0x80000000u);
  EXPECT_EQ(RValue_GetCString(&literal), kLiteral);  // the literal itself, not a copy

  RValue copies[3];
  for (RValue& copy : copies) {
    // A number goes in first so that the assignment finds defined contents in its destination.
    copy = Real(0);
    RValue_AssignStatic(&copy, &literal);
  }
  // One reference for the literal value itself and one for each of the three copies.
  EXPECT_EQ(record->RefCount(), 4);
  for (RValue& copy : copies) RValue_Free(&copy);
  EXPECT_EQ(record->RefCount(), 1);
  EXPECT_EQ(RValue_GetCString(&literal), kLiteral);
  // Releasing the literal's own value frees the record but not the text
  // (freeing static text would be caught by the sanitizer).
  RValue_Free(&literal);
  EXPECT_STREQ(kLiteral, "literal text");
}

// Two kinds of emptiness differ: a string value without a record reads as "", but a record whose
// text is null gives a null pointer.
TEST_F(ValueTest, MissingRecordsAndTextsReadAsEmpty) {
  RValue noRecord;
  noRecord.flags = 0;
  noRecord.kind = VALUE_STRING;
  noRecord.pRefString = nullptr;
  EXPECT_STREQ(RValue_GetCString(&noRecord), "");
  RValue copy = Real(0);
  RValue_Assign(&copy, &noRecord);  // no record: nothing to count
  EXPECT_EQ(copy.pRefString, nullptr);
  RValue_Free(&copy);

  RValue nullText = StringValue(nullptr);
  ASSERT_NE(nullText.pRefString, nullptr);
  EXPECT_EQ(nullText.pRefString->m_thing, nullptr);
  EXPECT_EQ(nullText.pRefString->Length(), 0);
  // Callers that may meet such a record must check for null before using the text.
  EXPECT_EQ(RValue_GetCString(&nullText), nullptr);
  RValue_Free(&nullText);

  RValue number = Real(2);
  // No conversion takes place: a value of another kind reads as "", not as its digits.
  EXPECT_STREQ(RValue_GetCString(&number), "");
}

TEST_F(ValueTest, SetStringFromRecordAddsOneReference) {
  RValue held = StringValue("stored");
  RefString* record = held.pRefString;
  RValue v = Real(0);
  RValue_SetStringFromRecord(&v, record);
  EXPECT_EQ(record->RefCount(), 2);
  // Counting again here would leave a reference that no holder gives back, and the record would
  // stay alive after both frees.
  RValue_SetStringFromRecord(&v, record);  // already refers to it
  EXPECT_EQ(record->RefCount(), 2);
  RValue_Free(&v);
  RValue_Free(&held);
}

TEST_F(ValueTest, InitAndSetLeaveTheFlagsWord) {
  RValue v = StringValue("x");
  // An arbitrary pattern, set so that a setter clearing or replacing the flags would show.
  v.flags = 0x7;
  RValue_SetReal(&v, 2.5);
  EXPECT_EQ(v.flags, 0x7);
  EXPECT_EQ(RValue_GetKind(&v), VALUE_REAL);
  RValue_SetBool(&v, true);
  EXPECT_EQ(RValue_GetKind(&v), VALUE_BOOL);
  // A bool keeps its payload as a double in val, not as an integer.
  EXPECT_EQ(v.val, 1.0);
  RValue_SetRealFromInt(&v, -4);
  EXPECT_EQ(v.val, -4.0);
  EXPECT_EQ(v.flags, 0x7);
  RValue_InitUnset(&v);
  EXPECT_EQ(v.kind, static_cast<uint32_t>(VALUE_UNSET));
  // Making a value unset also clears the whole 64-bit payload.
  EXPECT_EQ(v.v64, 0);
}

TEST_F(ValueTest, KindNames) {
  const struct {
    uint32_t kind;
    const char* name;
  } cases[] = {
      {VALUE_REAL, "number"},   {VALUE_STRING, "string"}, {VALUE_ARRAY, "array"},      {VALUE_PTR, "ptr"},
      {VALUE_VEC3, "vec3"},     {VALUE_UNDEFINED, "undefined"}, {VALUE_INT32, "int32"}, {VALUE_VEC4, "vec4"},
      {VALUE_VEC44, "vec44"},   {VALUE_INT64, "int64"},   {VALUE_ACCESSOR, "accessor"}, {VALUE_NULL, "null"},
      {VALUE_BOOL, "bool"},     {VALUE_ITERATOR, "iterator"}, {VALUE_REF, "ref"},     {VALUE_UNSET, "unknown"},
      {16, "unknown"},          {0x1000000, "number"},  // the upper 8 bits are not part of the kind
  };
  // The payload is zero for all rows, so a name must come from the kind alone, without following a
  // pointer. Objects are the exception and are checked afterwards.
  for (const auto& c : cases) {
    RValue v;
    v.flags = 0;
    v.v64 = 0;
    v.kind = c.kind;
    EXPECT_STREQ(RValue_KindName(&v), c.name) << c.kind;
  }

  // For kind object the name depends on the object behind it: a struct and a CScriptRef share the
  // kind but get different names.
  TGObjectBase* structObject = NewStruct();
  RValue s = Object(structObject);
  EXPECT_STREQ(RValue_KindName(&s), "struct");
  auto* method = new CScriptRef(0, VALUE_UNSET);
  RValue m = Object(method);
  EXPECT_STREQ(RValue_KindName(&m), "method");
}

TEST_F(ValueTest, TypedReferenceTable) {
  EXPECT_EQ(RefType_FromName("ds_map"), 0x2000002);
  // The match is case-sensitive. Unknown, empty and null names all give -1.
  EXPECT_EQ(RefType_FromName("Sprite"), -1);
  EXPECT_EQ(RefType_FromName("instance"), 0x4000001);
  EXPECT_EQ(RefType_FromName("time source"), 0x8000005);
  EXPECT_EQ(RefType_FromName(""), -1);
  EXPECT_EQ(RefType_FromName(nullptr), -1);
  EXPECT_STREQ(RefType_GetName(0x4000001), "instance");
  EXPECT_STREQ(RefType_GetName(7), "unknown");
  EXPECT_STREQ(RefType_GetName(0x100000d), "particle system resource");
  // Every row's name and code find each other.
  for (const RefTypeEntry& entry : g_RefTypes) {
    // Both directions are checked for each row, so a name listed with two codes, or a code with
    // two names, fails here.
    EXPECT_EQ(RefType_FromName(entry.m_name), entry.m_code) << entry.m_name;
    EXPECT_STREQ(RefType_GetName(entry.m_code), entry.m_name);
  }
}

TEST_F(ValueTest, PackedAssetReferences) {
  // The top 8 bits choose the type and the low 24 bits are the index. Types 0, 1 and 13 are added
  // to 0x1000000, so 13 gives 0x100000d, but 14 maps to 0x4000001, the code of "instance". The
  // last row uses the largest index, 0xffffff.
  const struct {
    uint32_t packed;
    int32_t type;
    int32_t index;
  } cases[] = {
      {(14u << 24) | 5u, 0x4000001, 5},
      {(1u << 24) | 70000u, 0x1000001, 70000},
      {(0u << 24) | 3u, 0x1000000, 3},
      {(13u << 24) | 0xffffffu, 0x100000d, 0xffffff},
  };
  for (const auto& c : cases) {
    RValue v;
    v.flags = 0x5;
    RValue_SetAssetRef(&v, c.packed);
    EXPECT_EQ(RValue_GetKind(&v), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&v), c.type);
    EXPECT_EQ(RValue_RefIndex(&v), c.index);
    EXPECT_EQ(v.flags, 0x5);
  }
}

class CountedObject : public IOwnedPtrObject {
 public:
  explicit CountedObject(int* deaths) : m_deaths(deaths) {}
  // Counts into the test's own variable, which must outlive the object.
  ~CountedObject() override { ++*m_deaths; }

 private:
  int* m_deaths;
};

// Ownership is a flag on one value, not a count. Copying and assigning pass on the pointer but
// drop the flag; if it were kept, each holder would destroy the same object.
TEST_F(ValueTest, OwnedPointerIsDestroyedOnceAndCopiesDoNotOwnIt) {
  int deaths = 0;
  RValue owner;
  owner.ptr = new CountedObject(&deaths);
  owner.kind = VALUE_PTR;
  owner.flags = RVALUE_FLAG_OWNS_PTR;

  RValue copy;
  RValue_InitCopy(&copy, &owner);
  EXPECT_EQ(copy.ptr, owner.ptr);
  EXPECT_EQ(copy.flags & RVALUE_FLAG_OWNS_PTR, 0);
  RValue assigned = Real(0);
  RValue_Assign(&assigned, &owner);
  EXPECT_EQ(assigned.flags & RVALUE_FLAG_OWNS_PTR, 0);

  // Without the flag these two only let go of the pointer, so the object must still be alive.
  RValue_Free(&copy);
  RValue_Free(&assigned);
  EXPECT_EQ(deaths, 0);
  RValue_FreeChecked(&owner);  // only managed kinds: nothing
  EXPECT_EQ(deaths, 0);
  RValue_Free(&owner);
  EXPECT_EQ(deaths, 1);
}

// While tracking is on, copies and frees change the array's count; while it is off, both leave
// count and owner token alone. A copy and its free must fall under the same setting, or the count
// no longer matches the holders.
TEST_F(ValueTest, ArrayReferencesCountOnlyWhileTrackingIsOn) {
  RValue a;
  a.flags = 0;
  a.kind = VALUE_REAL;
  RefArray* array = RValue_InitArray(&a);
  EXPECT_EQ(array->m_refCount, 1);
  EXPECT_EQ(array->m_ownerToken, 0);

  g_ArrayOwner = 77;
  RValue b;
  RValue_InitCopy(&b, &a);
  EXPECT_EQ(array->m_refCount, 2);
  EXPECT_EQ(array->m_ownerToken, 77);  // an ownerless record takes the current token

  g_ArrayTracking = false;
  RValue c;
  // Made and freed with tracking off, so c comes and goes unseen and the count stays at 2.
  RValue_InitCopy(&c, &a);
  RValue_Free(&c);
  EXPECT_EQ(array->m_refCount, 2);
  EXPECT_EQ(array->m_ownerToken, 77);

  // b was counted, so tracking must be on again before it is freed, or its reference would remain.
  g_ArrayTracking = true;
  RValue_Free(&b);
  EXPECT_EQ(array->m_refCount, 1);
  EXPECT_EQ(b.pRefArray, array);  // the payload is left as it was
}

TEST_F(ValueTest, ScriptArgumentBlocks) {
  RValue text = StringValue("arg");
  RValue number = Real(4);
  RValue* given[] = {&text, &number};
  ScriptArgs args;
  // Two given and four declared arguments make four slots: copies of the given values first,
  // undefined in the rest.
  ScriptArgs_Init(&args, 2, 4, given);
  ASSERT_EQ(args.m_count, 4);
  RValue** pointers = args.Pointers();
  // The pointer table leads into the block's own values, not to the caller's, so the pointers are
  // good only until ScriptArgs_Release.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pointers[i], &args.Values()[i]);
  EXPECT_STREQ(RValue_GetCString(pointers[0]), "arg");
  // The block's copy of the string holds its own reference until the release below.
  EXPECT_EQ(text.pRefString->RefCount(), 2);
  EXPECT_EQ(pointers[1]->val, 4.0);
  EXPECT_EQ(RValue_GetKind(pointers[2]), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_GetKind(pointers[3]), VALUE_UNDEFINED);
  ScriptArgs_Release(&args);
  EXPECT_EQ(args.m_pBlock, nullptr);
  EXPECT_EQ(text.pRefString->RefCount(), 1);

  ScriptArgs more;
  // The count is the larger of the two numbers, so surplus arguments are kept: 2 given against 1
  // declared gives 2.
  ScriptArgs_Init(&more, 2, 1, given);  // more given than declared
  EXPECT_EQ(more.m_count, 2);
  ScriptArgs_Release(&more);

  ScriptArgs none;
  // With nothing given, a null argument list is accepted, and the release still has to cope with
  // the empty block.
  ScriptArgs_Init(&none, 0, 0, nullptr);
  EXPECT_EQ(none.m_count, 0);
  ScriptArgs_Release(&none);
  RValue_Free(&text);
}

// ---------------------------------------------------------------------------
// Nursery.

class NurseryTest : public ::testing::Test {
 protected:
  // The nursery is shared state and its block sizes depend on earlier requests, so each test
  // starts and ends with it shut down.
  void SetUp() override { Nursery_Shutdown(); }
  void TearDown() override { Nursery_Shutdown(); }
};

TEST_F(NurseryTest, GrowsByHalfAndKeepsTheLargestBlockAfterReset) {
  // With no block yet, the size is 100 x 3 / 2 = 150, which leaves 50.
  char* first = static_cast<char*>(Nursery_Alloc(100));
  ASSERT_NE(first, nullptr);
  NurseryStats stats = Nursery_GetStats();
  EXPECT_EQ(stats.blockSize, 150u);
  EXPECT_EQ(stats.remaining, 50u);
  std::memset(first, 0xab, 100);

  char* second = static_cast<char*>(Nursery_Alloc(40));
  // The first block already counts as an overflow block, because there is no base block before the
  // first reset.
  EXPECT_EQ(Nursery_GetStats().overflowBlocks, 1);  // the same block
  EXPECT_GE(second, first + 100);
  EXPECT_LE(second + 40, first + 150);
  // 100 bytes, 4 bytes to the next 8-byte boundary, 40 bytes: 6 remain.
  EXPECT_EQ(Nursery_GetStats().remaining, 6u);

  // 20 bytes do not fit in the 6 left, so a block of 150 x 3 / 2 = 225 follows, and 205 remain
  // after the request.
  void* third = Nursery_Alloc(20);
  ASSERT_NE(third, nullptr);
  stats = Nursery_GetStats();
  EXPECT_EQ(stats.blockSize, 225u);
  EXPECT_EQ(stats.overflowBlocks, 2);
  EXPECT_EQ(stats.remaining, 205u);

  // The 225-byte block becomes the base and is wholly free again, so pointers from the earlier
  // pass must no longer be used.
  Nursery_Reset();
  stats = Nursery_GetStats();
  EXPECT_EQ(stats.baseSize, 225u);
  EXPECT_EQ(stats.remaining, 225u);
  EXPECT_EQ(stats.overflowBlocks, 0);

  // The next pass fits in the base block.
  Nursery_Alloc(200);
  EXPECT_EQ(Nursery_GetStats().overflowBlocks, 0);
}

TEST_F(NurseryTest, ARequestLargerThanTheNextBlockSizesTheBlock) {
  Nursery_Alloc(10);    // block 15
  Nursery_Alloc(1000);  // 15 * 3 / 2 = 22 is too small: 1500
  // The block is 1000 x 3 / 2, half as much again as the request, and not just its size.
  EXPECT_EQ(Nursery_GetStats().blockSize, 1500u);
  EXPECT_EQ(Nursery_GetStats().remaining, 500u);
}

TEST_F(NurseryTest, ReleaseGivesBackOnlyTheLatestAllocation) {
  void* a = Nursery_Alloc(16);
  void* b = Nursery_Alloc(16);
  // The first 16 bytes get a block of 24 with 8 left, so b opens one of 36 and 20 remain.
  // Releasing b brings that back to 36.
  const size_t before = Nursery_GetStats().remaining;
  // A release that is not for the latest allocation is ignored without error; its space returns at
  // the reset.
  Nursery_Release(a);
  EXPECT_EQ(Nursery_GetStats().remaining, before);
  Nursery_Release(nullptr);
  EXPECT_EQ(Nursery_GetStats().remaining, before);
  Nursery_Release(b);
  EXPECT_EQ(Nursery_GetStats().remaining, before + 16);
  Nursery_Release(b);  // no longer the latest
  EXPECT_EQ(Nursery_GetStats().remaining, before + 16);
  // The released space is handed out again at the same address, so a released pointer must not be
  // used any more.
  EXPECT_EQ(Nursery_Alloc(16), b);
}

TEST_F(NurseryTest, AllocationsAreAlignedForValues) {
  Nursery_Alloc(5);
  auto* value = static_cast<RValue*>(Nursery_Alloc(sizeof(RValue)));
  // RValue has 64-bit payload members, so its address must be a multiple of 8 whatever size was
  // asked for before it.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(value) % 8, 0u);
  value->flags = 0;
  RValue_InitReal(value, 1.5);
  EXPECT_EQ(value->val, 1.5);
}

}  // namespace
