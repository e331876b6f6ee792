// SHA-256 digests of buffers and files, as lowercase hex: the same text
// sha256sum prints.
#pragma once

#include <cstddef>
#include <string>

namespace kelvora {

std::string Sha256Hex(const void* bytes, std::size_t size);

// The digest of a whole file; false with the system's reason in `error`
// when it cannot be read.
bool Sha256File(const std::string& path, std::string& hex, std::string& error);

// 64 lowercase hex digits.
bool IsSha256Hex(const std::string& text);

}  // namespace kelvora
