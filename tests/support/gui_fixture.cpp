#include "gui_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>

#include "port_report.h"
#include "port_settings.h"
#include "serial_line.h"
#include "sim_board.h"
#include "terminal_lines.h"

void GuiFixture::SetUp() {
    SimBoard::Reset();
    // A silent board would otherwise hold each start-up poll tick for 1.5 s of real time.
    SimBoard::UseVirtualClock();
    SerialLine::PortClose();
    PortSettings::Reset();
    PortReport::Reset();
    TerminalLines::Reset();
    ASSERT_TRUE(workingDirectory.isValid());
    previousDirectory = QDir::currentPath();
    QDir::setCurrent(workingDirectory.path());
}

void GuiFixture::TearDown() {
    CloseWindow();
    modalDialogWatch.stop();
    // The program leaves its port open on exit; the next test starts from a closed one.
    SerialLine::PortClose();
    QDir::setCurrent(previousDirectory);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "a top-level widget was left behind";
}

void GuiFixture::WriteSettingsFile(const QByteArray& bytes) {
    QFile file(QDir(workingDirectory.path()).filePath(QStringLiteral("Kobrel.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray GuiFixture::ReadSettingsFile() const {
    QFile file(QDir(workingDirectory.path()).filePath(QStringLiteral("Kobrel.ini")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

TForm1& GuiFixture::MakeWindow() {
    window = std::make_unique<TForm1>();
    window->show();
    return *window;
}

void GuiFixture::CloseWindow() {
    window.reset();
    QApplication::processEvents();
}

void GuiFixture::DismissModalDialogs() {
    if (modalDialogWatch.isActive()) return;
    modalDialogWatch.setInterval(10);
    QObject::connect(&modalDialogWatch, &QTimer::timeout, [this] { DismissActiveModalDialog(); });
    modalDialogWatch.start();
}

void GuiFixture::DismissActiveModalDialog() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    DismissedDialog record{dialog->windowTitle(), {}, {}};
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        record.text = box->text();
        record.buttons = box->standardButtons();
    }
    dismissedDialogs.push_back(record);
    dialog->reject();
}
