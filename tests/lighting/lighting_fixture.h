// Saves and restores the lighting globals a test changes (tests share one
// binary, and the maps are read by others).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "core/state.h"
#include "lighting/lights.h"
#include "raster/simple_line.h"

namespace kelvora::test {

// Copies the globals into members before each test and back after it, and starts the test from
// kInitialLights rather than from whatever lights were set. A derived fixture with its own SetUp
// must call this one first, or TearDown writes back values that were never saved. The big copies
// are static, shared by all tests of the fixture, which works because tests in one process run one
// after another.
class LightingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::copy(std::begin(LightTable), std::end(LightTable), lights_);
    randomState_ = RandomState;
    lineTarget_ = LineTarget;
    projection_ = TexCoordProjection;
    bumpSource_ = BumpSource;
    vertexCount_ = VertexCount;
    std::copy(std::begin(LightMap), std::end(LightMap), lightMap_);
    std::copy(std::begin(EnvMap), std::end(EnvMap), envMap_);
    std::copy(std::begin(SurfaceTexture), std::end(SurfaceTexture), texture_);
    std::copy(std::begin(BumpMap), std::end(BumpMap), bumps_);
    std::copy(std::begin(TexCoords), std::end(TexCoords), texCoords_);
    std::copy(std::begin(MeshVertices), std::end(MeshVertices), vertices_);
    std::copy(std::begin(kInitialLights), std::end(kInitialLights), LightTable);
  }
  void TearDown() override {
    std::copy(std::begin(lights_), std::end(lights_), LightTable);
    RandomState = randomState_;
    LineTarget = lineTarget_;
    TexCoordProjection = projection_;
    BumpSource = bumpSource_;
    VertexCount = vertexCount_;
    std::copy(std::begin(lightMap_), std::end(lightMap_), LightMap);
    std::copy(std::begin(envMap_), std::end(envMap_), EnvMap);
    std::copy(std::begin(texture_), std::end(texture_), SurfaceTexture);
    // BumpMap is written through the range that Write() gives, unlike the plain arrays around it.
    std::copy(std::begin(bumps_), std::end(bumps_), BumpMap.Write().begin());
    std::copy(std::begin(texCoords_), std::end(texCoords_), TexCoords);
    std::copy(std::begin(vertices_), std::end(vertices_), MeshVertices);
  }

  static Pixel Texel(const Pixel* map, int row, int column) { return map[row * kMapSize + column]; }
  // Channel 0 is the lowest byte. Each argument must be at most 255, or it spills into the next
  // channel.
  static Pixel Channels(unsigned c0, unsigned c1, unsigned c2) { return c0 | c1 << 8 | c2 << 16; }

 private:
  Light lights_[kLightCount];
  std::uint16_t randomState_ = 0;
  LineTargetSettings lineTarget_{};
  std::uint8_t projection_ = 0, bumpSource_ = 0;
  std::uint16_t vertexCount_ = 0;
  static inline Pixel lightMap_[kMapTexels], envMap_[kMapTexels], texture_[kMapTexels];
  static inline std::uint8_t bumps_[kMapTexels];
  static inline TexCoord texCoords_[kMaxVertices];
  // The copies run over whole globals, so this needs room for every element of MeshVertices, one
  // more than kMaxVertices.
  static inline MeshVertex vertices_[kMaxVertices + 1];
};

}  // namespace kelvora::test
