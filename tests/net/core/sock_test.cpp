/*
 * Protocol socks: allocation and release (from the protocol's cache or
 * kmalloc), the owner lock with its backlog, queueing of received
 * buffers within the receive limit, the protocol registry and
 * /proc/net/protocols, and socket memory: pool charges, option memory,
 * send allocation and the buffer minimums.
 */
#include <qarno/ktest.h>
#include <net/dst.h>
#include <net/request_sock.h>
#include <net/sock.h>
#include <net/timewait_sock.h>
#include <qarno/bitops.h>
#include <qarno/cred.h>
#include <qarno/pid.h>
#include <qarno/errno.h>
#include <qarno/filter.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/mm.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/uaccess.h>
#include "sock_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/irqs_on.h"

using namespace sockt;

// A sock's defaults are checked first, then the first sock is released and a second one taken from
// the same cache. A cache may hand the same object out again, and the second half tests what such
// an object still contains.
KTEST(net_sock, init_data_defaults_and_slab_reuse_keeps_lookup_link)
{
	proto_up p("qtestslab", true);
	KT_ASSERT_EQ(p.err, 0);
	KT_ASSERT_NOT_NULL(p.prot.slab);
	// A recognisable pointer that is compared and never followed.
	hlist_node *const marker = reinterpret_cast<hlist_node *>(0x5aa5f00c);
	sock *first;
	{
		sock_up s(&p.prot);
		sock *sk = s.sk;
		KT_ASSERT_NOT_NULL(sk);
		KT_EXPECT_EQ(sk->family, u16(PF_UNIX));
		KT_EXPECT_EQ(sk->prot, &p.prot);
		KT_EXPECT_EQ(sk->prot_creator, &p.prot);
		// The count starts at 1, not 0: that unit stands for the sock itself, and buffers add
		// their charge on top. The sock can be freed only when the unit and all charges are gone.
		KT_EXPECT_EQ(sk->wmem_alloc, 1);
		KT_EXPECT_EQ(sk->refcount, 1);
		KT_EXPECT_EQ(sk->tx_queue, -1);
		KT_EXPECT_EQ(sk->rcvbuf, 163840);
		KT_EXPECT_EQ(sk->sndbuf, 163840);
		KT_EXPECT_EQ(sk->state, u8(TCP_CLOSE));
		KT_EXPECT_EQ(sk->type, u32(SOCK_DGRAM));
		KT_EXPECT_EQ(sk->peek_off, -1);
		KT_EXPECT_EQ(sk->rcvlowat, 1);
		KT_EXPECT_EQ(sk->rcvtimeo, 0x7fffffffl);
		KT_EXPECT_EQ(sk->sndtimeo, 0x7fffffffl);
		KT_EXPECT_EQ(sk->alloc_flags, gfp_t(208));
		// A stamp of -1 second means that no packet has been received, unlike 0, which means a
		// packet without a time.
		KT_EXPECT_EQ(ktime_sec(sk->stamp), -1);
		KT_EXPECT_TRUE(sock_flag(sk, SKF_ZAPPED));
		KT_EXPECT_EQ(s.so.sk, sk);
		KT_EXPECT_EQ(sk->wait, &s.wq);
		KT_EXPECT_TRUE(skb_queue_empty(&sk->receive_queue));
		/* What a lookup still walking a stale chain reads, and what must not survive. */
		sk->hash_link.next = marker;
		sk->bind_link.next = marker;
		sk->mark = 7;
		first = sk;
	}
	KT_EXPECT_EQ(destructed, 1);
	KT_EXPECT_EQ(last_destructed, first);

	sock_up again(&p.prot);
	KT_ASSERT_NOT_NULL(again.sk);
	// Whether the object comes back is up to the allocator, so the checks apply only if it did. A
	// lookup without a lock may still stand on the freed sock and follow hash_link.next; clearing
	// that link on allocation would break its walk. The other fields must be zeroed.
	if (again.sk == first) {
		KT_EXPECT_EQ(again.sk->hash_link.next, marker);
		KT_EXPECT_NULL(again.sk->bind_link.next);
		KT_EXPECT_EQ(again.sk->mark, 0u);
	}
}

