// The FFmpeg video source: libavformat demuxes, libavcodec decodes (one
// thread), libswscale turns every frame into YUYV 4:2:2 rows and
// libswresample every block of sound into interleaved signed 16-bit samples.
//
// What a clip may read: the file is opened here (an AVIOContext of our own on
// the "file" protocol alone) and the container is probed before it is
// opened; containers that read further files or URLs (concatenation lists,
// playlists, manifests, image sequences) are refused for local clips, and
// every nested open a container still asks for goes through `OpenNested`,
// which refuses it for a local clip and allows only http and https for a
// network one. Only common clip containers are read (and, for a network clip,
// HLS and DASH lists). The protocol whitelist ("file", or "http,https,tcp,tls") is
// handed to every open, and FFmpeg passes it on to the opens nested below,
// so nothing can widen it.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Video/Video.h"

namespace {

// The largest side taken from a container: a larger claim is no frame this
// engine could show (and keeps stride × height well inside 32 bits).
constexpr int32_t kMaxSide = 16384;
constexpr int64_t kNetworkTimeoutUs = 10'000'000;

const char* const kFileWhitelist = "file";
const char* const kNetworkWhitelist = "http,https,tcp,tls";

// Containers that open further files or URLs named inside them.
const char* const kNestingFormats[] = {"concat", "hls", "applehttp", "dash", "image2", "imf", "sdp", "rtsp"};

// Containers a clip may come in: the common video and sound files. FFmpeg's
// other demuxers (old game and camera formats among them) are refused before
// they read anything: some take gigabytes for a few damaged bytes.
const char* const kClipFormats[] = {"mov",  "mp4", "matroska", "webm", "ogg",  "avi", "asf", "flv", "mpeg", "mpegts",
                                    "mpegvideo", "h264", "hevc", "m4v", "ivf", "nut", "wav", "mp3", "aac", "flac"};
// Streaming lists a network clip may be.
const char* const kStreamingFormats[] = {"hls", "applehttp", "dash"};

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool StartsWith(const char* text, const char* prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

template <size_t N>
bool NamedIn(const AVInputFormat* format, const char* const (&list)[N]) {
  if (!format || !format->name) return false;
  // A demuxer may carry several comma-separated names.
  const std::string names = std::string(",") + format->name + ",";
  for (const char* name : list) {
    if (names.find(std::string(",") + name + ",") != std::string::npos) return true;
  }
  return false;
}

class VideoSourceFFmpeg final : public IVideoSource {
 public:
  VideoSourceFFmpeg() {
    // FFmpeg's own log would print every damaged packet of a clip on stderr.
    av_log_set_level(AV_LOG_QUIET);
  }
  ~VideoSourceFFmpeg() override { Close(); }

  const char* Name() const override { return "ffmpeg"; }

  bool Open(const char* url, VideoUrlKind kind) override {
    Close();
    m_interrupted.store(false, std::memory_order_relaxed);
    m_kind = kind;
    if (!url || !*url) return Fail("no name");
    const bool network = kind == VideoUrlKind::Network;
    if (network && !StartsWith(url, "http://") && !StartsWith(url, "https://")) return Fail("not an http or https URL");
    AVIOInterruptCB interrupt = {&VideoSourceFFmpeg::Interrupted, this};

    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", network ? kNetworkWhitelist : kFileWhitelist, 0);
    if (network) av_dict_set_int(&ioOptions, "rw_timeout", kNetworkTimeoutUs, 0);
    const std::string ioUrl = network ? std::string(url) : std::string("file:") + url;
    int ret = avio_open2(&m_io, ioUrl.c_str(), AVIO_FLAG_READ, &interrupt, &ioOptions);
    av_dict_free(&ioOptions);
    if (ret < 0) return Fail("cannot open: " + ErrorText(ret));

    const AVInputFormat* format = nullptr;
    ret = av_probe_input_buffer2(m_io, &format, url, nullptr, 0, 0);
    if (ret < 0 || !format) return Fail("not a clip this player reads: " + ErrorText(ret));
    if (!network && NamedIn(format, kNestingFormats)) {
      return Fail(std::string("a \"") + format->name + "\" list, which names other files");
    }
    if (!NamedIn(format, kClipFormats) && !(network && NamedIn(format, kStreamingFormats))) {
      return Fail(std::string("a \"") + format->name + "\" file, which is no clip format this player reads");
    }

    m_format = avformat_alloc_context();
    if (!m_format) return Fail("out of memory");
    m_format->pb = m_io;
    m_format->interrupt_callback = interrupt;
    m_format->opaque = this;
    m_format->io_open = &VideoSourceFFmpeg::OpenNested;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", network ? kNetworkWhitelist : kFileWhitelist, 0);
    ret = avformat_open_input(&m_format, url, format, &options);
    av_dict_free(&options);
    if (ret < 0) {
      m_format = nullptr;  // freed by the failed open
      return Fail("cannot read the container: " + ErrorText(ret));
    }
    ret = avformat_find_stream_info(m_format, nullptr);
    if (ret < 0) return Fail("cannot find the streams: " + ErrorText(ret));

    m_videoStream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    m_audioStream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (m_videoStream >= 0 && !OpenDecoder(m_videoStream, &m_video)) m_videoStream = -1;
    if (m_audioStream >= 0 && !OpenDecoder(m_audioStream, &m_audio)) m_audioStream = -1;
    if (m_videoStream < 0 && m_audioStream < 0) return Fail("no video or audio stream this player decodes");

    m_info = {};
    if (m_videoStream >= 0) {
      const AVCodecParameters* params = m_format->streams[m_videoStream]->codecpar;
      if (params->width <= 0 || params->height <= 0 || params->width > kMaxSide || params->height > kMaxSide) {
        return Fail("the video's frame size is out of range");
      }
      m_info.width = params->width;
      m_info.height = params->height;
      m_info.h264 = params->codec_id == AV_CODEC_ID_H264;
      m_info.stride = VideoSource_Stride(m_info.width, m_info.h264);
      const AVRational rate = av_guess_frame_rate(m_format, m_format->streams[m_videoStream], nullptr);
      m_info.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
    }
    m_info.hasAudio = m_audioStream >= 0;
    m_info.durationUs = m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0 ? m_format->duration : 0;
    m_info.seekable = (m_io->seekable & AVIO_SEEKABLE_NORMAL) != 0;
    m_startUs = m_format->start_time != AV_NOPTS_VALUE ? m_format->start_time : 0;
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_packet || !m_frame) return Fail("out of memory");
    ResetReading();
    m_error.clear();
    return true;
  }

  const VideoSourceInfo& Info() const override { return m_info; }

  void SetAudioOutput(int32_t rate, int32_t channels) override {
    m_outRate = rate > 0 ? rate : 0;
    m_outChannels = channels > 0 && channels <= 8 ? channels : 0;
    swr_free(&m_resampler);
  }

  VideoItem Next(VideoFrameView* frame, VideoAudioView* audio) override {
    if (!m_format) {
      m_error = "not open";
      return VideoItem::Error;
    }
    const bool wantAudio = m_audio && m_outRate > 0 && m_outChannels > 0;
    for (;;) {
      if (m_interrupted.load(std::memory_order_relaxed)) {
        m_error = "interrupted";
        return VideoItem::Error;
      }
      if (m_video && !m_videoDrained) {
        const int ret = avcodec_receive_frame(m_video, m_frame);
        if (ret == 0) {
          const bool converted = ConvertFrame(frame);
          av_frame_unref(m_frame);
          if (converted) return VideoItem::Frame;
          continue;
        }
        // Once the file is read, anything but a frame means the decoder is
        // done (a damaged tail must not keep the loop asking).
        if (ret == AVERROR_EOF || m_endOfFile) m_videoDrained = true;
      }
      if (wantAudio && !m_audioDrained) {
        const int ret = avcodec_receive_frame(m_audio, m_frame);
        if (ret == 0) {
          const bool converted = ConvertAudio(audio);
          av_frame_unref(m_frame);
          if (converted) return VideoItem::Audio;
          continue;
        }
        if (ret == AVERROR_EOF || m_endOfFile) m_audioDrained = true;
      }
      if (m_endOfFile) {
        if ((!m_video || m_videoDrained) && (!wantAudio || m_audioDrained)) return VideoItem::End;
        continue;
      }
      ReadPacket(wantAudio);
    }
  }

  int32_t Seek(int64_t us) override {
    if (!m_format) {
      m_error = "not open";
      return AVERROR(EINVAL);
    }
    const int ret = av_seek_frame(m_format, -1, m_startUs + (us < 0 ? 0 : us), AVSEEK_FLAG_BACKWARD);
    if (ret < 0) {
      m_error = "cannot seek: " + ErrorText(ret);
      return ret;
    }
    if (m_video) avcodec_flush_buffers(m_video);
    if (m_audio) avcodec_flush_buffers(m_audio);
    ResetReading();
    return 0;
  }

  void Interrupt() override { m_interrupted.store(true, std::memory_order_relaxed); }
  const char* LastError() const override { return m_error.c_str(); }

 private:
  static int Interrupted(void* self) {
    return static_cast<VideoSourceFFmpeg*>(self)->m_interrupted.load(std::memory_order_relaxed) ? 1 : 0;
  }

  // Every open a container asks for beyond its own file.
  static int OpenNested(AVFormatContext* format, AVIOContext** io, const char* url, int flags, AVDictionary** options) {
    auto* self = static_cast<VideoSourceFFmpeg*>(format->opaque);
    if (!self || self->m_kind != VideoUrlKind::Network || (flags & AVIO_FLAG_WRITE)) return AVERROR(EPERM);
    if (!StartsWith(url, "http://") && !StartsWith(url, "https://")) return AVERROR(EPERM);
    av_dict_set(options, "protocol_whitelist", kNetworkWhitelist, 0);
    return avio_open2(io, url, flags, &format->interrupt_callback, options);
  }

  bool Fail(const std::string& why) {
    m_error = why;
    Close();
    return false;
  }

  bool OpenDecoder(int32_t stream, AVCodecContext** context) {
    const AVCodecParameters* params = m_format->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(params->codec_id);
    if (!codec) return false;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (!decoder) return false;
    decoder->thread_count = 1;
    if (avcodec_parameters_to_context(decoder, params) < 0 || avcodec_open2(decoder, codec, nullptr) < 0) {
      avcodec_free_context(&decoder);
      return false;
    }
    *context = decoder;
    return true;
  }

  void ResetReading() {
    m_endOfFile = false;
    m_videoDrained = m_video == nullptr;
    m_audioDrained = m_audio == nullptr;
    m_lastVideoUs = m_lastAudioUs = 0;
  }

  // One packet to its decoder; at the end of the file (or a read error,
  // which ends the clip where it broke) the decoders are told to drain.
  void ReadPacket(bool wantAudio) {
    const int ret = av_read_frame(m_format, m_packet);
    if (ret == AVERROR(EAGAIN)) return;
    if (ret < 0) {
      if (ret != AVERROR_EOF) m_error = "read error: " + ErrorText(ret);
      m_endOfFile = true;
      if (m_video) avcodec_send_packet(m_video, nullptr);
      if (m_audio && wantAudio) avcodec_send_packet(m_audio, nullptr);
      return;
    }
    if (m_packet->stream_index == m_videoStream && m_video) {
      SendPacket(m_video);
    } else if (m_packet->stream_index == m_audioStream && m_audio && wantAudio) {
      SendPacket(m_audio);
    }
    av_packet_unref(m_packet);
  }

  // A decoder whose output is full takes the packet once that output is read
  // (receive first, then send again); a damaged packet is dropped.
  void SendPacket(AVCodecContext* decoder) {
    int ret = avcodec_send_packet(decoder, m_packet);
    if (ret == AVERROR(EAGAIN)) {
      // Only when frames were left unread: drop them to keep the packet.
      while (avcodec_receive_frame(decoder, m_frame) == 0) av_frame_unref(m_frame);
      ret = avcodec_send_packet(decoder, m_packet);
    }
    (void)ret;
  }

  int64_t TimeOf(const AVFrame* frame, int32_t stream, int64_t* last) {
    const int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return *last;
    const AVStream* s = m_format->streams[stream];
    int64_t us = av_rescale_q(pts, s->time_base, AV_TIME_BASE_Q) - m_startUs;
    if (us < 0) us = 0;
    *last = us;
    return us;
  }

  bool ConvertFrame(VideoFrameView* out) {
    if (m_frame->width <= 0 || m_frame->height <= 0 || m_frame->format < 0) return false;
    m_scaler = sws_getCachedContext(m_scaler, m_frame->width, m_frame->height, AVPixelFormat(m_frame->format),
                                    m_info.width, m_info.height, AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr,
                                    nullptr);
    if (!m_scaler) return false;
    // Made at the first frame, so that a clip's claim costs nothing until a
    // frame really comes. The scaler writes whole pixel pairs (an odd width's
    // last row ends 2 bytes past stride × height) and its vector loops may
    // run past a row's end: the padding takes both.
    const size_t bytes = size_t(m_info.stride) * size_t(m_info.height);
    m_yuyv.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE);
    uint8_t* planes[4] = {m_yuyv.data(), nullptr, nullptr, nullptr};
    int strides[4] = {m_info.stride, 0, 0, 0};
    if (sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides) <= 0) return false;
    out->yuyv = m_yuyv.data();
    out->bytes = int64_t(bytes);
    out->timeUs = TimeOf(m_frame, m_videoStream, &m_lastVideoUs);
    return true;
  }

  bool ConvertAudio(VideoAudioView* out) {
    if (m_frame->nb_samples <= 0 || m_frame->sample_rate <= 0 || m_frame->ch_layout.nb_channels <= 0) return false;
    if (!m_resampler || m_frame->sample_rate != m_inRate || m_frame->format != m_inFormat ||
        av_channel_layout_compare(&m_frame->ch_layout, &m_inLayout) != 0) {
      swr_free(&m_resampler);
      AVChannelLayout outLayout;
      av_channel_layout_default(&outLayout, m_outChannels);
      const int ret = swr_alloc_set_opts2(&m_resampler, &outLayout, AV_SAMPLE_FMT_S16, m_outRate, &m_frame->ch_layout,
                                          AVSampleFormat(m_frame->format), m_frame->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&outLayout);
      if (ret < 0 || swr_init(m_resampler) < 0) {
        swr_free(&m_resampler);
        return false;
      }
      m_inRate = m_frame->sample_rate;
      m_inFormat = m_frame->format;
      av_channel_layout_uninit(&m_inLayout);
      av_channel_layout_copy(&m_inLayout, &m_frame->ch_layout);
    }
    const int capacity = swr_get_out_samples(m_resampler, m_frame->nb_samples);
    if (capacity <= 0) return false;
    m_samples.resize(size_t(capacity) * size_t(m_outChannels));
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(m_samples.data())};
    const int frames = swr_convert(m_resampler, outPlanes, capacity, const_cast<const uint8_t**>(m_frame->extended_data),
                                   m_frame->nb_samples);
    if (frames <= 0) return false;
    out->samples = m_samples.data();
    out->frames = frames;
    out->timeUs = TimeOf(m_frame, m_audioStream, &m_lastAudioUs);
    return true;
  }

  void Close() {
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
    swr_free(&m_resampler);
    av_channel_layout_uninit(&m_inLayout);
    m_inRate = m_inFormat = -1;
    avcodec_free_context(&m_video);
    avcodec_free_context(&m_audio);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    if (m_format) avformat_close_input(&m_format);
    if (m_io) avio_closep(&m_io);
    m_videoStream = m_audioStream = -1;
    m_info = {};
    m_yuyv.clear();
  }

  VideoUrlKind m_kind = VideoUrlKind::File;
  std::atomic<bool> m_interrupted{false};
  AVIOContext* m_io = nullptr;
  AVFormatContext* m_format = nullptr;
  AVCodecContext* m_video = nullptr;
  AVCodecContext* m_audio = nullptr;
  int32_t m_videoStream = -1, m_audioStream = -1;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  SwsContext* m_scaler = nullptr;
  SwrContext* m_resampler = nullptr;
  AVChannelLayout m_inLayout = {};
  int32_t m_inRate = -1, m_inFormat = -1;
  int32_t m_outRate = 0, m_outChannels = 0;
  std::vector<uint8_t> m_yuyv;
  std::vector<int16_t> m_samples;
  int64_t m_startUs = 0, m_lastVideoUs = 0, m_lastAudioUs = 0;
  bool m_endOfFile = false, m_videoDrained = true, m_audioDrained = true;
  VideoSourceInfo m_info;
  std::string m_error;
};

}  // namespace

std::unique_ptr<IVideoSource> VideoSource_CreateFFmpeg() { return std::make_unique<VideoSourceFFmpeg>(); }
