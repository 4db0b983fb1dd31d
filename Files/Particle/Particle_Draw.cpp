// Particle drawing and the built-in shape textures.
//
// A particle is one textured quad: a frame of its type's sprite, a game image
// that replaces a shape (an embedded image named after it), or one of the 14
// built-in 64 x 64 shapes, whose six vertices go straight to the vertex
// builder so that a system of shape particles batches into few draws.
#include <cmath>
#include <cstring>

#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Quad.h"
#include "Draw/Draw_Texture.h"
#include "MemoryManager/MemoryManager.h"
#include "Particle/Particle_Main.h"
#include "Draw/Draw_EmbeddedImage.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Sprite/Sprite_Class.h"
#include "Time/Time_Frame.h"

namespace particle_draw {
namespace {

constexpr int kShapeCount = 14;
constexpr int kShapeTextureCount = kShapeCount + 1;  // the shapes, then white
constexpr int kShapeSize = 64;
constexpr int kWorldMatrix = 2;
// Blend states saved around additive particles: source and destination
// factors of colour and alpha.
constexpr int kBlendStates[4] = {6, 7, 34, 35};

// The index in this list is the shape number that a type stores, so the order is fixed: the effect
// presets ask for 10 and mean "pt_shape_explosion", 13 and mean "pt_shape_snow".
const char* const kShapeNames[kShapeCount] = {
    "pt_shape_pixel",  "pt_shape_disk",  "pt_shape_square",    "pt_shape_line",  "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring",  "pt_shape_sphere",    "pt_shape_flare", "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow",
};

// Slot n holds embedded image n + 1, and slot 14 the white square. A slot may be null, and a
// particle whose shape has no texture is then not drawn.
D3DTexture* s_shapeTextures[kShapeTextureCount] = {};
// Borrowed pointers to texture page entries, not freed here. A non-null entry wins over the
// built-in texture of the same shape number.
const TexturePageEntry* s_shapeOverrides[kShapeCount] = {};

// DrawShape writes this struct straight into the vertex builder's memory, so field order and size
// must match eVertexFormat_TexColour: 8 bytes of texture position, 4 of colour, 12 of room
// position.
struct ShapeVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(ShapeVertex) == 24);

void FreeShapeTextures() {
  // Clearing each slot after the free lets this run again, or before anything was made, without
  // freeing a texture twice.
  for (D3DTexture*& t : s_shapeTextures) {
    if (t) GR_Texture_Free(t);
    t = nullptr;
  }
}

// Six vertices of a shape quad centred on the draw position truncated to
// whole pixels.
void DrawShape(D3DTexture* texture, float x, float y, float xs, float ys, float angleDegrees, uint32_t colour,
               float alpha) {
  // The six vertices are written directly into the memory the builder hands out. When it gives
  // none, the quad is dropped.
  auto* v = reinterpret_cast<ShapeVertex*>(VertexBuilder_AllocVerts(ePrim_TriangleList, texture,
                                                                     eVertexFormat_TexColour, 6));
  if (!v) return;
  // Truncation goes toward zero: 10.7 becomes 10 and -3.7 becomes -3. The corner offsets added
  // later keep their fractions.
  const float cx = std::trunc(x), cy = std::trunc(y);
  const float hw = 32.0f * xs, hh = 32.0f * ys;
  float dx[4] = {-hw, hw, hw, -hw};
  float dy[4] = {-hh, -hh, hh, hh};
  // Angles closer to zero than 0.0001 degrees skip the sine and cosine, and the corners stay
  // exactly axis-aligned.
  if (!(std::fabs(angleDegrees) < 0.0001f)) {
    const float a = angleDegrees * 0.017453292f;
    const float c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < 4; ++i) {
      // A positive angle turns from +x toward smaller y: at 90 degrees the offset (32, 0) becomes
      // (0, -32). Both results need the old dx and dy, hence the two temporaries.
      const float rx = dx[i] * c + dy[i] * s;
      const float ry = -dx[i] * s + dy[i] * c;
      dx[i] = rx;
      dy[i] = ry;
    }
  }
  const uint32_t* quad = GR_GetQuadColours(colour, alpha);
  const uint32_t colours[4] = {quad[0], quad[1], quad[2], quad[3]};
  const float z = Graphics_GetDrawDepth();
  // Two triangles, 0-1-2 and 2-3-0, share the diagonal. The same corner number picks position,
  // texture coordinate and colour, so the four arrays must keep one corner order.
  const int corner[6] = {0, 1, 2, 2, 3, 0};
  const float us[4] = {0, 1, 1, 0};
  const float vs[4] = {0, 0, 1, 1};
  for (int i = 0; i < 6; ++i) {
    const int k = corner[i];
    v[i] = ShapeVertex{us[k], vs[k], colours[k], cx + dx[k], cy + dy[k], z};
  }
}

}  // namespace
}  // namespace particle_draw

