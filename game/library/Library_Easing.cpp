// The script file DataType_Easing: the Easing struct, its table builder, the
// curve dispatcher and the thirty curves.
//
// An Easing is a table of values computed once at construction and a cursor
// its owner moves one position per frame: `next`/`prev` move it, `get_value`
// reads the table, `is_last`/`is_first` test the ends. Stepping only moves
// the cursor; no curve is evaluated after construction.
#include "library/Library.h"

#include "Code/Code_Runtime.h"

namespace {

using gs::Value;

// The struct's state, by variable name. The constructor writes all seven before it binds a method,
// so a method finds each of them present, though the four bounds start out undefined.
gs::VarSite v_ease{"_ease"};
gs::VarSite v_index{"_index"};
gs::VarSite v_min{"_min"};
gs::VarSite v_max{"_max"};
gs::VarSite v_start{"_start"};
gs::VarSite v_last{"_last"};
// A stored flag, not a comparison of _index with _last: it turns true when next steps beyond the
// end or when last runs, and reset turns it false.
gs::VarSite v_isLast{"_isLast"};
// The method names. The constructor binds through these same sites and the methods call each other
// through them, so both sides agree on the spelling.
gs::VarSite m_next{"next"};
gs::VarSite m_prev{"prev"};
gs::VarSite m_reset{"reset"};
gs::VarSite m_last{"last"};
gs::VarSite m_isLast{"is_last"};
gs::VarSite m_isFirst{"is_first"};
gs::VarSite m_getValue{"get_value"};
gs::VarSite m_setIndex{"set_index"};
gs::VarSite m_init{"_Init"};
gs::VarSite m_setupMin{"_SetupMin"};
gs::VarSite m_setupMax{"_SetupMax"};
gs::VarSite m_setupStart{"_SetupStart"};
gs::VarSite m_setupLast{"_SetupLast"};

// is_undefined's test (the value's kind word is exactly undefined), made here
// rather than through the built-in: the bounds are tested on every step.
bool IsUndefinedKind(const Value& v) { return v.Raw()->kind == VALUE_UNDEFINED; }
// The curves pass angles in radians, built from Pi() or from kC4 and kC5.
Value Sin(const gs::Ctx& c, const Value& x) { return c.Call(GS_FN("sin"), x); }
Value Cos(const gs::Ctx& c, const Value& x) { return c.Call(GS_FN("cos"), x); }
Value Power(const gs::Ctx& c, const Value& x, const Value& n) { return c.Call(GS_FN("power"), x, n); }
Value Sqr(const gs::Ctx& c, const Value& x) { return c.Call(GS_FN("sqr"), x); }

// Held in a function so that the Value is made on first use and not during static initialisation.
const Value& Pi() {
  static const Value s_pi(3.141592653589793);
  return s_pi;
}
// How strongly the Back curves overshoot. They use kC1 + 1 as the cubic factor, so the two factors
// differ by exactly 1 and the curve still ends at 1.
constexpr double kC1 = 1.70158;
constexpr double kC4 = 2.0943951023931953;  // (2 pi) / 3
// 80 degrees in radians; with t multiplied by 20, one swing takes 4.5 / 20 = 0.225 of the run.
constexpr double kC5 = 1.3962634015954636;  // (2 pi) / 4.5
// The square of kD1, which makes the first bounce arc reach exactly 1 at t = 1 / 2.75.
constexpr double kK1 = 7.5625;
constexpr double kD1 = 2.75;

}  // namespace

// ---------------------------------------------------------------------------
// The methods, bound to each new Easing in its constructor.

GS_SCRIPT(csl_Script_anon_Easing_next, "csl_Script_anon@669@Easing_DataType_Easing") {
  // The bounds must be filled before the comparison below, because _last is undefined until the
  // first _Init.
  c.CallMethod(m_init);
  // Once the flag is set, further steps do nothing until it is cleared.
  if (c.CallMethod(m_isLast).Truth()) return Value();
  c.Set(v_index, c.Get(v_index) + Value(1));
  // The test comes after the step, so arriving on the last position does not yet raise the flag.
  // With three elements _last is 2: two calls take the index from 0 to 2, and the third reaches 3,
  // is pulled back to 2 and sets _isLast.
  if (c.Get(v_last) < c.Get(v_index)) {
    c.Set(v_index, c.Get(v_last));
    c.Set(v_isLast, true);
  }
  return Value();
}

