// The rollback saved state: its bytes, saving and restoring the room's managed
// instances, the reference check after a room change, the state summary and
// the comparison of two states, and images that lie about their counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "Function/Function_Method.h"
#include "Object/Object_Create.h"
#include "Rollback/Rollback_Frame.h"
#include "Rollback/Rollback_SavedState.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Tables.h"
#include "objects/InstanceFixtures.h"

namespace rollbackstate {

// Saves the managed instances of a room as bytes, changes the room or the bytes, and checks what a
// load or a comparison makes of them. Save and Load carry the instance section and its id list,
// Image wraps a section into a whole state, and Compare returns the console text of a comparison.
// Errors and console lines gather in m_errors and m_debug, so a test clears them before it reads
// new output. Values made by Text, NewStruct, NewArray and Method stay in held until TearDown
// frees them. The two constants are object indexes and must follow the order in which
// RollbackObjects adds its entries.
enum : int32_t { kManaged = 0, kPlain = 1 };

// The last numbers of the two events, 1 and 2, are the ones SetUp hooks with On, so a Destroy or
// Clean Up run on a managed instance leaves a line in events. The plain object has neither the
// managed mark nor events.
ObjectChunkFields RollbackObjects() {
  ObjectChunkFields f;
  ObjectEntryFields& managed = f.add("o_managed");
  managed.managed = true;
  managed.events = {objtest::Ev(EVENT_DESTROY, 0, 1), objtest::Ev(EVENT_CLEANUP, 0, 2)};
  f.add("o_plain");
  return f;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Takes the bytes up to the write position, not the whole allocation, since a growing buffer can
// be larger than what was written to it.
std::vector<uint8_t> Contents(const IBuffer& b) { return {b.GetData(), b.GetData() + b.GetPosition()}; }

class RollbackStateTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    LoadObjects(RollbackObjects());
    // Whatever loading the objects reported is dropped, because several tests require the error
    // text to be empty after a load.
    m_errors.Clear();
    int32_t id = -1;
    if (!Function_Find("method", &id)) Method_RegisterFunctions();
    On(1, [this](CInstance* self, CInstance*) { events.push_back("Destroy " + std::to_string(self->id)); });
    On(2, [this](CInstance* self, CInstance*) { events.push_back("CleanUp " + std::to_string(self->id)); });
    g_LastInstanceID = 100900;
    // The current frame is 5 in each test. The load test further down sets deferred destroy frames
    // of 5 and 6 against it, so a change here has to be carried there.
    Run_SetRollbackFrame(5);
  }
  void TearDown() override {
    // The held values go first, while the objects and the rest of the runtime set up by the base
    // class are still there.
    for (RValue& v : held) RValue_Free(&v);
    held.clear();
    Run_SetRollbackFrame(-1);
    CollisionTree_Free();
    InstanceTest::TearDown();
  }

  static RValue Number(double x) {
    RValue v;
    v.flags = 0;
    RValue_InitReal(&v, x);
    return v;
  }
  // The value returned and the one in held stand for the same string, and TearDown frees it once.
  // A test uses the result but never frees it; the same goes for NewStruct, NewArray and Method.
  RValue Text(const char* text) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, text);
    held.push_back(v);
    return v;
  }
  RValue NewStruct() {
    RValue v;
    v.flags = 0;
    RValue_InitStruct(&v);
    Struct_InitObject(&v);
    held.push_back(v);
    return v;
  }
  RValue NewArray(std::vector<RValue> items) {
    RValue v;
    v.flags = 0;
    RValue_InitUndefined(&v);
    RefArray* a = RValue_InitArray(&v);
    a->Resize(static_cast<int32_t>(items.size()));
    // Each element is assigned and not copied as raw bytes, because a text or nested array among
    // the items is also in held and is freed there separately from this array.
    for (size_t i = 0; i < items.size(); ++i) RValue_Assign(&a->m_pElements[i], &items[i]);
    held.push_back(v);
    return v;
  }
  static RValue Undefined() {
    RValue v;
    v.flags = 0;
    RValue_InitUndefined(&v);
    return v;
  }
  static RValue Ref(int32_t id) {
    RValue v;
    v.flags = 0;
    RValue_InitRef(&v, REFTYPE_INSTANCE, id);
    return v;
  }
  static RValue Object(TGObjectBase* o) {
    RValue v;
    v.flags = 0;
    RValue_InitObject(&v, o);
    return v;
  }
  static void Set(TGObjectBase* object, const char* name, const RValue& value) { object->SetProp(name, &value, 0); }
  // Looks among the object's own variables first and then in its flat slots. The result is null
  // for a name that was never registered or is found in neither place; a slot within range is
  // returned even if nothing was set in it. The pointer leads into the object's storage, so fetch
  // it again after a Load.
  static RValue* Get(TGObjectBase* object, const char* name) {
    const int32_t id = Variable_FindInstanceName(name);
    if (id < 0) return nullptr;
    RValue* v = object->FindOwnVar(id);
    if (!v && object->m_pFlatSlots && id < object->m_numFlatSlots) v = &object->m_pFlatSlots[id];
    return v;
  }
  // The method built-in: a method over the built-in `function`, bound to self
  // (undefined: unbound).
  RValue Method(const RValue& self, const char* function) {
    int32_t index = -1;
    Function_Find(function, &index);
    RValue args[2] = {self, Number(index)};
    RValue result;
    result.flags = 0;
    RValue_InitUndefined(&result);
    int32_t method = -1;
    Function_Find("method", &method);
    TBuiltinFunction fn = nullptr;
    // The built-in is called straight through its pointer with null where the instances would go,
    // so the binding can come only from the first argument.
    Function_GetInfo(method, nullptr, &fn, nullptr);
    fn(&result, nullptr, nullptr, 2, args);
    held.push_back(result);
    return result;
  }

  // What one save gives: the bytes of the instance section, and the id list with its count in
  // front. Two saved instances give the list 2, first id, second id; positions stored in the
  // section count from the first id, not from the count.
  struct Saved {
    std::vector<uint8_t> section;
    std::vector<int32_t> list;
  };
  Saved Save() {
    IBuffer buffer(16, eBuffer_Grow, 1);
    int32_t* list = nullptr;
    int32_t bytes = 0;
    int32_t count = 0;
    EXPECT_TRUE(Rollback_SaveInstances(&buffer, &list, &bytes, &count));
    // The list has one entry more than there are instances, as the count leads it. With two
    // instances that is three entries and 4 * 2 + 4 = 12 bytes.
    Saved s{Contents(buffer), std::vector<int32_t>(list, list + count + 1)};
    EXPECT_EQ(bytes, 4 * count + 4);
    // The save hands the list over to its caller, who must release it with the array form of
    // delete once the copy is made.
    delete[] list;
    return s;
  }
  void Load(const Saved& s, bool withList = true) {
    // The buffer is exactly as long as the section, so a count patched too high meets the end of
    // the data. The memcpy goes past the buffer's own write call and leaves its position alone, so
    // the load reads from the first byte.
    IBuffer buffer(static_cast<int32_t>(s.section.size()), eBuffer_Fixed, 1);
    std::memcpy(buffer.GetData(), s.section.data(), s.section.size());
    Rollback_LoadInstances(&buffer, withList ? s.list.data() : nullptr);
  }
  // A whole image: frame, room, the section, no inputs, a random state.
  static std::vector<uint8_t> Image(uint64_t frame, const std::vector<uint8_t>& section) {
    // Eight bytes of frame and four of room. Only the frame is filled in, so the room stays 0,
    // which the summary test expects to read back.
    std::vector<uint8_t> out(12);
    std::memcpy(out.data(), &frame, 8);
    out.insert(out.end(), section.begin(), section.end());
    // The random state is simply 0, 1, 2 and so on, which makes its first bytes easy to recognize
    // in a dump.
    for (int i = 0; i < kRollbackRandomStateBytes; ++i) out.push_back(static_cast<uint8_t>(i));
    return out;
  }
  std::string Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // The console is cleared first so that the text returned belongs to this comparison alone.
    m_debug.Clear();
    Rollback::StateDiff diff;
    diff.Compare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
    return m_debug.text;
  }
  static int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

  std::vector<std::string> events;
  std::vector<RValue> held;
};

