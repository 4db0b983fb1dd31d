// The "OBJT" chunk reader.
//
// Every offset of the chunk counts from the start of the data file. Each read
// is checked against the loaded image first: a count or offset that points
// past the end of the file refuses the whole chunk with an error naming the
// object and the byte offset, and the object table is left empty.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DataFile/DataFile_EntryReader.h"
#include "Object/Object_Class.h"

namespace {

// Reads the entry of one object; every error names the object.
class ObjectReader : public GameEntryReader {
 public:
  ObjectReader(const GameImage& image, int dataVersion, int32_t object, GameFileError* error)
      : GameEntryReader(image, error, GameFile_Format("object %d: ", object)), m_version(dataVersion) {}

  bool LoadEntry(CObject* o, uint64_t at);
  bool LoadEvents(CObject* o, uint64_t at);

 private:
  // Decides the entry's layout: no physics block below 6, 36 bytes of it for 6 to 8, and 48 bytes
  // from 9 on.
  int m_version;
};

// Reads the fixed 36 bytes, then the physics block if the version has one, then the events, whose
// position depends on the vertex count. On false the object may be half filled, and the caller
// deletes it.
bool ObjectReader::LoadEntry(CObject* o, uint64_t at) {
  o->Reset();
  if (!Need(at, 36, "the object entry")) return false;

  const char* name = nullptr;
  if (!OptionalName(at, &name)) return false;
  if (name) o->SetName(name);
  int32_t sprite = S32(at + 4);
  // With bits 28 to 30 clear, the top bit is dropped: 0x80000005 becomes 5. A value of -1 has
  // those bits set and stays -1.
  if ((static_cast<uint32_t>(sprite) & 0x70000000u) == 0) sprite &= 0x7fffffff;
  o->m_sprite = sprite;
  if (S32(at + 8) != 0) {
    o->m_flags |= OBJECT_VISIBLE;
  } else {
    o->m_flags &= ~OBJECT_VISIBLE;
  }
  if (S32(at + 12) != 0) {
    o->m_flags |= OBJECT_MANAGED;
    // Game-wide flag that CreateColPairs reads later to decide whether to collect pairs.
    g_ManagedObjectsPresent = true;
  }
  if (S32(at + 16) != 0) o->m_flags |= OBJECT_SOLID;
  o->m_depth = S32(at + 20);
  if (S32(at + 24) != 0) o->m_flags |= OBJECT_PERSISTENT;
  o->m_parentIndex = S32(at + 28);
  o->m_mask = S32(at + 32);

  uint64_t events = at + 36;
  if (m_version >= 6) {
    // Nine 4-byte fields up to the vertex count at +68, plus friction, awake and kinematic from
    // version 9. The vertices follow this block.
    const uint64_t fixed = m_version >= 9 ? 48 : 36;
    if (!Need(at + 36, fixed, "the physics settings")) return false;
    o->m_usesPhysics = S32(at + 36) != 0;
    o->m_sensor = S32(at + 40) != 0;
    o->m_shape = S32(at + 44);
    o->m_density = F32(at + 48);
    o->m_restitution = F32(at + 52);
    o->m_collisionGroup = S32(at + 56);
    o->m_linearDamping = F32(at + 60);
    o->m_angularDamping = F32(at + 64);
    const int32_t vertices = S32(at + 68);
    if (m_version >= 9) {
      o->m_friction = F32(at + 72);
      o->m_awake = S32(at + 76) != 0;
      o->m_kinematic = S32(at + 80) != 0;
    }
    const uint64_t first = at + 36 + fixed;
    // Must come before the cast below: -1 as an unsigned 64-bit number times 8 would wrap to a
    // meaningless size.
    if (vertices < 0) return Fail(at + 68, GameFile_Format("negative physics vertex count %d", vertices));
    if (!Need(first, static_cast<uint64_t>(vertices) * 8, "the physics vertices")) return false;
    if (vertices > 0) {
      o->m_pPhysicsVertices = static_cast<PhysicsVertex*>(MemAlloc(sizeof(PhysicsVertex) * static_cast<size_t>(vertices)));
      if (!o->m_pPhysicsVertices) return Fail(first, GameFile_Format("no memory for %d vertices", vertices));
      for (int32_t v = 0; v < vertices; ++v) {
        o->m_pPhysicsVertices[v].x = F32(first + 8 * static_cast<uint64_t>(v));
        o->m_pPhysicsVertices[v].y = F32(first + 8 * static_cast<uint64_t>(v) + 4);
      }
    }
    o->m_vertexCount = vertices;
    // For version 9 with 4 vertices the events start at 36 + 48 + 32 = 116 bytes into the entry.
    events = first + 8 * static_cast<uint64_t>(vertices);
  }
  return LoadEvents(o, events);
}

// Walks three levels of offsets: event types, the list of each type, and the entries of each list.
// The position k in the outer table is itself the event type; the entry holds only the subtype and
// its actions.
bool ObjectReader::LoadEvents(CObject* o, uint64_t at) {
  if (!Need(at, 4, "the event type count")) return false;
  const uint32_t types = U32(at);
  if (!Need(at + 4, static_cast<uint64_t>(types) * 4, "the event list offsets")) return false;
  for (uint32_t k = 0; k < types; ++k) {
    const uint32_t listAt = U32(at + 4 + 4 * static_cast<uint64_t>(k));
    if (!Need(listAt, 4, "an event list")) return false;
    const uint32_t count = U32(listAt);
    // The 4ull widens the sum to 64 bits, so an offset near the 32-bit limit cannot wrap to a
    // small one and pass the check.
    if (!Need(listAt + 4ull, static_cast<uint64_t>(count) * 4, "the event entry offsets")) return false;
    for (uint32_t e = 0; e < count; ++e) {
      const uint32_t entryAt = U32(listAt + 4ull + 4 * static_cast<uint64_t>(e));
      if (!Need(entryAt, 8, "an event entry")) return false;
      const int32_t subtype = S32(entryAt);
      const uint32_t actions = U32(entryAt + 4ull);
      // Stays -1 when the entry has no actions or its first action offset is 0; the event is added
      // all the same.
      int32_t code = -1;
      if (actions > 0) {
        if (!Need(entryAt + 8ull, static_cast<uint64_t>(actions) * 4, "the action offsets")) return false;
        const uint32_t actionAt = U32(entryAt + 8ull);
        if (actionAt != 0) {
          if (!Need(actionAt, 36, "an action")) return false;
          // The code index is the last field of the 36-byte action. Only the first action is read,
          // though room for all the offsets was checked.
          code = S32(actionAt + 32ull);
        }
      }
      auto* event = new CEvent(o->m_index);
      event->LoadCode(code);
      if (!o->AddOwnEvent(static_cast<int32_t>(k), subtype, event)) {
        return Fail(entryAt, GameFile_Format("no memory for event (%u, %d)", k, subtype));
      }
    }
  }
  return true;
}

// Parents must not form a loop: every walk up the parent indexes has to end.
// Returns the index of an object on a loop, or -1.
int32_t FindParentLoop(int32_t count) {
  std::vector<uint8_t> state(static_cast<size_t>(count), 0);  // 0 new, 1 on the current walk, 2 ends
  std::vector<int32_t> walk;
  for (int32_t start = 0; start < count; ++start) {
    if (state[static_cast<size_t>(start)] != 0 || !Object_Get(start)) continue;
    walk.clear();
    int32_t at = start;
    for (;;) {
      // A parent index outside the table, such as -1, or an empty slot ends the walk without a
      // loop.
      CObject* o = (at >= 0 && at < count) ? Object_Get(at) : nullptr;
      if (!o || state[static_cast<size_t>(at)] == 2) break;
      // With parents 0 to 1, 1 to 2 and 2 to 0, the walk marks all three, meets 0 again in state 1
      // and returns 0.
      if (state[static_cast<size_t>(at)] == 1) return at;
      state[static_cast<size_t>(at)] = 1;
      walk.push_back(at);
      at = o->m_parentIndex;
    }
    // Without this step a later walk that joins these objects would find state 1 and report a loop
    // that is not there.
    for (int32_t i : walk) state[static_cast<size_t>(i)] = 2;
  }
  return -1;
}

}  // namespace

