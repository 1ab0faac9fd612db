/*
 * Process identifiers: the pid record that ties a number per namespace
 * level to the tasks using it as process id, process group or session,
 * the namespace's bitmap of used numbers and the (number, namespace) hash.
 *
 * Locks: [a] atomic (interrupt-masked on this build), [P] the pidmap lock
 * (interrupts masked), [T] the process-list lock (interrupts masked),
 * [I] immutable after creation. Lookups run under the RCU read side.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/rcupdate.h>
#include <qarno/types.h>

typedef int pid_t;

enum pid_type { PIDTYPE_PID = 0, PIDTYPE_PGID = 1, PIDTYPE_SID = 2, PIDTYPE_MAX = 3 };

struct pid_ns;
struct task_struct;

struct upid {
	int nr;                /* [I] */
	pid_ns *ns;            /* [I] */
	hlist_node pid_chain;  /* [P] link in pid_hash */
};

struct pid {
	int count;                      /* [a] references; 1 at allocation */
	unsigned int level;             /* [I] numbers[] has level + 1 entries */
	hlist_head tasks[PIDTYPE_MAX];  /* [T] tasks using this record, by type */
	rcu_callback rcu;
	upid numbers[1];                /* [I] one per level; only level 0 exists here */
};

constexpr int PID_MAX_DEFAULT = 0x8000;
constexpr int PID_MAX_LIMIT = 0x8000;
constexpr int BITS_PER_PAGE = 32768;
constexpr int PIDMAP_ENTRIES = (PID_MAX_LIMIT + BITS_PER_PAGE - 1) / BITS_PER_PAGE;
constexpr int RESERVED_PIDS = 300;
constexpr unsigned int PIDNS_HASH_ADDING = 0x80000000u;

struct pidmap {
	int nr_free; /* [a] clear bits in page */
	void *page;  /* [P] the bitmap page, NULL until first use */
};

struct kmem_cache;
struct user_ns;
struct vfsmount;

/* A deferred work item as the namespace holds one; run by the workqueues. */
struct pid_ns_work {
	rcu_callback entry;
};

struct pid_ns {
	int kref;                         /* [a] 2 for the static namespace */
	::pidmap pidmap[PIDMAP_ENTRIES];
	int last_pid;                     /* [a] last number handed out; only moves forward */
	unsigned int nr_hashed;           /* [P] hashed records, PIDNS_HASH_ADDING while adding is allowed */
	task_struct *child_reaper;        /* adopts orphans */
	kmem_cache *pid_cachep;           /* [I] "pid" */
	unsigned int level;               /* [I] */
	pid_ns *parent;                   /* [I] */
	vfsmount *proc_mnt;
	::user_ns *user_ns;
	pid_ns_work proc_work;
	unsigned int proc_inum;           /* [I] 0xEFFFFFFC */
	u32 pid_gid;                      /* /proc's "gid=": this group sees every process */
	int hide_pid;                     /* /proc's "hidepid=": 0, 1 or 2 */
};

extern pid_ns init_pid_ns;
extern pid init_struct_pid;

/* Tunable bounds: numbers lie below pid_max, pid_max lies in [pid_max_min, pid_max_max]. */
extern int pid_max, pid_max_min, pid_max_max;

/* The hash: 2^pidhash_shift buckets, set up by pidhash_init (start-up). */
extern hlist_head *pid_hash;
extern unsigned int pidhash_shift;
void pidhash_init();
/* Bounds pid_max, allocates the first bitmap page, reserves number 0 and creates the "pid" cache. */
void pidmap_init();

/* The bucket index of (nr, ns). */
unsigned int pid_hashfn(int nr, const pid_ns *ns);

/* Callers hold the RCU read side or mask interrupts. */
pid *find_pid_ns(int nr, pid_ns *ns);
pid *find_vpid(int nr);
pid *find_get_pid(int nr);
task_struct *pid_task(pid *p, pid_type type);
task_struct *get_pid_task(pid *p, pid_type type);
task_struct *find_task_by_pid_ns(int nr, pid_ns *ns);
task_struct *find_task_by_vpid(int nr);
/* The namespace the number was made in: its deepest level's. */
inline pid_ns *ns_of_pid(pid *p) { return p ? p->numbers[p->level].ns : nullptr; }
inline pid_t pid_nr_ns(pid *p, pid_ns *ns)
{
	if (p && ns && ns->level <= p->level) {
		upid *u = &p->numbers[ns->level];
		if (u->ns == ns)
			return u->nr;
	}
	return 0;
}
pid_t pid_vnr(pid *p);
/* The number in the initial namespace, 0 for NULL. */
inline pid_t pid_nr(const pid *p) { return p ? p->numbers[0].nr : 0; }
pid_t __task_pid_nr_ns(task_struct *task, pid_type type, pid_ns *ns);
pid *get_task_pid(task_struct *task, pid_type type);
/* Takes a reference; NULL is passed through. */
pid *get_pid(pid *p);
void put_pid(pid *p);
pid *find_ge_pid(int nr, pid_ns *ns);
/* The smallest used number above last, or -1. */
int next_pidmap(pid_ns *ns, unsigned int last);

/* NULL on any shortage or when adding is no longer allowed. */
pid *alloc_pid(pid_ns *ns);
void free_pid(pid *p);
void disable_pid_allocation(pid_ns *ns);

/* The caller holds the process-list lock. */
void attach_pid(task_struct *task, pid_type type, pid *p);
void detach_pid(task_struct *task, pid_type type);
void change_pid(task_struct *task, pid_type type, pid *p);
void transfer_pid(task_struct *old_task, task_struct *new_task, pid_type type);
