// The pass of the Other events that compare instances with the room and the
// views: Outside Room (7, 0), Intersect Boundary (7, 1), Outside View 0..7
// (7, 40..47) and Boundary View 0..7 (7, 50..57). The update runs it once per
// step, after movement.
//
// It walks like every event pass: the objects listed for the event, each
// object's own instances, alive ones only, none made after the phase began,
// each event dispatched with the instance as self and other. An instance with
// a shape (its sprite or mask names a sprite) is tested by its bounding box,
// one without by its position.
//
// A view counts when views are enabled and it is visible. Its camera gives
// the quad the view shows in the room (the inverse view-projection applied
// to the corners of normalised device space) and the rectangle around it;
// the rectangle is tested first and the quad's edges refine it, so a rotated
// view sees only what it really shows. A view without a camera has the
// rectangle (0, 0, 0, 0) and no quad.
#include <cmath>
#include <cstdint>

#include "Object/Object_BoundingBox.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Object/Object_Passes.h"
#include "Debug/Debug_ProfilerScope.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Base/Base_EngineServices.h"
#include "Sprite/Sprite_Class.h"

namespace {

constexpr int kProfilerId_HandleOther = 10;
constexpr int32_t kOther_OutsideRoom = 0;
constexpr int32_t kOther_IntersectBoundary = 1;
constexpr int32_t kOther_OutsideView0 = 40;
constexpr int32_t kOther_BoundaryView0 = 50;

// Calls `fire` for every instance of the objects listed for (7, subtype)
// that is eligible for the pass with this stamp.
template <class Fire>
void WalkOther(int32_t subtype, int64_t stamp, Fire&& fire) {
  Pass_ForEachListed(kEvent_Other, subtype, [&](CInstance* instance) {
    if (Pass_Eligible(instance, stamp)) fire(instance);
  });
}

int64_t BoundaryPassStamp() { return Dispatch_Stamp++; }

bool HasBoundaryShape(const CInstance* instance) {
  return Sprite_Exists(instance->sprite_index) || Sprite_Exists(instance->mask_index);
}

// The box, brought up to date first.
CollisionBox BoundaryBoxOf(CInstance* instance) {
  if (instance->m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(instance, true);
  return CollisionBox{instance->bbox_left, instance->bbox_top, instance->bbox_right, instance->bbox_bottom};
}

// Truncation toward zero, kept within the 32-bit range (a camera may give
// any value, NaN included).
int32_t TruncateViewEdge(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

struct BoundaryView {
  bool counts = false;
  bool hasQuad = false;
  float cx[4] = {}, cy[4] = {};  // quad corners in room space
  float ex[4] = {}, ey[4] = {};  // edges: corner k + 1 minus corner k
  int32_t left = 0, top = 0, right = 0, bottom = 0;

  float Cross(int k, float px, float py) const { return (py - cy[k]) * ex[k] - (px - cx[k]) * ey[k]; }

  // True when all four corners of the box lie on or beyond edge k.
  bool BoxBeyondEdge(int k, const CollisionBox& b) const {
    return Cross(k, b.left, b.top) >= 0 && Cross(k, b.right, b.top) >= 0 && Cross(k, b.right, b.bottom) >= 0 &&
           Cross(k, b.left, b.bottom) >= 0;
  }
  bool BoxBeyondSomeEdge(const CollisionBox& b) const {
    for (int k = 0; k < 4; ++k) {
      if (BoxBeyondEdge(k, b)) return true;
    }
    return false;
  }
  // Some corner of the box strictly outside some edge.
  bool BoxCrossesOut(const CollisionBox& b) const {
    const float px[4] = {b.left, b.right, b.right, b.left};
    const float py[4] = {b.top, b.top, b.bottom, b.bottom};
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < 4; ++c) {
        if (Cross(k, px[c], py[c]) > 0) return true;
      }
    }
    return false;
  }
  bool BoxOutsideRectangle(const CollisionBox& b) const {
    return static_cast<float>(left) > b.right || b.left > static_cast<float>(right) ||
           static_cast<float>(top) > b.bottom || b.top > static_cast<float>(bottom);
  }
};

// The view's quad and rectangle from its camera's inverse view-projection.
BoundaryView BoundaryViewOf(const RoomView* view, bool viewsEnabled) {
  BoundaryView shape;
  if (!viewsEnabled || !view || !view->visible) return shape;
  shape.counts = true;
  float m[16];
  Run_Services().Camera_UpdateIfDirty(view->cameraID);
  if (!Run_Services().Camera_GetInvViewProjMat(view->cameraID, m)) return shape;
  const float u[4] = {-1, 1, 1, -1};
  const float v[4] = {1, 1, -1, -1};
  for (int k = 0; k < 4; ++k) {
    shape.cx[k] = u[k] * m[0] + v[k] * m[4] + m[12];
    shape.cy[k] = u[k] * m[1] + v[k] * m[5] + m[13];
  }
  float minX = shape.cx[0], minY = shape.cy[0], maxX = shape.cx[0], maxY = shape.cy[0];
  for (int k = 0; k < 4; ++k) {
    shape.ex[k] = shape.cx[(k + 1) & 3] - shape.cx[k];
    shape.ey[k] = shape.cy[(k + 1) & 3] - shape.cy[k];
    minX = std::fmin(minX, shape.cx[k]);
    minY = std::fmin(minY, shape.cy[k]);
    maxX = std::fmax(maxX, shape.cx[k]);
    maxY = std::fmax(maxY, shape.cy[k]);
  }
  shape.left = TruncateViewEdge(minX);
  shape.top = TruncateViewEdge(minY);
  shape.right = TruncateViewEdge(maxX);
  shape.bottom = TruncateViewEdge(maxY);
  shape.hasQuad = true;
  return shape;
}

bool OutsideView(const BoundaryView& view, CInstance* instance) {
  if (!HasBoundaryShape(instance)) {
    const float x = instance->x, y = instance->y;
    if (x < static_cast<float>(view.left) || x > static_cast<float>(view.right) || y < static_cast<float>(view.top) ||
        y > static_cast<float>(view.bottom)) {
      return true;
    }
    if (!view.hasQuad) return false;
    for (int k = 0; k < 4; ++k) {
      if (view.Cross(k, x, y) > 0) return true;
    }
    return false;
  }
  const CollisionBox box = BoundaryBoxOf(instance);
  if (view.BoxOutsideRectangle(box)) return true;
  return view.hasQuad && view.BoxBeyondSomeEdge(box);
}

// Only instances with a shape reach here. Touching the rectangle's edge
// counts as on the boundary.
bool OnViewBoundary(const BoundaryView& view, CInstance* instance) {
  const CollisionBox box = BoundaryBoxOf(instance);
  if (view.BoxOutsideRectangle(box)) return false;
  if (!view.hasQuad) {
    return box.right >= static_cast<float>(view.right) || box.left <= static_cast<float>(view.left) ||
           box.bottom >= static_cast<float>(view.bottom) || box.top <= static_cast<float>(view.top);
  }
  return !view.BoxBeyondSomeEdge(box) && view.BoxCrossesOut(box);
}

}  // namespace

