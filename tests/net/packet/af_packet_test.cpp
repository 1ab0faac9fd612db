/*
 * Packet sockets through the system calls: creation and the listing,
 * binding and what device events do to a bound socket, names, options,
 * memberships and the queue ioctls.
 */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/kernel.h>
#include <qarno/completion.h>
#include <qarno/kthread.h>
#include <qarno/sched/core.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/test_cred.h"
#include "tests/net/packet/packet_fixture.h"

using namespace pktt;

/* The listing's line of fd's socket with its leading address cut off, or "" when it has none. */
static void listed(int fd, char *out, size_t size)
{
	static char raw[8192];
	out[0] = 0;
	long n = proct::read_file("/proc/net/packet", raw, sizeof(raw) - 1);
	if (n < 0)
		return;
	raw[n] = 0;
	char inode[24];
	snprintf(inode, sizeof(inode), " %-6lu\n", sock_i_ino(sock_of(fd)->sk));
	for (char *line = raw; *line;) {
		char *end = strchr(line, '\n');
		if (!end)
			break;
		size_t len = end + 1 - line;
		size_t ilen = strlen(inode);
		if (len > ilen && !memcmp(end + 1 - ilen, inode, ilen)) {
			char *sp = strchr(line, ' ');
			size_t keep = end + 1 - sp < (long)size ? end + 1 - sp : size - 1;
			memcpy(out, sp, keep);
			out[keep] = 0;
			return;
		}
		line = end + 1;
	}
}

KTEST_AT(KT_STAGE_MOUNTS, packet_sock, creation_and_the_listing)
{
	testnic::irqs_on irqs;
	proct::mounted proc;
	kernel_cap_t saved = test_cred().cap_effective;
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_NET_RAW);
	KT_EXPECT_EQ(make(SOCK_RAW, ETH_P_ALL), -EPERM);
	test_cred().cap_effective = saved;
	KT_EXPECT_EQ(make(SOCK_STREAM, ETH_P_ALL), -ESOCKTNOSUPPORT);
	KT_EXPECT_EQ(make(SOCK_SEQPACKET, 0), -ESOCKTNOSUPPORT);

	int all = make(SOCK_RAW, ETH_P_ALL), none = make(SOCK_DGRAM, 0), old = make(SOCK_PACKET, ETH_P_TEST);
	KT_ASSERT_GE(all, 0);
	KT_ASSERT_GE(none, 0);
	KT_ASSERT_GE(old, 0);

	static char text[8192];
	KT_ASSERT_GT(proct::read_file("/proc/net/packet", text, sizeof(text)), 0l);
	KT_EXPECT_MEMEQ(text, "sk       RefCnt Type Proto  Iface R Rmem   User   Inode\n", 56);

	/* References: the file's, the list's and, while hooked, the hook's. */
	char line[128], want[128];
	listed(all, line, sizeof(line));
	snprintf(want, sizeof(want), " 3      3    0003   0     1 0      0      %-6lu\n", sock_i_ino(sock_of(all)->sk));
	KT_EXPECT_STREQ(line, want);
	listed(none, line, sizeof(line));
	snprintf(want, sizeof(want), " 2      1    0000   0     0 0      0      %-6lu\n", sock_i_ino(sock_of(none)->sk));
	KT_EXPECT_STREQ(line, want);
	listed(old, line, sizeof(line));
	snprintf(want, sizeof(want), " 3      10   88b5   0     1 0      0      %-6lu\n", sock_i_ino(sock_of(old)->sk));
	KT_EXPECT_STREQ(line, want);

	/* Binding with protocol 0 keeps a socket unhooked. */
	KT_EXPECT_EQ(bind(all, ll(0, 0)), 0l);
	KT_EXPECT_EQ(po_of(all)->running, 1u);
	sockaddr_ll zero = ll(0, 0);
	KT_EXPECT_EQ(bind(none, zero), 0l);
	KT_EXPECT_EQ(po_of(none)->running, 0u);

	/* Released sockets leave the listing. */
	unsigned long ino = sock_i_ino(sock_of(all)->sk);
	close_all(all, none, old);
	KT_ASSERT_GT(proct::read_file("/proc/net/packet", text, sizeof(text)), 0l);
	char tail[24];
	snprintf(tail, sizeof(tail), " %-6lu\n", ino);
	KT_EXPECT_TRUE(strstr(text, tail) == nullptr);
}

