/*
 * States for the state-database tests (xst::): IPv4 states made as a
 * key manager makes them, a key manager that records what it hears and
 * accepts acquires when told to, a transform type and two modes to
 * complete states with, and the family records.
 */
#pragma once

#include <net/net_namespace.h>
#include <net/xfrm.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include "tests/ktest/irqs_on.h"

namespace xst {

constexpr __be32 ip(u8 a, u8 b, u8 c, u8 d) { return htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }
constexpr xfrm_address_t addr(__be32 a)
{
	xfrm_address_t x = {};
	x.a4 = a;
	return x;
}

inline constexpr xfrm_address_t DST = addr(ip(10, 0, 0, 2)), SRC = addr(ip(10, 0, 0, 1)), ANY = {};

/* A void state of ESP (or proto) to dst from src with the request id; not linked. */
inline xfrm_state *make(u32 spi, u32 reqid = 1, u8 proto = XFRM_PROTO_ESP, const xfrm_address_t &dst = DST,
			const xfrm_address_t &src = SRC, u8 mode = 0)
{
	xfrm_state *x = xfrm_state_alloc(&init_net);
	if (!x)
		return nullptr;
	x->id.daddr = dst;
	x->id.spi = htonl(spi);
	x->id.proto = proto;
	x->props.saddr = src;
	x->props.family = AF_INET;
	x->props.reqid = reqid;
	x->props.mode = mode;
	return x;
}

/* A valid state added to the database; the caller's reference kept. */
inline xfrm_state *add_valid(u32 spi, u32 reqid = 1, u8 proto = XFRM_PROTO_ESP, const xfrm_address_t &dst = DST)
{
	xfrm_state *x = make(spi, reqid, proto, dst);
	if (!x)
		return nullptr;
	x->km.state = XFRM_STATE_VALID;
	xfrm_state_hold(x);
	if (xfrm_state_add(x)) {
		x->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		xfrm_state_put(x);
		return nullptr;
	}
	return x;
}

using irqs_on = kt_irqs_on;

inline unsigned count() { return xfrm_pernet(&init_net)->state_num; }
/* Lets the garbage and resize works run. */
inline void settle() { flush_scheduled_work(); }

/* A key manager that records every call. */
struct recorder {
	xfrm_key_manager km;
	int accept;	/* acquire's answer */
	int acquires, notifies, expires_soft, expires_hard, counters, mappings, reports;
	int last_counter_event;
	int mapping_answer, report_answer;
	xfrm_state *last_acquired;
};
/* Slot N's recorder, which its operations report to. */
inline recorder *recorders[4];

template <int N> int rec_acquire(xfrm_state *x, xfrm_policy_template *, xfrm_policy *)
{
	recorder *r = recorders[N];
	r->acquires++;
	r->last_acquired = x;
	return r->accept;
}
template <int N> int rec_notify(xfrm_state *, const xfrm_km_event *c)
{
	recorder *r = recorders[N];
	r->notifies++;
	if (c->event == XFRM_EVENT_STATE_EXPIRE)
		(c->data ? r->expires_hard : r->expires_soft)++;
	if (c->event == XFRM_EVENT_NEW_COUNTERS) {
		r->counters++;
		r->last_counter_event = (int)c->data;
	}
	return 0;
}
template <int N> int rec_mapping(xfrm_state *, xfrm_address_t *, __be16)
{
	recorders[N]->mappings++;
	return recorders[N]->mapping_answer;
}
template <int N> int rec_report(net *, u8, xfrm_flow_selector *, xfrm_address_t *)
{
	recorders[N]->reports++;
	return recorders[N]->report_answer;
}

/* Registers recorder slot N (acquire answer accept); unregister with drop. */
template <int N> recorder *manager(int accept, bool with_mapping = true)
{
	static recorder r;
	r = {};
	r.accept = accept;
	r.km.id = "recorder";
	r.km.acquire = rec_acquire<N>;
	r.km.notify = rec_notify<N>;
	r.km.new_mapping = with_mapping ? rec_mapping<N> : nullptr;
	r.km.report = rec_report<N>;
	r.mapping_answer = -EINVAL;
	r.report_answer = -EINVAL;
	recorders[N] = &r;
	xfrm_register_km(&r.km);
	return &r;
}
inline void drop(recorder *r)
{
	xfrm_unregister_km(&r->km);
	for (recorder *&slot : recorders)
		if (slot == r)
			slot = nullptr;
}

/* The tests' transform type and modes. */
inline int type_inits, type_destroyed;
inline int type_init(xfrm_state *) { type_inits++; return 0; }
inline void type_destructor(xfrm_state *) { type_destroyed++; }
inline xfrm_transform_type esp_type = {
	.description = "test ESP",
	.owner = nullptr,
	.proto = XFRM_PROTO_ESP,
	.flags = XFRM_TYPE_REPLAY_PROT,
	.init_state = type_init,
	.destructor = type_destructor,
};
inline xfrm_encap_mode transport_mode = { .encap = 0, .flags = 0 };
inline xfrm_encap_mode tunnel_mode = { .encap = 1, .flags = XFRM_MODE_FLAG_TUNNEL };
inline xfrm_encap_mode tunnel_mode6 = { .encap = 1, .flags = XFRM_MODE_FLAG_TUNNEL };

/* A record for IPv6, which the image does not register. */
inline xfrm_state_family test_inet6 = { .family = AF_INET6, .proto = 41, .eth_proto = htons(0x86DD) };

/* A policy asking for a template (its namespace and mark are what states see of it). */
inline xfrm_policy *policy()
{
	static xfrm_policy pol;
	pol = {};
	pol.xp_net = &init_net;
	return &pol;
}
inline xfrm_policy_template tmpl(u32 reqid = 1, u32 spi = 0)
{
	xfrm_policy_template t = {};
	t.id.daddr = DST;
	t.id.spi = htonl(spi);
	t.id.proto = XFRM_PROTO_ESP;
	t.saddr = SRC;
	t.encap_family = AF_INET;
	t.reqid = reqid;
	return t;
}
inline ipv4_flow_key flow(u8 proto = 17)
{
	ipv4_flow_key k = {};
	k.daddr = DST.a4;
	k.saddr = SRC.a4;
	k.proto = proto;
	return k;
}

/* The IPv4 record, which start-up registered. */
inline xfrm_state_family *inet_family()
{
	xfrm_state_family *f = xfrm_state_get_afinfo(AF_INET);
	if (f)
		xfrm_state_put_afinfo(f);
	return f;
}

} // namespace xst
