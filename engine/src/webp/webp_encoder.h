// The engine's WebP writers over libwebp: the still encoders and the chunk-level container edits
// (profile in, metadata out). Every libwebp buffer is copied into an engine-owned buffer and released
// at once.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <webp/encode.h>

#include "base/error.h"
#include "base/types.h"

namespace kelvane::webp_encoder {

// Failure of an encoding or mux operation: a message, or a libwebp status code (a picture's
// WebPEncodingError, a WebPMuxError, or 0 when libwebp produced nothing without a code).
struct WebpFailure {
  std::variant<std::string, int> value;

  // The Encode error that carries this failure unchanged.
  EngineError to_error() const;
  bool operator==(const WebpFailure&) const = default;
};

template <class T>
using WebpResult = std::expected<T, WebpFailure>;

// Image checks shared by the encoders, in this order: a 0 dimension, a dimension libwebp cannot
// hold as a signed 32-bit value, a row too long for a signed 32-bit stride, and a pixel buffer
// shorter than width * height * 4 bytes.
std::optional<WebpFailure> check_encodable(const RgbaImage& image);

// Step of the sampling grid that judges large images from about 200,000 pixels:
// ceil(sqrt(width * height / 200,000)), at least 1.
std::uint64_t sample_step(std::uint32_t width, std::uint32_t height);

// Spatial noise shaping for a lossy encode: 25 when at least 5 % of about 200,000 alpha samples
// spread over the image are not opaque (strong shaping smears edges against transparency), else 50.
int sns_strength_for(const RgbaImage& image);

// The engine's lossy configuration at a quality, validated by libwebp.
WebpResult<WebPConfig> lossy_config(int sns_strength, float quality);

// The faster configuration the quality search probes with.
WebpResult<WebPConfig> search_config(int sns_strength, float quality);

// Encodes the pixels with a configuration (an ARGB picture imported from RGBA rows).
WebpResult<Bytes> encode_with_config(const RgbaImage& image, const WebPConfig& config);

// Frees a picture's buffers and then the picture itself (made with new, zero-initialised).
struct PictureDelete {
  void operator()(WebPPicture* picture) const;
};

// An image in the form libwebp's lossy coder takes (4:2:0 YUV from the sharp RGB conversion, and the
// alpha plane when some pixel is not opaque), converted once for every lossy encode of a call: given
// RGBA, libwebp imports and converts the pixels again for each encode, which costs more than a
// method-4 encode itself on a photo. The hidden pixels of translucent pictures are cleared once, as
// the coder would clear them in each encode, so every file is byte for byte the one that encoding
// the RGBA image with the same configuration gives (a method-6 file's alpha filtering aside, which
// goes by strongest_alpha_filtering and leaves the file as it is wherever no filter wins at method 6
// as at method 5). Configurations that libwebp would convert
// another way (lossless, no sharp conversion, hidden pixels kept exact) are encoded from the image
// itself. The source is only read after it is made: threads may encode from one source at once.
class LossySource {
 public:
  // Refuses what check_encodable refuses. The image must outlive the source.
  static WebpResult<LossySource> convert(const RgbaImage& image);

