/* The namespace bundle of the boot task, which every task inherits. */
#include <qarno/ipc.h>
#include <qarno/nsproxy.h>
#include <qarno/pid.h>

constinit nsproxy init_nsproxy = {
	.count = 1,
	.uts_ns = nullptr,
	.ipc_ns = &init_ipc_ns,
	.mnt_ns = nullptr,
	.pid_ns = &init_pid_ns,
	.net_ns = nullptr,
};
