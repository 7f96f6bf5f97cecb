#pragma once
// The frame that both simulator commands (vks-sim, tagpump-sim) share: the stop signals blocked
// before any thread starts, the application and its command line with the options both take
// (--pace, --echo, --delay), the line and exit code for a bad option, and the end: the port on
// the first line of standard output, a line on standard error, and serving until stopped.
#include "pty_line.h"
#include "reply_delay.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QList>
#include <QString>

#include <optional>
#include <string>

namespace sim {

// Blocks SIGINT, SIGTERM and SIGHUP for every thread made after it (WaitForStopSignal takes them).
struct StopSignalsBlocked {
    StopSignalsBlocked() { BlockStopSignals(); }
};

class SimCommand : private StopSignalsBlocked {
public:
    // Blocks the stop signals, then makes the application called name; description is for
    // --help.
    SimCommand(int &argc, char **argv, const char *name, const QString &description);

    const QCommandLineOption paceOption;
    const QCommandLineOption echoOption;
    const QCommandLineOption delayOption;
    QCommandLineParser parser;

    // Adds the options (the shared ones among them where the caller lists them) and reads the
    // command line; ends the program for --help and an unknown option.
    void process(const QList<QCommandLineOption> &options);
    // "<name>: text" on standard error; 2, the exit code for a bad option.
    int fail(const QString &text) const;
    // The delay of --delay; nothing, after fail's line, when it is not one.
    std::optional<ReplyDelay> replyDelay() const;
    // Gives the simulator --pace, --echo and the delay.
    template <class Simulator>
    void applyLineOptions(Simulator &simulator, const ReplyDelay &delay) const
    {
        simulator.setPacing(parser.isSet(paceOption));
        simulator.setEcho(parser.isSet(echoOption));
        simulator.setReplyDelay(delay);
    }
    // "<name>: no pseudo-terminal available" on standard error; 1.
    int noTerminal() const;
    // Prints the port, then "<name>: <serving>; list the port with EX_COM_EXTRA_PORTS=<port>" on
    // standard error, and serves until a stop signal comes; 0.
    int serve(const std::string &port, const QString &serving) const;

private:
    QCoreApplication m_application;
};

} // namespace sim
