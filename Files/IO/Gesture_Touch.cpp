// Touch gesture recognition: touch histories, the recogniser tree, pinch and
// rotation detection and the delivery of the queued events.
//
// Sections: settings and helpers; histories; event maps and the queue; the
// single-finger recognisers; the two-finger recognisers; pair detection; the
// pass.
#include "IO/Gesture_Touch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Window.h"
#include "IO/IO_Input.h"
#include "IO/IO_Record.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Passes.h"
#include "Support/Support_Data_Structures.h"
#include "Timing/Timing.h"

// Shared by every recogniser and detector here. Times are compared with microsecond differences,
// distances with inches, flick_speed with inches per second, and the angles are degrees turned to
// radians where they are used. Input_StaticInit puts the defaults back.
GestureSettings g_GestureSettings;

namespace {

// ---------------------------------------------------------------------------
// Settings and helpers.

constexpr int32_t kGestureTouches = 10;
// A ring counts as empty when both indices meet, so it holds at most 63 samples. The rotation walk
// can therefore look back over no more than 63 passes.
constexpr int32_t kRingSize = 64;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.295776f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;

// The pass's view of the world, taken once at its start.
struct GesturePassState {
  // Divisors for every pixel-to-inch conversion. The defaults keep Gesture_DistanceInches usable
  // before the first pass has read the display.
  double dpiX = 96.0, dpiY = 96.0;
  WindowMapping mapping;
  int64_t now = 0;
  int32_t listeners = -1;  // objects with any Gesture event; -1 not counted yet
  int32_t nextGestureId = 0;
  int32_t nextHistoryId = 0;
};
// Gesture_ProcessTouches fills the time, DPI and mapping before anything else reads them. The id
// counters live on between passes and go back to 0 only in Input_StaticInit.
GesturePassState s_gesturePass;

// The range test comes first, so a recogniser whose touch is still -1 reads as not down and
// IO_Button_Down is not asked about it.
bool GestureTouchDown(int32_t t) { return t >= 0 && t < kGestureTouches && IO_Button_Down(1, t); }
int32_t GestureTouchX(int32_t t) { return IO_GetMouseDeviceX(t); }
int32_t GestureTouchY(int32_t t) { return IO_GetMouseDeviceY(t); }

// A room position through one view, or through all views when it is -1.
void GestureToRoom(int32_t view, float wx, float wy, float* rx, float* ry) {
  int32_t x = 0, y = 0;
  // Rounded to whole pixels, because both window conversions take integers: a midpoint of 10.5 is
  // looked up as 11.
  const int32_t ix = int32_t(std::lround(wx)), iy = int32_t(std::lround(wy));
  if (view < 0 || !Window_ToViewCoords(s_gesturePass.mapping, view, ix, iy, &x, &y)) {
    Window_ToRoomCoords(s_gesturePass.mapping, ix, iy, &x, &y);
  }
  *rx = float(x);
  *ry = float(y);
}

// The angle of a vector from +y: acos of its y over its length, mirrored for
// negative x; 0..2π. The quotient is clamped:
// rounding can take it a hair past ±1, where acos gives NaN.
float GestureAngle(float vx, float vy) {
  const float len = std::sqrt(vx * vx + vy * vy);
  // A zero vector, or one with a NaN length, has no direction and gives 0. Callers that must tell
  // this from a real angle of 0 check for coinciding fingers themselves.
  if (!(len > 0.0f)) return 0.0f;
  // For (1, 0) the quotient is 0 and the result π/2. For (-1, 0) acos gives the same π/2, and the
  // mirror turns it into 3π/2.
  const float a = std::acos(std::clamp(vy / len, -1.0f, 1.0f));
  return vx < 0.0f ? kTwoPi - a : a;
}

// A step between two angles brought into -π..π.
float GestureWrapStep(float step) {
  // One correction is enough, since both angles lie in 0..2π and differ by at most 2π. Going from
  // 6.2 to 0.1 gives -6.1, which becomes about +0.18: a small step across the seam, not nearly a
  // full turn back.
  if (step > kPi) return step - kTwoPi;
  if (step < -kPi) return step + kTwoPi;
  return step;
}

// ---------------------------------------------------------------------------
// Histories.

struct TouchSample {
  int64_t time = 0;
  int32_t x = 0, y = 0;
  float x_inches = 0, y_inches = 0;
  float vx = 0, vy = 0;
};

// One finger's path from press to release, with a fresh id for each press. Recognisers keep the id
// rather than a pointer, because the vector holding the histories moves them as it grows and
// shrinks.
struct TouchHistory {
  int32_t touch = -1;
  int32_t id = -1;
  TouchSample first;
  TouchSample samples[kRingSize];
  int32_t write_index = 0, read_index = 0;
  // Set in the pass that sees the finger up. The history then stays for the rest of that pass, so
  // end events can still read its touch number and last position.
  bool ended = false;
  int64_t end_time = 0;