KTEST(net_sock, in_flight_buffer_frees_a_released_sock)
{
	proto_up p;
	sock_up s(&p.prot);
	sock *sk = s.sk;
	KT_ASSERT_NOT_NULL(sk);
	skbuff *skb = sock_wmalloc(sk, 100, 0, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(skb);
	// The buffer's charge joins the sock's own unit. In the steps below the last reference takes
	// away the unit, leaving just the charge, and freeing the buffer brings the count to 0 and
	// runs the destructor. After that kfree_skb() sk must not be touched.
	KT_EXPECT_EQ(sk->wmem_alloc, int(1 + skb->mem_charge));
	KT_EXPECT_EQ(skb->sk, sk);
	// The reference is dropped by hand below, so the fixture must no longer see the sock.
	s.sk = nullptr;
	sock_orphan(sk);
	sock_put(sk);
	KT_EXPECT_EQ(destructed, 0);
	KT_EXPECT_EQ(sk->wmem_alloc, int(skb->mem_charge));
	kfree_skb(skb);
	KT_EXPECT_EQ(destructed, 1);
}

KTEST(net_sock, clone_starts_fresh_but_keeps_the_settings)
{
	proto_up p("qtestclone", false, true);
	sock_up s(&p.prot, SOCK_STREAM);
	sock *sk = s.sk;
	KT_ASSERT_NOT_NULL(sk);
	// Of the two locks only the buffer size one is a setting a clone inherits. The port binding
	// belongs to the parent alone.
	sk->userlocks = SOCK_SNDBUF_LOCK | SOCK_BINDPORT_LOCK;
	sk->sndbuf = 5000;
	sk->mark = 9;
	sk->err = 3;
	sk->priority = 4;
	// Both amounts are invented, with no buffers or pool pages behind them, to show that the clone
	// starts at 0. They are cleared at the end, before the parent is released.
	sk->rmem_alloc = 777;
	sk->forward_alloc = 4096;
	sock_set_flag(sk, SKF_DONE);
	sock_set_flag(sk, SKF_KEEPOPEN);
	skb_queue_tail(&sk->receive_queue, filled(10));
	sk->peer_pid = get_pid(get_current()->pids[PIDTYPE_PID].pid);
	sk->peer_cred = get_cred(current_cred());
	int pid_count = sk->peer_pid->count;
	sk->protinfo = kmalloc(16, GFP_KERNEL);
	/* A listener's filter: one instruction keeping everything. */
	filter_insn keep_all[] = { { 0x06, 0, 0, 0xffff } };
	filter_prog fprog = { 1, keep_all };
	KT_ASSERT_EQ(sk_attach_filter(&fprog, sk), 0);
	KT_ASSERT_NOT_NULL(sk->filter);

	sock *c = sk_clone_lock(sk, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(c);
	// The clone comes with two references, which is why it is put twice below before the
	// destructor runs.
	KT_EXPECT_EQ(c->refcount, 2);
	/* The filter is shared, with a reference and a charge of the clone's own. */
	KT_EXPECT_EQ(c->filter, sk->filter);
	// The charge is one instruction of 8 bytes plus 20 bytes that do not depend on the program's
	// length.
	KT_EXPECT_EQ(c->omem_alloc, 8 + 20);
	KT_EXPECT_EQ(sk->filter->refcount, 2);
	KT_EXPECT_EQ(c->wmem_alloc, 1);
	KT_EXPECT_EQ(c->rmem_alloc, 0);
	KT_EXPECT_EQ(c->forward_alloc, 0);
	KT_EXPECT_TRUE(skb_queue_empty(&c->receive_queue));
	// After a plain copy of the parent the head would still point into the parent's queue. An
	// empty queue has to point to its own head.
	KT_EXPECT_EQ(c->receive_queue.next, reinterpret_cast<skbuff *>(&c->receive_queue));
	KT_EXPECT_EQ(c->userlocks, SOCK_SNDBUF_LOCK);
	KT_EXPECT_FALSE(sock_flag(c, SKF_DONE));
	KT_EXPECT_TRUE(sock_flag(c, SKF_KEEPOPEN));
	KT_EXPECT_EQ(c->sndbuf, 5000);
	KT_EXPECT_EQ(c->mark, 9u);
	KT_EXPECT_EQ(c->err, 0);
	KT_EXPECT_EQ(c->priority, 0u);
	KT_EXPECT_EQ(c->tx_queue, -1);
	KT_EXPECT_NULL(c->socket);
	KT_EXPECT_NULL(c->wait);
	KT_EXPECT_EQ(c->owned, 0);
	KT_EXPECT_EQ(p.socks, s64(1));
	KT_EXPECT_EQ(sk->peer_pid->count, pid_count + 1);
	/* The parent's private record stays the parent's: the default destructor would free it twice. */
	KT_EXPECT_NULL(c->protinfo);

	/* Both go with their own references. */
	sock_put(c);
	sock_put(c);
	KT_EXPECT_EQ(destructed, 1);
	KT_EXPECT_EQ(sk->peer_pid->count, pid_count);
	KT_EXPECT_EQ(sk->filter->refcount, 1);
	// The record is freed here and the pointer cleared, since the default destructor would
	// otherwise free it a second time.
	kfree(sk->protinfo);
	sk->protinfo = nullptr;
	sk->rmem_alloc = 0;
	sk->forward_alloc = 0;
}

KTEST(net_sock, a_clone_goes_back_to_the_cache_it_came_from)
{
	proto_up a("qtestfrom", true), b("qtestto", true);
	KT_ASSERT_EQ(a.err, 0);
	KT_ASSERT_EQ(b.err, 0);
	sock_up s(&a.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	/* A protocol switch: the parent now runs the other protocol. */
	s.sk->prot = &b.prot;
	// The clone is allocated from the cache of the protocol the parent runs now, so its
	// prot_creator must be b. Had it copied the parent's, a.prot, the object would go back to a
	// cache it did not come from.
	sock *c = sk_clone_lock(s.sk, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_EQ(c->prot, &b.prot);
	KT_EXPECT_EQ(c->prot_creator, &b.prot);
	sock_put(c);
	sock_put(c);
	// The parent returns to its own protocol before the fixtures unwind, s first and then b and a.
	s.sk->prot = &a.prot;
}

namespace {

int delivered[8], seen_backlog_len[8], ndelivered;
// Takes over the buffer and frees it. It also notes backlog_len as it stands during delivery,
// which the test could not see afterwards because release_sock() resets it. Deliveries beyond 8
// are freed without being recorded.
int record_backlog_rcv(sock *sk, skbuff *skb)
{
	if (ndelivered < 8) {
		seen_backlog_len[ndelivered] = sk->backlog_len;
		delivered[ndelivered++] = skb->len;
	}
	kfree_skb(skb);
	return 0;
}

int ready_len, ready_calls;
void record_ready(sock *, int len)
{
	ready_len = len;
	ready_calls++;
}

} // namespace

KTEST(net_sock, backlog_while_owned_in_arrival_order)
{
	proto_up p;
	sock_up s(&p.prot);
	sock *sk = s.sk;
	KT_ASSERT_NOT_NULL(sk);
	sk->backlog_rcv = record_backlog_rcv;
	ndelivered = 0;

	/* Not owned: straight to the protocol. */
	sock_hold(sk);
	// sk_receive_skb() gives up one reference when it is done, which is why a sock_hold() precedes
	// each call. The count is back at 1 afterwards.
	KT_EXPECT_EQ(sk_receive_skb(sk, filled(5), 0), 0);
	KT_EXPECT_EQ(ndelivered, 1);
	KT_EXPECT_EQ(sk->refcount, 1);

	// From here the test owns the sock, so arriving buffers are parked instead of delivered:
	// ndelivered stays 1 while their charges add up in backlog_len. release_sock() then runs the
	// three through backlog_rcv in order.
	lock_sock(sk);
	unsigned charged = 0;
	static const unsigned lens[] = { 10, 20, 30 };
	for (unsigned len : lens) {
		skbuff *skb = filled(len);
		charged += skb->mem_charge;
		sock_hold(sk);
		sk_receive_skb(sk, skb, 0);
	}
	KT_EXPECT_EQ(ndelivered, 1);
	KT_EXPECT_EQ(sk->backlog_len, int(charged));
	release_sock(sk);
	KT_ASSERT_EQ(ndelivered, 4);
	KT_EXPECT_EQ(delivered[1], 10);
	KT_EXPECT_EQ(delivered[2], 20);
	KT_EXPECT_EQ(delivered[3], 30);
	/* The length goes to 0 only once the backlog stayed empty. */
	KT_EXPECT_EQ(seen_backlog_len[3], int(charged));
	KT_EXPECT_EQ(sk->backlog_len, 0);
	KT_EXPECT_EQ(sk->owned, 0);
	KT_EXPECT_EQ(sk->refcount, 1);

	/* Past the receive limit while owned: dropped and counted. */
	lock_sock(sk);
	skbuff *first = filled(10);
	// The limit is compared with what is already waiting. The first buffer is taken although its
	// own charge exceeds the limit by one; the second finds the backlog beyond it and is dropped.
	// Only one more delivery follows, the fifth.
	sk->rcvbuf = first->mem_charge - 1;
	sock_hold(sk);
	sk_receive_skb(sk, first, 0);
	sock_hold(sk);
	sk_receive_skb(sk, filled(10), 0);
	KT_EXPECT_EQ(sk->drops, 1);
	release_sock(sk);
	KT_EXPECT_EQ(ndelivered, 5);
}

KTEST(net_sock, queue_rcv_limit_and_ownership)
{
	proto_up p;
	sock_up s(&p.prot);
	sock *sk = s.sk;
	KT_ASSERT_NOT_NULL(sk);
	sk->data_ready = record_ready;
	ready_calls = 0;

	skbuff *skb = filled(4000);
	sk->rmem_alloc = sk->rcvbuf;
	// On failure the buffer stays with the caller, which is why the same skb can be offered again
	// below.
	KT_EXPECT_EQ(sock_queue_rcv_skb(sk, skb), -ENOMEM);
	KT_EXPECT_EQ(sk->drops, 1);
	KT_EXPECT_TRUE(skb_queue_empty(&sk->receive_queue));
	KT_EXPECT_EQ(ready_calls, 0);

	/* One byte below the limit takes even a large buffer. */
	sk->rmem_alloc = sk->rcvbuf - 1;
	KT_ASSERT_EQ(sock_queue_rcv_skb(sk, skb), 0);
	// The check looks at the memory in use before the buffer is added, so the total may pass the
	// limit by one buffer's charge.
	KT_EXPECT_EQ(sk->rmem_alloc, int(sk->rcvbuf - 1 + skb->mem_charge));
	KT_EXPECT_EQ(skb_peek(&sk->receive_queue), skb);
	KT_EXPECT_EQ(skb->sk, sk);
	KT_EXPECT_EQ(skb->mark, 1u); /* the drop count when it was queued */
	KT_EXPECT_EQ(ready_len, 4000);
	KT_EXPECT_EQ(ready_calls, 1);
	skb_unlink(skb, &sk->receive_queue);
	kfree_skb(skb);
	// Freeing the buffer returned its charge, leaving the invented amount, which is then cleared
	// by hand.
	KT_EXPECT_EQ(sk->rmem_alloc, sk->rcvbuf - 1);
	sk->rmem_alloc = 0;

	/* A dead sock is not woken. */
	sock_set_flag(sk, SKF_DEAD);
	// The buffer is still queued and the call succeeds; only the data_ready call is left out, so
	// ready_calls stays at 1.
	KT_EXPECT_EQ(sock_queue_rcv_skb(sk, filled(10)), 0);
	KT_EXPECT_EQ(ready_calls, 1);
}

KTEST_AT(KT_STAGE_MOUNTS, net_sock, proc_protocols_lists_a_registered_protocol)
{
	proto_up p("qtestproc");
	KT_ASSERT_EQ(p.err, 0);
	// These two slots are the only ones filled, so the row shows y in the first column, cl, and in
	// the twelfth, re, and n in all others. The sockets column is the sum of the two counts below,
	// 3 - 1 = 2. Memory reads -1 and pressure NI because this protocol keeps no such accounts.
	p.prot.close = [](sock *, long) {};
	p.prot.recvmsg = [](kiocb *, sock *, msghdr *, size_t, int, int, int *) { return 0; };
	p.prot.max_header = 40;
	sock_prot_inuse_add(&init_net, &p.prot, 3);
	sock_prot_inuse_add(&init_net, &p.prot, -1);

	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static char text[8192], line[256], want[256];
	KT_ASSERT_GT(proct::read_file("/proc/net/protocols", text, sizeof(text)), 0l);
	static const char header[] = "protocol  size sockets  memory press maxhdr  slab module     cl co di ac io in de sh "
				     "ss gs se re sp bi br ha uh gp em\n";
	KT_EXPECT_EQ(strncmp(text, header, sizeof(header) - 1), 0);
	snprintf(want, sizeof(want),
		 "qtestproc %4u      2      -1   NI      40   no   kernel      "
		 "y  n  n  n  n  n  n  n  n  n  n  y  n  n  n  n  n  n  n\n",
		 unsigned(sizeof(qsock)));
	KT_EXPECT_STREQ(proct::line_with(text, "qtestproc", line, sizeof(line)), want);
	// The sum is now 2 - 5 = -3, yet the reader reports 0 rather than a negative count. The
	// addition after it restores a true zero before the protocol is unregistered.
	sock_prot_inuse_add(&init_net, &p.prot, -5);
	KT_EXPECT_EQ(sock_prot_inuse_get(&init_net, &p.prot), 0);
	sock_prot_inuse_add(&init_net, &p.prot, 3);
}

KTEST(net_sock, inuse_index_exhaustion_shares_the_last)
{
	static proto protos[64];
	int n = 0;
	u64 mark = ring_mark();
	// How many registrations it takes depends on the protocols already present, so the loop runs
	// until one gets the last index, with 64 as the bound. n is raised inside the test, so after
	// the break it counts the registered entries.
	while (n < 64) {
		protos[n] = {};
		strlcpy(protos[n].name, "qidx", sizeof(protos[n].name));
		protos[n].obj_size = sizeof(qsock);
		KT_ASSERT_EQ(proto_register(&protos[n], 0), 0);
		if (protos[n++].inuse_idx == PROTO_INUSE_NR - 1)
			break;
	}
	KT_ASSERT_EQ(protos[n - 1].inuse_idx, unsigned(PROTO_INUSE_NR - 1));
	size_t len;
	const char *logged = ring_text_since(mark, &len);
	KT_EXPECT_NOT_NULL(strstr(logged, "sock: PROTO_INUSE_NR exhausted\n"));
	// The second search starts one character past the first hit, so it finds only another message.
	KT_EXPECT_NULL(strstr(strstr(logged, "exhausted") + 1, "exhausted"));

	/* The shared index is never marked: dropping its user frees nothing. */
	proto_unregister(&protos[--n]);
	proto extra = {};
	strlcpy(extra.name, "qidx", sizeof(extra.name));
	extra.obj_size = sizeof(qsock);
	KT_ASSERT_EQ(proto_register(&extra, 0), 0);
	KT_EXPECT_EQ(extra.inuse_idx, unsigned(PROTO_INUSE_NR - 1));
	proto_unregister(&extra);

	/* A freed index of its own is handed out again. */
	unsigned freed = protos[0].inuse_idx;
	proto_unregister(&protos[0]);
	KT_ASSERT_EQ(proto_register(&extra, 0), 0);
	KT_EXPECT_EQ(extra.inuse_idx, freed);
	proto_unregister(&extra);
	// Entry 0 is already unregistered, and n was lowered when the last entry went, so this covers
	// exactly what remains.
	for (int i = 1; i < n; i++)
		proto_unregister(&protos[i]);
}

/* A protocol whose socks come from kmalloc still gets caches for its requests and TIME-WAIT socks. */
KTEST(net_sock, request_and_timewait_caches_without_a_sock_cache)
{
	static proto prot;
	static request_sock_ops rsk;
	static timewait_sock_ops tw;
	prot = {};
	rsk = {};
	tw = {};
	strlcpy(prot.name, "qnoslab", sizeof(prot.name));
	prot.obj_size = sizeof(qsock);
	rsk.obj_size = 40;
	tw.twsk_obj_size = 72;
	prot.rsk_prot = &rsk;
	prot.twsk_prot = &tw;
	// The second argument, 0, asks for no sock cache, so slab stays null. The caches for the two
	// companion types are still made, under names built from the protocol's.
	KT_ASSERT_EQ(proto_register(&prot, 0), 0);
	KT_EXPECT_NULL(prot.slab);
	KT_EXPECT_NOT_NULL(rsk.slab);
	KT_EXPECT_STREQ(rsk.slab_name, "request_sock_qnoslab");
	KT_EXPECT_NOT_NULL(tw.twsk_slab);
	KT_EXPECT_STREQ(tw.twsk_slab_name, "tw_sock_qnoslab");
	proto_unregister(&prot);
	// Pointers and names are both cleared, so the same static structures can be registered again
	// without stale caches.
	KT_EXPECT_NULL(rsk.slab);
	KT_EXPECT_NULL(rsk.slab_name);
	KT_EXPECT_NULL(tw.twsk_slab);
	KT_EXPECT_NULL(tw.twsk_slab_name);
}

namespace {

// Raises the flag through the protocol's own pointer; the test reads the result back as
// p.pressure.
void set_pressure(sock *sk) { *sk->prot->memory_pressure = 1; }

// Units differ between fields: the pool counts pages, while the sock's sizes and forward_after are
// bytes. A grant takes whole pages, so 5000 bytes move the pool from 1 to 3 and leave 8192
// forward-allocated.
struct schedule_case {
	const char *what;
	long pool;       /* pages before */
	int kind;
	int type;
	int wmem_queued, rmem_alloc, size, sndbuf;
	int pressure;    /* flag before */
	s64 socks;
	int ret;
	long pool_after;
	int forward_after;
	int pressure_after;
};

// In the third row 1000 queued and 2000 wanted pass the sndbuf of 2048, so the sender is about to
// block anyway and is granted its page even above the limit. The fourth row wants only 100, is
// refused, and the pool returns to 20. The last two rows differ only in the number of socks, 4
// against 10, and that alone turns the grant into a refusal.
constexpr schedule_case schedule_cases[] = {
	{ "one byte takes a page", 0, SK_MEM_SEND, SOCK_DGRAM, 0, 0, 1, 163840, 0, 0, 1, 1, 4096, 0 },
	{ "at or below low leaves pressure", 1, SK_MEM_RECV, SOCK_DGRAM, 0, 0, 5000, 163840, 1, 0, 1, 3, 8192, 0 },
	{ "above high: stream sender that will block", 20, SK_MEM_SEND, SOCK_STREAM, 1000, 0, 2000, 2048, 0, 0, 1, 21,
	  4096, 1 },
	{ "above high: stream sender below sndbuf", 20, SK_MEM_SEND, SOCK_STREAM, 0, 0, 100, 2048, 0, 0, 0, 20, 0, 1 },
	{ "pressure: receive below the minimum", 9, SK_MEM_RECV, SOCK_DGRAM, 0, 0, 100, 163840, 0, 0, 1, 10, 4096, 1 },
	{ "pressure: the pool takes four socks' shares", 9, SK_MEM_RECV, SOCK_DGRAM, 0, 5000, 100, 163840, 1, 4, 1, 10,
	  4096, 1 },
	{ "pressure: ten socks' shares do not fit", 9, SK_MEM_RECV, SOCK_DGRAM, 0, 5000, 100, 163840, 1, 10, 0, 9, 0,
	  1 },
};

} // namespace

KTEST(net_sock, mem_schedule_cases)
{
	for (const schedule_case &c : schedule_cases) {
		// Each case gets its own protocol and sock, so no pool, flag or charge carries over.
		proto_up p("qtestmem", false, true);
		p.prot.enter_memory_pressure = set_pressure;
		sock_up s(&p.prot, c.type);
		sock *sk = s.sk;
		KT_ASSERT_NOT_NULL(sk);
		p.pool = c.pool;
		p.pressure = c.pressure;
		p.socks = c.socks;
		sk->wmem_queued = c.wmem_queued;
		sk->rmem_alloc = c.rmem_alloc;
		sk->sndbuf = c.sndbuf;
		int ret = __sk_mem_schedule(sk, c.size, c.kind);
		if (ret != c.ret || p.pool != c.pool_after || sk->forward_alloc != c.forward_after ||
		    p.pressure != c.pressure_after)
			printk("case: %s\n", c.what);
		KT_EXPECT_EQ(ret, c.ret);
		KT_EXPECT_EQ(p.pool, c.pool_after);
		KT_EXPECT_EQ(sk->forward_alloc, c.forward_after);
		KT_EXPECT_EQ(p.pressure, c.pressure_after);
		// The amounts were never backed by buffers, so they are cleared before the sock is
		// released.
		sk->wmem_queued = sk->rmem_alloc = sk->forward_alloc = 0;
	}

	/* Reclaim returns whole pages and leaves pressure once below low. */
	proto_up p("qtestmem", false, true);
	sock_up s(&p.prot);
	p.pool = 6;
	p.pressure = 1;
	// Two whole pages go back, taking the pool from 6 to 4, and the odd 100 bytes stay with the
	// sock. At 4 the flag remains set; the next page brings the pool to 3, where it is cleared.
	s.sk->forward_alloc = 2 * 4096 + 100;
	__sk_mem_reclaim(s.sk);
	KT_EXPECT_EQ(p.pool, 4l);
	KT_EXPECT_EQ(s.sk->forward_alloc, 100);
	KT_EXPECT_EQ(p.pressure, 1);
	s.sk->forward_alloc = 4096;
	__sk_mem_reclaim(s.sk);
	KT_EXPECT_EQ(p.pool, 3l);
	KT_EXPECT_EQ(p.pressure, 0);
	s.sk->forward_alloc = 0;
}

KTEST(net_sock, option_memory_stays_below_the_limit)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	// The limit itself is out of reach: a request of exactly sysctl_optmem_max fails and one byte
	// less succeeds. With that much held, even a single byte more is refused. A failed request
	// leaves no charge behind.
	KT_EXPECT_NULL(sock_kmalloc(s.sk, sysctl_optmem_max, GFP_KERNEL));
	KT_EXPECT_EQ(s.sk->omem_alloc, 0);
	KT_EXPECT_NULL(sock_kmalloc(s.sk, -1, GFP_KERNEL));
	void *mem = sock_kmalloc(s.sk, sysctl_optmem_max - 1, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(mem);
	KT_EXPECT_EQ(s.sk->omem_alloc, sysctl_optmem_max - 1);
	KT_EXPECT_NULL(sock_kmalloc(s.sk, 1, GFP_KERNEL));
	// The freeing side takes its size from the caller, so it must be the size that was allocated
	// or omem_alloc does not return to 0.
	sock_kfree_s(s.sk, mem, sysctl_optmem_max - 1);
	KT_EXPECT_EQ(s.sk->omem_alloc, 0);
}

KTEST(net_sock, send_allocation_errors)
{
	// The time-out near the end is measured in jiffies, which advance only while the timer
	// interrupt can arrive.
	kt_irqs_on irqs;
	proto_up p;
	sock_up s(&p.prot);
	sock *sk = s.sk;
	KT_ASSERT_NOT_NULL(sk);
	int err = 0;

	// The 100 bytes go into the linear part and the data into page fragments: 17 full pages give
	// 17 fragments. Two pages and one byte give three, the last holding a single byte. One byte
	// more than 17 pages would need an eighteenth fragment and is refused with -EMSGSIZE.
	skbuff *skb = sock_alloc_send_pskb(sk, 100, 17 * 4096, 1, &err);
	KT_ASSERT_NOT_NULL(skb);
	KT_EXPECT_EQ(skb_shinfo(skb)->frag_count, u8(17));
	KT_EXPECT_EQ(skb_shinfo(skb)->frags[16].size, u16(4096));
	KT_EXPECT_EQ(sk->wmem_alloc, int(1 + skb->mem_charge));
	KT_EXPECT_GE(skb->mem_charge, 17u * 4096);
	kfree_skb(skb);
	KT_EXPECT_EQ(sk->wmem_alloc, 1);
	skb = sock_alloc_send_pskb(sk, 100, 2 * 4096 + 1, 1, &err);
	KT_ASSERT_NOT_NULL(skb);
	KT_EXPECT_EQ(skb_shinfo(skb)->frag_count, u8(3));
	KT_EXPECT_EQ(skb_shinfo(skb)->frags[2].size, u16(1));
	kfree_skb(skb);

	KT_EXPECT_NULL(sock_alloc_send_pskb(sk, 100, 17 * 4096 + 1, 1, &err));
	KT_EXPECT_EQ(err, -EMSGSIZE);

	// A pending error ends the call before any allocation and is consumed by it, so err is 0
	// afterwards and does not disturb the next check.
	sk->err = 104;
	KT_EXPECT_NULL(sock_alloc_send_skb(sk, 100, 1, &err));
	KT_EXPECT_EQ(err, -104);
	KT_EXPECT_EQ(sk->err, 0);

	sk->shutdown = SEND_SHUTDOWN;
	KT_EXPECT_NULL(sock_alloc_send_skb(sk, 100, 1, &err));
	KT_EXPECT_EQ(err, -EPIPE);
	// Left set, the shutdown would answer the following calls with -EPIPE before they look at the
	// space.
	sk->shutdown = 0;

	// The send buffer is made to look full without any buffers. A nonblocking caller gets -EAGAIN
	// at once, and both flags are left on the socket to show that a writer ran out of space.
	sk->wmem_alloc = sk->sndbuf;
	KT_EXPECT_NULL(sock_alloc_send_skb(sk, 100, 1, &err));
	KT_EXPECT_EQ(err, -EAGAIN);
	KT_EXPECT_TRUE(test_bit(SOCKETF_ASYNC_NOSPACE, &s.so.flags));
	KT_EXPECT_TRUE(test_bit(SOCKETF_NOSPACE, &s.so.flags));

	/* A send time-out runs out on the clock. */
	sk->sndtimeo = 3;
	unsigned long start = jiffies;
	KT_EXPECT_NULL(sock_alloc_send_skb(sk, 100, 0, &err));
	KT_EXPECT_EQ(err, -EAGAIN);
	KT_EXPECT_GE(jiffies - start, 3ul);
	// Back to the sock's own unit. With the invented charge left in place the count would never
	// reach 0 and the sock would never be freed.
	sk->wmem_alloc = 1;
}

KTEST(net_sock, buffer_sizes_have_minimums)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	unsigned long old = get_addr_limit();
	// The option pointers below are kernel addresses, so the address limit is raised for the test
	// and put back at its end.
	set_addr_limit(KERNEL_ADDR_LIMIT);
	// Requests are capped, doubled and then raised to the minimum: 1000 becomes 2000 and then
	// 2048, the largest int is cut to 163840 and doubled, and 1116 doubles to exactly 2232.
	struct {
		int opt, value, want;
	} cases[] = {
		{ SO_SNDBUF, 1000, 2048 },
		{ SO_SNDBUF, 0x7fffffff, 2 * 163840 },
		{ SO_SNDBUF, 1500, 3000 },
		{ SO_RCVBUF, 100, 2232 },
		{ SO_RCVBUF, 1116, 2232 },
		{ SO_RCVBUF, 2000, 4000 },
	};
	for (auto &c : cases) {
		KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, c.opt, reinterpret_cast<char *>(&c.value), 4), 0);
		int got = 0, len = 4;
		KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, c.opt, reinterpret_cast<char *>(&got), &len), 0);
		KT_EXPECT_EQ(got, c.want);
		KT_EXPECT_EQ(len, 4);
	}
	// Setting a size by hand marks it as the user's choice, one bit for each direction.
	KT_EXPECT_EQ(s.sk->userlocks, SOCK_SNDBUF_LOCK | SOCK_RCVBUF_LOCK);

	/* The pending error reads once. */
	s.sk->err = 111;
	int got = 0, len = 4;
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&got), &len), 0);
	KT_EXPECT_EQ(got, 111);
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&got), &len), 0);
	KT_EXPECT_EQ(got, 0);
	set_addr_limit(old);
}

