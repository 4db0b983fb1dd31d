/*
 * Keeps the one desktop back end in use and tells whether windows hide a set of rectangles. The
 * back end is chosen at the first Desktop_Get and stays until Desktop_SetBackend replaces it. The
 * covering test is plain geometry and does not use the back end.
 */
#include "Desktop/Desktop.h"

#include <algorithm>

#include "Backend.h"

namespace {

const BackendEntry<IDesktopBackend> kEntries[] = {
    {"x11", Desktop_CreateX11, false},
    {"null", Desktop_CreateNull, false},
};
const BackendTable<IDesktopBackend> kTable = {"CORVID_DESKTOP", "desktop back end", kEntries};

std::unique_ptr<IDesktopBackend> s_backend;

// The parts of `r` outside `cut` (up to four rectangles).
void Subtract(const DesktopRect& r, const DesktopRect& cut, std::vector<DesktopRect>* out) {
  const int left = std::max(r.x, cut.x), top = std::max(r.y, cut.y);
  const int right = std::min(r.x + r.width, cut.x + cut.width), bottom = std::min(r.y + r.height, cut.y + cut.height);
  if (left >= right || top >= bottom) {
    out->push_back(r);
    return;
  }
  // Full-width strips above and below, then the sides between them, so no pieces overlap. Cutting
  // 4×4 at (2,3) from 10×10 at (0,0) leaves 10×3, 10×3, 2×4 and 4×4.
  if (r.y < top) out->push_back({r.x, r.y, r.width, top - r.y});
  if (bottom < r.y + r.height) out->push_back({r.x, bottom, r.width, r.y + r.height - bottom});
  if (r.x < left) out->push_back({r.x, top, left - r.x, bottom - top});
  if (right < r.x + r.width) out->push_back({right, top, r.x + r.width - right, bottom - top});
}

}  // namespace

IDesktopBackend& Desktop_Get() {
  if (!s_backend) s_backend = Backend_Choose(kTable);
  // Reached when the walk starts nothing, for example when CORVID_DESKTOP names only x11 and it
  // fails.
  if (!s_backend) s_backend = Desktop_CreateNull();
  return *s_backend;
}

// References from Desktop_Get die with the old back end. Passing null makes the next Desktop_Get
// choose again.
void Desktop_SetBackend(std::unique_ptr<IDesktopBackend> backend) { s_backend = std::move(backend); }

bool Desktop_AllCovered(const std::vector<DesktopRect>& shown, const std::vector<DesktopRect>& windows) {
  std::vector<DesktopRect> visible;
  for (const DesktopRect& r : shown)
    if (r.width > 0 && r.height > 0) visible.push_back(r);
  for (const DesktopRect& w : windows) {
    if (visible.empty()) break;
    if (w.width <= 0 || w.height <= 0) continue;
    std::vector<DesktopRect> left;
    for (const DesktopRect& r : visible) Subtract(r, w, &left);
    visible.swap(left);
  }
  // Also true when `shown` holds no rectangle with an area.
  return visible.empty();
}
