// CTimeLine: moments in step order with their tagged code entries.
#include "TimeLine/TimeLine_Class.h"

#include <algorithm>
#include <cmath>

#include "Object/Object_Class.h"

namespace timeline_class {

// Bumped by every change of any timeline's moments.
uint64_t s_changes = 0;

}  // namespace timeline_class

using namespace timeline_class;

uint64_t CTimeLine::ChangeCount() { return s_changes; }

void CTimeLine::Changed() {
  ++s_changes;
  ++m_changes;
}

CTimeLine::~CTimeLine() { Clear(); }

int32_t CTimeLine::GetMomentTime(int32_t index) const {
  return index >= 0 && index < static_cast<int32_t>(m_times.size()) ? m_times[static_cast<size_t>(index)] : 0;
}

uint64_t CTimeLine::GetMomentCode(int32_t index) const {
  return index >= 0 && index < GetMomentCount() ? m_codes[static_cast<size_t>(index)] : 0;
}

void CTimeLine::ReleaseCode(uint64_t entry) {
  if (entry != 0 && !IsScript(entry)) TimeLine_DisposeEvent(EventOf(entry));
}

void CTimeLine::Clear() {
  for (uint64_t entry : m_codes) ReleaseCode(entry);
  m_codes.clear();
  m_times.clear();
  m_sorted = true;
  Changed();
}

int32_t CTimeLine::FindMoment(int32_t time) const {
  for (size_t i = 0; i < m_times.size(); ++i)
    if (m_times[i] == time) return static_cast<int32_t>(i);
  return -1;
}

void CTimeLine::InsertMoment(int32_t time, int32_t script) {
  int32_t b = -1;
  for (int32_t i = 0; i < GetMomentCount(); ++i)
    if (m_times[static_cast<size_t>(i)] <= time) b = i;
  if (b >= 0 && m_times[static_cast<size_t>(b)] == time) return;
  const auto at = static_cast<ptrdiff_t>(b + 1);
  m_times.insert(m_times.begin() + at, time);
  m_codes.insert(m_codes.begin() + at, (static_cast<uint64_t>(static_cast<uint32_t>(script)) << 1) | 1);
  Changed();
}

void CTimeLine::SetMomentScript(int32_t time, int32_t script) {
  const int32_t i = FindMoment(time);
  if (i < 0) return;
  uint64_t& entry = m_codes[static_cast<size_t>(i)];
  ReleaseCode(entry);
  entry = (static_cast<uint64_t>(static_cast<uint32_t>(script)) << 1) | 1;
  Changed();
}

void CTimeLine::ClearMoment(int32_t time) {
  const int32_t n = GetMomentCount();
  if (n == 0) return;
  int32_t i = n - 1;
  for (int32_t k = 0; k < n; ++k) {
    if (m_times[static_cast<size_t>(k)] >= time) {
      i = k;
      break;
    }
  }
  if (m_times[static_cast<size_t>(i)] != time) return;
  ReleaseCode(m_codes[static_cast<size_t>(i)]);
  for (int32_t k = i; k + 1 < n; ++k) {
    m_codes[static_cast<size_t>(k)] = m_codes[static_cast<size_t>(k + 1)];
    m_times[static_cast<size_t>(k)] = m_times[static_cast<size_t>(k + 1)];
  }
  m_codes[static_cast<size_t>(n - 1)] = 0;
  Changed();
}

// Times are in ascending order (moments are inserted in place and the data
// file lists them so), which the binary searches below rely on; a data file
// that lists them out of order is searched from the ends as well, linearly.
int32_t CTimeLine::FirstMomentAtOrAfter(double x) const {
  const int32_t n = GetMomentCount();
  if (n == 0) return 0;
  if (x > static_cast<double>(m_times[static_cast<size_t>(n - 1)])) return n;
  if (m_sorted) {
    // Whole-number times: time >= x exactly when time >= ceil(x), so the
    // search compares integers (x is at most the last time here).
    if (std::isnan(x)) return n;
    const double c = std::ceil(x);
    if (c <= static_cast<double>(m_times[0])) return 0;
    const auto it = std::lower_bound(m_times.begin(), m_times.end(), static_cast<int32_t>(c));
    return static_cast<int32_t>(it - m_times.begin());
  }
  for (int32_t i = 0; i < n; ++i)
    if (static_cast<double>(m_times[static_cast<size_t>(i)]) >= x) return i;
  return n;
}

int32_t CTimeLine::LastMomentAtOrBefore(double x) const {
  const int32_t n = GetMomentCount();
  if (n == 0 || x < static_cast<double>(m_times[0])) return -1;
  if (m_sorted) {
    // time <= x exactly when time <= floor(x) (x is at least the first time).
    if (std::isnan(x)) return -1;
    const double f = std::floor(x);
    if (f >= static_cast<double>(m_times[static_cast<size_t>(n - 1)])) return n - 1;
    const auto it = std::upper_bound(m_times.begin(), m_times.end(), static_cast<int32_t>(f));
    return static_cast<int32_t>(it - m_times.begin()) - 1;
  }
  for (int32_t i = n - 1; i >= 0; --i)
    if (static_cast<double>(m_times[static_cast<size_t>(i)]) <= x) return i;
  return -1;
}

int32_t CTimeLine::FirstMomentAtOrAfterFrom(double x, int32_t from) const {
  if (!m_sorted || from < 0) return FirstMomentAtOrAfter(x);
  const int32_t n = GetMomentCount();
  while (from < n && static_cast<double>(m_times[static_cast<size_t>(from)]) < x) ++from;
  return from;
}

int32_t CTimeLine::LastMomentAtOrBeforeFrom(double x, int32_t from) const {
  if (!m_sorted || from >= GetMomentCount()) return LastMomentAtOrBefore(x);
  while (from >= 0 && static_cast<double>(m_times[static_cast<size_t>(from)]) > x) --from;
  return from;
}

void CTimeLine::Load(const std::vector<int32_t>& times, const std::vector<int32_t>& codeIndices, int32_t owner) {
  Clear();
  m_times = times;
  m_sorted = std::is_sorted(m_times.begin(), m_times.end());
  m_codes.reserve(codeIndices.size());
  for (int32_t code : codeIndices) {
    auto* event = new CEvent(owner);
    event->LoadCode(code);
    m_codes.push_back(reinterpret_cast<uintptr_t>(event));
  }
}
