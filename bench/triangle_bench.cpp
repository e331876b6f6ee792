// Micro-benchmarks of the filled-triangle spans: each four-lane span
// against its one-pixel reference on the same prepared spans, every pixel
// passing its depth test; and whole frames of RenderModes 1, 2, 3, 5 and
// 10 on the bench meshes (median per frame over the revolution, reported
// as the median_ms counter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_meshes.h"
#include "core/numeric.h"
#include "core/state.h"
#include "pipeline/frame.h"
#include "raster/flat_triangle.h"
#include "raster/float_depth_triangle.h"
#include "raster/gouraud_triangle.h"
#include "raster/sphere_position.h"
#include "raster/texture_triangle.h"
#include "raster/triangle_scheme.h"

namespace kelvora::bench {

namespace {

// ---- Spans -----------------------------------------------------------------

// Three span sets. Arg 0: the rows of one frame of the bench torus (frame
// 0, RenderMode 2 and 5 attributes), in the order the frame draws them,
// each pass starting from a cleared DepthBuffer, so that widths, positions
// and the share of pixels passing the depth test are the frame's own.
// Arg 16 and 160: random spans of widths 1 to 16 and 1 to 160 on the top
// 32 rows in runs like a triangle's rows (see MakeRandomSpans), every
// pixel passing (each pass lies nearer than the last).
struct SpanShape {
  std::int16_t y, xa, xb;
  std::int32_t za, zb;  // 24.8, before the per-pass offset
  std::int16_t ca[3], cb[3];
  std::int32_t ua, va, ub, vb;  // 8.8
};

inline constexpr int kSpanRows = 32;
inline constexpr int kFrameSpans = 0;

// Spans clustered as a triangle's rows are: runs of 4 to 16 consecutive
// rows, each row's ends moving by at most a pixel from the row above
// (widths 1 to maxWidth), the runs placed at random on the top 32 rows.
// The texture is laid on at about one texel a pixel: u advances one texel
// a pixel along the row, v up to an eighth of that, and one texel row a
// screen row.
std::vector<SpanShape> MakeRandomSpans(int maxWidth) {
  std::mt19937 rng(4242);
  auto in = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<SpanShape> spans;
  while (spans.size() < 1024) {
    const int rows = in(4, 16);
    const int top = in(0, kSpanRows - rows);
    int left = in(0, kFrameWidth - 1 - maxWidth);
    int width = in(1, maxWidth);
    const int u0 = in(0, 280 * 256), v0 = in(0, 300 * 256);
    const int za = in(0, 255 * 256), zb = in(0, 255 * 256);
    const int slant = in(-32, 32);  // v advance per texel of u, in 1/256
    for (int r = 0; r < rows; ++r) {
      SpanShape s{};
      s.y = static_cast<std::int16_t>(top + r);
      s.xa = static_cast<std::int16_t>(left);
      s.xb = static_cast<std::int16_t>(left + width);
      s.za = za;
      s.zb = zb;
      for (int k = 0; k < 3; ++k) {
        s.ca[k] = static_cast<std::int16_t>(in(0, 255));
        s.cb[k] = static_cast<std::int16_t>(in(0, 255));
      }
      s.ua = u0 + (left % 64) * 256;
      s.va = v0 + r * 256;
      s.ub = s.ua + width * 256;
      s.vb = std::clamp(s.va + width * slant, 0, 511 * 256);
      spans.push_back(s);
      left = std::clamp(left + in(-1, 1), 0, kFrameWidth - 1 - maxWidth);
      width = std::clamp(width + in(-1, 1), 1, maxWidth);
    }
  }
  return spans;
}

// The frame's rows, recorded by walking its faces through the shared
// triangle scheme with the attributes modes 2 and 5 give them.
std::vector<SpanShape> RecordedSpans;

void RecordFace(const FaceContext& face) {
  using Colours = FixedAttributes<4>;  // depth, channels 0, 1, 2
  using Coords = FixedAttributes<3>;   // depth, u, v
  SchemeVertex<Colours> cv[3];
  SchemeVertex<Coords> tv[3];
  for (int i = 0; i < 3; ++i) {
    const FaceCorner& c = face.corner[i];
    const Vector& n = ViewNormals[c.vertex];
    const int u = SphereCoord(n.x), v = SphereCoord(n.y);
    const Pixel colour = u >= 0 && u < kMapSize && v >= 0 && v < kMapSize ? LightMap[v * kMapSize + u] : 0;
    cv[i] = {c.x, c.y, {{c.z, static_cast<std::int16_t>(colour & 0xFF), static_cast<std::int16_t>((colour >> 8) & 0xFF),
                         static_cast<std::int16_t>((colour >> 16) & 0xFF)}}};
    tv[i] = {c.x, c.y, {{c.z, static_cast<std::int16_t>(TexCoords[c.vertex].u),
                         static_cast<std::int16_t>(TexCoords[c.vertex].v)}}};
  }
  const std::size_t first = RecordedSpans.size();
  WalkTriangle(cv[0], cv[1], cv[2], RowBand{},
               [](std::int32_t y, std::int16_t xa, const Colours::Value& qa, std::int16_t xb,
                  const Colours::Value& qb) {
                 SpanShape s{static_cast<std::int16_t>(y), xa, xb, qa.Lane(0), qb.Lane(0), {}, {}, 0, 0, 0, 0};
                 for (int k = 0; k < 3; ++k) {
                   s.ca[k] = static_cast<std::int16_t>(FloorFixed8(qa.Lane(k + 1)));
                   s.cb[k] = static_cast<std::int16_t>(FloorFixed8(qb.Lane(k + 1)));
                 }
                 RecordedSpans.push_back(s);
               });
  std::size_t i = first;
  WalkTriangle(tv[0], tv[1], tv[2], RowBand{},
               [&i](std::int32_t, std::int16_t, const Coords::Value& qa, std::int16_t, const Coords::Value& qb) {
                 SpanShape& s = RecordedSpans[i++];
                 s.ua = qa.Lane(1);
                 s.va = qa.Lane(2);
                 s.ub = qb.Lane(1);
                 s.vb = qb.Lane(2);
               });
}

const std::vector<SpanShape>& FrameSpans() {
  std::string why;
  if (RecordedSpans.empty() && LoadBenchMesh("torus8000.asc", why)) {
    const ModeHandler saved = ModeHandlers[2];
    const int savedMode = RenderMode;
    ModeHandlers[2] = RecordFace;
    RenderMode = 2;
    FrameCounter = 0;
    RenderFrame();
    ModeHandlers[2] = saved;
    RenderMode = savedMode;
  }
  return RecordedSpans;
}

const std::vector<SpanShape>& Spans(int set) {
  static const std::vector<SpanShape> short16 = MakeRandomSpans(16), long160 = MakeRandomSpans(160);
  return set == kFrameSpans ? FrameSpans() : set <= 16 ? short16 : long160;
}

// The pixels a set draws (or tests), clipped to the screen.
std::int64_t Pixels(const std::vector<SpanShape>& spans) {
  std::int64_t n = 0;
  for (const SpanShape& s : spans) {
    SpanCut cut;
    if (CutSpan(s.y, s.xa, s.xb, cut)) n += cut.right - cut.left;
  }
  return n;
}

// Random sets: each pass lies nearer than the last, so every pixel passes
// the test; after kPasses passes the depths start over.
inline constexpr int kPasses = 4096;
inline constexpr std::int32_t kPassDepth = 256 * 256;

template <class Draw>
void IntegerSpanBench(benchmark::State& state, Draw draw) {
  const int set = static_cast<int>(state.range(0));
  const std::vector<SpanShape>& spans = Spans(set);
  if (spans.empty()) {
    std::string why;
    state.SkipWithError(
        (LoadBenchMesh("torus8000.asc", why) ? "no spans on torus8000.asc" : MissingMeshText("torus8000.asc", why))
            .c_str());
    return;
  }
  int pass = 0;
  for (auto _ : state) {
    std::int32_t offset = 0;
    if (set == kFrameSpans) {
      state.PauseTiming();
      std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), kDepthClearInt);
      state.ResumeTiming();
    } else {
      if (pass == 0) std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), kDepthClearInt);
      offset = (kPasses - pass) * kPassDepth;
      pass = (pass + 1) % kPasses;
    }
    for (const SpanShape& s : spans) draw(s, offset);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Pixels(spans));
}

