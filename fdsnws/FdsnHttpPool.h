// The worker threads of the gateway's queries (FdsnHttpWork.h): kept for a
// while once their job is done, so that a burst of requests does not pay a
// thread's start and end for each. There is always a thread for a job at
// once (a new one when none is idle): a stream holds its worker for as long
// as it lasts, and a job queued behind it would wait as long.
//
// Thread-safety: any thread; Stop from the one that owns the pool.
#ifndef RR_FDSNWS_FDSNHTTPPOOL_H
#define RR_FDSNWS_FDSNHTTPPOOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

const int kFdsnWorkerIdleS =
    5;  // an idle worker ends after this: a burst is served, a quiet gateway holds none

class CFdsnWorkerPool {
   public:
    CFdsnWorkerPool() = default;
    ~CFdsnWorkerPool() { Stop(); }
    CFdsnWorkerPool(const CFdsnWorkerPool&) = delete;
    CFdsnWorkerPool& operator=(const CFdsnWorkerPool&) = delete;

    // Runs fn on an idle worker or a new one. Throws std::system_error (fn
    // not queued) when no thread can be started.
    void Run(std::function<void()> fn);
    // Waits until every job has run and every worker has ended. Jobs run
    // meanwhile still get a thread.
    void Stop();

   private:
    void Loop();

    std::mutex mtx;  // guards everything below
    std::condition_variable cvJob;
    std::condition_variable cvEnded;
    std::deque<std::function<void()>> arJobs;
    int nThreads = 0;
    int nIdle = 0;  // threads waiting for a job
    bool bStop = false;
};

#endif
