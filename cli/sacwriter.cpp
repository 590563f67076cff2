// -f sac: binary SAC in the host's byte order, samples as 32-bit floats; one
// file per run. The header goes in first as a place holder and is written
// again, with the count and the value range, when the run ends.
#include "cli/writers.h"
#include "formats/sacheader.h"

namespace {

class CSacWriter : public CSampleWriter {
   public:
    CSacWriter(const CliOptions& opt, const ChannelInfo& info)
        : strNet(opt.strNet), info(info), pFile(nullptr), nSamples(0), dSum(0.0)
    {
    }

    const char* Extension() const override { return ".sac"; }
    bool FilePerRun() const override { return true; }

    void Begin(CPartFile* pPart, double dT) override
    {
        pFile = pPart->File();
        nSamples = 0;
        dSum = 0.0;
        hdr = NewHeader(dT);
        WriteHeader();
    }

    void Write(const XferPacket& pkt, bool) override
    {
        // Whole counts up to 2^24 are exact in float32; the header keeps the range.
        for (int32_t v : pkt.arSamples) {
            float f = static_cast<float>(v);
            std::fwrite(&f, sizeof(f), 1, pFile);
            if (nSamples == 0 || f < hdr.arF[kSacFDepMin]) hdr.arF[kSacFDepMin] = f;
            if (nSamples == 0 || f > hdr.arF[kSacFDepMax]) hdr.arF[kSacFDepMax] = f;
            dSum += v;
            ++nSamples;
        }
    }

    void End() override { WriteHeader(); }

   private:
    SacHeader NewHeader(double dT) const
    {
        SacHeader sac = SacNewHeader();
        SacSetStart(&sac, dT);
        sac.arF[kSacFDelta] = static_cast<float>(1.0 / info.dSpS);
        sac.arF[kSacFStla] = static_cast<float>(info.dLat);
        sac.arF[kSacFStlo] = static_cast<float>(info.dLon);
        sac.arF[kSacFStel] = static_cast<float>(info.dElev);
        sac.arF[kSacFStdp] = static_cast<float>(info.dDepth);
        if (info.dCalib != 0.0) sac.arF[kSacFScale] = static_cast<float>(info.dCalib);
        if (info.dCalper != 0.0) {
            sac.arF[kSacFUser0] = static_cast<float>(info.dCalper);
            SacSetString(&sac, kSacKUser0, "calper");
        }
        SacSetString(&sac, kSacKStnm, info.strSta);
        SacSetString(&sac, kSacKCmpnm, info.strChan);
        SacSetString(&sac, kSacKNetwk, strNet);
        return sac;
    }

    void WriteHeader()
    {
        hdr.arI[kSacINpts] = static_cast<int32_t>(nSamples);
        hdr.arF[kSacFE] = hdr.arF[kSacFB] + static_cast<float>((nSamples ? nSamples - 1 : 0) / info.dSpS);
        if (nSamples > 0) hdr.arF[kSacFDepMen] = static_cast<float>(dSum / nSamples);
        char arHdr[kSacHeaderBytes];
        SacEncode(hdr, false, arHdr);
        std::fseek(pFile, 0, SEEK_SET);
        std::fwrite(arHdr, 1, sizeof(arHdr), pFile);
        std::fseek(pFile, 0, SEEK_END);
    }

    std::string strNet;  // network code
    ChannelInfo info;
    std::FILE* pFile;      // the open file
    SacHeader hdr;         // the open run's header
    std::size_t nSamples;  // samples in the open file
    double dSum;           // sum of its samples, for depmen
};

}  // namespace

std::unique_ptr<CSampleWriter> CliSacWriter(const CliOptions& opt, const ChannelInfo& info)
{
    return std::make_unique<CSacWriter>(opt, info);
}
