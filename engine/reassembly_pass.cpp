#include "engine/reassembly_pass.h"

#include <algorithm>
#include <map>

#include "engine/cluster_layout.h"
#include "engine/device_fragment_source.h"
#include "engine/forensic_report.h"

namespace salvik {
namespace {

// Reads one fragment whole; false when a stretch of it cannot be read
// (`gone` set when the device has gone away).
bool read_fragment(RawDevice& device, uint64_t source_size, const Fragment& f,
                   std::vector<uint8_t>& out, bool& gone) {
  constexpr uint64_t STEP = DeviceFragmentSource::BLOCK;
  if (f.offset + f.length > source_size) return false;
  std::vector<uint8_t> block(STEP);
  for (uint64_t at = f.offset / STEP * STEP; at < f.offset + f.length;
       at += STEP) {
    size_t got = 0;
    while (got < STEP) {
      ReadResult r = device.read_at(at + got, block.data() + got, STEP - got);
      if (r.status == ReadResult::Status::gone) gone = true;
      if (r.status != ReadResult::Status::ok) return false;
      if (r.count == 0) break;
      got += r.count;
    }
    const uint64_t from = std::max(at, f.offset);
    const uint64_t to = std::min(at + got, f.offset + f.length);
    if (to <= from) return false;
    out.insert(out.end(), block.begin() + static_cast<ptrdiff_t>(from - at),
               block.begin() + static_cast<ptrdiff_t>(to - at));
    if (to < std::min(at + STEP, f.offset + f.length)) return false;
  }
  return true;
}

class Pass {
 public:
  Pass(CarvedMap& map, RawDevice& device, uint64_t source_size,
       const StopEvent& stop, PieceWriter& writer, const LogCallback& log)
      : map_(map),
        device_(device),
        source_size_(source_size),
        stop_(stop),
        writer_(writer),
        log_(log),
        layout_(infer_cluster_layout(map.outermost_starts())) {}

  void write(const HeldBackPiece& piece) {
    Reassembly found;
    // A file that does not start on a cluster was not placed there by the
    // file system (it lay inside another file): its pieces, if any, are not
    // on the clusters either.
    if (!stop_.is_set() && !gone_ && layout_ &&
        piece.offset % layout_->size == layout_->phase) {
      DeviceFragmentSource source(device_, source_size_, *layout_, map_, stop_);
      found = piece.kind->reassemble(piece.offset, piece.length, source);
      gone_ = gone_ || source.gone();
    }
    if (!found.fragments.empty() && file_whole(piece, found.fragments)) {
      writer_.drop_held(piece.file);
      return;
    }
    // Cut at the break: the bytes before it are the file's, the rest
    // belongs to other files.
    uint64_t length = piece.length;
    if (found.right_length && *found.right_length > 0 &&
        *found.right_length < length)
      length = *found.right_length;
    write_corrupted(piece, length);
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
    for (const Fragment& f : fragments)
      if (!read_fragment(device_, source_size_, f, data, gone_)) return false;
    const std::string_view key = piece.kind->key();
    const ByteView bytes(data.data(), data.size());
    if (writer_.judge(key, bytes, true) != CarveStatus::valid) return false;
    std::vector<ByteRun> runs;
    for (const Fragment& f : fragments) runs.push_back({f.offset, f.length});
    writer_.file(key, piece.ext, CarveStatus::valid, bytes, piece.offset,
                 nullptr, runs);
    log_(fragments_line(fragments));
    for (const Fragment& f : fragments)
      map_.hold(f.offset, f.offset + f.length);
    return true;
  }

  // A corrupted piece wholly inside one of its kind written corrupted
  // before is not written again: its bytes are on the output drive.
  void write_corrupted(const HeldBackPiece& piece, uint64_t length) {
    auto& [begin, end] = written_[piece.kind];
    if (piece.offset >= begin && piece.offset + length <= end) {
      writer_.drop_held(piece.file);
      return;
    }
    writer_.file_held(piece.file, piece.kind->key(), piece.ext, length,
                      piece.offset);
    begin = piece.offset;
    end = piece.offset + length;
  }

  CarvedMap& map_;
  RawDevice& device_;
  const uint64_t source_size_;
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
                     const StopEvent& stop, PieceWriter& writer,
                     const LogCallback& log) {
  if (pieces.empty()) return;
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const HeldBackPiece& a, const HeldBackPiece& b) {
                     return a.offset < b.offset;
                   });
  Pass pass(map, device, source_size, stop, writer, log);
  size_t next = 0;
  try {
    for (; next < pieces.size(); ++next) pass.write(pieces[next]);
  } catch (const WriteError&) {
    // The output drive is full or failing: the pieces left (the one that
    // failed among them) are whole on it already, under temporary names,
    // and a rename costs no room.
    for (; next < pieces.size(); ++next) {
      const HeldBackPiece& p = pieces[next];
      try {
        writer.file_held(p.file, p.kind->key(), p.ext, p.length, p.offset);
      } catch (const WriteError&) {
      }
    }
    throw;
  }
}

}  // namespace salvik
