#include "engine/digest_ahead.h"

#include <algorithm>

namespace salvik {

DigestAhead::DigestAhead() {
  threads_[SHA256] = std::thread([this] { digest_loop(SHA256); });
  threads_[MD5] = std::thread([this] { digest_loop(MD5); });
}

DigestAhead::~DigestAhead() {
  {
    MutexLock lock(mutex_);
    quit_ = true;
  }
  changed_.signal_all();
  for (std::thread& t : threads_) t.join();
}

void DigestAhead::add(ByteView bytes) {
  // In stretches of a read at most: the bound below must let one through.
  constexpr uint64_t STRETCH = DIGEST_STRETCH;
  for (uint64_t at = 0; at < bytes.size(); at += STRETCH) {
    const ByteView part =
        bytes.subspan(at, std::min<uint64_t>(STRETCH, bytes.size() - at));
    auto stretch = std::make_shared<Stretch>();
    stretch->bytes.assign(part.begin(), part.end());
    {
      MutexLock lock(mutex_);
      while (!quit_ && !room_for(part.size())) changed_.wait(mutex_);
      stretch->at = added_;
      added_ += part.size();
      stretches_.push_back(std::move(stretch));
    }
    changed_.signal_all();
  }
}

bool DigestAhead::room_for(uint64_t size) const {
  // Bounded: the slower thread sets the pace of what is added.
  return added_ - std::min(done_[SHA256], done_[MD5]) + size <=
         MOST_WAITING + LAG;
}

std::shared_ptr<const DigestAhead::Stretch> DigestAhead::next_for(
    Hash hash, uint64_t& length) const {
  const uint64_t done = done_[hash];
  const uint64_t until = until_ ? *until_ : added_ - std::min(added_, LAG);
  for (const auto& s : stretches_) {
    if (s->at + s->bytes.size() <= done) continue;
    // Stretches are digested whole, but for the one the piece ends in.
    const uint64_t end = std::min<uint64_t>(s->at + s->bytes.size(), until);
    if (until_ ? end <= done : end < s->at + s->bytes.size()) return nullptr;
    length = end - s->at;
    return s;
  }
  return nullptr;
}

void DigestAhead::digest_loop(Hash hash) {
  OneDigest& digest = hash == SHA256 ? sha256_ : md5_;
  for (;;) {
    std::shared_ptr<const Stretch> stretch;
    uint64_t length = 0;
    {
      MutexLock lock(mutex_);
      while (!quit_ && (stretch = next_for(hash, length)) == nullptr)
        changed_.wait(mutex_);
      if (quit_) return;
    }
    digest.update(ByteView(stretch->bytes.data(), length));
    {
      MutexLock lock(mutex_);
      done_[hash] = stretch->at + length;
      // A stretch both threads are past is let go.
      while (!stretches_.empty() &&
             stretches_.front()->at + stretches_.front()->bytes.size() <=
                 std::min(done_[SHA256], done_[MD5]))
        stretches_.pop_front();
    }
    changed_.signal_all();
  }
}

std::optional<Digests> DigestAhead::digests_of_first(uint64_t length) {
  MutexLock lock(mutex_);
  if (length > added_ || done_[SHA256] > length || done_[MD5] > length)
    return std::nullopt;
  until_ = length;
  changed_.signal_all();
  while (done_[SHA256] != length || done_[MD5] != length) changed_.wait(mutex_);
  // Both threads wait for more now: the digests are theirs no longer.
  return Digests{sha256_.finish(), md5_.finish()};
}

}  // namespace salvik
