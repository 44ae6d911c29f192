// The check of HTML pages.
#include "finders/text/html.h"

#include "finders/common/byte_search.h"
#include "finders/common/bytes.h"

namespace salvik {
namespace {

constexpr uint64_t TAG_REACH = 200;  // the tags' reach from either end

bool holds_ignoring_case(ByteView hay, std::string_view needle) {
  return find_ignoring_case(hay, 0, needle) != hay.size();
}

}  // namespace

// A piece of TAG_REACH bytes or fewer is searched whole for both tags,
// which is what taking the head and the tail of it already does.
// A page without its tags may still be a page: unverifiable, not bad.
CarveStatus html_verdict(ByteView piece) {
  const bool tags = holds_ignoring_case(head_of(piece, TAG_REACH), "<html"sv) &&
                    holds_ignoring_case(tail_of(piece, TAG_REACH), "</html>"sv);
  return tags ? CarveStatus::valid : CarveStatus::uncertain;
}

}  // namespace salvik
