/*
 * Reads AVIF headers and pictures through libheif, and separately walks the raw box structure of
 * the file. source_info, source_nclx and decode each open the primary image through heif_support.
 * container_fault works on the bytes alone: children splits a range into boxes, find picks one by
 * type, and item_properties lists the properties tied to the primary item. decode attaches that
 * result to a picture libheif has already decoded, so a structural fault is reported without
 * failing the call.
 */
#include "heif/avif_decode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <expected>
#include <string>
#include <vector>

#include "base/limits.h"

namespace kelvane::avif_decode {
namespace {

constexpr InputFormat AVIF = InputFormat::AVIF;

bool is_depth(int bits) { return bits == 8 || bits == 10 || bits == 12; }

std::optional<heif_support::NclxPtr> nclx_of(const heif_image_handle* handle) {
  heif_color_profile_nclx* profile = nullptr;
  heif_error err = heif_image_handle_get_nclx_color_profile(handle, &profile);
  // Takes ownership before the error check, so a profile is released on every path out.
  heif_support::NclxPtr owned(profile);
  if (err.code != heif_error_Ok || !owned) return std::nullopt;
  return owned;
}

// One box: its type, where it starts, where its body (after size, type and any 64-bit size) starts,
// where it ends.
struct Box {
  std::array<char, 4> type{};
  std::size_t start = 0;
  std::size_t body = 0;
  std::size_t end = 0;
  // Cannot wrap: children accepts a box only if its size covers its own header.
  std::size_t body_size() const { return end - body; }
  bool is(const char* name) const { return std::memcmp(type.data(), name, 4) == 0; }
};

using Boxes = std::vector<Box>;

// Reads up to four bytes, big-endian, without a bounds check; callers must have checked the
// length.
std::uint32_t read_be(ByteView d, std::size_t at, std::size_t bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v = (v << 8) | d[at + i];
  return v;
}

// The boxes that exactly fill [begin, end): each must fit, and no bytes may be left over.
std::expected<Boxes, std::string> children(ByteView d, std::size_t begin, std::size_t end) {
  Boxes boxes;
  for (std::size_t at = begin; at < end;) {
    if (end - at < 8) return std::unexpected("盒头不完整");
    Box box;
    std::memcpy(box.type.data(), d.data() + at + 4, 4);
    // A size of 1 means the real size follows as 64 bits, making the header 16 bytes; a size of 0
    // means the box runs to the end of the enclosing range.
    std::uint64_t size = read_be(d, at, 4);
    std::size_t header = 8;
    if (size == 1) {
      if (end - at < 16) return std::unexpected("盒头不完整");
      size = (std::uint64_t{read_be(d, at + 8, 4)} << 32) | read_be(d, at + 12, 4);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    // Comparing with the bytes left, not with at + size, avoids overflow on huge 64-bit sizes. The
    // lower bound makes each step advance by at least 8 bytes, so the loop ends.
    if (size < header || size > end - at) {
      std::string name(box.type.begin(), box.type.end());
      // The type can be arbitrary bytes, so anything but letters and digits is masked before it
      // enters the message.
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '?';
      return std::unexpected(name + " 盒超出其所在范围");
    }
    box.start = at;
    box.body = at + header;
    box.end = at + static_cast<std::size_t>(size);
    boxes.push_back(box);
    at = box.end;
  }
  return boxes;
}

// Returns the first match, or null; the pointer is valid only as long as the vector it points
// into.
const Box* find(const Boxes& boxes, const char* type) {
  auto it = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.is(type); });
  return it == boxes.end() ? nullptr : &*it;
}

// The property indices (1-based, 0 for none) that the ipma boxes associate with `item`.
std::expected<std::vector<std::uint16_t>, std::string> item_properties(ByteView d, const Boxes& iprp,
                                                                       std::uint32_t item) {
  std::vector<std::uint16_t> indices;
  for (const Box& ipma : iprp) {
    if (!ipma.is("ipma")) continue;
    std::size_t at = ipma.body;
    // Moves forward only when enough bytes remain, so at never passes the end of the box and the
    // subtraction cannot wrap.
    auto take = [&](std::size_t bytes) -> std::optional<std::uint32_t> {
      if (ipma.end - at < bytes) return std::nullopt;
      at += bytes;
      return read_be(d, at - bytes, bytes);
    };
    auto full = take(4);
    auto entries = take(4);
    if (!full || !entries) return std::unexpected("ipma 盒过短");
    // The first four bytes hold the version in the top byte and flags below it. Version 0 uses
    // 2-byte item ids, and flag bit 0 selects 2-byte associations.
    const std::size_t id_bytes = (*full >> 24) == 0 ? 2 : 4;
    const std::size_t index_bytes = (*full & 1) ? 2 : 1;
    // The count comes from the file, but each entry uses at least 3 bytes, so an inflated one soon
    // runs out of data and fails.
    for (std::uint32_t e = 0; e < *entries; ++e) {
      auto id = take(id_bytes);
      auto count = take(1);
      if (!id || !count) return std::unexpected("ipma 盒过短");
      for (std::uint32_t a = 0; a < *count; ++a) {
        auto value = take(index_bytes);
        if (!value) return std::unexpected("ipma 盒过短");
        // The top bit marks a property as essential and is not part of the index: 0x83 is index 3.
        // Associations of other items are read too, to reach the next entry.
        const std::uint32_t index = *value & (index_bytes == 2 ? 0x7FFF : 0x7F);
        if (*id == item) indices.push_back(static_cast<std::uint16_t>(index));
      }
    }
  }
  return indices;
}

}  // namespace

