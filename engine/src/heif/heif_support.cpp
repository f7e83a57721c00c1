/*
 * Turns HEIF and AVIF bytes into straight-alpha RGBA pictures through libheif, and its error codes
 * into readable text. decode_primary drives the work: read_primary opens a context over the
 * caller's bytes and gets the primary handle, the limits are checked on the handle's size,
 * raw_color_profile fetches the ICC data, and only then are pixels decoded and copied out. libheif
 * objects go into owning pointers as soon as they exist, so an early return releases them. The
 * only state shared between calls is libheif's own initialisation, which read_primary triggers
 * before its first libheif call.
 */
#include "heif/heif_support.h"

#include <algorithm>
#include <cstring>

#include "base/icc.h"
#include "base/limits.h"

namespace kelvane::heif_support {
namespace {

const char* code_name(heif_error_code code) {
  // There is no default label, so a compiler that checks enum switches can point out an enumerator
  // added by a newer libheif header.
  switch (code) {
    case heif_error_Ok: return "Ok";
    case heif_error_Input_does_not_exist: return "InputDoesNotExist";
    case heif_error_Invalid_input: return "InvalidInput";
    case heif_error_Unsupported_filetype: return "UnsupportedFileType";
    case heif_error_Unsupported_feature: return "UnsupportedFeature";
    case heif_error_Usage_error: return "UsageError";
    case heif_error_Memory_allocation_error: return "MemoryAllocationError";
    case heif_error_Decoder_plugin_error: return "DecoderPluginError";
    case heif_error_Encoder_plugin_error: return "EncoderPluginError";
    case heif_error_Encoding_error: return "EncodingError";
    case heif_error_Color_profile_does_not_exist: return "ColorProfileDoesNotExist";
    case heif_error_Plugin_loading_error: return "PluginLoadingError";
  }
  // Reached by a value without a case above, for instance from a library newer than the header
  // this was built against.
  return "Unknown";
}

const char* subcode_name(heif_suberror_code code) {
  switch (code) {
    case heif_suberror_Unspecified: return "Unspecified";
    case heif_suberror_End_of_data: return "EndOfData";
    case heif_suberror_Invalid_box_size: return "InvalidBoxSize";
    case heif_suberror_No_ftyp_box: return "NoFtypBox";
    case heif_suberror_No_idat_box: return "NoIdatBox";
    case heif_suberror_No_meta_box: return "NoMetaBox";
    case heif_suberror_No_hdlr_box: return "NoHdlrBox";
    case heif_suberror_No_hvcC_box: return "NoHvcCBox";
    case heif_suberror_No_pitm_box: return "NoPitmBox";
    case heif_suberror_No_ipco_box: return "NoIpcoBox";
    case heif_suberror_No_ipma_box: return "NoIpmaBox";
    case heif_suberror_No_iloc_box: return "NoIlocBox";
    case heif_suberror_No_iinf_box: return "NoIinfBox";
    case heif_suberror_No_iprp_box: return "NoIprpBox";
    case heif_suberror_No_iref_box: return "NoIrefBox";
    case heif_suberror_No_pict_handler: return "NoPictHandler";
    case heif_suberror_Ipma_box_references_nonexisting_property: return "IpmaBoxReferencesNonexistingProperty";
    case heif_suberror_No_properties_assigned_to_item: return "NoPropertiesAssignedToItem";
    case heif_suberror_No_item_data: return "NoItemData";
    case heif_suberror_Invalid_grid_data: return "InvalidGridData";
    case heif_suberror_Missing_grid_images: return "MissingGridImages";
    case heif_suberror_Invalid_clean_aperture: return "InvalidCleanAperture";
    case heif_suberror_Invalid_overlay_data: return "InvalidOverlayData";
    case heif_suberror_Overlay_image_outside_of_canvas: return "OverlayImageOutsideOfCanvas";
    case heif_suberror_Auxiliary_image_type_unspecified: return "AuxiliaryImageTypeUnspecified";
    case heif_suberror_No_or_invalid_primary_item: return "NoOrInvalidPrimaryItem";
    case heif_suberror_No_infe_box: return "NoInfeBox";
    case heif_suberror_Unknown_color_profile_type: return "UnknownColorProfileType";
    case heif_suberror_Wrong_tile_image_chroma_format: return "WrongTileImageChromaFormat";
    case heif_suberror_Invalid_fractional_number: return "InvalidFractionalNumber";
    case heif_suberror_Invalid_image_size: return "InvalidImageSize";
    case heif_suberror_Invalid_pixi_box: return "InvalidPixiBox";
    case heif_suberror_No_av1C_box: return "NoAv1CBox";
    case heif_suberror_Wrong_tile_image_pixel_depth: return "WrongTileImagePixelDepth";
    case heif_suberror_Unknown_NCLX_color_primaries: return "UnknownNclxColorPrimaries";
    case heif_suberror_Unknown_NCLX_transfer_characteristics: return "UnknownNclxTransferCharacteristics";
    case heif_suberror_Unknown_NCLX_matrix_coefficients: return "UnknownNclxMatrixCoefficients";
    case heif_suberror_Security_limit_exceeded: return "SecurityLimitExceeded";
    case heif_suberror_Nonexisting_item_referenced: return "NonexistingItemReferenced";
    case heif_suberror_Null_pointer_argument: return "NullPointerArgument";
    case heif_suberror_Nonexisting_image_channel_referenced: return "NonexistingImageChannelReferenced";
    case heif_suberror_Unsupported_plugin_version: return "UnsupportedPluginVersion";
    case heif_suberror_Unsupported_writer_version: return "UnsupportedWriterVersion";
    case heif_suberror_Unsupported_parameter: return "UnsupportedParameter";
    case heif_suberror_Invalid_parameter_value: return "InvalidParameterValue";
    case heif_suberror_Unsupported_codec: return "UnsupportedCodec";
    case heif_suberror_Unsupported_image_type: return "UnsupportedImageType";
    case heif_suberror_Unsupported_data_version: return "UnsupportedDataVersion";
    case heif_suberror_Unsupported_color_conversion: return "UnsupportedColorConversion";
    case heif_suberror_Unsupported_item_construction_method: return "UnsupportedItemConstructionMethod";
    case heif_suberror_Unsupported_header_compression_method: return "UnsupportedHeaderCompressionMethod";
    case heif_suberror_Unsupported_bit_depth: return "UnsupportedBitDepth";
    case heif_suberror_Cannot_write_output_data: return "CannotWriteOutputData";
    case heif_suberror_Plugin_loading_error: return "PluginLoadingError";
    case heif_suberror_Plugin_is_not_loaded: return "PluginIsNotLoaded";
    case heif_suberror_Cannot_read_plugin_directory: return "CannotReadPluginDirectory";
  }
  return "Unknown";
}

// Undoes colour premultiplied by alpha (rounded to nearest); fully transparent pixels keep their
// colour as stored.
void unpremultiply(Bytes& rgba) {
  // The bound i + 3 < size leaves an incomplete trailing pixel untouched. Worked values: colour 64
  // at alpha 128 gives (64 * 255 + 64) / 128 = 128. Colour 120 at alpha 100 exceeds its alpha and
  // gives 306, which the clamp brings to 255 before the narrowing cast could wrap it.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    // Alpha 0 would divide by zero, and at alpha 255 the formula returns the colour unchanged.
    if (a == 0 || a == 255) continue;
    for (std::size_t c = 0; c < 3; ++c)
      rgba[i + c] = static_cast<std::uint8_t>(std::min(255u, (rgba[i + c] * 255u + a / 2) / a));
  }
}

// unique_ptr does not call its deleter on a null pointer, so decode_primary can leave its options
// empty when it asks for no conversion.
struct DecodingOptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

}  // namespace

