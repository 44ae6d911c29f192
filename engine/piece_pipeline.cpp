#include "engine/piece_pipeline.h"

#include <algorithm>

#include "engine/validate.h"

namespace salvik {

PiecePipeline::PiecePipeline(unsigned workers, Filer filer, bool digest)
    : filer_(std::move(filer)),
      digest_(digest),
      // Enough to keep every worker busy while the scan waits on the
      // oldest piece.
      most_in_flight_(2 * static_cast<size_t>(workers) + 2) {
  for (unsigned i = 0; i < workers; ++i)
    workers_.emplace_back([this] { work(); });
}

uint64_t PiecePipeline::check_memory(const Kind& kind, uint64_t length) {
  constexpr uint64_t LEAST = 1048576;
  return std::min(LEAST + kind.check_memory_per_byte * length, CHECK_MEMORY);
}

PiecePipeline::~PiecePipeline() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    jobs_.clear();
  }
  work_ready_.notify_all();
  memory_freed_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void PiecePipeline::work() {
  for (;;) {
    std::shared_ptr<Entry> job;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      if (closing_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // One check runs whatever its guess; more only while the guesses fit.
    const uint64_t memory = check_memory(*job->piece.kind, job->bytes.size());
    {
      std::unique_lock lock(mutex_);
      memory_freed_.wait(lock, [&] {
        return closing_ || check_memory_taken_ == 0 ||
               check_memory_taken_ + memory <= CHECK_MEMORY;
      });
      if (closing_) return;
      check_memory_taken_ += memory;
    }
    const ByteView bytes(job->bytes.data(), job->bytes.size());
    const CarveStatus verdict =
        validate_file(*job->piece.kind, bytes, job->piece.complete);
    // Only this worker touches the entry until it is marked judged.
    if (digest_) job->digests = digests_of(bytes);
    {
      std::lock_guard lock(mutex_);
      job->piece.verdict = verdict;
      job->judged = true;
      check_memory_taken_ -= memory;
    }
    judged_.notify_all();
    memory_freed_.notify_all();
  }
}

void PiecePipeline::submit(const FoundPiece& piece, ByteView data) {
  if (workers_.empty()) {
    judge_now(piece, data);
    return;
  }
  while (!order_.empty() && (pieces_in_flight_ >= most_in_flight_ ||
                             bytes_in_flight_ + data.size() > BYTES_IN_FLIGHT))
    file_front(true);
  // The spares and the copies in flight together stay within the bound.
  while (!spares_.empty() &&
         bytes_in_flight_ + spare_bytes_ + data.size() > BYTES_IN_FLIGHT) {
    spare_bytes_ -= spares_.back().capacity();
    spares_.pop_back();
  }
  auto entry = std::make_shared<Entry>();
  entry->piece = piece;
  entry->bytes = spare_buffer(data.size());
  entry->bytes.assign(data.begin(), data.end());
  bytes_in_flight_ += data.size();
  ++pieces_in_flight_;
  order_.push_back(entry);
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(entry));
  }
  work_ready_.notify_one();
  file_ready();
}

CarveStatus PiecePipeline::judge_now(FoundPiece piece, ByteView data) {
  drain();
  piece.verdict = validate_file(*piece.kind, data, piece.complete);
  filer_(piece, data, true, nullptr);
  return piece.verdict;
}

void PiecePipeline::then(std::function<void()> action) {
  if (order_.empty()) {
    action();
    return;
  }
  auto entry = std::make_shared<Entry>();
  entry->action = std::move(action);
  entry->judged = true;
  order_.push_back(std::move(entry));
}

bool PiecePipeline::file_front(bool wait) {
  std::shared_ptr<Entry> front = order_.front();
  {
    std::unique_lock lock(mutex_);
    if (wait)
      judged_.wait(lock, [&] { return front->judged; });
    else if (!front->judged)
      return false;
  }
  // Out of the queue first: a filer that throws leaves the rest to
  // abandon().
  order_.pop_front();
  if (front->action) {
    front->action();
    return true;
  }
  bytes_in_flight_ -= front->bytes.size();
  --pieces_in_flight_;
  filer_(front->piece, ByteView(front->bytes.data(), front->bytes.size()),
         false, front->digests ? &*front->digests : nullptr);
  // The worker is done with the bytes once it marked them judged.
  keep_spare(std::move(front->bytes));
  return true;
}

std::vector<uint8_t> PiecePipeline::spare_buffer(uint64_t size) {
  // The smallest spare that holds `size`, or else the largest, to grow.
  size_t best = spares_.size();
  for (size_t i = 0; i < spares_.size(); ++i) {
    const uint64_t capacity = spares_[i].capacity();
    if (best == spares_.size()) {
      best = i;
      continue;
    }
    const uint64_t chosen = spares_[best].capacity();
    const bool fits = capacity >= size;
    const bool chosen_fits = chosen >= size;
    if ((fits && (!chosen_fits || capacity < chosen)) ||
        (!fits && !chosen_fits && capacity > chosen))
      best = i;
  }
  if (best == spares_.size()) return {};
  std::vector<uint8_t> buffer = std::move(spares_[best]);
  spares_.erase(spares_.begin() + static_cast<ptrdiff_t>(best));
  spare_bytes_ -= buffer.capacity();
  return buffer;
}

void PiecePipeline::keep_spare(std::vector<uint8_t> buffer) {
  if (buffer.capacity() == 0 ||
      bytes_in_flight_ + spare_bytes_ + buffer.capacity() > BYTES_IN_FLIGHT)
    return;
  buffer.clear();
  spare_bytes_ += buffer.capacity();
  spares_.push_back(std::move(buffer));
}

void PiecePipeline::file_ready() {
  while (!order_.empty() && file_front(false)) {
  }
}

void PiecePipeline::drain() {
  while (!order_.empty()) file_front(true);
}

void PiecePipeline::abandon() {
  {
    std::lock_guard lock(mutex_);
    jobs_.clear();
  }
  std::deque<std::shared_ptr<Entry>> left = std::move(order_);
  order_.clear();
  for (const std::shared_ptr<Entry>& entry : left)
    if (entry->action) entry->action();
  bytes_in_flight_ = 0;
  pieces_in_flight_ = 0;
}

}  // namespace salvik
