#include "platform/autorun.h"

#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace platform {

namespace {

// A value of type "string" in a desktop entry: a backslash and the line-breaking characters are
// written as escapes, so a path can never end the line or start a key of its own.
QString entryString(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default: out += c; break;
        }
    }
    // A leading blank would be taken for the blank after "=".
    if (out.startsWith(QLatin1Char(' ')))
        out.replace(0, 1, QLatin1String("\\s"));
    return out;
}

// One word of an Exec key: in double quotes, with the characters that quoting does not protect
// escaped by a backslash, and each "%" written "%%" (a "%" alone starts a field code).
QString quotedExecWord(const QString &word)
{
    QString quoted;
    quoted.reserve(word.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : word) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

// The Exec key's value that starts the program in its folder: /usr/bin/env enters the folder
// ("-C") and starts the program there. The two readers of the entry on a GNOME desktop ask that:
// - GLib looks the command's first word up as it stands, so a program whose path holds "%"
//   (written "%%" as the rules ask) cannot be that word;
// - GNOME on Debian 12 starts entries through systemd-xdg-autostart-generator, which copies
//   Path= into the unit's WorkingDirectory= unescaped, where systemd takes a "%" for a
//   specifier and drops or changes the folder; and systemd refuses a program whose path holds
//   quotes or other special characters as the command's first word.
// Both turn each "%%" of env's words into one "%".
QString execValue(const QString &program, const QString &workingDir)
{
    return entryString(QStringLiteral("/usr/bin/env -C ") + quotedExecWord(workingDir) + QLatin1Char(' ')
                       + quotedExecWord(program));
}

} // namespace

QString autostartDir()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

QString autorunEntryPath(const QString &id)
{
    return autostartDir() + QLatin1Char('/') + id + QStringLiteral(".desktop");
}

bool setAutorunEntry(const QString &id, const QString &name, const QString &program, const QString &workingDir)
{
    if (!QDir().mkpath(autostartDir()))
        return false;
    // The command enters the folder itself; a folder with a "%" is left out of Path=, where
    // systemd would drop it.
    const QString path = workingDir.contains(QLatin1Char('%')) ? QString()
                                                               : QStringLiteral("Path=") + entryString(workingDir) + u'\n';
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "%3"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(entryString(name), execValue(program, workingDir), path);
    return replaceFile(autorunEntryPath(id), entry.toUtf8()).isEmpty();
}

bool removeAutorunEntry(const QString &id)
{
    const QString path = autorunEntryPath(id);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

} // namespace platform