void HandleOther() {
  CRoom* room = g_CurrentRoom;
  if (!room) return;
  ProfilerScope profiler(kProfilerCategory_Frame, kProfilerId_HandleOther);
  const float width = static_cast<float>(room->m_width);
  const float height = static_cast<float>(room->m_height);

  // Outside Room fires once when the instance leaves; the flag latches it
  // until the instance is back inside.
  WalkOther(kOther_OutsideRoom, BoundaryPassStamp(), [&](CInstance* instance) {
    bool outside;
    if (HasBoundaryShape(instance)) {
      const CollisionBox b = BoundaryBoxOf(instance);
      outside = b.right < 0 || b.left > width || b.bottom < 0 || b.top > height;
    } else {
      outside = instance->x < 0 || instance->x > width || instance->y < 0 || instance->y > height;
    }
    if (outside && !(instance->m_instFlags & INSTANCE_OUTSIDE_ROOM)) {
      PerformInstanceEvent(instance, instance, kEvent_Other, kOther_OutsideRoom);
    }
    if (outside) {
      instance->m_instFlags |= INSTANCE_OUTSIDE_ROOM;
    } else {
      instance->m_instFlags &= ~INSTANCE_OUTSIDE_ROOM;
    }
  });

  // Intersect Boundary fires in every step the instance reaches past a border.
  WalkOther(kOther_IntersectBoundary, BoundaryPassStamp(), [&](CInstance* instance) {
    bool crossing;
    if (HasBoundaryShape(instance)) {
      const CollisionBox b = BoundaryBoxOf(instance);
      crossing = b.left < 0 || b.right > width || b.top < 0 || b.bottom > height;
    } else {
      crossing = instance->x < 0 || instance->x > width || instance->y < 0 || instance->y > height;
    }
    if (crossing) PerformInstanceEvent(instance, instance, kEvent_Other, kOther_IntersectBoundary);
  });

  // The views, worked out once for both view phases.
  BoundaryView views[kRoomViews];
  for (int32_t j = 0; j < kRoomViews; ++j) views[j] = BoundaryViewOf(room->m_pViews[j], room->m_enableViews);

  const int64_t outsideStamp = BoundaryPassStamp();
  for (int32_t j = 0; j < kRoomViews; ++j) {
    if (!views[j].counts) continue;
    WalkOther(kOther_OutsideView0 + j, outsideStamp, [&](CInstance* instance) {
      if (OutsideView(views[j], instance)) {
        PerformInstanceEvent(instance, instance, kEvent_Other, kOther_OutsideView0 + j);
      }
    });
  }

  const int64_t boundaryStamp = BoundaryPassStamp();
  for (int32_t j = 0; j < kRoomViews; ++j) {
    if (!views[j].counts) continue;
    WalkOther(kOther_BoundaryView0 + j, boundaryStamp, [&](CInstance* instance) {
      if (HasBoundaryShape(instance) && OnViewBoundary(views[j], instance)) {
        PerformInstanceEvent(instance, instance, kEvent_Other, kOther_BoundaryView0 + j);
      }
    });
  }
}
