// The animation kit's steps shared by the picture and the text widgets: a
// slide axis, a slide family's queries, and a fade, each over the instance
// variables and method names of the family that uses it. Every name is read
// at the moment of use, as the widgets' own scripts read them.
#pragma once

#include "library/GameScript.h"

namespace ui_kit {

// One slide family (slide-in or slide-out): its curves, flags and the names
// of its own methods that its steps call.
struct SlideNames {
  gs::VarSite& curveX;
  gs::VarSite& curveY;
  gs::VarSite& flagX;
  gs::VarSite& flagY;
  gs::VarSite& checkX;   // _check_ended_slide<in|out>_x
  gs::VarSite& checkY;
  gs::VarSite& updateX;  // _slide<in|out>_x_update
  gs::VarSite& updateY;
};

// The slide-in and slide-out families, the same on pictures and texts.
const SlideNames& SlideIn();
const SlideNames& SlideOut();

// curve = new Easing(a[0], a[1], a[2], a[3]); missing arguments undefined.
void SetupCurve(const gs::Ctx& c, gs::VarSite& curve, const gs::Args& a);
// Calls `method` of the curve held in `curve` when it is not undefined.
void CurveCall(const gs::Ctx& c, gs::VarSite& curve, gs::VarSite& method);
// True when the curve is undefined, else its is_last.
gs::Value CurveEnded(const gs::Ctx& c, gs::VarSite& curve);

// A Create's rest state of the family: no curves, both flags off.
void SlideAtRest(const gs::Ctx& c, const SlideNames& n);
void SlideStart(const gs::Ctx& c, const SlideNames& n);
void SlideReset(const gs::Ctx& c, const SlideNames& n);
void SlideLast(const gs::Ctx& c, const SlideNames& n);
// checkX, and checkY only when checkX answered true.
gs::Value SlideEnded(const gs::Ctx& c, const SlideNames& n);
void SlideUpdate(const gs::Ctx& c, const SlideNames& n);
// One step of an axis: next, write `position` (x or y), then the end test.
void SlideAxisUpdate(const gs::Ctx& c, gs::VarSite& curve, gs::VarSite& flag, gs::VarSite& check,
                     gs::VarSite& position);

// One fade step: nothing without a curve or while the flag is off; next,
// write `target` (image_alpha or _alpha), then `isEnded` clears the flag.
void FadeUpdate(const gs::Ctx& c, gs::VarSite& curve, gs::VarSite& flag, gs::VarSite& isEnded,
                gs::VarSite& target);

// A background circle's variables at rest, as its Create sets them before it
// binds its methods: no radius or curve yet, grey, phase 0.
void CircleVariables(const gs::Ctx& c);
// Its initialize(radiusMin, radiusMax, count, ease, waitMax): the radius at
// the smallest, the curve from the smallest to the largest, the wait full.
void CircleInitialize(const gs::Ctx& c, const gs::Args& a);
// Its set_anim_index(index): the radius moved to a point of its curve (none
// without a curve); the phase stays.
void CircleSetAnimIndex(const gs::Ctx& c, const gs::Args& a);

// A background circle's radius machine, one step of it: grow along
// `_ease_radius`, hold at the largest radius, shrink, hold at the smallest; a
// hold counts `_wait_frame` down to below 0 (so a wait of 0 still takes one
// step). A phase outside 0 to 3 freezes the circle.
void CircleRadiusStep(const gs::Ctx& c);

}  // namespace ui_kit
