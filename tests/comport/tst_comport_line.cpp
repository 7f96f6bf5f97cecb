// comport against a pseudo-terminal that the test drives itself: answers that break off or never
// end, the settings and how they reach an open port, ports that cannot be had, and the port
// settings dialog.
#include "extlibs/comport/comport.h"
#include "sim/pty_master.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The far end of a line: a pseudo-terminal master the test reads and writes.
class FarEnd {
public:
    const std::string &path() const { return m_pty.path(); }
    // Writes all bytes in one call; a short or failed write fails the running test through
    // QVERIFY, though the caller goes on.
    void send(const std::string &bytes) const { QVERIFY(::write(m_master, bytes.data(), bytes.size()) == ssize_t(bytes.size())); }
    // What the port sent, once it is there.
    std::string take(std::size_t count) const
    {
        std::string got;
        // Stops at count bytes, after a 5 second wait with nothing new, or at end of file or a
        // read error. It then returns what did arrive, so a comparison shows the missing bytes
        // instead of hanging.
        while (got.size() < count) {
            pollfd p{m_master, POLLIN, 0};
            // The 5000 ms limit applies to each wait, not to the whole call, so a line that
            // trickles bytes can keep take() running longer.
            if (::poll(&p, 1, 5000) <= 0)
                break;
            char buffer[256];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Reads the termios through the master. The tests rely on it reporting the rate that the port
    // under test set on its own side of the line.
    speed_t speed() const
    {
        termios tio{};
        tcgetattr(m_master, &tio);
        return cfgetospeed(&tio);
    }

private:
    sim::PtyMaster m_pty;
    // Declared after m_pty so it is initialised from a pseudo-terminal that already exists;
    // swapping the two members would read fd() before m_pty is built.
    const int m_master = m_pty.fd();
};

// Holds the five values GetCOMCfg hands out, so a test can compare a handle's settings in one go.
struct Config {
    std::string port;
    uint16_t baud = 0, t1 = 0, t2 = 0, t3 = 0;
};

Config configOf(uint32_t handle)
{
    // The name is read back from buffer and not from text, so the checks hold only if GetCOMCfg
    // writes the name into the memory that text points to.
    char buffer[COMPORT_TEXT_SIZE] = "COM1";
    char *text = buffer;
    Config c;
    GetCOMCfg(handle, &text, &c.baud, &c.t1, &c.t2, &c.t3);
    c.port = buffer;
    return c;
}

std::string receive(uint32_t handle, bool &ok)
{
    char buffer[COMPORT_TEXT_SIZE];
    // Filled with 'q' so a receive that leaves the buffer untouched does not read as an empty
    // string. Failing receives must write an empty string themselves to pass the checks.
    std::fill(std::begin(buffer), std::end(buffer), 'q');
    char *text = buffer;
    ok = ReciveCOMPOneByte(handle, &text);
    return buffer;
}

} // namespace

class TestComportLine : public QObject {
    Q_OBJECT

private slots:
    // A fresh handle starts at COM1, 9600 baud and times 100, 10 and 1000; SetCOMCfg then replaces
    // all five values.
    void defaultsAndSettings()
    {
        const uint32_t port = CreateCOM(0);
        const Config fresh = configOf(port);
        QCOMPARE(fresh.port, std::string("COM1"));
        QCOMPARE(fresh.baud, uint16_t(9600));
        QCOMPARE(fresh.t1, uint16_t(100));
        QCOMPARE(fresh.t2, uint16_t(10));
        QCOMPARE(fresh.t3, uint16_t(1000));

        QVERIFY(SetCOMCfg(port, "ttyUSB3", 4800, 11, 22, 33));
        const Config set = configOf(port);
        QCOMPARE(set.port, std::string("ttyUSB3"));
        QCOMPARE(set.baud, uint16_t(4800));
        QCOMPARE(set.t1, uint16_t(11));
        QCOMPARE(set.t2, uint16_t(22));
        QCOMPARE(set.t3, uint16_t(33));
        // Refused settings come back as they were given, and leave no port to open.
        QVERIFY(!SetCOMCfg(port, "ttyUSB3", 1234, 1, 2, 3));
        QCOMPARE(GetCOMLastError(port), COMPORT_ERR_ARGUMENT);
        // The refused rate 1234 is still reported by GetCOMCfg, as are the times given with it.
        QCOMPARE(configOf(port).baud, uint16_t(1234));
        QCOMPARE(configOf(port).t2, uint16_t(2));
        QVERIFY(!SetCOMCfg(port, "", 9600, 1, 2, 3));
        QVERIFY(!SetCOMCfg(port, "../etc/passwd", 9600, 1, 2, 3));
        // A name reaching outside the device folder is refused, yet kept as given.
        QCOMPARE(configOf(port).port, std::string("../etc/passwd"));
        // COMPORT_TEXT_SIZE characters leave no room for the terminator in a COMPORT_TEXT_SIZE
        // buffer, so this name is refused.
        QVERIFY(!SetCOMCfg(port, std::string(COMPORT_TEXT_SIZE, 'x').c_str(), 9600, 1, 2, 3));
        QVERIFY(!SetCOMCfg(port, nullptr, 9600, 1, 2, 3));
        // Another handle is another object; an unknown one fails everywhere.
        QCOMPARE(configOf(CreateCOM(0)).port, std::string("COM1"));
        // 0xFFFFFF stands for a handle CreateCOM never gave out; each call on it fails with
        // COMPORT_ERR_HANDLE.
        QVERIFY(!SetCOMCfg(0xFFFFFF, "COM1", 9600, 1, 2, 3));
        QVERIFY(!OpenCOM(0xFFFFFF));
        QCOMPARE(GetCOMLastError(0xFFFFFF), COMPORT_ERR_HANDLE);
        QCOMPARE(QString(GetCOMErrorText(COMPORT_ERR_GAP)), QString("The answer broke off"));
        // A code with no text of its own comes back as "Unknown error" followed by the number.
        QCOMPARE(QString(GetCOMErrorText(-77)), QString("Unknown error -77"));
    }

