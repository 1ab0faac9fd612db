/*
 * The callback service's scene for the hosted tests: the minor-version-0
 * listener on a pinned port, a client with callback ident 77, a session
 * client at 127.0.0.1 whose back-channel slot is at sequence id 5, and a
 * file under a write delegation. The delegation calls the callback
 * operations make are wrapped (tests/fs/nfs/callback_fixture.cpp) and
 * answered from `scr` while it is on. Calls and replies are those of
 * tests/vectors/nfs4-cb-vectors.
 */
#pragma once

#include "fs/nfs/callback.h"
#include "fs/nfs/delegation.h"
#include "sim/sim.h"
#include "tests/fs/nfs/callback_vectors.h"
#include "tests/net/ipv4/udp_fixture.h"

#include <net/net_namespace.h>
#include <net/sunrpc/xprt.h>
#include <qarno/delay.h>
#include <qarno/idr.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace cbt {

constexpr u16 PINNED_PORT = 7641;
constexpr int IDENT = 77;
inline constexpr u8 FH[8] = {1, 2, 3, 4, 5, 6, 7, 8};

/* What the wrapped delegation calls answer while on. */
struct delegation_script {
	bool on = false;
	::inode *inode = nullptr;      /* holds the delegation of FH */
	nfs4_stateid stateid = {};
	int recalls = 0;               /* returns marked */
	int expire_calls = 0;
	unsigned expired_modes = 0;
};
extern delegation_script scr;

/* Threads of that name. */
inline int threads_named(const char *name)
{
	int n = 0;
	task_struct *t;
	list_for_each_entry (t, &init_task.tasks, tasks)
		if (!strcmp(t->comm, name))
			n++;
	return n;
}

inline sockaddr_in loopback(u16 port)
{
	return udpt::sin("127.0.0.1", port);
}

/* A client of version 4 made by the version's own allocation, server 127.0.0.1. */
inline nfs_client *alloc_v4(u32 minor)
{
	sockaddr_in sin = loopback(2049);
	nfs_client_initdata init = {
		.init_flags = 0,
		.hostname = "srv",
		.addr = reinterpret_cast<const sockaddr *>(&sin),
		.addrlen = sizeof(sin),
		.nfs_mod = &nfs_v4,
		.proto = 6,
		.minorversion = minor,
		.net = &init_net,
	};
	return nfs4_alloc_client(&init);
}

/* A transport record of the namespace, for nfs_callback_up. */
struct transport {
	rpc_xprt *xprt = xprt_alloc(&init_net, sizeof(rpc_xprt), 1, 1);
	~transport()
	{
		if (xprt)
			xprt_free(xprt);
	}
};

/* A stream to the callback listener, and its records. */
struct connection {
	socket *s = nullptr;
	explicit connection(u16 port)
	{
		s = udpt::make(SOCK_STREAM);
		if (s && udpt::connect(s, "127.0.0.1", port)) {
			sock_release(s);
			s = nullptr;
		}
	}
	~connection()
	{
		if (s)
			sock_release(s);
	}
	/* One call as one last fragment. */
	void send(const nfs_xdr_vector *v)
	{
		static u8 rec[4096];
		__be32 marker = htonl(0x80000000u | v->len);
		memcpy(rec, &marker, 4);
		memcpy(rec + 4, v->bytes, v->len);
		msghdr msg = {};
		kvec iov = {rec, v->len + 4};
		kernel_sendmsg(s, &msg, &iov, 1, v->len + 4);
	}
	/* The next reply record without its marker: its length, or 0 when none came within wait_ms. */
	int reply(u8 *buf, unsigned cap, int wait_ms = 200)
	{
		static u8 in[4200];
		unsigned have = 0;
		for (int t = 0; t < wait_ms; t++) {
			udpt::received r = udpt::recv(s, in + have, sizeof(in) - have);
			if (r.rc > 0)
				have += (unsigned)r.rc;
			if (have >= 4) {
				u32 len = ntohl(*reinterpret_cast<const __be32 *>(in)) & 0x7fffffff;
				if (have >= len + 4) {
					if (len > cap)
						return -1;
					memcpy(buf, in + 4, len);
					return (int)len;
				}
			}
			msleep(1);
		}
		return 0;
	}
};

inline const nfs_xdr_vector *call_vector(const char *name) { return nfs4_cb_vector_find(nfs4_cb_calls, name); }
inline const nfs_xdr_vector *reply_vector(const char *name) { return nfs4_cb_vector_find(nfs4_cb_replies, name); }

/*
 * The whole scene: the listener on the pinned port, a minor-version-0
 * client with ident 77, a session client, and the delegated inode.
 */
struct scene {
	udpt::lo_up lo;
	unsigned short saved_port = nfs_callback_set_tcpport;
	transport tr;
	int up = -1;
	nfs_client *clp0 = nullptr, *clp1 = nullptr;
	nfs4_session session = {};
	nfs4_slot bc_slot = {}, fc_slot = {};
	nfs_inode ni = {};
	nfs_delegation deleg = {};

