// What an engine call that can fail answers, in the manner of leveldb's
// Status: ok, or failed with the system's reason ("No space left on
// device"), or, for a call that gives a new name, that the name is taken.
// Callers test ok() or is_name_taken(); the reason is for the log line
// that tells people what failed, never for code to read.
//
// A call that also yields a value answers a Result: the value beside its
// Status. The one exception in the engine is WriteError (piece_writer.h),
// inside a run only.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace salvik {

class [[nodiscard]] Status {
 public:
  /// Done. (A static ok() cannot sit beside the accessor ok() in C++.)
  static Status success() { return Status(Code::ok, {}); }
  /// Refused by the system, or by the engine, for `reason`.
  static Status failed(std::string reason) {
    return Status(Code::failed, std::move(reason));
  }
  /// Not done because the name asked for is taken; nothing was changed,
  /// and the caller may try the next name.
  static Status name_taken() {
    return Status(Code::name_taken, "the name is taken");
  }

  bool ok() const { return code_ == Code::ok; }
  bool is_name_taken() const { return code_ == Code::name_taken; }
  /// Why it was not done; empty when ok().
  const std::string& reason() const { return reason_; }

 private:
  enum class Code { ok, failed, name_taken };
  Status(Code code, std::string reason)
      : code_(code), reason_(std::move(reason)) {}

  Code code_;
  std::string reason_;
};

/// A value, or the Status that says why there is none.
template <typename T>
struct [[nodiscard]] Result {
  Result(T made) : status(Status::success()), value(std::move(made)) {}
  /// `failure` is not ok().
  Result(Status failure) : status(std::move(failure)) {}

  bool ok() const { return status.ok(); }

  Status status;
  std::optional<T> value;  // holds exactly when status.ok()
};

}  // namespace salvik
