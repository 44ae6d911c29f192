// The layout of a PE file that its finder and its check share: where the
// headers sit and how large their entries are. Fields are little-endian.
#pragma once

#include <cstdint>

namespace salvik::pe {

constexpr uint64_t E_LFANEW =
    60;  // DOS header field: the PE signature's offset
constexpr uint64_t PE_HEADERS = 24;  // signature and COFF file header
constexpr uint64_t SECTION_ENTRY = 40;

// Optional header: its magic, and where NumberOfRvaAndSizes and the data
// directories sit for each magic.
constexpr uint64_t PE32_MAGIC = 0x10B;
constexpr uint64_t PE32_PLUS_MAGIC = 0x20B;
constexpr uint64_t PE32_DIRECTORIES = 96;
constexpr uint64_t PE32_PLUS_DIRECTORIES = 112;
constexpr uint64_t DIRECTORY_ENTRY = 8;        // VirtualAddress, Size
constexpr uint64_t CERTIFICATE_DIRECTORY = 4;  // IMAGE_DIRECTORY_ENTRY_SECURITY

constexpr uint64_t SYMBOL_ENTRY = 18;
constexpr uint64_t STRING_TABLE_SIZE = 4;  // the size field, counted in it

}  // namespace salvik::pe
