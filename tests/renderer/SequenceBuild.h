// Sequences made in memory for the drawing tests: tracks with one-channel
// keys, a playing instance in the instance table, and evaluation nodes made
// by hand (the drawing reads only what the update left in them), so each
// case sets exactly the matrix, colour and flags it looks at.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "Base/Base_Matrix.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Eval.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Tables.h"

namespace sequencebuild {

// A sequence in the table: 30 frames per second, the given length.
inline CSequence* MakeSequence(float length) {
  CSequence* q = SequenceManager_CreateSequence();
  if (!q) return nullptr;
  q->m_length = length;
  q->m_playbackSpeed = 30;
  q->m_playbackSpeedType = 0;
  return q;
}

// A track at the end of the sequence's track list, or of a parent track's
// sub-tracks (the lists are built from the front).
template <typename Track>
Track* AppendTrack(CSequence* q) {
  auto* t = new Track();
  if (!q->m_pFirstTrack) {
    q->PushFrontTrack(t);
    return t;
  }
  CSequenceBaseTrack* last = q->m_pFirstTrack;
  while (last->m_pNext) last = last->m_pNext;
  last->m_pNext = t;
  t->m_pPrev = last;
  GC_WriteBarrier(last, t);
  q->m_pLastTrack = t;
  return t;
}
template <typename Track>
Track* AppendSubTrack(CSequenceBaseTrack* parent) {
  auto* t = new Track();
  if (!parent->m_pFirstSubTrack) {
    parent->PushFrontSubTrack(t);
    return t;
  }
  CSequenceBaseTrack* last = parent->m_pFirstSubTrack;
  while (last->m_pNext) last = last->m_pNext;
  last->m_pNext = t;
  t->m_pPrev = last;
  t->m_pParent = parent;
  GC_WriteBarrier(last, t);
  GC_WriteBarrier(t, parent);
  parent->m_pLastSubTrack = t;
  return t;
}

// A keyframe of one channel-0 key on the track's store; the key is returned
// for the caller to fill.
template <typename Key, typename Track>
Key* AddKey(Track* track, float frame, float length, bool stretch = false) {
  auto* channels = new ChannelMap(1);
  auto* key = new Key();
  key->m_channel = 0;
  channels->Insert(0, key);
  EXPECT_TRUE(track->m_pKeyframeStore->AddKeyframe(frame, length, stretch, false, channels));
  return key;
}

// A parameter sub-track of the id (SEQ_PARAM_*) holding one keyframe of
// constant values, one per channel from 0.
inline CSequenceRealTrack* AddRealParameter(CSequenceBaseTrack* parent, int32_t id, float frame, float length,
                                            std::initializer_list<float> values) {
  auto* t = new CSequenceRealTrack();
  parent->PushFrontSubTrack(t);
  t->m_subType = id;
  auto* channels = new ChannelMap(1);
  int32_t channel = 0;
  for (float value : values) {
    auto* key = new CRealTrackKey();
    key->m_channel = channel;
    key->m_value = value;
    channels->Insert(channel++, key);
  }
  EXPECT_TRUE(t->m_pKeyframeStore->AddKeyframe(frame, length, false, false, channels));
  return t;
}

// A node for a track with the identity matrix (the update's creation value
// is all zeros), translated by (x, y).
inline TrackEvalNode* MakeNode(CSequenceBaseTrack* track, float x = 0, float y = 0) {
  auto* node = new TrackEvalNode();
  node->m_pTrack = track;
  GC_WriteBarrier(node, track);
  Matrix_Identity(node->m_values.matrix);
  node->m_values.matrix[12] = x;
  node->m_values.matrix[13] = y;
  return node;
}
// `next` after `node` in its list; returns next.
inline TrackEvalNode* Then(TrackEvalNode* node, TrackEvalNode* next) {
  node->m_pNext = next;
  GC_WriteBarrier(node, next);
  return next;
}
inline TrackEvalNode* Child(TrackEvalNode* node, TrackEvalNode* child) {
  node->m_pActiveTracks = child;
  child->m_pParent = node;
  GC_WriteBarrier(node, child);
  return child;
}

// A playing instance of the sequence with its nodes, bound to the element.
inline CSequenceInstance* Play(CSequence* q, TrackEvalNode* root, CLayerSequenceElement* element, float head,
                               float previous = -1) {
  CSequenceInstance* instance = SequenceManager_CreateInstance();
  if (!instance) return nullptr;
  instance->m_sequenceIndex = q->m_index;
  instance->m_pActiveTracks = root;
  if (root) GC_WriteBarrier(instance, root);
  instance->m_headPosition = head;
  instance->m_lastHeadPosition = previous < 0 ? head : previous;
  element->seq_id = q->m_index;
  element->instance_index = instance->m_index;
  return instance;
}

}  // namespace sequencebuild