// ---------------------------------------------------------------------------
// Bytes

TEST_F(RollbackStateTest, ValuesHaveTheFormatsBytes) {
  CInstance* a = Make(kManaged);
  Set(a, "rb_hp", Number(3));
  IBuffer buffer(16, eBuffer_Grow, 1);
  RollbackSerializer writer;
  int32_t written = 0;
  writer.WriteVariables(&buffer, a, a, &written);
  EXPECT_EQ(written, 1);
  std::vector<uint8_t> want = {'r', 'b', '_', 'h', 'p', 0};
  // The twelve bytes are a four-byte kind of 0 and the double 3.0, whose little-endian bytes are
  // 00 00 00 00 00 00 08 40. The 08 is put in afterwards, in the last place but one.
  for (int b : {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}) want.push_back(static_cast<uint8_t>(b));
  want[want.size() - 2] = 0x08;
  EXPECT_EQ(Contents(buffer), want);

  // A struct {a: "x"} as the image's first object, and a second variable
  // holding the same struct: RefExisting of RefID 0, 17 bytes after its name.
  CInstance* b = Make(kManaged);
  RValue s = NewStruct();
  Set(s.pObj, "a", Text("x"));
  Set(b, "rb_s1", s);
  Set(b, "rb_s2", s);
  IBuffer second(16, eBuffer_Grow, 1);
  RollbackSerializer writer2;
  writer2.WriteVariables(&second, b, b, &written);
  EXPECT_EQ(written, 2);
  std::vector<uint8_t> expect = {'r', 'b', '_', 's', '1', 0};
  // In both values the kind and two zero words come first, then a byte that is 0 for an object met
  // for the first time and 1 for a repeat, then the RefID. Only the first meeting is followed by
  // contents: one variable, its name a, the string kind 1, and x with its closing zero. The repeat
  // ends after its RefID, 4 + 4 + 4 + 1 + 4 = 17 bytes.
  for (auto part : {Bytes({6, 0, 0, 0}), Bytes({0, 0, 0, 0}), Bytes({0, 0, 0, 0}), Bytes({0}), Bytes({0, 0, 0, 0}),
                    Bytes({1, 0, 0, 0}), Bytes({'a', 0}), Bytes({1, 0, 0, 0}), Bytes({'x', 0}),
                    Bytes({'r', 'b', '_', 's', '2', 0}), Bytes({6, 0, 0, 0}), Bytes({0, 0, 0, 0}),
                    Bytes({0, 0, 0, 0}), Bytes({1}), Bytes({0, 0, 0, 0})}) {
    expect.insert(expect.end(), part.begin(), part.end());
  }
  EXPECT_EQ(Contents(second), expect);
}

