// The pdf row's opening check and the bound of its end rule.
#include "finders/pdf/pdf.h"

#include "finders/common/byte_search.h"
#include "finders/common/bytes.h"

namespace salvik {

PieceEnd pdf_version(ByteView buf, uint64_t idx) {
  // "%PDF-" and a version "1.7", "2.0": its digits, a dot, a digit.
  constexpr uint64_t AFTER = 5;
  constexpr uint64_t SIZE = AFTER + 3;
  auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  for (uint64_t i = AFTER; i < SIZE; ++i) {
    if (idx + i >= buf.size()) return PieceEnd::open();
    const uint8_t c = buf[idx + i];
    if (i == AFTER + 1 ? c != '.' : !digit(c)) return PieceEnd::none();
  }
  return PieceEnd::at(idx);
}

PieceEnd find_pdf_row_end(ByteView buf, uint64_t idx, bool final,
                          PdfProgress* progress) {
  return find_pdf_end(buf, idx, PDF_KIND.row.entry.max_size, final, progress);
}

}  // namespace salvik
