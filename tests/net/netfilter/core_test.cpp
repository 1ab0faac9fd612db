/*
 * The packet-filter hook core: the walk's order and verdicts, queueing
 * with and without a handler and re-injection, socket-option ranges, and
 * the logger files.
 */
#include <net/ip.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/netfilter.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/irqs_on.h"

namespace {

/* Which records ran, in order, as their tags. */
char trail[16];
int trail_len;
unsigned verdicts[4];
int okfn_runs;

unsigned tagged(int tag, unsigned hook)
{
	(void)hook;
	trail[trail_len++] = (char)('a' + tag);
	return verdicts[tag];
}
unsigned hook0(unsigned h, skbuff *, const net_device *, const net_device *, nf_okfn) { return tagged(0, h); }
unsigned hook1(unsigned h, skbuff *, const net_device *, const net_device *, nf_okfn) { return tagged(1, h); }
unsigned hook2(unsigned h, skbuff *, const net_device *, const net_device *, nf_okfn) { return tagged(2, h); }
unsigned hook3(unsigned h, skbuff *, const net_device *, const net_device *, nf_okfn) { return tagged(3, h); }

int count_okfn(skbuff *skb)
{
	okfn_runs++;
	kfree_skb(skb);
	return 0;
}

/* Four records on IPv4's forward point (no packet passes there in a test), unregistered after. */
struct hooks {
	nf_hook_ops ops[4] = {};
	bool registered[4] = {};
	hooks()
	{
		nf_hookfn fns[4] = { hook0, hook1, hook2, hook3 };
		for (int i = 0; i < 4; i++) {
			ops[i].hook = fns[i];
			ops[i].pf = NFPROTO_IPV4;
			ops[i].hooknum = NF_INET_FORWARD;
			verdicts[i] = NF_ACCEPT;
		}
		trail_len = 0;
		memset(trail, 0, sizeof(trail));
		okfn_runs = 0;
	}
	void add(int i, int priority)
	{
		ops[i].priority = priority;
		KT_EXPECT_EQ(nf_register_hook(&ops[i]), 0);
		registered[i] = true;
	}
	~hooks()
	{
		for (int i = 0; i < 4; i++)
			if (registered[i])
				nf_unregister_hook(&ops[i]);
	}
	/* One walk with a fresh buffer: the result, and whether the buffer was freed. */
	int walk(bool *freed = nullptr)
	{
		trail_len = 0;
		memset(trail, 0, sizeof(trail));
		skbuff *skb = alloc_skb(64, GFP_KERNEL);
		skb_get(skb);
		int r = NF_HOOK(NFPROTO_IPV4, NF_INET_FORWARD, skb, nullptr, nullptr, count_okfn);
		if (freed)
			*freed = skb->refcount == 1;
		kfree_skb(skb);
		return r;
	}
};

} // namespace

KTEST(netfilter, equal_priorities_run_in_registration_order)
{
	hooks h;
	h.add(0, 0);
	h.add(1, -100);
	h.add(2, 0);
	h.add(3, 0);
	KT_EXPECT_EQ(h.walk(), 0);
	KT_EXPECT_STREQ(trail, "bacd");
	KT_EXPECT_EQ(okfn_runs, 1);
}

KTEST(netfilter, verdicts_give_the_caller_its_result)
{
	struct {
		unsigned verdict;
		int result;
		const char *ran;
		bool freed;
		int okfn;
	} cases[] = {
		{ NF_DROP, -EPERM, "a", true, 0 },
		{ NF_DROP_ERR(-EHOSTUNREACH), -148, "a", true, 0 },
		{ NF_STOP, 0, "a", true, 1 }, /* the continuation runs (and frees); the second record does not */
		{ NF_STOLEN, 0, "a", false, 0 },
		/* No queue handler: bypass goes on with the next record, else a silent drop. */
		{ NF_QUEUE_NR(3) | NF_VERDICT_FLAG_QUEUE_BYPASS, 0, "ab", true, 1 },
		{ NF_QUEUE_NR(3), 0, "a", true, 0 },
	};
	for (auto &c : cases) {
		hooks h;
		h.add(0, 0);
		h.add(1, 10);
		verdicts[0] = c.verdict;
		bool freed = false;
		KT_EXPECT_EQ(h.walk(&freed), c.result);
		KT_EXPECT_STREQ(trail, c.ran);
		if (c.verdict != NF_STOLEN)
			KT_EXPECT_EQ(freed, c.freed);
		KT_EXPECT_EQ(okfn_runs, c.okfn);
	}
}

