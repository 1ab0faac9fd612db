/*
 * The base sysctl tables below /proc/sys: "kernel", "vm", "fs" and the
 * empty "debug" and "dev". An entry appears once the subsystem that owns
 * its value exists; other tables add to the same directories.
 */
#include <qarno/sysctl.h>
#include <qarno/aio.h>
#include <qarno/backing-dev.h>
#include <qarno/blkdev.h>
#include <qarno/coredump.h>
#include <qarno/dcache.h>
#include <qarno/dnotify.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/inotify.h>
#include <qarno/kernel.h>
#include <qarno/key.h>
#include <qarno/kmod.h>
#include <qarno/kobject.h>
#include <qarno/locks.h>
#include <qarno/mm.h>
#include <qarno/module.h>
#include <qarno/namei.h>
#include <qarno/oom.h>
#include <qarno/pid.h>
#include <qarno/pipe.h>
#include <qarno/printk.h>
#include <qarno/reboot.h>
#include <qarno/ratelimit.h>
#include <qarno/rtmutex.h>
#include <qarno/security.h>
#include <qarno/signal.h>
#include <qarno/swap.h>
#include <qarno/vmscan.h>
#include <qarno/writeback.h>
#include "sched/sched.h"

namespace {

/* Constants shown read-only. */
constinit int ngroups_max = 65536;
// Internal to this file and reached only through its 0444 entry, so a change here alters what is
// reported and no check in this file.
constinit int cap_last_cap = 36;
/* The SCSI generic driver's reserve size; that driver, when it comes, owns the value. */
constinit int sg_big_buff = 32768;

/* The root device an old-style initial RAM disk hands over to; nothing here mounts by it. */
constinit int real_root_dev = 0;

/* Bounds. */
constinit int zero = 0;
// The entries hold the address of a bound, not its value, so each bound needs storage of its own.
// As both ends of modules_disabled it leaves 1 as the only value a write can store, which is how
// that switch can be set but not cleared.
constinit int one = 1;
constinit int max_old_id = 65535; /* the 16-bit ids of the old calls */
// Top of the three-way settings: kptr_restrict, overcommit_memory, panic_on_oom and suid_dumpable
// take 0, 1 or 2.
constinit int two = 2;
// Goes in as extra1, the lower bound, with no upper one beside it.
constinit int min_percpu_pagelist_fract = 8;
// With one as the lower end, drop_caches takes 1, 2 or 3; a written 0 falls outside the range.
constinit int three = 3;
constinit int one_hundred = 100;
// The value it limits is in milliseconds, so printk_delay can reach 10 seconds for each message
// and no more.
constinit int ten_thousand = 10000;
// An unsigned long because dirty_background_bytes is one. Bounds travel as void pointers, so the
// compiler cannot notice an int bound handed to a handler that reads a long, which would then take
// in neighbouring bytes.
constinit unsigned long one_ul = 1;
constinit unsigned long dirty_bytes_min = 2 * 4096; /* two pages */

// Builds a leaf entry at compile time. The data and bound pointers lose their type here, so maxlen
// and the handler must agree with the real type of the variable: an int handler needs int data and
// int bounds, a long handler needs longs. A bound left out stays null, which the minmax handlers
// take as no limit on that side.
constexpr ctl_table entry(const char *name, void *data, int maxlen, umode_t mode, proc_handler_fn *handler,
			  void *extra1 = nullptr, void *extra2 = nullptr)
{
	// The values are matched to the members of ctl_table by position, so a change in the order of
	// that structure has to be repeated here and in directory(). The null after mode is the child
	// pointer, which marks this as a file and not a directory.
	return { name, data, maxlen, mode, nullptr, handler, nullptr, extra1, extra2 };
}

// Builds an entry that has a child table instead of data. The child is linked by address, so it
// must be declared earlier and must stay in place as long as the tree is in use.
constexpr ctl_table directory(const char *name, ctl_table *child)
{
	// Mode 0555 lets everyone list and enter the directory; access to a value is decided by the
	// mode of its own entry.
	return { name, nullptr, 0, 0555, child, nullptr, nullptr, nullptr, nullptr };
}

} // namespace