	scene()
	{
		nfs_callback_set_tcpport = PINNED_PORT;
		up = nfs_callback_up(0, tr.xprt);
		clp0 = alloc_v4(0);
		if (!IS_ERR(clp0)) {
			idr *ids = &nfs_net_of(&init_net)->cb_ident_idr;
			idr_remove(ids, clp0->cl_cb_ident);
			clp0->cl_cb_ident = idr_alloc(ids, clp0, IDENT, IDENT + 1, GFP_KERNEL);
		}
		clp1 = alloc_v4(1);
		if (!IS_ERR(clp1)) {
			clp1->cl_cons_state = NFS_CS_READY;
			for (unsigned i = 0; i < 16; i++)
				session.sess_id.data[i] = (u8)(0xA0 + i);
			session.clp = clp1;
			session.bc_slot_table.session = &session;
			session.bc_slot_table.slots = &bc_slot;
			session.bc_slot_table.max_slots = 1;
			session.bc_slot_table.highest_used_slotid = NFS4_NO_SLOT;
			init_completion(&session.bc_slot_table.complete);
			session.fc_slot_table.session = &session;
			session.fc_slot_table.slots = &fc_slot;
			session.fc_slot_table.max_slots = 1;
			session.fc_slot_table.highest_used_slotid = 0;
			session.fc_slot_table.used_slots[0] = 1;
			session.fc_slot_table.max_slotid = 15;
			session.fc_slot_table.target_highest_slotid = 15;
			session.fc_slot_table.server_highest_slotid = 15;
			rpc_init_priority_wait_queue(&session.fc_slot_table.slot_tbl_waitq, "ForeChannel Slot table");
			/* as if its state manager ran: what a callback schedules of it stays a bit */
			set_bit(NFS4CLNT_MANAGER_RUNNING, &clp1->cl_state);
			fc_slot.seq_nr = 7;
			bc_slot.seq_nr = 5;
			clp1->cl_session = &session;
			list_add_tail(&clp1->cl_share_link, &nfs_net_of(&init_net)->nfs_client_list);
		}
		ni.vfs_inode.i_count = 10;
		ni.vfs_inode.i_size = 0x10000;
		ni.vfs_inode.i_ctime = {1700000000, 5};
		ni.vfs_inode.i_mtime = {-2, 999999999};
		ni.fh.size = sizeof(FH);
		memcpy(ni.fh.data, FH, sizeof(FH));
		ni.npages = 1;
		ni.delegation = &deleg;
		deleg.inode = &ni.vfs_inode;
		deleg.type = FMODE_NFS_READ | FMODE_NFS_WRITE;
		deleg.change_attr = 0x1122334455667788ull;
		for (unsigned i = 0; i < 16; i++)
			deleg.stateid.data[i] = (u8)(0x51 + i);
		scr = {};
		scr.on = true;
		scr.inode = &ni.vfs_inode;
		scr.stateid = deleg.stateid;
	}
	~scene()
	{
		scr.on = false;
		if (!IS_ERR(clp1)) {
			clear_bit(NFS4CLNT_MANAGER_RUNNING, &clp1->cl_state);
			rpc_destroy_wait_queue(&session.fc_slot_table.slot_tbl_waitq);
			clp1->cl_session = nullptr;
			nfs_put_client(clp1);
		}
		if (!IS_ERR(clp0))
			nfs_put_client(clp0);
		if (up == 0)
			nfs_callback_down(0, &init_net);
		nfs_callback_set_tcpport = saved_port;
	}
	bool ready() const { return up == 0 && !IS_ERR(clp0) && clp0->cl_cb_ident == IDENT && !IS_ERR(clp1); }
};

/* The scene in static storage (it is too large for a test's stack), for a test's span. */
alignas(8) inline u8 scene_store[sizeof(scene)];
struct scene_here {
	scene *s = new (scene_store) scene;
	~scene_here() { s->~scene(); }
	scene *operator->() { return s; }
};

/* One call sent and its reply compared with the packed one (null: no reply at all). */
inline void expect_exchange(connection &c, const char *call, const char *want)
{
	static u8 got[4096];
	const nfs_xdr_vector *cv = call_vector(call);
	KT_ASSERT_NOT_NULL(cv);
	c.send(cv);
	if (!want) {
		int n = c.reply(got, sizeof(got), 50);
		if (n != 0)
			printk("callback %s: a reply of %d bytes where none was due\n", call, n);
		KT_EXPECT_EQ(n, 0);
		return;
	}
	const nfs_xdr_vector *rv = reply_vector(want);
	KT_ASSERT_NOT_NULL(rv);
	int n = c.reply(got, sizeof(got));
	if (n != (int)rv->len || memcmp(got, rv->bytes, rv->len) != 0) {
		printk("callback %s: reply of %d bytes, %u packed\n", call, n, rv->len);
		for (int i = 0; i < n && i < (int)rv->len; i++)
			if (got[i] != rv->bytes[i]) {
				printk("  first difference at byte %d: %02x, packed %02x\n", i, got[i], rv->bytes[i]);
				break;
			}
	}
	KT_EXPECT_EQ(n, (int)rv->len);
	KT_EXPECT_MEMEQ(got, rv->bytes, rv->len);
}

} // namespace cbt