namespace {

/* The key of the last wake-up that reached the entry. */
long woken_key;
// Returning 0 says that nobody was woken. The key is kept as a long so that the preset -1 can be
// told from any real poll key.
int note_wake_key(wait_queue_entry *, unsigned, int, void *key)
{
	woken_key = (long)reinterpret_cast<uintptr_t>(key);
	return 0;
}

} // namespace

KTEST(net_sock, stream_waits_end_on_their_conditions)
{
	kt_expect_warning("net/core/stream");
	proto_up p("qtestmem", false, true);
	sock_up s(&p.prot, SOCK_STREAM);
	sock *sk = s.sk;
	KT_ASSERT_NOT_NULL(sk);
	// Only the two connecting states may wait; others give -EPIPE. A signal returns -ERESTARTSYS
	// if the wait had no limit and -EINTR if it had one, as the last two rows show. Rows without a
	// limit would hang if the conditions were tested only after sleeping.
	struct {
		int state, err;
		long timeo;
		bool signal;
		int want;
	} cases[] = {
		{ TCP_SYN_SENT, 104, MAX_SCHEDULE_TIMEOUT, false, -104 },
		{ TCP_ESTABLISHED, 0, MAX_SCHEDULE_TIMEOUT, false, -EPIPE },
		{ TCP_CLOSE, 0, MAX_SCHEDULE_TIMEOUT, false, -EPIPE },
		{ TCP_SYN_RECV, 0, 0, false, -EAGAIN },
		{ TCP_SYN_SENT, 0, MAX_SCHEDULE_TIMEOUT, true, -ERESTARTSYS },
		{ TCP_SYN_SENT, 0, 7, true, -EINTR },
	};
	for (auto &c : cases) {
		sk->state = (u8)c.state;
		sk->err = c.err;
		long timeo = c.timeo;
		// The signal is faked by setting the thread flag, so nothing has to be delivered. The flag
		// is cleared right after the call, or it would cut short the waits of later rows.
		if (c.signal)
			current_thread_info()->flags |= _TIF_SIGPENDING;
		KT_EXPECT_EQ(sk_stream_wait_connect(sk, &timeo), c.want);
		current_thread_info()->flags &= ~_TIF_SIGPENDING;
		KT_EXPECT_EQ(sk->err, 0);
	}

	/* Space is announced only when the free part is at least half of what is queued, with a writer's key. */
	wait_queue_entry sleeper;
	init_waitqueue_func_entry(&sleeper, note_wake_key);
	add_wait_queue(sk_sleep(sk), &sleeper);
	woken_key = -1l;
	// With 2100 queued, 900 of 3000 are free, less than half of 2100, so nobody is told and the
	// flag stays. With 2000 queued, 1000 are free, exactly half, and that is enough.
	sk->sndbuf = 3000;
	sk->wmem_queued = 2100;
	set_bit(SOCKETF_NOSPACE, &s.so.flags);
	sk_stream_write_space(sk);
	KT_EXPECT_TRUE(test_bit(SOCKETF_NOSPACE, &s.so.flags));
	KT_EXPECT_EQ(woken_key, -1l);
	sk->wmem_queued = 2000;
	sk_stream_write_space(sk);
	KT_EXPECT_FALSE(test_bit(SOCKETF_NOSPACE, &s.so.flags));
	KT_EXPECT_EQ(woken_key, (long)(POLLOUT | POLLWRBAND));
	// The entry lives on this stack frame, so it has to leave the queue before the test returns.
	remove_wait_queue(sk_sleep(sk), &sleeper);

	/* A dying stream sock empties its queues, gives whole pages back and says what it still holds. */
	skb_queue_tail(&sk->receive_queue, filled(10));
	skb_queue_tail(&sk->error_queue, filled(10));
	p.pool = 3;
	// Two pages return to the pool, 3 down to 1, and 8 bytes remain. Together with the 2000 bytes
	// still counted in wmem_queued that makes two leftovers, matching the two warnings looked for
	// below.
	sk->forward_alloc = 2 * 4096 + 8;
	u64 mark = ring_mark();
	sk_stream_kill_queues(sk);
	KT_EXPECT_TRUE(skb_queue_empty(&sk->receive_queue));
	KT_EXPECT_TRUE(skb_queue_empty(&sk->error_queue));
	KT_EXPECT_EQ(p.pool, 1l);
	size_t len;
	const char *logged = ring_text_since(mark, &len);
	KT_EXPECT_NOT_NULL(strstr(logged, "WARNING: at /usr/src/kernel/net/core/stream:200"));
	KT_EXPECT_NOT_NULL(strstr(logged, "WARNING: at /usr/src/kernel/net/core/stream:201"));
	KT_EXPECT_NULL(strstr(logged, "stream:195"));
	sk->wmem_queued = 0;
	sk->forward_alloc = 0;
}

