/*
 * Runs the linked tests on the native platform, installed before they start.
 */
#include <gtest/gtest.h>

#include "native_platform.h"

int main(int argc, char* argv[]) {
    PortPlatform::Install(PortPlatform::Native());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
