#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QString>
#include <memory>

#include "tform1.h"

// Each test gets a fresh simulated board on the virtual counter, an empty working directory (where the settings
// file lives) and, after it, the check that no window or open port was left behind.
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

    std::unique_ptr<TForm1> window;
    QTemporaryDir workingDirectory;

private:
    QString previousDirectory;
};
