/* prctl options (the system-call interface's numbers). */
#pragma once

constexpr int PR_GET_KEEPCAPS = 7, PR_SET_KEEPCAPS = 8;
constexpr int PR_CAPBSET_READ = 23, PR_CAPBSET_DROP = 24;
constexpr int PR_GET_SECUREBITS = 27, PR_SET_SECUREBITS = 28;
