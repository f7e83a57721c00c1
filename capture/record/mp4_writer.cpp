/*
 * Crops and converts screen grabs to YUV 4:2:0, encodes them as H.264 beside an optional AAC
 * track, and muxes both into an MP4 through a plain file descriptor. The factory builds a private
 * state that owns the FFmpeg objects, writes the header last and hands the state to the writer.
 * Pictures go straight to their encoder, while samples wait in a fifo until a whole AAC frame is
 * there. Both paths share one packet and one muxer without a lock, so calls must not overlap. The
 * first failure sets the error text, and later writes then refuse; finish() drains the encoders
 * and writes the trailer.
 */
#include "mp4_writer.h"
#include "mp4_module.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "yuv_convert.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kelvane {

namespace {

constexpr int kAudioRate = 48000;
// Video times count in milliseconds, so pictures may come at uneven intervals without being forced
// onto a frame grid.
constexpr AVRational kVideoTimeBase{1, 1000};
constexpr int kIoBufferSize = 1 << 16;
// In seconds: a chunk may start up to 0.1 * 48000 = 4800 samples late before silence is put in
// front of it.
constexpr double kLargestAudioGap = 0.1;

QString avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return QString::fromUtf8(text);
}

// The muxer's write callback; `opaque` points at the descriptor. One write() may take just part of
// the data, so it loops, and it tries again after a signal. A failure goes back as a negative
// AVERROR, which FFmpeg also keeps in io->error.
int writeToFd(void* opaque, std::uint8_t* data, int size) {
  const int fd = *static_cast<int*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
  }
  return size;
}

// The muxer's seek callback: MP4 needs it to go back and fill in sizes that are unknown while the
// data is being written.
std::int64_t seekFd(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // A size query must not move the write position, so the offset is saved, the end measured and
  // the offset restored.
  if (whence == AVSEEK_SIZE) {
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, here, SEEK_SET);
    return end;
  }
  // AVSEEK_FORCE is FFmpeg's own flag and means nothing to lseek, so it is masked out.
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

class FFmpegMp4Writer final : public KVMp4Writer {
 public:
  // Public because the factory, a free function outside this class, creates it.
  struct Private;
  explicit FFmpegMp4Writer(std::unique_ptr<Private> d);
  ~FFmpegMp4Writer() override;

  bool writeVideo(const QImage& grab, double seconds) override;
  bool writeAudio(std::span<const std::int16_t> samples, double seconds) override;
  void endAudio() override;
  std::expected<void, QString> finish(std::optional<double> endSeconds) override;
  bool hasAudio() const override;

 private:
  std::unique_ptr<Private> d_;
};

}  // namespace

// Owns the descriptor and the FFmpeg objects, so dropping it at any stage of creation frees
// whatever exists by then; what was not made yet is still null. `io` holds the address of `fd`, so
// the object must stay where it was allocated. Moving the unique_ptr is fine, as that leaves the
// object in place.
struct FFmpegMp4Writer::Private {
  KVMp4Writer::Config config;
  int fd = -1;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* video = nullptr;
  AVStream* videoStream = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* audioStream = nullptr;
  SwsContext* scaler = nullptr;  // only when the picture is scaled
  int conversionBands = 1;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  // In milliseconds; starting at -1 lets the first picture have time 0.
  std::int64_t lastVideoPts = -1;
  std::int64_t nextAudioSample = -1;  // position of the next sample given to the fifo
  std::int64_t audioPts = 0;          // pts of the next frame the encoder gets
  bool audioEnded = false;            // the sound's source went away
  bool headerWritten = false;
  bool finished = false;

  ~Private() {
    // A writer dropped without finish() still gets its trailer, which holds the index a player
    // needs. It has to come first, while the muxer, the I/O context and the descriptor are alive.
    if (headerWritten && !finished) av_write_trailer(format);
    av_packet_free(&packet);
    av_frame_free(&picture);
    av_frame_free(&sound);
    if (fifo != nullptr) av_audio_fifo_free(fifo);
    swr_free(&resampler);
    sws_freeContext(scaler);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    // FFmpeg may have replaced the buffer it was given, so the current one is freed through the
    // context, which does not free it itself.
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (format != nullptr) avformat_free_context(format);
    if (fd >= 0) ::close(fd);
  }

