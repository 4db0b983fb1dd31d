// Temporary: the few path-record and path-table calls the planners and their
// tests use, until the path subsystem's own definitions land. Control points
// are kept as given; nothing is computed.
#include <cstddef>
#include <memory>
#include <vector>

#include "Path/Path_Class.h"
#include "Path/Path_Main.h"

CPath::~CPath() { delete[] m_pControl; }

void CPath::SetFromData(int32_t kind, bool closed, int32_t precision, const PathPoint* points, int32_t count) {
  delete[] m_pControl;
  m_pControl = new PathPoint[count > 0 ? count : 1];
  for (int32_t i = 0; i < count; ++i) m_pControl[i] = points[i];
  m_controlCount = m_controlCapacity = count;
  m_kind = kind;
  m_closed = closed;
  m_precision = precision;
}

const PathPoint& CPath::GetPoint(int32_t index) const {
  static const PathPoint kNone{0, 0, 1};
  return index >= 0 && index < m_controlCount ? m_pControl[index] : kNone;
}

namespace {
std::vector<std::unique_ptr<CPath>>& TempPaths() {
  static std::vector<std::unique_ptr<CPath>> paths;
  return paths;
}
}  // namespace

CPath* Path_Get(int32_t index) {
  return index >= 0 && index < int32_t(TempPaths().size()) ? TempPaths()[std::size_t(index)].get() : nullptr;
}

int32_t Path_Add() {
  TempPaths().push_back(std::make_unique<CPath>());
  return int32_t(TempPaths().size() - 1);
}
