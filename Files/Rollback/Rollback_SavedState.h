// The rollback saved state: the byte image of the simulated game at one
// rollback frame, and the encoding of single values that player preferences
// reuse.
//
// Image, little-endian, no padding:
//   u64 frame | s32 room | s32 n, n instance records | input block | 72-byte random state
// Instance record: flags (u32, without the on-a-layer and in-collision-tree
// bits), object, sprite, the sprite sequence's position, previous position and
// direction, the image, motion and position fields, the box (left, right, top,
// bottom), persistent (s32), 12 alarms, the path and timeline state behind a
// 0/1 word, the hover bits (s16), the last image number, then the variables:
// s32 m and m entries (name, value) in ascending variable-id order.
// Value: the kind word (u32), then by kind: number and bool f64; string the
// text and NUL (a missing text as 0x04); array a reference header and, for a
// new array, s32 length and the elements; pointer and int64 u64; int32 s32;
// reference s32 (the position of the instance in the save's id list); object a
// null flag, the object kind and either (instance) id and object index, or a
// reference header and, for a new object, its body and variables. Reference
// headers (u8): 0 new (s32 RefID, body follows), 1 existing (s32 RefID),
// 2 the record's own instance, 3 untracked (body, no RefID). RefIDs count
// from 0 across the whole instance section; arrays are identified by their
// collector object, other objects by address, so shared values stay shared.
//
// Alongside the image a save hands back the instance id list (n, then the
// ids in record order), which a load needs to map references back.
//
// Reading never trusts the image: a count or length that cannot fit in the
// bytes left, a nesting deeper than the runtime's value depth (kValueMaxDepth,
// which writing refuses too), an unknown kind or header is a run-time error,
// after which the read stops.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CAnimCurve;
class CAnimCurveChannel;
class CCurvePoint;
class CInstance;
class IBuffer;
class TGObjectBase;
struct RValue;

// Reference header kinds.
enum ReferenceKind : uint8_t { RefNew = 0, RefExisting = 1, RefSelf = 2, RefUntracked = 3 };

// Bytes of the random generator's state at the end of an image.
constexpr int32_t kRollbackRandomStateBytes = 72;

// The last frame's inputs of all players, as the session keeps them
// (Rollback_Inputs.cpp); empty outside a session.
struct RollbackInputBlock {
  uint8_t* bytes;
  int32_t size;
};
RollbackInputBlock Rollback_GetLastFrameInputs();

// The set variables of an object, in slot order: its flat slots, then its
// property map's slots (the writer sorts them by id; the comparison pairs
// them by position).
struct RollbackVariable {
  int32_t id;
  RValue* value;
};
void Rollback_CollectVariables(TGObjectBase* object, std::vector<RollbackVariable>* out);

// ---------------------------------------------------------------------------
// Writing

class RollbackSerializer {
 public:
  // An empty mapping: a preferences value (references keep their index,
  // there is no root instance).
  explicit RollbackSerializer(std::map<int32_t, int32_t> instanceMapping = {});

  bool WriteInstance(IBuffer* buffer, CInstance* instance);
  // The variables of `owner` (its property map, values in flat slots too);
  // *written gets the number of entries.
  bool WriteVariables(IBuffer* buffer, TGObjectBase* root, TGObjectBase* owner, int32_t* written);
  bool WriteValue(IBuffer* buffer, TGObjectBase* root, const RValue* value);
  bool WriteObject(IBuffer* buffer, TGObjectBase* root, const RValue* value);
  // True when the header says all; false when the caller writes the body.
  bool WriteReference(IBuffer* buffer, TGObjectBase* root, const void* identity);
  // A curve's channels and a channel's points carry no header and no members.
  bool WriteCurveChannel(IBuffer* buffer, const CAnimCurveChannel* channel);
  bool WriteCurvePoint(IBuffer* buffer, const CCurvePoint* point);

 private:
  int32_t m_nextRefId = 0;
  std::unordered_map<const void*, int32_t> m_objectIds;
  std::map<int32_t, int32_t> m_instanceMapping;
  int32_t m_depth = 0;
};

// The current room's active instances that are managed and neither destroyed
// nor pending destroy, each once, in iteration order: what a state holds and
// what the reference check walks.
std::vector<CInstance*> Rollback_ManagedActiveInstances();

// Writes the instance section of the current room's managed, live, active
// instances at the buffer's position; *list gets the id list (new[]; the
// caller delete[]s it), *listBytes its size (4 n + 4), *count n. Always true.
bool Rollback_SaveInstances(IBuffer* buffer, int32_t** list, int32_t* listBytes, int32_t* count);

// ---------------------------------------------------------------------------
// Reading

class RollbackDeserializer {
 public:
  explicit RollbackDeserializer(std::vector<int32_t> instanceIds = {});

  bool ReadInstance(IBuffer* buffer, CInstance* instance, bool isNew);
  bool ReadVariable(IBuffer* buffer, TGObjectBase* root, TGObjectBase* container);
  // `slot` is a fresh value (its old content is not released).
  bool ReadValue(IBuffer* buffer, TGObjectBase* root, TGObjectBase* container, RValue* slot);
  bool ReadObject(IBuffer* buffer, TGObjectBase* root, TGObjectBase* container, RValue* slot);
  // True when the header completes the value; false when a new object's body
  // follows.
  bool ReadReference(IBuffer* buffer, TGObjectBase* root, TGObjectBase* container, RValue* slot, int32_t objectKind);
  TGObjectBase* CreateObject(RValue* slot, int32_t objectKind, TGObjectBase* container);
  bool ReadCurve(IBuffer* buffer, CAnimCurve* curve);
  bool ReadCurveChannel(IBuffer* buffer, CAnimCurveChannel* channel);
  bool ReadCurvePoint(IBuffer* buffer, CCurvePoint* point);
  void ResolvePendingInstances();

