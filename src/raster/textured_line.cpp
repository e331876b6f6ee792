#include "raster/textured_line.h"

#include "core/simd.h"

#include "core/numeric.h"
#include "raster/fixed_point.h"
#include "raster/sphere_position.h"

namespace kelvora {

namespace {

inline constexpr std::int32_t kLastTexel = kMapSize - 1;

inline bool InTexture(const TexturedLineEnd& e) { return e.u <= kLastTexel && e.v <= kLastTexel; }

}  // namespace

void TexturedLineRunReference(const LineWalk& walk, const TexturedLineGroup& start,
                              const TexturedLineGroup& step, const Pixel* texture) {
  for (std::int32_t k = 0; k < walk.count; ++k) {
    const std::int32_t x = FloorFixed8(walk.x + k * walk.sx);
    const std::int32_t y = FloorFixed8(walk.y + k * walk.sy);
    const std::int32_t z = start.z + k * step.z;
    const std::size_t i = static_cast<std::size_t>(y * kFrameWidth + x);
    if (z < DepthBuffer[i]) {
      DepthBuffer[i] = z;
      const std::int32_t u = FloorFixed8(start.u + k * step.u);
      const std::int32_t v = FloorFixed8(start.v + k * step.v);
      FrameBuffer[i] = texture[v * kMapSize + u];
    }
  }
}

void TexturedLineRun(const LineWalk& walk, const TexturedLineGroup& start, const TexturedLineGroup& step,
                     const Pixel* texture) {
  // Lanes: u, v, x, y (8.8). Shifted to integers and packed to 16 bits
  // (all of them lie in 0..1199), one multiply-add of the pairs gives the
  // texel index v * 512 + u and the pixel index y * 1200 + x. The depth
  // test has no branch: the entry keeps the smaller depth and the pixel is
  // chosen by the test's mask, so the texel is fetched for every pixel.
  __m128i pos = _mm_setr_epi32(start.u, start.v, walk.x, walk.y);
  const __m128i delta = _mm_setr_epi32(step.u, step.v, walk.sx, walk.sy);
  const __m128i strides = _mm_setr_epi16(1, kMapSize, 1, kFrameWidth, 1, kMapSize, 1, kFrameWidth);
  std::int32_t z = start.z;
  const std::int32_t dz = step.z, count = walk.count;
  for (std::int32_t k = 0; k < count; ++k) {
    const __m128i words = _mm_srai_epi32(pos, kFrac8Bits);
    const __m128i index = _mm_madd_epi16(_mm_packs_epi32(words, words), strides);
    // Both indices are non-negative: widened without sign extension.
    const auto t = static_cast<std::uint32_t>(_mm_cvtsi128_si32(index));
    const auto i = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(index, 4)));
    const std::int32_t oldDepth = DepthBuffer[i];
    const __m128i pass = _mm_cmplt_epi32(_mm_cvtsi32_si128(z), _mm_cvtsi32_si128(oldDepth));
    const __m128i oldPixel = _mm_cvtsi32_si128(static_cast<std::int32_t>(FrameBuffer[i]));
    const __m128i texel = _mm_cvtsi32_si128(static_cast<std::int32_t>(texture[t]));
    const __m128i out = _mm_or_si128(_mm_and_si128(pass, texel), _mm_andnot_si128(pass, oldPixel));
    DepthBuffer[i] = z < oldDepth ? z : oldDepth;
    FrameBuffer[i] = static_cast<Pixel>(_mm_cvtsi128_si32(out));
    pos = _mm_add_epi32(pos, delta);
    z += dz;
  }
}

void TexturedLine(const TexturedLineEnd& a, const TexturedLineEnd& b, const Pixel* texture, const RowBand& band) {
  if (!InTexture(a) || !InTexture(b)) return;
  LineWalk walk;
  const int p = SetUpLineWalk(a.x, a.y, b.x, b.y, walk);
  if (walk.count == 0) return;
  const TexturedLineEnd& s = p ? b : a;
  const TexturedLineEnd& f = p ? a : b;
  const std::int32_t n = walk.count;
  const TexturedLineGroup step{Slope8(Diff16(f.z, s.z), n), Slope8(f.u - s.u, n), Slope8(f.v - s.v, n)};
  const std::int32_t k = ClipLineWalk(walk, band);
  if (walk.count == 0) return;
  const TexturedLineGroup start{ToFixed8(s.z) + k * step.z, ToFixed8(s.u) + k * step.u, ToFixed8(s.v) + k * step.v};
  (UseReferenceSpans ? TexturedLineRunReference : TexturedLineRun)(walk, start, step, texture);
}

void EnvMapLineFace(const FaceContext& face) {
  TexturedLineEnd ends[2];
  for (int e = 0; e < 2; ++e) {
    const FaceCorner& c = face.corner[e];
    MapPosition at;
    if (!NormalPosition(ViewNormals[c.vertex], at)) return;  // a normal off the map
    ends[e] = TexturedLineEnd{c.x, c.y, c.z, static_cast<std::uint16_t>(at.u), static_cast<std::uint16_t>(at.v)};
  }
  TexturedLine(ends[0], ends[1], EnvMap, face.band);
}

void TextureLineFace(const FaceContext& face) {
  TexturedLineEnd ends[2];
  for (int e = 0; e < 2; ++e) {
    const FaceCorner& c = face.corner[e];
    const TexCoord& t = TexCoords[c.vertex];
    ends[e] = TexturedLineEnd{c.x, c.y, c.z, t.u, t.v};
  }
  TexturedLine(ends[0], ends[1], SurfaceTexture, face.band);
}

}  // namespace kelvora
