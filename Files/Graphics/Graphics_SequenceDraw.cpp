// Sequence elements drawn on layers (see Graphics_SequenceDraw.h).
//
// Sections: shared helpers (key at the head, colours, the stencil states),
// the element and the track walk, graphic tracks, nested sequences, clip
// masks, instance tracks, particle tracks, text tracks.
//
// Every world-matrix change is undone before the function that made it
// returns, and every push on g_SequenceDrawStack is matched by a pop, so a
// track that draws nothing leaves the renderer as it found it.
#include "Graphics/Graphics_SequenceDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Base/Base_Matrix.h"
#include "Font/Font_SDF.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Layers.h"
#include "Graphics/Graphics_Text.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Particle/Particle_Main.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Eval.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Time/Time_Frame.h"

SequencePathStack g_SequenceDrawStack;
int32_t g_StencilClipLevel = 0;

namespace graphics_sequencedraw {
namespace {

constexpr int32_t kEventDraw = 8;
// Stencil comparisons and operations of the render-state manager.
constexpr uint32_t kCmpEqual = 3, kCmpLessEqual = 4, kCmpGreater = 5;
constexpr uint32_t kOpKeep = 1, kOpZero = 2, kOpReplace = 3, kOpIncrement = 7, kOpDecrement = 8;
// A clip record's state not set.
constexpr uint32_t kNotSet = 0xCAFEBABEu;

bool IsParameterTrack(int32_t type) {
  return (type >= SEQ_TRACK_REAL && type <= SEQ_TRACK_STRING) || type == SEQ_TRACK_AUDIO_EFFECT;
}

// The keyframe of the track's store covering the head, with its index; null
// when none covers it.
CKeyframeBase* KeyAtHead(CSequenceBaseTrack* track, float head, const CSequence* sequence, int32_t* index) {
  CKeyFrameStoreBase* store = track->GetLinkedKeyframeStore();
  if (!store || store->m_count == 0) return nullptr;
  const int32_t k = store->FindKeyframeAt(head, sequence->m_length);
  if (k < 0) return nullptr;
  if (index) *index = k;
  return store->At(k);
}

// The key of the keyframe's first live channel when it is of the type.
template <typename K>
K* FirstKey(const CKeyframeBase* keyframe) {
  if (!keyframe) return nullptr;
  CTrackKeyBase* key = keyframe->GetFirstChannelKey();
  return key && key->m_keyType == K::kKeyType ? static_cast<K*>(key) : nullptr;
}

// The element's blend colour (0xBBGGRR) times the sum of the node's two
// colour factors, each channel limited to 0 .. 255 (truncated).
uint32_t TrackColour(const CLayerSequenceElement* element, const TrackEvalNode* node) {
  const TrackEvalValues& v = node->m_values;
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const float channel = float((element->image_blend >> (8 * c)) & 0xFFu);
    const float f = channel * (v.colourMultiply[c] + v.colourAdd[c]);
    const uint32_t byte = f >= 255.0f ? 255u : (f > 0.0f ? uint32_t(f) : 0u);
    out |= byte << (8 * c);
  }
  return out;
}

// The sum of the node's two alpha factors times the element's alpha.
float TrackAlpha(const CLayerSequenceElement* element, const TrackEvalNode* node) {
  const TrackEvalValues& v = node->m_values;
  return (v.colourMultiply[3] + v.colourAdd[3]) * element->image_alpha;
}

RenderStateManager& States() { return g_RenderStateManager; }
void Set(int id, uint32_t value) { g_RenderStateManager.SetRenderState(id, value); }

// World = m x world for the life of the scope.
class WorldScope {
 public:
  WorldScope() { GR_D3D_GetMatrix(eMatrix_World, m_saved); }
  void Premultiply(const float m[16]) {
    float world[16];
    Matrix_Multiply(world, m, m_saved);
    GR_D3D_SetMatrix(eMatrix_World, world);
    m_changed = true;
  }
  void Set(const float m[16]) {
    GR_D3D_SetMatrix(eMatrix_World, m);
    m_changed = true;
  }
  const float* Saved() const { return m_saved; }
  ~WorldScope() {
    if (m_changed) GR_D3D_SetMatrix(eMatrix_World, m_saved);
  }
  WorldScope(const WorldScope&) = delete;
  WorldScope& operator=(const WorldScope&) = delete;

