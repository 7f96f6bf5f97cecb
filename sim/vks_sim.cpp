// vks-sim: the setup program's instrument on a pseudo-terminal, for the demo and for trying the
// program by hand. Prints the port to open and serves until it is stopped (SIGINT, SIGTERM).
#include "instrument_sim.h"
#include "sim_command.h"

#include <QDateTime>

int main(int argc, char **argv)
{
    sim::SimCommand command(argc, argv, "vks-sim",
                            "Simulated instruments on a pseudo-terminal. Prints the port path, then serves until "
                            "stopped.");
    const QCommandLineParser &parser = command.parser;
    const QCommandLineOption addressOption({"a", "address"}, "Network address of an instrument (repeat or "
                                           "separate by commas; default 0).", "address");
    const QCommandLineOption typeOption({"t", "type"}, "Device type of the instruments (default 9).", "type", "9");
    const QCommandLineOption noiseBeforeOption("noise-before", "Up to this many random bytes before a reply "
                                               "(default 0).", "bytes", "0");
    const QCommandLineOption noiseAfterOption("noise-after", "Up to this many random bytes after a reply "
                                              "(default 0).", "bytes", "0");
    const QCommandLineOption noiseRateOption("noise-rate", "Share of the replies that get noise, 0 to 1 "
                                             "(default 1).", "rate", "1");
    command.process({addressOption, typeOption, command.paceOption, command.echoOption, noiseBeforeOption,
                     noiseAfterOption, noiseRateOption, command.delayOption});

    std::vector<std::uint8_t> addresses;
    // Each -a value may hold several addresses separated by commas. Empty parts are skipped and
    // spaces trimmed, so "1, 2,,3" gives 1, 2 and 3, and a repeated address stays in the list
    // twice.
    for (const QString &value : parser.values(addressOption)) {
        for (const QString &part : value.split(',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const uint address = part.trimmed().toUInt(&ok);
            if (!ok || address > 255)
                return command.fail("not a network address: " + part);
            addresses.push_back(static_cast<std::uint8_t>(address));
        }
    }
    // With no -a, one instrument answers at address 0.
    if (addresses.empty())
        addresses.push_back(0);
    bool typeOk = false;
    // The same device type is given to every instrument below.
    const uint type = parser.value(typeOption).toUInt(&typeOk);
    if (!typeOk || type > 255)
        return command.fail("not a device type: " + parser.value(typeOption));

    sim::Noise noise;
    bool beforeOk = false, afterOk = false, rateOk = false;
    noise.before = parser.value(noiseBeforeOption).toInt(&beforeOk);
    noise.after = parser.value(noiseAfterOption).toInt(&afterOk);
    noise.rate = parser.value(noiseRateOption).toDouble(&rateOk);
    // The negated range test also refuses a NaN rate, for which both comparisons are false.
    if (!beforeOk || !afterOk || !rateOk || noise.before < 0 || noise.after < 0 || noise.before > 4096
        || noise.after > 4096 || !(noise.rate >= 0 && noise.rate <= 1))
        return command.fail("noise wants byte counts from 0 to 4096 and a rate from 0 to 1");
    // Seeded from the clock, so each run gives different noise.
    noise.seed = static_cast<std::uint32_t>(QDateTime::currentMSecsSinceEpoch());
    const auto delay = command.replyDelay();
    if (!delay)
        return 2;

    // Built only after all options are checked, so bad input never opens a pseudo-terminal.
    sim::InstrumentSim simulator(addresses);
    if (!simulator.isValid())
        return command.noTerminal();
    // The type is set after construction, through modify under the simulator's lock, because the
    // constructor takes only addresses.
    for (const std::uint8_t address : addresses)
        simulator.modify(address, [&](sim::InstrumentModel &m) { m.deviceType = static_cast<std::uint8_t>(type); });
    command.applyLineOptions(simulator, *delay);
    simulator.setNoise(noise);
    return command.serve(simulator.portPath(), "serving");
}
