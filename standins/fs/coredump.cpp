/*
 * Core-dump settings, until core dumps exist: plain variables that the
 * sysctl entries "core_pattern" and "suid_dumpable" reach.
 */
#include <qarno/coredump.h>

constinit char core_pattern[CORENAME_MAX_SIZE] = "core";
constinit int suid_dumpable;
