/* Core dumps: the settings the sysctl entries "core_pattern" and "suid_dumpable" reach. */
#pragma once

constexpr int CORENAME_MAX_SIZE = 128;
extern char core_pattern[CORENAME_MAX_SIZE];
extern int suid_dumpable; /* set-id programs: 0 not dumped, 1 dumped, 2 dumped readable by root only */