 private:
  float m_saved[16];
  bool m_changed = false;
};

// Pushes on the draw stack for the life of the scope.
class StackEntry {
 public:
  explicit StackEntry(void* item) { g_SequenceDrawStack.Push(item); }
  ~StackEntry() { g_SequenceDrawStack.Pop(); }
  StackEntry(const StackEntry&) = delete;
  StackEntry& operator=(const StackEntry&) = delete;
};

bool OnDrawStack(const void* item) {
  for (int32_t i = 0; i < g_SequenceDrawStack.count; ++i)
    if (g_SequenceDrawStack.items[i] == item) return true;
  return false;
}

struct DrawArgs {
  const CullRect& rect;
  CLayer* layer;
  CLayerSequenceElement* element;
  TrackEvalNode* node;
  CSequenceBaseTrack* track;
  float head;
  float previousHead;
  float direction;
  CSequence* sequence;
};

// ---------------------------------------------------------------------------
// Graphic tracks

void DrawGraphicTrack(const DrawArgs& a) {
  int32_t k = -1;
  const auto* key = FirstKey<CGraphicTrackKey>(KeyAtHead(a.track, a.head, a.sequence, &k));
  CSprite* sprite = key ? Sprite_Get(key->m_spriteIndex) : nullptr;
  if (!sprite) return;
  const int32_t image = SequenceDraw_GraphicImage(sprite, a.node, a.track, k, a.head, a.previousHead, a.sequence,
                                                  double(Run_GetGameSpeed()));
  const uint32_t colour = TrackColour(a.element, a.node);
  const float alpha = std::clamp(TrackAlpha(a.element, a.node), 0.0f, 1.0f);
  const float lx = a.layer ? a.layer->xoffset : 0.0f;
  const float ly = a.layer ? a.layer->yoffset : 0.0f;
  const float ox = float(sprite->m_xOrigin), oy = float(sprite->m_yOrigin);
  if (sprite->IsNineSliceEnabled()) {
    // A nine-slice sprite is drawn at the track's scale with the world's
    // scale taken out, so its borders keep their size.
    const float* m = a.node->m_values.matrix;
    const float sx = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    const float sy = std::sqrt(m[4] * m[4] + m[5] * m[5] + m[6] * m[6]);
    if (!(sx >= 0.999f && sx <= 1.001f) || !(sy >= 0.999f && sy <= 1.001f)) {
      // A track scaled to nothing shows nothing (and must not divide by 0).
      if (!(sx > 0.0f) || !(sy > 0.0f)) return;
      WorldScope world;
      float unscaled[16];
      std::memcpy(unscaled, world.Saved(), sizeof unscaled);
      for (int i = 0; i < 4; ++i) {
        unscaled[i] /= sx;
        unscaled[4 + i] /= sy;
      }
      world.Set(unscaled);
      SpriteDraw(sprite, float(image), ox * sx + lx, oy * sy + ly, sx, sy, 0.0f, colour, alpha);
      return;
    }
  }
  SpriteDraw(sprite, float(image), ox + lx, oy + ly, 1.0f, 1.0f, 0.0f, colour, alpha);
}

// ---------------------------------------------------------------------------
// Nested sequences

void DrawNestedSequenceTrack(const DrawArgs& a) {
  int32_t k = -1;
  CKeyframeBase* keyframe = KeyAtHead(a.track, a.head, a.sequence, &k);
  auto* key = FirstKey<CSequenceTrackKey>(keyframe);
  CSequence* nested = key ? SequenceManager_GetSequence(key->m_sequenceIndex) : nullptr;
  // A sequence already being drawn (one that holds itself, directly or
  // further down) is not entered again: it would recurse without end.
  if (!nested || OnDrawStack(nested) || g_SequenceDrawStack.count >= kSequenceMaxPathEntries) return;
  const CKeyFrameStoreBase* store = a.track->GetLinkedKeyframeStore();
  const float start = keyframe->m_frame;
  float span = keyframe->m_length;
  if (keyframe->m_stretch) {
    const CKeyframeBase* next = k + 1 < store->m_count ? store->At(k + 1) : nullptr;
    span = next ? next->m_frame - start : a.sequence->m_length - start;
  }
  const float whole = std::trunc(a.head);
  if (!(whole >= start && whole < start + span)) return;
  StackEntry keyframeEntry(keyframe), keyEntry(key), sequenceEntry(nested);
  const float last = start + span - 1.0f;
  float local = std::min(std::max(a.head, start), last) - start;
  float localPrevious = std::min(std::max(a.previousHead, start), last) - start;
  float w = 1.0f;
  if (a.sequence->m_playbackSpeed != 0.0f) {
    w = nested->m_playbackSpeed;
    if (a.sequence->m_playbackSpeedType == 0) w /= a.sequence->m_playbackSpeed;
  }
  if (a.node->m_values.overrideFlags & EVAL_OVERRIDE_IMAGE_SPEED) w *= a.node->m_values.imagespeed;
  local *= w;
  localPrevious *= w;
  float direction = a.previousHead > a.head ? -1.0f : 1.0f;
  bool finished = false, wrapped = false;
  CSequence::WrapHeadPosition(nested, &local, &direction, &finished, &wrapped);
  DrawSequenceTracks(a.rect, a.layer, a.element, a.node->m_pActiveTracks, local, localPrevious, direction, nested,
                     true);
}

// ---------------------------------------------------------------------------
// Clip masks

// The node a sub-track takes in a list walk (parameter and disabled tracks
// take none); null when the list runs out of nodes first.
TrackEvalNode* NodeOfSubTrack(CSequenceBaseTrack* parent, TrackEvalNode* first, CSequenceBaseTrack* wanted) {
  TrackEvalNode* node = first;
  for (CSequenceBaseTrack* t = parent->m_pFirstSubTrack; t && node; t = t->m_pNext) {
    if (IsParameterTrack(t->m_type) || !t->IsEnabled()) continue;
    if (t == wanted) return node;
    node = node->m_pNext;
  }
  return nullptr;
}

// Draws the sub-tracks of a mask or subject track under its node's matrix,
// with the track on the draw stack as the list walk would have it.
void DrawClipPart(const DrawArgs& a, CSequenceBaseTrack* part, TrackEvalNode* node) {
  if (!part || !node || !part->IsVisible()) return;
  StackEntry entry(part);
  WorldScope world;
  world.Premultiply(node->m_values.matrix);
  DrawSequenceTrackList(a.rect, a.layer, a.element, node->m_pActiveTracks, a.head, a.previousHead, a.direction,
                        part->m_pFirstSubTrack, a.sequence);
}

void SetMaskStates(uint32_t reference, uint32_t pass) {
  Set(eRS_AlphaTestEnable, 1);
  Set(eRS_AlphaRef, 0);
  Set(eRS_AlphaFunc, kCmpGreater);
  Set(eRS_StencilEnable, 1);
  Set(eRS_StencilFunc, kCmpEqual);
  Set(eRS_ColourWriteEnable, 0);
  Set(eRS_ZWriteEnable, 0);
  Set(eRS_StencilRef, reference);
  Set(eRS_StencilPass, pass);
}

// The states a clip mask changes, kept on entry so that a clip mask inside
// another one's subject gives the outer one its states back.
constexpr int kClipStates[] = {eRS_StencilRef,        eRS_StencilEnable, eRS_StencilFunc, eRS_StencilPass,
                               eRS_ColourWriteEnable, eRS_ZWriteEnable,  eRS_AlphaTestEnable, eRS_AlphaRef,
                               eRS_AlphaFunc};
constexpr int kClipStateCount = int(sizeof kClipStates / sizeof kClipStates[0]);

void DrawClipMaskTrack(const DrawArgs& a) {
  CSequenceBaseTrack* mask = nullptr;
  CSequenceBaseTrack* subject = nullptr;
  for (CSequenceBaseTrack* t = a.track->m_pFirstSubTrack; t; t = t->m_pNext) {
    if (!t->IsEnabled()) continue;
    if (t->m_type == SEQ_TRACK_CLIPMASK_MASK && !mask) mask = t;
    if (t->m_type == SEQ_TRACK_CLIPMASK_SUBJECT && !subject) subject = t;
  }
  TrackEvalNode* maskNode = mask ? NodeOfSubTrack(a.track, a.node->m_pActiveTracks, mask) : nullptr;
  TrackEvalNode* subjectNode = subject ? NodeOfSubTrack(a.track, a.node->m_pActiveTracks, subject) : nullptr;
  const int32_t level = g_StencilClipLevel;
  uint32_t entry[kClipStateCount];
  for (int i = 0; i < kClipStateCount; ++i) entry[i] = States().GetRenderState(kClipStates[i]);
  if (level == 0) States().PushState();
  const auto restoreEntry = [&](int id) {
    // Outside any clip mask the state stack's top holds what was in force.
    if (level == 0) {
      Set(id, States().PeekPrevState(id));
      return;
    }
    for (int i = 0; i < kClipStateCount; ++i)
      if (kClipStates[i] == id) Set(id, entry[i]);
  };
  // Mask pass: every visible mask pixel whose stencil equals the level goes
  // one up.
  SetMaskStates(uint32_t(level), kOpIncrement);
  g_StencilClipLevel = level + 1;
  DrawClipPart(a, mask, maskNode);
  g_StencilClipLevel = level;
  // Subject pass: only where the mask marked. A clip mask in the subject
  // works inside this one's marks.
  for (int id : {int(eRS_ColourWriteEnable), int(eRS_ZWriteEnable), int(eRS_AlphaTestEnable), int(eRS_AlphaRef),
                 int(eRS_AlphaFunc)})
    restoreEntry(id);
  Set(eRS_StencilRef, uint32_t(level + 1));
  Set(eRS_StencilPass, kOpKeep);
  Set(eRS_StencilFunc, kCmpEqual);
  g_StencilClipLevel = level + 1;
  DrawClipPart(a, subject, subjectNode);
  g_StencilClipLevel = level;
  // Unmask pass: the mask again, taking its marks back down.
  SetMaskStates(uint32_t(level + 1), kOpDecrement);
  g_StencilClipLevel = level + 1;
  DrawClipPart(a, mask, maskNode);
  g_StencilClipLevel = level;
  if (level == 0) {
    States().PopState(false);
  } else {
    for (int i = 0; i < kClipStateCount; ++i) Set(kClipStates[i], entry[i]);
  }
}

// ---------------------------------------------------------------------------
// Instance tracks

void DrawDrivenInstance(CInstance* instance) {
  if (instance->m_pObject && Object_HasEvent(instance->m_pObject, kEventDraw, 0)) {
    CInstance* saved = g_pDrawInstance;
    g_pDrawInstance = instance;
    PerformInstanceEvent(instance, instance, kEventDraw, 0);
    g_pDrawInstance = saved;
    return;
  }
  CSprite* sprite = Sprite_Get(instance->sprite_index);
  if (!sprite) return;
  if (instance->m_instFlags & INSTANCE_SIMPLE_DRAW)
    sprite->DrawInstanceSimple(instance);
  else
    sprite->DrawInstance(instance);
}

void DrawInstanceTrack(const DrawArgs& a) {
  CKeyframeBase* keyframe = KeyAtHead(a.track, a.head, a.sequence, nullptr);
  if (!keyframe) return;
  StackEntry keyframeEntry(keyframe);
  CSequenceInstance* instance = SequenceManager_GetInstance(a.element->instance_index);
  if (!instance) return;
  WorldScope world;
  float identity[16];
  Matrix_Identity(identity);
  world.Set(identity);
  // The ids first: a Draw event may change the keyframe's channels.
  std::vector<int32_t> ids;
  for (auto& slot : *keyframe->m_pChannels) {
    if (!slot.value) continue;
    StackEntry keyEntry(slot.value);
    SequencePath path;
    path.count = g_SequenceDrawStack.count;
    path.items = g_SequenceDrawStack.items;
    const auto* entry = instance->m_instanceTable.Find(path);
    if (entry && entry->value.instanceId >= 0) ids.push_back(entry->value.instanceId);
  }
  constexpr uint32_t kMustBeClear = INSTANCE_PENDING_DESTROY | 0x10 | INSTANCE_DEACTIVATED | INSTANCE_DESTROYED;
  for (int32_t id : ids) {
    CInstance* g = Instance_FindById(id);
    if (!g || !(g->m_instFlags & INSTANCE_DRAWN_BY_SEQUENCE)) continue;
    if ((g->m_instFlags & kMustBeClear) != INSTANCE_VISIBLE) continue;
    DrawDrivenInstance(g);
  }
}

// ---------------------------------------------------------------------------
// Particle tracks

void DrawParticleTrack(const DrawArgs& a) {
  CSequenceInstance* instance = SequenceManager_GetInstance(a.element->instance_index);
  if (!instance) return;
  const auto* key = FirstKey<CParticleTrackKey>(KeyAtHead(a.track, a.head, a.sequence, nullptr));
  const int32_t asset = key ? key->m_particleSystemIndex : -1;
  const int32_t trackId = a.track->m_trackId;
  const auto* recorded = instance->m_particleKeyTable.FindEntry(trackId);
  const auto* owned = instance->m_particleTable.FindEntry(trackId);
  int32_t system = owned ? owned->value : -1;
  if (recorded && recorded->value != asset && system != -1) {
    ParticleSystem_Destroy(system);
    instance->m_particleTable.Remove(trackId);
    system = -1;
  }
  // A system destroyed elsewhere (a room change) is made again.
  if (system != -1 && !ParticleSystem_Exists(system)) {
    instance->m_particleTable.Remove(trackId);
    system = -1;
  }
  instance->m_particleKeyTable.Insert(trackId, asset);
  if (system == -1) {
    if (asset < 0) return;
    system = ParticleSystem_CreateFromAsset(asset, kParticleSystem_NoLayer, false, nullptr);
    if (system < 0) return;
    ParticleSystem_SetAutomaticUpdate(system, false);
    ParticleSystem_SetAutomaticDraw(system, false);
    instance->m_particleTable.Insert(trackId, system);
  }
  if (asset < 0) return;
  const float alpha = std::min(1.0f, TrackAlpha(a.element, a.node));
  ParticleSystem_Draw(system, TrackColour(a.element, a.node), alpha);
}

// ---------------------------------------------------------------------------
// Text tracks

// The nine states a text clip changes, in record order.
constexpr int kTextClipStates[9] = {eRS_StencilRef,   eRS_StencilEnable,   eRS_StencilFunc,
                                    eRS_StencilPass,  eRS_ColourWriteEnable, eRS_ZWriteEnable,
                                    eRS_AlphaTestEnable, eRS_AlphaRef,      eRS_AlphaFunc};

struct TextClipRecord {
  uint32_t values[9];
};
std::vector<TextClipRecord> g_TextClipStack;
uint32_t g_TextClipOutermost[9];

void ApplyRecord(const uint32_t values[9]) {
  for (int i = 0; i < 9; ++i)
    if (values[i] != kNotSet) Set(kTextClipStates[i], values[i]);
}

// The clip box into the stencil: one white untextured strip from (0, 0) to
// (width + 1, height + 1) at the draw depth, flushed.
void DrawClipBox(float width, float height) {
  const float z = Graphics_GetDrawDepth();
  struct V {
    float x, y, z;
    uint32_t colour;
  };
  const V verts[4] = {{0, 0, z, 0xFFFFFFFFu},
                      {0, height + 1, z, 0xFFFFFFFFu},
                      {width + 1, 0, z, 0xFFFFFFFFu},
                      {width + 1, height + 1, z, 0xFFFFFFFFu}};
  uint8_t* out = VertexBuilder_AllocVerts(ePrim_TriangleStrip, nullptr, eVertexFormat_Colour, 4);
  if (out) std::memcpy(out, verts, sizeof verts);
  VertexBuilder_Flush();
}

void DrawClippedText(float boxWidth, float boxHeight, const TStringList& list, float charSpacing,
                     const FontEffectSettings* effects) {
  if (g_TextClipStack.empty()) {
    for (int i = 0; i < 9; ++i) g_TextClipOutermost[i] = States().GetRenderState(kTextClipStates[i]);
    Set(eRS_StencilEnable, 1);
  }
  // The record holds the states in force before this clip: popping it gives
  // an enclosing clipped text its own states back.
  TextClipRecord record;
  for (int i = 0; i < 9; ++i) record.values[i] = States().GetRenderState(kTextClipStates[i]);
  const auto depth = uint32_t(g_TextClipStack.size());
  g_TextClipStack.push_back(record);
  Set(eRS_StencilRef, depth + 1);
  Set(eRS_StencilFunc, kCmpGreater);
  Set(eRS_StencilPass, kOpReplace);
  Set(eRS_ColourWriteEnable, 0);
  Set(eRS_ZWriteEnable, 0);
  const bool alphaTestWasOff = g_TextClipOutermost[6] == 0;
  const auto alphaTestOn = [] {
    Set(eRS_AlphaTestEnable, 1);
    Set(eRS_AlphaRef, 0);
    Set(eRS_AlphaFunc, kCmpGreater);
  };
  if (alphaTestWasOff) alphaTestOn();
  DrawClipBox(boxWidth, boxHeight);
  const bool outermost = g_TextClipStack.size() == 1;
  Set(eRS_StencilPass, kOpIncrement);
  Set(eRS_StencilFunc, outermost ? kCmpLessEqual : kCmpEqual);
  Set(eRS_ColourWriteEnable, outermost ? g_TextClipOutermost[4] : 0);
  Set(eRS_ZWriteEnable, outermost ? g_TextClipOutermost[5] : 0);
  if (alphaTestWasOff) {
    Set(eRS_AlphaTestEnable, 0);
    Set(eRS_AlphaRef, g_TextClipOutermost[7]);
    Set(eRS_AlphaFunc, g_TextClipOutermost[8]);
  }
  GR_Text_DrawBlock(0, 0, list, charSpacing, effects);
  VertexBuilder_Flush();
  if (alphaTestWasOff) alphaTestOn();
  // The box again, zeroing every mark at or above this clip's reference:
  // the text pass raised the marks under its glyphs, which an equal test
  // would leave behind.
  Set(eRS_StencilPass, kOpZero);
  Set(eRS_StencilFunc, kCmpLessEqual);
  Set(eRS_ColourWriteEnable, 0);
  Set(eRS_ZWriteEnable, 0);
  DrawClipBox(boxWidth, boxHeight);
  const TextClipRecord popped = g_TextClipStack.back();
  g_TextClipStack.pop_back();
  ApplyRecord(popped.values);
  if (g_TextClipStack.empty()) ApplyRecord(g_TextClipOutermost);
}

void DrawTextTrack(const DrawArgs& a) {
  const auto* key = FirstKey<CTextTrackKey>(KeyAtHead(a.track, a.head, a.sequence, nullptr));
  if (!key || !key->m_pText) return;
  const TrackEvalValues& v = a.node->m_values;
  const int32_t savedFont = GR_Text_GetFont();
  const uint32_t savedColour = GR_Draw_Get_Colour() & 0xFFFFFFu;
  const float savedAlpha = GR_Draw_Get_Alpha();
  GR_Text_SetFont(key->m_fontIndex);
  GR_Draw_Set_Colour(TrackColour(a.element, a.node));
  GR_Draw_Set_Alpha(std::clamp(TrackAlpha(a.element, a.node), 0.0f, 1.0f));
  const bool boxGiven = v.Has(SEQ_PARAM_FRAME_SIZE);
  const float boxWidth = boxGiven ? v.frameSizeX : -1.0f;
  const float boxHeight = boxGiven ? v.frameSizeY : -1.0f;
  const float charSpacing = v.Has(SEQ_PARAM_CHARACTER_SPACING) ? v.characterSpacing : 0.0f;
  const float lineSpacing = v.Has(SEQ_PARAM_LINE_SPACING) ? v.lineSpacing : 0.0f;
  const float paragraphSpacing = v.Has(SEQ_PARAM_PARAGRAPH_SPACING) ? v.paragraphSpacing : 0.0f;
  TStringList list;
  float width = 0, height = 0;
  GR_Text_LayoutBlock(key->m_pText, &list, int32_t(boxWidth), int32_t(boxHeight), key->m_alignment, key->m_wrap,
                      charSpacing, lineSpacing, paragraphSpacing, &width, &height);
  FontEffectSettings effects;
  const FontEffectSettings* effectsArg = nullptr;
  if (const TextEffectValues* e = v.textEffects.get(); e && e->effectsEnabled) {
    effects.enabled = true;
    effects.thickness = e->thickness;
    effects.coreColour = e->coreColour;
    effects.coreAlpha = e->coreAlpha;
    effects.glowEnable = e->glowEnabled;
    effects.glowStart = e->glowStart;
    effects.glowEnd = e->glowEnd;
    effects.glowColour = e->glowColour;
    effects.glowAlpha = e->glowAlpha;
    effects.outlineEnable = e->outlineEnabled;
    effects.outlineDistance = e->outlineDist;
    effects.outlineColour = e->outlineColour;
    effects.outlineAlpha = e->outlineAlpha;
    effects.dropShadowEnable = e->dropShadowEnabled;
    effects.dropShadowSoftness = e->shadowSoftness;
    effects.dropShadowOffsetX = e->shadowOffsetX;
    effects.dropShadowOffsetY = e->shadowOffsetY;
    effects.dropShadowColour = e->shadowColour;
    effects.dropShadowAlpha = e->shadowAlpha;
    effectsArg = &effects;
  }
  // A wrapped text keeps to its box: what spills out of it by more than 2
  // pixels is cut off through the stencil. A text without a box has
  // nothing to keep to.
  const bool clip = key->m_wrap && boxGiven && (width > boxWidth + 2.0f || height > boxHeight + 2.0f);
  if (clip)
    DrawClippedText(boxWidth, boxHeight, list, charSpacing, effectsArg);
  else
    GR_Text_DrawBlock(0, 0, list, charSpacing, effectsArg);
  GR_Text_SetFont(savedFont);
  GR_Draw_Set_Colour(savedColour);
  GR_Draw_Set_Alpha(savedAlpha);
}

}  // namespace
}  // namespace graphics_sequencedraw

