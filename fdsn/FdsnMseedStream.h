// The miniSEED reply of a dataselect request, produced as the HTTP client
// reads it: upstream packets, read and decoded ahead on a thread of their
// own (CFdsnPacketPipe), are packed into records until the caller's
// buffer can be filled, so at most that buffer, the pipe's ring and one
// packet's records are ever held, whatever the window.
//
// The windows go upstream in as few requests as the protocol carries: a
// request may name one channel many times, each with a window of its own,
// so that a POST of thousands of windows of one channel costs a few
// upstream connections rather than one each. Windows keep their order.
//
// With minimumlength or longestonly, a first pass over the same upstream
// requests counts the samples of every run (nothing is kept but the counts)
// and the second pass sends only the runs that qualify.
//
// Thread-safety: one object is used by one thread at a time (its request's
// worker); it shares nothing but the CFdsnUpstreams, which is thread-safe.
#ifndef RR_FDSN_FDSNMSEEDSTREAM_H
#define RR_FDSN_FDSNMSEEDSTREAM_H

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fdsn/FdsnArchive.h"
#include "fdsn/FdsnChannelWindow.h"
#include "fdsn/FdsnPacketPipe.h"
#include "fdsn/FdsnUpstreams.h"
#include "formats/mseedout.h"

// kFdsnRecordBytes, kFdsnStatusAfterBytes and kFdsnUnreadableNames hold
// for both sources (FdsnArchive.h): an upstream that cannot read the archive
// within kFdsnStatusAfterBytes gets the client 500; past it the reply is cut.

// The upstream requests that carry the windows of arWins (sorted by
// channel, then start; indexes into inv), in order, each as full as the
// protocol allows: at most XFER_MAX_STA stations of XFER_MAX_CHN channels,
// and a configuration reply that fits the reply buffer. Channels are asked
// for by their names on the xfer wire; one the servers cannot offer (no
// such name) is left out. A station's windows go in one request as far as
// they fit; the first window of every channel comes before any channel's
// second.
std::vector<std::vector<XferWantStation>> FdsnUpstreamBatches(const FdsnInventory& inv,
                                                              const std::vector<FdsnChannelWindow>& arWins);

class CFdsnMseedStream {
   public:
    using Start = FdsnStreamStart;

    // inv is the inventory that arWins index; pUp must outlive the object.
    // Records carry each channel's codes as inv serves them.
    CFdsnMseedStream(CFdsnUpstreams* pUp, const CFdsnQuery& q, const FdsnInventory& inv,
                     const std::vector<FdsnChannelWindow>& arWins);
    // The reply read from the archive itself, without a server: Begin,
    // Failure and Read are pArchive's.
    explicit CFdsnMseedStream(std::unique_ptr<CFdsnArchiveStream> pArchive);
    ~CFdsnMseedStream();

    // Runs the first pass if needed and reads until kFdsnStatusAfterBytes
    // of records are ready or the data are over: kData when there is
    // something to send, kNoData when nothing came, kUnavailable when no
    // server answered (the upstream failure was logged where it happened),
    // kUnreadable when a server could not read the archive in whole for a
    // window (logged here; Failure() says for which channels).
    Start Begin();

    // After kData: when every byte of the reply is ready (the data ended
    // within what Begin read), moves them into *pstrBody and returns true;
    // the stream is then spent. False otherwise, nothing moved.
    bool TakeWhole(std::string* pstrBody);

    // After kUnreadable: the message for the client, naming the channels of
    // the upstream request that failed ("The archive could not be read ...").
    const std::string& Failure() const { return pArchive ? pArchive->Failure() : strFailure; }

    // Copies up to nMax bytes of the reply into pBuf. Returns the count (> 0),
    // -1 at the end of the reply, -2 when the upstream failed mid-stream
    // (logged here): the HTTP layer then cuts the connection.
    ssize_t Read(char* pBuf, std::size_t nMax);

   private:
    struct Run {
        double dTStart;      // epoch seconds UTC of its first sample
        long long nSamples;  // samples counted in the first pass
        double dSpS;         // samples per second
    };
    void Pump();
    void Survey(const FdsnPacket& pkt);
    void ChooseRuns();
    void Emit(const FdsnPacket& pkt);
    std::string UnreadableText() const;
    const SeedId& CodesOf(const std::string& strXferSta, const std::string& strXferChan) const;
    void PackAs(const SeedId& id);

    CFdsnUpstreams* pUp;
    double dMinLengthS;  // seconds
    bool bLongestOnly;
    bool bSurvey;                                         // first pass: count runs only
    std::vector<std::vector<XferWantStation>> arBatches;  // upstream requests, one after the other
    std::unique_ptr<CFdsnPacketPipe> pPipe;               // the pass being read; null between passes
    std::map<std::string, SeedId> mapCodes;               // "STA.CHN" on the wire, in capitals -> codes
    std::map<std::string, std::vector<Run>> mapRuns;      // "STA.CHN" on the wire -> its runs (first pass)
    std::map<std::string, std::vector<double>>
        mapKeep;                                   // "STA.CHN" on the wire -> starts of the runs to send
    bool bFiltered;                                // mapKeep decides which runs are sent
    bool bKeepRun;                                 // the current run is sent
    std::unique_ptr<CMseedOut> pOut;               // writes the network and location of its channel
    std::string strOutNet, strOutLoc;              // those of pOut
    std::string strOut;                            // records packed and not yet read
    std::size_t nOutPos;                           // first unread byte of strOut
    bool bDone;                                    // every batch read and the last record packed
    std::string strFailure;                        // why the archive could not be read (kUnreadable)
    std::unique_ptr<CFdsnArchiveStream> pArchive;  // the archive itself, in place of the upstream; or null
};

#endif
