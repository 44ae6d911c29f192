#include "engine/reassembly_pass.h"

#include <algorithm>
#include <deque>
#include <future>
#include <map>

#include "engine/cluster_layout.h"
#include "engine/device_fragment_source.h"
#include "engine/forensic_report.h"
#include "engine/memory_budget.h"
#include "engine/mutex.h"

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

// The source's reads, one at a time, for trials on several threads: a
// device keeps one position, and a forensic image's library one state.
class SharedReads final : public RawDevice {
 public:
  explicit SharedReads(RawDevice& device) : device_(&device) {}
  ReadResult read_at(uint64_t offset, uint8_t* dst, size_t count) override {
    MutexLock lock(mutex_);
    return device_->read_at(offset, dst, count);
  }
  ReadResult read(uint8_t*, size_t) override {
    return {ReadResult::Status::bad_data, 0, "reads go by offset"};
  }
  void skip(uint64_t) override {}
  bool seekable() const override { return true; }
  void close() override {}

 private:
  Mutex mutex_;
  RawDevice* const device_ PT_GUARDED_BY(mutex_);
};

// What one piece's reassembly found: its assembly's bytes when the kind's
// check finds them valid.
struct Trial {
  bool tried = false;
  Reassembly found;
  std::vector<uint8_t> whole;  // the valid assembly; empty otherwise
  bool gone = false;           // a read found the device gone
};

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

  // Whether the piece is one whose rest is looked for. A file that does not
  // start on a cluster was not placed there by the file system (it lay
  // inside another file): its pieces, if any, are not on the clusters
  // either.
  bool worth_trying(const HeldBackPiece& piece) const {
    return !stop_.is_set() && !gone_ && layout_ &&
           piece.offset % layout_->size == layout_->phase;
  }

  // Looks for the rest of the piece among the clusters `map` leaves free,
  // and reads and judges the assembly. Reads `map` and the device only, so
  // that trials may run side by side over a copy of the map, on threads of
  // their own beside write(): of the pass it reads only what the
  // constructor set.
  Trial try_piece(const HeldBackPiece& piece, const CarvedMap& map,
                  RawDevice& device) const {
    Trial t;
    t.tried = true;
    DeviceFragmentSource source(device, source_size_, *layout_, map, stop_);
    t.found = piece.kind->reassemble(piece.offset, piece.length, source);
    t.gone = source.gone();
    const std::vector<Fragment>& fragments = t.found.fragments;
    if (fragments.empty()) return t;
    uint64_t total = 0;
    for (const Fragment& f : fragments) total += f.length;
    if (fragments.front().offset != piece.offset ||
        total > piece.kind->row.entry.max_size)
      return t;
    std::vector<uint8_t> data;
    data.reserve(total);
    for (const Fragment& f : fragments)
      if (!read_fragment(device, source_size_, f, data, t.gone)) return t;
    if (writer_.judge(*piece.kind, ByteView(data.data(), data.size()), true) ==
        CarveStatus::valid)
      t.whole = std::move(data);
    return t;
  }

  Trial try_now(const HeldBackPiece& piece) {
    if (!worth_trying(piece)) return {};
    return try_piece(piece, map_, device_);
  }

  // Files the piece by its trial, in the order of the pieces. A trial made
  // over the map as it was before earlier files took their clusters is
  // made again when its assembly uses one of them.
  void write(const HeldBackPiece& piece, Trial t) {
    // Pieces after a stop or after the device went away are filed as
    // carved, whatever a trial started earlier found.
    if (t.tried && !worth_trying(piece)) t = {};
    if (!t.whole.empty() && takes_held_cluster(t.found.fragments))
      t = try_now(piece);
    gone_ = gone_ || t.gone;
    if (!t.whole.empty()) {
      file_whole(piece, t.found.fragments, t.whole);
      writer_.drop_held(piece.file);
      return;
    }
    // Cut at the break: the bytes before it are the file's, the rest
    // belongs to other files.
    uint64_t length = piece.length;
    const Reassembly& found = t.found;
    if (found.right_length && *found.right_length > 0 &&
        *found.right_length < length)
      length = *found.right_length;
    write_corrupted(piece, length);
  }

 private:
  // Whether the assembly uses bytes a file put together before it took.
  bool takes_held_cluster(const std::vector<Fragment>& fragments) const {
    return std::any_of(
        fragments.begin(), fragments.end(), [&](const Fragment& f) {
          return claimed_.holds_any(f.offset, f.offset + f.length);
        });
  }

  // Files a valid assembly; its clusters are given to no other file.
  void file_whole(const HeldBackPiece& piece,
                  const std::vector<Fragment>& fragments,
                  const std::vector<uint8_t>& data) {
    std::vector<ByteRun> runs;
    for (const Fragment& f : fragments) runs.push_back({f.offset, f.length});
    writer_.file(*piece.kind, piece.ext, CarveStatus::valid,
                 ByteView(data.data(), data.size()), piece.offset, nullptr,
                 runs);
    log_(LogEvent::line(LogLevel::info, fragments_line(fragments)));
    for (const Fragment& f : fragments) {
      map_.hold(f.offset, f.offset + f.length);
      claimed_.hold(f.offset, f.offset + f.length);
    }
  }

  // A corrupted piece wholly inside one of its kind written corrupted
  // before is not written again: its bytes are on the output drive.
  void write_corrupted(const HeldBackPiece& piece, uint64_t length) {
    auto& [begin, end] = written_[piece.kind];
    if (piece.offset >= begin && piece.offset + length <= end) {
      writer_.drop_held(piece.file);
      return;
    }
    writer_.file_held(piece.file, *piece.kind, piece.ext, length, piece.offset);
    begin = piece.offset;
    end = piece.offset + length;
  }

  CarvedMap& map_;
  CarvedMap claimed_;  // what the files put together so far hold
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
                     const LogCallback& log, unsigned workers) {
  if (pieces.empty()) return;
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const HeldBackPiece& a, const HeldBackPiece& b) {
                     return a.offset < b.offset;
                   });
  Pass pass(map, device, source_size, stop, writer, log);
  // Trials run ahead on worker threads over the map as the main pass left
  // it; pieces are filed in order on this thread. A long piece is tried
  // only in its turn: its assembly is read into memory whole.
  constexpr uint64_t LONGEST_AHEAD = REASSEMBLY_TRIAL;
  const CarvedMap before = map;
  SharedReads shared(device);
  std::deque<std::future<Trial>> ahead;  // for pieces[next + i]
  size_t launched = 0;
  // More cores would hold more assemblies at once: the trials ahead are as
  // many as the budget allows, whatever the number of workers.
  const size_t most_ahead = std::min<size_t>(workers, REASSEMBLY_TRIALS_AHEAD);
  auto launch_more = [&](size_t next) {
    launched = std::max(launched, next);
    while (most_ahead > 0 && launched < pieces.size() &&
           launched < next + most_ahead) {
      const HeldBackPiece& p = pieces[launched++];
      if (p.length <= LONGEST_AHEAD && pass.worth_trying(p)) {
        ahead.push_back(
            std::async(std::launch::async, [&pass, &p, &before, &shared] {
              return pass.try_piece(p, before, shared);
            }));
      } else {
        ahead.push_back({});
      }
    }
  };
  size_t next = 0;
  try {
    for (; next < pieces.size(); ++next) {
      launch_more(next);
      std::future<Trial> trial;
      if (!ahead.empty()) {
        trial = std::move(ahead.front());
        ahead.pop_front();
      }
      pass.write(pieces[next],
                 trial.valid() ? trial.get() : pass.try_now(pieces[next]));
    }
  } catch (const WriteError&) {
    for (std::future<Trial>& t : ahead)
      if (t.valid()) t.wait();
    // The output drive is full or failing: the pieces left (the one that
    // failed among them) are whole on it already, under temporary names,
    // and a rename costs no room.
    for (; next < pieces.size(); ++next) {
      const HeldBackPiece& p = pieces[next];
      try {
        writer.file_held(p.file, *p.kind, p.ext, p.length, p.offset);
      } catch (const WriteError&) {
      }
    }
    throw;
  }
}

}  // namespace salvik
