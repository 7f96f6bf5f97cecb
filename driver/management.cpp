// Remote management: the driver's link to a controlling application (ConnectManagement) and
// the change handler of the item it watches there (ManagementItemChange). The controlling
// application starts polling by setting that item to a text beginning with "1" and stops it with
// one beginning with "0"; the driver never writes to it.
//
// Commands are the item's changes after the link is taken: the text it already holds then is
// not one, so that a restart of the driver or an Apply of its settings does not start a run by
// itself. A start that comes while the settings window is open is held and carried out when the
// window closes (the settings may change under an open window, a run must not); so is a start
// that comes while a run is stopping ("&Wait"), carried out once it has ended. A "0" that comes
// first, or a link dropped or moved to another application, drops a held start.
//
// A link that was up and drops (the controlling application ended) is said in the log and on
// the status line, and taken again, quietly, as soon as the application serves its topic again:
// the driver watches for its service to listen, neither starting the program nor showing a box,
// and says when the link is back. Only the first link, at start-up or after an Apply, starts
// the program and warns in a box when it cannot be made.
#include "prgcontrol.h"

#include "platform/dde_client.h"
#include "platform/dde_names.h"
#include "platform/runtime_dir.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <optional>
#include <utility>

namespace {

const QString kAction = QStringLiteral("&Action");
const QString kStop = QStringLiteral("&Stop");
const QString kWait = QStringLiteral("&Wait");
// While a dropped link waits for its service, the runtime folder is watched for the service's
// socket, and looked at this often besides, in case the watch misses it.
constexpr int kRelinkCheckMs = 1000;

// The link's own state beside the controller's Connected flag; it lives with ManageConv.
class TManagementLink : public QObject {
public:
    explicit TManagementLink(TProgramControl &control) : QObject(control.ManageConv), Control(control)
    {
        setObjectName(QStringLiteral("ManagementLink"));
        connect(control.ManageConv, &platform::DdeClient::itemChanged, this,
                [this](const QString &, const QString &text) {
                    if (LinkedText) {
                        const bool asLinked = *LinkedText == text;
                        LinkedText.reset();
                        if (asLinked)
                            return;  // the text the item held when the link was taken
                    }
                    Control.ManagementItemChange(text);
                });
        // The controlling application went away: remote management is off until it serves again.
        connect(control.ManageConv, &platform::DdeClient::disconnected, this, [this] {
            const bool wasUp = Control.Connected;
            Control.Connected = false;
            HeldStart = false;
            if (wasUp && Control.UseDdeManagement)
                Dropped();
        });
        Relink.setInterval(kRelinkCheckMs);
        connect(&Relink, &QTimer::timeout, this, &TManagementLink::TryRelink);
        connect(&Watcher, &QFileSystemWatcher::directoryChanged, this, &TManagementLink::TryRelink);
        // Queued, so that the settings window has closed when a held start is carried out.
        connect(&control, &TProgramControl::StateChanged, this,
                [this](std::uint8_t state) {
                    if (state == dsIdle)
                        ReleaseHeldStart();
                },
                Qt::QueuedConnection);
    }

    static TManagementLink &Of(TProgramControl &control)
    {
        auto *link = control.ManageConv->findChild<TManagementLink *>(QStringLiteral("ManagementLink"),
                                                                      Qt::FindDirectChildrenOnly);
        return link ? *link : *new TManagementLink(control);
    }

    // The main window's start/stop button; its caption says what a command may do.
    QPushButton *Button1() const
    {
        return Control.Owner ? Control.Owner->findChild<QPushButton *>(QStringLiteral("Button1")) : nullptr;
    }
    QString Caption() const
    {
        QPushButton *button = Button1();
        return button ? button->text() : QString();
    }
    // As a click of the button: a start on "&Action", a stop on "&Stop".
    void Press() const
    {
        if (QPushButton *button = Button1())
            button->click();
    }

    void ReleaseHeldStart()
    {
        if (!HeldStart || Control.GetState() != dsIdle)
            return;
        HeldStart = false;
        if (Control.UseDdeManagement && Control.Connected && Caption() == kAction)
            Press();
    }

