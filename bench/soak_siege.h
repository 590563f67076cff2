// The siege of bench/soak.sh: good clients fetching while silent connections
// arrive at a steady rate and trickling ones are held open, then a stop with
// such connections open. Prints one "key value" line per figure; returns 0
// when every good fetch was served, correct and in time, and the stop was in
// time. The same siege runs against the server (its protocol) or against
// the FDSN gateway (HTTP: good fetches of dataselect and station replies,
// trickling clients sending a request header a byte a second).
#ifndef RR_BENCH_SOAK_SIEGE_H
#define RR_BENCH_SOAK_SIEGE_H

#include <string>

struct SiegePlan {
    std::string strHost;
    int nPort;
    int nPid;      // the server process, stopped with SIGTERM at the end
    int nSeconds;  // length of the siege
    std::string strSta, strChn;
    double dT1, dT2;  // the good clients' window
    int nSilentPerSecond = 16;
    int nTrickling = 300;
    int nHeldAtStop = 200;      // silent and trickling connections open at the stop
    double dGoalSeconds = 2.0;  // for each good fetch, and for the stop
    bool bHttp = false;         // the target is the FDSN gateway
};

int RunSiege(const SiegePlan& plan);

#endif
