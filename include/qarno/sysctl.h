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

#include <qarno/rbtree.h>
#include <qarno/rcupdate.h>
#include <qarno/types.h>
#include <qarno/wait.h>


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

/* A value that can be waited for: its pollers see each proc_sys_poll_notify once. */
struct ctl_table_poll {
	int event;             /* [a] */
	wait_queue_head wait;
};
void proc_sys_poll_notify(ctl_table_poll *poll);

/*
 * The /proc/sys tree: tables registered under a path, kept by name in
 * red-black trees of directories. A header is used by the operations
 * running on it (used), referenced by its registration and its inodes
 * (count) and kept by its registrations (nreg); unregistration waits for
 * the users, the memory goes after the last reference and a grace period.
 */
struct ctl_dir;
struct ctl_node;
struct ctl_table_root;
struct ctl_table_set;
struct completion;

struct ctl_table_header {
	union {
		struct {
			::ctl_table *table; /* the entries this header puts into its directory */
			int used;
			int count;
			int nreg;
		};
		rcu_callback rcu;
	};
	completion *unregistering;  /* null while live; a remover's completion, then a marker */
	::ctl_table *ctl_table_arg;   /* the registrant's table, or the copy to free */
	ctl_table_root *root;
	ctl_table_set *set;
	ctl_dir *parent;
	ctl_node *node;             /* one per entry, behind the header */
};

struct ctl_node {
	rb_node node;
	ctl_table_header *header;
};

struct ctl_dir {
	ctl_table_header header;
	rb_root root;               /* every entry of every header inside, by name */
};

struct ctl_table_set {
	int (*is_seen)(ctl_table_set *set); /* null: always seen */
	ctl_dir dir;
};

struct nsproxy;
struct ctl_table_root {
	ctl_table_set default_set;
	/* The set a task of these namespaces sees; null: the default set. */
	ctl_table_set *(*lookup)(ctl_table_root *root, nsproxy *namespaces);
	/* null: permissions come from the entry's mode */
	int (*permissions)(ctl_table_header *head, ctl_table *table);
};

/* One component of a path; an array ends with a null procname. */
struct ctl_path {
	const char *procname;
};

/*
 * Sets of tables seen per namespace: a set's tables are reached through
 * links in the common tree, made in the directory of the same path, which
 * must exist there. The root's lookup picks the set of the caller.
 */
void setup_sysctl_set(ctl_table_set *set, ctl_table_root *root, int (*is_seen)(ctl_table_set *));
void retire_sysctl_set(ctl_table_set *set);
void register_sysctl_root(ctl_table_root *root);
ctl_table_header *__register_sysctl_table(ctl_table_set *set, const char *path, ctl_table *table);
ctl_table_header *__register_sysctl_paths(ctl_table_set *set, const ctl_path *path, ctl_table *table);

/* A flat table (files only) in the directory of path ("a/b"): its header, or null. */
ctl_table_header *register_sysctl(const char *path, ctl_table *table);
/* A nested table (directories with child) below the components: its header, or null. */
ctl_table_header *register_sysctl_paths(const ctl_path *path, ctl_table *table);
/* Adds a nested table at the root of /proc/sys: its header, or null. */
ctl_table_header *register_sysctl_table(ctl_table *table);
/* Undoes any of the registrations above (null: nothing); waits for the operations running on it. */
void unregister_sysctl_table(ctl_table_header *header);
void sysctl_head_put(ctl_table_header *head);
/* Registers sysctl_base_table; called by the /proc/sys set-up. 0 or -ENOMEM. */
int sysctl_init();

/* The request record of sysctl(2), in user memory; see kernel/sysctl_binary.cpp. */
struct __sysctl_args {
	int *name;
	int nlen;
	void *oldval;
	size_t *oldlenp; /* read before the call, written after */
	void *newval;
	size_t newlen;
	unsigned long unused[4];
};
static_assert(sizeof(__sysctl_args) == 40);
static_assert(__builtin_offsetof(__sysctl_args, newlen) == 20);
