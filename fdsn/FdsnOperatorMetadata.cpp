#include "fdsn/FdsnOperatorMetadata.h"

#include <dirent.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Log.h"
#include "fdsn/FdsnQuery.h"
#include "fdsn/FdsnSensitivity.h"

namespace {

const double kPi = 3.14159265358979323846;
const double kMaxDisagreement = 0.01;  // share of the calib's sensitivity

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

// The element as text with the namespace declarations it needs (it is
// copied into a document of its own, where they are reconciled).
std::string Serialise(xmlNodePtr p)
{
    XmlDoc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")), xmlFreeDoc);
    xmlNodePtr pCopy = xmlDocCopyNode(p, doc.get(), 1);
    xmlDocSetRootElement(doc.get(), pCopy);
    xmlReconciliateNs(doc.get(), pCopy);
    xmlBufferPtr pBuf = xmlBufferCreate();
    xmlNodeDump(pBuf, doc.get(), pCopy, 4, 1);
    std::string str(reinterpret_cast<const char*>(xmlBufferContent(pBuf)));
    xmlBufferFree(pBuf);
    return str;
}

void ReadSensitivity(xmlNodePtr pResponse, FdsnOperatorEpoch* pEpoch)
{
    xmlNodePtr pSens = Child(pResponse, "InstrumentSensitivity");
    if (pSens == nullptr) return;
    char* pEnd = nullptr;
    std::string strValue = Text(Child(pSens, "Value")), strFreq = Text(Child(pSens, "Frequency"));
    pEpoch->dSensValue = std::strtod(strValue.c_str(), &pEnd);
    pEpoch->dSensFrequencyHz = std::strtod(strFreq.c_str(), nullptr);
    pEpoch->strSensUnits = Text(Child(Child(pSens, "InputUnits"), "Name"));
    pEpoch->bSensitivity = !strValue.empty() && *pEnd == '\0';
}

// One Channel element; false when its dates cannot be read.
bool ReadChannel(xmlNodePtr pChn, FdsnOperatorEpoch epoch, std::vector<FdsnOperatorEpoch>* pOut)
{
    epoch.strCha = Attr(pChn, "code");
    epoch.strLoc = Attr(pChn, "locationCode");
    std::string strEnd = Attr(pChn, "endDate");
    epoch.dEnd = kFdsnTimeMax;
    if (!FdsnParseTime(Attr(pChn, "startDate"), &epoch.dBeg)) return false;
    if (!strEnd.empty() && !FdsnParseTime(strEnd, &epoch.dEnd)) return false;
    epoch.strAzimuth = Text(Child(pChn, "Azimuth"));
    epoch.strDip = Text(Child(pChn, "Dip"));
    if (xmlNodePtr pResponse = Child(pChn, "Response")) {
        epoch.strResponseXml = "        " + Serialise(pResponse) + "\n";
        ReadSensitivity(pResponse, &epoch);
    }
    pOut->push_back(epoch);
    return true;
}

// Every Channel of the document; false at the first it cannot read.
bool ReadDocument(xmlNodePtr pRoot, std::vector<FdsnOperatorEpoch>* pOut)
{
    for (xmlNodePtr pNet = pRoot->children; pNet; pNet = pNet->next) {
        if (!Named(pNet, "Network")) continue;
        for (xmlNodePtr pSta = pNet->children; pSta; pSta = pSta->next) {
            if (!Named(pSta, "Station")) continue;
            FdsnOperatorEpoch epoch;
            epoch.strNet = Attr(pNet, "code");
            epoch.strSta = Attr(pSta, "code");
            epoch.strSiteName = Text(Child(Child(pSta, "Site"), "Name"));
            for (xmlNodePtr pChn = pSta->children; pChn; pChn = pChn->next)
                if (Named(pChn, "Channel") && !ReadChannel(pChn, epoch, pOut)) return false;
        }
    }
    return true;
}

bool IsXmlFile(const std::string& str)
{
    return str.size() > 4 && str.compare(str.size() - 4, 4, ".xml") == 0;
}

// A reference to an entity the file's own DTD declares would be served
// inside a reply that lacks the declaration, which no parser then reads:
// each is replaced by its text. An external entity is never loaded, so it
// becomes empty.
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

const char* FileKind(mode_t nMode)
{
    return S_ISFIFO(nMode)   ? "a FIFO"
           : S_ISDIR(nMode)  ? "a folder"
           : S_ISSOCK(nMode) ? "a socket"
                             : "a device";
}

// The file parsed, or null; *pstrErr set when it cannot be read. A FIFO,
// device or socket is skipped with a warning (*pbSkipped): opening one
// without O_NONBLOCK would wait for a writer that never comes. The type is
// taken from the open descriptor, so a file swapped after the listing is
// judged as what was opened.
XmlDoc ReadXmlFile(const std::string& strFile, bool* pbSkipped, std::string* pstrErr)
{
    XmlDoc doc(nullptr, xmlFreeDoc);
    int fd = open(strFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *pstrErr = "Error: cannot read " + strFile + ": " + std::strerror(errno) + ".";
        if (fd >= 0) close(fd);
        return doc;
    }
    *pbSkipped = !S_ISREG(st.st_mode);
    if (*pbSkipped)
        ReportLinef("[fdsnws] - Warning: %s is %s, not a file; skipped", strFile.c_str(),
                    FileKind(st.st_mode));
    else
        doc.reset(xmlReadFd(fd, strFile.c_str(), nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR));
    close(fd);
    return doc;
}

// The operator's sensitivity in counts per metre of displacement at dHz.
bool DisplacementSensitivity(const FdsnOperatorEpoch& e, double dHz, double* pd)
{
    double w = 2 * kPi * dHz;
    if (e.strSensUnits == "m") return *pd = e.dSensValue, true;
    if (e.strSensUnits == "m/s") return *pd = e.dSensValue * w, true;
    if (e.strSensUnits == "m/s**2") return *pd = e.dSensValue * w * w, true;
    return false;
}

}  // namespace

