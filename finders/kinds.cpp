#include "finders/kinds.h"

namespace salvik {

const std::vector<FinderBinding> SPECIAL_FINDERS = [] {
  std::vector<FinderBinding> bindings;
  for (const Kind& kind : KINDS)
    if (kind.finder != nullptr) bindings.push_back({kind.row.key, kind.finder});
  return bindings;
}();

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

const FinderBinding* find_special_finder(std::string_view key) {
  for (const FinderBinding& binding : SPECIAL_FINDERS)
    if (binding.key == key) return &binding;
  return nullptr;
}

}  // namespace salvik
