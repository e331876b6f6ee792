// The lighting builds in the order start-up and the Tab key run them.
#pragma once

namespace kelvora {

// Start-up, after the Mesh has its normals: NormaliseLights, BuildEnvMap,
// BuildLightMap, MakeBumpMap, MakeTexCoords, MakeStripeTexture.
void PrepareLighting();

// Tab: RandomiseLights, NormaliseLights, BuildLightMap, BuildEnvMap.
void NewLights();

}  // namespace kelvora
