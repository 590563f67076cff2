/*
 * Hands files to callbacks as they change. A CWatcher owns one inotify descriptor, a map from
 * watch descriptors to folder paths, and a map of pending files holding the times of their first
 * and last change. IndexWatch installs the stop handlers, watches the tree and runs one full pass.
 * It then loops: wait up to kPollMs for events, drain them into pending, hand on the files that
 * are due, and at each rescan time hand on all of them and call fnAll again. Without inotify the
 * loop only sleeps and rescans.
 */
#include "index/indexwatch.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/Clock.h"

namespace {

// How long each loop waits, which bounds how late a stop signal or a settled file is noticed.
const int kPollMs = 100;
// IN_CREATE also reports new folders, which Drain then watches.
const uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE;
const int kEventBufBytes = 64 * 1024;

// The signal handler only sets this flag, and the main loop reads it once per turn.
volatile sig_atomic_t bStop = 0;

void OnStop(int)
{
    bStop = 1;
}

// A file that changed: when it first and last did since it was handed on.
struct Pending {
    // Both times come from util_MonotonicMs, so a change of wall-clock time does not shift them.
    long nFirstMs, nLastMs;
};

class CWatcher {
   public:
    explicit CWatcher(int fd) : nFd(fd) {}
    // Watches strDir and every folder below it.
    void AddTree(const std::string& strDir);
    // Reads the events queued; changed files go to pending.
    void Drain();
    // Hands on the files quiet long enough (or waiting too long).
    void Flush(const std::function<void(const std::string&)>& fnFile, bool bAll);

   private:
    int nFd;
    // Events carry only the watch descriptor, so this map is how an event is turned back into a
    // path.
    std::map<int, std::string> dirs;  // watch descriptor -> folder
    std::map<std::string, Pending> pending;
};

void CWatcher::AddTree(const std::string& strDir)
{
    // If the call fails, for instance because the watch table is full, the function returns before
    // listing the folder, so the folders below it are not watched either.
    int wd = inotify_add_watch(nFd, strDir.c_str(), kFileEvents | IN_ONLYDIR);
    if (wd < 0) {
        std::fprintf(stderr, "rurerorov-index: cannot watch %s: %s; the rescans cover it\n", strDir.c_str(),
                     std::strerror(errno));
        return;
    }
    dirs[wd] = strDir;
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr) return;
    while (dirent* p = readdir(pDir)) {
        if (p->d_name[0] == '.') continue;
        std::string strPath = strDir + "/" + p->d_name;
        struct stat st;
        if (stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) AddTree(strPath);
    }
    closedir(pDir);
}

void CWatcher::Drain()
{
    // The buffer is aligned for inotify_event, so the cast of each record below is to properly
    // aligned storage.
    alignas(inotify_event) char buf[kEventBufBytes];
    ssize_t n;
    // The descriptor is non-blocking, so read returns -1 once the queue is empty, and that ends
    // the loop.
    while ((n = read(nFd, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
            // Each record is its header plus e->len bytes of name. The pointer is advanced before
            // any check, so every continue below moves on to the next record.
            p += sizeof(inotify_event) + e->len;
            auto it = dirs.find(e->wd);
            // Events for a descriptor not in dirs, and events without a name (those about the
            // watched folder itself), are dropped.
            if (it == dirs.end() || e->len == 0 || e->name[0] == '.') continue;
            std::string strPath = it->second + "/" + e->name;
            if (e->mask & IN_ISDIR) {
                if (e->mask & (IN_CREATE | IN_MOVED_TO)) AddTree(strPath);
                continue;
            }
            long nNow = util_MonotonicMs();
            // emplace leaves an existing entry as it is, so nFirstMs keeps the first change and
            // only nLastMs moves forward.
            auto pe = pending.emplace(strPath, Pending{nNow, nNow}).first;
            pe->second.nLastMs = nNow;
        }
    }
}

void CWatcher::Flush(const std::function<void(const std::string&)>& fnFile, bool bAll)
{
    long nNow = util_MonotonicMs();
    for (auto it = pending.begin(); it != pending.end();) {
        // Example: changes at 0 and 400 ms become due at 900 ms. A file written every 300 ms from
        // 0 never gets 500 ms of quiet, so it becomes due at 2000 ms through nFirstMs.
        bool bDue = bAll || nNow - it->second.nLastMs >= kWatchSettleMs ||
                    nNow - it->second.nFirstMs >= kWatchMaxDelayMs;
        if (!bDue) {
            ++it;
            continue;
        }
        std::string strPath = it->first;
        // The entry is removed before fnFile runs, so an event drained afterwards starts a fresh
        // entry with new times.
        it = pending.erase(it);
        fnFile(strPath);
    }
}

}  // namespace

int IndexWatch(const std::string& strRoot, int nRescanS,
               const std::function<void(const std::string&)>& fnFile, const std::function<void()>& fnAll)
{
    struct sigaction sa = {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        std::fprintf(stderr, "rurerorov-index: inotify: %s; rescanning every %d s only\n",
                     std::strerror(errno), nRescanS);
    CWatcher watcher(fd);
    if (fd >= 0) watcher.AddTree(strRoot);  // before the first pass: nothing written meanwhile is missed
    fnAll();
    std::fflush(stdout);
    // The deadline is set after the first pass, so the time that pass takes does not shorten the
    // first interval.
    long nNextRescanMs = util_MonotonicMs() + nRescanS * 1000L;
    while (!bStop) {
        struct pollfd p = {fd, POLLIN, 0};
        if (fd >= 0)
            poll(&p, 1, kPollMs);
        else
            usleep(kPollMs * 1000);
        if (fd >= 0) watcher.Drain();
        bool bRescan = util_MonotonicMs() >= nNextRescanMs;
        // On a rescan turn, every pending file is handed on before fnAll runs.
        watcher.Flush(fnFile, bRescan);
        if (bRescan) {
            fnAll();
            nNextRescanMs = util_MonotonicMs() + nRescanS * 1000L;
        }
        // Output is flushed every turn, so lines show up promptly even when stdout is a pipe or a
        // file.
        std::fflush(stdout);
    }
    if (fd >= 0) close(fd);
    // 1 is returned when the loop ran without inotify; either way the loop ended because of a stop
    // signal.
    return fd >= 0 ? 0 : 1;
}
