/*
 * /proc/net/snmp, netstat and sockstat: the IPv4 counter sets by name,
 * in the order and columns the files have always had.
 */
#include <net/inet_timewait_sock.h>
#include <net/inetdevice.h>
#include <net/ip.h>
#include <net/raw.h>
#include <net/tcp.h>
#include <net/udp.h>
#include <net/net_namespace.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/net.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/seq_file.h>

namespace {

template <typename E> struct mib_item {
	const char *name;
	E field;
};

constexpr mib_item<ip_mib> snmp4_ipstats_list[] = {
	{"InReceives", ip_mib::InReceives},	 {"InHdrErrors", ip_mib::InHdrErrors},
	{"InAddrErrors", ip_mib::InAddrErrors},	 {"ForwDatagrams", ip_mib::ForwDatagrams},
	{"InUnknownProtos", ip_mib::InUnknownProtos}, {"InDiscards", ip_mib::InDiscards},
	{"InDelivers", ip_mib::InDelivers},	 {"OutRequests", ip_mib::OutRequests},
	{"OutDiscards", ip_mib::OutDiscards},	 {"OutNoRoutes", ip_mib::OutNoRoutes},
	{"ReasmTimeout", ip_mib::ReasmTimeout},	 {"ReasmReqds", ip_mib::ReasmReqds},
	{"ReasmOKs", ip_mib::ReasmOKs},		 {"ReasmFails", ip_mib::ReasmFails},
	{"FragOKs", ip_mib::FragOKs},		 {"FragFails", ip_mib::FragFails},
	{"FragCreates", ip_mib::FragCreates},
};
static_assert(sizeof(snmp4_ipstats_list) / sizeof(snmp4_ipstats_list[0]) == 17);

constexpr mib_item<ip_mib> snmp4_ipextstats_list[] = {
	{"InNoRoutes", ip_mib::InNoRoutes},	  {"InTruncatedPkts", ip_mib::InTruncatedPkts},
	{"InMcastPkts", ip_mib::InMcastPkts},	  {"OutMcastPkts", ip_mib::OutMcastPkts},
	{"InBcastPkts", ip_mib::InBcastPkts},	  {"OutBcastPkts", ip_mib::OutBcastPkts},
	{"InOctets", ip_mib::InOctets},		  {"OutOctets", ip_mib::OutOctets},
	{"InMcastOctets", ip_mib::InMcastOctets}, {"OutMcastOctets", ip_mib::OutMcastOctets},
	{"InBcastOctets", ip_mib::InBcastOctets}, {"OutBcastOctets", ip_mib::OutBcastOctets},
};

/* The ICMP types the Icmp: lines show by name. */
constexpr struct {
	u8 index;
	const char *name;
} icmpmibmap[] = {
	{3, "DestUnreachs"}, {11, "TimeExcds"},	   {12, "ParmProbs"},	   {4, "SrcQuenchs"},
	{5, "Redirects"},    {8, "Echos"},	   {0, "EchoReps"},	   {13, "Timestamps"},
	{14, "TimestampReps"}, {17, "AddrMasks"},  {18, "AddrMaskReps"},
};

constexpr mib_item<tcp_mib> snmp4_tcp_list[] = {
	{"RtoAlgorithm", tcp_mib::RtoAlgorithm}, {"RtoMin", tcp_mib::RtoMin},
	{"RtoMax", tcp_mib::RtoMax},		 {"MaxConn", tcp_mib::MaxConn},
	{"ActiveOpens", tcp_mib::ActiveOpens},	 {"PassiveOpens", tcp_mib::PassiveOpens},
	{"AttemptFails", tcp_mib::AttemptFails}, {"EstabResets", tcp_mib::EstabResets},
	{"CurrEstab", tcp_mib::CurrEstab},	 {"InSegs", tcp_mib::InSegs},
	{"OutSegs", tcp_mib::OutSegs},		 {"RetransSegs", tcp_mib::RetransSegs},
	{"InErrs", tcp_mib::InErrs},		 {"OutRsts", tcp_mib::OutRsts},
};

constexpr mib_item<udp_mib> snmp4_udp_list[] = {
	{"InDatagrams", udp_mib::InDatagrams},	 {"NoPorts", udp_mib::NoPorts},
	{"InErrors", udp_mib::InErrors},	 {"OutDatagrams", udp_mib::OutDatagrams},
	{"RcvbufErrors", udp_mib::RcvbufErrors}, {"SndbufErrors", udp_mib::SndbufErrors},
};

/* The extended set's names, index 1 first. */
constexpr const char *snmp4_net_list[] = {
	"SyncookiesSent", "SyncookiesRecv", "SyncookiesFailed", "EmbryonicRsts", "PruneCalled",
	"RcvPruned", "OfoPruned", "OutOfWindowIcmps", "LockDroppedIcmps", "ArpFilter", "TW",
	"TWRecycled", "TWKilled", "PAWSPassive", "PAWSActive", "PAWSEstab", "DelayedACKs",
	"DelayedACKLocked", "DelayedACKLost", "ListenOverflows", "ListenDrops", "TCPPrequeued",
	"TCPDirectCopyFromBacklog", "TCPDirectCopyFromPrequeue", "TCPPrequeueDropped", "TCPHPHits",
	"TCPHPHitsToUser", "TCPPureAcks", "TCPHPAcks", "TCPRenoRecovery", "TCPSackRecovery",
	"TCPSACKReneging", "TCPFACKReorder", "TCPSACKReorder", "TCPRenoReorder", "TCPTSReorder",
	"TCPFullUndo", "TCPPartialUndo", "TCPDSACKUndo", "TCPLossUndo", "TCPLostRetransmit",
	"TCPRenoFailures", "TCPSackFailures", "TCPLossFailures", "TCPFastRetrans", "TCPForwardRetrans",
	"TCPSlowStartRetrans", "TCPTimeouts", "TCPRenoRecoveryFail", "TCPSackRecoveryFail",
	"TCPSchedulerFailed", "TCPRcvCollapsed", "TCPDSACKOldSent", "TCPDSACKOfoSent", "TCPDSACKRecv",
	"TCPDSACKOfoRecv", "TCPAbortOnData", "TCPAbortOnClose", "TCPAbortOnMemory",
	"TCPAbortOnTimeout", "TCPAbortOnLinger", "TCPAbortFailed", "TCPMemoryPressures",
	"TCPSACKDiscard", "TCPDSACKIgnoredOld", "TCPDSACKIgnoredNoUndo", "TCPSpuriousRTOs",
	"TCPMD5NotFound", "TCPMD5Unexpected", "TCPSackShifted", "TCPSackMerged",
	"TCPSackShiftFallback", "TCPBacklogDrop", "TCPMinTTLDrop", "TCPDeferAcceptDrop",
	"IPReversePathFilter", "TCPTimeWaitOverflow", "TCPReqQFullDoCookies", "TCPReqQFullDrop",
	"TCPRetransFail", "TCPRcvCoalesce", "TCPOFOQueue", "TCPOFODrop", "TCPOFOMerge",
	"TCPChallengeACK", "TCPSYNChallenge", "TCPFastOpenActive", "TCPFastOpenPassive",
	"TCPFastOpenPassiveFail", "TCPFastOpenListenOverflow", "TCPFastOpenCookieReqd",
};
static_assert(sizeof(snmp4_net_list) / sizeof(snmp4_net_list[0]) == u8(ext_mib::MAX) - 1);

net *seq_net(seq_file *seq) { return static_cast<net *>(seq->private_data); }

/* The non-zero per-type counts, in groups of at most 16 name lines and value lines. */
void icmpmsg_put(seq_file *seq, const unsigned long *msgs)
{
	constexpr int PERLINE = 16;
	int type[PERLINE];
	unsigned long vals[PERLINE];
	int count = 0;
	auto flush = [&] {
		seq_puts(seq, "\nIcmpMsg:");
		for (int j = 0; j < count; j++)
			seq_printf(seq, " %sType%u", type[j] & 0x100 ? "Out" : "In", type[j] & 0xff);
		seq_puts(seq, "\nIcmpMsg:");
		for (int j = 0; j < count; j++)
			seq_printf(seq, " %lu", vals[j]);
		count = 0;
	};
	for (int i = 0; i < ICMPMSG_MIB_MAX; i++) {
		unsigned long v = snmp_fold_field(msgs, i);
		if (!v)
			continue;
		type[count] = i;
		vals[count] = v;
		if (++count == PERLINE)
			flush();
	}
	if (count)
		flush();
}

void icmp_put(seq_file *seq, const ipv4_mibs &mib)
{
	seq_puts(seq, "\nIcmp: InMsgs InErrors");
	for (const auto &m : icmpmibmap)
		seq_printf(seq, " In%s", m.name);
	seq_puts(seq, " OutMsgs OutErrors");
	for (const auto &m : icmpmibmap)
		seq_printf(seq, " Out%s", m.name);
	seq_printf(seq, "\nIcmp: %lu %lu", snmp_fold_field(mib.icmp, u8(icmp_mib::InMsgs)),
		   snmp_fold_field(mib.icmp, u8(icmp_mib::InErrors)));
	for (const auto &m : icmpmibmap)
		seq_printf(seq, " %lu", snmp_fold_field(mib.icmpmsg, m.index));
	seq_printf(seq, " %lu %lu", snmp_fold_field(mib.icmp, u8(icmp_mib::OutMsgs)),
		   snmp_fold_field(mib.icmp, u8(icmp_mib::OutErrors)));
	for (const auto &m : icmpmibmap)
		seq_printf(seq, " %lu", snmp_fold_field(mib.icmpmsg, m.index + 256));
}

template <typename E, int N> void names_put(seq_file *seq, const char *head, const mib_item<E> (&list)[N])
{
	seq_puts(seq, head);
	for (const auto &m : list)
		seq_printf(seq, " %s", m.name);
}

template <int N> void udp_put(seq_file *seq, const char *head, const unsigned long *set, const mib_item<udp_mib> (&list)[N])
{
	names_put(seq, head, list);
	seq_puts(seq, head);
	for (const auto &m : list)
		seq_printf(seq, " %lu", snmp_fold_field(set, u8(m.field)));
}

int snmp_seq_show(seq_file *seq, void *)
{
	net *ns = seq_net(seq);
	const ipv4_mibs &mib = ns->ipv4.mib;
	names_put(seq, "Ip: Forwarding DefaultTTL", snmp4_ipstats_list);
	seq_printf(seq, "\nIp: %d %d", IPV4_DEVCONF_ALL(IPV4_DEVCONF_FORWARDING) ? 1 : 2, sysctl_ip_default_ttl);
	for (const auto &m : snmp4_ipstats_list)
		seq_printf(seq, " %llu", (unsigned long long)snmp_fold_field64(mib.ip, u8(m.field)));

	icmp_put(seq, mib);
	icmpmsg_put(seq, mib.icmpmsg);

	names_put(seq, "\nTcp:", snmp4_tcp_list);
	seq_puts(seq, "\nTcp:");
	for (const auto &m : snmp4_tcp_list) {
		unsigned long v = snmp_fold_field(mib.tcp, u8(m.field));
		if (m.field == tcp_mib::MaxConn)
			seq_printf(seq, " %ld", (long)v);
		else
			seq_printf(seq, " %lu", v);
	}
	udp_put(seq, "\nUdp:", mib.udp, snmp4_udp_list);
	udp_put(seq, "\nUdpLite:", mib.udplite, snmp4_udp_list);
	seq_putc(seq, '\n');
	return 0;
}

int netstat_seq_show(seq_file *seq, void *)
{
	const ipv4_mibs &mib = seq_net(seq)->ipv4.mib;
	seq_puts(seq, "TcpExt:");
	for (const char *name : snmp4_net_list)
		seq_printf(seq, " %s", name);
	seq_puts(seq, "\nTcpExt:");
	for (int i = 1; i < u8(ext_mib::MAX); i++)
		seq_printf(seq, " %lu", snmp_fold_field(mib.ext, i));
	names_put(seq, "\nIpExt:", snmp4_ipextstats_list);
	seq_puts(seq, "\nIpExt:");
	for (const auto &m : snmp4_ipextstats_list)
		seq_printf(seq, " %llu", (unsigned long long)snmp_fold_field64(mib.ip, u8(m.field)));
	seq_putc(seq, '\n');
	return 0;
}

int sockstat_seq_show(seq_file *seq, void *)
{
	net *ns = seq_net(seq);
	int orphans, sockets;
	{
		/* The receive path moves both; the 64-bit one is read in two halves. */
		guard<bh_disabled> g;
		orphans = __atomic_load_n(&tcp_orphan_count, __ATOMIC_RELAXED);
		sockets = (int)sk_sockets_allocated_read(&tcp_prot);
	}
	socket_seq_show(seq);
	seq_printf(seq, "TCP: inuse %d orphan %d tw %d alloc %d mem %ld\n", sock_prot_inuse_get(ns, &tcp_prot), orphans,
		   __atomic_load_n(&tcp_death_row.tw_count, __ATOMIC_RELAXED), sockets,
		   __atomic_load_n(&tcp_memory_allocated, __ATOMIC_RELAXED));
	seq_printf(seq, "UDP: inuse %d mem %ld\n", sock_prot_inuse_get(ns, &udp_prot),
		   __atomic_load_n(&udp_memory_allocated, __ATOMIC_RELAXED));
	seq_printf(seq, "UDPLITE: inuse %d\n", sock_prot_inuse_get(ns, &udplite_prot));
	seq_printf(seq, "RAW: inuse %d\n", sock_prot_inuse_get(ns, &raw_prot));
	seq_printf(seq, "FRAG: inuse %d memory %d\n", ip_frag_nqueues(ns), ip_frag_mem(ns));
	return 0;
}

int snmp_seq_open(inode *i, file *f) { return single_open_net(i, f, snmp_seq_show); }
int netstat_seq_open(inode *i, file *f) { return single_open_net(i, f, netstat_seq_show); }
int sockstat_seq_open(inode *i, file *f) { return single_open_net(i, f, sockstat_seq_show); }

constexpr file_operations snmp_seq_fops = single_net_file_operations(snmp_seq_open);
constexpr file_operations netstat_seq_fops = single_net_file_operations(netstat_seq_open);
constexpr file_operations sockstat_seq_fops = single_net_file_operations(sockstat_seq_open);

int ip_proc_init_net(net *ns)
{
	if (!proc_create("sockstat", 0444, ns->proc_net, &sockstat_seq_fops))
		return -ENOMEM;
	if (!proc_create("netstat", 0444, ns->proc_net, &netstat_seq_fops))
		goto out_netstat;
	if (!proc_create("snmp", 0444, ns->proc_net, &snmp_seq_fops))
		goto out_snmp;
	return 0;
out_snmp:
	remove_proc_entry("netstat", ns->proc_net);
out_netstat:
	remove_proc_entry("sockstat", ns->proc_net);
	return -ENOMEM;
}

void ip_proc_exit_net(net *ns)
{
	remove_proc_entry("snmp", ns->proc_net);
	remove_proc_entry("netstat", ns->proc_net);
	remove_proc_entry("sockstat", ns->proc_net);
}

pernet_operations ip_proc_ops = {
	.init = ip_proc_init_net,
	.exit = ip_proc_exit_net,
};

} // namespace

int ip_misc_proc_init() { return register_pernet_subsys(&ip_proc_ops); }