// ---------------------------------------------------------------------------
// The element and the track walk

void DrawSequenceElement(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element) {
  using namespace graphics_sequencedraw;
  if (!element) return;
  SequenceManager_UpdateElement(element, true);
  CSequenceInstance* instance = SequenceManager_GetInstance(element->instance_index);
  if (!instance || !instance->m_pActiveTracks) return;
  CSequence* sequence = SequenceManager_GetSequence(instance->m_sequenceIndex);
  if (!sequence) return;
  WorldScope world;
  if (element->x != 0.0f || element->y != 0.0f || element->image_angle != 0.0f || element->image_xscale != 1.0f ||
      element->image_yscale != 1.0f) {
    float m[16];
    Matrix_Identity(m);
    TrackEvalValues::BuildMatrix(m, element->x, element->y, element->image_xscale, element->image_yscale,
                                 element->image_angle, 0.0f, 0.0f);
    world.Premultiply(m);
  }
  StackEntry entry(sequence);
  DrawSequenceTracks(rect, layer, element, instance->m_pActiveTracks, instance->m_headPosition,
                     instance->m_lastHeadPosition, instance->m_headDirection, sequence, false);
}

void DrawSequenceTracks(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node,
                        float head, float previousHead, float direction, CSequence* sequence, bool noOrigin) {
  using namespace graphics_sequencedraw;
  if (!sequence) return;
  WorldScope world;
  if (!noOrigin && (sequence->m_xOrigin != 0.0f || sequence->m_yOrigin != 0.0f)) {
    float m[16];
    Matrix_Identity(m);
    m[12] = -sequence->m_xOrigin;
    m[13] = -sequence->m_yOrigin;
    world.Premultiply(m);
  }
  DrawSequenceTrackList(rect, layer, element, node, head, previousHead, direction, sequence->m_pFirstTrack,
                        sequence);
}