// Code 22 lies between two reserved ranges and is kept, as are 1, 2 and 4 to 12.
std::uint32_t map_primaries(std::uint32_t c) { return (c == 0 || c == 3 || (c >= 13 && c <= 21) || c > 22) ? 23 : c; }
std::uint32_t map_transfer(std::uint32_t c) { return (c == 0 || c == 3 || c > 18) ? 19 : c; }
// Unlike the two mappings above, 0 is kept here, because it is the identity (GBR) matrix.
std::uint32_t map_matrix(std::uint32_t c) { return (c == 3 || c > 14) ? 15 : c; }

// Depths other than 8, 10 and 12 count as unknown. Luma 8 with chroma 10 gives 10, luma 10 with an
// unknown chroma gives 10, and two unknowns give 8.
std::uint8_t bit_depth(int luma, int chroma) {
  if (is_depth(luma)) return static_cast<std::uint8_t>(is_depth(chroma) ? std::max(luma, chroma) : luma);
  if (is_depth(chroma)) return static_cast<std::uint8_t>(chroma);
  return 8;
}

Result<AvifSourceInfo> source_info(ByteView data, const Limits& limits) {
  auto primary = heif_support::read_primary(data, AVIF);
  if (!primary) return fail(primary.error());
  const heif_image_handle* handle = primary->handle.get();
  int w = heif_image_handle_get_width(handle);
  int h = heif_image_handle_get_height(handle);
  if (w < 0 || h < 0) return fail(EngineError::decode(AVIF, "libheif 报告的尺寸无效"));
  AvifSourceInfo info;
  info.width = static_cast<std::uint32_t>(w);
  info.height = static_cast<std::uint32_t>(h);
  if (auto ok = check_limits(info.width, info.height, limits); !ok) return fail(ok.error());
  info.bit_depth =
      bit_depth(heif_image_handle_get_luma_bits_per_pixel(handle), heif_image_handle_get_chroma_bits_per_pixel(handle));
  info.icc_profile = heif_support::raw_color_profile(handle, AVIF);
  // A non-zero raw size without an accepted profile tells a rejected profile apart from a file
  // that has none.
  info.profile_dropped = heif_image_handle_get_raw_color_profile_size(handle) > 0 && !info.icc_profile;
  if (auto nclx = nclx_of(handle)) {
    const heif_color_profile_nclx& p = **nclx;
    info.nclx = NclxCodes{map_primaries(static_cast<std::uint32_t>(p.color_primaries)),
                          map_transfer(static_cast<std::uint32_t>(p.transfer_characteristics)),
                          map_matrix(static_cast<std::uint32_t>(p.matrix_coefficients)), p.full_range_flag != 0};
  }
  return info;
}

