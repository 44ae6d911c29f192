// The signature table's largest sizes, for finders whose bounds are their
// row's: one number in one place.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/signatures.h"

namespace salvik {

/// `max_size` of the row `key`, read from the table at compile time.
consteval uint64_t row_max_size(std::string_view key) {
  for (const SignatureRow& row : SIGNATURES)
    if (row.key == key) return row.entry.max_size;
  throw "no such signature row";  // a compile error, never run
}

}  // namespace salvik
