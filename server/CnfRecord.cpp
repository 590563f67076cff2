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
    return XFER_CNF_HEADER_BYTES + XFER_CNF_STA_BYTES * nSta;
}

int TakeChannelSlot(xfer_cnf* pCnf, int nSta, long* pnBytes)
{
    xfer_stacnf1& sta = pCnf->sta.s1[nSta];
    if (sta.nchn >= XFER_MAX_CHN || *pnBytes + XFER_CNF_CHN1_BYTES > kCnfPayloadMax) return -1;
    *pnBytes += XFER_CNF_CHN1_BYTES;
    return sta.nchn++;
}

void PutName(char* pField, const char* pszText)
{
    memset(pField, 0, XFER_NAME_BYTES);
    if (pszText) memcpy(pField, pszText, strnlen(pszText, XFER_NAME_BYTES));
}

void GetNameText(const char* pField, char* pszText)
{
    memcpy(pszText, pField, XFER_NAME_BYTES);
    pszText[XFER_NAME_BYTES] = '\0';
}
