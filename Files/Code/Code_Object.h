// Script objects: structs, methods, weak references, array owners, root
// containers and accessor objects.
//
// Every object value points at a `TGObjectBase`: a garbage-collected object
// with properties keyed by variable id (0..499 built-in variables, 100000 + k
// every other name), a prototype chain, a class name, the weak references that
// point at it, and the fields the collector needs. Plain structs, native
// accessors and getter-and-setter pairs are recycled through per-kind free
// lists instead of being deleted.
#pragma once

#include <cstdint>

#include "Code/Code_Array.h"
#include "Code/Code_RValue.h"
#include "Hash/Hash_RobinHood.h"

class CWeakRef;
struct GCDeferredList;
struct CScript;

// Object kinds.
enum : int32_t {
  OBJECT_KIND_STRUCT = 0,
  OBJECT_KIND_INSTANCE = 1,
  OBJECT_KIND_PROPERTY_PAIR = 2,  // getter-and-setter pair of "@@NewProperty@@"
  OBJECT_KIND_SCRIPTREF = 3,      // method
  OBJECT_KIND_ACCESSOR = 4,       // native accessor, class "Property"
  OBJECT_KIND_ARRAY = 5,          // GCArrayThing
  OBJECT_KIND_WEAKREF = 6,
  OBJECT_KIND_CONTAINER = 7,      // GCObjectContainer and the engine objects' proxies
  OBJECT_KIND_SEQUENCE = 8,
  OBJECT_KIND_SEQUENCE_INSTANCE = 9,
  OBJECT_KIND_SEQUENCE_TRACK = 10,
  OBJECT_KIND_ANIMCURVE = 11,
  OBJECT_KIND_ANIMCURVE_CHANNEL = 12,
  OBJECT_KIND_CURVE_POINT = 13,
  OBJECT_KIND_KEYFRAME_STORE = 14,
  OBJECT_KIND_KEYFRAME = 15,
  OBJECT_KIND_TRACK_KEY = 16,
  OBJECT_KIND_TRACK_EVAL_NODE = 18,
  OBJECT_KIND_NINESLICE = 20,
  OBJECT_KIND_FILTER_HOST = 21,
  OBJECT_KIND_EFFECT_INSTANCE = 22,
  OBJECT_KIND_SKELETON_SKIN = 23,
  OBJECT_KIND_AUDIO_BUS = 26,
  OBJECT_KIND_AUDIO_EFFECT = 27,
  OBJECT_KIND_ZIP_FILE = 28,
  OBJECT_KIND_PROTOTYPE = 29,
};
constexpr int kObjectKindCount = 30;
// Plain structs, getter-and-setter pairs and native accessors are recycled.
inline bool IsRecycledKind(int32_t kind) {
  return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_PROPERTY_PAIR || kind == OBJECT_KIND_ACCESSOR;
}

// Object flags.
constexpr int32_t OBJFLAG_EXTENSIBLE = 0x1;
constexpr int32_t OBJFLAG_DISPOSED = 0x2;     // dispose method already called
constexpr int32_t OBJFLAG_CONSTRUCTOR = 0x4;  // method copied from a constructor script
constexpr int32_t OBJFLAG_QUEUED = 0x10;      // on the collector's mark stack
constexpr int32_t OBJFLAG_REMEMBERED = 0x20;  // held in a remembered set

// The JavaScript-style property hooks (the object protocol fills them).
using GetOwnPropertyHook = void (*)(TGObjectBase* object, RValue* out, const char* name);
using DeletePropertyHook = void (*)(TGObjectBase* object, RValue* out, const char* name, bool strict);
using DefineOwnPropertyHook = int32_t (*)(TGObjectBase* object, const char* name, RValue* value, int32_t strict);

