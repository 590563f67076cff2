// The part files of fetch, and the choice of a format's writer.
#include "cli/writers.h"

#include <cerrno>
#include <cstring>

namespace {

const char kPartSuffix[] = ".part";

}  // namespace

CPartFile::CPartFile(const std::string& strPath) : strPath(strPath)
{
    pFile = strPath.empty() ? stdout : std::fopen(PartPath().c_str(), "wb");
    if (pFile == nullptr) throw CliOutputError("cannot create " + PartPath() + ": " + std::strerror(errno));
}

void CPartFile::Commit()
{
    bool bOk = std::fflush(pFile) == 0 && !std::ferror(pFile);
    if (pFile != stdout) {
        bOk = std::fclose(pFile) == 0 && bOk;
        bOk = bOk && std::rename(PartPath().c_str(), strPath.c_str()) == 0;
    }
    std::string strErr = std::strerror(errno);
    pFile = nullptr;
    if (!bOk) {
        std::remove(PartPath().c_str());
        throw CliOutputError("cannot write " + Name() + ": " + strErr);
    }
}

void CPartFile::Abort()
{
    if (pFile == nullptr || pFile == stdout) return;
    std::fclose(pFile);
    std::remove(PartPath().c_str());
    pFile = nullptr;
}

std::string CPartFile::PartPath() const
{
    return strPath + kPartSuffix;
}

std::unique_ptr<CSampleWriter> CliWriterFor(const CliOptions& opt, const ChannelInfo& info)
{
    switch (opt.eFormat) {
        case CliFormat::kRaw:
            return CliRawWriter();
        case CliFormat::kMseed:
            return CliMseedWriter(opt, info);
        case CliFormat::kSac:
            return CliSacWriter(opt, info);
        case CliFormat::kCsv:
            break;
    }
    return CliCsvWriter(info);
}
