// The driver's controller: creation, the states with their texts, hints, the sensor list's
// growth, and the window thread's publishing of readings and states to the DDE items.
#include "prgcontrol.h"

#include "ascii_chanclass.h"
#include "priority.h"
#include "variableset.h"

#include "extlibs/comport/comport.h"
#include "platform/dde_client.h"
#include "platform/dde_server.h"

#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <QMutexLocker>
#include <QWidget>

#include <cmath>

// Set by the constructor and cleared by the destructor only while it still points at that object,
// so a destroyed controller never leaves it dangling.
TProgramControl *PrgControl = nullptr;

// The order matters: the server topic and the port handle exist before AddSensor, because the new
// channel takes ServerConv and PortHandle. FreeSensors empties the list so the first sensor is
// numbered 1. StatusItem exists by the time SetState(dsIdle) runs, so status 0 is posted at once.
TProgramControl::TProgramControl(QWidget *owner, std::uint32_t ownerHandle) : Owner(owner)
{
    PrgControl = this;
    WorkingDir = QDir::currentPath() + u'/';
    SavedPriorityClass = GetPriorityClass();

    Server = new platform::DdeServer(owner);
    ServerConv = Server->createTopic(QStringLiteral("ORVANT"));
    ChannelItem = ServerConv->createItem(QStringLiteral("CHANNEL"));
    ValueItem = ServerConv->createItem(QStringLiteral("VALUE"));
    ChannelValueItem = ServerConv->createItem(QStringLiteral("CHANNELVALUE"));
    StatusItem = ServerConv->createItem(QStringLiteral("TAGPUMPSTATUS"));
    ManageConv = new platform::DdeClient(owner);
    ManageConv->setObjectName(QStringLiteral("DdeCCManage"));

    LogFileDIR = WorkingDir + QStringLiteral("Logs");
    PortHandle = CreateCOM(ownerHandle);
    ApplyPortConfig();
    FreeSensors();
    AddSensor();
    SetState(dsIdle);
    SetResultText(QStringLiteral("Ok"));
    SetHints(false);
}

TProgramControl::~TProgramControl()
{
    FreeSensors();
    delete ManageConv;
    delete Server;  // its topic and items with it
    if (PrgControl == this)
        PrgControl = nullptr;
}

// *alreadyRunning is cleared first, so it is false after a successful listen too. Another copy is
// recognised only by the words "already served" in the server's error text.
bool TProgramControl::Serve(const QString &service, QString *error, bool *alreadyRunning)
{
    *alreadyRunning = false;
    if (Server->listen(service))
        return true;
    *error = Server->errorString();
    // The service's lock is held by a live server: another copy of the driver.
    *alreadyRunning = error->contains(QStringLiteral("already served"));
    return false;
}

std::uint8_t TProgramControl::GetState() const
{
    QMutexLocker lock(&TextLock);
    return State;
}

QString TProgramControl::GetStateText() const
{
    QMutexLocker lock(&TextLock);
    return StateText;
}

QString TProgramControl::GetResultText() const
{
    QMutexLocker lock(&TextLock);
    return ResultText;
}

bool TProgramControl::GetHints() const
{
    return Hints;
}

// The old state is read and replaced under the lock, so the "exchange ended" log line is written
// only on the change from polling to idle. The posted status differs from the enum for one state:
// idle posts 0, settings posts 2 and polling posts 1. Any other value is stored, but no signal,
// text or status follows.
void TProgramControl::SetState(std::uint8_t newState)
{
    std::uint8_t oldState;
    {
        QMutexLocker lock(&TextLock);
        oldState = State;
        State = newState;
    }
    if (oldState == dsPolling && newState == dsIdle)
        WriteLog(QStringLiteral("Tagpump"), QStringLiteral("Обмен прекращен"));

    switch (newState) {
    case dsIdle:
    case dsSettings:
        // StateChanged is emitted before the state text changes, so queued receivers see the state
        // first.
        emit StateChanged(newState);
        SetStateText(newState == dsIdle ? QStringLiteral("Stay State") : QStringLiteral("Adjustment State"));
        if (StatusItem)
            PostStatusMessage(newState == dsIdle ? 0 : 2);
        break;
    case dsPolling:
        emit StateChanged(newState);
        SetStateText(QStringLiteral("Work State"));
        if (StatusItem)
            PostStatusMessage(1);
        WriteLog(QStringLiteral("Tagpump"), QStringLiteral("Обмен инициирован"));
        break;
    default:
        break;
    }
}

