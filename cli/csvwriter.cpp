// -f csv: one line per sample, "time,value", the time in ISO 8601 UTC to
// the microsecond; one file per channel, its runs one after the other.
#include <cmath>

#include "cli/writers.h"
#include "formats/timetext.h"

namespace {

const int kCsvDecimals = 6;  // microseconds: exact for any rate the protocol carries

class CCsvWriter : public CSampleWriter {
   public:
    explicit CCsvWriter(const ChannelInfo& info) : dSpS(info.dSpS), pFile(nullptr), nCachedSec(-1) {}

    const char* Extension() const override { return ".csv"; }
    bool FilePerRun() const override { return false; }
    void Begin(CPartFile* pPart, double) override { pFile = pPart->File(); }
    void End() override {}

    // Formatting the date costs more than the rest of a line, so the text of
    // the current whole second is kept.
    void Write(const XferPacket& pkt, bool) override
    {
        for (std::size_t k = 0; k < pkt.arSamples.size(); ++k) {
            long long nUs = std::llround((pkt.dTStart + static_cast<double>(k) / dSpS) * 1e6);
            long long nSec = nUs / 1000000 - (nUs % 1000000 < 0 ? 1 : 0);
            if (nSec != nCachedSec) {
                nCachedSec = nSec;
                strSecond = FormatTimeText(static_cast<double>(nSec), 0);
                strSecond.pop_back();  // the 'Z'
            }
            std::fprintf(pFile, "%s.%0*lldZ,%d\n", strSecond.c_str(), kCsvDecimals, nUs - nSec * 1000000,
                         pkt.arSamples[k]);
        }
    }

   private:
    double dSpS;            // samples per second
    std::FILE* pFile;       // the open file
    long long nCachedSec;   // whole epoch second that strSecond shows
    std::string strSecond;  // "YYYY-MM-DDTHH:MM:SS"
};

}  // namespace

std::unique_ptr<CSampleWriter> CliCsvWriter(const ChannelInfo& info)
{
    return std::make_unique<CCsvWriter>(info);
}
