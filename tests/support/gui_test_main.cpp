#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>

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
#ifdef Q_OS_WIN
    // Each test's own configuration folder, as XDG_CONFIG_HOME gives it on Linux.
    if (qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           qEnvironmentVariable("XDG_CONFIG_HOME"));
#endif
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
