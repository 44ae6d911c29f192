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
  if (workers > 0) filing_thread_ = std::thread([this] { file_in_order(); });
}

uint64_t PiecePipeline::check_memory(const Kind& kind, uint64_t length) {
  return std::min(CHECK_AT_LEAST + kind.check_memory_per_byte * length,
                  CHECK_MEMORY);
}

PiecePipeline::~PiecePipeline() {
  {
    MutexLock lock(mutex_);
    closing_ = true;
    jobs_.clear();
  }
  work_ready_.signal_all();
  memory_freed_.signal_all();
  judged_.signal_all();
  for (std::thread& t : workers_) t.join();
  if (filing_thread_.joinable()) filing_thread_.join();
}

void PiecePipeline::work() {
  for (;;) {
    std::shared_ptr<Entry> job;
    {
      MutexLock lock(mutex_);
      while (!closing_ && jobs_.empty()) work_ready_.wait(mutex_);
      if (closing_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // One check runs whatever its guess; more only while the guesses fit.
    // A piece judged already needs only its digests.
    const uint64_t memory =
        job->verdict_known ? 0
                           : check_memory(*job->piece.kind, job->bytes.size());
    {
      MutexLock lock(mutex_);
      while (!closing_ && check_memory_taken_ != 0 &&
             check_memory_taken_ + memory > CHECK_MEMORY)
        memory_freed_.wait(mutex_);
      if (closing_) return;
      check_memory_taken_ += memory;
    }
    const ByteView bytes(job->bytes.data(), job->bytes.size());
    const CarveStatus verdict =
        job->verdict_known
            ? job->piece.verdict
            : validate_file(*job->piece.kind, bytes, job->piece.complete);
    // Only this worker touches the entry until it is marked judged.
    if (digest_) job->digests = digests_of(bytes);
    {
      MutexLock lock(mutex_);
      job->piece.verdict = verdict;
      job->mark_judged(mutex_);
      check_memory_taken_ -= memory;
    }
    judged_.signal();
    memory_freed_.signal_all();
  }
}

void PiecePipeline::submit(const FoundPiece& piece, ByteView data) {
  if (workers_.empty()) {
    judge_now(piece, data);
    return;
  }
  hand_over(piece, data, false);
}

bool PiecePipeline::room_for(uint64_t size) const {
  return pieces_in_flight_ < most_in_flight_ &&
         bytes_in_flight_ + size <= BYTES_IN_FLIGHT;
}

void PiecePipeline::hand_over(const FoundPiece& piece, ByteView data,
                              bool verdict_known) {
  auto entry = std::make_shared<Entry>();
  entry->piece = piece;
  entry->verdict_known = verdict_known;
  {
    MutexLock lock(mutex_);
    rethrow_failure();
    while (!failure_ && !all_filed() && !room_for(data.size()))
      filed_.wait(mutex_);
    rethrow_failure();
    // The spares and the copies in flight together stay within the bound.
    while (!spares_.empty() &&
           bytes_in_flight_ + spare_bytes_ + data.size() > BYTES_IN_FLIGHT) {
      spare_bytes_ -= spares_.back().capacity();
      spares_.pop_back();
    }
    entry->bytes = spare_buffer(data.size());
    bytes_in_flight_ += data.size();
    ++pieces_in_flight_;
  }
  // Copied outside the lock: only this thread knows the entry yet.
  entry->bytes.assign(data.begin(), data.end());
  // Judged, and with no digests to take: ready to file.
  const bool ready = verdict_known && !digest_;
  {
    MutexLock lock(mutex_);
    if (ready) entry->mark_judged(mutex_);
    order_.push_back(entry);
    if (!ready) jobs_.push_back(std::move(entry));
  }
  if (ready)
    judged_.signal();
  else
    work_ready_.signal();
}

CarveStatus PiecePipeline::judge_now(FoundPiece piece, ByteView data) {
  // A copy is judged here and filed in its turn, the pieces before it still
  // in flight; a piece too long to copy is filed from the buffer, and so
  // once every piece before it is.
  if (!workers_.empty() && data.size() <= COPY_LIMIT) {
    piece.verdict = validate_file(*piece.kind, data, piece.complete);
    hand_over(piece, data, true);
    return piece.verdict;
  }
  drain();
  piece.verdict = validate_file(*piece.kind, data, piece.complete);
  filer_(piece, data, true, nullptr);
  return piece.verdict;
}

void PiecePipeline::then(std::function<void()> action) {
  {
    MutexLock lock(mutex_);
    if (!all_filed() || failure_) {
      auto entry = std::make_shared<Entry>();
      entry->action = std::move(action);
      entry->mark_judged(mutex_);
      order_.push_back(std::move(entry));
      judged_.signal();
      return;
    }
  }
  // Nothing is being filed, and only this thread hands entries over.
  action();
}

bool PiecePipeline::front_ready() const {
  return !abandoned_ && !failure_ && !order_.empty() &&
         order_.front()->judged(mutex_);
}

void PiecePipeline::file_in_order() {
  for (;;) {
    std::shared_ptr<Entry> front;
    {
      MutexLock lock(mutex_);
      while (!closing_ && !front_ready()) judged_.wait(mutex_);
      if (closing_) return;
      front = std::move(order_.front());
      order_.pop_front();
      filing_ = true;
    }
    std::exception_ptr failure;
    try {
      file(*front);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      MutexLock lock(mutex_);
      if (!front->action) {
        bytes_in_flight_ -= front->bytes.size();
        --pieces_in_flight_;
        // The worker is done with the bytes once it marked them judged.
        keep_spare(std::move(front->bytes));
      }
      // Moved, not copied: the scan's thread alone holds the exception
      // from here on, and frees it.
      if (failure) failure_ = std::move(failure);
      filing_ = false;
    }
    filed_.signal_all();
  }
}

void PiecePipeline::file(Entry& entry) {
  if (entry.action) {
    entry.action();
    return;
  }
  filer_(entry.piece, ByteView(entry.bytes.data(), entry.bytes.size()), false,
         entry.digests ? &*entry.digests : nullptr);
}

void PiecePipeline::rethrow_failure() {
  if (!failure_) return;
  // Thrown once; what is left is abandon()'s.
  std::exception_ptr failure = std::exchange(failure_, nullptr);
  abandoned_ = true;
  std::rethrow_exception(failure);
}

std::vector<uint8_t> PiecePipeline::spare_buffer(uint64_t size) {
  // The smallest spare that holds `size`: one too small would only be
  // dropped for a larger allocation.
  auto best = spares_.end();
  for (auto it = spares_.begin(); it != spares_.end(); ++it)
    if (it->capacity() >= size &&
        (best == spares_.end() || it->capacity() < best->capacity()))
      best = it;
  if (best == spares_.end()) return {};
  std::vector<uint8_t> buffer = std::move(*best);
  spares_.erase(best);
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
  MutexLock lock(mutex_);
  rethrow_failure();
}

void PiecePipeline::drain() {
  MutexLock lock(mutex_);
  while (!failure_ && !all_filed()) filed_.wait(mutex_);
  rethrow_failure();
}

void PiecePipeline::abandon() {
  std::deque<std::shared_ptr<Entry>> left;
  {
    MutexLock lock(mutex_);
    abandoned_ = true;
    failure_ = nullptr;
    jobs_.clear();
    while (filing_) filed_.wait(mutex_);
    left = std::move(order_);
    order_.clear();
    bytes_in_flight_ = 0;
    pieces_in_flight_ = 0;
  }
  for (const std::shared_ptr<Entry>& entry : left)
    if (entry->action) entry->action();
}

}  // namespace salvik
