/*
 * Sysctl tables and their value handlers: every file below /proc/sys is an
 * entry of a table whose handler turns the entry's kernel value into text
 * on read and parses text into it on write.
 *
 * Text: numbers separated by blanks, tabs or newlines (0x for hexadecimal,
 * a leading 0 for octal), at most 20 characters each; vectors are printed
 * with tabs between the values and a final newline. Reads of numbers and
 * bit maps are single-shot: a read at a position other than 0 gives 0
 * bytes. Writes take at most 4095 bytes.
 *
 * Locks: the tables are [I] after registration; a handler runs in process
 * context and may sleep; values are plain words changed only by writers.
 */
#pragma once

#include <qarno/types.h>

typedef unsigned short umode_t;

struct ctl_table;
struct ctl_table_poll;
struct ctl_table_header;

/*
 * buffer is a user address. On success *lenp becomes the bytes consumed
 * or produced and *ppos advances by them; 0 or a negative error.
 */
typedef int proc_handler_fn(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

/*
 * One entry; a table is an array ended by an entry without a name. A
 * directory has child and no handler. For the bounded handlers extra1 and
 * extra2 point at the minimum and maximum (either may be NULL: unbounded).
 */
struct ctl_table {
	const char *procname;
	void *data;
	int maxlen; /* bytes of *data (bits for bit maps) */
	umode_t mode;
	ctl_table *child;
	proc_handler_fn *proc_handler;
	ctl_table_poll *poll; /* NULL: changes cannot be waited for */
	void *extra1;
	void *extra2;
};
static_assert(sizeof(ctl_table) == 36);
static_assert(__builtin_offsetof(ctl_table, maxlen) == 8);
static_assert(__builtin_offsetof(ctl_table, mode) == 12);
static_assert(__builtin_offsetof(ctl_table, proc_handler) == 20);
static_assert(__builtin_offsetof(ctl_table, extra2) == 32);

/* Generic handlers. */
proc_handler_fn proc_dostring; /* a string buffer of maxlen bytes */
proc_handler_fn proc_dointvec; /* maxlen / 4 ints */
proc_handler_fn proc_dointvec_minmax; /* ints within [*extra1, *extra2] on write */
proc_handler_fn proc_dointvec_jiffies; /* ticks shown in seconds */
proc_handler_fn proc_dointvec_userhz_jiffies; /* ticks shown in 1/100 s */
proc_handler_fn proc_dointvec_ms_jiffies; /* ticks shown in milliseconds */
proc_handler_fn proc_doulongvec_minmax; /* unsigned longs; out-of-range numbers are skipped */
proc_handler_fn proc_doulongvec_ms_jiffies_minmax;
/* data points at the pointer to a map of maxlen bits: a list like "1-3,7". */
proc_handler_fn proc_do_large_bitmap;

/* Handlers of the base tables. */
proc_handler_fn proc_taint; /* the taint mask; writing only adds bits */
proc_handler_fn proc_dointvec_minmax_sysadmin; /* writing needs CAP_SYS_ADMIN */
proc_handler_fn proc_dointvec_minmax_coredump;
proc_handler_fn proc_dostring_coredump;
proc_handler_fn proc_do_cad_pid; /* cad_pid by number; a written number must name a process */

/* The string handler on a buffer of its own (the UTS strings use it). */
int _proc_do_string(void *data, int maxlen, int write, void *buffer, size_t *lenp, loff_t *ppos);

/* Handlers owned by the scheduler. */
proc_handler_fn sched_rt_handler;
proc_handler_fn sched_rr_handler;

/* The root of /proc/sys: "kernel", "vm", "fs", "debug" and "dev". */
extern ctl_table sysctl_base_table[];
extern ctl_table kern_table[], vm_table[], fs_table[], debug_table[], dev_table[];

/* Adds a table below /proc/sys: its header, or NULL. */
ctl_table_header *register_sysctl_table(ctl_table *table);
/* Registers sysctl_base_table; called by the /proc/sys set-up. 0 or -ENOMEM. */
int sysctl_init();
