// The entries of a PDF cross-reference stream: its data inflated with zlib,
// its predictor undone row by row, cut into fields. Only one chunk of
// inflated bytes and two predictor rows are held at a time, so that a
// stream whose entries run to millions never sits decoded in memory.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "finders/pdf/pdf.h"

namespace salvik {
namespace {

constexpr size_t CHUNK = 16384;
// Xref rows are a few bytes; a row this long is no writer's.
constexpr uint64_t MAX_COLUMNS = 65536;
constexpr uint64_t MAX_FIELD = 8;  // bytes of one field: a 64-bit value

// The stream's bytes after its filter: the data itself, or its inflated
// bytes a chunk at a time.
class Source {
 public:
  Source(ByteView data, bool flate, uint64_t& budget)
      : data_(data), flate_(flate), budget_(budget) {}
  ~Source() {
    if (open_) inflateEnd(&z_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  PdfFault start() {
    if (!flate_) {
      chunk_ = data_;
      ended_ = true;
      return spend(chunk_.size());
    }
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit(&z_) != Z_OK) return PdfFault::bad_stream;
    open_ = true;
    z_.next_in = const_cast<Bytef*>(data_.data());
    z_.avail_in = static_cast<uInt>(data_.size());
    out_.resize(CHUNK);
    return PdfFault::none;
  }

  /// The next `n` bytes into `out`; bad_stream when the stream ends first.
  PdfFault read(uint8_t* out, size_t n) {
    while (n > 0) {
      if (at_ == chunk_.size()) {
        if (ended_) return PdfFault::bad_stream;
        if (PdfFault f = fill(); f != PdfFault::none) return f;
        continue;
      }
      const size_t take = std::min(n, chunk_.size() - at_);
      std::memcpy(out, chunk_.data() + at_, take);
      at_ += take;
      out += take;
      n -= take;
    }
    return PdfFault::none;
  }

  /// Inflates what is left, so that a damaged end or checksum shows.
  PdfFault finish() {
    while (!ended_)
      if (PdfFault f = fill(); f != PdfFault::none) return f;
    return PdfFault::none;
  }

 private:
  PdfFault spend(uint64_t n) {
    if (n > budget_) return PdfFault::too_large;
    budget_ -= n;
    return PdfFault::none;
  }

  // The next chunk of inflated bytes, at least one, or the stream's end.
  PdfFault fill() {
    // zlib counts input in 32-bit units: feed a longer stream in parts.
    const uint64_t left = data_.size() - (z_.next_in - data_.data());
    if (z_.avail_in == 0 && left > 0)
      z_.avail_in = static_cast<uInt>(std::min<uint64_t>(left, 1u << 30));
    z_.next_out = out_.data();
    z_.avail_out = CHUNK;
    const int ret = inflate(&z_, Z_NO_FLUSH);
    if (ret == Z_STREAM_END) {
      ended_ = true;
    } else if (ret != Z_OK) {
      return PdfFault::bad_stream;  // damaged, or cut (Z_BUF_ERROR)
    }
    chunk_ = ByteView(out_.data(), CHUNK - z_.avail_out);
    at_ = 0;
    return spend(chunk_.size());
  }

  ByteView data_;
  bool flate_;
  uint64_t& budget_;
  z_stream z_;
  bool open_ = false;
  bool ended_ = false;
  std::vector<uint8_t> out_;
  ByteView chunk_;
  size_t at_ = 0;
};

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int(a) + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The bytes of the source with the predictor undone: PNG rows open with a
// filter byte and refer to the row above; TIFF rows add each byte to the
// one before it. Both only for one 8-bit colour, as xref streams are.
class Rows {
 public:
  Rows(Source& src, const PdfStreamCoding& c)
      : src_(src), png_(c.predictor >= 10), columns_(c.columns) {}

  PdfFault start(const PdfStreamCoding& c) {
    if (c.predictor == 1) return PdfFault::none;
    if ((c.predictor != 2 && (c.predictor < 10 || c.predictor > 15)) ||
        c.colors != 1 || c.bits != 8)
      return PdfFault::unsupported;
    if (c.columns == 0 || c.columns > MAX_COLUMNS) return PdfFault::bad_xref;
    predicted_ = true;
    row_.assign(columns_, 0);
    above_.assign(columns_, 0);
    at_ = columns_;
    return PdfFault::none;
  }

  PdfFault read(uint8_t* out, size_t n) {
    if (!predicted_) return src_.read(out, n);
    for (size_t i = 0; i < n; ++i) {
      if (at_ == columns_)
        if (PdfFault f = next_row(); f != PdfFault::none) return f;
      out[i] = row_[at_++];
    }
    return PdfFault::none;
  }

 private:
  PdfFault next_row() {
    uint8_t filter = 0;
    if (png_)
      if (PdfFault f = src_.read(&filter, 1); f != PdfFault::none) return f;
    row_.swap(above_);
    if (PdfFault f = src_.read(row_.data(), columns_); f != PdfFault::none)
      return f;
    if (!png_) filter = 1;  // TIFF predictor 2: the PNG "sub" filter
    for (size_t i = 0; i < columns_; ++i) {
      const uint8_t left = i > 0 ? row_[i - 1] : 0;
      const uint8_t up = above_[i];
      const uint8_t corner = i > 0 ? above_[i - 1] : 0;
      switch (filter) {
        case 0:
          break;
        case 1:
          row_[i] += left;
          break;
        case 2:
          row_[i] += up;
          break;
        case 3:
          row_[i] += static_cast<uint8_t>((left + up) / 2);
          break;
        case 4:
          row_[i] += paeth(left, up, corner);
          break;
        default:
          return PdfFault::bad_stream;
      }
    }
    at_ = 0;
    return PdfFault::none;
  }

  Source& src_;
  bool png_;
  size_t columns_;
  bool predicted_ = false;
  std::vector<uint8_t> row_, above_;
  size_t at_ = 0;
};

}  // namespace

PdfFault read_xref_stream(ByteView data, const PdfStreamCoding& coding,
                          const std::array<uint64_t, 3>& widths, uint64_t count,
                          uint64_t& budget, const PdfEntrySink& sink) {
  uint64_t entry_size = 0;
  for (uint64_t w : widths) {
    if (w > MAX_FIELD) return PdfFault::bad_xref;
    entry_size += w;
  }
  if (entry_size == 0) return PdfFault::bad_xref;

  Source src(data, coding.flate, budget);
  Rows rows(src, coding);
  if (PdfFault f = src.start(); f != PdfFault::none) return f;
  if (PdfFault f = rows.start(coding); f != PdfFault::none) return f;
  uint8_t entry[3 * MAX_FIELD];
  for (uint64_t k = 0; k < count; ++k) {
    if (PdfFault f = rows.read(entry, entry_size); f != PdfFault::none)
      return f;
    std::array<uint64_t, 3> fields{};
    const uint8_t* p = entry;
    for (size_t i = 0; i < 3; ++i)
      for (uint64_t b = 0; b < widths[i]; ++b)
        fields[i] = fields[i] << 8 | *p++;
    if (PdfFault f = sink(fields); f != PdfFault::none) return f;
  }
  return src.finish();
}

}  // namespace salvik
