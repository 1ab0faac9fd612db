/*
 * Neighbour configuration: entries and proxy entries over routing
 * netlink with their notifications, the table messages, and the
 * neighbour sysctl files, on ARP's table and a test card.
 */
#include "tests/net/ipv4/neigh_fixture.h"

#include <net/rtnetlink.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/net/core/rtnl_socket.h"

using namespace neight;

namespace {

constexpr int NDA_DST = 1, NDA_LLADDR = 2, NDA_CACHEINFO = 3, NDA_PROBES = 4;
constexpr int NDTA_NAME = 1, NDTA_CONFIG = 5, NDTA_PARMS = 6, NDTA_GC_INTERVAL = 8;
constexpr int NDTPA_IFINDEX = 1, NDTPA_QUEUE_LEN = 8, NDTPA_QUEUE_LENBYTES = 16;
// Both begin with 2, which marks a locally administered unicast address.
constexpr u8 MAC1[6] = { 2, 0, 0, 0, 0, 1 }, MAC2[6] = { 2, 0, 0, 0, 0, 2 };

// Family 2 is IPv4, the family of ARP's table. A zeroed message with just these fields set is
// enough for the requests here.
ndmsg neigh_msg(int ifindex, u16 state, u8 flags = 0, u8 family = 2)
{
	ndmsg m = {};
	m.ndm_family = family;
	m.ndm_ifindex = ifindex;
	m.ndm_state = state;
	m.ndm_flags = flags;
	return m;
}

// Sends one request and returns its answer, 0 or a negative error. A null dst or mac leaves that
// attribute out, and a smaller maclen sends a truncated address.
int neigh_req(rtnlt::socket &s, int type, u16 nlflags, const ndmsg &m, const char *dst, const u8 *mac, int maclen = 6)
{
	rtnlt::request r(type, nlflags, &m, sizeof(m));
	if (dst) {
		__be32 d = ip(dst);
		r.attr(NDA_DST, &d, 4);
	}
	if (mac)
		r.attr(NDA_LLADDR, mac, maclen);
	return s.call(r);
}

/* The entries of ARP's table a dump lists: how many for dst, with the state and index of the last. */
int dump_find(u8 flags, int body, const char *dst, u16 *state, int *ifindex, u8 *mflags)
{
	// A socket of its own keeps the dump apart from the notifications and replies a test's other
	// socket receives.
	rtnlt::socket d;
	ndmsg m = neigh_msg(0, 0, flags);
	rtnlt::request q(RTM_GETNEIGH, NLM_F_DUMP, &m, body, 5);
	if (d.send(q) < 0)
		return -1;
	// With no match the count stays 0 and the three outputs keep what they held, so callers must
	// look at the count first.
	int found = 0;
	while (const nlmsg_header *nlh = d.next()) {
		if (nlh->nlmsg_type != RTM_NEWNEIGH)
			continue;
		rtnlt::attrs<4> a(nlh, sizeof(ndmsg));
		// The table may hold entries left by other traffic, so anything but the wanted destination
		// is passed over.
		if (!a[NDA_DST] || nla_get_be32(a[NDA_DST]) != ip(dst))
			continue;
		const ndmsg *nm = (const ndmsg *)nlmsg_data(nlh);
		found++;
		*state = nm->ndm_state;
		*ifindex = nm->ndm_ifindex;
		*mflags = nm->ndm_flags;
	}
	return found;
}

const char *read_text(const char *path)
{
	// One buffer serves every call, so a result is good only until the next read. A failed read
	// yields a text that no file is expected to contain.
	static char text[64];
	long n = proct::read_file(path, text, sizeof(text));
	return n < 0 ? "(error)" : text;
}

/* A table of the test's own beside ARP's, so that a dump of every family crosses from one to the other. */
neigh_table extra_tbl;

// One constant bucket is enough, because the test puts parameter sets but no entries into this
// table.
u32 extra_hash(const void *, const net_device *, const u32 *) { return 0; }

/* Per table (0 ARP's, 1 the extra one): the messages of the table itself and of ifindex's parameter sets. */
struct table_counts {
	int heads[2];
	int sets[2];
};

/* One table dump of every family, counted; 0 or the dump's error. */
int count_table_dump(int ifindex, table_counts *c)
{
	rtnlt::socket s;
	// Family 0 asks for the tables of every family, which is what makes the dump cross from one
	// table to another.
	u8 fam[4] = {};
	rtnlt::request q(RTM_GETNEIGHTBL, NLM_F_DUMP, fam, 4, 9);
	*c = {};
	return s.dump(q, [&](const nlmsg_header *nlh) {
		rtnlt::attrs<8> a(nlh, sizeof(ndtmsg));
		if (nlh->nlmsg_type != RTM_NEWNEIGHTBL || !a[NDTA_NAME])
			return;
		const char *name = (const char *)nla_data(a[NDTA_NAME]);
		// Tables with other names get -1 and are not counted, so further protocols do not disturb
		// the result.
		int t = !strcmp(name, "arp_cache") ? 0 : !strcmp(name, "extra_cache") ? 1 : -1;
		if (t < 0)
			return;
		// Only the table's own message has NDTA_CONFIG. It also carries the default parameters, so
		// it has to return here before the code below looks at NDTA_PARMS.
		if (a[NDTA_CONFIG]) {
			c->heads[t]++;
			return;
		}
		// A parameter set's message names its device inside the nest. Sets of other devices, or
		// without an index, are left out.
		const nlattr *i = a[NDTA_PARMS] ? nla_find((const nlattr *)nla_data(a[NDTA_PARMS]),
							   nla_len(a[NDTA_PARMS]), NDTPA_IFINDEX)
						: nullptr;
		if (i && nla_get_u32(i) == (u32)ifindex)
			c->sets[t]++;
	});
}

} // namespace

