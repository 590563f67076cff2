// Loading the samples of one channel over a time window from the file index
// (table filelist) and the data files it names.
//
// Every function is safe to call from several threads at once: each query
// has a statement of its own on the shared connection, each row its own file
// descriptor, and nothing is kept between calls.
#ifndef RR_STORE_LOADKVXDATABLOCKS_H
#define RR_STORE_LOADKVXDATABLOCKS_H

#include <cstdint>

#include "base/String.h"
#include "store/KVXDataBlockArray.h"

// Where a run starts in its file when the index gives no foff, bytes.
const int kDefaultFileOffset = 512;

// Empties out, names it strSta/strChan and appends one block per filelist
// row of the station and channel that contains t1 or begins inside
// [t1, t2], in tbegin order (overlapping runs are all kept). hDBC is the
// shared connection (not owned); pszDataDir the data directory.
// Rows that cannot be read are left out and each is reported once on
// standard output and in the log: NULL tbegin, cpath, sps, tqty or datatype,
// a rate of 0 or less, a negative count or byte position, an encoding that
// is not decoded, a file that cannot be opened. A file shorter than the
// window, or a failed read, yields a block of only the samples read. When
// the query fails out stays empty.
void LoadKVXDataBlocks(void* hDBC, CString strSta, CString strChan, double t1, double t2,
                       KVXDataBlockArray& out, const char* pszDataDir);

// Reads the part of one run [tbegin, tbegin + tqty) at sps that meets
// [t1, t2] from the file pszDataDir/strPath into *pBlock (rate, start,
// samples; calibration untouched). Returns 0 when the block is filled
// (possibly with 0 samples), -1 when the row yields no block; a -1 has been
// reported with the file path.
int ReadDataBlock(const char* pszDataDir, CString strPath, int foff, double tbegin, double tqty, double sps,
                  int datatype, double t1, double t2, KVXDataBlock* pBlock);

// Decodes up to nCount samples of encoding datatype from byte nPos of the
// open file fd into pOut (nPos is 64-bit so runs deep in large files stay
// reachable). Returns the number of samples decoded (fewer when
// the file ends first or a read fails; a partial trailing sample is
// dropped), or -1 when datatype is not decoded. Reads in bounded chunks.
int ReadDiskLoopFile(int fd, int64_t nPos, float* pOut, int32_t nCount, int datatype);

// Width in bytes of one sample of the encoding: 1, 2 or 4 (4 for codes
// that are not decoded).
int GetDataLen(int datatype);

// True for the encodings the server decodes (0, 1, 2, 3, 5, 6).
bool IsDecodedDataType(int datatype);

// The path of a data file: pszDataDir, one '/' unless it ends in '/' or '\',
// then pszPath; every '\' becomes '/'.
CString MakeDataPath(const char* pszDataDir, const char* pszPath);

#endif