GS_SCRIPT(csl_Script_anon_Easing_prev, "csl_Script_anon@825@Easing_DataType_Easing") {
  c.CallMethod(m_init);
  // Position 0 is the floor whatever _start holds, so the index cannot go negative here.
  if (c.Get(v_index) == Value(0)) return Value();
  c.Set(v_index, c.Get(v_index) - Value(1));
  // Matters when _start is above 0: with _start 2, stepping back from 2 gives 1, which is put back
  // to 2.
  if (c.Get(v_start) > c.Get(v_index)) c.Set(v_index, c.Get(v_start));
  return Value();
}

GS_SCRIPT(csl_Script_anon_Easing_reset, "csl_Script_anon@970@Easing_DataType_Easing") {
  // Without this a fresh struct would copy an undefined _start into the cursor.
  c.CallMethod(m_init);
  c.Set(v_index, c.Get(v_start));
  c.Set(v_isLast, false);
  return Value();
}

GS_SCRIPT(csl_Script_anon_Easing_last, "csl_Script_anon@1052@Easing_DataType_Easing") {
  c.CallMethod(m_init);
  // With the flag already set the cursor is left where it is.
  if (c.CallMethod(m_isLast).Truth()) return Value();
  c.Set(v_index, c.Get(v_last));
  c.Set(v_isLast, true);
  return Value();
}

// Needs no _Init, since the constructor has already stored false.
GS_SCRIPT(csl_Script_anon_Easing_is_last, "csl_Script_anon@1167@Easing_DataType_Easing") { return c.Get(v_isLast); }

GS_SCRIPT(csl_Script_anon_Easing_is_first, "csl_Script_anon@1211@Easing_DataType_Easing") {
  return Value(c.Get(v_start) == c.Get(v_index));
}

// A plain table read with no range check; it relies on the cursor lying within the table. A fresh
// Easing can be read at once, because the cursor starts at 0 and no bound is involved.
GS_SCRIPT(csl_Script_anon_Easing_get_value, "csl_Script_anon@1309@Easing_DataType_Easing") {
  return c.Get(v_ease).At(c.Get(v_index));
}

// The bounds are filled first, as the movers fill them: on a fresh struct a
// position past the table ends the run instead of being stored against a
// bound that is still undefined.
GS_SCRIPT(csl_Script_anon_Easing_set_index, "csl_Script_anon@1360@Easing_DataType_Easing") {
  c.CallMethod(m_init);
  const Value i = a[0];
  // Out-of-range positions go through reset and last so that the flag changes together with the
  // cursor. On a fresh ten-element table, -1 goes to the start with the flag cleared, and 12 goes
  // to 9 with the flag set.
  if (i < Value(0)) {
    c.CallMethod(m_reset);
  } else if (c.Get(v_last) < i) {
    c.CallMethod(m_last);
  } else {
    // Positions from 0 up to and including _last are stored as given.
    c.Set(v_index, i);
  }
  return Value();
}

// Cheap to repeat, which is why the movers can call it each time: each step writes its bound only
// while that is undefined. The four steps do not read each other's results, so their order is
// free.
GS_SCRIPT(csl_Script_anon_Easing__Init, "csl_Script_anon@1507@Easing_DataType_Easing") {
  c.CallMethod(m_setupMin);
  c.CallMethod(m_setupMax);
  c.CallMethod(m_setupStart);
  c.CallMethod(m_setupLast);
  return Value();
}

GS_SCRIPT(csl_Script_anon_Easing__SetupMin, "csl_Script_anon@1609@Easing_DataType_Easing") {
  // Tests for undefined and not for a false value, so a bound already set to 0 is kept.
  if (IsUndefinedKind(c.Get(v_min))) c.Set(v_min, 0);
  return Value();
}