namespace {

unsigned flags_in_backlog_rcv;
// The flags are noted during the delivery because the permission is already withdrawn when
// sk_receive_skb() returns.
int note_task_flags(sock *, skbuff *skb)
{
	flags_in_backlog_rcv = get_current()->flags;
	kfree_skb(skb);
	return 0;
}

} // namespace

KTEST(net_sock, emergency_reserves_and_page_fragments)
{
	kt_expect_warning("sk_clear_memalloc");
	proto_up p("qtestmem", false, true);
	sock_up s(&p.prot);
	sock *sk = s.sk;
	KT_ASSERT_NOT_NULL(sk);
	int socks = memalloc_socks;
	sk_set_memalloc(sk);
	KT_EXPECT_TRUE(sock_flag(sk, SKF_MEMALLOC));
	KT_EXPECT_EQ(sk->alloc_flags, gfp_t(GFP_KERNEL | __GFP_MEMALLOC));
	KT_EXPECT_EQ(memalloc_socks, socks + 1);

	/* A buffer from the reserves reaches the protocol with the task allowed to use them, for that call only. */
	sk->backlog_rcv = note_task_flags;
	skbuff *skb = filled(10);
	skb->pfmemalloc = 1;
	sock_hold(sk);
	sk_receive_skb(sk, skb, 0);
	KT_EXPECT_TRUE(flags_in_backlog_rcv & PF_MEMALLOC);
	KT_EXPECT_FALSE(get_current()->flags & PF_MEMALLOC);

	/* Withdrawn with memory still forward-allocated: a warning, and whole pages go back. */
	p.pool = 2;
	// One whole page goes back to the pool and the remaining 10 bytes stay in forward_alloc, to be
	// cleared by hand below.
	sk->forward_alloc = 4096 + 10;
	u64 mark = ring_mark();
	sk_clear_memalloc(sk);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "WARNING: at /usr/src/kernel/net/core/sock:310"));
	KT_EXPECT_EQ(sk->forward_alloc, 10);
	KT_EXPECT_EQ(p.pool, 1l);
	KT_EXPECT_FALSE(sock_flag(sk, SKF_MEMALLOC));
	KT_EXPECT_EQ(sk->alloc_flags, gfp_t(GFP_KERNEL));
	KT_EXPECT_EQ(memalloc_socks, socks);
	sk->forward_alloc = 0;

	/* The send fragment: a large page while sleeping is allowed, reused once the sock alone holds it. */
	page_frag *pf = &sk->frag;
	KT_ASSERT_TRUE(sk_page_frag_refill(sk, pf));
	KT_EXPECT_EQ(pf->size, u16(32768));
	KT_EXPECT_EQ(pf->offset, u16(0));
	page *first = pf->page;
	// Marks the fragment as used up. Since the sock alone holds the page, the refill starts it
	// over at offset 0 instead of allocating another.
	pf->offset = pf->size;
	KT_ASSERT_TRUE(sk_page_frag_refill(sk, pf));
	KT_EXPECT_EQ(pf->page, first);
	KT_EXPECT_EQ(pf->offset, u16(0));
	// The extra reference stands for a buffer still using the page. While room is left the
	// fragment continues at its offset, 100. Once it is full the shared page cannot be rewound, so
	// a new one is taken, and GFP_ATOMIC makes that a single page of 4096 bytes.
	get_page(first);
	pf->offset = 100;
	KT_ASSERT_TRUE(sk_page_frag_refill(sk, pf));
	KT_EXPECT_EQ(pf->offset, u16(100));
	pf->offset = pf->size;
	sk->alloc_flags = GFP_ATOMIC;
	KT_ASSERT_TRUE(sk_page_frag_refill(sk, pf));
	KT_EXPECT_NE(pf->page, first);
	KT_EXPECT_EQ(pf->size, u16(4096));
	// The sock gave up its own reference when it moved on, so this one belongs to the test. The
	// current page is then put and the pointer cleared, so that the sock's release does not put it
	// again.
	put_page(first);
	put_page(pf->page);
	pf->page = nullptr;

	/* Freeing a received datagram under the fast lock returns its charge with the last user. */
	skb = filled(50);
	skb_set_owner_r(skb, sk);
	int charged = sk->rmem_alloc;
	// With two users the first free only drops a reference: the charge stays and the buffer is
	// still readable. The second one frees it and returns the charge, after which skb is gone.
	skb_get(skb);
	skb_free_datagram_locked(sk, skb);
	KT_EXPECT_EQ(sk->rmem_alloc, charged);
	KT_EXPECT_EQ(skb->refcount, 1);
	skb_free_datagram_locked(sk, skb);
	KT_EXPECT_EQ(sk->rmem_alloc, 0);
	KT_EXPECT_EQ(sk->owned, 0);
}

