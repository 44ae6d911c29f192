// ZIP archives and the Office files built on them (docx, xlsx, ...): a
// local file header opens them, the end-of-central-directory record closes
// them, and libzip checks every member.
#pragma once

#include <cstdint>
#include <optional>

#include "finders/common/kind.h"
#include "finders/zip/zip_check.h"

namespace salvik {

/// The local file header at `idx` states a version needed to extract of at
/// most 6.3, a compression method that the format defines, and a name of at
/// least one byte with no NUL in it (an opening check).
PieceEnd zip_local_header(ByteView buf, uint64_t idx);

/// The piece whose footer 50 4B 05 06 starts at `footer_pos` takes in the
/// end-of-central-directory record whole: 18 more bytes and the comment
/// whose length the record states. Open while they are not in the buffer;
/// when `final`, clipped at the buffer's end.
PieceEnd zip_record_end(ByteView buf, uint64_t footer_pos, bool final);

/// Where the archive whose end-of-central-directory record starts at
/// `footer_pos` began, by the record's directory size and offset: the
/// directory ends where the record starts and lies that many bytes from
/// the archive's start. nullopt when the record cannot tell: its fields not
/// in the buffer, marked for ZIP64, or reaching before the buffer's start.
std::optional<uint64_t> zip_archive_start(ByteView buf, uint64_t footer_pos);

/// The end rule: the first end record after the header, taken whole. When
/// the record closes a later archive (its own start, as the record tells
/// it, lies behind the match and holds a local header), the match's archive
/// lost its end: the piece is cut short where the later one begins, so
/// that the later one is carved whole from its own match.
std::unique_ptr<EndRule> make_zip_end(const Kind& kind, bool carry);

/// True when libzip reads every member to its end with a matching CRC-32.
CarveStatus zip_verdict(ByteView piece);

/// Puts the fragmented archive whose first local header is at `start` back
/// together by its end record and central directory (zip_reassembly.cpp
/// says what an assembly proves). Reads the source from `start` on, up to
/// the kind's longest piece, in bounded chunks: the end records there, the
/// directories they place, each member's local header at the shifts its
/// offset may have moved by, and the records read across each junction.
/// Answers broken_at the end of the last right member when no assembly
/// holds but a record after it shows wrong bytes, no_break when the
/// archive lies whole in place or nothing shows a break.
Reassembly zip_reassemble(uint64_t start, uint64_t carved_length,
                          FragmentSource& source);

inline constexpr Kind ZIP_KIND = {
    .row = {"zip",
            {"ZIP / Office (docx, xlsx...)", "PK\x03\x04"sv, "PK\x05\x06"sv,
             "zip", 200 * MiB}},
    .opening_check = zip_local_header,
    .end_rule = make_zip_end,
    .search_resumes_behind_piece = true,
    .check = zip_verdict,
    .reassemble = zip_reassemble,
};

}  // namespace salvik
