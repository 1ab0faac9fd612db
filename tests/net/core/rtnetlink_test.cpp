/*
 * Routing netlink's dispatcher and link messages, with requests handed to
 * the dispatcher as the routing socket's input would and the messages
 * read back attribute by attribute.
 */
#include <net/rtnetlink.h>

#include "tests/net/core/rtnl_socket.h"

#include <net/dst.h>
#include <net/ip_fib.h>
#include <net/net_namespace.h>
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/netif.h>
#include <qarno/netlink.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/net/core/caller_scope.h"
#include "tests/net/test_nic.h"

namespace {

using rtnlt::request;

/* Sent on a routing socket of its own; the acknowledgement's error. */
int run(request &r)
{
	rtnlt::socket s;
	return s.call(r);
}
int run(request &&r) { return run(r); }

ifinfomsg link_of(int index)
{
	ifinfomsg ifm = {};
	ifm.ifi_index = index;
	return ifm;
}

} // namespace

/* A get answers, then acknowledges with 0. */
constexpr int REPLIED = 0;

KTEST(rtnetlink, dispatch_refuses_unknown_types_short_messages_and_unprivileged_changes)
{
	testnic::irqs_on irqs;
	ifinfomsg ifm = link_of(1);
	struct {
		int type;
		u16 flags;
		int body;
		int extra_attr; /* 0: none */
		int err;
	} static constexpr cases[] = {
		{ 88, 0, 16, 0, -EOPNOTSUPP },
		{ RTM_NEWADDR, 0, 8, 0, -EOPNOTSUPP }, /* family 0 has no address handler */
		{ RTM_NEWLINK, 0, 8, 0, -EINVAL },     /* 24 bytes, below the 32 of links */
		{ RTM_SETLINK, 0, 16, 34, -EINVAL },   /* past the highest link attribute */
		{ RTM_GETLINK, 0, 16, 0, REPLIED },    /* index 1 is "lo" */
	};
	for (const auto &c : cases) {
		request r(c.type, c.flags, &ifm, c.body);
		if (c.extra_attr)
			r.u32_attr(c.extra_attr, 0);
		KT_EXPECT_EQ(run(r), c.err);
	}
	/* Only the family byte is dispatched on; without it nothing runs. */
	request bare(RTM_NEWLINK, NLM_F_ACK, &ifm, 0);
	KT_EXPECT_EQ(run(bare), 0);

	callert::without_caps no_admin(CAP_NET_ADMIN);
	request set(RTM_SETLINK, 0, &ifm, 16);
	KT_EXPECT_EQ(run(set), -EPERM);
	request get(RTM_GETLINK, 0, &ifm, 16);
	KT_EXPECT_EQ(run(get), REPLIED);
}

KTEST(rtnetlink, getlink_finds_by_index_or_name)
{
	testnic::irqs_on irqs;
	ifinfomsg none = link_of(0);
	KT_EXPECT_EQ(run(request(RTM_GETLINK, 0, &none, 16)), -EINVAL);
	KT_EXPECT_EQ(run(request(RTM_GETLINK, 0, &none, 16).str(IFLA_IFNAME, "nosuch0")), -ENODEV);
	KT_EXPECT_EQ(run(request(RTM_GETLINK, 0, &none, 16).str(IFLA_IFNAME, "lo")), REPLIED);
	ifinfomsg gone = link_of(9999);
	KT_EXPECT_EQ(run(request(RTM_GETLINK, 0, &gone, 16)), -ENODEV);
}

