// The digests of a long piece taken while the piece is still being read.
//
// A piece of gigabytes is digested for the report once its end is found:
// MD5 alone runs at a few hundred megabytes a second, so a 4 GiB image
// would add seconds after the scan. Fed with the stream's bytes from the
// piece's start as they arrive, two threads (SHA-256 and MD5) keep a few
// megabytes behind the newest bytes, where the piece's end cannot be yet;
// once the end is known, only the last stretch is left to digest.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/digests.h"
#include "engine/memory_budget.h"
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
  void add(ByteView bytes);
  /// The digests of the stream's first `length` bytes, all of them added:
  /// nothing when a thread has already digested past them. Nothing may be
  /// added after.
  std::optional<Digests> digests_of_first(uint64_t length);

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

  void digest_loop(Hash hash);
  // The next stretch `hash` may digest now, and how much of it; under
  // mutex_.
  std::shared_ptr<const Stretch> next_for(Hash hash, uint64_t& length) const;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<const Stretch>> stretches_;
  uint64_t added_ = 0;
  uint64_t done_[2] = {0, 0};  // bytes digested by each thread
  // Once the piece's length is known: digest exactly that far, then stop.
  std::optional<uint64_t> until_;
  bool quit_ = false;
  OneDigest sha256_{OneDigest::Kind::sha256};
  OneDigest md5_{OneDigest::Kind::md5};
  std::thread threads_[2];
};

}  // namespace salvik
