// Extended precision as the x87 unit has it -- a 64-bit significand, every
// result rounded to nearest, ties to even -- computed with integers, so it
// is the same on every processor (`long double` is that format on x86-64
// only; 64-bit ARM's has a 113-bit significand and rounds differently).
// Non-negative values only, and no results below 2^-16382, which is all the
// text reader needs.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace kelvora {

class Extended {
 public:
  constexpr Extended() = default;
  explicit constexpr Extended(std::uint64_t v) { *this = Round(v, 0, false); }

  friend constexpr Extended operator+(const Extended& a, const Extended& b) {
    if (a.infinite_ || b.infinite_) return Infinity();
    if (a.m_ == 0) return b;
    if (b.m_ == 0) return a;
    const Extended& big = a.e_ >= b.e_ ? a : b;
    const Extended& small = a.e_ >= b.e_ ? b : a;
    // The larger significand at bits 63-126; the smaller below it, with the
    // bits shifted out kept as a sticky bit.
    const int gap = big.e_ - small.e_;
    const Wide hi = Wide{big.m_} << 63;
    Wide lo = 0;
    bool sticky = false;
    if (gap <= 63) {
      lo = Wide{small.m_} << (63 - gap);
    } else if (gap < 127) {
      lo = Wide{small.m_} >> (gap - 63);
      sticky = (Wide{small.m_} << (191 - gap)) != 0;
    } else {
      sticky = true;
    }
    return Round(hi + lo, big.e_ - 63, sticky);
  }

  friend constexpr Extended operator*(const Extended& a, const Extended& b) {
    if (a.infinite_ || b.infinite_) return Infinity();  // never infinity times zero here
    if (a.m_ == 0 || b.m_ == 0) return {};
    return Round(Wide{a.m_} * b.m_, a.e_ + b.e_, false);
  }

  // a / b for b > 0 and finite.
  friend constexpr Extended operator/(const Extended& a, const Extended& b) {
    if (a.infinite_) return Infinity();
    if (a.m_ == 0) return {};
    // Both significands have their top bit set: 65 or 66 quotient bits, and
    // the remainder as a sticky bit.
    const Wide n = Wide{a.m_} << 64;
    const Wide q1 = n / b.m_, r1 = n % b.m_;
    const Wide q2 = (r1 << 2) / b.m_, r2 = (r1 << 2) % b.m_;
    return Round((q1 << 2) | q2, a.e_ - b.e_ - 66, r2 != 0);
  }

  // value = Significand() * 2^Exponent(); the significand's top bit is set
  // unless the value is zero.
  constexpr std::uint64_t Significand() const { return m_; }
  constexpr int Exponent() const { return e_; }
  constexpr bool Infinite() const { return infinite_; }

  // Rounded once more, to the nearest float, ties to even (infinity beyond
  // the largest float). Values below float's normal range do not occur here.
  explicit operator float() const {
    if (infinite_) return INFINITY;
    if (m_ == 0) return 0.0f;
    constexpr int kDropped = 64 - 24;
    std::uint64_t kept = m_ >> kDropped;
    const std::uint64_t rest = m_ & ((std::uint64_t{1} << kDropped) - 1), half = std::uint64_t{1} << (kDropped - 1);
    if (rest > half || (rest == half && (kept & 1))) ++kept;  // 2^24 is still exact
    return std::ldexp(static_cast<float>(kept), e_ + kDropped);
  }

 private:
  __extension__ typedef unsigned __int128 Wide;
  // Above this the value is beyond the format's largest finite one.
  static constexpr int kMaxExponent = 16383;

  static constexpr Extended Infinity() {
    Extended x;
    x.infinite_ = true;
    return x;
  }

  // m * 2^e (plus a little more when `sticky`), rounded to 64 bits.
  static constexpr Extended Round(Wide m, int e, bool sticky) {
    Extended x;
    if (m == 0) return x;
    const int hiBits = 64 - std::countl_zero(static_cast<std::uint64_t>(m >> 64));
    const int bits = hiBits > 0 ? 64 + hiBits : 64 - std::countl_zero(static_cast<std::uint64_t>(m));
    if (bits <= 64) {
      x.m_ = static_cast<std::uint64_t>(m) << (64 - bits);
      x.e_ = e - (64 - bits);
    } else {
      const int drop = bits - 64;
      Wide kept = m >> drop;
      const Wide rest = m & ((Wide{1} << drop) - 1), half = Wide{1} << (drop - 1);
      if (rest > half || (rest == half && (sticky || (kept & 1)))) ++kept;
      x.e_ = e + drop;
      if (kept >> 64) {  // rounded up to the next power of two
        kept >>= 1;
        ++x.e_;
      }
      x.m_ = static_cast<std::uint64_t>(kept);
    }
    if (x.e_ + 63 > kMaxExponent) return Infinity();
    return x;
  }

  std::uint64_t m_ = 0;  // significand: top bit set, or 0 for zero
  int e_ = 0;            // value = m_ * 2^e_
  bool infinite_ = false;
};

}  // namespace kelvora