void DrawSequenceTrackList(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node,
                           float head, float previousHead, float direction, CSequenceBaseTrack* first,
                           CSequence* sequence) {
  using namespace graphics_sequencedraw;
  // The list's world is read once and given back once: each track draws
  // under node matrix x that world, and what a track changes it undoes
  // itself, so siblings need no restore between them (a matrix change costs
  // a batch flush and the matrix products).
  WorldScope world;
  for (CSequenceBaseTrack* track = first; track; track = track->m_pNext) {
    if (IsParameterTrack(track->m_type) || !track->IsEnabled()) continue;
    TrackEvalNode* here = node;
    if (node) node = node->m_pNext;
    if (!track->IsVisible()) continue;
    if (track->m_type == SEQ_TRACK_CLIPMASK_MASK || track->m_type == SEQ_TRACK_CLIPMASK_SUBJECT) continue;
    if (!here) continue;
    StackEntry entry(track);
    world.Premultiply(here->m_values.matrix);
    const DrawArgs args{rect, layer, element, here, track, head, previousHead, direction, sequence};
    switch (track->m_type) {
      case SEQ_TRACK_GRAPHIC: DrawGraphicTrack(args); break;
      case SEQ_TRACK_SEQUENCE: DrawNestedSequenceTrack(args); break;
      case SEQ_TRACK_CLIPMASK: DrawClipMaskTrack(args); break;
      case SEQ_TRACK_INSTANCE: DrawInstanceTrack(args); break;
      case SEQ_TRACK_TEXT: DrawTextTrack(args); break;
      case SEQ_TRACK_PARTICLE: DrawParticleTrack(args); break;
      default: break;
    }
    // A clip mask's mask and subject were drawn by its passes; the walk
    // passes over them.
    if (track->m_pFirstSubTrack)
      DrawSequenceTrackList(rect, layer, element, here->m_pActiveTracks, head, previousHead, direction,
                            track->m_pFirstSubTrack, sequence);
  }
}

