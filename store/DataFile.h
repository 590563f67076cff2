// Data files: the sample encodings, their chunked reading and decoding, and
// where a run's file is.
//
// Sample encodings, the datatype codes of filelist. Samples are stored back
// to back from the run's byte offset, with no framing:
//
// | code | width | encoding                  | byte order    |
// |------|-------|---------------------------|---------------|
// | 0    | 1     | signed 8-bit integer      | -             |
// | 1    | 2     | signed 16-bit integer     | little-endian |
// | 2    | 4     | signed 32-bit integer     | little-endian |
// | 3    | 4     | IEEE 754 single float     | little-endian |
// | 4    | 4     | not decoded (rows skipped)| -             |
// | 5    | 2     | unsigned 16-bit integer   | little-endian |
// | 6    | 4     | signed 32-bit integer     | big-endian    |
// | 7    | 4     | IEEE 754 single float     | big-endian    |
// | 8    | 2     | signed 16-bit integer     | big-endian    |
// | 9    | -     | miniSEED 2 records        | (per record)  |
//
// Code 9 is a run of miniSEED 2 records in place (store/MseedRun.h): foff is
// the byte position of the run's first record, and every data encoding
// libmseed decodes (Steim-1, Steim-2, int16, int32, float32, float64) is
// served. Its samples have no fixed width, so the functions below that
// read fixed-width samples do not read it.
//
// Every function here is safe from any thread; none logs.
#ifndef RR_STORE_DATAFILE_H
#define RR_STORE_DATAFILE_H

#include <cstdint>
#include <string>

#include "base/String.h"

enum DataType {
    kInt8 = 0,
    kInt16 = 1,
    kInt32 = 2,
    kFloat32 = 3,
    kUInt16 = 5,
    kInt32BE = 6,
    kFloat32BE = 7,
    kInt16BE = 8,
    kMseed2Records = 9,
};

// Where a run starts in its file when the index gives no foff, bytes.
const int kDefaultFileOffset = 512;

// Decodes up to nCount samples of encoding datatype from byte nPos of the
// open file fd into pOut (nPos is 64-bit so runs deep in large files stay
// reachable). Returns the number of samples decoded (fewer when
// the file ends first or a read fails; a partial trailing sample is
// dropped), or -1 when datatype is not decoded or has no fixed width.
// Reads in bounded chunks.
int ReadDiskLoopFile(int fd, int64_t nPos, float* pOut, int32_t nCount, int datatype);

// Width in bytes of one sample of the encoding: 1, 2 or 4 (4 for codes
// that are not decoded and for miniSEED records).
int GetDataLen(int datatype);

// True for the encodings the server decodes (0, 1, 2, 3, 5, 6, 7, 8, 9).
bool IsDecodedDataType(int datatype);
// True for the decoded encodings of fixed width (all but 9).
bool IsFixedWidthDataType(int datatype);

// The path of a data file: pszDataDir, one '/' unless it ends in '/' or '\',
// then pszPath; every '\' becomes '/'.
CString MakeDataPath(const char* pszDataDir, const char* pszPath);

// Opens the data file pszFile (a path MakeDataPath made) for reading, as
// every reader of a data file must: the index is not trusted to name a file
// inside the data folder, nor a regular file. pszFile with its links
// resolved must lie inside pszDataDir (as MakeDataPath takes it: "" is the
// root) with its links resolved; the open never blocks (a FIFO does not
// wait for a writer) and only a regular file is kept. Returns the
// descriptor, which the caller closes; -1 with *pstrWhy (when given) set to
// one line naming the file:
//   "Refused: data path leaves the data folder: <file>"
//   "Refused: not a regular file: <file>"
//   "Cannot open data file <file>" (missing, unreadable, or the data folder
//   itself cannot be resolved).
// Any thread; logs nothing.
int OpenDataFile(const char* pszDataDir, const char* pszFile, std::string* pstrWhy = nullptr);

#endif