  bool Empty() const { return write_index == read_index; }
  int32_t Count() const { return (write_index - read_index + kRingSize) % kRingSize; }
  // Needs at least one sample to mean anything. GestureUpdateHistories adds one as soon as it
  // makes a history, and the two-finger code checks Empty first.
  const TouchSample& Latest() const { return samples[(write_index + kRingSize - 1) % kRingSize]; }
  // The sample before the latest; the latest itself when there is only one.
  const TouchSample& Previous() const {
    return Count() >= 2 ? samples[(write_index + kRingSize - 2) % kRingSize] : Latest();
  }
  void Add(int64_t time, int32_t x, int32_t y) {
    const bool hadOne = !Empty();
    const TouchSample before = hadOne ? Latest() : TouchSample{};
    TouchSample& s = samples[write_index];
    s.time = time;
    s.x = x;
    s.y = y;
    s.x_inches = float(x / s_gesturePass.dpiX);
    s.y_inches = float(y / s_gesturePass.dpiY);
    s.vx = s.vy = 0;
    // Two samples with the same time would divide by zero, so the velocity then stays 0. Otherwise
    // it is in inches per second.
    if (hadOne && time != before.time) {
      const float seconds = float(time - before.time) / 1000000.0f;
      s.vx = (s.x_inches - before.x_inches) / seconds;
      s.vy = (s.y_inches - before.y_inches) / seconds;
    }
    write_index = (write_index + 1) % kRingSize;
    // A full ring drops its oldest sample. With read 0 and write 63, the add moves write to 0, the
    // indices meet, and read goes to 1, leaving 63 samples.
    if (write_index == read_index) read_index = (read_index + 1) % kRingSize;
  }
};

std::vector<TouchHistory> s_histories;

// Null once the history has been erased, which happens at the start of the pass after the finger
// lifted.
TouchHistory* GestureFindHistory(int32_t id) {
  for (TouchHistory& h : s_histories) {
    if (h.id == id) return &h;
  }
  return nullptr;
}

void GestureUpdateHistories() {
  // Erased here and not when the finger lifts, so that the recognisers of the ending pass still
  // find the history. The order of the others is kept.
  std::erase_if(s_histories, [](const TouchHistory& h) { return h.ended; });
  const int64_t now = s_gesturePass.now;
  for (TouchHistory& h : s_histories) {
    if (GestureTouchDown(h.touch)) {
      h.Add(now, GestureTouchX(h.touch), GestureTouchY(h.touch));
    } else {
      h.ended = true;
      h.end_time = now;
    }
  }
  for (int32_t t = 0; t < kGestureTouches; ++t) {
    if (!GestureTouchDown(t)) continue;
    // An ended history does not count, so a touch index pressed again gets a new history with a
    // new id.
    const bool has = std::any_of(s_histories.begin(), s_histories.end(),
                                 [&](const TouchHistory& h) { return h.touch == t && !h.ended; });
    if (has) continue;
    TouchHistory& h = s_histories.emplace_back();
    h.touch = t;
    h.id = s_gesturePass.nextHistoryId++;
    h.Add(now, GestureTouchX(t), GestureTouchY(t));
    // Kept apart from the ring, where the first sample would be overwritten in a long touch. Pinch
    // detection measures each finger's travel from it.
    h.first = h.Latest();
  }
}

// ---------------------------------------------------------------------------
// Event maps and the queue.

struct GestureEvent {
  int32_t kind = 0;
  int32_t map = -1;
  std::vector<int32_t> instances;
};
// Queue slots are reused pass after pass (their instance lists keep their
// room), so a steady pass allocates nothing but its maps.
std::vector<GestureEvent> s_gestureEvents;
// The slots in use. The vector may be longer, as slots from earlier passes stay, so loops must
// stop at this count and not at the vector's size.
size_t s_gestureEventCount = 0;

// The queue takes over the map and destroys it in GestureClearQueue. The instance list is copied,
// so a recogniser may refill its own list afterwards without changing an event already queued.
void GestureQueue(int32_t kind, int32_t map, const std::vector<int32_t>& instances) {
  if (s_gestureEventCount == s_gestureEvents.size()) s_gestureEvents.emplace_back();
  GestureEvent& e = s_gestureEvents[s_gestureEventCount++];
  e.kind = kind;
  e.map = map;
  e.instances.assign(instances.begin(), instances.end());
}

void GestureClearQueue() {
  for (size_t i = 0; i < s_gestureEventCount; ++i) {
    GestureEvent& e = s_gestureEvents[i];
    // The maps of a pass live until the next pass begins, or until Gesture_FreeAll. Setting the
    // index to -1 keeps a reused slot from destroying its map twice.
    if (e.map >= 0) DsMap_Destroy(e.map);
    e.map = -1;
    e.instances.clear();
  }
  s_gestureEventCount = 0;
}

void GestureAdd(int32_t map, const char* key, double value) { DsMap_AddReal(map, key, value); }

// Writes one window point in three spaces. The raw keys keep the unrounded value, while the room
// keys come from the rounded pixel.
void GestureAddPoint(int32_t map, const char* room[2], const char* raw[2], const char* gui[2], int32_t view,
                     float x, float y) {
  float rx, ry, gx, gy;
  GestureToRoom(view, x, y, &rx, &ry);
  GR_WindowToGUI(x, y, &gx, &gy);
  GestureAdd(map, room[0], rx);
  GestureAdd(map, room[1], ry);
  GestureAdd(map, raw[0], x);
  GestureAdd(map, raw[1], y);
  GestureAdd(map, gui[0], gx);
  GestureAdd(map, gui[1], gy);
}

// Instances under a window point whose object has Gesture event `subtype`;
// appended to `list` (emptied first when `reset`; otherwise without repeats).
void Gesture_CollectInstances(int32_t subtype, int32_t x, int32_t y, std::vector<int32_t>* list, bool reset) {
  if (reset) list->clear();
  int32_t rx = 0, ry = 0;
  Window_ToRoomCoords(s_gesturePass.mapping, x, y, &rx, &ry);
  const int64_t stamp = Dispatch_Stamp++;
  Pass_ForEachListed(EVENT_GESTURE, subtype, [&](CInstance* instance) {
    if (!Pass_Eligible(instance, stamp)) return;
    if (!instance->CollisionPoint(float(rx), float(ry), true)) return;
    // An instance whose object listens to both Dragging and Flick is met in two of the walks.
    // Without this test it would be listed twice and get each event twice.
    if (!reset && std::find(list->begin(), list->end(), instance->id) != list->end()) return;
    list->push_back(instance->id);
  });
}

// ---------------------------------------------------------------------------
// The recognisers.

class CGesture {
 public:
  virtual ~CGesture() = default;
  virtual void Update(int64_t now) = 0;
  virtual bool OwnsTouch(int32_t touch) const = 0;
  virtual bool UsesHistory(int32_t history) const = 0;
  virtual int32_t TouchCount() const = 0;

