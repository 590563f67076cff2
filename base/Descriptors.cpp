/*
 * Lifts the soft open-descriptor limit up to the hard limit when it is lower.
 */
#include "base/Descriptors.h"

#include <sys/resource.h>

void util_RaiseDescriptorLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}
