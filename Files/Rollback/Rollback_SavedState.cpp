// Writing and reading the rollback saved state (format: Rollback_SavedState.h).
//
// Sections: byte access; variables of an object; writing; reading (into the
// room, detached for inspection); the reference check after a room change.
//
// A load brings the room's managed instances back to the saved frame: those
// in the id list are overwritten in place (or made again when they are gone),
// the other managed ones are destroyed (Clean Up only), unless they have been
// pending destroy since a frame not later than the current one. Identity holds
// within the image only: what was shared is shared again, and every struct,
// array and method read is a new object.
#include "Rollback/Rollback_SavedState.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "Base/Base_Console.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ValueWalk.h"
#include "Code/Code_Variable.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_BoundingBox.h"
#include "Object/Object_Class.h"
#include "Object/Object_Create.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Rollback/Rollback_Frame.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Tables.h"

namespace Rollback_SavedState {
namespace {

// Flag bits that say where the running game links an instance (on a layer,
// in the collision tree): never saved.
constexpr uint32_t kUnsavedBits = INSTANCE_ON_LAYER | INSTANCE_IN_COLLISION_TREE;

// ---------------------------------------------------------------------------
// Byte access. Fields are raw little-endian bytes at the buffer's position.

template <typename T>
void Put(IBuffer* buffer, T value) {
  // The size of T decides how many bytes go out, so the type named at each call is part of the
  // format: the matching Get has to name one of the same size.
  buffer->WriteBlock(eBuffer_U8, &value, sizeof value);
}

void PutText(IBuffer* buffer, const char* text) {
  // A null text becomes a one-character text holding byte 4, so it still ends in a NUL and differs
  // from an empty text in the image.
  if (!text) text = "\x04";
  buffer->WriteBlock(eBuffer_U8, text, static_cast<int32_t>(std::strlen(text)) + 1);
}

int32_t BytesLeft(const IBuffer* buffer) { return std::max(buffer->GetSize() - buffer->GetPosition(), 0); }

// A field read: zero when the image ends first (the caller's counts are
// checked against the bytes left before they drive any loop).
template <typename T>
T Get(IBuffer* buffer) {
  T value{};
  if (BytesLeft(buffer) >= static_cast<int32_t>(sizeof value)) {
    buffer->ReadBytes(&value, sizeof value, 1);
  } else {
    // Moving to the end makes the following reads return zero too, instead of picking up the
    // leftover bytes as a smaller field. This does not mark the read as failed; that is left to
    // the count and kind checks.
    buffer->Seek(eBufferSeek_End, 0);
  }
  return value;
}

// The length of the text at the buffer's position (up to its NUL, or to the
// end of the image), and its start; the position moves past it.
const char* TakeText(IBuffer* buffer, int32_t* length) {
  // The returned pointer leads into the buffer's own storage and is not a copy. When the image
  // ends before a NUL the text is not terminated, so callers must go by the length.
  const int32_t left = BytesLeft(buffer);
  const char* start = reinterpret_cast<const char*>(buffer->GetData() + buffer->GetPosition());
  const void* nul = left > 0 ? std::memchr(start, 0, static_cast<size_t>(left)) : nullptr;
  *length = nul ? static_cast<int32_t>(static_cast<const char*>(nul) - start) : std::max(left, 0);
  // Steps over the NUL when there is one: "ab" and its NUL move the position by 3. Without a NUL
  // the length equals the bytes left, and the minimum keeps the position inside the image.
  buffer->Seek(eBufferSeek_Relative, std::min(*length + 1, left));
  return start;
}

std::string GetText(IBuffer* buffer) {
  int32_t length = 0;
  const char* start = TakeText(buffer, &length);
  return std::string(start, static_cast<size_t>(length));
}

// A string value read straight into its record: one copy of the text, or
// none when `borrow` says the record may point into the image (an inspection
// whose instances go before the image does).
void GetStringValue(IBuffer* buffer, RValue* slot, bool borrow) {
  int32_t length = 0;
  const char* start = TakeText(buffer, &length);
  const char* end = reinterpret_cast<const char*>(buffer->GetData() + buffer->GetSize());
  // A record that borrows needs a terminated text, so one that runs to the end of the image is
  // copied even when borrowing is allowed.
  if (borrow && start + length < end) {  // its NUL is in the image
    RValue_InitConstString(slot, start);
    return;
  }
  RefString* record = RefString::CreateSized(length);
  if (record && record->m_thing && length > 0) std::memcpy(const_cast<char*>(record->m_thing), start, size_t(length));
  slot->pRefString = record;
  slot->kind = VALUE_STRING;
}

// The bytes a plain value takes in the image (kind word and payload), or 0
// for the kinds that nest, refer or cannot be saved. Arrays of plain values
// (numbers above all) are written and read a run at a time.
size_t PlainBytes(uint32_t kind) {
  // Four bytes of kind word plus a payload of eight, four or none. The sizes must equal what
  // WriteValue and ReadValue use for these kinds, since an element written in a run may be read by
  // ReadValue when the image is cut short.
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_PTR:
    case VALUE_INT64:
      return 12;
    case VALUE_INT32:
      return 8;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
      return 4;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Variables of an object: flat slots, then the property map in slot order.

bool IsSet(const RValue* v) { return v && RValue_GetKind(v) != VALUE_UNSET; }

// The collector object that identifies an array.
const void* ArrayIdentity(const RValue* value) {
  // The owner object stands for the array on both sides: the writer numbers it, and CreateObject
  // returns it so that the reader files the same kind of object under that number.
  return value->pRefArray ? static_cast<const void*>(value->pRefArray->m_pOwnerObject) : nullptr;
}

// A built-in by name, called with plain arguments (the method built-ins the
// image's methods are made and read with).
void CallBuiltin(const char* name, RValue* result, int32_t argc, RValue* args) {
  // The result is set to undefined without freeing what it held, so it must come in empty. It
  // stays undefined when the name is not found, and callers recognise that by its kind.
  int32_t index = -1;
  result->flags = 0;
  RValue_InitUndefined(result);
  if (!Function_Find(name, &index)) return;
  TBuiltinFunction fn = nullptr;
  Function_GetInfo(index, nullptr, &fn, nullptr);
  if (fn) fn(result, nullptr, nullptr, argc, args);
}

int32_t MethodFunctionIndex(TGObjectBase* method) {
  RValue arg;
  arg.flags = 0;
  RValue_InitObject(&arg, method);
  RValue result;
  CallBuiltin("method_get_index", &result, 1, &arg);
  const uint32_t kind = RValue_GetKind(&result);
  int32_t index = -1;
  // A reference or 64-bit result carries the index in its low 32 bits. A result of some other
  // non-numeric kind leaves the index at -1.
  if (kind == VALUE_REF || kind == VALUE_INT64) index = static_cast<int32_t>(result.v64 & 0xffffffff);
  if (kind == VALUE_REAL) index = static_cast<int32_t>(result.val);
  if (kind == VALUE_INT32) index = result.v32;
  RValue_Free(&result);
  return index;
}

CInstance* FindInstanceAnywhere(int32_t id) {
  InstanceIterator it;
  InstanceIterator_Init(&it, id, nullptr, nullptr, true);
  return InstanceIterator_Current(&it);
}

}  // namespace
}  // namespace Rollback_SavedState

using namespace Rollback_SavedState;

// The order of this list matters to the saved state: Rollback_SaveInstances writes the records in
// this order and stores references as positions in it. Instances destroyed or waiting to be
// destroyed are left out.
std::vector<CInstance*> Rollback_ManagedActiveInstances() {
  std::vector<CInstance*> out;
  // Each instance once, in iteration order (a set, not a search of the list:
  // every saved frame walks the whole room).
  std::unordered_set<const CInstance*> seen;
  InstanceIterator it;
  InstanceIterator_Init(&it, TARGET_ALL, nullptr, nullptr, false);
  for (CInstance* i; (i = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) {
    if ((i->m_instFlags & INSTANCE_MANAGED) && !(i->m_instFlags & (INSTANCE_DESTROYED | INSTANCE_PENDING_DESTROY))) {
      if (seen.insert(i).second) out.push_back(i);
    }
  }
  return out;
}

// The entries point into the object's own storage, so they are good only until one of its
// variables is added or removed. Their order follows the map, and the writer sorts them.
void Rollback_CollectVariables(TGObjectBase* object, std::vector<RollbackVariable>* out) {
  out->clear();
  if (!object) return;
  for (int32_t i = 0; object->m_pFlatSlots && i < object->m_numFlatSlots; ++i) {
    if (IsSet(&object->m_pFlatSlots[i])) out->push_back({i, &object->m_pFlatSlots[i]});
  }
  if (!object->m_pPropertyMap) return;
  object->m_pPropertyMap->ForEach([&](PropertyMap::Entry& e) {
    // An id inside the flat range is represented by its flat slot alone, even when that slot is
    // unset; otherwise the variable could be listed twice.
    if (object->m_pFlatSlots && e.key >= 0 && e.key < object->m_numFlatSlots) return;
    if (IsSet(e.value)) out->push_back({e.key, e.value});
  });
}

// ---------------------------------------------------------------------------
// Writing

RollbackSerializer::RollbackSerializer(std::map<int32_t, int32_t> instanceMapping)
    : m_instanceMapping(std::move(instanceMapping)) {
  m_objectIds.reserve(8);
}

// The order and types of these writes are the record's format, with no field tags, so ReadInstance
// must read the same sequence. A field added here has to be added there at the same place.
bool RollbackSerializer::WriteInstance(IBuffer* b, CInstance* inst) {
  // The box is saved further down, so a stale one is computed first. This comes before the flag
  // word is written, so the word saved is the one that holds after the computation.
  if (inst->m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(inst, true);
  Put<uint32_t>(b, inst->m_instFlags & ~kUnsavedBits);
  Put<int32_t>(b, inst->object_index);
  Put<int32_t>(b, inst->sprite_index);
  for (float v : {inst->m_sequenceHeadPosition, inst->m_lastSequenceHeadPosition, inst->m_sequenceHeadDirection,
                  inst->image_index, inst->image_speed, inst->image_xscale, inst->image_yscale, inst->image_angle,
                  inst->image_alpha}) {
    Put<float>(b, v);
  }
  Put<uint32_t>(b, inst->image_blend);
  Put<int32_t>(b, inst->mask_index);
  for (float v : {inst->depth, inst->x, inst->y, inst->xstart, inst->ystart, inst->xprevious, inst->yprevious,
                  inst->direction, inst->speed, inst->friction, inst->gravity_direction, inst->gravity, inst->hspeed,
                  inst->vspeed, inst->bbox_left, inst->bbox_right, inst->bbox_top, inst->bbox_bottom}) {
    Put<float>(b, v);
  }
  // The persistent state is also in the flag word, but ReadInstance applies this separate word
  // afterwards, so this is the one that decides.
  Put<int32_t>(b, (inst->m_instFlags & INSTANCE_PERSISTENT) ? 1 : 0);
  for (int32_t a : inst->alarm) Put<int32_t>(b, a);
  const PathTimelineState* p = inst->m_pPathTimeline;
  // A presence word: the path and timeline fields follow only when it is 1, and the reader
  // branches on the same word.
  Put<int32_t>(b, p ? 1 : 0);
  if (p) {
    Put<int32_t>(b, p->path_index);
    for (float v : {p->path_position, p->path_positionprevious, p->path_speed, p->path_scale, p->path_orientation}) {
      Put<float>(b, v);
    }
    Put<int32_t>(b, p->path_endaction);
    Put<float>(b, p->path_xorigin);
    Put<float>(b, p->path_yorigin);
    Put<int32_t>(b, p->timeline_index);
    Put<float>(b, p->timeline_prevposition);
    Put<float>(b, p->timeline_position);
    Put<float>(b, p->timeline_speed);
  }
  Put<int16_t>(b, static_cast<int16_t>(inst->m_hoverState));
  Put<float>(b, inst->m_lastImageNumber);
  int32_t written = 0;
  // The number of variables is known only after they are written, so a 0 holds its place and is
  // patched below. The offset is kept instead of an address, which stays right even if writing
  // moves the buffer's storage.
  const int32_t countAt = b->GetPosition();
  Put<int32_t>(b, 0);
  WriteVariables(b, inst, inst, &written);
  std::memcpy(b->GetData() + countAt, &written, sizeof written);
  return true;
}

// Writes pairs of name and value. WriteValue puts out one value even for something it refuses, so
// the number of collected variables is also the number of pairs in the image.
bool RollbackSerializer::WriteVariables(IBuffer* b, TGObjectBase* root, TGObjectBase* owner, int32_t* written) {
  std::vector<RollbackVariable> variables;
  Rollback_CollectVariables(owner, &variables);
  // The map's own order can differ between objects with equal contents; sorting by id makes the
  // bytes depend on the variables and not on the map's history.
  std::sort(variables.begin(), variables.end(),
            [](const RollbackVariable& a, const RollbackVariable& c) { return a.id < c.id; });
  for (const RollbackVariable& v : variables) {
    // The name is stored, not the id, and ReadVariable looks the variable up by it.
    PutText(b, Variable_GetName(v.id));
    WriteValue(b, root, v.value);
  }
  *written = static_cast<int32_t>(variables.size());
  return true;
}

bool RollbackSerializer::WriteValue(IBuffer* b, TGObjectBase* root, const RValue* value) {
  const uint32_t kind = RValue_GetKind(value);
  if (kind == VALUE_REF) {
    const int32_t low = static_cast<int32_t>(value->v64 & 0xffffffff);
    // With a mapping, an instance id is replaced by its position in the saved list: with ids
    // 100005 and 100009 saved, a reference to 100009 is stored as 1. A reference outside the list
    // becomes undefined. Without a mapping the low 32 bits are stored as they are.
    if (m_instanceMapping.empty()) {
      Put<uint32_t>(b, value->kind);
      Put<int32_t>(b, low);
    } else if (auto it = m_instanceMapping.find(low); it != m_instanceMapping.end()) {
      Put<uint32_t>(b, value->kind);
      Put<int32_t>(b, it->second);
    } else {
      Put<int32_t>(b, VALUE_UNDEFINED);
    }
    return true;
  }
  // Arrays and structs nest; past the runtime's value depth the value is
  // refused (a chain that deep would overflow the reader's stack too).
  const bool nests = kind == VALUE_ARRAY || kind == VALUE_OBJECT;
  // A refused value is written as undefined, a complete value, so what follows in the image stays
  // aligned.
  if (nests && m_depth >= kValueMaxDepth) {
    Runtime_Error("Can't serialize RValue nested deeper than %d.", kValueMaxDepth);
    Put<int32_t>(b, VALUE_UNDEFINED);
    return true;
  }
  // The whole kind word is stored, including bits outside KIND_MASK; ReadValue masks it to choose
  // a case and puts the whole word back for plain values.
  Put<uint32_t>(b, value->kind);
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      Put<double>(b, value->val);
      return true;
    case VALUE_STRING:
      PutText(b, value->pRefString ? value->pRefString->m_thing : nullptr);
      return true;
    case VALUE_ARRAY: {
      if (!value->pRefArray) {
        // A null array has no identity to number, so it is marked untracked with length 0. It is
        // read back as an empty array.
        Put<uint8_t>(b, RefUntracked);
        Put<int32_t>(b, 0);
        return true;
      }
      // True means the array was already written and the number suffices. Otherwise its contents
      // follow, and it is numbered by then, so an element that leads back to it ends here instead
      // of recursing for ever.
      if (WriteReference(b, root, ArrayIdentity(value))) return true;
      const RefArray* array = value->pRefArray;
      Put<int32_t>(b, array->m_length);
      ++m_depth;
      // Plain elements gather in a run that goes into the image in one
      // write; any other element is written as a value of its own.
      uint8_t run[4096];
      size_t used = 0;
      const auto flush = [&] {
        if (used) b->WriteBlock(eBuffer_U8, run, static_cast<int32_t>(used));
        used = 0;
      };
      for (int32_t i = 0; i < array->m_length; ++i) {
        const RValue* element = &array->m_pElements[i];
        const size_t n = PlainBytes(RValue_GetKind(element));
        if (n == 0) {
          // What was gathered has to reach the image before the nested value, or the elements
          // would come out in the wrong order.
          flush();
          WriteValue(b, root, element);
          continue;
        }
        if (used + n > sizeof run) flush();
        // The same layout as a value written alone, kind word first and then the payload, so the
        // reader need not know where runs began or ended.
        std::memcpy(run + used, &element->kind, 4);
        if (n == 12) std::memcpy(run + used + 4, &element->v64, 8);
        if (n == 8) std::memcpy(run + used + 4, &element->v32, 4);
        used += n;
      }
      flush();
      --m_depth;
      return true;
    }
    case VALUE_PTR:
    case VALUE_INT64:
      Put<uint64_t>(b, static_cast<uint64_t>(value->v64));
      return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
      return true;
    case VALUE_OBJECT: {
      ++m_depth;
      WriteObject(b, root, value);
      --m_depth;
      return true;
    }
    case VALUE_INT32:
      Put<int32_t>(b, value->v32);
      return true;
    default:
      Runtime_Error("Can't serialize RValue with kind=%d (%s).", static_cast<int32_t>(value->kind),
                    RValue_KindName(value));
      return true;
  }
}

bool RollbackSerializer::WriteObject(IBuffer* b, TGObjectBase* root, const RValue* value) {
  TGObjectBase* object = RValue_GetObject(value);
  // A leading word of 1 stands for a null object and ends the value; 0 means that a kind and
  // contents follow.
  Put<int32_t>(b, object ? 0 : 1);
  if (!object) return true;
  Put<int32_t>(b, object->m_kind);
  if (object->m_kind == OBJECT_KIND_INSTANCE) {
    auto* instance = static_cast<CInstance*>(object);
    // An instance is stored by id and object index, without its variables, so a struct that points
    // to an instance does not pull that instance in. The root is stored as -1, which ReadObject
    // resolves to whichever instance it is filling. This id does not go through the mapping.
    Put<int32_t>(b, object == root ? -1 : instance->id);
    Put<int32_t>(b, instance->object_index);
    return true;
  }
  // Comes before the contents, so that a struct reachable from itself is numbered when its members
  // are written.
  if (WriteReference(b, root, object)) return true;
  if (object->m_kind == OBJECT_KIND_ANIMCURVE) {
    auto* curve = static_cast<CAnimCurve*>(object);
    PutText(b, curve->m_pName);
    Put<int32_t>(b, curve->m_channelCount);
    Put<int32_t>(b, curve->m_fromDataFile ? 1 : 0);
    for (int32_t c = 0; c < curve->m_channelCount; ++c) WriteCurveChannel(b, curve->m_ppChannels[c]);
  } else if (object->m_kind == OBJECT_KIND_ANIMCURVE_CHANNEL) {
    WriteCurveChannel(b, static_cast<CAnimCurveChannel*>(object));
  } else if (object->m_kind == OBJECT_KIND_CURVE_POINT) {
    WriteCurvePoint(b, static_cast<CCurvePoint*>(object));
  }
  // The function index and the bound self must come directly after the new reference number,
  // because ReadReference consumes them there, before the member count.
  if (object->m_kind == OBJECT_KIND_SCRIPTREF) {
    auto* method = static_cast<CScriptRef*>(object);
    Put<int32_t>(b, MethodFunctionIndex(object));
    const bool bound = IsSet(&method->m_boundSelf);
    Put<int32_t>(b, bound ? 1 : 0);
    if (bound) WriteValue(b, root, &method->m_boundSelf);
  }
  int32_t written = 0;
  const int32_t countAt = b->GetPosition();
  Put<int32_t>(b, 0);
  WriteVariables(b, root, object, &written);
  std::memcpy(b->GetData() + countAt, &written, sizeof written);
  return true;
}

// A missing channel is written as one with no points, so the channel count before it still matches
// the records that follow.
bool RollbackSerializer::WriteCurveChannel(IBuffer* b, const CAnimCurveChannel* channel) {
  PutText(b, channel ? channel->m_pName : nullptr);
  Put<int32_t>(b, channel ? channel->m_type : 0);
  Put<int32_t>(b, channel ? channel->m_iterations : 0);
  const int32_t points = channel ? channel->m_pointCount : 0;
  Put<int32_t>(b, points);
  for (int32_t p = 0; p < points; ++p) WriteCurvePoint(b, channel->m_ppPoints[p]);
  return true;
}

bool RollbackSerializer::WriteCurvePoint(IBuffer* b, const CCurvePoint* point) {
  // A default-constructed point stands in for a missing one, so that six floats are written either
  // way.
  const CCurvePoint zero;
  const CCurvePoint& q = point ? *point : zero;
  for (float v : {q.m_posx, q.m_value, q.m_handleInX, q.m_handleInY, q.m_handleOutX, q.m_handleOutY}) Put<float>(b, v);
  return true;
}

// Returns true when the header alone is the whole value, and false when the caller must write the
// contents. Identities are remembered for the life of the serializer, so a struct shared by two
// instances is written with the first and numbered in the second.
bool RollbackSerializer::WriteReference(IBuffer* b, TGObjectBase* root, const void* identity) {
  if (root && identity == root) {
    Put<uint8_t>(b, RefSelf);
    return true;
  }
  if (auto it = m_objectIds.find(identity); it != m_objectIds.end()) {
    Put<uint8_t>(b, RefExisting);
    Put<int32_t>(b, it->second);
    return true;
  }
  Put<uint8_t>(b, RefNew);
  Put<int32_t>(b, m_nextRefId);
  // The number is given out before the caller writes the contents; a cycle then meets it as an
  // existing reference.
  m_objectIds.emplace(identity, m_nextRefId++);
  return false;
}

// The list handed back is allocated with new[] and becomes the caller's to release. Its first
// entry is the count and the ids follow, so three instances take 4 * 3 + 4 = 16 bytes.
bool Rollback_SaveInstances(IBuffer* buffer, int32_t** list, int32_t* listBytes, int32_t* count) {
  const std::vector<CInstance*> instances = Rollback_ManagedActiveInstances();
  const int32_t n = static_cast<int32_t>(instances.size());
  int32_t* ids = new int32_t[static_cast<size_t>(n) + 1];
  ids[0] = n;
  std::map<int32_t, int32_t> mapping;
  for (int32_t k = 0; k < n; ++k) {
    ids[k + 1] = instances[static_cast<size_t>(k)]->id;
    // Maps each saved id to its position, the form in which references are stored. ReadValue turns
    // the position back into an id through the list given to the reader.
    mapping.emplace(ids[k + 1], k);
  }
  // One serializer writes the whole set, which keeps structs and arrays shared between instances
  // shared in the image.
  RollbackSerializer serializer(std::move(mapping));
  Put<int32_t>(buffer, n);
  for (CInstance* instance : instances) serializer.WriteInstance(buffer, instance);
  *list = ids;
  *listBytes = 4 * n + 4;
  *count = n;
  return true;
}

// ---------------------------------------------------------------------------
// Reading

RollbackDeserializer::RollbackDeserializer(std::vector<int32_t> instanceIds)
    : m_instanceIds(std::move(instanceIds)) {}

// The mark stays set for the life of the reader. The read methods test it and do nothing more,
// because the position in the image can no longer be relied on.
void RollbackDeserializer::Fail() { m_failed = true; }

// Refuses a negative count, or one whose smallest possible contents exceed the bytes left, before
// it drives a loop or an allocation. With 200 bytes left, 40 variables of 5 bytes pass and 41 do
// not. The product is taken in 64 bits so that a huge count cannot wrap round.
bool RollbackDeserializer::CheckCount(IBuffer* buffer, int32_t count, int32_t minBytes, const char* what) {
  if (m_failed) return false;
  if (count >= 0 && static_cast<int64_t>(count) * minBytes <= BytesLeft(buffer)) return true;
  Fail();
  Runtime_Error("Rollback state is malformed: %s %d does not fit in the %d bytes left.", what, count,
                BytesLeft(buffer));
  return false;
}

// Overwrites an instance from one record, in the order WriteInstance wrote it. It returns true
// even when it stops early, so callers must ask Failed().
bool RollbackDeserializer::ReadInstance(IBuffer* b, CInstance* inst, bool isNew) {
  if (m_failed) return true;
  const uint32_t flags = Get<uint32_t>(b);
  // The layer bit stays as the running game has it, because the record does not know where the
  // instance is linked now. The collision tree bit ends up clear.
  inst->m_instFlags = (flags & ~kUnsavedBits) | (inst->m_instFlags & INSTANCE_ON_LAYER);
  // Read for an existing instance as well, though it is used only for a new one; leaving it unread
  // would shift the fields after it.
  const int32_t objectIndex = Get<int32_t>(b);
  if (isNew) {
    // An instance of the room joins its object's lists (unless the record
    // says deactivated); one read for inspection only takes the index, and
    // stays off every list.
    if (inst->m_inIdMap && Object_Get(objectIndex)) {
      inst->SetObjectIndex(objectIndex, !(inst->m_instFlags & INSTANCE_DEACTIVATED));
    } else {
      inst->object_index = objectIndex;
    }
    // SetObjectIndex took the object's defaults; the record's flags win.
    inst->m_instFlags = (flags & ~kUnsavedBits) | (inst->m_instFlags & INSTANCE_ON_LAYER);
  }
  inst->m_lastImageNumber = -1;
  inst->sprite_index = Get<int32_t>(b);
  for (float* f : {&inst->m_sequenceHeadPosition, &inst->m_lastSequenceHeadPosition, &inst->m_sequenceHeadDirection,
                   &inst->image_index, &inst->image_speed, &inst->image_xscale, &inst->image_yscale,
                   &inst->image_angle, &inst->image_alpha}) {
    *f = Get<float>(b);
  }
  inst->image_blend = Get<uint32_t>(b);
  inst->mask_index = Get<int32_t>(b);
  for (float* f : {&inst->depth, &inst->x, &inst->y, &inst->xstart, &inst->ystart, &inst->xprevious,
                   &inst->yprevious, &inst->direction, &inst->speed, &inst->friction, &inst->gravity_direction,
                   &inst->gravity, &inst->hspeed, &inst->vspeed, &inst->bbox_left, &inst->bbox_right,
                   &inst->bbox_top, &inst->bbox_bottom}) {
    *f = Get<float>(b);
  }
  // Runs after the flag word is set, so the separate word overrides the persistent bit that came
  // with it.
  if (Get<int32_t>(b) != 0) {
    inst->m_instFlags |= INSTANCE_PERSISTENT;
  } else {
    inst->m_instFlags &= ~INSTANCE_PERSISTENT;
  }
  for (int32_t& a : inst->alarm) a = Get<int32_t>(b);
  if (Get<int32_t>(b) != 0) {
    if (!inst->m_pPathTimeline) inst->m_pPathTimeline = new PathTimelineState();
    PathTimelineState* p = inst->m_pPathTimeline;
    p->path_index = Get<int32_t>(b);
    // Both positions are held back and applied through their setters at the end, when the path
    // index and the other path fields already have their saved values.
    const float position = Get<float>(b);
    const float previous = Get<float>(b);
    p->path_speed = Get<float>(b);
    p->path_scale = Get<float>(b);
    p->path_orientation = Get<float>(b);
    p->path_endaction = Get<int32_t>(b);
    p->path_xorigin = Get<float>(b);
    p->path_yorigin = Get<float>(b);
    p->timeline_index = Get<int32_t>(b);
    p->timeline_prevposition = Get<float>(b);
    p->timeline_position = Get<float>(b);
    p->timeline_speed = Get<float>(b);
    inst->SetPathPosition(position);
    inst->SetPathPositionPrevious(previous);
  }
  inst->m_hoverState = static_cast<uint16_t>(Get<int16_t>(b));
  inst->m_lastImageNumber = Get<float>(b);
  const int32_t count = Get<int32_t>(b);
  // Every variable takes at least its name's NUL and a kind word.
  if (!CheckCount(b, count, 5, "variable count")) return true;
  for (int32_t i = 0; i < count && !m_failed; ++i) ReadVariable(b, inst, inst);
  return true;
}

// Reads one name and value and moves the value into the container. The same method fills
// instances, structs and the throwaway struct of a method that could not be made.
bool RollbackDeserializer::ReadVariable(IBuffer* b, TGObjectBase* root, TGObjectBase* container) {
  if (m_failed) return true;
  const std::string name = GetText(b);
  RValue value;
  value.flags = 0;
  RValue_InitUndefined(&value);
  const size_t pendingBefore = m_pending.size();
  ReadValue(b, root, container, &value);
  // The slot is looked up only after the value is read. The bytes are thus consumed even when the
  // container cannot take the variable, and reading nested values cannot invalidate a slot found
  // earlier.
  RValue* slot = container && container->IsExtensible() ? container->FindOrAllocVarByName(name.c_str()) : nullptr;
  if (slot) {
    // The value read moves into the property (its flags word 0).
    RValue_Free(slot);
    *slot = value;
    slot->flags = 0;
    // The slot now holds the reference, so the local is emptied; otherwise the RValue_Free at the
    // end would release what was just stored.
    RValue_InitUndefined(&value);
    if (RValue_GetKind(slot) == VALUE_ARRAY && slot->pRefArray) {
      GC_WriteBarrier(container, slot->pRefArray->m_pOwnerObject);
    } else if (RValue_GetKind(slot) == VALUE_OBJECT && slot->pObj) {
      GC_WriteBarrier(container, slot->pObj);
    }
    // An instance that is not there yet: it fills the property once found.
    if (m_pending.size() > pendingBefore && m_pending.back().owner == nullptr) {
      m_pending.back().owner = container;
      m_pending.back().varId = Variable_FindInstanceName(name.c_str());
    }
  } else if (m_pending.size() > pendingBefore) {
    m_pending.pop_back();
  }
  RValue_Free(&value);
  return true;
}

bool RollbackDeserializer::ReadValue(IBuffer* b, TGObjectBase* root, TGObjectBase* container, RValue* slot) {
  // The slot is overwritten without being freed, so it must not hold a reference on entry. The
  // early exits below leave it undefined.
  slot->v64 = 0;
  slot->flags = 0;
  slot->kind = VALUE_UNDEFINED;
  if (m_failed) return true;
  if (BytesLeft(b) < 4) {
    Fail();
    Runtime_Error("Rollback state is malformed: a value runs past the end of the state.");
    return true;
  }
  const int32_t kindWord = Get<int32_t>(b);
  const uint32_t kind = static_cast<uint32_t>(kindWord) & KIND_MASK;
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      slot->val = Get<double>(b);
      slot->kind = static_cast<uint32_t>(kindWord);
      return true;
    case VALUE_PTR:
    case VALUE_INT64:
      slot->v64 = static_cast<int64_t>(Get<uint64_t>(b));
      slot->kind = static_cast<uint32_t>(kindWord);
      return true;
    case VALUE_INT32:
      slot->v32 = Get<int32_t>(b);
      slot->kind = static_cast<uint32_t>(kindWord);
      return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
      slot->kind = static_cast<uint32_t>(kindWord);
      return true;
    case VALUE_STRING:
      GetStringValue(b, slot, m_borrowTexts);
      return true;
    case VALUE_REF: {
      int32_t id = Get<int32_t>(b);
      if (!m_instanceIds.empty()) {
        const int32_t count = static_cast<int32_t>(m_instanceIds.size());
        // The counterpart of the writer's mapping: a stored 1 becomes the second id of the list. A
        // position outside the list is reported and gives undefined, but reading continues,
        // because the value was consumed in full. With no id list the stored number is taken as it
        // is.
        if (id < 0 || id >= count) {
          Runtime_Error(
              "Instance mapping is enabled but we tried to deserialise an out of range index. %d is not in [0, %d].",
              id, count);
          return true;
        }
        id = m_instanceIds[static_cast<size_t>(id)];
      }
      RValue_InitRef(slot, REFTYPE_INSTANCE, id);
      return true;
    }
    case VALUE_ARRAY: {
      if (m_depth >= kValueMaxDepth) {
        Fail();
        Runtime_Error("Rollback state is malformed: values nested deeper than %d.", kValueMaxDepth);
        return true;
      }
      // True means the slot is complete, either as an earlier array or after a failure. False
      // means that the length and elements follow.
      if (ReadReference(b, root, container, slot, OBJECT_KIND_ARRAY)) return true;
      const int32_t length = Get<int32_t>(b);
      RefArray* array = RValue_GetKind(slot) == VALUE_ARRAY ? slot->pRefArray : nullptr;
      // Every element takes at least its kind word.
      if (!array || !CheckCount(b, length, 4, "array length")) return true;
      // The elements must exist before the loop, which writes into them by index. A length of 0
      // needs no resize.
      if (length > 0 && !array->Resize(length)) {
        Fail();
        Runtime_Error("Rollback state: no memory for an array of %d elements.", length);
        return true;
      }
      ++m_depth;
      // Plain elements are taken straight from the image into the new
      // (zeroed) elements; any other goes through ReadValue.
      const uint8_t* data = b->GetData();
      const int32_t size = b->GetSize();
      // The loop keeps its own position, so plain elements cost no buffer calls. The buffer's
      // position is brought up to date before ReadValue, taken back after it, and set once more at
      // the end.
      int32_t at = b->GetPosition();
      for (int32_t i = 0; i < length && !m_failed; ++i) {
        if (size - at >= 4) {
          uint32_t word;
          std::memcpy(&word, data + at, 4);
          const size_t n = PlainBytes(word & KIND_MASK);
          // An element cut off by the end of the image is not copied; it falls through to
          // ReadValue, whose own checks deal with the shortage.
          if (n && static_cast<size_t>(size - at) >= n) {
            RValue* place = &array->m_pElements[i];
            place->v64 = 0;
            if (n == 12) std::memcpy(&place->v64, data + at + 4, 8);
            if (n == 8) std::memcpy(&place->v32, data + at + 4, 4);
            place->flags = 0;
            place->kind = word;
            at += static_cast<int32_t>(n);
            continue;
          }
        }
        b->Seek(eBufferSeek_Start, at);
        RValue element;
        const size_t pendingBefore = m_pending.size();
        ReadValue(b, root, array->m_pOwnerObject, &element);
        array = slot->pRefArray;  // reading may not move it, but stay on the record the slot holds
        RValue* place = &array->m_pElements[i];
        RValue_Free(place);
        *place = element;  // the element's reference moves in
        if (RValue_GetKind(&element) == VALUE_ARRAY && element.pRefArray) {
          GC_WriteBarrier(array->m_pOwnerObject, element.pRefArray->m_pOwnerObject);
        } else if (RValue_GetKind(&element) == VALUE_OBJECT && element.pObj) {
          GC_WriteBarrier(array->m_pOwnerObject, element.pObj);
        }
        // The element refers to an instance that was not found. The array and index are noted so
        // that ResolvePendingInstances can find the place; a variable id is not enough for an
        // element.
        if (m_pending.size() > pendingBefore && m_pending.back().owner == nullptr) {
          m_pending.back().owner = array->m_pOwnerObject;
          m_pending.back().array = array;
          m_pending.back().element = i;
        }
        at = b->GetPosition();
      }
      b->Seek(eBufferSeek_Start, at);
      --m_depth;
      return true;
    }
    case VALUE_OBJECT:
      if (m_depth >= kValueMaxDepth) {
        Fail();
        Runtime_Error("Rollback state is malformed: values nested deeper than %d.", kValueMaxDepth);
        return true;
      }
      ++m_depth;
      ReadObject(b, root, container, slot);
      --m_depth;
      return true;
    default:
      Fail();
      Runtime_Error("Invalid RValue in deserialisation.");
      return true;
  }
}

bool RollbackDeserializer::ReadObject(IBuffer* b, TGObjectBase* root, TGObjectBase* container, RValue* slot) {
  if (Get<int32_t>(b) != 0) {
    RValue_InitObject(slot, nullptr);
    return true;
  }
  const int32_t objectKind = Get<int32_t>(b);
  if (objectKind == OBJECT_KIND_INSTANCE) {
    const int32_t id = Get<int32_t>(b);
    const int32_t objectIndex = Get<int32_t>(b);
    // Stands for the instance this record belongs to, so it also works when that instance was made
    // anew with another id.
    if (id == -1) {
      RValue_InitObject(slot, root);
      return true;
    }
    if (CInstance* found = FindInstanceAnywhere(id)) {
      RValue_InitObject(slot, found);
      if (container) GC_WriteBarrier(container, found);
      return true;
    }
    RValue_InitObject(slot, nullptr);
    // The instance may belong to a record that comes later, so the slot holds a null object for
    // now. The caller that stores the value fills in the owner and the place.
    m_pending.push_back({nullptr, nullptr, -1, -1, id, objectIndex});
    return true;
  }
  // The kinds after this carry an identity. True leaves nothing more to read here; on false the
  // slot holds the new object, whose contents follow.
  if (ReadReference(b, root, container, slot, objectKind)) return true;
  TGObjectBase* object = RValue_GetObject(slot);
  if (object && objectKind == OBJECT_KIND_ANIMCURVE) {
    ReadCurve(b, static_cast<CAnimCurve*>(object));
  } else if (object && objectKind == OBJECT_KIND_ANIMCURVE_CHANNEL) {
    ReadCurveChannel(b, static_cast<CAnimCurveChannel*>(object));
  } else if (object && objectKind == OBJECT_KIND_CURVE_POINT) {
    ReadCurvePoint(b, static_cast<CCurvePoint*>(object));
  }
  if (m_failed) return true;
  const int32_t count = Get<int32_t>(b);
  if (!CheckCount(b, count, 5, "member count")) return true;
  // A method that could not be made (a function that no longer exists): its
  // members are read into a struct that nothing keeps, and the value is
  // undefined.
  TGObjectBase* into = object;
  RValue scratch;
  scratch.flags = 0;
  RValue_InitUndefined(&scratch);
  // The members must still be consumed to reach the next value, so a throwaway struct takes them.
  if (!into) into = RValue_InitStruct(&scratch);
  for (int32_t i = 0; i < count && !m_failed; ++i) ReadVariable(b, root, into);
  return true;
}

// Reads the header that WriteReference wrote. True means the slot is final, as an existing object,
// the root or a failure; false means that the caller has to read the contents next.
bool RollbackDeserializer::ReadReference(IBuffer* b, TGObjectBase* root, TGObjectBase* container, RValue* slot,
                                         int32_t objectKind) {
  const uint8_t header = Get<uint8_t>(b);
  switch (header) {
    case RefNew: {
      const int32_t refId = Get<int32_t>(b);
      TGObjectBase* made = nullptr;
      if (objectKind == OBJECT_KIND_SCRIPTREF) {
        // The function index, the bound flag and the bound value are read here whether or not the
        // method can be made, which keeps the position right for the member count that follows.
        const int32_t functionIndex = Get<int32_t>(b);
        RValue args[2];
        args[0].flags = args[1].flags = 0;
        if (container) {
          RValue_InitObject(&args[0], container);
        } else {
          RValue_InitUndefined(&args[0]);
        }
        RValue_InitReal(&args[1], functionIndex);
        RValue method;
        CallBuiltin("method", &method, 2, args);
        made = RValue_GetKind(&method) == VALUE_OBJECT ? method.pObj : nullptr;
        if (made && made->m_kind != OBJECT_KIND_SCRIPTREF) made = nullptr;
        if (made) {
          *slot = method;  // the reference moves into the slot
          if (container) GC_WriteBarrier(container, made);
        } else {
          RValue_Free(&method);
          RValue_InitUndefined(slot);
        }
        const int32_t bound = Get<int32_t>(b);
        RValue self;
        self.flags = 0;
        RValue_InitUndefined(&self);
        if (bound != 0) ReadValue(b, root, made, &self);
        if (made) {
          auto* m = static_cast<CScriptRef*>(made);
          RValue_Free(&m->m_boundSelf);
          if (bound != 0) {
            // Replaces whatever self the built-in gave the new method with the saved one. An
            // unbound method gets an unset self below, the state the writer tests for.
            m->m_boundSelf = self;  // moves in
            if (TGObjectBase* target = RValue_GetObject(&self)) GC_WriteBarrier(made, target);
          } else {
            m->m_boundSelf.v64 = 0;
            m->m_boundSelf.flags = 0;
            m->m_boundSelf.kind = VALUE_UNSET;
          }
        } else {
          RValue_Free(&self);
        }
      } else {
        made = CreateObject(slot, objectKind, container);
      }
      // Filed before the caller reads the members or elements, so one that points back to this
      // object finds it.
      if (made) m_objectsByRefId[refId] = made;
      return false;
    }
    case RefExisting: {
      const int32_t refId = Get<int32_t>(b);
      auto it = m_objectsByRefId.find(refId);
      // The number was consumed, so reading can go on; the slot stays undefined.
      if (it == m_objectsByRefId.end()) {
        Runtime_Error("RefID %d has no object (malformed input?).", refId);
        return true;
      }
      TGObjectBase* object = it->second;
      if (object->m_kind == OBJECT_KIND_ARRAY) {
        // The same array record as at its first occurrence.
        RValue shared;
        shared.flags = 0;
        shared.kind = VALUE_ARRAY;
        // Arrays are filed by owner object, but a value has to hold the array record, so the way
        // back goes through the owner.
        shared.pRefArray = static_cast<GCArrayThing*>(object)->m_pArray;
        RValue_InitCopy(slot, &shared);
      } else {
        RValue_InitObject(slot, object);
      }
      if (container) GC_WriteBarrier(container, object);
      return true;
    }
    case RefSelf:
      RValue_InitObject(slot, root);
      return true;
    case RefUntracked:
      CreateObject(slot, objectKind, container);
      return false;
    default:
      Fail();
      Runtime_Error("Invalid ReferenceKind %d (malformed input?).", header);
      return true;
  }
}

// Makes an empty object in the slot and returns what identifies it, which for an array is its
// owner object and not the record. A kind it does not know fails the whole read, because the
// length of its contents cannot be known.
TGObjectBase* RollbackDeserializer::CreateObject(RValue* slot, int32_t objectKind, TGObjectBase* container) {
  switch (objectKind) {
    case OBJECT_KIND_STRUCT: {
      TGObjectBase* object = RValue_InitStruct(slot);
      Struct_InitObject(slot);
      object->m_pClassName = "___struct___";
      if (container) GC_WriteBarrier(container, object);
      return object;
    }
    case OBJECT_KIND_ARRAY: {
      RefArray* array = RValue_InitArray(slot);
      if (!array) return nullptr;
      if (container) GC_WriteBarrier(container, array->m_pOwnerObject);
      return array->m_pOwnerObject;
    }
    case OBJECT_KIND_ANIMCURVE:
    case OBJECT_KIND_ANIMCURVE_CHANNEL:
    case OBJECT_KIND_CURVE_POINT: {
      TGObjectBase* object = objectKind == OBJECT_KIND_ANIMCURVE
                                 ? static_cast<TGObjectBase*>(AnimCurve_Create())
                                 : objectKind == OBJECT_KIND_ANIMCURVE_CHANNEL ? static_cast<TGObjectBase*>(new CAnimCurveChannel())
                                                                               : static_cast<TGObjectBase*>(new CCurvePoint());
      if (!object) return nullptr;
      RValue_InitObject(slot, object);
      if (container) GC_WriteBarrier(container, object);
      return object;
    }
    default:
      Fail();
      Runtime_Error("No idea how to create OBJECT_KIND=%d.", objectKind);
      return nullptr;
  }
}

bool RollbackDeserializer::ReadCurve(IBuffer* b, CAnimCurve* curve) {
  const std::string name = GetText(b);
  MemoryManager_Free(curve->m_pName);
  curve->m_pName = Sequence_CopyText(name.c_str());
  const int32_t channels = Get<int32_t>(b);
  curve->m_fromDataFile = Get<int32_t>(b) != 0;
  // A channel takes at least its name's NUL and three words.
  if (!CheckCount(b, channels, 13, "curve channel count")) return true;
  std::vector<CAnimCurveChannel*> made;
  for (int32_t c = 0; c < channels && !m_failed; ++c) {
    auto* channel = new CAnimCurveChannel();
    made.push_back(channel);
    ReadCurveChannel(b, channel);
  }
  // The list includes a channel whose reading failed part way, so the curve receives everything
  // made in the loop.
  curve->SetChannels(made.data(), static_cast<int32_t>(made.size()));
  return true;
}

bool RollbackDeserializer::ReadCurveChannel(IBuffer* b, CAnimCurveChannel* channel) {
  const std::string name = GetText(b);
  MemoryManager_Free(channel->m_pName);
  channel->m_pName = Sequence_CopyText(name.c_str());
  channel->m_type = Get<int32_t>(b);
  channel->m_iterations = Get<int32_t>(b);
  const int32_t points = Get<int32_t>(b);
  // A point is six floats.
  if (!CheckCount(b, points, 24, "curve point count")) return true;
  std::vector<CCurvePoint*> made;
  // No failure test is needed in this loop: the check above has made sure of 24 bytes for each
  // point, and reading a point does not raise a failure.
  for (int32_t p = 0; p < points; ++p) {
    auto* point = new CCurvePoint();
    made.push_back(point);
    ReadCurvePoint(b, point);
  }
  channel->SetPoints(made.data(), static_cast<int32_t>(made.size()));
  return true;
}

bool RollbackDeserializer::ReadCurvePoint(IBuffer* b, CCurvePoint* point) {
  // The order must equal that of WriteCurvePoint, as the six floats carry no names.
  for (float* f : {&point->m_posx, &point->m_value, &point->m_handleInX, &point->m_handleInY, &point->m_handleOutX,
                   &point->m_handleOutY}) {
    *f = Get<float>(b);
  }
  return true;
}

// Has to run after the last record is read: only then do instances described later in the image
// exist. An instance still not found is reported, and its place keeps the null object.
void RollbackDeserializer::ResolvePendingInstances() {
  for (const PendingInstanceRef& p : m_pending) {
    if (!p.owner) continue;
    CInstance* found = FindInstanceAnywhere(p.id);
    if (!found) {
      const char* name = Object_GetName(p.objectIndex);
      Runtime_Error("Couldn't find instance %d of object %d (%s) referenced in rollback data.", p.id, p.objectIndex,
                    name ? name : "<undefined>");
      continue;
    }
    RValue* value = nullptr;
    if (p.array) {
      // The index is tested again because the array may have changed length since the entry was
      // noted.
      if (p.element < p.array->m_length) value = &p.array->m_pElements[p.element];
    } else if (p.varId >= 0) {
      value = p.owner->FindOwnVar(p.varId);
      if (!value && p.owner->m_pFlatSlots && p.varId < p.owner->m_numFlatSlots) value = &p.owner->m_pFlatSlots[p.varId];
    }
    // Fills the place only while it still holds the null object left by ReadObject; a value stored
    // there since then is kept.
    if (!value || RValue_GetKind(value) != VALUE_OBJECT || value->pObj) continue;
    value->pObj = found;
    GC_WriteBarrier(p.owner, found);
  }
  m_pending.clear();
}

// Puts a restored instance back on its layer when the room's element map
// places it elsewhere.
static void ReattachToLayer(CInstance* instance) {
  CRoom* room = g_CurrentRoom;
  if (!room || instance->layer == -1) return;
  CLayer* layer = Layer_FindByID(room, instance->layer);
  if (!layer) return;
  const int32_t placed = Room_GetElementLayerId(room, instance->id);
  if (placed == instance->layer) return;
  instance->layer = placed;
  Layer_AddInstance(room, layer, instance);
}

// Sorts the room's managed instances into those to overwrite and those to destroy, then reads the
// records, then links the references that had to wait. A null list means that an instance is made
// for each record in the image.
bool Rollback_LoadInstances(IBuffer* buffer, const int32_t* list) {
  std::vector<int32_t> ids;
  // The first entry is the count, the layout Rollback_SaveInstances produces: {2, 100005, 100009}
  // names two instances.
  if (list && list[0] > 0) ids.assign(list + 1, list + 1 + list[0]);
  const std::unordered_set<int32_t> listed(ids.begin(), ids.end());
  std::unordered_map<int32_t, CInstance*> kept;
  const int64_t frame = Run_GetRollbackFrame();
  std::vector<CInstance*> doomed;
  InstanceIterator it;
  InstanceIterator_Init(&it, TARGET_ALL, nullptr, nullptr, false);
  for (CInstance* i; (i = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) {
    if (!(i->m_instFlags & INSTANCE_MANAGED)) continue;
    if (listed.count(i->id)) {
      kept.emplace(i->id, i);
    } else if (!((i->m_instFlags & INSTANCE_PENDING_DESTROY) && i->m_deferredDestroyFrame <= frame)) {
      // Destroying waits until the walk is over, so the iteration is not disturbed. The search
      // keeps an instance that is met twice from being destroyed twice.
      if (std::find(doomed.begin(), doomed.end(), i) == doomed.end()) doomed.push_back(i);
    }
  }
  // Clean Up only, at once, even in a session's frames.
  for (CInstance* i : doomed) DestroyInstances(i, i, TARGET_SELF, false, true);

  RollbackDeserializer reader(ids);
  const int32_t n = Get<int32_t>(buffer);
  auto makeNew = [&]() -> CInstance* {
    // The placeholder position and object are replaced when ReadInstance reads the record with
    // isNew set.
    return g_CurrentRoom ? g_CurrentRoom->CreateInstance(0, 0, g_InternalObjectIndex) : nullptr;
  };
  if (list || n == 0) {
    // Records carry no id of their own; the list supplies them by position, the first record going
    // to the first id. The list must therefore come from the same save as the image.
    for (int32_t id : ids) {
      if (reader.Failed()) break;
      if (auto found = kept.find(id); found != kept.end()) {
        reader.ReadInstance(buffer, found->second, false);
        ReattachToLayer(found->second);
      } else if (CInstance* made = makeNew()) {
        reader.ReadInstance(buffer, made, true);
      }
    }
  } else {
    // Each record takes far more than 100 bytes.
    if (n < 0 || static_cast<int64_t>(n) * 100 > BytesLeft(buffer)) {
      Runtime_Error("Rollback state is malformed: instance count %d does not fit in the %d bytes left.", n,
                    BytesLeft(buffer));
      return true;
    }
    // Without a list the count in the image drives the loop, which is why it is checked against
    // the bytes left first.
    for (int32_t k = 0; k < n && !reader.Failed(); ++k) {
      if (CInstance* made = makeNew()) reader.ReadInstance(buffer, made, true);
    }
  }
  reader.ResolvePendingInstances();
  return true;
}

// Reads the records into instances that do not join the room. On false the list may already hold
// some, and the caller still has to pass them to Rollback_FreeDetached. References stay as stored,
// and instances that were not found stay null objects.
bool Rollback_ReadInstancesDetached(IBuffer* buffer, std::vector<CInstance*>* out) {
  const int32_t n = Get<int32_t>(buffer);
  if (n < 0 || static_cast<int64_t>(n) * 100 > BytesLeft(buffer)) return false;
  RollbackDeserializer reader;
  // String values may point into the buffer from here on, so the buffer must outlive the instances
  // and must not be changed while they are in use.
  reader.BorrowTexts();
  for (int32_t k = 0; k < n && !reader.Failed(); ++k) {
    auto* instance = new CInstance(0, 0, 0, -1, false);
    out->push_back(instance);
    reader.ReadInstance(buffer, instance, true);
  }
  return !reader.Failed();
}

void Rollback_FreeDetached(std::vector<CInstance*>* instances) {
  for (CInstance* instance : *instances) instance->FreeNow();
  instances->clear();
}

// ---------------------------------------------------------------------------
// Reference check

RollbackReferenceChecker::RollbackReferenceChecker(const std::vector<CInstance*>& instances) {
  m_visited.reserve(8);
  m_roomInstanceIds.reserve(8);
  // The given instances define what counts as present; a reference to an id outside this set is
  // warned about.
  for (CInstance* instance : instances) m_roomInstanceIds.insert(instance->id);
}

bool RollbackReferenceChecker::IsVisited(TGObjectBase* root, const void* identity) const {
  // The root counts as visited although it is not in the set, so a value leading back to it is not
  // walked again.
  return identity == root || m_visited.count(identity) != 0;
}

void RollbackReferenceChecker::CheckInstance(CInstance* instance) { CheckObject(instance, instance); }

void RollbackReferenceChecker::CheckObject(TGObjectBase* root, TGObjectBase* owner) {
  std::vector<RollbackVariable> variables;
  Rollback_CollectVariables(owner, &variables);
  // Members are checked under their own ids, while array elements pass on the id of the variable
  // that holds the array, so a warning names the nearest variable.
  for (const RollbackVariable& v : variables) CheckValue(root, v.id, v.value);
}

void RollbackReferenceChecker::CheckValue(TGObjectBase* root, int32_t variableId, const RValue* value) {
  switch (RValue_GetKind(value)) {
    case VALUE_ARRAY: {
      const void* identity = ArrayIdentity(value);
      if (!identity || IsVisited(root, identity)) return;
      if (m_depth >= kValueMaxDepth) {
        Runtime_Error("Rollback reference check: values nested deeper than %d.", kValueMaxDepth);
        return;
      }
      // Marked before descending, so that a cycle ends. The marks last as long as the checker, so
      // a struct shared by several instances is walked, and warned about, once.
      m_visited.insert(identity);
      ++m_depth;
      const RefArray* array = value->pRefArray;
      for (int32_t i = 0; i < array->m_length; ++i) CheckValue(root, variableId, &array->m_pElements[i]);
      --m_depth;
      return;
    }
    case VALUE_OBJECT: {
      TGObjectBase* object = RValue_GetObject(value);
      // Instances are not entered from a value that points to them; their variables are checked
      // when CheckInstance is called for them.
      if (!object || object->m_kind == OBJECT_KIND_INSTANCE || IsVisited(root, object)) return;
      if (m_depth >= kValueMaxDepth) {
        Runtime_Error("Rollback reference check: values nested deeper than %d.", kValueMaxDepth);
        return;
      }
      m_visited.insert(object);
      ++m_depth;
      CheckObject(root, object);
      --m_depth;
      return;
    }
    case VALUE_REF: {
      const int32_t id = static_cast<int32_t>(value->v64 & 0xffffffff);
      // This only warns and leaves the value alone. The replacement is made in WriteValue, where
      // an id missing from the mapping is written as undefined.
      if (m_roomInstanceIds.count(id)) return;
      const char* name = Variable_GetName(variableId);
      g_pDebugConsole->Output(
          "Warning! Object referenced in variable '%s' does not exist in the current room. Likely caused by creating "
          "the object in a different room. This reference will be replaced with 'undefined' in Rollback state.\n",
          name ? name : "<unknown>");
      return;
    }
    default:
      return;
  }
}
