#include "raster/sphere_position.h"

#include <climits>

namespace kelvora {

int SphereCoord(float n) {
  const double r = RoundHalfEven(static_cast<double>(n) * 255 + 255);
  // NaN or a value beyond int gives INT_MIN, as the processor's conversion
  // does; the handlers' range tests then reject it.
  if (!(r >= INT_MIN && r <= INT_MAX)) return INT_MIN;
  return static_cast<int>(r);
}

}  // namespace kelvora
