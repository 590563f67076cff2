// The monotonic clock that deadlines and back-offs are measured on: it never
// jumps when the wall clock is set.
//
// Thread-safety: any thread.
#ifndef RR_BASE_CLOCK_H
#define RR_BASE_CLOCK_H

// Milliseconds since an arbitrary fixed point (CLOCK_MONOTONIC).
long util_MonotonicMs();

#endif
