// Saving the driver's 1000 sensors into its settings file in one profile batch: the time of the
// whole save (read, edit, write, sync, rename) against the goal of 50 ms, over a file that
// already holds them (a save changes values in place) and over a new file. The save syncs the
// file once; on a loaded machine the sync dominates.
//
// Prints each run's time, then "ratio N.NN": the slower save over the goal (below 1 is good).
// It takes a fraction of a second: its short run (VKS_BENCH_SHORT=1) is the same.
#include "bench/bench_run.h"
#include "platform/profile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int Sensors = 1000;
constexpr double GoalMs = 50.0;

// One save of every sensor's keys, as the driver writes them.
double Save(const QString &path, int round)
{
    QElapsedTimer clock;
    clock.start();
    platform::ProfileBatch batch(path);
    for (int i = 0; i < Sensors; ++i) {
        const QString section = QStringLiteral("Sensor%1").arg(i);
        batch.writeString(section, QStringLiteral("Name"), QStringLiteral("Point%1").arg(i));
        batch.writeInteger(section, QStringLiteral("Address"), (i + round) % 256);
        batch.writeFloat(section, QStringLiteral("ErrorValue"), 1000.5 + i + round);
    }
    batch.commit();
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main()
{
    bench::PrintLineByLine();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagpump.ini"));
    // The code page tables are built once a process (ICU loads its converter): not a save's cost.
    platform::ProfileFile(dir.filePath(QStringLiteral("warm-up.ini"))).writeString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("Ж"));
    const double fresh = Save(path, 0);
    std::printf("new file, %d sensors x 3 keys: %.2f ms (%lld bytes)\n", Sensors, fresh,
                static_cast<long long>(QFile(path).size()));
    double worst = 0;
    for (int round = 1; round <= 5; ++round)
        worst = std::max(worst, Save(path, round));
    std::printf("existing file, 5 saves: slowest %.2f ms\n", worst);
    std::printf("goal %.0f ms\n", GoalMs);
    std::printf("ratio %.2f\n", std::max(fresh, worst) / GoalMs);
    return 0;
}
