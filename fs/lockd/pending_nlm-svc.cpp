/*
 * What the service and its procedures call of the host table, the status
 * monitor and the client, until those files are merged.
 */
#include <qarno/lockd.h>

__weak nlm_host *nlmsvc_lookup_host(const svc_rqst *, const char *, size_t) { return nullptr; }
__weak void nlmsvc_release_host(nlm_host *) {}
__weak int nsm_monitor(const nlm_host *) { return -1; }
__weak void nlm_host_rebooted(const nlm_reboot *) {}
__weak void nlm_shutdown_hosts_net(::net *) {}
__weak void nlm_shutdown_hosts() {}
__weak __be32 nlmclnt_grant(const sockaddr *, const nlm_lock *) { return nlm_lck_denied; }
__weak nlm_rqst *nlm_alloc_call(nlm_host *) { return nullptr; }
__weak int nlm_async_reply(nlm_rqst *, u32, const rpc_call_ops *) { return -1; }
