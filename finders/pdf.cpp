// The pdf row's opening check and end rule object.
#include "finders/pdf.h"

#include "finders/byte_search.h"
#include "finders/bytes.h"

namespace salvik {
namespace {

class PdfEnd final : public EndRule {
 public:
  PdfEnd(uint64_t max_size, bool carry) : max_size_(max_size), carry_(carry) {}
  PieceEnd end_of(ByteView buf, uint64_t idx, bool final) override {
    return find_pdf_end(buf, idx, max_size_, final,
                        carry_ ? &progress_ : nullptr);
  }
  void shift(uint64_t count) override { progress_.shift(count); }

 private:
  uint64_t max_size_;
  bool carry_;
  PdfProgress progress_;
};

}  // namespace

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

std::unique_ptr<EndRule> make_pdf_end(const Kind& kind, bool carry) {
  return std::make_unique<PdfEnd>(kind.row.entry.max_size, carry);
}

}  // namespace salvik
