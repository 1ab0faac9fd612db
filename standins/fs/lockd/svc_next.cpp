/*
 * The lock manager server's file table, lock blocks and shares, until they
 * exist: no file service is ever bound, so the procedures answer before
 * they reach these; what the service and the host table call does nothing.
 */
#include <qarno/lockd.h>

const nlmsvc_binding *nlmsvc_ops;
const lock_manager_operations nlmsvc_lock_operations = {};

unsigned long nlmsvc_retry_blocked() { return 0x7FFFFFFF; }
void nlmsvc_grant_reply(nlm_cookie_record *, __be32) {}
void nlmsvc_mark_resources(::net *) {}
void nlmsvc_free_host_resources(nlm_host *) {}
void nlmsvc_invalidate_all() {}
int nlmsvc_unlock_all_by_sb(super_block *) { return 0; }
int nlmsvc_unlock_all_by_ip(sockaddr *) { return 0; }

__be32 nlm_lookup_file(svc_rqst *, nlm_file **, nfs_fh *) { return nlm_lck_denied_nolocks; }
void nlm_release_file(nlm_file *) {}
__be32 nlmsvc_lock(svc_rqst *, nlm_file *, nlm_host *, nlm_lock *, int, nlm_cookie_record *, int) { return nlm_lck_denied_nolocks; }
__be32 nlmsvc_testlock(svc_rqst *, nlm_file *, nlm_host *, nlm_lock *, nlm_lock *, nlm_cookie_record *) { return nlm_lck_denied_nolocks; }
__be32 nlmsvc_cancel_blocked(::net *, nlm_file *, nlm_lock *) { return nlm_lck_denied_nolocks; }
__be32 nlmsvc_unlock(::net *, nlm_file *, nlm_lock *) { return nlm_lck_denied_nolocks; }
__be32 nlmsvc_share_file(nlm_host *, nlm_file *, nlm_args *) { return nlm_lck_denied_nolocks; }
__be32 nlmsvc_unshare_file(nlm_host *, nlm_file *, nlm_args *) { return nlm_lck_denied_nolocks; }
