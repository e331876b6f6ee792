/*
 * Runs the lighting builds in sequence, normalising the lights first because both map builds
 * expect unit directions.
 */
#include "lighting/setup.h"

#include "lighting/lights.h"
#include "lighting/maps.h"
#include "lighting/textures.h"

namespace kelvora {

void PrepareLighting() {
  NormaliseLights();
  BuildEnvMap();
  BuildLightMap();
  MakeBumpMap();
  MakeTexCoords();
  MakeStripeTexture();
}

void NewLights() {
  RandomiseLights();
  NormaliseLights();
  BuildLightMap();
  BuildEnvMap();
}

}  // namespace kelvora
