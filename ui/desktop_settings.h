#pragma once

// What the window keeps for the user beyond the settings file of the working directory, in
// the desktop's configuration folder ($XDG_CONFIG_HOME/tworra-mellik/tworra-mellik.conf; on
// Windows %LOCALAPPDATA%\tworra-mellik\tworra-mellik.conf, an INI file), and Qt's own German
// texts for the standard dialogs. The file is read only when it is a regular file and written
// as the program's other files are: a new file renamed into place, never through a link,
// never over a device, a pipe or a folder.

#include <QString>

class QCoreApplication;

namespace DesktopSettings {

QString FilePath();

// The folder of the HEX file chosen last, in this run or an earlier one; empty if none.
QString LastHexFolder();
void RememberHexFile(const QString& path);

// Forgets all that is kept.
void Clear();

// Loads Qt's German translation (Debian's qt6-translations-l10n) into the application, so
// that file dialogs and message box buttons speak German. False when it is not installed.
bool InstallQtGermanTexts(QCoreApplication& application);

}  // namespace DesktopSettings
