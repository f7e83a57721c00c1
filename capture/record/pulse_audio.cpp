/*
 * Turns a PulseAudio record stream into 20 ms chunks, each stamped with the time its first sample
 * was heard, and lists the sources that are not monitors. start() brings up the loop, the context
 * and the stream in that order, then leaves the reading to a worker thread. The recording's
 * library callbacks do nothing but signal the loop, which wakes the worker to read and to call the
 * handlers. The loop's lock guards the stream, the context and the stop flag between the worker
 * and stop(). Listing microphones uses a plain main loop of its own, polled on the caller's
 * thread.
 */
#include "pulse_audio.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <QScopeGuard>

#include <chrono>
#include <thread>

namespace kelvane {

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr int kChunkFrames = 960;  // 20 ms

// A record stream on libpulse's threaded main loop. The stream is pinned to its device: when the
// device goes away (a microphone unplugged, its module unloaded) the server ends the stream and the
// source reports it, instead of the server moving it to another device (which would record what the
// speakers play into a microphone track, or another microphone).
class PulseAudioSource final : public KVAudioSource {
 public:
  PulseAudioSource(KVAudioRequest request, const Clock& clock) : request_(std::move(request)), clock_(clock) {}
  // A start() that fails returns with whatever it had built so far; this takes it down, as stop()
  // copes with a missing loop, context, stream or worker.
  ~PulseAudioSource() override { stop(); }

  // The handlers are stored only once the stream is ready, so a failure in here reaches the caller
  // through the return value and not through onFail.
  std::expected<void, QString> start(ChunkHandler onChunk, FailHandler onFail) override {
    channels_ = request_.channels == 1 ? 1 : 2;
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return std::unexpected(QStringLiteral("no sound main loop"));
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Kelvane");
    if (context_ == nullptr) return std::unexpected(QStringLiteral("no sound context"));
    pa_context_set_state_callback(
        context_, [](pa_context*, void* loop) { wake(loop); }, loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0)
      return std::unexpected(contextError());
    // The loop's thread is running by now, so the context and the stream are touched only under
    // its lock. The guard releases it on every return below.
    pa_threaded_mainloop_lock(loop_);
    const auto unlock = qScopeGuard([this] { pa_threaded_mainloop_unlock(loop_); });
    // Waiting gives up the lock and takes it back, which lets the loop's thread make progress. A
    // signal says only that something changed, so the state is read anew each round.
    while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return std::unexpected(contextError());
      pa_threaded_mainloop_wait(loop_);
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, static_cast<std::uint8_t>(channels_)};
    stream_ = pa_stream_new(context_, "screen recording", &spec, nullptr);
    if (stream_ == nullptr) return std::unexpected(contextError());
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* loop) { wake(loop); }, loop_);
    pa_stream_set_read_callback(
        stream_, [](pa_stream*, std::size_t, void* loop) { wake(loop); }, loop_);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // Asks for 20 ms at a time: 960 frames of 2 channels and 2 bytes are 3840 bytes in stereo,
    // 1920 in mono.
    attributes.fragsize = static_cast<std::uint32_t>(kChunkFrames * channels_ * 2);
    const QByteArray device = request_.device ? request_.device->toUtf8() : QByteArray("@DEFAULT_MONITOR@");
    // The two timing flags keep the latency up to date in the background, so that run() can ask
    // for it with each chunk without a round trip to the server.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream_, device.constData(), &attributes, flags) < 0)
      return std::unexpected(contextError());
    while (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return std::unexpected(contextError());
      pa_threaded_mainloop_wait(loop_);
    }
    onChunk_ = std::move(onChunk);
    onFail_ = std::move(onFail);
    // Started last, because the worker reads both handlers without a lock.
    worker_ = std::thread([this] { run(); });
    return {};
  }

  // Handlers run on the worker, which is joined here, so a handler must not call this. A second
  // call finds no loop and returns.
  void stop() override {
    if (loop_ != nullptr) {
      pa_threaded_mainloop_lock(loop_);
      // Set under the lock and then signalled, so the worker cannot miss it: it either reads the
      // flag before it waits or is already waiting when the signal comes.
      stopping_ = true;
      pa_threaded_mainloop_signal(loop_, 0);
      pa_threaded_mainloop_unlock(loop_);
    }
    if (worker_.joinable()) worker_.join();
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_ != nullptr) {
      // The callbacks go first, so that disconnecting does not call back into the loop being taken
      // down.
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
    }
    // The loop's thread needs the lock to finish; stopping the loop while holding it would
    // deadlock.
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) pa_context_unref(context_);
    context_ = nullptr;
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

 private:
  static void wake(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

  QString contextError() const {
    return QString::fromUtf8(pa_strerror(context_ != nullptr ? pa_context_errno(context_) : PA_ERR_UNKNOWN));
  }

  // Reads whole 20 ms chunks until stopped or until the stream ends; handlers run without the lock.
  void run() {
    const std::size_t chunkSamples = static_cast<std::size_t>(kChunkFrames * channels_);
    // 960 frames at 48,000 a second are 20,000 microseconds for mono and stereo alike, as a frame
    // holds one sample of each channel.
    const auto chunkTime = std::chrono::microseconds(1'000'000LL * kChunkFrames / kRate);
    std::vector<std::int16_t> pending;
    pa_threaded_mainloop_lock(loop_);
    while (!stopping_) {
      // The end of the stream is reported once and ends the worker. What is left in `pending`,
      // less than one chunk, is not delivered.
      if (pa_stream_get_state(stream_) != PA_STREAM_READY || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        QString message = contextError();
        // Without an error on the context its text would say that all is well, so this case gets a
        // message of its own.
        if (pa_stream_get_state(stream_) == PA_STREAM_FAILED && pa_context_errno(context_) == PA_OK)
          message = QStringLiteral("the sound device went away");
        pa_threaded_mainloop_unlock(loop_);
        if (onFail_) onFail_(message);
        return;
      }
      const void* data = nullptr;
      std::size_t bytes = 0;
      // Nothing to read, so nothing to drop either; the read callback's signal ends the wait.
      if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) {
        pa_threaded_mainloop_wait(loop_);
        continue;
      }
      if (data != nullptr) {
        const auto* samples = static_cast<const std::int16_t*>(data);
        pending.insert(pending.end(), samples, samples + bytes / 2);
      } else {
        pending.insert(pending.end(), bytes / 2, 0);  // a hole in the stream: silence
      }
      // Peeking leaves the fragment in place: without the drop the next round would read the same
      // samples again.
      pa_stream_drop(stream_);
      while (pending.size() >= chunkSamples) {
        KVAudioChunk chunk;
        chunk.channels = channels_;
        chunk.samples.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(chunkSamples));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(chunkSamples));
        // The chunk's first sample was heard one chunk (plus what is still buffered) before now.
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative != 0) latency = 0;
        // `pending` counts the samples of all channels, hence the division by both rate and
        // channels. With 960 stereo samples left over (10 ms) and a latency of 15 ms, the chunk is
        // dated 20 + 10 + 15 = 45 ms before now.
        const auto buffered = std::chrono::microseconds(1'000'000LL * static_cast<long long>(pending.size()) /
                                                        (static_cast<long long>(kRate) * channels_));
        chunk.heardAt = clock_.now() - std::chrono::duration_cast<WallTime::duration>(
                                           chunkTime + buffered + std::chrono::microseconds(latency));
        pa_threaded_mainloop_unlock(loop_);
        onChunk_(std::move(chunk));
        pa_threaded_mainloop_lock(loop_);
        // stop() may have set the flag while the handler ran; whole chunks still pending are then
        // left out.
        if (stopping_) break;
      }
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  KVAudioRequest request_;
  const Clock& clock_;
  int channels_ = 2;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  ChunkHandler onChunk_;
  FailHandler onFail_;
  bool stopping_ = false;  // under the main loop's lock
  std::thread worker_;
};

