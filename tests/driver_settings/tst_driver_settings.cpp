// The driver's settings file, settings string and autostart entry: what the controller holds
// after a start, the bytes of the file after an end, and what comport was told.
#include "tests/support/driver_folder_fixture.h"

#include "ascii_chanclass.h"
#include "settings_snapshot.h"

#include "platform/autorun.h"
#include "platform/dde_server.h"
#include "tests/support/message_boxes.h"

#include <QDirIterator>
#include <QScreen>
#include <QTest>

#include <dlfcn.h>

// Every SetCOMCfg the driver makes is counted here and passed on to the library.
namespace {
// One record per intercepted SetCOMCfg: the port text and the four numbers, widened to int so the
// tests can compare them as plain values.
struct PortCall {
    QString port;
    int baud, t1, t2, t3;
};
// Shared by all tests. init() empties it, and some tests empty it again right before the step
// whose calls they count, so the calls made during start-up are left out.
QList<PortCall> portCalls;
} // namespace

extern "C" bool SetCOMCfg(uint32_t handle, const char *port, uint16_t baud, uint16_t t1, uint16_t t2, uint16_t t3)
{
    using Fn = bool (*)(uint32_t, const char *, uint16_t, uint16_t, uint16_t, uint16_t);
    // Static, so the lookup runs once, on the first call. RTLD_NEXT skips this definition and
    // finds the next SetCOMCfg in the search order, so calling `real` reaches the library rather
    // than recursing into this function.
    static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "SetCOMCfg"));
    // Recorded before forwarding, so a call counts even if the library refuses it. `baud` is the
    // uint16_t as received, so a test that reads 0 sees exactly what the driver passed.
    portCalls.append({QString::fromLatin1(port), baud, t1, t2, t3});
    return real(handle, port, baud, t1, t2, t3);
}

namespace {

// Expected file contents are written with bare "\n" and turned into CRLF here, since every "\n"
// gets a "\r" before it.
QByteArray crlf(const char *text)
{
    return QByteArray(text).replace("\n", "\r\n");
}

// Every line of every log file in the folder.
QByteArray logLines(const QString &folder)
{
    // The files' bytes are joined in iterator order, which is unsorted, so callers only count or
    // search for occurrences.
    QByteArray lines;
    // No Subdirectories flag is given, so only files lying directly in `folder` are read.
    QDirIterator files(folder, QDir::Files);
    while (files.hasNext())
        lines += fileBytes(files.next());
    return lines;
}

} // namespace

// Each test slot gets a fresh temporary folder from init(). The application window is made once
// for the whole run and kept.
class TestDriverSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<platform::ApplicationWindow> window;
    // Reassigning this in init() destroys the previous QTemporaryDir and, with it, the previous
    // test's folder.
    std::unique_ptr<QTemporaryDir> dir;
    QString folder;

    // A controller started in the working folder after putting `ini` there (none when null).
    std::unique_ptr<DriverFolderFixture> start(const QByteArray &ini = QByteArray())
    {
        // Only a null array means "no file". QByteArray("") is not null and would write an empty
        // tagpump.ini. A file left by an earlier save in the same test is read again when nothing
        // new is written.
        if (!ini.isNull())
            putFile(folder + QStringLiteral("/tagpump.ini"), ini);
        // The tests that must set something up before loading, such as a fixed window size or a
        // modal hook, build the fixture themselves and call LoadSettings later.
        auto driver = std::make_unique<DriverFolderFixture>(folder);
        driver->control->LoadSettings();
        return driver;
    }

