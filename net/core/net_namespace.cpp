/*
 * The network namespace: init_net alone, the registry of per-namespace
 * operations with their generic data slots, and the namespace lookups.
 */
#include <qarno/cred.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/idr.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/nsproxy.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/rtnetlink.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <net/net_namespace.h>

// Gives each registered subsystem private data in the one namespace. Registration draws an id from
// an IDA, ops_init allocates zeroed data, stores it at slot id - 1 of init_net.gen and then runs
// the init callback. Unregistering runs the exit callbacks, frees the data and returns the id
// after a grace period. Both paths hold net_mutex throughout, so ids and slots change for one
// registration at a time. net_ns_init must run before a record with data is registered, because
// slot assignment reads the array it installs.
constinit net init_net = { .passive = 1, .count = 1 };
constinit list_head net_namespace_list = LIST_HEAD_INIT(net_namespace_list);
constinit DEFINE_MUTEX(net_mutex);

static constinit DEFINE_IDA(net_generic_ids);
// Slots in a newly allocated array, raised to the highest id handed out.
static constinit unsigned max_gen_ptrs = 4;

static struct net_generic *net_alloc_generic()
{
	size_t sz = sizeof(struct net_generic) + max_gen_ptrs * sizeof(void *);
	struct net_generic *ng = static_cast<struct net_generic *>(kmalloc(sz, GFP_KERNEL | __GFP_ZERO));
	if (ng)
		ng->len = max_gen_ptrs;
	return ng;
}

// Runs once the grace period started in net_assign_generic is over, when no sched-RCU reader can
// still be using the replaced array.
static void free_generic_rcu(rcu_callback *head) { kfree(container_of(head, struct net_generic, rcu)); }

/* Slot id of ns gets data, the array growing by a copy when the id is past its end. */
static int net_assign_generic(net *ns, int id, void *data)
{
	BUG_ON(!mutex_is_locked(&net_mutex));
	// Ids count from 1 and slots from 0, so id 0 would index before the array.
	BUG_ON(id == 0);
	struct net_generic *old = ns->gen;
	// With len 4, id 4 fits in ptr[3]; id 5 needs a new array of five, into which the four old
	// pointers are copied before ptr[4] is set.
	if ((unsigned)id > old->len) {
		struct net_generic *ng = static_cast<struct net_generic *>(
			kmalloc(sizeof(struct net_generic) + id * sizeof(void *), GFP_KERNEL | __GFP_ZERO));
		if (!ng)
			return -ENOMEM;
		ng->len = id;
		memcpy(&ng->ptr, &old->ptr, old->len * sizeof(void *));
		// Published only after the copy, so a reader finds the earlier entries in whichever array
		// it sees. The old array has to outlive such readers, hence the deferred free.
		rcu_assign_pointer(ns->gen, ng);
		call_rcu_sched(&old->rcu, free_generic_rcu);
	}
	ns->gen->ptr[id - 1] = data;
	return 0;
}

// The slot is filled before the init callback runs, so the callback can already look up its data
// by id. A record lacking an id or a size gets no data, only the callback.
static int ops_init(const pernet_operations *ops, net *ns)
{
	void *data = nullptr;
	if (ops->id && ops->size) {
		data = kmalloc(ops->size, GFP_KERNEL | __GFP_ZERO);
		if (!data)
			return -ENOMEM;
		int err = net_assign_generic(ns, *ops->id, data);
		if (err) {
			kfree(data);
			return err;
		}
	}
	int err = ops->init ? ops->init(ns) : 0;
	if (err) {
		if (data) {
			// Cleared before the free, so the slot never points at released memory.
			ns->gen->ptr[*ops->id - 1] = nullptr;
			kfree(data);
		}
		return err;
	}
	return 0;
}

static void ops_free(const pernet_operations *ops, net *ns)
{
	if (ops->id && ops->size) {
		int id = *ops->id;
		// An empty slot here means the record was never set up or was already freed; both are
		// caller errors.
		BUG_ON((unsigned)id > ns->gen->len || !ns->gen->ptr[id - 1]);
		kfree(ns->gen->ptr[id - 1]);
		ns->gen->ptr[id - 1] = nullptr;
	}
}

