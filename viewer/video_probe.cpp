/*
 * Reads a local video file and reports its upright size, its duration and a poster.
 * ffmpegProbeVideo() opens the container, picks the video track and fills in the facts, then hands
 * the open input to decodePoster(), which moves the read position and so comes last. A failed
 * poster leaves a null image while the other facts stand. kelvane_video_module() gives the
 * function out through a static table.
 */
#include "video_probe.h"
#include "video_module.h"

#include <QFile>
#include <QTransform>

#include <cmath>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace kelvane {

namespace {

constexpr double kPosterTime = 0.15;
// A broken stream must not keep us reading for ever.
constexpr int kMaxPacketsForPoster = 4000;

// This free function and the next three take the pointer's address and null it; the by-value
// parameter supplies a copy for that.
struct InputClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Keeps a side between 1 and 1e9: 1079.6 gives 1080, while 0 and infinity give 1. The cap precedes
// the cast because converting a double that int cannot hold is undefined.
int roundedSide(double value) {
  if (!std::isfinite(value)) return 1;
  return std::max(1, static_cast<int>(std::min(std::round(std::abs(value)), 1e9)));
}

// Degrees to turn the stored picture clockwise so that it stands upright.
double clockwiseTurn(const AVStream* stream) {
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix) return 0;
  const double rotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (!std::isfinite(rotation)) return 0;
  // FFmpeg counts the angle counterclockwise, QTransform::rotate() clockwise on a picture whose y
  // axis points down, so -90 becomes 90.
  return -rotation;
}

QImage frameToImage(const AVFrame* frame, QSize target) {
  std::unique_ptr<SwsContext, ScaleFree> scaler(
      sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), target.width(),
                     target.height(), AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler) return {};
  QImage image(target, QImage::Format_RGBA8888);
  if (image.isNull()) return {};
  uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) return {};
  return image.convertToFormat(QImage::Format_RGBX8888);
}

QImage decodePoster(AVFormatContext* input, int streamIndex, int maxSide, double turn) {
  AVStream* stream = input->streams[streamIndex];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return {};
  std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return {};
  decoder->thread_count = 1;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return {};

  const AVRational base = stream->time_base;
  // In stream ticks: with a time base of 1/90000, 150000 microseconds become 13500. A time base
  // with numerator 0 cannot be rescaled to, so the target is 0.
  const int64_t target = base.num > 0 ? av_rescale_q(int64_t(kPosterTime * AV_TIME_BASE), AV_TIME_BASE_Q, base) : 0;
  // The key frame at or before the poster time; decoding goes forward from there.
  av_seek_frame(input, streamIndex, target, AVSEEK_FLAG_BACKWARD);

  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVFrame, FrameFree> chosen(av_frame_alloc());
  if (!packet || !frame || !chosen) return {};
  bool have = false;
  bool done = false;
  // Takes the frames the decoder has ready and keeps the newest in chosen until one reaches the
  // target. With target 13500 and frames 3000 apart from 0, the one at 15000 ends the search; a
  // clip that ends earlier leaves its last frame.
  auto drain = [&] {
    while (!done && avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      // av_frame_move_ref() overwrites its destination without freeing it, so the old frame is
      // released first.
      av_frame_unref(chosen.get());
      av_frame_move_ref(chosen.get(), frame.get());
      have = true;
      const int64_t pts = chosen->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE || pts >= target) done = true;
    }
  };
  for (int read = 0; !done && read < kMaxPacketsForPoster; ++read) {
    if (av_read_frame(input, packet.get()) < 0) break;
    // Packets of other tracks count towards the limit too. One the decoder refuses is skipped, and
    // draining after each accepted one makes room for the next.
    if (packet->stream_index == streamIndex && avcodec_send_packet(decoder.get(), packet.get()) >= 0) drain();
    av_packet_unref(packet.get());
  }
  // A null packet tells the decoder that the input is over, so it gives out the frames it still
  // holds back.
  if (!done) {
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
  }
  if (!have || chosen->width <= 0 || chosen->height <= 0) return {};

  // The stored frame scaled so that its longer side (the same once turned) fits.
  QSize size(chosen->width, chosen->height);
  // With a limit of 512, 1920 by 1080 becomes 512 by 288; 4000 by 2 would become 512 by 0, hence
  // the minimum of 1.
  if (std::max(size.width(), size.height()) > maxSide)
    size = size.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  QImage image = frameToImage(chosen.get(), size);
  if (image.isNull()) return {};
  // The poster is turned by whole quarters: 88 degrees count as 90, 30 as 0.
  const double quarter = std::round(turn / 90.0) * 90.0;
  if (std::fmod(std::abs(quarter), 360.0) != 0) image = image.transformed(QTransform().rotate(quarter));
  return image;
}

}  // namespace