  // Sends `frame` (null drains) and writes every packet it gives.
  int encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    int status = avcodec_send_frame(codec, frame);
    if (status < 0) return status;
    while (true) {
      status = avcodec_receive_packet(codec, packet);
      // EAGAIN means that the encoder wants more input, EOF that a drain is complete; both are a
      // normal end.
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return 0;
      if (status < 0) return status;
      // The last picture shows for one frame time instead of none.
      if (packet->duration == 0 && codec == video) packet->duration = frameMs();
      // The muxer may have picked another time base for the stream when the header was written, so
      // times are converted from the encoder's. The duration above is set before this because it
      // is in the encoder's milliseconds.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // The muxer takes over the packet's data and leaves it blank, ready for the next round.
      status = av_interleaved_write_frame(format, packet);
      if (status < 0) return status;
    }
  }

  // Nominal time of one picture, rounded down: 30 fps gives 33 ms. The inner limit prevents a
  // division by zero, the outer one a result of 0 for rates above 1000.
  int frameMs() const { return std::max(1, 1000 / std::max(1, config.fps)); }

  // Encodes whole AAC frames from the fifo; with `flush` the remainder too.
  int drainAudio(bool flush) {
    const int frameSize = audio->frame_size;
    while (av_audio_fifo_size(fifo) >= frameSize || (flush && av_audio_fifo_size(fifo) > 0)) {
      const int count = std::min(frameSize, av_audio_fifo_size(fifo));
      // The encoder may still hold the previous buffer, so the frame lets go of it and gets a new
      // one below.
      av_frame_unref(sound);
      sound->nb_samples = frameSize;
      sound->format = audio->sample_fmt;
      sound->sample_rate = kAudioRate;
      av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
      if (const int status = av_frame_get_buffer(sound, 0); status < 0) return status;
      // Silence goes in before the samples so that a short last frame is padded: with 300 samples
      // left for a frame of 1024, the other 724 stay silent.
      av_samples_set_silence(sound->data, 0, frameSize, audio->ch_layout.nb_channels, audio->sample_fmt);
      if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), count) < count) return AVERROR(EIO);
      sound->pts = audioPts;
      audioPts += frameSize;
      if (const int status = encode(audio, audioStream, sound); status < 0) return status;
    }
    return 0;
  }
};

FFmpegMp4Writer::FFmpegMp4Writer(std::unique_ptr<Private> d) : d_(std::move(d)) {}
// Defined here, after Private is complete, because the unique_ptr must be able to delete it.
FFmpegMp4Writer::~FFmpegMp4Writer() = default;

bool FFmpegMp4Writer::hasAudio() const { return d_->audio != nullptr; }

