/* System-core operations: callbacks run after the devices at restart, halt and power-off. */
#include <qarno/init.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/syscore_ops.h>

namespace {

// Callbacks in registration order; both the links and the walk in syscore_shutdown are guarded by
// syscore_ops_lock.
constinit LIST_HEAD(syscore_ops_list);
constinit DEFINE_MUTEX(syscore_ops_lock);

} // namespace

void register_syscore_ops(syscore_ops *ops)
{
	mutex_lock(&syscore_ops_lock);
	list_add_tail(&ops->node, &syscore_ops_list);
	mutex_unlock(&syscore_ops_lock);
}

void unregister_syscore_ops(syscore_ops *ops)
{
	mutex_lock(&syscore_ops_lock);
	list_del(&ops->node);
	mutex_unlock(&syscore_ops_lock);
}

// Walks backwards, so what registered last is shut down first. The callbacks run with the mutex
// held: one that registers or unregisters operations would deadlock.
void syscore_shutdown()
{
	mutex_lock(&syscore_ops_lock);
	syscore_ops *ops;
	list_for_each_entry_reverse(ops, &syscore_ops_list, node)
		if (ops->shutdown) {
			if (initcall_debug)
				printk(KERN_INFO "PM: Calling %pF\n", reinterpret_cast<void *>(ops->shutdown));
			ops->shutdown();
		}
	mutex_unlock(&syscore_ops_lock);
}
