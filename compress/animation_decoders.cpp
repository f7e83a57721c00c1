#include "animation_decoders.h"

#include <gif_lib.h>
#include <webp/demux.h>

#include <QIODevice>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "image_buffer.h"

namespace kelvane {

namespace {

bool canvasFits(int width, int height) {
  return width > 0 && height > 0 &&
         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= kMaxAnimationCanvasPixels;
}

// ---- GIF ----

int readGifBytes(GifFileType* gif, GifByteType* out, int wanted) {
  auto* device = static_cast<QIODevice*>(gif->UserData);
  const qint64 got = device->read(reinterpret_cast<char*>(out), std::max(wanted, 0));
  return static_cast<int>(std::max<qint64>(got, 0));
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// A giflib decoder over a device it reads from the start.
class GifStream {
 public:
  explicit GifStream(QIODevice& device) {
    if (!device.seek(0)) return;
    int error = 0;
    gif_.reset(DGifOpen(&device, readGifBytes, &error));
  }
  GifFileType* get() const { return gif_.get(); }
  explicit operator bool() const { return gif_ != nullptr; }

  // Reads the next extension; a graphic control block found there replaces `control`.
  bool readExtension(std::optional<GraphicsControlBlock>& control) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif_.get(), &code, &block) != GIF_OK) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
      GraphicsControlBlock gcb{};
      if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) control = gcb;
    }
    while (block)
      if (DGifGetExtensionNext(gif_.get(), &block) != GIF_OK) return false;
    return true;
  }

 private:
  std::unique_ptr<GifFileType, GifClose> gif_;
};

KVFrameDelay gifDelay(const std::optional<GraphicsControlBlock>& control) {
  if (!control) return {};
  // Delays are whole hundredths; a delay of 0.01 s or less is commonly shown as 0.1 s.
  const double written = control->DelayTime / 100.0;
  return {written, written < 0.011 ? 0.1 : written};
}

// Reads a device in large chunks, for walking block structures quickly.
class ChunkReader {
 public:
  explicit ChunkReader(QIODevice& device) : device_(device), buffer_(1 << 20, Qt::Uninitialized) {}
  bool byte(std::uint8_t& out) {
    if (pos_ == len_ && !fill()) return false;
    out = static_cast<std::uint8_t>(buffer_[pos_++]);
    return true;
  }
  bool skip(qint64 n) {
    while (n > 0) {
      if (pos_ == len_ && !fill()) return false;
      const qint64 step = std::min(n, len_ - pos_);
      pos_ += step;
      n -= step;
    }
    return true;
  }

 private:
  bool fill() {
    len_ = device_.read(buffer_.data(), buffer_.size());
    pos_ = 0;
    return len_ > 0;
  }
  QIODevice& device_;
  QByteArray buffer_;
  qint64 pos_ = 0;
  qint64 len_ = 0;
};

// The delay of every image, found by walking every block without decoding pixels: a file that
// ends early or holds a broken block is refused here, before any decoding.
std::optional<std::vector<KVFrameDelay>> readGifDelays(QIODevice& device) {
  if (!device.seek(0)) return std::nullopt;
  ChunkReader in(device);
  std::uint8_t b = 0;
  auto subBlocks = [&] {
    for (;;) {
      std::uint8_t length = 0;
      if (!in.byte(length)) return false;
      if (length == 0) return true;
      if (!in.skip(length)) return false;
    }
  };
  // Header and logical screen descriptor; the flags are its fifth byte.
  std::uint8_t flags = 0;
  for (int i = 0; i < 13; ++i) {
    if (!in.byte(b)) return std::nullopt;
    if (i == 10) flags = b;
  }
  if ((flags & 0x80) && !in.skip(3ll << ((flags & 7) + 1))) return std::nullopt;
  std::vector<KVFrameDelay> delays;
  // The graphic control block that applies to the next image.
  std::optional<GraphicsControlBlock> control;
  for (;;) {
    if (!in.byte(b)) return std::nullopt;
    if (b == 0x3B) return delays;
    if (b == 0x21) {  // extension: label, then sub-blocks
      if (!in.byte(b)) return std::nullopt;
      if (b == GRAPHICS_EXT_FUNC_CODE) {
        // Its first sub-block: 4 bytes of flags, delay and transparent index.
        std::uint8_t length = 0;
        if (!in.byte(length)) return std::nullopt;
        std::array<GifByteType, 255> block{};
        for (int i = 0; i < length; ++i)
          if (!in.byte(block[static_cast<std::size_t>(i)])) return std::nullopt;
        GraphicsControlBlock gcb{};
        if (length >= 4 && DGifExtensionToGCB(length, block.data(), &gcb) == GIF_OK) control = gcb;
        if (length == 0) continue;
      }
      if (!subBlocks()) return std::nullopt;
    } else if (b == 0x2C) {  // image: descriptor, local colour table, LZW code size, sub-blocks
      for (int i = 0; i < 9; ++i)
        if (!in.byte(b)) return std::nullopt;
      if ((b & 0x80) && !in.skip(3ll << ((b & 7) + 1))) return std::nullopt;
      if (!in.byte(b) || !subBlocks()) return std::nullopt;
      if (delays.size() == std::size_t(INT_MAX) - 1) return std::nullopt;
      delays.push_back(gifDelay(control));
      control.reset();
    } else {
      return std::nullopt;
    }
  }
}

