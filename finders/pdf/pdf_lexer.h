// The tokens of PDF syntax, read from a run of bytes: what the check of
// the cross-reference sections and the reassembly's reading of objects
// share. Private to the PDF kind's sources.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/common/finder_result.h"

namespace salvik::pdf {

constexpr int MAX_DEPTH = 32;        // nested arrays and dictionaries
constexpr uint64_t MAX_GAP = 64;     // white space inside "N G obj"
constexpr uint64_t MAX_DIGITS = 18;  // so that no number overflows

inline bool is_space(uint8_t c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

inline bool is_delimiter(uint8_t c) {
  return std::string_view("()<>[]{}/%").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

inline bool is_regular(uint8_t c) { return !is_space(c) && !is_delimiter(c); }

// Reads PDF tokens from a position of a run of bytes. Every read stays
// inside them; a failed read answers false or nullopt.
class Lexer {
 public:
  Lexer(ByteView b, uint64_t pos) : b_(b), pos_(pos) {}

  uint64_t pos() const { return pos_; }
  void seek(uint64_t pos) { pos_ = pos; }
  bool at(std::string_view text) const { return holds_at(b_, pos_, text); }

  /// Past white space and comments.
  void skip_space() {
    while (pos_ < b_.size()) {
      if (is_space(b_[pos_])) {
        ++pos_;
      } else if (b_[pos_] == '%') {
        while (pos_ < b_.size() && b_[pos_] != '\n' && b_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }

  /// Past `word` when it stands here as a whole token.
  bool keyword(std::string_view word) {
    if (!at(word) || regular_at(pos_ + word.size())) return false;
    pos_ += word.size();
    return true;
  }

  /// An unsigned integer of at most MAX_DIGITS digits, as a whole token.
  std::optional<uint64_t> integer() {
    uint64_t v = 0, n = 0;
    while (pos_ + n < b_.size() && b_[pos_ + n] >= '0' && b_[pos_ + n] <= '9') {
      if (++n > MAX_DIGITS) return std::nullopt;
      v = v * 10 + (b_[pos_ + n - 1] - '0');
    }
    if (n == 0 || regular_at(pos_ + n)) return std::nullopt;
    pos_ += n;
    return v;
  }

  /// An integer that is not the first of a reference "N G R".
  std::optional<uint64_t> direct_integer() {
    std::optional<uint64_t> v = integer();
    const uint64_t after = pos_;
    skip_space();
    if (v && integer()) {
      skip_space();
      if (keyword("R")) return std::nullopt;
    }
    pos_ = after;
    return v;
  }

  /// A name "/Abc", without its slash.
  std::optional<std::string_view> name() {
    if (!at("/")) return std::nullopt;
    const uint64_t from = ++pos_;
    while (regular_at(pos_)) ++pos_;
    return std::string_view(reinterpret_cast<const char*>(b_.data()) + from,
                            pos_ - from);
  }

  /// "[" integers "]".
  bool integers(std::vector<uint64_t>& out) {
    if (!at("[")) return false;
    ++pos_;
    for (skip_space(); !at("]"); skip_space()) {
      std::optional<uint64_t> v = integer();
      if (!v) return false;
      out.push_back(*v);
    }
    ++pos_;
    return true;
  }

  /// Past one object of any type. Tokens are read one at a time, so a
  /// reference "N G R" is three values.
  bool skip_value(int depth) {
    skip_space();
    if (depth > MAX_DEPTH || pos_ >= b_.size()) return false;
    const uint8_t c = b_[pos_];
    if (c == '/') return name().has_value();
    if (c == '(') return skip_string();
    if (at("<<")) {
      return dict(depth,
                  [this](std::string_view, int d) { return skip_value(d); });
    }
    if (c == '<') {
      while (pos_ < b_.size() && b_[pos_] != '>') ++pos_;
      return pos_++ < b_.size();
    }
    if (c == '[') {
      ++pos_;
      for (skip_space(); !at("]"); skip_space())
        if (!skip_value(depth + 1)) return false;
      ++pos_;
      return true;
    }
    if (!is_regular(c)) return false;
    while (regular_at(pos_)) ++pos_;
    return true;
  }

  /// "<<" keys and values ">>": `on_key(key, depth)` reads the value of
  /// each key, and answers false when it cannot.
  template <class OnKey>
  bool dict(int depth, OnKey on_key) {
    if (depth > MAX_DEPTH || !at("<<")) return false;
    pos_ += 2;
    for (skip_space(); !at(">>"); skip_space()) {
      if (pos_ >= b_.size()) return false;
      if (std::optional<std::string_view> key = name()) {
        skip_space();
        if (!on_key(*key, depth + 1)) return false;
      } else if (!skip_value(depth + 1)) {  // the "G R" of a reference
        return false;
      }
    }
    pos_ += 2;
    return true;
  }

 private:
  bool regular_at(uint64_t p) const {
    return p < b_.size() && is_regular(b_[p]);
  }

  // "(" ... ")" with balanced parentheses and backslash escapes.
  bool skip_string() {
    uint64_t open = 0;
    for (; pos_ < b_.size(); ++pos_) {
      const uint8_t c = b_[pos_];
      if (c == '\\') {
        ++pos_;
      } else if (c == '(') {
        ++open;
      } else if (c == ')' && --open == 0) {
        ++pos_;
        return true;
      }
    }
    return false;
  }

  ByteView b_;
  uint64_t pos_;
};

}  // namespace salvik::pdf
