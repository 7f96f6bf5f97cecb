// The autostart entry as a desktop reads it at login: the file is parsed here by the desktop
// entry rules (string escapes, then the quoting of Exec and its "%%"), independently of how
// platform/autorun.cpp writes it; it is started through GLib and as the unit that systemd's
// autostart generator makes of it; and a symbolic link in the entry's place goes whole.
#include "platform/autorun.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <utility>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The keys of the "[Desktop Entry]" group, their values unescaped as type "string".
QHash<QString, QString> entryKeys(const QByteArray &bytes)
{
    QHash<QString, QString> keys;
    bool inGroup = false;
    for (const QString &line : QString::fromUtf8(bytes).split(u'\n')) {
        if (line.startsWith(u'[')) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!inGroup || eq <= 0)
            continue;
        QString value;
        const QString raw = line.mid(eq + 1);
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'\\' || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            const QChar next = raw[++i];
            value += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t')
                   : next == u'r' ? QChar(u'\r') : next;
        }
        keys.insert(line.left(eq).trimmed(), value);
    }
    return keys;
}

// Words as a command line's parser gathers them: text goes to the current word, a blank outside
// quotes ends it, and a quoted empty text is a word too.
struct Words {
    QStringList list;
    QString word;
    bool inWord = false;
    void add(const QString &text)
    {
        word += text;
        inWord = true;
    }
    void end()
    {
        if (inWord)
            list << word;
        word.clear();
        inWord = false;
    }
};

// The words of an Exec value: double-quoted words with "\"", "\`", "\$" and "\\" escaped
// inside, "%%" for a "%"; a lone "%" starts a field code, which is kept as "<field %x>".
QStringList execWords(const QString &exec)
{
    Words words;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted && c == u'\\' && i + 1 < exec.size()) {
            words.add(exec[++i]);
        } else if (c == u'"') {
            quoted = !quoted;
            words.add(QString());
        } else if (c == u'%' && i + 1 < exec.size()) {
            words.add(exec[i + 1] == u'%' ? QStringLiteral("%") : QStringLiteral("<field %%1>").arg(exec[i + 1]));
            ++i;
        } else if (c == u' ' && !quoted) {
            words.end();
        } else {
            words.add(c);
        }
    }
    words.end();
    return words.list;
}

// A unit's value with systemd's specifiers resolved: "%%" is "%", and any other specifier makes
// the value unusable (nothing), as the generator's entries must not rely on one.
std::optional<QString> withoutSpecifiers(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'%') {
            out += value[i];
        } else if (i + 1 < value.size() && value[i + 1] == u'%') {
            out += u'%';
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// ExecStart and WorkingDirectory of a service unit as systemd (252) runs them: the command's
// prefixes ("-", "@", ":", "+", "!") taken off, words split at blanks with '' and "" quoting and C
// escapes ("\\", "\"", "\'", "\n", "\t", "\s"; an unknown escape stays as written, as systemd
// keeps it), specifiers resolved; "$" substitution is left out under ":" and refused otherwise. A
// working folder after "-" that cannot be resolved is dropped. Nothing when the command is unusable.
std::pair<QStringList, QString> systemdCommand(const QByteArray &unit)
{
    QString exec, workingDir;
    for (const QString &line : QString::fromUtf8(unit).split(u'\n')) {
        if (line.startsWith(QLatin1String("ExecStart=")))
            exec = line.mid(10);
        else if (line.startsWith(QLatin1String("WorkingDirectory=")))
            workingDir = line.mid(17);
    }
    bool noVariables = false;
    while (!exec.isEmpty() && QStringLiteral("-@:+!").contains(exec[0])) {
        noVariables = noVariables || exec[0] == u':';
        exec.remove(0, 1);
    }
    Words words;
    QChar quote;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (c == u'\\' && i + 1 < exec.size()) {
            const QChar next = exec[++i];
            const QString known = QStringLiteral("\\\"'ntsarfv");
            const QString meant = QStringLiteral("\\\"'\n\t \a\r\f\v");
            words.add(known.contains(next) ? QString(meant[known.indexOf(next)]) : QString(u'\\') + next);
        } else if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                words.add(c);
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            words.add(QString());
        } else if (c == u' ') {
            words.end();
        } else {
            words.add(c);
        }
    }
    words.end();
    QStringList command;
    for (const QString &w : std::as_const(words.list)) {
        const std::optional<QString> resolved = withoutSpecifiers(w);
        if (!resolved || (!noVariables && resolved->contains(u'$')))
            return {};
        command << *resolved;
    }
    const bool optional = workingDir.startsWith(u'-');
    if (optional)
        workingDir.remove(0, 1);
    const std::optional<QString> folder = withoutSpecifiers(workingDir);
    if (!folder || !QFileInfo(*folder).isDir()) {
        if (!optional && !workingDir.isEmpty())
            return {};
        return {command, QString()};
    }
    return {command, *folder};
}

} // namespace

