/*
 * Sets up the frame shared by the two simulator commands. The constructor defines the options, the
 * application name and the help, and process() reads the command line. fail() and replyDelay()
 * report bad input, and serve() announces the port and blocks until a stop signal.
 */
#include "sim_command.h"

#include <cstdio>

namespace sim {

// The private base StopSignalsBlocked is constructed before every member, so the signals are
// already blocked when the application object is made.
SimCommand::SimCommand(int &argc, char **argv, const char *name, const QString &description)
    : paceOption({"p", "pace"}, "Keep the wire time of the baud rate set on the port."),
      echoOption({"e", "echo"}, "Echo every request, as an RS-485 adapter does."),
      delayOption("delay", "Answer every request this many milliseconds late, or a random time in a range "
                           "MIN-MAX (as a USB adapter or a slow instrument does; default 0).", "ms", "0"),
      m_application(argc, argv)
{
    QCoreApplication::setApplicationName(QString::fromLatin1(name));
    parser.setApplicationDescription(description);
    parser.addHelpOption();
}

void SimCommand::process(const QList<QCommandLineOption> &options)
{
    parser.addOptions(options);
    parser.process(m_application);
}

int SimCommand::fail(const QString &text) const
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(text));
    return 2;
}

std::optional<ReplyDelay> SimCommand::replyDelay() const
{
    const auto delay = parseReplyDelay(parser.value(delayOption).toStdString());
    if (!delay)
        fail("not a delay: " + parser.value(delayOption));
    return delay;
}

int SimCommand::noTerminal() const
{
    std::fprintf(stderr, "%s: no pseudo-terminal available\n", qPrintable(QCoreApplication::applicationName()));
    return 1;
}

int SimCommand::serve(const std::string &port, const QString &serving) const
{
    // The port goes alone to standard output and is flushed at once, so a script reading the first
    // line need not wait for the simulator to end.
    std::printf("%s\n", port.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s; list the port with EX_COM_EXTRA_PORTS=%s\n",
                 qPrintable(QCoreApplication::applicationName()), qPrintable(serving), port.c_str());
    WaitForStopSignal();
    return 0;
}

} // namespace sim