KTEST_AT(KT_STAGE_MOUNTS, packet_sock, binding_and_device_events)
{
	testnic::irqs_on irqs;
	card c, other;
	KT_ASSERT_NOT_NULL(c.n);
	KT_ASSERT_NOT_NULL(other.n);
	int fd = make(SOCK_RAW, 0), everywhere = make(SOCK_RAW, ETH_P_TEST);

	sockaddr_ll a = ll(c.ifindex(), ETH_P_TEST);
	KT_EXPECT_EQ(bind(fd, a, sizeof(a) - 1), -EINVAL);
	a.sll_family = AF_INET;
	KT_EXPECT_EQ(bind(fd, a), -EINVAL);
	KT_EXPECT_EQ(bind(fd, ll(99999, ETH_P_TEST)), -ENODEV);
	KT_EXPECT_EQ(po_of(fd)->running, 0u);

	/* Bound to a card that is down: success, not hooked, the error pending. */
	KT_ASSERT_EQ(dev_updown(c.n->dev, false), 0);
	KT_EXPECT_EQ(bind(fd, ll(c.ifindex(), ETH_P_TEST)), 0l);
	KT_EXPECT_EQ(po_of(fd)->running, 0u);
	KT_EXPECT_EQ(sock_error(fd), (long)ENETDOWN);
	KT_EXPECT_EQ(sock_error(fd), 0l);

	/* Up again: receiving resumes without a new bind. */
	KT_ASSERT_EQ(dev_updown(c.n->dev, true), 0);
	KT_EXPECT_EQ(po_of(fd)->running, 1u);
	receive(c.n, ETH_P_TEST, 60);
	receive(other.n, ETH_P_TEST, 61);
	receive(c.n, ETH_P_OTHER, 62);
	KT_EXPECT_EQ(recv(fd).n, 60l);
	KT_EXPECT_EQ(recv(fd).n, -EAGAIN);

	/* Down unhooks the socket bound to it, not the one bound to every card. */
	KT_ASSERT_EQ(dev_updown(c.n->dev, false), 0);
	KT_EXPECT_EQ(po_of(fd)->running, 0u);
	KT_EXPECT_EQ(sock_error(fd), (long)ENETDOWN);
	KT_EXPECT_EQ(po_of(everywhere)->running, 1u);
	KT_EXPECT_EQ(recv(everywhere).n, 60l);
	KT_EXPECT_EQ(recv(everywhere).n, 61l);

	/* Unregistered: bound to interface -1, not hooked, and free to bind again. */
	testnic::remove(c.n);
	c.n = nullptr;
	sockaddr_ll name;
	int len = sizeof(name);
	KT_EXPECT_EQ(sys_getsockname(fd, reinterpret_cast<sockaddr *>(&name), &len), 0l);
	KT_EXPECT_EQ(name.sll_ifindex, -1);
	KT_EXPECT_EQ(len, 12);
	KT_EXPECT_EQ(po_of(fd)->prot_hook.dev, (net_device *)nullptr);
	KT_EXPECT_EQ(bind(fd, ll(other.ifindex(), 0)), 0l);
	KT_EXPECT_EQ(po_of(fd)->running, 1u); /* the protocol it had */
	receive(other.n, ETH_P_TEST, 63);
	KT_EXPECT_EQ(recv(fd).n, 63l);
	close_all(fd, everywhere);
}

namespace {

DECLARE_COMPLETION(flapped);

/* Takes a card down and up again: run while a bind waits for the receive path to go quiet. */
int flap_thread(void *data)
{
	auto *dev = static_cast<net_device *>(data);
	dev_updown(dev, false);
	dev_updown(dev, true);
	complete(&flapped);
	return 0;
}

} // namespace

