/*
 * Builds format-1 configuration records: StartCnf clears one and sets format, host byte order and
 * station count, TakeChannelSlot reserves each channel while keeping the caller's running byte
 * count within kCnfPayloadMax, and the Fill functions write the entries through 8-byte name
 * fields.
 */
#include "server/CnfRecord.h"

#include <cstring>

#include "protocol/swap.h"
#include "server/rurerorov.h"

long StartCnf(xfer_cnf* pCnf, int nSta)
{
    if (nSta < 0) nSta = 0;
    if (nSta > XFER_MAX_STA) nSta = XFER_MAX_STA;
    memset(pCnf, 0, sizeof *pCnf);
    pCnf->format = XFER_CNF_FORMAT1;
    pCnf->order = util_order();
    pCnf->nsta = nSta;
    // With 3 stations this is 8 + 3 × 26 = 86 bytes.
    return XFER_CNF_HEADER_BYTES + XFER_CNF_STA_BYTES * nSta;
}

int TakeChannelSlot(xfer_cnf* pCnf, int nSta, long* pnBytes)
{
    xfer_stacnf1& sta = pCnf->sta.s1[nSta];
    // Both limits are checked before anything grows, so a refusal leaves the record and byte count
    // as they were.
    if (sta.nchn >= XFER_MAX_CHN || *pnBytes + XFER_CNF_CHN1_BYTES > kCnfPayloadMax) return -1;
    *pnBytes += XFER_CNF_CHN1_BYTES;
    // Post-increment returns the old count, so a station's first channel gets index 0.
    return sta.nchn++;
}

void FillStationRecord(xfer_stacnf1& rec, const char* pszName, const CSta* pSta)
{
    PutName(rec.name, pszName);
    rec.lat = pSta ? static_cast<float>(pSta->dLat) : 0.0f;
    rec.lon = pSta ? static_cast<float>(pSta->dLon) : 0.0f;
    rec.elev = pSta ? static_cast<float>(pSta->dElev) : 0.0f;
    rec.depth = 0;
}

void FillChannelRecord(xfer_chncnf1& rec, const char* pszChan, double dSpS, double dBeg, double dEnd,
                       double dCalib, double dCalper)
{
    PutName(rec.name, pszChan);
    rec.smpsize = sizeof(int32_t);
    rec.order = util_order();
    // Samples per second become seconds per sample: 100 gives 0.01.
    rec.smpint = static_cast<float>(1.0 / dSpS);
    rec.beg = dBeg;
    rec.end = dEnd;
    rec.calib = static_cast<float>(dCalib);
    rec.calper = static_cast<float>(dCalper);
}

void PutName(char* pField, const char* pszText)
{
    memset(pField, 0, XFER_NAME_BYTES);
    if (pszText) memcpy(pField, pszText, strnlen(pszText, XFER_NAME_BYTES));
}

void GetNameText(const char* pField, char* pszText)
{
    memcpy(pszText, pField, XFER_NAME_BYTES);
    // The terminator at index 8 bounds the text when all 8 bytes are used.
    pszText[XFER_NAME_BYTES] = '\0';
}

void TallyPlan(const xfer_cnf* pCnf, ReplyTally* pTally)
{
    pTally->nStations = pCnf->nsta;
    pTally->nChannels = 0;
    for (int i = 0; i < pCnf->nsta && i < XFER_MAX_STA; i++) pTally->nChannels += pCnf->sta.s1[i].nchn;
}
