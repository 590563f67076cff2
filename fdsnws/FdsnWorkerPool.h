// The worker threads of the gateway's queries (FdsnJobs.h): kept for a
// while once their job is done, so that a burst of requests does not pay a
// thread's start and end for each. There is always a thread for a job at
// once (a new one when none is idle): a stream holds its worker for as long
// as it lasts, and a job queued behind it would wait as long. The worker
// idle the shortest time takes the next job, so that after a burst the
// others stay idle and end.
//
// Thread-safety: any thread; Stop and StopWithin from the one that owns the
// pool.
#ifndef RR_FDSNWS_FDSNWORKERPOOL_H
#define RR_FDSNWS_FDSNWORKERPOOL_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

const int kFdsnWorkerIdleS =
    5;  // an idle worker ends after this: a burst is served, a quiet gateway holds none

class CFdsnWorkerPool {
   public:
    CFdsnWorkerPool() = default;
    ~CFdsnWorkerPool() { Stop(); }
    CFdsnWorkerPool(const CFdsnWorkerPool&) = delete;
    CFdsnWorkerPool& operator=(const CFdsnWorkerPool&) = delete;

    // Runs fn on the idle worker that has waited least, or a new one. Throws
    // std::system_error (fn not run) when no thread can be started.
    void Run(std::function<void()> fn);
    // Waits until every job has run and every worker has ended. Jobs run
    // meanwhile still get a thread.
    void Stop();
    // Stop, but waits at most nWaitMs. False when workers still run then:
    // they use the pool when they end, so the caller must end the process
    // without destroying it (the destructor would wait for them again).
    bool StopWithin(int nWaitMs);
    // Workers running a job or idle.
    int Threads();

   private:
    struct Worker {
        std::condition_variable cv;
        std::function<void()> fn;  // the job handed to it while idle
    };
    void Loop(std::function<void()> fn);
    void StopLocked();  // the caller holds mtx

    std::mutex mtx;  // guards everything below
    std::condition_variable cvEnded;
    std::vector<Worker*> arIdle;  // the most recently idle last
    int nThreads = 0;
    bool bStop = false;
};

#endif