KTEST(neigh_netlink, entries_are_added_updated_by_the_rules_and_deleted_to_failed)
{
	testnic::irqs_on irqs;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	int idx = n->dev->ifindex;
	// Joined to the neighbour group, so this socket receives the change notifications as well as
	// the answers to its own requests.
	rtnlt::socket s(rtnlt::group_bit(RTNLGRP_NEIGH));

	struct {
		ndmsg m;
		u16 nlflags;
		const char *dst;
		int maclen;
		int err;
	} const refusals[] = {
		{ neigh_msg(idx, NUD_PERMANENT), NLM_F_CREATE, nullptr, 6, -EINVAL },      /* no destination */
		{ neigh_msg(9999, NUD_PERMANENT), NLM_F_CREATE, "10.0.0.7", 6, -ENODEV },  /* no device */
		{ neigh_msg(idx, NUD_PERMANENT), NLM_F_CREATE, "10.0.0.7", 3, -EINVAL },   /* short address */
		{ neigh_msg(idx, NUD_PERMANENT, 0, 99), NLM_F_CREATE, "10.0.0.7", 6, -EAFNOSUPPORT },
		{ neigh_msg(0, NUD_PERMANENT), NLM_F_CREATE, "10.0.0.7", 6, -EINVAL },     /* no device for an entry */
		{ neigh_msg(idx, NUD_PERMANENT), 0, "10.0.0.7", 6, -ENOENT },              /* not there, not created */
	};
	for (const auto &c : refusals)
		KT_EXPECT_EQ(neigh_req(s, RTM_NEWNEIGH, c.nlflags, c.m, c.dst, MAC1, c.maclen), c.err);

	KT_ASSERT_EQ(neigh_req(s, RTM_NEWNEIGH, NLM_F_CREATE, neigh_msg(idx, NUD_REACHABLE), "10.0.0.7", MAC1), 0);
	__be32 key = ip("10.0.0.7");
	// The lookup takes a reference, so ne can still be read after the deletion below, until
	// neigh_release gives it back.
	neighbour *ne = neigh_lookup(&arp_tbl, &key, n->dev);
	KT_ASSERT_NOT_NULL(ne);
	KT_EXPECT_MEMEQ(ne->ha, MAC1, 6);

	/* The notification: the entry with its address and cache information. */
	KT_ASSERT_GE(s.count(RTM_NEWNEIGH), 1);
	const nlmsg_header *nlh = s.last(RTM_NEWNEIGH);
	const ndmsg *nm = (const ndmsg *)nlmsg_data(nlh);
	KT_EXPECT_EQ(nm->ndm_family, 2);
	KT_EXPECT_EQ(nm->ndm_ifindex, idx);
	KT_EXPECT_EQ(nm->ndm_state, NUD_REACHABLE);
	rtnlt::attrs<4> a(nlh, sizeof(ndmsg));
	// The order on the wire, which is not numeric: the probe count comes before the cache
	// information.
	static constexpr int order[] = { NDA_DST, NDA_LLADDR, NDA_PROBES, NDA_CACHEINFO };
	KT_ASSERT_EQ(a.n, 4);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(a.order[i], order[i]);
	KT_EXPECT_EQ(nla_len(a[NDA_CACHEINFO]), 16);

	/* Another address without NLM_F_REPLACE loses its override: nothing changes, yet it succeeds. */
	KT_EXPECT_EQ(neigh_req(s, RTM_NEWNEIGH, 0, neigh_msg(idx, NUD_REACHABLE), "10.0.0.7", MAC2), 0);
	KT_EXPECT_MEMEQ(ne->ha, MAC1, 6);
	// With NLM_F_EXCL an existing entry is an error, whereas the same request without the flag was
	// quietly ignored.
	KT_EXPECT_EQ(neigh_req(s, RTM_NEWNEIGH, NLM_F_EXCL, neigh_msg(idx, NUD_REACHABLE), "10.0.0.7", MAC2), -EEXIST);
	KT_EXPECT_EQ(neigh_req(s, RTM_NEWNEIGH, NLM_F_REPLACE, neigh_msg(idx, NUD_REACHABLE), "10.0.0.7", MAC2), 0);
	KT_EXPECT_MEMEQ(ne->ha, MAC2, 6);

	/* Deleted: failed, and still listed. */
	int dels = s.count(RTM_NEWNEIGH);
	KT_EXPECT_EQ(neigh_req(s, RTM_DELNEIGH, 0, neigh_msg(idx, 0), "10.0.0.7", nullptr), 0);
	KT_EXPECT_EQ(ne->nud_state, NUD_FAILED);
	// A deletion is announced as RTM_NEWNEIGH, because what happened to the entry is a change of
	// state to failed.
	KT_EXPECT_EQ(s.count(RTM_NEWNEIGH), dels + 1);
	u16 state;
	int ifindex;
	u8 flags;
	KT_EXPECT_EQ(dump_find(0, sizeof(ndmsg), "10.0.0.7", &state, &ifindex, &flags), 1);
	KT_EXPECT_EQ(state, NUD_FAILED);
	KT_EXPECT_EQ(neigh_req(s, RTM_DELNEIGH, 0, neigh_msg(idx, 0), "10.0.0.8", nullptr), -ENOENT);
	neigh_release(ne);
	testnic::remove(n);
}

