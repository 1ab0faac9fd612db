/*
 * A version-4 mount whose synchronous calls are answered by a script of
 * results: each step names the procedure expected, fills the reply records
 * and gives the status; a call out of the script fails with -EIO.
 */
#pragma once

#include "tests/fs/nfs/nfs_inode_fixture.h"
#include "fs/nfs/nfs4_fs.h"
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/string.h>

namespace nfs4names {

/* One scripted answer: the procedure expected, what the fill step does with the records, the status. */
struct step {
	unsigned proc;
	int status;
	void (*fill)(rpc_message *msg);
};

struct script {
	step steps[8];
	unsigned nsteps = 0, next = 0;
	unsigned procs[16];
	int cache_this[16];
	unsigned ncalls = 0;
	unsigned find_root_sec_calls = 0;
};
inline script *cur;

inline unsigned proc_of(const rpc_message *msg) { return static_cast<unsigned>(msg->rpc_proc - nfs4_procedures); }

inline int scripted_call_sync(rpc_clnt *, nfs_server *, rpc_message *msg, nfs4_sequence_args *args, nfs4_sequence_res *)
{
	script *s = cur;
	unsigned proc = proc_of(msg);
	if (s->ncalls < 16) {
		s->procs[s->ncalls] = proc;
		s->cache_this[s->ncalls] = args->sa_cache_this;
	}
	s->ncalls++;
	if (s->next >= s->nsteps || s->steps[s->next].proc != proc)
		return -EIO; /* not in the script: the expectations on procs show it */
	const step &st = s->steps[s->next++];
	if (st.fill)
		st.fill(msg);
	return st.status;
}

inline int counted_find_root_sec(nfs_server *, nfs_fh *, nfs_fsinfo *)
{
	cur->find_root_sec_calls++;
	return 0;
}

inline const nfs4_minor_ops scripted_ops = {
	.minor_version = 0,
	.call_sync = scripted_call_sync,
	.match_stateid = nfs4_match_stateid,
	.find_root_sec = counted_find_root_sec,
	.reboot_recovery_ops = nullptr,
	.nograce_recovery_ops = nullptr,
	.state_renewal_ops = nullptr,
};

/* A version-4 mount answered by the script, with a directory and its parent. */
struct mount {
	script sc;
	nfsit::server s{ nfs_v4_clientops };
	nfsit::nfs_ino dir{ s, S_IFDIR | 0755 };
	nfsit::nfs_ino parent{ s, S_IFDIR | 0755 };
	dentry pd = {}, dd = {};
	mount()
	{
		cur = &sc;
		s.clnt.cl_mvops = &scripted_ops;
		s.clnt.cl_hostname = const_cast<char *>("srv");
		s.srv.attr_bitmask[0] = FATTR4_WORD0_FILEID | FATTR4_WORD0_CHANGE | FATTR4_WORD0_SIZE;
		dir.n->fileid = 0x1122334455667788ull;
		parent.n->fileid = 2;
		pd.d_inode = parent.i();
		pd.d_parent = &pd;
		dd.d_inode = dir.i();
		dd.d_parent = &pd;
	}
	~mount() { cur = nullptr; }
	void expect(unsigned proc, int status, void (*fill)(rpc_message *) = nullptr)
	{
		sc.steps[sc.nsteps++] = { proc, status, fill };
	}
};

inline hashed_name name_of(const char *s) { return hashed_name{ 0, static_cast<u32>(strlen(s)), reinterpret_cast<const unsigned char *>(s) }; }

} // namespace nfs4names