std::expected<std::unique_ptr<KVMp4Writer>, QString> ffmpegCreateMp4Writer(const KVMp4Writer::Config& config) {
  // 4:2:0 keeps one chroma sample for each block of 2 x 2 pixels, so both output sides must be
  // even.
  if (config.outW < 2 || config.outH < 2 || config.outW % 2 != 0 || config.outH % 2 != 0 || config.source.isEmpty())
    return std::unexpected(QStringLiteral("bad frame size"));
  // The encoders' statistics are not for our logs.
  av_log_set_level(AV_LOG_ERROR);
  auto d = std::make_unique<FFmpegMp4Writer::Private>();
  d->config = config;
  const QByteArray path = QFile::encodeName(config.path);
  // O_EXCL refuses an existing file. This failure returns before `fail` is defined, so a file that
  // was already there is not unlinked.
  d->fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (d->fd < 0) return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
  // Undoes a half-made writer: resetting the state closes the descriptor, then the file is
  // removed. No trailer is attempted, since headerWritten is still false wherever this is called.
  // A code of 0 gives the text without an FFmpeg reason.
  const auto fail = [&](const QString& what, int code) -> std::unexpected<QString> {
    d.reset();
    ::unlink(path.constData());
    return std::unexpected(code != 0 ? what + QStringLiteral(": ") + avError(code) : what);
  };

  if (const int status = avformat_alloc_output_context2(&d->format, nullptr, "mp4", nullptr); status < 0)
    return fail(QStringLiteral("mp4 muxer"), status);
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
  // Once this succeeds the buffer belongs to the context and is freed by the destructor of
  // Private; until then it has to be freed here.
  d->io = avio_alloc_context(buffer, kIoBufferSize, 1, &d->fd, nullptr, writeToFd, seekFd);
  if (d->io == nullptr) {
    av_free(buffer);
    return fail(QStringLiteral("no memory"), 0);
  }
  d->format->pb = d->io;

  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (h264 == nullptr) return fail(QStringLiteral("libx264 is missing"), 0);
  d->video = avcodec_alloc_context3(h264);
  d->video->width = config.outW;
  d->video->height = config.outH;
  d->video->pix_fmt = AV_PIX_FMT_YUV420P;
  d->video->time_base = kVideoTimeBase;
  d->video->framerate = AVRational{config.fps, 1};
  // Counted in pictures, not time: 60 at 30 fps, which is two seconds when grabs come at the full
  // rate and longer when they are sparse.
  d->video->gop_size = std::max(1, config.fps * 2);
  d->video->max_b_frames = 0;  // no reordering: every grab is a packet at its own time
  // MP4 stores the codec's parameter sets in its header instead of the stream. The flag therefore
  // has to be set before the encoder opens, and the stream's parameters copied after it.
  if (d->format->oformat->flags & AVFMT_GLOBALHEADER) d->video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(d->video->priv_data, "preset", "veryfast", 0);
  if (const int status = avcodec_open2(d->video, h264, nullptr); status < 0)
    return fail(QStringLiteral("H.264 encoder"), status);
  d->videoStream = avformat_new_stream(d->format, nullptr);
  d->videoStream->time_base = kVideoTimeBase;
  avcodec_parameters_from_context(d->videoStream->codecpar, d->video);

  if (config.audioChannels > 0) {
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    // Counts above 2 are treated as stereo, and writeAudio() then takes its samples as interleaved
    // pairs.
    const int channels = config.audioChannels == 1 ? 1 : 2;
    AVCodecContext* audio = aac != nullptr ? avcodec_alloc_context3(aac) : nullptr;
    if (audio != nullptr) {
      audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
      audio->sample_rate = kAudioRate;
      av_channel_layout_default(&audio->ch_layout, channels);
      audio->bit_rate = channels == 1 ? 96000 : 128000;
      audio->time_base = AVRational{1, kAudioRate};
      if (d->format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // A sound track that cannot be made leaves the recording without it.
    if (audio != nullptr && avcodec_open2(audio, aac, nullptr) >= 0 &&
        swr_alloc_set_opts2(&d->resampler, &audio->ch_layout, audio->sample_fmt, kAudioRate, &audio->ch_layout,
                            AV_SAMPLE_FMT_S16, kAudioRate, 0, nullptr) >= 0 &&
        swr_init(d->resampler) >= 0) {
      // The stream is added only after the encoder and the resampler have opened, so a failure
      // leaves no empty track in the file. `audio` then stays null, hasAudio() is false and
      // writeAudio() accepts sound without using it.
      d->audio = audio;
      d->audioStream = avformat_new_stream(d->format, nullptr);
      d->audioStream->time_base = audio->time_base;
      avcodec_parameters_from_context(d->audioStream->codecpar, audio);
      d->fifo = av_audio_fifo_alloc(audio->sample_fmt, channels, audio->frame_size * 4);
    } else {
      avcodec_free_context(&audio);
      swr_free(&d->resampler);
    }
  }

  d->picture = av_frame_alloc();
  d->sound = av_frame_alloc();
  d->packet = av_packet_alloc();
  d->picture->format = AV_PIX_FMT_YUV420P;
  d->picture->width = config.outW;
  d->picture->height = config.outH;
  if (const int status = av_frame_get_buffer(d->picture, 0); status < 0)
    return fail(QStringLiteral("frame buffer"), status);
  // A recording at its own size is only converted, in bands side by side; a scaled one goes through
  // libswscale's one pass of crop, scale and conversion.
  if (config.source.size() == QSize(config.outW, config.outH)) {
    // One band for each four hardware threads, but at most two: 4 threads give 1, 8 or more give
    // 2, and an unknown count, reported as 0, gives 1.
    d->conversionBands = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 4, 1U, 2U));
  } else {
    // The input size is that of the crop, because writeVideo() passes the address of the crop's
    // first pixel.
    d->scaler = sws_getContext(config.source.width(), config.source.height(), AV_PIX_FMT_BGRA, config.outW, config.outH,
                               AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (d->scaler == nullptr) return fail(QStringLiteral("scaler"), 0);
  }
  // The header fixes the set of tracks, so both streams must have been added by now.
  if (const int status = avformat_write_header(d->format, nullptr); status < 0)
    return fail(QStringLiteral("mp4 header"), status);
  d->headerWritten = true;
  return std::unique_ptr<KVMp4Writer>(new FFmpegMp4Writer(std::move(d)));
}

bool FFmpegMp4Writer::writeVideo(const QImage& grab, double seconds) {
  if (failed() || d_->finished) return false;
  const QRect& source = d_->config.source;
  if (grab.depth() != 32 || !grab.rect().contains(source)) return true;  // not ours: skipped
  std::int64_t pts = std::llround(std::max(0.0, seconds) * 1000.0);
  // Grabs that round to the same millisecond, or arrive out of order, are moved just past the last
  // one: 0.1000 s and 0.1003 s become 100 and 101. The encoder and muxer need rising times.
  if (pts <= d_->lastVideoPts) pts = d_->lastVideoPts + 1;
  d_->lastVideoPts = pts;
  // The encoder may still refer to the last picture's buffer; this gives the frame a copy of its
  // own in that case, so the conversion cannot overwrite a picture in use.
  if (const int status = av_frame_make_writable(d_->picture); status < 0) {
    error_ = avError(status);
    return false;
  }
  // Cropping copies nothing: the pointer starts at the crop's top left pixel, 4 bytes a pixel, and
  // the stride stays that of the whole grab.
  const std::uint8_t* planes[1] = {grab.constBits() + static_cast<std::ptrdiff_t>(source.y()) * grab.bytesPerLine() +
                                   static_cast<std::ptrdiff_t>(source.x()) * 4};
  const int strides[1] = {static_cast<int>(grab.bytesPerLine())};
  const auto started = std::chrono::steady_clock::now();
  if (d_->scaler != nullptr) {
    sws_scale(d_->scaler, planes, strides, 0, source.height(), d_->picture->data, d_->picture->linesize);
  } else {
    AVFrame* picture = d_->picture;
    const KVYuvPlanes out{picture->data[0],     picture->data[1],     picture->data[2],
                          picture->linesize[0], picture->linesize[1], picture->linesize[2]};
    bgraToYuv420p(planes[0], strides[0], source.width(), source.height(), out, d_->conversionBands);
  }
  const auto converted = std::chrono::steady_clock::now();
  conversionMs_ += std::chrono::duration<double, std::milli>(converted - started).count();
  d_->picture->pts = pts;
  const int status = d_->encode(d_->video, d_->videoStream, d_->picture);
  encodingMs_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - converted).count();
  if (status < 0) {
    error_ = avError(status);
    return false;
  }
  // Output is buffered, so a failed write, such as on a full disk, may show up here and not in the
  // encoder's status.
  if (d_->io->error < 0) {
    error_ = avError(d_->io->error);
    return false;
  }
  return true;
}

