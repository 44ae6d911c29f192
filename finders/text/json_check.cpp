// A small iterative JSON validator instead of a library: RapidJSON accepts
// Inf and -NaN and refuses 1e400, nlohmann knows no NaN or Infinity, and
// both recurse on nesting depth, so a carved piece of ten million "[" could
// overflow the stack. Nothing here builds a value; it only decides whether
// the bytes are one JSON text.
#include "finders/text/json_check.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "finders/common/utf8.h"

namespace salvik {

namespace {

enum class Container : uint8_t { array, object };

class Validator {
 public:
  explicit Validator(ByteView d) : d_(d) {}

  bool run() {
    // Two states alternate: expecting a value, then having finished one.
    // Opening a container pushes its kind; closing pops it. The stack of
    // kinds is the only memory that grows with depth.
    for (;;) {
      if (!value()) return false;
      bool expect_value = false;
      while (!expect_value) {
        skip_ws();
        if (stack_.empty()) return pos_ == d_.size();
        if (pos_ == d_.size()) return false;
        const uint8_t c = d_[pos_];
        const Container top = stack_.back();
        if (c == ',') {
          ++pos_;
          if (top == Container::object && !key_and_colon()) return false;
          expect_value = true;
        } else if (c == (top == Container::array ? ']' : '}')) {
          ++pos_;
          stack_.pop_back();
        } else {
          return false;
        }
      }
    }
  }

 private:
  // Reads values until one is finished: a scalar or an empty container.
  // Every non-empty container opened on the way stays on the stack, its
  // first key read, for run() to go on with and close.
  bool value() {
    for (;;) {
      skip_ws();
      if (pos_ == d_.size()) return false;
      switch (d_[pos_]) {
        case '{':
          ++pos_;
          skip_ws();
          if (peek('}')) {
            ++pos_;
            return true;
          }
          stack_.push_back(Container::object);
          if (!key_and_colon()) return false;
          continue;  // the member's value
        case '[':
          ++pos_;
          skip_ws();
          if (peek(']')) {
            ++pos_;
            return true;
          }
          stack_.push_back(Container::array);
          continue;  // the first element
        case '"':
          return string();
        case 't':
          return word("true");
        case 'f':
          return word("false");
        case 'n':
          return word("null");
        case 'N':
          return word("NaN");
        case 'I':
          return word("Infinity");
        case '-':
          if (pos_ + 1 < d_.size() && d_[pos_ + 1] == 'I') {
            ++pos_;
            return word("Infinity");
          }
          return number();
        default:
          return number();
      }
    }
  }

  // An object member's key and the colon after it.
  bool key_and_colon() {
    skip_ws();
    if (!peek('"') || !string()) return false;
    skip_ws();
    if (!peek(':')) return false;
    ++pos_;
    return true;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)? ; of any length.
  bool number() {
    if (peek('-')) ++pos_;
    if (peek('0')) {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (peek('.')) {
      ++pos_;
      if (!digits()) return false;
    }
    if (peek('e') || peek('E')) {
      ++pos_;
      if (peek('+') || peek('-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  bool digits() {
    const uint64_t start = pos_;
    while (pos_ < d_.size() && d_[pos_] >= '0' && d_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  // The input is already known to be well-formed UTF-8, so bytes at or
  // above 0x80 are parts of whole characters. A \u escape takes any four
  // hex digits: a lone surrogate such as \ud800 is what RFC 8259's grammar
  // allows, and many writers emit it.
  bool string() {
    ++pos_;  // the opening quotation mark
    while (pos_ < d_.size()) {
      const uint8_t c = d_[pos_++];
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (pos_ == d_.size()) return false;
      const uint8_t e = d_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          for (int k = 0; k < 4; ++k, ++pos_)
            if (pos_ == d_.size() || !is_hex(d_[pos_])) return false;
          break;
        default:
          return false;
      }
    }
    return false;
  }

  static bool is_hex(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
           (c >= 'A' && c <= 'F');
  }

  bool word(std::string_view w) {
    if (d_.size() - pos_ < w.size()) return false;
    for (char ch : w)
      if (d_[pos_++] != static_cast<uint8_t>(ch)) return false;
    return true;
  }

  bool peek(char c) const {
    return pos_ < d_.size() && d_[pos_] == static_cast<uint8_t>(c);
  }

  void skip_ws() {
    while (pos_ < d_.size()) {
      const uint8_t c = d_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  ByteView d_;
  uint64_t pos_ = 0;
  std::vector<Container> stack_;
};

}  // namespace

bool is_valid_json(ByteView data) {
  return is_strict_utf8(data) && Validator(data).run();
}

}  // namespace salvik
