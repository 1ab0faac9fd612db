/*
 * Weak stand-ins for the task scheduler's wait queues and the statistics
 * until their branch is merged: queues only keep their sleepers (no
 * timers, no execution), enough for the transports' bookkeeping.
 */
#include <net/sunrpc/sched.h>
#include <net/sunrpc/stats.h>
#include <qarno/compiler.h>
#include <qarno/list.h>

__attribute__((weak)) workqueue *rpciod_workqueue;

__attribute__((weak)) void rpc_init_wait_queue(rpc_wait_queue *queue, const char *)
{
	for (auto &l : queue->tasks)
		INIT_LIST_HEAD(&l);
	queue->maxpriority = 0;
	queue->qlen = 0;
}

__attribute__((weak)) void rpc_init_priority_wait_queue(rpc_wait_queue *queue, const char *name)
{
	rpc_init_wait_queue(queue, name);
	queue->maxpriority = RPC_NR_PRIORITY - 1;
}

__attribute__((weak)) void rpc_destroy_wait_queue(rpc_wait_queue *) {}

__attribute__((weak)) void rpc_sleep_on_priority(rpc_wait_queue *queue, rpc_task *task, rpc_action action,
						 int priority)
{
	int level = queue->maxpriority ? priority - RPC_PRIORITY_LOW : 0;
	task->tk_callback = action;
	task->tk_waitqueue = queue;
	list_add_tail(&task->u.tk_wait.list, &queue->tasks[level]);
	queue->qlen++;
	__atomic_fetch_or(&task->tk_runstate, 1ul << RPC_TASK_QUEUED, __ATOMIC_RELAXED);
}

__attribute__((weak)) void rpc_sleep_on(rpc_wait_queue *queue, rpc_task *task, rpc_action action)
{
	rpc_sleep_on_priority(queue, task, action, task->tk_priority - 1);
}

__attribute__((weak)) void rpc_wake_up_queued_task(rpc_wait_queue *queue, rpc_task *task)
{
	if (task->tk_waitqueue != queue || !RPC_IS_QUEUED(task))
		return;
	list_del(&task->u.tk_wait.list);
	queue->qlen--;
	task->tk_waitqueue = nullptr;
	__atomic_fetch_and(&task->tk_runstate, ~(1ul << RPC_TASK_QUEUED), __ATOMIC_RELAXED);
	if (rpc_action cb = task->tk_callback) {
		task->tk_callback = nullptr;
		cb(task);
	}
}

__attribute__((weak)) rpc_task *rpc_wake_up_first(rpc_wait_queue *queue, rpc_wake_filter filter, void *data)
{
	for (int level = RPC_NR_PRIORITY - 1; level >= 0; level--) {
		if (list_empty(&queue->tasks[level]))
			continue;
		rpc_task *task = list_first_entry(&queue->tasks[level], rpc_task, u.tk_wait.list);
		if (!filter || filter(task, data)) {
			rpc_wake_up_queued_task(queue, task);
			return task;
		}
		return nullptr;
	}
	return nullptr;
}

__attribute__((weak)) rpc_task *rpc_wake_up_next(rpc_wait_queue *queue)
{
	return rpc_wake_up_first(queue, nullptr, nullptr);
}

__attribute__((weak)) void rpc_wake_up_status(rpc_wait_queue *queue, int status)
{
	for (auto &l : queue->tasks)
		while (!list_empty(&l)) {
			rpc_task *task = list_first_entry(&l, rpc_task, u.tk_wait.list);
			task->tk_status = status;
			rpc_wake_up_queued_task(queue, task);
		}
}

__attribute__((weak)) void rpc_wake_up(rpc_wait_queue *queue)
{
	for (auto &l : queue->tasks)
		while (!list_empty(&l))
			rpc_wake_up_queued_task(queue, list_first_entry(&l, rpc_task, u.tk_wait.list));
}

__attribute__((weak)) void rpc_count_iostats(const rpc_task *, rpc_iostats *) {}

#include <net/sunrpc/netns.h>
#include <net/sunrpc/xdr.h>
#include <qarno/errno.h>

__attribute__((weak)) rpc_task *rpc_new_task(const rpc_task_setup_record *)
{
	return static_cast<rpc_task *>(ERR_PTR(-ENOMEM));
}
__attribute__((weak)) void rpc_execute(rpc_task *) {}
__attribute__((weak)) void rpc_put_task(rpc_task *) {}
__attribute__((weak)) void rpc_exit_task(rpc_task *task) { task->tk_action = nullptr; }
__attribute__((weak)) void rpc_exit(rpc_task *task, int status)
{
	task->tk_status = status;
	task->tk_action = rpc_exit_task;
}
__attribute__((weak)) void *rpc_malloc(rpc_task *, size_t) { return nullptr; }
__attribute__((weak)) void rpc_free(void *) {}
__attribute__((weak)) __be32 *xdr_inline_decode(xdr_stream *, size_t) { return nullptr; }
__attribute__((weak)) __be32 *xdr_reserve_space(xdr_stream *, size_t) { return nullptr; }
__attribute__((weak)) __be32 *xdr_encode_opaque(__be32 *p, const void *, unsigned int) { return p; }
__attribute__((weak)) sunrpc_net *sunrpc_net_of(const net *)
{
	static sunrpc_net none;
	return &none;
}