  // Taken from the counter on construction, so a recogniser spawned by another has an id of its
  // own. Scripts see it as "gesture".
  int32_t id = s_gesturePass.nextGestureId++;
  // Compared only in GesturePairTaken, which lets a pinch and a rotation run on the same two
  // fingers but not two of one type.
  int32_t type = 0;
  std::vector<int32_t> instances;
  // -2 until appended, 0 for the first Update, -1 when finished. Positive values belong to the
  // recogniser. A finished one is erased after the pass has delivered its events.
  int32_t state = -2;
  int64_t start_time = -1;
  // Set by the pass after Update returns, so inside Update it still holds the time of the previous
  // pass, and now minus it is the length of the last step.
  int64_t last_update = 0;
};

// Held by pointer because an Update may append to this vector. The vector's storage can then move
// while the recogniser that is running stays where it is.
std::vector<std::unique_ptr<CGesture>> s_gestures;

// A recogniser made by another: state 0, started now.
template <class T>
T* GestureAppend(std::unique_ptr<T> g, int64_t now) {
  g->state = 0;
  g->start_time = g->last_update = now;
  T* raw = g.get();
  s_gestures.push_back(std::move(g));
  return raw;
}

class CSingleFingerGesture : public CGesture {
 public:
  // True even while the finger is up. A tap waiting for a second press thus claims the next press
  // of the same touch index, and no new unknown recogniser is made for it.
  bool OwnsTouch(int32_t t) const override { return t == touch; }
  bool UsesHistory(int32_t) const override { return false; }
  int32_t TouchCount() const override { return 1; }

  void TrackFinger(int64_t now) {
    // After release everything stays as last seen, so end events still have the last held position
    // and the step that led to it.
    if (!GestureTouchDown(touch)) return;
    prev_x = x;
    prev_y = y;
    x = GestureTouchX(touch);
    y = GestureTouchY(touch);
    dx = x - prev_x;
    dy = y - prev_y;
    if (now - last_update > 0) speed = Gesture_DistanceInches(float(dx), float(dy)) / (float(now - last_update) / 1e6f);
    // Looked up until a view is found and then kept, so a finger crossing into another view goes
    // on reporting through the first one.
    if (view == -1) view = Window_ViewAtPoint(s_gesturePass.mapping, x, y);
  }

  // The 20 keys of a single-finger event's map, from (cx, cy) and the
  // previous point (px, py).
  int32_t BuildEventMap(int32_t cx, int32_t cy, int32_t px, int32_t py) const {
    // The caller owns the new map and must queue it. It may add keys of its own first, as the tap
    // count and the flick flag are.
    const int32_t map = DsMap_CreateWithValues(0);
    GestureAdd(map, "gesture", id);
    GestureAdd(map, "touch", touch);
    float rx, ry, rpx, rpy, gx, gy, gpx, gpy;
    GestureToRoom(view, float(cx), float(cy), &rx, &ry);
    GestureToRoom(view, float(px), float(py), &rpx, &rpy);
    GR_WindowToGUI(float(cx), float(cy), &gx, &gy);
    GR_WindowToGUI(float(px), float(py), &gpx, &gpy);
    GestureAdd(map, "posX", rx);
    GestureAdd(map, "posY", ry);
    GestureAdd(map, "rawposX", cx);
    GestureAdd(map, "rawposY", cy);
    GestureAdd(map, "guiposX", gx);
    GestureAdd(map, "guiposY", gy);
    // Differences are taken after conversion, so they are in room units and follow the view's
    // scale. The raw ones below are window pixels.
    GestureAdd(map, "diffX", rx - rpx);
    GestureAdd(map, "diffY", ry - rpy);
    GestureAdd(map, "rawdiffX", cx - px);
    GestureAdd(map, "rawdiffY", cy - py);
    GestureAdd(map, "guidiffX", gx - gpx);
    GestureAdd(map, "guidiffY", gy - gpy);
    GestureAdd(map, "rawstartposX", start_x);
    GestureAdd(map, "rawstartposY", start_y);
    float gsx, gsy, vsx, vsy;
    GR_WindowToGUI(float(start_x), float(start_y), &gsx, &gsy);
    GestureToRoom(view, float(start_x), float(start_y), &vsx, &vsy);
    GestureAdd(map, "guistartposX", gsx);
    GestureAdd(map, "guistartposY", gsy);
    GestureAdd(map, "viewstartposX", vsx);
    GestureAdd(map, "viewstartposY", vsy);
    return map;
  }

  // The finger held still enough, and not long enough, to be a drag yet.
  bool StillHeld(int64_t now) const {
    // dx and dy are the step since the previous pass, not the distance from the start. Either
    // limit ends the hold: too much time since start_time, or one step longer than drag_distance.
    return now - start_time <= g_GestureSettings.drag_time &&
           Gesture_DistanceInches(float(dx), float(dy)) <= g_GestureSettings.drag_distance;
  }

  // A recogniser of another kind taking over this finger.
  template <class T>
  T* Spawn(int64_t now, int32_t sx, int32_t sy, int32_t cx, int32_t cy) const {
    // The new recogniser goes to the end of the list and is updated in the same pass. The caller
    // sets its own state to -1 when it hands the finger over for good.
    auto g = std::make_unique<T>();
    g->touch = touch;
    g->view = view;
    g->start_x = sx;
    g->start_y = sy;
    g->x = cx;
    g->y = cy;
    g->prev_x = prev_x;
    g->prev_y = prev_y;
    return GestureAppend(std::move(g), now);
  }