// The built-in calling form.
using BuiltinFunction = void (*)(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Native accessor functions: owner is the accessor's bound owner (may be
// null), self the object the property is read through; index is
// ARRAY_INDEX_NO_INDEX when no index was given.
using AccessorGetter = void (*)(TGObjectBase* owner, int64_t unused, RValue* out, TGObjectBase* self, int32_t index);
using AccessorSetter = void (*)(TGObjectBase* owner, int64_t unused, RValue* value, TGObjectBase* self,
                                int32_t index);
// The construct behaviour of a native constructor: out = what constructing
// it makes.
using ConstructHook = void (*)(TGObjectBase* constructor, RValue* out);
// `instanceof`: 1 when value is an instance of constructor, 0 when not, 2 when
// the constructor should have a prototype object to test against and has none.
using HasInstanceHook = int32_t (*)(TGObjectBase* constructor, const RValue* value);

// The class root: a deleting destructor and the two property lookups.
class CInstanceBase {
 public:
  virtual ~CInstanceBase() = default;
  virtual RValue* GetVar(int32_t id) = 0;
  virtual RValue* GetVarForWrite(int32_t id) = 0;
};

class TGObjectBase : public CInstanceBase {
 public:
  TGObjectBase(int32_t slotCount, uint32_t defaultKind);
  ~TGObjectBase() override;
  TGObjectBase(const TGObjectBase&) = delete;
  TGObjectBase& operator=(const TGObjectBase&) = delete;

  // Slot 1: own map, then the prototypes, else a new own slot of the default
  // kind; a native accessor found there is read through its getter.
  RValue* GetVar(int32_t id) override;
  // Slot 2: own slot, created when missing.
  RValue* GetVarForWrite(int32_t id) override;
  // Slot 3: stamps the object and greys its children; true when marked now.
  virtual bool Mark(uint32_t* bitmap, int32_t bitCount);
  // Slot 4: stamps the object and sets its bit; true when newly stamped.
  virtual bool MarkBit(uint32_t* bitmap, int32_t bitCount);
  // Slot 5: MarkBit on the prototype and object-valued properties.
  virtual void VisitChildren(uint32_t* bitmap, int32_t bitCount);
  // Slot 6: releases everything now (subclasses also delete).
  virtual void FreeNow();
  // Slot 7: releases on the collector thread through the deferred list
  // (subclasses also delete).
  virtual void FreeDeferred(GCDeferredList* list);
  // Slot 8: every weak reference to this object loses its target.
  virtual void ClearWeakRefs();
  // Slot 9: the dispose method (an object value) or null.
  virtual RValue* GetDisposeMethod();

  // A registered object of kind k: recycled from the kind's free list when it
  // has one, else constructed.
  static TGObjectBase* Alloc(int32_t slotCount, uint32_t defaultKind, int32_t objectKind, bool flat);
  // Frees the object at once (main thread): gives back its collector slot,
  // runs a plain struct's "dispose" method, then recycles or deletes it.
  void Release();
  // Releases every property; with a list, strings and arrays are deferred.
  void FreeProps(GCDeferredList* list);
  // Deletes every object waiting on the per-kind free lists.
  static void FreeAllPools();
  // A fresh incarnation (never 0) for the object: every member-slot cache
  // that names it misses from now on.
  void Renew();

  // Property access by variable id.
  RValue* FindOrAllocSlot(int32_t id);
  RValue* FindOrAllocVar(int32_t id);
  RValue* FindOwnVar(int32_t id) const;
  RValue* FindOrAllocVarByName(const char* name);
  RValue* FindVarByName(const char* name);
  bool HasVar(const char* name) const;
  bool IsExtensible() const { return (m_flags & OBJFLAG_EXTENSIBLE) != 0; }
  PropertyMap* GetPropertyMap();  // created on first use (capacity 8)

  // Named setters: nothing unless the object is extensible; the attribute
  // word goes into the slot's flags.
  void SetPropString(const char* name, const char* text, int32_t attributes);
  void SetProp(const char* name, const RValue* value, int32_t attributes);
  void SetPropInt(const char* name, int64_t value, int32_t attributes);
  void SetPropReal(const char* name, double value, int32_t attributes);
  void SetPropObject(const char* name, TGObjectBase* value, int32_t attributes);
  void SetPropPointer(const char* name, void* value, int32_t attributes);
  void SetPropInt64(const char* name, int64_t value, int32_t attributes);
  void SetPropBool(const char* name, bool value, int32_t attributes);

  // Appends a weak reference that points at this object.
  void AddWeakRef(CWeakRef* weakRef);

  // Makes the object a member of a native class: extensible, standard hooks,
  // class name, and the class prototype (made on first use in *holder, one
  // accessor property per row).
  struct NativeProperty {
    const char* m_name;
    AccessorGetter m_getter;
    AccessorSetter m_setter;
  };
  void BindNativeClass(TGObjectBase** holder, const char* className, const char* prototypeClassName,
                       const NativeProperty* rows, int32_t count);

  // Compiled code's member access.
  static RValue* CallGetVar(TGObjectBase* self, int32_t id) { return self->GetVar(id); }
  static RValue* CallGetVarForWrite(TGObjectBase* self, int32_t id) { return self->GetVarForWrite(id); }

  bool IsStamped() const;

  // Fields, in the order the rest of the engine knows them.
  RValue* m_pFlatSlots;          // flat slot array indexed by id, or null
  TGObjectBase* m_pNextObject;   // free-list link
  TGObjectBase* m_pPrevObject;   // free-list back link
  TGObjectBase* m_pPrototype;
  const char* m_pClassName;
  GetOwnPropertyHook m_getOwnProperty;
  DeletePropertyHook m_deleteProperty;
  DefineOwnPropertyHook m_defineOwnProperty;
  PropertyMap* m_pPropertyMap;
  CWeakRef** m_pWeakRefs;
  int32_t m_numWeakRefs;
  int32_t m_numFlatSlots;
  int32_t m_flags;               // OBJFLAG_*
  int32_t m_flatCapacity;
  // Which life of this memory the object is: new at construction and at each
  // recycle, 0 once its properties are freed, and new again when a member is
  // removed. Member-slot caches (VariableSlotCache) are keyed on it.
  uint32_t m_incarnation;
  int32_t m_markStamp;           // the collector cycle that last marked the object
  int32_t m_generation;          // 0 youngest .. 4 oldest
  int32_t m_birthCycle;
  int32_t m_slot;                // index in the collector's object table, -1 when none
  int32_t m_kind;                // OBJECT_KIND_*
  uint32_t m_defaultKind;        // kind of a property slot created by a lookup
  int32_t m_mapWord;

 protected:
  // Registers a subclass object with the collector and sets its kind.
  void RegisterWithCollector(int32_t objectKind);
  // Makes the flat slot array when missing (n cleared slots of the default kind).
  void EnsureFlatSlots(int32_t n);
  RValue* NewMapSlot(int32_t id);
  void ReleaseFlatSlots(GCDeferredList* list);
};

// Method object: a script or compiled method, or a native "Function".
class CScriptRef : public TGObjectBase {
 public:
  CScriptRef(int32_t slotCount, uint32_t defaultKind);
  ~CScriptRef() override;
  void FreeNow() override;
  void FreeDeferred(GCDeferredList* list) override;
  // Takes what `source` calls (script, built-in, compiled function, static
  // object, hooks, name) and a copy of its stored value; the bound self, the
  // flags, the class name and the prototype are the caller's.
  void CopyTargetFrom(const CScriptRef* source);

  CScript* m_pScript;                   // script record of a script or compiled method
  BuiltinFunction m_builtin;            // built-in callback of a native "Function"
  CompiledScriptFunction m_function;    // native function of a compiled method
  RValue m_storedValue;                 // unset when made
  RValue m_boundSelf;                   // kind object when bound, unset otherwise
  TGObjectBase* m_pStatic;              // the script's "[[Method]]" object
  void* m_pCallHook;
  ConstructHook m_constructHook;        // set for native constructors
  HasInstanceHook m_hasInstanceHook;    // set for native "Function" objects
  const char* m_pName;
};

// Weak reference: its target is cleared when the target is freed.
class CWeakRef : public TGObjectBase {
 public:
  CWeakRef();
  ~CWeakRef() override;
  void FreeNow() override;
  void FreeDeferred(GCDeferredList* list) override;
  void ClearWeakRefs() override;

  // Leaves the old target's weak-reference array (when it differs) and stores
  // the new target; registering with it is the caller's AddWeakRef.
  void SetTarget(TGObjectBase* target);
  // The getter behind the "ref" property.
  static void GetRef(TGObjectBase* owner, int64_t unused, RValue* out, TGObjectBase* self, int32_t index);

  TGObjectBase* m_pTarget;
};

// The collector object that owns one array record.
class GCArrayThing : public TGObjectBase {
 public:
  GCArrayThing();
  ~GCArrayThing() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void FreeNow() override;
  void FreeDeferred(GCDeferredList* list) override;

  // Releases every element (length 0) and frees the element block.
  void ReleaseElements();

  RefArray* m_pArray;
};

// Keeps the objects of its map alive (the root container is one).
class GCObjectContainer : public TGObjectBase {
 public:
  GCObjectContainer();
  ~GCObjectContainer() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void FreeNow() override;
  void FreeDeferred(GCDeferredList* list) override;

  PtrHashMap m_map;
};

// ---------------------------------------------------------------------------
// Shared objects and globals.

// The object that holds the global variables.
extern TGObjectBase* g_GlobalObject;
// The root container; GC_AddToRoot keeps objects alive in it.
extern GCObjectContainer* g_GCRootContainer;
// Shared prototypes (made on first use; the collector's shutdown forgets
// them, so that a run that follows in the same process makes its own).
extern TGObjectBase* g_pObjectPrototype;
extern TGObjectBase* g_pFunctionPrototype;
extern TGObjectBase* g_pStructPrototype;

// Per-kind free lists of recycled objects (main thread).
extern TGObjectBase* g_ObjectFreeLists[kObjectKindCount];

// The "Object" prototype (made on first use).
TGObjectBase* JS_CreateObjectPrototype();
// The "___struct___" prototype of plain structs (made on first use).
TGObjectBase* Struct_GetPrototype();
// Makes a new object value a plain struct: extensible, class "Object",
// standard hooks, the struct prototype.
void Struct_InitObject(RValue* value);
// A new empty struct (kind 0, default kind unset) in a value (old content not
// released); returns the object.
TGObjectBase* RValue_InitStruct(RValue* out);
// The static object of a script function: class "[[Method]]", prototype the
// Object prototype, in the root container.
TGObjectBase* Method_NewObject();
// The prototype a constructor function gives the structs it builds: a new
// extensible struct "[[Method]]" whose prototype is the Object prototype, kept
// in the root container. The code object caches it (CCode::GetPrototype).
TGObjectBase* Code_NewConstructorPrototype();
// A native accessor object (kind 4, class "Property").
TGObjectBase* Accessor_Create(TGObjectBase* owner, AccessorGetter getter, AccessorSetter setter);
// True for an object or accessor value whose object is a native accessor.
bool RValue_IsAccessorObject(const RValue* value);
// True for a method value, or a number / script reference naming a built-in
// or an existing script.
bool RValue_IsMethod(const RValue* value);
// The root container: g_GCRootContainer, or else the container the global
// object holds as "@@ObjectContainer@@" (then adopted); null before either
// exists.
GCObjectContainer* GC_GetRootContainer();
// Keeps the object alive in the root container (nothing before it exists).
void GC_AddToRoot(TGObjectBase* object);

// Value slots of properties: back to the slot free list (null list) or onto
// the deferred list's returned-slot chain.
void RValueSlot_Release(RValue* slot, GCDeferredList* list);