// Both the stored text and the emitted text are cut to 255 characters.
void TProgramControl::SetStateText(const QString &text)
{
    {
        QMutexLocker lock(&TextLock);
        StateText = text.left(255);
    }
    emit StateTextChanged(text.left(255));
}

// A result is kept only while the state text is "Work State"; otherwise "Ok" is stored and shown.
// For example, SetResultText("Timeout") in "Stay State" shows "Ok". A run therefore needs
// SetState(dsPolling) before its first result.
void TProgramControl::SetResultText(const QString &text)
{
    QString shown;
    {
        QMutexLocker lock(&TextLock);
        ResultText = StateText == QLatin1String("Work State") ? text.left(255) : QStringLiteral("Ok");
        shown = ResultText;
    }
    emit ResultTextChanged(shown);
}

void TProgramControl::SetHints(bool hints)
{
    Hints = hints;
    emit HintsChanged(hints);
}

// Sensor numbers are 1-based while the list is 0-based. Number 3 uses index 2 and writes "3" to
// CHANNEL and "3|text" to CHANNELVALUE. Number 0 gives index -1, which finds no channel, so
// nothing is published.
void TProgramControl::PublishValue(std::uint16_t number, const QString &text)
{
    TASCIIChannel *channel = Sensor(int(number) - 1);
    if (!channel)
        return;  // a reading of a sensor that is no longer in the list
    if (channel->ServerItem)
        channel->ServerItem->setText(text);
    const QString sensor = QString::number(number);
    ChannelItem->setText(sensor);
    ValueItem->setText(text);
    ChannelValueItem->setText(sensor + u'|' + text);
}

void TProgramControl::PublishStatus(std::uint8_t status)
{
    if (StatusItem)
        StatusItem->setText(QString::number(status));
}

TASCIIChannel *TProgramControl::AddSensor()
{
    // The new number is the list's size plus one: with two sensors, the next is number 3,
    // "Sensor3".
    const auto number = std::uint16_t(SensorList.size() + 1);
    auto *channel = new TASCIIChannel(Owner, ObjectName, ServerConv, PortHandle, number);
    SensorList.append({QStringLiteral("Sensor") + QString::number(number), channel});
    return channel;
}

TASCIIChannel *TProgramControl::Sensor(int index) const
{
    return index >= 0 && index < SensorList.size() ? SensorList[index].Channel : nullptr;
}

QString TProgramControl::ErrorValueText() const
{
    // Fifteen significant digits without exponent or group separators below 1e15: 1000 reads
    // 1000, 12.5 reads "12,5" where the decimal separator is a comma.
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(ErrorValue, 'g', 15);
}

QString ErrorValueString(double value)
{
    // NaN and infinities give an empty string; finite values get the shortest text that reads back
    // as the same double.
    return std::isfinite(value) ? QString::number(value, 'g', QLocale::FloatingPointShortest) : QString();
}

std::optional<double> ParseErrorValue(const QString &text)
{
    QString decimal = text.trimmed();
    // Turning a comma into a point lets "12,5" read as 12.5 under the C locale. A value that is
    // not finite, such as infinity, is refused like unreadable text.
    decimal.replace(u',', u'.');
    bool ok = false;
    const double value = QLocale::c().toDouble(decimal, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString TProgramControl::TopicName() const
{
    // Empty when no server topic exists.
    return ServerConv ? ServerConv->name() : QString();
}

void TProgramControl::WarnAtLoad(const QStringList &texts)
{
    // The log has one entry a line: each line of a warning is one.
    for (const QString &text : texts) {
        for (const QString &line : text.split(u'\n'))
            WriteLog(QStringLiteral("Tagpump"), line);
    }
    // The log lines are written even when Unattended; only the box is held back.
    if (Unattended || texts.isEmpty())
        return;
    // One box for them all, a blank line between two; it does not hold the start-up: a driver
    // started at login polls while it waits.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Warning"), texts.join(QStringLiteral("\n\n")),
                                QMessageBox::Ok, Owner);
    // Shown without blocking, the box deletes itself on close, since nothing else keeps it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}
