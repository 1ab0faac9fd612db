/*
 * The IPC limits under /proc/sys/kernel. Only the initial namespace
 * exists, so the entries point at its fields.
 */
#include <qarno/init.h>
#include <qarno/sysctl.h>
#include "util.h"

static constinit int zero = 0;
static constinit int one = 1;

/* A write that consumed everything it was given and succeeded; an empty one stored nothing. */
static bool complete_write(int write, int rc, size_t before, size_t *lenp)
{
	return write && !rc && before && before == *lenp;
}

/* Setting msgmni by hand ends its recomputation. */
static int proc_ipc_callback_dointvec(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	size_t before = *lenp;
	int rc = proc_dointvec(table, write, buffer, lenp, ppos);
	if (complete_write(write, rc, before, lenp))
		unregister_ipcns_notifier(current_ipc_ns());
	return rc;
}

static int proc_ipcauto_dointvec_minmax(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	ipc_namespace *ns = current_ipc_ns();
	int old = ns->auto_msgmni;
	size_t before = *lenp;
	int rc = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!complete_write(write, rc, before, lenp) || ns->auto_msgmni == old)
		return rc;
	if (ns->auto_msgmni) {
		recompute_msgmni(ns);
		cond_register_ipcns_notifier(ns);
	} else {
		unregister_ipcns_notifier(ns);
	}
	return rc;
}

/* A write that leaves forced removal on destroys the orphaned segments. */
static int proc_ipc_dointvec_minmax_orphans(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int err = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (err < 0)
		return err;
	if (write && init_ipc_ns.shm_rmid_forced)
		shm_destroy_orphaned(&init_ipc_ns);
	return err;
}

static constexpr ctl_table ipc_entry(const char *name, void *data, int maxlen, proc_handler_fn *handler,
				     void *extra1 = nullptr, void *extra2 = nullptr)
{
	return { name, data, maxlen, 0644, nullptr, handler, nullptr, extra1, extra2 };
}

static constinit ctl_table ipc_kern_table[] = {
	ipc_entry("shmmax", &init_ipc_ns.shm_ctlmax, sizeof(unsigned long), proc_doulongvec_minmax),
	ipc_entry("shmall", &init_ipc_ns.shm_ctlall, sizeof(unsigned long), proc_doulongvec_minmax),
	ipc_entry("shmmni", &init_ipc_ns.shm_ctlmni, sizeof(int), proc_dointvec),
	ipc_entry("shm_rmid_forced", &init_ipc_ns.shm_rmid_forced, sizeof(int), proc_ipc_dointvec_minmax_orphans,
		  &zero, &one),
	ipc_entry("msgmax", &init_ipc_ns.msg_ctlmax, sizeof(int), proc_dointvec),
	ipc_entry("msgmni", &init_ipc_ns.msg_ctlmni, sizeof(int), proc_ipc_callback_dointvec),
	ipc_entry("msgmnb", &init_ipc_ns.msg_ctlmnb, sizeof(int), proc_dointvec),
	ipc_entry("sem", &init_ipc_ns.sem_ctls, 4 * sizeof(int), proc_dointvec),
	ipc_entry("auto_msgmni", &init_ipc_ns.auto_msgmni, sizeof(int), proc_ipcauto_dointvec_minmax, &zero, &one),
	{},
};

/* The kernel directory's IPC entries: for the tests, which call the handlers directly. */
ctl_table *ipc_sysctl_table() { return ipc_kern_table; }

static int __init ipc_sysctl_init()
{
	register_sysctl("kernel", ipc_kern_table);
	return 0;
}
device_initcall(ipc_sysctl_init, 310);
