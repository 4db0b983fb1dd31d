// What a playing sequence instance's tracks evaluated to: one TrackEvalNode
// per evaluated track (every track but parameter tracks and disabled ones),
// in a tree that mirrors the track tree. A node holds the values of its
// track's parameter sub-tracks, its own placement matrix, and what its track
// drives (a sprite, a sound, a game instance, a nested sequence, a text).
// The evaluation refills the values when the head moves; scripts may write
// them in between (the write lasts until the next refill). The drawing of
// sequence elements and the script face read them from here.
//
// Colours: a node's multiply and add colours are four floats (red, green,
// blue, alpha); the text colours are 32-bit words with red in bits 0-7,
// green in 8-15 and blue in 16-23, and a separate alpha.
#pragma once

#include <cstdint>
#include <memory>

#include "Sequence/Sequence_Class.h"

class CSequence;
struct CLayerSequenceElement;

// Parameter ids: the `subType` of the parameter tracks that fill a value,
// and the bit (1 << id) of the value in `paramsSet`.
enum : int32_t {
  SEQ_PARAM_GAIN = 5,
  SEQ_PARAM_PITCH = 6,
  SEQ_PARAM_FALLOFF = 7,
  SEQ_PARAM_ROTATION = 8,
  SEQ_PARAM_COLOUR_ADD = 9,
  SEQ_PARAM_COLOUR_MULTIPLY = 10,
  SEQ_PARAM_MASK = 12,
  SEQ_PARAM_SUBJECT = 13,
  SEQ_PARAM_POSITION = 14,
  SEQ_PARAM_SCALE = 15,
  SEQ_PARAM_ORIGIN = 16,
  SEQ_PARAM_IMAGE_SPEED = 17,
  SEQ_PARAM_IMAGE_INDEX = 18,
  SEQ_PARAM_FRAME_SIZE = 20,
  SEQ_PARAM_CHARACTER_SPACING = 21,
  SEQ_PARAM_LINE_SPACING = 22,
  SEQ_PARAM_PARAGRAPH_SPACING = 23,
  SEQ_PARAM_THICKNESS = 24,
  SEQ_PARAM_CORE_COLOUR = 25,
  SEQ_PARAM_GLOW_START = 26,
  SEQ_PARAM_GLOW_END = 27,
  SEQ_PARAM_GLOW_COLOUR = 28,
  SEQ_PARAM_OUTLINE_DIST = 29,
  SEQ_PARAM_OUTLINE_COLOUR = 30,
  SEQ_PARAM_SHADOW_SOFTNESS = 31,
  SEQ_PARAM_SHADOW_OFFSET = 32,
  SEQ_PARAM_SHADOW_COLOUR = 33,
  // Audio-effect parameters: 34 the bus itself, 35-45 the effect kinds.
  SEQ_PARAM_AUDIO_BUS = 34,
  SEQ_PARAM_AUDIO_EFFECT_FIRST = 35,
  SEQ_PARAM_AUDIO_EFFECT_LAST = 45,
};

constexpr uint64_t SequenceParamBit(int32_t id) { return uint64_t(1) << id; }

// The bits of `overrideFlags`: origin x or y fixed (by a script), image
// speed given, image index given (by a channel or a script).
enum : uint8_t {
  EVAL_OVERRIDE_XORIGIN = 1,
  EVAL_OVERRIDE_YORIGIN = 2,
  EVAL_OVERRIDE_IMAGE_SPEED = 4,
  EVAL_OVERRIDE_IMAGE_INDEX = 8,
};

// The text effects of a text track's node; a new record has these values.
struct TextEffectValues {
  bool effectsEnabled = false;
  float thickness = 0;
  uint32_t coreColour = 0xFFFFFFFFu;
  float coreAlpha = 1;
  bool glowEnabled = false;
  float glowStart = 0;
  float glowEnd = 32;
  uint32_t glowColour = 0xFFFFFFFFu;
  float glowAlpha = 1;
  bool outlineEnabled = false;
  float outlineDist = 1;
  uint32_t outlineColour = 0xFFFFFFFFu;
  float outlineAlpha = 1;
  bool dropShadowEnabled = false;
  float shadowSoftness = 0;
  float shadowOffsetX = 0;
  float shadowOffsetY = 0;
  uint32_t shadowColour = 0xFF000000u;
  float shadowAlpha = 1;
};

// A text colour from a script's 0xAARRGGBB integer: alpha from the top
// byte, the word with red and blue swapped into its own order.
void TextEffect_ColourFromARGB(int32_t argb, uint32_t* word, float* alpha);
// Component i of a text colour as a script sees it: 0 alpha, 1 red, 2 green,
// 3 blue (each byte / 255); i must be 0 to 3.
float TextEffect_ColourComponent(uint32_t word, float alpha, int32_t i);
// Writes component i (0 to 3): 0 stores the alpha; 1-3 replace their byte by
// the low 8 bits of value × 255 truncated, keeping the others.
void TextEffect_SetColourComponent(uint32_t* word, float* alpha, int32_t i, double value);

