// -f mseed: miniSEED 2 records (formats/mseedout.h), each run its own trace;
// one file per channel.
#include "cli/writers.h"
#include "formats/mseedout.h"

namespace {

class CMseedWriter : public CSampleWriter {
   public:
    CMseedWriter(const CliOptions& opt, const ChannelInfo& info)
        : strNet(opt.strNet), strLoc(opt.strLoc), nRecLen(opt.nRecLen), info(info), pPart(nullptr)
    {
    }

    const char* Extension() const override { return ".mseed"; }
    bool FilePerRun() const override { return false; }

    void Begin(CPartFile* pFile, double) override
    {
        pPart = pFile;
        std::FILE* pOut = pFile->File();
        pMseed.reset(new CMseedOut(strNet, strLoc, nRecLen, [pOut](const char* p, int n) {
            return std::fwrite(p, 1, n, pOut) == static_cast<std::size_t>(n);
        }));
    }

    void Write(const XferPacket& pkt, bool bNewRun) override
    {
        if (!pMseed->AddSamples(info.strSta.c_str(), info.strChan.c_str(), pkt.dTStart, info.dSpS,
                                pkt.arSamples.data(), static_cast<int>(pkt.arSamples.size()), bNewRun))
            Fail();
    }

    void End() override
    {
        if (!pMseed->EndRun()) Fail();
    }

   private:
    [[noreturn]] void Fail()
    {
        throw CliOutputError("cannot write " + pPart->Name() + ": " + pMseed->LastError());
    }

    std::string strNet, strLoc;  // codes of every record
    int nRecLen;                 // bytes per record
    ChannelInfo info;
    CPartFile* pPart;                   // the open file
    std::unique_ptr<CMseedOut> pMseed;  // writes into pPart
};

}  // namespace

std::unique_ptr<CSampleWriter> CliMseedWriter(const CliOptions& opt, const ChannelInfo& info)
{
    return std::make_unique<CMseedWriter>(opt, info);
}