private slots:
    void initTestCase() { window = std::make_unique<platform::ApplicationWindow>(); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        folder = dir->path();
        // The config home lies inside the temporary folder. autorunFailureIsReportedAfterTheFile
        // puts a plain file at this very path to make the autostart write fail.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + QStringLiteral("/config")));
        // Calls made in a previous test must not show up in this test's counts.
        portCalls.clear();
    }

    // With no file at all, the load gives the defaults and the first save writes every key, in a
    // fixed order and with CRLF line ends.
    void noFileGivesDefaultsAndWritesEveryKey()
    {
        auto driver = start();
        TProgramControl &c = *driver->control;
        QCOMPARE(c.SensorCount(), 1);
        QCOMPARE(sensorText(c, 0), QStringLiteral("1,1,1,500"));
        QCOMPARE(c.ErrorValue, 1000.0);
        QCOMPARE(c.LogFileDIR, folder + QStringLiteral("/Logs"));
        // last() needs the load itself to have made a SetCOMCfg call, so this check also proves
        // that the start configured the port.
        QCOMPARE(portCalls.last().port, QStringLiteral("COM1"));

        QVERIFY(c.SaveSettings());
        // The folder path is spliced in through toCp1251 rather than crlf because the file is
        // stored in that code page and the path holds no newline.
        const QByteArray expected = crlf("[Main]\nLeft=200\nTop=100\n[Common Adjusts]\nActivePageNumber=0\n"
                                         "TopicName=ORVANT\nObjectName=S\nSensorTimeInterval=500\n"
                                         "SensorCircleInterval=1000\nConnectionScheme=0\nAutoRunProgram=0\n"
                                         "AutoRunExchange=0\nHints=0\nErrorState=0\nErrorValue=1000\n"
                                         "IndividualTimeOutState=0\nLogging=0\nLogFileDIR=")
                                   + platform::toCp1251(folder)
                                   + crlf("/Logs\nUseDdeManagement=0\nDdeService=\nDdeTopic=\nDdeItem=\n[COM-port]\n"
                                          "COMN=COM1\nBaudR=9600\nTimeOut1=100\nTimeOut2=10\nTimeOut3=1000\n"
                                          "[Sensors]\nSensor1=|1|1|1|500|\n");
        QCOMPARE(fileBytes(driver->iniPath()), expected);
        // AutoRunProgram is 0 by default, so saving must not create an autostart entry.
        QVERIFY(!QFile::exists(platform::autorunEntryPath(QStringLiteral("tagpump"))));
    }

    // Gaps and foreign keys in "Sensors" count only as a number of sensors; the other lines of
    // the file stay byte for byte, and keys are found whatever their letter case.
    void sensorsSectionIsRenumberedAndOtherLinesStay()
    {
        // The lower-case section and key, and the blanks around "=", test how names are matched.
        // The Sensors section has three lines, so three sensors are made. Only Sensor1 is looked
        // up by its own key. Sensor2 and Sensor3 are absent, so they take 0,0,0,500, and Sensor5's
        // values go unused.
        auto driver = start(crlf("; kept comment\n[extra]\nmine = 7\n[common adjusts]\nlogging = 1\n"
                                 "[Sensors]\nSensor1=|12|3|2|750|\nSensor5=|9|8|7|6|\nFoo=bar\n"));
        TProgramControl &c = *driver->control;
        QCOMPARE(c.SensorCount(), 3);
        QCOMPARE(sensorText(c, 0), QStringLiteral("12,3,2,750"));
        QCOMPARE(sensorText(c, 1), QStringLiteral("0,0,0,500"));
        QCOMPARE(sensorText(c, 2), QStringLiteral("0,0,0,500"));
        QVERIFY(c.Logging);

        c.Logging = false;
        QVERIFY(c.SaveSettings());
        const QByteArray bytes = fileBytes(driver->iniPath());
        // Only the value after "=" is replaced. The key's own spelling and the blank before "="
        // are kept, and the blank after it is dropped.
        QVERIFY(bytes.startsWith(crlf("; kept comment\n[extra]\nmine = 7\n[common adjusts]\nlogging =0\n")));
        // The COM-port section, which the input lacked, is added, and Sensors is written anew at
        // the end, numbered 1 to 3 without gaps.
        QVERIFY(bytes.endsWith(crlf("TimeOut3=1000\n[Sensors]\nSensor1=|12|3|2|750|\nSensor2=|0|0|0|500|\n"
                                    "Sensor3=|0|0|0|500|\n")));
        // The Sensors header must appear once, so the old section is not left behind next to the
        // rewritten one.
        QCOMPARE(bytes.count("[Sensors]"), 1);
    }

    // Each row gives an ErrorValue text, the value it loads as, and the form it is saved in. A
    // comma works as the decimal point, "2e3" is saved as "2000", and text, empty or nan falls
    // back to the default of 1000.
    void numbersKeepTheirLowBitsAndBadValuesFallBack_data()
    {
        QTest::addColumn<QByteArray>("errorValue");
        QTest::addColumn<double>("expected");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("comma") << QByteArray("12,5") << 12.5 << QByteArray("12.5");
        QTest::newRow("point") << QByteArray("-3.25") << -3.25 << QByteArray("-3.25");
        QTest::newRow("exponent") << QByteArray("2e3") << 2000.0 << QByteArray("2000");
        QTest::newRow("text") << QByteArray("abc") << 1000.0 << QByteArray("1000");
        QTest::newRow("empty") << QByteArray("") << 1000.0 << QByteArray("1000");
        QTest::newRow("nan") << QByteArray("nan") << 1000.0 << QByteArray("1000");
    }

    void numbersKeepTheirLowBitsAndBadValuesFallBack()
    {
        QFETCH(QByteArray, errorValue);
        QFETCH(double, expected);
        QFETCH(QByteArray, written);
        QObject answerer;
        QStringList boxes;
        answerMessageBoxes(&answerer, &boxes);
        // The other keys are fixed across rows. 258 keeps its low eight bits, 258 − 256 = 2. "abc"
        // falls back to 500. "$FFFF" is read as hex 65535. Hints=5 counts as set. "0x20" is read
        // as 32. -1 keeps its low sixteen bits, 65535. TimeOut3 is absent, so it stays 1000. Texts
        // with bars are taken whole.
        auto driver = start(crlf("[Common Adjusts]\nActivePageNumber=258\nSensorTimeInterval=abc\n"
                                 "SensorCircleInterval=$FFFF\nHints=5\nErrorValue=")
                            + errorValue
                            + crlf("\nIndividualTimeOutState=1\nLogFileDIR=/x|y\n[COM-port]\nCOMN=/dev/a|b\n"
                                   "BaudR=66736\nTimeOut1=0x20\nTimeOut2=-1\n"));
        TProgramControl &c = *driver->control;
        QCOMPARE(int(c.ActivePageNumber), 2);
        QCOMPARE(int(c.SensorTimeInterval), 500);
        // The "$" prefix marks a hexadecimal number, so $FFFF gives 65535.
        QCOMPARE(int(c.SensorCircleInterval), 65535);
        QVERIFY(c.GetHints());
        QCOMPARE(c.ErrorValue, expected);
        // Reading goes on after a bad ErrorValue.
        QVERIFY(c.IndividualTimeOutState);
        QCOMPARE(c.LogFileDIR, QStringLiteral("/x|y"));
        QCOMPARE(c.PortName, QStringLiteral("/dev/a|b"));
        // A rate past 16 bits stays as written and reaches the port as one it refuses, not as
        // its low bits (1200).
        QCOMPARE(c.BaudR, 66736);
        QCOMPARE(int(c.TimeOut1), 32);
        // -1 in sixteen bits is 0xFFFF = 65535.
        QCOMPARE(int(c.TimeOut2), 65535);
        // The key is missing from the file, so the default stays.
        QCOMPARE(int(c.TimeOut3), 1000);
        // The port was told 0, not 66736 − 65536 = 1200.
        QCOMPARE(portCalls.last().baud, 0);
        QTRY_COMPARE(boxes.size(), 1);  // the box does not hold the start-up
        QVERIFY2(boxes[0].contains(QStringLiteral("BaudR=66736")), qPrintable(boxes[0]));

        QVERIFY(c.SaveSettings());
        const QByteArray bytes = fileBytes(driver->iniPath());
        // Any non-zero Hints is saved back as 1.
        QVERIFY(bytes.contains("\r\nHints=1\r\n"));
        QVERIFY(bytes.contains("\r\nErrorValue=" + written + "\r\n"));
        QVERIFY(bytes.contains("\r\nActivePageNumber=2\r\n"));
        // BaudR goes back to the file as 66736, not as its low bits.
        QVERIFY(bytes.contains("\r\nBaudR=66736\r\n"));
    }

    // Three BaudR texts that are no number: a unit after the digits; 4294977296, which exceeds
    // 4294967295 and is refused instead of wrapped; and an empty value. Each row also gives the
    // reason text the box must contain.
    void baudTextKeptAsWritten_data()
    {
        QTest::addColumn<QByteArray>("baud");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unit after the rate") << QByteArray("19200bps") << QStringLiteral("BaudR=19200bps не является числом");
        QTest::newRow("past 32 bits") << QByteArray("4294977296") << QStringLiteral("BaudR=4294977296 не является числом");
        QTest::newRow("empty") << QByteArray("") << QStringLiteral("BaudR= не является числом");
    }
    // A BaudR that is no number is refused with its reason and kept as written, in the file and
    // through the settings window's snapshot.
    void baudTextKeptAsWritten()
    {
        QFETCH(QByteArray, baud);
        QFETCH(QString, reason);
        QObject answerer;
        QStringList boxes;
        answerMessageBoxes(&answerer, &boxes);
        // Logging=1 makes the refusal go to the log as well. TimeOut1 comes after BaudR in the
        // file, which shows that reading goes on past the bad value.
        auto driver = start(crlf("[Common Adjusts]\nLogging=1\n[COM-port]\nBaudR=") + baud
                            + crlf("\nTimeOut1=0x20\n"));
        TProgramControl &c = *driver->control;
        // The port is told 0 when the baud text cannot be read.
        QCOMPARE(portCalls.last().baud, 0);
        QCOMPARE(int(c.TimeOut1), 32);
        QTRY_COMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains(reason), qPrintable(boxes[0]));
        // The reason is logged exactly once, in CP1251 bytes.
        QCOMPARE(logLines(c.LogFileDIR).count(platform::toCp1251(reason).constData()), 1);

        // The snapshot is taken while BaudR holds unread text. Restoring it must bring TimeOut1
        // back from 7 to 32 and must again pass 0 to the port.
        const QStringList fields = SettingsFields(c);
        c.TimeOut1 = 7;
        QVERIFY(RestoreSettingsFields(c, fields));
        QCOMPARE(int(c.TimeOut1), 32);
        QCOMPARE(portCalls.last().baud, 0);
        QVERIFY(c.SaveSettings());
        // After the restore, the save writes the baud text exactly as it was read, with
        // TimeOut1=32 right after it.
        QVERIFY(fileBytes(driver->iniPath()).contains("\r\nBaudR=" + baud + "\r\nTimeOut1=32\r\n"));
        // Another text is not taken for it.
        QVERIFY(!c.SettingsFromString(c.SettingsToString().replace(QStringLiteral("|") + baud + u'|', QStringLiteral("|fast|"))));
    }

    // The string of distinct settings, parsed back after every field changed, restores each
    // field from its own place and tells comport once.
    void settingsStringRoundTrip()
    {
        auto driver = start();
        TProgramControl &c = *driver->control;
        const QString fresh = c.SettingsToString();
        // The string has a leading bar and 22 bar-ended fields. It starts with ActivePageNumber
        // and ObjectName and ends with UseDdeManagement and the three DDE texts. TopicName is not
        // among them.
        QCOMPARE(fresh, QStringLiteral("|0|S|500|1000|0|0|0|0|0|1000|0|COM1|9600|100|10|1000|0|%1/Logs|0||||").arg(folder));

        // Each field gets a value that no other field holds, so a field read from the wrong place
        // would show up in the comparison below.
        c.ActivePageNumber = 2;
        c.ObjectName = QStringLiteral("Pt");
        c.SensorTimeInterval = 300;
        c.SensorCircleInterval = 4000;
        c.ConnectionScheme = true;
        c.AutoRunProgram = false;
        c.AutoRunExchange = true;
        c.SetHints(false);
        c.ErrorState = true;
        c.ErrorValue = -12.5;
        c.IndividualTimeOutState = false;
        c.PortName = QStringLiteral("COM3");
        c.BaudR = 19200;
        c.TimeOut1 = 111;
        c.TimeOut2 = 22;
        c.TimeOut3 = 3333;
        c.Logging = true;
        c.LogFileDIR = QStringLiteral("/var/log/drv");
        c.UseDdeManagement = false;
        c.DdeService = QStringLiteral("/opt/ctl/ctl");
        c.DdeTopic = QStringLiteral("Top");
        c.DdeItem = QStringLiteral("Itm");
        const QString text = c.SettingsToString();
        QCOMPARE(text, QStringLiteral("|2|Pt|300|4000|1|0|1|0|1|-12.5|0|COM3|19200|111|22|3333|1|/var/log/drv|0|/opt/ctl/ctl|Top|Itm|"));

        // The comma operator chains the assignments. Every field now differs from `text`, so a
        // field that parsing failed to restore would make the next comparison fail.
        c.ActivePageNumber = 0, c.ObjectName = "X", c.SensorTimeInterval = 1, c.SensorCircleInterval = 2;
        c.ConnectionScheme = false, c.AutoRunProgram = true, c.AutoRunExchange = false, c.SetHints(true);
        c.ErrorState = false, c.ErrorValue = 7, c.IndividualTimeOutState = true, c.PortName = "COM9";
        c.BaudR = 1, c.TimeOut1 = 2, c.TimeOut2 = 3, c.TimeOut3 = 4, c.Logging = false, c.LogFileDIR = "/";
        c.UseDdeManagement = true, c.DdeService = "a", c.DdeTopic = "b", c.DdeItem = "c";
        // Emptied here so that only the SetCOMCfg calls made by SettingsFromString are counted.
        portCalls.clear();
        QVERIFY(c.SettingsFromString(text));
        QCOMPARE(c.SettingsToString(), text);
        // Exactly one port call carries the parsed port, baud and three timeouts together.
        QCOMPARE(portCalls.size(), 1);
        QCOMPARE(portCalls[0].port, QStringLiteral("COM3"));
        QCOMPARE(QList<int>({portCalls[0].baud, portCalls[0].t1, portCalls[0].t2, portCalls[0].t3}),
                 QList<int>({19200, 111, 22, 3333}));
    }

    void shortOrBadStringKeepsWhatWasRead()
    {
        auto driver = start();
        TProgramControl &c = *driver->control;
        portCalls.clear();
        // Only three fields are present. They are applied and the parse then fails, so
        // SensorCircleInterval keeps 1000.
        QVERIFY(!c.SettingsFromString(QStringLiteral("|1|Q|250|")));
        QCOMPARE(int(c.ActivePageNumber), 1);
        QCOMPARE(c.ObjectName, QStringLiteral("Q"));
        QCOMPARE(int(c.SensorTimeInterval), 250);
        QCOMPARE(int(c.SensorCircleInterval), 1000);
        // A text without any bar fails and leaves the earlier values as they are.
        QVERIFY(!c.SettingsFromString(QStringLiteral("no bar at all")));
        QCOMPARE(int(c.ActivePageNumber), 1);

        // A bad number at field 13 (BaudR): the twelve before it are set, the rest stay.
        QVERIFY(!c.SettingsFromString(QStringLiteral("|2|R|260|1100|1|1|1|1|1|3,5|1|COM7|fast|5|6|7|1|/l|1|s|t|i|")));
        // "3,5" is read with the comma as the decimal point.
        QCOMPARE(c.ErrorValue, 3.5);
        QCOMPARE(c.PortName, QStringLiteral("COM7"));
        // From BaudR on, nothing changes: BaudR, TimeOut1 and Logging keep what the load gave
        // them.
        QCOMPARE(int(c.BaudR), 9600);
        QCOMPARE(int(c.TimeOut1), 100);
        QVERIFY(!c.Logging);
        // A failed parse makes no port call, even though PortName has already changed.
        QVERIFY(portCalls.isEmpty());
    }

    // Each flag comes from its own field.
    void flagsReadFromTheirOwnFields()
    {
        auto driver = start();
        TProgramControl &c = *driver->control;
        // The flags are the fields at positions 5–9, 11, 17 and 19. The second string turns every
        // one of them over, so a flag read from a neighbour's position fails one of the two
        // halves.
        QVERIFY(c.SettingsFromString(QStringLiteral("|0|S|500|1000|1|0|1|0|1|1000|0|COM1|9600|100|10|1000|1|/l|0||||")));
        QVERIFY(c.ConnectionScheme);
        QVERIFY(!c.AutoRunProgram);
        QVERIFY(c.AutoRunExchange);
        QVERIFY(!c.GetHints());
        QVERIFY(c.ErrorState);
        QVERIFY(!c.IndividualTimeOutState);
        QVERIFY(c.Logging);
        QVERIFY(!c.UseDdeManagement);
        QVERIFY(c.SettingsFromString(QStringLiteral("|0|S|500|1000|0|1|0|1|0|1000|1|COM1|9600|100|10|1000|0|/l|1||||")));
        QVERIFY(!c.ConnectionScheme);
        QVERIFY(c.AutoRunProgram);
        QVERIFY(!c.AutoRunExchange);
        QVERIFY(c.GetHints());
        QVERIFY(!c.ErrorState);
        QVERIFY(c.IndividualTimeOutState);
        QVERIFY(!c.Logging);
        QVERIFY(c.UseDdeManagement);
    }

    // The settings kept field by field come back exactly, bars in the texts and all.
    void fieldsWithBarsComeBackExactly()
    {
        auto driver = start();
        TProgramControl &c = *driver->control;
        // Every text holds bars, which also separate the fields of SettingsToString. The field
        // list keeps each text as a single item, so it can be restored exactly.
        c.ObjectName = QStringLiteral("a|b");
        c.PortName = QStringLiteral("COM1|2");
        c.LogFileDIR = QStringLiteral("/data/a|b");
        c.DdeService = QStringLiteral("|s|");
        c.DdeTopic = QStringLiteral("t|");
        c.DdeItem = QStringLiteral("|");
        c.UseDdeManagement = true;
        c.BaudR = 4800;
        const QStringList fields = SettingsFields(c);
        const QString before = c.SettingsToString();

        // The chained assignment empties all six texts at once.
        c.ObjectName = c.PortName = c.LogFileDIR = c.DdeService = c.DdeTopic = c.DdeItem = QString();
        c.UseDdeManagement = false;
        c.BaudR = 9600;
        portCalls.clear();
        QVERIFY(RestoreSettingsFields(c, fields));
        QCOMPARE(c.SettingsToString(), before);
        QCOMPARE(c.LogFileDIR, QStringLiteral("/data/a|b"));
        QVERIFY(c.UseDdeManagement);
        // Restoring makes one port call, with the restored port text, bars included, and 4800.
        QCOMPARE(portCalls.size(), 1);
        QCOMPARE(portCalls[0].port, QStringLiteral("COM1|2"));
        QCOMPARE(portCalls[0].baud, 4800);
    }

    // A load that meets what it cannot serve says so once, in a box and in the log (the log's
    // settings come later in the file than the names): sensors past the 16-bit numbers are left
    // out, so every sensor served has its own item.
    void sensorsPastSixteenBitNumbersAreLeftOutAndSaid()
    {
        // Logging is on and points at folder/Logs, so the refusal can be found in the log. Each
        // sensor gets DeviceNumber n % 200 + 1, so a sensor read from the wrong line would show.
        QByteArray ini = crlf("[Common Adjusts]\nLogging=1\nLogFileDIR=") + QFile::encodeName(folder) + "/Logs\r\n[Sensors]\r\n";
        // That is 65537 sensors, two more than the 65535 that fit in sixteen bits.
        for (int n = 1; n <= 65537; ++n)
            ini += "Sensor" + QByteArray::number(n) + "=|" + QByteArray::number(n % 200 + 1) + "|2|3|400|\r\n";
        QObject answerer;
        QStringList boxes;
        answerMessageBoxes(&answerer, &boxes);
        auto driver = start(ini);
        QTRY_COMPARE(boxes.size(), 1);  // the box does not hold the start-up
        QVERIFY2(boxes[0].contains(QStringLiteral("65537")) && boxes[0].contains(QStringLiteral("65536")), qPrintable(boxes[0]));
        const TProgramControl &c = *driver->control;
        // The sensors past 65535 are dropped, not wrapped.
        QCOMPARE(c.SensorCount(), 65535);
        // The first sensor, the one just past eight bits and the last one kept. Index 255 gives
        // item "S256" and DeviceNumber 256 % 200 + 1 = 57, and index 65534 gives 65535 % 200 + 1 =
        // 136.
        for (const int i : {0, 255, 65534}) {
            QVERIFY(c.Sensor(i)->ServerItem);
            QCOMPARE(c.Sensor(i)->ServerItem->name(), QStringLiteral("S%1").arg(i + 1));
            QCOMPARE(int(c.Sensor(i)->DeviceNumber), (i + 1) % 200 + 1);
        }
        // The box is found in the log by its first 40 characters in CP1251, and it must be there
        // exactly once.
        QCOMPARE(logLines(folder + QStringLiteral("/Logs")).count(platform::toCp1251(boxes[0].left(40))), 1);
    }

    void refusedDdeNamesAreSaid_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QStringList>("said");  // what each box names, in order
        // Each row gives the lines placed in Common Adjusts, the topic and prefix expected after
        // loading, and the parts the box must name. Refused names fall back to ORVANT and S.
        // Control bytes are shown as "?", and long names are shown cut short together with their
        // length.
        QTest::newRow("names taken") << QByteArray("TopicName=PLANT\r\nObjectName=T") << "PLANT" << "T" << QStringList();
        QTest::newRow("empty topic") << QByteArray("TopicName=") << "ORVANT" << "S" << QStringList{"\"\"", "ORVANT"};
        QTest::newRow("long topic") << "TopicName=" + QByteArray(256, 'T') << "ORVANT" << "S"
                                    << QStringList{"TTTT...", "256", "ORVANT"};
        QTest::newRow("control in topic") << QByteArray("TopicName=A\x01" "B") << "ORVANT" << "S" << QStringList{"A?B", "ORVANT"};
        QTest::newRow("control in prefix") << QByteArray("ObjectName=P\x02") << "ORVANT" << "S" << QStringList{"P?", "\"S\""};
        QTest::newRow("long prefix") << "ObjectName=" + QByteArray(255, 'p') << "ORVANT" << "S"
                                     << QStringList{"ppp...", "255", "\"S\""};
        QTest::newRow("both") << QByteArray("TopicName=\x1b\r\nObjectName=\x1b") << "ORVANT" << "S" << QStringList{"ORVANT", "\"S\""};
    }

    void refusedDdeNamesAreSaid()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, topic);
        QFETCH(QString, prefix);
        QFETCH(QStringList, said);
        QObject answerer;
        QStringList boxes;
        answerMessageBoxes(&answerer, &boxes);
        // Two sensors are loaded, so the second item's name, prefix plus "2", shows which prefix
        // was used for the items.
        auto driver = start("[Common Adjusts]\r\n" + lines + "\r\nLogging=1\r\nLogFileDIR=" + QFile::encodeName(folder)
                            + "/Logs\r\n[Sensors]\r\nSensor1=|1|1|1|500|\r\nSensor2=|2|2|2|500|\r\n");
        const TProgramControl &c = *driver->control;
        QCOMPARE(c.TopicName(), topic);
        QCOMPARE(c.ObjectName, prefix);
        // "no item" stands in so that a missing item fails the comparison instead of being
        // dereferenced.
        QCOMPARE(c.Sensor(1)->ServerItem ? c.Sensor(1)->ServerItem->name() : QStringLiteral("no item"), prefix + u'2');
        const QByteArray log = logLines(folder + QStringLiteral("/Logs"));
        // One box says every refusal of the load.
        QTRY_COMPARE(boxes.size(), said.isEmpty() ? 0 : 1);
        const QString all = boxes.join(u'\n');
        for (const QString &part : said)
            QVERIFY2(all.contains(part), qPrintable(all));
        for (const QString &box : boxes)
            QCOMPARE(log.count(platform::toCp1251(box.left(30))), 1);
    }

    // A stored position off every screen puts the window where it lies whole on the primary
    // screen; the file keeps the stored position until the window is moved.
    void windowOffEveryScreenIsBroughtBack_data()
    {
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<bool>("seen");
        // INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in
        // int. With the width fixed at 220, -205 leaves 15 pixels on screen and counts as off,
        // while -150 leaves 70 and counts as seen.
        QTest::newRow("far left") << -5000 << 100 << false;
        QTest::newRow("far down") << 200 << 2147483647 << false;
        QTest::newRow("both extremes") << -2147483647 - 1 << -2147483647 - 1 << false;
        QTest::newRow("only a corner") << -205 << 50 << false;
        QTest::newRow("on the screen") << 30 << 40 << true;
        QTest::newRow("partly off, title seen") << -150 << 20 << true;
    }

    void windowOffEveryScreenIsBroughtBack()
    {
        QFETCH(int, left);
        QFETCH(int, top);
        QFETCH(bool, seen);
        // The file is written before the fixture is built, so the load below reads these
        // positions.
        putFile(folder + QStringLiteral("/tagpump.ini"),
                QStringLiteral("[Main]\r\nLeft=%1\r\nTop=%2\r\n").arg(left).arg(top).toLatin1());
        DriverFolderFixture driver(folder);
        // The size is fixed before loading so that placement works with a known 220×90 window.
        driver.main->setFixedSize(220, 90);
        driver.control->LoadSettings();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // When off screen, the whole window rectangle must lie inside the primary screen's
        // available area. When seen, the stored position must stand unchanged.
        const QRect placed(driver.main->pos(), driver.main->size());
        if (seen)
            QCOMPARE(driver.main->pos(), QPoint(left, top));
        else
            QVERIFY2(area.contains(placed), qPrintable(QStringLiteral("%1,%2").arg(placed.x()).arg(placed.y())));

        // The first save writes the stored numbers even when the load moved the window.
        const QByteArray stored = QStringLiteral("Left=%1\r\nTop=%2\r\n").arg(left).arg(top).toLatin1();
        QVERIFY(driver.control->SaveSettings());
        QVERIFY2(fileBytes(driver.iniPath()).contains(stored), fileBytes(driver.iniPath()));
        // Only an actual move changes what is saved.
        driver.main->move(area.left() + 7, area.top() + 9);
        QVERIFY(driver.control->SaveSettings());
        QVERIFY(fileBytes(driver.iniPath()).contains(QStringLiteral("Left=%1\r\nTop=%2\r\n").arg(area.left() + 7).arg(area.top() + 9).toLatin1()));
    }

    // The warning box of such a start-up stands on the screen, with the window it belongs to.
    void startUpWarningIsOnTheScreen()
    {
        // An off-screen position and an empty TopicName together make the load show a warning box.
        putFile(folder + QStringLiteral("/tagpump.ini"), "[Main]\r\nLeft=-5000\r\nTop=2147483647\r\n[Common Adjusts]\r\nTopicName=\r\n");
        DriverFolderFixture driver(folder);
        driver.main->setFixedSize(220, 90);
        QRect box;
        // The hook records the box's frame and closes it, so the load can go on.
        onNextModal([&box](QWidget *modal) {
            box = modal->frameGeometry();
            modal->close();
        });
        driver.control->LoadSettings();
        QTRY_VERIFY(box.isValid());  // shown without holding the start-up
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The box must lie wholly inside the available area, even though its window started off
        // screen.
        QVERIFY2(area.contains(box), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())));
    }

    void autorunEntryFollowsTheSetting()
    {
        const QString entry = platform::autorunEntryPath(QStringLiteral("tagpump"));
        {
            // The scope ends this driver before another is started on a different folder.
            auto driver = start();
            driver->control->AutoRunProgram = true;
            QVERIFY(driver->control->SaveSettings());
        }
        QByteArray bytes = fileBytes(entry);
        QVERIFY2(bytes.contains("\nName=Tagpump\n"), bytes);
        // The program's own executable (not one in the working folder), started in that folder.
        const QByteArray program = " \"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\"\n";
        // The entry runs env -C with the quoted working folder, then the quoted path of the test's
        // own executable.
        QVERIFY2(bytes.contains("\nExec=/usr/bin/env -C \"" + QFile::encodeName(folder) + '"' + program), bytes);
        QVERIFY2(bytes.contains("\nPath=" + QFile::encodeName(folder) + "\n"), bytes);

        // Started from another folder (with a blank and a "$" in its name), the entry names that one.
        const QString other = folder + QStringLiteral("/other $dir");
        QVERIFY(QDir().mkpath(other));
        {
            DriverFolderFixture driver(other);
            driver.control->LoadSettings();
            driver.control->AutoRunProgram = true;
            QVERIFY(driver.control->SaveSettings());
        }
        bytes = fileBytes(entry);
        // In the C++ literal, "\\\\$" is two backslashes before "$", as they stand in the file.
        // The blank stays as it is inside the quotes.
        QVERIFY2(bytes.contains("\nExec=/usr/bin/env -C \"" + QFile::encodeName(folder) + "/other \\\\$dir\"" + program), bytes);
        // Path names the folder without any escaping.
        QVERIFY2(bytes.contains("\nPath=" + QFile::encodeName(other) + "\n"), bytes);

        // The first round reads true, as the earlier save stored it, and clearing the flag removes
        // the entry. The second round reads false and the entry stays absent.
        for (int round = 0; round < 2; ++round) {  // removed, then already absent
            auto driver = start();
            QCOMPARE(driver->control->AutoRunProgram, round == 0);  // as the last end stored it
            driver->control->AutoRunProgram = false;
            QVERIFY(driver->control->SaveSettings());
            QVERIFY(!QFile::exists(entry));
        }
    }

    void autorunFailureIsReportedAfterTheFile()
    {
        // init pointed XDG_CONFIG_HOME at this path. A plain file there leaves no folder in which
        // to write the entry.
        QVERIFY(putFile(folder + QStringLiteral("/config"), "a file where the folder should be"));
        auto driver = start();
        driver->control->AutoRunProgram = true;
        driver->control->SensorTimeInterval = 321;
        // The box answer is armed before the save, and the returned pointer receives the box text
        // once the box is shown.
        const auto text = answerNextBox(QMessageBox::Ok);
        // The save reports failure, yet the settings file has already been written completely,
        // down to the last sensor line.
        QVERIFY(!driver->control->SaveSettings());
        QCOMPARE(*text, QStringLiteral("Failed to set data for 'Tagpump'"));
        QVERIFY(fileBytes(driver->iniPath()).contains("\r\nSensorTimeInterval=321\r\n"));
        QVERIFY(fileBytes(driver->iniPath()).endsWith("Sensor1=|1|1|1|500|\r\n"));
    }

    // A settings file that a Linux editor saved in UTF-8: the log goes into the folder it names
    // in Cyrillic, and a save keeps the file UTF-8, the editor's line ends and all.
    void utf8FileOfALinuxEditor()
    {
        // A Cyrillic name with a blank, given in UTF-8 with bare "\n" line ends.
        const QString logs = folder + QStringLiteral("/Журнал смены");
        auto driver = start("[Common Adjusts]\nObjectName=Т\nLogging=1\nLogFileDIR=" + logs.toUtf8() + "\n");
        TProgramControl &c = *driver->control;
        QCOMPARE(c.ObjectName, QStringLiteral("Т"));
        // WriteLog creates the folder. Apart from config, it must be the only folder under the
        // working one, which shows the UTF-8 name was decoded correctly.
        QVERIFY(c.WriteLog(QStringLiteral("Tagpump"), QStringLiteral("Обмен инициирован")));
        QStringList folders = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        folders.removeAll(QStringLiteral("config"));
        QCOMPARE(folders, QStringList{QStringLiteral("Журнал смены")});
        // The log's own lines are in CP1251, whatever encoding the settings file uses.
        QVERIFY(logLines(logs).contains(platform::toCp1251(QStringLiteral("Обмен инициирован"))));

        c.ObjectName = QStringLiteral("Щит");
        QVERIFY(c.SaveSettings());
        const QByteArray bytes = fileBytes(driver->iniPath());
        // The new ObjectName is stored in UTF-8, and the other lines come back unchanged with
        // their "\n" ends.
        QVERIFY2(bytes.startsWith("[Common Adjusts]\nObjectName=Щит\nLogging=1\nLogFileDIR=" + logs.toUtf8() + "\n"), bytes);
    }

    void refusedFileStaysWhole()
    {
        const QByteArray old = crlf("[Common Adjusts]\nSensorTimeInterval=700\n[Sensors]\nSensor1=|4|4|4|4|\n");
        auto driver = start(old);
        // Owner read only, so the save cannot write the file.
        QVERIFY(QFile::setPermissions(driver->iniPath(), QFile::ReadOwner));
        driver->control->SensorTimeInterval = 900;
        const auto text = answerNextBox(QMessageBox::Ok);
        QVERIFY(!driver->control->SaveSettings());
        QCOMPARE(*text, QStringLiteral("Unable to write to %1\nФайл доступен только для чтения.").arg(driver->iniPath()));
        // The refused save leaves the old bytes whole.
        QCOMPARE(fileBytes(driver->iniPath()), old);
        // Owner write permission is given back after the check.
        QFile::setPermissions(driver->iniPath(), QFile::ReadOwner | QFile::WriteOwner);
    }
};

QTEST_MAIN(TestDriverSettings)
#include "tst_driver_settings.moc"
