// The SHA-256 and MD5 digests of a carved file, by which forensic users
// check what they recovered.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "engine/status.h"
#include "finders/common/finder_result.h"

namespace salvik {

struct Digests {
  std::string sha256;  // lower-case hex
  std::string md5;
};

/// Both digests of a stream of bytes given in parts.
class DigestStream {
 public:
  DigestStream();
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;

  void update(ByteView bytes);
  /// The digests of everything given; the stream is spent.
  Digests finish();

 private:
  struct Contexts;
  std::unique_ptr<Contexts> contexts_;
};

/// One of the two digests of a stream given in parts, for a thread of its
/// own.
class OneDigest {
 public:
  enum class Kind { sha256, md5 };
  explicit OneDigest(Kind kind);
  ~OneDigest();
  OneDigest(const OneDigest&) = delete;
  OneDigest& operator=(const OneDigest&) = delete;

  void update(ByteView bytes);
  /// Lower-case hex; the digest is spent.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Digests digests_of(ByteView bytes);

/// The digests of the file at `path`, read through; failed when it cannot
/// be read.
Result<Digests> digests_of_file(const std::filesystem::path& path);

}  // namespace salvik
