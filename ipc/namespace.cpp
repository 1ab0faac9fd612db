/*
 * The initial IPC namespace, the only one: its limits, the msgmni rule
 * that follows low memory, and the start-up of the kinds.
 */
#include <qarno/init.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/cred.h>
#include "util.h"

constinit ipc_namespace init_ipc_ns = {
	.count = 1,
	.ids = {},
	.sem_ctls = { SEMMSL, SEMMNS, SEMOPM, SEMMNI },
	.used_sems = 0,
	.msg_ctlmax = MSGMAX,
	.msg_ctlmnb = MSGMNB,
	.msg_ctlmni = MSGMNI,
	.msg_bytes = 0,
	.msg_hdrs = 0,
	.auto_msgmni = 0,
	.shm_ctlmax = SHMMAX,
	.shm_ctlall = SHMALL,
	.shm_tot = 0,
	.shm_ctlmni = SHMMNI,
	.shm_rmid_forced = 0,
	.ipcns_nb = {},
	.user_ns = &init_user_ns,
};

constinit int nr_ipc_ns = 1;

static constinit BLOCKING_NOTIFIER_HEAD(ipcns_chain);

/* One queue of default capacity per 32nd of low memory, within 16 .. IPCMNI, shared among the namespaces. */
void recompute_msgmni(ipc_namespace *ns)
{
	unsigned long allowed = (totalram_pages / 32 * PAGE_SIZE) / MSGMNB / (unsigned long)nr_ipc_ns;
	if (allowed < MSGMNI) {
		ns->msg_ctlmni = MSGMNI;
		return;
	}
	unsigned long top = IPCMNI / nr_ipc_ns;
	ns->msg_ctlmni = (int)(allowed < top ? allowed : top);
}

static int ipcns_callback(notifier_block *self, unsigned long action, void *)
{
	ipc_namespace *ns = container_of(self, ipc_namespace, ipcns_nb);
	if (action == IPCNS_MEMCHANGED || action == IPCNS_CREATED || action == IPCNS_REMOVED)
		recompute_msgmni(ns);
	return 0;
}

/* Registration by reg turns the recomputation on. */
static int ipcns_register(ipc_namespace *ns, int (*reg)(blocking_notifier_head *, notifier_block *))
{
	ns->ipcns_nb = { ipcns_callback, nullptr, 0 };
	int err = reg(&ipcns_chain, &ns->ipcns_nb);
	if (!err)
		ns->auto_msgmni = 1;
	return err;
}

int register_ipcns_notifier(ipc_namespace *ns) { return ipcns_register(ns, blocking_notifier_chain_register); }

int cond_register_ipcns_notifier(ipc_namespace *ns)
{
	return ipcns_register(ns, blocking_notifier_chain_cond_register);
}

void unregister_ipcns_notifier(ipc_namespace *ns)
{
	blocking_notifier_chain_unregister(&ipcns_chain, &ns->ipcns_nb);
	ns->auto_msgmni = 0;
}

int ipcns_notify(unsigned long val) { return blocking_notifier_call_chain(&ipcns_chain, val, nullptr); }

/* The shared-memory table, before anything can use it. */
static int __init ipc_ns_init()
{
	ipc_init_ids(&init_ipc_ns.ids[IPC_SHM_IDS]);
	return 0;
}
pure_initcall(ipc_ns_init, 000);

static int __init ipc_init()
{
	sem_init();
	msg_init();
	shm_init();
	register_ipcns_notifier(&init_ipc_ns);
	return 0;
}
device_initcall(ipc_init, 305);
