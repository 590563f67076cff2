// Both miniSEED readers on arbitrary bytes: the indexer's (a scan of the
// record headers, a verifying scan, and a decode of every record) and the
// server's (a run served where it lies, counted and read from its first
// sample and from its middle). Our reading of record headers
// (MseedReadFixedHead) and libmseed's must agree: any header ours reads,
// libmseed reads too, with every field alike; the indexer's two scans, one
// reading headers with ours, find the same runs. The readers take paths,
// so the bytes become a file of their own. Nothing may crash or step
// outside its buffers, and the server's reader never gives more samples
// than asked. libmseed itself is not instrumented: a record it decodes
// past its end shows as a crash only when the read leaves mapped memory,
// so every output buffer here is exactly as large as asked.
#include <libmseed.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "formats/mseedin.h"
#include "formats/mseedrecord.h"
#include "store/MseedRun.h"

namespace {

// Most samples one read asks for: far more than a 64 KiB record holds.
const int kMaxReadSamples = 1 << 18;
const double kMicro = 1e6;

// The folder of this process's input file, made once and removed at exit.
const std::string& Folder()
{
    static std::string str;
    if (str.empty()) {
        char sz[] = "/tmp/rr-fuzz-mseed.XXXXXX";
        if (!mkdtemp(sz)) abort();
        str = sz;
        std::atexit([] {
            unlink((str + "/in.mseed").c_str());
            rmdir(str.c_str());
        });
    }
    return str;
}

std::string WriteInput(const uint8_t* data, size_t size)
{
    std::string strPath = Folder() + "/in.mseed";
    FILE* f = fopen(strPath.c_str(), "wb");
    if (!f || (size > 0 && fwrite(data, 1, size, f) != size)) abort();
    fclose(f);
    return strPath;
}

bool SameRuns(const std::vector<MseedRecordRun>& a, const std::vector<MseedRecordRun>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].strNet != b[i].strNet || a[i].strSta != b[i].strSta || a[i].strLoc != b[i].strLoc ||
            a[i].strChan != b[i].strChan || a[i].nFoff != b[i].nFoff || a[i].nRecLen != b[i].nRecLen ||
            a[i].nRecords != b[i].nRecords || a[i].nStartUs != b[i].nStartUs || a[i].dSpS != b[i].dSpS ||
            a[i].nSamples != b[i].nSamples)
            return false;
    return true;
}

bool SameNotes(const MseedScanNotes& a, const MseedScanNotes& b)
{
    return a.nGaps == b.nGaps && a.nOverlaps == b.nOverlaps && a.nRateChanges == b.nRateChanges &&
           a.nInterleaved == b.nInterleaved && a.nNoSamples == b.nNoSamples && a.nPartBytes == b.nPartBytes &&
           a.nResume == b.nResume;
}

// The scan of headers (ours where it reads them) and the verifying scan
// (every header through libmseed): where both take the file, they find the
// same runs and notes.
void ReadAsTheIndexer(const std::string& strPath)
{
    std::vector<MseedRecordRun> arRuns, arVerified;
    MseedScanNotes notes, verified;
    bool bWhole = true;
    std::string strWhy;
    bool bHeads = MseedScanRuns(strPath, &arRuns, &notes, &bWhole, &strWhy);
    MseedScanHow how;
    how.bVerify = true;
    bool bVerified = MseedScanRuns(strPath, &arVerified, &verified, &bWhole, &strWhy, how);
    if (bHeads && bVerified && (!SameRuns(arRuns, arVerified) || !SameNotes(notes, verified))) abort();
    std::vector<MseedTrace> arTraces;
    MseedReadTraces(strPath, &arTraces, &strWhy);
}

// The run as an index row would give it: from the first record's header
// when the input begins with one.
MseedRunRef RunOf(const std::string& strPath, const uint8_t* data, size_t size)
{
    MseedRunRef run = {strPath.c_str(), Folder().c_str(), 0, 0.0, 1.0, 0};
    std::vector<char> arHead(data, data + size);
    arHead.resize(size + kMseedUnpackSlack);
    MSRecord* pMsr = nullptr;
    int nLen = size >= MINRECLEN ? ms_detect(arHead.data(), static_cast<int>(size)) : -1;
    if (nLen >= MINRECLEN && static_cast<size_t>(nLen) <= size &&
        msr_unpack(arHead.data(), nLen, &pMsr, 0, 0) == MS_NOERROR && pMsr->samprate > 0) {
        run.dTBegin = static_cast<double>(pMsr->starttime) / kMicro;
        run.dSpS = pMsr->samprate;
    }
    if (pMsr) msr_free(&pMsr);
    return run;
}

