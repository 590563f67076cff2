/*
 * Creates a uniquely named folder for one test, writes files into it under paths relative to it,
 * and deletes the whole tree when the object is destroyed.
 */
#include "tests/support/db/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

CTempDir::CTempDir()
{
    const char* pszBase = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X's in place, so it
    // needs the writable, null-terminated copy made below.
    std::string sTemplate = std::string(pszBase && *pszBase ? pszBase : "/tmp") + "/rr-test.XXXXXX";
    std::vector<char> buf(sTemplate.begin(), sTemplate.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp " + sTemplate);
    sPath = buf.data();
}

CTempDir::~CTempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(sPath, ec);
}

std::string CTempDir::WriteFile(const std::string& sRelative, const std::vector<unsigned char>& bytes) const
{
    std::filesystem::path p = std::filesystem::path(sPath) / sRelative;
    // Missing folders on the way are made first, so a relative path such as "a/b/f.dat" works on
    // an empty folder.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!out) throw std::runtime_error("cannot write " + p.string());
    return p.string();
}
