/*
 * Asynchronous function calls (include/qarno/async.h). Entries join the
 * pending lists in cookie order and leave them when they finish, so the
 * first entry of a list holds the lowest cookie still in progress: once
 * that is at least c, every entry below c has finished.
 */
#include <qarno/async.h>
#include <qarno/bug.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktime.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/start_kernel.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>
#include <asm/atomic.h>

namespace {

// Runs functions on the unbound workqueue and lets callers wait for them by cookie, a number that
// grows with each call. __async_schedule numbers an entry, links it into its domain's list and,
// for a registered domain, the global list, then queues it. async_run_entry_fn calls the function,
// unlinks and frees the entry and wakes the waiters, which compare the lowest pending cookie with
// their own. The lists and the cookie counter are touched only with interrupts masked.
constexpr int MAX_WORK = 32768;
constexpr async_cookie_t ASYNC_COOKIE_MAX = ~0ull; /* everything */

struct async_entry {
	list_head domain_list; /* [Q] */
	list_head global_list; /* [Q] registered domains only */
	work_item work;
	async_cookie_t cookie;
	async_func_t func;
	void *data;
	async_domain *domain;
};

constinit async_cookie_t next_cookie = 1;                                   /* [Q] */
constinit list_head async_global_pending = LIST_HEAD_INIT(async_global_pending); /* [Q] */
constinit ASYNC_DOMAIN(async_dfl_domain);
constinit int entry_count; /* queued or running */
constinit DECLARE_WAIT_QUEUE_HEAD(async_done);

bool debugging() { return initcall_debug && system_state == SYSTEM_BOOTING; }

async_cookie_t take_cookie()
{
	guard<irqsave> g;
	return next_cookie++;
}

// A null domain selects the global list. An empty list gives the maximum cookie, which satisfies
// every waiter.
async_cookie_t lowest_in_progress(async_domain *domain)
{
	guard<irqsave> g;
	if (domain) {
		if (!list_empty(&domain->pending))
			return list_first_entry(&domain->pending, async_entry, domain_list)->cookie;
	} else if (!list_empty(&async_global_pending)) {
		return list_first_entry(&async_global_pending, async_entry, global_list)->cookie;
	}
	return ASYNC_COOKIE_MAX;
}

/* Elapsed "usecs" of the debug reports: nanoseconds shifted, 1024 to the unit. */
long long usecs_since(ktime_t start) { return (unsigned long long)ktime_to_ns(ktime_sub(ktime_get(), start)) >> 10; }

void async_run_entry_fn(work_item *work)
{
	async_entry *entry = container_of(work, async_entry, work);
	// Sampled once, so the closing report appears only if calltime was set, even when start-up
	// ends while the function runs.
	bool debug = debugging();
	ktime_t calltime = 0;
	if (debug) {
		printk(KERN_DEBUG "calling  %lli_%pF @ %i\n", (long long)entry->cookie, (void *)entry->func,
		       task_pid_nr(get_current()));
		calltime = ktime_get();
	}
	entry->func(entry->data, entry->cookie);
	if (debug)
		printk(KERN_DEBUG "initcall %lli_%pF returned 0 after %lld usecs\n", (long long)entry->cookie,
		       (void *)entry->func, usecs_since(calltime));
	{
		// The entry stays listed until its function has returned, and is unlinked before the
		// wake-up so that woken waiters no longer see its cookie.
		guard<irqsave> g;
		list_del_init(&entry->domain_list);
		list_del_init(&entry->global_list);
		kfree(entry);
		atomic_sub_return(1, &entry_count);
	}
	wake_up_all(&async_done);
}

async_cookie_t __async_schedule(async_func_t func, void *data, async_domain *domain)
{
	auto *entry = static_cast<async_entry *>(kmalloc(sizeof(async_entry), GFP_ATOMIC | __GFP_ZERO));
	// Without memory, or with more than 32768 entries outstanding, the function runs right here,
	// before the call returns. Callers must therefore not hold a lock that the function takes. The
	// allocation is atomic so that it does not sleep.
	if (!entry || __atomic_load_n(&entry_count, __ATOMIC_RELAXED) > MAX_WORK) {
		kfree(entry);
		async_cookie_t cookie = take_cookie();
		func(data, cookie);
		return cookie;
	}
	INIT_LIST_HEAD(&entry->domain_list);
	// An entry of an unregistered domain never joins the global list; pointing the link at itself
	// lets async_run_entry_fn unlink it without a test.
	INIT_LIST_HEAD(&entry->global_list);
	INIT_WORK(&entry->work, async_run_entry_fn);
	entry->func = func;
	entry->data = data;
	entry->domain = domain;
	// Kept outside the entry, since the worker may have freed that by the time this function
	// returns.
	async_cookie_t cookie;
	{
		guard<irqsave> g;
		// Numbering and appending share one masked section; an interrupt that scheduled between
		// them could put a higher cookie ahead of a lower one.
		cookie = entry->cookie = next_cookie++;
		list_add_tail(&entry->domain_list, &domain->pending);
		if (domain->registered)
			list_add_tail(&entry->global_list, &async_global_pending);
		atomic_add_return(1, &entry_count);
	}
	get_current()->flags |= PF_USED_ASYNC;
	queue_work(system_unbound_wq, &entry->work);
	return cookie;
}

} // namespace

async_cookie_t async_schedule(async_func_t func, void *data) { return __async_schedule(func, data, &async_dfl_domain); }

async_cookie_t async_schedule_domain(async_func_t func, void *data, async_domain *domain)
{
	return __async_schedule(func, data, domain);
}

// Waits for entries below the cookie, not for the cookie itself: with 5 and 7 pending, waiting for
// 6 ends once 5 has finished.
void async_synchronize_cookie_domain(async_cookie_t cookie, async_domain *domain)
{
	bool debug = debugging();
	ktime_t starttime = 0;
	if (debug) {
		printk(KERN_DEBUG "async_waiting @ %i\n", task_pid_nr(get_current()));
		starttime = ktime_get();
	}
	DEFINE_WAIT(wait);
	for (;;) {
		// Joining the wait queue before the test means a wake-up arriving between test and
		// schedule is not lost.
		prepare_to_wait(&async_done, &wait, TASK_UNINTERRUPTIBLE);
		if (lowest_in_progress(domain) >= cookie)
			break;
		schedule();
	}
	finish_wait(&async_done, &wait);
	if (debug)
		printk(KERN_DEBUG "async_continuing @ %i after %lli usec\n", task_pid_nr(get_current()),
		       usecs_since(starttime));
}

void async_synchronize_cookie(async_cookie_t cookie) { async_synchronize_cookie_domain(cookie, &async_dfl_domain); }

// The null domain means the global list, so work in unregistered domains is not waited for.
void async_synchronize_full() { async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, nullptr); }

void async_synchronize_full_domain(async_domain *domain) { async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, domain); }

// Expects a registered domain with nothing pending and warns otherwise. Either way the mark is
// cleared, so later entries stay off the global list.
void async_unregister_domain(async_domain *domain)
{
	bool misused;
	{
		guard<irqsave> g;
		misused = !domain->registered || !list_empty(&domain->pending);
		domain->registered = 0;
	}
	if (misused)
		warn_slowpath_null(WARN_SITE("kernel/async"), 259);
}

// Tests the work item being run, so a function that __async_schedule called directly counts only
// if its caller was already async.
bool current_is_async() { return current_work_func() == async_run_entry_fn; }