  // Set once the image was found malformed: everything after reads nothing.
  bool Failed() const { return m_failed; }
  // Texts become records that point into the image instead of copies: for
  // an inspection whose values all go before the image does.
  void BorrowTexts() { m_borrowTexts = true; }

 private:
  // An instance object value whose instance did not exist yet: where the
  // value lives (a variable of `owner`, or an element of `array`).
  struct PendingInstanceRef {
    TGObjectBase* owner;
    struct RefArray* array;
    int32_t varId;
    int32_t element;
    int32_t id;
    int32_t objectIndex;
  };
  // A count read from the image that must fit in the bytes left at
  // `minBytes` an item; false (and the error) when it does not.
  bool CheckCount(IBuffer* buffer, int32_t count, int32_t minBytes, const char* what);
  void Fail();

  std::vector<int32_t> m_instanceIds;
  std::unordered_map<int32_t, TGObjectBase*> m_objectsByRefId;
  std::vector<PendingInstanceRef> m_pending;
  int32_t m_depth = 0;
  bool m_failed = false;
  bool m_borrowTexts = false;
};

// Reads the instance section back into the current room (see the notes at
// the top of Rollback_SavedState.cpp). `list` is the save's id list or null.
bool Rollback_LoadInstances(IBuffer* buffer, const int32_t* list);
// Reads the instance section into new instances of their own, outside every
// room (inspection). The caller destroys them with Rollback_FreeDetached,
// before the buffer's bytes go: their texts point into those bytes.
// False when the image was malformed (what was read is in the list).
bool Rollback_ReadInstancesDetached(IBuffer* buffer, std::vector<CInstance*>* out);
void Rollback_FreeDetached(std::vector<CInstance*>* instances);

// ---------------------------------------------------------------------------
// After a room change of a session: warns about variables of persistent
// managed instances that refer to instances outside the room.

class RollbackReferenceChecker {
 public:
  explicit RollbackReferenceChecker(const std::vector<CInstance*>& instances);
  void CheckInstance(CInstance* instance);
  void CheckObject(TGObjectBase* root, TGObjectBase* owner);
  void CheckValue(TGObjectBase* root, int32_t variableId, const RValue* value);
  bool IsVisited(TGObjectBase* root, const void* identity) const;

 private:
  std::unordered_set<const void*> m_visited;
  std::unordered_set<int32_t> m_roomInstanceIds;
  int32_t m_depth = 0;
};

// ---------------------------------------------------------------------------
// Diagnostics

// What the diagnostics write is bounded: everything written about one frame
// (the frame the state records) stays within a budget of 64 KiB, past which
// one line says the rest is left out; texts and arrays in diff lines are cut
// with their length said.
//
// Prints a state's frame, room, instances, inputs and random state on the
// debug console.
void Rollback_PrintStateSummary(const uint8_t* block, int32_t size);
// The summary followed by a hex dump of the state's first 4 KiB, 32 bytes a
// line.
void Rollback_LogState(const uint8_t* block, int32_t size);
// Starts the budgets afresh (a new session numbers its frames from 0 again).
void Rollback_ResetStateLogBudget();

namespace Rollback {

// Compares two saved states (base first) and prints a line on the debug
// console for each difference.
class StateDiff {
 public:
  StateDiff();
  void Compare(const uint8_t* base, int32_t baseSize, const uint8_t* rollback, int32_t rollbackSize);

  void CompareValue(int32_t number, const char* name, const std::string& path, const RValue* base,
                    const RValue* rollback);
  void CompareArray(int32_t number, const char* name, const std::string& path, const RValue* base,
                    const RValue* rollback);
  void CompareObject(int32_t number, const char* name, const std::string& path, const RValue* base,
                     const RValue* rollback);
  void CompareVarMap(int32_t number, const char* name, const std::string& prefix, TGObjectBase* base,
                     TGObjectBase* rollback);
  void CompareText(int32_t number, const char* name, const std::string& label, const char* base,
                   const char* rollback);
  void CompareInt(int32_t number, const char* name, const std::string& label, int32_t base, int32_t rollback);
  void CompareFloat(int32_t number, const char* name, const std::string& label, float base, float rollback);
  void CompareUInt64(int32_t number, const char* name, const std::string& label, uint64_t base, uint64_t rollback);
  void CompareCurve(int32_t number, const char* name, const std::string& path, const CAnimCurve* base,
                    const CAnimCurve* rollback);
  void CompareCurveChannel(int32_t number, const char* name, const std::string& path, const CAnimCurveChannel* base,
                           const CAnimCurveChannel* rollback);
  void CompareCurvePoint(int32_t number, const char* name, const std::string& path, const CCurvePoint* base,
                         const CCurvePoint* rollback);

 private:
  void CompareInstance(int32_t number, CInstance* base, CInstance* rollback);
  // CompareValue once each value's visit is known.
  void CompareVisited(int32_t number, const char* name, const std::string& path, const RValue* base,
                      const RValue* rollback, bool baseSeen, bool rollbackSeen);
  // Values visited: an open-addressing set of addresses (0 is free), and
  // for each array the number of its elements visited (always its first n).
  bool SeenBefore(const void* value);
  std::vector<uintptr_t> m_seen;
  std::unordered_map<const struct RefArray*, int32_t> m_elementsVisited;
  size_t m_seenCount = 0;
  int32_t m_depth = 0;
};

}  // namespace Rollback