KTEST(rtnetlink, a_link_message_carries_its_attributes_in_order)
{
	testnic::irqs_on irqs;
	testnic::config cfg;
	cfg.stats64 = true;
	testnic::nic *n = testnic::add(cfg);
	KT_ASSERT_NOT_NULL(n);
	net_device *dev = n->dev;
	n->hw.rx_packets = 0x100000003ull;

	skbuff *skb = nlmsg_new(if_nlmsg_size(dev, 0), GFP_KERNEL);
	rtnl_lock();
	int len = rtnl_fill_ifinfo(skb, dev, RTM_NEWLINK, 5, 6, 0x1234, NLM_F_MULTI, 0);
	rtnl_unlock();
	KT_ASSERT_GT(len, 0);
	KT_EXPECT_LE((size_t)len, (size_t)nlmsg_total_size((int)if_nlmsg_size(dev, 0)));
	const nlmsg_header *nlh = nlmsg_hdr(skb);
	KT_EXPECT_EQ(nlh->nlmsg_type, RTM_NEWLINK);
	KT_EXPECT_EQ(nlh->nlmsg_flags, NLM_F_MULTI);
	KT_EXPECT_EQ(nlh->nlmsg_seq, 6u);
	KT_EXPECT_EQ(nlh->nlmsg_pid, 5u);
	const ifinfomsg *ifm = (const ifinfomsg *)nlmsg_data(nlh);
	KT_EXPECT_EQ(ifm->ifi_family, 0);
	KT_EXPECT_EQ(ifm->ifi_type, dev->type);
	KT_EXPECT_EQ(ifm->ifi_index, dev->ifindex);
	KT_EXPECT_EQ(ifm->ifi_change, 0x1234u);

	rtnlt::attrs<IFLA_MAX> p(nlh, sizeof(ifinfomsg));
	/* No lower device, no master, no alias: those attributes are absent. */
	static constexpr int order[] = {
		IFLA_IFNAME,  IFLA_TXQLEN,  IFLA_OPERSTATE, IFLA_LINKMODE, IFLA_MTU,     IFLA_GROUP,
		IFLA_PROMISCUITY, IFLA_NUM_TX_QUEUES, IFLA_CARRIER, IFLA_QDISC, IFLA_MAP, IFLA_ADDRESS,
		IFLA_BROADCAST, IFLA_STATS, IFLA_STATS64, IFLA_AF_SPEC,
	};
	KT_ASSERT_EQ(p.n, (int)(sizeof(order) / sizeof(order[0])));
	for (int i = 0; i < p.n; i++)
		KT_EXPECT_EQ(p.order[i], order[i]);
	KT_EXPECT_STREQ((const char *)nla_data(p[IFLA_IFNAME]), dev->name);
	/* A device that is down reports down whatever its stored state. */
	KT_EXPECT_EQ(nla_get_u8(p[IFLA_OPERSTATE]), IF_OPER_DOWN);
	KT_EXPECT_EQ(nla_len(p[IFLA_MAP]), 32);
	KT_EXPECT_EQ(nla_len(p[IFLA_ADDRESS]), 6);
	KT_EXPECT_EQ(nla_len(p[IFLA_STATS]), 92);
	KT_EXPECT_EQ(nla_len(p[IFLA_STATS64]), 184);
	/* One reading: the 32-bit form is the low half of the 64-bit one. */
	u32 rx32;
	u64 rx64;
	memcpy(&rx32, nla_data(p[IFLA_STATS]), 4);
	memcpy(&rx64, nla_data(p[IFLA_STATS64]), 8);
	KT_EXPECT_EQ(rx64, (u64)n->hw.rx_packets);
	KT_EXPECT_EQ(rx32, (u32)rx64);
	kfree_skb(skb);
	testnic::remove(n);
}

