// The registry of live server threads: one parameter record per thread.
#ifndef RR_SERVER_THREADHANDLESARRAY_H
#define RR_SERVER_THREADHANDLESARRAY_H

#include <mutex>

#include "base/String.h"

// Any thread may call any method at any time; each call is atomic.
class CThreadHandlesArray {
   public:
    CThreadHandlesArray() {}
    // Frees the slot storage only; records still held are not freed (the
    // process is ending and detached threads may still use them).
    virtual ~CThreadHandlesArray() {}
    CThreadHandlesArray(const CThreadHandlesArray&) = delete;
    CThreadHandlesArray& operator=(const CThreadHandlesArray&) = delete;

    // Appends pRecord (a CRURErorovThreadParam*, whose ownership passes to
    // the registry) and returns its index at that moment.
    int Add(void* pRecord);

    // Takes the first slot holding pRecord out (later slots move down) and
    // deletes the record as a CRURErorovThreadParam. A record not held
    // changes nothing and is not freed.
    void Remove(void* pRecord);

    // The number of records held: the server threads still running.
    int GetSize();

    // How many of the records held are of clients at pszAddress.
    int CountAddress(const char* pszAddress);

    // Closes the socket of pRecord (a CRURErorovThreadParam held here) and
    // sets its nSocket to -1, under the registry's lock, so that ShutdownAll
    // never touches a descriptor number that has been closed and reused.
    // Called by the record's own server thread.
    void CloseSocket(void* pRecord);

    // Shuts every held record's open socket down in both directions, which
    // ends their sends, receives and waits at once. Returns how many.
    int ShutdownAll();

   private:
    std::mutex mtxHandles;
    CArray<void*, void*> arHandles;  // records in the order added; their nSocket changes only under the lock
};

// The one registry of the process.
extern CThreadHandlesArray ThreadArray;

#endif
