// One request per connection: the configuration, or a waveform reply read
// packet by packet.
#include "client/xferclient.h"

namespace {

const char* const kUnreadableText =
    "the server could not read all the data it holds for the window (a damaged or missing data "
    "file); the packets before this are good";

[[noreturn]] void ThrowForCode(uint32_t uCode, const char* pszWhere)
{
    if (uCode == XFER_MSG_REFUSED)
        throw CXferError(XferErrorKind::kRefused, "the server refused the request");
    throw CXferError(XferErrorKind::kMalformed,
                     "malformed reply: message code " + std::to_string(uCode) + " " + pszWhere);
}

// The first frame of either reply is a configuration, or a refusal.
XferConfig ReadConfig(CXferConnection* pConn, std::vector<char>* pFrame)
{
    uint32_t uCode = 0;
    if (!pConn->ReadFrame(pFrame, &uCode)) ThrowForCode(uCode, "in place of the configuration");
    return XferDecodeConfig(pFrame->data(), pFrame->size());
}

// Appends a packet to its channel's runs.
void Collect(XferWaveReply* pReply, const XferPacket& pkt, bool bNewRun)
{
    std::vector<XferSegment>& arRuns = pReply->arSegments[pkt.nSta][pkt.nChn];
    if (bNewRun) arRuns.push_back(XferSegment{pkt.dTStart, {}});
    std::vector<int32_t>& ar = arRuns.back().arSamples;
    ar.insert(ar.end(), pkt.arSamples.begin(), pkt.arSamples.end());
}

}  // namespace

XferConfig XferFetchConfig(const std::string& strHost, int nPort, int nTimeoutMs)
{
    CXferConnection conn(strHost, nPort, nTimeoutMs);
    conn.Send(XferEncodeConfigRequest());
    std::vector<char> arFrame;
    return ReadConfig(&conn, &arFrame);
}

CXferWaveReader::CXferWaveReader(const std::string& strHost, int nPort,
                                 const std::vector<XferWantStation>& arStas, int nTimeoutMs)
    : nLastSta(-1), nLastChn(-1)
{
    std::vector<char> arRequest = XferEncodeWaveRequest(arStas);  // refuse bad input before connecting
    pConn = std::make_unique<CXferConnection>(strHost, nPort, nTimeoutMs);
    pConn->Send(arRequest);
    cnf = ReadConfig(pConn.get(), &arFrame);
}

const XferPacket* CXferWaveReader::Next(bool* pbNewRun)
{
    if (!pConn) return nullptr;
    uint32_t uCode = 0;
    if (!pConn->ReadFrame(&arFrame, &uCode)) {
        // The same code that refuses a request, once a configuration has
        // come, says that the window could not be read in whole.
        if (uCode != XFER_MSG_END_OF_DATA && uCode != XFER_MSG_REFUSED)
            ThrowForCode(uCode, "among the waveform packets");
        pConn.reset();  // the reply is over either way
        if (uCode == XFER_MSG_REFUSED) throw CXferError(XferErrorKind::kUnreadable, kUnreadableText);
        return nullptr;
    }
    XferDecodePacket(arFrame.data(), arFrame.size(), cnf, &pkt);
    *pbNewRun = pkt.bNewBlk || pkt.nSta != nLastSta || pkt.nChn != nLastChn;
    nLastSta = pkt.nSta;
    nLastChn = pkt.nChn;
    return &pkt;
}

XferWaveReply XferFetchWaveforms(const std::string& strHost, int nPort,
                                 const std::vector<XferWantStation>& arStas, int nTimeoutMs)
{
    CXferWaveReader reader(strHost, nPort, arStas, nTimeoutMs);
    XferWaveReply reply;
    reply.cnf = reader.Config();
    reply.arSegments.resize(reply.cnf.arStas.size());
    for (std::size_t i = 0; i < reply.cnf.arStas.size(); ++i)
        reply.arSegments[i].resize(reply.cnf.arStas[i].arChans.size());
    bool bNewRun = false;
    while (const XferPacket* pPkt = reader.Next(&bNewRun)) Collect(&reply, *pPkt, bNewRun);
    return reply;
}
