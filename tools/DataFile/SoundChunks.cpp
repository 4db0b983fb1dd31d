// The sound chunk writers (see SoundChunks.h).
#include "DataFile/SoundChunks.h"

#include <cstring>

#include "DataFile/OffsetTable.h"

// Builds the sound data both as chunks of a data file and as free-standing byte images. The chunk
// writers share one pattern: an offset table first, giving a label per index, then each record
// bound to its label as it is written, so a record's index is its position in the input. Sound and
// audio data entries that are none are skipped without binding, which keeps later indices in
// place. The two build functions need no writer: they append little-endian bytes to a vector and
// compute or patch sizes and offsets themselves.
ChunkBuilder& writeSoundChunk(DataFileWriter& writer, const SoundChunkFields& fields) {
  ChunkBuilder& c = writer.addChunk("SOND");
  const std::vector<DataFileLabel> at = writeOffsetTable(writer, c, fields.entries);
  for (size_t i = 0; i < fields.entries.size(); ++i) {
    if (!fields.entries[i]) continue;
    const SoundEntryFields& e = *fields.entries[i];
    c.bind(at[i]);
    // Words 0, 2, 4 and 6 are not read by the runner: flags, type, effects, pitch.
    c.u32(0).i32(e.kind).u32(0).stringRefOrNull(e.fileName).u32(0).f32(e.volume).f32(1.0f);
    c.i32(e.audioGroup).i32(e.dataIndex);
  }
  return c;
}

ChunkBuilder& writeAudioDataChunk(DataFileWriter& writer,
                                  const std::vector<std::optional<std::vector<uint8_t>>>& entries) {
  ChunkBuilder& c = writer.addChunk("AUDO");
  const std::vector<DataFileLabel> at = writeOffsetTable(writer, c, entries);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i]) continue;
    // Padding has to come before the bind, so that the label lands on the length word and not on
    // the filler bytes.
    c.align(4);
    c.bind(at[i]);
    c.u32(static_cast<uint32_t>(entries[i]->size()));
    c.bytes(entries[i]->data(), entries[i]->size());
  }
  return c;
}

ChunkBuilder& writeAudioGroupChunk(DataFileWriter& writer, const std::vector<std::string>& names) {
  ChunkBuilder& c = writer.addChunk("AGRP");
  const std::vector<DataFileLabel> at = writeOffsetTable(writer, c, names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    c.bind(at[i]);
    c.stringRef(names[i]);
  }
  return c;
}

namespace {

// Overwrites four bytes that must already exist; there is no bounds check, so callers grow the
// vector first.
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  PutU32(out, out.size() - 4, v);
}
void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

std::vector<uint8_t> buildAudioGroupFile(const std::vector<std::optional<std::vector<uint8_t>>>& entries) {
  std::vector<uint8_t> out = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'U', 'D', 'O', 0, 0, 0, 0};
  AppendU32(out, static_cast<uint32_t>(entries.size()));
  const size_t table = out.size();
  // The slots start as zero, so an entry that is none needs no further work to read as offset 0.
  out.resize(out.size() + 4 * entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i]) continue;
    while (out.size() % 4) out.push_back(0);
    // Taken after the padding and before the length word. With a single 5-byte entry the table is
    // at 20, the entry's offset is 24 and the file ends at 33.
    PutU32(out, table + 4 * i, static_cast<uint32_t>(out.size()));
    AppendU32(out, static_cast<uint32_t>(entries[i]->size()));
    out.insert(out.end(), entries[i]->begin(), entries[i]->end());
  }
  // Both sizes are known only now. Each leaves out everything up to and including its own size
  // word: for a 33-byte file they are 25 and 17.
  PutU32(out, 4, static_cast<uint32_t>(out.size() - 8));
  PutU32(out, 12, static_cast<uint32_t>(out.size() - 16));
  return out;
}

std::vector<uint8_t> buildWavImage(const std::vector<int16_t>& samples, int32_t channels, int32_t rate, int32_t bits) {
  const uint32_t bytesPerSample = bits == 8 ? 1 : 2;
  const uint32_t dataSize = static_cast<uint32_t>(samples.size()) * bytesPerSample;
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
  // data chunk's header, 36 in all, plus the samples.
  AppendU32(out, 36 + dataSize);
  for (char ch : std::string("WAVEfmt ")) out.push_back(static_cast<uint8_t>(ch));
  AppendU32(out, 16);
  AppendU16(out, 1);
  AppendU16(out, static_cast<uint16_t>(channels));
  AppendU32(out, static_cast<uint32_t>(rate));
  AppendU32(out, static_cast<uint32_t>(rate) * static_cast<uint32_t>(channels) * bytesPerSample);
  AppendU16(out, static_cast<uint16_t>(static_cast<uint32_t>(channels) * bytesPerSample));
  AppendU16(out, static_cast<uint16_t>(bits));
  for (char ch : std::string("data")) out.push_back(static_cast<uint8_t>(ch));
  AppendU32(out, dataSize);
  for (int16_t s : samples) {
    if (bits == 8) {
      // 8-bit WAV samples are unsigned with silence at 128, so the high byte is shifted up: -32768
      // gives 0, 0 gives 128 and 32767 gives 255.
      out.push_back(static_cast<uint8_t>((s >> 8) + 128));
    } else {
      AppendU16(out, static_cast<uint16_t>(s));
    }
  }
  // RIFF chunks are padded to an even length, and the pad byte is not part of the data size. Only
  // 8-bit audio with an odd sample count gets here.
  if (dataSize & 1) out.push_back(0);
  return out;
}