  const RgbaImage& image() const { return *image_; }
  // sns_strength_for(image()), measured once.
  int sns_strength() const { return sns_strength_; }
  // Whether the converted picture holds an alpha plane (some pixel is not opaque).
  bool has_alpha() const;
  WebpResult<Bytes> encode(const WebPConfig& config) const;
  // The same file written into `out`, whose earlier bytes go but whose capacity is kept, so that a
  // search encoding file after file into one buffer does not grow one for each; empty on failure.
  WebpResult<void> encode_into(const WebPConfig& config, Bytes& out) const;
  // The file of `config` for the same alpha plane over flat colour planes: libwebp codes the plane
  // from the plane alone, so its "ALPH" chunk is the one of encode(config), while the flat colour
  // data costs well under half of the picture's own (0.18 G against 0.42 G instructions on a
  // 624x545 screenshot). Only for a source with an alpha plane.
  WebpResult<Bytes> encode_over_flat_colour(const WebPConfig& config) const;
  // The alpha filtering (libwebp's alpha_filtering) a method-6 file with the fast filter choice
  // codes this source's plane with, worked out on first use: none where a method-5 coding of the
  // plane with the fast choice keeps it unfiltered, the fast choice otherwise. Where the fast choice
  // tries its guessed filter beside no filter, each with the strongest lossless effort, and keeps the
  // smaller, that is half of the plane's work; where no filter wins at method 5 it won at method 6
  // too on every corpus plane of STRONGEST_ALPHA_FROM pixels or more, and the guessed filter's coding
  // is left out. Where the fast choice tries no filter alone (a plane of at most 16 levels, or one
  // whose neighbour differences point to no filter) and below STRONGEST_ALPHA_FROM pixels, the fast
  // choice stays, without the method-5 coding.
  int strongest_alpha_filtering() const;
  // The file of a final configuration over flat colour planes (encode_over_flat_colour) with its
  // plane coded at libwebp's method-5 lossless effort and the fast filter choice, made on first use
  // for every thread reading the source; none for a source without an alpha plane, below
  // STRONGEST_ALPHA_FROM pixels, or when the encode fails. strongest_alpha_filtering reads its filter.
  const Bytes* method5_alpha_file() const;

 private:
  // The method-5 coding of the plane and the filtering strongest_alpha_filtering settles on, each
  // worked out once for every thread reading the source.
  struct AlphaFiltering {
    std::once_flag once;
    int value = 1;
    std::once_flag method5_once;
    std::optional<Bytes> method5;
  };

  LossySource(const RgbaImage& image, std::unique_ptr<WebPPicture, PictureDelete> picture, int sns)
      : image_(&image),
        picture_(std::move(picture)),
        sns_strength_(sns),
        alpha_filtering_(std::make_shared<AlphaFiltering>()) {}
  // The configuration a file of `config` is coded with: strongest_alpha_filtering in place of the
  // fast filter choice at method 6.
  WebPConfig coded_config(const WebPConfig& config) const;

