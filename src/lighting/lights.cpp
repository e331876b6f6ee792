/*
 * Draws and normalises the lights in LightTable and prepares their shading constants.
 * RandomInRange supplies every random number and advances the shared RandomState, so the order of
 * the draws shapes the result. Freshly drawn directions need NormaliseLights before use as unit
 * vectors.
 */
#include "lighting/lights.h"

#include "mesh/normals.h"
#include "platform/platform.h"

namespace kelvora {

namespace {

inline constexpr std::uint16_t kRandomIncrement = 0x9248;

// Only the low byte of a weight draw is kept (the draws never exceed 254).
std::int16_t WeightDraw(std::int16_t low, std::int16_t high) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(RandomInRange(low, high)));
}

}  // namespace

void NormaliseLights() {
  for (Light& light : LightTable) VecNormalise(light.direction);
}

std::int16_t RandomInRange(std::int16_t low, std::int16_t high) {
  // From state 0 the sum is 0x9248, rotated to 0x1249 (4681); for the range 0 to 800 that gives
  // 800 * 4681 >> 16 = 57.
  const auto advanced = static_cast<std::uint16_t>(RandomState + kRandomIncrement);
  RandomState = static_cast<std::uint16_t>((advanced >> 3) | (advanced << 13));
  const auto span = static_cast<std::uint16_t>(high - low);
  const auto scaled = static_cast<std::uint16_t>((std::uint32_t{span} * RandomState) >> 16);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low + scaled));
}

// Leaves `shininess` alone, so each light keeps its exponent.
void RandomiseLights() {
  RandomState = platform::Platform::TimeStampLow16();
  for (Light& light : LightTable) {
    light.direction.x = static_cast<float>((RandomInRange(0, 800) - 400) / 400.0);
    light.direction.y = static_cast<float>((RandomInRange(0, 800) - 400) / 400.0);
    light.direction.z = static_cast<float>(-(RandomInRange(0, 1000) / 500.0));  // a 0 draw gives -0
    for (int k = 0; k < 4; ++k) light.specular[k] = WeightDraw(220, 255);
    // Each draw is bounded by the weight before it, which keeps ambient below diffuse and diffuse
    // below specular, all positive.
    for (int k = 0; k < 3; ++k) light.diffuse[k] = WeightDraw(100, light.specular[k]);
    for (int k = 0; k < 3; ++k) light.ambient[k] = WeightDraw(1, light.diffuse[k]);
  }
}

ShadeTerms MakeShadeTerms(const Light& light) {
  ShadeTerms t{};
  for (int k = 0; k < 3; ++k) {
    t.specular[k] = light.specular[k];
    t.diffuse[k] = light.diffuse[k];
    t.ambient[k] = light.ambient[k];
    t.sum[k] = static_cast<std::int16_t>(light.diffuse[k] + light.ambient[k] + light.specular[k]);
  }
  t.exponent64 = light.shininess == kShininess64;
  return t;
}

std::uint32_t ShadeLight(const Light& light, double d) { return Shade(MakeShadeTerms(light), d); }

}  // namespace kelvora