// The empty last entry ends the table, so new entries go before it. The int handlers get the
// number of values from maxlen: "printk" has 4 * 4 = 16 bytes and so shows four ints. Entries with
// null data, "tainted" and "cad_pid", rely on their own handler to find the value. Plain
// proc_dointvec applies no range, while overflowuid with zero and max_old_id takes 0 to 65535 and
// refuses 65536. The limits of pid_max are variables defined elsewhere, so its range follows
// whatever they hold.
constinit ctl_table kern_table[] = {
	entry("sched_child_runs_first", &sysctl_sched_child_runs_first, sizeof(unsigned int), 0644, proc_dointvec),
	entry("sched_rt_period_us", &sysctl_sched_rt_period, sizeof(int), 0644, sched_rt_handler),
	entry("sched_rt_runtime_us", &sysctl_sched_rt_runtime, sizeof(int), 0644, sched_rt_handler),
	entry("sched_rr_timeslice_ms", &sched_rr_timeslice, sizeof(int), 0644, sched_rr_handler),
	entry("panic", &panic_timeout, sizeof(int), 0644, proc_dointvec),
	entry("core_uses_pid", &core_uses_pid, sizeof(int), 0644, proc_dointvec),
	entry("core_pattern", core_pattern, CORENAME_MAX_SIZE, 0644, proc_dostring_coredump),
	entry("core_pipe_limit", &core_pipe_limit, sizeof(unsigned int), 0644, proc_dointvec),
	entry("tainted", nullptr, sizeof(long), 0644, proc_taint),
	entry("real-root-dev", &real_root_dev, sizeof(int), 0644, proc_dointvec),
	entry("print-fatal-signals", &print_fatal_signals, sizeof(int), 0644, proc_dointvec),
	entry("ctrl-alt-del", &C_A_D, sizeof(int), 0644, proc_dointvec),
	entry("modprobe", modprobe_path, KMOD_PATH_LEN, 0644, proc_dostring),
	/* Once set, stays set. */
	entry("modules_disabled", &modules_disabled, sizeof(int), 0644, proc_dointvec_minmax, &one, &one),
	entry("hotplug", uevent_helper, UEVENT_HELPER_PATH_LEN, 0644, proc_dostring),
	entry("sg-big-buff", &sg_big_buff, sizeof(int), 0444, proc_dointvec),
	entry("cad_pid", nullptr, sizeof(int), 0600, proc_do_cad_pid),
	entry("threads-max", &max_threads, sizeof(int), 0644, proc_dointvec),
	directory("usermodehelper", usermodehelper_table),
	entry("overflowuid", &overflowuid, sizeof(int), 0644, proc_dointvec_minmax, &zero, &max_old_id),
	entry("overflowgid", &overflowgid, sizeof(int), 0644, proc_dointvec_minmax, &zero, &max_old_id),
	entry("pid_max", &pid_max, sizeof(int), 0644, proc_dointvec_minmax, &pid_max_min, &pid_max_max),
	entry("panic_on_oops", &panic_on_oops, sizeof(int), 0644, proc_dointvec),
	entry("printk", console_printk, 4 * sizeof(int), 0644, proc_dointvec),
	entry("printk_ratelimit", &printk_ratelimit_state.interval, sizeof(int), 0644, proc_dointvec_jiffies),
	entry("printk_ratelimit_burst", &printk_ratelimit_state.burst, sizeof(int), 0644, proc_dointvec),
	entry("printk_delay", &printk_delay_msec, sizeof(int), 0644, proc_dointvec_minmax, &zero, &ten_thousand),
	entry("kptr_restrict", &kptr_restrict, sizeof(int), 0644, proc_dointvec_minmax_sysadmin, &zero, &two),
	entry("dmesg_restrict", &dmesg_restrict, sizeof(int), 0644, proc_dointvec_minmax_sysadmin, &zero, &one),
	entry("max_lock_depth", &max_lock_depth, sizeof(int), 0644, proc_dointvec),
	entry("poweroff_cmd", poweroff_cmd, sizeof(poweroff_cmd), 0644, proc_dostring),
	entry("ngroups_max", &ngroups_max, sizeof(int), 0444, proc_dointvec),
	entry("cap_last_cap", &cap_last_cap, sizeof(int), 0444, proc_dointvec),
	entry("randomize_va_space", &randomize_va_space, sizeof(int), 0644, proc_dointvec),
	directory("keys", key_sysctls),
	entry("blk_iopoll", &blk_iopoll_enabled, sizeof(int), 0644, proc_dointvec),
	{},
};

