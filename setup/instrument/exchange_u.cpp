#include "exchange_u.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QtDebug>

#include <condition_variable>
#include <exception>
#include <mutex>

namespace {

std::mutex runningLock;
int running = 0;                  // guarded by runningLock
int readersRunning = 0;           // guarded by runningLock; still reading
int writersRunning = 0;           // guarded by runningLock
thread_local bool readsOnlyHere = false;
thread_local bool readingHere = false;  // a reader that has not finished reading
QEventLoop *waitingLoop = nullptr; // guarded by runningLock
std::condition_variable allReturned;  // running reached 0

} // namespace

TExchange::TExchange(TOperation operation, TKind kind) : FOperation(std::move(operation)), FKind(kind)
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

TExchange *TExchange::Start(TOperation operation, TKind kind)
{
    auto *thread = new TExchange(std::move(operation), kind);
    {
        std::lock_guard guard(runningLock);
        ++running;
        if (kind == ReadsOnly)
            ++readersRunning;
        else
            ++writersRunning;
    }
    thread->start(QThread::NormalPriority);
    return thread;
}

int TExchange::Running()
{
    std::lock_guard guard(runningLock);
    return running;
}

int TExchange::ReadersRunning()
{
    std::lock_guard guard(runningLock);
    return readersRunning;
}

int TExchange::WritersRunning()
{
    std::lock_guard guard(runningLock);
    return writersRunning;
}

void TExchange::ReadingFinished()
{
    if (!readingHere)
        return;
    readingHere = false;
    std::lock_guard guard(runningLock);
    --readersRunning;
}

bool TExchange::ReadsOnlyHere()
{
    return readsOnlyHere;
}

void TExchange::run()
{
    readsOnlyHere = FKind == ReadsOnly;
    readingHere = readsOnlyHere;
    try {
        FOperation();
    } catch (const std::exception &e) {
        // An operation cleans up after itself; whatever still escapes must not end the program.
        qWarning("TExchange: operation failed: %s", e.what());
    } catch (...) {
        qWarning("TExchange: operation failed");
    }
    std::lock_guard guard(runningLock);
    if (readingHere)
        --readersRunning;
    else if (FKind == Writes)
        --writersRunning;
    readingHere = false;
    if (--running != 0)
        return;
    allReturned.notify_all();
    if (waitingLoop)
        // By name: the queued call is then made inside Qt, with nothing built here that the
        // window thread would read through Qt's queue lock, which race checkers cannot see.
        QMetaObject::invokeMethod(waitingLoop, "quit", Qt::QueuedConnection);
}

void TExchange::WaitForAllWithoutEvents()
{
    std::unique_lock guard(runningLock);
    allReturned.wait(guard, [] { return running == 0; });
}

void TExchange::WaitForAll()
{
    QEventLoop loop;
    {
        std::lock_guard guard(runningLock);
        if (running == 0)
            return;
        waitingLoop = &loop;
    }
    loop.exec();
    // The loop may also have been ended from outside (an application quit, after which exec
    // returns at once): serve events until the last worker is gone, which posts to the loop.
    for (;;) {
        {
            std::lock_guard guard(runningLock);
            if (running == 0) {
                waitingLoop = nullptr;
                break;
            }
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