  int32_t touch = -1;
  int32_t view = -1;
  int32_t x = 0, y = 0, prev_x = 0, prev_y = 0, start_x = 0, start_y = 0, dx = 0, dy = 0;
  float speed = 0;
};

// Queues a start, then one event for each pass in which the finger moved, then an end, and a flick
// if the release was fast enough.
class CGestureDrag final : public CSingleFingerGesture {
 public:
  CGestureDrag() { type = 3; }
  void Update(int64_t now) override {
    TrackFinger(now);
    if (state == 0) {
      // The list is gathered once, under the start point, for all four kinds. Later events go to
      // these instances even when the finger has left them.
      Gesture_CollectInstances(kGesture_DragStart, start_x, start_y, &instances, true);
      for (int32_t k : {kGesture_Dragging, kGesture_DragEnd, kGesture_Flick}) {
        Gesture_CollectInstances(k, start_x, start_y, &instances, false);
      }
      // Both points are the start, so the differences in a DragStart map are 0 although the finger
      // may have moved already.
      GestureQueue(kGesture_DragStart, BuildEventMap(start_x, start_y, start_x, start_y), instances);
      state = 1;
      return;
    }
    if (GestureTouchDown(touch)) {
      if (x != prev_x || y != prev_y) GestureQueue(kGesture_Dragging, BuildEventMap(x, y, prev_x, prev_y), instances);
      return;
    }
    // The last held step over the time since the previous pass. At 96 DPI, 48 pixels in 0.02 s are
    // 2400 pixels, or 25 inches, per second.
    const float t = float(now - last_update) / 1e6f;
    const float vx = t > 0 ? float(x - prev_x) / t : 0.0f;
    const float vy = t > 0 ? float(y - prev_y) / t : 0.0f;
    const bool flick = Gesture_DistanceInches(vx, vy) > g_GestureSettings.flick_speed;
    const int32_t map = BuildEventMap(x, y, prev_x, prev_y);
    GestureAdd(map, "isflick", flick ? 1 : 0);
    GestureQueue(kGesture_DragEnd, map, instances);
    if (flick) {
      // Instances under the release point join those under the start point, so a flick can reach
      // both. DragEnd was queued before this with the shorter list.
      Gesture_CollectInstances(kGesture_Flick, x, y, &instances, false);
      GestureQueue(kGesture_Flick, BuildEventMap(x, y, prev_x, prev_y), instances);
    }
    state = -1;
  }
};

class CGestureTap : public CSingleFingerGesture {
 public:
  CGestureTap() { type = 1; }
  void Update(int64_t now) override;

 protected:
  // A tap event at (cx, cy) from (px, py) with the count.
  void QueueTap(int32_t cx, int32_t cy, int32_t px, int32_t py, int32_t count) {
    Gesture_CollectInstances(kGesture_Tap, cx, cy, &instances, true);
    const int32_t map = BuildEventMap(cx, cy, px, py);
    GestureAdd(map, "tapcount", count);
    GestureQueue(kGesture_Tap, map, instances);
  }

  int32_t tap_count = 0;
};

class CGestureDoubleTap final : public CGestureTap {
 public:
  CGestureDoubleTap() { type = 2; }
  // Follows the second press. Released in time it is a double tap; held too long or moved too far
  // it becomes a drag, or leaves that to the tap recogniser.
  void Update(int64_t now) override {
    TrackFinger(now);
    if (GestureTouchDown(touch)) {
      if (StillHeld(now)) return;
      // Without tap counting the first tap has been held back until now, so it is reported here
      // together with the drag. With counting, the tap was already reported and CGestureTap starts
      // the drag itself.
      if (!g_GestureSettings.tap_count) {
        Spawn<CGestureDrag>(now, start_x, start_y, start_x, start_y);
        QueueTap(start_x, start_y, prev_x, prev_y, 1);
      }
      state = -1;
      return;
    }
    Gesture_CollectInstances(kGesture_DoubleTap, x, y, &instances, true);
    GestureQueue(kGesture_DoubleTap, BuildEventMap(x, y, prev_x, prev_y), instances);
    state = -1;
  }
};

// Starts after a short press has ended. Without tap counting, the tap is withheld until a second
// press can no longer make it a double tap. With counting, each tap is reported at once with a
// running number, and states 1 and 2 alternate between waiting and pressed.
void CGestureTap::Update(int64_t now) {
  TrackFinger(now);
  const GestureSettings& s = g_GestureSettings;
  const bool down = GestureTouchDown(touch);
  auto nearStart = [&] {
    return Gesture_DistanceInches(float(x - start_x), float(y - start_y)) < s.double_tap_distance;
  };
  if (!s.tap_count) {
    // No second press came in time, so it was a single tap after all.
    if (now - start_time > s.double_tap_time) {
      QueueTap(x, y, prev_x, prev_y, 1);
      state = -1;
    } else if (down) {
      if (nearStart()) {
        Spawn<CGestureDoubleTap>(now, x, y, x, y);
      } else {
        // A press too far away cannot be a double tap, so the first tap is reported. This
        // recogniser is erased later in the pass, and the finger still down then gets an unknown
        // recogniser of its own.
        QueueTap(x, y, prev_x, prev_y, 1);
      }
      state = -1;
    }
    return;
  }
  switch (state) {
    case 0:
      tap_count = 1;
      QueueTap(x, y, prev_x, prev_y, tap_count);
      // The wait for the next press runs from the latest tap, not from the first, so a long series
      // of taps goes on as long as each gap is short enough.
      start_time = now;
      state = 1;
      return;
    case 1:
      if (now - start_time > s.double_tap_time) {
        state = -1;
      } else if (down) {
        if (nearStart()) {
          state = 2;
          start_time = now;
          // Only the second press may become a double tap. In a triple tap the third press finds
          // tap_count at 2, so the count goes up to 3 without a second DoubleTap event.
          if (tap_count == 1) Spawn<CGestureDoubleTap>(now, x, y, x, y);
        } else {
          state = -1;
        }
      }
      return;
    case 2:
      if (down) {
        // start_time was reset when this press began, so the hold is measured for this press
        // alone.
        if (StillHeld(now)) return;
        Spawn<CGestureDrag>(now, start_x, start_y, start_x, start_y);
        state = -1;
        return;
      }
      ++tap_count;
      QueueTap(x, y, prev_x, prev_y, tap_count);
      start_time = now;
      state = 1;
      return;
    default:
      return;
  }
}

// Each finger that no recogniser owns starts here, and queues nothing. It turns into a drag when
// held or moved past the limits, and into a tap when released before that.
class CGestureUnknown final : public CSingleFingerGesture {
 public:
  CGestureUnknown() { type = 0; }
  void Update(int64_t now) override {
    TrackFinger(now);
    if (GestureTouchDown(touch)) {
      if (StillHeld(now)) return;
      Spawn<CGestureDrag>(now, start_x, start_y, start_x, start_y);
    } else {
      // The press point remains the start, and the last held position becomes the current one. The
      // tap is updated later in this same pass.
      Spawn<CGestureTap>(now, start_x, start_y, x, y);
    }
    state = -1;
  }
};

// ---------------------------------------------------------------------------
// Two-finger recognisers.

class CTwoFingerGesture : public CGesture {
 public:
  // Goes through the histories, so it turns false once a history has been erased, and a later
  // press of the same index is not claimed by mistake.
  bool OwnsTouch(int32_t t) const override {
    for (int32_t h : {history1, history2}) {
      const TouchHistory* history = GestureFindHistory(h);
      if (history && history->touch == t) return true;
    }
    return false;
  }
  bool UsesHistory(int32_t h) const override { return h == history1 || h == history2; }
  int32_t TouchCount() const override { return 2; }

