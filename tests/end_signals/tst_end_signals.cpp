// tagpump and vks74xx as processes of their own, ended from outside by SIGTERM (a logout),
// SIGINT (Ctrl-C) and SIGHUP (the terminal closed): each ends as its exit command does, with its
// settings written, and asks nothing. Every process gets a HOME, configuration and runtime folder
// of its own; vks74xx runs as a copy in a folder of its own, since it keeps its settings beside
// the program.
#include "sim/instrument_sim.h"
#include "sim/line_sim.h"

#include "platform/codepage.h"
#include "platform/dde_names.h"
#include "tests/support/file_bytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Whether the process catches (field "SigCgt") or ignores ("SigIgn") the signal.
bool signalIn(qint64 pid, const char *field, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// True once the process catches SIGTERM: its handler is in place.
bool catchesEndSignals(qint64 pid)
{
    return signalIn(pid, "SigCgt:", SIGTERM);
}

QByteArray logOf(const QString &folder)
{
    QByteArray log;
    for (const QString &name : QDir(folder + QStringLiteral("/Logs")).entryList(QDir::Files))
        log += fileBytes(folder + QStringLiteral("/Logs/") + name);
    return log;
}

} // namespace

class TestEndSignals : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    QProcessEnvironment environment;

    void start(QProcess &process, const QString &program, const QString &folder,
               const QProcessEnvironment &env = {}, const QStringList &arguments = {})
    {
        process.setProcessEnvironment(env.isEmpty() ? environment : env);
        process.setWorkingDirectory(folder);
        process.setProgram(program);
        process.setArguments(arguments);
        process.start();
        QVERIFY(process.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(catchesEndSignals(process.processId()), 20000);
    }
    void endBy(QProcess &process, int signal)
    {
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    // An X server of the test's own: its display name, empty when there is no Xvfb.
    static QString startXServer(QProcess &server)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return {};
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("640x480x24")});
        if (!server.waitForStarted(10000) || !QTest::qWaitFor([&] { return server.canReadLine(); }, 20000))
            return {};
        return u':' + QString::fromLatin1(server.readLine().trimmed());
    }
    // The environment of a program on that display.
    QProcessEnvironment onDisplay(const QString &display) const
    {
        QProcessEnvironment env = environment;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        return env;
    }
    // xdotool on the display: its output, or nothing when it failed.
    static std::optional<QByteArray> xdotool(const QString &display, const QStringList &arguments)
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        return tool.readAllStandardOutput();
    }
    // The first visible window of the process that xdotool finds, waiting for one; 0 for none.
    static QByteArray visibleWindow(const QString &display, qint64 pid, const QString &name = {})
    {
        QStringList arguments{QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--pid"), QString::number(pid)};
        if (!name.isEmpty())
            arguments << QStringLiteral("--name") << name;
        return xdotool(display, arguments).value_or(QByteArray()).split('\n').value(0);
    }
    // An item of the setup program's menu "Прибор" (0 the first) chosen by keys, as a user
    // without a mouse does: Alt to the menu bar, Right twice, Down opens the menu on its first item.
    static void chooseDeviceMenuItem(const QString &display, qint64 pid, const QByteArray &window, int item)
    {
        QVERIFY(xdotool(display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(window)}));
        QVERIFY(xdotool(display, {QStringLiteral("key"), QStringLiteral("alt"), QStringLiteral("Right"),
                                  QStringLiteral("Right"), QStringLiteral("Down")}));
        QVERIFY(!visibleWindow(display, pid, QStringLiteral("^vks74xx$")).isEmpty());  // the menu
        QStringList keys{QStringLiteral("key")};
        for (int i = 0; i < item; ++i)
            keys << QStringLiteral("Down");
        QVERIFY(xdotool(display, keys << QStringLiteral("Return")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        for (const char *name : {"home", "config", "runtime"})
            QVERIFY(QDir(home.path()).mkdir(QLatin1String(name)));
        QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.filePath(QStringLiteral("runtime"))));
    }

    // Keys added to the common section, the port's and the sensors'.
    static void writeDriverSettings(const QString &ini, const sim::LineSim &line, const QString &common = {},
                                    const QString &port = {}, const QString &sensors = {})
    {
        QFile settings(ini);
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("[Common Adjusts]\r\nAutoRunExchange=1\r\nAutoRunProgram=1\r\nLogging=1\r\n"
                                      "SensorTimeInterval=20\r\nSensorCircleInterval=4321\r\n%2[COM-port]\r\nCOMN=%1\r\n"
                                      "BaudR=19200\r\n%3[Sensors]\r\nSensor1=|1|1|1|500|\r\n%4")
                           .arg(QString::fromStdString(line.portPath()), common, port, sensors)
                           .toLocal8Bit());
    }
    // The copy of vks74xx with its libraries, in a folder of its own.
    static QString copySetupProgram(const QTemporaryDir &folder)
    {
        const QString program = folder.filePath(QStringLiteral("vks74xx"));
        [&] { QVERIFY(QFile::copy(QStringLiteral(VKS74XX_PATH), program)); }();
        const QDir built = QFileInfo(QStringLiteral(VKS74XX_PATH)).dir();
        for (const QString &library : built.entryList({QStringLiteral("lib*.so")}, QDir::Files))
            [&] { QVERIFY(QFile::copy(built.filePath(library), folder.filePath(library))); }();
        return program;
    }

    void driver_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("settingsWritable");
        QTest::addColumn<bool>("longPoll");  // of a silent sensor on a time-out of its own
        QTest::newRow("SIGTERM") << int(SIGTERM) << true << false;
        QTest::newRow("SIGINT") << int(SIGINT) << true << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << true << false;
        QTest::newRow("SIGTERM, settings not writable") << int(SIGTERM) << false << false;
        QTest::newRow("SIGTERM during a long poll") << int(SIGTERM) << true << true;
    }
    // The driver during a run: the run stops (a poll under way ends first, however long its
    // sensor's time-out), the log gets its line, the settings file and the autostart entry are
    // written, and the DDE service goes.
    void driver()
    {
        QFETCH(int, signal);
        QFETCH(bool, settingsWritable);
        QFETCH(bool, longPoll);
        sim::LineSim line;
        QTemporaryDir folder;
        const QString ini = folder.filePath(QStringLiteral("tagpump.ini"));
        // Instrument 9 is not on the line: its poll waits out its own 20 s, beyond what the
        // port's time-outs allow an exchange (some 13 s with the shortest gaps).
        if (longPoll)
            writeDriverSettings(ini, line, QStringLiteral("IndividualTimeOutState=1\r\n"),
                                QStringLiteral("TimeOut2=0\r\nTimeOut3=100\r\n"), QStringLiteral("Sensor2=|9|1|1|20000|\r\n"));
        else
            writeDriverSettings(ini, line);
        const QString autostart = home.filePath(QStringLiteral("config/autostart/tagpump.desktop"));
        QFile::remove(autostart);

        QProcess driver;
        start(driver, QStringLiteral(TAGPUMP_PATH), folder.path());
        QVERIFY(line.waitForLog(longPoll ? 2 : 1, std::chrono::seconds(20)));  // polling
        QVERIFY(QFile::exists(platform::ddeSocketPath(QStringLiteral("tagpump"))));
        QVERIFY(QFile::remove(ini));
        if (!settingsWritable)  // a folder in the file's place: no write can replace it
            QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("tagpump.ini")));
        endBy(driver, signal);

        const QByteArray errors = driver.readAllStandardError();
        if (settingsWritable)
            QVERIFY2(fileBytes(ini).contains("\r\nSensorCircleInterval=4321\r\n"), errors.constData());
        else
            QVERIFY2(errors.contains("tagpump.ini"), errors.constData());  // the reason, and no box waited
        QCOMPARE(QFile::exists(autostart), settingsWritable);
        QVERIFY(logOf(folder.path()).contains(platform::toCp1251(QStringLiteral("\tTagpump\tОбмен прекращен\r"))));
        QVERIFY(!QFile::exists(platform::ddeSocketPath(QStringLiteral("tagpump"))));
    }

    // A load warning shows its box without holding the automatic start, and an end by signal
    // meanwhile ends the driver in order.
    void driverWithLoadWarning()
    {
        sim::LineSim line;
        QTemporaryDir folder;
        const QString ini = folder.filePath(QStringLiteral("tagpump.ini"));
        writeDriverSettings(ini, line, QStringLiteral("TopicName=to\x01pic\r\n"));
        QProcess driver;
        start(driver, QStringLiteral(TAGPUMP_PATH), folder.path());
        QVERIFY(line.waitForLog(1, std::chrono::seconds(20)));  // polling with the box up
        QVERIFY(QFile::remove(ini));
        endBy(driver, SIGTERM);
        QVERIFY(fileBytes(ini).contains("\r\nSensorCircleInterval=4321\r\n"));
        const QByteArray log = logOf(folder.path());
        QVERIFY(log.contains(platform::toCp1251(QStringLiteral("\tTagpump\tDDE раздел \"to?pic\""))));
        QVERIFY(log.contains(platform::toCp1251(QStringLiteral("\tTagpump\tОбмен прекращен\r"))));
    }

    void ignoredAtStart_data()
    {
        QTest::addColumn<bool>("driver");
        QTest::addColumn<bool>("hangUpIgnored");  // nohup; without it, a script's background job
        QTest::newRow("tagpump") << true << true;
        QTest::newRow("vks74xx") << false << true;
        QTest::newRow("tagpump, SIGINT alone") << true << false;
    }
    // A signal ignored when the program started (nohup, a script's background job) stays
    // ignored; the others still end it in order.
    void ignoredAtStart()
    {
        QFETCH(bool, driver);
        QFETCH(bool, hangUpIgnored);
        QTemporaryDir folder;
        const QString program = driver ? QStringLiteral(TAGPUMP_PATH) : copySetupProgram(folder);
        QProcess process;
        process.setChildProcessModifier([hangUpIgnored] {
            if (hangUpIgnored)
                ::signal(SIGHUP, SIG_IGN);
            ::signal(SIGINT, SIG_IGN);
        });
        start(process, program, folder.path());
        QCOMPARE(signalIn(process.processId(), "SigIgn:", SIGHUP), hangUpIgnored);
        QVERIFY(signalIn(process.processId(), "SigIgn:", SIGINT));
        QCOMPARE(signalIn(process.processId(), "SigCgt:", SIGHUP), !hangUpIgnored);
        endBy(process, hangUpIgnored ? SIGTERM : SIGHUP);
    }

    void driverLosesDisplay_data()
    {
        QTest::addColumn<bool>("duringStartUp");
        QTest::newRow("during a run") << false;
        QTest::newRow("during the start-up") << true;
    }
    // The X server goes during a run: Qt ends the program, which first stops the run, logs its
    // end and writes its settings, and does not crash. So it does while the start-up still runs,
    // its window not shown yet: here the automatic start polls while the box saying that the
    // controlling program cannot be reached waits for its answer.
    void driverLosesDisplay()
    {
        QFETCH(bool, duringStartUp);
        QProcess server;
        const QString display = startXServer(server);
        if (display.isEmpty())
            QSKIP("no X server");

        sim::LineSim line;
        QTemporaryDir folder;
        const QString ini = folder.filePath(QStringLiteral("tagpump.ini"));
        writeDriverSettings(ini, line, duringStartUp ? QStringLiteral("UseDdeManagement=1\r\nDdeService=%1\r\nDdeTopic=t\r\nDdeItem=i\r\n")
                                                           .arg(folder.filePath(QStringLiteral("missing/controller")))
                                                     : QString());
        QProcess driver;
        start(driver, QStringLiteral(TAGPUMP_PATH), folder.path(), onDisplay(display));
        QVERIFY(line.waitForLog(2, std::chrono::seconds(30)));  // polling in the second cycle: started up
        QVERIFY(QFile::remove(ini));
        server.kill();
        QVERIFY(server.waitForFinished(10000));
        QVERIFY(driver.waitForFinished(20000));
        const QByteArray errors = driver.readAllStandardError();
        QVERIFY2(driver.exitStatus() == QProcess::NormalExit, errors.constData());
        QVERIFY2(fileBytes(ini).contains("\r\nSensorCircleInterval=4321\r\n"), errors.constData());
        QVERIFY(logOf(folder.path()).contains(platform::toCp1251(QStringLiteral("\tTagpump\tОбмен прекращен\r"))));
    }

    void setupProgramLosesDisplay_data()
    {
        QTest::addColumn<bool>("writing");
        QTest::addColumn<int>("signal");  // sent before the X server goes; 0 for none
        QTest::newRow("writing") << true << 0;
        QTest::newRow("reading") << false << 0;
        QTest::newRow("writing, SIGTERM first") << true << int(SIGTERM);
    }
    // The X server goes while the setup program reads or writes the instrument (a logout often
    // ends it before any signal): a writing finishes whole, a reading stops, the program settings
    // are written, and standard error says which. After an end signal the end is the signal's:
    // quiet and with status 0.
    void setupProgramLosesDisplay()
    {
        QFETCH(bool, writing);
        QFETCH(int, signal);
        QProcess server;
        const QString display = startXServer(server);
        if (display.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("no X server or no xdotool");
        sim::InstrumentSim instrument;
        instrument.setPacing(true);
        instrument.setReplyDelay({std::chrono::milliseconds(20), std::chrono::milliseconds(20)});
        const QString port = QString::fromStdString(instrument.portPath());
        QTemporaryDir folder;
        const QString program = copySetupProgram(folder);
        // The project holds the instrument's blocks as they left the factory: the form has them
        // at start.
        const auto factory = sim::InstrumentModel::factoryImage(0);
        const auto hex = [&factory](std::size_t start, std::size_t size) {
            return QByteArray(reinterpret_cast<const char *>(factory.data() + start), qsizetype(size)).toHex().toUpper();
        };
        const QString project = folder.filePath(QStringLiteral("job.prj"));
        QVERIFY(putFile(project, QStringLiteral("[Project Settings]\r\nCOMPortName=%1\r\nCOMPortBaudRate=9600\r\n"
                                                "COMDeviceAddress=0\r\nCOMSeekPortName=%1\r\n[Device]\r\nCalibCoefs=%2\r\n"
                                                "Params=%3\r\n")
                                     .arg(port,
                                          QString::fromLatin1(hex(sim::InstrumentModel::kCalibrationStart,
                                                                  sim::InstrumentModel::kCalibrationSize)),
                                          QString::fromLatin1(hex(sim::InstrumentModel::kParameterStart,
                                                                  sim::InstrumentModel::kParameterSize)))
                                     .toLocal8Bit()));
        const QString settings = program + QStringLiteral(".ini");
        QVERIFY(putFile(settings, QStringLiteral("[Program Settings]\r\nProjectFileName=%1\r\nNormalMessages=0\r\n"
                                                 "Confirmations=0\r\n").arg(project).toLocal8Bit()));
        QProcessEnvironment env = onDisplay(display);
        env.insert(QStringLiteral("EX_COM_EXTRA_PORTS"), port);
        QProcess setup;
        start(setup, program, folder.path(), env, {QStringLiteral("/INT")});
        const QByteArray window = visibleWindow(display, setup.processId());
        QVERIFY(!window.isEmpty());

        constexpr std::size_t wholeRead = 1 + 87;  // the address and the bytes of the three blocks
        if (writing) {
            // The instrument holds other parameters than the project's: a write cut short leaves
            // its check words wrong.
            instrument.modify(0, [](sim::InstrumentModel &model) {
                for (std::size_t i = 0; i < sim::InstrumentModel::kParameterSize; ++i)
                    model.eeprom[sim::InstrumentModel::kParameterStart + i] ^= 0x5A;
                model.updateCrcWords();
            });
        }
        // "Записать все параметры в прибор", asking nothing, or "Считать все параметры из прибора".
        chooseDeviceMenuItem(display, setup.processId(), window, writing ? 1 : 0);
        QVERIFY(instrument.waitForLog(writing ? 10 : 20, std::chrono::seconds(60)));
        QVERIFY(QFile::remove(settings));
        if (signal != 0)
            QCOMPARE(::kill(pid_t(setup.processId()), signal), 0);
        server.kill();
        QVERIFY(server.waitForFinished(10000));
        QVERIFY(setup.waitForFinished(60000));
        const QByteArray errors = setup.readAllStandardError();
        QVERIFY2(setup.exitStatus() == QProcess::NormalExit, errors.constData());
        QVERIFY2(QFile::exists(settings), errors.constData());
        QVERIFY2(fileBytes(settings).contains("ProjectFileName=" + QFile::encodeName(project)), errors.constData());
        const QByteArray reason = signal != 0 ? QByteArray("SIGTERM") : QByteArray("the loss of the display");
        const std::vector<sim::CommandRecord> log = instrument.log();
        if (writing) {
            QVERIFY2(errors.contains("vks74xx: ended by " + reason + ": the writing into the instrument is finished first\n"),
                     errors.constData());
            QVERIFY(!log.empty());
            QCOMPARE(int(log.back().command), 11);  // finished
            sim::InstrumentModel written = instrument.instrument();
            sim::InstrumentModel checked = written;
            checked.updateCrcWords();
            QVERIFY(written.eeprom == checked.eeprom);
        } else {
            QVERIFY2(errors.contains("vks74xx: ended by " + reason
                                     + ": the reading from the instrument is stopped; nothing read is kept\n"),
                     errors.constData());
            QVERIFY2(log.size() < wholeRead, qPrintable(QString::number(log.size())));
        }
        if (signal != 0) {
            QCOMPARE(setup.exitCode(), 0);
            QVERIFY2(!errors.contains("X11") && !errors.contains("XIO"), errors.constData());
        }
    }

    void setupProgram_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("folderHeld");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGTERM, folder held") << int(SIGTERM) << true;
    }
    // The setup program with nothing to save but its settings: they are written beside it. With
    // the folder held by another program they are not, standard error says why, and the end
    // waits for the folder once (5 s), not once more at the window's teardown.
    void setupProgram()
    {
        QFETCH(int, signal);
        QFETCH(bool, folderHeld);
        QTemporaryDir folder;
        const QString program = copySetupProgram(folder);
        const int held = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(held >= 0);
        auto release = qScopeGuard([held] { ::close(held); });
        QProcess setup;
        start(setup, program, folder.path());
        QVERIFY(!QFile::exists(program + QStringLiteral(".ini")));
        if (folderHeld)
            QCOMPARE(::flock(held, LOCK_EX), 0);
        QElapsedTimer ending;
        ending.start();
        endBy(setup, signal);
        const QByteArray errors = setup.readAllStandardError();
        QCOMPARE(QFile::exists(program + QStringLiteral(".ini")), !folderHeld);
        QCOMPARE(errors.contains("not saved"), false);
        if (folderHeld) {
            QVERIFY2(errors.contains("Unable to write") && errors.contains(QStringLiteral("Папку").toUtf8()),
                     errors.constData());
            QVERIFY2(ending.elapsed() < 9500, qPrintable(QString::number(ending.elapsed())));
        }
    }
};

QTEST_GUILESS_MAIN(TestEndSignals)
#include "tst_end_signals.moc"
