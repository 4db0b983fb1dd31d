// CTimeLine: a timeline resource, a list of moments in ascending step order,
// each with its code: an event (code from the data file) or a script index.
// A code entry is a 64-bit word: a CEvent pointer, or (script << 1) | 1; the
// low bit tells them apart.
#pragma once

#include <cstdint>
#include <vector>

class CEvent;

// Deletes a moment's event, or (while a moment runs, whose code may be the
// one removed) keeps it until the moment has returned.
void TimeLine_DisposeEvent(CEvent* event);

class CTimeLine {
 public:
  CTimeLine() = default;
  virtual ~CTimeLine();
  CTimeLine(const CTimeLine&) = delete;
  CTimeLine& operator=(const CTimeLine&) = delete;

  int32_t GetMomentCount() const { return static_cast<int32_t>(m_codes.size()); }
  // The moment's step, 0 out of range.
  int32_t GetMomentTime(int32_t index) const;
  // The moment's code entry, 0 out of range or when the moment has no code.
  uint64_t GetMomentCode(int32_t index) const;

  // Removes every moment.
  void Clear();
  // Index of the moment at exactly this step, -1.
  int32_t FindMoment(int32_t time) const;
  // A new moment running the script at its place in step order; nothing
  // when a moment has that step already.
  void InsertMoment(int32_t time, int32_t script);
  // The moment at that step runs the script instead of its code.
  void SetMomentScript(int32_t time, int32_t script);
  // Removes the code of the moment at exactly that step: later codes and
  // times move down one place, and the last place keeps the old last time
  // with no code (the moment count does not change).
  void ClearMoment(int32_t time);

  // Searches of the timeline pass (times compared as doubles).
  // 0 without moments; the count past the last time; else the first index
  // whose time >= x.
  int32_t FirstMomentAtOrAfter(double x) const;
  // -1 without moments or below the first time; else the last index whose
  // time <= x.
  int32_t LastMomentAtOrBefore(double x) const;
  // The same searches started from an index the answer is known to lie at or
  // beyond (before): a step of the pass moves only a few moments on.
  int32_t FirstMomentAtOrAfterFrom(double x, int32_t from) const;
  int32_t LastMomentAtOrBeforeFrom(double x, int32_t from) const;

  // The moments of a data-file entry: times in file order and one event per
  // moment from the code index of its first action (-1: no code).
  void Load(const std::vector<int32_t>& times, const std::vector<int32_t>& codeIndices, int32_t owner);

  static bool IsScript(uint64_t entry) { return (entry & 1) != 0; }
  static int32_t ScriptOf(uint64_t entry) { return static_cast<int32_t>(entry >> 1); }
  // Changes of the moments, of any timeline and of this one; the timeline
  // pass watches them.
  static uint64_t ChangeCount();
  uint64_t GetChanges() const { return m_changes; }

  static CEvent* EventOf(uint64_t entry) { return reinterpret_cast<CEvent*>(static_cast<uintptr_t>(entry)); }

 private:
  void ReleaseCode(uint64_t entry);
  void Changed();

  std::vector<uint64_t> m_codes;
  std::vector<int32_t> m_times;
  uint64_t m_changes = 0;
  bool m_sorted = true;  // times in ascending order
};