KTEST(net_sock, a_pending_timer_holds_one_reference)
{
	proto_up p;
	sock_up s(&p.prot);
	sock *sk = s.sk;
	KT_ASSERT_NOT_NULL(sk);
	setup_timer(&sk->timer, [](unsigned long) {}, 0);
	// Stopping an idle timer must not drop a reference that was never taken. Arming takes one,
	// moving a pending timer takes none, and stopping a pending one gives it back. Without that
	// reference the sock could be freed before its timer runs.
	sk_stop_timer(sk, &sk->timer);
	KT_EXPECT_EQ(sk->refcount, 1);
	sk_reset_timer(sk, &sk->timer, jiffies + 1000);
	KT_EXPECT_EQ(sk->refcount, 2);
	sk_reset_timer(sk, &sk->timer, jiffies + 2000);
	KT_EXPECT_EQ(sk->refcount, 2);
	sk_stop_timer(sk, &sk->timer);
	KT_EXPECT_EQ(sk->refcount, 1);
	KT_EXPECT_FALSE(timer_pending(&sk->timer));
}

namespace {

/* A route of the tests' own family: its check keeps it while cookie 7 is asked for. */
dst_cache_entry *check_cookie_7(dst_cache_entry *dst, u32 cookie) { return cookie == 7 ? dst : nullptr; }
dst_ops test_dst_ops = { .family = 2, .check = check_cookie_7 };

net_device route_dev;

// The single reference is the one the sock's dst_cache will own, so tests can store the route
// there directly.
void make_route(dst_cache_entry *dst, u16 header_len, s16 obsolete)
{
	*dst = {};
	dst->dev = &route_dev;
	dst->ops = &test_dst_ops;
	dst->header_len = header_len;
	dst->obsolete = obsolete;
	dst->__refcnt = 1;
}

} // namespace

