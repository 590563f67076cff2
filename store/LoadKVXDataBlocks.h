// Loading the samples of one channel over a time window from the file index
// (table filelist) and the data files it names.
//
// Every function is safe to call from several threads at once: each query
// has a statement of its own on the shared connection, each row its own file
// descriptor, and nothing is kept between calls.
#ifndef RR_STORE_LOADKVXDATABLOCKS_H
#define RR_STORE_LOADKVXDATABLOCKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/String.h"
#include "store/DataFile.h"
#include "store/KVXDataBlockArray.h"

// One line for each filelist row that could not be read (or was read only in
// part), naming the data file, in the order met. The loader knows no client:
// the reply that asked reports these lines.
typedef std::vector<std::string> LoadReport;

// Empties out, names it strSta/strChan and appends one block per filelist
// row of the station and channel that contains t1 or begins inside
// [t1, t2], in tbegin order (overlapping runs are all kept). hDBC is the
// shared connection (not owned); pszDataDir the data directory.
// Rows that cannot be read are left out, each with a line in *pReport (when
// not null): NULL tbegin, cpath, sps, tqty or datatype, a rate of 0 or less,
// a negative count or byte position, an encoding that is not decoded, a file
// that cannot be opened. A file shorter than the window, or a failed read,
// yields a block of only the samples read, and a line. When the query fails
// out stays empty. Logs nothing.
void LoadKVXDataBlocks(void* hDBC, CString strSta, CString strChan, double t1, double t2,
                       KVXDataBlockArray& out, const char* pszDataDir, LoadReport* pReport = nullptr);

// Reads the part of one run [tbegin, tbegin + tqty) at sps that meets
// [t1, t2] from the file pszDataDir/strPath into *pBlock (rate, start,
// samples; calibration untouched). Returns 0 when the block is filled
// (possibly with 0 samples), -1 when the row yields no block. Why a row
// yields no block, or fewer samples than the window asks, is appended to
// *pReport (when not null) with the file path.
int ReadDataBlock(const char* pszDataDir, CString strPath, int foff, double tbegin, double tqty, double sps,
                  int datatype, double t1, double t2, KVXDataBlock* pBlock, LoadReport* pReport = nullptr);

#endif
