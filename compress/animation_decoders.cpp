#include "animation_decoders.h"

#include <gif_lib.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kelvane {

namespace {

bool canvasFits(int width, int height) {
  return width > 0 && height > 0 &&
         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= kMaxAnimationCanvasPixels;
}

// ---- GIF ----

struct GifBytes {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

int readGifBytes(GifFileType* gif, GifByteType* out, int wanted) {
  auto* in = static_cast<GifBytes*>(gif->UserData);
  const std::size_t take = std::min(static_cast<std::size_t>(std::max(wanted, 0)), in->bytes.size() - in->pos);
  std::memcpy(out, in->bytes.data() + in->pos, take);
  in->pos += take;
  return static_cast<int>(take);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// A giflib decoder over bytes it reads from the start; the bytes' cursor lives beside it.
class GifStream {
 public:
  explicit GifStream(std::span<const std::uint8_t> bytes) : in_{bytes} {
    int error = 0;
    gif_.reset(DGifOpen(&in_, readGifBytes, &error));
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
  GifBytes in_;  // declared first: the decoder is closed before its cursor goes
  std::unique_ptr<GifFileType, GifClose> gif_;
};

KVFrameDelay gifDelay(const std::optional<GraphicsControlBlock>& control) {
  if (!control) return {};
  // Delays are whole hundredths; a delay of 0.01 s or less is commonly shown as 0.1 s.
  const double written = control->DelayTime / 100.0;
  return {written, written < 0.011 ? 0.1 : written};
}

// The number of images, found by walking every block without decoding pixels: a file that ends
// early or holds a broken block is refused here.
std::optional<int> countGifImages(std::span<const std::uint8_t> bytes) {
  GifStream stream(bytes);
  if (!stream) return std::nullopt;
  GifFileType* gif = stream.get();
  int images = 0;
  std::optional<GraphicsControlBlock> ignored;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return std::nullopt;
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE: {
        if (DGifGetImageDesc(gif) != GIF_OK) return std::nullopt;
        int codeSize = 0;
        GifByteType* block = nullptr;
        if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) return std::nullopt;
        while (block)
          if (DGifGetCodeNext(gif, &block) != GIF_OK) return std::nullopt;
        ++images;
        break;
      }
      case EXTENSION_RECORD_TYPE:
        if (!stream.readExtension(ignored)) return std::nullopt;
        break;
      case TERMINATE_RECORD_TYPE: return images;
      default: return std::nullopt;
    }
  }
}

class GifSource final : public KVAnimationSource {
 public:
  GifSource(std::span<const std::uint8_t> bytes, int count) : stream_(bytes), count_(count) {
    if (!stream_) return;
    GifFileType* gif = stream_.get();
    if (!canvasFits(gif->SWidth, gif->SHeight)) return;
    canvas_ = QImage(gif->SWidth, gif->SHeight, QImage::Format_ARGB32);
    if (!canvas_.isNull()) canvas_.fill(Qt::transparent);
  }
  bool usable() const { return stream_ && !canvas_.isNull(); }

  int frameCount() const override { return count_; }
  QSize canvasSize() const override { return canvas_.size(); }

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
  int count_;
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
      frame.image =
          QImage(pixels, size.width(), size.height(), size.width() * 4, QImage::Format_RGBA8888_Premultiplied).copy();
    }
    return frame;
  }

 private:
  WebPData data_;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder_;
  WebPAnimInfo info_{};
  int previousEnd_ = 0;
};

}  // namespace

std::unique_ptr<KVAnimationSource> openGifAnimation(std::span<const std::uint8_t> bytes) {
  const std::optional<int> count = countGifImages(bytes);
  if (!count) return nullptr;
  auto source = std::make_unique<GifSource>(bytes, *count);
  if (!source->usable()) return nullptr;
  return source;
}

std::unique_ptr<KVAnimationSource> openWebPAnimation(std::span<const std::uint8_t> bytes) {
  auto source = std::make_unique<WebPSource>(bytes);
  if (!source->usable()) return nullptr;
  return source;
}

}  // namespace kelvane