/* A card coming up while a rebind waits must not hook the socket with what it is leaving. */
KTEST_AT(KT_STAGE_MOUNTS, packet_sock, a_rebind_is_not_rehooked_by_the_old_card_coming_up)
{
	testnic::irqs_on irqs;
	card c, other;
	KT_ASSERT_NOT_NULL(c.n);
	KT_ASSERT_NOT_NULL(other.n);
	int fd = make(SOCK_RAW, 0);
	KT_ASSERT_EQ(bind(fd, ll(c.ifindex(), ETH_P_TEST)), 0l);
	KT_ASSERT_EQ(po_of(fd)->running, 1u);

	/* Real-time and woken: it runs at the bind's first chance to give way. */
	task_struct *t = kthread_create(flap_thread, c.n->dev, "pktflap");
	KT_ASSERT_FALSE(IS_ERR(t));
	sched_param sp = {.sched_priority = 50};
	KT_ASSERT_EQ(sched_setscheduler(t, SCHED_FIFO, &sp), 0);
	wake_up_process(t);
	KT_EXPECT_EQ(bind(fd, ll(other.ifindex(), ETH_P_OTHER)), 0l);
	wait_for_completion(&flapped);

	KT_EXPECT_EQ(po_of(fd)->running, 1u);
	KT_EXPECT_EQ(po_of(fd)->ifindex, other.ifindex());
	receive(c.n, ETH_P_TEST, 60);
	receive(other.n, ETH_P_OTHER, 61);
	KT_EXPECT_EQ(recv(fd).n, 61l);
	KT_EXPECT_EQ(recv(fd).n, -EAGAIN);
	close(fd);
}

KTEST_AT(KT_STAGE_MOUNTS, packet_sock, names_of_both_kinds)
{
	testnic::irqs_on irqs;
	testnic::config cfg;
	cfg.name = "pktnamefourtee"; /* 14 characters: no room for a NUL in the old address */
	card c(cfg);
	KT_ASSERT_NOT_NULL(c.n);
	int raw = make(SOCK_RAW, ETH_P_ALL), old = make(SOCK_PACKET, ETH_P_ALL);

	union {
		sockaddr_ll sll;
		u8 bytes[32];
	} name;
	memset(&name, 0x55, sizeof(name));
	int len = sizeof(name);
	KT_ASSERT_EQ(sys_getsockname(raw, reinterpret_cast<sockaddr *>(&name), &len), 0l);
	KT_EXPECT_EQ(len, 12);
	KT_EXPECT_EQ(name.sll.sll_family, (u16)AF_PACKET);
	KT_EXPECT_EQ(name.sll.sll_protocol, htons(ETH_P_ALL));
	KT_EXPECT_EQ(name.sll.sll_ifindex, 0);
	KT_EXPECT_EQ(name.sll.sll_hatype, (u16)0);
	KT_EXPECT_EQ(name.sll.sll_halen, (u8)0);
	KT_EXPECT_EQ(sys_getpeername(raw, reinterpret_cast<sockaddr *>(&name), &len), -EOPNOTSUPP);

	KT_ASSERT_EQ(bind(raw, ll(c.ifindex(), ETH_P_TEST)), 0l);
	len = sizeof(name);
	KT_ASSERT_EQ(sys_getsockname(raw, reinterpret_cast<sockaddr *>(&name), &len), 0l);
	KT_EXPECT_EQ(len, 18);
	KT_EXPECT_EQ(name.sll.sll_ifindex, c.ifindex());
	KT_EXPECT_EQ(name.sll.sll_protocol, htons(ETH_P_TEST));
	KT_EXPECT_EQ(name.sll.sll_hatype, (u16)ARPHRD_ETHER);
	KT_EXPECT_EQ(name.sll.sll_pkttype, (u8)0);
	KT_EXPECT_EQ(name.sll.sll_halen, (u8)6);
	KT_EXPECT_MEMEQ(name.sll.sll_addr, c.n->dev->dev_addr, 6);

	/* The old kind: exactly 16 bytes; a full 14-byte name needs no NUL. */
	KT_EXPECT_EQ(bind_spkt(old, "pktnamefourtee", 18), -EINVAL);
	KT_EXPECT_EQ(bind_spkt(old, "pktnamefourtee", 15), -EINVAL);
	KT_EXPECT_EQ(bind_spkt(old, "no-such-card"), -ENODEV);
	memset(&name, 0x55, sizeof(name));
	len = sizeof(name);
	KT_ASSERT_EQ(sys_getsockname(old, reinterpret_cast<sockaddr *>(&name), &len), 0l);
	KT_EXPECT_EQ(len, 16);
	KT_EXPECT_MEMEQ(name.bytes + 2, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 14);
	KT_ASSERT_EQ(bind_spkt(old, "pktnamefourtee"), 0l);
	KT_ASSERT_EQ(sys_getsockname(old, reinterpret_cast<sockaddr *>(&name), &len), 0l);
	KT_EXPECT_EQ(len, 16);
	KT_EXPECT_EQ(name.sll.sll_family, (u16)AF_PACKET);
	KT_EXPECT_MEMEQ(name.bytes + 2, "pktnamefourtee", 14);
	KT_EXPECT_EQ(sys_getpeername(old, reinterpret_cast<sockaddr *>(&name), &len), -EOPNOTSUPP);
	close_all(raw, old);
}

