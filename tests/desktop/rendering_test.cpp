// Web views composite through GL only on a GPU; through a software rasterizer they paint
// what changed on the CPU, since a composited frame there costs the whole window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "desktop/rendering.hpp"

namespace lode::desktop {
namespace {

TEST(Rendering, SoftwareRasterizersAreToldFromGpus) {
  struct Case {
    std::string_view renderer;
    bool software;
  };
  for (const Case& c : {
           Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
           Case{"softpipe", true},
           Case{"Mesa DRI swrast", true},
           Case{"Software Rasterizer", true},
           Case{"Google SwiftShader", true},
           Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
           Case{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
           Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
           Case{"virgl (Intel(R) UHD Graphics 620)", false},
       })
    EXPECT_EQ(software_renderer(c.renderer), c.software) << c.renderer;
}

TEST(Rendering, WithoutAGpuDeviceTheGlFoundIsNotTakenForHardware) {
  // No render node at all: whatever GL answers (llvmpipe, or none) draws on the CPU.
  if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "this machine has a DRI device";
  EXPECT_FALSE(hardware_gl()) << gl_renderer().value_or("none");
}

TEST(Rendering, ASoftwareGlTurnsCompositingOffAndAGpuLeavesItToWebKit) {
  EXPECT_EQ(acceleration_for(false), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_EQ(acceleration_for(true), std::nullopt);
}

}  // namespace
}  // namespace lode::desktop