    void portsThatCannotBeHad()
    {
        const uint32_t port = CreateCOM(0);
        QVERIFY(SetCOMCfg(port, "/dev/no-such-tty", 9600, 100, 10, 100));
        // A missing device gives COMPORT_ERR_UNKNOWN_PORT, and so does a transmit on it, which
        // tries to open the port itself.
        QVERIFY(!OpenCOM(port));
        QCOMPARE(GetCOMLastError(port), COMPORT_ERR_UNKNOWN_PORT);
        QVERIFY(!TransmitCOMPOneByte(port, "x\r"));
        QCOMPARE(GetCOMLastError(port), COMPORT_ERR_UNKNOWN_PORT);

        FarEnd line;
        const uint32_t first = CreateCOM(0), second = CreateCOM(0);
        QVERIFY(SetCOMCfg(first, line.path().c_str(), 9600, 100, 10, 100));
        QVERIFY(SetCOMCfg(second, line.path().c_str(), 9600, 100, 10, 100));
        QVERIFY(OpenCOM(first));
        // Two handles on one line: the second is refused as busy until the first closes, then
        // opens.
        QVERIFY(!OpenCOM(second));
        QCOMPARE(GetCOMLastError(second), COMPORT_ERR_PORT_BUSY);
        QVERIFY(CloseCOM(first));
        QVERIFY(OpenCOM(second));
        CloseCOM(second);
        CloseCOM(port);
    }