/* Virtual-function data: only when asked, for a device with a parent, the list only when the driver reports it. */
KTEST(rtnetlink, virtual_function_data_follows_the_mask_the_parent_and_the_driver)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({});
	KT_ASSERT_NOT_NULL(n);
	net_device *dev = n->dev;
	const net_device_ops *plain = dev->netdev_ops;
	static net_device_ops with_vf_config;
	with_vf_config = *plain;
	with_vf_config.ndo_get_vf_config = [](net_device *, int, void *) { return 0; };
	static device parent;
	struct {
		bool parent, vf_config;
		u32 mask;
		bool num_vf, vfinfo_list;
	} static constexpr cases[] = {
		{ true, true, RTEXT_FILTER_VF, true, true },
		{ true, false, RTEXT_FILTER_VF, true, false },
		{ true, true, 0, false, false },
		{ false, true, RTEXT_FILTER_VF, false, false },
	};
	for (const auto &c : cases) {
		dev->dev.parent = c.parent ? &parent : nullptr;
		dev->netdev_ops = c.vf_config ? &with_vf_config : plain;
		skbuff *skb = nlmsg_new(if_nlmsg_size(dev, c.mask), GFP_KERNEL);
		rtnl_lock();
		int len = rtnl_fill_ifinfo(skb, dev, RTM_NEWLINK, 0, 0, 0, 0, c.mask);
		rtnl_unlock();
		KT_ASSERT_GT(len, 0);
		rtnlt::attrs<IFLA_MAX> p(nlmsg_hdr(skb), sizeof(ifinfomsg));
		KT_EXPECT_EQ(p[IFLA_NUM_VF] != nullptr, c.num_vf);
		KT_EXPECT_EQ(p[IFLA_VFINFO_LIST] != nullptr, c.vfinfo_list);
		if (p[IFLA_NUM_VF])
			KT_EXPECT_EQ(nla_get_u32(p[IFLA_NUM_VF]), 0u);
		if (p[IFLA_VFINFO_LIST])
			KT_EXPECT_EQ(nla_len(p[IFLA_VFINFO_LIST]), 0);
		kfree_skb(skb);
	}
	dev->dev.parent = nullptr;
	dev->netdev_ops = plain;
	testnic::remove(n);
}

KTEST(rtnetlink, setlink_applies_changes_in_order_and_keeps_what_succeeded)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({});
	KT_ASSERT_NOT_NULL(n);
	net_device *dev = n->dev;
	ifinfomsg ifm = link_of(dev->ifindex);

	/* A short hardware address is refused before anything changes. */
	unsigned mtu = dev->mtu;
	static const u8 short_mac[3] = { 1, 2, 3 };
	KT_EXPECT_EQ(run(request(RTM_SETLINK, 0, &ifm, 16).u32_attr(IFLA_MTU, 1400).attr(IFLA_ADDRESS, short_mac, 3)),
		     -EINVAL);
	KT_EXPECT_EQ(dev->mtu, mtu);

	/* The MTU changes, then the master does not exist: the change stays, with a warning. */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(run(request(RTM_SETLINK, 0, &ifm, 16).u32_attr(IFLA_MTU, 1400).u32_attr(IFLA_MASTER, 9999)),
		     -EINVAL);
	KT_EXPECT_EQ(dev->mtu, 1400u);
	size_t tlen;
	const char *text = ring_text_since(mark, &tlen);
	KT_EXPECT_NOT_NULL(strstr(text, "A link change request failed with some changes committed already. Interface "));
	KT_EXPECT_NOT_NULL(strstr(text, dev->name));

	/* A change by group checks each device's address length as a change by index does. */
	dev->group = 77;
	u8 mac[6];
	memcpy(mac, dev->dev_addr, 6);
	static const u8 short_local_mac[3] = { 2, 0x55, 0x66 };
	ifinfomsg by_group = link_of(0);
	KT_EXPECT_EQ(run(request(RTM_NEWLINK, 0, &by_group, 16).u32_attr(IFLA_GROUP, 77).attr(IFLA_ADDRESS, short_local_mac, 3)),
		     -EINVAL);
	KT_EXPECT_MEMEQ(dev->dev_addr, mac, 6);
	KT_EXPECT_EQ(run(request(RTM_NEWLINK, 0, &by_group, 16).u32_attr(IFLA_GROUP, 77).u32_attr(IFLA_MTU, 1300)), 0);
	KT_EXPECT_EQ(dev->mtu, 1300u);
	dev->group = 0;

	/* Flags with a change mask of 0 replace all flags: up. */
	ifinfomsg up = link_of(dev->ifindex);
	up.ifi_flags = IFF_UP;
	KT_EXPECT_EQ(run(request(RTM_SETLINK, 0, &up, 16)), 0);
	KT_EXPECT_TRUE(dev->flags & IFF_UP);

	/* Operational state up is taken only from dormant or unknown. */
	dev->operstate = IF_OPER_DOWN;
	u8 want = IF_OPER_UP;
	KT_EXPECT_EQ(run(request(RTM_SETLINK, 0, &ifm, 16).attr(IFLA_OPERSTATE, &want, 1)), 0);
	KT_EXPECT_EQ(dev->operstate, IF_OPER_DOWN);
	dev->operstate = IF_OPER_UNKNOWN;
	KT_EXPECT_EQ(run(request(RTM_SETLINK, 0, &ifm, 16).attr(IFLA_OPERSTATE, &want, 1)), 0);
	KT_EXPECT_EQ(dev->operstate, IF_OPER_UP);

	/* Virtual-function entries: only type 1, each record to the driver's operation (none here). */
	struct {
		u16 entry, record; /* record 0: an empty entry */
		int err;
	} static constexpr vf_cases[] = {
		{ 1, 0, 0 },
		{ 1, 1, -EOPNOTSUPP }, /* a MAC record */
		{ 1, 9, -EINVAL },
		{ 2, 0, -EINVAL },
	};
	for (const auto &c : vf_cases) {
		u16 list[4] = { 4, c.entry, 4, c.record };
		if (c.record)
			list[0] = 8;
		KT_EXPECT_EQ(run(request(RTM_SETLINK, 0, &ifm, 16).attr(IFLA_VFINFO_LIST, list, c.record ? 8 : 4)),
			     c.err);
	}

	/* An existing device with NLM_F_EXCL; a physical one cannot be deleted. */
	KT_EXPECT_EQ(run(request(RTM_NEWLINK, NLM_F_EXCL, &ifm, 16)), -EEXIST);
	KT_EXPECT_EQ(run(request(RTM_DELLINK, 0, &ifm, 16)), -EOPNOTSUPP);
	testnic::remove(n);
}

