// A temporary folder for one test, removed with everything in it.
#ifndef RR_TESTS_SUPPORT_DB_TEMPDIR_H
#define RR_TESTS_SUPPORT_DB_TEMPDIR_H

#include <string>
#include <vector>

class CTempDir {
   public:
    CTempDir();   // a new folder under $TMPDIR or /tmp; throws std::runtime_error on failure
    ~CTempDir();  // removes the folder and its contents
    CTempDir(CTempDir const&) = delete;
    CTempDir& operator=(CTempDir const&) = delete;

    const std::string& Path() const { return sPath; }
    // Writes bytes to Path()/sRelative, making folders on the way; returns the full path.
    std::string WriteFile(const std::string& sRelative, const std::vector<unsigned char>& bytes) const;

   private:
    std::string sPath;
};

#endif