// With a mapping, id 100002 is written as its position 2, and id 777, which is not in the map,
// shrinks to the bare kind 5 with no payload. Without one the id itself is written: 777 is 3 * 256
// + 9, so its bytes are 09 03 00 00.
TEST_F(RollbackStateTest, ReferencesTravelAsListPositions) {
  const struct {
    bool mapping;
    int32_t id;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {true, 100002, Bytes({0x0f, 0, 0, 0, 2, 0, 0, 0})},
      {true, 777, Bytes({5, 0, 0, 0})},
      {false, 777, Bytes({0x0f, 0, 0, 0, 0x09, 0x03, 0, 0})},
  };
  for (const auto& c : cases) {
    // An empty map means that mapping is off, not that every id is unknown; the third case depends
    // on this.
    std::map<int32_t, int32_t> mapping;
    if (c.mapping) mapping = {{100000, 0}, {100001, 1}, {100002, 2}};
    RollbackSerializer writer(mapping);
    IBuffer buffer(16, eBuffer_Grow, 1);
    RValue ref = Ref(c.id);
    writer.WriteValue(&buffer, nullptr, &ref);
    EXPECT_EQ(Contents(buffer), c.bytes) << c.id;
  }
}

TEST_F(RollbackStateTest, TheSectionHoldsTheManagedLiveInstancesInRecordsOfFixedSize) {
  // With nothing to save the section is still there, as a count of zero, and the list is its count
  // alone.
  Saved empty = Save();
  EXPECT_EQ(empty.section, Bytes({0, 0, 0, 0}));
  EXPECT_EQ(empty.list, std::vector<int32_t>{0});

  CInstance* a = Make(kManaged);
  Make(kPlain);
  CInstance* b = Make(kManaged);
  CInstance* gone = Make(kManaged);
  // Of the four instances two are left out: the plain one by its object, and this one because it
  // is waiting to be destroyed.
  gone->m_instFlags |= INSTANCE_PENDING_DESTROY;
  Saved s = Save();
  EXPECT_EQ(s.list, (std::vector<int32_t>{2, a->id, b->id}));
  // An instance with no variables and no path state takes 194 bytes, so the section is 4 + 388 =
  // 392 bytes long.
  EXPECT_EQ(s.section.size(), 4u + 2 * 194u);
  b->SetPathSpeed(2);  // makes the path state: 52 bytes more
  EXPECT_EQ(Save().section.size(), 4u + 194u + 246u);

  // The whole image: 12 + 4 + 194n + inputs + 72.
  EXPECT_EQ(Image(1, s.section).size(), 12u + 4u + 194u * 2u + 72u);
}

TEST_F(RollbackStateTest, AValueThatCannotBeSavedIsAnError) {
  CInstance* a = Make(kManaged);
  // The value is put together by hand with a kind the writer does not handle. Save still expects
  // the call to return true, so the failure shows only in the error text.
  RValue v;
  v.flags = 0;
  v.v64 = 0;
  v.kind = VALUE_VEC3;
  Set(a, "rb_vec", v);
  Save();
  EXPECT_NE(m_errors.text.find("Can't serialize RValue with kind=4 (vec3)."), std::string::npos) << m_errors.text;
}

// ---------------------------------------------------------------------------
// Round trips

TEST_F(RollbackStateTest, ALoadPutsFieldsVariablesAndSharingBack) {
  CInstance* a = Make(kManaged, 10, 20);
  CInstance* b = Make(kManaged, 30, 40);
  a->alarm[3] = 7;
  a->image_blend = 0x123456;
  a->SetPathSpeed(1.5f);
  a->SetPathPosition(0.25f);
  Set(a, "rb_hp", Number(3));
  RValue shared = NewArray({Number(1), Number(2)});
  Set(a, "rb_list", shared);
  Set(b, "rb_list2", shared);
  // The struct holds itself and is also the self of a bound method, so all three paths to it must
  // lead to one new object after the load.
  RValue self = NewStruct();
  Set(self.pObj, "me", self);
  Set(a, "rb_loop", self);
  Set(a, "rb_bound", Method(self, "method_get_self"));
  Set(a, "rb_unbound", Method(Undefined(), "method_get_index"));
  ASSERT_EQ(RValue_GetKind(Get(a, "rb_bound")), VALUE_OBJECT);
  ASSERT_EQ(RValue_GetKind(Get(a, "rb_unbound")), VALUE_OBJECT);
  Set(a, "rb_other", Object(b));
  Set(a, "rb_me", Object(a));
  Set(b, "rb_ref", Ref(a->id));
  const Saved s = Save();

  // These changes give the load something to undo. The variables left alone, such as rb_loop, must
  // be rebuilt as well and not kept.
  a->x = 99;
  a->alarm[3] = -1;
  a->image_blend = 0;
  a->SetPathPosition(0.75f);
  Set(a, "rb_hp", Number(4));
  Set(a, "rb_list", Number(0));
  Load(s);
  ASSERT_TRUE(m_errors.text.empty()) << m_errors.text;

  EXPECT_EQ(a->x, 10);
  EXPECT_EQ(a->alarm[3], 7);
  EXPECT_EQ(a->image_blend, 0x123456u);
  EXPECT_EQ(a->GetPathPosition(), 0.25f);
  EXPECT_EQ(a->GetPathSpeed(), 1.5f);
  EXPECT_EQ(Get(a, "rb_hp")->val, 3);
  // One array again, shared by both instances, not the old one.
  RValue* list = Get(a, "rb_list");
  ASSERT_EQ(RValue_GetKind(list), VALUE_ARRAY);
  EXPECT_EQ(list->pRefArray, Get(b, "rb_list2")->pRefArray);
  // The old array is still alive in held, so a new one cannot have been given its address, and
  // different pointers do prove a new array. The struct check below rests on the same fact.
  EXPECT_NE(list->pRefArray, shared.pRefArray);
  EXPECT_EQ(list->pRefArray->m_length, 2);
  // A new struct holding itself.
  TGObjectBase* loop = Get(a, "rb_loop")->pObj;
  EXPECT_NE(loop, self.pObj);
  EXPECT_EQ(Get(loop, "me")->pObj, loop);
  EXPECT_STREQ(loop->m_pClassName, "___struct___");
  // The bound method bound to the new struct, the unbound one unbound.
  ASSERT_EQ(RValue_GetKind(Get(a, "rb_bound")), VALUE_OBJECT);
  ASSERT_EQ(RValue_GetKind(Get(a, "rb_unbound")), VALUE_OBJECT);
  auto* bound = static_cast<CScriptRef*>(Get(a, "rb_bound")->pObj);
  ASSERT_EQ(bound->m_kind, OBJECT_KIND_SCRIPTREF);
  EXPECT_EQ(RValue_GetObject(&bound->m_boundSelf), loop);
  auto* unbound = static_cast<CScriptRef*>(Get(a, "rb_unbound")->pObj);
  ASSERT_EQ(unbound->m_kind, OBJECT_KIND_SCRIPTREF);
  // The method was made with undefined as its self, yet the loaded one carries an unset value
  // there; a test for undefined would fail.
  EXPECT_EQ(RValue_GetKind(&unbound->m_boundSelf), VALUE_UNSET);
  // An instance held as an object value comes back as the very same instance, unlike arrays and
  // structs, which are made anew.
  EXPECT_EQ(Get(a, "rb_other")->pObj, b);
  EXPECT_EQ(Get(a, "rb_me")->pObj, a);
  EXPECT_EQ(RValue_RefIndex(Get(b, "rb_ref")), a->id);
}

