/* The listener's SYN table: its size from the backlog, its destruction, Fast Open removal. */
#include <net/request_sock.h>
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/vmalloc.h>
#include "tests/ktest/log_text.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/exported.h"

namespace {

int destroyed;
void count_destructor(request_sock *) { destroyed++; }

struct ops_rig {
	request_sock_ops ops = {};
	ops_rig()
	{
		ops.obj_size = sizeof(request_sock);
		ops.slab = kmem_cache_create("reqsk_test", sizeof(request_sock), 0, 0, nullptr);
		ops.destructor = count_destructor;
		destroyed = 0;
	}
	~ops_rig() { kmem_cache_destroy(ops.slab); }
	request_sock *make()
	{
		request_sock *req = static_cast<request_sock *>(kmem_cache_alloc(ops.slab, GFP_KERNEL));
		*req = {};
		req->rsk_ops = &ops;
		return req;
	}
};

} // namespace

KTEST(request_sock, the_table_has_the_next_power_of_two_above_the_capped_backlog)
{
	kt_irqs_on irqs;
	struct {
		unsigned int backlog;
		int max_syn_backlog;
		u32 chains;
		u8 qlen_log;
	} cases[] = {
		{ 0, 256, 16, 4 }, { 8, 256, 16, 4 }, { 9, 256, 16, 4 }, { 256, 256, 512, 9 },
		{ 300, 256, 512, 9 }, { 1000, 256, 512, 9 }, { 1000, 1000, 1024, 10 }, { 3, 4, 16, 4 },
	};
	int saved = sysctl_max_syn_backlog;
	for (auto &c : cases) {
		sysctl_max_syn_backlog = c.max_syn_backlog;
		listen_queue q = {};
		KT_ASSERT_EQ(reqsk_queue_alloc(&q, c.backlog), 0);
		KT_EXPECT_EQ(q.listen_opt->nr_table_entries, c.chains);
		KT_EXPECT_EQ(q.listen_opt->max_qlen_log, c.qlen_log);
		KT_EXPECT_EQ(q.listen_opt->qlen, 0);
		/* 1024 chains make 4120 bytes: more than kmalloc is asked for. */
		KT_EXPECT_EQ(is_vmalloc_or_module_addr(q.listen_opt), c.chains == 1024);
		reqsk_queue_destroy(&q);
		KT_EXPECT_NULL(q.listen_opt);
	}
	sysctl_max_syn_backlog = saved;
}

KTEST(request_sock, a_backlog_past_the_address_space_is_no_memory_not_a_spin)
{
	/* Both limits huge (the setting is a plain integer): no power of two above them fits in 32 bits. */
	static const struct {
		unsigned int backlog;
		int max_syn_backlog;
	} cases[] = {
		{1u << 29, 1 << 29}, {0x7fffffffu, 0x7fffffff}, {0x80000000u, -0x7fffffff - 1}, {0xffffffffu, -1},
	};
	int saved = sysctl_max_syn_backlog;
	for (auto &c : cases) {
		sysctl_max_syn_backlog = c.max_syn_backlog;
		listen_queue q = {};
		KT_EXPECT_EQ(reqsk_queue_alloc(&q, c.backlog), -ENOMEM);
		KT_EXPECT_NULL(q.listen_opt);
	}
	sysctl_max_syn_backlog = saved;
}

KTEST(request_sock, destroying_a_table_frees_its_pending_requests_through_their_ops)
{
	kt_expect_warning("reqsk_queue_destroy");
	kt_irqs_on irqs;
	ops_rig rig;
	listen_queue q = {};
	KT_ASSERT_EQ(reqsk_queue_alloc(&q, 16), 0);
	syn_table *t = q.listen_opt;
	for (int i = 0; i < 5; i++) {
		request_sock *req = rig.make();
		u32 chain = (u32)(i * 7) & (t->nr_table_entries - 1);
		req->dl_next = t->syn_table[chain];
		t->syn_table[chain] = req;
		t->qlen++;
	}
	u64 mark = ring_mark();
	reqsk_queue_destroy(&q);
	KT_EXPECT_EQ(destroyed, 5);
	KT_EXPECT_FALSE(ring_logged_since(mark, "WARNING"));

	/* A count that does not match the chains is reported. */
	KT_ASSERT_EQ(reqsk_queue_alloc(&q, 16), 0);
	q.listen_opt->qlen = 1;
	mark = ring_mark();
	reqsk_queue_destroy(&q);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/net/core/request_sock:127 "));
}

KTEST(request_sock, a_fast_open_request_reset_before_accept_stays_counted_for_a_minute)
{
	kt_irqs_on irqs;
	ops_rig rig;
	fastopen_queue fq = {};
	listen_queue lq = {};
	lq.fastopenq = &fq;
	sock listener = {};
	listener.refcount = 10;
	listener.accept_queue = &lq;
	sock child = {};

	struct {
		bool reset;
		u8 state;
		bool accepted;
		int qlen_after;
		bool freed;
	} cases[] = {
		{ true, TCP_LISTEN, true, 1, false },
		{ true, TCP_CLOSE, true, 0, true },
		{ false, TCP_LISTEN, true, 0, true },
		{ true, TCP_LISTEN, false, 0, false }, /* its child still waits for accept */
	};
	for (auto &c : cases) {
		request_sock *req = rig.make();
		req->listener = &listener;
		req->child = c.accepted ? nullptr : &child;
		child.fastopen_rsk = req;
		listener.state = c.state;
		fq = {};
		fq.qlen = 1;
		destroyed = 0;
		int refs = listener.refcount;

		reqsk_fastopen_remove(&child, req, c.reset);
		KT_EXPECT_NULL(child.fastopen_rsk);
		KT_EXPECT_EQ(fq.qlen, c.qlen_after);
		KT_EXPECT_EQ(destroyed, c.freed ? 1 : 0);
		KT_EXPECT_EQ(listener.refcount, refs - 1);
		if (c.qlen_after) {
			KT_EXPECT_EQ(fq.rskq_rst_head, req);
			KT_EXPECT_EQ(fq.rskq_rst_tail, req);
			KT_EXPECT_EQ(req->expires - jiffies, 60000ul);
		} else {
			KT_EXPECT_NULL(fq.rskq_rst_head);
		}
		if (!c.freed) {
			KT_EXPECT_NULL(req->listener);
			kmem_cache_free(rig.ops.slab, req);
		}
	}
}

KTEST(request_sock, the_backlog_cap_is_exported)
{
	static const offered_symbol vars[] = { OFFERED(sysctl_max_syn_backlog) };
	KT_EXPECT_STREQ(not_exported(vars, ARRAY_SIZE(vars)), "");
}