KTEST(net_sock, route_capabilities_follow_the_device_and_the_route)
{
	constexpr u64 csum_sg = NETIF_F_SG | NETIF_F_HW_CSUM;
	constexpr u64 soft_gso = NETIF_F_TSO | NETIF_F_UFO | NETIF_F_TSO_ECN | NETIF_F_TSO6;
	// The field sizes tells whether the device's segmentation limits are copied to the sock, which
	// happens only if the wanted segmentation type survives. In the third row the sock rules out
	// NETIF_F_TSO, so type 1 is not met: neither the limits nor the scatter and checksum bits are
	// added, while the other kinds remain.
	static const struct {
		u64 features, nocaps;
		int gso_type;
		u16 header_len;
		u64 caps;
		bool sizes;
	} cases[] = {
		/* Generic segmentation brings the software kinds; TCP's type is then met. */
		{ NETIF_F_GSO, 0, 1, 0, NETIF_F_GSO | soft_gso | csum_sg, true },
		/* A header of the route's own takes every segmentation kind away. */
		{ NETIF_F_GSO | NETIF_F_IP_CSUM, 0, 1, 8, NETIF_F_GSO | NETIF_F_IP_CSUM, false },
		/* Bits the sock must never use go before the type is checked. */
		{ NETIF_F_GSO, NETIF_F_TSO, 1, 0, NETIF_F_GSO | NETIF_F_UFO | NETIF_F_TSO_ECN | NETIF_F_TSO6, false },
		/* A device that cannot segment TCP keeps its own bits only. */
		{ NETIF_F_IP_CSUM, 0, 1, 0, NETIF_F_IP_CSUM, false },
	};
	proto_up p;
	sock_up s(&p.prot);
	sock *sk = s.sk;
	KT_ASSERT_NOT_NULL(sk);
	route_dev.gso_max_size = 65536;
	route_dev.gso_max_segs = 65535;
	static dst_cache_entry routes[2];
	for (unsigned i = 0; i < ARRAY_SIZE(cases); i++) {
		const auto &c = cases[i];
		route_dev.features = c.features;
		sk->route_nocaps = c.nocaps;
		sk->route_gso_type = c.gso_type;
		sk->gso_max_size = 0;
		sk->gso_max_segs = 0;
		sk->tx_queue = 3;
		dst_cache_entry *old = sk->dst_cache;
		// The two routes take turns, so each round replaces a different one. The old route's count
		// falling to 0 shows that sk_setup_caps() released it, while the new one's reference
		// passes to the sock uncounted.
		dst_cache_entry *dst = &routes[i % 2];
		make_route(dst, c.header_len, 0);
		sk_setup_caps(sk, dst);
		KT_EXPECT_EQ(sk->route_caps, c.caps);
		KT_EXPECT_EQ(sk->gso_max_size, c.sizes ? 65536u : 0u);
		KT_EXPECT_EQ(sk->gso_max_segs, c.sizes ? 65535 : 0);
		KT_EXPECT_EQ(sk->tx_queue, -1);
		KT_EXPECT_EQ(sk->dst_cache, dst);
		KT_EXPECT_EQ(dst->__refcnt, 1);
		if (old)
			KT_EXPECT_EQ(old->__refcnt, 0);
	}
	__sk_dst_check(sk, 0); /* obsolete 0: never checked, stays */
	KT_EXPECT_NOT_NULL(sk->dst_cache);
	// The routes are static, so the last one is taken away by hand and the sock's release finds
	// nothing to drop.
	sk->dst_cache->__refcnt = 0;
	sk->dst_cache = nullptr;
}

