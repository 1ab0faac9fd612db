/*
 * Version 4 calls without a wire: the request slot of the v2/v3 codec
 * tests (xdr_fixture.h) checked against the version 4 vectors, and the
 * records a 4.0 or 4.1 call hangs from (a client, its session with the
 * slot the vectors name, a mount), kept static: the board's stack is 8 KiB.
 */
#pragma once

#include "fs/nfs/nfs4_fs.h"
#include "tests/fs/nfs/nfs4_xdr_vectors.h"
#include "tests/fs/nfs/xdr_fixture.h"
#include <net/net_namespace.h>
#include <net/sunrpc/stats.h>
#include <qarno/string.h>

namespace nfs4xt {

/* The vectors' values (tests/vectors/nfs4-xdr-vectors, VALUES). */
constexpr u64 CLIENTID = 0x1122334455667788ull;
constexpr u32 S_DEV = 0x00100003, OWNER_ID = 42, OPEN_SEQID = 5, LOCK_SEQID = 9;
constexpr u64 CREATE_TIME = 0x0102030405060708ull, LOCK_ID = 0x0a0b0c0d0e0f1011ull;

/* The NFS program with version 4 alone, for RPC clients over a test's transport. */
inline const rpc_version_record *v4_only[5] = { nullptr, nullptr, nullptr, nullptr, &nfs_version4 };
inline rpc_program_stats v4_program_stats;
inline const rpc_program_record v4_program = { "nfs", 100003, 5, v4_only, &v4_program_stats, nullptr };

/* The handle and the name of the vectors. */
constexpr nfs_fh FH = { 21, { 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae,
			    0xaf, 0xb0, 0xb1, 0xb2, 0xb3, 0xb4 } };
constexpr unsigned char NAME_BYTES[] = "hello.txt";
constexpr hashed_name NAME = { 0, 9, NAME_BYTES };
constexpr u32 ALL_BITS[3] = { ~0u, ~0u, ~0u };

inline nfs4_stateid stateid_from(u8 first)
{
	nfs4_stateid s;
	for (unsigned i = 0; i < 16; i++)
		s.data[i] = (u8)(first + i);
	return s;
}

/* A client of minor version 0 or 1; for 1, a session whose slot 2 (sequence 7) the call holds. */
struct world {
	nfs4_minor_ops mv;
	nfs_client clp;
	nfs_server server;
	nfs4_session session;
	nfs4_slot slot;
	/* the owners whose counters the calls use, each call queued at the head of its counter */
	nfs4_state_owner owner;
	nfs4_lock_state lock_state;
	nfs_seqid open_seqid, lock_seqid;

	void setup(u32 minor)
	{
		memset(static_cast<void *>(this), 0, sizeof(*this));
		mv.minor_version = minor;
		clp.cl_mvops = &mv;
		clp.cl_clientid = CLIENTID;
		clp.cl_net = &init_net;
		server.nfs_client = &clp;
		server.s_dev = S_DEV;
		if (minor) {
			clp.cl_session = &session;
			session.clp = &clp;
			for (unsigned i = 0; i < 16; i++)
				session.sess_id.data[i] = (u8)(0x10 + i);
			session.fc_slot_table.session = &session;
			session.fc_slot_table.highest_used_slotid = 3;
			slot.table = &session.fc_slot_table;
			slot.slot_nr = 2;
			slot.seq_nr = 7;
		}
		owner.so_server = &server;
		queue(&open_seqid, &owner.so_seqid);
		queue(&lock_seqid, &lock_state.ls_seqid);
		owner.so_seqid.counter = OPEN_SEQID;
		lock_state.ls_seqid.counter = LOCK_SEQID;
	}
	static void queue(nfs_seqid *s, nfs_seqid_counter *counter)
	{
		INIT_LIST_HEAD(&counter->list);
		INIT_LIST_HEAD(&s->list);
		list_add_tail(&s->list, &counter->list);
		s->sequence = counter;
	}
	/* The sequence part of a call: the slot under 4.1, none under 4.0. */
	void seq(nfs4_sequence_args *args, nfs4_sequence_res *res, bool cache_this = true)
	{
		if (clp.cl_session) {
			args->sa_slot = &slot;
			args->sa_cache_this = cache_this;
			if (res)
				res->sr_slot = &slot;
		}
	}
};

/* The call body equals the vector, but for the 4-byte word at skip (when given). */
inline bool sent(nfsxt::call &c, const char *name, unsigned skip = ~0u)
{
	const nfs_xdr_vector *v = nfs4_xdr_vector_find(name);
	xdr_buf *b = &c.req.rq_snd_buf;
	unsigned len = b->head.iov_len + b->page_len + b->tail.iov_len;
	if (!v || len != v->len || len > nfsxt::call::FLAT || read_bytes_from_xdr_buf(b, 0, c.flat, len))
		return false;
	for (unsigned i = 0; i < len; i++)
		if (c.flat[i] != v->bytes[i] && (i < skip || i >= skip + 4))
			return false;
	return true;
}

inline int reply(nfsxt::call &c, unsigned procnum, const char *name, void *res, unsigned cut = ~0u)
{
	const nfs_xdr_vector *v = nfs4_xdr_vector_find(name);
	if (!v)
		return -1001;
	return c.reply_bytes(&nfs4_procedures[procnum], v->bytes, cut < v->len ? cut : v->len, res);
}

inline void encode(nfsxt::call &c, unsigned procnum, void *args)
{
	c.reset();
	c.encode(&nfs4_procedures[procnum], args);
}

} // namespace nfs4xt