int32_t SequenceDraw_GraphicImage(const CSprite* sprite, const TrackEvalNode* node, CSequenceBaseTrack* track,
                                  int32_t keyframeIndex, float head, float previousHead, const CSequence* sequence,
                                  double gameSpeed) {
  using namespace graphics_sequencedraw;
  const int32_t count = sprite->m_numb;
  if (count < 2) return 0;
  const TrackEvalValues& v = node->m_values;
  if (v.overrideFlags & EVAL_OVERRIDE_IMAGE_INDEX) {
    const float index = std::trunc(v.imageindex);
    if (!(index >= 0.0f)) return 0;
    return index >= float(count) ? count - 1 : int32_t(index);
  }
  const CKeyFrameStoreBase* store = track->GetLinkedKeyframeStore();
  const CKeyframeBase* keyframe = store && keyframeIndex >= 0 && keyframeIndex < store->m_count
                                      ? store->At(keyframeIndex)
                                      : nullptr;
  const float frame = keyframe ? keyframe->m_frame : 0.0f;
  const float length = store ? store->GetKeyframeLength(keyframeIndex, sequence->m_length) : 0.0f;
  const float local = std::min(std::max(head, frame), frame + length) - frame;
  // The speed of the sprite's animation against the drawn sequence's; a
  // drawn sequence standing still leaves the sprite's own speed.
  const float drawnSpeed = sequence->m_playbackSpeed;
  const auto perDrawn = [drawnSpeed](float speed) { return drawnSpeed != 0.0f ? speed / drawnSpeed : speed; };
  const CSequence* own = sprite->m_pSequence;
  float c;
  if (own) {
    c = own->m_playbackSpeedType == 0 ? perDrawn(own->m_playbackSpeed)
                                      : perDrawn(own->m_playbackSpeed * float(gameSpeed));
  } else {
    c = sprite->m_playbackSpeed;
    if (c == 0.0f)
      c = 1.0f;
    else if (sprite->m_playbackSpeedType == 0)
      c = perDrawn(c);
  }
  float position = c * local;
  if ((v.overrideFlags & EVAL_OVERRIDE_IMAGE_SPEED) && v.imageSpeedPosition >= 0.0f)
    position = v.imageSpeedPosition * c;
  if (own) {
    float direction = previousHead > head ? -1.0f : 1.0f;
    bool finished = false, wrapped = false;
    CSequence::WrapHeadPosition(own, &position, &direction, &finished, &wrapped);
    const CSequenceBaseTrack* first = own->m_pFirstTrack;
    if (!first || first->m_type != SEQ_TRACK_SPRITEFRAMES) return 0;
    return static_cast<const CSequenceSpriteFramesTrack*>(first)->GetKeyImageAt(position, own->m_length);
  }
  // Positions far outside the int range wrap like the nearest whole one in
  // range rather than overflowing the conversion.
  const double whole = std::trunc(double(position));
  if (!std::isfinite(whole)) return 0;
  const auto n = int64_t(std::clamp(whole, -9.0e15, 9.0e15));
  if (n >= 0) return int32_t(n % count);
  const auto m = int32_t((-n) % count);
  return m == 0 ? 0 : count - m;
}

int32_t SequenceDraw_TextClipDepth() { return int32_t(graphics_sequencedraw::g_TextClipStack.size()); }
