/*
 * Task creation with each of its allocations failing in turn: every
 * failure must give back what the steps before it took. The hosted
 * program links with the object and page allocators wrapped here, so the
 * n-th allocation can be made to fail and the objects still held counted.
 */
#include <qarno/errno.h>
#include <qarno/ipc.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/uaccess.h>
#include "alloc_fault.h"
#include "tests/ktest/slab_poison.h"
#include "fork_fixture.h"

using namespace forkt;

namespace allocfault {

int fail_at;
int fail_run;
int allocations;
int live_objects;
kmem_cache *watched;
int watched_objects;
void (*before_watched)();
void (*before_kmalloc)(size_t);

} // namespace allocfault

using namespace allocfault;

namespace {

bool this_one_fails()
{
	return fail_at && ++allocations >= fail_at && allocations < fail_at + (fail_run ? fail_run : 1);
}

/*
 * Inside kmalloc or kfree, whose wrapper counted the call: the cache call
 * they make is the same object, wrapped too when the allocator's own call
 * is not inlined.
 */
int inside_kmalloc;

} // namespace

extern "C" void *__real__Z16kmem_cache_allocP10kmem_cachej(kmem_cache *c, gfp_t flags);
extern "C" void __real__Z15kmem_cache_freeP10kmem_cachePv(kmem_cache *c, void *p);
extern "C" unsigned long __real__Z16__get_free_pagesjj(gfp_t gfp, unsigned order);

extern "C" void *__wrap__Z16kmem_cache_allocP10kmem_cachej(kmem_cache *c, gfp_t flags)
{
	if (inside_kmalloc)
		return __real__Z16kmem_cache_allocP10kmem_cachej(c, flags);
	if (this_one_fails())
		return nullptr;
	if (c == watched && before_watched)
		before_watched();
	void *p = __real__Z16kmem_cache_allocP10kmem_cachej(c, flags);
	live_objects += p != nullptr;
	watched_objects += p && c == watched;
	return p;
}

extern "C" void __wrap__Z15kmem_cache_freeP10kmem_cachePv(kmem_cache *c, void *p)
{
	if (inside_kmalloc)
		return __real__Z15kmem_cache_freeP10kmem_cachePv(c, p);
	live_objects -= p != nullptr;
	watched_objects -= p && c == watched;
	if (!slabpoison::hold(c, p, __builtin_return_address(0)))
		__real__Z15kmem_cache_freeP10kmem_cachePv(c, p);
}


/* kmalloc of a size not known at compile time picks its cache inside the allocator, unwrapped. */
extern "C" void *__real__Z9__kmallocjj(size_t size, gfp_t flags);
extern "C" void __real__Z5kfreePKv(const void *p);

extern "C" void *__wrap__Z9__kmallocjj(size_t size, gfp_t flags)
{
	if (this_one_fails())
		return nullptr;
	if (before_kmalloc)
		before_kmalloc(size);
	inside_kmalloc++;
	void *p = __real__Z9__kmallocjj(size, flags);
	inside_kmalloc--;
	live_objects += !ZERO_OR_NULL_PTR(p);
	return p;
}

/* kfree gives the object back inside the allocator, past the wrapped kmem_cache_free. */
extern "C" void __wrap__Z5kfreePKv(const void *p)
{
	live_objects -= !ZERO_OR_NULL_PTR(p);
	if (slabpoison::hold(nullptr, p, __builtin_return_address(0)))
		return;
	inside_kmalloc++;
	__real__Z5kfreePKv(p);
	inside_kmalloc--;
}

extern "C" unsigned long __wrap__Z16__get_free_pagesjj(gfp_t gfp, unsigned order)
{
	return this_one_fails() ? 0 : __real__Z16__get_free_pagesjj(gfp, order);
}

namespace {

int never_runs(void *) { return 0; }

} // namespace

KTEST(kernel_fork_faults, each_failed_allocation_unwinds_every_step_before_it)
{
	static const flag_case kinds[] = {
		{ 0, "a process" },
		{ CLONE_SIGHAND, "a process sharing the handlers" },
		{ CLONE_SIGHAND | CLONE_THREAD, "a thread" },
	};
	for (const flag_case &k : kinds) {
		int group_threads = init_signals.nr_threads;
		int n;
		for (n = 1; n < 20; n++) {
			footprint before = footprint::now();
			int objects = live_objects;
			unsigned long forks = total_forks;
			fail_at = n;
			allocations = 0;
			long nr = kernel_thread(never_runs, nullptr, k.flags);
			fail_at = 0;
			if (nr > 0) {
				reap_unrun(find_task_by_pid_ns((int)nr, &init_pid_ns));
				if (k.flags & CLONE_THREAD)
					init_signals.live--; /* its exit would have */
				break;
			}
			printk("case: %s, allocation %d fails\n", k.what, n);
			KT_EXPECT_EQ(nr, (long)-ENOMEM);
			before.expect_back();
			KT_EXPECT_EQ(live_objects, objects);
			KT_EXPECT_EQ(total_forks, forks);
			KT_EXPECT_EQ(init_signals.nr_threads, group_threads);
		}
		/* The record, the stack, the pid, and for a process its own tables: all were tried. */
		KT_EXPECT_GE(n, (k.flags & CLONE_THREAD) ? 4 : 5);
	}
}

/* A creation sharing the semaphore undo list that fails gives its reference back: the exit still undoes. */
KTEST(kernel_fork_faults, a_failed_creation_leaves_the_undo_list_to_its_owner)
{
	unsigned long limit = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	int id = (int)sys_semget(IPC_PRIVATE, 1, 0600);
	KT_ASSERT_GE(id, 0);
	sembuf up = { 0, 3, SEM_UNDO };
	KT_EXPECT_EQ(sys_semop(id, &up, 1), 0);
	int failed = 0;
	for (int n = 1; n < 20; n++) {
		int objects = live_objects;
		fail_at = n;
		allocations = 0;
		long nr = kernel_thread(never_runs, nullptr, CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM);
		fail_at = 0;
		if (nr > 0) {
			/* Never run, so never exited: its share of the list goes with it. */
			task_struct *t = find_task_by_pid_ns((int)nr, &init_pid_ns);
			exit_sem(t);
			reap_unrun(t);
			init_signals.live--;
			break;
		}
		failed++;
		KT_EXPECT_EQ(live_objects, objects);
	}
	KT_EXPECT_GE(failed, 4);
	exit_sem(get_current());
	KT_EXPECT_EQ(sys_semctl(id, 0, GETVAL, 0), 0);
	KT_EXPECT_EQ(sys_semctl(id, 0, IPC_RMID, 0), 0);
	set_addr_limit(limit);
}
