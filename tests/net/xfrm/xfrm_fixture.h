/*
 * IPsec for the tests: a key manager registered for a scope that records
 * what the framework tells it (acquires, state and policy notices) and
 * installs states as a key manager's user would, with the test
 * transforms (test_transforms.h) registered beside it.
 */
#pragma once

#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/udp_fixture.h"
#include "tests/net/xfrm/test_transforms.h"
#include <net/inetdevice.h>
#include <net/ip.h>
#include <net/route.h>
#include <qarno/rtnetlink.h>
#include <net/net_namespace.h>
#include <qarno/completion.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace xfrmt {

/* What the key manager was told. */
struct km_log {
	unsigned acquires;
	unsigned hard_expires, soft_expires; /* state expiry notices */
	unsigned policy_hard, policy_soft;
	bool accept_acquire; /* what acquire answers */
};
inline km_log kmlog;

inline int km_notify(xfrm_state *, const xfrm_km_event *c)
{
	if (c->event == XFRM_EVENT_STATE_EXPIRE)
		(c->data ? kmlog.hard_expires : kmlog.soft_expires)++;
	return 0;
}
inline int km_acquire(xfrm_state *, xfrm_policy_template *, xfrm_policy *)
{
	kmlog.acquires++;
	return kmlog.accept_acquire ? 0 : -EINVAL;
}
inline int km_notify_policy(xfrm_policy *, int, const xfrm_km_event *c)
{
	if (c->event == XFRM_EVENT_POLICY_EXPIRE)
		(c->data ? kmlog.policy_hard : kmlog.policy_soft)++;
	return 0;
}

inline xfrm_key_manager test_km = {{}, "test", km_notify, km_acquire, nullptr, nullptr, km_notify_policy, nullptr};

/* The key manager and the transforms for a scope; states flushed at its end. */
struct ipsec {
	transforms tf;
	int km_err;
	ipsec(bool accept = false)
	{
		inett::irqs_on on;
		memset(&kmlog, 0, sizeof(kmlog));
		kmlog.accept_acquire = accept;
		km_err = xfrm_register_km(&test_km);
	}
	~ipsec()
	{
		inett::irqs_on on;
		xfrm_policy_flush(&init_net, 0, nullptr);
		xfrm_state_flush(&init_net, 0, nullptr);
		xfrm_unregister_km(&test_km);
	}
	bool ok() const { return tf.ok() && km_err == 0; }
};

inline xfrm_address_t addr(const char *dotted)
{
	xfrm_address_t a = {};
	if (dotted)
		a.a4 = in_aton(dotted);
	return a;
}

/* A state as a key manager's user describes one. */
struct sa {
	const char *src, *dst;
	u32 spi;
	u8 mode = 0; /* 0 transport, 1 tunnel */
	const char *ccm_key = nullptr; /* 19 bytes in hex (AES-128 key and salt); none: the null suite */
	u8 replay_window = 32;
	u32 reqid = 0;
	u16 encap_type = 0; /* ESP in UDP: 1 or 2, ports 4500 both ways */
	xfrm_limits lft = {~0ull, ~0ull, ~0ull, ~0ull, 0, 0, 0, 0};
	unsigned icv_bits = 128;
	/* a bitmap window of this many packets (a multiple of 32) with extended numbers, its top at esn_top */
	u32 esn_window = 0;
	u64 esn_top = 0;
};