/* A virtual-function record shorter than its layout is refused before the driver sees it. */
KTEST(rtnetlink, virtual_function_records_must_hold_their_layout)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({});
	KT_ASSERT_NOT_NULL(n);
	net_device *dev = n->dev;
	const net_device_ops *plain = dev->netdev_ops;
	static net_device_ops with_vf;
	static int calls;
	static u32 last_vf;
	with_vf = *plain;
	with_vf.ndo_set_vf_mac = [](net_device *, int vf, u8 *) { calls++; last_vf = (u32)vf; return 0; };
	with_vf.ndo_set_vf_vlan = [](net_device *, int vf, u16, u8) { calls++; last_vf = (u32)vf; return 0; };
	with_vf.ndo_set_vf_tx_rate = [](net_device *, int vf, int) { calls++; last_vf = (u32)vf; return 0; };
	with_vf.ndo_set_vf_spoofchk = [](net_device *, int vf, bool) { calls++; last_vf = (u32)vf; return 0; };
	dev->netdev_ops = &with_vf;
	ifinfomsg ifm = link_of(dev->ifindex);
	struct {
		u16 record, len;
		int err;
	} static constexpr cases[] = {
		{ 1, 36, 0 }, { 1, 32, -EINVAL }, { 1, 4, -EINVAL },
		{ 2, 12, 0 }, { 2, 8, -EINVAL },
		{ 3, 8, 0 },  { 3, 4, -EINVAL },
		{ 4, 8, 0 },  { 4, 4, -EINVAL },
	};
	for (const auto &c : cases) {
		/* One entry of type 1 holding one record; the vf number is the record type. */
		alignas(4) u8 list[8 + 36] = {};
		u16 entry[4] = { (u16)(8 + c.len), 1, (u16)(4 + c.len), c.record };
		memcpy(list, entry, sizeof(entry));
		u32 vf = c.record;
		memcpy(list + 8, &vf, 4);
		calls = 0;
		last_vf = 0;
		KT_EXPECT_EQ(run(request(RTM_SETLINK, 0, &ifm, 16).attr(IFLA_VFINFO_LIST, list, 8 + c.len)), c.err);
		KT_EXPECT_EQ(calls, c.err ? 0 : 1);
		KT_EXPECT_EQ(last_vf, c.err ? 0u : (u32)c.record);
	}
	dev->netdev_ops = plain;
	testnic::remove(n);
}

