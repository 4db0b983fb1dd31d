// The "SEQN" chunk writer.
#include "DataFile/SequenceChunk.h"

#include "DataFile/OffsetTable.h"

namespace {

// Shared by message, moment and track keyframes. The words of a channel are written bare, with
// neither their count nor their kinds, so a reader has to know the layout from the context; a
// missing or extra word shifts everything after it.
void writeKeyframes(ChunkBuilder& c, const std::vector<SequenceKeyframeFields>& keyframes) {
  c.i32(static_cast<int32_t>(keyframes.size()));
  for (const SequenceKeyframeFields& k : keyframes) {
    c.f32(k.frame).f32(k.length).i32(k.stretch).i32(k.disabled).i32(static_cast<int32_t>(k.channels.size()));
    for (const SequenceChannelFields& ch : k.channels) {
      c.i32(ch.channel);
      for (const SequenceWord& w : ch.words) {
        switch (w.kind) {
          case SequenceWord::Kind::Int: c.i32(w.i); break;
          case SequenceWord::Kind::Float: c.f32(w.f); break;
          case SequenceWord::Kind::Text: c.stringRefOrNull(w.text); break;
        }
      }
      if (ch.embeddedCurve) writeEmbeddedCurve(c, *ch.embeddedCurve);
    }
  }
}

// The kind a type name names, from its third character.
std::string kindOf(const std::optional<std::string>& typeName) {
  // "GMRealTrack" gives "RealTrack". No name, or one of two characters or fewer, gives an empty
  // kind; the length test also keeps substr from throwing on a shorter name.
  return typeName && typeName->size() > 2 ? typeName->substr(2) : std::string();
}

// An explicit setting wins over the type name. Otherwise a list is written for any kind not
// excluded here, including unknown ones.
bool hasKeyframeList(const SequenceTrackFields& t) {
  if (t.keyframeList) return *t.keyframeList;
  const std::string kind = kindOf(t.typeName);
  return !(kind.empty() || kind == "GroupTrack" || kind == "ClipMaskTrack" || kind == "ClipMask_Mask" ||
           kind == "ClipMask_Subject");
}

bool isParameter(const SequenceTrackFields& t) {
  const std::string kind = kindOf(t.typeName);
  return kind == "RealTrack" || kind == "ColourTrack" || kind == "AudioEffectTrack";
}

// All three counts come before the first tag, curve or sub-track. Sub-tracks are written depth
// first, each complete with its own keyframes, before this track's interpolation and keyframe
// list.
void writeTrack(ChunkBuilder& c, const SequenceTrackFields& t) {
  c.stringRefOrNull(t.typeName).stringRefOrNull(t.name).i32(t.subType).i32(t.traits).i32(t.exclusive);
  c.i32(static_cast<int32_t>(t.tags.size())).i32(static_cast<int32_t>(t.curves.size()));
  c.i32(static_cast<int32_t>(t.subTracks.size()));
  for (const SequenceTagFields& tag : t.tags) {
    c.i32(tag.type);
    // Only a link tag carries an id, so the other types take a single word.
    if (tag.type == 0) c.i32(tag.linkedTrackId);
  }
  for (const std::optional<AnimCurveFields>& curve : t.curves) {
    if (!curve) {
      // The count above includes missing curves, so each still needs its type name here.
      c.stringRef("CVOther");
      continue;
    }
    c.stringRef("CVAnimCurve");
    writeEmbeddedCurve(c, *curve);
  }
  for (const SequenceTrackFields& sub : t.subTracks) writeTrack(c, sub);
  // Without a keyframe list the interpolation is left out too, even for a parameter track.
  if (!hasKeyframeList(t)) return;
  if (isParameter(t)) c.i32(t.interpolation);
  writeKeyframes(c, t.keyframes);
}

}  // namespace

SequenceChannelFields SequenceChannelFields::Messages(int32_t channel, const std::vector<std::string>& messages) {
  // Two messages "a" and "b" become the words 2, "a", "b", so the count always agrees with the
  // texts that follow.
  SequenceChannelFields f{channel, {SequenceWord::I(static_cast<int32_t>(messages.size()))}, std::nullopt};
  for (const std::string& m : messages) f.words.push_back(SequenceWord::T(m));
  return f;
}

SequenceChannelFields SequenceChannelFields::Moment(int32_t channel, std::optional<std::string> function) {
  if (!function) return {channel, {SequenceWord::I(0)}, std::nullopt};
  return {channel, {SequenceWord::I(1), SequenceWord::T(std::move(function))}, std::nullopt};
}

// Also used for records outside this chunk, so it adds no alignment, label or header of its own.
// The order is fixed: messages, tracks, events, then moments, each list led by its count.
void writeSequenceRecord(ChunkBuilder& c, const SequenceRecordFields& s) {
  c.stringRefOrNull(s.name).i32(s.loopMode).f32(s.playbackSpeed).i32(s.playbackSpeedType).f32(s.length);
  c.i32(s.xOrigin).i32(s.yOrigin).f32(s.volume);
  writeKeyframes(c, s.messages);
  c.i32(static_cast<int32_t>(s.tracks.size()));
  for (const SequenceTrackFields& t : s.tracks) writeTrack(c, t);
  c.i32(static_cast<int32_t>(s.events.size()));
  for (const SequenceEventFields& e : s.events) c.i32(e.event).stringRefOrNull(e.function);
  writeKeyframes(c, s.moments);
}

ChunkBuilder& writeSequenceChunk(DataFileWriter& writer, const SequenceChunkFields& fields) {
  ChunkBuilder& c = writer.addChunk("SEQN");
  c.u32(1);  // not read
  const std::vector<DataFileLabel> at = writeOffsetTable(writer, c, fields.entries);
  for (size_t i = 0; i < fields.entries.size(); ++i) {
    // A hole has no record, but keeps its place in the offset table so that later sequences keep
    // their indices.
    if (!fields.entries[i]) continue;
    c.bind(at[i]);
    writeSequenceRecord(c, *fields.entries[i]);
  }
  return c;
}