inline int hexnib(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

/* Installs the state: 0 with *out (held by the database) or an error. */
inline int add_sa(const sa &d, xfrm_state **out = nullptr)
{
	inett::irqs_on on;
	xfrm_state *x = xfrm_state_alloc(&init_net);
	if (!x)
		return -ENOMEM;
	x->id.daddr = addr(d.dst);
	x->id.spi = htonl(d.spi);
	x->id.proto = XFRM_PROTO_ESP;
	x->props.saddr = addr(d.src);
	x->props.family = AF_INET;
	x->props.mode = d.mode;
	x->props.reqid = d.reqid;
	x->props.replay_window = d.replay_window;
	x->sel.family = d.mode ? 0 : AF_INET;
	if (!d.mode) {
		x->sel.daddr = x->id.daddr;
		x->sel.saddr = x->props.saddr;
		x->sel.prefixlen_d = x->sel.prefixlen_s = 32;
	}
	x->lft = d.lft;
	if (d.ccm_key) {
		unsigned n = (unsigned)strlen(d.ccm_key) / 2;
		x->aead = static_cast<xfrm_algo *>(kmalloc(sizeof(xfrm_algo) + n, GFP_KERNEL | __GFP_ZERO));
		if (x->aead) {
			strcpy(x->aead->alg_name, "rfc4309(ccm(aes))");
			x->aead->alg_key_len = n * 8;
			x->aead->alg_trunc_len = d.icv_bits;
			for (unsigned i = 0; i < n; i++)
				x->aead->alg_key[i] = (u8)(hexnib(d.ccm_key[2 * i]) << 4 | hexnib(d.ccm_key[2 * i + 1]));
		}
	}
	if (d.encap_type) {
		x->encap = static_cast<xfrm_encap_tmpl *>(kmalloc(sizeof(xfrm_encap_tmpl), GFP_KERNEL | __GFP_ZERO));
		if (x->encap) {
			x->encap->encap_type = d.encap_type;
			x->encap->encap_sport = x->encap->encap_dport = htons(4500);
		}
	}
	if (d.esn_window) {
		unsigned words = d.esn_window / 32, size = 24 + 4 * words;
		x->replay_esn = static_cast<xfrm_replay_state_esn *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
		x->preplay_esn = static_cast<xfrm_replay_state_esn *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
		if (x->replay_esn && x->preplay_esn) {
			x->replay_esn->bmp_len = words;
			x->replay_esn->replay_window = d.esn_window;
			x->replay_esn->seq = (u32)d.esn_top;
			x->replay_esn->seq_hi = (u32)(d.esn_top >> 32);
			memcpy(x->preplay_esn, x->replay_esn, size);
		}
		x->props.flags |= XFRM_STATE_ESN;
	}
	bool short_of_memory = (d.ccm_key && !x->aead) || (d.encap_type && !x->encap) ||
			       (d.esn_window && !(x->replay_esn && x->preplay_esn));
	int err = short_of_memory ? -ENOMEM : xfrm_init_state(x);
	if (!err)
		err = xfrm_state_add(x);
	if (err) {
		x->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		return err;
	}
	if (out)
		*out = x;
	return 0;
}

/* A policy as a key manager's user describes one: a selector and one template of ESP, unless none. */
struct sp {
	int dir;
	const char *src, *dst;
	u8 proto = 0; /* 0: any */
	u16 sport = 0, dport = 0; /* 0: any */
	u32 priority = 0;
	u8 action = 0; /* 0 allow, 1 block */
	int ntmpl = 1;
	u8 mode = 0;			 /* the template's */
	const char *tsrc = nullptr, *tdst = nullptr; /* a tunnel template's ends */
	u32 reqid = 0;
	u8 plen_s = 32, plen_d = 32;
	xfrm_limits lft = {~0ull, ~0ull, ~0ull, ~0ull, 0, 0, 0, 0};
};

/* Installs the policy (replacing an equal one unless excl): 0 with *out (held by the database) or an error. */
inline int add_policy(const sp &d, xfrm_policy **out = nullptr, int excl = 0)
{
	inett::irqs_on on;
	xfrm_policy *pol = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	if (!pol)
		return -ENOMEM;
	pol->selector.daddr = addr(d.dst);
	pol->selector.saddr = addr(d.src);
	pol->selector.prefixlen_d = d.dst ? d.plen_d : 0;
	pol->selector.prefixlen_s = d.src ? d.plen_s : 0;
	pol->selector.proto = d.proto;
	pol->selector.sport = htons(d.sport);
	pol->selector.sport_mask = d.sport ? 0xffff : 0;
	pol->selector.dport = htons(d.dport);
	pol->selector.dport_mask = d.dport ? 0xffff : 0;
	pol->selector.family = AF_INET;
	pol->family = AF_INET;
	pol->priority = d.priority;
	pol->action = d.action;
	pol->lft = d.lft;
	pol->xfrm_nr = (u8)d.ntmpl;
	for (int i = 0; i < d.ntmpl; i++) {
		xfrm_policy_template *t = &pol->xfrm_vec[i];
		t->id.proto = XFRM_PROTO_ESP;
		t->mode = d.mode;
		t->reqid = d.reqid;
		t->encap_family = AF_INET;
		t->aalgos = t->ealgos = t->calgos = ~0u;
		if (d.mode) {
			t->id.daddr = addr(d.tdst);
			t->saddr = addr(d.tsrc);
		}
	}
	int err = xfrm_policy_insert(d.dir, pol, excl);
	if (err) {
		pol->walk.dead = 1;
		xfrm_pol_put(pol);
		return err;
	}
	if (out)
		*out = pol;
	return 0;
}

/* lo up with its IPsec switches on (routes flushed), interrupts on, for a scope. */
struct lo_ipsec {
	udpt::lo_up up;
	int noxfrm, nopolicy;
	in_device *idev;
	lo_ipsec()
	{
		rtnl_lock();
		idev = __in_dev_get_rtnl(init_net.loopback_dev);
		noxfrm = IN_DEV_CONF_GET(idev, IPV4_DEVCONF_NOXFRM);
		nopolicy = IN_DEV_CONF_GET(idev, IPV4_DEVCONF_NOPOLICY);
		IN_DEV_CONF_SET(idev, IPV4_DEVCONF_NOXFRM, 0);
		IN_DEV_CONF_SET(idev, IPV4_DEVCONF_NOPOLICY, 0);
		rtnl_unlock();
		rt_cache_flush(&init_net);
	}
	~lo_ipsec()
	{
		rtnl_lock();
		IN_DEV_CONF_SET(idev, IPV4_DEVCONF_NOXFRM, noxfrm);
		IN_DEV_CONF_SET(idev, IPV4_DEVCONF_NOPOLICY, nopolicy);
		rtnl_unlock();
		rt_cache_flush(&init_net);
	}
};

/* An IPv4 packet from src to dst with the transport bytes given, data at the IPv4 header. */
inline skbuff *ip_packet(const char *src, const char *dst, u8 proto, const void *xprt, unsigned len,
			 u16 frag_off = 0)
{
	skbuff *skb = alloc_skb(128 + len, GFP_KERNEL);
	skb_reserve(skb, 64);
	skb_reset_network_header(skb);
	auto *iph = reinterpret_cast<iphdr *>(skb_put(skb, sizeof(iphdr)));
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->tos = 0x10;
	iph->protocol = proto;
	iph->frag_off = htons(frag_off);
	iph->saddr = in_aton(src);
	iph->daddr = in_aton(dst);
	iph->tot_len = htons((u16)(sizeof(iphdr) + len));
	skb_set_transport_header(skb, sizeof(iphdr));
	memcpy(skb_put(skb, len), xprt, len);
	return skb;
}

/*
 * IPsec on the loopback with a key manager that accepts acquires, and
 * packets without their states waiting for them (queued, or their sender
 * asleep), for the scope.
 */
struct lo_waiting_ipsec {
	lo_ipsec lo;
	ipsec km{true};
	int saved = xfrm_pernet(&init_net)->sysctl_larval_drop;
	lo_waiting_ipsec() { xfrm_pernet(&init_net)->sysctl_larval_drop = 0; }
	~lo_waiting_ipsec() { xfrm_pernet(&init_net)->sysctl_larval_drop = saved; }
	bool ok() const { return km.ok(); }
};

/*
 * A kernel thread that is to wait for the key manager's states: fn(arg)
 * completes done when its call returns.
 */
struct km_waiter {
	completion *done;
	task_struct *th;
	km_waiter(int (*fn)(void *), void *arg, completion *d, const char *name) : done(d)
	{
		init_completion(done);
		th = kthread_create(fn, arg, name);
		if (IS_ERR(th))
			th = nullptr;
		else
			wake_up_process(th);
	}
	/* Whether it still waits a while after the key manager was asked (time enough on a loaded host). */
	bool waits()
	{
		for (int i = 0; i < 100 && !kmlog.acquires; i++)
			msleep(10);
		msleep(100);
		return !completion_done(done);
	}
	/* Installs the state, then waits for the call to return (killing the thread after 2 s): add_sa's result. */
	int let_go(const sa &d)
	{
		int err = add_sa(d);
		if (!wait_for_completion_timeout(done, msecs_to_jiffies(2000))) {
			send_sig(SIGKILL, th, 1);
			wait_for_completion(done);
		}
		return err;
	}
};

} // namespace xfrmt
