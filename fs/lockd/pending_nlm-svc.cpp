/*
 * What the server procedures call of the client side, until its files
 * are merged.
 */
#include <qarno/lockd.h>

__weak __be32 nlmclnt_grant(const sockaddr *, const nlm_lock *) { return nlm_lck_denied; }
__weak nlm_rqst *nlm_alloc_call(nlm_host *) { return nullptr; }
__weak int nlm_async_reply(nlm_rqst *, u32, const rpc_call_ops *) { return -1; }
