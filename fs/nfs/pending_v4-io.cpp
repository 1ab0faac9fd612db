/*
 * What a delegation return calls of the open, lock and reclaim code
 * before that code is here: nothing is open or locked on a delegation
 * yet, so there is nothing to convert or recover.
 */
#include "nfs4_fs.h"

__attribute__((weak)) int nfs4_open_delegation_recall(nfs_open_context *, nfs4_state *, const nfs4_stateid *)
{
	return 0;
}
__attribute__((weak)) int nfs4_lock_delegation_recall(nfs4_state *, file_lock *) { return 0; }
__attribute__((weak)) void nfs_inode_find_state_and_recover(::inode *, const nfs4_stateid *) {}
