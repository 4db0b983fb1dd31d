// Script objects: property lookup along prototypes, accessors, named setters,
// recycling, weak references, dispose on release, native classes and the
// method test.
#include "RuntimeTestSupport.h"

namespace {

// Declares nothing of its own, so the tests run on the fixture state of RuntimeTest, such as the
// error log m_errors, under their own suite name.
class ObjectTest : public RuntimeTest {};

// Property lookups take a numeric name id rather than text. The tests ask for the same name again
// and again and compare the slots they get, so one text must give the same id each time.
int32_t Id(const char* name) { return Variable_FindOrAddInstanceName(name); }

TEST_F(ObjectTest, ReadingAMissingPropertyCreatesOneOwnSlot) {
  TGObjectBase* object = NewStruct();
  // The lookup finds no slot anywhere and adds one to the object itself. The two lookups below
  // must return this same pointer, so a repeated read adds no second slot.
  RValue* first = object->GetVar(Id("missing"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, static_cast<uint32_t>(VALUE_UNSET));
  EXPECT_EQ(object->GetVar(Id("missing")), first);
  EXPECT_EQ(object->FindOwnVar(Id("missing")), first);
  EXPECT_FALSE(object->HasVar("missing"));  // present but unset

  // The second argument of Alloc is the kind a newly made slot starts with, so the same missing
  // read gives undefined here instead of unset.
  TGObjectBase* typed = TGObjectBase::Alloc(0, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, false);
  EXPECT_EQ(typed->GetVar(Id("missing"))->kind, static_cast<uint32_t>(VALUE_UNDEFINED));
}

TEST_F(ObjectTest, PrototypePropertiesAreSharedUntilWritten) {
  TGObjectBase* prototype = NewStruct();
  prototype->SetPropReal("speed", 3, 7);
  TGObjectBase* object = NewStruct();
  object->m_pPrototype = prototype;
  // The prototype was stored straight into the field, so the barrier has to be called by hand to
  // tell the collector about the new link from object to prototype.
  GC_WriteBarrier(object, prototype);

  // A read returns the prototype's own slot and copies nothing. Writing through this pointer would
  // change the value for each object that shares the prototype.
  RValue* read = object->GetVar(Id("speed"));
  EXPECT_EQ(read, prototype->FindOwnVar(Id("speed")));
  EXPECT_EQ(object->FindOwnVar(Id("speed")), nullptr);

  // Asking for the slot to write gives the object its own. This is an ASSERT because the
  // assignment below would otherwise overwrite the shared 3 and make the last two checks
  // meaningless.
  RValue* own = object->GetVarForWrite(Id("speed"));
  ASSERT_NE(own, read);
  RValue five = Real(5);
  RValue_Assign(own, &five);
  EXPECT_EQ(object->GetVar(Id("speed"))->val, 5.0);
  EXPECT_EQ(prototype->GetVar(Id("speed"))->val, 3.0);
}

// A native getter that ignores the object and the index it is called with and puts its answer in
// out.
void FortyTwo(TGObjectBase*, int64_t, RValue* out, TGObjectBase*, int32_t) { RValue_SetReal(out, 42); }

TEST_F(ObjectTest, NativeAccessorPropertiesReadThroughTheirGetter) {
  TGObjectBase* object = NewStruct();
  // The getter is the second argument. The other two are null, so this property has no setter.
  TGObjectBase* accessor = Accessor_Create(nullptr, FortyTwo, nullptr);
  EXPECT_EQ(accessor->m_kind, OBJECT_KIND_ACCESSOR);
  EXPECT_STREQ(accessor->m_pClassName, "Property");
  object->SetPropObject("answer", accessor, 0);
  // The own slot holds the accessor object, but GetVar runs the getter and returns its result, so
  // the caller sees a real 42 and not an object.
  RValue* value = object->GetVar(Id("answer"));
  ASSERT_EQ(RValue_GetKind(value), VALUE_REAL);
  EXPECT_EQ(value->val, 42.0);
  EXPECT_NE(value, object->FindOwnVar(Id("answer")));  // a scratch value, not the slot
}

TEST_F(ObjectTest, NamedSettersStoreKindAndAttributes) {
  TGObjectBase* object = NewStruct();
  TGObjectBase* other = NewStruct();
  int cookie = 0;
  object->SetPropString("s", "text", 7);
  object->SetPropInt("i", 12, 6);
  object->SetPropReal("r", 0.5, 1);
  object->SetPropObject("o", other, 2);
  object->SetPropPointer("p", &cookie, 3);
  object->SetPropInt64("l", 1LL << 40, 4);
  object->SetPropBool("b", true, 5);

  // Each row carries a different flags value, so a setter that mixed up or dropped its attributes
  // would show. An int is stored as a real: 12 set through SetPropInt has kind VALUE_REAL and
  // reads back as 12.0.
  const struct {
    const char* name;
    uint32_t kind;
    int32_t flags;
  } cases[] = {{"s", VALUE_STRING, 7}, {"i", VALUE_REAL, 6}, {"r", VALUE_REAL, 1}, {"o", VALUE_OBJECT, 2},
               {"p", VALUE_PTR, 3},    {"l", VALUE_INT64, 4}, {"b", VALUE_BOOL, 5}};
  for (const auto& c : cases) {
    RValue* slot = object->FindVarByName(c.name);
    ASSERT_NE(slot, nullptr) << c.name;
    EXPECT_EQ(RValue_GetKind(slot), c.kind) << c.name;
    EXPECT_EQ(slot->flags, c.flags) << c.name;
  }
  EXPECT_STREQ(RValue_GetCString(object->FindVarByName("s")), "text");
  EXPECT_EQ(object->FindVarByName("i")->val, 12.0);
  EXPECT_EQ(object->FindVarByName("o")->pObj, other);
  EXPECT_EQ(object->FindVarByName("p")->ptr, &cookie);
  EXPECT_EQ(object->FindVarByName("l")->v64, 1LL << 40);
  EXPECT_EQ(object->FindVarByName("b")->val, 1.0);
  EXPECT_TRUE(object->HasVar("s"));
  EXPECT_FALSE(object->HasVar("never named"));

  // Setting a property from its own value, and overwriting a string.
  object->SetProp("s", object->FindVarByName("s"), 7);
  EXPECT_STREQ(RValue_GetCString(object->FindVarByName("s")), "text");
  // The text passed in is the one the slot holds at that moment. The setter must take the new text
  // before it lets the old one go, or it would read freed memory.
  object->SetPropString("s", RValue_GetCString(object->FindVarByName("s")), 7);
  EXPECT_STREQ(RValue_GetCString(object->FindVarByName("s")), "text");
  RValue number = Real(3);
  // The string slot now takes a number, so the old text has to be released when the kind changes.
  object->SetProp("s", &number, 0);
  EXPECT_EQ(object->FindVarByName("s")->val, 3.0);
}

TEST_F(ObjectTest, SettersDoNothingOnANonExtensibleObject) {
  TGObjectBase* object = NewStruct();
  object->m_flags &= ~OBJFLAG_EXTENSIBLE;
  object->SetPropReal("x", 1, 0);
  object->SetPropString("y", "no", 0);
  RValue one = Real(1);
  object->SetProp("z", &one, 0);
  // The map is still null after three different setters, so the extensible flag is tested before
  // any storage is made for properties.
  EXPECT_EQ(object->m_pPropertyMap, nullptr);
}

TEST_F(ObjectTest, ReleasedStructsAreRecycled) {
  TGObjectBase* object = NewStruct();
  object->SetPropString("name", "first life", 7);
  // The object is given a property and loses its extensible flag, so that the checks after
  // recycling can tell a reset object from one that kept its first life.
  object->m_flags &= ~OBJFLAG_EXTENSIBLE;
  const int32_t live = g_GCObjectTable.m_liveCount;
  object->Release();
  EXPECT_EQ(g_GCObjectTable.m_liveCount, live - 1);
  // The released struct heads the free list of its kind. The check further down that the list is
  // empty again holds only if this was its sole entry.
  EXPECT_EQ(g_ObjectFreeLists[OBJECT_KIND_STRUCT], object);

  // Alloc takes the struct from the free list, so the same address comes back with the map,
  // prototype and class name cleared and the flags set to extensible alone.
  TGObjectBase* again = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  EXPECT_EQ(again, object);
  EXPECT_EQ(again->m_pPropertyMap, nullptr);
  EXPECT_EQ(again->m_flags, OBJFLAG_EXTENSIBLE);
  EXPECT_EQ(again->m_pPrototype, nullptr);
  EXPECT_EQ(again->m_pClassName, nullptr);
  EXPECT_GE(again->m_slot, 0);
  EXPECT_EQ(g_ObjectFreeLists[OBJECT_KIND_STRUCT], nullptr);

  // Other kinds are deleted, not recycled (ASan checks the frees).
  (new CScriptRef(0, VALUE_UNSET))->Release();
  TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false)->Release();
  EXPECT_EQ(g_ObjectFreeLists[OBJECT_KIND_SCRIPTREF], nullptr);
  EXPECT_EQ(g_ObjectFreeLists[OBJECT_KIND_PROTOTYPE], nullptr);

  NewStruct()->Release();
  // Puts one struct back on the list first, so that emptying the pools has something to free.
  TGObjectBase::FreeAllPools();
  EXPECT_EQ(g_ObjectFreeLists[OBJECT_KIND_STRUCT], nullptr);
}

// A method whose calls are counted.
int g_disposeCalls = 0;
// Kept only to compare addresses: by the time a test reads it, the object has been released and
// must not be followed.
TGObjectBase* g_disposeSelf = nullptr;
// Stands in for a script method. Self arrives typed as an instance, although here it is a plain
// script object, hence the cast.
void CountingMethod(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
  ++g_disposeCalls;
  g_disposeSelf = reinterpret_cast<TGObjectBase*>(self);
}

// Wraps a native function in a script reference, which makes it a callable value that can be
// stored as a property.
CScriptRef* NewNativeMethod(BuiltinFunction function) {
  auto* method = new CScriptRef(0, VALUE_UNSET);
  method->m_builtin = function;
  return method;
}

TEST_F(ObjectTest, ReleaseCallsADisposeMethodOnce) {
  // The counter is a global that other tests may have raised, so it starts from zero here.
  g_disposeCalls = 0;
  TGObjectBase* object = NewStruct();
  object->SetPropObject("dispose", NewNativeMethod(CountingMethod), 7);
  object->Release();
  EXPECT_EQ(g_disposeCalls, 1);
  EXPECT_EQ(g_disposeSelf, object);

  // A dispose property that is not callable is passed over: releasing an object whose dispose is
  // the number 1 leaves the count at 1.
  TGObjectBase* plain = NewStruct();
  plain->SetPropReal("dispose", 1, 7);
  plain->Release();
  EXPECT_EQ(g_disposeCalls, 1);
}

TEST_F(ObjectTest, WeakReferenceReadsUndefinedOnceItsTargetIsFreed) {
  TGObjectBase* target = NewStruct();
  auto* weak = new CWeakRef();
  EXPECT_STREQ(weak->m_pClassName, "WeakRef");
  EXPECT_EQ(weak->m_pPrototype, Struct_GetPrototype());
  // The link has two halves, set by two calls: the weak reference learns its target, and the
  // target lists the weak reference. Without the second half, the target could not clear m_pTarget
  // when it is freed.
  weak->SetTarget(target);
  target->AddWeakRef(weak);

  RValue* ref = weak->GetVar(Id("ref"));
  ASSERT_EQ(RValue_GetKind(ref), VALUE_OBJECT);
  EXPECT_EQ(ref->pObj, target);

  weak->SetTarget(target);  // the same target: nothing changes
  EXPECT_EQ(target->m_numWeakRefs, 1);

  target->Release();
  EXPECT_EQ(weak->m_pTarget, nullptr);
  EXPECT_EQ(RValue_GetKind(weak->GetVar(Id("ref"))), VALUE_UNDEFINED);

  // Indexing "ref" is an error.
  RValue result = Real(0);
  // FindOwnVar returns the stored accessor without running its getter, so the read below can pass
  // an index of its own, 0.
  RValue* slot = weak->FindOwnVar(Id("ref"));
  RValue_GetThroughAccessor(&result, slot, weak, 0);
  EXPECT_TRUE(m_errors.Contains("trying to index a property which is not an array"));
}

TEST_F(ObjectTest, WeakReferencesLeaveTheirOldTarget) {
  TGObjectBase* first = NewStruct();
  TGObjectBase* second = NewStruct();
  auto* a = new CWeakRef();
  auto* b = new CWeakRef();
  for (CWeakRef* w : {a, b}) {
    w->SetTarget(first);
    first->AddWeakRef(w);
  }
  // Choosing a new target takes the weak reference out of the old target's array at once. The new
  // target still has to be told by AddWeakRef.
  a->SetTarget(second);
  second->AddWeakRef(a);
  ASSERT_EQ(first->m_numWeakRefs, 1);
  // With a count of 1 the remaining entry must sit at index 0, so the array is left without a gap.
  EXPECT_EQ(first->m_pWeakRefs[0], b);

  // A weak reference freed before its target leaves the target's array.
  b->Release();
  EXPECT_EQ(first->m_numWeakRefs, 0);
  second->Release();
  EXPECT_EQ(a->m_pTarget, nullptr);
}

TEST_F(ObjectTest, NativeClassesShareOnePrototype) {
  const TGObjectBase::NativeProperty rows[] = {{"answer", FortyTwo, nullptr}};
  TGObjectBase* holder = nullptr;
  TGObjectBase* first = NewStruct();
  // The holder starts null, so this first call builds the prototype and stores it there. Later
  // calls with the same holder reuse it.
  first->BindNativeClass(&holder, "Thing", "ThingPrototype", rows, 1);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->m_kind, OBJECT_KIND_PROTOTYPE);
  EXPECT_STREQ(holder->m_pClassName, "ThingPrototype");
  EXPECT_EQ(holder->m_pPrototype, JS_CreateObjectPrototype());
  EXPECT_STREQ(first->m_pClassName, "Thing");
  EXPECT_EQ(first->m_pPrototype, holder);

