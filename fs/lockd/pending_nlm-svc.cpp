/*
 * What the service and its procedures call of the host table, the status
 * monitor, the wire format and the client, until those files are merged.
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

#define PENDING_XDR(prefix)                                                              \
	__weak int prefix##decode_testargs(svc_rqst *, __be32 *, void *) { return 0; }     \
	__weak int prefix##decode_lockargs(svc_rqst *, __be32 *, void *) { return 0; }     \
	__weak int prefix##decode_cancargs(svc_rqst *, __be32 *, void *) { return 0; }     \
	__weak int prefix##decode_unlockargs(svc_rqst *, __be32 *, void *) { return 0; }   \
	__weak int prefix##decode_shareargs(svc_rqst *, __be32 *, void *) { return 0; }    \
	__weak int prefix##decode_notify(svc_rqst *, __be32 *, void *) { return 0; }       \
	__weak int prefix##decode_reboot(svc_rqst *, __be32 *, void *) { return 0; }       \
	__weak int prefix##decode_res(svc_rqst *, __be32 *, void *) { return 0; }          \
	__weak int prefix##decode_void(svc_rqst *, __be32 *, void *) { return 1; }         \
	__weak int prefix##encode_testres(svc_rqst *, __be32 *, void *) { return 0; }      \
	__weak int prefix##encode_res(svc_rqst *, __be32 *, void *) { return 0; }          \
	__weak int prefix##encode_shareres(svc_rqst *, __be32 *, void *) { return 0; }     \
	__weak int prefix##encode_void(svc_rqst *, __be32 *, void *) { return 1; }
PENDING_XDR(nlmsvc_)
PENDING_XDR(nlm4svc_)