template <auto Span>
void FlatBench(benchmark::State& state) {
  IntegerSpanBench(state, [](const SpanShape& s, std::int32_t offset) {
    Span(s.y, s.xa, s.xb, s.za + offset, s.zb + offset, 0x00336699);
  });
}

template <auto Span>
void GouraudBench(benchmark::State& state) {
  IntegerSpanBench(state, [](const SpanShape& s, std::int32_t offset) {
    Span(s.y, GouraudEnd{s.xa, s.za + offset, {s.ca[0], s.ca[1], s.ca[2]}},
         GouraudEnd{s.xb, s.zb + offset, {s.cb[0], s.cb[1], s.cb[2]}});
  });
}

template <auto Span>
void TextureBench(benchmark::State& state) {
  IntegerSpanBench(state, [](const SpanShape& s, std::int32_t offset) {
    Span(s.y, TextureEnd{s.xa, s.ua, s.va, s.za + offset}, TextureEnd{s.xb, s.ub, s.vb, s.zb + offset},
         SurfaceTexture);
  });
}

template <auto Span>
void FloatDepthBench(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const std::vector<SpanShape>& spans = Spans(set);
  if (spans.empty()) {
    std::string why;
    state.SkipWithError(
        (LoadBenchMesh("torus8000.asc", why) ? "no spans on torus8000.asc" : MissingMeshText("torus8000.asc", why))
            .c_str());
    return;
  }
  const float clear = 1.0e7f;
  // The frame set's depths as integer depths, the random sets' in 0 to 1.
  const float scale = set == kFrameSpans ? 1.0f / 256.0f : 1.0f / 65536.0f;
  int pass = 0;
  for (auto _ : state) {
    // The frame set from the clear value each pass; the random sets 4
    // nearer each pass (whole numbers below 2^24 are exact).
    float offset = 0;
    if (set == kFrameSpans) {
      state.PauseTiming();
      std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), DepthBits(clear));
      state.ResumeTiming();
    } else {
      if (pass == 0) std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), DepthBits(clear));
      offset = static_cast<float>(4 * (kPasses - pass)) * 256.0f;
      pass = (pass + 1) % kPasses;
    }
    for (const SpanShape& s : spans) {
      Span(s.y, s.xa, s.xb, offset + static_cast<float>(s.za) * scale, offset + static_cast<float>(s.zb) * scale,
           0x00336699);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Pixels(spans));
}

