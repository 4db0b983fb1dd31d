// The three constraints of the kit, applied by its rules: IK (one bone
// turned toward a target, or two bent between it), transform (bones taking a
// share of a target's transform, in world or local space, absolute or
// relative) and path (bones placed and turned along a path attachment).
#include <algorithm>
#include <cmath>

#include "SkeletalAnimation/SkeletalAnimation.h"
#include "SkeletalAnimation/SkeletalAnimation_Math.h"

namespace skeletal {
namespace {

constexpr float kPi2 = kPi * 2;
// Lengths and curve parameters below this are treated as zero, which keeps them out of divisions.
constexpr float kEpsilon = 0.00001f;

// A parent's transform: the bone's, or the skeleton's own for the root.
struct Frame {
  float a, b, c, d, worldX, worldY;
};

// For the root, the skeleton's scale becomes a plain diagonal matrix and its position the origin,
// so the solvers need no special case for a bone without a parent.
Frame ParentFrame(const Bone& bone) {
  if (bone.parent) return Frame{bone.parent->a, bone.parent->b, bone.parent->c, bone.parent->d, bone.parent->worldX,
                                bone.parent->worldY};
  return Frame{bone.skeleton.ScaleX(), 0, 0, bone.skeleton.ScaleY(), bone.skeleton.x, bone.skeleton.y};
}

// Takes off or adds one turn at most, so the result lands within -pi to pi only for input within
// three pi either way.
float WrapRadians(float r) {
  if (r > kPi) return r - kPi2;
  if (r < -kPi) return r + kPi2;
  return r;
}

// The degree twin of WrapRadians, also limited to one turn: 190 becomes -170, so a mix applied
// afterwards takes the short way round.
float WrapDegrees(float r) {
  if (r > 180) return r - 360;
  if (r < -180) return r + 360;
  return r;
}

// Looks the bones up by their data index, keeping the order of the list. The pointers are borrowed
// from the skeleton, so its bones must exist before a constraint is built and must outlive it.
std::vector<Bone*> BonesOf(const std::vector<BoneData*>& list, Skeleton& skeleton) {
  std::vector<Bone*> out;
  for (const BoneData* b : list) out.push_back(skeleton.bones[size_t(b->index)].get());
  return out;
}

// ---------------------------------------------------------------------------
// IK

void ApplyOne(Bone& bone, float targetX, float targetY, bool compress, bool stretch, bool uniform, float alpha) {
  // Works out the turn still missing from the bone's applied rotation, then applies the alpha
  // share of it. With arotation 30, no shear and the target at 90 degrees in the parent's space,
  // the turn is 60, and alpha 0.5 leaves the bone at 60.
  const Frame p = ParentFrame(bone);
  float pa = p.a, pb = p.b, pc = p.c, pd = p.d;
  float rotationIK = -bone.ashearX - bone.arotation, tx, ty;
  const Skeleton& sk = bone.skeleton;
  switch (bone.data.transformMode) {
    case TransformMode::OnlyTranslation:
      // This mode takes no rotation or scale from the parent, so the direction to the target is
      // measured straight in world space.
      tx = targetX - bone.worldX;
      ty = targetY - bone.worldY;
      break;
    case TransformMode::NoRotationOrReflection: {
      const float den = pa * pa + pc * pc;
      // Rebuilds the parent's second column at right angles to its first, without reflection, and
      // adds the parent's angle to the turn. The fall through then inverts this adjusted matrix
      // instead of the real one.
      const float s = den != 0 ? std::fabs(pa * pd - pb * pc) / den : 0;
      const float sa = pa / sk.ScaleX(), sc = pc / sk.ScaleY();
      pb = -sc * s * sk.ScaleX();
      pd = sa * s * sk.ScaleY();
      rotationIK += std::atan2(sc, sa) * kRadDeg;
      [[fallthrough]];
    }
    default: {
      const float x = targetX - p.worldX, y = targetY - p.worldY, det = pa * pd - pb * pc;
      // A parent matrix with no area can't be inverted. Zeros give atan2 the angle 0 rather than a
      // division by zero.
      if (det == 0) {
        tx = ty = 0;
      } else {
        // Inverse of the parent's matrix applied to the target, then made relative to the bone's
        // own origin, so tx and ty point from the bone to the target in the parent's space.
        tx = (x * pd - y * pb) / det - bone.ax;
        ty = (y * pa - x * pc) / det - bone.ay;
      }
    }
  }
  rotationIK += std::atan2(ty, tx) * kRadDeg;
  // A negative x scale makes the bone point backwards along its axis, so it needs half a turn more
  // to face the target.
  if (bone.ascaleX < 0) rotationIK += 180;
  rotationIK = WrapDegrees(rotationIK);
  float sx = bone.ascaleX, sy = bone.ascaleY;
  if (compress || stretch) {
    // In these modes the parent's scale doesn't reach the bone, so the distance compared with its
    // length must be taken in world units.
    if (bone.data.transformMode == TransformMode::NoScale || bone.data.transformMode == TransformMode::NoScaleOrReflection) {
      tx = targetX - bone.worldX;
      ty = targetY - bone.worldY;
    }
    const float b = bone.data.length * sx, dd = std::sqrt(tx * tx + ty * ty);
    // The lower limit on b avoids dividing by a tiny length, and also leaves a bone with negative
    // x scale at its size.
    if (((compress && dd < b) || (stretch && dd > b)) && b > 0.0001f) {
      // Blends the scale factor from 1 toward the exact fit: length 100, distance 150 and alpha
      // 0.5 give 1.25, so the bone reaches 125.
      const float s = (dd / b - 1) * alpha + 1;
      sx *= s;
      if (uniform) sy *= s;
    }
  }
  bone.UpdateWorldTransformWith(bone.ax, bone.ay, bone.arotation + rotationIK * alpha, sx, sy, bone.ashearX,
                                bone.ashearY);
}

// Solves the joint in the space of the parent bone's own parent: a1 is the angle of the first
// bone, a2 the bend between the two. The solver uses the first bone's matrix as the child's frame,
// so child must hang directly from parent. bendDir only enters as a factor, and its sign picks the
// side the joint bends to.
void ApplyTwo(Bone& parent, Bone& child, float targetX, float targetY, int bendDir, bool stretch, bool uniform,
              float softness, float alpha) {
  const float px = parent.ax, py = parent.ay;
  float psx = parent.ascaleX, psy = parent.ascaleY, sx = psx, sy = psy, csx = child.ascaleX;
  int os1, os2, s2;
  // The solver works with positive scales. What the signs meant is kept aside: os1 and os2 add
  // half a turn for a negative x scale, and s2 is -1 when exactly one of the parent's scales is
  // negative, which reverses the sense of the child's angles.
  if (psx < 0) {
    psx = -psx;
    os1 = 180;
    s2 = -1;
  } else {
    os1 = 0;
    s2 = 1;
  }
  if (psy < 0) {
    psy = -psy;
    s2 = -s2;
  }
  if (csx < 0) {
    csx = -csx;
    os2 = 180;
  } else {
    os2 = 0;
  }
  float cx = child.ax, cy, cwx, cwy, a = parent.a, b = parent.b, c = parent.c, d = parent.d;
  // With equal parent scales the child's tip moves on a circle and the law of cosines applies.
  // Otherwise it moves on an ellipse, which needs the longer solution below.
  const bool u = std::fabs(psx - psy) <= 0.0001f;
  if (!u || stretch) {
    // The child's y offset is dropped here, putting the joint on the parent's x axis. The same cy
    // is written to the child at the end, so solution and result agree.
    cy = 0;
    cwx = a * cx + parent.worldX;
    cwy = c * cx + parent.worldY;
  } else {
    cy = child.ay;
    cwx = a * cx + b * cy + parent.worldX;
    cwy = c * cx + d * cy + parent.worldY;
  }
  const Frame pp = ParentFrame(parent);
  // From here the four letters hold the matrix of the parent's own frame, not the parent bone's as
  // above.
  a = pp.a, b = pp.b, c = pp.c, d = pp.d;
  const float det = a * d - b * c;
  const float id = det != 0 ? 1 / det : 0;
  float x = cwx - pp.worldX, y = cwy - pp.worldY;
  // The joint's position relative to the parent bone, taken back into local space. Its length l1
  // is used as the first bone's length, so it follows the child's offset and not data.length.
  const float dx = (x * d - y * b) * id - px, dy = (y * a - x * c) * id - py;
  const float l1 = std::sqrt(dx * dx + dy * dy);
  float l2 = child.data.length * csx, a1, a2;
  // With the joint on top of the parent's origin there is no triangle to solve, and l1 would be a
  // zero divisor. The parent alone is aimed at the target and the child is laid straight with
  // rotation 0.
  if (l1 < 0.0001f) {
    ApplyOne(parent, targetX, targetY, false, stretch, false, alpha);
    child.UpdateWorldTransformWith(cx, cy, 0, child.ascaleX, child.ascaleY, child.ashearX, child.ashearY);
    return;
  }
  x = targetX - pp.worldX;
  y = targetY - pp.worldY;
  float tx = (x * d - y * b) * id - px, ty = (y * a - x * c) * id - py;
  float dd = tx * tx + ty * ty;
  if (softness != 0) {
    // Brings the softness distance to the scale of the bones, using the parent's x scale and the
    // average of 1 and the child's x scale.
    softness *= psx * (csx + 1) * 0.5f;
    // sd is how far the target has entered the soft zone, which begins one softness short of full
    // reach.
    const float td = std::sqrt(dd), sd = td - l1 - l2 * psx + softness;
    if (sd > 0 && td > 0) {
      // Pulls the target closer along its own direction so the limb straightens gradually. With a
      // reach of 200, softness 20 and the target at 200, sd is 20, p becomes -0.5 and then 5 /
      // 200, so the solver aims at 195. Full reach is first asked for at 220.
      float p = std::min(1.0f, sd / (softness * 2)) - 1;
      p = (sd - softness * (1 - p * p)) / td;
      tx -= p * tx;
      ty -= p * ty;
      dd = tx * tx + ty * ty;
    }
  }
  if (u) {
    l2 *= psx;
    // Cosine of the bend, 1 being a straight limb. For two lengths of 100 and a squared distance
    // of 20000 it is 0, a bend of 90 degrees. A child without length counts as straight.
    float cosine = l2 != 0 ? (dd - l1 * l1 - l2 * l2) / (2 * l1 * l2) : 1;
    // The clamps handle targets too near or too far for the triangle to close, where acos would
    // return NaN.
    if (cosine < -1) {
      cosine = -1;
    } else if (cosine > 1) {
      cosine = 1;
      if (stretch && l1 + l2 > 0) {
        // Only the first bone's scale is changed. Since the child inherits through it, one factor
        // is meant to cover the missing reach, blended by alpha.
        const float s = (std::sqrt(dd) / (l1 + l2) - 1) * alpha + 1;
        sx *= s;
        if (uniform) sy *= s;
      }
    }
    a2 = std::acos(cosine) * float(bendDir);
    // The child's tip as seen from an unturned parent. The angle between this point and the target
    // is the turn the parent needs.
    a = l1 + l2 * cosine;
    b = l2 * std::sin(a2);
    a1 = std::atan2(ty * a - tx * b, tx * a + ty * b);
  } else {
    // The tip's path is an ellipse centred l1 along the x axis with these two radii. The letters a
    // to d are scratch values from here on.
    a = psx * l2;
    b = psy * l2;
    const float aa = a * a, bb = b * b, ta = std::atan2(ty, tx);
    // Putting the circle of radius sqrt(dd) around the parent into the ellipse's equation leaves a
    // quadratic in x, c2 * x * x + c1 * x + c = 0, with d as its discriminant.
    c = bb * l1 * l1 + aa * dd - aa * bb;
    const float c1 = -2 * bb * l1, c2 = bb - aa;
    d = c1 * c1 - 4 * c2 * c;
    bool solved = false;
    if (d >= 0 && c2 != 0) {
      float q = std::sqrt(d);
      // Giving the root the sign of c1 makes the sum add up instead of cancelling, which keeps
      // precision. The second solution then comes from c / q.
      if (c1 < 0) q = -q;
      q = -(c1 + q) * 0.5f;
      const float r0 = q / c2, r1 = q != 0 ? c / q : r0;
      const float r = std::fabs(r0) < std::fabs(r1) ? r0 : r1;
      // A root farther out than the target distance has no matching y on the circle, so the
      // fallback takes over.
      if (r * r <= dd) {
        y = std::sqrt(dd - r * r) * float(bendDir);
        a1 = ta - std::atan2(y, r);
        // Dividing by the scales undoes the ellipse's stretching and gives the child's angle in
        // the parent's unscaled space.
        a2 = std::atan2(y / psy, (r - l1) / psx);
        solved = true;
      }
    }
    if (!solved) {
      // No exact solution, so use the nearest or the farthest point the tip can reach. The search
      // starts with the folded pose (angle pi) and the straight one (angle 0).
      float minAngle = kPi, minX = l1 - a, minDist = minX * minX, minY = 0;
      float maxAngle = 0, maxX = l1 + a, maxDist = maxX * maxX, maxY = 0;
      // Cosine at which the ellipse's distance from the parent has another extreme. The value 2
      // stands for none and fails the range test, so acos is never given it.
      c = aa != bb ? -a * l1 / (aa - bb) : 2;
      if (c >= -1 && c <= 1) {
        c = std::acos(c);
        x = a * std::cos(c) + l1;
        y = b * std::sin(c);
        d = x * x + y * y;
        if (d < minDist) {
          minAngle = c;
          minDist = d;
          minX = x;
          minY = y;
        }
        if (d > maxDist) {
          maxAngle = c;
          maxDist = d;
          maxX = x;
          maxY = y;
        }
      }
      // The middle between the two squared distances decides: a target on the near side gets the
      // nearest pose, the others the farthest.
      if (dd <= (minDist + maxDist) * 0.5f) {
        a1 = ta - std::atan2(minY * float(bendDir), minX);
        a2 = minAngle * float(bendDir);
      } else {
        a1 = ta - std::atan2(maxY * float(bendDir), maxX);
        a2 = maxAngle * float(bendDir);
      }
    }
  }
  // Angle of the joint's offset from the parent's x axis. It is taken from the parent's angle and
  // given back to the child's, because l1 was measured along the offset.
  const float os = std::atan2(cy, cx) * float(s2);
  float rotation = parent.arotation;
  a1 = WrapDegrees((a1 - os) * kRadDeg + float(os1) - rotation);
  // Shear is passed as 0 because the solved angles assume an unsheared parent. The parent is
  // updated before the child, whose world transform builds on it.
  parent.UpdateWorldTransformWith(px, py, rotation + a1 * alpha, sx, sy, 0, 0);
  rotation = child.arotation;
  a2 = WrapDegrees(((a2 + os) * kRadDeg - child.ashearX) * float(s2) + float(os2) - rotation);
  child.UpdateWorldTransformWith(cx, cy, rotation + a2 * alpha, child.ascaleX, child.ascaleY, child.ashearX,
                                 child.ashearY);
}

}  // namespace

IkConstraint::IkConstraint(const IkConstraintData& data, Skeleton& skeleton)
    : data(data), bones(BonesOf(data.bones, skeleton)), target(skeleton.bones[size_t(data.target->index)].get()) {
  SetToSetupPose();
}

// Restores the values that can change at run time. Those read straight from data, such as uniform,
// have no copy here.
void IkConstraint::SetToSetupPose() {
  bendDirection = data.bendDirection;
  compress = data.compress;
  stretch = data.stretch;
  mix = data.mix;
  softness = data.softness;
}

void IkConstraint::Update() {
  // A mix of 0 would still rewrite the bones' transforms, so the work is skipped entirely.
  if (mix == 0 || bones.empty()) return;
  if (bones.size() == 1) {
    ApplyOne(*bones[0], target->worldX, target->worldY, compress, stretch, data.uniform, mix);
  } else {
    // Uses the first two bones in list order, parent first. Compress has no part in the two-bone
    // case.
    ApplyTwo(*bones[0], *bones[1], target->worldX, target->worldY, bendDirection, stretch, data.uniform, softness,
             mix);
  }
}

// ---------------------------------------------------------------------------
// Transform constraints

TransformConstraint::TransformConstraint(const TransformConstraintData& data, Skeleton& skeleton)
    : data(data), bones(BonesOf(data.bones, skeleton)), target(skeleton.bones[size_t(data.target->index)].get()) {
  SetToSetupPose();
}

void TransformConstraint::SetToSetupPose() {
  mixRotate = data.mixRotate;
  mixX = data.mixX;
  mixY = data.mixY;
  mixScaleX = data.mixScaleX;
  mixScaleY = data.mixScaleY;
  mixShearY = data.mixShearY;
}

void TransformConstraint::Update() {
  // Each mix is tested for exactly 0, so a negative one still gets past this point.
  if (mixRotate == 0 && mixX == 0 && mixY == 0 && mixScaleX == 0 && mixScaleY == 0 && mixShearY == 0) return;
  const Bone& t = *target;
  if (data.local) {
    for (Bone* bp : bones) {
      Bone& bone = *bp;
      float rotation, x, y, scaleX, scaleY, shearY;
      if (data.relative) {
        // Relative mode adds a share of the target's own values to the bone's, whatever the bone's
        // current pose is.
        rotation = bone.arotation + (t.arotation + data.offsetRotation) * mixRotate;
        x = bone.ax + (t.ax + data.offsetX) * mixX;
        y = bone.ay + (t.ay + data.offsetY) * mixY;
        // The target's scale counts as its difference from 1: a target at 1.5 with mix 0.5 and no
        // offset multiplies the bone's scale by 1.25.
        scaleX = bone.ascaleX * (((t.ascaleX - 1 + data.offsetScaleX) * mixScaleX) + 1);
        scaleY = bone.ascaleY * (((t.ascaleY - 1 + data.offsetScaleY) * mixScaleY) + 1);
        shearY = bone.ashearY + (t.ashearY + data.offsetShearY) * mixShearY;
      } else {
        // The shortest turn toward the target's angle (-180 to 180).
        const auto turn = [](float r) { return std::remainder(r, 360.0f); };
        rotation = bone.arotation;
        // For a bone at 170 and a target at -170 the raw difference is -340. The remainder is 20,
        // so the bone turns on through 180 and not all the way back.
        if (mixRotate != 0) rotation += turn(t.arotation - rotation + data.offsetRotation) * mixRotate;
        x = bone.ax + (t.ax - bone.ax + data.offsetX) * mixX;
        y = bone.ay + (t.ay - bone.ay + data.offsetY) * mixY;
        // Each scale moves its share of the way to the target's.
        scaleX = bone.ascaleX + (t.ascaleX - bone.ascaleX + data.offsetScaleX) * mixScaleX;
        scaleY = bone.ascaleY + (t.ascaleY - bone.ascaleY + data.offsetScaleY) * mixScaleY;
        shearY = bone.ashearY;
        if (mixShearY != 0) shearY += turn(t.ashearY - shearY + data.offsetShearY) * mixShearY;
      }
      // The x shear is passed through unchanged, as no mix covers it.
      bone.UpdateWorldTransformWith(x, y, rotation, scaleX, scaleY, bone.ashearX, shearY);
    }
    return;
  }
  const float ta = t.a, tb = t.b, tc = t.c, td = t.d;
  // A mirrored target reverses the sense of rotation, so the offsets in degrees change sign as
  // they become radians.
  const float degRadReflect = ta * td - tb * tc > 0 ? kDegRad : -kDegRad;
  const float offsetRotation = data.offsetRotation * degRadReflect, offsetShearY = data.offsetShearY * degRadReflect;
  const bool translate = mixX != 0 || mixY != 0;
  for (Bone* bp : bones) {
    Bone& bone = *bp;
    if (mixRotate != 0) {
      const float a = bone.a, b = bone.b, c = bone.c, d = bone.d;
      // In relative mode r is the target's whole world angle; in absolute mode the bone's own
      // angle is taken off, leaving the difference. Multiplying the matrix by the rotation then
      // keeps the bone's scale and shear.
      float r = std::atan2(tc, ta) + offsetRotation;
      if (!data.relative) r -= std::atan2(c, a);
      r = WrapRadians(r) * mixRotate;
      const float cosr = std::cos(r), sinr = std::sin(r);
      bone.a = cosr * a - sinr * c;
      bone.b = cosr * b - sinr * d;
      bone.c = sinr * a + cosr * c;
      bone.d = sinr * b + cosr * d;
    }
    if (translate) {
      float tx, ty;
      // The offset is a point in the target's space, so it turns and scales along with the target.
      t.LocalToWorld(data.offsetX, data.offsetY, &tx, &ty);
      if (data.relative) {
        bone.worldX += tx * mixX;
        bone.worldY += ty * mixY;
      } else {
        bone.worldX += (tx - bone.worldX) * mixX;
        bone.worldY += (ty - bone.worldY) * mixY;
      }
    }
    if (mixScaleX != 0) {
      float s;
      if (data.relative) {
        s = (std::sqrt(ta * ta + tc * tc) - 1 + data.offsetScaleX) * mixScaleX + 1;
      } else {
        // The length of the first column is the bone's world x scale. s ends up as the ratio of
        // new to old: own scale 2, target 4 and mix 0.5 give 3 / 2, and the column becomes 3 long.
        // A column of length 0 has no direction to grow in and stays as it is.
        s = std::sqrt(bone.a * bone.a + bone.c * bone.c);
        if (s != 0) s = (s + (std::sqrt(ta * ta + tc * tc) - s + data.offsetScaleX) * mixScaleX) / s;
      }
      bone.a *= s;
      bone.c *= s;
    }
    if (mixScaleY != 0) {
      float s;
      if (data.relative) {
        s = (std::sqrt(tb * tb + td * td) - 1 + data.offsetScaleY) * mixScaleY + 1;
      } else {
        s = std::sqrt(bone.b * bone.b + bone.d * bone.d);
        if (s != 0) s = (s + (std::sqrt(tb * tb + td * td) - s + data.offsetScaleY) * mixScaleY) / s;
      }
      bone.b *= s;
      bone.d *= s;
    }
    // Comes after rotation and scale because it reads the columns they have changed. Only the y
    // column is turned, and its length s is kept, so the scale just applied survives.
    if (mixShearY > 0) {
      const float b = bone.b, d = bone.d;
      const float by = std::atan2(d, b);
      float r;
      if (data.relative) {
        r = WrapRadians(std::atan2(td, tb) - std::atan2(tc, ta));
        // A quarter turn between the axes means no shear, so only the excess over it is added.
        r = by + (r - kPi / 2 + offsetShearY) * mixShearY;
      } else {
        // Compares the angle between the target's axes with the angle between the bone's, so the
        // two may have different rotations.
        r = WrapRadians(std::atan2(td, tb) - std::atan2(tc, ta) - (by - std::atan2(bone.c, bone.a)));
        r = by + (r + offsetShearY) * mixShearY;
      }
      const float s = std::sqrt(b * b + d * d);
      bone.b = std::cos(r) * s;
      bone.d = std::sin(r) * s;
    }
    // The steps above write only the world values and leave ax, arotation and the other applied
    // fields untouched, so this call must follow them all.
    bone.UpdateAppliedTransform();
  }
}

// ---------------------------------------------------------------------------
// Path constraints

PathConstraint::PathConstraint(const PathConstraintData& data, Skeleton& skeleton)
    : data(data), bones(BonesOf(data.bones, skeleton)), target(skeleton.slots[size_t(data.target->index)].get()) {
  SetToSetupPose();
}

// Position and spacing are kept raw here. Their units depend on the modes in data and are resolved
// on every update.
void PathConstraint::SetToSetupPose() {
  position = data.position;
  spacing = data.spacing;
  mixRotate = data.mixRotate;
  mixX = data.mixX;
  mixY = data.mixY;
}

namespace {

// Extends the path in a straight line before its start, along the first anchor and its handle. p
// is negative, so the point moves backwards from the anchor. Each output entry is x, y and an
// angle.
void AddBeforePosition(float p, const float* temp, size_t i, float* out, size_t o) {
  const float x1 = temp[i], y1 = temp[i + 1], dx = temp[i + 2] - x1, dy = temp[i + 3] - y1, r = std::atan2(dy, dx);
  out[o] = x1 + p * std::cos(r);
  out[o + 1] = y1 + p * std::sin(r);
  out[o + 2] = r;
}

// The counterpart past the end: the direction runs from the last handle to the last anchor, and p
// is the distance beyond it.
void AddAfterPosition(float p, const float* temp, size_t i, float* out, size_t o) {
  const float x1 = temp[i + 2], y1 = temp[i + 3], dx = x1 - temp[i], dy = y1 - temp[i + 1], r = std::atan2(dy, dx);
  out[o] = x1 + p * std::cos(r);
  out[o + 1] = y1 + p * std::sin(r);
  out[o + 2] = r;
}

void AddCurvePosition(float p, float x1, float y1, float cx1, float cy1, float cx2, float cy2, float x2, float y2,
                      float* out, size_t o, bool tangents) {
  // At the very start, or for NaN, the point is the first anchor. The angle is written even when
  // tangents is false.
  if (p < kEpsilon || std::isnan(p)) {
    out[o] = x1;
    out[o + 1] = y1;
    out[o + 2] = std::atan2(cy1 - y1, cx1 - x1);
    return;
  }
  const float tt = p * p, ttt = tt * p, u = 1 - p, uu = u * u, uuu = uu * u;
  const float ut = u * p, ut3 = ut * 3, uut3 = u * ut3, utt3 = ut3 * p;
  // The cubic Bezier point in its weighted form.
  const float x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt, y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt;
  out[o] = x;
  out[o + 1] = y;
  if (tangents) {
    // So close to the start the two points compared below nearly coincide, so the angle comes from
    // the handle instead.
    if (p < 0.001f) {
      out[o + 2] = std::atan2(cy1 - y1, cx1 - x1);
    } else {
      // The quadratic point of the first three control points lies on the tangent through the
      // curve point, so the direction between them is the tangent's.
      out[o + 2] = std::atan2(y - (y1 * uu + cy1 * ut * 2 + cy2 * tt), x - (x1 * uu + cx1 * ut * 2 + cx2 * tt));
    }
  }
}

}  // namespace

// Fills m_positions with x, y and angle for each entry of m_spaces, which Update must have filled
// first. The result refers to the member buffer and is overwritten by the next call.
const std::vector<float>& PathConstraint::ComputeWorldPositions(const PathAttachment& path, size_t spacesCount,
                                                                bool tangents) {
  const Slot& t = *target;
  float pos = position;
  std::vector<float>& out = m_positions;
  // The two extra floats let Update read one x and y past the last point in tangent mode, where
  // there is one point per bone.
  out.assign(spacesCount * 3 + 2, 0.0f);
  const bool closed = path.closed;
  size_t verticesLength = path.WorldVerticesLength();
  size_t curveCount = verticesLength / 6;
  // Markers from the top of the size_t range, which can't equal a real curve index. They let world
  // hold its vertices while successive points stay in the same place.
  const size_t kNone = size_t(-1), kBefore = size_t(-2), kAfter = size_t(-3);
  size_t prevCurve = kNone;
  float multiplierBase = 1;
  if (!path.constantSpeed) {
    const std::vector<float>& lengths = path.lengths;
    // In this branch curveCount is the index of the last curve, not a count. With 24 floats, a
    // closed path has four curves and gets 3, an open one has three and gets 2.
    curveCount -= closed ? 1 : 2;
    const float pathLength = lengths[curveCount];
    if (data.positionMode == PositionMode::Percent) pos *= pathLength;
    switch (data.spacingMode) {
      case SpacingMode::Percent: multiplierBase = pathLength; break;
      // Here the spaces are shares whose sum is tied to the number of points, so each unit is
      // worth one point's part of the path.
      case SpacingMode::Proportional: multiplierBase = pathLength / float(spacesCount); break;
      default: break;
    }
    m_world.assign(8, 0.0f);
    float* world = m_world.data();
    for (size_t i = 0, o = 0, curve = 0; i < spacesCount; ++i, o += 3) {
      const float space = m_spaces[i] * multiplierBase;
      pos += space;
      float p = pos;
      if (closed) {
        // fmod keeps the sign of its input, so a negative position needs one path length added.
        // Wrapping can also return to an earlier curve, so the search starts again from 0.
        p = std::fmod(p, pathLength);
        if (p < 0) p += pathLength;
        curve = 0;
      } else if (p < 0) {
        if (prevCurve != kBefore) {
          prevCurve = kBefore;
          // Each anchor takes six floats, with the anchor itself between its two handles. Starting
          // at 2 skips the first handle and loads the first anchor and the handle after it.
          path.ComputeWorldVertices(t, 2, 4, world, 0, 2);
        }
        AddBeforePosition(p, world, 0, out.data(), o);
        continue;
      } else if (p > pathLength) {
        if (prevCurve != kAfter) {
          prevCurve = kAfter;
          path.ComputeWorldVertices(t, verticesLength - 6, 4, world, 0, 2);
        }
        AddAfterPosition(p - pathLength, world, 0, out.data(), o);
        continue;
      }
      // The curve holding the position.
      for (;; ++curve) {
        const float length = lengths[curve];
        // The lengths are running totals. The second test stops at the last curve even if p is
        // still larger.
        if (p > length && curve < curveCount) continue;
        if (curve == 0) {
          p = length != 0 ? p / length : 0;
        } else {
          const float prev = lengths[curve - 1];
          // Turns the distance into a share of this curve: with totals 50 and 120, a position of
          // 85 gives 35 / 70 = 0.5. A curve without length gives 0.
          p = length != prev ? (p - prev) / (length - prev) : 0;
        }
        break;
      }
      if (curve != prevCurve) {
        prevCurve = curve;
        // The closing curve wraps around the vertex list: the last anchor and its handle come from
        // the end, the other handle and the first anchor from the start.
        if (closed && curve == curveCount) {
          path.ComputeWorldVertices(t, verticesLength - 4, 4, world, 0, 2);
          path.ComputeWorldVertices(t, 0, 4, world, 4, 2);
        } else {
          path.ComputeWorldVertices(t, curve * 6 + 2, 8, world, 0, 2);
        }
      }
      // The angle is also needed where two points coincide, as no direction can be taken between
      // them.
      AddCurvePosition(p, world[0], world[1], world[2], world[3], world[4], world[5], world[6], world[7], out.data(), o,
                       tangents || (i > 0 && space < kEpsilon));
    }
    return out;
  }
  // Constant speed: the world vertices of the whole path, then each curve's
  // length measured in four steps and each step's in ten.
  if (closed) {
    // The array starts at the first anchor, so that anchor's leading handle moves to the end and
    // the anchor is repeated to close the loop. For 24 floats, 22 are copied, then 2, then the
    // repeated 2.
    verticesLength += 2;
    m_world.assign(verticesLength, 0.0f);
    path.ComputeWorldVertices(t, 2, verticesLength - 4, m_world.data(), 0, 2);
    path.ComputeWorldVertices(t, 0, 2, m_world.data(), verticesLength - 4, 2);
    m_world[verticesLength - 2] = m_world[0];
    m_world[verticesLength - 1] = m_world[1];
  } else {
    // Without the closing curve there is one curve fewer than anchors, and the outer handles at
    // both ends are left out.
    --curveCount;
    verticesLength -= 4;
    m_world.assign(verticesLength, 0.0f);
    path.ComputeWorldVertices(t, 2, verticesLength, m_world.data(), 0, 2);
  }
  const float* world = m_world.data();
  m_curves.assign(curveCount, 0.0f);
  float pathLength = 0;
  float x1 = world[0], y1 = world[1], cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0, x2 = 0, y2 = 0;
  float tmpx, tmpy, dddfx, dddfy, ddfx, ddfy, dfx, dfy;
  for (size_t i = 0, w = 2; i < curveCount; ++i, w += 6) {
    cx1 = world[w], cy1 = world[w + 1], cx2 = world[w + 2], cy2 = world[w + 3], x2 = world[w + 4], y2 = world[w + 5];
    // Forward differences for steps of a quarter: 0.1875 is 3 / 16 and 0.09375 is 6 / 64. After
    // this setup each further step along the cubic takes only additions.
    tmpx = (x1 - cx1 * 2 + cx2) * 0.1875f;
    tmpy = (y1 - cy1 * 2 + cy2) * 0.1875f;
    dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.09375f;
    dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.09375f;
    ddfx = tmpx * 2 + dddfx;
    ddfy = tmpy * 2 + dddfy;
    dfx = (cx1 - x1) * 0.75f + tmpx + dddfx * 0.16666667f;
    dfy = (cy1 - y1) * 0.75f + tmpy + dddfy * 0.16666667f;
    pathLength += std::sqrt(dfx * dfx + dfy * dfy);
    dfx += ddfx;
    dfy += ddfy;
    ddfx += dddfx;
    ddfy += dddfy;
    pathLength += std::sqrt(dfx * dfx + dfy * dfy);
    dfx += ddfx;
    dfy += ddfy;
    pathLength += std::sqrt(dfx * dfx + dfy * dfy);
    dfx += ddfx + dddfx;
    dfy += ddfy + dddfy;
    pathLength += std::sqrt(dfx * dfx + dfy * dfy);
    // Running total up to the end of this curve, which the search below relies on.
    m_curves[i] = pathLength;
    x1 = x2;
    y1 = y2;
  }
  // Must wait until the whole length is known, as must the spacing factor.
  if (data.positionMode == PositionMode::Percent) pos *= pathLength;
  switch (data.spacingMode) {
    case SpacingMode::Percent: multiplierBase = pathLength; break;
    case SpacingMode::Proportional: multiplierBase = pathLength / float(spacesCount); break;
    default: break;
  }
  float curveLength = 0;
  for (size_t i = 0, o = 0, curve = 0, segment = 0; i < spacesCount; ++i, o += 3) {
    const float space = m_spaces[i] * multiplierBase;
    pos += space;
    float p = pos;
    if (closed) {
      p = std::fmod(p, pathLength);
      if (p < 0) p += pathLength;
      curve = 0;
    } else if (p < 0) {
      AddBeforePosition(p, world, 0, out.data(), o);
      continue;
    } else if (p > pathLength) {
      AddAfterPosition(p - pathLength, world, verticesLength - 4, out.data(), o);
      continue;
    }
    // The same search as above, but curveCount is a real count in this branch, hence the + 1.
    for (;; ++curve) {
      const float length = m_curves[curve];
      if (p > length && curve + 1 < curveCount) continue;
      if (curve == 0) {
        p = length != 0 ? p / length : 0;
      } else {
        const float prev = m_curves[curve - 1];
        p = length != prev ? (p - prev) / (length - prev) : 0;
      }
      break;
    }
    if (curve != prevCurve) {
      prevCurve = curve;
      const size_t ii = curve * 6;
      x1 = world[ii], y1 = world[ii + 1], cx1 = world[ii + 2], cy1 = world[ii + 3];
      cx2 = world[ii + 4], cy2 = world[ii + 5], x2 = world[ii + 6], y2 = world[ii + 7];
      // The same forward differences with a step of a tenth: 3 / 100, 6 / 1000 and 3 / 10.
      tmpx = (x1 - cx1 * 2 + cx2) * 0.03f;
      tmpy = (y1 - cy1 * 2 + cy2) * 0.03f;
      dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.006f;
      dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.006f;
      ddfx = tmpx * 2 + dddfx;
      ddfy = tmpy * 2 + dddfy;
      dfx = (cx1 - x1) * 0.3f + tmpx + dddfx * 0.16666667f;
      dfy = (cy1 - y1) * 0.3f + tmpy + dddfy * 0.16666667f;
      curveLength = std::sqrt(dfx * dfx + dfy * dfy);
      m_segments[0] = curveLength;
      for (size_t k = 1; k < 8; ++k) {
        dfx += ddfx;
        dfy += ddfy;
        ddfx += dddfx;
        ddfy += dddfy;
        curveLength += std::sqrt(dfx * dfx + dfy * dfy);
        m_segments[k] = curveLength;
      }
      dfx += ddfx;
      dfy += ddfy;
      curveLength += std::sqrt(dfx * dfx + dfy * dfy);
      m_segments[8] = curveLength;
      dfx += ddfx + dddfx;
      dfy += ddfy + dddfy;
      curveLength += std::sqrt(dfx * dfx + dfy * dfy);
      m_segments[9] = curveLength;
      segment = 0;
    }
    // Weighted by the lengths of the curve's ten steps.
    p *= curveLength;
    for (;; ++segment) {
      const float length = m_segments[segment];
      if (p > length && segment < 9) continue;
      if (segment == 0) {
        p = length != 0 ? p / length : 0;
      } else {
        const float prev = m_segments[segment - 1];
        // Segment number plus the share of that segment, so halfway through segment 3 is 3.5. The
        // factor 0.1 below makes it the curve parameter 0.35, which evens out the speed along the
        // curve.
        p = float(segment) + (length != prev ? (p - prev) / (length - prev) : 0);
      }
      break;
    }
    AddCurvePosition(p * 0.1f, x1, y1, cx1, cy1, cx2, cy2, x2, y2, out.data(), o,
                     tangents || (i > 0 && space < kEpsilon));
  }
  return out;
}

// Runs in three stages: fill m_spaces with the gap before each point, turn them into points on the
// path, then move, scale and turn the bones in list order.
void PathConstraint::Update() {
  const Attachment* attachment = target->GetAttachment();
  // The type test must come before the cast below, since a slot can hold another kind of
  // attachment or none.
  if (!attachment || attachment->type != AttachmentType::Path) return;
  if (mixRotate == 0 && mixX == 0 && mixY == 0) return;
  const auto& path = static_cast<const PathAttachment&>(*attachment);
  const bool tangents = data.rotateMode == RotateMode::Tangent, scale = data.rotateMode == RotateMode::ChainScale;
  // Tangent mode needs only a point per bone. The chain modes aim each bone at the next point, so
  // they need one more at the end.
  const size_t boneCount = bones.size(), spacesCount = tangents ? boneCount : boneCount + 1;
  m_spaces.assign(spacesCount, 0.0f);
  if (scale) m_lengths.assign(boneCount, 0.0f);
  const auto boneLength = [](const Bone& bone) {
    // The bone's present length in world space, from its x axis only.
    const float setupLength = bone.data.length, x = setupLength * bone.a, y = setupLength * bone.c;
    return std::sqrt(x * x + y * y);
  };
  switch (data.spacingMode) {
    case SpacingMode::Percent:
      if (scale) {
        for (size_t i = 0; i + 1 < spacesCount; ++i) {
          m_lengths[i] = bones[i]->data.length < kEpsilon ? 0 : boneLength(*bones[i]);
        }
      }
      for (size_t i = 1; i < spacesCount; ++i) m_spaces[i] = spacing;
      break;
    case SpacingMode::Proportional: {
      float sum = 0;
      for (size_t i = 0; i + 1 < spacesCount;) {
        const Bone& bone = *bones[i];
        if (bone.data.length < kEpsilon) {
          if (scale) m_lengths[i] = 0;
          // The gap after bone i is stored at i + 1, since entry 0 stays 0 and the first point
          // sits at position itself.
          m_spaces[++i] = spacing;
        } else {
          const float length = boneLength(bone);
          if (scale) m_lengths[i] = length;
          m_spaces[++i] = length;
          sum += length;
        }
      }
      if (sum > 0) {
        // Scales the gaps to add up to spacesCount * spacing when no bone has zero length. World
        // lengths 30 and 10 in a chain with spacing 1 give 3 / 40, so gaps of 2.25 and 0.75.
        // Multiplied by a third of a path 100 long, they become 75 and 25.
        sum = float(spacesCount) / sum * spacing;
        for (size_t i = 1; i < spacesCount; ++i) m_spaces[i] *= sum;
      }
      break;
    }
    default: {
      const bool lengthSpacing = data.spacingMode == SpacingMode::Length;
      for (size_t i = 0; i + 1 < spacesCount;) {
        const Bone& bone = *bones[i];
        const float setupLength = bone.data.length;
        if (setupLength < kEpsilon) {
          if (scale) m_lengths[i] = 0;
          m_spaces[++i] = spacing;
        } else {
          const float length = boneLength(bone);
          if (scale) m_lengths[i] = length;
          // Multiplying by length / setupLength carries the bone's world scale over to the gap. In
          // length mode the bone's setup length is part of the gap, otherwise spacing alone is.
          m_spaces[++i] = (lengthSpacing ? setupLength + spacing : spacing) * length / setupLength;
        }
      }
    }
  }
  const std::vector<float>& positions = ComputeWorldPositions(path, spacesCount, tangents);
  float boneX = positions[0], boneY = positions[1], offsetRotation = data.offsetRotation;
  bool tip;
  if (offsetRotation == 0) {
    // Only plain chain mode without an offset starts the next bone from the tip of this one. With
    // an offset the bone doesn't point along the path, so each starts at its path point.
    tip = data.rotateMode == RotateMode::Chain;
  } else {
    tip = false;
    const Bone& p = target->bone;
    offsetRotation *= p.a * p.d - p.b * p.c > 0 ? kDegRad : -kDegRad;
  }
  for (size_t i = 0, p = 3; i < boneCount; ++i, p += 3) {
    Bone& bone = *bones[i];
    bone.worldX += (boneX - bone.worldX) * mixX;
    bone.worldY += (boneY - bone.worldY) * mixY;
    const float x = positions[p], y = positions[p + 1], dx = x - boneX, dy = y - boneY;
    if (scale) {
      const float length = m_lengths[i];
      if (length >= kEpsilon) {
        // Stretches the x axis so the bone spans the gap to the next point, by the share
        // mixRotate: gap 60, length 40 and mix 0.5 give 1.25.
        const float s = (std::sqrt(dx * dx + dy * dy) / length - 1) * mixRotate + 1;
        bone.a *= s;
        bone.c *= s;
      }
    }
    boneX = x;
    boneY = y;
    if (mixRotate > 0) {
      // Read after the scaling above, so the rotation keeps the new length.
      const float a = bone.a, b = bone.b, c = bone.c, d = bone.d;
      float r;
      if (tangents) {
        // The angle stored with this bone's own point, as p already refers to the next one.
        r = positions[p - 1];
      } else if (m_spaces[i + 1] < kEpsilon) {
        // The points coincide, so dx and dy give no direction. The tangent stored with the next
        // point is used instead.
        r = positions[p + 2];
      } else {
        r = std::atan2(dy, dx);
      }
      r -= std::atan2(c, a);
      if (tip) {
        const float cosr = std::cos(r), sinr = std::sin(r), length = bone.data.length;
        // Moves the next bone's start from its path point toward this bone's rotated tip. At full
        // mix the dx terms cancel and it lies exactly one bone length from the start used here,
        // which keeps the chain joined where the path curves.
        boneX += (length * (cosr * a - sinr * c) - dx) * mixRotate;
        boneY += (length * (sinr * a + cosr * c) - dy) * mixRotate;
      } else {
        r += offsetRotation;
      }
      r = WrapRadians(r) * mixRotate;
      const float cosr = std::cos(r), sinr = std::sin(r);
      bone.a = cosr * a - sinr * c;
      bone.b = cosr * b - sinr * d;
      bone.c = sinr * a + cosr * c;
      bone.d = sinr * b + cosr * d;
    }
    bone.UpdateAppliedTransform();
  }
}

}  // namespace skeletal
