// Sequence elements drawn by the layer pass: the walk over a playing
// sequence's tracks with the evaluation nodes the update left, and the draw of
// each drawable track kind (sprites, nested sequences, clip masks through the
// stencil buffer, driven instances, texts with optional clipping, particle
// systems the instance owns). DrawSequenceElement itself is declared in
// Sequence/Sequence_Main.h. Main thread only.
#pragma once

#include <cstdint>

#include "Sequence/Sequence_Maps.h"

class CLayer;
class CSequence;
class CSequenceBaseTrack;
class CSprite;
class TrackEvalNode;
struct CLayerSequenceElement;
struct CullRect;

// The element's sequence and the chain of tracks (for nested sequences also
// their keyframe, key and sequence; for instance tracks the keyframe and the
// channel key) from the element down to the track being drawn. It keys the
// instance's driven-instance table, as the update's walk does, and a sequence
// on it is not entered again.
extern SequencePathStack g_SequenceDrawStack;
// The stencil level of the clip masks being drawn; 0 outside clip masks.
extern int32_t g_StencilClipLevel;

// The tracks of a sequence at a head position, each with its evaluation node
// from `node` on. Unless `noOrigin` is set the sequence's origin is
// subtracted from the world matrix for the call.
void DrawSequenceTracks(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node,
                        float head, float previousHead, float direction, CSequence* sequence, bool noOrigin);
// One track list: parameter and disabled tracks take no node; an invisible
// track takes its node and draws nothing; every other track draws under
// node matrix x world, then its sub-tracks with the node's first child.
void DrawSequenceTrackList(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node,
                           float head, float previousHead, float direction, CSequenceBaseTrack* first,
                           CSequence* sequence);

// The image a graphic track shows of `sprite` for the key `keyframeIndex` of
// its store, at a head position of the drawn sequence `sequence` (the head
// moving from previousHead). gameSpeed converts a per-frame sprite speed.
int32_t SequenceDraw_GraphicImage(const CSprite* sprite, const TrackEvalNode* node, CSequenceBaseTrack* track,
                                  int32_t keyframeIndex, float head, float previousHead, const CSequence* sequence,
                                  double gameSpeed);

// Text clipping's record stack: the depth (0 outside clipped texts).
int32_t SequenceDraw_TextClipDepth();