// The evaluated values of one node. The kind-specific values (sprite,
// emitter and sound, nested sequence, instance, text layout) each have their
// own field; a track's step sets its own and the others keep their last
// value.
struct TrackEvalValues {
  // The creation values, with a new text-effect record.
  TrackEvalValues();

  // matrix = matrix × T(-xorigin, -yorigin) × S(scalex, scaley) ×
  // Rz(rotation degrees) × T(posx, posy); the origin translation only when an
  // origin component is not 0. Row-major, row vectors.
  static void BuildMatrix(float matrix[16], float posx, float posy, float scalex, float scaley, float rotation,
                          float xorigin, float yorigin);
  // The local matrix rebuilt from the identity with the current position,
  // scale, rotation and origin.
  void RebuildMatrix();

  bool Has(int32_t param) const { return (paramsSet & SequenceParamBit(param)) != 0; }
  void SetPresent(int32_t param) { paramsSet |= SequenceParamBit(param); }
  // The text-effect record, made with the creation values when missing.
  TextEffectValues* TextEffects();
  // Recomputes the four text-effect switches from the present effect values
  // (effects enabled cleared first; the others only when some text-effect
  // value is present). A NaN counts as not 0.
  void UpdateTextEffectSwitches();

  float matrix[16];
  float fillTime;
  uint8_t overrideFlags;
  uint64_t paramMask;
  uint64_t paramsSet;
  float posx, posy;
  float rotation;
  float scalex, scaley;
  float colourMultiply[4];  // red, green, blue, alpha
  float colourAdd[4];
  float xorigin, yorigin;
  float gain;
  float pitch;
  float falloff;
  float imageindex;
  float imagespeed;
  float imageSpeedPosition;  // -1 when no image-speed channel gave one
  std::unique_ptr<TextEffectValues> textEffects;
  // Graphic tracks.
  int32_t spriteIndex;
  // Audio tracks.
  int32_t emitterIndex;
  int32_t soundIndex;
  // Sequence tracks.
  CSequence* sequence;
  int32_t sequenceID;
  // Instance tracks.
  int32_t instanceID;
  // Text tracks.
  float frameSizeX, frameSizeY;
  float characterSpacing;
  float lineSpacing;
  float paragraphSpacing;
};

// A multiply or add colour from a script's 0xAARRGGBB integer (components
// as red, green, blue, alpha, each byte / 255).
void TrackEvalValues_ColourFromARGB(int32_t argb, float colour[4]);

// The evaluation node of one track (object kind 18), made by the track
// evaluation only.
class TrackEvalNode : public CSequenceBaseClass {
 public:
  TrackEvalNode();
  ~TrackEvalNode() override;
  // The track, the nested sequence, then next, parent and first child.
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  // The values back to their creation values, with a new text-effect record.
  void InitValues();
  void FreeTextEffects() { m_values.textEffects.reset(); }
  // Whether the node's track exists and has the type code.
  bool IsOfKind(int32_t type) const { return m_pTrack && m_pTrack->m_type == type; }

  CSequenceBaseTrack* m_pTrack = nullptr;
  TrackEvalValues m_values;
  TrackEvalNode* m_pNext = nullptr;
  TrackEvalNode* m_pParent = nullptr;
  TrackEvalNode* m_pActiveTracks = nullptr;  // first child
};

// Applies every parameter sub-track of the track to its node at the head:
// origin, presence bits and override flags reset, then each enabled
// sub-track in list order fills the values of its parameter id (a creation
// sub-track only while its id is not in the node's creation-applied set);
// audio-effect sub-tracks of an audio track set their bus's or effect's
// parameters. inheritedMask: for a node with a parent node, the low 32 bits
// of (~parent's paramsSet | parent's paramMask); all ones otherwise.
void Sequence_ApplyParameterTracks(CSequenceBaseTrack* track, float head, float length, TrackEvalNode* node,
                                   uint32_t inheritedMask);

// Evaluates a list of tracks at a head position into the node list at
// `slot` (nodes reused by position, made when missing), below `parentNode`
// (null at the top level), with `matrix` the incoming world matrix
// (changed during the call, restored for each track). A node is refilled
// when forced or its head moved; its sub-tracks are forced when it was. The
// walk keeps g_SequenceTrackPath equal to the chain of objects walked (a
// sequence already on it is not entered again).
void Sequence_EvaluateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                             TrackEvalNode** slot, TrackEvalNode* parentNode, float matrix[16],
                             CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* first, float head, float previous,
                             float direction, bool force);

// Binds a new node to its script class "SequenceEvalNode"; called once per
// node right after the evaluation made it.
void TrackEvalNode_InitProperties(TrackEvalNode* node);
