/*
 * IPsec, until the policy database exists: the few policy-side records the
 * state database reads, and the namespace's IPsec record for init_net.
 */
#pragma once

struct xfrm_flow_selector {
	xfrm_address_t daddr, saddr;
	__be16 dport, dport_mask, sport, sport_mask;
	u16 family;
	u8 prefixlen_d, prefixlen_s;
	u8 proto;
	int ifindex;
	u32 user;
};

struct xfrm_limits {
	u64 soft_byte_limit, hard_byte_limit;
	u64 soft_packet_limit, hard_packet_limit;
	u64 soft_add_expires_seconds, hard_add_expires_seconds;
	u64 soft_use_expires_seconds, hard_use_expires_seconds;
};

struct xfrm_usage {
	u64 bytes, packets;
	u64 add_time, use_time;
};

struct xfrm_policy_template {
	xfrm_id id;
	xfrm_address_t saddr;
	u16 encap_family;
	u32 reqid;
	u8 mode, share, optional, aalgos_all;
	u32 aalgos, ealgos, calgos;
};

struct xfrm_policy {
	struct net *xp_net;
	xfrm_mark mark;
};

struct xfrm_per_net : xfrm_state_tables {
	sock *nlsk;
	int sysctl_acq_expires;
};
/* init_net's record, its state tables made at the first use. */
xfrm_per_net *xfrm_pernet(struct net *net);

bool xfrm_selector_match(const xfrm_flow_selector *sel, const void *fl, unsigned short family);

constexpr int XFRM_MAX_DEPTH = 6;
struct flow_cache_ops;
struct flow_cache_object {
	const flow_cache_ops *ops;
};
