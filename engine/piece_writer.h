// The writer: judges, names, files, counts and logs every carved piece.
//
// Each piece goes to out_dir/<verdict folder>/<ext>/carved_<key>_<serial>.<ext>
// in a file created for it alone, written under a temporary name at the
// output folder's root and given its name once whole, and gets one log line
// then. A piece that cannot be written throws WriteError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "engine/memory_budget.h"
#include "engine/run_events.h"
#include "finders/common/carve_status.h"
#include "finders/common/finder_result.h"
#include "finders/common/kind.h"

namespace salvik {

class ForensicReport;
class NewFile;
class HeldBytes;
struct Digests;
class DigestStream;

/// A corrupted piece written under a temporary name in the output folder
/// while the pass after the main one looks for the rest of its file: its
/// bytes are safe on the output drive whatever becomes of the source.
struct HeldPiece {
  std::filesystem::path temp;  // relative to the output folder
  uint64_t size = 0;
};

/// The failure of a write into the output tree, with the path (relative to
/// the output folder) and the system's reason. The engine's one exception,
/// thrown only inside a run: the writer throws it up through the scan's
/// callbacks, which cannot answer a Status, and CarvingEngine::run()
/// catches it to end the run as write_failed. Calls outside a run answer
/// a Status (status.h).
struct WriteError {
  std::string path;
  std::string reason;
};

class PieceWriter {
 public:
  /// Files into `out_dir`; each filed piece's line goes to `log`, on the
  /// thread that files it.
  PieceWriter(std::string out_dir, LogCallback log);

  /// Judges `data` (valid only during the call), files it, counts it and
  /// logs one line. An existing file is never overwritten: its serial is
  /// passed over for the next free one. `held` is where `data` lies, or
  /// null for a copy: through it the part of a long piece that lies in a
  /// scratch file is copied out inside the system, or that file becomes
  /// the piece's, and written bytes leave memory. Throws WriteError when a
  /// folder or the file cannot be created or written, and leaves no part
  /// of the file behind. Answers the verdict the piece was filed under. A
  /// corrupted piece is written only when `keep_corrupted`. Called on one
  /// thread at a time: the filing thread, or the scan's for a piece that
  /// lies in its window.
  CarveStatus write(const Kind& kind, std::string_view ext, ByteView data,
                    bool complete, uint64_t file_offset,
                    HeldBytes* held = nullptr, bool keep_corrupted = true);

  /// The verdict write() files the piece under: the kind's check of a
  /// complete piece, corrupted for an incomplete one.
  CarveStatus judge(const Kind& kind, ByteView data, bool complete) const;

  /// write() for a piece judged already: files it under `status`. `runs`
  /// are where its bytes lie in the source, when they are not one run from
  /// `file_offset`. `digests`, when given, are those of `data`, taken
  /// already; otherwise the report's are taken while the file is written.
  void file(const Kind& kind, std::string_view ext, CarveStatus status,
            ByteView data, uint64_t file_offset, HeldBytes* held = nullptr,
            std::span<const ByteRun> runs = {},
            const Digests* digests = nullptr);
  /// What has been filed so far.
  const FiledCounts& counts() const { return counts_; }
  /// Whether filed pieces go into a report, which wants their digests.
  bool reports() const { return report_ != nullptr; }

  /// Every piece filed from now on gets its record in `report` (null: none).
  void report_to(ForensicReport* report) { report_ = report; }

  /// Writes `data` under a temporary name in the output folder, neither
  /// counted nor logged. Throws WriteError as write() does.
  HeldPiece hold(ByteView data, HeldBytes* held = nullptr);
  /// Files a held piece as corrupted under its kind's next name, cut to its
  /// first `length` bytes, and counts and logs it. Throws WriteError.
  void file_held(const HeldPiece& piece, const Kind& kind, std::string_view ext,
                 uint64_t length, uint64_t file_offset);
  /// Removes a held piece: another file takes its place.
  void drop_held(const HeldPiece& piece);

 private:
  // A new file under a temporary name at the output folder's root.
  std::filesystem::path create_temp(std::string_view prefix, NewFile& file);
  // Moves a whole file from its temporary name to its kind's next free
  // name; removes it and throws WriteError when it cannot.
  std::filesystem::path place(const std::filesystem::path& temp,
                              const Kind& kind, std::string_view ext,
                              CarveStatus status);
  // Writes `data` into `file`, and gives its bytes to `digest` if any.
  void fill(NewFile& file, const std::filesystem::path& relative, ByteView data,
            HeldBytes* held, DigestStream* digest = nullptr);
  // Makes the storage of `held` the file of `data` under a temporary
  // name (`temp`), where `data` starts it: a long piece is then on the
  // output drive without being written again. False, nothing named, when
  // it cannot be; `digest` is given the bytes when it can.
  bool take_over(ByteView data, HeldBytes& held, std::filesystem::path& temp,
                 DigestStream* digest);
  // Gives the first `length` bytes of `data` to `digest`.
  static void digest_through(ByteView data, HeldBytes& held, uint64_t length,
                             DigestStream& digest);

  // Pieces are written, and digested, in slices, each let out of memory
  // behind the writer, so that a piece of gigabytes never has to be
  // resident whole.
  static constexpr uint64_t SLICE = WRITE_SLICE;
  void count_and_log(const Kind& kind, CarveStatus status,
                     const std::filesystem::path& relative, uint64_t size,
                     uint64_t file_offset, std::span<const ByteRun> runs);
  // Adds the filed piece's record to the report, if there is one.
  void add_to_report(const std::filesystem::path& relative, CarveStatus status,
                     uint64_t size, std::span<const ByteRun> runs,
                     const Digests& digests);

  const std::string out_dir_;
  LogCallback log_;
  FiledCounts counts_;
  // The last serial given out, per kind (by its place in KINDS).
  std::array<uint64_t, KINDS.size()> serials_{};
  uint64_t temp_serial_ = 0;
  ForensicReport* report_ = nullptr;
};

/// Where a piece of `kind` filed under `status` with `serial` goes, relative
/// to the output folder: "valid/jpg/carved_jpg_0001.jpg", the serial in
/// four digits at least.
std::filesystem::path carved_name(const Kind& kind, std::string_view ext,
                                  CarveStatus status, uint64_t serial);

/// Size in units of 1024 bytes with one decimal, a tie going to the even
/// digit: 256 bytes give "0.2", 768 give "0.8", 1536 give "1.5".
std::string format_size_ko(uint64_t bytes);

}  // namespace salvik
