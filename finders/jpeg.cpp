// The jpg row's end rule object and check.
#include "finders/jpeg.h"

#include "finders/bytes.h"

namespace salvik {
namespace {

class JpegEnd final : public EndRule {
 public:
  explicit JpegEnd(bool carry) : carry_(carry) {}
  PieceEnd end_of(ByteView buf, uint64_t idx, bool final) override {
    // Without carry, a null progress makes each call walk afresh from `idx`.
    return find_jpeg_end(buf, idx, final, carry_ ? &progress_ : nullptr);
  }
  // Harmless without carry: `progress_` then keeps its unset `idx`, and shifting only resets it.
  void shift(uint64_t count) override { progress_.shift(count); }

 private:
  bool carry_;
  JpegProgress progress_;
};

}  // namespace

std::unique_ptr<EndRule> make_jpeg_end(const Kind&, bool carry) {
  return std::make_unique<JpegEnd>(carry);
}

CarveStatus jpeg_verdict(ByteView piece) {
  // Only the two ends are compared, and they may overlap: FF D8 FF D9 alone is valid.
  const bool whole =
      starts_with(piece, "\xFF\xD8\xFF"sv) && ends_with(piece, "\xFF\xD9"sv);
  return whole ? CarveStatus::valid : CarveStatus::corrupted;
}

}  // namespace salvik