KTEST_AT(KT_STAGE_MOUNTS, packet_sock, options_and_their_refusals)
{
	testnic::irqs_on irqs;
	int raw = make(SOCK_RAW, ETH_P_ALL), dgram = make(SOCK_DGRAM, ETH_P_ALL);
	int v = 1;
	KT_EXPECT_EQ(sys_setsockopt(raw, 0, PACKET_AUXDATA, reinterpret_cast<char *>(&v), 4), -ENOPROTOOPT);
	static constexpr int unset[] = {0, 3, 4, 16, 20, 99, PACKET_STATISTICS, PACKET_HDRLEN};
	static constexpr int unread[] = {0, 1, 2, 3, 4, 5, 7, 13, 16, 20};
	for (int opt : unset)
		KT_EXPECT_EQ(setint(raw, opt, 1), -ENOPROTOOPT);
	for (int opt : unread)
		KT_EXPECT_EQ(getint(raw, opt), -ENOPROTOOPT);

	/* The header length of each version, asked by its number. */
	static constexpr struct {
		int version;
		long len;
	} hdrlens[] = {{TPACKET_V1, 24}, {TPACKET_V2, 28}, {TPACKET_V3, 36}, {3, -EINVAL}};
	for (auto &h : hdrlens) {
		int val = h.version, len = 4;
		long err = sys_getsockopt(raw, SOL_PACKET, PACKET_HDRLEN, reinterpret_cast<char *>(&val), &len);
		KT_EXPECT_EQ(err ? err : (long)val, h.len);
	}

	/* Lengths and values the integer options refuse; a negative length to read. */
	short two = 1;
	KT_EXPECT_EQ(sys_setsockopt(raw, SOL_PACKET, PACKET_VERSION, reinterpret_cast<char *>(&two), 2), -EINVAL);
	KT_EXPECT_EQ(sys_setsockopt(raw, SOL_PACKET, PACKET_AUXDATA, reinterpret_cast<char *>(&two), 2), -EINVAL);
	KT_EXPECT_EQ(setint(raw, PACKET_VERSION, 3), -EINVAL);
	KT_EXPECT_EQ(setint(dgram, PACKET_VNET_HDR, 1), -EINVAL);
	int val, neg = -1;
	KT_EXPECT_EQ(sys_getsockopt(raw, SOL_PACKET, PACKET_VERSION, reinterpret_cast<char *>(&val), &neg), -EINVAL);

	/* Flags read back as 0 or 1; the length written back is cut to the value's. */
	KT_EXPECT_EQ(setint(raw, PACKET_AUXDATA, 7), 0l);
	KT_EXPECT_EQ(getint(raw, PACKET_AUXDATA), 1l);
	KT_EXPECT_EQ(setint(raw, PACKET_VERSION, TPACKET_V2), 0l);
	int big[2] = {-1, -1}, len = 8;
	KT_EXPECT_EQ(sys_getsockopt(raw, SOL_PACKET, PACKET_VERSION, reinterpret_cast<char *>(big), &len), 0l);
	KT_EXPECT_EQ(len, 4);
	KT_EXPECT_EQ(big[0], TPACKET_V2);
	KT_EXPECT_EQ(big[1], -1);
	KT_EXPECT_EQ(setint(raw, PACKET_RESERVE, 32), 0l);
	KT_EXPECT_EQ(getint(raw, PACKET_RESERVE), 32l);
	KT_EXPECT_EQ(setint(raw, PACKET_RESERVE, 0), 0l);

	/* While a ring exists the layout options are busy; the others are not. */
	tpacket_req req = {4096, 1, 2048, 2};
	KT_ASSERT_EQ(sys_setsockopt(raw, SOL_PACKET, PACKET_RX_RING, reinterpret_cast<char *>(&req), sizeof(req)), 0l);
	static constexpr int layout[] = {PACKET_VERSION, PACKET_RESERVE, PACKET_LOSS, PACKET_VNET_HDR, PACKET_TX_HAS_OFF};
	for (int opt : layout)
		KT_EXPECT_EQ(setint(raw, opt, 0), -EBUSY);
	KT_EXPECT_EQ(setint(raw, PACKET_COPY_THRESH, 1), 0l);
	KT_EXPECT_EQ(setint(raw, PACKET_TIMESTAMP, 1 << 6), 0l);
	KT_EXPECT_EQ(getint(raw, PACKET_TIMESTAMP), 64l);
	/* A ring request refused with the virtio header on. */
	KT_EXPECT_EQ(setint(dgram, PACKET_VNET_HDR, 0), -EINVAL);
	int vnet = make(SOCK_RAW, ETH_P_ALL);
	KT_ASSERT_EQ(setint(vnet, PACKET_VNET_HDR, 1), 0l);
	KT_EXPECT_EQ(getint(vnet, PACKET_VNET_HDR), 1l);
	KT_EXPECT_EQ(sys_setsockopt(vnet, SOL_PACKET, PACKET_RX_RING, reinterpret_cast<char *>(&req), sizeof(req)),
		     -EINVAL);

	/* The fan-out group reads back as id and mode, never the defragment flag. */
	KT_EXPECT_EQ(getint(dgram, PACKET_FANOUT), 0l);
	KT_ASSERT_EQ(setint(dgram, PACKET_FANOUT, 0x5a5a | (int)((PACKET_FANOUT_FLAG_DEFRAG | PACKET_FANOUT_LB) << 16)), 0l);
	KT_EXPECT_EQ(getint(dgram, PACKET_FANOUT), 0x5a5al | (1l << 16));
	close_all(raw, dgram, vnet);
}

