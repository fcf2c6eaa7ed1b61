#include <gtest/gtest.h>

#include <QApplication>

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
    // Test discovery runs without the test's environment, so without a platform to open.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    // Qt's own dialogs, so that tests can find and answer them.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
