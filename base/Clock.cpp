/*
 * Reads CLOCK_MONOTONIC and folds seconds and nanoseconds into whole milliseconds.
 */
#include "base/Clock.h"

#include <time.h>

long util_MonotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
