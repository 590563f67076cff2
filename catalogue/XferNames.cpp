/*
 * Applies the naming rule of XferNames.h. XferNameChannels walks every channel and asks the two
 * qualifying tests whether another entry of ar holds its station code under another network, or
 * its channel code under another location of the same station. A qualified name becomes NET.STA or
 * LOC.CHA, and Fitted then empties any result longer than kXferNameMax. Codes are compared with
 * strcasecmp, so "bhz" and "BHZ" count as one code.
 */
#include "catalogue/XferNames.h"

#include <strings.h>

namespace {

bool SameCode(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// For example, "XX.ANMO" (7 characters) is kept, while "XXX.RRA123" (10 characters) becomes "".
std::string Fitted(const std::string& str)
{
    return str.size() <= kXferNameMax ? str : std::string();
}

}  // namespace

bool XferStationQualified(const std::vector<XferNamedChannel>& ar, std::size_t i)
{
    for (const XferNamedChannel& c : ar)
        if (SameCode(c.id.strSta, ar[i].id.strSta) && !SameCode(c.id.strNet, ar[i].id.strNet)) return true;
    return false;
}

bool XferChannelQualified(const std::vector<XferNamedChannel>& ar, std::size_t i)
{
    const SeedId& id = ar[i].id;
    // An empty location keeps the bare code even where other locations share it: "" stays BHZ
    // beside 00.BHZ and 10.BHZ.
    if (id.strLoc.empty()) return false;
    for (const XferNamedChannel& c : ar)
        if (SameCode(c.id.strNet, id.strNet) && SameCode(c.id.strSta, id.strSta) &&
            SameCode(c.id.strCha, id.strCha) && !SameCode(c.id.strLoc, id.strLoc))
            return true;
    return false;
}

// Quadratic in the channels of one station code, which are a handful.
void XferNameChannels(std::vector<XferNamedChannel>& ar)
{
    for (std::size_t i = 0; i < ar.size(); i++) {
        const SeedId& id = ar[i].id;
        ar[i].strXferSta = Fitted(XferStationQualified(ar, i) ? id.strNet + "." + id.strSta : id.strSta);
        ar[i].strXferChan = Fitted(XferChannelQualified(ar, i) ? id.strLoc + "." + id.strCha : id.strCha);
    }
}

void XferSplitStationName(const std::string& strName, std::string* pstrNet, std::string* pstrSta)
{
    const std::size_t nDot = strName.find('.');
    *pstrNet = nDot == std::string::npos ? std::string() : strName.substr(0, nDot);
    *pstrSta = nDot == std::string::npos ? strName : strName.substr(nDot + 1);
}