bool SameHead(const MseedFixedHead& a, const MseedFixedHead& b)
{
    return std::string(a.szNet) == b.szNet && std::string(a.szSta) == b.szSta &&
           std::string(a.szLoc) == b.szLoc && std::string(a.szChan) == b.szChan && a.nStartUs == b.nStartUs &&
           a.dSpS == b.dSpS && a.nRecLen == b.nRecLen && a.nEncoding == b.nEncoding &&
           a.nSamples == b.nSamples && a.nDataOffset == b.nDataOffset && a.bDataBigEndian == b.bDataBigEndian;
}

// Records of nLen bytes after the first, each read after the one before
// (as a run's are) and alone, give the same.
void RepeatsAgree(const uint8_t* data, size_t size, int nLen)
{
    MseedFixedHead prev;
    const char* p = reinterpret_cast<const char*>(data);
    if (!MseedReadFixedHead(p, nLen, &prev)) return;
    for (size_t at = nLen; at + nLen <= size; at += nLen) {
        MseedFixedHead alone;
        bool bAlone = MseedReadFixedHead(p + at, nLen, &alone);
        if (MseedReadRepeatHead(p + at, nLen, p + at - nLen, &prev) != bAlone ||
            (bAlone && !SameHead(prev, alone)))
            abort();
        if (!bAlone || prev.nHeadEnd > kMseedRepeatHeadBytes) return;
    }
}

// The bytes from the start as a record of each length ours could take:
// where ours reads a header, libmseed's reading of it is the same.
void HeadersAgree(const uint8_t* data, size_t size)
{
    for (int nLen = MINRECLEN; nLen <= kMseedReadMaxRecLen && static_cast<size_t>(nLen) <= size; nLen *= 2) {
        std::vector<char> ar(data, data + nLen);
        ar.resize(nLen + kMseedUnpackSlack);
        MseedFixedHead f;
        if (!MseedReadFixedHead(ar.data(), nLen, &f)) continue;
        MSRecord* p = nullptr;
        if (msr_unpack(ar.data(), nLen, &p, 0, 0) != MS_NOERROR) abort();
        bool bSame = std::string(p->network) == f.szNet && std::string(p->station) == f.szSta &&
                     std::string(p->location) == f.szLoc && std::string(p->channel) == f.szChan &&
                     p->starttime == f.nStartUs && p->samprate == f.dSpS && p->reclen == f.nRecLen &&
                     p->encoding == f.nEncoding && p->samplecnt == f.nSamples &&
                     p->fsdh->data_offset == f.nDataOffset &&
                     (ms_bigendianhost() ? p->byteorder != 0 : p->byteorder > 0) == f.bDataBigEndian;
        msr_free(&p);
        if (!bSame) abort();
        RepeatsAgree(data, size, nLen);
    }
}

void ReadAt(MseedRunRef run, int64_t nFirst)
{
    int64_t nRecFirst = 0;
    int64_t nOnFile = MseedRunSamplesOnFile(run, nFirst, kMaxReadSamples, &nRecFirst);
    if (nOnFile > kMaxReadSamples) abort();
    if (nOnFile <= 0) return;
    run.nRecHint = nRecFirst;
    const int nCount = static_cast<int>(nOnFile);
    std::unique_ptr<float[]> pOut(new float[nCount]);
    if (MseedRunRead(run, nFirst, nCount, pOut.get()) > nCount) abort();
}

void ReadAsTheServer(const std::string& strPath, const uint8_t* data, size_t size)
{
    MseedRunRef run = RunOf(strPath, data, size);
    int64_t nOnFile = MseedRunSamplesOnFile(run, 0, kMaxReadSamples);
    if (nOnFile <= 0) return;
    ReadAt(run, 0);
    ReadAt(run, nOnFile / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HeadersAgree(data, size);
    std::string strPath = WriteInput(data, size);
    ReadAsTheIndexer(strPath);
    ReadAsTheServer(strPath, data, size);
    return 0;
}
