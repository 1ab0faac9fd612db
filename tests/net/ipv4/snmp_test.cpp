/*
 * The counters changed by a task while a software interrupt changes them
 * too, and a 64-bit counter read while changes carry into its high word
 * (tests/ktest/tasklet_race.h: on the hosted machine the tests cannot
 * fail). The counters are those of a namespace record of the tests' own:
 * the files' stay as they were.
 */
#include <net/icmp.h>
#include <net/ip.h>
#include <net/tcp.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include "tests/ktest/tasklet_race.h"

using racet::race;
using racet::storm_runs;

namespace {

net *ns;

struct net_record {
	net_record() { ns = static_cast<net *>(kmalloc(sizeof(net), GFP_KERNEL | __GFP_ZERO)); }
	~net_record() { kfree(ns); }
};

/* Every helper, each on a counter of its own, and what one change adds. */
const ipv4_mibs &mib() { return ns->ipv4.mib; }
constexpr struct {
	const char *what;
	void (*change)();
	u64 (*value)();
	u64 step;
} helpers[] = {
	{ "IP_INC_STATS", [] { IP_INC_STATS(ns, ip_mib::InReceives); },
	  [] { return mib().ip[u8(ip_mib::InReceives)]; }, 1 },
	{ "IP_ADD_STATS", [] { IP_ADD_STATS(ns, ip_mib::InOctets, 1500); },
	  [] { return mib().ip[u8(ip_mib::InOctets)]; }, 1500 },
	{ "IP_UPD_PO_STATS", [] { IP_UPD_PO_STATS(ns, ip_mib::OutRequests, 40); },
	  [] { return mib().ip[u8(ip_mib::OutOctets)]; }, 40 },
	{ "NET_INC_STATS", [] { NET_INC_STATS(ns, ext_mib::ListenDrops); },
	  [] { return (u64)mib().ext[u8(ext_mib::ListenDrops)]; }, 1 },
	{ "NET_ADD_STATS", [] { NET_ADD_STATS(ns, ext_mib::TCPRcvCoalesce, 3); },
	  [] { return (u64)mib().ext[u8(ext_mib::TCPRcvCoalesce)]; }, 3 },
	{ "ICMP_INC_STATS", [] { ICMP_INC_STATS(ns, icmp_mib::InMsgs); },
	  [] { return (u64)mib().icmp[u8(icmp_mib::InMsgs)]; }, 1 },
	{ "ICMPMSG_INC_STATS", [] { ICMPMSG_INC_STATS(ns, true, ICMP_ECHO); },
	  [] { return (u64)mib().icmpmsg[256 + ICMP_ECHO]; }, 1 },
	{ "TCP_INC_STATS", [] { TCP_INC_STATS(ns, tcp_mib::InSegs); },
	  [] { return (u64)mib().tcp[u8(tcp_mib::InSegs)]; }, 1 },
	{ "TCP_ADD_STATS", [] { TCP_ADD_STATS(ns, tcp_mib::OutSegs, 2); },
	  [] { return (u64)mib().tcp[u8(tcp_mib::OutSegs)]; }, 2 },
	{ "TCP_DEC_STATS", [] { TCP_DEC_STATS(ns, tcp_mib::CurrEstab); },
	  [] { return (u64)-mib().tcp[u8(tcp_mib::CurrEstab)]; }, 1 },
	{ "UDP_INC_STATS", [] { UDP_INC_STATS(ns, udp_mib::InDatagrams, false); },
	  [] { return (u64)mib().udp[u8(udp_mib::InDatagrams)]; }, 1 },
	{ "UDP_INC_STATS lite", [] { UDP_INC_STATS(ns, udp_mib::InErrors, true); },
	  [] { return (u64)mib().udplite[u8(udp_mib::InErrors)]; }, 1 },
};

void change_all()
{
	for (const auto &h : helpers)
		h.change();
}

/* The reader's last value and how often a value came out below the one before. */
u64 last_read;
unsigned long backwards;

void read_octets()
{
	u64 v = snmp_fold_field64(ns->ipv4.mib.ip, u8(ip_mib::InOctets));
	if (v < last_read)
		backwards++;
	last_read = v;
}

} // namespace

KTEST(ipv4_snmp, changes_from_a_task_and_a_software_interrupt_all_count)
{
	net_record r;
	KT_ASSERT_NOT_NULL(ns);
	constexpr unsigned long RUNS = 4000;
	unsigned long rounds = race(change_all, change_all, RUNS);
	KT_EXPECT_GE(storm_runs, RUNS);
	KT_EXPECT_GE(rounds, RUNS);
	for (const auto &h : helpers) {
		u64 want = (rounds + storm_runs) * h.step;
		if (h.value() != want)
			printk("case: %s\n", h.what);
		KT_EXPECT_EQ(h.value(), want);
	}
}

KTEST(ipv4_snmp, a_64_bit_read_never_goes_back_across_a_carry)
{
	net_record r;
	KT_ASSERT_NOT_NULL(ns);
	last_read = 0;
	backwards = 0;
	/* Every other change carries into the high word. */
	constexpr unsigned long RUNS = 4000;
	race(read_octets, [] { IP_ADD_STATS(ns, ip_mib::InOctets, 0x80000000u); }, RUNS);
	KT_EXPECT_GE(storm_runs, RUNS);
	KT_EXPECT_EQ(backwards, 0ul);
	KT_EXPECT_EQ(mib().ip[u8(ip_mib::InOctets)], storm_runs * 0x80000000ull);
}
