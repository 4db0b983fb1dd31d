// The address sets and work count the value walks share (Code_ValueWalk.h).
#include "Code/Code_ValueWalk.h"

#include <new>

int64_t g_ValueWalkWork = 0;

namespace {

// A 64-bit mix of the two addresses (the finaliser of MurmurHash3): nearby
// records differ in their low bits only, which the mask alone would not
// spread.
inline uint64_t Mix(const void* a, const void* b) {
  uint64_t k = uint64_t(reinterpret_cast<uintptr_t>(a)) ^ (uint64_t(reinterpret_cast<uintptr_t>(b)) * 0x9E3779B97F4A7C15ull);
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}

}  // namespace

size_t ValueAddressSet::Find(const void* a, const void* b) const {
  const size_t mask = m_slots.size() - 1;
  size_t i = size_t(Mix(a, b)) & mask;
  int64_t probes = 1;
  while (m_slots[i].count != 0 && (m_slots[i].a != a || m_slots[i].b != b)) {
    i = (i + 1) & mask;
    ++probes;
  }
  ValueWalk_CountWork(probes);
  return i;
}

bool ValueAddressSet::Grow() {
  std::vector<Slot> old;
  try {
    std::vector<Slot> grown(m_slots.empty() ? 16 : m_slots.size() * 2, Slot{nullptr, nullptr, 0});
    old.swap(m_slots);
    m_slots.swap(grown);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (const Slot& s : old) {
    if (s.count != 0) m_slots[Find(s.a, s.b)] = s;
  }
  return true;
}

bool ValueAddressSet::Add(const void* a, const void* b) {
  // At most half full, so that runs stay short.
  if (size_t(m_count + 1) * 2 > m_slots.size() && !Grow()) return false;
  Slot& slot = m_slots[Find(a, b)];
  if (slot.count == 0) {
    slot = Slot{a, b, 0};
    ++m_count;
  }
  ++slot.count;
  return true;
}

bool ValueAddressSet::Contains(const void* a, const void* b) const {
  return !m_slots.empty() && m_slots[Find(a, b)].count != 0;
}

bool ValueAddressSet::Remove(const void* a, const void* b) {
  if (m_slots.empty()) return false;
  size_t i = Find(a, b);
  if (m_slots[i].count == 0) return false;
  if (--m_slots[i].count > 0) return true;
  --m_count;
  // Backward shift: each later entry of the run whose home is not between
  // the hole and itself moves into the hole.
  const size_t mask = m_slots.size() - 1;
  size_t hole = i;
  for (size_t j = (i + 1) & mask; m_slots[j].count != 0; j = (j + 1) & mask) {
    ValueWalk_CountWork(1);
    const size_t home = size_t(Mix(m_slots[j].a, m_slots[j].b)) & mask;
    const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (stays) continue;
    m_slots[hole] = m_slots[j];
    hole = j;
  }
  m_slots[hole] = Slot{nullptr, nullptr, 0};
  return true;
}

void ValueAddressSet::Clear() {
  std::vector<Slot>().swap(m_slots);
  m_count = 0;
}
