// The window condition that both file index queries (blocks and calibration)
// share: runs of the station and channel that contain t1 or begin inside
// [t1, t2], earliest first. Internal to the store.
#ifndef RR_STORE_FILEINDEXQUERY_H
#define RR_STORE_FILEINDEXQUERY_H

#include "catalogue/Sql.h"

#define RR_FILE_WINDOW_SQL \
    "sta=? and ch=? and ( tbegin<=? and tbegin+tqty>=? or tbegin>=? and tbegin<=?) order by tbegin"

// Binds the parameters of RR_FILE_WINDOW_SQL in order; false when one fails.
inline bool BindFileWindow(CSqlStatement& stmt, const char* pszSta, const char* pszChan, double t1, double t2)
{
    return stmt.BindText(pszSta) && stmt.BindText(pszChan) && stmt.BindTime(t1) && stmt.BindTime(t1) &&
           stmt.BindTime(t1) && stmt.BindTime(t2);
}

#endif
