/* The fs.nfs sysctl directory. */
#include <qarno/errno.h>
#include <qarno/sysctl.h>

#include "internal.h"

namespace {
// Publishes the mount-point timeout and the congestion limit under fs/nfs. The root table leads
// through .child to the directory and on to the two values, an empty entry ending each level.
// Registering keeps the header that unregistering hands back.
ctl_table_header *nfs_callback_sysctl_table;

// proc_dointvec_jiffies shows seconds while the variable holds jiffies; the congestion limit is a
// plain integer in kilobytes.
ctl_table nfs_cb_sysctls[] = {
	{
		.procname = "nfs_mountpoint_timeout",
		.data = &nfs_mountpoint_expiry_timeout,
		.maxlen = sizeof(nfs_mountpoint_expiry_timeout),
		.mode = 0644,
		.child = nullptr,
		.proc_handler = proc_dointvec_jiffies,
	},
	{
		.procname = "nfs_congestion_kb",
		.data = &nfs_congestion_kb,
		.maxlen = sizeof(nfs_congestion_kb),
		.mode = 0644,
		.child = nullptr,
		.proc_handler = proc_dointvec,
	},
	{},
};
ctl_table nfs_cb_sysctl_dir[] = {
	{.procname = "nfs", .data = nullptr, .maxlen = 0, .mode = 0555, .child = nfs_cb_sysctls},
	{},
};
ctl_table nfs_cb_sysctl_root[] = {
	{.procname = "fs", .data = nullptr, .maxlen = 0, .mode = 0555, .child = nfs_cb_sysctl_dir},
	{},
};
} // namespace

int nfs_register_sysctl()
{
	nfs_callback_sysctl_table = register_sysctl_table(nfs_cb_sysctl_root);
	return nfs_callback_sysctl_table ? 0 : -ENOMEM;
}

void nfs_unregister_sysctl()
{
	unregister_sysctl_table(nfs_callback_sysctl_table);
	nfs_callback_sysctl_table = nullptr;
}