    // The link that was up has dropped: said once, and waited for.
    void Dropped()
    {
        const QString text = QStringLiteral("Нет связи с управляющим приложением: DDE сервис \"%1\" (раздел \"%2\") "
                                            "не отвечает, удаленное управление недоступно до восстановления связи")
                                 .arg(platform::ddeServiceName(Control.DdeService), Control.DdeTopic);
        Control.WriteLog(QStringLiteral("Tagpump"), text);
        emit Control.ManagementLinkChanged(text);
        Waiting = true;
        const QString folder = platform::runtimeDir();
        if (!folder.isEmpty() && !Watcher.directories().contains(folder))
            Watcher.addPath(folder);
        Relink.start();
    }

    // Ends the wait for a dropped link: it is back, or the settings make it anew. The status
    // line no longer speaks of it.
    void StopWaiting()
    {
        Relink.stop();
        if (!Watcher.directories().isEmpty())
            Watcher.removePaths(Watcher.directories());
        if (std::exchange(Waiting, false))
            emit Control.ManagementLinkChanged(QString());
    }

    // Takes the dropped link again once its service listens; quietly stays waiting otherwise.
    void TryRelink()
    {
        if (!Waiting || Trying)
            return;
        if (!Control.UseDdeManagement) {
            StopWaiting();
            return;
        }
        const QString service = platform::ddeServiceName(Control.DdeService);
        if (!QFile::exists(platform::ddeSocketPath(service)))
            return;
        Trying = true;
        platform::DdeClient &conv = *Control.ManageConv;
        bool up = conv.connectTo(service, Control.DdeTopic) && conv.advise(Control.DdeItem);
        if (up) {
            LinkedText = conv.request(Control.DdeItem);
            up = conv.isConnected();
        }
        Trying = false;
        if (!Waiting)
            return;  // the settings made the link anew meanwhile
        if (!up) {
            conv.disconnectFromServer();
            LinkedText.reset();
            return;
        }
        Control.Connected = true;
        StopWaiting();
        Control.WriteLog(QStringLiteral("Tagpump"),
                         QStringLiteral("Связь с управляющим приложением восстановлена: удаленное управление доступно"));
    }

    TProgramControl &Control;
    bool HeldStart = false;
    bool Waiting = false;              // a link that was up dropped and is waited for
    bool Trying = false;               // TryRelink waits for the service's answers
    QTimer Relink;
    QFileSystemWatcher Watcher;
    QString Target;                    // service program, topic and item of the link
    std::optional<QString> LinkedText; // the item's text when the link was taken
};

} // namespace

bool TProgramControl::ConnectManagement()
{
    TManagementLink &link = TManagementLink::Of(*this);
    link.StopWaiting();
    ManageConv->disconnectFromServer();
    Connected = false;
    link.LinkedText.reset();
    const QString target = DdeService + u'\n' + DdeTopic + u'\n' + DdeItem;
    if (!UseDdeManagement || target != link.Target)
        link.HeldStart = false;
    link.Target = target;
    if (!UseDdeManagement)
        return false;

    // Starts the program once when its service does not answer, and waits a bounded time for it.
    if (ManageConv->connectToProgram(DdeService, DdeTopic) && ManageConv->advise(DdeItem)) {
        // The item's text follows the link at once; reading it back tells that text from a change.
        link.LinkedText = ManageConv->request(DdeItem);
        Connected = ManageConv->isConnected();
    }
    if (Connected)
        return true;
    ManageConv->disconnectFromServer();
    link.HeldStart = false;
    QMessageBox::warning(Owner, QStringLiteral("Warning"),
                         QStringLiteral("Невозможно установить DDE соединение с управляющим приложением!\n"
                                        "Удаленное управление программой недоступно."));
    return false;
}

void TProgramControl::ManagementItemChange(const QString &text)
{
    if (!UseDdeManagement || !Connected || text.isEmpty())
        return;
    TManagementLink &link = TManagementLink::Of(*this);
    const QString caption = link.Caption();
    if (text.front() == u'0') {
        link.HeldStart = false;
        if (caption == kStop)
            link.Press();
    } else if (text.front() == u'1' && caption == kAction) {
        if (GetState() == dsSettings)
            link.HeldStart = true;  // carried out when the settings window closes
        else
            link.Press();
    } else if (text.front() == u'1' && caption == kWait) {
        link.HeldStart = true;  // carried out when the run has ended
    }
}
