#include "finders/zip_check.h"

#include <zip.h>

#include <array>
#include <cstdint>
#include <memory>

namespace salvik {

namespace {

constexpr uint64_t EOCD_LEN = 22;  // fixed part of the end record
constexpr uint64_t READ_STEP = 65536;

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

ZipFault _fault_of_open_error(int ze) {
  switch (ze) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return ZipFault::encrypted;
    case ZIP_ER_COMPNOTSUPP:
      return ZipFault::unsupported;
    default:
      return ZipFault::unreadable;
  }
}

ZipFault _fault_of_read_error(int ze) {
  return ze == ZIP_ER_CRC ? ZipFault::crc_mismatch : ZipFault::bad_data;
}

// An archive with no members is sound only when it is nothing but its end
// record (and the comment that record announces): that is what an empty
// archive is. A carved piece always opens with a member's local header,
// so a directory that lists no member while bytes precede it cannot be
// the directory of those bytes; calling that valid would pass a piece whose
// content nothing has checked.
bool _is_bare_end_record(ByteView d) {
  if (d.size() < EOCD_LEN) return false;
  if (d[0] != 'P' || d[1] != 'K' || d[2] != 0x05 || d[3] != 0x06) return false;
  const uint64_t comment_len = d[20] | (uint64_t{d[21]} << 8);
  return d.size() == EOCD_LEN + comment_len;
}

// Reads one member to its end: libzip compares the CRC-32 only when a read
// reaches the member's last byte, and reports it from that read or from
// zip_fclose.
ZipFault _check_member(zip_t* za, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0) return ZipFault::unreadable;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
      st.encryption_method != ZIP_EM_NONE)
    return ZipFault::encrypted;
  if ((st.valid & ZIP_STAT_COMP_METHOD) &&
      !zip_compression_method_supported(st.comp_method, 0))
    return ZipFault::unsupported;

  zip_file_t* file = zip_fopen_index(za, index, 0);
  if (file == nullptr)
    return _fault_of_open_error(zip_error_code_zip(zip_get_error(za)));

  std::array<uint8_t, READ_STEP> chunk;
  uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file, chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) {
      const int ze = zip_error_code_zip(zip_file_get_error(file));
      zip_fclose(file);
      return _fault_of_read_error(ze);
    }
    total += static_cast<uint64_t>(n);
  }
  const int closed = zip_fclose(file);
  if (closed != 0) return _fault_of_read_error(closed);
  if ((st.valid & ZIP_STAT_SIZE) && total != st.size) return ZipFault::bad_data;
  return ZipFault::none;
}

}  // namespace

ZipFault check_zip(ByteView data) {
  // libzip takes an empty buffer for an empty archive; a piece is not one.
  if (data.size() < EOCD_LEN) return ZipFault::not_an_archive;
  zip_error_t error;
  zip_error_init(&error);
  // libzip reads the buffer in place; it never writes it (ZIP_RDONLY).
  zip_source_t* src =
      zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (src == nullptr) {
    zip_error_fini(&error);
    return ZipFault::not_an_archive;
  }
  // ZIP_CHECKCONS makes libzip compare every central record with its local
  // header and the directory with the end record, so a damaged record fails
  // at open instead of passing unseen.
  Archive za(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  zip_error_fini(&error);
  if (!za) {
    zip_source_free(src);
    return ZipFault::not_an_archive;
  }

  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return ZipFault::not_an_archive;
  if (count == 0)
    return _is_bare_end_record(data) ? ZipFault::none : ZipFault::no_members;
  for (zip_int64_t i = 0; i < count; ++i) {
    const ZipFault f = _check_member(za.get(), static_cast<zip_uint64_t>(i));
    if (f != ZipFault::none) return f;
  }
  return ZipFault::none;
}

}  // namespace salvik
