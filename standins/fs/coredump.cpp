/*
 * Core-dump settings, until core dumps exist: plain variables that the
 * sysctl entries "core_pattern" and "suid_dumpable" reach; a dump writes
 * nothing.
 */
#include <qarno/coredump.h>
#include <qarno/signal.h>

constinit char core_pattern[CORENAME_MAX_SIZE] = "core";
constinit int suid_dumpable;

/* No core file is written. */
void do_coredump(siginfo *) {}