bool Object_Load(const GameImage& image, const GameChunk& chunk, int dataVersion, GameFileError* error) {
  if (!Object_Table) Object_InitTable();
  GameEntryReader reader(image, error);
  auto refuse = [&]() {
    Object_InitTable();  // drops whatever was read
    return false;
  };

  if (chunk.size < 4) {
    reader.Fail(chunk.offset, GameFile_Format("object chunk of %u bytes has no room for its count", chunk.size));
    return refuse();
  }
  const uint32_t n = image.U32(chunk.dataOffset);
  // The + 1 is the count word itself, and 64-bit arithmetic keeps a huge n from wrapping. A
  // 12-byte chunk holds at most 2 offsets. Passing also keeps n below 2^30, so it fits the signed
  // count.
  if ((static_cast<uint64_t>(n) + 1) * 4 > chunk.size) {
    reader.Fail(chunk.dataOffset, GameFile_Format("object chunk lists %u objects but its %u bytes hold at most %u offsets", n,
                                         chunk.size, chunk.size / 4 - 1));
    return refuse();
  }
  const auto count = static_cast<int32_t>(n);
  g_ObjectCount = count;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t at = image.U32(chunk.dataOffset + 4 + 4 * static_cast<size_t>(i));
    // An offset of 0 leaves the index without an object, which is why loops over the table test
    // Object_Get for null.
    if (at == 0) continue;
    auto* o = new CObject(i);
    if (!ObjectReader(image, dataVersion, i, error).LoadEntry(o, at) || !Object_Table->Insert(i, o)) {
      delete o;
      return refuse();
    }
  }
  // Runs after all entries are read, since a parent may have a higher index than its child.
  const int32_t loop = FindParentLoop(count);
  if (loop >= 0) {
    reader.Fail(chunk.dataOffset + 4 + 4 * static_cast<size_t>(loop),
                GameFile_Format("object %d (%s): its chain of parents loops back on itself", loop,
                       Object_GetName(loop) ? Object_GetName(loop) : "no name"));
    return refuse();
  }

  Object_PrepareEvents();

  // The extra object takes the index just past those from the file: with 10 objects it gets index
  // 10 and g_ObjectCount becomes 11.
  auto* internal = new CObject(count);
  char name[48];
  std::snprintf(name, sizeof name, "%s%d", kInternalObjectPrefix, count);
  internal->SetName(name);
  Object_Table->Insert(count, internal);
  g_InternalObjectIndex = count;
  g_ObjectCount = count + 1;
  return true;
}
