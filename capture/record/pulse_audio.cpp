#include "pulse_audio.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kelvane {

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr int kChunkFrames = 960;  // 20 ms

class PulseAudioSource final : public KVAudioSource {
 public:
  PulseAudioSource(KVAudioRequest request, const Clock& clock) : request_(std::move(request)), clock_(clock) {}
  ~PulseAudioSource() override { stop(); }

  std::expected<void, QString> start(ChunkHandler onChunk, FailHandler onFail) override {
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, static_cast<std::uint8_t>(request_.channels == 1 ? 1 : 2)};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(kChunkFrames * spec.channels * 2);
    const QByteArray device = request_.device ? request_.device->toUtf8() : QByteArray("@DEFAULT_MONITOR@");
    int error = 0;
    stream_ = pa_simple_new(nullptr, "Kelvane", PA_STREAM_RECORD, device.constData(), "screen recording", &spec,
                            nullptr, &attributes, &error);
    if (stream_ == nullptr) return std::unexpected(QString::fromUtf8(pa_strerror(error)));
    onChunk_ = std::move(onChunk);
    onFail_ = std::move(onFail);
    worker_ = std::thread([this, channels = static_cast<int>(spec.channels)] { run(channels); });
    return {};
  }

  void stop() override {
    stopping_ = true;
    if (worker_.joinable()) worker_.join();
    if (stream_ != nullptr) pa_simple_free(stream_);
    stream_ = nullptr;
  }

 private:
  void run(int channels) {
    const auto chunkTime = std::chrono::microseconds(1'000'000LL * kChunkFrames / kRate);
    while (!stopping_) {
      KVAudioChunk chunk;
      chunk.channels = channels;
      chunk.samples.resize(static_cast<std::size_t>(kChunkFrames * channels));
      int error = 0;
      if (pa_simple_read(stream_, chunk.samples.data(), chunk.samples.size() * 2, &error) < 0) {
        if (!stopping_ && onFail_) onFail_(QString::fromUtf8(pa_strerror(error)));
        return;
      }
      const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
      chunk.heardAt = clock_.now() - std::chrono::duration_cast<WallTime::duration>(
                                         chunkTime + std::chrono::microseconds(latency == (pa_usec_t)-1 ? 0 : latency));
      if (!stopping_) onChunk_(std::move(chunk));
    }
  }

  KVAudioRequest request_;
  const Clock& clock_;
  pa_simple* stream_ = nullptr;
  ChunkHandler onChunk_;
  FailHandler onFail_;
  std::atomic<bool> stopping_{false};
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
      if (state == PA_CONTEXT_READY && !listed) {
        listed = true;
        pa_operation* op = pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
              auto* found = static_cast<Discovery*>(data);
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
      pa_mainloop_iterate(loop, 0, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pa_context_disconnect(context);
  }
  if (context != nullptr) pa_context_unref(context);
  pa_mainloop_free(loop);
  return discovery.done ? discovery.devices : std::vector<KVMicDevice>{};
}

}  // namespace kelvane
