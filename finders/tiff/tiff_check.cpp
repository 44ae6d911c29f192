// The check of TIFF and camera raw pieces: the IFD walk must read the
// piece as one file to its last byte; JPEG streams inside must be whole;
// a plain TIFF is then decoded by libtiff, every strip and tile of every
// directory.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "finders/common/bytes.h"
#include "finders/jpeg/jpeg.h"
#include "finders/tiff/tiff.h"
#include "finders/tiff/tiff_layout.h"

namespace salvik {
namespace {

// A strip or tile larger than this is not decoded (a 16-bit RGB image of
// 5000 x 5000 in one strip is 150 MB); nor a file whose strips add up to
// more than MOST_DECODED, ten times the largest piece.
constexpr uint64_t MOST_STRIP = 256 * MiB;
constexpr uint64_t MOST_DECODED = 1024 * MiB;

// A JPEG stream may be padded with zeros up to the length its IFD states.
ByteView without_zero_padding(ByteView s) {
  while (s.size() > 2 && s.back() == 0) s = s.first(s.size() - 1);
  return s;
}

CarveStatus judge_jpegs(ByteView piece, const tiff::Layout& layout) {
  for (const tiff::JpegStream& s : layout.jpegs) {
    const ByteView stream =
        without_zero_padding(piece.subspan(s.begin, s.end - s.begin));
    if (!starts_with(stream, "\xFF\xD8"sv) || !ends_with(stream, "\xFF\xD9"sv))
      return CarveStatus::corrupted;
    // A lossless or 12-bit stream (raw data) keeps to the marker test.
    if (s.whole && jpeg_verdict(stream) == CarveStatus::corrupted)
      return CarveStatus::corrupted;
  }
  return CarveStatus::valid;
}

// libtiff reads the piece through these, from memory.
struct Source {
  ByteView bytes;
  uint64_t pos = 0;
  bool fault = false;     // libtiff reported an error
  bool decoding = false;  // warnings now come from a codec
};

Source& source_of(thandle_t h) { return *static_cast<Source*>(h); }

tmsize_t read_from(thandle_t h, void* to, tmsize_t n) {
  Source& s = source_of(h);
  const uint64_t left = s.pos < s.bytes.size() ? s.bytes.size() - s.pos : 0;
  const uint64_t got = std::min<uint64_t>(left, static_cast<uint64_t>(n));
  if (got > 0) std::memcpy(to, s.bytes.data() + s.pos, got);
  s.pos += got;
  return static_cast<tmsize_t>(got);
}
tmsize_t write_to(thandle_t, void*, tmsize_t) { return 0; }
toff_t seek_in(thandle_t h, toff_t off, int whence) {
  Source& s = source_of(h);
  if (whence == SEEK_CUR) off += s.pos;
  if (whence == SEEK_END) off += s.bytes.size();
  s.pos = off;
  return off;
}
int close_source(thandle_t) { return 0; }
toff_t size_of(thandle_t h) { return source_of(h).bytes.size(); }
int map_source(thandle_t h, void** base, toff_t* size) {
  // Opened read-only: libtiff reads a mapped file, it never writes it.
  *base = const_cast<uint8_t*>(source_of(h).bytes.data());
  *size = source_of(h).bytes.size();
  return 1;
}
void unmap_source(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char*, const char*, va_list) {
  static_cast<Source*>(user)->fault = true;
  return 1;
}

// libtiff warns of tags it does not know while it reads a directory, which
// says nothing of the piece; a codec's warning (JPEG data that libjpeg
// had to fill in, an LZW strip without its end code) is damage.
int on_warning(TIFF*, void* user, const char*, const char*, va_list) {
  Source& s = *static_cast<Source*>(user);
  if (s.decoding) s.fault = true;
  return 1;
}

CarveStatus decode_directory(TIFF* tif, Source& src, uint64_t* decoded) {
  uint16_t method = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &method);
  if (!TIFFIsCODECConfigured(method)) return CarveStatus::uncertain;
  const bool tiled = TIFFIsTiled(tif) != 0;
  const uint64_t size = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  const uint64_t count =
      tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (src.fault || size == 0) return CarveStatus::corrupted;
  if (size > MOST_STRIP || count > MOST_DECODED / size ||
      count * size > MOST_DECODED - *decoded)
    return CarveStatus::uncertain;
  *decoded += count * size;
  const auto buf = std::make_unique_for_overwrite<uint8_t[]>(size);
  src.decoding = true;
  for (uint32_t i = 0; i < count && !src.fault; ++i) {
    const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, buf.get(), size)
                               : TIFFReadEncodedStrip(tif, i, buf.get(), size);
    if (got < 0) src.fault = true;
  }
  src.decoding = false;
  return src.fault ? CarveStatus::corrupted : CarveStatus::valid;
}

CarveStatus decode_with_libtiff(ByteView piece) {
  Source src{piece};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, MOST_STRIP);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &src);
  TIFF* tif =
      TIFFClientOpenExt("piece", "r", &src, read_from, write_to, seek_in,
                        close_source, size_of, map_source, unmap_source, opts);
  TIFFOpenOptionsFree(opts);
  if (tif == nullptr) return CarveStatus::corrupted;
  CarveStatus verdict = CarveStatus::valid;
  uint64_t decoded = 0;
  do {
    const CarveStatus dir = decode_directory(tif, src, &decoded);
    if (dir == CarveStatus::corrupted) {
      verdict = dir;
      break;
    }
    if (dir == CarveStatus::uncertain) verdict = dir;
  } while (TIFFReadDirectory(tif));
  if (src.fault) verdict = CarveStatus::corrupted;
  TIFFClose(tif);
  return verdict;
}

}  // namespace

CarveStatus tiff_verdict(ByteView piece) {
  const tiff::Walk walk = tiff::walk_tiff(piece);
  if (walk.outcome != tiff::WalkOutcome::whole) return CarveStatus::corrupted;
  const uint64_t end = walk.layout.end;
  const bool padded =
      end % 2 == 1 && piece.size() == end + 1 && piece.back() == 0;
  if (piece.size() != end && !padded) return CarveStatus::corrupted;
  if (judge_jpegs(piece, walk.layout) == CarveStatus::corrupted)
    return CarveStatus::corrupted;
  if (tiff::raw_format_of(walk.layout) != "tif") return CarveStatus::valid;
  return decode_with_libtiff(piece);
}

}  // namespace salvik
