#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <vector>

#include "tform1.h"

// A modal dialog that DismissModalDialogs answered.
struct DismissedDialog {
    QString title;
    QString text;                               // empty unless a message box
    QMessageBox::StandardButtons buttons = {};  // those of a message box
};

// Each test gets a fresh simulated board on the virtual counter, a closed port, an empty working
// directory (where the settings file lives) and, after it, the check that no window was left
// behind.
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
    // From now on every modal dialog is recorded in dismissedDialogs and rejected as soon as
    // its event loop runs, so that an unexpected one fails the test instead of holding it.
    void DismissModalDialogs();

    std::vector<DismissedDialog> dismissedDialogs;

    std::unique_ptr<TForm1> window;
    QTemporaryDir workingDirectory;

  private:
    void DismissActiveModalDialog();

    QString previousDirectory;
    QTimer modalDialogWatch;
};