// Arrays are written, read and compared a run of plain elements at a time:
// a long array mixing every plain kind with texts, a nested array and a
// reference must give the bytes of its elements written one by one, come back
// element for element, and be compared element by element (paths, NaN, a
// shared array, an array that holds itself).
TEST_F(RollbackStateTest, LongMixedArraysKeepTheirBytesValuesAndElementComparison) {
  CInstance* a = Make(kManaged);
  constexpr int32_t kLength = 3000;
  std::vector<RValue> items;
  for (int32_t i = 0; i < kLength; ++i) {
    RValue v;
    v.flags = 0;
    // The payload is cleared for the kinds that set only half of it or none, so that no stray
    // bytes get into the comparison of the two buffers.
    v.v64 = 0;
    switch (i % 9) {
      case 0: RValue_InitReal(&v, i * 0.5); break;
      case 1: v.kind = VALUE_INT32, v.v32 = -i; break;
      case 2: v.kind = VALUE_INT64, v.v64 = (int64_t(1) << 40) + i; break;
      case 3: v.kind = VALUE_BOOL, v.val = i & 1; break;
      case 4: v.kind = VALUE_UNDEFINED; break;
      case 5: v.kind = VALUE_NULL; break;
      case 6: v.kind = VALUE_PTR, v.v64 = 0x1000 + i; break;
      // Odd indexes give a text and even ones a nested array: 7 becomes the string t7, 16 an array
      // of 16 and a string.
      case 7: v = i % 2 ? Text(("t" + std::to_string(i)).c_str()) : NewArray({Number(i), Text("in")}); break;
      default: v = Ref(a->id); break;
    }
    items.push_back(v);
  }
  RValue big = NewArray(items);
  Set(a, "rb_big", big);

  // The bytes: the array's header, then each element as WriteValue writes it
  // alone.
  std::map<int32_t, int32_t> mapping{{a->id, 0}};
  IBuffer whole(16, eBuffer_Grow, 1);
  RollbackSerializer(mapping).WriteValue(&whole, a, &big);
  IBuffer oneByOne(16, eBuffer_Grow, 1);
  RollbackSerializer single(mapping);
  IBuffer scratch(16, eBuffer_Grow, 1);
  // The bytes in scratch are thrown away; only the numbering matters. Without this call the first
  // nested array would get RefID 0 instead of 1, and the two buffers would differ.
  single.WriteReference(&scratch, a, big.pRefArray->m_pOwnerObject);  // the outer array takes RefID 0
  // The header built here is 4 + 1 + 4 + 4 = 13 bytes: kind, the mark for a new object, RefID and
  // length.
  const int32_t kind = VALUE_ARRAY, refId = 0;
  const uint8_t refNew = RefNew;
  oneByOne.WriteBlock(eBuffer_U8, &kind, 4);
  oneByOne.WriteBlock(eBuffer_U8, &refNew, 1);
  oneByOne.WriteBlock(eBuffer_U8, &refId, 4);
  oneByOne.WriteBlock(eBuffer_U8, &kLength, 4);
  for (const RValue& item : items) single.WriteValue(&oneByOne, a, &item);
  EXPECT_EQ(Contents(whole), Contents(oneByOne));

  const Saved saved = Save();
  // With a plain number in its place, the array found afterwards can only have come from the load.
  Set(a, "rb_big", Number(0));
  Load(saved);
  ASSERT_TRUE(m_errors.text.empty()) << m_errors.text;
  const RValue* back = Get(a, "rb_big");
  ASSERT_EQ(RValue_GetKind(back), VALUE_ARRAY);
  ASSERT_EQ(back->pRefArray->m_length, kLength);
  for (int32_t i = 0; i < kLength; ++i) {
    const RValue& got = back->pRefArray->m_pElements[i];
    const RValue& want = items[size_t(i)];
    ASSERT_EQ(got.kind, want.kind) << i;
    switch (RValue_GetKind(&want)) {
      case VALUE_STRING: EXPECT_STREQ(RValue_GetCString(&got), RValue_GetCString(&want)) << i; break;
      case VALUE_ARRAY: EXPECT_EQ(got.pRefArray->m_length, 2) << i; break;
      case VALUE_REF: EXPECT_EQ(RValue_RefIndex(&got), a->id) << i; break;
      case VALUE_INT32: EXPECT_EQ(got.v32, want.v32) << i; break;
      case VALUE_UNDEFINED:
      // These two kinds have no payload, so the kind check above is all there is to compare. The
      // default case compares all 64 bits, which also holds reals to their exact bits.
      case VALUE_NULL: break;
      default: EXPECT_EQ(got.v64, want.v64) << i; break;
    }
  }

  // The base holds the array under two variables, element 2700 a NaN; the
  // other state a copy with element 2502 changed and 2700 a NaN under the
  // first, and another copy under the second.
  RValue_InitReal(&big.pRefArray->m_pElements[2700], std::nan(""));
  Set(a, "rb_big", big);
  Set(a, "rb_big2", big);
  const std::vector<uint8_t> base = Image(1, Save().section);
  RValue changed = NewArray(items);
  // 2502 and 2700 are both multiples of 9, so both elements are reals. Element 2502 held 2502 *
  // 0.5 = 1251, the base value in the line expected below.
  RValue_InitReal(&changed.pRefArray->m_pElements[2502], -1);
  RValue_InitReal(&changed.pRefArray->m_pElements[2700], std::nan(""));
  Set(a, "rb_big", changed);
  Set(a, "rb_big2", NewArray(items));
  std::string text = Compare(base, Image(1, Save().section));
  EXPECT_NE(text.find("Instance 0 (o_managed) diff in varMap.rb_big[2502]: 1251.000000 -1.000000\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Instance 0 (o_managed) diff in varMap.rb_big[2700]: nan nan\n"), std::string::npos) << text;
  size_t elementLines = 0;
  // The opening bracket in the search text keeps out the lines for rb_big2. Two lines must be
  // left: the changed element, and the NaN, which differs from itself.
  for (size_t at = text.find("diff in varMap.rb_big["); at != std::string::npos;
       at = text.find("diff in varMap.rb_big[", at + 1)) {
    ++elementLines;
  }
  EXPECT_EQ(elementLines, 2u) << text;
  // Under the second variable the base's elements were all seen, the copy's
  // not: graph lines, the first 16 of them shown and the rest counted.
  EXPECT_NE(text.find("diff in graph structure: orig instance seen: 1 rollback instance seens: 0\n"),
            std::string::npos)
      << text;
  // Of the 3000 elements 16 get a line of their own, which leaves 2984 for the count.
  EXPECT_NE(text.find("diff in varMap.rb_big2: 2984 more of its 3000 elements differ\n"), std::string::npos) << text;

  // An array that holds itself: the walk stops at its second visit.
  RValue loop = NewArray({Number(1), Number(2), Number(3)});
  RValue_Assign(&loop.pRefArray->m_pElements[1], &loop);
  Set(a, "rb_big", loop);
  Set(a, "rb_big2", Number(0));
  const std::vector<uint8_t> looped = Image(1, Save().section);
  text = Compare(looped, looped);
  // Three lines are what any two identical images give, so the loop adds no difference.
  EXPECT_EQ(Lines(text), 3) << text;
}

