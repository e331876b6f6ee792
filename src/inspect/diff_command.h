// kelvora --diff A B [--png OUT]: compares two RAW dumps or two PNGs and
// says how they differ.
#pragma once

#include <ostream>
#include <string>

namespace kelvora {

inline constexpr int kDiffIdentical = 0;
inline constexpr int kDiffDiffer = 1;
inline constexpr int kDiffTrouble = 2;  // unreadable, or not comparable

// Compares `a` with `b`: RAW words whole (all four bytes), PNGs in RGB.
// Writes the findings on `out`, a reason on `err`; with `pngOut` not
// empty, also the difference view of a against b as PNG there (a write
// failure is trouble, and nothing is written on `out`). Returns one of the
// exit statuses above.
int RunDiff(const std::string& a, const std::string& b, const std::string& pngOut, std::ostream& out,
            std::ostream& err);

}  // namespace kelvora
