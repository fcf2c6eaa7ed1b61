/*
 * Gives each GUI test a fresh simulated board, a closed port, cleared settings and its own working
 * folder, and undoes the window, port and folder afterwards. Modal dialogs are handled by a timer:
 * a test queues its answers first, then takes the step that opens the dialog, and the timer offers
 * the dialog on screen to the answer at the front. A dialog that this answer does not take fails
 * the test, and so does an answer still queued at the end.
 */
#include "gui_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <fstream>
#include <utility>

#include "chip_flash.h"
#include "desktop_settings.h"
#include "hex_image.h"
#include "port_report.h"
#include "port_settings.h"
#include "serial_line.h"
#include "sim_board.h"
#include "terminal_lines.h"

// The bytes come from the global HexImage::FlashImage, not from the result. A failed load marks
// the test as failed but still returns what the image holds then, so callers always get
// kChipFlashBytes bytes.
std::vector<std::uint8_t> ChipFlashOfHexFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const HexImage::LoadResult result = HexImage::LoadHexStream(file);
    EXPECT_EQ(result.outcome, HexImage::LoadOutcome::Loaded) << path;
    return std::vector<std::uint8_t>(HexImage::FlashImage.begin(),
                                     HexImage::FlashImage.begin() + kChipFlashBytes);
}

void GuiFixture::SetUp() {
    SimBoard::Reset();
    // A silent board would otherwise hold each start-up poll tick for 1.5 s of real time.
    SimBoard::UseVirtualClock();
    SerialLine::PortClose();
    PortReport::Reset();
    TerminalLines::Reset();
#ifdef _WIN32
    ASSERT_TRUE(localAppData.isValid());
    qputenv("LOCALAPPDATA", QDir::toNativeSeparators(localAppData.path()).toUtf8());
#endif
    DesktopSettings::Clear();
    modalDialogWatch.setInterval(5);
    // The timer also fires inside a dialog's own event loop, which is how a dialog gets answered
    // while the step that opened it is still waiting.
    QObject::connect(&modalDialogWatch, &QTimer::timeout, [this] { AnswerModalDialog(); });
    modalDialogWatch.start();
    ASSERT_TRUE(workingDirectory.isValid());
    ASSERT_TRUE(runtimeDirectory.isValid());
    qputenv("XDG_RUNTIME_DIR", runtimeDirectory.path().toUtf8());
    // Has to be read before the change of folder, as TearDown returns to it.
    previousDirectory = QDir::currentPath();
    QDir::setCurrent(workingDirectory.path());
}

void GuiFixture::TearDown() {
    // The window goes while the watch still runs, so a dialog that appears during the closing is
    // answered or reported instead of blocking.
    CloseWindow();
    modalDialogWatch.stop();
    EXPECT_TRUE(answers.empty()) << "a dialog that a test step expected never came";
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
    // A missing file and an empty one both give an empty array.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The fixture owns the window; the reference holds until CloseWindow or the next MakeWindow.
TForm1& GuiFixture::MakeWindow() {
    window = std::make_unique<TForm1>();
    window->show();
    return *window;
}

void GuiFixture::CloseWindow() {
    window.reset();
    QApplication::processEvents();
}

// An answer returns whether the dialog was of its kind. False keeps it in the queue, still waiting
// for its own dialog.
void GuiFixture::WhenFileDialog(std::function<void(QFileDialog&)> answer) {
    answers.push_back([answer = std::move(answer)](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog != nullptr) answer(*dialog);
        return dialog != nullptr;
    });
}

void GuiFixture::ChooseFile(const QString& path) {
#ifdef Q_OS_WIN
    // The tree's paths (/work/...) with their drive, as a Windows user types a full path.
    const QString typed =
        path.startsWith(QLatin1Char('/')) ? QFileInfo(path).absoluteFilePath() : path;
#else
    const QString& typed = path;
#endif
    // The path is captured by value, because the answer runs after this call has returned.
    WhenFileDialog([typed](QFileDialog& dialog) {
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(typed);
        // accept() is protected in QFileDialog but public in QDialog; being virtual, it still runs
        // the file dialog's own version.
        static_cast<QDialog&>(dialog).accept();
    });
}

void GuiFixture::WhenMessageBox(std::function<void(QMessageBox&)> answer) {
    answers.push_back([this, answer = std::move(answer)](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) return false;
        // Noted before the answer runs, since that may close the box. An empty answer means the
        // box is simply accepted.
        dismissedDialogs.push_back({box->windowTitle(), box->text(), box->standardButtons()});
        messageBoxTexts.push_back(box->text().toStdString());
        if (answer) {
            answer(*box);
        } else {
            box->accept();
        }
        return true;
    });
}

void GuiFixture::AnswerModalDialog() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (!answers.empty() && answers.front()(modal)) {
        answers.pop_front();
        return;
    }
    // For tests that handle the dialog themselves: it stays open and counts as no failure.
    if (leaveUnexpectedDialogsOpen) return;
    DismissedDialog record{modal->windowTitle(), {}, {}};
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        record.text = box->text();
        record.buttons = box->standardButtons();
    }
    ADD_FAILURE() << "a modal dialog that no test step expected: \"" << record.title.toStdString()
                  << "\" " << record.text.toStdString();
    // Closed after the failure is noted, so that the step waiting on the dialog returns and the
    // test can end.
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
}
