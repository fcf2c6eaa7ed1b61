#include "desktop_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>

#include "existing_file.h"
#endif
#include "new_file.h"

namespace DesktopSettings {
namespace {

const QString kSection = QStringLiteral("[upload]");
const QString kHexFolderKey = QStringLiteral("hexFolder=");
constexpr int kFilePermissions = 0666;

std::filesystem::path NativePath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// The file's bytes, when it is a regular file: a pipe at its name would hold the start.
std::optional<QByteArray> ReadFile() {
#ifdef _WIN32
    QFile file(FilePath());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
#else
    const ExistingFile::Opened opened = ExistingFile::OpenRegular(NativePath(FilePath()));
    if (opened.descriptor < 0) return std::nullopt;
    QByteArray bytes;
    char buffer[4096];
    while (true) {
        const ssize_t count = read(opened.descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        bytes.append(buffer, count);
    }
    close(opened.descriptor);
    return bytes;
#endif
}

// The value as an INI file holds it: in quotes, or bare, with backslash escapes, as Qt's
// settings files write it too.
QString Unquoted(const QString& value) {
    QString text = value.trimmed();
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        const QChar escaped = text[++i];
        if (escaped == QLatin1Char('x')) {
            qsizetype end = i + 1;
            while (end < text.size() && end < i + 5 && isxdigit(text[end].toLatin1())) ++end;
            plain += QChar(text.mid(i + 1, end - i - 1).toUShort(nullptr, 16));
            i = end - 1;
        } else if (escaped == QLatin1Char('t')) {
            plain += QLatin1Char('\t');
        } else if (escaped == QLatin1Char('n')) {
            plain += QLatin1Char('\n');
        } else {
            plain += escaped;
        }
    }
    return plain;
}

QString Quoted(QString value) {
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

QString StoredHexFolder() {
    const std::optional<QByteArray> bytes = ReadFile();
    if (!bytes) return {};
    bool inSection = false;
    for (const QString& line : QString::fromUtf8(*bytes).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) inSection = trimmed == kSection;
        if (inSection && trimmed.startsWith(kHexFolderKey))
            return Unquoted(trimmed.mid(kHexFolderKey.size()));
    }
    return {};
}

}  // namespace

QString FilePath() {
    const QString file = QStringLiteral("/tworra-mellik/tworra-mellik.conf");
#ifdef Q_OS_WIN
    // The user's local application data as the environment names it, the same folder as the
    // known folder's, so that a test or a portable setup can move it.
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty()) return QDir::fromNativeSeparators(local) + file;
#endif
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + file;
}

QString LastHexFolder() {
    const QString folder = StoredHexFolder();
    return !folder.isEmpty() && QDir(folder).exists() ? folder : QString();
}

// What cannot be kept is not worth a message: the dialog then opens where Qt chooses.
void RememberHexFile(const QString& path) {
    const std::filesystem::path file = NativePath(FilePath());
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const QByteArray text = (kSection + QLatin1Char('\n') + kHexFolderKey +
                             Quoted(QFileInfo(path).absolutePath()) + QLatin1Char('\n'))
                                .toUtf8();
    NewFile::Replace(file,
                     std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                     kFilePermissions);
}

void Clear() {
    const std::filesystem::path file = NativePath(FilePath());
    std::error_code ignored;
    const std::filesystem::file_status status = std::filesystem::symlink_status(file, ignored);
    // A link goes, never what it leads to; anything but a file or a link stays.
    if (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status))
        std::filesystem::remove(file, ignored);
}

bool InstallQtGermanTexts(QCoreApplication& application) {
    // Child of the application, because installTranslator does not take ownership and the texts
    // are looked up in it from then on.
    auto* translator = new QTranslator(&application);
    if (!translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Otherwise it would stay with the application, unused, until exit.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace DesktopSettings
