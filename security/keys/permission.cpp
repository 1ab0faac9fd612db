/* Key permissions: the class a task falls in, possession, and a key's validity. */
#include <qarno/errno.h>
#include "internal.h"

// Grants access only when the bits for the caller's class, plus the possessor bits if the
// reference is possessed, cover the whole request; a separate check turns a key's dead states into
// errors.
int key_task_permission(key_ref_t key_ref, const cred *c, u32 perm)
{
	const key *k = key_ref_to_ptr(key_ref);
	u32 kperm;
	if (k->uid == c->fsuid)
		kperm = k->perm >> 16;
	else if (k->gid != (u32)-1 && (k->perm & 0x3f00) && (k->gid == c->fsgid || groups_search(c->group_info, k->gid)))
		kperm = k->perm >> 8;
	else
		kperm = k->perm;
	if (is_key_possessed(key_ref))
		kperm |= k->perm >> 24;
	kperm &= perm & KEY_ALL;
	return kperm == perm ? 0 : -EACCES;
}

int key_validate(const key *k)
{
	if (key_flag(k, KEY_FLAG_INVALIDATED))
		return -ENOKEY;
	if (key_flag(k, KEY_FLAG_REVOKED) || key_flag(k, KEY_FLAG_DEAD))
		return -EKEYREVOKED;
	// A zero expiry means the key never expires.
	if (k->expiry && key_now() >= k->expiry)
		return -EKEYEXPIRED;
	return 0;
}