// Where only extra1 is given the range is open above: max_map_count refuses -1 but has no ceiling
// here, whereas swappiness is held to 0 to 100. lowmem_reserve_ratio passes the size of the whole
// array, so the entry keeps covering every element if the array grows. laptop_mode is written in
// seconds and stored in jiffies by its handler, so code reading the variable must not treat it as
// seconds. nr_pdflush_threads has neither data nor length, which leaves all output to its handler.
constinit ctl_table vm_table[] = {
	entry("block_dump", &block_dump, sizeof(int), 0644, proc_dointvec),
	entry("dirty_background_bytes", &dirty_background_bytes, sizeof(unsigned long), 0644,
	      dirty_background_bytes_handler, &one_ul),
	entry("dirty_background_ratio", &dirty_background_ratio, sizeof(int), 0644, dirty_background_ratio_handler,
	      &zero, &one_hundred),
	entry("dirty_bytes", &vm_dirty_bytes, sizeof(unsigned long), 0644, dirty_bytes_handler, &dirty_bytes_min),
	entry("dirty_expire_centisecs", &dirty_expire_interval, sizeof(int), 0644, proc_dointvec_minmax, &zero),
	entry("dirty_ratio", &vm_dirty_ratio, sizeof(int), 0644, dirty_ratio_handler, &zero, &one_hundred),
	entry("dirty_writeback_centisecs", &dirty_writeback_interval, sizeof(int), 0644,
	      dirty_writeback_centisecs_handler),
	entry("drop_caches", &sysctl_drop_caches, sizeof(int), 0644, drop_caches_sysctl_handler, &one, &three),
	entry("laptop_mode", &laptop_mode, sizeof(int), 0644, proc_dointvec_jiffies),
	entry("legacy_va_layout", &sysctl_legacy_va_layout, sizeof(int), 0644, proc_dointvec),
	entry("lowmem_reserve_ratio", sysctl_lowmem_reserve_ratio, sizeof(sysctl_lowmem_reserve_ratio), 0644,
	      lowmem_reserve_ratio_sysctl_handler),
	entry("max_map_count", &sysctl_max_map_count, sizeof(int), 0644, proc_dointvec_minmax, &zero),
	entry("mmap_min_addr", &dac_mmap_min_addr, sizeof(unsigned long), 0644, mmap_min_addr_handler),
	entry("min_free_kbytes", &min_free_kbytes, sizeof(int), 0644, min_free_kbytes_sysctl_handler, &zero),
	entry("nr_pdflush_threads", nullptr, 0, 0444, pdflush_proc_obsolete),
	entry("oom_dump_tasks", &sysctl_oom_dump_tasks, sizeof(int), 0644, proc_dointvec),
	entry("oom_kill_allocating_task", &sysctl_oom_kill_allocating_task, sizeof(int), 0644, proc_dointvec),
	entry("overcommit_memory", &sysctl_overcommit_memory, sizeof(int), 0644, proc_dointvec_minmax, &zero, &two),
	entry("overcommit_ratio", &sysctl_overcommit_ratio, sizeof(int), 0644, proc_dointvec),
	entry("page-cluster", &page_cluster, sizeof(int), 0644, proc_dointvec_minmax, &zero),
	entry("panic_on_oom", &sysctl_panic_on_oom, sizeof(int), 0644, proc_dointvec_minmax, &zero, &two),
	entry("percpu_pagelist_fraction", &percpu_pagelist_fraction, sizeof(int), 0644,
	      percpu_pagelist_fraction_sysctl_handler, &min_percpu_pagelist_fract),
	entry("scan_unevictable_pages", &scan_unevictable_pages, sizeof(scan_unevictable_pages), 0644,
	      scan_unevictable_handler),
	entry("swappiness", &vm_swappiness, sizeof(vm_swappiness), 0644, proc_dointvec_minmax, &zero, &one_hundred),
	entry("vfs_cache_pressure", &sysctl_vfs_cache_pressure, sizeof(int), 0644, proc_dointvec),
	{},
};

