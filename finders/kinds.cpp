#include "finders/kinds.h"

namespace salvik {

const Kind* find_kind(std::string_view key) {
  for (const Kind& kind : KINDS)
    if (kind.row.key == key) return &kind;
  return nullptr;
}

const SignatureRow* find_signature(std::string_view key) {
  for (const SignatureRow& row : SIGNATURES)
    if (row.key == key) return &row;
  return nullptr;
}

}  // namespace salvik
