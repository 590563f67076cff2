// One request per connection: the configuration, or a waveform reply
// streamed packet by packet.
#include "client/xferclient.h"

namespace {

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

// Appends a packet to its channel's runs; newblk (or the channel's first
// packet) opens a new run.
void Collect(XferWaveReply* pReply, const XferPacket& pkt)
{
    std::vector<XferSegment>& arRuns = pReply->arSegments[pkt.nSta][pkt.nChn];
    if (pkt.bNewBlk || arRuns.empty()) arRuns.push_back(XferSegment{pkt.dTStart, {}});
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

void XferStreamWaveforms(const std::string& strHost, int nPort, const std::vector<XferWantStation>& arStas,
                         const XferConfigFn& onConfig, const XferPacketFn& onPacket, int nTimeoutMs)
{
    std::vector<char> arRequest = XferEncodeWaveRequest(arStas);  // refuse bad input before connecting
    CXferConnection conn(strHost, nPort, nTimeoutMs);
    conn.Send(arRequest);
    std::vector<char> arFrame;
    XferConfig cnf = ReadConfig(&conn, &arFrame);
    if (onConfig) onConfig(cnf);
    XferPacket pkt;
    uint32_t uCode = 0;
    while (conn.ReadFrame(&arFrame, &uCode)) {
        XferDecodePacket(arFrame.data(), arFrame.size(), cnf, &pkt);
        if (onPacket) onPacket(cnf, pkt);
    }
    if (uCode != XFER_MSG_END_OF_DATA) ThrowForCode(uCode, "among the waveform packets");
}

XferWaveReply XferFetchWaveforms(const std::string& strHost, int nPort,
                                 const std::vector<XferWantStation>& arStas, int nTimeoutMs)
{
    XferWaveReply reply;
    auto onConfig = [&reply](const XferConfig& cnf) {
        reply.cnf = cnf;
        reply.arSegments.resize(cnf.arStas.size());
        for (std::size_t i = 0; i < cnf.arStas.size(); ++i)
            reply.arSegments[i].resize(cnf.arStas[i].arChans.size());
    };
    auto onPacket = [&reply](const XferConfig&, const XferPacket& pkt) { Collect(&reply, pkt); };
    XferStreamWaveforms(strHost, nPort, arStas, onConfig, onPacket, nTimeoutMs);
    return reply;
}