TEST_F(RollbackStateTest, ALoadDestroysNewcomersRestoresTheDestroyedAndMakesTheMissing) {
  // These four are in the saved state. The load later finds the first unchanged, the second
  // pending destruction, the third gone and the fourth deactivated.
  CInstance* kept = Make(kManaged);
  CInstance* destroyedLater = Make(kManaged);
  CInstance* vanishing = Make(kManaged);
  CInstance* sleeper = Make(kManaged);
  Set(kept, "rb_friend", Object(vanishing));
  const Saved s = Save();

  CInstance* newcomer = Make(kManaged);
  CInstance* oldPending = Make(kManaged);
  // This one is made after the save and so has no record that could bring it back. It is already
  // pending at frame 5, and the load must not run its Clean Up.
  oldPending->m_instFlags |= INSTANCE_PENDING_DESTROY;
  oldPending->m_deferredDestroyFrame = 5;
  destroyedLater->m_instFlags |= INSTANCE_PENDING_DESTROY;
  destroyedLater->m_deferredDestroyFrame = 6;
  sleeper->m_instFlags |= INSTANCE_DEACTIVATED;
  // The flag alone would leave the instance in the active list, so it is taken out by hand. That
  // also keeps it out of the set collected below.
  room.m_Active.Remove(sleeper);
  const int32_t vanishedId = vanishing->id;
  DestroyInstances(vanishing, vanishing, TARGET_SELF, false, true);
  // The destroyed instance is really removed here, so that its saved id belongs to nobody when the
  // load looks for it.
  room.RemoveDestroyedInstances(false);
  // Events run up to this point are dropped; the list checked after the load must hold only what
  // the load itself ran.
  events.clear();
  std::set<CInstance*> before;
  for (CInstance* i = room.m_Active.m_pFirst; i; i = i->m_pNext) before.insert(i);

  Load(s);
  // The newcomer: Clean Up, no Destroy. The old pending one stays pending.
  EXPECT_EQ(events, std::vector<std::string>{"CleanUp " + std::to_string(newcomer->id)});
  EXPECT_TRUE(oldPending->m_instFlags & INSTANCE_PENDING_DESTROY);
  // Destroyed after the save: its record clears the bit again.
  EXPECT_FALSE(destroyedLater->m_instFlags & INSTANCE_PENDING_DESTROY);
  // The deactivated one is left as it is, and its record makes a new one.
  EXPECT_TRUE(sleeper->m_instFlags & INSTANCE_DEACTIVATED);
  // Counts live managed instances that were not active before the load. Of the four records two
  // find their instance again, and the other two each need a new one.
  int32_t made = 0;
  for (CInstance* i = room.m_Active.m_pFirst; i; i = i->m_pNext) {
    if (!before.count(i) && i->object_index == kManaged && i->IsAlive()) ++made;
  }
  EXPECT_EQ(made, 2);  // for the vanished one and the sleeper
  // The friend's object value names the vanished id: nobody has it now.
  EXPECT_NE(m_errors.text.find("Couldn't find instance " + std::to_string(vanishedId) + " of object 0 (o_managed)"),
            std::string::npos)
      << m_errors.text;
  EXPECT_EQ(Get(kept, "rb_friend")->pObj, nullptr);
}

