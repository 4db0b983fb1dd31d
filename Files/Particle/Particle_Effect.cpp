// The effect presets: twelve ready-made effects (explosions, rings, flares,
// puffs, stars, sparks, clouds, rain and snow) spawned as ordinary particles
// of preset types in two persistent internal systems (below and above the
// room's instances) or in a layer's own effect system.
//
// Lifetimes are divided and speeds multiplied by a speed factor, so an effect
// lasts the same real time at any game speed above 30 frames a second.
#include <cmath>

#include "Base/Base_Random.h"
#include "Particle/Particle_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Time/Time_Frame.h"

// -1 means not made yet. Effect_EnsureSystems stores the ids, and the effect built-ins test for -1
// before they pass one on.
int32_t g_EffectSystemBelow = -1;
int32_t g_EffectSystemAbove = -1;
// While this is true the ids in s_presets are taken as valid. Once it is false, the next effect
// creates a new set of 35 types.
bool g_EffectPresetsMade = false;

namespace particle_effect {
namespace {

// 6 for kind 0, 27 for the nine kinds from 1 to 9, and one each for kinds 10 and 11. It must cover
// the last start in kFirstPreset.
constexpr int kPresetCount = 35;
// The first preset type of each kind: kind 0 has two per size (A, B), kinds
// 1 to 9 one per size (kind 3 uses its first for every size), kinds 10 and
// 11 one each.
constexpr int kFirstPreset[12] = {0, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 34};

// Particle type ids, filled once by Effect_EnsureSystems. The effect functions write a preset's
// settings again at each call, so they follow the current speed factor.
int32_t s_presets[kPresetCount] = {};

// 0 small, 1 medium, 2 large.
int SizeIndex(int32_t size) { return size == 0 ? 0 : size == 2 ? 2 : 1; }

// Halves go to the even neighbour in the default rounding mode: 12.5 becomes 12 and 13.5 becomes
// 14.
int32_t Nearest(float v) { return int32_t(std::nearbyint(v)); }

// The factor e is at most 1, so dividing lengthens the life in steps: 10 to 15 with a factor of
// 0.5 becomes 20 to 30.
void SetLife(int32_t type, float a, float b, float e) { ParticleType_SetLife(type, Nearest(a / e), Nearest(b / e)); }

void SetSize(int32_t type, float min, float max, float incr) { ParticleType_SetSize(type, min, max, incr, 0); }

// The middle value is the mean of the ends, which makes the fade a straight line: 0.6 to 0 is
// stored as 0.6, 0.3, 0.
void SetAlphaRamp(int32_t type, float a, float b) { ParticleType_SetAlpha3(type, a, (a + b) / 2, b); }

void Emit(int32_t system, int32_t type, float x, float y, uint32_t colour, int32_t count) {
  ParticleSystem_CreateParticlesColour(system, x, y, type, colour, count);
}

// Two types make the effect: 20 fragments in the caller's colour that fly out in all directions,
// and one puff in colour 0 that is given no speed here, grows faster and starts more opaque.
void Explosion(int32_t system, float x, float y, int s, uint32_t colour, float e) {
  static const float kSize[3] = {0.1f, 0.3f, 0.4f};
  static const float kIncrA[3] = {0.05f, 0.1f, 0.2f};
  static const float kSpeed[3] = {2, 4, 7};
  static const float kSpeedIncr[3] = {-0.1f, -0.18f, -0.2f};
  static const float kLife[3][2] = {{10, 15}, {12, 17}, {15, 20}};
  static const float kIncrB[3] = {0.1f, 0.2f, 0.4f};
  // Kind 0 keeps two presets per size, so size 1 uses slots 2 and 3.
  const int32_t a = s_presets[kFirstPreset[0] + 2 * s];
  const int32_t b = s_presets[kFirstPreset[0] + 2 * s + 1];
  ParticleType_SetShape(a, 10);
  ParticleType_SetOrientation(a, 0, 360, 0, 0, false);
  ParticleType_SetDirection(a, 0, 360, 0, 0);
  SetAlphaRamp(a, 0.6f, 0);
  SetSize(a, kSize[s], kSize[s], kIncrA[s] * e);
  ParticleType_SetSpeed(a, kSpeed[s] * e, kSpeed[s] * e, kSpeedIncr[s] * e, 0);
  SetLife(a, kLife[s][0], kLife[s][1], e);
  ParticleType_SetShape(b, 10);
  ParticleType_SetOrientation(b, 0, 360, 0, 0, false);
  SetAlphaRamp(b, 0.8f, 0);
  // The puff takes the fragments' longest life for both limits, so it does not vanish before the
  // last of them.
  SetLife(b, kLife[s][1], kLife[s][1], e);
  SetSize(b, kSize[s], kSize[s], kIncrB[s] * e);
  Emit(system, a, x, y, colour, 20);
  Emit(system, b, x, y, 0, 1);
}

// One particle starts at size 0 and grows. The table rows belong to kinds 1 and 2, hence kind - 1:
// a medium ring of kind 1 grows 0.25 a step at factor 1.
void Ring(int32_t system, int kind, float x, float y, int s, uint32_t colour, float e) {
  static const float kIncr[2][3] = {{0.15f, 0.25f, 0.4f}, {0.2f, 0.35f, 0.6f}};
  static const float kLife[3][2] = {{10, 12}, {13, 15}, {18, 20}};
  const int32_t t = s_presets[kFirstPreset[kind] + s];
  ParticleType_SetShape(t, 6);
  SetAlphaRamp(t, 1, 0);
  SetSize(t, 0, 0, kIncr[kind - 1][s] * e);
  // Kind 2 is squashed to half height, which turns the ring into a flat ellipse.
  if (kind == 2) ParticleType_SetScale(t, 1, 0.5f);
  SetLife(t, kLife[s][0], kLife[s][1], e);
  Emit(system, t, x, y, colour, 1);
}

void Flares(int32_t system, float x, float y, int s, uint32_t colour, float e) {
  static const float kSpeed[3] = {3, 6, 8};
  static const float kLife[3][2] = {{15, 25}, {20, 30}, {30, 40}};
  static const float kGravity[3] = {0.1f, 0.15f, 0.17f};
  static const int32_t kCount[3] = {75, 150, 250};
  // One preset serves all three sizes, so a call with another size rewrites the same type. The
  // sizes differ in speed, life, gravity and count.
  const int32_t t = s_presets[kFirstPreset[3]];
  ParticleType_SetShape(t, 8);
  SetSize(t, 0.1f, 0.2f, 0);
  ParticleType_SetDirection(t, 0, 360, 0, 0);
  SetAlphaRamp(t, 1, 0.4f);
  ParticleType_SetSpeed(t, 0.5f * e, kSpeed[s] * e, 0, 0);
  SetLife(t, kLife[s][0], kLife[s][1], e);
  // Direction 270 is downward, so the flares spread in all directions and then fall.
  ParticleType_SetGravity(t, kGravity[s] * e, 270);
  Emit(system, t, x, y, colour, kCount[s]);
}

// Kinds 4 and 5 share everything but the motion: only kind 5 is given a direction, straight up at
// 90, and a speed.
void Puffs(int32_t system, int kind, float x, float y, int s, uint32_t colour, float e) {
  static const float kSize[3][2] = {{0.2f, 0.4f}, {0.4f, 0.7f}, {0.4f, 1.0f}};
  static const float kLife[3] = {25, 30, 50};
  static const float kSpeed[3][2] = {{3, 4}, {5, 6}, {6, 7}};
  static const int32_t kCount[3] = {6, 11, 16};
  static const int32_t kSpread[3] = {10, 30, 60};
  const int32_t t = s_presets[kFirstPreset[kind] + s];
  ParticleType_SetShape(t, 10);
  SetAlphaRamp(t, 0.4f, 0);
  SetSize(t, kSize[s][0], kSize[s][1], -0.01f * e);
  SetLife(t, kLife[s], kLife[s], e);
  if (kind == 5) {
    ParticleType_SetDirection(t, 90, 90, 0, 0);
    ParticleType_SetSpeed(t, kSpeed[s][0] * e, kSpeed[s][1] * e, 0, 0);
  }
  const int32_t n = kSpread[s];
  for (int32_t i = 0; i < kCount[s]; ++i) {
    // The vertical offset is drawn before the horizontal one. Swapping the two lines would change
    // the picture that a given random seed produces.
    const int32_t dy = int32_t(Random_Int(n));
    const int32_t dx = int32_t(Random_Int(n));
    // Taking off half the spread centres the square on the point: with a spread of 30, an offset
    // of 0 lands 15 left of x.
    Emit(system, t, x - float(n / 2) + float(dx), y - float(n / 2) + float(dy), colour, 1);
  }
}

void Single(int32_t system, int kind, float x, float y, int s, uint32_t colour, float e) {
  static const float kSize[3][2] = {{0.4f, 0.4f}, {0.75f, 0.75f}, {1.2f, 1.2f}};
  static const float kIncr[3] = {-0.02f, -0.03f, -0.04f};
  static const float kLife[3] = {20, 25, 30};
  static const int32_t kShape[3] = {4, 9, 8};
  const int32_t t = s_presets[kFirstPreset[kind] + s];
  // Kinds 6, 7 and 8 map to shapes 4, 9 and 8, so this function must not be called with another
  // kind.
  ParticleType_SetShape(t, kShape[kind - 6]);
  ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
  // The small star's range runs from 0.4 down to 0.3.
  const float max = kind == 6 && s == 0 ? 0.3f : kSize[s][1];
  SetSize(t, kSize[s][0], max, kIncr[s] * e);
  SetLife(t, kLife[s], kLife[s], e);
  Emit(system, t, x, y, colour, 1);
}

void Cloud(int32_t system, float x, float y, int s, uint32_t colour, float e) {
  static const float kSize[3] = {2, 4, 8};
  const int32_t t = s_presets[kFirstPreset[9] + s];
  ParticleType_SetShape(t, 10);
  SetSize(t, kSize[s], kSize[s], 0);
  ParticleType_SetScale(t, 1, 0.5f);
  // The opacity rises from 0 to 0.3 and falls back to 0, so the cloud fades in as well as out.
  ParticleType_SetAlpha3(t, 0, 0.3f, 0);
  SetLife(t, 100, 100, e);
  Emit(system, t, x, y, colour, 1);
}

void Weather(int32_t system, int kind, int s, uint32_t colour, float e) {
  // The room gives both the width to spread over and the height that sets the lifetime. Without a
  // current room nothing is spawned. The effect's own x and y play no part.
  CRoom* room = g_CurrentRoom;
  if (!room) return;
  const float width = float(room->m_width), height = float(room->m_height);
  const int32_t t = s_presets[kFirstPreset[kind]];
  int32_t count;
  float xshift;
  if (kind == 10) {
    static const int32_t kCount[3] = {2, 5, 9};
    ParticleType_SetShape(t, 3);
    SetSize(t, 0.2f, 0.3f, 0);
    // The relative flag adds the direction of movement to the drawn angle, so the line shape lies
    // along its path.
    ParticleType_SetOrientation(t, 0, 0, 0, 0, true);
    ParticleType_SetSpeed(t, 7 * e, 7 * e, 0, 0);
    ParticleType_SetDirection(t, 260, 260, 0, 0);
    ParticleType_SetAlpha1(t, 0.4f);
    // Life follows the room height so that drops can cross it: a height of 1000 gives 200 steps at
    // speed 7, or 1400 pixels. With a factor of 0.5 it is 400 steps at 3.5, the same distance.
    SetLife(t, 0.2f * height, 0.2f * height, e);
    count = kCount[s];
    xshift = 0;
  } else {
    static const int32_t kCount[3] = {1, 3, 7};
    ParticleType_SetShape(t, 13);
    SetSize(t, 0.1f, 0.25f, 0);
    ParticleType_SetAlpha1(t, 0.6f);
    ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
    ParticleType_SetSpeed(t, 2.5f * e, 3 * e, 0, 0);
    ParticleType_SetDirection(t, 240, 300, 0, 20);
    SetLife(t, 0.5f * height, 0.5f * height, e);
    count = kCount[s];
    xshift = 60;
  }
  for (int32_t i = 0; i < count; ++i) {
    // The spread is 1.2 room widths, moved left by 60 for snow: in a room 1000 wide a random value
    // of 0.5 gives 600 for rain and 540 for snow.
    const float x = float(double(width) * Random_Real(1.0) * 1.2) - xshift;
    // A random value of 10 gives -20, so particles start above the top edge and drift into view.
    const float y = float(Random_Real(20) - 30);
    Emit(system, t, x, y, colour, 1);
  }
}

}  // namespace
}  // namespace particle_effect

