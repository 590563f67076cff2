// The dataselect reply read from the archive itself: the file index
// (filelist) names the runs of each window, and the store's data folder
// holds them. No xfer server takes part.
//
// Runs held in miniSEED in place (datatype 9) are answered with their stored
// records, unchanged: every record of the run that holds a sample of the
// window goes out whole, as it lies in the file (header, quality, timing
// flags, encoding), so the first may begin before the window's start and
// the last end after its end; clients trim. Records are read as byte ranges
// of the file and never decoded; each one's header is parsed before it goes
// and must still be the run's (same channel, rate and length, on the run's
// sample clock), so a file rewritten or cut under the gateway ends the reply
// with an error and never sends bytes of another run. The query's quality
// (D, R, Q, M) keeps only records of that quality code; B and * keep all.
//
// Runs of the other encodings are read as 32-bit integers straight from the
// file (no float on the way, so every int32 value arrives exact; float32
// files are truncated toward zero as the server does), cut to the window
// (FdsnEndSample.h) and packed into records of kFdsnRecordBytes by
// CMseedOut, quality D; quality R, Q or M leaves them out.
//
// Windows come sorted by channel, then start: records of a channel go in
// time order. With minimumlength or longestonly each filelist row of a
// window counts as a run, measured by the samples the window takes of it.
//
// Memory stays one read span, one slice of samples and the caller's buffer,
// whatever the window: bytes are produced as the caller reads.
//
// Thread-safety: one object is used by one thread at a time; it reads the
// file index through the shared connection (db/Sql.h), thread-safe.
#ifndef RR_FDSN_FDSNARCHIVE_H
#define RR_FDSN_FDSNARCHIVE_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "fdsn/FdsnChannelWindow.h"
#include "formats/mseedout.h"
#include "store/LoadKVXDataBlocks.h"

const int kFdsnRecordBytes = 512;  // miniSEED record length of every record the gateway packs
// miniSEED ready before the status is chosen: a reply that fails within it
// gets the client 500; past it the 200 reply is cut.
const std::size_t kFdsnStatusAfterBytes = 64 * 1024;
// Channels named in the text of a 500; more are counted.
const std::size_t kFdsnUnreadableNames = 8;

// How a dataselect reply begins (CFdsnMseedStream::Begin).
enum class FdsnStreamStart { kData, kNoData, kUnavailable, kUnreadable };

class CFdsnArchiveStream {
   public:
    // hIndex is the file index's shared connection and strDataDir the data
    // folder (as TrimDataDir leaves it: "" is the root); arWins index inv.
    CFdsnArchiveStream(void* hIndex, const std::string& strDataDir, const CFdsnQuery& q,
                       const FdsnInventory& inv, const std::vector<FdsnChannelWindow>& arWins);
    ~CFdsnArchiveStream();
    CFdsnArchiveStream(const CFdsnArchiveStream&) = delete;
    CFdsnArchiveStream& operator=(const CFdsnArchiveStream&) = delete;

    // Plans every window from the file index and produces until
    // kFdsnStatusAfterBytes are ready or the data are over: kData, kNoData,
    // kUnavailable when the file index could not be read, kUnreadable when
    // a run's file could not be read whole (logged here, Failure() says
    // for which channels).
    FdsnStreamStart Begin();
    const std::string& Failure() const { return strFailure; }
    // As CFdsnMseedStream::TakeWhole.
    bool TakeWhole(std::string* pstrBody);

    // As CFdsnMseedStream::Read: the count (> 0), -1 at the end, -2 when a
    // file failed mid-stream (logged here).
    ssize_t Read(char* pBuf, std::size_t nMax);

   private:
    struct Piece;  // one planned run of one window
    struct Cursor;
    void Plan(const FdsnInventory& inv, const std::vector<FdsnChannelWindow>& arWins);
    void Choose(bool bLongestOnly, double dMinLengthS);
    bool Step();
    bool StepRecords(Piece& p);
    bool OpenRun(Piece& p);
    int TakeRecord(Piece& p, const char* pRec, int64_t nOff);
    bool StepSamples(Piece& p);
    bool Fail(const Piece& p, const std::string& strWhy);
    bool PackAs(const SeedId& id);
    std::string FailureText() const;

    void* hIndex;
    std::string strDataDir;
    char cQuality;  // the record quality kept; 0 keeps all
    std::vector<Piece> arPieces;
    std::size_t nPiece = 0;           // the piece being read
    std::unique_ptr<Cursor> pCursor;  // where in it
    std::unique_ptr<CMseedOut> pOut;  // packs the integer runs of one network and location
    std::string strOutNet, strOutLoc;
    std::unique_ptr<char[]> pSpan;  // the records read last
    std::size_t nSpanCap = 0;       // bytes of pSpan
    std::string strOut;             // bytes ready and not yet read
    std::size_t nOutPos = 0;
    bool bDone = false;
    // The stored record sent last: two windows of a channel that end and
    // begin inside one record send it once.
    std::string strLastFile;
    int64_t nLastOff = -1;
    std::vector<std::string> arFailed;  // channels whose files failed, each once
    std::string strFailure;
};

#endif