 protected:
  // The two histories when both fingers are still down.
  bool Fingers(const TouchHistory** a, const TouchHistory** b) const {
    *a = GestureFindHistory(history1);
    *b = GestureFindHistory(history2);
    // Both pointers are set even when this is false, and may be null or ended. Callers use them
    // only after a true result.
    return *a && *b && !(*a)->ended && !(*b)->ended && !(*a)->Empty() && !(*b)->Empty();
  }

  // "gesture", "touch1", "touch2", then both fingers' room, window and GUI
  // positions, then the start midpoint under the given names.
  int32_t BuildMap(const char* const mid[6]) const {
    // Also works for the end event, because a history that ended in this pass is still there. If
    // one is gone, its touch is -1 and its position 0, 0.
    const TouchHistory* a = GestureFindHistory(history1);
    const TouchHistory* b = GestureFindHistory(history2);
    const int32_t map = DsMap_CreateWithValues(0);
    GestureAdd(map, "gesture", id);
    GestureAdd(map, "touch1", a ? a->touch : -1);
    GestureAdd(map, "touch2", b ? b->touch : -1);
    static const char* kRoom1[2] = {"posX1", "posY1"};
    static const char* kRaw1[2] = {"rawposX1", "rawposY1"};
    static const char* kGui1[2] = {"guiposX1", "guiposY1"};
    static const char* kRoom2[2] = {"posX2", "posY2"};
    static const char* kRaw2[2] = {"rawposX2", "rawposY2"};
    static const char* kGui2[2] = {"guiposX2", "guiposY2"};
    const TouchSample none;
    const TouchSample& p1 = a && !a->Empty() ? a->Latest() : none;
    const TouchSample& p2 = b && !b->Empty() ? b->Latest() : none;
    GestureAddPoint(map, kRoom1, kRaw1, kGui1, view, float(p1.x), float(p1.y));
    GestureAddPoint(map, kRoom2, kRaw2, kGui2, view, float(p2.x), float(p2.y));
    const char* room[2] = {mid[0], mid[1]};
    const char* raw[2] = {mid[2], mid[3]};
    const char* gui[2] = {mid[4], mid[5]};
    // The midpoint is the one stored by Begin, so every event of a gesture reports the same point
    // while the finger positions move on.
    GestureAddPoint(map, room, raw, gui, view, mx, my);
    return map;
  }

  // The start: midpoint, view and instance list (first kind reset, then the
  // others without repeats).
  void Begin(const TouchHistory& a, const TouchHistory& b, std::initializer_list<int32_t> kinds) {
    // Runs in the pass after detection, so it uses the fingers' positions of that later pass.
    mx = (float(a.Latest().x) + float(b.Latest().x)) / 2.0f;
    my = (float(a.Latest().y) + float(b.Latest().y)) / 2.0f;
    bool first = true;
    for (int32_t k : kinds) {
      Gesture_CollectInstances(k, int32_t(mx), int32_t(my), &instances, first);
      first = false;
    }
    view = Window_ViewAtPoint(s_gesturePass.mapping, int32_t(mx), int32_t(my));
  }

