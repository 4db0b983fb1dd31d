// The "OBJT" chunk writer, mirroring the runner's object reader
// (Files/Object/Object_Load.cpp).
//
//   ObjectChunkFields objects;
//   ObjectEntryFields& ball = objects.add("o_ball");
//   ball.sprite = 3;
//   ball.events.push_back({EVENT_STEP, 0, 12});   // Step, code index 12
//   writeObjectChunk(writer, objects, 15);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"

// One event: its type, subtype and the code index of its first action
// (-1: no code). With actionCount 0 the event has no action at all.
struct ObjectEventFields {
  int32_t type = 0;
  int32_t subtype = 0;
  int32_t codeIndex = -1;
  uint32_t actionCount = 1;
};

struct ObjectEntryFields {
  std::optional<std::string> name;  // none: name offset 0
  int32_t sprite = -1;
  bool visible = true;
  bool managed = false;
  bool solid = false;
  int32_t depth = 0;
  bool persistent = false;
  int32_t parent = -1;
  int32_t mask = -1;
  // Data version 6 and up.
  bool usesPhysics = false;
  bool sensor = false;
  int32_t shape = 1;
  float density = 0.5f;
  float restitution = 0.1f;
  int32_t collisionGroup = 0;
  float linearDamping = 0.1f;
  float angularDamping = 0.1f;
  std::vector<std::pair<float, float>> vertices;
  // Data version 9 and up.
  float friction = 0.2f;
  bool awake = true;
  bool kinematic = false;
  // Grouped by type when written; a type's events keep their order here.
  std::vector<ObjectEventFields> events;
  // Event lists written: at least one more than the highest event type (15
  // by default, as the data files carry).
  uint32_t eventTypeCount = 15;
};

struct ObjectChunkFields {
  // Index i of the chunk; none leaves a hole (offset 0).
  std::vector<std::optional<ObjectEntryFields>> entries;

  ObjectEntryFields& add(std::string name) {
    entries.emplace_back(ObjectEntryFields{});
    entries.back()->name = std::move(name);
    return *entries.back();
  }
  void addHole() { entries.emplace_back(std::nullopt); }
};

// Appends the "OBJT" chunk laid out for the data version (physics block from
// version 6, friction, awake and kinematic from version 9).
ChunkBuilder& writeObjectChunk(DataFileWriter& writer, const ObjectChunkFields& fields, int dataVersion);

// Where the writer put things, for tests that break a chunk on purpose:
// chunk-relative offsets of each entry (0 for holes).
struct ObjectChunkLayout {
  std::vector<size_t> entryAt;
};
ChunkBuilder& writeObjectChunk(DataFileWriter& writer, const ObjectChunkFields& fields, int dataVersion,
                               ObjectChunkLayout* layout);