GS_SCRIPT(csl_Script_anon_Easing__SetupMax, "csl_Script_anon@1694@Easing_DataType_Easing") {
  // The element count, one past the last position: 10 for ten elements.
  if (IsUndefinedKind(c.Get(v_max))) c.Set(v_max, c.Call(GS_FN("array_length"), c.Get(v_ease)));
  return Value();
}

GS_SCRIPT(csl_Script_anon_Easing__SetupStart, "csl_Script_anon@1799@Easing_DataType_Easing") {
  // A start position assigned before the first move survives, because only undefined is replaced.
  if (IsUndefinedKind(c.Get(v_start))) c.Set(v_start, 0);
  return Value();
}

GS_SCRIPT(csl_Script_anon_Easing__SetupLast, "csl_Script_anon@1889@Easing_DataType_Easing") {
  // The highest valid position, taken from the table's own length: ten elements give 9.
  if (IsUndefinedKind(c.Get(v_last))) c.Set(v_last, c.Call(GS_FN("array_length"), c.Get(v_ease)) - Value(1));
  return Value();
}

// ---------------------------------------------------------------------------
// The constructor and the table builder.

GS_SCRIPT(csl_Script_Easing, "csl_Script_Easing") {
  // The arguments are the first value, the last value, the number of positions and the curve kind.
  // The whole cost of easing is paid here.
  c.Set(v_ease, c.Run(csl_Script__MakeEaseArray, a[0], a[1], a[2], a[3]));
  c.Set(v_index, 0);
  // Undefined marks a bound as not yet worked out; the _Setup methods look for exactly that on the
  // first move.
  c.Set(v_min, Value());
  c.Set(v_max, Value());
  c.Set(v_start, Value());
  c.Set(v_last, Value());
  c.Set(v_isLast, false);
  // The methods call one another by name, so the helpers have to be bound as well: without _Init,
  // for instance, next could not run.
  c.Bind(m_next, csl_Script_anon_Easing_next);
  c.Bind(m_prev, csl_Script_anon_Easing_prev);
  c.Bind(m_reset, csl_Script_anon_Easing_reset);
  c.Bind(m_last, csl_Script_anon_Easing_last);
  c.Bind(m_isLast, csl_Script_anon_Easing_is_last);
  c.Bind(m_isFirst, csl_Script_anon_Easing_is_first);
  c.Bind(m_getValue, csl_Script_anon_Easing_get_value);
  c.Bind(m_setIndex, csl_Script_anon_Easing_set_index);
  c.Bind(m_init, csl_Script_anon_Easing__Init);
  c.Bind(m_setupMin, csl_Script_anon_Easing__SetupMin);
  c.Bind(m_setupMax, csl_Script_anon_Easing__SetupMax);
  c.Bind(m_setupStart, csl_Script_anon_Easing__SetupStart);
  c.Bind(m_setupLast, csl_Script_anon_Easing__SetupLast);
  return Value();
}

// t is summed step by step (element i is eased at i copies of 1 / count
// added up, not at i / count), and the last element is max itself, in
// whatever numeric kind it came.
GS_SCRIPT(csl_Script__MakeEaseArray, "csl_Script__MakeEaseArray") {
  const Value min = a[0], max = a[1], count = a[2], kind = a[3];
  // Negative when max is below min, which gives a falling table: from 10 to 0, an eased 0.25
  // becomes -10 * 0.25 + 10 = 7.5.
  const Value range = max - min;
  const Value step = Value(1) / count;
  // A table needs a position: below 1 the last write would land before the
  // table's start.
  if (count < Value(1)) {
    Runtime_Error("Easing count must be at least 1 (got %s)", count.Text().c_str());
    return Value();
  }
  Value t(0);
  Value result = c.Call(GS_FN("array_create"), count);
  for (Value i(0); i < count; ++i) {
    // A kind that matches no curve yields undefined here, and that goes into the arithmetic below,
    // so kind has to be one of the thirty.
    const Value v = c.Run(csl_Script__EaseFunc, kind, t);
    // Maps the curve's 0 to 1 onto min to max. From 0 to 100 in four positions with kind 6 (t *
    // t), the loop writes 0, 6.25, 25 and 56.25.
    result.SetAt(i.Int(), range * v + min);
    t += step;
  }
  // The loop stops one step short of t = 1, so the final slot is overwritten: the 56.25 of that
  // example becomes 100. With a count of 1 the table holds max alone.
  result.SetAt((count - Value(1)).Int(), max);
  return result;
}