// Declared ahead of fs_table, which takes its address for the "inotify" directory. Each limit may
// be lowered to 0 but not below, and has no upper bound.
constinit ctl_table inotify_table[] = {
	entry("max_user_instances", &inotify_max_user_instances, sizeof(int), 0644, proc_dointvec_minmax, &zero),
	entry("max_user_watches", &inotify_max_user_watches, sizeof(int), 0644, proc_dointvec_minmax, &zero),
	entry("max_queued_events", &inotify_max_queued_events, sizeof(int), 0644, proc_dointvec_minmax, &zero),
	{},
};

// Several entries are views of one object. "inode-nr" and "inode-state" both start at inodes_stat
// and differ only in length, 2 * 4 = 8 against 7 * 4 = 28 bytes, so the first shows the leading
// two ints of the second; moving members of that structure changes both files. Likewise "file-nr"
// spans all of files_stat while "file-max" exposes its max_files member for writing. The overflow
// ids here are the fs_ variables, separate from those of the same name under "kernel". Both
// protected_ entries are 0600, so only their owner can even read them.
constinit ctl_table fs_table[] = {
	entry("file-nr", &files_stat, sizeof(files_stat), 0444, proc_nr_files),
	entry("file-max", &files_stat.max_files, sizeof(files_stat.max_files), 0644, proc_doulongvec_minmax),
	entry("nr_open", &sysctl_nr_open, sizeof(int), 0644, proc_dointvec_minmax, &sysctl_nr_open_min,
	      &sysctl_nr_open_max),
	entry("inode-nr", &inodes_stat, 2 * sizeof(int), 0444, proc_nr_inodes),
	entry("inode-state", &inodes_stat, 7 * sizeof(int), 0444, proc_nr_inodes),
	entry("dentry-state", &dentry_stat, 6 * sizeof(int), 0444, proc_nr_dentry),
	entry("overflowuid", &fs_overflowuid, sizeof(int), 0644, proc_dointvec_minmax, &zero, &max_old_id),
	entry("overflowgid", &fs_overflowgid, sizeof(int), 0644, proc_dointvec_minmax, &zero, &max_old_id),
	entry("leases-enable", &leases_enable, sizeof(int), 0644, proc_dointvec),
	entry("lease-break-time", &lease_break_time, sizeof(int), 0644, proc_dointvec),
	entry("protected_symlinks", &sysctl_protected_symlinks, sizeof(int), 0600, proc_dointvec_minmax, &zero, &one),
	entry("protected_hardlinks", &sysctl_protected_hardlinks, sizeof(int), 0600, proc_dointvec_minmax, &zero, &one),
	entry("pipe-max-size", &pipe_max_size, sizeof(int), 0644, pipe_proc_fn, &pipe_min_size),
	entry("aio-nr", &aio_nr, sizeof(aio_nr), 0444, proc_doulongvec_minmax),
	entry("aio-max-nr", &aio_max_nr, sizeof(aio_max_nr), 0644, proc_doulongvec_minmax),
	entry("suid_dumpable", &suid_dumpable, sizeof(int), 0644, proc_dointvec_minmax_coredump, &zero, &two),
	entry("dir-notify-enable", &dir_notify_enable, sizeof(int), 0644, proc_dointvec),
	directory("inotify", inotify_table),
	{},
};

// Holds nothing but the end marker, so a walk stops at once and the directory starts out empty;
// the marker must stay, or the walk would run past the array.
constinit ctl_table debug_table[] = { {} };
constinit ctl_table dev_table[] = { {} };

// The root that ties the tables together: each name becomes a directory directly below /proc/sys.
// It comes last because it needs the addresses of all the tables above, and a table left out of it
// is not reachable from here.
constinit ctl_table sysctl_base_table[] = {
	directory("kernel", kern_table),
	directory("vm", vm_table),
	directory("fs", fs_table),
	directory("debug", debug_table),
	directory("dev", dev_table),
	{},
};

// The "printk" entry spells its length as 4 * sizeof(int) instead of taking it from the array. If
// console_printk changed size, the entry would expose too few values or reach beyond it, so the
// build stops here.
static_assert(sizeof(int) == 4 && sizeof(console_printk) == 4 * sizeof(int));
