// The process's limit on open descriptors, for the programs that hold one
// per client connection.
//
// Thread-safety: call from the main thread at start-up, before descriptors
// are opened in numbers.
#ifndef RR_BASE_DESCRIPTORS_H
#define RR_BASE_DESCRIPTORS_H

// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard
// limit. The soft limit (often 1024) would cap the connections a program
// holds far below what the machine allows. Does nothing when the soft limit
// already is the hard one or the limits cannot be read; a refused raise
// leaves the limit as it was. Logs nothing.
void util_RaiseDescriptorLimit();

#endif