 public:
  int32_t history1 = -1, history2 = -1;
  float mx = 0, my = 0;  // the midpoint at the start (pinch: mid, rotate: pivot)
  int32_t view = -1;
};

float GestureFingerDistance(const TouchHistory& a, const TouchHistory& b) {
  return Gesture_DistanceInches(float(b.Latest().x - a.Latest().x), float(b.Latest().y - a.Latest().y));
}

// Measured in inches, so a display with different horizontal and vertical DPI still gives the true
// angle.
float GestureFingerAngle(const TouchHistory& a, const TouchHistory& b) {
  return GestureAngle(b.Latest().x_inches - a.Latest().x_inches, b.Latest().y_inches - a.Latest().y_inches);
}

bool GestureFingersMoved(const TouchHistory& a, const TouchHistory& b) {
  for (const TouchHistory* h : {&a, &b}) {
    if (h->Latest().x != h->Previous().x || h->Latest().y != h->Previous().y) return true;
  }
  return false;
}

class CGesturePinch final : public CTwoFingerGesture {
 public:
  CGesturePinch() { type = 4; }
  void Update(int64_t) override {
    static const char* const kMid[6] = {"midpointX",    "midpointY",    "rawmidpointX",
                                        "rawmidpointY", "guimidpointX", "guimidpointY"};
    const TouchHistory *a, *b;
    const bool both = Fingers(&a, &b);
    if (state == 0) {
      // A finger lifted before the first Update: the pinch ends without a start event, so no end
      // event is queued either.
      if (!both) {
        state = -1;
        return;
      }
      Begin(*a, *b, {kGesture_PinchIn, kGesture_PinchOut, kGesture_PinchStart, kGesture_PinchEnd});
      start_distance = prev_distance = GestureFingerDistance(*a, *b);
      QueueScales(kGesture_PinchStart, kMid, 1.0f, 1.0f);
      state = 1;
      return;
    }
    if (!both) {
      QueueScales(kGesture_PinchEnd, kMid, 1.0f, 1.0f);
      state = -1;
      return;
    }
    if (!GestureFingersMoved(*a, *b)) return;
    const float dist = GestureFingerDistance(*a, *b);
    // With a start of 2.0 inches, 2.5 in the last event and 3.0 now, the absolute scale is 1.5 and
    // the relative one 1.2, which queues a PinchOut.
    const float absolute = start_distance != 0.0f ? dist / start_distance : 1.0f;
    if (!(prev_distance > 0.0f)) return;
    const float relative = dist / prev_distance;
    prev_distance = dist;
    // Exactly 1 queues nothing: two fingers moving side by side at the same distance are no pinch.
    if (relative > 1.0f) QueueScales(kGesture_PinchOut, kMid, relative, absolute);
    if (relative < 1.0f) QueueScales(kGesture_PinchIn, kMid, relative, absolute);
  }

 private:
  void QueueScales(int32_t kind, const char* const mid[6], float relative, float absolute) {
    const int32_t map = BuildMap(mid);
    GestureAdd(map, "relativescale", relative);
    GestureAdd(map, "absolutescale", absolute);
    GestureQueue(kind, map, instances);
  }

  float start_distance = 0, prev_distance = 0;
};

class CGestureRotate final : public CTwoFingerGesture {
 public:
  CGestureRotate() { type = 5; }
  void Update(int64_t) override {
    static const char* const kPivot[6] = {"pivotX", "pivotY", "rawpivotX", "rawpivotY", "guipivotX", "guipivotY"};
    const TouchHistory *a, *b;
    const bool both = Fingers(&a, &b);
    if (state == 0) {
      if (!both) {
        state = -1;
        return;
      }
      Begin(*a, *b, {kGesture_Rotating, kGesture_RotateStart, kGesture_RotateEnd});
      prev_angle = GestureFingerAngle(*a, *b);
      QueueAngles(kGesture_RotateStart, kPivot, 0.0f, 0.0f);
      state = 1;
      return;
    }
    if (!both) {
      // The end carries the whole turn as its absolute angle, with no further step.
      QueueAngles(kGesture_RotateEnd, kPivot, 0.0f, total_angle);
      state = -1;
      return;
    }
    // Two fingers on one pixel have no direction. Skipping them keeps prev_angle, so the next real
    // angle is compared with the last real one.
    if (a->Latest().x == b->Latest().x && a->Latest().y == b->Latest().y) return;
    const float theta = GestureFingerAngle(*a, *b);
    if (theta == prev_angle) return;
    const float step = GestureWrapStep(theta - prev_angle);
    // Summed from wrapped steps, so it can pass a full turn: one and a half turns report 540
    // degrees. From 350 to 10 degrees the step is +20, not -340.
    total_angle += step;
    prev_angle = theta;
    QueueAngles(kGesture_Rotating, kPivot, step, total_angle);
  }

 private:
  void QueueAngles(int32_t kind, const char* const pivot[6], float relative, float absolute) {
    const int32_t map = BuildMap(pivot);
    GestureAdd(map, "relativeangle", relative * kRadiansToDegrees);
    GestureAdd(map, "absoluteangle", absolute * kRadiansToDegrees);
    GestureQueue(kind, map, instances);
  }

