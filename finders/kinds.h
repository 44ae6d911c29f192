// The list of file kinds Salvik carves, in scan order, and the signature
// table derived from it. A new kind is its own files in its family's folder
// and one entry here.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "finders/archive/rar.h"
#include "finders/archive/sevenzip.h"
#include "finders/bmp/bmp.h"
#include "finders/common/kind.h"
#include "finders/disc_image/iso9660.h"
#include "finders/exe/exe.h"
#include "finders/flac/flac.h"
#include "finders/gif/gif.h"
#include "finders/iso_media/heif.h"
#include "finders/iso_media/mov.h"
#include "finders/iso_media/mp4.h"
#include "finders/jpeg/jpeg.h"
#include "finders/mkv/mkv.h"
#include "finders/mp3/mp3.h"
#include "finders/ogg/ogg.h"
#include "finders/ole/ole.h"
#include "finders/pdf/pdf.h"
#include "finders/png/png.h"
#include "finders/psd/psd.h"
#include "finders/riff/riff.h"
#include "finders/sqlite/sqlite.h"
#include "finders/text/html.h"
#include "finders/text/json.h"
#include "finders/text/script.h"
#include "finders/tiff/tiff.h"
#include "finders/zip/zip.h"

namespace salvik {

/// Every kind. The order is the scan order and the order of the window's
/// check boxes.
inline constexpr auto KINDS = std::to_array<Kind>({
    JPEG_KIND,       PNG_KIND,     GIF87_KIND,  GIF89_KIND,   PDF_KIND,
    ZIP_KIND,        BMP_KIND,     MP4_KIND,    MP3_KIND,     RAR_KIND,
    SEVENZIP_KIND,   ISO_KIND,     EXE_KIND,    JSON_KIND,    HTML_KIND,
    HTML_UPPER_KIND, PY_KIND,      BAT_KIND,    FLAC_KIND,    OGG_KIND,
    PSD_KIND,        MKV_KIND,     SQLITE_KIND, RIFF_KIND,    RF64_KIND,
    OLE_KIND,        HEIF_KIND,    MOV_KIND,    QT_MOOV_KIND, QT_MDAT_KIND,
    QT_WIDE_KIND,    QT_FREE_KIND, TIFF_KIND,   TIFF_MM_KIND, ORF_KIND,
    RW2_KIND,
});

/// The signature table: the row of every kind, in the same order.
inline constexpr auto SIGNATURES = [] {
  std::array<SignatureRow, KINDS.size()> rows{};
  for (size_t i = 0; i < KINDS.size(); ++i) rows[i] = KINDS[i].row;
  return rows;
}();

/// The place of `kind` in KINDS, which it must be an entry of: what the
/// engine counts per kind is indexed by it.
inline size_t kind_index(const Kind& kind) {
  return static_cast<size_t>(&kind - KINDS.data());
}

/// The kind of `key`, or nullptr when there is none.
const Kind* find_kind(std::string_view key);

/// The row of `key`, or nullptr when the table has no such key.
const SignatureRow* find_signature(std::string_view key);

}  // namespace salvik