TEST_F(RollbackStateTest, AReferenceOutsideTheListIsAMappingError) {
  CInstance* a = Make(kManaged);
  Set(a, "rb_ref", Ref(a->id));
  Saved s = Save();
  // The reference's position (0) is patched to 5, beyond the list of one.
  const std::vector<uint8_t> tail = Bytes({0x0f, 0, 0, 0, 0, 0, 0, 0});
  // The pattern is the reference kind 0x0f followed by position 0, four bytes each, so the byte at
  // offset 4 is the low byte of the position.
  auto at = std::search(s.section.begin(), s.section.end(), tail.begin(), tail.end());
  ASSERT_NE(at, s.section.end());
  *(at + 4) = 5;
  Load(s);
  EXPECT_NE(m_errors.text.find("Instance mapping is enabled but we tried to deserialise an out of range index. 5 is "
                               "not in [0, 1]."),
            std::string::npos)
      << m_errors.text;
}

TEST_F(RollbackStateTest, ImagesThatLieAboutTheirCountsAreRefused) {
  CInstance* a = Make(kManaged);
  Set(a, "rb_list", NewArray({Number(1)}));
  const Saved good = Save();
  // Each pattern is a count of 1 with the bytes that follow it: the zero kind of the array's only
  // number, or the start of a variable name. Little-endian ff ff ff 7f reads as 2147483647 and 00
  // 00 00 80 as -2147483648, so one case is far too large and the other negative. Pattern and
  // replacement have the same length, so the section keeps its size.
  const struct {
    const char* what;
    std::vector<uint8_t> pattern;  // found in the good image, then patched
    std::vector<uint8_t> with;
    const char* error;
  } cases[] = {
      {"array length", Bytes({1, 0, 0, 0, 0, 0, 0, 0}), Bytes({0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0}),
       "array length 2147483647 does not fit"},
      {"variable count", Bytes({1, 0, 0, 0, 'r', 'b'}), Bytes({0, 0, 0, 0x80, 'r', 'b'}),
       "variable count -2147483648 does not fit"},
  };
  for (const auto& c : cases) {
    // Each case patches a new copy, so the damage of one does not reach the next.
    Saved bad = good;
    auto at = std::search(bad.section.begin(), bad.section.end(), c.pattern.begin(), c.pattern.end());
    ASSERT_NE(at, bad.section.end()) << c.what;
    std::copy(c.with.begin(), c.with.end(), at);
    m_errors.Clear();
    Load(bad);
    EXPECT_NE(m_errors.text.find(c.error), std::string::npos) << c.what << ": " << m_errors.text;
  }
  // A chain of arrays deeper than the runtime follows.
  std::vector<uint8_t> deep;
  // Each round adds 13 bytes: array kind 2, the mark for a new object, RefID i in its two low
  // bytes, and length 1. The single element of each array is therefore the next array. With 2000
  // of them there is plenty of data left when the reader reaches its limit of 1000, so the error
  // is about depth and not about the end of the buffer.
  for (int i = 0; i < 2000; ++i) {
    for (int b : {2, 0, 0, 0, 0, i & 0xff, (i >> 8) & 0xff, 0, 0, 1, 0, 0, 0}) deep.push_back(static_cast<uint8_t>(b));
  }
  IBuffer buffer(static_cast<int32_t>(deep.size()), eBuffer_Fixed, 1);
  std::memcpy(buffer.GetData(), deep.data(), deep.size());
  RollbackDeserializer reader;
  RValue out;
  m_errors.Clear();
  reader.ReadValue(&buffer, nullptr, nullptr, &out);
  EXPECT_TRUE(reader.Failed());
  EXPECT_NE(m_errors.text.find("nested deeper than 1000"), std::string::npos) << m_errors.text;
  // The result is freed after the failed read too, as it may hold the part of the chain that was
  // built.
  RValue_Free(&out);
}

// ---------------------------------------------------------------------------
// Reference check

