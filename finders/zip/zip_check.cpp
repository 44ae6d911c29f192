#include "finders/zip/zip_check.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "finders/common/crc32.h"
#include "finders/zip/zip_layout.h"

namespace salvik {

namespace {

using namespace zip_layout;

constexpr uint64_t READ_STEP = 65536;
// A deflated member up to this size, and its data up to it, is inflated
// whole by libdeflate; a larger one is inflated in steps, so that a check
// holds at most two such buffers however large its members are. Small
// beside the pieces: the memory a check is guessed to take grows with the
// piece, and a member of text inflates to ten times its bytes, while a
// check runs on every core.
constexpr uint64_t WHOLE_INFLATE_MAX = 4 * 1048576;

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using MemberFile = std::unique_ptr<zip_file_t, FileCloser>;

struct DecompressorFreer {
  void operator()(libdeflate_decompressor* d) const {
    libdeflate_free_decompressor(d);
  }
};

// What one check reuses from member to member: libdeflate's decompressor
// and the buffers, grown to the largest member read so far.
struct Scratch {
  std::unique_ptr<libdeflate_decompressor, DecompressorFreer> inflater;
  std::unique_ptr<uint8_t[]> in, out;
  uint64_t in_size = 0, out_size = 0;

  static uint8_t* at_least(std::unique_ptr<uint8_t[]>& buf, uint64_t& have,
                           uint64_t n) {
    if (have < n || !buf) {
      buf = std::make_unique_for_overwrite<uint8_t[]>(n + 1);
      have = n;
    }
    return buf.get();
  }
};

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
  if (d.size() < END_RECORD_SIZE) return false;
  if (d[0] != 'P' || d[1] != 'K' || d[2] != 0x05 || d[3] != 0x06) return false;
  const uint64_t comment_len = d[20] | (uint64_t{d[21]} << 8);
  return d.size() == END_RECORD_SIZE + comment_len;
}

// Reads one member to its end through libzip's decompression: libzip
// compares the CRC-32 only when a read reaches the member's last byte, and
// reports it from that read or from zip_fclose. `st` has passed
// _method_fault.
ZipFault _read_through_libzip(zip_t* za, zip_uint64_t index,
                              const zip_stat_t& st) {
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

// The faults a member's directory record tells before any data is read.
ZipFault _method_fault(const zip_stat_t& st) {
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
      st.encryption_method != ZIP_EM_NONE)
    return ZipFault::encrypted;
  if ((st.valid & ZIP_STAT_COMP_METHOD) &&
      !zip_compression_method_supported(st.comp_method, 0))
    return ZipFault::unsupported;
  return ZipFault::none;
}

// Reads up to `n` raw bytes of the member into `to`; answers how many, or
// -1 on a read error.
int64_t _read_raw(zip_file_t* file, uint8_t* to, uint64_t n) {
  uint64_t got = 0;
  while (got < n) {
    const zip_int64_t r = zip_fread(file, to + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<uint64_t>(r);
  }
  return static_cast<int64_t>(got);
}

// Carries `crc` on over `len` bytes of a stored member from `start`.
bool _crc_of_part(zip_t* za, zip_uint64_t index, uint64_t start, uint64_t len,
                  uint32_t& crc, Scratch& s) {
  zip_source_t* part =
      zip_source_zip(za, za, index, 0, start, static_cast<zip_int64_t>(len));
  if (part == nullptr) return false;
  if (zip_source_open(part) != 0) {
    zip_source_free(part);
    return false;
  }
  uint8_t* chunk = Scratch::at_least(s.in, s.in_size, READ_STEP);
  uint64_t total = 0;
  zip_int64_t n;
  while ((n = zip_source_read(part, chunk, READ_STEP)) > 0) {
    crc = crc32_more(crc, chunk, static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  zip_source_close(part);
  zip_source_free(part);
  return n == 0 && total == len;
}

// libzip takes a stored member's CRC-32 itself, with zlib, whenever the
// member is read whole, raw or not; read as two parts, it only copies the
// bytes. A member of one byte is not worth the split.
bool _stored_passes(zip_t* za, zip_uint64_t index, const zip_stat_t& st,
                    Scratch& s) {
  if (st.comp_size != st.size) return false;
  if (st.size == 0) return st.crc == 0;
  uint32_t crc = 0;
  const uint64_t half = st.size / 2;
  if (half > 0 && !_crc_of_part(za, index, 0, half, crc, s)) return false;
  return _crc_of_part(za, index, half, st.size - half, crc, s) && crc == st.crc;
}

bool _deflated_passes_whole(zip_file_t* file, const zip_stat_t& st,
                            Scratch& s) {
  uint8_t* in = Scratch::at_least(s.in, s.in_size, st.comp_size);
  if (_read_raw(file, in, st.comp_size) != int64_t(st.comp_size)) return false;
  if (!s.inflater) s.inflater.reset(libdeflate_alloc_decompressor());
  if (!s.inflater) return false;
  uint8_t* out = Scratch::at_least(s.out, s.out_size, st.size);
  // With no place for the size it gave, libdeflate succeeds only when the
  // stream gives exactly st.size bytes. It stops at the stream's end:
  // bytes behind it inside the compressed size are left unread, as libzip
  // leaves them.
  size_t used = 0;
  const libdeflate_result r = libdeflate_deflate_decompress_ex(
      s.inflater.get(), in, st.comp_size, out, st.size, &used, nullptr);
  return r == LIBDEFLATE_SUCCESS && crc32_more(0, out, st.size) == st.crc;
}

// zlib's raw inflate in steps, for a member too large to inflate whole.
bool _deflated_passes_in_steps(zip_file_t* file, const zip_stat_t& st,
                               Scratch& s) {
  uint8_t* in = Scratch::at_least(s.in, s.in_size, READ_STEP);
  uint8_t* out = Scratch::at_least(s.out, s.out_size, 4 * READ_STEP);
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  uint32_t crc = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const int64_t n = _read_raw(file, in, READ_STEP);
    if (n <= 0) break;  // a read error, or the data ends before the stream
    z.next_in = in;
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out;
      z.avail_out = static_cast<uInt>(4 * READ_STEP);
      rc = inflate(&z, Z_NO_FLUSH);
      crc = crc32_more(crc, out, 4 * READ_STEP - z.avail_out);
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
  }
  const bool whole = rc == Z_STREAM_END && z.total_out == st.size;
  inflateEnd(&z);
  return whole && crc == st.crc;
}

// True when the member's raw bytes, checked here, are whole: a stored
// member's CRC-32, a deflated one's stream, size and CRC-32. False for a
// member of another method, and whenever anything disagrees, to be read
// again through libzip, whose answer then says what failed.
bool _passes_from_raw(zip_t* za, zip_uint64_t index, const zip_stat_t& st,
                      Scratch& s) {
  constexpr zip_uint64_t NEEDED =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
  if ((st.valid & NEEDED) != NEEDED) return false;
  if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
    return false;
  if (st.comp_method == ZIP_CM_STORE) return _stored_passes(za, index, st, s);
  MemberFile file(zip_fopen_index(za, index, ZIP_FL_COMPRESSED));
  if (!file) return false;
  if (st.size <= WHOLE_INFLATE_MAX && st.comp_size <= WHOLE_INFLATE_MAX)
    return _deflated_passes_whole(file.get(), st, s);
  return _deflated_passes_in_steps(file.get(), st, s);
}

ZipFault _check(ByteView data, bool from_raw) {
  // libzip takes an empty buffer for an empty archive; a piece is not one.
  if (data.size() < END_RECORD_SIZE) return ZipFault::not_an_archive;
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
  Scratch scratch;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), i, 0, &st) != 0) return ZipFault::unreadable;
    ZipFault f = _method_fault(st);
    if (f == ZipFault::none &&
        !(from_raw && _passes_from_raw(za.get(), i, st, scratch)))
      f = _read_through_libzip(za.get(), i, st);
    if (f != ZipFault::none) return f;
  }
  return ZipFault::none;
}

}  // namespace

ZipFault check_zip(ByteView data) { return _check(data, true); }

ZipFault check_zip_through_libzip(ByteView data) { return _check(data, false); }

}  // namespace salvik