std::string CFdsnOperatorMetadata::Load(const std::string& strDir)
{
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr) return "Error: cannot read the StationXML folder " + strDir + ".";
    std::vector<std::string> arFiles;
    while (dirent* e = readdir(pDir))
        if (IsXmlFile(e->d_name)) arFiles.push_back(strDir + "/" + e->d_name);
    closedir(pDir);
    std::sort(arFiles.begin(), arFiles.end());
    for (const std::string& strFile : arFiles) {
        bool bSkipped = false;
        std::string strErr;
        XmlDoc doc = ReadXmlFile(strFile, &bSkipped, &strErr);
        if (!strErr.empty()) return strErr;
        if (bSkipped) continue;
        xmlNodePtr pRoot = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
        if (pRoot == nullptr || !Named(pRoot, "FDSNStationXML"))
            return "Error: " + strFile + " is not StationXML.";
        ExpandEntities(pRoot);
        if (!ReadDocument(pRoot, &arEpochs))
            return "Error: a channel date of " + strFile + " cannot be read.";
    }
    return "";
}

std::vector<const FdsnOperatorEpoch*> CFdsnOperatorMetadata::Find(const std::string& strNet,
                                                                  const std::string& strSta,
                                                                  const std::string& strLoc,
                                                                  const std::string& strCha, double dBeg,
                                                                  double dEnd) const
{
    std::vector<const FdsnOperatorEpoch*> ar;
    for (const FdsnOperatorEpoch& e : arEpochs)
        if (e.strNet == strNet && e.strSta == strSta && e.strLoc == strLoc && e.strCha == strCha &&
            e.dBeg <= dEnd && e.dEnd >= dBeg)
            ar.push_back(&e);
    std::sort(ar.begin(), ar.end(),
              [](const FdsnOperatorEpoch* a, const FdsnOperatorEpoch* b) { return a->dBeg < b->dBeg; });
    return ar;
}

std::string CFdsnOperatorMetadata::SiteName(const std::string& strNet, const std::string& strSta) const
{
    for (const FdsnOperatorEpoch& e : arEpochs)
        if (e.strNet == strNet && e.strSta == strSta && !e.strSiteName.empty()) return e.strSiteName;
    return "";
}

std::vector<std::string> FdsnCheckSensitivities(const CFdsnOperatorMetadata& meta, const XferConfig& cnf,
                                                const std::string& strNet)
{
    std::vector<std::string> ar;
    for (const XferStation& sta : cnf.arStas)
        for (const XferChannel& chn : sta.arChans) {
            FdsnSensitivity calib;
            if (!FdsnSensitivityOf(chn, &calib)) continue;
            double dHz = calib.dFrequencyHz, dCalibSens = calib.dValue;
            for (const FdsnOperatorEpoch* e :
                 meta.Find(strNet, sta.strName, "", chn.strName, kFdsnTimeMin, kFdsnTimeMax)) {
                double dSens = 0;
                if (!e->bSensitivity || !DisplacementSensitivity(*e, dHz, &dSens)) continue;
                if (std::fabs(dSens - dCalibSens) > kMaxDisagreement * dCalibSens)
                    ar.push_back("[fdsnws] - " + strNet + "." + sta.strName + ".." + chn.strName + " from " +
                                 FdsnFormatTime(e->dBeg) + ": the StationXML sensitivity is " +
                                 std::to_string(dSens) + " counts/m at " + std::to_string(dHz) +
                                 " Hz, calib gives " + std::to_string(dCalibSens));
            }
        }
    return ar;
}