KTEST(net_sock, a_stale_route_is_dropped_once_its_family_rejects_the_cookie)
{
	proto_up p;
	sock_up s(&p.prot);
	sock *sk = s.sk;
	KT_ASSERT_NOT_NULL(sk);
	static dst_cache_entry dst;
	make_route(&dst, 0, DST_OBSOLETE_FORCE_CHK);
	sk->dst_cache = &dst;
	/* Kept while the family accepts the cookie; the checked form lends a reference. */
	KT_EXPECT_EQ(__sk_dst_check(sk, 7), &dst);
	KT_EXPECT_EQ(dst.__refcnt, 1);
	KT_EXPECT_EQ(sk_dst_check(sk, 7), &dst);
	KT_EXPECT_EQ(dst.__refcnt, 2);
	// Unlike __sk_dst_check(), the checked form returned a reference of the caller's own, which
	// has to be given back.
	dst_release(&dst);
	/* Rejected: dropped from the sock with its reference, the queue choice with it. */
	for (int checked = 0; checked < 2; checked++) {
		// The route is rebuilt in each round, because the rejection before it left the count at 0.
		// Both forms must behave alike when cookie 8 is refused.
		make_route(&dst, 0, DST_OBSOLETE_FORCE_CHK);
		sk->dst_cache = &dst;
		sk->tx_queue = 2;
		KT_EXPECT_NULL(checked ? sk_dst_check(sk, 8) : __sk_dst_check(sk, 8));
		KT_EXPECT_NULL(sk->dst_cache);
		KT_EXPECT_EQ(sk->tx_queue, -1);
		KT_EXPECT_EQ(dst.__refcnt, 0);
	}
}

namespace {

/* A sleeper that records how it was woken: two plain and two exclusive ones on the sleep queue. */
struct woken_entry {
	wait_queue_entry wait;
	int times;
	unsigned mode;
	int flags;
	uintptr_t key;
};

// Returning 1 counts as a successful wake, so a wake-up limited to one exclusive sleeper stops
// after the first. The entry is not taken off its queue here; the test removes it itself.
int record_wake(wait_queue_entry *wait, unsigned mode, int flags, void *key)
{
	woken_entry *w = container_of(wait, woken_entry, wait);
	w->times++;
	w->mode = mode;
	w->flags = flags;
	w->key = reinterpret_cast<uintptr_t>(key);
	return 1;
}

} // namespace

