// Where a view normal falls on a 512 x 512 sphere map (the LightMap or the
// EnvMap), for the handlers that colour or texture faces by their normals.
#pragma once

#include "core/numeric.h"
#include "core/state.h"
#include "pipeline/frame.h"

namespace kelvora {

struct MapPosition {
  int u, v;  // column and row
};

// True when both are columns / rows of the map. A unit normal always lies
// on the map (0 to 510); only a normal that is not finite or much longer
// than unit falls outside, and its face is then not drawn.
inline bool OnMap(int u, int v) { return u >= 0 && u < kMapSize && v >= 0 && v < kMapSize; }

// SphereCoords of one normal.
inline bool NormalPosition(const Vector& n, MapPosition& p) {
  p = {SphereCoord(n.x), SphereCoord(n.y)};
  return OnMap(p.u, p.v);
}

// SphereCoords of the mean of three normals (not renormalised); sum,
// quotient and product in double, rounded once, ties to even.
inline bool MeanNormalPosition(const Vector& a, const Vector& b, const Vector& c, MapPosition& p) {
  const double mx = (static_cast<double>(a.x) + b.x + c.x) / 3 * 255 + 255;
  const double my = (static_cast<double>(a.y) + b.y + c.y) / 3 * 255 + 255;
  if (!(mx > -1 && mx < kMapSize && my > -1 && my < kMapSize)) return false;
  p = {static_cast<int>(RoundHalfEven(mx)), static_cast<int>(RoundHalfEven(my))};
  return OnMap(p.u, p.v);
}

inline int MapIndex(const MapPosition& p) { return p.v * kMapSize + p.u; }

}  // namespace kelvora
