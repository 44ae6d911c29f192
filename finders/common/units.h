// Byte counts by name: a megabyte here is always 1048576 bytes, as the
// tool shows one.
#pragma once

#include <cstdint>

namespace salvik {

inline constexpr uint64_t KiB = 1024;
inline constexpr uint64_t MiB = 1024 * KiB;
inline constexpr uint64_t GiB = 1024 * MiB;

}  // namespace salvik
