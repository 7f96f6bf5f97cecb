/*
 * Serves the instrument line's ASCII protocol on a pseudo-terminal. A thread of its own runs
 * run(), which reads bytes, cuts them into lines at the terminator and passes each line to
 * handle(). Under the shared mutex, handle() logs the request, takes a fault and builds the
 * answer; outside the lock it echoes the request and writes the answer at its due time. The public
 * setters only change Private's fields under that same mutex, so a change takes effect from the
 * next request handled. parseInstrumentList turns the text form of an instrument list into the map
 * the constructor takes.
 */
#include "line_sim.h"

#include "parcel.h"
#include "protocol.h"
#include "pty_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <thread>

namespace sim {

using Clock = PtyLine::Clock;

namespace {

// Bytes that reach this count without a terminator are thrown away, and the next byte starts a new
// line, so a line that never ends cannot grow without bound.
constexpr std::size_t kMaxLine = 256;   // a line longer than this is noise and dropped
const char kGarbage[] = "\x7f?Z#%\x01\xfe" "0&\r";

} // namespace

// Fields from instruments to answered are read and written only under mutex. record has a lock of
// its own, and the code here takes it while holding mutex, never the other way round.
struct LineSim::Private {
    mutable std::mutex mutex;
    // Instrument number to its channel count; an answer is built only for numbers found here.
    std::map<std::uint8_t, int> instruments;
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::string> fixedValues;
    explicit Private(RequestLog<LineRequest, LineSimStats> &log) : record(log) {}
    // Refers to the log in the base class RecordedRequests, which is constructed before this
    // object; the destructor joins the thread before that log goes.
    RequestLog<LineRequest, LineSimStats> &record;
    bool pacing = false;
    bool echo = false;
    std::chrono::microseconds turnaround{1000};
    std::chrono::milliseconds lateDelay{1500};
    ReplyDelay replyDelay;
    // Shared by every reply delay pick, so it is used only under mutex.
    std::mt19937 random{1};
    LineFault fault = LineFault::None;
    // Answers left for fault; a negative count keeps the fault until clearFaults or the next
    // injectFault.
    int faultCount = 0;
    LineFault periodicFault = LineFault::None;
    int periodicEvery = 0;
    // Counts every request answered by a known instrument, silenced ones included; the periodic
    // fault is keyed on this count.
    std::uint64_t answered = 0;
    const Clock::time_point start = Clock::now();

    PtyLine line;
    std::thread thread;

