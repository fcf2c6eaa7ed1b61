#pragma once

// What the window keeps for the user beyond the settings file of the working directory, in
// the desktop's configuration folder ($XDG_CONFIG_HOME/tworra-mellik/tworra-mellik.conf; on
// Windows %APPDATA%\tworra-mellik\tworra-mellik.ini),
// and Qt's own German texts for the standard dialogs.

#include <QString>
#include <memory>

class QCoreApplication;
class QSettings;

namespace DesktopSettings {

std::unique_ptr<QSettings> Open();

// The folder of the HEX file chosen last, in this run or an earlier one; empty if none.
QString LastHexFolder();
void RememberHexFile(const QString& path);

// Loads Qt's German translation (Debian's qt6-translations-l10n) into the application, so
// that file dialogs and message box buttons speak German. False when it is not installed.
bool InstallQtGermanTexts(QCoreApplication& application);

}  // namespace DesktopSettings