struct Discovery {
  std::vector<KVMicDevice> devices;
  bool done = false;
};

}  // namespace

std::unique_ptr<KVAudioSource> makePulseAudioSource(const KVAudioRequest& request, const Clock& clock) {
  return std::make_unique<PulseAudioSource>(request, clock);
}

// Holds the calling thread until the list is complete, the connection fails or about three seconds
// have passed.
std::vector<KVMicDevice> discoverPulseMicrophones() {
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return {};
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Kelvane");
  Discovery discovery;
  if (context != nullptr && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool listed = false;
    while (!discovery.done && std::chrono::steady_clock::now() < deadline) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      // The context stays ready for many rounds; `listed` sends the query just once.
      if (state == PA_CONTEXT_READY && !listed) {
        listed = true;
        pa_operation* op = pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
              auto* found = static_cast<Discovery*>(data);
              // Not zero at the end of the list and also on an error; either way no further source
              // follows.
              if (eol != 0) {
                found->done = true;
                return;
              }
              if (info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX)
                found->devices.push_back({QString::fromUtf8(info->name),
                                          QString::fromUtf8(info->description ? info->description : info->name)});
            },
            &discovery);
        if (op != nullptr) pa_operation_unref(op);
      }
      // Does not block, so the deadline is still checked when the server stays silent; the short
      // sleep keeps the loop from spinning.
      pa_mainloop_iterate(loop, 0, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pa_context_disconnect(context);
  }
  if (context != nullptr) pa_context_unref(context);
  pa_mainloop_free(loop);
  // A list cut short by the deadline or a lost connection is dropped whole, not returned in part.
  return discovery.done ? discovery.devices : std::vector<KVMicDevice>{};
}

}  // namespace kelvane