void BM_FlatSpan(benchmark::State& state) { FlatBench<FlatSpan>(state); }
void BM_FlatSpanReference(benchmark::State& state) { FlatBench<FlatSpanReference>(state); }
void BM_GouraudSpan(benchmark::State& state) { GouraudBench<GouraudSpan>(state); }
void BM_GouraudSpanReference(benchmark::State& state) { GouraudBench<GouraudSpanReference>(state); }
void BM_TextureSpan(benchmark::State& state) { TextureBench<TextureSpan>(state); }
void BM_TextureSpanReference(benchmark::State& state) { TextureBench<TextureSpanReference>(state); }
void BM_FloatDepthSpan(benchmark::State& state) { FloatDepthBench<FloatDepthSpan>(state); }
void BM_FloatDepthSpanReference(benchmark::State& state) { FloatDepthBench<FloatDepthSpanReference>(state); }
BENCHMARK(BM_FlatSpan)->Arg(kFrameSpans)->Arg(16)->Arg(160);
BENCHMARK(BM_FlatSpanReference)->Arg(kFrameSpans)->Arg(16)->Arg(160);
BENCHMARK(BM_GouraudSpan)->Arg(kFrameSpans)->Arg(16)->Arg(160);
BENCHMARK(BM_GouraudSpanReference)->Arg(kFrameSpans)->Arg(16)->Arg(160);
BENCHMARK(BM_TextureSpan)->Arg(kFrameSpans)->Arg(16)->Arg(160);
BENCHMARK(BM_TextureSpanReference)->Arg(kFrameSpans)->Arg(16)->Arg(160);
BENCHMARK(BM_FloatDepthSpan)->Arg(kFrameSpans)->Arg(16)->Arg(160);
BENCHMARK(BM_FloatDepthSpanReference)->Arg(kFrameSpans)->Arg(16)->Arg(160);

// ---- Whole frames on the bench meshes ---------------------------------------

[[maybe_unused]] const bool registered =
    (RegisterFrameBenches("BM_TriangleFrame", {
                                          {1, "Flat", FlatShadingFace},
                                          {2, "Gouraud", GouraudShadingFace},
                                          {3, "EnvMap", EnvMapFace},
                                          {5, "Texture", TextureMapFace},
                                          {10, "FloatDepth", FloatShadingFace}}),
     true);

}  // namespace

}  // namespace kelvora::bench
