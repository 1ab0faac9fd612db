/*
 * Process identifiers. A number is taken from the namespace's bitmap
 * without a lock (atomic bit operations, last_pid published by
 * compare-and-swap); the hash and nr_hashed change with interrupts masked.
 * A record lives on after its last task detaches while references remain;
 * its numbers and hash entries go at the last detach (free_pid).
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/large_hash.h>
#include <qarno/mm.h>
#include <qarno/pid.h>
#include <qarno/proc_fs.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <asm/bitops.h>
#include <asm/atomic.h>

// Hands out process numbers and keeps the records that tie them to tasks. alloc_pid takes one
// number in the namespace and in each of its ancestors, then hashes the finished record;
// attach_pid links tasks to it, and the last detach unhashes it, releases the numbers and leaves
// the memory to an RCU callback. Lookups walk the hash without a lock, so a caller needs an RCU
// read section or a reference to keep using what it finds.
constinit int pid_max = PID_MAX_DEFAULT;
constinit int pid_max_min = RESERVED_PIDS + 1;
constinit int pid_max_max = PID_MAX_LIMIT;

constinit hlist_head *pid_hash = nullptr;
constinit unsigned int pidhash_shift = 4;

// nr_hashed starts with only the PIDNS_HASH_ADDING flag set, so allocation is allowed and the
// count is zero. The bitmap page and the cache stay null until pidmap_init.
constinit pid_ns init_pid_ns = {
	.kref = 2,
	.pidmap = { { .nr_free = BITS_PER_PAGE, .page = nullptr } },
	.last_pid = 0,
	.nr_hashed = PIDNS_HASH_ADDING,
	.child_reaper = &init_task,
	.pid_cachep = nullptr,
	.level = 0,
	.parent = nullptr,
	.proc_mnt = nullptr,
	.user_ns = &init_user_ns,
	.proc_work = {},
	.proc_inum = 0xEFFFFFFCu,
	.pid_gid = 0,
	.hide_pid = 0,
};

// A static record with number 0. It does not come from the cache, so it must never reach
// kmem_cache_free.
constinit pid init_struct_pid = {
	.count = 1,
	.level = 0,
	.tasks = {},
	.rcu = {},
	.numbers = { { .nr = 0, .ns = &init_pid_ns, .pid_chain = {} } },
};

// Multiplies with 32-bit wraparound and keeps the top pidhash_shift bits; a shift of 4 gives
// buckets 0 to 15. Adding the namespace address spreads equal numbers of different namespaces. The
// shift must not change once records are hashed, or lookups would search the wrong bucket.
unsigned int pid_hashfn(int nr, const pid_ns *ns)
{
	u32 key = (u32)nr + (u32)(uintptr_t)ns;
	return (u32)(key * 0x9E370001u) >> (32 - pidhash_shift);
}

/* One bucket per 256 KB of memory, from 16 to 4096 of them. */
void __init pidhash_init()
{
	pid_hash = static_cast<hlist_head *>(alloc_large_system_hash("PID", sizeof(*pid_hash), 0, 18,
								    HASH_EARLY | HASH_SMALL, &pidhash_shift,
								    nullptr, 0, 4096));
	// Uses the shift that the allocator has just stored, not the initial 4.
	for (unsigned i = 0; i < (1u << pidhash_shift); i++)
		pid_hash[i].first = nullptr;
}