KTEST(neigh_netlink, proxy_entries_are_dumped_only_for_exactly_the_proxy_flag)
{
	testnic::irqs_on irqs;
	rtnlt::socket s;
	// Index 0 is accepted for a proxy entry and stands for no particular device. The same index
	// was refused for an ordinary neighbour.
	KT_ASSERT_EQ(neigh_req(s, RTM_NEWNEIGH, NLM_F_CREATE, neigh_msg(0, 0, NTF_PROXY), "10.5.5.5", nullptr), 0);
	u16 state;
	int ifindex;
	u8 flags;
	KT_EXPECT_EQ(dump_find(NTF_PROXY, sizeof(ndmsg), "10.5.5.5", &state, &ifindex, &flags), 1);
	KT_EXPECT_EQ(ifindex, 0);
	KT_EXPECT_EQ(state, NUD_NONE);
	KT_EXPECT_TRUE(flags & NTF_PROXY);
	/* Other flags beside it: neighbours are dumped, where the proxy address is not. */
	KT_EXPECT_EQ(dump_find(NTF_PROXY | NTF_ROUTER, sizeof(ndmsg), "10.5.5.5", &state, &ifindex, &flags), 0);
	KT_EXPECT_EQ(neigh_req(s, RTM_DELNEIGH, 0, neigh_msg(0, 0, NTF_PROXY), "10.5.5.5", nullptr), 0);
	KT_EXPECT_EQ(dump_find(NTF_PROXY, sizeof(ndmsg), "10.5.5.5", &state, &ifindex, &flags), 0);
	// The first deletion removed the entry outright, unlike an ordinary neighbour, which stays
	// listed as failed.
	KT_EXPECT_EQ(neigh_req(s, RTM_DELNEIGH, 0, neigh_msg(0, 0, NTF_PROXY), "10.5.5.5", nullptr), -ENOENT);
}

