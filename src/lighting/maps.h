// The two sphere maps baked from the LightTable: the LightMap (diffuse,
// ambient and specular colour of every normal direction) and the EnvMap
// (a bright disc around each light with a linear fall-off).
//
// Texel (row r, column c) stands for the map position x = c - 256,
// y = r - 256, that is the normal whose x and y components are x/256 and
// y/256. Lights are combined by the channel-wise maximum of their colours.
#pragma once

namespace kelvora {

// Fills the whole LightMap (top bytes 0). Expects normalised lights.
void BuildLightMap();

// Fills the whole EnvMap (top bytes 255). Expects normalised lights.
void BuildEnvMap();

// The same maps computed one texel at a time straight from the rule
// (ShadeLight per light and texel); the fast builds must match them.
void BuildLightMapReference();
void BuildEnvMapReference();

}  // namespace kelvora