void ensure_initialised() {
  // A function-local static is initialised exactly once, and threads arriving meanwhile wait until
  // the lambda has returned, so no caller goes on to libheif while heif_init is still running.
  static const bool initialised = [] {
    heif_init_params params{};
    params.version = 0;
    heif_init(&params);  // its result is not needed: a failed plug-in scan leaves the built-in codecs
    return true;
  }();
  (void)initialised;
}

std::string error_text(const heif_error& error) {
  std::string text = code_name(error.code);
  text += '(';
  text += subcode_name(error.subcode);
  text += ") ";
  // The message is copied, so the text stays valid after read_primary's context is destroyed on a
  // failed return. Appending a null pointer to a std::string would be undefined, hence the empty
  // text in its place.
  text += error.message ? error.message : "";
  return text;
}

Result<Primary> read_primary(ByteView data, InputFormat format) {
  ensure_initialised();
  Primary primary;
  primary.context.reset(heif_context_alloc());
  if (!primary.context) return fail(EngineError::decode(format, "libheif 无法分配上下文"));
  heif_error err = heif_context_read_from_memory_without_copy(primary.context.get(), data.data(), data.size(), nullptr);
  if (err.code != heif_error_Ok) return fail(EngineError::decode(format, error_text(err)));
  heif_image_handle* handle = nullptr;
  err = heif_context_get_primary_image_handle(primary.context.get(), &handle);
  // Ownership is taken before the error is looked at, so whatever libheif stored in `handle` is
  // released on the failure paths too. In Primary the handle is declared after the context and is
  // therefore destroyed before it.
  primary.handle.reset(handle);
  if (err.code != heif_error_Ok) return fail(EngineError::decode(format, error_text(err)));
  if (!handle) return fail(EngineError::decode(format, "libheif 未返回主图像"));
  return primary;
}

