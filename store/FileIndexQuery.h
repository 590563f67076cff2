// The window condition that both file index queries (blocks and calibration)
// share: runs of the station and channel that contain t1 or begin inside
// [t1, t2], earliest first. Internal to the store.
//
// The rows are the ones of the plain condition
//     tbegin<=t1 and tbegin+tqty>=t1 or tbegin>=t1 and tbegin<=t2
// (t1 and t2 rounded to milliseconds, as every time is bound), asked so that
// an index on (sta, ch, tbegin) reads only the runs that can touch the window,
// not the channel's whole history:
// - a run that reaches t1 from before it begins no earlier than t1 minus the
//   channel's longest run, which an index on (sta, ch, tqty) gives at once;
//   one second of slack keeps the rounding of tbegin + tqty from ever leaving
//   such a run out. Runs of no or negative length cannot reach t1 from before
//   it and do not widen the look-back;
// - no run begins after max(t1, t2).
// Within that range the plain condition becomes
//     tbegin+tqty>=t1 or tbegin>=tFrom
// where tFrom is t1 when t1 <= t2, and past the range (so that branch is
// empty) when the window ends before it begins. Same text on both engines.
#ifndef RR_STORE_FILEINDEXQUERY_H
#define RR_STORE_FILEINDEXQUERY_H

#include "base/SeedId.h"
#include "db/Sql.h"
#include "db/db.h"

// Follows "select <columns> from filelist". The channel is named by its
// station and channel codes in a database without network and location
// codes (RR_FILE_WINDOW_SQL), by all four in one with them
// (RR_FILE_WINDOW_SEED_SQL; FileWindowSql picks). The look-back is bounded
// by the longest run of the station and channel codes in any network and
// location: a bound that may only be too wide, which an index on
// (sta, ch, tqty) answers at once.
#define RR_FILE_WINDOW_SQL_WHERE(CHANNEL)                                                          \
    " where " CHANNEL                                                                              \
    " and tbegin >= cast(? as double precision) - 1"                                               \
    " - (select coalesce(max(m.tqty), 0) from filelist m where m.sta=? and m.ch=? and m.tqty > 0)" \
    " and tbegin <= ? and (tbegin+tqty >= ? or tbegin >= ?) order by tbegin"
#define RR_FILE_WINDOW_SQL RR_FILE_WINDOW_SQL_WHERE("sta=? and ch=?")
#define RR_FILE_WINDOW_SEED_SQL RR_FILE_WINDOW_SQL_WHERE("net=? and sta=? and loc=? and ch=?")

// One of the two texts made from the same select list: pszSeed when the
// database has network and location codes (DatabaseHasSeedColumns), else
// pszPlain.
inline const char* FileWindowSql(const char* pszPlain, const char* pszSeed)
{
    return DatabaseHasSeedColumns() ? pszSeed : pszPlain;
}

// Binds the parameters of the text FileWindowSql picked, in order; false
// when one fails. The window's ends are compared as the database will see
// them (SqlBoundTime).
inline bool BindFileWindow(CSqlStatement& stmt, const SeedId& id, double t1, double t2)
{
    const double a = SqlBoundTime(t1), b = SqlBoundTime(t2);
    const double dHi = b > a ? b : a;             // latest begin of a run that can be taken
    const double dFrom = b >= a ? a : dHi + 1.0;  // runs from here on are taken by their begin
    const bool bSeed = DatabaseHasSeedColumns();
    const char* pszSta = id.strSta.c_str();
    const char* pszChan = id.strCha.c_str();
    const bool bName = bSeed ? stmt.BindText(id.strNet.c_str()) && stmt.BindText(pszSta) &&
                                   stmt.BindText(id.strLoc.c_str()) && stmt.BindText(pszChan)
                             : stmt.BindText(pszSta) && stmt.BindText(pszChan);
    return bName && stmt.BindTime(a) && stmt.BindText(pszSta) && stmt.BindText(pszChan) &&
           stmt.BindTime(dHi) && stmt.BindTime(a) && stmt.BindTime(dFrom);
}

#endif
