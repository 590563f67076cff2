// rurerorov-index --watch: keeps the index of a folder current while files
// are written into it.
//
// Every folder below the root is watched with inotify for files written,
// closed, created or moved in (folders made later are watched as they come).
// A file that changed is handed to the caller once it has been quiet for
// kWatchSettleMs, so a burst of writes costs one pass; a file written to
// without pause is handed on at least every kWatchMaxDelayMs. The whole
// folder is handed on every nRescanS seconds as well: the fallback for
// changes inotify cannot see (a full watch table, a network file system).
// Runs until SIGTERM or SIGINT.
//
// Thread-safety: one call per process (it installs the two signal handlers).
#ifndef RR_INDEX_INDEXWATCH_H
#define RR_INDEX_INDEXWATCH_H

#include <functional>
#include <string>

const long kWatchSettleMs = 500;
const long kWatchMaxDelayMs = 2000;
const int kWatchRescanS = 300;

// fnFile gets the absolute path of a changed file; fnAll is called at the
// start and every nRescanS seconds. Returns 0 at a stop signal; 1 when
// inotify cannot be used at all (the rescans then carry on alone) and a stop
// signal came.
int IndexWatch(const std::string& strRoot, int nRescanS,
               const std::function<void(const std::string&)>& fnFile, const std::function<void()>& fnAll);

#endif
