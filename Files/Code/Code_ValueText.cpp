// The diagnostic text form of values, built at a cursor in a growing block.
#include "Code/Code_ValueText.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_JS.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_ValueWalk.h"
#include "Code/Code_Variable.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// Arrays and structs whose text is being produced; strings are quoted while
// it is above zero.
int32_t g_nestingCount = 0;

// The arrays and structs on the current path (also the JSON conversion's).
ValueAddressSet g_visited;

// Script calls a text walk has made that have not returned: a struct's own
// toString, a property's getter. Each may write texts of its own, so each
// takes machine stack; past kValueMaxDepth the call is refused.
int32_t g_scriptDepth = 0;

size_t g_textMaxBytes = kValueTextMaxBytes;

// Makes room for n more bytes and the NUL at the cursor. False when the block
// cannot grow (the text is then left as it is).
bool CursorReserve(char** cursor, char** start, size_t* capacity, size_t n) {
  const size_t used = *start ? size_t(*cursor - *start) : 0;
  if (*start && used + n + 1 <= *capacity) return true;
  if (used > g_textMaxBytes || n > g_textMaxBytes - used) return false;
  size_t grown = *capacity * 2;
  if (grown < used + n + 1) grown = used + n + 1;
  if (grown > g_textMaxBytes + 1) grown = g_textMaxBytes + 1;
  void* block = MemoryManager_Realloc(*start, grown, __FILE__, __LINE__);
  if (!block) return false;
  *start = static_cast<char*>(block);
  *cursor = *start + used;
  **cursor = '\0';
  *capacity = grown;
  return true;
}

bool AppendBytes(char** cursor, char** start, size_t* capacity, const char* bytes, size_t n) {
  if (!CursorReserve(cursor, start, capacity, n)) return false;
  if (n) std::memcpy(*cursor, bytes, n);
  *cursor += n;
  **cursor = '\0';
  ValueWalk_CountWork(int64_t(n));
  return true;
}

void FormatNumber(char* text, size_t size, double x) {
  if (std::isnan(x)) {
    std::snprintf(text, size, "NaN");
  } else if (std::isinf(x)) {
    std::snprintf(text, size, x < 0 ? "-inf" : "inf");
  } else if (x >= -0x1p63 && x < 0x1p63 && double(int64_t(x)) == x) {
    std::snprintf(text, size, "%lld", static_cast<long long>(int64_t(x)));
  } else {
    std::snprintf(text, size, "%.2f", x);
  }
}

// The text cursor a walk writes at; once a text cannot grow, the walk stops.
struct TextOut {
  char** cursor;
  char** start;
  size_t* capacity;
  bool full = false;
  // The most bytes this walk writes from where it began (its caller's cut).
  size_t most = SIZE_MAX;
  size_t begun = 0;

  void Bytes(const char* bytes, size_t n) {
    if (full) return;
    const size_t used = size_t(*cursor - *start) - begun;
    if (n > most - used) {
      AppendBytes(cursor, start, capacity, bytes, most - used);
      full = true;
      return;
    }
    if (!AppendBytes(cursor, start, capacity, bytes, n)) full = true;
  }
  void Text(const char* text) {
    if (text) Bytes(text, std::strlen(text));
  }
};

// A script call made by a text walk, counted while it runs.
class ScriptCallScope {
 public:
  ScriptCallScope() { ++g_scriptDepth; }
  ~ScriptCallScope() { --g_scriptDepth; }
  ScriptCallScope(const ScriptCallScope&) = delete;
  ScriptCallScope& operator=(const ScriptCallScope&) = delete;
  // False, with the error raised, when one more call would go too deep.
  static bool Allowed() {
    if (g_scriptDepth < kValueMaxDepth) return true;
    Runtime_Error("STRING argument nested deeper than %d levels", kValueMaxDepth);
    return false;
  }
};