bool FFmpegMp4Writer::writeAudio(std::span<const std::int16_t> samples, double seconds) {
  if (failed() || d_->finished) return false;
  if (d_->audio == nullptr || d_->audioEnded) return true;
  const int channels = d_->audio->ch_layout.nb_channels;
  // Samples for each channel; an incomplete group at the end is left out.
  const int count = static_cast<int>(samples.size()) / channels;
  if (count <= 0) return true;
  const std::int64_t at = std::llround(std::max(0.0, seconds) * kAudioRate);
  // The first sound sets the track's start: at 0.25 s both positions become 12000, so it is not
  // pulled forward to 0.
  if (d_->nextAudioSample < 0) {
    d_->nextAudioSample = at;
    d_->audioPts = at;
  } else if (at - d_->nextAudioSample > kLargestAudioGap * kAudioRate) {
    // Sound stopped for a while (the source lagged): silence keeps the track in step with the picture.
    std::vector<std::int16_t> silence(static_cast<std::size_t>(at - d_->nextAudioSample) * channels, 0);
    // The silence is given the exact position expected next, so the nested call sees no gap and
    // goes no deeper. If 48000 is expected and a chunk comes at 1.5 s (72000), 24000 silent
    // samples a channel go in first.
    if (!writeAudio(silence, static_cast<double>(d_->nextAudioSample) / kAudioRate)) return false;
  }
  std::vector<std::uint8_t*> planes(static_cast<std::size_t>(channels));
  std::vector<std::vector<float>> converted(static_cast<std::size_t>(channels), std::vector<float>(count));
  for (int c = 0; c < channels; ++c) planes[c] = reinterpret_cast<std::uint8_t*>(converted[c].data());
  const std::uint8_t* input[1] = {reinterpret_cast<const std::uint8_t*>(samples.data())};
  // Rate and channel layout are the same on both sides; this just turns interleaved 16-bit samples
  // into one float plane a channel, the form the AAC encoder takes.
  const int made = swr_convert(d_->resampler, planes.data(), count, input, count);
  if (made < 0) {
    error_ = avError(made);
    return false;
  }
  if (av_audio_fifo_write(d_->fifo, reinterpret_cast<void**>(planes.data()), made) < made) {
    error_ = QStringLiteral("no memory");
    return false;
  }
  d_->nextAudioSample += made;
  // Whole AAC frames are encoded now; a remainder waits in the fifo for more sound or for
  // finish().
  if (const int status = d_->drainAudio(false); status < 0) {
    error_ = avError(status);
    return false;
  }
  return true;
}