    // The request goes out as given; the baud rate of an open port changes at once; answers
    // that break off or overflow fail, and a receive without a request fails at once.
    void answersThatDoNotEndWell()
    {
        FarEnd line;
        const uint32_t port = CreateCOM(0);
        QVERIFY(SetCOMCfg(port, line.path().c_str(), 19200, 100, 30, 2000));
        QVERIFY(OpenCOM(port));
        // The line must already carry the rate set before OpenCOM.
        QCOMPARE(line.speed(), speed_t(B19200));
        // A new rate on an open port reaches the line with no close and reopen.
        QVERIFY(SetCOMCfg(port, line.path().c_str(), 2400, 100, 30, 2000));
        QCOMPARE(line.speed(), speed_t(B2400));

        bool ok = true;
        // Receiving before any transmit fails at once, with an empty text and
        // COMPORT_ERR_NO_REQUEST.
        QCOMPARE(receive(port, ok), std::string());
        QVERIFY(!ok);
        QCOMPARE(GetCOMLastError(port), COMPORT_ERR_NO_REQUEST);

        QVERIFY(TransmitCOMPOneByte(port, "#req-1\r"));
        QCOMPARE(line.take(7), std::string("#req-1\r"));
        line.send("!part");
        // "!part" never gets its '\r', so the answer stays unfinished and the receive ends with
        // COMPORT_ERR_GAP.
        QCOMPARE(receive(port, ok), std::string());
        QVERIFY(!ok);
        QCOMPARE(GetCOMLastError(port), COMPORT_ERR_GAP);

        // What is left of a broken answer is dropped with the next request.
        line.send("rest\r");
        // Without that drop, the "rest\r" waiting on the line would be taken as the answer to
        // #req-2.
        QVERIFY(TransmitCOMPOneByte(port, "#req-2\r"));
        line.send("!whole\r\n");
        // The returned text stops before the '\r', and the '\n' after it is not part of it either.
        QCOMPARE(receive(port, ok), std::string("!whole"));
        QVERIFY(ok);

        QVERIFY(TransmitCOMPOneByte(port, "#req-3\r"));
        line.send(std::string(COMPORT_TEXT_SIZE + 10, 'y'));
        // More than the buffer can hold, with no terminator, ends with COMPORT_ERR_OVERFLOW and an
        // empty text.
        QCOMPARE(receive(port, ok), std::string());
        QVERIFY(!ok);
        QCOMPARE(GetCOMLastError(port), COMPORT_ERR_OVERFLOW);

        // The longest answer that fits.
        QVERIFY(TransmitCOMPOneByte(port, "#req-4\r"));
        // COMPORT_TEXT_SIZE − 1 characters and the NUL fill the buffer exactly; one more character
        // would overflow.
        line.send(std::string(COMPORT_TEXT_SIZE - 1, 'z') + "\r");
        QCOMPARE(receive(port, ok), std::string(COMPORT_TEXT_SIZE - 1, 'z'));
        QVERIFY(ok);
        CloseCOM(port);
    }

    // A refused setting after a good one: the port that was set before is not opened, and
    // requests go nowhere until a setting is taken again.
    void refusedSettingLeavesNoPort()
    {
        FarEnd line;
        const uint32_t port = CreateCOM(0);
        QVERIFY(SetCOMCfg(port, line.path().c_str(), 9600, 100, 10, 100));
        QVERIFY(OpenCOM(port));
        // Both a non-standard rate and one near the top of uint16_t are refused. Each refusal
        // makes the port that was open unusable, so the transmit fails with COMPORT_ERR_ARGUMENT.
        for (const uint16_t baud : {uint16_t(1234), uint16_t(65531)}) {
            QVERIFY(!SetCOMCfg(port, line.path().c_str(), baud, 100, 10, 100));
            QVERIFY(!TransmitCOMPOneByte(port, "$1M1\r"));
            QCOMPARE(GetCOMLastError(port), COMPORT_ERR_ARGUMENT);
        }
        QVERIFY(CloseCOM(port));
        // Once closed, the port cannot open again while the last setting is a refused one.
        QVERIFY(!OpenCOM(port));
        QCOMPARE(GetCOMLastError(port), COMPORT_ERR_ARGUMENT);
        QVERIFY(!SetCOMCfg(port, "", 9600, 100, 10, 100));
        QVERIFY(!OpenCOM(port));
        QVERIFY(SetCOMCfg(port, line.path().c_str(), 9600, 100, 10, 100));
        // A refusal right after a good setting still leaves no port, so OpenCOM fails.
        QVERIFY(!SetCOMCfg(port, nullptr, 9600, 100, 10, 100));
        QVERIFY(!OpenCOM(port));
        QCOMPARE(GetCOMLastError(port), COMPORT_ERR_ARGUMENT);

        // Taken again: the port opens and carries the request.
        QVERIFY(SetCOMCfg(port, line.path().c_str(), 9600, 100, 10, 100));
        // No OpenCOM was called after CloseCOM: the transmit opens the port itself.
        QVERIFY(TransmitCOMPOneByte(port, "$1M1\r"));
        QCOMPARE(line.take(5), std::string("$1M1\r"));
        QVERIFY(CloseCOM(port));
    }

