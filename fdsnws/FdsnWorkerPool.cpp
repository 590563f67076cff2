/*
 * Keeps detached worker threads for reuse, all state guarded by mtx. Run hands a job to the most
 * recently idled worker through that worker's fn and cv, or else starts a new thread in Loop. Loop
 * runs jobs and then waits on arIdle. It leaves after kFdsnWorkerIdleS seconds without a job or on
 * bStop, lowering nThreads and notifying cvEnded, which Stop and StopWithin wait on.
 */
#include "fdsnws/FdsnWorkerPool.h"

#include <algorithm>
#include <chrono>
#include <thread>

void CFdsnWorkerPool::Run(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(mtx);
    if (!arIdle.empty()) {
        Worker* pWorker = arIdle.back();
        arIdle.pop_back();
        pWorker->fn = std::move(fn);
        pWorker->cv.notify_one();
        return;
    }
    // nThreads rises only once the thread has started, so a throw leaves the count unchanged.
    std::thread(&CFdsnWorkerPool::Loop, this, std::move(fn)).detach();
    ++nThreads;
}

void CFdsnWorkerPool::StopLocked()
{
    bStop = true;
    for (Worker* pWorker : arIdle) pWorker->cv.notify_one();
}

void CFdsnWorkerPool::Stop()
{
    std::unique_lock<std::mutex> lock(mtx);
    StopLocked();
    cvEnded.wait(lock, [this] { return nThreads == 0; });
}

bool CFdsnWorkerPool::StopWithin(int nWaitMs)
{
    std::unique_lock<std::mutex> lock(mtx);
    StopLocked();
    return cvEnded.wait_for(lock, std::chrono::milliseconds(nWaitMs), [this] { return nThreads == 0; });
}

int CFdsnWorkerPool::Threads()
{
    std::lock_guard<std::mutex> lock(mtx);
    return nThreads;
}

void CFdsnWorkerPool::Loop(std::function<void()> fn)
{
    Worker me;
    std::unique_lock<std::mutex> lock(mtx);
    while (fn) {
        lock.unlock();
        fn();
        fn = nullptr;  // what the job holds goes before the thread is idle
        lock.lock();
        if (bStop) break;
        arIdle.push_back(&me);
        me.cv.wait_for(lock, std::chrono::seconds(kFdsnWorkerIdleS), [&] { return me.fn || bStop; });
        // A worker woken without a job removes itself; when Run hands it a job, Run has already
        // popped it.
        if (!me.fn) arIdle.erase(std::find(arIdle.begin(), arIdle.end(), &me));  // idle too long, or stopping
        fn = std::move(me.fn);
        me.fn = nullptr;
    }
    --nThreads;
    cvEnded.notify_all();
}
