// tagpump-sim: the data driver's line of instruments on a pseudo-terminal, for the demo and for
// trying the driver by hand. Prints the port to set in the driver and serves until it is stopped
// (SIGINT, SIGTERM).
#include "line_sim.h"
#include "sim_command.h"

namespace {

// Names accepted as KIND in --fault; any name not found here is refused.
const std::map<QString, sim::LineFault> kFaults = {
    {"silence", sim::LineFault::Silence},         {"error", sim::LineFault::ErrorAnswer},
    {"garbage", sim::LineFault::Garbage},         {"late", sim::LineFault::LateAnswer},
    {"checksum", sim::LineFault::BadChecksum},    {"channel", sim::LineFault::WrongChannel},
    {"instrument", sim::LineFault::WrongInstrument},
};

} // namespace

int main(int argc, char **argv)
{
    sim::SimCommand command(argc, argv, "tagpump-sim",
                            "The data driver's line of instruments on a pseudo-terminal. Prints the port path, "
                            "then serves until stopped.");
    const QCommandLineParser &parser = command.parser;
    const QCommandLineOption instrumentOption(
        {"i", "instrument"},
        "Instrument number with its channel count, as N or N:CHANNELS (repeat or separate by commas; "
        "default 1).", "list");
    const QCommandLineOption channelsOption({"c", "channels"}, "Channels of an instrument given without a count "
                                            "(default 8).", "count", "8");
    const QCommandLineOption turnaroundOption({"t", "turnaround"}, "Instrument turnaround with --pace, in "
                                              "milliseconds (default 1).", "ms", "1");
    const QCommandLineOption faultOption(
        {"f", "fault"},
        "Spoil every N-th answer: KIND:N, KIND one of silence, error, garbage, late, checksum, channel, "
        "instrument.", "fault");
    const QCommandLineOption lateOption({"l", "late"}, "Delay of a late answer in milliseconds (default 1500).",
                                        "ms", "1500");
    command.process({instrumentOption, channelsOption, command.paceOption, turnaroundOption, command.echoOption,
                     faultOption, lateOption, command.delayOption});

    bool ok = false;
    // Read first, because it is the count given to every instrument listed without one.
    const int channels = parser.value(channelsOption).toInt(&ok);
    if (!ok || channels < 1 || channels > 255)
        return command.fail("not a channel count: " + parser.value(channelsOption));
    std::map<std::uint8_t, int> instruments;
    // Each -i value is parsed separately. A number repeated across values keeps its first count,
    // and one repeated within a value keeps its last.
    for (const QString &value : parser.values(instrumentOption))
        if (!sim::parseInstrumentList(value.toStdString(), channels, instruments))
            return command.fail("not an instrument list: " + value);
    // Without any -i, instrument 1 gets the --channels count, i.e. 1 -> 8 by default.
    if (instruments.empty())
        instruments[1] = channels;
    const int turnaround = parser.value(turnaroundOption).toInt(&ok);
    if (!ok || turnaround < 0)
        return command.fail("not a turnaround: " + parser.value(turnaroundOption));
    const int late = parser.value(lateOption).toInt(&ok);
    if (!ok || late < 0)
        return command.fail("not a delay: " + parser.value(lateOption));
    const auto delay = command.replyDelay();
    // replyDelay has already printed the error line.
    if (!delay)
        return 2;
    sim::LineFault fault = sim::LineFault::None;
    int every = 0;
    if (parser.isSet(faultOption)) {
        // Only KIND:N is accepted, so "late:10" gives LateAnswer on every tenth answered request,
        // while "late", "late:0" and "late:10:2" are refused.
        const QStringList parts = parser.value(faultOption).split(':');
        const auto it = parts.size() == 2 ? kFaults.find(parts[0]) : kFaults.end();
        // With other than two parts, ok may still hold the earlier parse's result, but it is then
        // end() and the check fails anyway.
        every = parts.size() == 2 ? parts[1].toInt(&ok) : 0;
        if (it == kFaults.end() || !ok || every < 1)
            return command.fail("not a fault: " + parser.value(faultOption));
        fault = it->second;
    }

    // Built only after every option is checked, so a bad option never opens a pseudo-terminal.
    sim::LineSim simulator(instruments);
    if (!simulator.isValid())
        return command.noTerminal();
    command.applyLineOptions(simulator, *delay);
    simulator.setTurnaround(std::chrono::milliseconds(turnaround));
    simulator.setLateDelay(std::chrono::milliseconds(late));
    // Without --fault this passes None and 0, which leaves no periodic fault.
    simulator.setPeriodicFault(fault, every);
    // instruments.size() counts distinct numbers, because the map merges repeats.
    return command.serve(simulator.portPath(), QStringLiteral("serving %1 instrument(s)").arg(instruments.size()));
}
