// The output files of fetch and the formats written into them. A channel's
// samples arrive run by run (gap-free stretches); the channel writer of
// clifetch.cpp decides when a file begins and ends, and the format's
// writer (one per -f value) what goes into it.
//
// Output failures are thrown as CliOutputError, which fetch turns into
// kExitOutput. Thread-safety: one thread (the client is single-threaded).
#ifndef RR_CLI_WRITERS_H
#define RR_CLI_WRITERS_H

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/PartOutput.h"
#include "cli/cli.h"

// An output file could not be made or written; what() names it.
struct CliOutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The fetch's face of a part file (base/PartOutput.h): written as NAME.part
// and renamed to NAME by Commit; or standard output (empty name), which is
// only flushed. Destroying it uncommitted removes the part file.
class CPartFile {
   public:
    // Throws CliOutputError when the part file cannot be created.
    explicit CPartFile(const std::string& strPath);

    std::FILE* File() { return out.File(); }
    // The final name, or "standard output".
    std::string Name() const { return out.Path().empty() ? "standard output" : out.Path(); }

    // Flushes, closes and renames; throws CliOutputError when anything was
    // lost (the part file is then removed).
    void Commit();
    // Closes and removes the part file (standard output is left alone).
    void Abort() { out.Abort(); }

   private:
    CPartOutput out;
};

// What a format needs to know of a channel, from the configuration reply.
struct ChannelInfo {
    std::string strSta, strChan;
    double dSpS;             // samples per second
    double dLat, dLon;       // degrees
    double dElev, dDepth;    // as the server stores them (metres)
    double dCalib, dCalper;  // nm per count, seconds; 0 when the server has none
};

// One output format for one channel. The calls come in this order, for each
// file: Begin, Write for every packet of the file, End. Each throws
// CliOutputError when the file cannot take what it writes.
class CSampleWriter {
   public:
    virtual ~CSampleWriter() = default;

    // The file name's ending, ".csv" for instance.
    virtual const char* Extension() const = 0;
    // True when each run gets a file of its own, named after the run's
    // start; false for one file per channel.
    virtual bool FilePerRun() const = 0;
    // A file begins, with a run that starts at dT (epoch seconds UTC);
    // *pFile stays open until End returns.
    virtual void Begin(CPartFile* pFile, double dT) = 0;
    // The samples of one packet; bNewRun on the first packet of every run.
    virtual void Write(const XferPacket& pkt, bool bNewRun) = 0;
    // Writes what the file still lacks (a last record, the final header).
    virtual void End() = 0;
};

// The writers, one per format. The miniSEED and SAC ones take the network
// code (and miniSEED the location code and record length) from opt.
std::unique_ptr<CSampleWriter> CliCsvWriter(const ChannelInfo& info);
std::unique_ptr<CSampleWriter> CliRawWriter();
std::unique_ptr<CSampleWriter> CliMseedWriter(const CliOptions& opt, const ChannelInfo& info);
std::unique_ptr<CSampleWriter> CliSacWriter(const CliOptions& opt, const ChannelInfo& info);

// Why miniSEED cannot name the channel (a station other than 1..5
// letters or digits, a channel other than 1..3), or empty when it can.
std::string CliMseedRefusal(const ChannelInfo& info);

// The writer of opt.eFormat.
std::unique_ptr<CSampleWriter> CliWriterFor(const CliOptions& opt, const ChannelInfo& info);

#endif