  float prev_angle = 0, total_angle = 0;
};

// ---------------------------------------------------------------------------
// Pair detection.

// Whether a pair is taken: a recogniser of `type` uses both, or a two-finger
// recogniser uses exactly one.
bool GesturePairTaken(const TouchHistory& a, const TouchHistory& b, int32_t type) {
  // Single-finger recognisers use no history and never block a pair. If A and B are pinching, A
  // with C is refused for both types, while A with B may still start a rotation.
  for (const std::unique_ptr<CGesture>& g : s_gestures) {
    const bool ua = g->UsesHistory(a.id), ub = g->UsesHistory(b.id);
    if (ua && ub && g->type == type) return true;
    if (g->TouchCount() >= 2 && ua != ub) return true;
  }
  return false;
}

template <class Detect>
void GestureForEachPair(Detect detect) {
  // Recognisers appended by `detect` do not move the histories.
  for (size_t i = 0; i < s_histories.size(); ++i) {
    // Starting at i + 1 gives each pair once, the earlier history first. This fixes which finger
    // is reported as touch1.
    for (size_t j = i + 1; j < s_histories.size(); ++j) {
      const TouchHistory& a = s_histories[i];
      const TouchHistory& b = s_histories[j];
      if (a.ended || b.ended || a.Empty() || b.Empty()) continue;
      detect(a, b);
    }
  }
}

template <class T>
void GestureStartPair(const TouchHistory& a, const TouchHistory& b, int64_t now) {
  // Only stores the ids. The start event is queued by the first Update in the next pass, but the
  // pair already counts as taken for pairs examined later in this one.
  auto g = std::make_unique<T>();
  g->history1 = a.id;
  g->history2 = b.id;
  GestureAppend(std::move(g), now);
}

void Gesture_DetectPinches(int64_t now) {
  const GestureSettings& s = g_GestureSettings;
  // Cosines stand in for the angles: a direction is within a limit when its cosine is above the
  // limit's cosine, which saves an acos for each pair.
  const float cT = std::cos(s.pinch_angle_towards * kDegreesToRadians);
  const float cA = std::cos(s.pinch_angle_away * kDegreesToRadians);
  const float cO = std::cos(s.pinch_angle_opposite * kDegreesToRadians);
  const float d2 = s.pinch_distance * s.pinch_distance;
  GestureForEachPair([&](const TouchHistory& a, const TouchHistory& b) {
    if (GesturePairTaken(a, b, 4)) return;
    const float mAx = a.Latest().x_inches - a.first.x_inches, mAy = a.Latest().y_inches - a.first.y_inches;
    const float mBx = b.Latest().x_inches - b.first.x_inches, mBy = b.Latest().y_inches - b.first.y_inches;
    const float lenA2 = mAx * mAx + mAy * mAy, lenB2 = mBx * mBx + mBy * mBy;
    // One finger past pinch_distance is enough, so a pinch with the other finger resting is found
    // too.
    if (!(lenA2 > d2 || lenB2 > d2)) return;
    float nx = b.Latest().x_inches - a.Latest().x_inches, ny = b.Latest().y_inches - a.Latest().y_inches;
    const float nl = std::sqrt(nx * nx + ny * ny);
    nx = nl > 0 ? nx / nl : 0.0f;
    ny = nl > 0 ? ny / nl : 0.0f;
    const float lenA = std::sqrt(lenA2), lenB = std::sqrt(lenB2);
    const float uAx = lenA > 0 ? mAx / lenA : 0.0f, uAy = lenA > 0 ? mAy / lenA : 0.0f;
    const float uBx = lenB > 0 ? mBx / lenB : 0.0f, uBy = lenB > 0 ? mBy / lenB : 0.0f;
    const float kA = uAx * nx + uAy * ny;
    // The unit vector n points from A to B, so B's value is negated to make positive mean "towards
    // the other finger" for both. With n = (1, 0), A moving right and B moving left both give 1.
    const float kB = -(uBx * nx + uBy * ny);
    // Towards the other finger within one limit, or away from it within the other.
    auto qualifies = [&](float k) { return k > cT || k < -cA; };
    bool pinch;
    // A finger that has moved less than a thousandth of an inch is taken as resting. Its direction
    // would be noise, so the other finger decides alone.
    if (lenA < 0.001f) {
      pinch = qualifies(kB);
    } else if (lenB < 0.001f) {
      pinch = qualifies(kA);
    } else {
      // With both moving, their directions must be nearly opposite, which keeps a two-finger swipe
      // from being a pinch. After that, one finger on the joining line is enough.
      pinch = uAx * uBx + uAy * uBy < -cO && (qualifies(kA) || qualifies(kB));
    }
    if (pinch) GestureStartPair<CGesturePinch>(a, b, now);
  });
}

// Walks each pair's samples back from the newest, adding up the turn of the line between the
// fingers, and starts a rotation when the turn within rotate_time is large enough and went one
// way.
void Gesture_DetectRotations(int64_t now) {
  const GestureSettings& s = g_GestureSettings;
  const int64_t w = now - s.rotate_time;
  const float threshold = s.rotate_angle * kDegreesToRadians;
  GestureForEachPair([&](const TouchHistory& a, const TouchHistory& b) {
    if (GesturePairTaken(a, b, 5)) return;
    int32_t ia = (a.write_index + kRingSize - 1) % kRingSize, ib = (b.write_index + kRingSize - 1) % kRingSize;
    int32_t leftA = a.Count(), leftB = b.Count();
    float sum = 0, previous = 0;
    bool havePrevious = false;
    int64_t e = now;
    while (leftA > 0 && leftB > 0) {
      const TouchSample& sa = a.samples[ia];
      const TouchSample& sb = b.samples[ib];
      e = std::min(sa.time, sb.time);
      // Stops only when both samples are older than the window, so the pair that straddles its
      // start is still counted.
      if (sa.time < w && sb.time < w) break;
      const float vx = sb.x_inches - sa.x_inches, vy = sb.y_inches - sa.y_inches;
      if (vx * vx + vy * vy > 0) {
        const float theta = GestureAngle(vx, vy);
        if (havePrevious) {
          // The walk goes back in time, so the sum has the opposite sign of the real turn. Only
          // its size is compared below.
          const float next = sum + GestureWrapStep(theta - previous);
          if (next * sum < 0) break;  // the turn changed direction
          sum = next;
        }
        previous = theta;
        havePrevious = true;
      }
      // Steps back in the ring with the newer sample, or in both when the times are equal. With A
      // at 200 and B at 250 only B moves, which keeps the two paths aligned when one finger landed
      // later.
      const bool backA = sa.time >= sb.time, backB = sb.time >= sa.time;
      if (backA) {
        ia = (ia + kRingSize - 1) % kRingSize;
        --leftA;
      }
      if (backB) {
        ib = (ib + kRingSize - 1) % kRingSize;
        --leftB;
      }
    }
    // The walk must have got back to the window's start. A turn that reversed inside the window,
    // or a pair too young to cover it, leaves e later than w and starts nothing.
    if (e <= w && std::fabs(sum) > threshold) GestureStartPair<CGestureRotate>(a, b, now);
  });
}

// ---------------------------------------------------------------------------
// Delivery.

void Gesture_DispatchEvents() {
  for (size_t i = 0; i < s_gestureEventCount; ++i) {
    // Copied: a handler may start no gesture pass, but the queue's vector
    // must not be relied on across script code.
    const int32_t kind = s_gestureEvents[i].kind;
    const int32_t map = s_gestureEvents[i].map;
    // One stamp serves both the listed instances and the global listeners of this event; the next
    // event takes a new one.
    const int64_t stamp = Dispatch_Stamp++;
    Event_SetDataMapIndex(map);
    for (size_t n = 0; n < s_gestureEvents[i].instances.size(); ++n) {
      // Looked up by id each time, because an earlier handler may have destroyed the instance
      // since it was collected.
      CInstance* instance = Instance_FindById(s_gestureEvents[i].instances[n]);
      if (!instance || !Pass_Eligible(instance, stamp)) continue;
      // A recogniser's list mixes listeners of several kinds. An instance collected for DragEnd
      // alone must not be given Dragging.
      if (!Object_HasEvent(instance->m_pObject, EVENT_GESTURE, kind)) continue;
      PerformInstanceEvent(instance, instance, EVENT_GESTURE, kind);
    }
    // Global events ignore the position: every eligible listener gets them, with the same map,
    // after the instances under the finger.
    const int32_t global = kGesture_GlobalOffset + kind;
    Pass_ForEachListed(EVENT_GESTURE, global, [&](CInstance* instance) {
      if (Pass_Eligible(instance, stamp)) PerformInstanceEvent(instance, instance, EVENT_GESTURE, global);
    });
    Event_SetDataMapIndex(-1);
  }
}

// Counts local and global subtypes together. The result is only tested against 0, so an object
// listed under several kinds may count more than once.
int32_t GestureCountListeners() {
  int32_t total = 0;
  for (int32_t k = 0; k <= kGesture_RotateEnd; ++k) {
    total += ObjectLists_Count(EVENT_GESTURE, k) + ObjectLists_Count(EVENT_GESTURE, kGesture_GlobalOffset + k);
  }
  return total;
}

}  // namespace

