// Real files made with Debian tools, hidden in an image at unaligned
// offsets, some across the end of a round: each must come back byte for
// byte, in the folder of its verdict and extension.
#include <gtest/gtest.h>

#include "engine/carving_engine.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

const std::filesystem::path HERE =
    std::filesystem::path(__FILE__).parent_path();

struct RealFile {
  const char* path;  // under tests/
  const char* key;
  const char* folder;  // where it must land, under the output folder
};

const RealFile REAL_FILES[] = {
    {"engine/data/jpeg_baseline.jpg", "jpg", "valid/jpg"},
    {"engine/data/jpeg_progressive.jpg", "jpg", "valid/jpg"},
    {"engine/data/jpeg_restart.jpg", "jpg", "valid/jpg"},
    {"engine/data/jpeg_progressive_restart.jpg", "jpg", "valid/jpg"},
    {"engine/data/jpeg_exif_thumbnail.jpg", "jpg", "valid/jpg"},
    {"engine/data/pdf_plain.pdf", "pdf", "valid/pdf"},
    {"engine/data/pdf_linearized.pdf", "pdf", "valid/pdf"},
    {"engine/data/pdf_incremental.pdf", "pdf", "valid/pdf"},
    {"engine/data/pdf_linearized_updated.pdf", "pdf", "valid/pdf"},
    {"engine/data/zip_with_comment.zip", "zip", "valid/zip"},
    {"finders/data/palette59.gif", "gif89", "valid/gif"},
    {"finders/data/animated.gif", "gif89", "valid/gif"},
    {"finders/data/info40.bmp", "bmp", "valid/bmp"},
    {"finders/data/v5.bmp", "bmp", "valid/bmp"},
    {"finders/data/clip.mp4", "mp4c", "valid/mp4"},
    {"finders/data/tone.m4a", "mp4c", "valid/m4a"},
    {"finders/data/faststart.mp4", "mp4c", "valid/mp4"},
    {"finders/data/fragmented.mp4", "mp4c", "valid/mp4"},
    {"finders/data/fragmented_av.mp4", "mp4c", "valid/mp4"},
    {"finders/data/tone.mp3", "mp3", "valid/mp3"},
    {"finders/data/vbr.mp3", "mp3", "valid/mp3"},
    {"finders/data/vbr22k.mp3", "mp3", "valid/mp3"},
    {"finders/data/noxing.mp3", "mp3", "valid/mp3"},
    {"finders/data/tone.flac", "flac", "valid/flac"},
    {"finders/data/noise.flac", "flac", "valid/flac"},
    {"finders/data/piped.flac", "flac", "unverifiable/flac"},
    {"finders/data/tone.ogg", "ogg", "valid/ogg"},
    {"finders/data/tone.opus", "ogg", "valid/opus"},
    {"finders/data/flac_in.ogg", "ogg", "valid/ogg"},
    {"finders/data/two_streams.ogg", "ogg", "valid/ogg"},
    {"finders/data/linuxx64.efi", "exe", "valid/exe"},
    {"finders/data/signed32.exe", "exe", "valid/exe"},
    {"finders/data/symbols64.exe", "exe", "valid/exe"},
    {"finders/data/signed_symbols64.exe", "exe", "valid/exe"},
    {"finders/data/stored.7z", "7z", "valid/7z"},
    {"finders/data/ultra.7z", "7z", "valid/7z"},
    {"finders/data/rle8.psd", "psd", "valid/psd"},
    {"finders/data/raw16.psd", "psd", "valid/psd"},
    {"finders/data/palette.psd", "psd", "valid/psd"},
    {"finders/data/rle8.psb", "psd", "valid/psb"},
    {"finders/data/vp8.webm", "mkv", "valid/webm"},
    {"finders/data/mpeg4.mkv", "mkv", "valid/mkv"},
    {"finders/data/ffv1.mkv", "mkv", "valid/mkv"},
    {"finders/data/live.webm", "mkv", "valid/webm"},
    {"finders/data/live.mkv", "mkv", "valid/mkv"},
    {"finders/data/trace.py", "py", "unverifiable/py"},
    {"finders/data/certs.py", "py", "unverifiable/py"},
    {"finders/data/less.bat", "bat", "unverifiable/bat"},
    {"finders/data/gnutoms_lib.bat", "bat", "unverifiable/bat"},
    {"finders/data/contacts.sqlite", "sqlite", "valid/sqlite"},
    {"finders/data/wal.sqlite", "sqlite", "valid/sqlite"},
    {"finders/data/vacuum.sqlite", "sqlite", "valid/sqlite"},
    {"finders/data/noschema.sqlite", "sqlite", "valid/sqlite"},
    {"finders/data/tone.wav", "riff", "valid/wav"},
    {"finders/data/odd.wav", "riff", "valid/wav"},
    {"finders/data/tone_rf64.wav", "rf64", "valid/wav"},
    {"finders/data/mjpeg.avi", "riff", "valid/avi"},
    {"finders/data/mpeg4_pcm.avi", "riff", "valid/avi"},
    {"finders/data/plasma_lossless.webp", "riff", "valid/webp"},
    {"finders/data/plasma_lossy.webp", "riff", "valid/webp"},
    {"finders/data/animated.webp", "riff", "valid/webp"},
    {"finders/data/letter.doc", "ole", "valid/doc"},
    {"finders/data/stock.xls", "ole", "valid/xls"},
    {"finders/data/banner.ppt", "ole", "valid/ppt"},
    {"finders/data/tiny.msi", "ole", "valid/msi"},
    {"finders/data/note.msg", "ole", "valid/msg"},
    {"finders/data/note_v4.msg", "ole", "valid/msg"},
    {"finders/data/thumbnail.heic", "heic", "valid/heic"},
    {"finders/data/two_images.heic", "heic", "valid/heic"},
    {"finders/data/thumbnail.avif", "heic", "valid/avif"},
    {"finders/data/pcm.mov", "mov", "valid/mov"},
    {"finders/data/faststart.mov", "mov", "valid/mov"},
    {"finders/data/old_moov.mov", "qtmoov", "valid/mov"},
    {"finders/data/old_mdat.mov", "qtmdat", "valid/mov"},
    {"finders/data/old_wide.mov", "qtwide", "valid/mov"},
    {"finders/data/old_free.mov", "qtfree", "valid/mov"},
    {"finders/data/tiff_lzw.tif", "tiff", "valid/tif"},
    {"finders/data/tiff_jpeg.tif", "tiff", "valid/tif"},
    {"finders/data/tiff_exif.tif", "tiff", "valid/tif"},
    {"finders/data/tiff_msb.tif", "tiffmm", "valid/tif"},
    {"finders/data/raw_canon.cr2", "tiff", "valid/cr2"},
    {"finders/data/raw_nikon.nef", "tiffmm", "valid/nef"},
    {"finders/data/raw_sony.arw", "tiff", "valid/arw"},
    {"finders/data/raw_adobe.dng", "tiff", "valid/dng"},
    {"finders/data/raw_pentax.pef", "tiffmm", "valid/pef"},
    {"finders/data/raw_olympus.orf", "orf", "valid/orf"},
    {"finders/data/raw_panasonic.rw2", "rw2", "valid/rw2"},
};

