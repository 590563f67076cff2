#include "base/PartOutput.h"

#include <cerrno>
#include <cstring>

bool CPartOutput::Open(const std::string& strPath, std::string* pstrWhy)
{
    Abort();
    this->strPath = strPath;
    if (strPath.empty()) {
        pFile = stdout;
        return true;
    }
    pFile = std::fopen(PartPath().c_str(), "wb");
    if (pFile == nullptr) return Fail(pstrWhy, errno);
    bPartOnDisk = true;
    return true;
}

bool CPartOutput::Close(std::string* pstrWhy)
{
    if (pFile == nullptr) return true;
    // A write that failed may have left only the stream's error flag, with
    // errno long since overwritten: the flag alone means bytes were lost.
    bool bOk = std::fflush(pFile) == 0 && !std::ferror(pFile);
    int nErrno = errno;
    if (pFile != stdout && std::fclose(pFile) != 0 && bOk) {
        bOk = false;
        nErrno = errno;
    }
    pFile = nullptr;
    return bOk || Fail(pstrWhy, nErrno);
}

bool CPartOutput::Place(std::string* pstrWhy)
{
    if (!bPartOnDisk) return true;
    if (std::rename(PartPath().c_str(), strPath.c_str()) != 0) return Fail(pstrWhy, errno);
    bPartOnDisk = false;
    return true;
}

void CPartOutput::Abort()
{
    if (pFile != nullptr && pFile != stdout) std::fclose(pFile);
    pFile = nullptr;
    if (bPartOnDisk) std::remove(PartPath().c_str());
    bPartOnDisk = false;
}

// The reason, taken before the part's removal can change errno.
bool CPartOutput::Fail(std::string* pstrWhy, int nErrno)
{
    *pstrWhy = std::strerror(nErrno);
    Abort();
    return false;
}
