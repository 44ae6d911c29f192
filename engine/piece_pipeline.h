// Pieces judged on worker threads and filed in the order the scan found
// them.
//
// Judging a piece (decoding a photo, inflating an archive) costs far more
// than finding it, so the scan hands each piece over and reads on while a
// worker judges a copy of its bytes. Filing (naming, writing, counting,
// logging) follows the order of hand-over, lines of the log included, on
// one filing thread: serials, log lines and the report come out as with
// one thread, and the scan does not wait on the output drive. A piece
// judged on the scan's thread is filed there, once every earlier one is:
// the filer never runs on two threads at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/digests.h"
#include "engine/memory_budget.h"
#include "finders/common/carve_status.h"
#include "finders/common/finder_result.h"
#include "finders/common/kind.h"

namespace salvik {

/// A piece as the scan found it, its verdict once judged.
struct FoundPiece {
  const Kind* kind = nullptr;
  std::string_view ext;
  uint64_t at = 0;      // in the source
  uint64_t length = 0;  // bytes
  /// Where the scan buffer began in the source when the piece was found.
  uint64_t buffer_start = 0;
  bool complete = false;  // its end found, and every byte of it readable
  bool readable = false;  // every byte of it read from the source
  CarveStatus verdict = CarveStatus::uncertain;
};

class PiecePipeline {
 public:
  /// Files one judged piece; `data` is its bytes, valid during the call,
  /// and `in_buffer` says they lie in the scan buffer (not a copy). Called
  /// in hand-over order, on the filing thread or (for the pieces judged
  /// there, and with no workers) on the scan's; may throw, and the
  /// exception comes out of the scan's next call.
  /// `digests` are those of `data` when the pipeline was asked to take
  /// them and took them on a worker; null otherwise.
  using Filer = std::function<void(const FoundPiece& piece, ByteView data,
                                   bool in_buffer, const Digests* digests)>;

  /// With `workers` 0 every piece is judged and filed as it is handed
  /// over, on the scan's thread. With `digest` the workers also take the
  /// digests of the pieces they judge.
  PiecePipeline(unsigned workers, Filer filer, bool digest);
  /// Waits for the workers; pieces not filed by then are dropped.
  ~PiecePipeline();
  PiecePipeline(const PiecePipeline&) = delete;
  PiecePipeline& operator=(const PiecePipeline&) = delete;

  /// Hands a piece over to be judged on a worker from a copy of `data`.
  /// Waits, filing what it can, while the pieces in flight hold too many
  /// bytes.
  void submit(const FoundPiece& piece, ByteView data);
  /// Judges a piece here and answers the verdict: for pieces whose verdict
  /// steers the scan, and pieces too long to copy. One up to COPY_LIMIT
  /// bytes is then handed over as judged (a worker takes its digests);
  /// a longer one is filed here from `data` in the scan buffer, after every
  /// earlier piece.
  CarveStatus judge_now(FoundPiece piece, ByteView data);
  /// Runs `action` (a log line, a progress report) once every piece handed
  /// over before it is filed, where they are filed: at once, here, when
  /// none waits.
  void then(std::function<void()> action);
  /// Throws what filing a piece threw, if it did.
  void file_ready();
  /// Waits until every piece is filed.
  void drain();
  /// Drops the pieces not filed yet (the output failed), still running the
  /// actions queued among them, here.
  void abandon();

  /// Pieces up to this length are copied and judged on a worker.
  static constexpr uint64_t COPY_LIMIT = PIECE_COPY_LIMIT;
  /// The most bytes copies in flight may hold.
  static constexpr uint64_t BYTES_IN_FLIGHT = PIECE_COPIES_IN_FLIGHT;
  /// The memory the checks running at once may take, by the guess of
  /// check_memory(): so many cores decoding photos at full size would take
  /// gigabytes.
  static constexpr uint64_t CHECK_MEMORY = CHECKS_AT_ONCE;
  /// What judging a piece of `length` bytes of `kind` may take, as its
  /// kind tells.
  static uint64_t check_memory(const Kind& kind, uint64_t length);

 private:
  struct Entry {
    FoundPiece piece;
    std::vector<uint8_t> bytes;
    std::optional<Digests> digests;
    std::function<void()> action;  // in place of a piece
    bool verdict_known = false;    // judged on the scan's thread
    bool judged = false;           // under mutex_
  };

  void work();
  // Queues a copy of the piece in hand-over order, and for a worker when
  // it is to be judged or digested.
  void hand_over(const FoundPiece& piece, ByteView data, bool verdict_known);
  void file_in_order();
  // Files one entry taken from the front: a piece, or an action.
  void file(Entry& entry);
  // Whether nothing handed over waits to be filed; under mutex_.
  bool all_filed() const { return order_.empty() && !filing_; }
  // Throws what the filer threw; under mutex_, held by `lock`.
  void rethrow_failure(std::unique_lock<std::mutex>& lock);
  // A buffer for a copy of `size` bytes, from the spares when one fits;
  // under mutex_.
  std::vector<uint8_t> spare_buffer(uint64_t size);
  // Keeps a copy's buffer for a later piece, while the spares stay small;
  // under mutex_.
  void keep_spare(std::vector<uint8_t> buffer);

  Filer filer_;
  const bool digest_;
  const size_t most_in_flight_;

  std::mutex mutex_;
  // Every entry handed over and not taken by the filing thread yet.
  std::deque<std::shared_ptr<Entry>> order_;
  uint64_t bytes_in_flight_ = 0;
  size_t pieces_in_flight_ = 0;
  bool filing_ = false;     // the filing thread is filing an entry
  bool abandoned_ = false;  // nothing more is filed
  std::exception_ptr failure_;
  // Buffers of copies already filed: a fresh buffer of megabytes is mapped
  // anew and every page of it faulted in and zeroed before the copy lands,
  // which cost the scan more than the copy itself. With the copies in
  // flight they hold at most BYTES_IN_FLIGHT.
  std::vector<std::vector<uint8_t>> spares_;
  uint64_t spare_bytes_ = 0;
  std::condition_variable work_ready_;
  std::condition_variable judged_;  // for the filing thread
  std::condition_variable filed_;   // for the scan's thread
  std::condition_variable memory_freed_;
  uint64_t check_memory_taken_ = 0;
  std::deque<std::shared_ptr<Entry>> jobs_;
  bool closing_ = false;
  std::vector<std::thread> workers_;
  std::thread filing_thread_;
};

}  // namespace salvik
