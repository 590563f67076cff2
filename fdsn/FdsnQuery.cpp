/*
 * Turns a GET argument list or a POST body into a CFdsnQuery, returning an empty string on success
 * or a one-line error. Both paths reset the query and give it one default selection so that
 * selection setters have arSel[0] to write. Every key=value goes through SetParam, and both paths
 * end in Finish, which fills the default format and checks rules that span several fields.
 */
#include "fdsn/FdsnQuery.h"

#include <set>
#include <sstream>

#include "fdsn/FdsnParams.h"
#include "formats/timetext.h"

namespace {

const int kPostFields = 6;          // NET STA LOC CHA START END
const std::size_t kDateChars = 10;  // "YYYY-MM-DD"

std::string SetParam(FdsnService svc, const std::string& strKey, const std::string& strValue,
                     std::set<std::string>* pSeen, CFdsnQuery* pOut)
{
    // The checks run in a fixed order: control bytes, unknown name, repeat, refusal, then the
    // value. Repeats are counted by canonical name, so "start" followed by "starttime" is a
    // repeat.
    const FdsnParamDef* pDef = FdsnFindParam(svc, strKey);
    if (FdsnHasControl(strKey) || FdsnHasControl(strValue))
        return "Control character in parameter " + FdsnEscape(strKey);
    if (pDef == nullptr) return "Unrecognized parameter: " + strKey;
    if (!pSeen->insert(pDef->pszName).second) return "Parameter given more than once: " + strKey;
    if (*pDef->pszRefused) return pDef->pszRefused;
    if (!pDef->pfnSet(*pDef, strValue, pOut)) return "Bad value of " + strKey + ": " + strValue;
    return "";
}

std::string CheckWindow(const FdsnSelection& sel)
{
    // Equal start and end count as an empty window and are refused.
    if (sel.dEnd <= sel.dBeg) return "The end time must be after the start time";
    return "";
}

std::string Finish(FdsnService svc, CFdsnQuery* pOut)
{
    // The default format is filled before the text/response check, so station with level=response
    // and no format passes as xml.
    if (pOut->strFormat.empty()) pOut->strFormat = FdsnDefaultFormat(svc);
    if (svc == FdsnService::kStation && pOut->strFormat == "text" && pOut->strLevel == "response")
        return "The text format has no response level";
    if (pOut->dMinLat > pOut->dMaxLat || pOut->dMinLon > pOut->dMaxLon || pOut->dMinRadius > pOut->dMaxRadius)
        return "A minimum is above its maximum";
    for (const FdsnSelection& sel : pOut->arSel) {
        std::string strErr = CheckWindow(sel);
        if (!strErr.empty()) return strErr;
    }
    return "";
}

}  // namespace

const char* FdsnDefaultFormat(FdsnService svc)
{
    return svc == FdsnService::kDataselect ? "miniseed" : svc == FdsnService::kStation ? "xml" : "text";
}

bool FdsnParseTime(const std::string& str, double* pdT)
{
    // Only calendar forms: a bare number would otherwise be read as epoch seconds.
    if (str.size() < kDateChars || str[4] != '-') return false;
    // Indexing str[4] is in range after the length check.
    return ParseTimeText(str, pdT);
}

std::string FdsnFormatTime(double dT)
{
    std::string str = FormatTimeText(dT, 6);  // "YYYY-MM-DDTHH:MM:SS.ffffffZ"
    // Drops the trailing 'Z', then cuts a zero fraction, so whole seconds print without ".000000".
    str.pop_back();
    if (str.compare(str.size() - 7, 7, ".000000") == 0) str.resize(str.size() - 7);
    return str;
}

std::string FdsnEscape(const std::string& str)
{
    static const char kHex[] = "0123456789ABCDEF";
    static const std::string kMarkup = "<>\"'`\\";
    std::string strOut;
    for (unsigned char c : str) {
        // Bytes of 0x80 and above pass through unchanged, so UTF-8 text survives; a line feed
        // becomes "%0A" and '<' becomes "%3C".
        if (c >= 0x20 && c != 0x7F && kMarkup.find(static_cast<char>(c)) == std::string::npos) {
            strOut += static_cast<char>(c);
        } else {
            strOut += '%';
            strOut += kHex[c >> 4];
            strOut += kHex[c & 15];
        }
    }
    return strOut;
}

bool FdsnHasControl(const std::string& str)
{
    for (unsigned char c : str)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string FdsnParseArgs(FdsnService svc, const FdsnArgs& arArgs, CFdsnQuery* pOut)
{
    *pOut = CFdsnQuery();
    pOut->arSel.resize(1);
    std::set<std::string> seen;
    for (const auto& kv : arArgs) {
        std::string strErr = SetParam(svc, kv.first, kv.second, &seen, pOut);
        if (!strErr.empty()) return strErr;
    }
    if (svc == FdsnService::kDataselect && (!seen.count("starttime") || !seen.count("endtime")))
        return "Both starttime and endtime are required";
    return Finish(svc, pOut);
}

std::string FdsnParsePost(FdsnService svc, const std::string& strBody, CFdsnQuery* pOut)
{
    *pOut = CFdsnQuery();
    pOut->arSel.resize(1);
    std::set<std::string> seen;
    std::vector<FdsnSelection> arSel;
    std::istringstream in(strBody);
    for (std::string strLine; std::getline(in, strLine);) {
        // Strips the CR of a CRLF line ending; lines of only blanks and tabs are skipped.
        if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        if (strLine.find_first_not_of(" \t") == std::string::npos) continue;
        std::size_t nEq = strLine.find('=');
        // Key=value lines are taken only before the first selection line; after it a line with '='
        // is parsed as a selection line and fails as one.
        if (nEq != std::string::npos && arSel.empty()) {
            std::string strKey = strLine.substr(0, nEq);
            const FdsnParamDef* pDef = FdsnFindParam(svc, strKey);
            if (pDef != nullptr && FdsnIsSelectionParam(*pDef))
                return "Parameter not allowed in a POST body: " + strKey;
            std::string strErr = SetParam(svc, strKey, strLine.substr(nEq + 1), &seen, pOut);
            if (!strErr.empty()) return strErr;
            continue;
        }
        std::istringstream fields(strLine);
        std::vector<std::string> ar;
        for (std::string f; fields >> f;) ar.push_back(f);
        FdsnSelection sel;
        // A selection line must split on whitespace into exactly six fields, names first and then
        // both times.
        if (ar.size() != kPostFields || !FdsnReadNames(ar[0], &sel.strNet) ||
            !FdsnReadNames(ar[1], &sel.strSta) || !FdsnReadNames(ar[2], &sel.strLoc) ||
            !FdsnReadNames(ar[3], &sel.strCha) || !FdsnParseTime(ar[4], &sel.dBeg) ||
            !FdsnParseTime(ar[5], &sel.dEnd))
            return "Bad selection line: " + strLine;
        arSel.push_back(sel);
    }
    if (arSel.empty()) return "The request body holds no selection";
    // The collected selections replace the default one made at the start.
    pOut->arSel = arSel;
    return Finish(svc, pOut);
}
