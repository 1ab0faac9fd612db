/*
 * /proc/net/snmp, netstat and sockstat as a reader gets them: the lines,
 * names and columns of every set, the per-type ICMP lines in groups of
 * sixteen, and counters moving their own column.
 */
#include <net/ip.h>
#include <net/net_namespace.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/net/ipv4/sock_fixture.h"

using namespace proct;

namespace {

// Both buffers are shared by the tests below: read_text() refills text on each successful call, so
// a pointer found in it with strstr() holds only until the next read.
char text[8192];
char want[8192];

/* With interrupts on, as every reader has them: the files read counters with bottom halves disabled. */
const char *read_text(const char *path)
{
	inett::irqs_on on;
	long n = read_file(path, text, sizeof(text), 7);
	// A failed read returns a string that no expected text equals, so a direct comparison fails
	// visibly.
	return n < 0 ? "(error)" : text;
}

/* Appends " 0" n times. */
void zeros(char *&p, int n)
{
	// p is a reference, so the caller's position moves on too; sprintf() does not count its
	// terminator, and the next piece overwrites it.
	while (n--)
		p += sprintf(p, " 0");
}

/* The text at start-up: every counter 0 but TCP's four fixed ones. */
const char *snmp_at_start()
{
	char *p = want;
	p += sprintf(p, "Ip: Forwarding DefaultTTL InReceives InHdrErrors InAddrErrors ForwDatagrams "
			"InUnknownProtos InDiscards InDelivers OutRequests OutDiscards OutNoRoutes "
			"ReasmTimeout ReasmReqds ReasmOKs ReasmFails FragOKs FragFails FragCreates\n"
			"Ip: 2 64");
	// 19 names less the two values just written leave 17.
	zeros(p, 17);
	p += sprintf(p, "\nIcmp: InMsgs InErrors InDestUnreachs InTimeExcds InParmProbs InSrcQuenchs "
			"InRedirects InEchos InEchoReps InTimestamps InTimestampReps InAddrMasks "
			"InAddrMaskReps OutMsgs OutErrors OutDestUnreachs OutTimeExcds OutParmProbs "
			"OutSrcQuenchs OutRedirects OutEchos OutEchoReps OutTimestamps OutTimestampReps "
			"OutAddrMasks OutAddrMaskReps\nIcmp:");
	// 13 received and 13 sent columns. With no message counted by type there are no IcmpMsg:
	// lines, so Tcp: follows directly.
	zeros(p, 26);
	p += sprintf(p, "\nTcp: RtoAlgorithm RtoMin RtoMax MaxConn ActiveOpens PassiveOpens AttemptFails "
			"EstabResets CurrEstab InSegs OutSegs RetransSegs InErrs OutRsts\nTcp: 1 200 120000 -1");
	// 14 names less the four fixed values.
	zeros(p, 10);
	p += sprintf(p, "\nUdp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors\nUdp:");
	zeros(p, 6);
	p += sprintf(p, "\nUdpLite: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors\nUdpLite:");
	zeros(p, 6);
	sprintf(p, "\n");
	return want;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, ipv4_proc, snmp_at_start_up)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	// The whole file is compared, so a counter left raised by another test would fail here; that
	// is why the tests below put theirs back to 0.
	KT_EXPECT_STREQ(read_text("/proc/net/snmp"), snmp_at_start());
	KT_EXPECT_EQ(sysfst::mode_of("/proc/net/snmp"), 0444);
}

KTEST_AT(KT_STAGE_MOUNTS, ipv4_proc, counters_show_in_their_own_columns)
{
	mounted m;
	ipv4_mibs &mib = init_net.ipv4.mib;
	// Cut to 32 bits this would show as 705032704.
	mib.ip[u8(ip_mib::FragCreates)] = 5000000000ull; /* 64 bits printed whole */
	// This counter sits in the same array as FragCreates but is shown by another file, on the
	// IpExt: line of netstat.
	mib.ip[u8(ip_mib::InTruncatedPkts)] = 7;
	mib.icmp[u8(icmp_mib::OutErrors)] = 3;
	mib.udplite[u8(udp_mib::NoPorts)] = 9;
	read_text("/proc/net/snmp");
	KT_EXPECT_NOT_NULL(strstr(text, "Ip: 2 64 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 5000000000\n"));
	// 13 received columns and OutMsgs come before OutErrors, hence 14 zeros.
	KT_EXPECT_NOT_NULL(strstr(text, "\nIcmp: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 3 0"));
	KT_EXPECT_NOT_NULL(strstr(text, "\nUdpLite: 0 9 0 0 0 0\n"));
	read_text("/proc/net/netstat");
	KT_EXPECT_NOT_NULL(strstr(text, "\nIpExt: 0 7 0 0 0 0 0 0 0 0 0 0\n"));
	mib.ip[u8(ip_mib::FragCreates)] = mib.ip[u8(ip_mib::InTruncatedPkts)] = 0;
	mib.icmp[u8(icmp_mib::OutErrors)] = mib.udplite[u8(udp_mib::NoPorts)] = 0;
}

