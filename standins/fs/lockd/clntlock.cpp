/*
 * The lock manager's client, until it exists: a host record that is only
 * a token, so that a mount without "nolock" succeeds; a lock request
 * through it fails with -ENOLCK.
 */
#include <qarno/errno.h>
#include <qarno/lockd_bind.h>

namespace {
char nlm_placeholder_host;
}

nlm_host *nlmclnt_init(const nlmclnt_initdata *) { return reinterpret_cast<nlm_host *>(&nlm_placeholder_host); }
void nlmclnt_done(nlm_host *) {}
int nlmclnt_proc(nlm_host *, int, file_lock *) { return -ENOLCK; }