// The default "toString" of structs (JS_StructToString, which lists the
// members), found where a struct's own would be: the walk lists the members
// itself instead of calling it, so that structs nest without a machine stack
// frame per level. The object it would list (its bound self, or the struct).
TGObjectBase* DefaultListedObject(const RValue* member, TGObjectBase* object) {
  if (RValue_GetKind(member) != VALUE_OBJECT || !member->pObj || member->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
    return nullptr;
  auto* method = static_cast<CScriptRef*>(member->pObj);
  if (method->m_builtin != JS_StructToString) return nullptr;
  TGObjectBase* bound = RValue_GetObject(&method->m_boundSelf);
  return bound ? bound : object;
}

// The text form as an explicit walk: one frame for each array or struct on
// the current path, so the depth of a value costs heap, not machine stack.
// Frames are undone (visited set, nesting count, values held) when the walk
// ends, also by an exception out of a script it called.
class TextWalk {
 public:
  explicit TextWalk(TextOut* out) : m_out(out) {}
  ~TextWalk() {
    while (!m_frames.empty()) Pop();
  }
  TextWalk(const TextWalk&) = delete;
  TextWalk& operator=(const TextWalk&) = delete;

  // The text of value (kept alive by the caller while the walk runs).
  void Run(const RValue* value) {
    Value(value);
    Finish();
  }

  // The members of object between "{ " and " }" as its default toString
  // lists them, at the nesting the caller is at.
  void RunMembers(TGObjectBase* object) {
    PushMembers(object);
    Finish();
  }

 private:
  struct Entry {
    TGObjectBase* owner;  // the struct (own member) or a prototype (accessor)
    int32_t id;
  };
  // Plain bytes, so that the stack grows by moving them; a struct frame's
  // members are the entries [firstEntry, m_entries' end) while it is on top.
  struct Frame {
    RValue holder;           // the array value read from (no reference of its own)
    RValue current;          // the element or member being written
    TGObjectBase* self;      // the struct whose members are listed
    const void* visited[2];  // what this frame added to the visited set
    int32_t next;            // next element, or next entry
    int32_t firstEntry;
    bool isArray;
    bool wroteEntry;
    bool nested;  // raised the nesting count
  };

  void Finish() {
    while (!m_frames.empty() && !m_out->full) Step();
  }

  void Pop() {
    Frame& f = m_frames.back();
    RValue_Free(&f.current);
    for (const void* p : f.visited)
      if (p) VisitedSet_Remove(p);
    if (f.nested) --g_nestingCount;
    if (!f.isArray) m_entries.resize(size_t(f.firstEntry));
    m_frames.pop_back();
  }

  Frame NewFrame(bool isArray) {
    Frame f{};
    f.isArray = isArray;
    f.firstEntry = int32_t(m_entries.size());
    f.next = f.firstEntry;
    f.current.flags = 0;
    RValue_InitUndefined(&f.current);
    return f;
  }

  void Step() {
    Frame& f = m_frames.back();
    if (f.isArray) {
      RefArray* record = f.holder.pRefArray;
      if (f.next >= record->m_length) {
        m_out->Text(" ]");
        Pop();
        return;
      }
      if (f.next > 0) m_out->Text(",");
      RValue_Free(&f.current);
      RValue_InitUndefined(&f.current);
      Array_GetElement(&f.current, &f.holder, nullptr, f.next++, false, false);
      Value(&m_frames.back().current);
      return;
    }
    if (f.next >= int32_t(m_entries.size())) {
      m_out->Text(" }");
      Pop();
      return;
    }
    const Entry e = m_entries[size_t(f.next++)];
    const RValue* slot = e.owner->m_pPropertyMap ? e.owner->m_pPropertyMap->Find(e.id) : nullptr;
    if (!slot) return;  // gone since the walk listed it
    m_out->Text(f.wroteEntry ? ", " : "");
    f.wroteEntry = true;
    m_out->Text(Variable_GetName(e.id));
    m_out->Text(" : ");
    if (RValue_GetKind(slot) == VALUE_UNDEFINED) {
      m_out->Text("undefined");
      return;
    }
    if (RValue_GetKind(slot) == VALUE_OBJECT && slot->pObj && VisitedSet_Contains(slot->pObj)) {
      m_out->Text("\"Warning: recursive struct found\"");
      return;
    }
    TGObjectBase* self = f.self;
    RValue_Free(&f.current);
    RValue_InitUndefined(&f.current);
    if (RValue_GetKind(slot) == VALUE_OBJECT && slot->pObj &&
        (slot->pObj->m_kind == OBJECT_KIND_PROPERTY_PAIR || RValue_IsAccessorObject(slot))) {
      // A getter runs script code.
      if (!ScriptCallScope::Allowed()) return;
      ScriptCallScope call;
      JS_ResolvedValue(self, &m_frames.back().current, slot);
    } else {
      JS_ResolvedValue(self, &f.current, slot);
    }
    Value(&m_frames.back().current);
  }

  // A frame listing object's members (the default toString called by a
  // script, at the nesting the caller is at).
  void PushMembers(TGObjectBase* object) {
    Frame f = NewFrame(false);
    f.self = object;
    if (!VisitedSet_Contains(object)) {
      VisitedSet_Add(object);
      f.visited[0] = object;
    }
    ListEntries(object);
    m_frames.push_back(f);
    m_out->Text("{ ");
  }

  // Writes a value: scalars at once, an array or struct as a new frame.
  void Value(const RValue* value) {
    ValueWalk_CountWork(1);
    char text[96];
    switch (RValue_GetKind(value)) {
      case VALUE_REAL: FormatNumber(text, sizeof text, value->val); break;
      case VALUE_STRING:
        if (!value->pRefString) return;
        if (g_nestingCount > 0) m_out->Text("\"");
        m_out->Text(value->pRefString->m_thing);
        if (g_nestingCount > 0) m_out->Text("\"");
        return;
      case VALUE_ARRAY: {
        RefArray* array = value->pRefArray;
        if (!array || VisitedSet_Contains(array)) {
          m_out->Text("\"Warning: recursive array found\"");
          return;
        }
        Frame f = NewFrame(true);
        f.holder = *value;  // the element reads may stamp the record's owner token
        VisitedSet_Add(array);
        f.visited[0] = array;
        ++g_nestingCount;
        f.nested = true;
        m_frames.push_back(f);
        m_out->Text("[ ");
        return;
      }
      case VALUE_OBJECT: Object(value->pObj); return;
      case VALUE_PTR:
        if (value->ptr) std::snprintf(text, sizeof text, "%p", value->ptr);
        else std::snprintf(text, sizeof text, "null");
        break;
      case VALUE_UNDEFINED: std::snprintf(text, sizeof text, "undefined"); break;
      case VALUE_INT32: std::snprintf(text, sizeof text, "%d", value->v32); break;
      case VALUE_INT64: std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value->v64)); break;
      case VALUE_BOOL: std::snprintf(text, sizeof text, "%s", value->val != 0.0 ? "1" : "0"); break;
      case VALUE_REF:
        std::snprintf(text, sizeof text, "ref %s %d", RefType_GetName(int32_t(uint64_t(value->v64) >> 32)),
                      value->v32);
        break;
      case VALUE_UNSET: Runtime_Error("STRING argument is unset"); return;
      default: return;
    }
    m_out->Text(text);
  }

  // A struct's text is what its "toString" member (its own or inherited)
  // gives when that member can be called and answers a string.
  void Object(TGObjectBase* object) {
    if (!object) {
      m_out->Text("null");
      return;
    }
    if (VisitedSet_Contains(object)) {
      m_out->Text("\"Warning: recursive struct found\"");
      return;
    }
    // Held on the path (and the nesting raised) while its member is looked
    // up and called.
    Frame hold = NewFrame(false);
    hold.self = object;
    VisitedSet_Add(object);
    hold.visited[0] = object;
    ++g_nestingCount;
    hold.nested = true;
    m_frames.push_back(hold);
    RValue* member = &m_frames.back().current;
    RValue_InitUnset(member);
    JS_GetValue(object, member, "toString");
    if (TGObjectBase* listed = DefaultListedObject(member, object)) {
      // The hold becomes the member list's frame.
      Frame& f = m_frames.back();
      RValue_Free(&f.current);
      RValue_InitUndefined(&f.current);
      f.self = listed;
      if (!VisitedSet_Contains(listed)) {
        VisitedSet_Add(listed);
        f.visited[1] = listed;
      }
      ListEntries(listed);
      m_out->Text("{ ");
      return;
    }
    if (JS_IsCallable(member) && ScriptCallScope::Allowed()) {
      // Released also when the call is left by an exception.
      struct Result {
        RValue v;
        Result() {
          v.flags = 0;
          RValue_InitUndefined(&v);
        }
        ~Result() { RValue_Free(&v); }
      } result;
      {
        ScriptCallScope call;
        Method_CallValueSelf(object, &result.v, &m_frames.back().current, 0, nullptr);
      }
      if (RValue_GetKind(&result.v) == VALUE_STRING && result.v.pRefString && result.v.pRefString->m_thing)
        m_out->Text(result.v.pRefString->m_thing);
    }
    Pop();
  }

  // Members the engine keeps under "@@" names are no script's (a member
  // whose id has no name is listed, without a name).
  static bool IsEngineName(int32_t id) {
    const char* name = Variable_GetName(id);
    return name && std::strncmp(name, "@@", 2) == 0;
  }

  // Lists the members the default toString writes: the struct's own, then
  // its prototypes' accessors.
  void ListEntries(TGObjectBase* object) {
    if (object->m_pPropertyMap) {
      object->m_pPropertyMap->ForEach([this, object](PropertyMap::Entry& entry) {
        const RValue* slot = entry.value;
        if (!slot || RValue_GetKind(slot) == VALUE_UNSET || entry.key == kJS_ReservedVariableId) return;
        if (IsEngineName(entry.key)) return;
        m_entries.push_back(Entry{object, entry.key});
      });
    }
    for (TGObjectBase* p = object->m_pPrototype; p; p = p->m_pPrototype) {
      if (!p->m_pPropertyMap) continue;
      p->m_pPropertyMap->ForEach([this, p](PropertyMap::Entry& entry) {
        const RValue* slot = entry.value;
        if (!slot || !RValue_IsAccessorObject(slot)) return;
        if (IsEngineName(entry.key)) return;
        m_entries.push_back(Entry{p, entry.key});
      });
    }
  }

  TextOut* m_out;
  std::vector<Frame> m_frames;
  std::vector<Entry> m_entries;
};

}  // namespace

