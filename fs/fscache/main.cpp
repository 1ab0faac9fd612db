/*
 * Start-up of the local caching layer: its two workqueues, its settings,
 * the cookie cache and its directories in /proc and sysfs. Also the
 * shared waits and the report of a violated invariant.
 */
#include <qarno/bug.h>
#include <qarno/fscache.h>
#include <qarno/init.h>
#include <qarno/kobject.h>
#include <qarno/moduleparam.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/sysctl.h>
#include <qarno/workqueue.h>

#include "internal.h"

// Brings the layer up in fscache_init, takes it down in fscache_exit, and holds globals that the
// rest of the layer uses. Set-up makes the queues first, then the proc entries, the sysctls, the
// cookie jar and the sysfs directory, and a failure undoes what was already made. The two
// concurrency limits are sized at start-up and can later be changed through sysctl, whose handler
// passes the new value on to the live queue.
unsigned fscache_debug;
kernel_param_named("fscache.debug", fscache_debug, param_ops_uint, 0644);
unsigned fscache_defer_lookup = 1;
kernel_param_named("fscache.defer_lookup", fscache_defer_lookup, param_ops_uint, 0644);
unsigned fscache_defer_create = 1;
kernel_param_named("fscache.defer_create", fscache_defer_create, param_ops_uint, 0644);

int fscache_object_max_active = 4;
int fscache_op_max_active = 2;

workqueue *fscache_object_wq;
workqueue *fscache_op_wq;
wait_queue_head fscache_object_cong_wait;
kmem_cache *fscache_cookie_jar;
kobject *fscache_root;

/* A write applies the new value to the entry's workqueue. */
int fscache_max_active_sysctl(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	// extra1 holds the address of the queue variable, because the static table exists before
	// fscache_init allocates the queue. While that variable is null, a write only stores the
	// number.
	workqueue **wqp = static_cast<workqueue **>(table->extra1);
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (ret == 0 && write && *wqp)
		workqueue_set_max_active(*wqp, *static_cast<int *>(table->data));
	return ret;
}

static ctl_table fscache_sysctls[] = {
	{ .procname = "object_max_active",
	  .data = &fscache_object_max_active,
	  .maxlen = sizeof(int),
	  .mode = 0644,
	  .proc_handler = fscache_max_active_sysctl,
	  .extra1 = &fscache_object_wq },
	{ .procname = "operation_max_active",
	  .data = &fscache_op_max_active,
	  .maxlen = sizeof(int),
	  .mode = 0644,
	  .proc_handler = fscache_max_active_sysctl,
	  .extra1 = &fscache_op_wq },
	{},
};
static ctl_table_header *fscache_sysctl_header;

static int clamp_active(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int fscache_init()
{
	// The initial 4 serves as the lower bound: one processor gives 4 active object items and 4 / 2
	// = 2 operations, sixteen give 16 and 8, unless WQ_MAX_ACTIVE is lower.
	fscache_object_max_active = clamp_active(nr_cpu_ids, fscache_object_max_active, WQ_MAX_ACTIVE);
	fscache_object_wq = alloc_workqueue("fscache_object", WQ_UNBOUND, fscache_object_max_active);
	if (!fscache_object_wq)
		goto error_object_wq;
	fscache_op_max_active = clamp_active(fscache_object_max_active / 2, fscache_op_max_active, WQ_MAX_ACTIVE);
	fscache_op_wq = alloc_workqueue("fscache_operation", WQ_UNBOUND, fscache_op_max_active);
	if (!fscache_op_wq)
		goto error_op_wq;
	init_waitqueue_head(&fscache_object_cong_wait);
	if (fscache_proc_init() < 0)
		goto error_proc;
	fscache_sysctl_header = register_sysctl("fscache", fscache_sysctls);
	if (!fscache_sysctl_header)
		goto error_sysctl;
	fscache_cookie_jar = kmem_cache_create("fscache_cookie_jar", sizeof(fscache_cookie), 0, 0,
					       fscache_cookie_init_once);
	if (!fscache_cookie_jar) {
		pr_notice("FS-Cache: Failed to allocate a cookie jar\n");
		goto error_cookie_jar;
	}
	fscache_root = kobject_create_and_add("fscache", kernel_kobj);
	if (!fscache_root)
		goto error_kobj;
	pr_notice("FS-Cache: Loaded\n");
	return 0;

// Each label falls through to those below it, so teardown runs in reverse order of set-up; a new
// step needs its label at the matching place.
error_kobj:
	kmem_cache_destroy(fscache_cookie_jar);
	fscache_cookie_jar = nullptr;
error_cookie_jar:
	unregister_sysctl_table(fscache_sysctl_header);
	fscache_sysctl_header = nullptr;
error_sysctl:
	fscache_proc_cleanup();
error_proc:
	destroy_workqueue(fscache_op_wq);
	fscache_op_wq = nullptr;
error_op_wq:
	destroy_workqueue(fscache_object_wq);
	fscache_object_wq = nullptr;
error_object_wq:
	return -ENOMEM;
}
fs_initcall(fscache_init, 005);

void fscache_exit()
{
	kobject_put(fscache_root);
	kmem_cache_destroy(fscache_cookie_jar);
	// The sysctls go before the queues, as a write to them reaches the queues through extra1.
	unregister_sysctl_table(fscache_sysctl_header);
	fscache_proc_cleanup();
	destroy_workqueue(fscache_op_wq);
	destroy_workqueue(fscache_object_wq);
	pr_notice("FS-Cache: Unloaded\n");
}

int fscache_wait_bit(void *)
{
	// Returning 0 tells the bit wait to test the bit again and sleep on while it is set.
	schedule();
	return 0;
}

/*
 * Reports a pending signal: with a plain 0 an interruptible wait whose
 * task has a signal pending would return from schedule at once, for ever.
 */
int fscache_wait_bit_interruptible(void *)
{
	schedule();
	return signal_pending(current) ? -ERESTARTSYS : 0;
}

void fscache_clear_cookie_flag(fscache_cookie *cookie, unsigned bit)
{
	// Waiters are woken only by the call that really cleared the bit, so clearing it again, as
	// fscache_object_available may do, costs no wake-up.
	if (test_and_clear_bit(bit, &cookie->flags))
		wake_up_bit(&cookie->flags, bit);
}

void fscache_assert_failed()
{
	pr_err("\n");
	pr_err("FS-Cache: Assertion failed\n");
	BUG();
}

void fscache_assert_cmp_failed(unsigned long x, const char *op, unsigned long y)
{
	pr_err("\n");
	pr_err("FS-Cache: Assertion failed\n");
	// The operands are shown as unsigned hexadecimal: a 64-bit -1 appears as ffffffffffffffff.
	pr_err("%lx %s %lx is false\n", x, op, y);
	BUG();
}