using namespace particle_effect;

float Effect_SpeedFactor() {
  const int32_t f = Run_GetGameSpeed();
  const int32_t m = Run_GetFPS();
  // Also keeps zero out of the divisions below. At or below 30 on either figure the presets run
  // unscaled.
  if (f <= 30 || m <= 30) return 1.0f;
  // While the measured rate is near the set speed, the set speed is used, which keeps the factor
  // steady: 60 set and 55 measured give 0.5. With 60 set and 40 measured the ratio is 1.5, and the
  // measured rate gives 0.75.
  if (float(f) / float(m) < 1.2f) return 30.0f / float(f);
  return 30.0f / float(m);
}

// Each system is tested by itself, so one that was destroyed is made again without touching the
// other. The preset types have their own flag and are not made again with it.
void Effect_EnsureSystems() {
  if (!ParticleSystem_Exists(g_EffectSystemBelow)) {
    g_EffectSystemBelow = ParticleSystem_CreateOnLayer(-1, true);
    ParticleSystem_SetDepth(g_EffectSystemBelow, 50);
  }
  if (!ParticleSystem_Exists(g_EffectSystemAbove)) {
    g_EffectSystemAbove = ParticleSystem_CreateOnLayer(-1, true);
    ParticleSystem_SetDepth(g_EffectSystemAbove, -15000);
  }
  if (g_EffectPresetsMade) return;
  g_EffectPresetsMade = true;
  for (int32_t& t : s_presets) t = ParticleType_Create();
}

void Effect_Create(int32_t system, int32_t kind, float x, float y, int32_t size, uint32_t colour) {
  // Runs before the switch because the presets must exist by then. The system id was passed by
  // value, so a caller that uses an internal system must have it made before this call.
  Effect_EnsureSystems();
  const float e = Effect_SpeedFactor();
  const int s = SizeIndex(size);
  switch (kind) {
    case 0: Explosion(system, x, y, s, colour, e); break;
    case 1:
    case 2: Ring(system, kind, x, y, s, colour, e); break;
    case 3: Flares(system, x, y, s, colour, e); break;
    case 4:
    case 5: Puffs(system, kind, x, y, s, colour, e); break;
    case 6:
    case 7:
    case 8: Single(system, kind, x, y, s, colour, e); break;
    case 9: Cloud(system, x, y, s, colour, e); break;
    case 10:
    case 11: Weather(system, kind, s, colour, e); break;
    // An unknown kind spawns nothing, though the systems and presets now exist.
    default: break;
  }
}

// Empties the two internal systems but keeps them. Effect systems that belong to layers are not
// touched.
void Effect_Clear() {
  ParticleSystem_ClearParticles(g_EffectSystemBelow);
  ParticleSystem_ClearParticles(g_EffectSystemAbove);
}
