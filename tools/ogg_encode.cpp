// ogg-encode: writes an Ogg Vorbis file of a sine tone, for the test fixtures
// and the game's placeholder music.
//
//   ogg-encode <out.ogg> <channels> <rate> <frames> [frequency Hz] [amplitude 0..1]
//   ogg-encode --raw <in.s16> <out.ogg> <channels> <rate>
//
// The second form encodes interleaved 16-bit little-endian samples from a
// file (make-game-data's synthesized music).
// Links the reference Vorbis encoder only (never the engine, whose Tremor
// decoder exports some of the same symbol names). Channels 1 to 8; the right
// channel of a stereo file is the left one's negation, so the decoder's channel
// order can be checked. Exit status 0 on success, 1 on a bad argument or
// encoder failure (with a message on standard error).
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

bool WritePage(FILE* f, const ogg_page& page) {
  return std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), f) == static_cast<size_t>(page.header_len) &&
         std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), f) == static_cast<size_t>(page.body_len);
}

}  // namespace

// Interleaved samples of a raw file, or empty with a message when it does not read.
bool ReadRaw(const char* path, std::vector<float>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char b[2];
  while (std::fread(b, 1, 2, f) == 2) out->push_back(static_cast<float>(static_cast<short>(b[0] | (b[1] << 8))) / 32768.0f);
  std::fclose(f);
  return true;
}

int main(int argc, char** argv) {
  std::vector<float> raw;
  const bool rawMode = argc >= 2 && std::strcmp(argv[1], "--raw") == 0;
  if (rawMode) {
    if (argc != 6) {
      std::fprintf(stderr, "usage: ogg-encode --raw <in.s16> <out.ogg> <channels> <rate>\n");
      return 1;
    }
    if (!ReadRaw(argv[2], &raw)) {
      std::fprintf(stderr, "ogg-encode: cannot read %s\n", argv[2]);
      return 1;
    }
    // Shift to the tone form's argument places: out, channels, rate, frames.
    static char framesText[32];
    const int ch = std::atoi(argv[4]);
    std::snprintf(framesText, sizeof framesText, "%zu", ch > 0 ? raw.size() / static_cast<size_t>(ch) : 0);
    argv[1] = argv[3];
    argv[2] = argv[4];
    argv[3] = argv[5];
    argv[4] = framesText;
    argc = 5;
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: ogg-encode <out.ogg> <channels> <rate> <frames> [frequency] [amplitude]\n");
    return 1;
  }
  const int channels = std::atoi(argv[2]);
  const long rate = std::atol(argv[3]);
  const long frames = std::atol(argv[4]);
  const double frequency = argc > 5 ? std::atof(argv[5]) : 440.0;
  const double amplitude = argc > 6 ? std::atof(argv[6]) : 0.5;
  if (channels < 1 || channels > 8 || rate < 8000 || rate > 192000 || frames < 0) {
    std::fprintf(stderr, "ogg-encode: bad channels, rate or frame count\n");
    return 1;
  }
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::fprintf(stderr, "ogg-encode: cannot write %s\n", argv[1]);
    return 1;
  }
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) {
    std::fprintf(stderr, "ogg-encode: the encoder refuses %d channels at %ld Hz\n", channels, rate);
    std::fclose(f);
    return 1;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 0x436f7276);  // fixed serial: the same file every run
  ogg_packet header, comments, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &code);
  ogg_page page;
  bool ok = true;
  while (ogg_stream_flush(&os, &page)) ok = ok && WritePage(f, page);

  const long kChunk = 1024;
  long done = 0;
  bool eos = false;
  bool flushed = false;
  while (!eos) {
    bool produced = false;
    const long n = frames - done < kChunk ? frames - done : kChunk;
    if (n > 0) {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (long i = 0; i < n; ++i) {
        if (rawMode) {
          for (int ch = 0; ch < channels; ++ch) buffer[ch][i] = raw[static_cast<size_t>(done + i) * channels + ch];
          continue;
        }
        const double v = amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(done + i) / rate);
        for (int ch = 0; ch < channels; ++ch) buffer[ch][i] = static_cast<float>(ch % 2 ? -v : v);
      }
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      done += n;
    } else if (!flushed) {
      vorbis_analysis_wrote(&vd, 0);
      flushed = true;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        produced = true;
        while (!eos && ogg_stream_pageout(&os, &page)) {
          ok = ok && WritePage(f, page);
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
    if (flushed && !produced && !eos) {
      while (ogg_stream_flush(&os, &page)) ok = ok && WritePage(f, page);
      break;
    }
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "ogg-encode: writing %s failed\n", argv[1]);
  return ok ? 0 : 1;
}
