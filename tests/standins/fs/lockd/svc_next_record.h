/*
 * What the recording stand-in of the server's file table and lock blocks
 * (svc_next.cpp here) was asked, and what it answers:
 * every status is LCK_DENIED_NOLOCKS until a test sets it.
 */
#pragma once

#include <qarno/lockd.h>

namespace svcnext {

struct record {
	__be32 lookup_status, lock_status, test_status, unlock_status, cancel_status, share_status;
	int lookups, releases, locks, tests, unlocks, cancels, shares, grant_replies, frees, invalidations;
	nlm_host *host;            /* the last lock operation's host */
	int lock_wait, lock_reclaim;
	nlm_cookie_record grant_cookie;
	__be32 grant_status;
};
extern record rec;

/* Every answer LCK_DENIED_NOLOCKS, every count 0. */
void reset();

} // namespace svcnext
