// The decoding half of the GIF check, with giflib: the block walk alone
// passes over foreign bytes that happen to chain as data sub-blocks (noise
// of bytes 80 to BF reads as sub-blocks of 128 to 191 bytes, on and on);
// decoding every image's LZW data shows them, as codes that cannot stand
// or as too few pixels.
#include <gif_lib.h>

#include <cstring>
#include <vector>

#include "finders/gif/gif.h"

namespace salvik {
namespace {

struct Reader {
  ByteView piece;
  uint64_t at = 0;
};

int read_piece(GifFileType* gif, GifByteType* dst, int count) {
  Reader& r = *static_cast<Reader*>(gif->UserData);
  const uint64_t left = r.piece.size() - r.at;
  const uint64_t n = count < 0 ? 0 : std::min<uint64_t>(left, count);
  std::memcpy(dst, r.piece.data() + r.at, n);
  r.at += n;
  return static_cast<int>(n);
}

struct Closer {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// Decodes the images one row at a time, so that a GIF of many large frames
// costs one row of memory.
bool decode_all(GifFileType* gif) {
  std::vector<GifPixelType> row;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE: {
        if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
        const GifImageDesc& d = gif->Image;
        if (d.Width <= 0 || d.Height <= 0) return false;
        row.resize(static_cast<size_t>(d.Width));
        for (int y = 0; y < d.Height; ++y)
          if (DGifGetLine(gif, row.data(), d.Width) == GIF_ERROR) return false;
        break;
      }
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
        while (block != nullptr)
          if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
        break;
      }
      case TERMINATE_RECORD_TYPE:
        return true;
      default:
        return false;
    }
  }
}

}  // namespace

bool gif_decodes_whole(ByteView piece) {
  Reader reader{piece};
  int error = 0;
  std::unique_ptr<GifFileType, Closer> gif(
      DGifOpen(&reader, read_piece, &error));
  if (!gif) return false;
  // The screen is at most 65535 pixels square; a row is what is held.
  return decode_all(gif.get()) && reader.at == piece.size();
}

}  // namespace salvik