class GifSource final : public KVAnimationSource {
 public:
  GifSource(QIODevice& device, std::vector<KVFrameDelay> delays) : stream_(device), delays_(std::move(delays)) {
    if (!stream_) return;
    GifFileType* gif = stream_.get();
    if (!canvasFits(gif->SWidth, gif->SHeight)) return;
    canvas_ = allocateImage(QSize(gif->SWidth, gif->SHeight), QImage::Format_ARGB32);
    if (!canvas_.isNull()) canvas_.fill(Qt::transparent);
  }
  bool usable() const { return stream_ && !canvas_.isNull(); }

  int frameCount() const override { return static_cast<int>(delays_.size()); }
  QSize canvasSize() const override { return canvas_.size(); }
  std::vector<KVFrameDelay> delays() const override { return delays_; }

  std::optional<Frame> next(bool wantImage) override {
    GifFileType* gif = stream_.get();
    std::optional<GraphicsControlBlock> control;
    for (bool atImage = false; !atImage;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif, &type) != GIF_OK) return std::nullopt;
      if (type == EXTENSION_RECORD_TYPE) {
        if (!stream_.readExtension(control)) return std::nullopt;
      } else if (type == IMAGE_DESC_RECORD_TYPE) {
        if (DGifGetImageDesc(gif) != GIF_OK) return std::nullopt;
        // giflib keeps a record of every image read (its descriptor and a copy of its colour
        // table), growing its array by one each time: over thousands of frames that is quadratic
        // copying and memory kept for nothing. The current image's own fields stay; the count goes
        // back to 0 with the array (giflib indexes the array by it and frees it by it).
        GifFreeSavedImages(gif);
        gif->ImageCount = 0;
        atImage = true;
      } else {
        return std::nullopt;
      }
    }
    disposePrevious();
    const int disposal = control ? control->DisposalMode : DISPOSAL_UNSPECIFIED;
    if (disposal == DISPOSE_PREVIOUS) saved_ = canvas_.copy();
    if (!drawImage(control ? control->TransparentColor : NO_TRANSPARENT_COLOR)) return std::nullopt;
    previousDisposal_ = disposal;
    const GifImageDesc& d = gif->Image;
    previousRect_ = QRect(d.Left, d.Top, d.Width, d.Height).intersected(canvas_.rect());
    return Frame{gifDelay(control), wantImage ? canvas_ : QImage()};
  }

 private:
  void disposePrevious() {
    if (previousDisposal_ == DISPOSE_BACKGROUND) {
      for (int y = previousRect_.top(); y <= previousRect_.bottom(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(canvas_.scanLine(y));
        std::fill(row + previousRect_.left(), row + previousRect_.right() + 1, QRgb{0});
      }
    } else if (previousDisposal_ == DISPOSE_PREVIOUS && !saved_.isNull()) {
      canvas_ = saved_;
    }
    saved_ = QImage();
  }

  // Decodes the current image's rows onto the canvas; parts outside the canvas are dropped, and
  // indices beyond the colour table or equal to the transparent one leave the canvas as it was.
  bool drawImage(int transparent) {
    GifFileType* gif = stream_.get();
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* colours = d.ColorMap ? d.ColorMap : gif->SColorMap;
    std::vector<GifPixelType> line(static_cast<std::size_t>(std::max(d.Width, 0)));
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(std::max(d.Height, 0)));
    if (d.Interlace) {
      constexpr std::array<int, 4> start{0, 4, 2, 1};
      constexpr std::array<int, 4> step{8, 8, 4, 2};
      for (std::size_t pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < d.Height; y += step[pass]) rows.push_back(y);
    } else {
      for (int y = 0; y < d.Height; ++y) rows.push_back(y);
    }
    for (const int y : rows) {
      if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK) return false;
      const int cy = d.Top + y;
      if (!colours || cy < 0 || cy >= canvas_.height()) continue;
      auto* row = reinterpret_cast<QRgb*>(canvas_.scanLine(cy));
      for (int x = 0; x < d.Width; ++x) {
        const int cx = d.Left + x;
        if (cx < 0 || cx >= canvas_.width()) continue;
        const int index = line[static_cast<std::size_t>(x)];
        if (index == transparent || index >= colours->ColorCount) continue;
        const GifColorType& c = colours->Colors[index];
        row[cx] = qRgb(c.Red, c.Green, c.Blue);
      }
    }
    return true;
  }

  GifStream stream_;
  std::vector<KVFrameDelay> delays_;
  QImage canvas_;
  QImage saved_;
  int previousDisposal_ = DISPOSAL_UNSPECIFIED;
  QRect previousRect_;
};

