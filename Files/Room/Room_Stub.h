// Rooms as the instance code sees them: the live room's two instance lists and
// its persistent flag, and the room order. Stand-ins until the rooms and
// layers subsystem lands; it replaces this file with the full CRoom.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CPhysicsWorld;

// A room's instance list, linked through the instances' own next and previous
// fields (CInstance::m_pNext, m_pPrev).
struct CInstanceList {
  CInstance* m_pFirst = nullptr;
  CInstance* m_pLast = nullptr;
  int32_t m_count = 0;
  int32_t m_kind = 1;

  // Appends at the tail; the instance must not be on a list.
  void Append(CInstance* instance);
  // Links at the head.
  void Prepend(CInstance* instance);
  // Unlinks the instance when it is on this list; false otherwise.
  bool Remove(CInstance* instance);
  bool Contains(const CInstance* instance) const;
};

class CRoom {
 public:
  bool m_persistent = false;
  CInstanceList m_Active;      // the room's active instances
  CInstanceList m_Deactive;    // its deactivated instances
  CPhysicsWorld* m_pPhysicsWorld = nullptr;

  // Takes the instance off whichever of the two lists holds it.
  void UnlinkInstance(CInstance* instance);
};

// The room table and the room order (stand-in: rooms are numbers).
// Sets the number of rooms the table holds (indices 0..count-1 exist) and the order.
void Room_StubSetTable(int32_t roomCount, const std::vector<int32_t>& order);
bool Room_Exists(int32_t index);
// First and last entry of the room order; -1 when the order is empty.
int32_t Room_First();
int32_t Room_Last();
// The entry after the last occurrence of r in positions 0..count-2 (entry 1
// when r is only last or absent); -1 with fewer than two entries.
int32_t Room_Next(int32_t r);
// The entry before the first occurrence of r in positions 1..count-1 (entry
// count-2 when r is only first or absent); -1 with fewer than two entries.
int32_t Room_Previous(int32_t r);
