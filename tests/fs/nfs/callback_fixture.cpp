/* The delegation calls of the callback operations, answered by the tests' script while it is on. */
#include "tests/fs/nfs/callback_fixture.h"

namespace cbt {
// Shared by the three linker-wrapped calls below; a scene resets it and turns it on, and its
// destructor turns it off first, so client teardown reaches the real functions.
delegation_script scr;
} // namespace cbt

using cbt::scr;
using cbt::FH;

extern "C" {
::inode *__real__Z25nfs_delegation_find_inodeP10nfs_clientPK6nfs_fh(nfs_client *, const nfs_fh *);
::inode *__wrap__Z25nfs_delegation_find_inodeP10nfs_clientPK6nfs_fh(nfs_client *clp, const nfs_fh *fh)
{
	if (!scr.on)
		return __real__Z25nfs_delegation_find_inodeP10nfs_clientPK6nfs_fh(clp, fh);
	// The client is ignored: only an 8-byte handle equal to FH matches.
	if (fh->size != sizeof(FH) || memcmp(fh->data, FH, sizeof(FH)) != 0)
		return nullptr;
	// The caller gets its own reference to drop, so the tests expect i_count back at 10
	// afterwards.
	__atomic_add_fetch(&scr.inode->i_count, 1, __ATOMIC_RELAXED);
	return scr.inode;
}
int __real__Z33nfs_async_inode_return_delegationP5inodePK12nfs4_stateid(::inode *, const nfs4_stateid *);
int __wrap__Z33nfs_async_inode_return_delegationP5inodePK12nfs4_stateid(::inode *i, const nfs4_stateid *stateid)
{
	if (!scr.on)
		return __real__Z33nfs_async_inode_return_delegationP5inodePK12nfs4_stateid(i, stateid);
	// A mismatch returns before the count, so a recall with a wrong stateid leaves recalls
	// unchanged.
	if (memcmp(stateid, &scr.stateid, sizeof(*stateid)) != 0)
		return -ENOENT;
	scr.recalls++;
	return 0;
}
void __real__Z31nfs_expire_all_delegation_typesP10nfs_clientj(nfs_client *, unsigned);
void __wrap__Z31nfs_expire_all_delegation_typesP10nfs_clientj(nfs_client *clp, unsigned fmode)
{
	if (!scr.on)
		return __real__Z31nfs_expire_all_delegation_typesP10nfs_clientj(clp, fmode);
	scr.expire_calls++;
	// Modes accumulate over calls until the next scene resets them.
	scr.expired_modes |= fmode;
}
}