// ---------------------------------------------------------------------------
// The curves.

GS_SCRIPT(csl_Script__Ease_InSine, "csl_Script__Ease_InSine") {
  // A quarter of a cosine wave turned upside down: 0 at t = 0, about 0.293 at 0.5, 1 at 1.
  return Value(1) - Cos(c, a[0] * Pi() / Value(2));
}
GS_SCRIPT(csl_Script__Ease_OutSine, "csl_Script__Ease_OutSine") { return Sin(c, a[0] * Pi() / Value(2)); }
GS_SCRIPT(csl_Script__Ease_InOutSine, "csl_Script__Ease_InOutSine") {
  // Half a cosine wave, flipped and scaled into 0 to 1; t = 0.25 gives about 0.146.
  return -(Cos(c, Pi() * a[0]) - Value(1)) / Value(2);
}
GS_SCRIPT(csl_Script__Ease_InCubic, "csl_Script__Ease_InCubic") {
  const Value t = a[0];
  return t * t * t;
}
GS_SCRIPT(csl_Script__Ease_OutCubic, "csl_Script__Ease_OutCubic") {
  // The In curve turned end for end, 1 - in(1 - t): t = 0.5 gives 1 - 0.125 = 0.875. The other Out
  // power curves follow the same pattern.
  return Value(1) - Power(c, Value(1) - a[0], 3);
}
GS_SCRIPT(csl_Script__Ease_InOutCubic, "csl_Script__Ease_InOutCubic") {
  const Value t = a[0];
  // The factor is 2 to the power (exponent - 1), so both halves meet at 0.5 when t = 0.5. The
  // quad, quart and quint versions use 2, 8 and 16 for the same reason.
  if (t < Value(0.5)) return Value(4) * t * t * t;
  // The mirrored half: t = 0.75 gives 1 - 0.5 cubed / 2 = 0.9375.
  return Value(1) - Power(c, Value(-2) * t + Value(2), 3) / Value(2);
}
GS_SCRIPT(csl_Script__Ease_InQuad, "csl_Script__Ease_InQuad") {
  const Value t = a[0];
  return t * t;
}
GS_SCRIPT(csl_Script__Ease_OutQuad, "csl_Script__Ease_OutQuad") {
  const Value t = a[0];
  return Value(1) - (Value(1) - t) * (Value(1) - t);
}
GS_SCRIPT(csl_Script__Ease_InOutQuad, "csl_Script__Ease_InOutQuad") {
  const Value t = a[0];
  if (t < Value(0.5)) return Value(2) * t * t;
  return Value(1) - Power(c, Value(-2) * t + Value(2), 2) / Value(2);
}
GS_SCRIPT(csl_Script__Ease_InQuart, "csl_Script__Ease_InQuart") {
  const Value t = a[0];
  return t * t * t * t;
}
GS_SCRIPT(csl_Script__Ease_OutQuart, "csl_Script__Ease_OutQuart") {
  return Value(1) - Power(c, Value(1) - a[0], 4);
}
GS_SCRIPT(csl_Script__Ease_InOutQuart, "csl_Script__Ease_InOutQuart") {
  const Value t = a[0];
  if (t < Value(0.5)) return Value(8) * t * t * t * t;
  return Value(1) - Power(c, Value(-2) * t + Value(2), 4) / Value(2);
}
GS_SCRIPT(csl_Script__Ease_InQuint, "csl_Script__Ease_InQuint") {
  const Value t = a[0];
  return t * t * t * t * t;
}
GS_SCRIPT(csl_Script__Ease_OutQuint, "csl_Script__Ease_OutQuint") {
  return Value(1) - Power(c, Value(1) - a[0], 5);
}
GS_SCRIPT(csl_Script__Ease_InOutQuint, "csl_Script__Ease_InOutQuint") {
  const Value t = a[0];
  if (t < Value(0.5)) return Value(16) * t * t * t * t * t;
  return Value(1) - Power(c, Value(-2) * t + Value(2), 5) / Value(2);
}
GS_SCRIPT(csl_Script__Ease_InExpo, "csl_Script__Ease_InExpo") {
  const Value t = a[0];
  // The formula alone would give 2 to the power -10, about 0.001, so the start is pinned to
  // exactly 0.
  if (t == Value(0)) return Value(0);
  return Power(c, 2, Value(10) * t - Value(10));
}
GS_SCRIPT(csl_Script__Ease_OutExpo, "csl_Script__Ease_OutExpo") {
  const Value t = a[0];
  // Pins the end for the same reason: the formula stops at about 0.999.
  if (t == Value(1)) return Value(1);
  return Value(1) - Power(c, 2, Value(-10) * t);
}
GS_SCRIPT(csl_Script__Ease_InOutExpo, "csl_Script__Ease_InOutExpo") {
  const Value t = a[0];
  if (t == Value(0)) return Value(0);
  if (t == Value(1)) return Value(1);
  // Both halves give 0.5 at t = 0.5, where each power of two is 1.
  if (t < Value(0.5)) return Power(c, 2, Value(20) * t - Value(10)) / Value(2);
  return (Value(2) - Power(c, 2, Value(-20) * t + Value(10))) / Value(2);
}
// The Circ curves square where a circular ease would take a root.
GS_SCRIPT(csl_Script__Ease_InCirc, "csl_Script__Ease_InCirc") {
  // For t = 0.5 this is 1 - 0.75 squared = 0.4375.
  return Value(1) - Sqr(c, Value(1) - Power(c, a[0], 2));
}
GS_SCRIPT(csl_Script__Ease_OutCirc, "csl_Script__Ease_OutCirc") {
  return Sqr(c, Value(1) - Power(c, a[0] - Value(1), 2));
}
GS_SCRIPT(csl_Script__Ease_InOutCirc, "csl_Script__Ease_InOutCirc") {
  const Value t = a[0];
  if (t < Value(0.5)) return (Value(1) - Sqr(c, Value(1) - Power(c, Value(2) * t, 2))) / Value(2);
  return (Sqr(c, Value(1) - Power(c, Value(-2) * t + Value(2), 2)) + Value(1)) / Value(2);
}
GS_SCRIPT(csl_Script__Ease_InBack, "csl_Script__Ease_InBack") {
  const Value t = a[0];
  const Value c1(kC1);
  const Value c3 = c1 + Value(1);
  // Below zero until t = c1 / c3, about 0.63, so the table first moves away from max: t = 0.5
  // gives about -0.088.
  return c3 * t * t * t - c1 * t * t;
}
GS_SCRIPT(csl_Script__Ease_OutBack, "csl_Script__Ease_OutBack") {
  const Value t = a[0];
  const Value c1(kC1);
  const Value c3 = c1 + Value(1);
  // Goes past 1 before settling: t = 0.5 gives about 1.088, so table values can lie beyond max.
  return Value(1) + c3 * Power(c, t - Value(1), 3) + c1 * Power(c, t - Value(1), 2);
}
GS_SCRIPT(csl_Script__Ease_InOutBack, "csl_Script__Ease_InOutBack") {
  const Value t = a[0];
  const Value c1(kC1);
  // A larger overshoot factor, about 2.595, because each half is drawn at half height.
  const Value c2 = c1 * Value(1.525);
  if (t < Value(0.5)) {
    return Power(c, Value(2) * t, 2) * ((c2 + Value(1)) * Value(2) * t - c2) / Value(2);
  }
  // The second half works with 2t - 2, which runs from -1 to 0; at t = 0.5 it gives 0.5, where the
  // first half ends.
  return (Power(c, Value(2) * t - Value(2), 2) * ((c2 + Value(1)) * (t * Value(2) - Value(2)) + c2) + Value(2)) /
         Value(2);
}
GS_SCRIPT(csl_Script__Ease_InElastic, "csl_Script__Ease_InElastic") {
  const Value t = a[0];
  // Without this the start would be about -0.0005, not 0.
  if (t == Value(0)) return Value(0);
  if (t == Value(1)) return Value(1);
  return -(Power(c, 2, Value(10) * t - Value(10)) * Sin(c, (t * Value(10) - Value(10.75)) * Value(kC4)));
}
GS_SCRIPT(csl_Script__Ease_OutElastic, "csl_Script__Ease_OutElastic") {
  const Value t = a[0];
  if (t == Value(0)) return Value(0);
  // Without this the end would be about 1.0005, not 1.
  if (t == Value(1)) return Value(1);
  // A swing that shrinks by half for each 0.1 of t: t = 0.1 gives 0.5 * sin(30 degrees) + 1 =
  // 1.25.
  return Power(c, 2, Value(-10) * t) * Sin(c, (t * Value(10) - Value(0.75)) * Value(kC4)) + Value(1);
}
GS_SCRIPT(csl_Script__Ease_InOutElastic, "csl_Script__Ease_InOutElastic") {
  const Value t = a[0];
  if (t == Value(0)) return Value(0);
  if (t == Value(1)) return Value(1);
  // Shared by both halves. At t = 0.5 it is -1, so each half gives 0.5 there and they join.
  const Value s = Sin(c, (Value(20) * t - Value(11.125)) * Value(kC5));
  if (t < Value(0.5)) return -(Power(c, 2, Value(20) * t - Value(10)) * s) / Value(2);
  return Power(c, 2, Value(-20) * t + Value(10)) * s / Value(2) + Value(1);
}
GS_SCRIPT(csl_Script__Ease_InBounce, "csl_Script__Ease_InBounce") {
  // OutBounce run backwards and upside down: t = 0.5 gives 1 - 0.765625 = 0.234375.
  return Value(1) - c.Run(csl_Script__Ease_OutBounce, Value(1) - a[0]);
}
GS_SCRIPT(csl_Script__Ease_OutBounce, "csl_Script__Ease_OutBounce") {
  Value t = a[0];
  const Value k1(kK1), d1(kD1);
  // The first of four parabolas, rising from 0 to 1.
  if (t < Value(1) / d1) return k1 * t * t;
  if (t < Value(2) / d1) {
    // Moves the origin to the arc's lowest point. Its ends lie 0.5 / 2.75 either side, where k1 *
    // t * t is 0.25, so with the 0.75 added the arc starts and finishes at 1. The later arcs
    // follow the same scheme with smaller dips.
    t = t - Value(1.5) / d1;
    return k1 * t * t + Value(0.75);
  }
  if (t < Value(2.5) / d1) {
    t = t - Value(2.25) / d1;
    return k1 * t * t + Value(0.9375);
  }
  // The last arc also ends at exactly 1 when t = 1: 0.015625 + 0.984375.
  t = t - Value(2.625) / d1;
  return k1 * t * t + Value(0.984375);
}
GS_SCRIPT(csl_Script__Ease_InOutBounce, "csl_Script__Ease_InOutBounce") {
  const Value t = a[0];
  // Each half runs OutBounce over its own 0 to 1 at half height: t = 0.25 gives about 0.117, and t
  // = 0.75 about 0.883.
  if (t < Value(0.5)) return (Value(1) - c.Run(csl_Script__Ease_OutBounce, Value(1) - Value(2) * t)) / Value(2);
  return (Value(1) + c.Run(csl_Script__Ease_OutBounce, Value(2) * t - Value(1))) / Value(2);
}

