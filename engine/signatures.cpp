#include "engine/signatures.h"

namespace salvik {

const SignatureRow* find_signature(std::string_view key) {
  for (const SignatureRow& row : SIGNATURES)
    if (row.key == key) return &row;
  return nullptr;
}

}  // namespace salvik
