// A self-pipe from the signal handler into the event loop: the handler only writes the signal's
// number into a socket, which is all it may do; a notifier on the other end reads it on the
// window thread and calls the program's handler there. The lost display's handler is one run by
// exit (atexit).
#include "end_signals.h"
#include "messages.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

int pipeEnds[2] = {-1, -1};  // [0] read by the notifier, [1] written by the signal handler
std::function<void(int)> endHandler;
volatile std::sig_atomic_t endSignalCame = 0;

extern "C" void onEndSignal(int signal)
{
    const int savedErrno = errno;
    endSignalCame = 1;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: a full socket means enough signals are on their way already.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
    errno = savedErrno;
}

void readSignals()
{
    unsigned char numbers[16];
    const ssize_t n = ::read(pipeEnds[0], numbers, sizeof numbers);
    for (ssize_t i = 0; i < n; ++i) {
        if (endHandler)
            endHandler(numbers[i]);
    }
}

} // namespace

bool HandleEndSignals(std::function<void(int signal)> handler)
{
    endHandler = std::move(handler);
    if (pipeEnds[0] >= 0)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
        return false;
    auto *notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, &readSignals);

    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool all = true;
    for (const int signal : kEndSignals) {
        // A signal ignored when the program started stays ignored: whoever started it (nohup, a
        // script's background job) asked that this signal not end it.
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        all = ::sigaction(signal, &action, nullptr) == 0 && all;
    }
    return all;
}

void StopHandlingEndSignals()
{
    endHandler = nullptr;
}

bool EndRequested()
{
    return endSignalCame != 0;
}

namespace {

std::function<void()> lostDisplayHandler;
QtMessageHandler qtMessages = nullptr;

// Qt's own line before its exit, dropped when the end was asked for anyway.
void filterMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (EndRequested() && text.startsWith(QLatin1String("The X11 connection broke")))
        return;
    qtMessages(type, context, text);
}

// Xlib's handler of a broken connection, which Qt's X11 platform sets (it prints Qt's line and
// Xlib's own, then exits). Reached through the library Qt loaded, since the platform does not
// link Xlib; left alone where no Xlib is loaded.
using XIOErrorHandler = int (*)(void *display);
XIOErrorHandler xlibIOErrors = nullptr;

extern "C" int onXIOError(void *display)
{
    if (EndRequested() || !xlibIOErrors)
        std::exit(EXIT_FAILURE);  // quietly: the end asked for ends with status 0 at the exit
    return xlibIOErrors(display);
}

void takeXlibIOErrors()
{
    void *xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!xlib)
        return;
    using SetHandler = XIOErrorHandler (*)(XIOErrorHandler);
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(xlib, "XSetIOErrorHandler")))
        xlibIOErrors = set(onXIOError);
    ::dlclose(xlib);
}

extern "C" void onExit()
{
    std::function<void()> handler = std::exchange(lostDisplayHandler, nullptr);
    if (!handler)
        return;
    if (ApplicationWindow *window = ApplicationWindow::instance())
        window->stopServing();
    handler();
    if (EndRequested()) {
        std::fflush(nullptr);
        std::_Exit(EXIT_SUCCESS);
    }
}

} // namespace

void HandleLostDisplay(std::function<void()> handler)
{
    lostDisplayHandler = std::move(handler);
    static const bool filtered = [] {
        qtMessages = qInstallMessageHandler(filterMessage);
        takeXlibIOErrors();
        // A write to the X server's closed socket would end the program by SIGPIPE at once,
        // before anything is written; ignored, the write fails and Qt's exit comes here.
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    Q_UNUSED(filtered);
    // Registered at each call: exit runs the latest first, and the first run takes the handler.
    std::atexit(onExit);
}

void StopHandlingLostDisplay()
{
    lostDisplayHandler = nullptr;
}

const char *EndSignalName(int signal)
{
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
    }
}

} // namespace platform
