// A small writer of 3DS chunk trees in memory.
//
// Begin() opens a chunk with its length left at zero; End() closes the most
// recently opened one and patches its length (header included). Data is
// written little-endian. Used by the sample-mesh generator and by tests
// that build fixtures, including deliberately broken ones (Bytes() is
// mutable and PatchU16/PatchU32 rewrite a word in place).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace kelvora::tools {

class ChunkWriter {
 public:
  // Opens a chunk and returns the offset of its header.
  std::size_t Begin(std::uint16_t id) {
    const std::size_t at = bytes_.size();
    U16(id);
    U32(0);
    open_.push_back(at);
    return at;
  }

  void End() {
    assert(!open_.empty());
    const std::size_t at = open_.back();
    open_.pop_back();
    PatchU32(at + 2, static_cast<std::uint32_t>(bytes_.size() - at));
  }

  void U8(std::uint8_t value) { bytes_.push_back(value); }
  void U16(std::uint16_t value) {
    U8(static_cast<std::uint8_t>(value));
    U8(static_cast<std::uint8_t>(value >> 8));
  }
  void U32(std::uint32_t value) {
    U16(static_cast<std::uint16_t>(value));
    U16(static_cast<std::uint16_t>(value >> 16));
  }
  void F32(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    U32(bits);
  }
  // A NUL-terminated string.
  void Name(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    U8(0);
  }
  void Raw(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }

  void PatchU16(std::size_t at, std::uint16_t value) {
    bytes_[at] = static_cast<std::uint8_t>(value);
    bytes_[at + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  void PatchU32(std::size_t at, std::uint32_t value) {
    PatchU16(at, static_cast<std::uint16_t>(value));
    PatchU16(at + 2, static_cast<std::uint16_t>(value >> 16));
  }

  std::size_t Size() const { return bytes_.size(); }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> open_;
};

}  // namespace kelvora::tools