/* Whether dev's multicast list holds addr. */
static bool on_mc_list(net_device *dev, const u8 *addr)
{
	netdev_hw_addr *ha;
	netdev_for_each_mc_addr (ha, dev)
		if (!memcmp(ha->addr, addr, 6))
			return true;
	return false;
}

static long membership(int fd, int opt, int ifindex, u16 type, const u8 *addr, u16 alen, int len = 16)
{
	packet_mreq_max m = {};
	m.mr_ifindex = ifindex;
	m.mr_type = type;
	m.mr_alen = alen;
	if (addr)
		memcpy(m.mr_address, addr, alen);
	return sys_setsockopt(fd, SOL_PACKET, opt, reinterpret_cast<char *>(&m), len);
}

KTEST_AT(KT_STAGE_MOUNTS, packet_sock, memberships_count_per_request)
{
	testnic::irqs_on irqs;
	card c;
	KT_ASSERT_NOT_NULL(c.n);
	net_device *dev = c.n->dev;
	int a = make(SOCK_RAW, 0), b = make(SOCK_RAW, 0);
	static constexpr u8 group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};

	KT_EXPECT_EQ(membership(a, PACKET_ADD_MEMBERSHIP, c.ifindex(), PACKET_MR_MULTICAST, group, 6, 15), -EINVAL);
	KT_EXPECT_EQ(membership(a, PACKET_ADD_MEMBERSHIP, c.ifindex(), PACKET_MR_MULTICAST, group, 9), -EINVAL);
	KT_EXPECT_EQ(membership(a, PACKET_ADD_MEMBERSHIP, c.ifindex(), PACKET_MR_MULTICAST, group, 7, 40), -EINVAL);
	KT_EXPECT_EQ(membership(a, PACKET_ADD_MEMBERSHIP, 99999, PACKET_MR_MULTICAST, group, 6), -ENODEV);
	/* An address shorter than the device's joins no list. */
	KT_EXPECT_EQ(membership(a, PACKET_ADD_MEMBERSHIP, c.ifindex(), PACKET_MR_MULTICAST, group, 4), -EINVAL);
	KT_EXPECT_EQ(po_of(a)->memberships, (packet_membership *)nullptr);

	/* Two joins, two drops: the address stays until the second; a third drop finds nothing. */
	KT_ASSERT_EQ(membership(a, PACKET_ADD_MEMBERSHIP, c.ifindex(), PACKET_MR_MULTICAST, group, 6), 0l);
	KT_ASSERT_EQ(membership(a, PACKET_ADD_MEMBERSHIP, c.ifindex(), PACKET_MR_MULTICAST, group, 6, 40), 0l);
	KT_EXPECT_TRUE(on_mc_list(dev, group));
	KT_EXPECT_EQ(membership(a, PACKET_DROP_MEMBERSHIP, c.ifindex(), PACKET_MR_MULTICAST, group, 6), 0l);
	KT_EXPECT_TRUE(on_mc_list(dev, group));
	KT_EXPECT_EQ(membership(a, PACKET_DROP_MEMBERSHIP, c.ifindex(), PACKET_MR_MULTICAST, group, 6), 0l);
	KT_EXPECT_FALSE(on_mc_list(dev, group));
	KT_EXPECT_EQ(membership(a, PACKET_DROP_MEMBERSHIP, c.ifindex(), PACKET_MR_MULTICAST, group, 6), -EADDRNOTAVAIL);

	/* Promiscuity: one count per socket's request, all undone at release. */
	unsigned base = dev->promiscuity;
	KT_ASSERT_EQ(membership(a, PACKET_ADD_MEMBERSHIP, c.ifindex(), PACKET_MR_PROMISC, nullptr, 0), 0l);
	KT_ASSERT_EQ(membership(a, PACKET_ADD_MEMBERSHIP, c.ifindex(), PACKET_MR_PROMISC, nullptr, 0), 0l);
	KT_ASSERT_EQ(membership(b, PACKET_ADD_MEMBERSHIP, c.ifindex(), PACKET_MR_PROMISC, nullptr, 0), 0l);
	KT_EXPECT_EQ(dev->promiscuity, base + 2);
	KT_EXPECT_TRUE(dev->flags & IFF_PROMISC);
	close(a);
	KT_EXPECT_EQ(dev->promiscuity, base + 1);
	close(b);
	KT_EXPECT_EQ(dev->promiscuity, base);

	/* A membership whose card went away is undone at the unregistering and freed at release. */
	int d = make(SOCK_RAW, 0);
	{
		card gone;
		KT_ASSERT_EQ(membership(d, PACKET_ADD_MEMBERSHIP, gone.ifindex(), PACKET_MR_ALLMULTI, nullptr, 0), 0l);
		KT_EXPECT_EQ(gone.n->dev->allmulti, 1u);
	}
	KT_EXPECT_NOT_NULL(po_of(d)->memberships);
	close(d);
}

KTEST_AT(KT_STAGE_MOUNTS, packet_sock, queue_ioctls)
{
	testnic::irqs_on irqs;
	card c;
	KT_ASSERT_NOT_NULL(c.n);
	int fd = make(SOCK_DGRAM, ETH_P_TEST);
	KT_ASSERT_EQ(bind(fd, ll(c.ifindex(), ETH_P_TEST)), 0l);
	int v = -1;
	KT_EXPECT_EQ(sys_ioctl(fd, 0x467F, (unsigned long)&v), 0l);
	KT_EXPECT_EQ(v, 0);
	receive(c.n, ETH_P_TEST, 100);
	receive(c.n, ETH_P_TEST, 200);
	KT_EXPECT_EQ(sys_ioctl(fd, 0x467F, (unsigned long)&v), 0l);
	KT_EXPECT_EQ(v, 86); /* the first packet's, its link-level header off */
	KT_EXPECT_EQ(sys_ioctl(fd, 0x7472, (unsigned long)&v), 0l);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(packet_ioctl(sock_of(fd), 0x5401, 0), -ENOIOCTLCMD);
	close(fd);
}
