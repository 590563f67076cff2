// -f mseed: miniSEED 2 records (formats/mseedout.h), each run its own trace;
// one file per channel.
#include <cctype>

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

namespace {

// A code of 1..nMaxChars letters or digits, as the fixed header holds it:
// a longer name would be cut, and a cut name could be taken for another.
bool IsSeedCode(const std::string& str, int nMaxChars)
{
    if (str.empty() || str.size() > static_cast<std::size_t>(nMaxChars)) return false;
    for (char c : str)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::string CliMseedRefusal(const ChannelInfo& info)
{
    if (!IsSeedCode(info.strSta, kMseedStaChars))
        return "miniSEED holds station codes of 1.." + std::to_string(kMseedStaChars) + " letters or digits";
    if (!IsSeedCode(info.strChan, kMseedChanChars))
        return "miniSEED holds channel codes of 1.." + std::to_string(kMseedChanChars) + " letters or digits";
    return "";
}

std::unique_ptr<CSampleWriter> CliMseedWriter(const CliOptions& opt, const ChannelInfo& info)
{
    return std::make_unique<CMseedWriter>(opt, info);
}