KTEST(netfilter, a_record_below_the_threshold_is_skipped)
{
	hooks h;
	h.add(0, -5);
	h.add(1, 5);
	skbuff *skb = alloc_skb(64, GFP_KERNEL);
	KT_EXPECT_EQ(nf_hook_slow(NFPROTO_IPV4, NF_INET_FORWARD, skb, nullptr, nullptr, count_okfn, 0), 1);
	KT_EXPECT_STREQ(trail, "b");
	kfree_skb(skb);
}

namespace {

nf_queue_entry *held;
unsigned held_queue;
int queue_outfn(nf_queue_entry *entry, unsigned queuenum)
{
	held = entry;
	held_queue = queuenum;
	return 0;
}
const nf_queue_handler test_queue = { queue_outfn };

struct queue_handler_scope {
	queue_handler_scope()
	{
		held = nullptr;
		nf_register_queue_handler(&test_queue);
	}
	~queue_handler_scope() { nf_unregister_queue_handler(); }
};

} // namespace

KTEST(netfilter, a_queued_packet_comes_back_with_its_verdict)
{
	kt_irqs_on irqs;
	queue_handler_scope q;
	struct {
		unsigned verdict;
		const char *ran_after; /* records run after re-injection */
		int okfn;
	} cases[] = {
		{ NF_ACCEPT, "b", 1 },
		{ NF_REPEAT, "ab", 1 }, /* the queueing record runs again, and accepts this time */
		{ NF_STOP, "", 1 },
		{ NF_DROP, "", 0 },
	};
	for (auto &c : cases) {
		hooks h;
		h.add(0, 0);
		h.add(1, 10);
		verdicts[0] = NF_QUEUE_NR(7);
		skbuff *skb = alloc_skb(64, GFP_KERNEL);
		skb->protocol = htons(0x0800);
		KT_EXPECT_EQ(NF_HOOK(NFPROTO_IPV4, NF_INET_FORWARD, skb, nullptr, nullptr, count_okfn), 0);
		KT_ASSERT_NOT_NULL(held);
		KT_EXPECT_EQ(held_queue, 7u);
		KT_EXPECT_EQ(held->skb, skb);
		KT_EXPECT_EQ(okfn_runs, 0);
		trail_len = 0;
		memset(trail, 0, sizeof(trail));
		verdicts[0] = NF_ACCEPT;
		nf_queue_entry *e = held;
		held = nullptr;
		nf_reinject(e, c.verdict);
		KT_EXPECT_STREQ(trail, c.ran_after);
		KT_EXPECT_EQ(okfn_runs, c.okfn);
	}
}

namespace {
int sockopt_set(sock *, int, void *, unsigned) { return 0; }
int sockopt_get(sock *, int, void *, int *) { return 42; }
} // namespace

KTEST(netfilter, socket_option_ranges_of_a_family_may_not_overlap)
{
	nf_sockopt_ops a = {}, b = {}, c = {};
	nf_sockopt_ops *all[] = { &a, &b, &c };
	for (auto *o : all) {
		o->pf = NFPROTO_IPV4;
		o->set = sockopt_set;
		o->get = sockopt_get;
		o->get_optmin = o->get_optmax = 0;
	}
	a.set_optmin = 64, a.set_optmax = 96;
	b.set_optmin = 90, b.set_optmax = 100;
	c.set_optmin = 96, c.set_optmax = 100;
	c.get_optmin = 96, c.get_optmax = 97;
	KT_EXPECT_EQ(nf_register_sockopt(&a), 0);
	KT_EXPECT_EQ(nf_register_sockopt(&b), -EBUSY);
	KT_EXPECT_EQ(nf_register_sockopt(&c), 0);
	int len = 4;
	KT_EXPECT_EQ(nf_getsockopt(nullptr, NFPROTO_IPV4, 96, nullptr, &len), 42);
	KT_EXPECT_EQ(nf_getsockopt(nullptr, NFPROTO_IPV4, 97, nullptr, &len), -ENOPROTOOPT);
	KT_EXPECT_EQ(nf_setsockopt(nullptr, NFPROTO_IPV4, 95, nullptr, 0), 0);
	KT_EXPECT_EQ(nf_setsockopt(nullptr, NFPROTO_ARP, 95, nullptr, 0), -ENOPROTOOPT);
	nf_unregister_sockopt(&c);
	nf_unregister_sockopt(&a);
}

