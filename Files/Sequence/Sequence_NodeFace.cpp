// The script face of evaluation nodes ("SequenceEvalNode"): 50 rows through
// which scripts read what a track evaluated to and override it until the
// node's next refill. A written value sets its presence bit (and the
// transform writes rebuild the local matrix from the stored position,
// scale, rotation and origin), so the track updates and the drawing use it.
//
// Colours: the node's multiply and add colours are four floats (red, green,
// blue, alpha) and a script's colour number is 0xAARRGGBB; the text colours
// are words with red in bits 0-7 and a separate alpha. Scripts see every
// colour as an array [alpha, red, green, blue].
//
// The text rows act on nodes of text tracks only: on any other node their
// getters give a fixed value and their setters do nothing.
#include <cstdint>
#include <iterator>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Runtime.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Eval.h"
#include "Sequence/Sequence_Face.h"

namespace sequence_node_face {
namespace {

using Row = TGObjectBase::NativeProperty;

// The kind tag is what makes the static_cast valid. A null object or one of another kind gives
// null, and the row functions below then return without writing their output value.
TrackEvalNode* Node(TGObjectBase* self) {
  return self && self->m_kind == OBJECT_KIND_TRACK_EVAL_NODE ? static_cast<TrackEvalNode*>(self) : nullptr;
}

// True when a whole-value access may go on: a node, and no element index.
TrackEvalNode* WholeNode(TGObjectBase* self, int32_t index) {
  // The node test comes first, so SequenceFace_Whole sees an index only for a real node. Rows that
  // accept an element index (matrix, colours, activeTracks) call Node directly instead.
  TrackEvalNode* n = Node(self);
  return n && SequenceFace_Whole(index) ? n : nullptr;
}

// ---------------------------------------------------------------------------
// Transform, audio and image values

// How a write of a float field marks the node.
enum class Effect { Rebuild, Plain };

// The setter body of the transform, audio and image rows; the template arguments choose the field
// and what else a write marks. Param is the presence bit to set, or -1 for none, Flag is OR-ed
// into overrideFlags (kNoFlag changes nothing), and What tells whether the matrix depends on the
// field.
template <float TrackEvalValues::*Field, int32_t Param, uint8_t Flag, Effect What>
void SetValueField(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = WholeNode(self, index);
  if (!n) return;
  TrackEvalValues& v = n->m_values;
  // Stored as a 32-bit float, so a script may not read back exactly what it wrote: 0.1 comes back
  // as about 0.10000000149.
  v.*Field = float(RValue_ToReal(value));
  if (Param >= 0) v.SetPresent(Param);
  // The flag lasts until Sequence_ApplyParameterTracks next runs on this node, since that clears
  // overrideFlags before it reads any sub-track.
  v.overrideFlags |= Flag;
  // Must follow the store above, because the matrix is made from the stored fields. It also
  // replaces a matrix that a script wrote earlier through SetMatrix.
  if (What == Effect::Rebuild) v.RebuildMatrix();
}
template <float TrackEvalValues::*Field>
void GetValueField(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  if (TrackEvalNode* n = WholeNode(self, index)) RValue_SetReal(out, double(n->m_values.*Field));
}

// Read with no index, the property gives an array of sixteen numbers; with an index it gives that
// one element. The array holds copies, so changing it leaves the node alone until the script
// assigns it back.
void GetMatrix(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = Node(self);
  if (!n) return;
  const float* m = n->m_values.matrix;
  if (index == ARRAY_INDEX_NO_INDEX) {
    RValue_InitArray(out);
    for (int32_t i = 15; i >= 0; --i)
      if (RValue* e = Array_GetWritableElement(out, i)) RValue_SetReal(e, double(m[i]));
    return;
  }
  // The cast folds both bounds into one test: a negative index such as -2 becomes 4294967294 and
  // is refused along with 16 and up.
  if (uint32_t(index) > 15) {
    Runtime_Error("trying to access index %d from an array with 16 elements", index);
    return;
  }
  RValue_SetReal(out, double(m[index]));
}
// Takes either one element or a whole array of exactly sixteen. It writes the matrix alone: posx,
// rotation, scalex and the other fields keep their old values and read back unchanged.
void SetMatrix(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = Node(self);
  if (!n) return;
  TrackEvalValues& v = n->m_values;
  if (index != ARRAY_INDEX_NO_INDEX) {
    if (uint32_t(index) > 15) {
      Runtime_Error("Trying to access index %d from an array with 16 elements", index);
      return;
    }
    v.matrix[index] = float(RValue_ToReal(value));
  } else {
    RefArray* array = SequenceFace_ArrayOf(value);
    if (!array || !array->m_pElements || array->m_length != 16) {
      Runtime_Error("Invalid array passed to matrix property");
      return;
    }
    // All sixteen values are converted before the first is stored, so the node never holds a mix
    // of old and new elements while conversions are still running.
    float m[16];
    for (int32_t i = 0; i < 16; ++i) m[i] = float(RValue_ToReal(&array->m_pElements[i]));
    for (int32_t i = 0; i < 16; ++i) v.matrix[i] = m[i];
  }
  // A matrix carries rotation, position and scale together, so writing even one element marks all
  // three. RebuildMatrix must not be called here, as it would overwrite the new matrix from the
  // separate fields.
  v.SetPresent(SEQ_PARAM_ROTATION);
  v.SetPresent(SEQ_PARAM_POSITION);
  v.SetPresent(SEQ_PARAM_SCALE);
}

// The multiply and add colours: array index i (alpha, red, green, blue) is
// component 3, 0, 1, 2 of the stored red, green, blue, alpha.
constexpr int32_t kComponentOf[4] = {3, 0, 1, 2};

// Describes one colour property, so that one getter and one setter serve both colours. Instances
// are passed as reference template arguments, which need static storage duration, as the
// namespace-scope constants below have.
struct NodeColour {
  float (TrackEvalValues::*field)[4];
  int32_t param;
  const char* invalidArray;
};
constexpr NodeColour kMultiply{&TrackEvalValues::colourMultiply, SEQ_PARAM_COLOUR_MULTIPLY,
                               "Invalid array passed to colorMultiply property"};
constexpr NodeColour kAdd{&TrackEvalValues::colourAdd, SEQ_PARAM_COLOUR_ADD, "Invalid array passed to colorAdd property"};

// Reorders on the way out. Stored red 1, green 0.5, blue 0, alpha 0.25 is read by a script as
// [0.25, 1, 0.5, 0], and index 0 alone gives 0.25.
template <const NodeColour& C>
void GetNodeColour(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = Node(self);
  if (!n) return;
  const float* colour = n->m_values.*C.field;
  if (index == ARRAY_INDEX_NO_INDEX) {
    RValue_InitArray(out);
    for (int32_t i = 3; i >= 0; --i)
      if (RValue* e = Array_GetWritableElement(out, i)) RValue_SetReal(e, double(colour[kComponentOf[i]]));
    return;
  }
  if (uint32_t(index) > 3) {
    Runtime_Error("trying to access index %d from an array with 4 elements", index);
    return;
  }
  RValue_SetReal(out, double(colour[kComponentOf[index]]));
}
template <const NodeColour& C>
void SetNodeColour(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = Node(self);
  if (!n) return;
  TrackEvalValues& v = n->m_values;
  float* colour = v.*C.field;
  if (index != ARRAY_INDEX_NO_INDEX) {
    if (uint32_t(index) > 3) {
      Runtime_Error("Trying to access index %d from an array with 4 elements", index);
      return;
    }
    colour[kComponentOf[index]] = float(RValue_ToReal(value));
    return;
  }
  // Without an index the value may be a four-element array in script order or a single packed
  // colour number; anything that is not an array is treated as the number.
  if (RValue_GetKind(value) == VALUE_ARRAY) {
    RefArray* array = value->pRefArray;
    if (!array || !array->m_pElements || array->m_length != 4) {
      Runtime_Error("%s", C.invalidArray);
      return;
    }
    // Converted first and stored second. The second loop also does the reordering: read[0], the
    // alpha, goes to colour[3] and read[1], the red, to colour[0].
    float read[4];
    for (int32_t i = 0; i < 4; ++i) read[i] = float(RValue_ToReal(&array->m_pElements[i]));
    for (int32_t i = 0; i < 4; ++i) colour[kComponentOf[i]] = read[i];
  } else {
    TrackEvalValues_ColourFromARGB(RValue_ToInt32(value), colour);
  }
  v.SetPresent(C.param);
}

// ---------------------------------------------------------------------------
// What the track drives, and the links

template <int32_t TrackEvalValues::*Field, int32_t Kind, int32_t Otherwise>
void GetDriven(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = WholeNode(self, index);
  // Each of these fields is shown for one kind of track. On a node of another kind the fixed
  // number is given whatever the field holds: spriteIndex reads -1 on an audio node and instanceID
  // reads -4.
  if (n) RValue_SetReal(out, n->IsOfKind(Kind) ? n->m_values.*Field : Otherwise);
}
void GetSequence(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = WholeNode(self, index);
  if (n) SequenceFace_SetObject(out, n->IsOfKind(SEQ_TRACK_SEQUENCE) ? n->m_values.sequence : nullptr);
}
void GetTrack(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  if (TrackEvalNode* n = WholeNode(self, index)) SequenceFace_SetObject(out, n->m_pTrack);
}
void GetParent(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  if (TrackEvalNode* n = WholeNode(self, index)) SequenceFace_SetObject(out, n->m_pParent);
}
// The children form a singly linked list, so they are gathered into a vector first to be reachable
// by number. This happens on each access, so a script loop over activeTracks[i] walks the whole
// list once per element.
void GetActiveTracks(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = Node(self);
  if (!n) return;
  std::vector<TrackEvalNode*> children;
  for (TrackEvalNode* c = n->m_pActiveTracks; c; c = c->m_pNext) children.push_back(c);
  SequenceFace_GetObjectArray(out, index, int32_t(children.size()),
                              [&children](int32_t i) { return children[size_t(i)]; });
}

// ---------------------------------------------------------------------------
// Text layout and text effects (text nodes only)

TrackEvalNode* TextNode(TrackEvalNode* n) { return n && n->IsOfKind(SEQ_TRACK_TEXT) ? n : nullptr; }

// Layout values live directly in the node's values, so a text node needs no effects record for
// them. On any other node the result is -1, where the effect getters below give 0.
template <float TrackEvalValues::*Field, int32_t Param>
void GetLayout(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = WholeNode(self, index);
  if (n) RValue_SetReal(out, TextNode(n) ? double(n->m_values.*Field) : -1.0);
}
// WholeNode and TextNode both hand null on, so one test covers a wrong object, an unwanted index
// and a non-text node. The two frame sizes share a presence bit: writing frameSizeX marks
// frameSizeY too, with whatever value it holds.
template <float TrackEvalValues::*Field, int32_t Param>
void SetLayout(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = TextNode(WholeNode(self, index));
  if (!n) return;
  n->m_values.*Field = float(RValue_ToReal(value));
  n->m_values.SetPresent(Param);
}

// Looks at the record through get(), so a read never makes one; a text node without a record reads
// 0, the same as a node that is not text.
template <float TextEffectValues::*Field>
void GetEffect(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = WholeNode(self, index);
  if (!n) return;
  const TextEffectValues* fx = TextNode(n) ? n->m_values.textEffects.get() : nullptr;
  RValue_SetReal(out, fx ? double(fx->*Field) : 0.0);
}
template <float TextEffectValues::*Field, int32_t Param>
void SetEffect(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = TextNode(WholeNode(self, index));
  if (!n) return;
  TextEffectValues* fx = n->m_values.TextEffects();
  fx->*Field = float(RValue_ToReal(value));
  n->m_values.SetPresent(Param);
}

template <bool TextEffectValues::*Field>
void GetSwitch(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = WholeNode(self, index);
  if (!n) return;
  const TextEffectValues* fx = TextNode(n) ? n->m_values.textEffects.get() : nullptr;
  RValue_SetReal(out, fx && fx->*Field ? 1.0 : 0.0);
}
// There is no presence bit to set, unlike in SetEffect: no parameter sub-track drives a switch in
// Sequence_ApplyParameterTracks, and the template takes no parameter id.
template <bool TextEffectValues::*Field>
void SetSwitch(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = TextNode(WholeNode(self, index));
  if (!n) return;
  TextEffectValues* fx = n->m_values.TextEffects();
  fx->*Field = RValue_ToBool(value);
}

// Names the two fields that make up one text colour, the packed word and the float alpha beside
// it, with the parameter they share. A write of a whole colour has to store both, since the getter
// works from the pair.
struct TextColour {
  uint32_t TextEffectValues::*word;
  float TextEffectValues::*alpha;
  int32_t param;
  const char* invalidArray;
};
constexpr TextColour kCore{&TextEffectValues::coreColour, &TextEffectValues::coreAlpha, SEQ_PARAM_CORE_COLOUR,
                           "Invalid array passed to coreColour property"};
constexpr TextColour kGlow{&TextEffectValues::glowColour, &TextEffectValues::glowAlpha, SEQ_PARAM_GLOW_COLOUR,
                           "Invalid array passed to glowColour property"};
constexpr TextColour kOutline{&TextEffectValues::outlineColour, &TextEffectValues::outlineAlpha,
                              SEQ_PARAM_OUTLINE_COLOUR, "Invalid array passed to outlineColour property"};
constexpr TextColour kShadow{&TextEffectValues::shadowColour, &TextEffectValues::shadowAlpha, SEQ_PARAM_SHADOW_COLOUR,
                             "Invalid array passed to shadowColour property"};

template <const TextColour& C>
void GetTextColour(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = Node(self);
  if (!n) return;
  // Null stands for two cases here, a node that is not text and a text node with no record yet;
  // both read as four zeros.
  const TextEffectValues* fx = TextNode(n) ? n->m_values.textEffects.get() : nullptr;
  const auto component = [fx](int32_t i) {
    return fx ? double(TextEffect_ColourComponent(fx->*C.word, fx->*C.alpha, i)) : 0.0;
  };
  if (index == ARRAY_INDEX_NO_INDEX) {
    RValue_InitArray(out);
    for (int32_t i = 3; i >= 0; --i)
      if (RValue* e = Array_GetWritableElement(out, i)) RValue_SetReal(e, component(i));
    return;
  }
  // Without a text record every element reads 0, unchecked.
  if (fx && uint32_t(index) > 3) {
    Runtime_Error("trying to access index %d from an array with 4 elements", index);
    return;
  }
  RValue_SetReal(out, fx ? component(index) : 0.0);
}
template <const TextColour& C>
void SetTextColour(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  TrackEvalNode* n = TextNode(Node(self));
  if (!n) return;
  TextEffectValues* fx = n->m_values.TextEffects();
  if (index != ARRAY_INDEX_NO_INDEX) {
    if (uint32_t(index) > 3) {
      Runtime_Error("Trying to access index %d from an array with 4 elements", index);
      return;
    }
    TextEffect_SetColourComponent(&(fx->*C.word), &(fx->*C.alpha), index, RValue_ToReal(value));
  } else if (RValue_GetKind(value) == VALUE_ARRAY) {
    RefArray* array = value->pRefArray;
    if (!array || !array->m_pElements || array->m_length != 4) {
      Runtime_Error("%s", C.invalidArray);
      return;
    }
    double read[4];
    for (int32_t i = 0; i < 4; ++i) read[i] = RValue_ToReal(&array->m_pElements[i]);
    // The colour is put together in locals and stored in one go. All four components are set from
    // the array, so nothing of the node's previous colour is mixed in.
    uint32_t word = 0;
    float alpha = 1;
    for (int32_t i = 0; i < 4; ++i) TextEffect_SetColourComponent(&word, &alpha, i, read[i]);
    fx->*C.word = word;
    fx->*C.alpha = alpha;
  } else {
    TextEffect_ColourFromARGB(RValue_ToInt32(value), &(fx->*C.word), &(fx->*C.alpha));
  }
  // Reached by a single component, a whole array and a packed number alike; a refused index or
  // array has returned before this.
  n->m_values.SetPresent(C.param);
}

// ---------------------------------------------------------------------------
// The rows

using V = TrackEvalValues;
using T = TextEffectValues;
constexpr uint8_t kNoFlag = 0;

// The strings are the names scripts use, with their mixed case (imageindex but spriteIndex), so
// changing one changes the script interface. A null setter marks a row with no write function. The
// color and colour spellings are separate rows with the same pair of functions, so both reach the
// same fields.
const Row kNodeRows[] = {
    {"posx", GetValueField<&V::posx>, SetValueField<&V::posx, SEQ_PARAM_POSITION, kNoFlag, Effect::Rebuild>},
    {"posy", GetValueField<&V::posy>, SetValueField<&V::posy, SEQ_PARAM_POSITION, kNoFlag, Effect::Rebuild>},
    {"rotation", GetValueField<&V::rotation>,
     SetValueField<&V::rotation, SEQ_PARAM_ROTATION, kNoFlag, Effect::Rebuild>},
    {"scalex", GetValueField<&V::scalex>, SetValueField<&V::scalex, SEQ_PARAM_SCALE, kNoFlag, Effect::Rebuild>},
    {"scaley", GetValueField<&V::scaley>, SetValueField<&V::scaley, SEQ_PARAM_SCALE, kNoFlag, Effect::Rebuild>},
    // An origin write fixes that axis against the sprite's or nested
    // sequence's own origin; it leaves the presence bits alone.
    {"xorigin", GetValueField<&V::xorigin>, SetValueField<&V::xorigin, -1, EVAL_OVERRIDE_XORIGIN, Effect::Rebuild>},
    {"yorigin", GetValueField<&V::yorigin>, SetValueField<&V::yorigin, -1, EVAL_OVERRIDE_YORIGIN, Effect::Rebuild>},
    {"gain", GetValueField<&V::gain>, SetValueField<&V::gain, SEQ_PARAM_GAIN, kNoFlag, Effect::Plain>},
    {"pitch", GetValueField<&V::pitch>, SetValueField<&V::pitch, SEQ_PARAM_PITCH, kNoFlag, Effect::Plain>},
    {"falloff", GetValueField<&V::falloff>, SetValueField<&V::falloff, SEQ_PARAM_FALLOFF, kNoFlag, Effect::Plain>},
    {"imageindex", GetValueField<&V::imageindex>,
     SetValueField<&V::imageindex, SEQ_PARAM_IMAGE_INDEX, EVAL_OVERRIDE_IMAGE_INDEX, Effect::Plain>},
    {"imagespeed", GetValueField<&V::imagespeed>,
     SetValueField<&V::imagespeed, SEQ_PARAM_IMAGE_SPEED, EVAL_OVERRIDE_IMAGE_SPEED, Effect::Plain>},
    {"matrix", GetMatrix, SetMatrix},
    {"colormultiply", GetNodeColour<kMultiply>, SetNodeColour<kMultiply>},
    {"colourmultiply", GetNodeColour<kMultiply>, SetNodeColour<kMultiply>},
    {"coloradd", GetNodeColour<kAdd>, SetNodeColour<kAdd>},
    {"colouradd", GetNodeColour<kAdd>, SetNodeColour<kAdd>},
    {"spriteIndex", GetDriven<&V::spriteIndex, SEQ_TRACK_GRAPHIC, -1>, nullptr},
    {"emitterIndex", GetDriven<&V::emitterIndex, SEQ_TRACK_AUDIO, -1>, nullptr},
    {"soundIndex", GetDriven<&V::soundIndex, SEQ_TRACK_AUDIO, -1>, nullptr},
    {"instanceID", GetDriven<&V::instanceID, SEQ_TRACK_INSTANCE, -4>, nullptr},
    {"sequenceID", GetDriven<&V::sequenceID, SEQ_TRACK_SEQUENCE, -1>, nullptr},
    {"sequence", GetSequence, nullptr},
    {"frameSizeX", GetLayout<&V::frameSizeX, SEQ_PARAM_FRAME_SIZE>, SetLayout<&V::frameSizeX, SEQ_PARAM_FRAME_SIZE>},
    {"frameSizeY", GetLayout<&V::frameSizeY, SEQ_PARAM_FRAME_SIZE>, SetLayout<&V::frameSizeY, SEQ_PARAM_FRAME_SIZE>},
    {"characterSpacing", GetLayout<&V::characterSpacing, SEQ_PARAM_CHARACTER_SPACING>,
     SetLayout<&V::characterSpacing, SEQ_PARAM_CHARACTER_SPACING>},
    {"lineSpacing", GetLayout<&V::lineSpacing, SEQ_PARAM_LINE_SPACING>,
     SetLayout<&V::lineSpacing, SEQ_PARAM_LINE_SPACING>},
    {"paragraphSpacing", GetLayout<&V::paragraphSpacing, SEQ_PARAM_PARAGRAPH_SPACING>,
     SetLayout<&V::paragraphSpacing, SEQ_PARAM_PARAGRAPH_SPACING>},
    {"thickness", GetEffect<&T::thickness>, SetEffect<&T::thickness, SEQ_PARAM_THICKNESS>},
    {"coreColor", GetTextColour<kCore>, SetTextColour<kCore>},
    {"coreColour", GetTextColour<kCore>, SetTextColour<kCore>},
    {"glowStart", GetEffect<&T::glowStart>, SetEffect<&T::glowStart, SEQ_PARAM_GLOW_START>},
    {"glowEnd", GetEffect<&T::glowEnd>, SetEffect<&T::glowEnd, SEQ_PARAM_GLOW_END>},
    {"glowColor", GetTextColour<kGlow>, SetTextColour<kGlow>},
    {"glowColour", GetTextColour<kGlow>, SetTextColour<kGlow>},
    {"outlineDist", GetEffect<&T::outlineDist>, SetEffect<&T::outlineDist, SEQ_PARAM_OUTLINE_DIST>},
    {"outlineColor", GetTextColour<kOutline>, SetTextColour<kOutline>},
    {"outlineColour", GetTextColour<kOutline>, SetTextColour<kOutline>},
    {"shadowSoftness", GetEffect<&T::shadowSoftness>, SetEffect<&T::shadowSoftness, SEQ_PARAM_SHADOW_SOFTNESS>},
    {"shadowOffsetX", GetEffect<&T::shadowOffsetX>, SetEffect<&T::shadowOffsetX, SEQ_PARAM_SHADOW_OFFSET>},
    {"shadowOffsetY", GetEffect<&T::shadowOffsetY>, SetEffect<&T::shadowOffsetY, SEQ_PARAM_SHADOW_OFFSET>},
    {"shadowColor", GetTextColour<kShadow>, SetTextColour<kShadow>},
    {"shadowColour", GetTextColour<kShadow>, SetTextColour<kShadow>},
    {"effectsEnabled", GetSwitch<&T::effectsEnabled>, SetSwitch<&T::effectsEnabled>},
    {"glowEnabled", GetSwitch<&T::glowEnabled>, SetSwitch<&T::glowEnabled>},
    {"outlineEnabled", GetSwitch<&T::outlineEnabled>, SetSwitch<&T::outlineEnabled>},
    {"dropShadowEnabled", GetSwitch<&T::dropShadowEnabled>, SetSwitch<&T::dropShadowEnabled>},
    {"track", GetTrack, nullptr},
    {"parent", GetParent, nullptr},
    {"activeTracks", GetActiveTracks, nullptr},
};
// Both spellings of a colour count as rows, so adding one property may add two here. The build
// stops until the number is brought into line with the table.
static_assert(std::size(kNodeRows) == 50, "an evaluation node has 50 properties");

SequenceClassBinding s_node{"SequenceEvalNode", "SequenceEvalNodePrototype", kNodeRows, int32_t(std::size(kNodeRows))};

}  // namespace
}  // namespace sequence_node_face

// The only function here with external linkage. It attaches the shared binding, and with it the
// rows above, to one node.
void TrackEvalNode_InitProperties(TrackEvalNode* node) { sequence_node_face::s_node.Bind(node); }
