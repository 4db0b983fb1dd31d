// The clip writer for tests, benchmarks and fuzz seeds (see VideoClip.h).
#include "VideoClip.h"

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace VideoClip {
namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// A fill callback produces the whole picture itself; otherwise every pixel gets the spec's one
// colour. Four bytes Y U Y V cover two pixels, which is why x steps by 2. The buffer is reused, so
// bytes a callback skips keep the previous frame's values.
void FillFrame(const VideoClipSpec& spec, int32_t n, std::vector<uint8_t>& yuyv, int32_t stride) {
  if (spec.fill) {
    spec.fill(n, yuyv.data(), stride);
    return;
  }
  for (int32_t row = 0; row < spec.height; ++row) {
    uint8_t* p = yuyv.data() + size_t(row) * size_t(stride);
    for (int32_t x = 0; x < spec.width; x += 2, p += 4) {
      p[0] = spec.y;
      p[1] = spec.u;
      p[2] = spec.y;
      p[3] = spec.v;
    }
  }
}

// Owns the FFmpeg objects, so each early return in the writer below frees what exists by then; the
// free calls accept null. The file is closed before the format context that holds its handle goes,
// and the streams are freed with that context.
struct Writer {
  AVFormatContext* format = nullptr;
  AVCodecContext* encoder = nullptr;
  AVFrame* picture = nullptr;
  AVPacket* packet = nullptr;
  ~Writer() {
    av_packet_free(&packet);
    av_frame_free(&picture);
    avcodec_free_context(&encoder);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

// Moves finished packets from the encoder to the file. EAGAIN means the encoder wants more input
// and EOF that it is fully flushed, so both end the loop as success. The write call takes over the
// packet's data and leaves it blank for the next round.
bool Drain(Writer& w, AVStream* stream) {
  for (;;) {
    const int ret = avcodec_receive_packet(w.encoder, w.packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) return false;
    av_packet_rescale_ts(w.packet, w.encoder->time_base, stream->time_base);
    w.packet->stream_index = stream->index;
    if (av_interleaved_write_frame(w.format, w.packet) < 0) return false;
  }
}

}  // namespace
}  // namespace VideoClip

// Sets up the streams, writes the header, then alternates one picture with its share of sound, and
// ends with the trailer. Zero frames is allowed and gives a clip without pictures. A failure after
// the file is opened leaves an incomplete file behind.
bool VideoClip_Write(const char* path, const VideoClipSpec& spec, std::string* error) {
  using namespace VideoClip;
  if (spec.width <= 0 || spec.height <= 0 || spec.width % 2 || spec.frames < 0 || spec.framesPerSecond <= 0) {
    return Fail(error, "bad clip size");
  }
  Writer w;
  if (avformat_alloc_output_context2(&w.format, nullptr, "nut", path) < 0 || !w.format) return Fail(error, "no NUT muxer");
  AVStream* video = avformat_new_stream(w.format, nullptr);
  if (!video) return Fail(error, "no stream");
  const AVRational frameTime = {1, spec.framesPerSecond};
  const bool raw = spec.codec == VideoClipSpec::Codec::RawYUYV;
  if (raw) {
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
    video->codecpar->format = AV_PIX_FMT_YUYV422;
    // The container names a raw frame's layout by its tag alone.
    video->codecpar->codec_tag = avcodec_pix_fmt_to_codec_tag(AV_PIX_FMT_YUYV422);
    video->codecpar->bits_per_coded_sample = 16;
    video->codecpar->width = spec.width;
    video->codecpar->height = spec.height;
    // Only a request: writing the header may choose another time base, so picture timestamps are
    // rescaled to the stream's own before packets are written.
    video->time_base = frameTime;
  } else {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) return Fail(error, "no MPEG-4 encoder");
    w.encoder = avcodec_alloc_context3(codec);
    w.encoder->width = spec.width;
    w.encoder->height = spec.height;
    w.encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    w.encoder->time_base = frameTime;
    w.encoder->framerate = {spec.framesPerSecond, 1};
    w.encoder->gop_size = spec.framesPerSecond;
    // 4 bits a second for each pixel: 320 x 240 gives 307200. The 64-bit cast widens the product.
    w.encoder->bit_rate = int64_t(spec.width) * spec.height * 4;
    w.encoder->thread_count = 1;
    // Must be set before the encoder opens, so that its headers land in the extradata that the
    // parameter copy below passes to the stream.
    if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(w.encoder, codec, nullptr) < 0) return Fail(error, "cannot open the MPEG-4 encoder");
    avcodec_parameters_from_context(video->codecpar, w.encoder);
    video->time_base = frameTime;
    w.picture = av_frame_alloc();
    // av_frame_get_buffer sizes the planes from the format, width and height, so these come first.
    w.picture->format = AV_PIX_FMT_YUV420P;
    w.picture->width = spec.width;
    w.picture->height = spec.height;
    if (av_frame_get_buffer(w.picture, 0) < 0) return Fail(error, "no frame");
  }
  AVStream* sound = nullptr;
  if (spec.audio) {
    if (spec.channels < 1 || spec.channels > 8 || spec.sampleRate <= 0) return Fail(error, "bad sound format");
    sound = avformat_new_stream(w.format, nullptr);
    sound->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    sound->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    sound->codecpar->sample_rate = spec.sampleRate;
    av_channel_layout_default(&sound->codecpar->ch_layout, spec.channels);
    sound->codecpar->format = AV_SAMPLE_FMT_S16;
    sound->codecpar->bits_per_coded_sample = 16;
    sound->codecpar->block_align = 2 * spec.channels;
    sound->time_base = {1, spec.sampleRate};
  }
  if (avio_open(&w.format->pb, path, AVIO_FLAG_WRITE) < 0) return Fail(error, std::string("cannot write ") + path);
  if (avformat_write_header(w.format, nullptr) < 0) return Fail(error, "cannot write the header");
  w.packet = av_packet_alloc();

  const int32_t stride = spec.width * 2;
  std::vector<uint8_t> yuyv(size_t(stride) * size_t(spec.height));
  // 48000 samples a second at 25 frames gives 1920 for each picture; without sound it is 0 and the
  // buffer is empty.
  const int32_t samplesPerFrame = spec.audio ? spec.sampleRate / spec.framesPerSecond : 0;
  std::vector<int16_t> pcm(size_t(samplesPerFrame) * size_t(spec.channels));
  for (int32_t n = 0; n < spec.frames; ++n) {
    FillFrame(spec, n, yuyv, stride);
    if (raw) {
      if (av_new_packet(w.packet, int(yuyv.size())) < 0) return Fail(error, "no packet");
      std::memcpy(w.packet->data, yuyv.data(), yuyv.size());
      w.packet->stream_index = video->index;
      w.packet->pts = w.packet->dts = av_rescale_q(n, frameTime, video->time_base);
      w.packet->duration = av_rescale_q(1, frameTime, video->time_base);
      w.packet->flags |= AV_PKT_FLAG_KEY;
      if (av_interleaved_write_frame(w.format, w.packet) < 0) return Fail(error, "cannot write a frame");
    } else {
      // The encoder may still hold a reference to the last picture's data; in that case this gives
      // the frame its own copy.
      if (av_frame_make_writable(w.picture) < 0) return Fail(error, "frame not writable");
      for (int32_t row = 0; row < spec.height; ++row) {
        const uint8_t* s = yuyv.data() + size_t(row) * size_t(stride);
        for (int32_t x = 0; x + 1 < spec.width; x += 2, s += 4) {
          w.picture->data[0][row * w.picture->linesize[0] + x] = s[0];
          w.picture->data[0][row * w.picture->linesize[0] + x + 1] = s[2];
          // 4:2:0 has one chroma row for two luma rows, so chroma is taken from even rows and that
          // of odd rows is dropped.
          if (row % 2 == 0) {
            w.picture->data[1][row / 2 * w.picture->linesize[1] + x / 2] = s[1];
            w.picture->data[2][row / 2 * w.picture->linesize[2] + x / 2] = s[3];
          }
        }
      }
      w.picture->pts = n;
      if (avcodec_send_frame(w.encoder, w.picture) < 0 || !Drain(w, video)) return Fail(error, "cannot encode a frame");
    }
    if (sound) {
      for (int32_t i = 0; i < samplesPerFrame; ++i) {
        // Counting samples from the start of the clip keeps the tone's phase continuous: with 1920
        // samples per frame, frame 1 starts at sample 1920, not at 0.
        const double t = double(int64_t(n) * samplesPerFrame + i) / spec.sampleRate;
        const auto value = int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * t)));
        for (int32_t c = 0; c < spec.channels; ++c) pcm[size_t(i) * size_t(spec.channels) + size_t(c)] = value;
      }
      const int bytes = int(pcm.size() * sizeof(int16_t));
      if (av_new_packet(w.packet, bytes) < 0) return Fail(error, "no packet");
      std::memcpy(w.packet->data, pcm.data(), size_t(bytes));
      w.packet->stream_index = sound->index;
      // Counted in samples: frame 2 at 1920 per frame starts at 3840.
      w.packet->pts = w.packet->dts = int64_t(n) * samplesPerFrame;
      w.packet->duration = samplesPerFrame;
      w.packet->flags |= AV_PKT_FLAG_KEY;
      if (av_interleaved_write_frame(w.format, w.packet) < 0) return Fail(error, "cannot write sound");
    }
  }
  // A null frame tells the encoder that input has ended, so Drain can collect the packets it still
  // holds; they must be written before the trailer.
  if (!raw && (avcodec_send_frame(w.encoder, nullptr) < 0 || !Drain(w, video))) return Fail(error, "cannot finish encoding");
  if (av_write_trailer(w.format) < 0) return Fail(error, "cannot write the trailer");
  return true;
}