namespace {
int logged;
char logged_prefix[160];
void test_logfn(u8, unsigned, const skbuff *, const net_device *, const net_device *, const nf_loginfo *,
		const char *prefix)
{
	logged++;
	strlcpy(logged_prefix, prefix, sizeof(logged_prefix));
}
} // namespace

KTEST(netfilter, loggers_are_bound_and_listed_by_name)
{
	static char text[1024];
	proct::mounted proc;
	nf_logger lg = {}, other = {};
	lg.logfn = test_logfn;
	lg.name = "tlog";
	other.logfn = test_logfn;
	other.name = "zz";
	KT_EXPECT_EQ(nf_log_register(13, &lg), -EINVAL);
	KT_ASSERT_EQ(nf_log_register(NFPROTO_IPV4, &lg), 0);
	KT_ASSERT_EQ(nf_log_register(NFPROTO_IPV4, &other), 0);

	KT_ASSERT_GT(proct::read_file("/proc/net/netfilter/nf_log", text, sizeof(text), 7), 0);
	KT_EXPECT_STREQ(text, " 0 NONE ()\n 1 NONE ()\n 2 tlog (tlog,zz)\n 3 NONE ()\n 4 NONE ()\n 5 NONE ()\n"
			      " 6 NONE ()\n 7 NONE ()\n 8 NONE ()\n 9 NONE ()\n10 NONE ()\n11 NONE ()\n12 NONE ()\n");
	KT_ASSERT_GT(proct::read_file("/proc/sys/net/netfilter/nf_log/2", text, sizeof(text)), 0);
	KT_EXPECT_STREQ(text, "tlog\n");

	/* The prefix is cut at 128 bytes with its terminator. */
	char long_prefix[200];
	memset(long_prefix, 'p', sizeof(long_prefix) - 1);
	long_prefix[sizeof(long_prefix) - 1] = 0;
	logged = 0;
	nf_log_packet(NFPROTO_IPV4, 0, nullptr, nullptr, nullptr, nullptr, "%s", long_prefix);
	KT_EXPECT_EQ(logged, 1);
	KT_EXPECT_EQ(strlen(logged_prefix), 127u);

	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/net/netfilter/nf_log/2", "zz\n"), 3);
	KT_ASSERT_GT(proct::read_file("/proc/sys/net/netfilter/nf_log/2", text, sizeof(text)), 0);
	KT_EXPECT_STREQ(text, "zz\n");
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/net/netfilter/nf_log/2", "nobody"), -ENOENT);
	KT_EXPECT_EQ(nf_log_bind_pf(NFPROTO_ARP, &lg), -ENOENT);
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/net/netfilter/nf_log/2", "NONE"), 4);
	KT_ASSERT_GT(proct::read_file("/proc/sys/net/netfilter/nf_log/2", text, sizeof(text)), 0);
	KT_EXPECT_STREQ(text, "NONE\n");
	logged = 0;
	nf_log_packet(NFPROTO_IPV4, 0, nullptr, nullptr, nullptr, nullptr, "x");
	KT_EXPECT_EQ(logged, 0);

	nf_log_unregister(&other);
	nf_log_unregister(&lg);
	KT_ASSERT_GT(proct::read_file("/proc/net/netfilter/nf_log", text, sizeof(text)), 0);
	KT_EXPECT_TRUE(strstr(text, " 2 NONE ()\n") != nullptr);
}
