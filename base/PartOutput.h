// An output file that appears only whole: it is written as NAME.part and
// renamed to NAME once closed, so a reader (the server, an archiver, the
// next run) never meets half a file under the final name, and a run that
// dies leaves at most a NAME.part behind. Used by the client's fetch (one
// file at a time) and by the indexer (all of a source's outputs closed
// before the first is renamed).
//
// Nothing here prints or throws; failures come back as the system's reason
// (strerror text) for the caller to word. Thread-safety: one object, one
// thread.
#ifndef RR_BASE_PARTOUTPUT_H
#define RR_BASE_PARTOUTPUT_H

#include <cstdio>
#include <string>

// Appended to the final name while the file is written.
const char kPartSuffix[] = ".part";

class CPartOutput {
   public:
    CPartOutput() = default;
    // Abort: a part not yet renamed is removed.
    ~CPartOutput() { Abort(); }
    CPartOutput(const CPartOutput&) = delete;
    CPartOutput& operator=(const CPartOutput&) = delete;

    // Creates strPath + kPartSuffix for writing, replacing any left by an
    // earlier run. An empty strPath stands for standard output: nothing is
    // created, closed or renamed. False with the reason in *pstrWhy.
    bool Open(const std::string& strPath, std::string* pstrWhy);

    // The open stream (standard output for an empty name); null before Open
    // and after Close or Abort. Owned by this object.
    std::FILE* File() const { return pFile; }
    // The final name ("" for standard output) and the name written to.
    const std::string& Path() const { return strPath; }
    std::string PartPath() const { return strPath + kPartSuffix; }

    // Flushes and closes the part, which stays for Place (standard output
    // is only flushed). False with the reason when anything written was
    // lost; the part is then removed.
    bool Close(std::string* pstrWhy);
    // Renames the closed part to the final name (standard output: nothing
    // to do). False with the reason; the part is then removed.
    bool Place(std::string* pstrWhy);
    // Close, then Place.
    bool Commit(std::string* pstrWhy) { return Close(pstrWhy) && Place(pstrWhy); }

    // Closes what is open and removes a part not yet renamed; a placed file
    // and standard output are left alone. Safe to call more than once.
    void Abort();

   private:
    bool Fail(std::string* pstrWhy, int nErrno);

    std::string strPath;         // final name; "" for standard output
    std::FILE* pFile = nullptr;  // open stream; null once closed or aborted
    bool bPartOnDisk = false;    // PartPath() exists and is ours to remove
};

#endif