KTEST(net_sock, default_callbacks_wake_the_sleep_queue_with_their_poll_keys)
{
	enum { STATE, READABLE, WRITE_SPACE, ERROR };
	// Only the state change reaches both exclusive sleepers; the other callbacks wake one. An idle
	// sock has a transmit count of 1, so a limit of 2 is just met by twice the charge, and a limit
	// of 1 is not.
	static const struct {
		int callback;
		int sndbuf; /* against the sock's own transmit unit */
		int exclusive_woken;
		int flags;
		uintptr_t key;
	} cases[] = {
		{ STATE, 163840, 2, 0, 0 },
		{ READABLE, 163840, 1, WF_SYNC, POLLIN | POLLPRI | POLLRDNORM | POLLRDBAND },
		{ WRITE_SPACE, 163840, 1, WF_SYNC, POLLOUT | POLLWRBAND },
		{ WRITE_SPACE, 2, 1, WF_SYNC, POLLOUT | POLLWRBAND }, /* twice the charge exactly the limit */
		{ WRITE_SPACE, 1, 0, 0, 0 },                          /* past half the limit: nobody */
		{ ERROR, 163840, 1, 0, POLLERR },
	};
	proto_up p;
	for (const auto &c : cases) {
		sock_up s(&p.prot);
		sock *sk = s.sk;
		KT_ASSERT_NOT_NULL(sk);
		sk->sndbuf = c.sndbuf;
		woken_entry w[4] = {};
		for (int i = 0; i < 4; i++) {
			init_waitqueue_func_entry(&w[i].wait, record_wake);
			if (i < 2)
				add_wait_queue(&s.wq.wait, &w[i].wait);
			else
				add_wait_queue_exclusive(&s.wq.wait, &w[i].wait);
		}
		if (c.callback == STATE)
			sk->state_change(sk);
		else if (c.callback == READABLE)
			sk->data_ready(sk, 10);
		else if (c.callback == WRITE_SPACE)
			sk->write_space(sk);
		else
			sk->error_report(sk);
		// Plain sleepers are woken together or not at all, so two wakes are expected whenever any
		// exclusive one is, otherwise none.
		int any = c.exclusive_woken ? 1 : 0;
		KT_EXPECT_EQ(w[0].times + w[1].times, 2 * any);
		KT_EXPECT_EQ(w[2].times + w[3].times, c.exclusive_woken);
		for (auto &e : w) {
			if (e.times) {
				KT_EXPECT_EQ(e.mode, WAKE_INTERRUPTIBLE);
				KT_EXPECT_EQ(e.flags, c.flags);
				KT_EXPECT_EQ(e.key, c.key);
			}
			// The entries are on the stack of this round and must be off the queue before the next
			// one begins.
			remove_wait_queue(&s.wq.wait, &e.wait);
		}
	}
}

namespace {

/* What the protocol's slots saw, in call order. */
char calls_seen[8];
int ncalls;
// At most 7 calls are kept, so that the test can still write a terminator after the last.
void note_call(char c)
{
	if (ncalls < 7)
		calls_seen[ncalls++] = c;
}
void destroy_noted(sock *) { note_call('d'); }
void unhash_noted(sock *) { note_call('u'); }
bool orphaned_when_freed;
// The state is examined here because nothing of the sock may be read once it is freed. The flag,
// both pointers and the queue choice together show that it was detached from its socket
// beforehand.
void destruct_orphaned(sock *sk)
{
	note_call('f');
	orphaned_when_freed = sock_flag(sk, SKF_DEAD) && !sk->socket && !sk->wait && sk->tx_queue == -1;
}

int recv_noblock, recv_flags, recv_rc;
// An address length is written even when the result is an error, so the test can tell whether the
// caller passes it on.
int recvmsg_noted(kiocb *, sock *, msghdr *, size_t, int noblock, int flags, int *addr_len)
{
	recv_noblock = noblock;
	recv_flags = flags;
	*addr_len = 16;
	return recv_rc;
}

} // namespace

KTEST(net_sock, datagram_close_and_the_common_receive_reach_the_protocol)
{
	proto_up p("qtestclose");
	p.prot.destroy = destroy_noted;
	p.prot.unhash = unhash_noted;
	p.prot.recvmsg = recvmsg_noted;
	{
		sock_up s(&p.prot);
		KT_ASSERT_NOT_NULL(s.sk);
		/* The receive: MSG_DONTWAIT becomes the nonblocking argument; the length only on success. */
		msghdr msg = {};
		// The name length starts at 99. A result of 0 counts as success and takes over the 16;
		// -EAGAIN leaves the 99 untouched.
		static const struct {
			int rc;
			int namelen;
		} cases[] = { { 5, 16 }, { 0, 16 }, { -EAGAIN, 99 } };
		for (const auto &c : cases) {
			recv_rc = c.rc;
			msg.msg_namelen = 99;
			KT_EXPECT_EQ(sock_common_recvmsg(nullptr, &s.so, &msg, 10, MSG_DONTWAIT | MSG_PEEK), c.rc);
			KT_EXPECT_NE(recv_noblock, 0);
			KT_EXPECT_EQ(recv_flags, MSG_PEEK);
			KT_EXPECT_EQ(msg.msg_namelen, c.namelen);
		}

		/* The close: destroy, unhash, then the caller's reference, the last, frees it orphaned. */
		ncalls = 0;
		orphaned_when_freed = false;
		s.sk->destruct = destruct_orphaned;
		// A queue choice other than -1, so that the destructor can see it being reset.
		s.sk->tx_queue = 3;
		sk_common_release(s.sk);
		// The release used up the last reference, so the fixture must not drop another when the
		// scope ends.
		s.sk = nullptr;
	}
	calls_seen[ncalls] = 0;
	KT_EXPECT_STREQ(calls_seen, "duf");
	KT_EXPECT_TRUE(orphaned_when_freed);
}

KTEST(net_sock, the_sock_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(sk_alloc), OFFERED(sock_init_data), OFFERED(sk_free), OFFERED(sk_clone_lock),
		OFFERED(sk_release_kernel), OFFERED(sk_common_release), OFFERED(sock_edemux), OFFERED(lock_sock_nested),
		OFFERED(release_sock), OFFERED(lock_sock_fast), OFFERED(unlock_sock_fast), OFFERED(sk_receive_skb),
		OFFERED(sock_queue_rcv_skb), OFFERED(__sk_backlog_rcv), OFFERED(sk_wait_data), OFFERED(sk_reset_timer),
		OFFERED(sk_stop_timer), OFFERED(sk_send_sigurg), OFFERED(sk_setup_caps), OFFERED(__sk_dst_check),
		OFFERED(sk_dst_check), OFFERED(sock_i_uid), OFFERED(sock_i_ino), OFFERED(sock_prot_inuse_add),
		OFFERED(sock_prot_inuse_get), OFFERED(proto_register), OFFERED(proto_unregister),
		OFFERED(sock_common_getsockopt), OFFERED(sock_common_setsockopt), OFFERED(sock_common_recvmsg),
		OFFERED(sk_prot_clear_portaddr_nulls), OFFERED(sk_set_memalloc), OFFERED(sk_clear_memalloc),
		OFFERED(sock_no_bind), OFFERED(sock_no_connect), OFFERED(sock_no_socketpair), OFFERED(sock_no_accept),
		OFFERED(sock_no_getname), OFFERED(sock_no_poll), OFFERED(sock_no_ioctl), OFFERED(sock_no_listen),
		OFFERED(sock_no_shutdown), OFFERED(sock_no_setsockopt), OFFERED(sock_no_getsockopt),
		OFFERED(sock_no_sendmsg), OFFERED(sock_no_recvmsg), OFFERED(sock_no_mmap), OFFERED(sock_no_sendpage),
		/* the header's helpers a protocol's own calls use */
		OFFERED(sock_net), OFFERED(sk_sleep), OFFERED(wq_has_sleeper), OFFERED(sock_error), OFFERED(sock_orphan),
		OFFERED(sock_graft), OFFERED(sk_add_backlog), OFFERED(sk_backlog_rcv), OFFERED(sk_dst_set),
		OFFERED(sk_dst_reset),
	};
	// An empty string means that every listed symbol is offered.
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
