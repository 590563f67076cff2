// The walk over an archive folder: the files to index and the converted
// outputs of earlier runs.
//
// Thread-safety: one thread (the listing prints what it leaves alone).
#ifndef RR_INDEX_INDEXWALK_H
#define RR_INDEX_INDEXWALK_H

#include <map>
#include <string>
#include <vector>

#include "index/indexoptions.h"
#include "index/indexreport.h"
#include "index/indexsource.h"

// Every regular file below opt.strFolder, as sorted absolute real paths.
// Links are followed only to files and folders inside the data folder
// (others get the line "PATH: links outside the data folder (TARGET), left
// alone"); a file or folder reached twice (a link loop, two links, a hard
// link) is listed once; names starting with '.' are not entered. A FIFO, a
// device or a socket is reported (IndexNotRegular) and left out.
std::vector<std::string> IndexListFiles(const IndexOptions& opt, IndexTally* pTally);

// True for a file the indexer writes itself, never a source: a converted
// run (SOURCE.runN.i32, N one or more digits) or a part file (NAME.part).
bool IndexIsOwnOutput(const std::string& strCPath);

// The converted runs among arFiles (absolute), by the cpath of their
// source: "a/X.mseed" -> {"a/X.mseed.run1.i32", ...}.
std::map<std::string, std::vector<std::string>> IndexOutputsBySource(const IndexOptions& opt,
                                                                     const std::vector<std::string>& arFiles);

#endif
