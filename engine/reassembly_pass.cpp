#include "engine/reassembly_pass.h"

#include <algorithm>
#include <map>

#include "engine/cluster_layout.h"
#include "engine/device_fragment_source.h"

namespace salvik {
namespace {

// Reads a piece to write it: where a stretch cannot be read, zeros stand in
// block by block and the piece is no longer whole. False when the device
// has gone away.
bool read_to_write(RawDevice& device, uint64_t source_size, uint64_t offset,
                   uint64_t length, std::vector<uint8_t>& out, bool& whole) {
  constexpr uint64_t STEP = DeviceFragmentSource::BLOCK;
  const uint64_t end = std::min(source_size, offset + length);
  out.clear();
  out.reserve(end > offset ? end - offset : 0);
  std::vector<uint8_t> block(STEP);
  for (uint64_t at = offset / STEP * STEP; at < end; at += STEP) {
    size_t got = 0;
    bool bad = false;
    while (got < STEP) {
      ReadResult r = device.read_at(at + got, block.data() + got, STEP - got);
      if (r.status == ReadResult::Status::gone) return false;
      if (r.status != ReadResult::Status::ok) {
        bad = true;
        break;
      }
      if (r.count == 0) break;
      got += r.count;
    }
    if (bad) {
      std::fill(block.begin(), block.end(), 0);
      whole = false;
    }
    const uint64_t from = std::max(at, offset);
    const uint64_t to = std::min(at + STEP, end);
    out.insert(out.end(), block.begin() + static_cast<ptrdiff_t>(from - at),
               block.begin() + static_cast<ptrdiff_t>(to - at));
  }
  return true;
}

class Pass {
 public:
  Pass(CarvedMap& map, RawDevice& device, uint64_t source_size,
       const std::string& device_path, const StopEvent& stop,
       PieceWriter& writer, const LogCallback& log)
      : map_(map),
        device_(device),
        source_size_(source_size),
        device_path_(device_path),
        stop_(stop),
        writer_(writer),
        log_(log),
        layout_(infer_cluster_layout(map.outermost_starts())) {}

  void write(const HeldBackPiece& piece) {
    if (gone_) return lose(piece);
    Reassembly found;
    // A file that does not start on a cluster was not placed there by the
    // file system (it lay inside another file): its pieces, if any, are not
    // on the clusters either.
    if (!stop_.is_set() && layout_ &&
        piece.offset % layout_->size == layout_->phase) {
      DeviceFragmentSource source(device_, source_size_, *layout_, map_,
                                  stop_);
      found = piece.kind->reassemble(piece.offset, piece.length, source);
      gone_ = gone_ || source.gone();
    }
    if (!found.fragments.empty() && file_whole(piece, found.fragments)) return;
    if (gone_) return lose(piece);
    // Cut at the break: the bytes before it are the file's, the rest
    // belongs to other files.
    uint64_t length = piece.length;
    bool complete = piece.complete;
    if (found.right_length && *found.right_length > 0 &&
        *found.right_length < length) {
      length = *found.right_length;
      complete = false;
    }
    write_corrupted(piece, length, complete);
  }

 private:
  // Files the assembly when the kind's check finds it valid.
  bool file_whole(const HeldBackPiece& piece,
                  const std::vector<Fragment>& fragments) {
    uint64_t total = 0;
    for (const Fragment& f : fragments) total += f.length;
    if (fragments.front().offset != piece.offset ||
        total > piece.kind->row.entry.max_size)
      return false;
    std::vector<uint8_t> data;
    data.reserve(total);
    for (const Fragment& f : fragments) {
      std::vector<uint8_t> part;
      bool whole = true;
      if (!read_to_write(device_, source_size_, f.offset, f.length, part,
                         whole)) {
        gone_ = true;
        return false;
      }
      if (!whole || part.size() != f.length) return false;
      data.insert(data.end(), part.begin(), part.end());
    }
    const std::string_view key = piece.kind->key();
    const ByteView bytes(data.data(), data.size());
    if (writer_.judge(key, bytes, true) != CarveStatus::valid) return false;
    writer_.file(key, piece.ext, CarveStatus::valid, bytes, piece.offset);
    log_(fragments_line(fragments));
    for (const Fragment& f : fragments)
      map_.hold(f.offset, f.offset + f.length);
    return true;
  }

  // A corrupted piece wholly inside one of its kind written corrupted
  // before is not written again: its bytes are on the output drive.
  void write_corrupted(const HeldBackPiece& piece, uint64_t length,
                       bool complete) {
    auto& [begin, end] = written_[piece.kind];
    if (piece.offset >= begin && piece.offset + length <= end) return;
    std::vector<uint8_t> data;
    if (!read_to_write(device_, source_size_, piece.offset, length, data,
                       complete)) {
      gone_ = true;
      return lose(piece);
    }
    writer_.file(piece.kind->key(), piece.ext, CarveStatus::corrupted,
                 ByteView(data.data(), data.size()), piece.offset);
    begin = piece.offset;
    end = piece.offset + length;
  }

  void lose(const HeldBackPiece& piece) {
    log_("[ERROR] Cannot read " + device_path_ + " at offset " +
         std::to_string(piece.offset) +
         ": the device has gone away; a corrupted " +
         std::string(piece.kind->key()) + " piece of " +
         std::to_string(piece.length) + " bytes is lost");
  }

  CarvedMap& map_;
  RawDevice& device_;
  const uint64_t source_size_;
  const std::string& device_path_;
  const StopEvent& stop_;
  PieceWriter& writer_;
  const LogCallback& log_;
  const std::optional<ClusterLayout> layout_;
  bool gone_ = false;
  std::map<const Kind*, std::pair<uint64_t, uint64_t>> written_;
};

}  // namespace

std::string fragments_line(const std::vector<Fragment>& fragments) {
  std::string line = "  fragments: ";
  for (size_t i = 0; i < fragments.size(); ++i) {
    if (i > 0) line += ", ";
    line += std::to_string(fragments[i].offset) + "+" +
            std::to_string(fragments[i].length);
  }
  return line;
}

void write_held_back(std::vector<HeldBackPiece> pieces, CarvedMap& map,
                     RawDevice& device, uint64_t source_size,
                     const std::string& device_path, const StopEvent& stop,
                     PieceWriter& writer, const LogCallback& log) {
  if (pieces.empty()) return;
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const HeldBackPiece& a, const HeldBackPiece& b) {
                     return a.offset < b.offset;
                   });
  Pass pass(map, device, source_size, device_path, stop, writer, log);
  for (const HeldBackPiece& piece : pieces) pass.write(piece);
}

}  // namespace salvik