    void run();
    void handle(std::string_view text, Clock::time_point arrived);
    LineFault takeFault();
    std::string valueNow(std::uint8_t instrument, std::uint8_t channel) const;
};

std::string LineSim::Private::valueNow(std::uint8_t instrument, std::uint8_t channel) const
{
    if (const auto it = fixedValues.find({instrument, channel}); it != fixedValues.end())
        return it->second;
    // A slow wave around a level of its own for every channel, so that values differ from
    // channel to channel and change from reading to reading.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Each channel swings by 0.5 around instrument*10 + channel, with a period of 20 s; e.g.
    // instrument 1, channel 2 at 0 s gives 12 + 0.5*sin(2) ≈ 12.455, written as "12.455".
    const double v = instrument * 10.0 + channel + 0.5 * std::sin(2 * std::numbers::pi * seconds / 20.0 + channel);
    // A decimal point whatever the locale: printf would write the decimal comma of a Russian or
    // German locale, which the Qt programs set for the C library at start.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 3);
    return std::string(text, written.ptr);
}

LineFault LineSim::Private::takeFault()
{
    // The count goes up first, so with every = 3 the third and sixth answers get the periodic
    // fault. An injected fault takes precedence but still advances the count, so the answers it
    // covers use up periodic slots.
    ++answered;
    if (fault != LineFault::None) {
        const LineFault f = fault;
        // With faultCount 2, the first call leaves 1 and the second reaches 0 and clears the fault
        // after returning it; a negative count never reaches 0.
        if (faultCount > 0 && --faultCount == 0)
            fault = LineFault::None;
        return f;
    }
    if (periodicEvery > 0 && answered % static_cast<std::uint64_t>(periodicEvery) == 0)
        return periodicFault;
    return LineFault::None;
}

void LineSim::Private::run()
{
    std::string rx;
    Clock::time_point rxStart;
    std::uint8_t chunk[512];
    while (line.waitReadable()) {
        const long n = line.read(chunk, sizeof chunk);
        if (n <= 0)
            continue;
        const auto now = Clock::now();
        for (long i = 0; i < n; ++i) {
            // The time at which the chunk holding a line's first byte was read stands for when
            // that byte arrived.
            if (rx.empty())
                rxStart = now;
            const char c = static_cast<char>(chunk[i]);
            rx += c;
            if (c == vksproto::kTerminator) {
                // The request has crossed the line once its last byte is in.
                bool paced = false;
                {
                    std::lock_guard lock(mutex);
                    // Copied under the lock so a concurrent setPacing cannot race the read.
                    paced = pacing;
                }
                // With pacing and a byteTime of 1 ms, a 12-byte request whose first byte was read
                // at T counts as arrived at T + 12 ms; without pacing it counts as arrived at T.
                const auto arrived = rxStart + (paced ? line.byteTime() * static_cast<long>(rx.size()) : Clock::duration::zero());
                handle(rx, arrived);
                rx.clear();
            } else if (rx.size() > kMaxLine) {
                rx.clear();
            }
        }
    }
}

void LineSim::Private::handle(std::string_view text, Clock::time_point arrived)
{
    vksproto::Request request;
    // Anything before the last "#" of the line is noise.
    const std::size_t at = text.rfind(vksproto::kRequestMark);
    // Only the text from the last mark on is parsed, and a line without any mark counts as
    // invalid.
    const bool valid = at != std::string_view::npos && vksproto::parseRequest(text.substr(at), request) == vksproto::Parsed::Ok;

    std::string answer;
    LineFault f = LineFault::None;
    bool echoing = false;
    bool paced = false;
    std::chrono::nanoseconds turnaroundTime{0};
    std::chrono::milliseconds late{0};
    ReplyDelay delay;
    std::chrono::microseconds delayed{0};
    {
        std::lock_guard lock(mutex);
        echoing = echo;
        paced = pacing;
        if (!valid) {
            // Invalid lines go only to the figures, not to the log, so waitForLog counts valid
            // requests only.
            record.count([](LineSimStats &s) { ++s.rejected; });
        } else {
            record.add({request.instrument, request.command, request.channel}, [&](LineSimStats &s) {
                ++s.requests;
                s.bytesIn += text.size();
            });
        }
        // Invalid lines and numbers with no instrument get no answer, but a valid request for an
        // unknown number is still logged.
        const auto it = valid ? instruments.find(request.instrument) : instruments.end();
        if (it != instruments.end()) {
            // A fault is taken only here, so a request that nobody answers neither uses up an
            // injected fault's count nor advances the periodic one.
            f = takeFault();
            vksproto::Answer a{request.instrument, request.channel, request.seq, {}};
            // The checks run in this order. For an unknown command or channel, an ErrorAnswer
            // fault is still taken but does not show in the answer.
            if (request.command != VKS2810_CMD_READ_VALUE)
                a.value = "$01 unknown command";
            else if (request.channel == 0 || request.channel > it->second)
                a.value = "$02 no such channel";
            else if (f == LineFault::ErrorAnswer)
                a.value = "$03 sensor break";
            else
                a.value = valueNow(request.instrument, request.channel);
            if (f == LineFault::WrongChannel)
                ++a.channel;
            if (f == LineFault::WrongInstrument)
                ++a.instrument;
            answer = vksproto::encodeAnswer(a);
            if (f == LineFault::BadChecksum)
                answer[answer.size() - 2] = answer[answer.size() - 2] == '0' ? '1' : '0';
            if (f == LineFault::Garbage)
                answer = kGarbage;
            // The turnaround counts only with pacing; the late delay and the reply delay apply
            // either way.
            if (pacing)
                turnaroundTime = turnaround;
            late = lateDelay;
            delay = replyDelay;
            delayed = delay.pick(random);
        }
    }
    // Zero without pacing, so the answer's length then adds nothing to its due time.
    const auto tb = paced ? line.byteTime() : std::chrono::nanoseconds(0);
    // The echo goes out at the request's arrival time, before the answer; if writing it fails,
    // nothing more is sent for this request.
    if (echoing) {
        if (!line.waitUntil(arrived) || !line.writeAll(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()))
            return;
    }
    // Silence returns after the fault was taken and the request logged, so it still uses up one
    // count.
    if (answer.empty() || f == LineFault::Silence)
        return;
    // E.g. arrival at A, a turnaround of 1 ms, a 20-byte answer at 1 ms a byte and no picked delay
    // give ready = A + 21 ms, when the answer's last byte would have come in over a real line.
    Clock::time_point ready = arrived + turnaroundTime + tb * static_cast<long>(answer.size()) + delayed;
    if (f == LineFault::LateAnswer)
        ready += late;
    Clock::duration writtenLate{0};
    // A failed write leaves the answer out of the figures.
    if (!line.writeAt(ready, reinterpret_cast<const std::uint8_t *>(answer.data()), answer.size(), delay, &writtenLate))
        return;
    record.count([&](LineSimStats &s) {
        ++s.answers;
        s.bytesOut += answer.size();
        s.lastAnswerDue = ready;
        s.lastAnswerLate = writtenLate;
    });
}

// record() refers to the base-class log, which is already constructed here. The thread starts only
// when the pseudo-terminal opened, and isValid reports exactly that.
LineSim::LineSim(const std::map<std::uint8_t, int> &instruments) : d(std::make_unique<Private>(record()))
{
    d->instruments = instruments;
    if (d->line.isValid())
        d->thread = std::thread([this] { d->run(); });
}

LineSim::~LineSim()
{
    // stop() ends the waitReadable loop in run(). The join has to finish before the members and
    // the base log are destroyed, because the thread uses both.
    d->line.stop();
    if (d->thread.joinable())
        d->thread.join();
}

bool LineSim::isValid() const { return d->thread.joinable(); }

std::string LineSim::portPath() const { return d->line.path(); }

void LineSim::setPacing(bool on)
{
    std::lock_guard lock(d->mutex);
    d->pacing = on;
}

void LineSim::setTurnaround(std::chrono::microseconds turnaround)
{
    std::lock_guard lock(d->mutex);
    d->turnaround = turnaround;
}

void LineSim::setLateDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(d->mutex);
    d->lateDelay = delay;
}