Result<std::optional<heif_support::NclxPtr>> source_nclx(ByteView data) {
  auto primary = heif_support::read_primary(data, AVIF);
  if (!primary) return fail(primary.error());
  return nclx_of(primary->handle.get());
}

Result<DecodedImage> decode(ByteView data, const Limits& limits) {
  auto image = heif_support::decode_primary(data, limits, AVIF, true);
  if (image) image->damage = container_fault(data);
  return image;
}

std::optional<std::string> container_fault(ByteView data) {
  auto fault = [](std::string what) { return std::optional<std::string>("AVIF 容器结构损坏：" + std::move(what)); };
  auto top = children(data, 0, data.size());
  if (!top) return fault(top.error());
  const Box* meta = find(*top, "meta");
  if (!meta) return fault("缺少 meta 盒");
  // meta carries four bytes of version and flags before its child boxes, hence the length check
  // here and the + 4 below.
  if (meta->body_size() < 4 || data[meta->body] != 0) return fault("meta 盒版本不是 0");
  auto in_meta = children(data, meta->body + 4, meta->end);
  if (!in_meta) return fault(in_meta.error());

  const Box* hdlr = find(*in_meta, "hdlr");
  // hdlr: version 0, pre_defined 0, handler type "pict".
  if (!hdlr || hdlr->body_size() < 12 || data[hdlr->body] != 0 || read_be(data, hdlr->body + 4, 4) != 0 ||
      std::memcmp(&data[hdlr->body + 8], "pict", 4) != 0)
    return fault("缺少 pict 处理器（hdlr）");
  const Box* pitm = find(*in_meta, "pitm");
  const Box* iprp = find(*in_meta, "iprp");
  if (!pitm || !iprp) return fault("缺少 pitm 或 iprp 盒");
  // Version 0 stores a 2-byte id, so the body needs 6 bytes; otherwise it needs 8. An empty body
  // falls into the second case and is rejected by the length check.
  const std::size_t id_bytes = pitm->body_size() > 0 && data[pitm->body] == 0 ? 2 : 4;
  if (pitm->body_size() < 4 + id_bytes) return fault("pitm 盒过短");
  const std::uint32_t primary = read_be(data, pitm->body + 4, id_bytes);

  auto in_iprp = children(data, iprp->body, iprp->end);
  if (!in_iprp) return fault(in_iprp.error());
  const Box* ipco = find(*in_iprp, "ipco");
  if (!ipco) return fault("缺少 ipco 盒");
  auto properties = children(data, ipco->body, ipco->end);
  if (!properties) return fault(properties.error());
  auto associated = item_properties(data, *in_iprp, primary);
  if (!associated) return fault(associated.error());

  bool has_size = false;
  for (std::uint16_t index : *associated) {
    if (index == 0) continue;
    // Indices count from 1 in ipco order, so with two properties index 2 is the last valid one and
    // 3 is a fault.
    if (index > properties->size()) return fault("ipma 引用了不存在的属性");
    const Box& property = (*properties)[index - 1];
    if (property.is("ispe")) {
      // Version and flags, width and height take four bytes each, which makes 12.
      if (property.body_size() < 12 || data[property.body] != 0) return fault("ispe 尺寸属性无效");
      has_size = true;
    }
    // The byte 0x81 is the marker bit together with version 1. Only a malformed av1C is a fault;
    // its absence is not reported.
    if (property.is("av1C") && (property.body_size() < 4 || data[property.body] != 0x81))
      return fault("av1C 配置记录无效");
  }
  if (!has_size) return fault("主图像缺少 ispe 尺寸属性");
  return std::nullopt;
}

}  // namespace kelvane::avif_decode
