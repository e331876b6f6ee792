/*
 * Computes SHA-256 with OpenSSL, in one call for a buffer and piece by piece for a file, and
 * spells both results through Hex. IsSha256Hex accepts that same spelling and refuses uppercase,
 * so digests can be compared as plain strings.
 */
#include "suite/digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace kelvora {

namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string Hex(const unsigned char* digest, unsigned size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    // The high four bits come first: byte 0x3f gives "3f".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

}  // namespace

std::string Sha256Hex(const void* bytes, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes, size, digest, &length, EVP_sha256(), nullptr);
  return Hex(digest, length);
}

bool Sha256File(const std::string& path, std::string& hex, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
  // Pieces of 64 KiB keep the memory used the same whatever the file's size.
  std::vector<unsigned char> buffer(std::size_t{1} << 16);
  std::size_t n;
  while (ok && (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
    ok = EVP_DigestUpdate(context.get(), buffer.data(), n) == 1;
  // fread returns 0 at the end of the file and on an error alike, so ferror has to tell them
  // apart. The message is built before fclose, which may change errno.
  if (std::ferror(file)) {
    error = path + ": " + std::strerror(errno);
    std::fclose(file);
    return false;
  }
  std::fclose(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    error = path + ": the digest could not be computed";
    return false;
  }
  hex = Hex(digest, length);
  return true;
}

bool IsSha256Hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace kelvora
