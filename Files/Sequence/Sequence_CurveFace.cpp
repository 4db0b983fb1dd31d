// The script faces of animation curves ("AnimationCurve": name, channels),
// channels ("AnimationCurveChannel": name, type, iterations, points) and
// points ("CurvePoint": posx, value). Unlike the track and key setters these
// take change stamps: a channel's evaluated points follow its settings and
// points, and the tracks that sample a curve look at its stamps.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Runtime.h"
#include "MemoryManager/MemoryManager.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Face.h"

namespace sequence_curve_face {
namespace {

using Row = TGObjectBase::NativeProperty;

// The kind is compared before the cast, so a null object or one of another kind comes back as
// null. The readers and setters below take that null as their signal to leave `out` or the object
// untouched, without an error.
template <typename T, int32_t Kind>
T* As(TGObjectBase* self) {
  return self && self->m_kind == Kind ? static_cast<T*>(self) : nullptr;
}
CAnimCurve* Curve(TGObjectBase* self) { return As<CAnimCurve, OBJECT_KIND_ANIMCURVE>(self); }
CAnimCurveChannel* Channel(TGObjectBase* self) { return As<CAnimCurveChannel, OBJECT_KIND_ANIMCURVE_CHANNEL>(self); }
CCurvePoint* Point(TGObjectBase* self) { return As<CCurvePoint, OBJECT_KIND_CURVE_POINT>(self); }

// A curve's version brought up to date from its channels, then a new stamp.
void CurveChanged(CAnimCurve* c) {
  // The answer of this call is dropped; it is made for what it does to the curve's version. It has
  // to come before MarkChanged, so that the new stamp is set on a version that already takes the
  // channels into account.
  c->HasChangedSince(c->m_version);
  c->MarkChanged();
}

// Lists read as new arrays, or one item by index.
template <typename T>
void GetList(RValue* out, int32_t index, T* const* items, int32_t count) {
  // Valid indices run from 0 to count - 1, so with an empty list each single index is an error,
  // while a read of the whole list still gives an empty array.
  if (index != ARRAY_INDEX_NO_INDEX && (index < 0 || index >= count)) {
    Runtime_Error("Trying to access entry %d in an array with %d elements", index, count);
    return;
  }
  SequenceFace_GetObjectArray(out, index, count, [items](int32_t i) { return items[i]; });
}

// The whole-list write: every element an object of `kind`, checked before
// anything changes; false (after the error, or for a value that is no array)
// when nothing is to change.
template <typename T>
bool ReadList(const RValue* value, int32_t index, int32_t kind, const char* property, const char* what,
              std::vector<T*>* out) {
  if (index != ARRAY_INDEX_NO_INDEX) {
    Runtime_Error("Can't currently set an individual element of the %s property", property);
    return false;
  }
  RefArray* array = SequenceFace_ArrayOf(value);
  if (!array) return false;
  // A length with no element storage behind it would make the loop below read through null. An
  // array of length 0 needs no storage and passes.
  if (array->m_length > 0 && !array->m_pElements) {
    Runtime_Error("Invalid array passed to %s property", property);
    return false;
  }
  // `out` is filled while the elements are checked, so after a failure at entry 2 it already holds
  // entries 0 and 1. Callers must drop it when the result is false, as both setters do by
  // returning.
  for (int32_t i = 0; i < array->m_length; ++i) {
    auto* item = static_cast<T*>(SequenceFace_ObjectOf(&array->m_pElements[i], kind));
    if (!item) {
      Runtime_Error("Entry %d in array passed to %s property is not %s", i, property, what);
      return false;
    }
    out->push_back(item);
  }
  return true;
}

// `Self` is the checked cast for the type (Curve or Channel), so one body serves both classes. A
// missing name reads as an empty string.
template <typename T, T* (*Self)(TGObjectBase*)>
void GetName(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  T* o = Self(self);
  if (o && SequenceFace_Whole(index)) RValue_SetString(out, o->m_pName ? o->m_pName : "");
}
// Shared by both name setters. `target` is written only on success, so the caller knows from the
// result whether there is an object to stamp.
template <typename T, T* (*Self)(TGObjectBase*)>
bool ReplaceName(TGObjectBase* self, const RValue* value, int32_t index, T** target) {
  T* o = Self(self);
  if (!o || !SequenceFace_Whole(index)) return false;
  // The new text is copied before the old one is freed, so the order holds even if the value's
  // text were the old name itself.
  char* copy = Sequence_CopyText(Arg_GetString(value, 0));
  MemoryManager_Free(o->m_pName);
  o->m_pName = copy;
  *target = o;
  return true;
}

// ---------------------------------------------------------------------------
// Curves

void SetCurveName(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CAnimCurve* c = nullptr;
  if (ReplaceName<CAnimCurve, Curve>(self, value, index, &c)) CurveChanged(c);
}
void GetChannels(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  if (CAnimCurve* c = Curve(self)) GetList(out, index, c->m_ppChannels, c->m_channelCount);
}
void SetChannels(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CAnimCurve* c = Curve(self);
  std::vector<CAnimCurveChannel*> channels;
  if (!c || !ReadList(value, index, OBJECT_KIND_ANIMCURVE_CHANNEL, "channels", "an animation curve channel", &channels))
    return;
  // An empty array passes ReadList, so this call can come with a count of 0 and a data pointer
  // that may be null.
  c->SetChannels(channels.data(), int32_t(channels.size()));
  CurveChanged(c);
}

// ---------------------------------------------------------------------------
// Channels

void SetChannelName(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CAnimCurveChannel* c = nullptr;
  if (!ReplaceName<CAnimCurveChannel, Channel>(self, value, index, &c)) return;
  // A name has no part in the evaluated points, so they are not cleared here as the other channel
  // setters do. A rebuild that is already due is done first, and then the new stamp is set.
  if (c->NeedsRebuild()) c->Rebuild();
  c->MarkChanged();
}
template <int32_t CAnimCurveChannel::*Field>
void GetChannelInt(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CAnimCurveChannel* c = Channel(self);
  if (c && SequenceFace_Whole(index)) RValue_SetReal(out, c->*Field);
}
// False, after the error, when the channel would ask for more evaluated
// points than a channel may make (nothing changes then).
bool WithinPointCap(const CAnimCurveChannel* c, int32_t type, int32_t iterations, int32_t pointCount,
                    const char* property) {
  // The count is held in 64 bits, so that a product of iterations and points too large for 32 bits
  // can still be compared. A count equal to the cap is allowed.
  const int64_t asked = AnimCurveChannel_EvaluatedPoints(type, iterations, pointCount);
  if (asked <= kAnimCurveMaxEvaluatedPoints) return true;
  Runtime_Error("Can't set %s property of animation curve channel '%s': %d iterations over %d points ask for %lld "
                "evaluated points, more than %lld",
                property, c->m_pName ? c->m_pName : "", iterations, pointCount, (long long)asked,
                (long long)kAnimCurveMaxEvaluatedPoints);
  return false;
}

// One body for `type` and `iterations`. The field is a template argument, so `isType` is settled
// for each instantiation, and the setting that is not being written is taken from the channel for
// the check.
template <int32_t CAnimCurveChannel::*Field>
void SetChannelInt(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CAnimCurveChannel* c = Channel(self);
  if (!c || !SequenceFace_Whole(index)) return;
  const int32_t v = RValue_ToInt32(value);
  const bool isType = Field == &CAnimCurveChannel::m_type;
  // Counted with two points at least, so that a channel of fewer cannot keep
  // settings that no later points fit.
  const int32_t typeThen = isType ? v : c->m_type;
  const int32_t iterationsThen = isType ? c->m_iterations : v;
  // A channel with 0 or 1 points is judged as if it had 2, and one with 5 as 5.
  const int32_t pointsThen = std::max(c->m_pointCount, 2);
  if (!WithinPointCap(c, typeThen, iterationsThen, pointsThen, isType ? "type" : "iterations")) return;
  c->*Field = v;
  // The evaluated points were made from the old setting. They are dropped here rather than remade,
  // so several settings in a row cost no rebuild each.
  c->ClearEvaluated();
  c->MarkChanged();
}
void GetPoints(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  if (CAnimCurveChannel* c = Channel(self)) GetList(out, index, c->m_ppPoints, c->m_pointCount);
}
void SetPoints(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CAnimCurveChannel* c = Channel(self);
  std::vector<CCurvePoint*> points;
  if (!c || !ReadList(value, index, OBJECT_KIND_CURVE_POINT, "points", "a point", &points)) return;
  // The new list is measured against the current type and iterations before the channel takes it,
  // so a refused list leaves the old points in place.
  if (!WithinPointCap(c, c->m_type, c->m_iterations, int32_t(points.size()), "points")) return;
  c->SetPoints(points.data(), int32_t(points.size()));
  c->ClearEvaluated();
  c->MarkChanged();
}

// ---------------------------------------------------------------------------
// Points

template <float CCurvePoint::*Field>
void GetPointFloat(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CCurvePoint* p = Point(self);
  if (p && SequenceFace_Whole(index)) RValue_SetReal(out, double(p->*Field));
}
// Only the point's own stamp moves. This setter does not reach the channels that hold the point,
// so they can learn of the change only by looking at that stamp.
template <float CCurvePoint::*Field>
void SetPointFloat(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CCurvePoint* p = Point(self);
  if (!p || !SequenceFace_Whole(index)) return;
  // The number is narrowed to float, so 0.1 reads back as about 0.100000001.
  p->*Field = float(SequenceFace_Number(value));
  p->MarkChanged();
}

// Each row gives the script name, the reader and the setter. Readers and setters check the kind of
// `self` themselves, so a row needs no check of its own.
const Row kCurveRows[] = {
    {"name", GetName<CAnimCurve, Curve>, SetCurveName},
    {"channels", GetChannels, SetChannels},
};
const Row kChannelRows[] = {
    {"name", GetName<CAnimCurveChannel, Channel>, SetChannelName},
    {"type", GetChannelInt<&CAnimCurveChannel::m_type>, SetChannelInt<&CAnimCurveChannel::m_type>},
    {"iterations", GetChannelInt<&CAnimCurveChannel::m_iterations>, SetChannelInt<&CAnimCurveChannel::m_iterations>},
    {"points", GetPoints, SetPoints},
};
const Row kPointRows[] = {
    {"posx", GetPointFloat<&CCurvePoint::m_posx>, SetPointFloat<&CCurvePoint::m_posx>},
    {"value", GetPointFloat<&CCurvePoint::m_value>, SetPointFloat<&CCurvePoint::m_value>},
};

// The row count is taken from the table, so a row added above is bound without a second edit. The
// bindings and their tables have static lifetime and outlast the objects bound to them.
SequenceClassBinding s_curve{"AnimationCurve", "AnimationCurvePrototype", kCurveRows, int32_t(std::size(kCurveRows))};
SequenceClassBinding s_channel{"AnimationCurveChannel", "AnimationCurveChannelPrototype", kChannelRows,
                               int32_t(std::size(kChannelRows))};
SequenceClassBinding s_point{"CurvePoint", "CurvePointPrototype", kPointRows, int32_t(std::size(kPointRows))};

}  // namespace
}  // namespace sequence_curve_face

// The three bind functions are the only ones here with external linkage; all else is reached
// through the rows they bind.
void SequenceFace_BindCurve(CAnimCurve* curve) { sequence_curve_face::s_curve.Bind(curve); }
void SequenceFace_BindChannel(CAnimCurveChannel* channel) { sequence_curve_face::s_channel.Bind(channel); }
void SequenceFace_BindPoint(CCurvePoint* point) { sequence_curve_face::s_point.Bind(point); }