using namespace particle_draw;

void Particle_CreateShapeTextures() {
  // Freeing first keeps a repeated call from losing the textures of the call before. The embedded
  // images are numbered from 1, the slots from 0.
  FreeShapeTextures();
  for (int n = 1; n <= kShapeCount; ++n) s_shapeTextures[n - 1] = EmbeddedImage_Get(n);
  // A white square: the "RAW " header (magic, width, height, 0), then opaque
  // white pixels. The texture record owns the block.
  const size_t pixels = size_t(kShapeSize) * kShapeSize * 4;
  auto* image = static_cast<uint8_t*>(MemoryManager_Alloc(16 + pixels, __FILE__, __LINE__, false));
  // Without memory the white slot stays null, while the 14 shapes fetched above remain usable.
  if (!image) return;
  const uint32_t header[4] = {0x20574152u, uint32_t(kShapeSize), uint32_t(kShapeSize), 0};  // "RAW "
  std::memcpy(image, header, sizeof header);
  std::memset(image + 16, 0xFF, pixels);
  TextureInfo info{};
  s_shapeTextures[kShapeCount] = GR_Texture_CreateFromImage(image, int32_t(16 + pixels), &info, false);
  // The block changes owner only when the texture was created; after a failure it still belongs to
  // this function and must be freed here.
  if (!s_shapeTextures[kShapeCount]) MemoryManager_Free(image);
}

void Particle_FreeShapeTextures() { FreeShapeTextures(); }

void Particle_RegisterShapeNames() {
  for (int n = 0; n < kShapeCount; ++n) {
    // A name without an embedded image stores null, which sends that shape back to its built-in
    // texture. A second call rewrites all 14 slots, so no old entry survives it.
    const EmbeddedImage* image = Texture_FindEmbedded(kShapeNames[n], true);
    s_shapeOverrides[n] = image ? image->entry : nullptr;
  }
}

void Particle_ClearShapeOverrides() {
  for (const TexturePageEntry*& entry : s_shapeOverrides) entry = nullptr;
}

const TexturePageEntry* Particle_GetShapeOverride(int32_t shape) {
  // Null has two meanings here: the shape number is out of range, or the shape has no replacement.
  return shape >= 0 && shape < kShapeCount ? s_shapeOverrides[shape] : nullptr;
}

D3DTexture* Particle_GetShapeTexture(int32_t index) {
  return index >= 0 && index < kShapeTextureCount ? s_shapeTextures[index] : nullptr;
}

// Emitters are drawn in index order in both draw orders; only the particles inside an emitter are
// reversed. Disabled and missing emitters are skipped.
void ParticleSystem_Draw(int32_t id, uint32_t colour, float alpha) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  float saved[16];
  // The saved matrix is filled only for a global-space system and put back under the same test, so
  // global_space must not change while the emitters are drawn.
  if (s->global_space) {
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GR_D3D_GetMatrix(kWorldMatrix, saved);
    GR_D3D_SetMatrix(kWorldMatrix, kIdentity);
  }
  for (int32_t i = 0; i < s->emitter_count; ++i) {
    const ParticleEmitter* e = s->emitters[i];
    if (!e || !e->enabled) continue;
    // The end index is exclusive. With 3 particles this runs 0, 1, 2, or else 2, 1, 0 with -1 as
    // the end; with none, first equals end in both cases and the call returns at once.
    if (s->oldtonew) {
      ParticleEmitter_DrawParticles(id, i, 0, e->particle_count, 1, colour, alpha);
    } else {
      ParticleEmitter_DrawParticles(id, i, e->particle_count - 1, -1, -1, colour, alpha);
    }
  }
  if (s->global_space) GR_D3D_SetMatrix(kWorldMatrix, saved);
}