// ---------------------------------------------------------------------------
// The pass.

int32_t Gesture_EventSubtype(int32_t kind, bool global) {
  if (kind < 0 || kind > kGesture_RotateEnd) return -1;
  return global ? kGesture_GlobalOffset + kind : kind;
}

float Gesture_DistanceInches(float dx, float dy) {
  const double x = dx / s_gesturePass.dpiX, y = dy / s_gesturePass.dpiY;
  return float(std::sqrt(x * x + y * y));
}

// Cuts the fraction off towards zero. Values out of range stop at the int64 limits and NaN gives
// 0, since converting those directly is undefined in C++.
int64_t Gesture_SecondsToMicroseconds(double seconds) {
  const double us = seconds * 1000000.0;
  if (std::isnan(us)) return 0;
  // 2^63 is the first double past int64's range.
  if (us >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (us <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return int64_t(us);
}

// One pass: take time, DPI and mapping, bring the histories up to date, let each recogniser queue
// its events, deliver them, then drop finished recognisers and start new ones. The order matters,
// because recognisers read this pass's histories, and new ones must not see a finger as owned by
// one that has finished.
void Gesture_ProcessTouches() {
  GesturePassState& p = s_gesturePass;
  // Counted once and then kept until Gesture_FreeAll sets it back to -1. With no listeners the
  // pass ends here and tracks no touches at all.
  if (p.listeners < 0) p.listeners = GestureCountListeners();
  if (p.listeners == 0) return;
  p.now = Clock_GetMicroseconds();
  const int64_t now = p.now;
  p.dpiX = Display_GetDpiX();
  p.dpiY = Display_GetDpiY();
  p.mapping = Window_CurrentMapping();

  GestureClearQueue();
  GestureUpdateHistories();
  // Recognisers appended during the walk are updated in it too.
  for (size_t i = 0; i < s_gestures.size(); ++i) {
    s_gestures[i]->Update(now);
    s_gestures[i]->last_update = now;
  }
  Gesture_DispatchEvents();
  // Done before the ownership check below, so a finger still down after its recogniser finished
  // gets a new one at once.
  std::erase_if(s_gestures, [](const std::unique_ptr<CGesture>& g) { return g->state == -1; });

  for (int32_t t = 0; t < kGestureTouches; ++t) {
    if (!GestureTouchDown(t)) continue;
    const bool owned = std::any_of(s_gestures.begin(), s_gestures.end(),
                                   [&](const std::unique_ptr<CGesture>& g) { return g->OwnsTouch(t); });
    if (owned) continue;
    auto g = std::make_unique<CGestureUnknown>();
    g->touch = t;
    // Start, current and previous position all begin at the press point, so the first step is
    // measured from there.
    g->start_x = g->x = g->prev_x = GestureTouchX(t);
    g->start_y = g->y = g->prev_y = GestureTouchY(t);
    GestureAppend(std::move(g), now);
  }
  // After the walk, so a new pinch or rotation gets its first Update in the next pass. Pinches go
  // first: one started on A and B already keeps a rotation from starting on A and C.
  Gesture_DetectPinches(now);
  Gesture_DetectRotations(now);
}

// Clearing the queue also destroys the event maps it still holds. Resetting the count makes the
// next pass look for listeners again.
void Gesture_FreeAll() {
  s_gestures.clear();
  s_histories.clear();
  GestureClearQueue();
  s_gesturePass.listeners = -1;
}

void Input_StaticInit() {
  // Keys, buttons, touch records and the pending input from their start: a
  // runner started again in this process (a game change, a test) must not
  // find the mouse's touch record of the last run still held.
  IO_ResetState();
  InputRecorder_Reset();
  Gesture_FreeAll();
  g_GestureSettings = GestureSettings{};
  // Reset after Gesture_FreeAll, so no surviving recogniser or history can share an id with a new
  // one.
  s_gesturePass.nextGestureId = 0;
  s_gesturePass.nextHistoryId = 0;
}

// Leaves the settings and id counters as they are; Input_StaticInit resets those on the next
// start.
void Input_StaticRelease() {
  InputRecorder_Reset();
  Gesture_FreeAll();
}

int32_t Gesture_RecogniserCount() { return int32_t(s_gestures.size()); }
int32_t Gesture_HistoryCount() { return int32_t(s_histories.size()); }
