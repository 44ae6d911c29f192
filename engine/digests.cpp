#include "engine/digests.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/memory_budget.h"

namespace salvik {
namespace {

std::string hex(const unsigned char* bytes, unsigned length) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned i = 0; i < length; ++i) {
    text.push_back(DIGITS[bytes[i] >> 4]);
    text.push_back(DIGITS[bytes[i] & 15]);
  }
  return text;
}

struct ContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context started(const EVP_MD* md) {
  Context c(EVP_MD_CTX_new());
  if (!c || EVP_DigestInit_ex(c.get(), md, nullptr) != 1)
    throw std::runtime_error("the digest of a carved file cannot be made");
  return c;
}

std::string finished(EVP_MD_CTX* c) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(c, out, &length);
  return hex(out, length);
}

}  // namespace

struct DigestStream::Contexts {
  Context sha256 = started(EVP_sha256());
  Context md5 = started(EVP_md5());
};

DigestStream::DigestStream() : contexts_(std::make_unique<Contexts>()) {}
DigestStream::~DigestStream() = default;

void DigestStream::update(ByteView bytes) {
  // MD5 runs at half the speed of SHA-256 where the processor has SHA
  // instructions: over a long stretch the two go side by side.
  constexpr size_t SIDE_BY_SIDE = DIGEST_SIDE_BY_SIDE;
  if (bytes.size() < SIDE_BY_SIDE) {
    EVP_DigestUpdate(contexts_->sha256.get(), bytes.data(), bytes.size());
    EVP_DigestUpdate(contexts_->md5.get(), bytes.data(), bytes.size());
    return;
  }
  std::thread md5([&] {
    EVP_DigestUpdate(contexts_->md5.get(), bytes.data(), bytes.size());
  });
  EVP_DigestUpdate(contexts_->sha256.get(), bytes.data(), bytes.size());
  md5.join();
}

Digests DigestStream::finish() {
  return {finished(contexts_->sha256.get()), finished(contexts_->md5.get())};
}

struct OneDigest::State {
  Context context;
};

OneDigest::OneDigest(Kind kind)
    : state_(std::make_unique<State>(
          State{started(kind == Kind::sha256 ? EVP_sha256() : EVP_md5())})) {}
OneDigest::~OneDigest() = default;

void OneDigest::update(ByteView bytes) {
  EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size());
}

std::string OneDigest::finish() { return finished(state_->context.get()); }

Digests digests_of(ByteView bytes) {
  DigestStream stream;
  stream.update(bytes);
  return stream.finish();
}

Result<Digests> digests_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::failed(std::strerror(errno));
  DigestStream stream;
  std::vector<uint8_t> block(1 << 20);
  while (in) {
    in.read(reinterpret_cast<char*>(block.data()),
            static_cast<std::streamsize>(block.size()));
    stream.update(ByteView(block.data(), static_cast<size_t>(in.gcount())));
  }
  if (in.bad()) return Status::failed("read failed");
  return stream.finish();
}

}  // namespace salvik
