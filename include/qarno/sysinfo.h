/* The system-information record user space reads (sysinfo(2)), o32 layout. */
#pragma once

#include <qarno/types.h>

struct sysinfo {
	long uptime;             /* seconds since boot */
	unsigned long loads[3];  /* 1, 5 and 15 minute load averages, fixed point << 16 */
	unsigned long totalram;  /* in mem_unit */
	unsigned long freeram;
	unsigned long sharedram;
	unsigned long bufferram;
	unsigned long totalswap;
	unsigned long freeswap;
	unsigned short procs;
	unsigned short pad;
	unsigned long totalhigh;
	unsigned long freehigh;
	unsigned int mem_unit;   /* bytes */
	char _f[8];
};
static_assert(sizeof(sysinfo) == 64 && __builtin_offsetof(sysinfo, procs) == 40 &&
		      __builtin_offsetof(sysinfo, mem_unit) == 52,
	      "sysinfo layout");

/* The memory fields: RAM in pages (mem_unit PAGE_SIZE), no high memory, nothing shared. */
void si_meminfo(sysinfo *val);
/* The swap fields, in pages; slots of areas being turned off count as used. */
void si_swapinfo(sysinfo *val);
/* Fills the record and returns 0. */
int do_sysinfo(sysinfo *info);
