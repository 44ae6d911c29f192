#include "engine/piece_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/digests.h"
#include "engine/forensic_report.h"
#include "engine/held_bytes.h"
#include "engine/new_file.h"
#include "engine/status.h"
#include "engine/utf8_path.h"
#include "engine/validate.h"
#include "finders/kinds.h"

namespace salvik {
namespace {

// Pads to at least four digits: 7 gives "0007", while 12345 stays whole. The size test also keeps
// 4 - digits.size() from wrapping below zero.
std::string serial_text(uint64_t serial) {
  std::string digits = std::to_string(serial);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

}  // namespace

std::filesystem::path carved_name(const Kind& kind, std::string_view ext,
                                  CarveStatus status, uint64_t serial) {
  return utf8_path(status_folder(status)) / utf8_path(ext) /
         utf8_path("carved_" + std::string(kind.key()) + "_" +
                   serial_text(serial) + "." + std::string(ext));
}

std::string format_size_ko(uint64_t bytes) {
  // Tenths of a KiB, rounded to nearest with a tie going to the even digit.
  uint64_t tenths = bytes * 10 / 1024;
  const uint64_t rest = bytes * 10 % 1024;
  // Rounding may carry into the whole part: 1000 bytes give 9 tenths with rest 784, so 10 tenths,
  // printed "1.0".
  if (rest > 512 || (rest == 512 && tenths % 2 == 1)) ++tenths;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

PieceWriter::PieceWriter(std::string out_dir, LogCallback log)
    : out_dir_(std::move(out_dir)), log_(std::move(log)) {}

CarveStatus PieceWriter::write(const Kind& kind, std::string_view ext,
                               ByteView data, bool complete,
                               uint64_t file_offset, HeldBytes* held,
                               bool keep_corrupted) {
  const CarveStatus status = judge(kind, data, complete);
  if (status == CarveStatus::corrupted && !keep_corrupted) return status;
  file(kind, ext, status, data, file_offset, held);
  return status;
}

CarveStatus PieceWriter::judge(const Kind& kind, ByteView data,
                               bool complete) const {
  return validate_file(kind, data, complete);
}

void PieceWriter::file(const Kind& kind, std::string_view ext,
                       CarveStatus status, ByteView data, uint64_t file_offset,
                       HeldBytes* held, std::span<const ByteRun> runs,
                       const Digests* known_digests) {
  // Written under a temporary name and named only once whole: a process
  // ended in the middle of a long write leaves no part of a file under a
  // name that says it was recovered.
  // A long piece's digests may have been taken as its bytes came.
  std::optional<Digests> taken_ahead;
  if (report_ && !known_digests && held) {
    taken_ahead = held->digests_taken(data);
    if (taken_ahead) known_digests = &*taken_ahead;
  }
  std::optional<DigestStream> digest;
  if (report_ && !known_digests) digest.emplace();
  std::filesystem::path temp;
  if (!held || !take_over(data, *held, temp, digest ? &*digest : nullptr)) {
    NewFile file;
    temp = create_temp(".piece_", file);
    try {
      fill(file, temp, data, held, digest ? &*digest : nullptr);
    } catch (WriteError& e) {
      // Said of the file the piece was to become, which is what people
      // look for.
      e.path = relative_text(
          carved_name(kind, ext, status, serials_[kind_index(kind)] + 1));
      throw;
    }
  }
  // Digested before it is named: a report line is never missing for a
  // file that has its name.
  std::optional<Digests> digests;
  if (digest) digests = digest->finish();
  if (report_ && known_digests) digests = *known_digests;
  const std::filesystem::path relative = place(temp, kind, ext, status);
  const ByteRun whole{file_offset, data.size()};
  if (runs.empty()) runs = std::span<const ByteRun>(&whole, 1);
  if (digests) add_to_report(relative, status, data.size(), runs, *digests);
  count_and_log(kind, status, relative, data.size(), file_offset, runs);
}

HeldPiece PieceWriter::hold(ByteView data, HeldBytes* held) {
  NewFile file;
  const std::filesystem::path relative = create_temp(".held_", file);
  fill(file, relative, data, held);
  return {relative, data.size()};
}

void PieceWriter::file_held(const HeldPiece& piece, const Kind& kind,
                            std::string_view ext, uint64_t length,
                            uint64_t file_offset) {
  const std::filesystem::path root = utf8_path(out_dir_);
  std::error_code ec;
  if (length < piece.size) {
    std::filesystem::resize_file(root / piece.temp, length, ec);
    if (ec) throw WriteError{relative_text(piece.temp), ec.message()};
  }
  const uint64_t size = std::min(length, piece.size);
  std::optional<Digests> digests;
  if (report_) {
    Result<Digests> read = digests_of_file(root / piece.temp);
    if (!read.ok())
      throw WriteError{relative_text(piece.temp), read.status.reason()};
    digests = std::move(read.value);
  }
  const std::filesystem::path relative =
      place(piece.temp, kind, ext, CarveStatus::corrupted);
  const ByteRun whole{file_offset, size};
  const std::span<const ByteRun> runs(&whole, 1);
  if (digests)
    add_to_report(relative, CarveStatus::corrupted, size, runs, *digests);
  count_and_log(kind, CarveStatus::corrupted, relative, size, file_offset,
                runs);
}

void PieceWriter::drop_held(const HeldPiece& piece) {
  std::error_code ignored;
  std::filesystem::remove(utf8_path(out_dir_) / piece.temp, ignored);
}

std::filesystem::path PieceWriter::create_temp(std::string_view prefix,
                                               NewFile& file) {
  const std::filesystem::path root = utf8_path(out_dir_);
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) throw WriteError{".", ec.message()};
  for (;;) {
    const std::filesystem::path relative = utf8_path(
        std::string(prefix) + std::to_string(++temp_serial_) + ".part");
    const Status created = file.create(root / relative);
    if (created.ok()) return relative;
    if (!created.is_name_taken())
      throw WriteError{relative_text(relative), created.reason()};
  }
}

std::filesystem::path PieceWriter::place(const std::filesystem::path& temp,
                                         const Kind& kind, std::string_view ext,
                                         CarveStatus status) {
  const std::filesystem::path folder =
      carved_name(kind, ext, status, 0).parent_path();
  const std::filesystem::path root = utf8_path(out_dir_);
  auto fail = [&](const std::filesystem::path& what, std::string reason) {
    std::error_code ignored;
    std::filesystem::remove(root / temp, ignored);
    return WriteError{relative_text(what), std::move(reason)};
  };

  std::error_code ec;
  std::filesystem::create_directories(root / folder, ec);
  if (ec) throw fail(folder, ec.message());

  // A name left by an earlier scan into the same folder is passed over for
  // the kind's next free serial: nothing found before is ever overwritten.
  uint64_t& counter = serials_[kind_index(kind)];
  for (;;) {
    ++counter;
    const std::filesystem::path relative =
        carved_name(kind, ext, status, counter);
    const Status moved = move_to_new_name(root / temp, root / relative);
    if (moved.ok()) return relative;
    if (!moved.is_name_taken()) throw fail(relative, moved.reason());
  }
}

bool PieceWriter::take_over(ByteView data, HeldBytes& held,
                            std::filesystem::path& temp, DigestStream* digest) {
  const std::filesystem::path root = utf8_path(out_dir_);
  for (;;) {
    const std::filesystem::path relative =
        utf8_path(".piece_" + std::to_string(++temp_serial_) + ".part");
    switch (held.hand_over(data, root / relative)) {
      case HandOver::done:
        if (digest) digest_through(data, held, data.size(), *digest);
        temp = relative;
        return true;
      case HandOver::name_taken:
        continue;
      case HandOver::not_possible:
        return false;
    }
  }
}

// Through the scratch mapping, a slice at a time, each let out of memory
// again: a 4 GiB image read whole would stay resident.
void PieceWriter::digest_through(ByteView data, HeldBytes& held,
                                 uint64_t length, DigestStream& digest) {
  for (uint64_t at = 0; at < length; at += SLICE) {
    const ByteView slice = data.subspan(at, std::min(SLICE, length - at));
    digest.update(slice);
    held.release(slice);
  }
}

void PieceWriter::fill(NewFile& file, const std::filesystem::path& relative,
                       ByteView data, HeldBytes* held, DigestStream* digest) {
  Status written = Status::success();
  const uint64_t copied = held ? held->copy_out(data, file) : 0;
  // What was copied inside the system is digested through the mapping.
  if (digest && copied > 0) digest_through(data, *held, copied, *digest);
  for (uint64_t at = copied; written.ok() && at < data.size(); at += SLICE) {
    const ByteView slice = data.subspan(at, std::min(SLICE, data.size() - at));
    // Digested while it is in memory for the write, not read again after.
    if (digest) digest->update(slice);
    written = file.write_all(slice);
    if (written.ok() && held) held->release(slice);
  }
  if (written.ok()) written = file.close();
  if (!written.ok()) {
    // A half-written piece would pass for a recovered file; take it away,
    // closed first: Windows deletes no file that a handle opened without
    // sharing holds.
    (void)file.close();
    std::error_code ec;
    std::filesystem::remove(utf8_path(out_dir_) / relative, ec);
    throw WriteError{relative_text(relative), written.reason()};
  }
}

void PieceWriter::add_to_report(const std::filesystem::path& relative,
                                CarveStatus status, uint64_t size,
                                std::span<const ByteRun> runs,
                                const Digests& digests) {
  ReportedFile record{relative_text(relative), size, status,
                      std::vector<ByteRun>(runs.begin(), runs.end()), digests};
  const Status added = report_->add(record);
  if (!added.ok()) throw WriteError{report_->name(), added.reason()};
}

void PieceWriter::count_and_log(const Kind& kind, CarveStatus status,
                                const std::filesystem::path& relative,
                                uint64_t size, uint64_t file_offset,
                                std::span<const ByteRun> runs) {
  ++counts_.by_verdict[static_cast<size_t>(status)];
  ++counts_.by_kind[kind_index(kind)];
  std::string line = "[";
  line.append(status_tag(status))
      .append("] ")
      .append(relative_text(relative))
      .append("  (")
      .append(format_size_ko(size))
      .append(" Ko, offset ")
      .append(std::to_string(file_offset))
      .append(")");
  log_({LogLevel::piece, std::move(line),
        FiledPiece{&kind, status, relative_text(relative), file_offset, size,
                   std::vector<ByteRun>(runs.begin(), runs.end())}});
}

}  // namespace salvik
