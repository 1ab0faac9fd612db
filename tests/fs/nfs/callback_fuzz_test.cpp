/*
 * CB_COMPOUND called directly with the packed calls altered at random:
 * words set to edge values, bytes flipped, cuts and added words. Whatever
 * comes, the answer is one of the handler's, the reply stays within its
 * page, and every client, inode and slot reference and every allocation
 * goes back. And the same calls with each allocation their decoders make
 * failing in turn.
 */
#include "tests/fs/nfs/callback_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/fuzz.h"

#include <asm/page.h>
#include <net/sunrpc/svc_xprt.h>

using namespace cbt;

namespace {

/* CB_COMPOUND called directly over a request of the test's own: the RPC header already read. */
struct direct_call {
	svc_rqst rq;
	svc_xprt xprt;
	alignas(8) u8 arg[4096];
	alignas(8) u8 res[4096];
	alignas(8) u8 argp[NFS4_CALLBACK_AREA];
	alignas(8) u8 resp[NFS4_CALLBACK_AREA];

	/* The accept status (host order) and the reply's length. */
	u32 run(const u8 *args, unsigned len, unsigned *reply_len)
	{
		static svc_auth_flavour_ops unix_ops = {};
		unix_ops.flavour = RPC_AUTH_UNIX;
		memset(&rq, 0, sizeof(rq));
		memset(&xprt, 0, sizeof(xprt));
		xprt.xpt_net = &init_net;
		rq.rq_xprt = &xprt;
		rq.rq_authop = &unix_ops;
		sockaddr_in from = loopback(700);
		memcpy(&rq.rq_addr, &from, sizeof(from));
		rq.rq_addrlen = sizeof(from);
		memcpy(arg, args, len);
		rq.rq_arg.head = {arg, len};
		rq.rq_arg.len = len;
		rq.rq_arg.buflen = sizeof(arg);
		/* the RPC reply header the server wrote first */
		rq.rq_res.head = {res, 24};
		rq.rq_res.len = 24;
		rq.rq_res.buflen = sizeof(res);
		memset(argp, 0, sizeof(argp));
		memset(resp, 0, sizeof(resp));
		__be32 st = nfs4_callback_procedures1[1].pc_func(&rq, argp, resp);
		*reply_len = (unsigned)rq.rq_res.head.iov_len;
		return ntohl(st);
	}
};
alignas(8) u8 direct_store[sizeof(direct_call)];

/* The COMPOUND arguments of a packed call: what follows its credential and verifier. */
const u8 *compound_args(const nfs_xdr_vector *v, unsigned *len)
{
	auto word = [v](unsigned off) { return off + 4 <= v->len ? ntohl(*reinterpret_cast<const __be32 *>(v->bytes + off)) : 0; };
	if (word(20) != 1) /* CB_COMPOUND only */
		return nullptr;
	unsigned off = 24;
	off += 8 + ((word(off + 4) + 3) & ~3u); /* credential */
	off += 8 + ((word(off + 4) + 3) & ~3u); /* verifier */
	if (off > v->len)
		return nullptr;
	*len = v->len - off;
	return v->bytes + off;
}

} // namespace

