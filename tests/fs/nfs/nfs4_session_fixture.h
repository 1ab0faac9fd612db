/*
 * A version-4 client and mount without a wire: an nfs_client with a
 * session whose fore channel has 16 slots, the mount over it, and RPC
 * tasks that are never executed but may sleep and be woken, so the call
 * framework's prepare and done steps run by hand on them.
 */
#pragma once

#include "fs/nfs/nfs4_fs.h"
#include "net/sunrpc/clnt_internal.h"
#include <net/sunrpc/sched.h>
#include <qarno/bitops.h>
#include <qarno/completion.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace nfs4pt {

inline void no_prepare(rpc_task *, void *) {}
inline const rpc_call_ops ops_with_prepare = { no_prepare, nullptr, nullptr, nullptr };

struct client {
	nfs_client clp = {};
	nfs_server server = {};
	nfs4_session session = {};
	nfs_iostats stats = {};

	explicit client(u32 minor = 1)
	{
		clp.cl_count = 1;
		clp.cl_hostname = const_cast<char *>("srv");
		clp.cl_minorversion = minor;
		clp.cl_mvops = nfs_v4_minor_ops[minor];
		rpc_init_wait_queue(&clp.cl_rpcwaitq, "NFS client");
		server.nfs_client = &clp;
		server.io_stats = &stats;
		INIT_LIST_HEAD(&server.layouts);
		if (minor == 0)
			return;
		clp.cl_session = &session;
		session.clp = &clp;
		nfs4_slot_table *tbl = &session.fc_slot_table;
		tbl->session = &session;
		tbl->max_slotid = NFS4_DEF_SLOT_TABLE_SIZE - 1;
		tbl->highest_used_slotid = NFS4_NO_SLOT;
		tbl->target_highest_slotid = NFS4_DEF_SLOT_TABLE_SIZE - 1;
		tbl->server_highest_slotid = NFS4_DEF_SLOT_TABLE_SIZE - 1;
		rpc_init_priority_wait_queue(&tbl->slot_tbl_waitq, "ForeChannel Slot table");
		init_completion(&tbl->complete);
	}
	~client()
	{
		nfs4_slot *s = session.fc_slot_table.slots;
		while (s) {
			nfs4_slot *next = s->next;
			kfree(s);
			s = next;
		}
	}
	client(const client &) = delete;
	nfs4_slot_table *table() { return &session.fc_slot_table; }
};

/* A task that may sleep on queues; never executed. */
struct task {
	rpc_task t = {};
	explicit task(unsigned short flags = 0)
	{
		t.tk_count = 2;
		t.tk_flags = flags;
		t.tk_ops = &ops_with_prepare;
		__atomic_fetch_or(&t.tk_runstate, 1ul << RPC_TASK_ACTIVE, __ATOMIC_RELAXED);
	}
	~task() { wake(); }
	task(const task &) = delete;
	bool queued() const { return RPC_IS_QUEUED(&t); }
	rpc_wait_queue *queue() const { return t.tk_waitqueue; }
	/* Off whatever queue it sleeps on, as a wake-up would. */
	void wake()
	{
		if (RPC_IS_QUEUED(&t))
			rpc_wake_up_queued_task(t.tk_waitqueue, &t);
		__atomic_fetch_and(&t.tk_runstate, ~(1ul << RPC_TASK_RUNNING), __ATOMIC_RELAXED);
		t.tk_callback = nullptr;
	}
};

} // namespace nfs4pt
