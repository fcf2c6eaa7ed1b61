// The window's Upload through Windows' own serial calls, onto the loopback port that
// scripts/test-windows makes; run_wine_pass.cmake checks the logged lines on the far side.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTest>

#include "gui_fixture.h"
#include "native_platform.h"

namespace {

constexpr int kUploadTab = 1;

class NativeUploadTest : public GuiFixture {};

TEST_F(NativeUploadTest, WritesTheFileThroughThePort) {
    const QByteArray port = qgetenv("TM_LOOPBACK_PORT");
    // An unset variable reads as empty too, so a run without the loopback port skips instead of
    // failing.
    if (port.isEmpty()) GTEST_SKIP() << "TM_LOOPBACK_PORT names no loopback port";
    WriteSettingsFile(port + "\r\n");
    MakeWindow();
    // Without a position the click would land in the middle of the whole tab bar, whichever tab
    // lies there.
    QTest::mouseClick(window->TabControl1Tabs, Qt::LeftButton, {},
                      window->TabControl1Tabs->tabRect(kUploadTab).center());
    ChooseFile(QFileInfo(QStringLiteral(TM_UPLOAD_FILE)).absoluteFilePath());
    QTest::mouseClick(window->Upload, Qt::LeftButton);
    EXPECT_EQ(window->Edit6->text().toStdString(), "   ok");
}

}  // namespace

int main(int argc, char* argv[]) {
    PortPlatform::Install(PortPlatform::Native());
    ::testing::InitGoogleTest(&argc, argv);
    // Keeps the file dialog made of Qt widgets, which code in this process can reach.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // Qt on Windows does not consult this variable itself. setPath leaves existing QSettings
    // objects unchanged, so it runs before the tests create any.
    if (qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           qEnvironmentVariable("XDG_CONFIG_HOME"));
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
