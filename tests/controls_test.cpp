// The installed header's default controls are the kernel's own: a client that starts from them
// calls the block-triangular methods exactly as with ks30_default_controls.
#include "kelsparse/controls.hpp"

#include <gtest/gtest.h>

#include <array>

#include "kelsparse/ks30.hpp"

namespace kelsparse {
namespace {

TEST(Controls, ClientDefaultsAreTheKernelDefaults) {
    std::array<double, kCntlLength> clientCntl{}, kernelCntl{};
    std::array<int, kIcntlLength> clientIcntl{}, kernelIcntl{};
    clientCntl.fill(-1.0);  // every entry is written
    clientIcntl.fill(-1);
    default_ks30_controls(clientCntl.data(), clientIcntl.data());
    ks30_default_controls(kernelCntl.data(), kernelIcntl.data());
    EXPECT_EQ(clientCntl, kernelCntl);
    EXPECT_EQ(clientIcntl, kernelIcntl);
}

}  // namespace
}  // namespace kelsparse