void ParticleEmitter_DrawParticles(int32_t system, int32_t emitter, int32_t first, int32_t end, int32_t step,
                                   uint32_t colour, float alpha) {
  ParticleSystem* s = ParticleSystem_Get(system);
  ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
  // A step of zero would never move the loop on, so it is refused together with an empty range.
  if (!s || !e || first == end || step == 0) return;
  uint32_t blend[4];
  // The blend states are read before the first change, so that restore can put back exactly what
  // the caller had set.
  for (int k = 0; k < 4; ++k) blend[k] = g_RenderStateManager.GetRenderState(kBlendStates[k]);
  bool additiveOn = false;
  auto restore = [&]() {
    if (!additiveOn) return;
    for (int k = 0; k < 4; ++k) g_RenderStateManager.SetRenderState(kBlendStates[k], blend[k]);
    additiveOn = false;
  };
  // A global-space particle already holds its final position and is drawn under the identity
  // matrix, so the system's origin must not be added.
  const float ox = s->global_space ? 0.0f : s->xorigin;
  const float oy = s->global_space ? 0.0f : s->yorigin;
  const int32_t gameSpeed = Run_GetGameSpeed();
  for (int32_t i = first; i != end; i += step) {
    // The loop ends on equality with end, so this range test stops a step that jumps over end from
    // reading outside the particle array.
    if (i < 0 || i >= e->particle_count) break;
    Particle* p = e->particles[i];
    // A particle without life ends the whole run, whereas one with a missing type is just skipped.
    // The test also keeps p->life from being zero in the division for stretched animation.
    if (p->life <= 0) break;
    const ParticleType* t = ParticleType_Get(p->type);
    if (!t) continue;
    CSprite* sprite = Sprite_Exists(t->sprite) ? Sprite_Get(t->sprite) : nullptr;
    const TexturePageEntry* override = nullptr;
    D3DTexture* shape = nullptr;
    if (sprite) {
      if (sprite->m_numb <= 0) break;
    } else {
      if (t->shape < 0 || t->shape >= kShapeCount) break;
      override = s_shapeOverrides[t->shape];
      if (!override) shape = s_shapeTextures[t->shape];
    }
    if (sprite && t->animate) {
      // Stretching spreads the frames over the lifetime: age 5 of 20 with 8 frames gives 2, plus
      // the start frame. The other two branches add to p->image at every draw, so drawing a
      // particle twice advances it twice.
      if (t->stretch) {
        p->image = float(p->age) * float(sprite->m_numb) / float(p->life) + float(p->frame);
      } else if (sprite->HasInternalSequence()) {
        // Adds 1/60 per draw at a game speed of 60. A speed of zero leaves the frame alone and
        // avoids a division by zero.
        if (gameSpeed > 0) p->image += 1.0f / float(gameSpeed);
      } else {
        p->image += 1.0f;
      }
    }
    // Widened to 64 bits so that age plus twice the seed cannot overflow.
    const int64_t age = p->age, seed = p->seed;
    float u = float((age + 2 * seed) % 16) * 0.25f;
    float v = float((age + seed) % 16) * 0.25f;
    // Folds the 16-step counter into a triangle wave from -1 to 1: a count of 8 gives 2 and then
    // 1, a count of 12 gives 3, folded to 1, and then 0. The seed sets the phase, so particles of
    // one age do not wobble together.
    u = (u > 2 ? 4 - u : u) - 1;
    v = (v > 2 ? 4 - v : v) - 1;
    float angle = p->angle;
    if (t->ang_relative) angle += p->direction;
    angle += u * t->ang_wiggle;
    const float X = v * t->size_xwiggle + p->xsize;
    const float Y = v * t->size_ywiggle + p->ysize;
    // The blend mode is switched only where additive and normal particles meet, so a run of
    // additive ones changes state once.
    if (t->additive && !additiveOn) {
      GR_SetBlendMode(1);
      additiveOn = true;
    } else if (!t->additive) {
      restore();
    }
    const uint32_t c = Colour_Multiply(s->color, Colour_Multiply(p->color, colour));
    const float a = s->alpha * p->alpha * alpha;
    const float x = ox + p->x, y = oy + p->y;
    if (sprite) {
      SpriteDraw(sprite, p->image, x, y, X * t->xscale, Y * t->yscale, angle, c, a);
    } else if (override) {
      // This call takes radians, while SpriteDraw and DrawShape take degrees. The origin 32, 32 is
      // the centre of a 64-pixel image, matching the centred built-in quad.
      Texture_DrawQuadRotated(override, 32, 32, x, y, X * t->xscale, Y * t->yscale, angle * 0.017453292f, c, a);
    } else if (shape) {
      DrawShape(shape, x, y, X * t->xscale, Y * t->yscale, angle, c, a);
    }
  }
  // Every break above lands here, so a run cut short still gives the caller's blend states back.
  restore();
}
