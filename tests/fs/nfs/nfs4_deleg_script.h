/*
 * What a delegation return calls of the open, lock, recovery and
 * write-back code, DELEGRETURN itself and the state manager's start,
 * wrapped at link time (hosted build only): while the recorder is on each
 * call is logged and answered from it; with it off the calls go through.
 */
#pragma once

#include "fs/nfs/nfs4_fs.h"
#include "sim/sim.h"

namespace nfs4dt {

struct returned {
	inode *i;
	nfs4_stateid stateid;
	int sync;
	rpc_cred *cred;
};

struct recorder {
	bool on;
	char log[256];
	returned returns[8];
	unsigned nreturns;
	int delegreturn_result;
	int open_result, lock_result;
	bool reclaim_during_open;      /* a reclaim of the owner runs while the open is converted */
	nfs4_stateid open_stateid;     /* the converted open's stateid */
	nfs4_stateid recovered;        /* the stateid recovery was asked for */
	unsigned managers, waits, writebacks, flushes;
};
extern recorder rec;

/* A fresh recorder, on. */
void recorder_on();

} // namespace nfs4dt