    // Every standard rate up to 57600 is taken and reaches the line.
    void everyStandardRate()
    {
        FarEnd line;
        const uint32_t port = CreateCOM(0);
        const std::vector<int> expected{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600};
        std::vector<int> rates;
        // The rate list ends at its first 0 entry.
        for (const uint16_t *rate = GetCOMBaudRates(); *rate != 0; ++rate)
            rates.push_back(*rate);
        QCOMPARE(rates, expected);
        // Matched to rates by index, so both arrays must keep the same order.
        const speed_t speeds[] = {B300, B600, B1200, B2400, B4800, B9600, B19200, B38400, B57600};
        for (std::size_t i = 0; i < rates.size(); ++i) {
            QVERIFY2(SetCOMCfg(port, line.path().c_str(), uint16_t(rates[i]), 100, 10, 100),
                     qPrintable(QString::number(rates[i])));
            QVERIFY(OpenCOM(port));
            QCOMPARE(line.speed(), speeds[i]);
            QVERIFY(CloseCOM(port));
        }
        // 14400 is not in the list and is refused.
        QVERIFY(!SetCOMCfg(port, line.path().c_str(), 14400, 100, 10, 100));
    }

    void settingsDialog()
    {
        const uint32_t port = CreateCOM(0);
        QVERIFY(SetCOMCfg(port, "COM2", 9600, 100, 10, 1000));
        // ShowCOMWin blocks in a modal dialog, so the action is queued before it and runs once the
        // dialog's event loop turns. act is captured by value because the std::function passed to
        // drive is gone by the time the timer fires.
        auto drive = [&](const std::function<void(QDialog *)> &act) {
            QTimer::singleShot(0, [&, act] {
                QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
                act(qobject_cast<QDialog *>(QApplication::activeModalWidget()));
            });
        };
        // Starts at 7 so that a call which leaves changed unwritten is noticed.
        uint8_t changed = 7;
        drive([&](QDialog *dialog) {
            QCOMPARE(dialog->findChild<QComboBox *>("PortBox")->currentText(), QString("COM2"));
            QCOMPARE(dialog->findChild<QSpinBox *>("TimeOut3Box")->value(), 1000);
            dialog->findChild<QComboBox *>("PortBox")->setCurrentText("/dev/ttyUSB1");
            dialog->findChild<QComboBox *>("BaudBox")->setCurrentText("19200");
            dialog->findChild<QSpinBox *>("TimeOut1Box")->setValue(150);
            dialog->findChild<QSpinBox *>("TimeOut2Box")->setValue(25);
            dialog->findChild<QSpinBox *>("TimeOut3Box")->setValue(750);
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
        QVERIFY(ShowCOMWin(port, -1, -1, &changed));
        // OK after edits reports 1 through changed and stores each edited value.
        QCOMPARE(changed, uint8_t(1));
        const Config c = configOf(port);
        QCOMPARE(c.port, std::string("/dev/ttyUSB1"));
        QCOMPARE(c.baud, uint16_t(19200));
        QCOMPARE(c.t1, uint16_t(150));
        QCOMPARE(c.t2, uint16_t(25));
        QCOMPARE(c.t3, uint16_t(750));

        // OK without a change, and Cancel after one, change nothing.
        drive([](QDialog *dialog) { dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click(); });
        QVERIFY(ShowCOMWin(port, 10, 10, &changed));
        // OK with nothing edited writes 0 to changed.
        QCOMPARE(changed, uint8_t(0));
        drive([](QDialog *dialog) {
            dialog->findChild<QSpinBox *>("TimeOut2Box")->setValue(99);
            dialog->reject();
        });
        QVERIFY(ShowCOMWin(port, -1, -1, &changed));
        QCOMPARE(changed, uint8_t(0));
        // Cancel writes 0 and keeps the time 25 set by the first dialog.
        QCOMPARE(configOf(port).t2, uint16_t(25));
    }

    // Two adapters whose names differ only near their end: the dialog's list is wide enough for
    // either whole, and the tooltips of the list and of each name hold the whole name.
    void settingsDialogTellsAdaptersApart()
    {
        const QString first = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        // The two names differ in one character past their middle, so a list that cuts names short
        // would show them alike.
        const QString second = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A60285BI-if00-port0");
        const uint32_t port = CreateCOM(0);
        QVERIFY(SetCOMCfg(port, first.toLatin1().constData(), 9600, 100, 10, 1000));
        QStringList problems;
        // Failures are gathered in problems rather than checked here. A failing QVERIFY inside the
        // lambda only returns from it, which would skip reject() and leave ShowCOMWin waiting.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            auto *box = dialog->findChild<QComboBox *>("PortBox");
            // Only first was set, so second is added to the list by hand.
            box->addItem(second);
            for (const QString &name : {second, first}) {
                box->setCurrentIndex(box->findText(name));
                // The list's own tooltip must follow its current name each time it changes.
                if (box->toolTip() != name)
                    problems << QStringLiteral("list tooltip \"%1\"").arg(box->toolTip());
            }
            box->showPopup();
            QTRY_VERIFY(box->view()->isVisible());
            for (const QString &name : {first, second}) {
                const QModelIndex item = box->model()->index(box->findText(name), 0);
                // The item's width is compared with the advance of the whole name in the view's
                // font.
                if (box->view()->visualRect(item).width() < box->view()->fontMetrics().horizontalAdvance(name))
                    problems << QStringLiteral("open list %1 px wide for %2").arg(box->view()->visualRect(item).width()).arg(name);
                const QPoint at = box->view()->visualRect(item).center();
                // A synthetic tooltip request at the item's centre, sent to the viewport, stands
                // in for the mouse resting there.
                QHelpEvent help(QEvent::ToolTip, at, box->view()->viewport()->mapToGlobal(at));
                QApplication::sendEvent(box->view()->viewport(), &help);
                if (!QToolTip::isVisible() || QToolTip::text() != name)
                    problems << QStringLiteral("tooltip \"%1\" of %2").arg(QToolTip::text(), name);
            }
            box->hidePopup();
            // Opening the list keeps a name typed in the field.
            box->setEditText(QStringLiteral("/dev/ttyUSB7"));
            box->showPopup();
            box->hidePopup();
            if (box->currentText() != QStringLiteral("/dev/ttyUSB7"))
                problems << QStringLiteral("typed name became \"%1\"").arg(box->currentText());
            // Rejecting ends the dialog so ShowCOMWin can return.
            dialog->reject();
        });
        uint8_t changed = 7;
        // ShowCOMWin still returns true after the dialog is rejected.
        QVERIFY(ShowCOMWin(port, -1, -1, &changed));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }
};

// QTEST_MAIN makes a QApplication, which the dialog's widgets need; the other test files run
// without a GUI.
QTEST_MAIN(TestComportLine)
#include "tst_comport_line.moc"
