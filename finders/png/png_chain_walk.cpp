/*
 * Walks a PNG's chunk chain over a file pieced together from stretches of a source, checking each
 * CRC and inflating the image data along the way. IHDR fixes how many bytes the IDAT stream must
 * yield, and an inflater carries that stream from chunk to chunk. Position and inflater move on
 * only when a chunk's CRC holds, so after a break a caller can join another piece inside the
 * failed chunk and walk again from that chunk's start. The fragments are complete once a walk has
 * ended whole.
 */
#include "finders/png/png_chain_walk.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "finders/common/crc32.h"
#include "finders/png/png.h"

namespace salvik::png {
namespace {

bool is_type(const uint8_t* p, std::string_view type) {
  return std::memcmp(p, type.data(), 4) == 0;
}

// Rows of `width` pixels of `bits` each, one filter byte before each row.
std::optional<uint64_t> rows_size(uint64_t width, uint64_t height,
                                  uint64_t bits) {
  if (width == 0 || height == 0) return 0;  // an empty Adam7 pass
  // Pixels are packed and the row rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes, 3
  // with the filter byte.
  const uint64_t row = 1 + (width * bits + 7) / 8;
  if (row > UINT64_MAX / height) return std::nullopt;
  return row * height;
}

}  // namespace

// Needs all 13 bytes of IHDR data at `ihdr`. Gives the exact size of the inflated image, filter
// bytes included, or nullopt for a header the format does not allow.
std::optional<uint64_t> raw_image_size(const uint8_t* ihdr) {
  const uint64_t width = be32_at(ihdr);
  const uint64_t height = be32_at(ihdr + 4);
  const uint8_t depth = ihdr[8], colour = ihdr[9], interlace = ihdr[12];
  if (width == 0 || height == 0 || width > MAX_CHUNK_LENGTH ||
      height > MAX_CHUNK_LENGTH || ihdr[10] != 0 || ihdr[11] != 0 ||
      interlace > 1)
    return std::nullopt;
  // Channels per colour type, and the depths each allows (a bit mask).
  uint64_t channels = 0;
  unsigned depths = 0;
  switch (colour) {
    case 0:
      channels = 1, depths = 1 | 2 | 4 | 8 | 16;
      break;
    case 2:
      channels = 3, depths = 8 | 16;
      break;
    case 3:
      channels = 1, depths = 1 | 2 | 4 | 8;
      break;
    case 4:
      channels = 2, depths = 8 | 16;
      break;
    case 6:
      channels = 4, depths = 8 | 16;
      break;
    default:
      return std::nullopt;
  }
  // Each allowed depth is its own bit in the mask. The power-of-two test is still needed: depth 3
  // passes the mask 1 | 2 | 4 | 8, being 1 | 2.
  if (depth == 0 || depth > 16 || (depths & depth) != depth ||
      (depth & (depth - 1)) != 0)
    return std::nullopt;
  const uint64_t bits = channels * depth;
  if (interlace == 0) return rows_size(width, height, bits);
  // Adam7: each pass's first column and row, and its steps.
  static constexpr uint64_t PASSES[7][4] = {
      {0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
      {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
  uint64_t total = 0;
  for (const auto& p : PASSES) {
    // Columns this pass takes, rounded up; the comparison keeps the unsigned subtraction from
    // wrapping. In the second pass (first column 4, step 8) width 5 gives (5 - 4 + 7) / 8 = 1, and
    // width 4 gives 0.
    const uint64_t w = width > p[0] ? (width - p[0] + p[1] - 1) / p[1] : 0;
    const uint64_t h = height > p[2] ? (height - p[2] + p[3] - 1) / p[3] : 0;
    const std::optional<uint64_t> size = rows_size(w, h, bits);
    if (!size || *size > UINT64_MAX - total) return std::nullopt;
    total += *size;
  }
  return total;
}

void ImageInflater::Deleter::operator()(z_stream_s* z) const {
  inflateEnd(z);
  delete z;
}

ImageInflater::ImageInflater(uint64_t expected_size)
    : z_(new z_stream{}), expected_(expected_size) {
  if (inflateInit(z_.get()) != Z_OK) {
    // Released first, so that the deleter does not call inflateEnd on a stream that was never set
    // up.
    delete z_.release();
    throw std::bad_alloc();
  }
}

// inflateCopy duplicates zlib's window and state, so the copy and the original can each be fed on
// their own.
ImageInflater::ImageInflater(const ImageInflater& other)
    : z_(new z_stream{}), expected_(other.expected_), ended_(other.ended_) {
  if (inflateCopy(z_.get(), other.z_.get()) != Z_OK) {
    delete z_.release();
    throw std::bad_alloc();
  }
}

ImageInflater& ImageInflater::operator=(const ImageInflater& other) {
  if (this != &other) {
    // The copy is made before anything changes: if it throws, this object keeps its state. After
    // the swap the old stream is freed with `copy`.
    ImageInflater copy(other);
    std::swap(z_, copy.z_);
    expected_ = copy.expected_;
    ended_ = copy.ended_;
  }
  return *this;
}

ImageInflater::~ImageInflater() = default;

// On false, `used` counts the bytes taken before the fault showed, from which the walk works out
// its file offset. `n` must fit zlib's uInt.
bool ImageInflater::feed(const uint8_t* p, uint64_t n, uint64_t& used) {
  used = 0;
  if (n == 0) return true;
  if (ended_) return false;  // image data after the stream's end
  // The output is only counted: zlib keeps the window it needs itself.
  uint8_t out[32 * 1024];
  z_->next_in = const_cast<Bytef*>(p);
  z_->avail_in = static_cast<uInt>(n);
  while (z_->avail_in > 0) {
    z_->next_out = out;
    z_->avail_out = sizeof out;
    const int r = inflate(z_.get(), Z_NO_FLUSH);
    used = n - z_->avail_in;
    // Tested ahead of the stream's end, so a stream that ends but yields too much fails too. At
    // most one output buffer is inflated beyond the expected size.
    if (z_->total_out > expected_) return false;
    if (r == Z_STREAM_END) {
      ended_ = true;
      return z_->avail_in == 0;
    }
    if (r != Z_OK) return false;
  }
  return true;
}

bool ImageInflater::complete() const {
  return ended_ && z_->total_out == expected_;
}

ChainWalk::ChainWalk(FragmentSource& source, uint64_t start)
    : source_(&source), pieces_{{start, 0}} {}

// `b` is a file offset, `c` a source offset. With last_start_ at 4096, a join at 8192 closes that
// piece at 4096 bytes, and file offset 8200 is then read from c + 8. `b` must not lie before
// last_start_.
void ChainWalk::join(uint64_t b, uint64_t c) {
  pieces_.back().length = b - last_start_;
  pieces_.push_back({c, 0});
  last_start_ = b;
}

std::vector<Fragment> ChainWalk::fragments() const {
  std::vector<Fragment> all = pieces_;
  // The last piece's length stays 0 until here; `end_` is set only when a walk ends whole.
  all.back().length = end_ - last_start_;
  return all;
}

// True with fewer than `n` bytes means the source ended; callers must compare sizes. False means a
// read failed.
bool ChainWalk::read(uint64_t x, uint64_t n, std::vector<uint8_t>& out) {
  out.clear();
  uint64_t from = 0;  // file offset of the piece
  for (size_t i = 0; i < pieces_.size() && n > 0; ++i) {
    const bool last = i + 1 == pieces_.size();
    // The last piece is open-ended; subtracting `from` keeps from + length from overflowing.
    const uint64_t length = last ? UINT64_MAX - from : pieces_[i].length;
    if (x < from + length) {
      const uint64_t take = std::min(n, from + length - x);
      const size_t before = out.size();
      if (!source_->read(pieces_[i].offset + (x - from), take, out))
        return false;
      if (out.size() - before < take) return true;  // the source ended
      x += take;
      n -= take;
    }
    from += length;
  }
  return true;
}

bool ChainWalk::is_cluster_start(uint64_t x) const {
  return x >= last_start_ &&
         cluster_at_or_before(*source_, to_source(x)) == to_source(x);
}

// Keeps a read from crossing a cluster start or the last junction. With 4096-byte clusters, an
// offset 100 bytes into one steps on by 3996; one on a cluster start goes to the next.
uint64_t ChainWalk::next_step(uint64_t x) const {
  if (x < last_start_) return last_start_;
  const uint64_t s = to_source(x);
  const uint64_t next = cluster_at_or_after(*source_, s + 1);
  return x + (next - s);
}

WalkEnd ChainWalk::fail(BrokenChunk chunk) {
  broken_ = std::move(chunk);
  pos_ = broken_.at;  // the next walk starts at this chunk again
  return WalkEnd::broken;
}

WalkEnd ChainWalk::walk() {
  const uint64_t max_size = PNG_KIND.row.entry.max_size;
  for (;;) {
    BrokenChunk chunk;
    chunk.at = pos_;
    if (!read(pos_, 8, buf_)) return WalkEnd::unreadable;
    chunk.head_have = buf_.size();
    std::copy(buf_.begin(), buf_.end(), chunk.head);
    const uint8_t* head = chunk.head;
    chunk.length = be32_at(head);
    // A length that would carry the file past the kind's largest size counts as a break, so a
    // stray length is not followed through the source.
    chunk.head_ok = chunk.head_have == 8 && chunk.length <= MAX_CHUNK_LENGTH &&
                    pos_ + 12 + chunk.length <= max_size &&
                    std::all_of(head + 4, head + 8, is_letter);
    if (!chunk.head_ok) {
      chunk.extent_end = pos_ + chunk.head_have;
      chunk.runs_past_source = chunk.head_have < 8;
      return fail(std::move(chunk));
    }
    const bool first = pos_ == 8;
    if (is_type(head + 4, "IHDR") != first || (first && chunk.length != 13))
      return WalkEnd::damaged;
    const bool image_data = is_type(head + 4, "IDAT");
    if (image_data && !image_) return WalkEnd::damaged;  // IDAT before IHDR
    // The image data goes into a copy, kept only once the CRC holds.
    std::optional<ImageInflater> live;
    if (image_data) live = *image_;
    bool inflating = image_data;
    uint32_t crc = crc32_more(0, head + 4, 4);
    const uint64_t data_end = chunk.crc_end();
    uint8_t ihdr[13] = {};
    for (uint64_t x = pos_ + 8; x < data_end;) {
      // Noted before this cluster's bytes are added: the CRC covers the type and the data up to
      // `x`. Steps stop at cluster starts, so none in the last piece is passed over.
      if (is_cluster_start(x)) chunk.crc_at.push_back({x, uint32_t(crc)});
      const uint64_t step = std::min({data_end - x, BLOCK, next_step(x) - x});
      if (!read(x, step, buf_)) return WalkEnd::unreadable;
      crc = crc32_more(crc, buf_.data(), buf_.size());
      if (first) std::copy(buf_.begin(), buf_.end(), ihdr + (x - pos_ - 8));
      uint64_t used = 0;
      // Bad image data does not stop the walk: the chunk is read on to its CRC, which decides
      // between a break and a damaged file.
      if (inflating && !live->feed(buf_.data(), buf_.size(), used)) {
        chunk.bad_data_at = x + used;
        inflating = false;
      }
      if (buf_.size() < step) {  // the source ends inside the chunk
        chunk.extent_end = x + buf_.size();
        chunk.runs_past_source = true;
        return fail(std::move(chunk));
      }
      x += step;
    }
    // The loop ends before `data_end`, so a cluster start right at the CRC field is noted here.
    if (is_cluster_start(data_end))
      chunk.crc_at.push_back({data_end, uint32_t(crc)});
    chunk.data_read = true;
    chunk.data_crc = uint32_t(crc);
    if (!read(data_end, 4, buf_)) return WalkEnd::unreadable;
    chunk.stored_have = buf_.size();
    std::copy(buf_.begin(), buf_.end(), chunk.stored);
    chunk.extent_end = data_end + buf_.size();
    chunk.runs_past_source = buf_.size() < 4;
    if (buf_.size() < 4 || be32_at(chunk.stored) != chunk.data_crc)
      return fail(std::move(chunk));
    // A chunk whose CRC holds is the file's own: a fault in it is no break.
    if (chunk.bad_data_at) return WalkEnd::damaged;
    if (first) {
      const std::optional<uint64_t> size = raw_image_size(ihdr);
      if (!size) return WalkEnd::damaged;
      // Later IDAT chunks are measured against this size, which comes from an IHDR whose CRC has
      // held.
      image_.emplace(*size);
    }
    if (image_data) {
      image_ = std::move(live);
      seen_image_data_ = true;
    }
    pos_ = chunk.extent_end;
    if (is_type(head + 4, "IEND")) {
      // complete() is asked only here, since one zlib stream may run over several IDAT chunks.
      if (chunk.length != 0 || !seen_image_data_ || !image_->complete())
        return WalkEnd::damaged;
      end_ = pos_;
      return WalkEnd::whole;
    }
  }
}

}  // namespace salvik::png