class TestAutorun : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        qputenv("HOME", QFile::encodeName(dir->path() + QStringLiteral("/home")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir->path() + QStringLiteral("/config")));
    }

    // Written enabled, with the program as one word whatever its path holds: blanks, quotes,
    // "$", "`" and backslashes.
    void entryStartsTheProgramAndIsEnabled()
    {
        const QString program = QStringLiteral("/opt/my 100 dir/ta\"g$`\\pump");
        const QString folder = QStringLiteral("/srv/plant 7/работа");
        QVERIFY(platform::setAutorunEntry(QStringLiteral("tagpump"), QStringLiteral("Tagpump"), program, folder));
        const QString path = dir->path() + QStringLiteral("/config/autostart/tagpump.desktop");
        QCOMPARE(platform::autorunEntryPath(QStringLiteral("tagpump")), path);

        const QHash<QString, QString> keys = entryKeys(fileBytes(path));
        QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(keys.value(QStringLiteral("Name")), QStringLiteral("Tagpump"));
        QCOMPARE(execWords(keys.value(QStringLiteral("Exec"))), QStringList({QStringLiteral("/usr/bin/env"), QStringLiteral("-C"), folder, program}));
        QCOMPARE(keys.value(QStringLiteral("Path")), folder);
        QCOMPARE(keys.value(QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("true")), QStringLiteral("true"));
        QCOMPARE(keys.value(QStringLiteral("Hidden"), QStringLiteral("false")), QStringLiteral("false"));

        QVERIFY(platform::removeAutorunEntry(QStringLiteral("tagpump")));
        QVERIFY(!QFile::exists(path));
        QVERIFY(platform::removeAutorunEntry(QStringLiteral("tagpump")));  // already gone
    }

    // Programs and folders whose paths hold "%" (where "%u" would be a field code, and "%h" a
    // specifier of systemd's), blanks and quotes. The characters "$", "`" and "\\" reach GLib
    // only: systemd's generator mangles them (it leaves "$" escaped in the unit, refuses "`",
    // and unescapes "\\" twice).
    static void percentPaths(bool shellCharacters)
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("folder");
        QTest::newRow("percent in the folder") << QStringLiteral("bin/tagpump") << QStringLiteral("plant 7%h");
        QTest::newRow("percent in both") << QStringLiteral("my 100%u %% d\"ir/tagpump%") << QStringLiteral("50%");
        QTest::newRow("no percent") << QStringLiteral("my bin/tag\"pump") << QStringLiteral("plant 7");
        if (shellCharacters)
            QTest::newRow("shell characters") << QStringLiteral("my 100%u %% dir/ta\"g$`\\tp\\1ump%") << QStringLiteral("plant 7%");
    }
    // Makes the program, a script that writes the folder it runs in to "ran", and its entry.
    void writeEntry(const QString &program, const QString &folder)
    {
        QVERIFY(QDir().mkpath(QFileInfo(program).path()) && QDir().mkpath(folder));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\npwd > '" + QFile::encodeName(dir->filePath(QStringLiteral("ran"))) + "'\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
        QVERIFY(platform::setAutorunEntry(QStringLiteral("tagpump"), QStringLiteral("Tagpump"), program, folder));
    }

    void entryStartsThroughGLib_data() { percentPaths(true); }
    // GLib, which desktops start their entries through, loads the entry and starts the program
    // in its working folder.
    void entryStartsThroughGLib()
    {
        QFETCH(QString, program);
        QFETCH(QString, folder);
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        if (gio.isEmpty())
            QSKIP("gio (GLib) is not installed");
        writeEntry(dir->filePath(program), dir->filePath(folder));
        const QString exec = entryKeys(fileBytes(platform::autorunEntryPath(QStringLiteral("tagpump")))).value(QStringLiteral("Exec"));
        QVERIFY2(!exec.section(u' ', 0, 0).contains(u'%'), qPrintable(exec));  // GLib looks it up as it stands
        QCOMPARE(QProcess::execute(gio, {QStringLiteral("launch"), platform::autorunEntryPath(QStringLiteral("tagpump"))}), 0);
        QTRY_COMPARE(fileBytes(dir->filePath(QStringLiteral("ran"))), QFile::encodeName(dir->filePath(folder)) + "\n");
    }

    void entryStartsThroughSystemd_data() { percentPaths(false); }
    // GNOME on Debian 12 starts the entry as the unit that systemd-xdg-autostart-generator makes
    // of it: the generator is run on it, systemd checks the unit, and its command is run as
    // systemd runs it (systemdCommand) in its working folder, the home when it has none.
    void entryStartsThroughSystemd()
    {
        QFETCH(QString, program);
        QFETCH(QString, folder);
        const QString generator = QStringLiteral("/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator");
        if (!QFileInfo(generator).isExecutable())
            QSKIP("systemd's autostart generator is not installed");
        writeEntry(dir->filePath(program), dir->filePath(folder));
        const QString units = dir->filePath(QStringLiteral("units"));
        QVERIFY(QDir().mkpath(units));
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir->filePath(QStringLiteral("none")));
        run.setProcessEnvironment(env);
        run.start(generator, {units, units, units});
        QVERIFY(run.waitForFinished(20000));
        const QString unit = units + QStringLiteral("/app-tagpump@autostart.service");
        QVERIFY2(QFile::exists(unit), run.readAllStandardError().constData());

        // systemd itself reads the unit: no escape it ignores, no specifier it cannot resolve.
        run.start(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), QStringLiteral("--user"), QStringLiteral("--man=no"), unit});
        QVERIFY(run.waitForFinished(20000));
        const QByteArray verified = run.readAllStandardError() + run.readAllStandardOutput();
        if (verified.contains("Failed to initialize manager"))
            qWarning("systemd-analyze cannot check the unit here: %s", verified.constData());
        else
            QVERIFY2(run.exitCode() == 0 && !verified.contains(QFile::encodeName(unit)), verified.constData());

        const auto [command, workingDir] = systemdCommand(fileBytes(unit));
        QVERIFY2(!command.isEmpty(), fileBytes(unit).constData());
        QVERIFY(QDir().mkpath(QDir::homePath()));
        run.setWorkingDirectory(workingDir.isEmpty() ? QDir::homePath() : workingDir);
        run.start(command.first(), command.mid(1));
        QVERIFY2(run.waitForFinished(20000), qPrintable(run.errorString()));
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(fileBytes(dir->filePath(QStringLiteral("ran"))), QFile::encodeName(dir->filePath(folder)) + "\n");
    }

    // An entry that is a symbolic link (as dot-file managers make them) goes as a whole: the link
    // itself, also when it points nowhere; the file it pointed to is not ours and stays.
    void symbolicLinkEntryIsRemovedWhole()
    {
        const QString autostart = dir->path() + QStringLiteral("/config/autostart");
        QVERIFY(QDir().mkpath(autostart));
        const QString path = platform::autorunEntryPath(QStringLiteral("tagpump"));
        const QString target = dir->path() + QStringLiteral("/dotfiles.desktop");
        const QByteArray targetBytes = "[Desktop Entry]\nType=Application\nExec=/bin/true\n";
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(targetBytes) == targetBytes.size());
        file.close();

        QVERIFY(QFile::link(target, path));
        QVERIFY(platform::removeAutorunEntry(QStringLiteral("tagpump")));
        QVERIFY(!QFileInfo(path).isSymLink() && !QFileInfo::exists(path));
        QCOMPARE(fileBytes(target), targetBytes);

        QVERIFY(QFile::link(dir->path() + QStringLiteral("/nowhere.desktop"), path));
        QVERIFY(platform::removeAutorunEntry(QStringLiteral("tagpump")));
        QVERIFY(!QFileInfo(path).isSymLink());
    }
};

QTEST_GUILESS_MAIN(TestAutorun)
#include "tst_autorun.moc"
