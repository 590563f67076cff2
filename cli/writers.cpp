// The part files of fetch, and the choice of a format's writer.
#include "cli/writers.h"

CPartFile::CPartFile(const std::string& strPath)
{
    std::string strWhy;
    // Failure names the part path, since the final file does not exist yet.
    if (!out.Open(strPath, &strWhy)) throw CliOutputError("cannot create " + out.PartPath() + ": " + strWhy);
}

void CPartFile::Commit()
{
    std::string strWhy;
    // Failure is reported under the final name, or "standard output".
    if (!out.Commit(&strWhy)) throw CliOutputError("cannot write " + Name() + ": " + strWhy);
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
        // CSV leaves the switch, so the return below serves it and any value the cases do not
        // list.
        case CliFormat::kCsv:
            break;
    }
    return CliCsvWriter(info);
}
