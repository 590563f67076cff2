// The gateway's web page: the files that deploy/install-web.sh built, served
// as they are from one folder, found beside the binary:
//   <folder of rurerorov-fdsnws>/www                  (a build: build/www)
//   <folder of rurerorov-fdsnws>/../share/rurerorov/www (an installation)
// "/" is index.html; "/NAME" is NAME in that folder, for plain names only
// (letters, digits, '.', '-', '_'; no leading dot, no sub-folder), so no
// request can reach a file outside it.
//
// The folder is looked up at each request, so a page built while the gateway
// runs is served at once.
//
// Thread-safety: any thread; each call reads its own file.
#ifndef RR_FDSNWS_FDSNSTATIC_H
#define RR_FDSNWS_FDSNSTATIC_H

#include <microhttpd.h>

#include <string>

// True for the paths the page owns: "/" and "/NAME" without a further '/'.
// Every other path stays with the FDSN routes.
bool FdsnIsPagePath(const std::string& strUrl);

// The file NAME of strUrl within strDir, or "" when the name is not a plain
// one. "/" names index.html.
std::string FdsnPageFile(const std::string& strDir, const std::string& strUrl);

// Media type for a file name by its extension; application/octet-stream
// for one not known.
const char* FdsnPageMediaType(const std::string& strName);

// The page's folder (see above); "" when neither exists.
std::string FdsnPageDir();

// Queues the reply for a page path: the file (200) with its entity tag, 304
// when the request's If-None-Match is that tag, or 404 with a plain-text
// reason, e.g. that the page is not installed. *pnStatus gets the status.
MHD_Result FdsnServePage(MHD_Connection* pConn, const std::string& strUrl, int* pnStatus);

#endif
