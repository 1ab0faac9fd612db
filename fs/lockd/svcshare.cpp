/*
 * DOS share reservations on the lock manager server: a file's shares, one
 * per client host and owner, newest first.
 */
#include <qarno/lockd.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// Keeps the share reservations of a file in a singly linked list on file->f_shares and refuses new
// ones that conflict. Host and owner handle together identify a share: a repeated SHARE changes
// its entry, UNSHARE unlinks and frees it, and a walk drops the entries whose host a match
// function selects. A share left in the list keeps the file open, since nlm_file_inuse() tests for
// it.
struct nlm_share {
	nlm_share *s_next;
	nlm_host *s_host;
	nlm_file *s_file;
	xdr_netobj s_owner;            /* the bytes follow the record */
	u32 s_access;
	u32 s_mode;
};

namespace {

bool nlm_cmp_owner(const nlm_share *share, const xdr_netobj *oh)
{
	return share->s_owner.len == oh->len && memcmp(share->s_owner.data, oh->data, oh->len) == 0;
}

} // namespace

__be32 nlmsvc_share_file(nlm_host *host, nlm_file *file, nlm_args *argp)
{
	xdr_netobj *oh = &argp->lock.oh;
	for (nlm_share *share = file->f_shares; share; share = share->s_next) {
		if (share->s_host == host && nlm_cmp_owner(share, oh)) {
			share->s_access = argp->fsm_access;
			share->s_mode = argp->fsm_mode;
			return nlm_granted;
		}
		// Each side's access is held against what the other denies: access 2 against s_mode 2
		// gives 2 and is refused, while access 1 against it gives 0.
		if ((argp->fsm_access & share->s_mode) || (argp->fsm_mode & share->s_access))
			return nlm_lck_denied;
	}
	auto *share = static_cast<nlm_share *>(kmalloc(sizeof(nlm_share) + oh->len, GFP_KERNEL));
	if (!share)
		return nlm_lck_denied_nolocks;
	// Record and owner bytes share one allocation, so a single kfree() frees both.
	u8 *ohdata = reinterpret_cast<u8 *>(share + 1);
	memcpy(ohdata, oh->data, oh->len);
	share->s_file = file;
	share->s_host = host;
	share->s_owner.data = ohdata;
	share->s_owner.len = oh->len;
	share->s_next = file->f_shares;
	file->f_shares = share;
	share->s_access = argp->fsm_access;
	share->s_mode = argp->fsm_mode;
	return nlm_granted;
}

__be32 nlmsvc_unshare_file(nlm_host *host, nlm_file *file, nlm_args *argp)
{
	for (nlm_share **shpp = &file->f_shares; *shpp; shpp = &(*shpp)->s_next) {
		nlm_share *share = *shpp;
		if (share->s_host == host && nlm_cmp_owner(share, &argp->lock.oh)) {
			*shpp = share->s_next;
			kfree(share);
			break;
		}
	}
	return nlm_granted;
}

void nlmsvc_traverse_shares(void *host, nlm_file *file, nlm_host_match_fn_t match)
{
	for (nlm_share **shpp = &file->f_shares; *shpp;) {
		nlm_share *share = *shpp;
		if (match(share->s_host, host)) {
			*shpp = share->s_next;
			kfree(share);
		} else {
			// Advance only when nothing was unlinked; after a removal *shpp already names the next
			// share.
			shpp = &share->s_next;
		}
	}
}
