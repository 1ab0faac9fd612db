/* File-descriptor clocks, until they exist: a clock with no operations, so every call on one fails. */
#include <qarno/posix-timers.h>

k_clock clock_posix_dynamic = {};