KTEST(nfs4_callback_fuzz, altered_compounds_keep_references_slots_memory_and_the_reply_bounded)
{
	scene_here sc;
	KT_ASSERT_TRUE(sc->ready());
	direct_call *d = new (direct_store) direct_call;
	const nfs_xdr_vector *calls[64];
	unsigned ncalls = 0, lens[64];
	const u8 *bodies[64];
	for (const nfs_xdr_vector *v = nfs4_cb_calls; v->name && ncalls < 64; v++)
		if ((bodies[ncalls] = compound_args(v, &lens[ncalls])))
			calls[ncalls++] = v;
	KT_ASSERT_GT(ncalls, 20u);
	int base = allocfault::settled_objects();
	fuzz_rng r(0xcb0c0b);
	static u8 in[3072];
	unsigned seen[6] = {};
	for (int i = 0; i < 20000; i++) {
		unsigned k = r.below(ncalls);
		unsigned len = lens[k] < sizeof(in) ? lens[k] : sizeof(in);
		memcpy(in, bodies[k], len);
		for (unsigned m = 1 + r.below(4); m; m--) {
			switch (r.below(4)) {
			case 0: /* a word changed */
				if (len >= 4)
					reinterpret_cast<__be32 *>(in)[r.below(len / 4)] = htonl((u32)r.edgy());
				break;
			case 1: /* cut short, not always on a word */
				len = r.below(len + 1);
				break;
			case 2: /* a byte changed */
				if (len)
					in[r.below(len)] ^= (u8)(1u << r.below(8));
				break;
			default: /* words added at the end */
				for (unsigned w = r.below(8); w && len + 4 <= sizeof(in); w--, len += 4) {
					__be32 v = htonl((u32)r.edgy());
					memcpy(in + len, &v, 4);
				}
				break;
			}
		}
		sc->bc_slot.seq_nr = r.one_in(4) ? 0xFFFFFFFF : 5;
		unsigned reply_len;
		u32 st = d->run(in, len, &reply_len);
		bool dropped = st == NFS4_CALLBACK_DROP;
		bool ok = (st == RPC_SUCCESS || st == RPC_GARBAGE_ARGS || st == RPC_SYSTEM_ERR || dropped) &&
			  d->rq.rq_dropme == dropped && reply_len <= PAGE_SIZE && reply_len % 4 == 0 &&
			  sc->clp0->cl_count == 1 && sc->clp1->cl_count == 1 && sc->ni.vfs_inode.i_count == 10 &&
			  sc->session.bc_slot_table.highest_used_slotid == NFS4_NO_SLOT;
		if (!ok) {
			printk("case %d from %s: status %u, reply %u bytes, counts %d %d %d, slot %u; input:\n", i,
			       calls[k]->name, st, reply_len, sc->clp0->cl_count, sc->clp1->cl_count,
			       sc->ni.vfs_inode.i_count, sc->session.bc_slot_table.highest_used_slotid);
			for (unsigned b = 0; b < len; b += 4)
				printk(" %08x", b + 4 <= len ? ntohl(*reinterpret_cast<const __be32 *>(in + b)) : 0);
			printk("\n");
			KT_ASSERT_TRUE(ok);
		}
		seen[st == RPC_SUCCESS ? 0 : st == RPC_GARBAGE_ARGS ? 1 : st == RPC_SYSTEM_ERR ? 2 : 3]++;
	}
	/* the generator reached answered, unparsable and unowned callbacks */
	KT_EXPECT_GT(seen[0], 1000u);
	KT_EXPECT_GT(seen[1], 100u);
	KT_EXPECT_GT(seen[3], 100u);
	d->~direct_call();
	KT_EXPECT_EQ(allocfault::settled_objects(), base);
}

KTEST(nfs4_callback_fuzz, a_decoder_allocation_failing_answers_resource_or_delay_and_frees_what_it_took)
{
	scene_here sc;
	KT_ASSERT_TRUE(sc->ready());
	direct_call *d = new (direct_store) direct_call;
	/* the allocations each call's decoding makes, in order: every one of them fails in turn */
	static const struct {
		const char *call, *reply;
		int allocations;
	} cases[] = {
		{"seq_refcall_answered", "seq_refcall_nomem", 3},  /* the list array, then each list's calls */
		{"devnotify_two", "devnotify_two_nomem", 1},        /* the item array */
	};
	int base = allocfault::settled_objects();
	for (const auto &k : cases) {
		const nfs_xdr_vector *cv = call_vector(k.call), *rv = reply_vector(k.reply);
		KT_ASSERT_NOT_NULL(cv);
		KT_ASSERT_NOT_NULL(rv);
		unsigned len;
		const u8 *body = compound_args(cv, &len);
		KT_ASSERT_NOT_NULL(body);
		for (int n = 1; n <= k.allocations; n++) {
			sc->bc_slot.seq_nr = 5;
			allocfault::allocations = 0;
			allocfault::fail_at = n;
			unsigned reply_len;
			u32 st = d->run(body, len, &reply_len);
			allocfault::fail_at = 0;
			if (allocfault::allocations < n)
				printk("%s: %d allocations, allocation %d was to fail\n", k.call, allocfault::allocations, n);
			KT_EXPECT_GE(allocfault::allocations, n);
			KT_EXPECT_EQ(st, (u32)RPC_SUCCESS);
			/* what follows the RPC reply header */
			KT_EXPECT_EQ(reply_len, rv->len);
			KT_EXPECT_MEMEQ(d->res + 24, rv->bytes + 24, rv->len - 24);
			KT_EXPECT_EQ(allocfault::settled_objects(), base);
		}
	}
	KT_EXPECT_EQ(sc->clp1->cl_count, 1);
	KT_EXPECT_EQ(sc->session.bc_slot_table.highest_used_slotid, NFS4_NO_SLOT);
	d->~direct_call();
}