std::optional<Bytes> raw_color_profile(const heif_image_handle* handle, InputFormat format) {
  std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
  if (size == 0) return std::nullopt;
  // The size is tested before the buffer is allocated, so an oversized profile costs no memory. A
  // profile of exactly MAX_PROFILE_BYTES still passes.
  if (size > icc::MAX_PROFILE_BYTES) {
    icc::report_dropped_profile(format, icc::TOO_LARGE_FAULT);
    return std::nullopt;
  }
  Bytes profile(size);
  // A failed read gives no profile rather than an error: the picture still decodes, and
  // decode_primary records the loss in profile_dropped.
  if (heif_image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok) return std::nullopt;
  return icc::accept_profile(std::move(profile), format);
}

Result<DecodedImage> decode_primary(ByteView data, const Limits& limits, InputFormat format, bool narrow_deep) {
  auto primary = read_primary(data, format);
  if (!primary) return fail(primary.error());
  heif_image_handle* handle = primary->handle.get();
  int w = heif_image_handle_get_width(handle);
  int h = heif_image_handle_get_height(handle);
  // Signed sizes are tested before the casts below, where -1 would turn into 4294967295. The
  // limits come before heif_decode_image, so a picture over them is refused without decoding its
  // pixels.
  if (w <= 0 || h <= 0) return fail(EngineError::decode(format, "libheif 报告的尺寸无效"));
  if (auto ok = check_limits(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), limits); !ok)
    return fail(ok.error());

  DecodedImage image;
  image.source_format = format;
  image.icc_profile = raw_color_profile(handle, format);
  // True when libheif reports profile bytes but none were kept, whether too large, unreadable or
  // refused. A picture without a raw profile has size 0 and stays false.
  image.profile_dropped = heif_image_handle_get_raw_color_profile_size(handle) > 0 && !image.icc_profile;

  std::unique_ptr<heif_decoding_options, DecodingOptionsFree> options;
  if (narrow_deep) {
    options.reset(heif_decoding_options_alloc());
    if (!options) return fail(EngineError::decode(format, "libheif 无法分配解码选项"));
    int luma = heif_image_handle_get_luma_bits_per_pixel(handle);
    // A 10-bit source sets the flag; an 8-bit one keeps the allocated defaults.
    if (luma >= 9 && luma <= 16) options->convert_hdr_to_8bit = 1;
  }

  heif_image* decoded = nullptr;
  heif_error err =
      heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get());
  // Owned before the error check, as with the handle in read_primary.
  ImagePtr picture(decoded);
  if (err.code != heif_error_Ok) return fail(EngineError::decode(format, error_text(err)));
  if (!picture) return fail(EngineError::decode(format, "libheif 未返回 interleaved RGBA 平面"));

  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(picture.get(), heif_channel_interleaved, &stride);
  // The output takes its size from the decoded plane, not from the handle, because the row copy
  // must match the memory it reads.
  int pw = heif_image_get_width(picture.get(), heif_channel_interleaved);
  int ph = heif_image_get_height(picture.get(), heif_channel_interleaved);
  // Anything but 8 bits per channel would be misread by the row copy below.
  if (!plane || pw <= 0 || ph <= 0 || heif_image_get_bits_per_pixel(picture.get(), heif_channel_interleaved) != 32)
    return fail(EngineError::decode(format, "libheif 未返回 interleaved RGBA 平面"));
  // Widened to 64 bits before multiplying, since four times a large width can overflow an int.
  const std::uint64_t row = std::uint64_t{static_cast<std::uint32_t>(pw)} * 4;
  // The sign is tested first: a negative stride cast to unsigned would look enormous and pass the
  // comparison.
  if (stride < 0 || static_cast<std::uint64_t>(stride) < row)
    return fail(EngineError::decode(format, "libheif stride 小于行像素字节数"));
  // The plane holds `ph` rows of `stride` bytes.
  const std::uint64_t plane_bytes = std::uint64_t{static_cast<std::uint32_t>(stride)} * static_cast<std::uint32_t>(ph);

  image.width = static_cast<std::uint32_t>(pw);
  image.height = static_cast<std::uint32_t>(ph);
  image.rgba.resize(static_cast<std::size_t>(row * image.height));
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Source rows are `stride` apart, output rows `row` apart. With width 3, height 2 and stride
    // 16, row 1 is read from byte 16 and written at byte 12; it ends at 28, within the plane's 32.
    std::uint64_t start = std::uint64_t{y} * static_cast<std::uint32_t>(stride);
    if (start + row > plane_bytes) return fail(EngineError::decode(format, "libheif 平面数据行越界"));
    std::memcpy(image.rgba.data() + y * row, plane + start, static_cast<std::size_t>(row));
  }
  // Every decoded picture carries straight alpha; libheif hands premultiplied sources back as stored.
  if (heif_image_is_premultiplied_alpha(picture.get())) unpremultiply(image.rgba);
  if (auto ok = check_rgba_length(image, format); !ok) return fail(ok.error());
  return image;
}

}  // namespace kelvane::heif_support