TEST_F(RollbackStateTest, TheReferenceCheckNamesVariablesThatLeaveTheRoom) {
  CInstance* player = Make(kManaged);
  player->m_instFlags |= INSTANCE_PERSISTENT;
  CInstance* here = Make(kManaged);
  Set(player, "rb_near", Ref(here->id));
  Set(player, "rb_far", Ref(123456));
  RValue data = NewStruct();
  // The target is an id outside the room, and the struct also holds itself and sits under two
  // variables. The check must therefore end, and name target just once.
  Set(data.pObj, "target", Ref(123457));
  Set(data.pObj, "me", data);
  Set(player, "rb_data", data);
  Set(player, "rb_data_again", data);
  Set(player, "rb_list", NewArray({Ref(1), Ref(here->id), Ref(2)}));
  Set(player, "rb_object", Object(here));
  // The checker is given the instances that stay. A reference to any other id is reported, while
  // the one to here, as a reference or as an object value, is not.
  RollbackReferenceChecker checker({player, here});
  m_debug.Clear();
  checker.CheckInstance(player);
  const std::string& text = m_debug.text;
  auto count = [&](const char* name) {
    // The closing quote is part of the search text, so a name that merely begins the same way is
    // not counted.
    const std::string needle = std::string("variable '") + name + "'";
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("rb_near"), 0);
  EXPECT_EQ(count("rb_far"), 1);
  EXPECT_EQ(count("target"), 1);  // the struct is walked once
  EXPECT_EQ(count("rb_list"), 2);
  // One line for rb_far, one for target and two for the ids 1 and 2 in rb_list make four, so the
  // other variables produced none.
  EXPECT_EQ(Lines(text), 4);
  EXPECT_NE(text.find("This reference will be replaced with 'undefined' in Rollback state.\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Summary and comparison

TEST_F(RollbackStateTest, TheLogDumpsThirtyTwoBytesALine) {
  // 96 bytes are exactly three lines of 32, while 100 leave four bytes for a shorter line.
  for (int size : {96, 100}) {
    std::vector<uint8_t> state(static_cast<size_t>(size), 0);
    m_debug.Clear();
    Rollback_LogState(state.data(), size);
    const std::string& text = m_debug.text;
    const size_t dump = text.rfind("state: ");
    ASSERT_NE(dump, std::string::npos);
    const std::string tail = text.substr(text.find('\n', dump) + 1);
    // an empty line, the dump's lines, then the closing rule
    int full = 0;
    int partial = 0;
    std::istringstream lines(tail);
    for (std::string line; std::getline(lines, line);) {
      // Each value is followed by a space, so the number of spaces is the number of bytes on the
      // line.
      const size_t values = static_cast<size_t>(std::count(line.begin(), line.end(), ' '));
      if (line.find("--") != std::string::npos || line.empty()) continue;
      if (values == 32) ++full; else ++partial;
    }
    EXPECT_EQ(full, 3) << size;
    EXPECT_EQ(partial, size == 100 ? 1 : 0) << size;
  }
  CInstance* a = Make(kManaged, 3, 4);
  (void)a;
  const std::vector<uint8_t> image = Image(7, Save().section);
  m_debug.Clear();
  Rollback_PrintStateSummary(image.data(), static_cast<int32_t>(image.size()));
  EXPECT_NE(m_debug.text.find("current frame: 7, current room: 0\n"), std::string::npos) << m_debug.text;
  EXPECT_NE(m_debug.text.find("number of instances: 1\n- o_managed, x: 3.000000, y: 4.000000\n"), std::string::npos)
      << m_debug.text;
  // The random state begins with the bytes 00 01 02 03. Read as one little-endian number they are
  // 0x03020100, printed in hex without the leading zero.
  EXPECT_NE(m_debug.text.find("state: 3020100 "), std::string::npos) << m_debug.text;
}

TEST_F(RollbackStateTest, TheComparisonReportsEachDifference) {
  CInstance* a = Make(kManaged);
  Set(a, "rb_n", Number(1));
  Set(a, "rb_arr", NewArray({Number(1), Number(2), Number(3)}));
  RValue shared = NewArray({Number(5)});
  Set(a, "rb_s1", shared);
  Set(a, "rb_s2", shared);
  // The frame is 8589934592, more than 32 bits can hold. Cut to 32 bits, this frame and the next
  // would show up as 0 and 1.
  const std::vector<uint8_t> base = Image(1ull << 33, Save().section);

  // Identical: exactly three lines.
  std::string text = Compare(base, base);
  EXPECT_EQ(Lines(text), 3) << text;
  // For equal images the position of the first difference is the length of the image.
  EXPECT_NE(text.find("Diff at byte position " + std::to_string(base.size()) + "\n"), std::string::npos);

  // Frames above 2^32, persistence, two alarms, a number against a string, an
  // array of another length, a shared array copied.
  a->m_instFlags |= INSTANCE_PERSISTENT;
  // The expected lines for the two alarms differ only in their values, since the text does not
  // give the index. The old value of both is -1.
  a->alarm[1] = 4;
  a->alarm[9] = 2;
  Set(a, "rb_n", Text("one"));
  Set(a, "rb_arr", NewArray({Number(1), Number(2), Number(3), Number(4)}));
  // In the base both variables lead to one array, so its second meeting was already seen; here the
  // second variable has an array of its own. The contents are equal, and only the graph line tells
  // the two apart.
  Set(a, "rb_s2", NewArray({Number(5)}));
  const std::vector<uint8_t> changed = Image((1ull << 33) + 1, Save().section);
  text = Compare(base, changed);
  for (const char* line : {"Diff in current frame: base: 8589934592 rollback: 8589934593\n",
                           "Instance 0 (o_managed) diff in persistent: 0 1\n",
                           "Instance 0 (o_managed) diff in timer[]: -1 4\n",
                           "Instance 0 (o_managed) diff in timer[]: -1 2\n",
                           "Instance 0 (o_managed) diff in kind of rvalues of varMap.rb_n: 0 1\n",
                           "Instance 0 (o_managed) diff in varMap.rb_arr array lengths: 3 4\n",
                           "diff in graph structure: orig instance seen: 1 rollback instance seens: 0\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_NE(text.find("diff in m_Instflags"), std::string::npos);
  // The kind line is followed by the value line, read as the base's kind.
  EXPECT_NE(text.find("kind of rvalues of varMap.rb_n: 0 1\nInstance 0 (o_managed) diff in varMap.rb_n: "),
            std::string::npos)
      << text;

  // NaN differs even from NaN; +0 equals -0.
  a->x = std::nanf("");
  a->y = 0.0f;
  const std::vector<uint8_t> nan1 = Image(1, Save().section);
  // The two zeros differ in their sign bit, so the images differ in their bytes while the values
  // are equal. With x it is the other way round: the same NaN is stored twice and must still be
  // reported.
  a->y = -0.0f;
  const std::vector<uint8_t> nan2 = Image(1, Save().section);
  text = Compare(nan1, nan2);
  EXPECT_NE(text.find("diff in i_x: nan nan"), std::string::npos) << text;
  EXPECT_EQ(text.find("diff in i_y"), std::string::npos) << text;

  // Different instance counts: the count line and no instance line.
  Make(kManaged);
  // The first image holds one instance and the second two. Once the counts differ, no single
  // instance is compared, not even the one present in both.
  text = Compare(nan1, Image(1, Save().section));
  EXPECT_NE(text.find("Diff in number of instances: 1 != 2\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Instance "), std::string::npos) << text;
}

// A curve of two channels, the second of `points` points.
CAnimCurve* MakeCurve(int32_t points) {
  CAnimCurve* curve = AnimCurve_Create();
  curve->m_pName = Sequence_CopyText("curve");
  CAnimCurveChannel* channels[2] = {new CAnimCurveChannel(), new CAnimCurveChannel()};
  for (int32_t c = 0; c < 2; ++c) {
    channels[c]->m_pName = Sequence_CopyText(c ? "y" : "x");
    channels[c]->m_type = c;
    const int32_t n = c ? points : 1;
    std::vector<CCurvePoint*> made;
    for (int32_t p = 0; p < n; ++p) {
      made.push_back(new CCurvePoint());
      // Point p of channel c lies at p / 4 and has the value 10 * p + c, so a value tells which
      // point and channel it came from. The second point of the second channel has 10 + 1 = 11,
      // which the test below looks for.
      made.back()->m_posx = float(p) / 4;
      made.back()->m_value = float(p * 10 + c);
    }
    channels[c]->SetPoints(made.data(), n);
  }
  curve->SetChannels(channels, 2);
  return curve;
}

TEST_F(RollbackStateTest, CurvesComeBackAsNewCurvesAndTheirPointCountsAreCompared) {
  CInstance* a = Make(kManaged);
  CAnimCurve* curve = MakeCurve(2);
  Set(a, "rb_curve", Object(curve));
  const Saved s = Save();
  Load(s);
  ASSERT_TRUE(m_errors.text.empty()) << m_errors.text;
  TGObjectBase* loaded = Get(a, "rb_curve")->pObj;
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->m_kind, OBJECT_KIND_ANIMCURVE);
  EXPECT_NE(loaded, curve);
  auto* copy = static_cast<CAnimCurve*>(loaded);
  EXPECT_STREQ(copy->m_pName, "curve");
  ASSERT_EQ(copy->m_channelCount, 2);
  EXPECT_STREQ(copy->m_ppChannels[1]->m_pName, "y");
  ASSERT_EQ(copy->m_ppChannels[1]->m_pointCount, 2);
  EXPECT_EQ(copy->m_ppChannels[1]->m_ppPoints[1]->m_value, 11.0f);
  // The loaded curve must also be known to the curve manager, not just reachable through the
  // variable.
  EXPECT_TRUE(AnimCurveManager_Contains(copy));

  const std::vector<uint8_t> base = Image(1, Save().section);
  // The second channel now has three points against two. The difference in the count is reported,
  // and the points themselves are then left uncompared.
  Set(a, "rb_curve", Object(MakeCurve(3)));
  const std::string text = Compare(base, Image(1, Save().section));
  EXPECT_NE(text.find("diff in varMap.rb_curve.channels[1]: 2 3\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("points["), std::string::npos) << text;
  // Empties the manager so that the curves made and loaded here are not still registered when a
  // later test runs.
  AnimCurveManager_Clear();
}

// A saved state may hold any number under a bool: NaN and numbers beyond
// the integers compare as the runtime converts them, not as undefined casts.
TEST_F(RollbackStateTest, BoolsOfAnyNumberCompare) {
  const auto Bool = [](double d) {
    RValue v;
    v.flags = 0;
    v.val = d;
    v.kind = VALUE_BOOL;
    return v;
  };
  const RValue nan = Bool(std::nan("")), huge = Bool(1e300), one = Bool(1);
  m_debug.Clear();
  // NaN and 1e300 both convert to -2147483648, so as bools of this kind they count as equal and
  // nothing is written.
  Rollback::StateDiff().CompareValue(0, "o_managed", "varMap.b", &nan, &huge);
  EXPECT_EQ(m_debug.text, "") << m_debug.text;  // both out of range
  // The console was not cleared in between, which is fine because the first comparison wrote
  // nothing. NaN against 1 shows the converted numbers.
  Rollback::StateDiff().CompareValue(0, "o_managed", "varMap.b", &nan, &one);
  EXPECT_NE(m_debug.text.find("diff in varMap.b: -2147483648 1\n"), std::string::npos) << m_debug.text;
}

TEST_F(RollbackStateTest, AValueWithoutAComparisonIsAnError) {
  RValue v;
  v.flags = 0;
  v.v64 = 0;
  v.kind = VALUE_VEC3;
  // The second value is a copy of the first, so it is the kind, not a difference, that raises the
  // error.
  RValue w = v;
  Rollback::StateDiff diff;
  diff.CompareValue(0, "o_managed", "varMap.v", &v, &w);
  EXPECT_NE(m_errors.text.find("Type unknown"), std::string::npos) << m_errors.text;
}

}  // namespace rollbackstate
