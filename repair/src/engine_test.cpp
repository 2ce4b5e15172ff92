// Engine pieces that need the model library but no GPU: device choice, the
// load-progress value and the refusals that come before any device is used.
#include "engine.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using protocol::FailureKind;
using protocol::GpuDevice;

// The first row puts the integrated GPU ahead of the discrete one and still expects 2; with two
// discrete GPUs the earlier one wins.
TEST(Engine, DiscreteGpuIsPreferred) {
  const GpuDevice integrated{1, "Vulkan0", "Intel Arc", 1, true};
  const GpuDevice discrete{2, "Vulkan1", "Radeon", 2, false};
  const GpuDevice second_discrete{3, "Vulkan2", "GeForce", 3, false};
  struct Case {
    std::vector<GpuDevice> devices;
    std::optional<std::uint64_t> chosen;
  } cases[] = {
      {{integrated, discrete}, 2},
      {{discrete, integrated}, 2},
      {{discrete, second_discrete}, 2},
      {{integrated}, 1},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto chosen = engine::choose_device(c.devices);
    // Comparing optionals lets the empty list be checked in the same way as the rows with a
    // device.
    EXPECT_EQ(chosen ? std::optional(chosen->index) : std::nullopt, c.chosen);
  }
}

// 0.9999 must give 999, which shows truncation; negative and NaN inputs give 0, and huge or
// infinite ones the 32-bit maximum.
TEST(Engine, ProgressIsKeptInThousandths) {
  struct Case {
    float fraction;
    std::uint32_t value;
  } cases[] = {
      {0.0f, 0}, {0.5f, 500}, {0.9999f, 999}, {1.0f, 1000}, {-0.5f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0}, {1e10f, 4294967295u},
      {std::numeric_limits<float>::infinity(), 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::progress_value(c.fraction), c.value) << c.fraction;
}

TEST(Engine, RefusalsBeforeAnyDevice) {
  engine::Engine engine;
  int beats = 0;
  auto beat = [&] { ++beats; };
  // Without a back-end, load would answer Unavailable for each path and the cases below would
  // prove nothing.
  ASSERT_NE(engine::backend(), nullptr) << "the CPU back-end should load from the stage";

  // Only the CPU back-end here: no GPU in the device list.
  auto devices = engine.handle({1, protocol::op::Devices{}}, beat);
  ASSERT_TRUE(devices.has_value());
  EXPECT_TRUE(std::get<protocol::answer::Devices>(*devices).devices.empty());

  // The rows follow the order of the checks in load. A lone 0xE9 byte is not UTF-8, /tmp exists
  // but is a directory, and /proc/self/exe leads to a regular file, so it gets as far as the
  // device choice.
  struct Case {
    std::string path;
    FailureKind kind;
    std::string detail;
  } cases[] = {
      {"/models/caf\xe9.gguf", FailureKind::ModelLoadFailed, "the repair model path is not valid UTF-8"},
      {"/nonexistent/m.gguf", FailureKind::ModelLoadFailed, "the repair model file is missing: /nonexistent/m.gguf"},
      {"/tmp", FailureKind::ModelLoadFailed, "the repair model file is missing: /tmp"},
      {"/proc/self/exe", FailureKind::Unavailable, "no GPU found"},
  };
  for (const auto& c : cases) {
    auto loaded = engine.load(c.path, beat);
    ASSERT_FALSE(loaded.has_value()) << c.path;
    EXPECT_EQ(loaded.error(), (protocol::Failure{c.kind, c.detail})) << c.path;
    // complete fails inside its own load call, before the texts are used, so the kind must match.
    auto completed = engine.complete(c.path, "s", "u", beat);
    ASSERT_FALSE(completed.has_value());
    EXPECT_EQ(completed.error().kind, c.kind);
  }
  // Heartbeats start in load_with_progress, which is reached after a device has been chosen.
  EXPECT_EQ(beats, 0);
}

}  // namespace
