// The trail pass: every pixel of rows 1 to 671 becomes the rounding mean of
// the means of its vertical and its four-apart horizontal neighbours, less
// one, byte by byte. The pass runs in place in increasing pixel order, so
// the pixel above and the one four to the left already hold their new
// values when a pixel is processed.
#include "core/simd.h"

#include <cstring>

#include "pipeline/frame.h"

namespace kelvora {

namespace {

inline constexpr int kTrailFirst = kFrameWidth;  // row 1
inline constexpr int kTrailEndRow = 672;         // cleared, not faded
inline constexpr int kTrailEnd = kTrailEndRow * kFrameWidth;
inline constexpr int kTrailStep = 4;             // pixels between horizontal neighbours
static_assert((kTrailEnd - kTrailFirst) % 4 == 0 && kFrameWidth % 4 == 0);

inline unsigned Avg(unsigned a, unsigned b) { return (a + b + 1) >> 1; }

void ClearRow(int row) { std::memset(&FrameBuffer[row * kFrameWidth], 0, kFrameWidth * sizeof(Pixel)); }

}  // namespace

void TrailPassReference() {
  ClearRow(0);
  auto* bytes = reinterpret_cast<std::uint8_t*>(FrameBuffer);
  constexpr int kRow = kFrameWidth * 4, kLeft = kTrailStep * 4;  // in bytes
  for (int p = kTrailFirst; p < kTrailEnd; ++p) {
    for (int k = 0; k < 4; ++k) {
      std::uint8_t* b = bytes + p * 4 + k;
      const unsigned mean = Avg(Avg(b[kRow], b[-kRow]), Avg(b[-kLeft], b[kLeft]));
      *b = static_cast<std::uint8_t>(mean > 0 ? mean - 1 : 0);
    }
  }
  ClearRow(kTrailEndRow);
}

// Four pixels per step. The step covering p..p+3 takes its left operand,
// p-4..p-1, from the previous step's result; its upper row is already new
// in memory, its lower row and its right operand p+4..p+7 are still old.
void TrailPass() {
  ClearRow(0);
  auto* frame = reinterpret_cast<__m128i*>(FrameBuffer);
  constexpr int kRow = kFrameWidth / 4;  // in 4-pixel groups
  const __m128i one = _mm_set1_epi8(1);
  __m128i left = _mm_load_si128(frame + kTrailFirst / 4 - 1);  // end of row 0: black
  for (int g = kTrailFirst / 4; g < kTrailEnd / 4; ++g) {
    const __m128i vertical = _mm_avg_epu8(_mm_load_si128(frame + g + kRow), _mm_load_si128(frame + g - kRow));
    const __m128i horizontal = _mm_avg_epu8(left, _mm_load_si128(frame + g + 1));
    left = _mm_subs_epu8(_mm_avg_epu8(vertical, horizontal), one);
    _mm_store_si128(frame + g, left);
  }
  ClearRow(kTrailEndRow);
}

}  // namespace kelvora