namespace kindt {

int validated_type; /* the highest kind attribute validate saw */
void setup(net_device *dev)
{
	ether_setup(dev);
	static const net_device_ops ops = {};
	dev->netdev_ops = &ops;
}
int validate(nlattr *[], nlattr *data[])
{
	validated_type = 0;
	for (int i = 1; data && i <= 40; i++)
		if (data[i])
			validated_type = i;
	return validated_type == 39 ? -EDOM : 0;
}
rtnl_link_ops ops = {
	.list = {}, .kind = "qkind", .priv_size = 0, .setup = setup, .maxtype = 40, .policy = nullptr,
	.validate = validate, .newlink = nullptr, .changelink = nullptr, .dellink = nullptr, .get_size = nullptr,
	.fill_info = nullptr, .get_xstats_size = nullptr, .fill_xstats = nullptr, .get_num_tx_queues = nullptr,
	.get_num_rx_queues = nullptr,
};

/* A creation of kind "qkind" named name, its kind data one attribute of type data_type (0: none). */
int create(const char *name, int data_type)
{
	ifinfomsg ifm = link_of(0);
	request r(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, &ifm, 16);
	r.str(IFLA_IFNAME, name);
	int li = r.nest(IFLA_LINKINFO);
	r.str(IFLA_INFO_KIND, "qkind");
	if (data_type) {
		int d = r.nest(IFLA_INFO_DATA);
		r.u32_attr(data_type, 5);
		r.end_nest(d);
	}
	r.end_nest(li);
	return run(r);
}

} // namespace kindt

