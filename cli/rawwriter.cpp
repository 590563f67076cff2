// -f raw: the samples as 32-bit little-endian integers, nothing else; one
// file per run, so the file name carries the time of the first sample.
#include <vector>

#include "base/ByteOrder.h"
#include "cli/writers.h"

namespace {

const int kRawSampleBytes = 4;

class CRawWriter : public CSampleWriter {
   public:
    const char* Extension() const override { return ".raw"; }
    bool FilePerRun() const override { return true; }
    void Begin(CPartFile* pPart, double) override { pFile = pPart->File(); }
    void End() override {}

    void Write(const XferPacket& pkt, bool) override
    {
        arBytes.resize(pkt.arSamples.size() * kRawSampleBytes);
        for (std::size_t k = 0; k < pkt.arSamples.size(); ++k)
            PutLE(arBytes.data() + k * kRawSampleBytes, static_cast<uint32_t>(pkt.arSamples[k]),
                  kRawSampleBytes);
        std::fwrite(arBytes.data(), 1, arBytes.size(), pFile);
    }

   private:
    std::FILE* pFile = nullptr;          // the open file
    std::vector<unsigned char> arBytes;  // one packet's samples, reused
};

}  // namespace

std::unique_ptr<CSampleWriter> CliRawWriter()
{
    return std::make_unique<CRawWriter>();
}
