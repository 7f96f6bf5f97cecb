// The data driver tagpump.
#include "main_u.h"
#include "shared_widgets/about_u.h"

#include "platform/dde_names.h"
#include "platform/end_signals.h"
#include "platform/help.h"
#include "platform/messages.h"
#include "platform/runtime_dir.h"
#include "platform/translations.h"
#include "platform/utf8_locale.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

int main(int argc, char *argv[])
{
    platform::exportRuntimeDir();
    QApplication application(argc, argv);
    platform::UseUtf8CharacterSet();
    QApplication::setQuitOnLastWindowClosed(false);  // the window hides to its icon
    // The program's title is not Qt's application display name, which the window system would
    // append to every caption ("Tagpump" stays the caption of the main window alone).
    QCoreApplication::setApplicationName(QStringLiteral("tagpump"));
    platform::InstallQtTranslations(application);
    platform::SetDocumentOpener(
        [](const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });

    platform::ApplicationWindow applicationWindow;
    int result = 0;
    {
        TMain mainWindow;
        QObject::connect(&mainWindow, &TMain::Finished, &application, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        // A logout, Ctrl-C or a closed terminal end the driver as "&Exit" does, also while the
        // start-up still runs.
        platform::HandleEndSignals([&mainWindow](int) { mainWindow.EndUnattended(); });
        // A lost display ends the program by exit() (from the event loop, or from any call to the
        // display): the window then ends a run and writes its settings first.
        const auto endAtExit = [&mainWindow] { mainWindow.EndAtExit(); };
        platform::HandleLostDisplay(endAtExit);
        const QStringList arguments = QCoreApplication::arguments().mid(1);
        const QString service = platform::ddeServiceName(QCoreApplication::applicationFilePath());
        if (mainWindow.InitializeDriver(arguments, service) == TMain::StartResult::AlreadyRunning) {
            platform::StopHandlingLostDisplay();
            platform::StopHandlingEndSignals();
            return 1;
        }
        TAbout about(TAbout::DataDriver());
        mainWindow.SetAboutBox(&about);
        mainWindow.show();
        // Again, so that it runs before the destructors of everything the start-up made.
        platform::HandleLostDisplay(endAtExit);
        result = QApplication::exec();
        platform::StopHandlingLostDisplay();
        platform::StopHandlingEndSignals();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
