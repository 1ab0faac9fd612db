/* prctl options (the system-call interface's numbers). */
#pragma once

/* Names prctl's option numbers, which user programs pass and so must not change; order within a
   pair varies: 7 gets and 8 sets keepcaps, but 1 sets and 2 gets pdeathsig. */
constexpr int PR_GET_KEEPCAPS = 7, PR_SET_KEEPCAPS = 8;
constexpr int PR_CAPBSET_READ = 23, PR_CAPBSET_DROP = 24;
constexpr int PR_GET_SECUREBITS = 27, PR_SET_SECUREBITS = 28;
constexpr int PR_SET_PDEATHSIG = 1, PR_GET_PDEATHSIG = 2, PR_GET_DUMPABLE = 3, PR_SET_DUMPABLE = 4;
constexpr int PR_GET_TIMING = 13, PR_SET_TIMING = 14, PR_SET_NAME = 15, PR_GET_NAME = 16;
constexpr int PR_SET_TIMERSLACK = 29, PR_GET_TIMERSLACK = 30, PR_MCE_KILL = 33, PR_MCE_KILL_GET = 34;
constexpr int PR_SET_CHILD_SUBREAPER = 36, PR_GET_CHILD_SUBREAPER = 37, PR_SET_NO_NEW_PRIVS = 38,
	      PR_GET_NO_NEW_PRIVS = 39;
