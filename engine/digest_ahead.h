// The digests of a long piece taken while the piece is still being read.
//
// A piece of gigabytes is digested for the report once its end is found:
// MD5 alone runs at a few hundred megabytes a second, so a 4 GiB image
// would add seconds after the scan. Fed with the stream's bytes from the
// piece's start as they arrive, two threads (SHA-256 and MD5) keep a few
// megabytes behind the newest bytes, where the piece's end cannot be yet;
// once the end is known, only the last stretch is left to digest.
//
// Threads: one thread, the scan's, builds it, calls add() and
// digests_of_first() and destroys it; the two digest threads are its own.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/digests.h"
#include "engine/memory_budget.h"
#include "engine/mutex.h"
#include "finders/common/finder_result.h"

namespace salvik {

class DigestAhead {
 public:
  DigestAhead();
  /// Stops the threads; what they took is dropped.
  ~DigestAhead();
  DigestAhead(const DigestAhead&) = delete;
  DigestAhead& operator=(const DigestAhead&) = delete;

  /// Appends a copy of `bytes` to the stream; waits while the bytes not yet
  /// digested pass MOST_WAITING.
  void add(ByteView bytes) EXCLUDES(mutex_);
  /// The digests of the stream's first `length` bytes, all of them added:
  /// nothing when a thread has already digested past them. Nothing may be
  /// added after.
  std::optional<Digests> digests_of_first(uint64_t length) EXCLUDES(mutex_);

  /// The threads digest a stretch only once this many bytes were added
  /// behind it: a piece ends in the bytes the latest reads brought.
  static constexpr uint64_t LAG = DIGESTS_LAG;
  static constexpr uint64_t MOST_WAITING = DIGESTS_WAITING;

 private:
  struct Stretch {
    uint64_t at = 0;  // in the stream
    std::vector<uint8_t> bytes;
  };
  enum Hash { SHA256 = 0, MD5 = 1 };

  // A digest thread's loop.
  void digest_loop(Hash hash) EXCLUDES(mutex_);
  // The next stretch `hash` may digest now, and how much of it.
  std::shared_ptr<const Stretch> next_for(Hash hash, uint64_t& length) const
      REQUIRES(mutex_);
  // Whether `size` bytes more may be added.
  bool room_for(uint64_t size) const REQUIRES(mutex_);

  Mutex mutex_;
  CondVar changed_;
  // A stretch is not changed once queued: the threads read it unlocked.
  std::deque<std::shared_ptr<const Stretch>> stretches_ GUARDED_BY(mutex_);
  uint64_t added_ GUARDED_BY(mutex_) = 0;
  // Bytes digested by each thread.
  uint64_t done_[2] GUARDED_BY(mutex_) = {0, 0};
  // Once the piece's length is known: digest exactly that far, then stop.
  std::optional<uint64_t> until_ GUARDED_BY(mutex_);
  bool quit_ GUARDED_BY(mutex_) = false;
  // Each is its thread's alone, until digests_of_first() saw the thread
  // done with it under the mutex and takes it.
  OneDigest sha256_{OneDigest::Kind::sha256};
  OneDigest md5_{OneDigest::Kind::md5};
  std::thread threads_[2];
};

}  // namespace salvik