// Sound already in the fifo is kept, and finish() still encodes it.
void FFmpegMp4Writer::endAudio() { d_->audioEnded = true; }

std::expected<void, QString> FFmpegMp4Writer::finish(std::optional<double> endSeconds) {
  if (d_->finished) return {};
  if (!failed()) {
    int status = 0;
    if (endSeconds && d_->lastVideoPts >= 0) {
      // The picture still in the frame is the last one written: once more, so that it shows until
      // the end (it lasts one frame time).
      const std::int64_t held = std::llround(*endSeconds * 1000.0) - d_->frameMs();
      // With an end at 5.0 s and 30 fps, `held` is 5000 - 33 = 4967. A last picture at 4200 is
      // sent again at 4967 and lasts to 5000; one at 4980 is already late enough.
      if (held > d_->lastVideoPts) {
        d_->picture->pts = held;
        d_->lastVideoPts = held;
        status = d_->encode(d_->video, d_->videoStream, d_->picture);
      }
    }
    if (endSeconds && d_->audio != nullptr && d_->nextAudioSample >= 0) {
      // Sound queued past the end is dropped; sound not read by the end (the source lagged) is
      // silence, so that both tracks end together. A track whose source went away ends where its
      // sound did.
      const std::int64_t end = std::llround(*endSeconds * kAudioRate);
      const std::int64_t over = d_->nextAudioSample - end;
      // With 230400 samples reached and an end at 240000, `over` is -9600 and 9600 silent samples
      // a channel are added. Going through writeAudio() directly fills shortfalls below the gap
      // limit too.
      if (over < 0 && status >= 0 && !d_->audioEnded) {
        const std::vector<std::int16_t> silence(static_cast<std::size_t>(-over) * d_->audio->ch_layout.nb_channels, 0);
        if (!writeAudio(silence, static_cast<double>(d_->nextAudioSample) / kAudioRate)) {
          d_->finished = true;
          return std::unexpected(error_);
        }
      }
      if (over > 0) {
        const int dropped = static_cast<int>(std::min<std::int64_t>(over, av_audio_fifo_size(d_->fifo)));
        av_audio_fifo_drain(d_->fifo, dropped);
        d_->nextAudioSample -= dropped;
      }
    }
    // The order matters: a null frame ends an encoder's input, so the fifo's remainder must reach
    // the audio encoder before its null frame, and the trailer must follow the last packet. A
    // negative status skips the remaining steps.
    if (status >= 0) status = d_->encode(d_->video, d_->videoStream, nullptr);
    if (status >= 0 && d_->audio != nullptr) status = d_->drainAudio(true);
    if (status >= 0 && d_->audio != nullptr) status = d_->encode(d_->audio, d_->audioStream, nullptr);
    if (status >= 0) status = av_write_trailer(d_->format);
    d_->finished = true;
    if (status >= 0) avio_flush(d_->io);
    // Success is reported only after the flushed data has passed fsync. EINVAL is tolerated
    // because it means that the descriptor's kind of file does not support syncing.
    if (status < 0)
      error_ = avError(status);
    else if (d_->io->error < 0)
      error_ = avError(d_->io->error);
    else if (::fsync(d_->fd) != 0 && errno != EINVAL)
      error_ = QString::fromLocal8Bit(std::strerror(errno));
  }
  d_->finished = true;
  if (failed()) return std::unexpected(error_);
  return {};
}

}  // namespace kelvane

// C linkage keeps the name unmangled, since the lazy build looks the function up by this exact
// string. The table is static, so the returned pointer outlives the call.
extern "C" const kelvane::KVMp4Module* kelvane_mp4_module() {
  static const kelvane::KVMp4Module entry{&kelvane::ffmpegCreateMp4Writer};
  return &entry;
}
