/* The version-4 entries of fs.nfs: the callback port and the identity-mapping cache lifetime. */
#include <qarno/errno.h>
#include <qarno/sysctl.h>

#include "nfs4_fs.h"

namespace {
ctl_table_header *nfs4_callback_sysctl_table;

int nfs_set_port_min = 0;
int nfs_set_port_max = 65535;

/*
 * The port variable is 16 bits wide (it is also the module parameter):
 * read and write it through an int, so that a write stores 2 bytes only.
 */
int nfs4_proc_doport(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	unsigned short *port = static_cast<unsigned short *>(table->data);
	int value = *port;
	ctl_table t = *table;
	t.data = &value;
	t.maxlen = sizeof(value);
	int ret = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (write && ret == 0)
		*port = static_cast<unsigned short>(value);
	return ret;
}

ctl_table nfs4_cb_sysctls[] = {
	{
		.procname = "nfs_callback_tcpport",
		.data = &nfs_callback_set_tcpport,
		.maxlen = sizeof(int),
		.mode = 0644,
		.child = nullptr,
		.proc_handler = nfs4_proc_doport,
		.poll = nullptr,
		.extra1 = &nfs_set_port_min,
		.extra2 = &nfs_set_port_max,
	},
	{
		.procname = "idmap_cache_timeout",
		.data = &nfs_idmap_cache_timeout,
		.maxlen = sizeof(int),
		.mode = 0644,
		.child = nullptr,
		.proc_handler = proc_dointvec,
		.poll = nullptr,
		.extra1 = nullptr,
		.extra2 = nullptr,
	},
	{},
};
ctl_table nfs4_cb_sysctl_dir[] = {
	{.procname = "nfs", .data = nullptr, .maxlen = 0, .mode = 0555, .child = nfs4_cb_sysctls},
	{},
};
ctl_table nfs4_cb_sysctl_root[] = {
	{.procname = "fs", .data = nullptr, .maxlen = 0, .mode = 0555, .child = nfs4_cb_sysctl_dir},
	{},
};
} // namespace

int nfs4_register_sysctl()
{
	nfs4_callback_sysctl_table = register_sysctl_table(nfs4_cb_sysctl_root);
	return nfs4_callback_sysctl_table ? 0 : -ENOMEM;
}

void nfs4_unregister_sysctl()
{
	unregister_sysctl_table(nfs4_callback_sysctl_table);
	nfs4_callback_sysctl_table = nullptr;
}
