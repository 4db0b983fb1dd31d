// What every walk over a value's nesting shares: the one depth to which the
// walks that recurse (through scripts or a library) follow arrays and
// structs, the sets of containers a walk is inside (to meet a cycle in
// constant time), and the count of the walks' work.
//
// The text form, the binary form, array_equals and the collector's mark walk
// iteratively, to any depth, in time linear in what they visit. JSON,
// variable_clone, the ds text form, rollback states, debug view references
// and a struct's own toString calls stop at kValueMaxDepth with their
// built-in's error: each of their levels takes machine stack (a script's
// frames, json-c's recursion), and the limit keeps the deepest (a struct's
// own toString, about 2 KiB a level, 4 KiB under the sanitizers) well within
// the main thread's 8 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Deepest nesting (arrays and structs around a value, the outermost counted
// as 1) that the limited walks follow.
constexpr int32_t kValueMaxDepth = 1000;

// Work the walks have done since the program started: one for each value
// visited, each slot a set probes, each byte the text form appends. Tests
// read it to check that a walk's work grows with the value's size alone.
extern int64_t g_ValueWalkWork;
inline void ValueWalk_CountWork(int64_t units) { g_ValueWalkWork += units; }
inline int64_t ValueWalk_Work() { return g_ValueWalkWork; }

// A set of keys of one or two addresses (a container, or a pair of them),
// each with a count, open addressing with linear probing; removal shifts
// the run back, so a set that only ever holds a walk's path stays small and
// fast however many entries came and went.
class ValueAddressSet {
 public:
  // Adds one to the key's count; false only when no memory could be had.
  bool Add(const void* a, const void* b = nullptr);
  bool Contains(const void* a, const void* b = nullptr) const;
  // Takes one off the key's count (the key goes at 0); false when absent.
  bool Remove(const void* a, const void* b = nullptr);
  int32_t Count() const { return m_count; }
  void Clear();

 private:
  struct Slot {
    const void* a;
    const void* b;
    int32_t count;  // 0: empty
  };
  size_t Find(const void* a, const void* b) const;  // the key's slot or the empty one ending its run
  bool Grow();

  std::vector<Slot> m_slots;
  int32_t m_count = 0;  // keys present
};