void LineSim::setReplyDelay(const ReplyDelay &delay)
{
    std::lock_guard lock(d->mutex);
    d->replyDelay = delay;
}

void LineSim::setEcho(bool on)
{
    std::lock_guard lock(d->mutex);
    d->echo = on;
}

void LineSim::injectFault(LineFault fault, int count)
{
    std::lock_guard lock(d->mutex);
    // A count of 0 clears the single fault at once.
    d->fault = count == 0 ? LineFault::None : fault;
    d->faultCount = count;
}

void LineSim::setPeriodicFault(LineFault fault, int every)
{
    std::lock_guard lock(d->mutex);
    // every <= 0 turns the periodic fault off, and every is stored as 0.
    d->periodicFault = every > 0 ? fault : LineFault::None;
    d->periodicEvery = std::max(every, 0);
}

void LineSim::clearFaults()
{
    std::lock_guard lock(d->mutex);
    d->fault = d->periodicFault = LineFault::None;
    d->faultCount = d->periodicEvery = 0;
}

void LineSim::addInstrument(std::uint8_t number, int channels)
{
    std::lock_guard lock(d->mutex);
    d->instruments[number] = channels;
}

void LineSim::removeInstrument(std::uint8_t number)
{
    std::lock_guard lock(d->mutex);
    d->instruments.erase(number);
}

void LineSim::setValue(std::uint8_t instrument, std::uint8_t channel, const std::string &value)
{
    std::lock_guard lock(d->mutex);
    // An empty text removes the fixed value, so a channel can never be fixed to empty text.
    if (value.empty())
        d->fixedValues.erase({instrument, channel});
    else
        d->fixedValues[{instrument, channel}] = value;
}

std::string LineSim::value(std::uint8_t instrument, std::uint8_t channel) const
{
    std::lock_guard lock(d->mutex);
    return d->valueNow(instrument, channel);
}

bool parseInstrumentList(const std::string &text, int defaultChannels, std::map<std::uint8_t, int> &out)
{
    // Items are gathered apart from out, so out stays unchanged when any item fails.
    std::map<std::uint8_t, int> found;
    std::size_t start = 0;
    // The test uses <= so that the text after the last comma is read too; an empty text yields one
    // empty item and then false below.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        if (item.empty())
            continue;
        unsigned number = 0;
        int channels = defaultChannels;
        char tail = 0;
        // A plain number must fill exactly one field and N:C exactly two, since a third field
        // means trailing characters. The character check also refuses signs and spaces that sscanf
        // would accept.
        const int n = std::sscanf(item.c_str(), "%u:%d%c", &number, &channels, &tail);
        const bool plain = item.find(':') == std::string::npos;
        if (number > 255 || channels < 1 || channels > 255 || (plain ? n != 1 : n != 2)
            || item.find_first_not_of("0123456789:") != std::string::npos)
            return false;
        // Within one list, a later repeat of a number wins.
        found[static_cast<std::uint8_t>(number)] = channels;
    }
    if (found.empty())
        return false;
    // insert keeps counts already in out, so across several calls the first count given for a
    // number stays. E.g. "3:16,4" with defaultChannels 8 adds 3 -> 16 and 4 -> 8.
    out.insert(found.begin(), found.end());
    return true;
}

} // namespace sim