KTEST(neigh_netlink, table_messages_list_and_bound_the_parameters)
{
	testnic::irqs_on irqs;
	rtnlt::socket s;
	u8 fam[4] = { 2 };
	rtnlt::request dump(RTM_GETNEIGHTBL, NLM_F_DUMP, fam, 4, 8);
	KT_ASSERT_GT(s.send(dump), 0);
	// The first message is the table's own. Those of the per-device parameter sets come after it.
	const nlmsg_header *nlh = s.next();
	KT_ASSERT_NOT_NULL(nlh);
	KT_ASSERT_EQ(nlh->nlmsg_type, RTM_NEWNEIGHTBL);
	rtnlt::attrs<8> a(nlh, sizeof(ndtmsg));
	static constexpr int order[] = { 1, 8, 2, 3, 4, 5, 7, 6 };
	KT_ASSERT_EQ(a.n, 8);
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(a.order[i], order[i]);
	KT_EXPECT_STREQ((const char *)nla_data(a[NDTA_NAME]), "arp_cache");
	KT_EXPECT_EQ(nla_len(a[5]), 32);
	KT_EXPECT_EQ(nla_len(a[7]), 80);
	// Kept in jiffies, but sent as a 64-bit count of milliseconds.
	KT_EXPECT_EQ(nla_get_u64(a[NDTA_GC_INTERVAL]), (u64)jiffies_to_msecs((unsigned long)arp_tbl.gc_interval));
	// Reads the dump to its end, since this socket is used for requests next and leftover messages
	// would be taken for their answers.
	while (s.next())
		;

	// Changes one value in ARP's default parameters: the name picks the table, and device index 0
	// inside the nest picks the default set.
	auto set_parm = [&](int type, u32 value) {
		ndtmsg t = { 2, 0, 0 };
		rtnlt::request r(RTM_SETNEIGHTBL, 0, &t, sizeof(t));
		r.str(NDTA_NAME, "arp_cache");
		int p = r.nest(NDTA_PARMS);
		r.u32_attr(NDTPA_IFINDEX, 0).u32_attr(type, value);
		r.end_nest(p);
		return s.call(r);
	};
	// arp_tbl is the live table that other tests use too, so its limit is remembered and put back
	// at the end.
	int old = arp_tbl.parms.queue_len_bytes;
	KT_EXPECT_EQ(set_parm(NDTPA_QUEUE_LEN, 3), 0);
	// A limit in packets is stored as bytes at 1898 a packet: 3 * 1898 = 5694.
	KT_EXPECT_EQ(arp_tbl.parms.queue_len_bytes, 5694);
	/* Beyond what the byte count holds: refused, as the sysctl file refuses it. */
	KT_EXPECT_EQ(set_parm(NDTPA_QUEUE_LEN, 2000000), -EINVAL);
	// One more than the largest signed 32-bit value. The packet limit above fails likewise, as
	// 2000000 * 1898 is about 3.8 billion. Neither refusal may touch the stored limit.
	KT_EXPECT_EQ(set_parm(NDTPA_QUEUE_LENBYTES, 0x80000000u), -EINVAL);
	KT_EXPECT_EQ(arp_tbl.parms.queue_len_bytes, 5694);
	KT_EXPECT_EQ(set_parm(NDTPA_QUEUE_LENBYTES, (u32)old), 0);
	KT_EXPECT_EQ(arp_tbl.parms.queue_len_bytes, old);

	ndtmsg t = { 2, 0, 0 };
	rtnlt::request noname(RTM_SETNEIGHTBL, 0, &t, sizeof(t));
	// Without a name no table can be picked, which is an invalid request. A name that no table of
	// this family has is reported as not found.
	KT_EXPECT_EQ(s.call(noname), -EINVAL);
	rtnlt::request other(RTM_SETNEIGHTBL, 0, &t, sizeof(t));
	other.str(NDTA_NAME, "nd_cache");
	KT_EXPECT_EQ(s.call(other), -ENOENT);
}