/* A link kind's data is parsed up to the kind's own highest attribute; its devices are created and deleted. */
KTEST(rtnetlink, a_link_kind_parses_all_its_attributes_and_creates_and_deletes_its_devices)
{
	testnic::irqs_on irqs;
	KT_ASSERT_EQ(rtnl_link_register(&kindt::ops), 0);
	KT_EXPECT_EQ(kindt::create("qk0", 39), -EDOM);
	KT_EXPECT_EQ(kindt::validated_type, 39);
	rtnl_lock();
	KT_EXPECT_NULL(__dev_get_by_name(&init_net, "qk0"));
	rtnl_unlock();

	KT_EXPECT_EQ(kindt::create("qk0", 40), 0);
	KT_EXPECT_EQ(kindt::validated_type, 40);
	rtnl_lock();
	net_device *dev = __dev_get_by_name(&init_net, "qk0");
	KT_EXPECT_NOT_NULL(dev);
	if (dev) {
		KT_EXPECT_EQ(dev->rtnl_link_ops, &kindt::ops);
		KT_EXPECT_EQ(dev->rtnl_link_state, RTNL_LINK_INITIALIZED);
	}
	rtnl_unlock();
	KT_EXPECT_EQ(kindt::create("qk0", 0), -EEXIST);

	ifinfomsg none = link_of(0);
	KT_EXPECT_EQ(run(request(RTM_DELLINK, 0, &none, 16).str(IFLA_IFNAME, "qk0")), 0);
	rtnl_lock();
	KT_EXPECT_NULL(__dev_get_by_name(&init_net, "qk0"));
	rtnl_unlock();
	rtnl_link_unregister(&kindt::ops);
	/* Without the kind no module provides it. */
	KT_EXPECT_EQ(kindt::create("qk1", 0), -EOPNOTSUPP);

	/* A kind or a family's link data in a module links against these. */
	static const offered_symbol calls[] = {
		OFFERED(__rtnl_link_register), OFFERED(__rtnl_link_unregister), OFFERED(rtnl_link_register),
		OFFERED(rtnl_link_unregister), OFFERED(rtnl_af_register),       OFFERED(rtnl_af_unregister),
		OFFERED(rtnl_link_get_net),     OFFERED(rtnl_create_link),       OFFERED(rtnl_configure_link),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/* A namespace named by a process id is looked up for the change only: no reference stays behind. */
KTEST(rtnetlink, setlink_to_the_namespace_of_a_process_keeps_no_reference_to_it)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({});
	KT_ASSERT_NOT_NULL(n);
	ifinfomsg ifm = link_of(n->dev->ifindex);
	int count = __atomic_load_n(&init_net.count, __ATOMIC_RELAXED);
	KT_EXPECT_EQ(run(request(RTM_SETLINK, 0, &ifm, 16).u32_attr(IFLA_NET_NS_PID, (u32)task_tgid_vnr(current))), 0);
	KT_EXPECT_EQ(__atomic_load_n(&init_net.count, __ATOMIC_RELAXED), count);
	/* No such process: its error, nothing changed. */
	KT_EXPECT_EQ(run(request(RTM_SETLINK, 0, &ifm, 16).u32_attr(IFLA_NET_NS_PID, 99999)), -ESRCH);
	KT_EXPECT_EQ(__atomic_load_n(&init_net.count, __ATOMIC_RELAXED), count);
	testnic::remove(n);
}

KTEST(rtnetlink, a_get_answers_the_requester_and_a_dump_needs_no_privilege)
{
	testnic::irqs_on irqs;
	rtnlt::socket s;
	ifinfomsg lo = link_of(0);
	request get(RTM_GETLINK, 0, &lo, 16, 41);
	get.str(IFLA_IFNAME, "lo");
	KT_ASSERT_GT(s.send(get), 0);
	const nlmsg_header *nlh = s.next();
	KT_ASSERT_NOT_NULL(nlh);
	KT_EXPECT_EQ(nlh->nlmsg_type, RTM_NEWLINK);
	KT_EXPECT_EQ(nlh->nlmsg_seq, 41u);
	KT_EXPECT_EQ(nlh->nlmsg_flags, 0);
	const ifinfomsg *ifm = (const ifinfomsg *)nlmsg_data(nlh);
	KT_EXPECT_EQ(ifm->ifi_index, init_net.loopback_dev->ifindex);
	KT_EXPECT_EQ(ifm->ifi_change, 0u);
	KT_EXPECT_NULL(s.next());

	/* Every device once, then the end of the dump; no acknowledgement. */
	callert::without_caps no_admin(CAP_NET_ADMIN);
	int devices = 0;
	net_device *dev;
	for_each_netdev(&init_net, dev)
		devices++;
	ifinfomsg all = link_of(0);
	request dump(RTM_GETLINK, NLM_F_DUMP | NLM_F_ACK, &all, 16, 42);
	KT_ASSERT_GT(s.send(dump), 0);
	int links = 0, done = 0, errors = 0;
	while ((nlh = s.next()) != nullptr) {
		KT_EXPECT_EQ(nlh->nlmsg_seq, 42u);
		if (nlh->nlmsg_type == RTM_NEWLINK) {
			links++;
			KT_EXPECT_TRUE(nlh->nlmsg_flags & NLM_F_MULTI);
		} else if (nlh->nlmsg_type == NLMSG_DONE) {
			done++;
		} else {
			errors++;
		}
	}
	KT_EXPECT_EQ(links, devices);
	KT_EXPECT_EQ(done, 1);
	KT_EXPECT_EQ(errors, 0);
}

KTEST(rtnetlink, what_handlers_link_kinds_and_notifiers_need_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(rtnl_lock), OFFERED(rtnl_unlock), OFFERED(__rtnl_unlock), OFFERED(rtnl_trylock),
		OFFERED(rtnl_is_locked), OFFERED(__rtnl_register), OFFERED(rtnl_register), OFFERED(rtnl_unregister),
		OFFERED(rtnl_unregister_all), OFFERED(rtnl_notify), OFFERED(rtnl_unicast), OFFERED(rtnl_set_sk_err),
		OFFERED(rtnetlink_send), OFFERED(rtnetlink_put_metrics), OFFERED(rtnl_put_cacheinfo),
		OFFERED(__rtnl_link_register), OFFERED(rtnl_link_register), OFFERED(__rtnl_link_unregister),
		OFFERED(rtnl_link_unregister), OFFERED(__rtnl_af_register), OFFERED(rtnl_af_register),
		OFFERED(__rtnl_af_unregister), OFFERED(rtnl_af_unregister),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/* The metrics nest: only the non-zero metrics, nothing at all when none is, and nothing left behind when it does not fit. */
KTEST(rtnetlink, the_metrics_nest_holds_the_set_metrics_or_nothing)
{
	u32 none[RTAX_MAX] = {}, some[RTAX_MAX] = {};
	some[RTAX_MTU - 1] = 1500;
	some[RTAX_INITRWND - 1] = 7;
	struct {
		const u32 *metrics;
		unsigned room; /* tailroom of the buffer */
		int result;    /* 1: the buffer's length */
		unsigned len;  /* bytes written */
	} const cases[] = {
		{ none, 64, 0, 0 },
		{ some, 64, 1, 4 + 2 * 8 },
		{ some, 12, -EMSGSIZE, 0 }, /* the nest's header and one metric only */
		{ some, 2, -ENOBUFS, 0 },
	};
	for (const auto &c : cases) {
		skbuff *skb = alloc_skb(64, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(skb);
		unsigned before = (unsigned)skb_tailroom(skb) - c.room;
		u8 *start = (u8 *)skb_put(skb, before);
		int r = rtnetlink_put_metrics(skb, c.metrics);
		KT_EXPECT_EQ(r, c.result == 1 ? (int)skb->len : c.result);
		KT_EXPECT_EQ(skb->len - before, c.len);
		if (c.len) {
			const nlattr *mx = (const nlattr *)(start + before);
			KT_EXPECT_EQ(mx->nla_type, RTA_METRICS);
			KT_EXPECT_EQ(mx->nla_len, c.len);
			const nlattr *a = (const nlattr *)nla_data(mx);
			KT_EXPECT_EQ(a[0].nla_type, RTAX_MTU);
			KT_EXPECT_EQ(*(const u32 *)nla_data(&a[0]), 1500u);
			KT_EXPECT_EQ(a[2].nla_type, RTAX_INITRWND);
			KT_EXPECT_EQ(*(const u32 *)nla_data(&a[2]), 7u);
		}
		kfree_skb(skb);
	}
}

/* Ticks in clock ticks of 10 ms; a last use in the future is 0, an expiry keeps its sign. */
KTEST(rtnetlink, cache_information_counts_in_clock_ticks)
{
	static dst_cache_entry dst;
	dst.__refcnt = 3;
	dst.__use = 5;
	struct {
		long lastuse_ago;
		long expires;
		u32 lastuse, expiry;
	} const cases[] = {
		{ 250, 500, 25, 50 },
		{ 250, -500, 25, (u32)-50 },
		{ -100, 0, 0, 0 },
	};
	for (const auto &c : cases) {
		dst.lastuse = jiffies - (unsigned long)c.lastuse_ago;
		skbuff *skb = alloc_skb(64, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(skb);
		KT_EXPECT_EQ(rtnl_put_cacheinfo(skb, &dst, 9, c.expires, 113), 0);
		const nlattr *a = (const nlattr *)skb->data;
		KT_EXPECT_EQ(a->nla_type, RTA_CACHEINFO);
		KT_EXPECT_EQ(a->nla_len, 4 + 32);
		const u32 *w = (const u32 *)nla_data(a);
		const u32 want[8] = { 3, c.lastuse, c.expiry, 113, 5, 9, 0, 0 };
		KT_EXPECT_MEMEQ(w, want, sizeof(want));
		kfree_skb(skb);
	}
}
