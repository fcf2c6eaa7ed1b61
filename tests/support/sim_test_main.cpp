/*
 * Runs the linked tests on the simulated board, installed before they start; with TM_VIRTUAL_BOARD
 * the virtual board stands in front.
 */
#include <gtest/gtest.h>

#include "port_platform.h"
#include "sim_board.h"
#ifdef TM_VIRTUAL_BOARD
#include "virtual_board.h"
#endif

int main(int argc, char* argv[]) {
#ifdef TM_VIRTUAL_BOARD
    PortPlatform::Install(VirtualBoard::InFrontOf(SimBoard::Platform()));
#else
    PortPlatform::Install(SimBoard::Platform());
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
