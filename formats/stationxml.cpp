#include "formats/stationxml.h"

#include <dirent.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/Number.h"
#include "formats/timetext.h"

namespace {

// No network, no DTD loaded, entities left as references (ExpandEntities
// replaces them), and no message printed: the caller says what failed.
const int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
const char* const kRootName = "FDSNStationXML";
const char* const kXmlSuffix = ".xml";
// Shortest calendar time ("YYYY-MM-DD"): a bare number is not a date here.
const std::size_t kDateChars = 10;

using XmlDoc = std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>;

bool Named(xmlNodePtr p, const char* pszName)
{
    return p->type == XML_ELEMENT_NODE && xmlStrcmp(p->name, reinterpret_cast<const xmlChar*>(pszName)) == 0;
}

xmlNodePtr Child(xmlNodePtr p, const char* pszName)
{
    for (xmlNodePtr c = p ? p->children : nullptr; c; c = c->next)
        if (Named(c, pszName)) return c;
    return nullptr;
}

std::string Text(xmlNodePtr p)
{
    if (p == nullptr) return "";
    xmlChar* psz = xmlNodeGetContent(p);
    std::string str = psz ? reinterpret_cast<const char*>(psz) : "";
    xmlFree(psz);
    return str;
}

std::string Attr(xmlNodePtr p, const char* pszName)
{
    xmlChar* psz = xmlGetProp(p, reinterpret_cast<const xmlChar*>(pszName));
    std::string str = psz ? reinterpret_cast<const char*>(psz) : "";
    xmlFree(psz);
    return str;
}

std::string Trimmed(const std::string& str)
{
    std::size_t nBeg = str.find_first_not_of(" \t\r\n");
    if (nBeg == std::string::npos) return "";
    return str.substr(nBeg, str.find_last_not_of(" \t\r\n") - nBeg + 1);
}

// The number an element holds (xs:double allows blanks around it).
std::optional<double> Number(xmlNodePtr p)
{
    double d = 0;
    if (p == nullptr || !util_ReadDecimal(Trimmed(Text(p)), &d)) return std::nullopt;
    return d;
}

// The element as the file writes it: copied into a document of its own,
// which declares at its top the namespaces it uses from outside, and
// printed without re-indenting.
std::string Serialise(xmlNodePtr p)
{
    XmlDoc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")), xmlFreeDoc);
    xmlNodePtr pCopy = xmlDocCopyNode(p, doc.get(), 1);
    xmlDocSetRootElement(doc.get(), pCopy);
    xmlReconciliateNs(doc.get(), pCopy);
    xmlBufferPtr pBuf = xmlBufferCreate();
    xmlNodeDump(pBuf, doc.get(), pCopy, 0, 0);
    std::string str(reinterpret_cast<const char*>(xmlBufferContent(pBuf)));
    xmlBufferFree(pBuf);
    return str;
}

// startDate and endDate of an element; false when either is given and
// does not read.
bool ReadDates(xmlNodePtr p, double* pdBegin, double* pdEnd)
{
    const std::string strBeg = Trimmed(Attr(p, "startDate")), strEnd = Trimmed(Attr(p, "endDate"));
    *pdBegin = 0;
    *pdEnd = kStationXmlOpenEnd;
    if (!strBeg.empty() && (strBeg.size() < kDateChars || !ParseTimeText(strBeg, pdBegin))) return false;
    return strEnd.empty() || (strEnd.size() >= kDateChars && ParseTimeText(strEnd, pdEnd));
}

void ReadSensitivity(xmlNodePtr pResponse, StationXmlChannel* pChan)
{
    xmlNodePtr pSens = Child(pResponse, "InstrumentSensitivity");
    if (pSens == nullptr) return;
    std::optional<double> oValue = Number(Child(pSens, "Value"));
    pChan->bSensitivity = oValue.has_value();
    pChan->dSensValue = oValue.value_or(0.0);
    pChan->dSensFrequencyHz = Number(Child(pSens, "Frequency")).value_or(0.0);
    pChan->strSensUnits = Trimmed(Text(Child(Child(pSens, "InputUnits"), "Name")));
}

bool ReadChannel(xmlNodePtr pChn, const StationXmlStation& sta, StationXmlChannel* pChan)
{
    pChan->id = {sta.strNet, sta.strSta, Attr(pChn, "locationCode"), Attr(pChn, "code")};
    if (!ReadDates(pChn, &pChan->dBegin, &pChan->dEnd)) return false;
    pChan->oLat = Number(Child(pChn, "Latitude"));
    pChan->oLon = Number(Child(pChn, "Longitude"));
    pChan->oElev = Number(Child(pChn, "Elevation"));
    pChan->oDepth = Number(Child(pChn, "Depth"));
    pChan->oAzimuth = Number(Child(pChn, "Azimuth"));
    pChan->oDip = Number(Child(pChn, "Dip"));
    pChan->oSpS = Number(Child(pChn, "SampleRate"));
    pChan->strAzimuth = Text(Child(pChn, "Azimuth"));
    pChan->strDip = Text(Child(pChn, "Dip"));
    if (xmlNodePtr pResponse = Child(pChn, "Response")) {
        pChan->strResponseXml = Serialise(pResponse);
        ReadSensitivity(pResponse, pChan);
    }
    return true;
}

// One Station element; *pstrWhat names the epoch whose date does not read.
bool ReadStation(xmlNodePtr pSta, const std::string& strNet, StationXmlStation* pOut, std::string* pstrWhat)
{
    pOut->strNet = strNet;
    pOut->strSta = Attr(pSta, "code");
    *pstrWhat = "station " + strNet + "." + pOut->strSta;
    if (!ReadDates(pSta, &pOut->dBegin, &pOut->dEnd)) return false;
    pOut->oLat = Number(Child(pSta, "Latitude"));
    pOut->oLon = Number(Child(pSta, "Longitude"));
    pOut->oElev = Number(Child(pSta, "Elevation"));
    pOut->strSiteName = Text(Child(Child(pSta, "Site"), "Name"));
    pOut->strRestricted = Attr(pSta, "restrictedStatus");
    for (xmlNodePtr pChn = pSta->children; pChn; pChn = pChn->next) {
        if (!Named(pChn, "Channel")) continue;
        pOut->arChans.emplace_back();
        if (!ReadChannel(pChn, *pOut, &pOut->arChans.back())) {
            *pstrWhat = "channel " + SeedIdText(pOut->arChans.back().id);
            return false;
        }
    }
    return true;
}

bool ReadDocument(xmlNodePtr pRoot, std::vector<StationXmlStation>* pOut, std::string* pstrWhat)
{
    for (xmlNodePtr pNet = pRoot->children; pNet; pNet = pNet->next) {
        if (!Named(pNet, "Network")) continue;
        const std::string strNet = Attr(pNet, "code");
        for (xmlNodePtr pSta = pNet->children; pSta; pSta = pSta->next) {
            if (!Named(pSta, "Station")) continue;
            pOut->emplace_back();
            if (!ReadStation(pSta, strNet, &pOut->back(), pstrWhat)) return false;
        }
    }
    return true;
}

// A reference to an entity the file's own DTD declares would be carried
// into a reply or a database row that lacks the declaration, which no
// parser then reads: each is replaced by its text. An external entity is
// never loaded, so it becomes empty.
void ExpandEntities(xmlNodePtr p)
{
    for (xmlNodePtr c = p->children; c != nullptr;) {
        xmlNodePtr pNext = c->next;
        if (c->type == XML_ENTITY_REF_NODE) {
            xmlChar* psz = xmlNodeGetContent(c);
            xmlNodePtr pText = xmlNewDocText(c->doc, psz ? psz : reinterpret_cast<const xmlChar*>(""));
            xmlFree(psz);
            xmlReplaceNode(c, pText);
            xmlFreeNode(c);
        } else if (c->type == XML_ELEMENT_NODE) {
            ExpandEntities(c);
        }
        c = pNext;
    }
}

StationXmlRead ReadParsed(XmlDoc doc, const std::string& strName, std::vector<StationXmlStation>* pOut,
                          std::string* pstrWhy)
{
    xmlNodePtr pRoot = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (pRoot == nullptr || !Named(pRoot, kRootName)) {
        *pstrWhy = strName + " is not StationXML";
        return StationXmlRead::kNotStationXml;
    }
    ExpandEntities(pRoot);
    std::string strWhat;
    if (ReadDocument(pRoot, pOut, &strWhat)) return StationXmlRead::kRead;
    pOut->clear();
    *pstrWhy = strName + ": a date of " + strWhat + " does not read as a time";
    return StationXmlRead::kBadDate;
}

const char* FileKind(mode_t nMode)
{
    return S_ISFIFO(nMode)   ? "a FIFO"
           : S_ISDIR(nMode)  ? "a folder"
           : S_ISSOCK(nMode) ? "a socket"
                             : "a device";
}

}  // namespace