  TGObjectBase* second = NewStruct();
  second->BindNativeClass(&holder, "Thing", "ThingPrototype", rows, 1);
  EXPECT_EQ(second->m_pPrototype, holder);
  // The second struct has no answer slot of its own. The value comes from the getter that the
  // first binding put on the shared prototype.
  EXPECT_EQ(second->GetVar(Id("answer"))->val, 42.0);

  TGObjectBase* bare = NewStruct();
  // With no holder and no rows there is no prototype to share, and the call still sets the class
  // name.
  bare->BindNativeClass(nullptr, "Bare", nullptr, nullptr, 0);
  EXPECT_STREQ(bare->m_pClassName, "Bare");
}

TEST_F(ObjectTest, MethodTest) {
  RValue method = Object(NewNativeMethod(CountingMethod));
  EXPECT_TRUE(RValue_IsMethod(&method));
  // Being an object is not enough to count as a method: a plain struct fails the test.
  RValue structValue = Object(NewStruct());
  EXPECT_FALSE(RValue_IsMethod(&structValue));
  // With no built-ins and no scripts registered, numbers name nothing.
  RValue number = Real(3);
  EXPECT_FALSE(RValue_IsMethod(&number));
  RValue negative = Real(-1);
  EXPECT_FALSE(RValue_IsMethod(&negative));
  RValue text;
  text.flags = 0;
  RValue_InitConstString(&text, "f");
  EXPECT_FALSE(RValue_IsMethod(&text));
  RValue_Free(&text);
}

TEST_F(ObjectTest, SharedPrototypesAreMadeOnceAndKeptInTheRoot) {
  TGObjectBase* object = JS_CreateObjectPrototype();
  EXPECT_EQ(JS_CreateObjectPrototype(), object);
  EXPECT_STREQ(object->m_pClassName, "Object");
  EXPECT_EQ(object->m_kind, OBJECT_KIND_PROTOTYPE);
  // The prototype is registered in the root container, which keeps it alive even when no script
  // object refers to it.
  EXPECT_TRUE(g_GCRootContainer->m_map.Contains(object));

  TGObjectBase* statics = Method_NewObject();
  EXPECT_STREQ(statics->m_pClassName, "[[Method]]");
  EXPECT_EQ(statics->m_pPrototype, object);
  EXPECT_TRUE(g_GCRootContainer->m_map.Contains(statics));

  TGObjectBase* constructorPrototype = Code_NewConstructorPrototype();
  EXPECT_TRUE(constructorPrototype->IsExtensible());
  EXPECT_EQ(constructorPrototype->m_pPrototype, object);
}

}  // namespace
