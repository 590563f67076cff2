#include "server/ThreadHandlesArray.h"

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
