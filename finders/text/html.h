// HTML pages, in two rows: one for tags in lower case, one in upper case.
// Both close at "</html>" in any case, with the line break behind it.
#pragma once

#include "finders/common/kind.h"

namespace salvik {

/// "<html" in the first 200 bytes and "</html>" in the last 200, ASCII
/// letters in either case.
CarveStatus html_verdict(ByteView piece);

inline constexpr Kind HTML_KIND = {
    .row = {"html", {"HTML Pages", "<html"sv, "</html>"sv, "html", 10 * MiB}},
    .end_rule = make_footer_search,
    .footer_ignores_case = true,
    .takes_line_break = true,
    .check = html_verdict,
};

inline constexpr Kind HTML_UPPER_KIND = {
    .row = {"html2",
            {"HTML Pages (uppercase)", "<HTML"sv, "</HTML>"sv, "html",
             10 * MiB}},
    .end_rule = make_footer_search,
    .footer_ignores_case = true,
    .takes_line_break = true,
    .check = html_verdict,
};

}  // namespace salvik
