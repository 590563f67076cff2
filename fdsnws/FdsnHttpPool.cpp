/*
 * Runs each submitted job on a detached worker thread, starting a new thread only when the queued
 * jobs would outnumber the idle ones. Workers share one queue under mtx and end after
 * kFdsnWorkerIdleS seconds without work, or once bStop is set and the queue is empty. Stop waits
 * on cvEnded until nThreads reaches zero.
 */
#include "fdsnws/FdsnHttpPool.h"

#include <chrono>
#include <thread>

void CFdsnWorkerPool::Run(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(mtx);
    // The new job counts too: with one idle worker and an empty queue, 1 > 1 is false and that
    // worker takes it; with one job already queued, 2 > 1 starts a thread. The thread starts
    // before the push, so if it throws, nothing is queued or counted.
    if (arJobs.size() + 1 > static_cast<std::size_t>(nIdle)) {
        std::thread(&CFdsnWorkerPool::Loop, this).detach();
        ++nThreads;
    }
    arJobs.push_back(std::move(fn));
    cvJob.notify_one();
}

void CFdsnWorkerPool::Stop()
{
    std::unique_lock<std::mutex> lock(mtx);
    bStop = true;
    cvJob.notify_all();
    cvEnded.wait(lock, [this] { return nThreads == 0; });
}

void CFdsnWorkerPool::Loop()
{
    std::unique_lock<std::mutex> lock(mtx);
    for (;;) {
        if (!arJobs.empty()) {
            std::function<void()> fn = std::move(arJobs.front());
            arJobs.pop_front();
            lock.unlock();
            fn();
            fn = nullptr;  // what the job holds goes before the thread is counted idle
            lock.lock();
            continue;
        }
        // bStop is checked only with the queue empty, so jobs queued before or during Stop still
        // run before the worker ends.
        if (bStop) break;
        ++nIdle;
        bool bJob = cvJob.wait_for(lock, std::chrono::seconds(kFdsnWorkerIdleS),
                                   [this] { return !arJobs.empty() || bStop; });
        --nIdle;
        if (!bJob) break;  // idle too long
    }
    --nThreads;
    cvEnded.notify_all();
}