KTEST(neigh_netlink, a_table_dump_over_several_passes_lists_each_table_and_parameter_set_once)
{
	testnic::irqs_on irqs;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	extra_tbl = {};
	// A family number different from ARP's, so the dump treats the two as separate tables.
	extra_tbl.family = 98;
	extra_tbl.key_len = 4;
	extra_tbl.hash = extra_hash;
	extra_tbl.id = "extra_cache";
	extra_tbl.parms.tbl = &extra_tbl;
	extra_tbl.parms.base_reachable_time = 30 * HZ;
	extra_tbl.gc_thresh1 = 128;
	extra_tbl.gc_thresh2 = 512;
	extra_tbl.gc_thresh3 = 1024;
	// From here on the table takes part in dumps, so it has to be cleared again before the test
	// ends.
	neigh_table_init(&extra_tbl);

	/* The extra table is listed first; each set more moves where the first pass ends, across
	 * its parameter sets and onto ARP's own message. */
	static neigh_parms *sets[30];
	// Remembers the first number of sets that went wrong, so a failure names where the pass
	// boundary lay instead of being reported for every later round.
	int first_wrong = -1;
	table_counts c = {};
	for (int k = 0; k < 30; k++) {
		sets[k] = neigh_parms_alloc(n->dev, &extra_tbl);
		KT_ASSERT_NOT_NULL(sets[k]);
		KT_ASSERT_EQ(count_table_dump(n->dev->ifindex, &c), 0);
		// After round k the extra table has k + 1 sets for the card and ARP's has one. A lower
		// count means a message was skipped between passes, a higher one that it was repeated.
		if (first_wrong < 0 && (c.heads[0] != 1 || c.heads[1] != 1 || c.sets[0] != 1 || c.sets[1] != k + 1))
			first_wrong = k;
	}
	KT_EXPECT_EQ(first_wrong, -1);
	KT_EXPECT_EQ(c.heads[1], 1);
	KT_EXPECT_EQ(c.sets[1], 30);
	KT_EXPECT_EQ(c.heads[0], 1);
	KT_EXPECT_EQ(c.sets[0], 1);
	// The sets were allocated for this card and this table, so they are given back before either
	// goes away.
	for (neigh_parms *p : sets)
		neigh_parms_release(&extra_tbl, p);
	neigh_table_clear(&extra_tbl);
	testnic::remove(n);
}

KTEST_AT(KT_STAGE_MOUNTS, neigh_netlink, sysctl_files_convert_queue_limits_and_devices_lack_table_values)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	testnic::irqs_on irqs;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	char dir[64], path[96];
	snprintf(dir, sizeof(dir), "/proc/sys/net/ipv4/neigh/%s", n->dev->name);
	snprintf(path, sizeof(path), "%s/unres_qlen", dir);
	// A write returns the bytes it took, newline included, hence 2 for a single digit.
	KT_EXPECT_EQ(sysfst::write_file(path, "3\n"), 2l);
	snprintf(path, sizeof(path), "%s/unres_qlen_bytes", dir);
	KT_EXPECT_STREQ(read_text(path), "5694\n");
	KT_EXPECT_EQ(sysfst::write_file(path, "5000\n"), 5l);
	snprintf(path, sizeof(path), "%s/unres_qlen", dir);
	// Bytes are turned back into whole packets, rounded down: 5000 / 1898 is 2.6 and reads as 2.
	KT_EXPECT_STREQ(read_text(path), "2\n");
	// The smallest packet count that no longer fits: 1131446 * 1898 = 2147484508, just above the
	// signed 32-bit maximum of 2147483647.
	KT_EXPECT_EQ(sysfst::write_file(path, "1131446\n"), (long)-EINVAL);
	snprintf(path, sizeof(path), "%s/retrans_time_ms", dir);
	KT_EXPECT_EQ(sysfst::write_file(path, "250\n"), 4l);
	snprintf(path, sizeof(path), "%s/retrans_time", dir);
	// Both files show one value in different units: 250 ms reads as 25 here, in steps of 10 ms.
	KT_EXPECT_STREQ(read_text(path), "25\n");
	snprintf(path, sizeof(path), "%s/gc_thresh1", dir);
	// The collection thresholds belong to the whole table, so the file exists under default but
	// not in a device's directory.
	KT_EXPECT_STREQ(read_text(path), "(error)");
	KT_EXPECT_STREQ(read_text("/proc/sys/net/ipv4/neigh/default/gc_thresh1"), "128\n");
	testnic::remove(n);
}