  const RgbaImage* image_;
  std::unique_ptr<WebPPicture, PictureDelete> picture_;
  int sns_strength_ = 50;
  std::shared_ptr<AlphaFiltering> alpha_filtering_;
};

// From this many pixels a method-6 file's alpha plane goes by LossySource::strongest_alpha_filtering
// (below it the method-5 choice parted from the method-6 one: two 32x32 test pictures of 32 levels).
inline constexpr std::uint64_t STRONGEST_ALPHA_FROM = 65'536;

// From STRONGEST_ALPHA_FROM pixels a final file's alpha plane keeps the method-5 coding of
// LossySource::method5_alpha_file where that chunk is at most this share of it and the colour data
// (as quick_preview_size puts them) together. libwebp's strongest lossless effort, which a method-6
// file codes its plane with, spends most of a translucent screenshot's call on a plane that is a
// small part of its file (gflare-options-2: 2.7 G of 6.3 G instructions, for the 1,110 bytes the
// method-5 coding gives too). Over the corpus planes of STRONGEST_ALPHA_FROM pixels or more the
// strongest coding was at least 0.888 of the method-5 one (Spring; 0.895 Silk, 0.90 Arc, 0.95 tux,
// 1.0 on the others), so a file taking the method-5 plane under this share is at most 0.9 % larger
// there. Synthetic planes go lower (0.32 for a tile repeating every 300 rows, 0.54 for a soft
// shadow), where such a file could be up to 5.8 % larger: bytes only, the plane is exact either way.
inline constexpr double METHOD5_ALPHA_SHARE = 0.08;

// The method-5 coding of a plane was at least this share of its coding at libwebp's quickest
// method (0) over the corpus planes (the least: 0.135, gflare-options-2's; a translucent wallpaper's
// 0.92). Where even this share of the quickest coding would be more than METHOD5_ALPHA_SHARE allows,
// the method-5 coding is not made: it cannot be kept, and on a picture whose plane is most of its
// file it cost a tenth of the call (Arc-Colors-Transparent-Wallpaper: 0.5 s of 5 s). A plane the
// gate leaves out where it would have been kept costs time, never bytes.
inline constexpr double METHOD5_LEAST_SHARE_OF_QUICK = 0.1;

// The method-5 coding's file (LossySource::method5_alpha_file) when a final file of the source at
// `quality` keeps its plane (see METHOD5_ALPHA_SHARE); none when the file takes the strongest coding.
const Bytes* method5_alpha_for(const LossySource& source, std::uint8_t quality);

// A quick stand-in for the coding of the image's alpha plane in a lossy file: the least of the
// plane's lossless files at method 1, quality 100 (every level exact), unfiltered and under each of
// the three alpha filters, the one libwebp's fast choice would guess first. Where one comes out below
// `below` bytes it is given at once, the others left uncoded (the least is below it too). The plane
// takes libwebp's strongest effort in a final file, many times this one's cost (Spring.png's
// 1600x1200 plane: 2.0 s of a core against 0.5 s for the four); the bound it gives is webp_path's
// ALPHA_PLANE_LEAST_SHARE.
WebpResult<std::uint64_t> alpha_plane_stand_in_size(const RgbaImage& image, std::uint64_t below = 0);

// Above this many pixels the lossless file takes libwebp's quick settings: the default ones cost
// 0.5 s of a core per million pixels of a grainy picture (a 10000x9999 texture: 54 s), the quick
// ones a tenth of that for a file about 1.6 times as large there.
inline constexpr std::uint64_t QUICK_LOSSLESS_ABOVE = 33'554'432;

// Lossy (quality clamped to 1..100) or lossless with libwebp's default lossless settings (its
// quickest ones, method 0 and quality 25, above 33,554,432 pixels, where the default ones outrun a
// call's time budget); an ICC profile that is present and not empty is embedded afterwards.
WebpResult<Bytes> encode(const RgbaImage& image, bool lossy, std::uint8_t quality, const std::optional<Bytes>& icc);

// The lossy file of encode(image, true, quality, icc), from the converted image. With more than one
// thread libwebp codes the alpha plane beside the colour data and analyses in two halves (its
// thread_level, which leaves every byte as it is). A crop of a larger picture gives that picture's
// `picture_pixels`, to be coded as the picture will be; 0 stands for the source's own.
WebpResult<Bytes> encode_lossy(const LossySource& source, std::uint8_t quality, const std::optional<Bytes>& icc,
                               std::size_t threads = 1, std::uint64_t picture_pixels = 0);

// The lossy file of encode_lossy(source, quality, no profile, threads) with its alpha plane stored
// uncompressed: the same colour data and the same decoded pixels (the plane is kept exactly either
// way), without the strongest-effort lossless coding of the plane that most of a translucent
// picture's encode goes to.
WebpResult<Bytes> encode_lossy_preview(const LossySource& source, std::uint8_t quality, std::size_t threads = 1);

// The bytes outside the alpha plane of the preview's file at libwebp's quickest lossy method (0): a
// quick stand-in for encode_lossy_preview's size for a small part of its time, about that size or
// above it (the quickest method codes the same colour data less tightly; a 96x64 test picture's
// came out 2 bytes below).
WebpResult<std::uint64_t> quick_preview_size(const LossySource& source, std::uint8_t quality);

// The size of an opaque image's lossy file at `quality` from libwebp's plain RGB->YUV conversion
// and its method 2, made from the pixels without a LossySource: a stand-in for the least of
// encode_lossy_preview's and quick_preview_size's sizes that spares the sharp conversion, for a
// small part of their time (desert.png, 8.7 Mpx: 0.22 s of a core against 1.17 s for the sharp
// conversion and both encodes). How far below it those sizes can come is measured where the path
// reads it (PLAIN_FORM_LEAST_SHARE). Refuses an image with a pixel that is not opaque.
WebpResult<std::uint64_t> plain_quick_size(const RgbaImage& image, std::uint8_t quality);

// The file of encode_lossy(source, quality, icc, threads) made from its preview (encode_lossy_preview
// at the same quality and threads): the preview's colour data with the alpha chunk of an encode over
// flat colour planes, so that the colour data is not coded a second time.
WebpResult<Bytes> encode_lossy_from_preview(const LossySource& source, ByteView preview, std::uint8_t quality,
                                            const std::optional<Bytes>& icc, std::size_t threads = 1);

// The bytes of a WebP file outside its "ALPH" chunk (the whole file when it has none, or when its
// chunks do not walk cleanly): of a preview, no more than the file with the plane compressed.
std::uint64_t size_outside_alpha(ByteView file);

// Lossy files of one image at several qualities, each byte for byte what encode(image, true,
// quality, icc) gives, for the price of one compressed alpha plane. libwebp codes the alpha plane
// apart from the colour data, and the alpha settings leave the colour data (the "VP8 " chunk) as it
// is: the first file is encoded whole, and each later one is the first file with the colour data of
// an encode that stores its alpha uncompressed. The source and profile must outlive the object.
class LossyFiles {
 public:
  // `threads` as for encode_lossy.
  LossyFiles(const LossySource& source, const std::optional<Bytes>& icc, std::size_t threads = 1)
      : source_(source), icc_(icc), threads_(threads) {}
  WebpResult<Bytes> at(std::uint8_t quality);

