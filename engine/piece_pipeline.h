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
//
// Threads: one thread, the scan's, builds the pipeline, calls every member
// function and destroys it. The pipeline's own threads are the workers,
// which judge and digest copies, and the filing thread, which runs the
// filer and the actions; neither calls back into the pipeline.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/digests.h"
#include "engine/memory_budget.h"
#include "engine/mutex.h"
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
  /// in hand-over order, never on two threads at once: on the filing
  /// thread, or on the scan's for the pieces judge_now() files there and
  /// for every piece with no workers. May throw: the exception comes out
  /// of the scan's next call, once, and nothing is filed after it; what is
  /// left to call then is abandon().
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
  void submit(const FoundPiece& piece, ByteView data) EXCLUDES(mutex_);
  /// Judges a piece here and answers the verdict: for pieces whose verdict
  /// steers the scan, and pieces too long to copy. One up to COPY_LIMIT
  /// bytes is then handed over as judged (a worker takes its digests);
  /// a longer one is filed here from `data` in the scan buffer, after every
  /// earlier piece.
  CarveStatus judge_now(FoundPiece piece, ByteView data) EXCLUDES(mutex_);
  /// Runs `action` (a log line, a progress report) once every piece handed
  /// over before it is filed, where they are filed: on the filing thread,
  /// or at once, here, when none waits.
  void then(std::function<void()> action) EXCLUDES(mutex_);
  /// Throws what filing a piece threw, if it did.
  void file_ready() EXCLUDES(mutex_);
  /// Waits until every piece is filed.
  void drain() EXCLUDES(mutex_);
  /// Drops the pieces not filed yet (the output failed), still running the
  /// actions queued among them, here. Once it returns the filing thread
  /// calls the filer no more.
  void abandon() EXCLUDES(mutex_);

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
  // A piece or an action on its way to the filing thread. One thread at a
  // time owns the rest of it: the scan's until it is queued, a worker
  // while it judges it, the filing thread once it is marked judged. The
  // mark, taken under the pipeline's mutex, is the hand-over.
  class Entry {
   public:
    FoundPiece piece;
    std::vector<uint8_t> bytes;
    std::optional<Digests> digests;
    std::function<void()> action;  // in place of a piece
    bool verdict_known = false;    // judged on the scan's thread

    // The mutex is named only for the analysis to check that it is held.
    bool judged(const Mutex& mutex) const REQUIRES(mutex) {
      (void)mutex;
      return judged_;
    }
    void mark_judged(Mutex& mutex) REQUIRES(mutex) {
      (void)mutex;
      judged_ = true;
    }

   private:
    bool judged_ = false;
  };

  // A worker's loop: judges (or digests) the entries of jobs_.
  void work() EXCLUDES(mutex_);
  // Queues a copy of the piece in hand-over order, and for a worker when
  // it is to be judged or digested.
  void hand_over(const FoundPiece& piece, ByteView data, bool verdict_known)
      EXCLUDES(mutex_);
  // The filing thread's loop.
  void file_in_order() EXCLUDES(mutex_);
  // Files one entry taken from the front: a piece, or an action.
  void file(Entry& entry);
  // Whether nothing handed over waits to be filed.
  bool all_filed() const REQUIRES(mutex_) { return order_.empty() && !filing_; }
  // Whether a copy of `size` bytes more may be in flight.
  bool room_for(uint64_t size) const REQUIRES(mutex_);
  // Whether the filing thread may take the front entry.
  bool front_ready() const REQUIRES(mutex_);
  // Throws what the filer threw; the caller's lock goes as it unwinds.
  void rethrow_failure() REQUIRES(mutex_);
  // A buffer for a copy of `size` bytes, from the spares when one fits.
  std::vector<uint8_t> spare_buffer(uint64_t size) REQUIRES(mutex_);
  // Keeps a copy's buffer for a later piece, while the spares stay small.
  void keep_spare(std::vector<uint8_t> buffer) REQUIRES(mutex_);

  // Called on one thread at a time (see Filer).
  Filer filer_;
  const bool digest_;
  const size_t most_in_flight_;

  Mutex mutex_;
  // Every entry handed over and not taken by the filing thread yet.
  std::deque<std::shared_ptr<Entry>> order_ GUARDED_BY(mutex_);
  uint64_t bytes_in_flight_ GUARDED_BY(mutex_) = 0;
  size_t pieces_in_flight_ GUARDED_BY(mutex_) = 0;
  // The filing thread is filing an entry.
  bool filing_ GUARDED_BY(mutex_) = false;
  bool abandoned_ GUARDED_BY(mutex_) = false;  // nothing more is filed
  std::exception_ptr failure_ GUARDED_BY(mutex_);
  // Buffers of copies already filed: a fresh buffer of megabytes is mapped
  // anew and every page of it faulted in and zeroed before the copy lands,
  // which cost the scan more than the copy itself. With the copies in
  // flight they hold at most BYTES_IN_FLIGHT.
  std::vector<std::vector<uint8_t>> spares_ GUARDED_BY(mutex_);
  uint64_t spare_bytes_ GUARDED_BY(mutex_) = 0;
  CondVar work_ready_;    // for the workers
  CondVar judged_;        // for the filing thread
  CondVar filed_;         // for the scan's thread
  CondVar memory_freed_;  // for the workers
  uint64_t check_memory_taken_ GUARDED_BY(mutex_) = 0;
  // Entries for the workers, in hand-over order.
  std::deque<std::shared_ptr<Entry>> jobs_ GUARDED_BY(mutex_);
  bool closing_ GUARDED_BY(mutex_) = false;
  // Started by the constructor and joined by the destructor, both on the
  // scan's thread, which alone reads them between.
  std::vector<std::thread> workers_;
  std::thread filing_thread_;
};

}  // namespace salvik
