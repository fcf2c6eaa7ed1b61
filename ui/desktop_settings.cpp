#include "desktop_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

namespace DesktopSettings {
namespace {

const QString kHexFolderKey = QStringLiteral("upload/hexFolder");

}  // namespace

std::unique_ptr<QSettings> Open() {
#ifdef Q_OS_WIN
    // A file as on Linux (%APPDATA%\tworra-mellik\tworra-mellik.ini), not the registry.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("tworra-mellik"),
                                       QStringLiteral("tworra-mellik"));
#else
    return std::make_unique<QSettings>(QStringLiteral("tworra-mellik"),
                                       QStringLiteral("tworra-mellik"));
#endif
}

QString LastHexFolder() {
    const QString folder = Open()->value(kHexFolderKey).toString();
    return !folder.isEmpty() && QDir(folder).exists() ? folder : QString();
}

void RememberHexFile(const QString& path) {
    Open()->setValue(kHexFolderKey, QFileInfo(path).absolutePath());
}

bool InstallQtGermanTexts(QCoreApplication& application) {
    auto* translator = new QTranslator(&application);
    if (!translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace DesktopSettings
