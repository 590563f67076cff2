// Calibration of a channel for a time window.
#ifndef RR_STORE_LOADCALIBCALPER_H
#define RR_STORE_LOADCALIBCALPER_H

#include "base/SeedId.h"

// Sets calib and calper to those of the earliest filelist run of the channel
// id that contains t1 or begins inside [t1, t2]; its network and location
// codes count where the database has them (DatabaseHasSeedColumns). Both are 1.0 when
// the query fails, finds no row, or that row has a NULL in either. hDBC is
// the shared connection (not owned). Safe from several threads at once;
// reports nothing.
void LoadCalibCalper(void* hDBC, const SeedId& id, double t1, double t2, double& calib, double& calper);

#endif