static void ops_exit(const pernet_operations *ops, net *ns)
{
	if (ops->exit)
		ops->exit(ns);
	if (ops->exit_batch) {
		// exit_batch expects a list of namespaces, so the single one goes on a list on the stack
		// and must come off before that list goes out of scope.
		LIST_HEAD(net_exit_list);
		list_add(&ns->exit_list, &net_exit_list);
		ops->exit_batch(&net_exit_list);
		list_del(&ns->exit_list);
	}
}

static int register_pernet_operations(pernet_operations *ops)
{
	mutex_lock(&net_mutex);
	int err = 0;
	if (ops->id) {
		// -EAGAIN means the IDA has no preallocated memory left: refill it and try again. Other
		// results end the loop.
		for (;;) {
			err = ida_get_new_above(&net_generic_ids, 1, ops->id);
			if (err != -EAGAIN)
				break;
			if (!ida_pre_get(&net_generic_ids, GFP_KERNEL)) {
				err = -ENOMEM;
				break;
			}
		}
		if (err) {
			mutex_unlock(&net_mutex);
			return err;
		}
		if ((unsigned)*ops->id > max_gen_ptrs)
			max_gen_ptrs = *ops->id;
	}
	err = ops_init(ops, &init_net);
	if (err) {
		// A grace period passes before the id can be reused, so no sched-RCU section that began
		// with the old id is still running when a new owner gets it.
		synchronize_sched();
		if (ops->id)
			ida_remove(&net_generic_ids, *ops->id);
	}
	mutex_unlock(&net_mutex);
	return err;
}

static void unregister_pernet_operations(pernet_operations *ops)
{
	mutex_lock(&net_mutex);
	ops_exit(ops, &init_net);
	ops_free(ops, &init_net);
	synchronize_sched();
	if (ops->id)
		ida_remove(&net_generic_ids, *ops->id);
	mutex_unlock(&net_mutex);
}

/* With one namespace, subsystem and device records are run alike. */
int register_pernet_subsys(pernet_operations *ops) { return register_pernet_operations(ops); }
void unregister_pernet_subsys(pernet_operations *ops) { unregister_pernet_operations(ops); }
int register_pernet_device(pernet_operations *ops) { return register_pernet_operations(ops); }
void unregister_pernet_device(pernet_operations *ops) { unregister_pernet_operations(ops); }

net *get_net_ns_by_pid(int pid)
{
	net *ns = ERR_PTR<net>(-ESRCH);
	rcu_read_lock();
	task_struct *tsk = find_task_by_vpid(pid);
	// A missing task and one without an nsproxy both give -ESRCH. The reference is taken inside
	// the RCU section, while the task cannot vanish, and the caller must drop it.
	if (tsk && tsk->nsproxy)
		ns = get_net(tsk->nsproxy->net_ns);
	rcu_read_unlock();
	return ns;
}

net *get_net_ns_by_fd(int) { return ERR_PTR<net>(-EINVAL); }

static int net_ns_net_init(net *ns) { return proc_alloc_inum(&ns->proc_inum); }

static void net_ns_net_exit(net *ns) { proc_free_inum(ns->proc_inum); }

static constinit pernet_operations net_ns_ops = {
	.list = {},
	.init = net_ns_net_init,
	.exit = net_ns_net_exit,
};

int net_ns_init()
{
	struct net_generic *ng = net_alloc_generic();
	if (!ng)
		panic("Could not allocate generic netns");
	rcu_assign_pointer(init_net.gen, ng);
	mutex_lock(&net_mutex);
	init_net.passive = 1;
	init_net.count = 1;
	init_net.dev_base_seq = 1;
	init_net.user_ns = &init_user_ns;
	rtnl_lock();
	list_add_tail(&init_net.list, &net_namespace_list);
	rtnl_unlock();
	mutex_unlock(&net_mutex);
	// Registration takes net_mutex itself, so it has to wait until the mutex is released above.
	register_pernet_subsys(&net_ns_ops);
	return 0;
}
pure_initcall(net_ns_init, 002);