 private:
  const LossySource& source_;
  const std::optional<Bytes>& icc_;
  std::size_t threads_ = 1;
  std::optional<Bytes> first_;
};

// One probe of the quality search: the search configuration, never an ICC profile.
WebpResult<Bytes> encode_search(const RgbaImage& image, std::uint8_t quality);
WebpResult<Bytes> encode_search(const LossySource& source, std::uint8_t quality);
// The probe written into `out` as LossySource::encode_into does.
WebpResult<void> encode_search_into(const LossySource& source, std::uint8_t quality, Bytes& out);

// The size of the image's lossless file at libwebp's fastest lossless settings (method 0, quality 0),
// which take a small part of the time of the default ones for a file rarely more than 1.3 times
// as large.
WebpResult<std::uint64_t> fast_lossless_size(const RgbaImage& image);

// The size of the lossless file of the image's rows first_row .. first_row + rows - 1 taken alone, at
// the settings encode(image, false, 0, icc) takes for the whole image (the quick ones when the whole
// is above 33,554,432 pixels, however few the rows), without a profile.
WebpResult<std::uint64_t> lossless_rows_size(const RgbaImage& image, std::uint32_t first_row, std::uint32_t rows);

// Lossless with near-lossless preprocessing at a level (lowered to 100 at most), at libwebp's
// strongest lossless settings.
constexpr int NEAR_LOSSLESS_METHOD = 6;
constexpr int NEAR_LOSSLESS_QUALITY = 100;
WebpResult<Bytes> encode_near_lossless(const RgbaImage& image, std::uint8_t level, const std::optional<Bytes>& icc);

// The size of the near-lossless file at the same level with quicker lossless settings. Against
// encode_near_lossless's file on the corpus pictures of up to 131,072 pixels (25 of them): method 1,
// quality 10 takes about 1 % of its time for a file it is 0.713 to 0.99 of (0.600 over 38 pictures
// of every size); method 1, quality 40 a tenth more than that for one it is 0.855 to 0.98 of (from
// 4,096 pixels); method 3, quality 40 about 2-3 % for one it is 0.866 to 0.99 of.
WebpResult<std::uint64_t> fast_near_lossless_size(const RgbaImage& image, std::uint8_t level, int method = 1,
                                                  float quality = 10);
// The file whose size fast_near_lossless_size gives.
WebpResult<Bytes> fast_near_lossless_file(const RgbaImage& image, std::uint8_t level, int method, float quality);

// The size of the stand-in for the near-lossless file at `level`: near_lossless_residuals's residual
// picture coded losslessly at method 1, quality 40, every pixel kept as it is. It takes about 0.4 of
// the time of fast_near_lossless_size at those settings (a 300x300 screenshot: 0.03 s of a core
// against 0.07 s); the bound it gives is webp_path's near_lossless_ruled_out_by_stand_in.
WebpResult<std::uint64_t> near_lossless_stand_in_size(const RgbaImage& image, std::uint8_t level);

// The file with an "ICCP" chunk holding the profile, reassembled by the mux.
WebpResult<Bytes> embed_icc(ByteView webp, ByteView icc);

// The file without its "EXIF" and "XMP " chunks (and "ICCP" when also_icc), reassembled by the mux.
WebpResult<Bytes> strip_metadata_chunks(ByteView data, bool also_icc);

}  // namespace kelvane::webp_encoder