std::optional<KVVideoFacts> ffmpegProbeVideo(const QString& path, int posterMaxSide) {
  av_log_set_level(AV_LOG_QUIET);
  if (!QFile::exists(path)) return std::nullopt;

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return std::nullopt;
  // Local files only, and only the containers of the viewer's video extensions: the content
  // decides the format, so a ".mp4" that is a playlist would otherwise open whatever it names.
  raw->protocol_whitelist = av_strdup("file");
  // Copied with av_strdup() because the context frees both strings along with itself.
  raw->format_whitelist = av_strdup("mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi");
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const QByteArray name = QFile::encodeName(path);
  const int opened = avformat_open_input(&raw, name.constData(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return std::nullopt;  // the context is freed on failure
  std::unique_ptr<AVFormatContext, InputClose> input(raw);
  // The sizes the container states, before probing the frames can clear them for a damaged stream.
  std::vector<QSize> stated;
  // One entry for each stream, audio included, so that stream indices fit. Probing may add
  // streams, which is why the later lookup checks the size.
  for (unsigned i = 0; i < input->nb_streams; ++i)
    stated.emplace_back(input->streams[i]->codecpar->width, input->streams[i]->codecpar->height);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return std::nullopt;

  int index = -1;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* s = input->streams[i];
    // Cover art is a video stream too, but marked as an attached picture.
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      index = int(i);
      break;
    }
  }
  if (index < 0) return std::nullopt;
  const AVStream* stream = input->streams[index];

  KVVideoFacts facts;
  const double turn = clockwiseTurn(stream);
  QSizeF stored(stream->codecpar->width, stream->codecpar->height);
  if (stored.isEmpty() && size_t(index) < stated.size()) stored = stated[size_t(index)];
  // mapRect() gives the bounding box: 1920 by 1080 turned by 90 becomes 1080 by 1920.
  const QRectF turned = QTransform().rotate(turn).mapRect(QRectF(QPointF(0, 0), stored));
  facts.displaySize = QSize(roundedSide(turned.width()), roundedSide(turned.height()));

  double seconds = NAN;
  // The container's duration, in microseconds, goes before the track's, in ticks of its time base:
  // 12500000 gives 12.5.
  if (input->duration != AV_NOPTS_VALUE && input->duration > 0) {
    seconds = double(input->duration) / AV_TIME_BASE;
  } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    seconds = double(stream->duration) * av_q2d(stream->time_base);
  }
  if (std::isfinite(seconds)) facts.duration = seconds;

  // A stream whose size is missing after probing gets no poster, though displaySize may still come
  // from the stated size.
  if (stream->codecpar->width > 0 && stream->codecpar->height > 0) {
    const int side =
        std::max(1, std::min(posterMaxSide, std::max(facts.displaySize.width(), facts.displaySize.height())));
    facts.poster = decodePoster(input.get(), index, side, turn);
  }
  return facts;
}

}  // namespace kelvane

extern "C" const kelvane::KVVideoModule* kelvane_video_module() {
  static const kelvane::KVVideoModule entry{&kelvane::ffmpegProbeVideo};
  return &entry;
}