StationXmlRead StationXmlReadText(const std::string& strXml, const std::string& strName,
                                  std::vector<StationXmlStation>* pOut, std::string* pstrWhy)
{
    pOut->clear();
    XmlDoc doc(xmlReadMemory(strXml.data(), static_cast<int>(strXml.size()), strName.c_str(), nullptr,
                             kParseOptions),
               xmlFreeDoc);
    return ReadParsed(std::move(doc), strName, pOut, pstrWhy);
}

// Opened without waiting (O_NONBLOCK): a FIFO opened plainly would wait for a
// writer that never comes. The type is taken from the open descriptor, so a
// file swapped after the listing is judged as what was opened.
StationXmlRead StationXmlReadFile(const std::string& strPath, std::vector<StationXmlStation>* pOut,
                                  std::string* pstrWhy)
{
    pOut->clear();
    int fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *pstrWhy = "cannot read " + strPath + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return StationXmlRead::kUnreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        *pstrWhy = strPath + " is " + FileKind(st.st_mode) + ", not a file; skipped";
        close(fd);
        return StationXmlRead::kSkipped;
    }
    XmlDoc doc(xmlReadFd(fd, strPath.c_str(), nullptr, kParseOptions), xmlFreeDoc);
    close(fd);
    return ReadParsed(std::move(doc), strPath, pOut, pstrWhy);
}

bool StationXmlFilesIn(const std::string& strDir, std::vector<std::string>* pOut, std::string* pstrWhy)
{
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr) {
        *pstrWhy = "cannot read the StationXML folder " + strDir + ": " + std::strerror(errno);
        return false;
    }
    const std::size_t nSuffix = std::strlen(kXmlSuffix);
    const std::string strPrefix = strDir.back() == '/' ? strDir : strDir + "/";
    while (dirent* e = readdir(pDir)) {
        const std::string strName = e->d_name;
        if (strName.size() > nSuffix && strName.compare(strName.size() - nSuffix, nSuffix, kXmlSuffix) == 0)
            pOut->push_back(strPrefix + strName);
    }
    closedir(pDir);
    std::sort(pOut->begin(), pOut->end());
    return true;
}
