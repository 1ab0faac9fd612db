/*
 * The IPv4 statistics counter sets. A counter is named by its set and its
 * /proc name (ip_mib::InHdrErrors, ext_mib::ListenDrops); the values are
 * the indices the files show them by. Index 0 of every set is not a
 * counter. The sets live in the namespace (net->ipv4.mib); on this
 * uniprocessor one copy stands for the per-processor ones.
 *
 * A change is a load and a store, two of each for a 64-bit counter: a
 * software interrupt changing the same counter between them loses its
 * count. So every change masks interrupts (snmp_mib_add), whatever the
 * caller's context; for the 64-bit ones that holds bottom halves off too,
 * and some callers have interrupts masked already, where bottom halves
 * could not be enabled again. A 64-bit counter is read with bottom halves
 * disabled (snmp_fold_field64), so that no change comes between its two
 * words.
 */
#pragma once

#include <qarno/irqflags.h>
#include <qarno/types.h>

enum class ip_mib : u8 {
	InReceives = 1, InOctets, InDelivers, ForwDatagrams, OutRequests, OutOctets, InHdrErrors,
	InTooBigErrors, InNoRoutes, InAddrErrors, InUnknownProtos, InTruncatedPkts, InDiscards,
	OutDiscards, OutNoRoutes, ReasmTimeout, ReasmReqds, ReasmOKs, ReasmFails, FragOKs, FragFails,
	FragCreates, InMcastPkts, OutMcastPkts, InBcastPkts, OutBcastPkts, InMcastOctets,
	OutMcastOctets, InBcastOctets, OutBcastOctets,
	MAX
};
static_assert(u8(ip_mib::MAX) == 31);

enum class icmp_mib : u8 { InMsgs = 1, InErrors = 2, OutMsgs = 14, OutErrors = 15, MAX = 27 };
/* The per-type set: index = type for received messages, type + 256 for sent ones. */
constexpr int ICMPMSG_MIB_MAX = 512;

enum class tcp_mib : u8 {
	RtoAlgorithm = 1, RtoMin, RtoMax, MaxConn, ActiveOpens, PassiveOpens, AttemptFails,
	EstabResets, CurrEstab, InSegs, OutSegs, RetransSegs, InErrs, OutRsts,
	MAX
};
static_assert(u8(tcp_mib::MAX) == 15);

enum class udp_mib : u8 { InDatagrams = 1, NoPorts, InErrors, OutDatagrams, RcvbufErrors, SndbufErrors, MAX };
static_assert(u8(udp_mib::MAX) == 7);

enum class ext_mib : u8 {
	SyncookiesSent = 1, SyncookiesRecv, SyncookiesFailed, EmbryonicRsts, PruneCalled, RcvPruned,
	OfoPruned, OutOfWindowIcmps, LockDroppedIcmps, ArpFilter, TW, TWRecycled, TWKilled,
	PAWSPassive, PAWSActive, PAWSEstab, DelayedACKs, DelayedACKLocked, DelayedACKLost,
	ListenOverflows, ListenDrops, TCPPrequeued, TCPDirectCopyFromBacklog,
	TCPDirectCopyFromPrequeue, TCPPrequeueDropped, TCPHPHits, TCPHPHitsToUser, TCPPureAcks,
	TCPHPAcks, TCPRenoRecovery, TCPSackRecovery, TCPSACKReneging, TCPFACKReorder, TCPSACKReorder,
	TCPRenoReorder, TCPTSReorder, TCPFullUndo, TCPPartialUndo, TCPDSACKUndo, TCPLossUndo,
	TCPLostRetransmit, TCPRenoFailures, TCPSackFailures, TCPLossFailures, TCPFastRetrans,
	TCPForwardRetrans, TCPSlowStartRetrans, TCPTimeouts, TCPRenoRecoveryFail,
	TCPSackRecoveryFail, TCPSchedulerFailed, TCPRcvCollapsed, TCPDSACKOldSent, TCPDSACKOfoSent,
	TCPDSACKRecv, TCPDSACKOfoRecv, TCPAbortOnData, TCPAbortOnClose, TCPAbortOnMemory,
	TCPAbortOnTimeout, TCPAbortOnLinger, TCPAbortFailed, TCPMemoryPressures, TCPSACKDiscard,
	TCPDSACKIgnoredOld, TCPDSACKIgnoredNoUndo, TCPSpuriousRTOs, TCPMD5NotFound,
	TCPMD5Unexpected, TCPSackShifted, TCPSackMerged, TCPSackShiftFallback, TCPBacklogDrop,
	TCPMinTTLDrop, TCPDeferAcceptDrop, IPReversePathFilter, TCPTimeWaitOverflow,
	TCPReqQFullDoCookies, TCPReqQFullDrop, TCPRetransFail, TCPRcvCoalesce, TCPOFOQueue,
	TCPOFODrop, TCPOFOMerge, TCPChallengeACK, TCPSYNChallenge, TCPFastOpenActive,
	TCPFastOpenPassive, TCPFastOpenPassiveFail, TCPFastOpenListenOverflow,
	TCPFastOpenCookieReqd,
	MAX
};
static_assert(u8(ext_mib::MAX) == 92);

struct ipv4_mibs {
	u64 ip[u8(ip_mib::MAX)];
	unsigned long icmp[u8(icmp_mib::MAX)];
	unsigned long icmpmsg[ICMPMSG_MIB_MAX];
	unsigned long tcp[u8(tcp_mib::MAX)];
	unsigned long udp[u8(udp_mib::MAX)];
	unsigned long udplite[u8(udp_mib::MAX)];
	unsigned long ext[u8(ext_mib::MAX)];
};

/* A 32-bit (unsigned long) or 64-bit (u64) counter. */
template <typename Counter, typename N> __always_inline void snmp_mib_add(Counter &counter, N n)
{
	guard<irqsave> g;
	counter += n;
}

/* The value of a 32-bit counter of a set, and of a 64-bit one. */
unsigned long snmp_fold_field(const unsigned long *mib, int offt);
u64 snmp_fold_field64(const u64 *mib, int offt);
