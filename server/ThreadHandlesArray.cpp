/*
 * Keeps the process's registry of live connection records behind one mutex. Each record's thread
 * adds it, the accept path counts records by peer address, the thread closes its own socket
 * through CloseSocket, and Remove finally takes the record out and deletes it. The stop path calls
 * ShutdownAll to end every open socket's traffic. CloseSocket sets nSocket to -1 under the same
 * lock that ShutdownAll holds, so ShutdownAll skips a closed socket instead of acting on a
 * descriptor number the system may have reused.
 */
#include "server/ThreadHandlesArray.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "server/RURErorovThreadParam.h"

CThreadHandlesArray ThreadArray;

int CThreadHandlesArray::Add(void* pRecord)
{
    std::lock_guard<std::mutex> lock(mtxHandles);
    return arHandles.Add(pRecord);
}

void CThreadHandlesArray::Remove(void* pRecord)
{
    bool bHeld = false;
    {
        std::lock_guard<std::mutex> lock(mtxHandles);
        for (int i = 0; i < arHandles.GetSize(); i++) {
            if (arHandles[i] == pRecord) {
                arHandles.RemoveAt(i, 1);
                bHeld = true;
                break;
            }
        }
    }
    // Freed outside the lock; once out of the array no other thread can reach it.
    if (bHeld) delete static_cast<CRURErorovThreadParam*>(pRecord);
}

int CThreadHandlesArray::GetSize()
{
    std::lock_guard<std::mutex> lock(mtxHandles);
    return arHandles.GetSize();
}

int CThreadHandlesArray::CountAddress(const char* pszAddress)
{
    std::lock_guard<std::mutex> lock(mtxHandles);
    int nCount = 0;
    for (int i = 0; i < arHandles.GetSize(); i++)
        if (strcmp(static_cast<const CRURErorovThreadParam*>(arHandles[i])->cPeerAddress, pszAddress) == 0)
            nCount++;
    return nCount;
}

void CThreadHandlesArray::CloseSocket(void* pRecord)
{
    CRURErorovThreadParam* pParam = static_cast<CRURErorovThreadParam*>(pRecord);
    std::lock_guard<std::mutex> lock(mtxHandles);
    // A second call finds -1 and neither closes nor counts again, so each socket's close is
    // counted once.
    if (pParam->nSocket >= 0) {
        close(pParam->nSocket);
        CountConnectionClosed();
    }
    pParam->nSocket = -1;
}

int CThreadHandlesArray::ShutdownAll()
{
    std::lock_guard<std::mutex> lock(mtxHandles);
    int nShut = 0;
    for (int i = 0; i < arHandles.GetSize(); i++) {
        const CRURErorovThreadParam* pParam = static_cast<const CRURErorovThreadParam*>(arHandles[i]);
        if (pParam->nSocket < 0) continue;
        shutdown(pParam->nSocket, SHUT_RDWR);
        nShut++;
    }
    return nShut;
}