static kmem_cache *create_pid_cachep()
{
	// SLAB_PANIC makes a failure fatal, so the result needs no null check.
	return kmem_cache_create("pid", sizeof(pid), 4, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
}

void __init pidmap_init()
{
	/* pid_max comes from a tunable or boot option: bound it before it sizes anything. */
	if (pid_max > pid_max_max)
		pid_max = pid_max_max;
	if (pid_max < 1024)
		pid_max = 1024;
	if (pid_max_min < 8)
		pid_max_min = 8;
	pr_info("pid_max: default: %u minimum: %u\n", pid_max, pid_max_min);

	init_pid_ns.pidmap[0].page = reinterpret_cast<void *>(__get_free_pages(GFP_KERNEL | __GFP_ZERO, 0));
	BUG_ON(!init_pid_ns.pidmap[0].page);
	/* Number 0 belongs to the boot and idle tasks and is never handed out. */
	set_bit(0, static_cast<unsigned long *>(init_pid_ns.pidmap[0].page));
	// Keeps nr_free in step with the bit set above; alloc_pidmap skips a page whose count is 0.
	atomic_sub_return(1, &init_pid_ns.pidmap[0].nr_free);
	init_pid_ns.pid_cachep = create_pid_cachep();
}

static void free_pidmap(const upid *u)
{
	int nr = u->nr;
	pidmap *map = u->ns->pidmap + nr / BITS_PER_PAGE;
	// The bit is cleared before the count rises, so the count does not announce a number that is
	// still taken. With 32768 bits to a page, number 40000 is bit 7232 of page 1.
	clear_bit(nr % BITS_PER_PAGE, static_cast<unsigned long *>(map->page));
	atomic_add_return(1, &map->nr_free);
}

/* last_pid only moves forward: a racing allocator that published a later number wins. */
static void set_last_pid(pid_ns *ns, int base, int pid)
{
	int prev, last = base;
	// Distances from base are compared unsigned, so a wrapped number counts as later. With base
	// 32760, our 300 is farther on than a rival's 32765, and the swap is tried again; in the
	// reverse case the rival's value stays.
	do {
		prev = last;
		last = cmpxchg(&ns->last_pid, prev, pid);
	} while (prev != last && (unsigned)(pid - base) > (unsigned)(last - base));
}

static int alloc_pidmap(pid_ns *ns)
{
	int i, offset, max_scan, pid, last = ns->last_pid;
	pidmap *map;

	pid = last + 1;
	// After a wrap the numbers below RESERVED_PIDS are left out, so they are given out only on the
	// first way up.
	if (pid >= pid_max)
		pid = RESERVED_PIDS;
	offset = pid % BITS_PER_PAGE;
	map = &ns->pidmap[pid / BITS_PER_PAGE];
	/* Page visits: a page entered in the middle is scanned twice, the second time from its start. */
	max_scan = (pid_max + BITS_PER_PAGE - 1) / BITS_PER_PAGE + 1 - !offset;
	for (i = 0; i < max_scan; ++i) {
		if (!map->page) {
			// Allocated outside the guard because GFP_KERNEL may sleep. Two callers can both get
			// here, so the pointer is checked again with interrupts masked and the page that was
			// not needed is freed.
			void *page = reinterpret_cast<void *>(__get_free_pages(GFP_KERNEL | __GFP_ZERO, 0));
			{
				guard<irqsave> g;
				if (!map->page) {
					map->page = page;
					page = nullptr;
				}
			}
			if (page)
				free_pages(reinterpret_cast<unsigned long>(page), 0);
			// Still null only if the allocation failed and nobody else supplied a page.
			if (!map->page)
				return -1;
		}
		if (map->nr_free) {
			for (;;) {
				// Test and set is one atomic step, so two callers cannot get the same number; the
				// loser looks for the next zero bit.
				if (!test_and_set_bit(offset, static_cast<unsigned long *>(map->page))) {
					atomic_sub_return(1, &map->nr_free);
					set_last_pid(ns, last, pid);
					return pid;
				}
				offset = (int)find_next_zero_bit(static_cast<unsigned long *>(map->page), BITS_PER_PAGE,
								 offset);
				if (offset >= BITS_PER_PAGE)
					break;
				pid = (int)(map - ns->pidmap) * BITS_PER_PAGE + offset;
				// The last page may hold bits beyond pid_max, which must not be given out.
				if (pid >= pid_max)
					break;
			}
		}
		if (map < &ns->pidmap[(pid_max - 1) / BITS_PER_PAGE]) {
			++map;
			offset = 0;
		} else {
			map = &ns->pidmap[0];
			offset = RESERVED_PIDS;
			if (last == offset)
				break;
		}
		pid = (int)(map - ns->pidmap) * BITS_PER_PAGE + offset;
	}
	return -1;
}

// Returns the lowest number in use above last, or -1. Pages never allocated hold no numbers and
// are skipped.
int next_pidmap(pid_ns *ns, unsigned int last)
{
	if (last >= (unsigned)PID_MAX_LIMIT)
		return -1;
	unsigned int offset = (last + 1) % BITS_PER_PAGE;
	// Only the first page starts in the middle; offset drops to 0 for the following ones.
	for (pidmap *map = &ns->pidmap[(last + 1) / BITS_PER_PAGE]; map < &ns->pidmap[PIDMAP_ENTRIES];
	     map++, offset = 0) {
		if (!map->page)
			continue;
		offset = (unsigned)find_next_bit(static_cast<unsigned long *>(map->page), BITS_PER_PAGE, offset);
		if (offset < (unsigned)BITS_PER_PAGE)
			return (int)(map - ns->pidmap) * BITS_PER_PAGE + (int)offset;
	}
	return -1;
}

pid *get_pid(pid *p)
{
	if (p)
		atomic_add_return(1, &p->count);
	return p;
}

void put_pid(pid *p)
{
	if (!p)
		return;
	// Read before the count is dropped, since p may be gone afterwards.
	pid_ns *ns = p->numbers[p->level].ns;
	/* The last holder frees without writing the count. */
	if (p->count == 1 || atomic_sub_return(1, &p->count) == 0)
		kmem_cache_free(ns->pid_cachep, p);
}

// Drops the reference alloc_pid set up, after a grace period, so lockless readers that found the
// record in time can still use it.
static void delayed_put_pid(rcu_callback *rhp) { put_pid(container_of(rhp, pid, rcu)); }

void free_pid(pid *p)
{
	{
		guard<irqsave> g;
		for (unsigned i = 0; i <= p->level; i++) {
			upid *u = p->numbers + i;
			pid_ns *ns = u->ns;
			hlist_del(&u->pid_chain);
			/* The reaper of a dying namespace waits for the last other process to go. */
			if (--ns->nr_hashed == 1)
				wake_up_process(ns->child_reaper);
			/* At 0 the namespace's /proc work would run: only the static namespace exists, which never empties. */
		}
	}
	// Numbers go back only after the record has left the hash; otherwise a reused number could
	// find the old record.
	for (unsigned i = 0; i <= p->level; i++)
		free_pidmap(p->numbers + i);
	call_rcu_sched(&p->rcu, delayed_put_pid);
}

pid *alloc_pid(pid_ns *ns)
{
	pid *p = static_cast<pid *>(kmem_cache_alloc(ns->pid_cachep, GFP_KERNEL));
	if (!p)
		return nullptr;
	p->level = ns->level;
	int i;
	pid_ns *tmp = ns;
	// Runs from the namespace's own level up to the root, so the process has a number in each
	// ancestor too.
	for (i = (int)ns->level; i >= 0; i--) {
		int nr = alloc_pidmap(tmp);
		// i stays at the level that failed, and the cleanup starts one above it: a failure at 0 in
		// a level 2 namespace frees the numbers of levels 1 and 2.
		if (nr < 0)
			goto out_free;
		p->numbers[i].nr = nr;
		p->numbers[i].ns = tmp;
		tmp = tmp->parent;
	}
	/* A namespace's process 1 brings the namespace's internal /proc instance. */
	if (p->numbers[ns->level].nr == 1 && pid_ns_prepare_proc(ns))
		goto out_free;
	p->count = 1;
	for (int type = 0; type < PIDTYPE_MAX; ++type)
		p->tasks[type].first = nullptr;
	{
		guard<irqsave> g;
		// Tested under the same guard that disable_pid_allocation uses, so nothing is hashed after
		// the flag is cleared.
		if (!(ns->nr_hashed & PIDNS_HASH_ADDING))
			goto out_unlock;
		for (int l = (int)ns->level; l >= 0; l--) {
			upid *u = p->numbers + l;
			// Hashing makes the record visible to lockless lookups, so its fields are filled in
			// before this.
			hlist_add_head(&u->pid_chain, &pid_hash[pid_hashfn(u->nr, u->ns)]);
			u->ns->nr_hashed++;
		}
		return p;
	out_unlock:;
	}
	// All levels hold a number at this point, so the cleanup must begin at 0.
	i = -1;
out_free:
	while (++i <= (int)ns->level)
		free_pidmap(p->numbers + i);
	kmem_cache_free(ns->pid_cachep, p);
	return nullptr;
}

void disable_pid_allocation(pid_ns *ns)
{
	guard<irqsave> g;
	ns->nr_hashed &= ~PIDNS_HASH_ADDING;
}

// A hit is the numbers entry at the namespace's level. Stepping back that many entries reaches
// numbers[0], and subtracting the field's offset gives the record.
pid *find_pid_ns(int nr, pid_ns *ns)
{
	for (hlist_node *n = rcu_dereference(pid_hash[pid_hashfn(nr, ns)].first); n; n = rcu_dereference(n->next)) {
		upid *u = container_of(n, upid, pid_chain);
		if (u->nr == nr && u->ns == ns)
			return reinterpret_cast<pid *>(reinterpret_cast<char *>(u - ns->level) -
						       __builtin_offsetof(pid, numbers));
	}
	return nullptr;
}

pid *find_vpid(int nr) { return find_pid_ns(nr, task_active_pid_ns(get_current())); }

pid *find_get_pid(int nr)
{
	rcu_read_lock();
	// The reference is taken inside the read section, so the record cannot be freed between being
	// found and being counted.
	pid *p = get_pid(find_vpid(nr));
	rcu_read_unlock();
	return p;
}

task_struct *pid_task(pid *p, pid_type type)
{
	if (!p)
		return nullptr;
	hlist_node *first = rcu_dereference(p->tasks[type].first);
	if (!first)
		return nullptr;
	// The node is part of element type of the task's pids array; going back type elements and then
	// the array's offset yields the task. Only the first task on the list is returned.
	pid_link *link = container_of(first, pid_link, node);
	return reinterpret_cast<task_struct *>(reinterpret_cast<char *>(link - type) -
					       __builtin_offsetof(task_struct, pids));
}

task_struct *get_pid_task(pid *p, pid_type type)
{
	rcu_read_lock();
	task_struct *t = pid_task(p, type);
	if (t)
		get_task_struct(t);
	rcu_read_unlock();
	return t;
}

task_struct *find_task_by_pid_ns(int nr, pid_ns *ns) { return pid_task(find_pid_ns(nr, ns), PIDTYPE_PID); }

task_struct *find_task_by_vpid(int nr) { return find_task_by_pid_ns(nr, task_active_pid_ns(get_current())); }

pid_t pid_vnr(pid *p) { return pid_nr_ns(p, task_active_pid_ns(get_current())); }

pid_t __task_tgid_vnr(task_struct *tsk) { return task_tgid_nr_ns(tsk, task_active_pid_ns(get_current())); }

pid_t __task_pid_nr_ns(task_struct *task, pid_type type, pid_ns *ns)
{
	pid_t nr = 0;
	rcu_read_lock();
	if (!ns)
		ns = task_active_pid_ns(get_current());
	// A task already detached from its own record reports 0. For the other types the record is
	// read from the group leader.
	if (task->pids[PIDTYPE_PID].pid) {
		if (type != PIDTYPE_PID)
			task = task->group_leader;
		nr = pid_nr_ns(task->pids[type].pid, ns);
	}
	rcu_read_unlock();
	return nr;
}

pid *get_task_pid(task_struct *task, pid_type type)
{
	rcu_read_lock();
	if (type != PIDTYPE_PID)
		task = task->group_leader;
	pid *p = get_pid(task->pids[type].pid);
	rcu_read_unlock();
	return p;
}

// Tries nr itself, then each higher number in use. A number taken in the bitmap but not hashed
// finds no record and is passed over.
pid *find_ge_pid(int nr, pid_ns *ns)
{
	do {
		pid *p = find_pid_ns(nr, ns);
		if (p)
			return p;
		nr = next_pidmap(ns, (unsigned)nr);
	} while (nr > 0);
	return nullptr;
}

// Takes no reference: a record with a task on any of its lists is not released by __change_pid.
void attach_pid(task_struct *task, pid_type type, pid *p)
{
	pid_link *link = &task->pids[type];
	link->pid = p;
	hlist_add_head(&link->node, &p->tasks[type]);
}

static void __change_pid(task_struct *task, pid_type type, pid *new_pid)
{
	pid_link *link = &task->pids[type];
	pid *p = link->pid;
	hlist_del(&link->node);
	link->pid = new_pid;
	// The record may serve several types at once, and it is released only when all its lists are
	// empty.
	for (int t = 0; t < PIDTYPE_MAX; ++t)
		if (!hlist_empty(&p->tasks[t]))
			return;
	/* The boot task's children join its static group and session record; it outlives them. */
	if (p != &init_struct_pid)
		free_pid(p);
}

void detach_pid(task_struct *task, pid_type type) { __change_pid(task, type, nullptr); }

void change_pid(task_struct *task, pid_type type, pid *p)
{
	// The old link goes first. If p is also the old record, another link must hold it, or it would
	// be released here.
	__change_pid(task, type, p);
	attach_pid(task, type, p);
}

void transfer_pid(task_struct *old_task, task_struct *new_task, pid_type type)
{
	hlist_node *o = &old_task->pids[type].node, *n = &new_task->pids[type].node;
	new_task->pids[type].pid = old_task->pids[type].pid;
	// The new node takes over the old one's place, so the list is never empty in between and the
	// record is not released. Its own links are set before the predecessor points to it, so a
	// concurrent reader sees a complete node.
	n->next = o->next;
	n->pprev = o->pprev;
	if (n->next)
		n->next->pprev = &n->next;
	*n->pprev = n;
	// Only the back link is spoiled; next is kept, so a reader standing on the old node can still
	// walk on.
	o->pprev = reinterpret_cast<hlist_node **>(0x00200200);
}
