/*
 * The summary of the system's state: time since boot, load averages,
 * memory and swap, and the number of tasks, in bytes when they fit in 32
 * bits and in pages otherwise.
 */
#include <qarno/errno.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/sysinfo.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>

int do_sysinfo(sysinfo *info)
{
	memset(info, 0, sizeof(*info));
	timespec tp;
	ktime_get_ts(&tp);
	monotonic_to_bootbased(&tp);
	info->uptime = tp.tv_sec + (tp.tv_nsec ? 1 : 0);
	get_avenrun(info->loads, 0, 16 - 11);
	info->procs = (unsigned short)nr_threads;
	si_meminfo(info);
	si_swapinfo(info);

	/* Bytes when RAM and swap together fit in 32 bits as bytes; otherwise pages stay. */
	unsigned long total = info->totalram + info->totalswap;
	if (total < info->totalram)
		return 0;
	unsigned int shift = 0;
	for (unsigned int unit = info->mem_unit; unit > 1; unit >>= 1) {
		shift++;
		unsigned long doubled = total << 1;
		if (doubled < total)
			return 0;
		total = doubled;
	}
	info->mem_unit = 1;
	info->totalram <<= shift;
	info->freeram <<= shift;
	info->sharedram <<= shift;
	info->bufferram <<= shift;
	info->totalswap <<= shift;
	info->freeswap <<= shift;
	info->totalhigh <<= shift;
	info->freehigh <<= shift;
	return 0;
}

long sys_sysinfo(sysinfo *info)
{
	sysinfo val;
	do_sysinfo(&val);
	if (!user_range_ok(info, sizeof(val)) || user_write_block(info, &val, sizeof(val)))
		return -EFAULT;
	return 0;
}
