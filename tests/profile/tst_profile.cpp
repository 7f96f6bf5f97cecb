// Profile files as the programs' settings, project and calibration files use them: what a
// caller reads back, and the bytes the file holds afterwards.
#include "platform/codepage.h"
#include "platform/profile.h"
#include "platform/profile_lock.h"
#include "tests/support/lock_holder_process.h"
#include "tests/support/rename_counter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

using platform::ProfileBatch;
using platform::ProfileFile;
using platform::ProfileWriteError;
using platform::toCp1251;

namespace {

// Returns the file's whole contents, or an empty array when it cannot be opened, so a missing file
// and an empty file compare alike.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Replaces the file's contents with exactly these bytes, line ends as given. Tests use it to build
// inputs that the profile writer would never produce itself.
void putFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Runs a write that must be refused and returns the error's text.
template <typename Fn>
QString refusal(Fn write)
{
    // Only ProfileWriteError is caught. Any other exception escapes and fails the test.
    try {
        write();
    } catch (const ProfileWriteError &e) {
        return e.text();
    }
    // A write that goes through returns this marker. The caller's comparison with the expected
    // refusal text then fails and shows the marker instead of passing silently.
    return QStringLiteral("<no error>");
}

} // namespace

// Each slot checks one behaviour of ProfileFile, ProfileBatch or ProfileSnapshot against the
// values a caller reads back and the exact bytes left on disk.
class TestProfile : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // A fresh temporary folder before every test function, and before every data row, so no
        // test sees another's files. The folder and what it holds go away when the pointer is
        // replaced or the object is destroyed.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The file is named after the running test function. It is not created here; tests that
        // need it present write it themselves.
        m_path = m_dir->filePath(QStringLiteral("%1.ini").arg(QTest::currentTestFunction()));
    }

    void defaultsAndRoundTrip()
    {
        // The file does not exist yet, so every read below must return its default.
        ProfileFile ini(m_path);
        QCOMPARE(ini.readString("Main", "Name", "none"), QString("none"));
        QCOMPARE(ini.readInteger("Main", "Left", 200), 200);
        QCOMPARE(ini.readBool("Main", "Hints", true), true);
        QCOMPARE(ini.readFloat("Main", "ErrorValue", 1000.0), 1000.0);
        QVERIFY(ini.readSection("Main").isEmpty());
        // Reads alone never create the file.
        QVERIFY(!QFile::exists(m_path));

        // The first write creates the file. Keys are added to a section in the order they are
        // written, and each line ends in CR LF.
        ini.writeInteger("Main", "Left", -35);
        ini.writeString("Main", "Name", "Line 2");
        ini.writeBool("Main", "Hints", false);
        ini.writeBool("Main", "Logging", true);
        ini.writeFloat("Common Adjusts", "ErrorValue", 12.5);
        ini.writeFloat("Common Adjusts", "Big", 1000.0);
        ini.writeString("Common Adjusts", "Empty", "");
        // A new section is appended after the last one. The float 1000.0 is written as "1000" with
        // no fraction, and an empty string gives a bare "Key=".
        QCOMPARE(fileBytes(m_path), QByteArray("[Main]\r\nLeft=-35\r\nName=Line 2\r\nHints=0\r\nLogging=1\r\n"
                                               "[Common Adjusts]\r\nErrorValue=12.5\r\nBig=1000\r\nEmpty=\r\n"));

        QCOMPARE(ini.readInteger("Main", "Left", 200), -35);
        QCOMPARE(ini.readString("Main", "Name", "none"), QString("Line 2"));
        QCOMPARE(ini.readBool("Main", "Hints", true), false);
        QCOMPARE(ini.readBool("Main", "Logging", false), true);
        QCOMPARE(ini.readFloat("Common Adjusts", "ErrorValue", 0), 12.5);
        // A key that is present with an empty value reads as empty, not as the default.
        QCOMPARE(ini.readString("Common Adjusts", "Empty", "default"), QString());
        QVERIFY(ini.valueExists("Common Adjusts", "Empty"));
        QVERIFY(!ini.valueExists("Common Adjusts", "Missing"));

        // Writing a value again replaces it in place.
        ini.writeInteger("Main", "Left", 0x7fffffff);
        QCOMPARE(ini.readInteger("Main", "Left", 0), 0x7fffffff);
        QVERIFY(fileBytes(m_path).startsWith("[Main]\r\nLeft=2147483647\r\nName=Line 2\r\n"));
    }

    void integers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("value");
        // -777 stands for "not a number". No valid row yields it, so integers() can tell a parsed
        // value from a fallback to the default.
        const int def = -777;
        QTest::newRow("decimal") << QByteArray("12") << 12;
        QTest::newRow("negative") << QByteArray("-5") << -5;
        QTest::newRow("plus") << QByteArray("+7") << 7;
        QTest::newRow("blanks") << QByteArray("  42\t") << 42;
        // Hexadecimal is accepted with a 0x or 0X prefix and, as in the next rows, with a "$"
        // prefix. A sign may stand before the prefix.
        QTest::newRow("0x") << QByteArray("0x1F") << 31;
        QTest::newRow("0X") << QByteArray("0X1f") << 31;
        QTest::newRow("dollar") << QByteArray("$1F") << 31;
        QTest::newRow("negative hex") << QByteArray("-$10") << -16;
        // Eight hex digits are taken as a 32-bit pattern, so $FFFFFFFF reads as -1. Nine digits,
        // as in the next row, do not fit and give the default.
        QTest::newRow("32-bit hex") << QByteArray("$FFFFFFFF") << -1;
        QTest::newRow("hex too long") << QByteArray("0x100000000") << def;
        QTest::newRow("max") << QByteArray("2147483647") << 2147483647;
        QTest::newRow("min") << QByteArray("-2147483648") << int(-2147483648LL);
        // One past the int range gives the default instead of wrapping around.
        QTest::newRow("overflow") << QByteArray("2147483648") << def;
        QTest::newRow("trailing garbage") << QByteArray("12abc") << def;
        QTest::newRow("inner blank") << QByteArray("1 2") << def;
        QTest::newRow("fraction") << QByteArray("1.5") << def;
        QTest::newRow("word") << QByteArray("abc") << def;
        QTest::newRow("empty") << QByteArray("") << def;
        QTest::newRow("prefix alone") << QByteArray("0x") << def;
        QTest::newRow("dollar alone") << QByteArray("$") << def;
        QTest::newRow("sign alone") << QByteArray("-") << def;
        // Quotes around a value are removed before it is parsed as a number.
        QTest::newRow("quoted") << QByteArray("\"15\"") << 15;
    }

    void integers()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, value);
        // Each row writes its text as the only key of section S and reads it back through a new
        // ProfileFile.
        putFile(m_path, "[S]\r\nK=" + text + "\r\n");
        ProfileFile ini(m_path);
        QCOMPARE(ini.readInteger("S", "K", -777), value);
        // Booleans read as integers: non-zero is true, no number is the default.
        QCOMPARE(ini.readBool("S", "K", false), value != -777 && value != 0);
        // With default true, only a parsed 0 gives false. For example "abc" fails to parse and
        // returns true, the default.
        QCOMPARE(ini.readBool("S", "K", true), value != 0);
    }

    void floats_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("integer") << QByteArray("1000") << 1000.0;
        QTest::newRow("fraction") << QByteArray("12.5") << 12.5;
        QTest::newRow("negative exponent") << QByteArray("-1e3") << -1000.0;
        QTest::newRow("plus") << QByteArray("+0.25") << 0.25;
        // A comma is not taken as a decimal separator, so "12,5" gives the default -1.0.
        QTest::newRow("comma") << QByteArray("12,5") << -1.0;
        QTest::newRow("word") << QByteArray("abc") << -1.0;
        QTest::newRow("trailing garbage") << QByteArray("3.5x") << -1.0;
        // Infinity and NaN spellings are refused like any other word.
        QTest::newRow("infinity") << QByteArray("inf") << -1.0;
        QTest::newRow("not a number") << QByteArray("nan") << -1.0;
        QTest::newRow("empty") << QByteArray("") << -1.0;
    }

    void floats()
    {
        QFETCH(QByteArray, text);
        QFETCH(double, value);
        // These rows use LF-only line ends, to show that reads accept them too.
        putFile(m_path, "[S]\nK=" + text + "\n");
        QCOMPARE(ProfileFile(m_path).readFloat("S", "K", -1.0), value);
    }

    void floatsWrittenShortest()
    {
        ProfileFile ini(m_path);
        // 0.1 + 0.2 is not exactly 0.3 as a double. The expected text shows it written as "0.3",
        // while the 12-digit integer in C is kept whole, with no exponent.
        ini.writeFloat("S", "A", 0.1 + 0.2);
        ini.writeFloat("S", "B", -0.001);
        ini.writeFloat("S", "C", 123456789012.0);
        QCOMPARE(fileBytes(m_path), QByteArray("[S]\r\nA=0.3\r\nB=-0.001\r\nC=123456789012\r\n"));
        QCOMPARE(ini.readFloat("S", "C", 0), 123456789012.0);
    }

    void textsTrimmedQuotedAndCut()
    {
        const QByteArray longText(3000, 'x');
        // The rows cover: blanks around both name and value, quoted text with inner blanks, single
        // quotes, mismatched quotes, a lone quote, and a 3000-character value.
        putFile(m_path, "[S]\r\n  Padded  =  a b  \r\nQuoted=\"  in quotes  \"\r\nSingle='x'\r\n"
                        "Unmatched=\"abc'\r\nOne=\"\r\nLong="
                            + longText + "\r\n");
        ProfileFile ini(m_path);
        // Blanks around the value are dropped; the blank inside it stays.
        QCOMPARE(ini.readString("S", "Padded", "-"), QString("a b"));
        // Matching double quotes are removed and the blanks they enclose are kept.
        QCOMPARE(ini.readString("S", "Quoted", "-"), QString("  in quotes  "));
        QCOMPARE(ini.readString("S", "Single", "-"), QString("x"));
        // Quotes of different kinds do not pair, so both stay.
        QCOMPARE(ini.readString("S", "Unmatched", "-"), QString("\"abc'"));
        QCOMPARE(ini.readString("S", "One", "-"), QString("\""));
        // Reads return at most 2047 characters; the rest of the line is ignored.
        QCOMPARE(ini.readString("S", "Long", "-"), QString(2047, 'x'));

        // A written long text stays whole in the file; reading cuts it.
        ini.writeString("S", "Written", QString(2100, 'y'));
        // Writes do not shorten a value, so the file holds all 2100 characters.
        QVERIFY(fileBytes(m_path).contains("Written=" + QByteArray(2100, 'y') + "\r\n"));
        QCOMPARE(ini.readString("S", "Written", "-").size(), 2047);
    }

    void letterCase()
    {
        putFile(m_path, toCp1251("[Program Settings]\r\nSaveDir=/home\r\n[Датчики]\r\nЁлка=1\r\n"));
        ProfileFile ini(m_path);
        QCOMPARE(ini.readString("PROGRAM settings", "savedir", "-"), QString("/home"));
        QCOMPARE(ini.readInteger("дАТЧИКИ", "ёЛКА", 0), 1);

        // A write under another spelling changes the existing line and keeps its spelling.
        ini.writeString("program SETTINGS", "SAVEDIR", "/tmp");
        ini.writeInteger("ДАТЧИКИ", "ЁЛКА", 2);
        QCOMPARE(fileBytes(m_path), toCp1251("[Program Settings]\r\nSaveDir=/tmp\r\n[Датчики]\r\nЁлка=2\r\n"));
        // Sections are listed with the spelling found in the file, not the caller's.
        QCOMPARE(ini.readSections(), QStringList({"Program Settings", "Датчики"}));
    }

    // Blanks around a name, in the file or in the caller's text, are not part of it; a section
    // of comments and blank lines holds no key and so does not exist.
    void blanksAroundNamesAndCommentOnlySections()
    {
        // The header has blanks inside its brackets, the key has a tab and blanks before "=", and
        // Notes holds only a comment, a blank line and an indented comment.
        putFile(m_path, "[ Main ]\r\n\tLeft \t= 7\r\n[Notes]\r\n; only a note\r\n\r\n  ; indented=1\r\n"
                        "[Tail]\r\nT=1\r\n");
        ProfileFile ini(m_path);
        QCOMPARE(ini.readInteger("Main", "Left", 0), 7);
        // Blanks and tabs around the caller's names are dropped before matching.
        QCOMPARE(ini.readInteger(" main\t", "  LEFT ", 0), 7);
        QVERIFY(ini.valueExists("Main", "Left"));
        QCOMPARE(ini.readSection(" Main"), QStringList("Left"));
        QCOMPARE(ini.readSections(), QStringList({"Main", "Notes", "Tail"}));
        // The existing line keeps everything before "=", tab and blanks included. Only the text
        // after "=" is replaced, so the line becomes "\tLeft \t=8".
        ini.writeInteger("Main ", " Left", 8);
        QCOMPARE(ini.readInteger("Main", "Left", 0), 8);

        QVERIFY(ini.sectionExists(" Main "));
        QVERIFY(!ini.sectionExists("Notes"));
        QVERIFY(ini.readSection("Notes").isEmpty());
        // The indented line that starts with ";" is a comment, not a key, so it stays as it was.
        QCOMPARE(fileBytes(m_path), QByteArray("[ Main ]\r\n\tLeft \t=8\r\n[Notes]\r\n; only a note\r\n\r\n"
                                               "  ; indented=1\r\n[Tail]\r\nT=1\r\n"));
    }

    // The edges of the code page both ways: what it holds goes to its own byte and back, what it
    // does not hold becomes one "?".
    void codePageEdges_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("backToText");
        // Each row gives some text, its Windows-1251 bytes, and whether decoding those bytes must
        // give the text back. Rows where a character became "?" cannot round-trip.
        QTest::newRow("last ASCII") << QString(QChar(0x7F)) << QByteArray("\x7F") << true;
        QTest::newRow("U+0080") << QString(QChar(0x80)) << QByteArray("?") << false;
        // A character outside the basic plane is stored as two UTF-16 units. It still becomes a
        // single "?", not two.
        QTest::newRow("outside the basic plane") << QString::fromUcs4(U"a\U0001F600b") << QByteArray("a?b") << false;
        QTest::newRow("first Cyrillic") << QStringLiteral("А") << QByteArray("\xC0") << true;
        QTest::newRow("last Cyrillic") << QStringLiteral("я") << QByteArray("\xFF") << true;
        QTest::newRow("Ё and ё") << QStringLiteral("Ёё") << QByteArray("\xA8\xB8") << true;
        QTest::newRow("Ђ at 0x80") << QStringLiteral("Ђ") << QByteArray("\x80") << true;
        QTest::newRow("numero sign") << QStringLiteral("№5") << QByteArray("\xB9" "5") << true;
        QTest::newRow("euro sign") << QStringLiteral("€") << QByteArray("\x88") << true;
        QTest::newRow("Ukrainian Ґ") << QStringLiteral("Ґ") << QByteArray("\xA5") << true;
        QTest::newRow("Chinese") << QStringLiteral("中") << QByteArray("?") << false;
    }
    void codePageEdges()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, backToText);
        QCOMPARE(toCp1251(text), bytes);
        if (backToText)
            QCOMPARE(platform::fromCp1251(bytes), text);
    }

    // The whole upper half both ways, against Qt's own Windows-1251 converter.
    void codePageAsQtConvertsIt()
    {
        QByteArray bytes;
        // All 128 bytes from 0x80 to 0xFF, in order.
        for (int b = 0x80; b <= 0xFF; ++b)
            bytes += char(b);
        // Stateless, so the decoder keeps no partial state between calls.
        QStringDecoder qt("windows-1251", QStringConverter::Flag::Stateless);
        // Qt builds without that codec skip the test instead of failing it.
        if (!qt.isValid())
            QSKIP("this Qt has no Windows-1251 converter");
        const QString text = qt.decode(bytes);
        QCOMPARE(platform::fromCp1251(bytes), text);
        // Both directions must agree byte for byte with Qt over the whole upper half.
        QCOMPARE(toCp1251(text), bytes);
    }

    void cyrillicStoredAsWindows1251()
    {
        ProfileFile ini(m_path);
        ini.writeString("Проект", "Имя", "Ошибка!");
        // Each Cyrillic letter takes one byte in the file, with no mark at the start and no UTF-8.
        QCOMPARE(fileBytes(m_path), QByteArray("[\xCF\xF0\xEE\xE5\xEA\xF2]\r\n\xC8\xEC\xFF=\xCE\xF8\xE8\xE1\xEA\xE0!\r\n"));
        QCOMPARE(ini.readString("ПРОЕКТ", "имя", "-"), QString("Ошибка!"));
        QCOMPARE(ini.readSection("проект"), QStringList("Имя"));
    }

    void duplicates()
    {
        // Key A appears twice in the first section, and a second section differs from the first
        // only in letter case.
        putFile(m_path, "[Main]\r\nA=1\r\nA=2\r\nB=3\r\n[main]\r\nA=4\r\nC=5\r\n");
        ProfileFile ini(m_path);
        // The first of duplicate keys wins.
        QCOMPARE(ini.readInteger("Main", "A", 0), 1);
        // Keys in the second, differently-cased section are not seen.
        QCOMPARE(ini.readInteger("Main", "C", 0), 0); // only the first section counts
        // Duplicate keys are listed once, in the order they first appear.
        QCOMPARE(ini.readSection("MAIN"), QStringList({"A", "B"}));
        QCOMPARE(ini.readSections(), QStringList("Main"));

        ini.writeInteger("Main", "A", 9);
        // A new key goes after the last key line of the first matching section, not into the later
        // one.
        ini.writeInteger("Main", "C", 6);
        QCOMPARE(fileBytes(m_path), QByteArray("[Main]\r\nA=9\r\nA=2\r\nB=3\r\nC=6\r\n[main]\r\nA=4\r\nC=5\r\n"));
        QCOMPARE(ini.readInteger("Main", "C", 0), 6);

        // deleteKey removes every A line in the first section, both the updated A=9 and A=2. The
        // A=4 line in the later section stays.
        ini.deleteKey("main", "a");
        QCOMPARE(fileBytes(m_path), QByteArray("[Main]\r\nB=3\r\nC=6\r\n[main]\r\nA=4\r\nC=5\r\n"));
        QVERIFY(!ini.valueExists("Main", "A"));
    }

    void otherLinesKeptByteForByte()
    {
        // The input mixes: a key before any section, a comment holding "=", raw bytes, a header
        // followed by text and ended by LF alone, a value with a NUL byte, a line without "=", and
        // a header with no closing bracket.
        const QByteArray head = QByteArray("Stray=before any section\r\n"
                                           "; comment = not a key\r\n"
                                           "\x01\xFF\xFE garbage\r\n"
                                           "[Main]  trailing text\n"
                                           "Left = 10\r\n")
                              + QByteArray("Nul=a\0b\r\n", 9)
                              + "line without equals\r\n"
                                "[Broken header\r\n"
                                "Top=20\r\n"
                                "\r\n";
        const QByteArray tail = "[Other]\r\n  X  =  y  \r\n\r\n";
        putFile(m_path, head + tail);
        ProfileFile ini(m_path);
        // The text after "]" is ignored. The unclosed header is not a header, so Top still belongs
        // to Main.
        QCOMPARE(ini.readSection("Main"), QStringList({"Left", "Nul", "Top"}));
        QCOMPARE(ini.readString("Main", "Nul", "-"), QString(QByteArray("a\0b", 3)));
        // A key that stands before any section header belongs to no section.
        QCOMPARE(ini.readString("Main", "Stray", "-"), QString("-"));

        // Unchanged value: the file is not touched, spacing included.
        ini.writeInteger("Main", "Left", 10);
        QCOMPARE(fileBytes(m_path), head + tail);

        ini.writeInteger("Main", "Top", 21);
        ini.writeString("Main", "New", "n");
        ini.writeString("Other", "X", "z");
        ini.writeString("Added", "K", "v");
        QByteArray expected = head + tail;
        // New goes right after Top, the last key line of Main, ahead of the blank line that
        // follows it.
        expected.replace("Top=20\r\n", "Top=21\r\nNew=n\r\n");
        // Only the text after "=" is replaced; the blanks before the name and before "=" stay.
        expected.replace("  X  =  y  \r\n", "  X  =z\r\n");
        // A section that does not exist is appended at the end of the file.
        expected += "[Added]\r\nK=v\r\n";
        QCOMPARE(fileBytes(m_path), expected);
    }

    void lineFeedsAndMissingFinalLineEnd()
    {
        // The file uses LF only, and its last line has no line end.
        putFile(m_path, "[A]\nx=1\ny=2\n[B]\nz=3");
        ProfileFile ini(m_path);
        QCOMPARE(ini.readInteger("A", "y", 0), 2);
        QCOMPARE(ini.readInteger("B", "z", 0), 3);

        ini.writeString("B", "w", "4");
        // Lines already in the file keep their LF. A CR LF is first added to the unterminated last
        // line, and then the new line follows with CR LF.
        QCOMPARE(fileBytes(m_path), QByteArray("[A]\nx=1\ny=2\n[B]\nz=3\r\nw=4\r\n"));

        // The ProfileFile object is reused after the file was replaced underneath it. The write
        // sees the new contents, not anything read earlier.
        putFile(m_path, "[A]\nx=1");
        ini.writeString("C", "k", "v");
        QCOMPARE(fileBytes(m_path), QByteArray("[A]\nx=1\r\n[C]\r\nk=v\r\n"));

        putFile(m_path, "[A]");
        ini.writeString("A", "k", "v");
        // A lone header with no line end gets CR LF before the new key.
        QCOMPARE(fileBytes(m_path), QByteArray("[A]\r\nk=v\r\n"));
    }

    // A file that an editor saved as UTF-8 with a byte-order mark: the mark is no part of the
    // first section's header, and a write changes the value in place, mark and all, instead of
    // adding a second section of that name at the end.
    void byteOrderMarkAtTheStart_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        // The bytes expected once the row's first section has been erased.
        QTest::addColumn<QByteArray>("erased"); // after the first section is erased
        QTest::newRow("tagpump.ini") << QByteArray("\xEF\xBB\xBF[Common Adjusts]\r\nSensorTimeInterval=250\r\n"
                                                   "[COM-port]\r\nBaudR=9600\r\n")
                                     << "Common Adjusts" << "SensorTimeInterval"
                                     << QByteArray("\xEF\xBB\xBF[COM-port]\r\nBaudR=9600\r\n");
        QTest::newRow("vks74xx.ini") << QByteArray("\xEF\xBB\xBF[Program Settings]\nProjectFileName=/home/u/job.prj\n")
                                     << "Program Settings" << "ProjectFileName" << QByteArray("\xEF\xBB\xBF");
        // Blanks between the mark and the first header are still allowed. Erasing that section
        // removes them as well.
        QTest::newRow("blank after the mark") << QByteArray("\xEF\xBB\xBF  [S]\r\nK=old\r\n[T]\r\n") << "S" << "K"
                                              << QByteArray("\xEF\xBB\xBF[T]\r\n");
    }
    void byteOrderMarkAtTheStart()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, section);
        QFETCH(QString, key);
        putFile(m_path, text);
        // Finds the value in the row's own text. For the first row, "SensorTimeInterval=" is
        // followed by "250\r", and trimming leaves "250".
        const QByteArray line = key.toLatin1() + '=';
        const qsizetype at = text.indexOf(line) + line.size();
        const QString value = QString::fromLatin1(text.mid(at, text.indexOf('\n', at) - at).trimmed());
        ProfileFile ini(m_path);
        // The mark is not part of the first section's name.
        QCOMPARE(ini.readSections().value(0), section);
        QCOMPARE(ini.readString(section, key, "-"), value);
        // A snapshot reads the marked file the same way.
        QCOMPARE(platform::ProfileSnapshot(m_path).readString(section, key, "-"), value);
        ini.writeString(section, key, "new");
        // The expected bytes are the original with only the value swapped, so the mark stays at
        // the start.
        QCOMPARE(fileBytes(m_path), QByteArray(text).replace(line + value.toLatin1(), line + "new"));
        // The driver erases its first section at every save: the mark stays.
        QFETCH(QByteArray, erased);
        ini.eraseSection(section);
        // The mark stays at the start even when the section after it is removed.
        QCOMPARE(fileBytes(m_path), erased);
    }

    // Linux editors save UTF-8, mostly without a byte-order mark: such a file is read and
    // written in UTF-8, a Windows-1251 file stays Windows-1251, each byte for byte. The batch is
    // made before the file is there: the encoding is the file's when the batch is committed.
    void encodingKeptPerFile_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("written");
        // Each row also adds the key "Ещё" with the value "ёж"; the expected bytes include that
        // added line.
        QTest::addColumn<QByteArray>("after"); // a new key "Ещё" is added too
        const QByteArray mark = "\xEF\xBB\xBF";
        // Converts a UTF-8 source literal into the Windows-1251 bytes an older file would hold.
        const auto cp = [](const char *text) { return toCp1251(QString::fromUtf8(text)); };
        // A UTF-8 file without a mark is rewritten in UTF-8. Existing LF lines stay LF, and the
        // added key ends in CR LF.
        QTest::newRow("UTF-8 tagpump.ini")
            << QByteArray("[Common Adjusts]\nLogging=1\nLogFileDIR=/home/оператор/Журнал\n[COM-port]\nBaudR=9600\n")
            << "Common Adjusts" << "LogFileDIR" << "/home/оператор/Журнал" << "/home/оператор/Архив №2"
            << QByteArray("[Common Adjusts]\nLogging=1\nLogFileDIR=/home/оператор/Архив №2\nЕщё=ёж\r\n[COM-port]\nBaudR=9600\n");
        // A UTF-8 file takes letters that Windows-1251 lacks as plain UTF-8, with no mark.
        QTest::newRow("UTF-8 gets a letter Windows-1251 lacks")
            << QByteArray("[Program Settings]\r\nProjectFileName=/home/u/Цех.prj\r\n") << "Program Settings"
            << "ProjectFileName" << "/home/u/Цех.prj" << "/home/ünal/Цех.prj"
            << QByteArray("[Program Settings]\r\nProjectFileName=/home/ünal/Цех.prj\r\nЕщё=ёж\r\n");
        QTest::newRow("UTF-8 names in another letter case")
            << QByteArray("[Проект]\r\nИмя=Цех\r\n") << "ПРОЕКТ" << "имя" << "Цех" << "Цех 2"
            << QByteArray("[Проект]\r\nИмя=Цех 2\r\nЕщё=ёж\r\n");
        QTest::newRow("UTF-8 behind a byte-order mark")
            << mark + "[Program Settings]\nProjectFileName=/home/u/Проект.prj\n" << "Program Settings"
            << "ProjectFileName" << "/home/u/Проект.prj" << "/home/u/Итог.prj"
            << mark + "[Program Settings]\nProjectFileName=/home/u/Итог.prj\nЕщё=ёж\r\n";
        // In a UTF-8 file, a value's own mark is not part of the value, and a rewrite drops it.
        QTest::newRow("UTF-8 with a value behind a mark of its own")
            << "[S]\nA=" + mark + "/home/ünal\nB=Цех\n" << "S" << "A" << "/home/ünal" << "/home/ünal/Журнал"
            << QByteArray("[S]\nA=/home/ünal/Журнал\nB=Цех\nЕщё=ёж\r\n");
        QTest::newRow("Windows-1251")
            << cp("[Common Adjusts]\r\nLogFileDIR=/home/Журнал\r\n") << "Common Adjusts" << "LogFileDIR"
            << "/home/Журнал" << "/home/Архив" << cp("[Common Adjusts]\r\nLogFileDIR=/home/Архив\r\nЕщё=ёж\r\n");
        // A Windows-1251 file keeps its other lines as single bytes. Only the value holding a
        // letter the code page lacks is written as a mark followed by UTF-8.
        QTest::newRow("Windows-1251 gets a letter it lacks")
            << cp("; Настройки\r\n[S]\r\nK=Цех\r\n") << "S" << "K" << "Цех" << "/home/ünal"
            << cp("; Настройки\r\n[S]\r\nK=") + mark + "/home/ünal" + cp("\r\nЕщё=ёж\r\n");
        // A marked value in an otherwise ASCII file does not make the file UTF-8; the other
        // written text goes in as Windows-1251.
        QTest::newRow("ASCII with a value behind a mark")
            << "[S]\r\nA=" + mark + "/home/ünal\r\nK=x\r\n" << "S" << "K" << "x" << "Цех"
            << "[S]\r\nA=" + mark + "/home/ünal" + cp("\r\nK=Цех\r\nЕщё=ёж\r\n");
        // The single byte that is not valid UTF-8 makes the whole file Windows-1251. The UTF-8
        // Cyrillic bytes are then read as Windows-1251 characters, and later writes use that code
        // page.
        QTest::newRow("UTF-8 but for one byte") << QByteArray("[S]\nK=Журнал \xB9" "5\n") << "S" << "K"
                                                << platform::fromCp1251("Журнал \xB9" "5") << "Цех"
                                                << "[S]\nK=" + cp("Цех\nЕщё=ёж\r\n");
    }
    void encodingKeptPerFile()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, read);
        QFETCH(QString, written);
        QFETCH(QByteArray, after);
        // The batch is made and filled while the file does not exist yet. The file's encoding is
        // looked at only when commit runs.
        ProfileBatch batch(m_path);
        batch.writeString(section, key, written);
        batch.writeString(section, QStringLiteral("Ещё"), QStringLiteral("ёж"));
        // The file appears only now, after the changes were queued.
        putFile(m_path, before);
        ProfileFile ini(m_path);
        QCOMPARE(ini.readString(section, key, "-"), read);
        QCOMPARE(platform::ProfileSnapshot(m_path).readString(section, key, "-"), read);
        QVERIFY(ini.readSection(section).contains(key, Qt::CaseInsensitive));
        batch.commit();
        QCOMPARE(fileBytes(m_path), after);
        QCOMPARE(ini.readString(section, key, "-"), written);
        QCOMPARE(ini.readString(section, QStringLiteral("ЕЩЁ"), "-"), QStringLiteral("ёж"));
    }

    void valuesCannotAddLines()
    {
        ProfileFile ini(m_path);
        // The value holds CR, LF and a fake section header.
        ini.writeString("S", "K", "one\r\n[Evil]\nX=1");
        QCOMPARE(ini.readSections(), QStringList("S"));
        // Each CR and each LF becomes one blank. The "\r\n" gives two blanks and the lone "\n"
        // gives one, so no new line or section can appear.
        QCOMPARE(ini.readString("S", "K", "-"), QString("one  [Evil] X=1"));
    }

    void sectionListingAndErase()
    {
        // Sensors holds a comment, a key whose name differs only in case from an earlier one, and
        // a blank line. A second section, SENSORS, differs from it only in case.
        const QByteArray before = "[Main]\r\nLeft=1\r\n"
                                  "[Sensors]\r\nSensor1=|1|1|1|500|\r\nSensor5=x\r\n; note\r\nFoo=y\r\nsensor1=dup\r\n\r\n"
                                  "[Empty]\r\n"
                                  "[Tail]\r\nT=1\r\n"
                                  "[SENSORS]\r\nSensor9=z\r\n";
        putFile(m_path, before);
        ProfileFile ini(m_path);
        // The second sensor1 is a duplicate in another case and is left out.
        QCOMPARE(ini.readSection("Sensors"), QStringList({"Sensor1", "Sensor5", "Foo"}));
        // Headers that differ only in case are listed once, under the first spelling.
        QCOMPARE(ini.readSections(), QStringList({"Main", "Sensors", "Empty", "Tail"}));
        QVERIFY(ini.sectionExists("sensors"));
        QVERIFY(!ini.sectionExists("Empty")); // a header alone holds no keys
        QVERIFY(!ini.sectionExists("Missing"));

        // Every section named Sensors in any case goes, with its comments and blank lines.
        // deleteKey, by contrast, touched only the first section.
        ini.eraseSection("Sensors");
        QCOMPARE(fileBytes(m_path), QByteArray("[Main]\r\nLeft=1\r\n[Empty]\r\n[Tail]\r\nT=1\r\n"));
        QVERIFY(ini.readSection("Sensors").isEmpty());

        // After the erase, the section is created anew at the end of the file.
        ini.writeString("Sensors", "Sensor1", "a");
        ini.writeString("Sensors", "Sensor2", "b");
        QCOMPARE(ini.readSection("Sensors"), QStringList({"Sensor1", "Sensor2"}));

        // Erasing what is not there changes nothing and creates no file.
        const QString missing = m_dir->filePath("never.ini");
        // A temporary object is enough, since each call goes to the file directly.
        ProfileFile(missing).eraseSection("Sensors");
        ProfileFile(missing).deleteKey("Sensors", "Sensor1");
        QVERIFY(!QFile::exists(missing));
    }

    void refusedWrites()
    {
        ProfileFile ini(m_path);
        ini.writeInteger("Main", "Left", 1);
        const QByteArray before = fileBytes(m_path);

        // A file without write permission is read-only, for the superuser too.
        QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        // The refusal text names the file's path.
        QCOMPARE(refusal([&] { ini.writeInteger("Main", "Top", 2); }), "Unable to write to " + m_path);
        QCOMPARE(refusal([&] { ini.eraseSection("Main"); }), "Unable to write to " + m_path);
        QCOMPARE(fileBytes(m_path), before);
        // A refused write leaves the file and its old values as they were.
        QCOMPARE(ini.readInteger("Main", "Left", 0), 1); // what was written before stays

        // No folder is created on the way to the file.
        const QString inMissingFolder = m_dir->filePath("no/such/folder/x.ini");
        QCOMPARE(refusal([&] { ProfileFile(inMissingFolder).writeString("S", "K", "v"); }),
                 "Unable to write to " + inMissingFolder);

        // The path is a folder, so writes are refused and reads give the default.
        const QString folder = m_dir->filePath("folder.ini");
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(refusal([&] { ProfileFile(folder).writeString("S", "K", "v"); }), "Unable to write to " + folder);
        QCOMPARE(ProfileFile(folder).readString("S", "K", "def"), QString("def"));

        // A folder where no file can be made, whoever we are.
        if (QFileInfo(QStringLiteral("/proc/self")).exists()) {
            const QString inProc = QStringLiteral("/proc/profile-test.ini");
            QCOMPARE(refusal([&] { ProfileFile(inProc).writeString("S", "K", "v"); }), "Unable to write to " + inProc);
        }

        // Root ignores folder permissions, so this case runs only for other users.
        if (geteuid() != 0) {
            const QString roFolder = m_dir->filePath("readonly");
            QVERIFY(QDir().mkdir(roFolder));
            const QString path = roFolder + "/x.ini";
            putFile(path, "[S]\r\nK=old\r\n");
            // The folder can be read and entered but not written, so nothing in it can be created
            // or renamed.
            QVERIFY(QFile::setPermissions(roFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            const QString text = refusal([&] { ProfileFile(path).writeString("S", "K", "new"); });
            // Write permission is restored before the checks, so a failed check still leaves a
            // folder QTemporaryDir can remove.
            QVERIFY(QFile::setPermissions(roFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            QCOMPARE(text, "Unable to write to " + path);
            QCOMPARE(fileBytes(path), QByteArray("[S]\r\nK=old\r\n"));
        }

        // No temporary file is left behind by any refusal.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList(QFileInfo(m_path).fileName()));

        // A link to a file that is not there: the write is refused, and no file appears at the
        // link's target.
        const QString links = m_dir->filePath("links");
        QVERIFY(QDir().mkdir(links));
        const QString dangling = links + "/dangling.ini";
        // A symbolic link to a target that does not exist.
        QVERIFY(QFile::link(links + "/target.ini", dangling));
        QCOMPARE(refusal([&] { ProfileFile(dangling).writeString("S", "K", "v"); }), "Unable to write to " + dangling);
        QVERIFY(!QFile::exists(links + "/target.ini"));
        QCOMPARE(ProfileFile(dangling).readString("S", "K", "def"), QString("def"));
    }

    void interruptedWriteKeepsOldFile()
    {
        const QByteArray before = "[S]\r\nK=old\r\n";
        putFile(m_path, before);
        QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));

        // A file size limit makes the write fail half way, as a full disk would.
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Exceeding the size limit raises SIGXFSZ, which would end the test process. While
        // ignored, the write fails with an error instead.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // 4096 bytes is far below the 100000-character value, so the new file cannot be written in
        // full.
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const QString text = refusal([&] { ProfileFile(m_path).writeString("S", "K", QString(100000, 'z')); });
        // The limit and the handler are restored before any check can return early.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QCOMPARE(text, "Unable to write to " + m_path);
        QCOMPARE(fileBytes(m_path), before);
        // The partly written file is not left behind.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList(QFileInfo(m_path).fileName()));

        // A successful write keeps the file's permissions.
        ProfileFile(m_path).writeString("S", "K", "new");
        QCOMPARE(QFile::permissions(m_path) & 0x7077,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    }

    // Threads writing to one file at once: every key of every thread stays in it, and the other
    // lines are kept.
    void concurrentWritesKeepEveryLine()
    {
        putFile(m_path, "; kept\r\n[Other]\r\nA=1\r\n");
        constexpr int kThreads = 4;
        constexpr int kKeys = 40;
        // Counts writes that were refused. Every write must go through, waiting for the others if
        // needed.
        std::atomic<int> refused = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread has its own ProfileFile and its own section, all on one path.
            threads.emplace_back([&, t] {
                ProfileFile ini(m_path);
                for (int k = 0; k < kKeys; ++k) {
                    try {
                        ini.writeInteger(QStringLiteral("Thread%1").arg(t), QStringLiteral("Key%1").arg(k), k);
                    } catch (const ProfileWriteError &) {
                        ++refused;
                    }
                }
            });
        }
        for (auto &thread : threads)
            thread.join();
        // 4 threads times 40 keys each makes 160 values that must all be present.
        QCOMPARE(refused.load(), 0);
        ProfileFile ini(m_path);
        for (int t = 0; t < kThreads; ++t) {
            const QString section = QStringLiteral("Thread%1").arg(t);
            QCOMPARE(ini.readSection(section).size(), kKeys);
            for (int k = 0; k < kKeys; ++k)
                QCOMPARE(ini.readInteger(section, QStringLiteral("Key%1").arg(k), -1), k);
        }
        // The comment and the section that existed before stay at the start of the file.
        QVERIFY(fileBytes(m_path).startsWith("; kept\r\n[Other]\r\nA=1\r\n"));
    }

    // As the Windows call reads: a lone CR ends a line wherever it stands, also among CR LF
    // lines, and a replaced value keeps the CR that ends its line.
    void loneCarriageReturnsEndLines()
    {
        // The input mixes lone CR, CR LF, a CR followed by CR LF, LF followed by CR, and a final
        // line without an end.
        putFile(m_path, "[A]\r\nOne=1\rTwo=2\r\n[B]\rThree=3\r\r\nFour=4\n\rFive=5");
        ProfileFile ini(m_path);
        QCOMPARE(ini.readInteger("A", "One", 0), 1);
        QCOMPARE(ini.readInteger("A", "Two", 0), 2);
        QCOMPARE(ini.readInteger("B", "Three", 0), 3);
        QCOMPARE(ini.readInteger("B", "Four", 0), 4);
        QCOMPARE(ini.readInteger("B", "Five", 0), 5);
        QCOMPARE(ini.readSection("A"), QStringList({"One", "Two"}));
        ini.writeInteger("A", "One", 10);
        ini.writeInteger("B", "Three", 30);
        ini.writeInteger("B", "Six", 6);
        // The replaced values keep their own CR. Six is added after Five with CR LF, and Five's
        // unterminated line gets CR LF first.
        QCOMPARE(fileBytes(m_path), QByteArray("[A]\r\nOne=10\rTwo=2\r\n[B]\rThree=30\r\r\nFour=4\n\rFive=5\r\nSix=6\r\n"));
    }

    void defaultsLoseTheirTrailingBlanks()
    {
        ProfileFile ini(m_path);
        // A default is returned with trailing blanks removed and leading blanks kept.
        QCOMPARE(ini.readString("S", "K", "  path with blanks  "), QString("  path with blanks"));
        // A default made only of blanks becomes empty.
        QCOMPARE(ini.readString("S", "K", "   "), QString());
        // Only blanks are trimmed; a trailing tab stays.
        QCOMPARE(ini.readString("S", "K", "tab\t"), QString("tab\t"));
        // A value present keeps what the file holds inside its quotes.
        putFile(m_path, "[S]\r\nK=\"x  \"\r\n");
        // When the key exists, the file's quoted text is returned and the default is not used.
        QCOMPARE(ini.readString("S", "K", "d "), QString("x  "));
    }

    // A value with letters that Windows-1251 lacks comes back as it was; one it holds is
    // written as Windows writes it.
    void textsOutsideWindows1251SurviveTheRoundTrip()
    {
        ProfileFile ini(m_path);
        const QString french = QStringLiteral("/home/ünal/Électricité/projet.prj");
        // Mixes code-page letters with characters Windows-1251 lacks, including one outside the
        // basic plane.
        const QString mixed = QStringLiteral("Цех №3 — 日本 🙂");
        ini.writeString("Program Settings", "ProjectFileName", french);
        ini.writeString("Program Settings", "SaveDir", mixed);
        ini.writeString("Program Settings", "Plain", QStringLiteral("Проект №1"));
        QCOMPARE(ini.readString("Program Settings", "ProjectFileName", "-"), french);
        QCOMPARE(ini.readString("Program Settings", "SaveDir", "-"), mixed);
        const QByteArray bytes = fileBytes(m_path);
        // A value Windows-1251 can hold is written as single bytes, one per character.
        QVERIFY(bytes.contains("\r\nPlain=\xCF\xF0\xEE\xE5\xEA\xF2 \xB9\x31\r\n"));
        // A value it cannot hold is written as the UTF-8 mark followed by UTF-8 bytes.
        QVERIFY(bytes.contains("\r\nProjectFileName=\xEF\xBB\xBF/home/\xC3\xBCnal/"));
        // Windows-1251 text that merely starts like the mark is not taken for UTF-8.
        putFile(m_path, "[S]\r\nK=\xEF\xBB\xBF\xCF\xF0\r\n");
        QCOMPARE(ini.readString("S", "K", "-"), QStringLiteral("п»їПр"));
    }

    // A batch makes its changes in order with the result of one call each, and replaces the
    // file once; a thousand keys take one pass.
    void batchIsOneReplacement()
    {
        // Both files start the same, so the batch's one commit can be compared with ProfileFile
        // applying each call at once.
        const QByteArray start = "; head\r\n[Old]\r\nA=1\r\n[Keep]\r\nX=1\r\nY=2\r\n; tail of Keep\r\n[Drop]\r\nZ=1\r\n";
        const QString single = m_dir->filePath("single.ini");
        putFile(m_path, start);
        putFile(single, start);
        // The changes touch one key twice, use other letter cases, and erase a section that a
        // later call writes to again.
        const auto changes = [](auto &ini) {
            ini.writeInteger("Keep", "Y", 20);
            ini.writeString("New", "First", "1");
            ini.writeInteger("keep", "Added", 3);
            ini.eraseSection("Drop");
            ini.writeString("NEW", "Second", "2");
            ini.deleteKey("Keep", "X");
            ini.writeInteger("Keep", "Y", 21);
            ini.writeInteger("Keep", "Added", 4);
            ini.writeFloat("Drop", "Again", 1.5);
        };
        ProfileFile one(single);
        changes(one);

        // Counts the renames and in-place writes of m_path's name in the folder, from here on.
        support::RenameCounter renames(m_dir->path(), QFileInfo(m_path).fileName());
        QVERIFY(renames.isValid());
        ProfileBatch batch(m_path);
        changes(batch);
        // The batch changes nothing on disk until commit.
        QCOMPARE(fileBytes(m_path), start); // nothing before the commit
        batch.commit();
        QCOMPARE(fileBytes(m_path), fileBytes(single));
        // X is gone and Y holds its last value. New is appended once, under its first spelling.
        // Drop is erased and then re-added at the end, after New.
        QCOMPARE(fileBytes(m_path), QByteArray("; head\r\n[Old]\r\nA=1\r\n[Keep]\r\nY=21\r\nAdded=4\r\n; tail of Keep\r\n"
                                               "[New]\r\nFirst=1\r\nSecond=2\r\n[Drop]\r\nAgain=1.5\r\n"));
        const auto counts = renames.take();
        // The whole batch reaches the file through one rename and no in-place write.
        QCOMPARE(counts.renames, 1);
        QCOMPARE(counts.inPlaceWrites, 0);

        ProfileBatch sensors(m_path);
        for (int i = 0; i < 1000; ++i)
            sensors.writeString(QStringLiteral("Sensor%1").arg(i % 7), QStringLiteral("Name%1").arg(i), QString::number(i * 3));
        sensors.commit();
        // Even 1000 writes need only one rename.
        QCOMPARE(renames.take().renames, 1);
        ProfileFile ini(m_path);
        // Sensor3 gets i = 3, 10, ..., 997, which is (997 - 3) / 7 + 1 = 143 keys.
        QCOMPARE(ini.readSection("Sensor3").size(), 143);
        // 999 % 7 is 5, so Name999 is in Sensor5 with the value 999 * 3 = 2997.
        QCOMPARE(ini.readInteger("Sensor5", "Name999", -1), 2997);
        QCOMPARE(ini.readInteger("Keep", "Y", -1), 21);
        // The earlier commit emptied the batch, so this one does nothing.
        batch.commit(); // empty now: nothing happens
        QCOMPARE(renames.take().renames, 0);
    }

    // Two programs writing one file at once, a key at a time: no key of either is lost.
    void twoProcessesLoseNoKeys()
    {
        putFile(m_path, "[Other]\r\nA=1\r\n");
        // The writer program is looked for next to the test executable. Each one gets the file, a
        // section name and a key count.
        const QString writer = QCoreApplication::applicationDirPath() + "/profile_writer";
        constexpr int kKeys = 500;
        // Started with posix_spawn (QProcess's way of starting children makes ThreadSanitizer abort).
        Holder first, second;
        QVERIFY(first.startProgram(writer, {m_path, "First", QString::number(kKeys)}));
        QVERIFY(second.startProgram(writer, {m_path, "Second", QString::number(kKeys)}));
        QVERIFY(first.waitForExit(100000));
        QVERIFY(second.waitForExit(100000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        ProfileFile ini(m_path);
        for (const char *section : {"First", "Second"}) {
            // Each writer must have left Key0 to Key499 in its section, with every value equal to
            // its number.
            QCOMPARE(ini.readSection(section).size(), kKeys);
            for (int k = 0; k < kKeys; ++k)
                QCOMPARE(ini.readInteger(section, QStringLiteral("Key%1").arg(k), -1), k);
        }
        QCOMPARE(ini.readInteger("Other", "A", 0), 1);
        // Hidden entries are listed too, so no hidden lock or temporary file may be left.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList(QFileInfo(m_path).fileName()));
    }

    // Anyone who may read the folder may take its lock and keep it: a save waits a few seconds
    // for it, then is refused, saying which folder is held, and the file stays as it was.
    void heldFolderRefusesTheSave()
    {
        putFile(m_path, "[S]\r\nK=old\r\n");
        // The test opens the folder itself and takes an exclusive flock on it, which is the lock
        // writers wait for.
        const int folder = ::open(QFile::encodeName(m_dir->path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        QCOMPARE(::flock(folder, LOCK_EX), 0);
        Holder writer;
        QVERIFY(writer.startProgram(QCoreApplication::applicationDirPath() + "/profile_writer", {m_path, "S", "1"}));
        // The writer waits platform::ProfileWriteLock::WaitSeconds before giving up, so 60 seconds
        // is the ceiling for the whole run.
        QVERIFY(writer.waitForExit(60000));
        QCOMPARE(writer.exitCode(), 1);
        // The writer must exit with code 1 and print the general refusal line, then a line that
        // names the held folder and the seconds waited.
        QVERIFY(writer.waitForLine(("Unable to write to " + m_path).toLocal8Bit()));
        QVERIFY(writer.waitForLine(QStringLiteral("Папку %1 заняла другая программа (возможно, другого пользователя): "
                                                  "за %2 с она не освободилась. Файл не изменён; сохраните позже.")
                                       .arg(m_dir->path())
                                       .arg(platform::ProfileWriteLock::WaitSeconds)
                                       .toLocal8Bit()));
        QCOMPARE(fileBytes(m_path), QByteArray("[S]\r\nK=old\r\n"));
        // The same within one program; the wait it gave up must not keep the folder afterwards.
        QCOMPARE(refusal([&] { ProfileFile(m_path).writeString("S", "K", "new"); }), "Unable to write to " + m_path);
        // Where no thread can be made to wait, the save is refused at once, saying why, and
        // leaves no descriptor open. The superuser is not bound by the process limit.
        if (::geteuid() != 0) {
            // Counts this process's open descriptors through /proc/self/fd.
            const auto openDescriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size(); };
            const qsizetype before = openDescriptors();
            rlimit old{};
            QCOMPARE(getrlimit(RLIMIT_NPROC, &old), 0);
            rlimit none = old;
            // A process limit of 0 makes any new thread fail with EAGAIN.
            none.rlim_cur = 0;
            QCOMPARE(setrlimit(RLIMIT_NPROC, &none), 0);
            QString reason;
            try {
                ProfileFile(m_path).writeString("S", "K", "new");
            } catch (const ProfileWriteError &e) {
                reason = e.reason();
            }
            // The limit is restored before the checks, so later code can start threads again.
            QCOMPARE(setrlimit(RLIMIT_NPROC, &old), 0);
            // Unlike the timed-out wait, this reason text gives the system's message for EAGAIN.
            QCOMPARE(reason, QStringLiteral("Папку %1 заняла другая программа (возможно, другого пользователя), а "
                                            "ждать её не удалось: %2. Файл не изменён; сохраните позже.")
                                 .arg(m_dir->path(), qt_error_string(EAGAIN)));
            // The folder opened for the failed wait has been closed again.
            QCOMPARE(openDescriptors(), before);
        }
        ::close(folder);
        ProfileFile(m_path).writeString("S", "K", "new");
        QCOMPARE(fileBytes(m_path), QByteArray("[S]\r\nK=new\r\n"));
    }

    // A named pipe or a device is neither read (which would block) nor replaced.
    void pipesAndDevicesAreNotFiles()
    {
        const QString fifo = m_dir->filePath("pipe.ini");
        // A named pipe with no writer. Opening it to read could block.
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QCOMPARE(ProfileFile(fifo).readString("S", "K", "def"), QString("def"));
        QCOMPARE(refusal([&] { ProfileFile(fifo).writeString("S", "K", "v"); }), "Unable to write to " + fifo);
        // The pipe is still there and still not a regular file, so it was not replaced.
        QVERIFY(QFileInfo(fifo).isFile() == false && QFileInfo(fifo).exists());
        // A device endlessly supplies bytes, yet the read still returns the default.
        QCOMPARE(ProfileFile("/dev/zero").readString("S", "K", "def"), QString("def"));
    }

    void garbageFiles()
    {
        // Random bytes, lines of megabytes and NUL bytes read as defaults and keep the rest.
        QByteArray garbage;
        // A fixed seed makes the 200000 bytes the same on every run. Each step keeps only the top
        // byte of the state.
        quint32 seed = 12345;
        for (int i = 0; i < 200000; ++i) {
            seed = seed * 1103515245u + 12345u;
            garbage += char(seed >> 24);
        }
        // The value line is 3 MiB of "[" characters. It must not be taken for headers, and a read
        // cuts it to 2047 characters.
        const QByteArray hugeLine = "[Big]\r\nHuge=" + QByteArray(3 * 1024 * 1024, '[') + "\r\nAfter=7\r\n";
        const QByteArray nuls(1000, '\0');
        // NUL bytes stand between the huge line and the last section.
        putFile(m_path, garbage + "\r\n" + hugeLine + nuls + "\r\n[Last]\r\nK=1\r\n");
        ProfileFile ini(m_path);
        QCOMPARE(ini.readInteger("Big", "After", 0), 7);
        QCOMPARE(ini.readString("Big", "Huge", "-").size(), 2047);
        QCOMPARE(ini.readInteger("Last", "K", 0), 1);
        QCOMPARE(ini.readInteger("Nowhere", "K", 5), 5);
        ini.writeInteger("Last", "K", 2);
        // Only K's value changes; every other byte, garbage included, is kept.
        QCOMPARE(fileBytes(m_path), garbage + "\r\n" + hugeLine + nuls + "\r\n[Last]\r\nK=2\r\n");
    }

    // A snapshot reads the file once and answers every read as ProfileFile does for that text:
    // letter case, blanks and quotes, hexadecimal, duplicates, the 2047-character cut, the code
    // page and all three line ends.
    void snapshotReadsAsTheFileDoes()
    {
        // Includes blanks around a hex key, a "$" value, a lone CR splitting Bad from Neg,
        // duplicate keys, an empty section, and a second Main in other letter case.
        QByteArray text = "; comment\r\n[Main]\r\n  Left = 0x1F \r\nTop=$ff\nBad=12a\rNeg=-7\r\n"
                          "Quoted=\"  a b  \"\r\nEmpty=\r\nA=1\r\nA=2\r\n[Empty]\r\n[MAIN]\r\nA=3\r\nZ=4\r\n"
                          "[Float]\r\nF=12.5\r\nG=1,5\r\nH=-1e3\r\n";
        text += "[Long]\r\nT=" + QByteArray(3000, 'x') + "\r\n";
        text += toCp1251(QStringLiteral("[Ключи]\r\nИмя=Значение\r\n"));
        text += "[Last]\nK=last";  // no final line end
        putFile(m_path, text);

        const platform::ProfileSnapshot snapshot(m_path);
        const ProfileFile file(m_path);
        // "None" is present in neither list, so the comparisons also cover missing sections and
        // keys.
        const QStringList sections = {"Main", "main", "MAIN", "Empty", "Float", "Long", "ключи", "Last", "None"};
        const QStringList keys = {"Left", "TOP", "bad", "Neg", "quoted", "Empty", "a", "Z", "F", "G", "H",
                                  "T", "имя", "K", "None"};
        for (const QString &section : sections) {
            QCOMPARE(snapshot.sectionExists(section), file.sectionExists(section));
            QCOMPARE(snapshot.readSection(section), file.readSection(section));
            for (const QString &key : keys) {
                // Names the failing section and key in the message.
                const QByteArray where = (section + u'/' + key).toUtf8();
                QVERIFY2(snapshot.readString(section, key, " def ") == file.readString(section, key, " def "), where);
                QVERIFY2(snapshot.readInteger(section, key, -99) == file.readInteger(section, key, -99), where);
                QVERIFY2(snapshot.readBool(section, key, true) == file.readBool(section, key, true), where);
                QVERIFY2(snapshot.readFloat(section, key, 0.25) == file.readFloat(section, key, 0.25), where);
                QVERIFY2(snapshot.valueExists(section, key) == file.valueExists(section, key), where);
            }
        }
        QCOMPARE(snapshot.readSections(), file.readSections());
        // "0x1F " is trimmed and read as hexadecimal, giving 31.
        QCOMPARE(snapshot.readInteger("main", "left", 0), 31);
        QCOMPARE(snapshot.readInteger("Main", "Top", 0), 255);
        // "12a" is not a number, so the default 5 comes back.
        QCOMPARE(snapshot.readInteger("Main", "Bad", 5), 5);
        QCOMPARE(snapshot.readInteger("Main", "A", 0), 1);
        QCOMPARE(snapshot.readString("Main", "Quoted", "-"), QStringLiteral("  a b  "));
        QCOMPARE(snapshot.readString("Main", "Empty", "-"), QString());
        // Z exists only in the second MAIN section, so it is missing here and the trimmed default
        // is returned.
        QCOMPARE(snapshot.readString("Main", "Z", "def  "), QStringLiteral("def"));
        QCOMPARE(snapshot.readString("Long", "T", "-").size(), 2047);
        QCOMPARE(snapshot.readString("КЛЮЧИ", "ИМЯ", "-"), QStringLiteral("Значение"));
        QCOMPARE(snapshot.readString("Last", "K", "-"), QStringLiteral("last"));
        // "1,5" is not a float, so the default comes back.
        QCOMPARE(snapshot.readFloat("Float", "G", 0.5), 0.5);
        // Only the first Main section's keys are listed, A once, in file order.
        QCOMPARE(snapshot.readSection("main"), QStringList({"Left", "Top", "Bad", "Neg", "Quoted", "Empty", "A"}));

        // Read once: a later change of the file does not reach it.
        ProfileFile(m_path).writeInteger("Main", "Left", 7);
        // The snapshot still holds the text it read when it was made.
        QCOMPARE(snapshot.readInteger("Main", "Left", 0), 31);
        QCOMPARE(platform::ProfileSnapshot(m_path).readInteger("Main", "Left", 0), 7);
        // A missing file gives every default.
        QCOMPARE(platform::ProfileSnapshot(m_dir->filePath("missing.ini")).readString("Main", "Left", "d"), QStringLiteral("d"));
    }

private:
    // Replaced before every test function and data row by init().
    std::unique_ptr<QTemporaryDir> m_dir;
    // The per-test file path in the current temporary folder.
    QString m_path;
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
