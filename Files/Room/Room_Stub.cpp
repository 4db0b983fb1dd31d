// Stand-in rooms: instance lists and the room order.
#include "Room/Room_Stub.h"

#include "Object/Object_Instance.h"

namespace {
// Kept apart from s_order: nothing checks that the numbers in the order lie below this count.
int32_t s_roomCount = 0;
std::vector<int32_t> s_order;
}  // namespace

void CInstanceList::Append(CInstance* instance) {
  instance->m_pNext = nullptr;
  instance->m_pPrev = m_pLast;
  if (m_pLast) {
    m_pLast->m_pNext = instance;
  } else {
    m_pFirst = instance;
  }
  m_pLast = instance;
  ++m_count;
}

// On an empty list the instance becomes the tail as well as the head. Both of its links are
// overwritten, so it must not be on a list already.
void CInstanceList::Prepend(CInstance* instance) {
  instance->m_pPrev = nullptr;
  instance->m_pNext = m_pFirst;
  if (m_pFirst) {
    m_pFirst->m_pPrev = instance;
  } else {
    m_pLast = instance;
  }
  m_pFirst = instance;
  ++m_count;
}

bool CInstanceList::Contains(const CInstance* instance) const {
  for (const CInstance* i = m_pFirst; i; i = i->m_pNext) {
    if (i == instance) return true;
  }
  return false;
}

bool CInstanceList::Remove(CInstance* instance) {
  // The links don't tell which list an instance is on. Without this walk, removing one from the
  // wrong list could change that list's ends and count. Null is never found, so it gives false.
  if (!Contains(instance)) return false;
  if (instance->m_pPrev) {
    instance->m_pPrev->m_pNext = instance->m_pNext;
  } else {
    m_pFirst = instance->m_pNext;
  }
  if (instance->m_pNext) {
    instance->m_pNext->m_pPrev = instance->m_pPrev;
  } else {
    m_pLast = instance->m_pPrev;
  }
  // A loop that removes the instance it stands on must read m_pNext beforehand.
  instance->m_pNext = instance->m_pPrev = nullptr;
  --m_count;
  return true;
}

void CRoom::UnlinkInstance(CInstance* instance) {
  if (!m_Active.Remove(instance)) m_Deactive.Remove(instance);
}

void Room_StubSetTable(int32_t roomCount, const std::vector<int32_t>& order) {
  s_roomCount = roomCount;
  s_order = order;
}

__attribute__((weak)) bool Room_Exists(int32_t index) { return index >= 0 && index < s_roomCount; }

__attribute__((weak)) int32_t Room_First() { return s_order.empty() ? -1 : s_order.front(); }
int32_t Room_Last() { return s_order.empty() ? -1 : s_order.back(); }

int32_t Room_Next(int32_t r) {
  const auto n = static_cast<int32_t>(s_order.size());
  if (n < 2) return -1;
  // Searching from the back makes the last occurrence win: with the order 3, 5, 3, 7, room 3 is
  // followed by 7.
  for (int32_t i = n - 2; i >= 0; --i) {
    if (s_order[static_cast<size_t>(i)] == r) return s_order[static_cast<size_t>(i) + 1];
  }
  return s_order[1];
}

int32_t Room_Previous(int32_t r) {
  const auto n = static_cast<int32_t>(s_order.size());
  if (n < 2) return -1;
  // Searching from the front, from position 1: with the order 3, 5, 3, 7, the room before 3 is 5.
  for (int32_t i = 1; i < n; ++i) {
    if (s_order[static_cast<size_t>(i)] == r) return s_order[static_cast<size_t>(i) - 1];
  }
  return s_order[static_cast<size_t>(n) - 2];
}