void TextCursor_Append(char** cursor, char** start, size_t* capacity, const char* text) {
  if (!text) {
    CursorReserve(cursor, start, capacity, 0);
    return;
  }
  AppendBytes(cursor, start, capacity, text, std::strlen(text));
}

void TextBuffer_AppendValue(TextBuffer* buffer, const RValue* value) {
  size_t capacity = 256;
  char* start = static_cast<char*>(MemoryManager_Alloc(capacity, __FILE__, __LINE__, true));
  if (!start) return;
  char* cursor = start;
  RValue_AppendText(&cursor, &start, &capacity, value);
  TextBuffer_Append(buffer, start);
  MemoryManager_Free(start);
}

bool RValue_AppendText(char** cursor, char** start, size_t* capacity, const RValue* value) {
  return RValue_AppendTextUpTo(cursor, start, capacity, value, SIZE_MAX);
}

bool RValue_AppendTextUpTo(char** cursor, char** start, size_t* capacity, const RValue* value, size_t most) {
  if (!CursorReserve(cursor, start, capacity, 0)) return false;
  TextOut out{cursor, start, capacity};
  out.most = most;
  out.begun = size_t(*cursor - *start);
  TextWalk walk(&out);
  walk.Run(value);
  return !out.full;
}

void ValueText_StructToString(RValue* result, TGObjectBase* self) {
  size_t capacity = 64;
  char* start = nullptr;
  char* cursor = nullptr;
  CursorReserve(&cursor, &start, &capacity, 0);
  {
    TextOut out{&cursor, &start, &capacity};
    TextWalk walk(&out);
    if (self) {
      walk.RunMembers(self);
    } else {
      out.Text("{  }");
    }
  }
  RValue_SetString(result, start ? start : "");
  MemoryManager_Free(start);
}

size_t ValueText_MaxBytes() { return g_textMaxBytes; }
void ValueText_SetMaxBytes(size_t bytes) { g_textMaxBytes = bytes > 0 ? bytes : kValueTextMaxBytes; }

bool VisitedSet_Add(const void* pointer) { return g_visited.Add(pointer); }

bool VisitedSet_Contains(const void* pointer) { return g_visited.Contains(pointer); }

void VisitedSet_Remove(const void* pointer) {
  if (!g_visited.Remove(pointer)) g_pDebugConsole->Output("This should not happen\n");
}

int32_t VisitedSet_Count() { return g_visited.Count(); }
int32_t ValueText_NestingDepth() { return g_nestingCount; }

void Method_ToString(RValue* result, CInstance* self, CInstance* /*other*/, int32_t /*argc*/, RValue* /*args*/) {
  auto* object = reinterpret_cast<TGObjectBase*>(self);
  const char* name = nullptr;
  if (object && object->m_kind == OBJECT_KIND_SCRIPTREF) name = static_cast<CScriptRef*>(object)->m_pName;
  if (name && *name) {
    std::string text = std::string("function ") + name;
    RValue_SetString(result, text.c_str());
  } else {
    RValue_SetString(result, "function");
  }
}
