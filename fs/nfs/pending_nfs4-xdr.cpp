/*
 * Weak stand-ins for what the codec calls in files other helpers write
 * (owners and sequence ids, identity mapping); the lead deletes this file
 * at merge.
 */
#include "nfs4_fs.h"
#include <qarno/errno.h>
#include <qarno/string.h>

// Supplies weak versions of what the NFSv4 codec calls for stateids, sequence ids and identity
// mapping. This earlier extern declaration gives the constant below external, weak linkage; a
// const definition alone would be local to its translation unit. Both increment calls share one
// rule for when a sequence id moves on, and the mapping calls fail with -EINVAL.
extern const nfs4_stateid zero_stateid __attribute__((weak));
constinit const nfs4_stateid zero_stateid = {};

__attribute__((weak)) void nfs4_select_rw_stateid(nfs4_stateid *dst, nfs4_state *state, unsigned,
						  const nfs_lock_context *)
{
	*dst = state->stateid;
}

namespace {

void advance(int status, nfs_seqid *seqid)
{
	// These errors leave the counter alone, so the next request reuses the same number. Any other
	// status, success and ordinary failures included, advances it: a counter of 4 becomes 5 after
	// status 0 but stays 4 after -NFS4ERR_BAD_STATEID.
	switch (status) {
	case -NFS4ERR_BAD_SEQID:
	case -NFS4ERR_STALE_CLIENTID:
	case -NFS4ERR_STALE_STATEID:
	case -NFS4ERR_BAD_STATEID:
	case -NFS4ERR_BADXDR:
	case -NFS4ERR_RESOURCE:
	case -NFS4ERR_NOFILEHANDLE:
		return;
	default:
		seqid->sequence->counter++;
	}
}

} // namespace

__attribute__((weak)) void nfs_increment_open_seqid(int status, nfs_seqid *seqid) { advance(status, seqid); }
__attribute__((weak)) void nfs_increment_lock_seqid(int status, nfs_seqid *seqid) { advance(status, seqid); }

// The output is not written on failure, so callers must supply their own id or name.
__attribute__((weak)) int nfs_map_name_to_uid(const nfs_server *, const char *, size_t, u32 *) { return -EINVAL; }
__attribute__((weak)) int nfs_map_group_to_gid(const nfs_server *, const char *, size_t, u32 *) { return -EINVAL; }
__attribute__((weak)) int nfs_map_uid_to_name(const nfs_server *, u32, char *, size_t) { return -EINVAL; }
__attribute__((weak)) int nfs_map_gid_to_group(const nfs_server *, u32, char *, size_t) { return -EINVAL; }
