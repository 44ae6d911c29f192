// The scan's window onto the stream: bytes are appended at its end and
// dropped from its front, without zero-filling what a read will overwrite
// and without moving the kept bytes on every round. While a long file pends
// and the window outgrows SPILL_THRESHOLD, it lives in a scratch file mapped
// into memory, so that memory stays bounded whatever the file's length.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "engine/digest_ahead.h"
#include "engine/memory_budget.h"
#include "engine/scan_limits.h"
#include "engine/spill_map.h"
#include "finders/finder_result.h"

namespace salvik {

class NewFile;

class ScanBuffer {
 public:
  /// Held bytes beyond this go to a scratch file in `spill_folder`.
  static constexpr uint64_t SPILL_THRESHOLD = WINDOW_IN_MEMORY;

  /// `spill_folder` empty: the window always lives in memory.
  explicit ScanBuffer(std::filesystem::path spill_folder = {},
                      uint64_t memory_limit = WINDOW_MEMORY_LIMIT);

  ByteView view() const { return {data(), size_}; }
  uint64_t size() const { return size_; }
  const uint8_t* data() const { return base() + begin_; }

  /// Room for `count` more bytes at the end, page-aligned, valid until the
  /// next call; null when there is none: the scratch file cannot grow or
  /// be made, and memory is short or the window would pass the memory
  /// limit. The held bytes stay as they were.
  uint8_t* room(uint64_t count);
  /// The first `count` bytes of the room now hold stream bytes.
  void commit(uint64_t count);
  /// The held bytes with `zeros` (at most SWEEP_PADDING) zero bytes behind
  /// them, valid until the next call that changes the buffer; the zeros
  /// are not held bytes. Whatever the window lives in, SWEEP_PADDING bytes
  /// behind its capacity are its own for them.
  ByteView view_with_zeros(uint64_t zeros);
  /// Drops the first `count` bytes.
  void drop_front(uint64_t count);
  /// Lets all but the last `keep` bytes leave memory, where the window
  /// lives in a scratch file; they come back when read.
  void release_cold(uint64_t keep);
  /// Lets the bytes of `held`, a part of view(), leave memory, likewise.
  void release(ByteView held);
  /// Appends the bytes of `held`, a part of view(), to `target` straight
  /// from the scratch file; how many it appended from the front of `held`
  /// (0 while the window lives in memory). The caller writes the rest.
  uint64_t copy_out(ByteView held, NewFile& target);

  /// While it lives, and the window lives in a scratch file, a thread lets
  /// the window's pages out of memory whenever mapped pages in memory pass
  /// TRIM_ABOVE, as a check or the digests of a long piece read through it
  /// bring them in: they come back from the file when read again. The
  /// buffer's owner calls nothing but release(), copy_out() and
  /// hand_over() meanwhile.
  class Trimmer {
   public:
    explicit Trimmer(ScanBuffer& buf);
    ~Trimmer();
    Trimmer(const Trimmer&) = delete;
    Trimmer& operator=(const Trimmer&) = delete;

   private:
    void run();

    ScanBuffer& buf_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
  };
  static constexpr uint64_t TRIM_ABOVE = SCRATCH_PAGES_IN_MEMORY;

  /// From now on, while the window lives in a scratch file, the digests of
  /// the bytes from its front are taken on threads of their own as they
  /// come (see DigestAhead).
  void take_digests_ahead() { digest_ahead_ = true; }
  /// The digests of `held`, a part of view() that starts the scratch file,
  /// when they were taken as its bytes came; nothing otherwise (the caller
  /// takes them). Asked once: what was taken is spent either way.
  std::optional<Digests> front_digests(ByteView held);

  enum class HandOver { done, name_taken, not_possible };
  /// Makes the scratch file itself the file of `held`, a part of view()
  /// that starts at the file's first byte, and names it `name`: it is cut
  /// to held's length, and the window's bytes behind it move to a new
  /// scratch file, while view() and `held` show the same bytes at the same
  /// places until the window drops them. `name_taken` when `name` exists
  /// (another may be tried); `not_possible` when the window lives in
  /// memory, `held` does not start the file, the system cannot, or the
  /// name cannot be given: the caller writes the piece as any other.
  HandOver hand_over(ByteView held, const std::filesystem::path& name);

 private:
  static constexpr uint64_t INITIAL_CAPACITY = 4 * MiB;
  static constexpr size_t PAGE = 4096;

  struct Release {
    void operator()(uint8_t* p) const {
      ::operator delete[](p, std::align_val_t(PAGE));
    }
  };
  // Page-aligned: the system copies a read into aligned memory several
  // times faster than into the 16-byte-aligned blocks malloc hands out.
  using Storage = std::unique_ptr<uint8_t[], Release>;

  // Where the window's positions count from: the scratch file's first
  // byte, or the first byte of the piece handed over that is still mapped
  // in front of it.
  const uint8_t* base() const {
    return spill_ ? spill_->data() - handed_length_ : heap_.get();
  }
  // False, the window unchanged, when the memory cannot be had.
  bool move_to_heap(uint64_t count);
  bool move_to_spill(uint64_t count);
  // The window no longer reaches into the piece handed over: its pages
  // are let go, and positions count from the scratch file again.
  void let_go_of_handed();
  // Lets the bytes [from, from + length) of the window (positions from
  // base()) leave memory, in whichever map holds them.
  void release_range(uint64_t from, uint64_t length);

  // Held by the scan's thread while it changes the maps, and by a
  // trimmer's while it lets their pages go.
  std::mutex maps_;
  bool digest_ahead_ = false;
  // The digests of the window's bytes from its front, while it lives in a
  // scratch file whose first byte that front is and it has not moved.
  std::unique_ptr<DigestAhead> ahead_;
  std::filesystem::path spill_folder_;
  uint64_t memory_limit_;
  Storage heap_;
  std::unique_ptr<SpillMap> spill_;
  // A piece's file made of the scratch file (hand_over), still mapped in
  // front of spill_ while the window reaches into it; its mapped length.
  std::unique_ptr<SpillMap> handed_;
  uint64_t handed_length_ = 0;
  uint64_t handed_size_ = 0;  // the piece's length
  // While the window lives in the scratch file, reads land here first and
  // are written to the file, which spares the system filling each new page
  // of the mapping with zeros before the read overwrites it.
  Storage staging_;
  uint64_t staging_size_ = 0;
  uint64_t begin_ = 0;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace salvik