KTEST_AT(KT_STAGE_MOUNTS, ipv4_proc, icmp_message_types_come_in_groups_of_sixteen)
{
	mounted m;
	// One array holds both directions: received type t at index t, sent type t at 256 + t.
	unsigned long *msgs = init_net.ipv4.mib.icmpmsg;
	msgs[3] = 2;
	read_text("/proc/net/snmp");
	KT_EXPECT_NOT_NULL(strstr(text, " 0 0 0 0 0 0 0 0 0\nIcmpMsg: InType3\nIcmpMsg: 2\nTcp:"));
	/* 17 types: 16 in the first pair of lines, one in the second; sent types named Out. */
	for (int i = 0; i < 16; i++)
		msgs[256 + i] = (unsigned long)(i + 10);
	// Sent type t now holds t + 10, which makes each column traceable: OutDestUnreachs is type 3
	// and shows 13, OutTimeExcds is type 11 and shows 21. OutMsgs stays 0, as only the per-type
	// counts were raised.
	read_text("/proc/net/snmp");
	// Only types with a count are named, in index order. InType3 takes the first of the sixteen
	// places, which pushes OutType15 and its 25 into a second pair of lines.
	KT_EXPECT_NOT_NULL(strstr(text, "\nIcmpMsg: InType3 OutType0 OutType1 OutType2 OutType3 OutType4 OutType5 "
					"OutType6 OutType7 OutType8 OutType9 OutType10 OutType11 OutType12 "
					"OutType13 OutType14\nIcmpMsg: 2 10 11 12 13 14 15 16 17 18 19 20 21 22 "
					"23 24\nIcmpMsg: OutType15\nIcmpMsg: 25\nTcp:"));
	/* The named types of the Icmp: lines read the same set. */
	KT_EXPECT_NOT_NULL(strstr(text, "\nIcmp: 0 0 2 0 0 0 0 0 0 0 0 0 0 0 0 13 21 22 14 15 18 10 23 24 0 0\n"));
	for (int i = 0; i < ICMPMSG_MIB_MAX; i++)
		msgs[i] = 0;
}

KTEST_AT(KT_STAGE_MOUNTS, ipv4_proc, netstat_names_every_extended_counter_then_ipext)
{
	mounted m;
	// The last and the first TcpExt counters are set, so the values mark both ends of the row.
	init_net.ipv4.mib.ext[u8(ext_mib::TCPFastOpenCookieReqd)] = 4;
	init_net.ipv4.mib.ext[u8(ext_mib::SyncookiesSent)] = 1;
	read_text("/proc/net/netstat");
	KT_EXPECT_EQ(strncmp(text, "TcpExt: SyncookiesSent SyncookiesRecv SyncookiesFailed EmbryonicRsts ", 69), 0);
	KT_EXPECT_NOT_NULL(strstr(text, " TCPFastOpenListenOverflow TCPFastOpenCookieReqd\nTcpExt: 1 0 "));
	KT_EXPECT_NOT_NULL(strstr(text, " 0 4\nIpExt: InNoRoutes InTruncatedPkts InMcastPkts OutMcastPkts InBcastPkts "
					"OutBcastPkts InOctets OutOctets InMcastOctets OutMcastOctets "
					"InBcastOctets OutBcastOctets\nIpExt: 0 0 0 0 0 0 0 0 0 0 0 0\n"));
	/* 91 names and 91 values on the TcpExt lines. */
	const char *values = strstr(text, "\nTcpExt:") + 8;
	// One space precedes each value, so counting spaces up to the line's end counts values.
	int n = 0;
	for (const char *c = values; *c != '\n'; c++)
		n += *c == ' ';
	KT_EXPECT_EQ(n, 91);
	init_net.ipv4.mib.ext[u8(ext_mib::TCPFastOpenCookieReqd)] = init_net.ipv4.mib.ext[u8(ext_mib::SyncookiesSent)] = 0;
}

KTEST_AT(KT_STAGE_MOUNTS, ipv4_proc, sockstat_lines)
{
	mounted m;
	read_text("/proc/net/sockstat");
	// The number of sockets in use depends on the running system, so the first line is checked
	// only up to "used " and the exact comparison starts here.
	const char *tcp = strstr(text, "TCP:");
	KT_ASSERT_NOT_NULL(tcp);
	KT_EXPECT_EQ(strncmp(text, "sockets: used ", 14), 0);
	KT_EXPECT_STREQ(tcp, "TCP: inuse 0 orphan 0 tw 0 alloc 0 mem 0\nUDP: inuse 0 mem 0\nUDPLITE: inuse 0\n"
			     "RAW: inuse 0\nFRAG: inuse 0 memory 0\n");
}
