// kelvane-hostile: writes small hostile and damaged files into a folder, each built to make the
// engine spend far more than its size suggests or to hand back a broken source, and the list of
// runs to measure them with (bench/hostile-table runs the list under /usr/bin/time).
//
//   kelvane-hostile OUT_DIR
//
// Every file is made here at run time (by the tests' own builders); only the lossy WebP with alpha
// comes from the corpus (scripts/corpus fetches it).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpus_location.h"
#include "hostile_files.h"

namespace {

namespace fs = std::filesystem;
using kelvane::Bytes;
using kelvane::ByteView;
namespace hostile = kelvane::test::hostile;

void write(const fs::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvane-hostile OUT_DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  std::vector<std::string> runs;  // file, mode, output format, target bytes (0: none)
  auto add = [&](const std::string& name, ByteView bytes, std::initializer_list<std::string> cases) {
    write(dir / name, bytes);
    for (const auto& c : cases) runs.push_back(name + " " + c);
  };

  add("iccp-2970mib.png", hostile::png_with_huge_profile(2970), {"smart keep 0"});
  add("iccp-1024mib.png", hostile::png_with_huge_profile(1024), {"smart avif 0"});
  add("icc-255-zero-app2.jpg", hostile::jpeg_with_zero_profile(), {"smart avif 0"});
  add("truncated-10000x10000.jpg", hostile::truncated_huge_jpeg(), {"smart keep 0"});
  add("png-cut-before-crc.png", hostile::png_cut_before_crc(), {"smart keep 0", "lossless keep 0"});
  add("jpeg-flipped-entropy-bit.jpg", hostile::jpeg_with_flipped_bit(), {"smart keep 0", "hifi keep 0"});
  add("avif-bad-meta-version.avif", hostile::avif_bad_meta_version(), {"smart keep 0", "lossless keep 0"});
  add("translucent-1920x1200.png", hostile::translucent_png(), {"target webp 300000", "smart webp 0"});
  add("opaque-3840x2250.png", hostile::png_of(hostile::opaque_picture(3840, 2250, 9)), {"smart webp 0"});
  const fs::path rose = kelvane::test::corpus_dir() / "webp" / "yellow_rose.lossy-with-alpha.webp";
  if (fs::exists(rose)) {
    std::ifstream in(rose, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    add(rose.filename().string(), bytes, {"target webp 8000"});
  } else {
    std::fprintf(stderr, "kelvane-hostile: %s is missing (scripts/corpus fetches it); its run is left out\n",
                 rose.c_str());
  }

  std::ofstream list(dir / "runs.txt");
  for (const auto& r : runs) list << r << "\n";
  std::printf("%zu runs listed in %s\n", runs.size(), (dir / "runs.txt").c_str());
  return 0;
}