namespace {

// Kind k selects kCurves[k].
const PFUNC_Script kCurves[] = {
    csl_Script__Ease_InSine,    csl_Script__Ease_OutSine,    csl_Script__Ease_InOutSine,
    csl_Script__Ease_InCubic,   csl_Script__Ease_OutCubic,   csl_Script__Ease_InOutCubic,
    csl_Script__Ease_InQuad,    csl_Script__Ease_OutQuad,    csl_Script__Ease_InOutQuad,
    csl_Script__Ease_InQuart,   csl_Script__Ease_OutQuart,   csl_Script__Ease_InOutQuart,
    csl_Script__Ease_InQuint,   csl_Script__Ease_OutQuint,   csl_Script__Ease_InOutQuint,
    csl_Script__Ease_InExpo,    csl_Script__Ease_OutExpo,    csl_Script__Ease_InOutExpo,
    csl_Script__Ease_InCirc,    csl_Script__Ease_OutCirc,    csl_Script__Ease_InOutCirc,
    csl_Script__Ease_InBack,    csl_Script__Ease_OutBack,    csl_Script__Ease_InOutBack,
    csl_Script__Ease_InElastic, csl_Script__Ease_OutElastic, csl_Script__Ease_InOutElastic,
    csl_Script__Ease_InBounce,  csl_Script__Ease_OutBounce,  csl_Script__Ease_InOutBounce,
};
constexpr int kCurveCount = sizeof kCurves / sizeof kCurves[0];
// Stops the build when a curve is added or dropped, a reminder that the kind numbers and
// kCurveNames have to change with it.
static_assert(kCurveCount == 30, "thirty ease kinds");

// Must keep the order of kCurves, since the registrar pairs the two by index; a swapped name would
// bind to another curve.
const char* const kCurveNames[] = {
    "_Ease_InSine",    "_Ease_OutSine",    "_Ease_InOutSine",    "_Ease_InCubic",   "_Ease_OutCubic",
    "_Ease_InOutCubic", "_Ease_InQuad",    "_Ease_OutQuad",      "_Ease_InOutQuad", "_Ease_InQuart",
    "_Ease_OutQuart",  "_Ease_InOutQuart", "_Ease_InQuint",      "_Ease_OutQuint",  "_Ease_InOutQuint",
    "_Ease_InExpo",    "_Ease_OutExpo",    "_Ease_InOutExpo",    "_Ease_InCirc",    "_Ease_OutCirc",
    "_Ease_InOutCirc", "_Ease_InBack",     "_Ease_OutBack",      "_Ease_InOutBack", "_Ease_InElastic",
    "_Ease_OutElastic", "_Ease_InOutElastic", "_Ease_InBounce",   "_Ease_OutBounce", "_Ease_InOutBounce",
};

}  // namespace

