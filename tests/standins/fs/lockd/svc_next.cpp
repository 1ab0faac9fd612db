/*
 * The server's file table, lock blocks and shares as the tests script
 * them: each call is counted and answers what the test set
 * (svc_next_record.h).
 */
#include <qarno/lockd.h>

#include "svc_next_record.h"

namespace svcnext {

// Holds both the answers a test sets and the counts and arguments the calls leave, so reset()
// between tests clears both.
record rec;

void reset()
{
	rec = {};
	// Zero would mean granted in this protocol, so the refusals have to be set after the clearing.
	rec.lookup_status = rec.lock_status = rec.test_status = rec.unlock_status = rec.cancel_status =
		rec.share_status = nlm_lck_denied_nolocks;
}

namespace {
nlm_file the_file;
} // namespace

} // namespace svcnext

using namespace svcnext;

const nlmsvc_binding *nlmsvc_ops;
const lock_manager_operations nlmsvc_lock_operations = {};

unsigned long nlmsvc_retry_blocked() { return 0x7FFFFFFF; }
void nlmsvc_grant_reply(nlm_cookie_record *cookie, __be32 status)
{
	rec.grant_replies++;
	// Copied by value, so it stays valid after the caller's cookie is gone.
	rec.grant_cookie = *cookie;
	rec.grant_status = status;
}
void nlmsvc_mark_resources(::net *) {}
void nlmsvc_free_host_resources(nlm_host *) { rec.frees++; }
void nlmsvc_invalidate_all() { rec.invalidations++; }
int nlmsvc_unlock_all_by_sb(super_block *) { return 0; }
int nlmsvc_unlock_all_by_ip(sockaddr *) { return 0; }

__be32 nlm_lookup_file(svc_rqst *, nlm_file **file, nfs_fh *)
{
	// The same file object is handed out on each lookup, even when the status is a refusal.
	rec.lookups++;
	*file = &the_file;
	return rec.lookup_status;
}
void nlm_release_file(nlm_file *) { rec.releases++; }
__be32 nlmsvc_lock(svc_rqst *, nlm_file *, nlm_host *host, nlm_lock *, int wait, nlm_cookie_record *, int reclaim)
{
	rec.locks++;
	// Only the pointer is kept, and nlmsvc_testlock overwrites it too; cancel and unlock leave it
	// alone.
	rec.host = host;
	rec.lock_wait = wait;
	rec.lock_reclaim = reclaim;
	return rec.lock_status;
}
__be32 nlmsvc_testlock(svc_rqst *, nlm_file *, nlm_host *host, nlm_lock *, nlm_lock *, nlm_cookie_record *)
{
	rec.tests++;
	rec.host = host;
	return rec.test_status;
}
__be32 nlmsvc_cancel_blocked(::net *, nlm_file *, nlm_lock *)
{
	rec.cancels++;
	return rec.cancel_status;
}
__be32 nlmsvc_unlock(::net *, nlm_file *, nlm_lock *)
{
	rec.unlocks++;
	return rec.unlock_status;
}
__be32 nlmsvc_share_file(nlm_host *, nlm_file *, nlm_args *)
{
	rec.shares++;
	return rec.share_status;
}
__be32 nlmsvc_unshare_file(nlm_host *, nlm_file *, nlm_args *)
{
	// Counted together with nlmsvc_share_file: one share and one unshare leave 2, not 0, and both
	// answer share_status.
	rec.shares++;
	return rec.share_status;
}
