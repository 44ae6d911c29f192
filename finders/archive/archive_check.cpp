// The checks of 7z and RAR pieces: libarchive reads every entry, and the
// kinds' own header walks add what libarchive does not test.
#include "finders/archive/archive_check.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cstdint>
#include <memory>
#include <new>

#include "finders/archive/rar.h"
#include "finders/archive/sevenzip.h"
#include "finders/common/bytes.h"

namespace salvik {
namespace {

constexpr size_t READ_STEP = 65536;

struct ReaderCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderCloser>;

// libarchive reports an encrypted archive or entry through a failure whose
// message names the cause; has_encrypted_entries is the same knowledge as a
// flag, set by the 7z and RAR 4 readers once the archive is open.
ArchiveFault fault_after_error(archive* a, ArchiveFault fault) {
  return archive_read_has_encrypted_entries(a) > 0 ? ArchiveFault::encrypted
                                                   : fault;
}

}  // namespace

ArchiveFault read_archive(ByteView data, ArchiveFormat format) {
  Reader reader(archive_read_new());
  if (!reader) throw std::bad_alloc();
  archive* a = reader.get();
  // Only the kind's own format: a piece of one kind is never judged by the
  // rules of another. No filter either: a piece opens with the archive's
  // signature, so no outer compression can apply, and some of libarchive's
  // filters (lrzip, lzop, grzip) would run an external program on bytes
  // read from the image.
  if (format == ArchiveFormat::sevenzip) {
    archive_read_support_format_7zip(a);
  } else {
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
  }
  // The 7z reader seeks to the end header first; reading from memory lets
  // it. When no reader takes the bytes, no format is chosen, and asking for
  // encrypted entries would crash libarchive 3.6: nothing more is asked.
  if (archive_read_open_memory(a, data.data(), data.size()) != ARCHIVE_OK)
    return ArchiveFault::bad_header;

  std::array<uint8_t, READ_STEP> chunk;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return ArchiveFault::none;
    // A warning from a header is about a name that does not convert to the
    // locale's character set, not about the archive's integrity.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return fault_after_error(a, ArchiveFault::bad_header);
    if (archive_entry_is_encrypted(entry)) return ArchiveFault::encrypted;
    // Every negative answer, ARCHIVE_WARN included, is a fault here: the
    // 7z reader reports a CRC mismatch as a warning.
    la_ssize_t n;
    while ((n = archive_read_data(a, chunk.data(), chunk.size())) > 0) {
    }
    if (n < 0) return fault_after_error(a, ArchiveFault::bad_data);
  }
}

namespace {

// Encryption hides what the archive holds: it cannot be told whole.
CarveStatus verdict_of(ArchiveFault fault) {
  switch (fault) {
    case ArchiveFault::none:
      return CarveStatus::valid;
    case ArchiveFault::encrypted:
      return CarveStatus::uncertain;
    default:
      return CarveStatus::corrupted;
  }
}

}  // namespace

CarveStatus sevenzip_verdict(ByteView piece) {
  // libarchive does not test the start header's CRC, and reads the end
  // header wherever the start header points; the finder tests the CRC and
  // that the archive ends where the piece does.
  if (find_7z_end(piece, 0) != FinderResult::located(0, piece.size()))
    return CarveStatus::corrupted;
  return verdict_of(read_archive(piece, ArchiveFormat::sevenzip));
}

CarveStatus rar_verdict(ByteView piece) {
  // The walk first: libarchive 3.6 passes encrypted RAR 5 entries as plain
  // ones, and reads an archive cut behind a whole entry to a clean end.
  const RarChain chain = walk_rar_piece(piece);
  if (chain.headers_encrypted) return CarveStatus::uncertain;
  if (!chain.closed || chain.crc_mismatch) return CarveStatus::corrupted;
  if (chain.data_encrypted) return CarveStatus::uncertain;
  return verdict_of(read_archive(piece, ArchiveFormat::rar));
}

}  // namespace salvik
