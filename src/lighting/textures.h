// The inputs of the textured modes: the SurfaceTexture (stripes or a
// wireframe drawing of the built-in object), the TexCoords (planar or
// spherical projection of the vertices) and the BumpMap (smoothed noise or
// smoothed texture brightness).
#pragma once

#include "core/state.h"

namespace kelvora {

inline constexpr Pixel kStripeWhite = 0xFFFFFFFFu;
inline constexpr Pixel kStripeRed = 0x00FF0000u;
inline constexpr Pixel kWireframeBackground = 0x00FFFFFFu;

// Vertical stripes 16 texels wide: white where column / 16 is even, red
// where it is odd.
void MakeStripeTexture();

// A front view of the built-in object (fitted to the unit box on a private
// copy, scaled by 100 about texel (256, 256)) drawn with SimpleLine on
// white. The Mesh and the LineTarget are left as they were.
void MakeWireframeTexture();

// TexCoords[0 .. VertexCount) from the MeshVertices by TexCoordProjection:
// planar (x, y) * 256 + 256, or spherical from the longitude atan2(x, z)
// and atan2(y, |v|).
void MakeTexCoords();

// The BumpMap by BumpSource: noise drawn from RandomInRange(0, 255), or the
// mean of the three channels of each SurfaceTexture texel; then four
// in-place smoothing passes.
void MakeBumpMap();

// The heights before smoothing (the first step of MakeBumpMap).
void FillBumpHeights();

// One in-place pass: each height becomes the truncated mean of its four
// neighbours, taken in the linear index modulo 512 * 512.
void SmoothBumpMap();

}  // namespace kelvora
