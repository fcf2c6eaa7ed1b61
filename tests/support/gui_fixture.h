#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tform1.h"

class QFileDialog;
class QWidget;

// The chip's 1 KiB as the HEX file at path fills it.
std::vector<std::uint8_t> ChipFlashOfHexFile(const std::string& path);

// A message box that a test step answered.
struct DismissedDialog {
    QString title;
    QString text;                               // empty unless a message box
    QMessageBox::StandardButtons buttons = {};  // those of a message box
};

// Each test gets a fresh simulated board on the virtual counter, a closed port, the modules'
// state as at the start, an empty working directory (where the settings file lives) and,
// after it, the check that no window was left behind.
//
// A watcher answers every modal dialog as soon as its event loop runs: with the answers the
// test step queued, in order. A dialog that no step expected fails the test and is rejected,
// so that a stray message box cannot hold the test until its time-out.
class GuiFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the settings file of the working directory before the window is made.
    void WriteSettingsFile(const QByteArray& bytes);
    QByteArray ReadSettingsFile() const;
    // Creates the window (FormCreate runs) and shows it.
    TForm1& MakeWindow();
    void CloseWindow();

    // The next modal dialog is a file dialog and gets this answer.
    void WhenFileDialog(std::function<void(QFileDialog&)> answer);
    // The next file dialog is answered as a user types the path into its name field and
    // confirms it.
    void ChooseFile(const QString& path);
    // The next modal dialog is a message box: it is recorded in dismissedDialogs and its text
    // in messageBoxTexts, then accepted, or answered as given.
    void WhenMessageBox(std::function<void(QMessageBox&)> answer = {});

    // Set, a dialog that no step expected is left open, for the program itself to close.
    bool leaveUnexpectedDialogsOpen = false;

    std::vector<DismissedDialog> dismissedDialogs;
    std::vector<std::string> messageBoxTexts;

    std::unique_ptr<TForm1> window;
    QTemporaryDir workingDirectory;
    // The test's own XDG_RUNTIME_DIR, where a window on the virtual board listens.
    QTemporaryDir runtimeDirectory;
#ifdef _WIN32
    // Windows' local application data, where the desktop settings go: one for each test, as
    // XDG_CONFIG_HOME is on Linux, also for tests run side by side.
    QTemporaryDir localAppData;
#endif

  private:
    void AnswerModalDialog();

    QString previousDirectory;
    QTimer modalDialogWatch;
    std::deque<std::function<bool(QWidget*)>> answers;
};