// The kinds are tried in order with the runtime's equality, so a kind within
// the epsilon of an integer selects that integer's curve; none: undefined.
GS_SCRIPT(csl_Script__EaseFunc, "csl_Script__EaseFunc") {
  // Kinds run in threes, In, Out and InOut per family: 7 is 3 * 2 + 1, the Out curve of the third
  // family, _Ease_OutQuad.
  const Value kind = a[0];
  for (int k = 0; k < kCurveCount; ++k) {
    if (kind == Value(k)) return c.Run(kCurves[k], a[1]);
  }
  return Value();
}

// ---------------------------------------------------------------------------
// The registrar: Easing as the constructor `new` uses, the rest as global
// functions bound to the global scope.

GS_SCRIPT(csl_GlobalScript_DataType_Easing, "csl_GlobalScript_DataType_Easing") {
  // Bound as a constructor because it fills in a new struct, while the functions below work from
  // their arguments alone.
  c.BindConstructor(GS_VAR("Easing"), csl_Script_Easing);
  c.BindGlobal(GS_VAR("_MakeEaseArray"), csl_Script__MakeEaseArray);
  c.BindGlobal(GS_VAR("_EaseFunc"), csl_Script__EaseFunc);
  // Walks the same array the dispatcher uses, so a curve called by name and the same curve chosen
  // by kind are one function.
  for (int k = 0; k < kCurveCount; ++k) {
    gs::VarSite site{kCurveNames[k]};
    c.BindGlobal(site, kCurves[k]);
  }
  return Value();
}