TEST(RealFiles, EachComesBackWholeUnderItsVerdictAndExtension) {
  constexpr uint64_t MB = 1048576;
  Bytes image = inert_noise(32 * MB, 5);
  std::vector<std::pair<const RealFile*, Bytes>> placed;
  uint64_t at = 4099;
  for (const RealFile& f : REAL_FILES) {
    Bytes data = read_file(HERE.parent_path() / f.path);
    ASSERT_FALSE(data.empty()) << f.path;
    // Every third file straddles the end of a round.
    if (placed.size() % 3 == 2) at = (at / MB + 1) * MB - data.size() / 2;
    ASSERT_LT(at + data.size(), image.size());
    std::copy(data.begin(), data.end(),
              image.begin() + static_cast<ptrdiff_t>(at));
    placed.emplace_back(&f, std::move(data));
    at += placed.back().second.size() + 65537;
  }
  ASSERT_LT(at, image.size());

  TempDir dir;
  RunRecord rec =
      run_engine("image", dir.str("out"), all_keys(), memory_opener(image));
  auto files = files_under(dir.path() / "out");
  for (const auto& [f, data] : placed) {
    SCOPED_TRACE(f->path);
    bool found = false;
    for (const auto& [name, bytes] : files)
      if (bytes == data &&
          name.rfind(std::string(f->folder) + "/carved_" + f->key + "_", 0) ==
              0)
        found = true;
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace salvik::test
