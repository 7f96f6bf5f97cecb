#pragma once
// What every benchmark shares: its figures reach the output line by line, and it has a short run.
//
// VKS_BENCH_SHORT=1 asks for the short run: the same steps with fewer rounds, fewer exchanges or
// seconds, a few seconds in all. The test command runs every benchmark so, to see that each
// still runs to its end and prints its figures and its last line "ratio N.NN"; the figures of a
// short run on a shared machine are no measure.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// Standard output written out at the end of every line, also into a pipe or a file: a bench
// that crashes or is stopped keeps every figure it printed before.
inline void PrintLineByLine()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

// True when VKS_BENCH_SHORT is set to anything but "0".
inline bool ShortRun()
{
    const char *value = std::getenv("VKS_BENCH_SHORT");
    return value && *value && std::strcmp(value, "0") != 0;
}

} // namespace bench
