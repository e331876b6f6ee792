// Keeps the editor's globals (nodes, profile, flag, LineTarget) across a
// test and starts each test from the initial nodes and a cleared panel.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "core/state.h"
#include "editor/editor_panel.h"
#include "raster/simple_line.h"

namespace kelvora {

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::copy(std::begin(ControlNodes), std::end(ControlNodes), controls_);
    std::copy(std::begin(AxisNodes), std::end(AxisNodes), axis_);
    std::copy(std::begin(ProfilePoints), std::end(ProfilePoints), profile_);
    count_ = ProfilePointCount;
    changed_ = ProfileChanged;
    target_ = LineTarget;
    std::copy(std::begin(kInitialControls), std::end(kInitialControls), ControlNodes);
    std::copy(std::begin(kInitialAxis), std::end(kInitialAxis), AxisNodes);
    std::fill(std::begin(EditorPanel), std::end(EditorPanel), Pixel{0});
    ProfileChanged = 0;
    ProfilePointCount = 0;
  }
  void TearDown() override {
    std::copy(std::begin(controls_), std::end(controls_), ControlNodes);
    std::copy(std::begin(axis_), std::end(axis_), AxisNodes);
    std::copy(std::begin(profile_), std::end(profile_), ProfilePoints);
    ProfilePointCount = count_;
    ProfileChanged = changed_;
    LineTarget = target_;
  }

  static Pixel PanelAt(int x, int y) { return EditorPanel[y * kPanelSize + x]; }
  static int IdAt(int x, int y) { return static_cast<int>(PanelAt(x, y) >> 24); }

  // The panel redrawn with ProfileChanged set, so that the profile is stored.
  static void DrawAndStore() {
    ProfileChanged = 1;
    DrawEditorPanel();
  }

  static constexpr ControlNode kInitialControls[4] = {{10, 20}, {40, 320}, {150, 90}, {170, 220}};
  static constexpr ControlNode kInitialAxis[2] = {{100, 100}, {30, 30}};

 private:
  ControlNode controls_[4]{};
  ControlNode axis_[2]{};
  Vector profile_[kCurveSamples]{};
  std::uint32_t count_ = 0;
  std::uint8_t changed_ = 0;
  LineTargetSettings target_{};
};

}  // namespace kelvora
