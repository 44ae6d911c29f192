// The jpg row's check: it decodes the piece with libjpeg-turbo, which reads
// every marker segment and entropy-decodes every coefficient of every scan,
// and reports damage as an error or a warning.
#include "finders/jpeg/jpeg.h"

#include <csetjmp>
#include <cstdio>

// In this order: jpeglib.h needs FILE, jerror.h the types of jpeglib.h.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "finders/common/bytes.h"

namespace salvik {
namespace {

// The most memory a progressive photo's coefficients may take: the largest
// frame (65500 x 65500, three full components) would need 24 GiB. A 30 MiB
// photo holds at most a few hundred MiB of coefficients; more is a damaged
// frame header, which libjpeg then reports as an error.
constexpr long MOST_DECODER_MEMORY = 1024L * 1024 * 1024;

// The error manager's state: `mgr` first, so that libjpeg's pointer to it
// is a pointer to the whole.
struct ErrorTrap {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  CarveStatus status;
  uint64_t read_before_fault;  // where libjpeg stood at the first fault
};

ErrorTrap& trap_of(j_common_ptr cinfo) {
  return *reinterpret_cast<ErrorTrap*>(cinfo->err);
}

// How far libjpeg has read its memory source, less what its bit reader has
// fetched ahead (at most a few bytes).
void note_fault(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  ErrorTrap& trap = trap_of(cinfo);
  if (!cinfo->is_decompressor || d->src == nullptr) return;
  const uint64_t unread = d->src->bytes_in_buffer;
  trap.read_before_fault =
      unread < trap.read_before_fault ? trap.read_before_fault - unread : 0;
}

// A sample precision or a coding process that this build of libjpeg does
// not decode (12-bit samples, lossless, hierarchical): the piece may well
// be whole, its data cannot be read.
bool _unsupported(int code) {
  return code == JERR_BAD_PRECISION || code == JERR_SOF_UNSUPPORTED ||
         code == JERR_NOT_COMPILED;
}

[[noreturn]] void _on_error(j_common_ptr cinfo) {
  ErrorTrap& trap = trap_of(cinfo);
  trap.status = _unsupported(cinfo->err->msg_code) ? CarveStatus::uncertain
                                                   : CarveStatus::corrupted;
  note_fault(cinfo);
  std::longjmp(trap.jump, 1);
}

// libjpeg goes on past damaged data with a warning (level -1: a premature
// end, bytes before a marker, a bad Huffman code, a missing restart
// marker), filling in what is missing; for a carver each of them means the
// piece is not the file. Trace messages (levels 0 and up) say nothing.
void _on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  ErrorTrap& trap = trap_of(cinfo);
  trap.status = CarveStatus::corrupted;
  note_fault(cinfo);
  std::longjmp(trap.jump, 1);
}

// A progressive photo whose later scans are lost decodes without a
// warning, blurred: libjpeg shows the scans it has. Every encoder's scan
// script brings each coefficient of each component to full precision, so
// one left short (its point transform above 0, or never sent) means scans
// are missing. Read once all scans are in, before libjpeg frees the table.
bool _fully_refined(const jpeg_decompress_struct& cinfo) {
  for (int c = 0; c < cinfo.num_components; ++c)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (cinfo.coef_bits[c][k] != 0) return false;
  return true;
}

// Decodes the whole piece; `status` in `trap` holds the verdict when a
// fault jumps out. No object with a destructor lives in this frame, which
// longjmp leaves.
CarveStatus _decode(ByteView piece, jpeg_decompress_struct& cinfo,
                    ErrorTrap& trap) {
  if (setjmp(trap.jump) != 0) return trap.status;
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = MOST_DECODER_MEMORY;
  jpeg_mem_src(&cinfo, piece.data(), static_cast<unsigned long>(piece.size()));
  jpeg_read_header(&cinfo, TRUE);
  // At 1/8 scale libjpeg still entropy-decodes every coefficient (it reads
  // each Huffman code and drops the AC values), but its inverse transform
  // is one multiply per block and its rows are an eighth as long.
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.do_block_smoothing = FALSE;
  jpeg_start_decompress(&cinfo);
  const JDIMENSION row = cinfo.output_width * cinfo.output_components;
  JSAMPARRAY line = (*cinfo.mem->alloc_sarray)(
      reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, row, 1);
  while (cinfo.output_scanline < cinfo.output_height)
    jpeg_read_scanlines(&cinfo, line, 1);
  if (cinfo.progressive_mode && !_fully_refined(cinfo))
    return CarveStatus::corrupted;
  jpeg_finish_decompress(&cinfo);
  // libjpeg stops reading at the end-of-image marker; the piece must stop
  // there too.
  return cinfo.src->bytes_in_buffer == 0 ? CarveStatus::valid
                                         : CarveStatus::corrupted;
}

}  // namespace

namespace {

struct Decoded {
  CarveStatus status;
  uint64_t read_before_fault;
};

Decoded _decode_all(ByteView piece) {
  jpeg_decompress_struct cinfo{};
  ErrorTrap trap{};
  cinfo.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = _on_error;
  trap.mgr.emit_message = _on_message;
  trap.status = CarveStatus::corrupted;
  trap.read_before_fault = piece.size();
  const CarveStatus status = _decode(piece, cinfo, trap);
  jpeg_destroy_decompress(&cinfo);
  return {status, trap.read_before_fault};
}

}  // namespace

CarveStatus jpeg_verdict(ByteView piece) {
  if (!starts_with(piece, "\xFF\xD8\xFF"sv) || !ends_with(piece, "\xFF\xD9"sv))
    return CarveStatus::corrupted;
  return _decode_all(piece).status;
}

uint64_t jpeg_read_before_fault(ByteView piece) {
  return _decode_all(piece).read_before_fault;
}

}  // namespace salvik
