/*
 * What the host table and the status-monitor client use of the lock
 * manager's other files until those land: the settings and the
 * per-namespace slot of the service, the server's resource walks and the
 * client's reclaim.
 */
#include <qarno/jiffies.h>
#include <qarno/lockd.h>

__attribute__((weak)) int lockd_net_id;
__attribute__((weak)) unsigned long nlmsvc_timeout = 10 * HZ;
__attribute__((weak)) int nsm_use_hostnames;
__attribute__((weak)) int nsm_local_state;

__attribute__((weak)) void nlmsvc_mark_resources(::net *) {}
__attribute__((weak)) void nlmsvc_free_host_resources(nlm_host *) {}
__attribute__((weak)) void nlmclnt_recovery(nlm_host *) {}
