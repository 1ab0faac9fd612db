/*
 * What the tests' scripted NFSv4 servers on a scripted transport share:
 * the words of a COMPOUND call after its RPC header, a reply writer, the
 * SEQUENCE result that echoes the call's, the NFS program with version 4
 * for the transport's RPC client; and a file opened by hand on the mount
 * (the file handle "LOCKFILE", the open stateid sequence 1 "OPEN-STATEID",
 * as tests/vectors/nfs4-proc-vectors packs them).
 */
#pragma once

#include "fs/nfs/nfs4_fs.h"
#include "tests/net/sunrpc/scripted_xprt.h"
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/xprt.h>
#include <qarno/nfs_xdr.h>
#include <qarno/string.h>

namespace nfs4w {

constexpr u32 OP_SEQUENCE_W = 53, OP_PUTFH_W = 22;

inline u32 get32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }
inline u64 get64(const u8 *p) { return (u64)get32(p) << 32 | get32(p + 4); }
inline unsigned pad4(unsigned n) { return (n + 3) & ~3u; }

/* A call's head: its bytes, where its first operation starts, and how many there are. */
struct compound {
	const u8 *b;
	unsigned at;
	u32 nops;
};

/* Sent: the transmitted bytes counted, and the COMPOUND's operations found past the credential, verifier, tag and minor version. */
inline compound sent_compound(rpc_rqst *req)
{
	req->rq_xmit_bytes_sent += req->rq_snd_buf.len;
	req->rq_bytes_sent = 0;
	const u8 *b = static_cast<const u8 *>(req->rq_snd_buf.head.iov_base);
	/* xid, CALL, RPC version, program, version, procedure; credential; verifier; tag; minor version */
	unsigned at = 24;
	at += 8 + pad4(get32(b + at + 4));
	at += 8 + pad4(get32(b + at + 4));
	at += 4 + pad4(get32(b + at));
	at += 4;
	u32 nops = get32(b + at);
	return { b, at + 4, nops };
}

struct reply_writer {
	__be32 *p;
	void w(u32 v) { *p++ = cpu_to_be32(v); }
	void w64(u64 v) { w((u32)(v >> 32)); w((u32)v); }
	void bytes(const void *b, unsigned n)
	{
		memcpy(p, b, n);
		p += n / 4;
	}
	/* A stateid: the sequence value and twelve bytes of its own. */
	void stateid(u32 seq, const char *other) { w(seq); bytes(other, 12); }
	/* SEQUENCE answered on the session, sequence id, slot and highest slot the call named (28 bytes). */
	void sequence(const u8 *seq)
	{
		w(OP_SEQUENCE_W);
		w(0);
		bytes(seq, 28);
		w(get32(seq + 24)); /* target */
		w(0);               /* status flags */
	}
};

inline const rpc_version_record *v4_versions[5] = { nullptr, nullptr, nullptr, nullptr, &nfs_version4 };
inline rpc_program_stats v4_stats;
inline const rpc_program_record v4_program = { "nfs", 100003, 5, v4_versions, &v4_stats, nullptr };

/* An RPC client of the program at "srv" over the scripted transport of P (registered once). */
template <const sxprt::params &P> rpc_clnt *v4_client()
{
	static bool registered;
	if (!registered)
		xprt_register_transport(sxprt::transport<P>::named());
	registered = true;
	return sxprt::client(P.ident, &v4_program, 4, "srv", 0xc0000201, RPC_CLNT_CREATE_NOPING);
}

/* A file ready for version-4 opens: one inode reference, its lists and lock, its file handle. */
inline void v4_file(nfs_inode *n)
{
	n->vfs_inode.i_count = 1;
	INIT_LIST_HEAD(&n->open_states);
	INIT_LIST_HEAD(&n->open_files);
	init_rwsem(&n->rwsem);
	n->fh.size = 8;
	memcpy(n->fh.data, "LOCKFILE", 8);
}

/* The open state of cred's owner on the file (a reference for the caller), with the open stateid. */
inline nfs4_state *v4_open_state(nfs_server *server, ::inode *i, rpc_cred *cred)
{
	nfs4_state_owner *sp = nfs4_get_state_owner(server, cred, GFP_KERNEL);
	nfs4_state *st = nfs4_get_open_state(i, sp);
	nfs4_put_state_owner(sp);
	memcpy(st->stateid.data, "\0\0\0\1OPEN-STATEID", 16);
	st->open_stateid = st->stateid;
	return st;
}

/* An open context for reading and writing over st, on dentry d of the file (a credential reference held). */
inline void v4_open_context(nfs_open_context *ctx, dentry *d, ::inode *i, super_block *sb, rpc_cred *cred,
			    nfs4_state *st)
{
	d->d_inode = i;
	d->d_sb = sb;
	d->d_count = 1;
	ctx->lock_context.count = 1;
	ctx->lock_context.open_context = ctx;
	ctx->dentry = d;
	ctx->cred = get_rpccred(cred);
	ctx->state = st;
	ctx->mode = FMODE_NFS_READ | FMODE_NFS_WRITE;
}

/* What the open by hand held: the context's credential, the open state, the opener's credential. */
inline void v4_close_by_hand(nfs_open_context *ctx, nfs4_state *st, rpc_cred *cred)
{
	put_rpccred(ctx->cred);
	nfs4_put_open_state(st);
	put_rpccred(cred);
}

} // namespace nfs4w