// ---- WebP ----

struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct DemuxDelete {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

class WebPSource final : public KVAnimationSource {
 public:
  explicit WebPSource(std::span<const std::uint8_t> bytes) : data_{bytes.data(), bytes.size()} {
    // The canvas size is checked before the decoder allocates it.
    const std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&data_));
    if (!demux) return;
    const auto width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const auto height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    if (!canvasFits(width, height)) return;
    // Each frame's duration, as the decoder's timestamps will give it, read from the frame headers.
    WebPIterator frame{};
    if (WebPDemuxGetFrame(demux.get(), 1, &frame)) {
      do {
        const double written = frame.duration / 1000.0;
        delays_.push_back({written, written < 0.011 ? 0.1 : written});
      } while (WebPDemuxNextFrame(&frame));
      WebPDemuxReleaseIterator(&frame);
    }
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return;
    options.color_mode = MODE_rgbA;
    options.use_threads = 0;
    decoder_.reset(WebPAnimDecoderNew(&data_, &options));
    if (decoder_ && !WebPAnimDecoderGetInfo(decoder_.get(), &info_)) decoder_.reset();
  }
  bool usable() const { return decoder_ != nullptr; }

  int frameCount() const override { return static_cast<int>(info_.frame_count); }
  QSize canvasSize() const override {
    return {static_cast<int>(info_.canvas_width), static_cast<int>(info_.canvas_height)};
  }
  std::vector<KVFrameDelay> delays() const override {
    return delays_.size() == info_.frame_count ? delays_ : std::vector<KVFrameDelay>{};
  }

  std::optional<Frame> next(bool wantImage) override {
    if (!WebPAnimDecoderHasMoreFrames(decoder_.get())) return std::nullopt;
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder_.get(), &pixels, &timestamp)) return std::nullopt;
    // Timestamps are the end of each frame in milliseconds.
    const double written = (timestamp - previousEnd_) / 1000.0;
    previousEnd_ = timestamp;
    Frame frame{{written, written < 0.011 ? 0.1 : written}, {}};
    if (wantImage) {
      const QSize size = canvasSize();
      // The decoder reuses its buffer for the next frame: copy out of it now.
      frame.image = allocateImage(size, QImage::Format_RGBA8888_Premultiplied);
      if (frame.image.isNull()) return std::nullopt;
      const std::size_t row = std::size_t(size.width()) * 4;
      for (int y = 0; y < size.height(); ++y) std::memcpy(frame.image.scanLine(y), pixels + std::size_t(y) * row, row);
    }
    return frame;
  }

 private:
  WebPData data_;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder_;
  WebPAnimInfo info_{};
  std::vector<KVFrameDelay> delays_;
  int previousEnd_ = 0;
};

}  // namespace

std::unique_ptr<KVAnimationSource> openGifAnimation(QIODevice& device) {
  std::optional<std::vector<KVFrameDelay>> delays = readGifDelays(device);
  if (!delays) return nullptr;
  auto source = std::make_unique<GifSource>(device, std::move(*delays));
  if (!source->usable()) return nullptr;
  return source;
}

std::unique_ptr<KVAnimationSource> openWebPAnimation(std::span<const std::uint8_t> bytes) {
  auto source = std::make_unique<WebPSource>(bytes);
  if (!source->usable()) return nullptr;
  return source;
}

}  // namespace kelvane
