/*
 * Packet sockets without rings: what the receive hooks queue and what
 * receive hands the program (addresses, auxiliary data, the virtio
 * header, cuts and drops), and what the sends put on the card.
 */
#include <qarno/errno.h>
#include <qarno/errqueue.h>
#include <qarno/filter.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/virtio_net.h>
#include "tests/net/packet/packet_fixture.h"

using namespace pktt;

/* A program of one instruction: keep the first k bytes. */
static long attach_keep(int fd, u32 k)
{
	static filter_insn insn[1];
	insn[0] = {0x06, 0, 0, k};
	filter_prog prog = {1, insn};
	return sys_setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, reinterpret_cast<char *>(&prog), sizeof(prog));
}

static tpacket_stats stats(int fd)
{
	tpacket_stats st = {~0u, ~0u};
	int len = sizeof(st);
	sys_getsockopt(fd, SOL_PACKET, PACKET_STATISTICS, reinterpret_cast<char *>(&st), &len);
	return st;
}

KTEST_AT(KT_STAGE_MOUNTS, packet_rcv, what_each_kind_receives_in_and_out)
{
	testnic::irqs_on irqs;
	card c;
	KT_ASSERT_NOT_NULL(c.n);
	int raw = make(SOCK_RAW, 0), dgram = make(SOCK_DGRAM, 0), sender = make(SOCK_RAW, 0);
	KT_ASSERT_EQ(bind(raw, ll(c.ifindex(), ETH_P_ALL)), 0l);
	KT_ASSERT_EQ(bind(dgram, ll(c.ifindex(), ETH_P_ALL)), 0l);
	KT_ASSERT_EQ(bind(sender, ll(c.ifindex(), ETH_P_ALL)), 0l);

	/* Incoming: raw from the link-level header, datagram from the network header. */
	receive(c.n, ETH_P_TEST, 100);
	got g = recv(raw);
	KT_EXPECT_EQ(g.n, 100l);
	KT_EXPECT_MEMEQ(g.data, c.n->dev->dev_addr, 6);
	KT_EXPECT_EQ(g.namelen, 18);
	KT_EXPECT_EQ(g.sll.sll_family, (u16)AF_PACKET);
	KT_EXPECT_EQ(g.sll.sll_protocol, htons(ETH_P_TEST));
	KT_EXPECT_EQ(g.sll.sll_ifindex, c.ifindex());
	KT_EXPECT_EQ(g.sll.sll_hatype, (u16)ARPHRD_ETHER);
	KT_EXPECT_EQ(g.sll.sll_pkttype, (u8)PACKET_HOST);
	KT_EXPECT_EQ(g.sll.sll_halen, (u8)6);
	KT_EXPECT_MEMEQ(g.sll.sll_addr, "\x22\x22\x22\x22\x22\x22", 6);
	g = recv(dgram);
	KT_EXPECT_EQ(g.n, 86l);
	KT_EXPECT_EQ(g.data[1], (u8)15);
	KT_EXPECT_EQ(g.sll.sll_pkttype, (u8)PACKET_HOST);
	KT_EXPECT_EQ(recv(sender).n, 100l);

	/* Outgoing: the others see it sent by this host; the sender never sees its own. */
	u8 frame[60];
	for (unsigned i = 0; i < sizeof(frame); i++)
		frame[i] = (u8)(0x80 + i);
	frame[12] = 0x88;
	frame[13] = 0xb5;
	int before = c.n->xmits;
	KT_ASSERT_EQ(send_to(sender, c.ifindex(), ETH_P_TEST, frame, sizeof(frame)), 60l);
	KT_ASSERT_EQ(c.n->xmits, before + 1);
	KT_EXPECT_EQ(c.n->log[before].len, 60u);
	KT_EXPECT_MEMEQ(c.n->log[before].bytes, frame, 60);
	KT_EXPECT_EQ(c.n->log[before].protocol, htons(ETH_P_TEST));
	g = recv(raw);
	KT_EXPECT_EQ(g.n, 60l);
	KT_EXPECT_EQ(g.sll.sll_pkttype, (u8)PACKET_OUTGOING);
	KT_EXPECT_MEMEQ(g.data, frame, 60);
	g = recv(dgram);
	KT_EXPECT_EQ(g.n, 46l);
	KT_EXPECT_MEMEQ(g.data, frame + 14, 46);
	KT_EXPECT_EQ(recv(sender).n, -EAGAIN);

	/* A datagram send gets the card's header built for it. */
	static constexpr u8 dest[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	KT_ASSERT_EQ(send_to(dgram, c.ifindex(), ETH_P_TEST, frame, 50, dest), 50l);
	KT_ASSERT_EQ(c.n->xmits, before + 2);
	KT_EXPECT_EQ(c.n->log[before + 1].len, 64u);
	KT_EXPECT_MEMEQ(c.n->log[before + 1].bytes, dest, 6);
	KT_EXPECT_MEMEQ(c.n->log[before + 1].bytes + 6, c.n->dev->dev_addr, 6);
	KT_EXPECT_MEMEQ(c.n->log[before + 1].bytes + 12, "\x88\xb5", 2);
	KT_EXPECT_MEMEQ(c.n->log[before + 1].bytes + 14, frame, 50);
	KT_EXPECT_EQ(recv(raw).n, 64l);
	KT_EXPECT_EQ(recv(sender).n, 64l);
	KT_EXPECT_EQ(recv(dgram).n, -EAGAIN);
	close_all(raw, dgram, sender);
}

KTEST_AT(KT_STAGE_MOUNTS, packet_rcv, a_card_without_header_operations_hands_over_what_it_has)
{
	testnic::irqs_on irqs;
	card c;
	KT_ASSERT_NOT_NULL(c.n);
	int raw = make(SOCK_RAW, 0);
	KT_ASSERT_EQ(bind(raw, ll(c.ifindex(), ETH_P_TEST)), 0l);
	const header_ops *ops = c.n->dev->header_ops;
	c.n->dev->header_ops = nullptr;
	receive(c.n, ETH_P_TEST, 100);
	c.n->dev->header_ops = ops;
	got g = recv(raw);
	KT_EXPECT_EQ(g.n, 86l);
	KT_EXPECT_EQ(g.data[1], (u8)15);
	KT_EXPECT_EQ(g.namelen, 12);
	KT_EXPECT_EQ(g.sll.sll_halen, (u8)0);
	close(raw);
}

KTEST_AT(KT_STAGE_MOUNTS, packet_rcv, filter_cut_auxdata_and_statistics)
{
	testnic::irqs_on irqs;
	card c;
	KT_ASSERT_NOT_NULL(c.n);
	int fd = make(SOCK_RAW, 0);
	KT_ASSERT_EQ(bind(fd, ll(c.ifindex(), ETH_P_TEST)), 0l);
	KT_ASSERT_EQ(attach_keep(fd, 60), 0l);
	KT_ASSERT_EQ(setint(fd, PACKET_AUXDATA, 1), 0l);

	receive(c.n, ETH_P_TEST, 1500);
	receive(c.n, ETH_P_TEST, 1500);
	got g = recv(fd);
	KT_EXPECT_EQ(g.n, 60l);
	KT_ASSERT_TRUE(g.has_aux);
	KT_EXPECT_EQ(g.aux.tp_status, TP_STATUS_USER);
	KT_EXPECT_EQ(g.aux.tp_len, 1500u);
	KT_EXPECT_EQ(g.aux.tp_snaplen, 60u);
	KT_EXPECT_EQ(g.aux.tp_mac, (u16)0);
	KT_EXPECT_EQ(g.aux.tp_net, (u16)14);
	KT_EXPECT_EQ(g.aux.tp_vlan_tci, (u16)0);
	/* MSG_TRUNC: the frame's full length, after copying what fits. */
	g = recv(fd, 40, MSG_TRUNC);
	KT_EXPECT_EQ(g.n, 1500l);
	KT_EXPECT_TRUE(g.flags & MSG_TRUNC);

	/* Statistics count packets with the drops and clear on reading. */
	tpacket_stats st = stats(fd);
	KT_EXPECT_EQ(st.tp_packets, 2u);
	KT_EXPECT_EQ(st.tp_drops, 0u);
	st = stats(fd);
	KT_EXPECT_EQ(st.tp_packets, 0u);

	/* A filter that keeps nothing drops without counting. */
	KT_ASSERT_EQ(attach_keep(fd, 0), 0l);
	receive(c.n, ETH_P_TEST, 100);
	KT_EXPECT_EQ(recv(fd).n, -EAGAIN);
	st = stats(fd);
	KT_EXPECT_EQ(st.tp_packets, 0u);
	KT_EXPECT_EQ(st.tp_drops, 0u);

	/* A full receive buffer drops and counts. */
	int dropper = make(SOCK_RAW, 0);
	KT_ASSERT_EQ(bind(dropper, ll(c.ifindex(), ETH_P_TEST)), 0l);
	int small = 1;
	KT_ASSERT_EQ(sys_setsockopt(dropper, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&small), 4), 0l);
	for (int i = 0; i < 20; i++)
		receive(c.n, ETH_P_TEST, 1000);
	int queued = 0;
	while (recv(dropper).n == 1000)
		queued++;
	KT_EXPECT_GT(queued, 0);
	KT_EXPECT_LT(queued, 20);
	st = stats(dropper);
	KT_EXPECT_EQ(st.tp_packets, 20u);
	KT_EXPECT_EQ(st.tp_drops, (u32)(20 - queued));
	KT_EXPECT_EQ(sock_of(dropper)->sk->drops, 20 - queued);
	st = stats(dropper);
	KT_EXPECT_EQ(st.tp_packets, 0u);
	KT_EXPECT_EQ(st.tp_drops, 0u);
	close_all(fd, dropper);
}

KTEST_AT(KT_STAGE_MOUNTS, packet_rcv, virtio_header_on_receive)
{
	testnic::irqs_on irqs;
	card c;
	KT_ASSERT_NOT_NULL(c.n);
	int fd = make(SOCK_RAW, 0);
	KT_ASSERT_EQ(setint(fd, PACKET_VNET_HDR, 1), 0l);
	KT_ASSERT_EQ(bind(fd, ll(c.ifindex(), ETH_P_TEST)), 0l);
	receive(c.n, ETH_P_TEST, 100);
	receive(c.n, ETH_P_TEST, 100);
	receive(c.n, ETH_P_TEST, 100);

	got g = recv(fd, 9);
	KT_EXPECT_EQ(g.n, -EINVAL); /* and the packet is gone */
	g = recv(fd, 10);
	KT_EXPECT_EQ(g.n, 10l);
	KT_EXPECT_TRUE(g.flags & MSG_TRUNC);
	g = recv(fd);
	KT_EXPECT_EQ(g.n, 110l);
	virtio_net_hdr h;
	memcpy(&h, g.data, sizeof(h));
	KT_EXPECT_EQ(h.gso_type, VIRTIO_NET_HDR_GSO_NONE);
	KT_EXPECT_EQ(h.gso_size, (u16)0);
	KT_EXPECT_EQ(h.flags & VIRTIO_NET_HDR_F_NEEDS_CSUM, 0);
	KT_EXPECT_MEMEQ(g.data + 10, c.n->dev->dev_addr, 6);
	KT_EXPECT_EQ(recv(fd, 2048, MSG_OOB).n, -EINVAL);
	close(fd);
}

KTEST_AT(KT_STAGE_MOUNTS, packet_rcv, the_error_queue_hands_on_the_next_error)
{
	testnic::irqs_on irqs;
	int fd = make(SOCK_RAW, 0);
	KT_EXPECT_EQ(recv(fd, 2048, MSG_ERRQUEUE).n, -EAGAIN);
	sock *sk = sock_of(fd)->sk;
	static constexpr u32 errors[] = {ENOMSG, ETIME};
	for (u32 e : errors) {
		skbuff *skb = alloc_skb(40, GFP_KERNEL);
		memset(skb_put(skb, 40), (int)e, 40);
		sock_exterr_skb *serr = SKB_EXT_ERR(skb);
		memset(serr, 0, sizeof(*serr));
		serr->ee.ee_errno = e;
		serr->ee.ee_origin = SO_EE_ORIGIN_TIMESTAMPING;
		KT_ASSERT_EQ(sock_queue_err_skb(sk, skb), 0);
	}
	got g = recv(fd, 30, MSG_ERRQUEUE);
	KT_EXPECT_EQ(g.n, 30l);
	KT_EXPECT_EQ(g.flags & (MSG_ERRQUEUE | MSG_TRUNC), (unsigned)(MSG_ERRQUEUE | MSG_TRUNC));
	KT_EXPECT_EQ(g.data[29], (u8)ENOMSG);
	KT_ASSERT_TRUE(g.has_ee);
	KT_EXPECT_EQ(g.ee.ee_errno, (u32)ENOMSG);
	KT_EXPECT_EQ(g.ee.ee_origin, SO_EE_ORIGIN_TIMESTAMPING);
	KT_EXPECT_EQ(sk->err, (int)ETIME);
	g = recv(fd, 2048, MSG_ERRQUEUE);
	KT_EXPECT_EQ(g.n, 40l);
	KT_EXPECT_EQ(g.ee.ee_errno, (u32)ETIME);
	KT_EXPECT_EQ(sk->err, 0);
	close(fd);
}

KTEST_AT(KT_STAGE_MOUNTS, packet_rcv, send_refusals)
{
	testnic::irqs_on irqs;
	testnic::config cfg;
	cfg.features = NETIF_F_HW_CSUM; /* a checksum left partial reaches the card so */
	card c(cfg);
	KT_ASSERT_NOT_NULL(c.n);
	int raw = make(SOCK_RAW, 0), vnet = make(SOCK_RAW, 0);
	static u8 frame[1600];
	memset(frame, 0x5a, sizeof(frame));
	frame[12] = 0x88;
	frame[13] = 0xb5;

	KT_EXPECT_EQ(sys_sendto(raw, frame, 60, MSG_DONTWAIT, nullptr, 0), -ENXIO);
	sockaddr_ll a = ll(c.ifindex(), ETH_P_TEST);
	KT_EXPECT_EQ(sys_sendto(raw, frame, 60, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&a), 19), -EINVAL);
	a.sll_halen = 9; /* the address claims more than the 20 bytes hold */
	KT_EXPECT_EQ(sys_sendto(raw, frame, 60, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&a), 20), -EINVAL);
	KT_EXPECT_EQ(send_to(raw, 99999, ETH_P_TEST, frame, 60), -ENXIO);

	/* 1,518 bytes on a 1,500-byte card: only as a tagged frame; 1,519 never. */
	int before = c.n->xmits;
	KT_EXPECT_EQ(send_to(raw, c.ifindex(), ETH_P_TEST, frame, 1518), -EMSGSIZE);
	KT_EXPECT_EQ(send_to(raw, c.ifindex(), ETH_P_TEST, frame, 1514), 1514l);
	frame[12] = 0x81;
	frame[13] = 0x00;
	KT_EXPECT_EQ(send_to(raw, c.ifindex(), ETH_P_TEST, frame, 1518), 1518l);
	KT_EXPECT_EQ(send_to(raw, c.ifindex(), ETH_P_TEST, frame, 1519), -EMSGSIZE);
	KT_ASSERT_EQ(c.n->xmits, before + 2);
	KT_EXPECT_EQ(c.n->log[before + 1].len, 1518u);

	/* No frame check sequence to drop on a card that cannot. */
	int one = 1;
	KT_ASSERT_EQ(sys_setsockopt(raw, SOL_SOCKET, SO_NOFCS, reinterpret_cast<char *>(&one), 4), 0l);
	KT_EXPECT_EQ(send_to(raw, c.ifindex(), ETH_P_TEST, frame, 60), -EPROTONOSUPPORT);

	/* Virtio headers the send refuses. */
	KT_ASSERT_EQ(setint(vnet, PACKET_VNET_HDR, 1), 0l);
	static constexpr struct {
		const char *what;
		virtio_net_hdr h;
		unsigned len;
	} bad[] = {
		{"shorter than the header", {}, 9},
		{"header length past the data", {0, 0, 200, 0, 0, 0}, 10 + 100},
		{"checksum field past the data", {VIRTIO_NET_HDR_F_NEEDS_CSUM, 0, 0, 0, 90, 10}, 10 + 100},
		{"unknown segmentation", {0, 2, 0, 1400, 0, 0}, 10 + 100},
		{"segmentation without a size", {0, VIRTIO_NET_HDR_GSO_TCPV4, 0, 0, 0, 0}, 10 + 100},
	};
	static u8 buf[10 + 1600];
	for (auto &b : bad) {
		memcpy(buf, &b.h, sizeof(b.h));
		memcpy(buf + 10, frame, 100);
		long r = send_to(vnet, c.ifindex(), ETH_P_TEST, buf, b.len);
		if (r != -EINVAL)
			printk("case: %s\n", b.what);
		KT_EXPECT_EQ(r, -EINVAL);
	}
	/* A good one: the length reported includes the header. */
	virtio_net_hdr h = {VIRTIO_NET_HDR_F_NEEDS_CSUM, 0, 0, 0, 20, 4};
	memcpy(buf, &h, sizeof(h));
	frame[12] = 0x88;
	frame[13] = 0xb5;
	memcpy(buf + 10, frame, 100);
	before = c.n->xmits;
	KT_EXPECT_EQ(send_to(vnet, c.ifindex(), ETH_P_TEST, buf, 110), 110l);
	KT_ASSERT_EQ(c.n->xmits, before + 1);
	KT_EXPECT_EQ(c.n->log[before].len, 100u);
	KT_EXPECT_EQ(c.n->log[before].ip_summed, (u8)CHECKSUM_PARTIAL);

	KT_ASSERT_EQ(dev_updown(c.n->dev, false), 0);
	KT_EXPECT_EQ(send_to(vnet, c.ifindex(), ETH_P_TEST, buf, 110), -ENETDOWN);
	close_all(raw, vnet);
}

KTEST_AT(KT_STAGE_MOUNTS, packet_rcv, the_old_kind_names_the_card)
{
	testnic::irqs_on irqs;
	testnic::config cfg;
	cfg.name = "pktold%d";
	card c(cfg);
	KT_ASSERT_NOT_NULL(c.n);
	int fd = make(SOCK_PACKET, ETH_P_TEST);
	KT_ASSERT_GE(fd, 0);
	static u8 frame[64];
	memset(frame, 0x33, sizeof(frame));

	unsigned char a[18] = {};
	a[0] = AF_PACKET;
	strlcpy(reinterpret_cast<char *>(a + 2), c.n->dev->name, 14);
	auto *sa = reinterpret_cast<sockaddr *>(a);
	KT_EXPECT_EQ(sys_sendto(fd, frame, 60, 0, nullptr, 0), -ENOTCONN);
	KT_EXPECT_EQ(sys_sendto(fd, frame, 60, 0, sa, 15), -EINVAL);
	int before = c.n->xmits;
	KT_EXPECT_EQ(sys_sendto(fd, frame, 60, 0, sa, 16), 60l);
	a[16] = 0x88;
	a[17] = 0xb5;
	KT_EXPECT_EQ(sys_sendto(fd, frame, 60, 0, sa, 18), 60l);
	KT_ASSERT_EQ(c.n->xmits, before + 2);
	KT_EXPECT_EQ(c.n->log[before].protocol, (u16)0);
	KT_EXPECT_EQ(c.n->log[before + 1].protocol, htons(ETH_P_TEST));
	KT_EXPECT_MEMEQ(c.n->log[before].bytes, frame, 60);
	KT_EXPECT_EQ(sys_sendto(fd, frame, 1515, 0, sa, 16), -EMSGSIZE);
	unsigned char nobody[16] = {AF_PACKET, 0, 'n', 'o', 'b', 'o', 'd', 'y'};
	KT_EXPECT_EQ(sys_sendto(fd, frame, 60, 0, reinterpret_cast<sockaddr *>(nobody), 16), -ENODEV);

	/* Received: the whole frame, and the card's type and name as the address. */
	receive(c.n, ETH_P_TEST, 80);
	got g = recv(fd);
	KT_EXPECT_EQ(g.n, 80l);
	KT_EXPECT_EQ(g.namelen, 18);
	KT_EXPECT_EQ(g.sll.sll_family, (u16)ARPHRD_ETHER);
	KT_EXPECT_STREQ(reinterpret_cast<char *>(g.name + 2), c.n->dev->name);
	KT_EXPECT_MEMEQ(g.name + 16, "\x88\xb5", 2);
	KT_EXPECT_MEMEQ(g.data, c.n->dev->dev_addr, 6);
	close(fd);
}

/*
 * The old kind's hook left the full length unset and the name field's
 * bytes after the name as the layers before it had left the control
 * block: MSG_TRUNC returned their word, the address carried their bytes.
 */
KTEST_AT(KT_STAGE_MOUNTS, packet_rcv, the_old_kind_sets_the_full_length_and_clears_the_name_field)
{
	testnic::irqs_on irqs;
	card c;
	KT_ASSERT_NOT_NULL(c.n);
	int fd = make(SOCK_PACKET, ETH_P_TEST);
	KT_ASSERT_GE(fd, 0);
	static const unsigned lens[] = {80, 60};
	for (unsigned len : lens) {
		skbuff *skb = testnic::rx_frame(c.n, ETH_P_TEST, len);
		memset(skb->cb, 0xa5, sizeof(skb->cb));
		netif_receive_skb(skb);
		got g = recv(fd, 10, MSG_TRUNC);
		KT_EXPECT_EQ(g.n, (long)len);
		KT_EXPECT_EQ(g.flags & MSG_TRUNC, (unsigned)MSG_TRUNC);
		KT_ASSERT_EQ(g.namelen, 18);
		size_t name = strlen(c.n->dev->name);
		KT_ASSERT_LT(name, 14u);
		static const u8 zeros[14] = {};
		KT_EXPECT_MEMEQ(g.name + 2 + name, zeros, 14 - name);
	}
	close(fd);
}

/*
 * A datagram send built the link-level header from as many address
 * bytes as the card's addresses have, whatever length the program gave
 * its address: bytes it never named went out as the destination (on a
 * card with addresses longer than the name's eight, bytes past the name).
 */
KTEST_AT(KT_STAGE_MOUNTS, packet_rcv, a_datagram_send_takes_no_more_address_than_the_program_gave)
{
	testnic::irqs_on irqs;
	card c;
	KT_ASSERT_NOT_NULL(c.n);
	int fd = make(SOCK_DGRAM, 0);
	static u8 data[46];
	memset(data, 0x11, sizeof(data));
	static const u8 dest[6] = {0x02, 0x33, 0x44, 0x55, 0x66, 0x77};
	static const struct {
		u8 halen;
		long want;
	} cases[] = {{0, -EINVAL}, {5, -EINVAL}, {6, 46}, {8, 46}};
	for (const auto &k : cases) {
		sockaddr_ll a = ll(c.ifindex(), ETH_P_TEST);
		a.sll_halen = k.halen;
		memcpy(a.sll_addr, dest, 6);
		int before = c.n->xmits;
		KT_EXPECT_EQ(sys_sendto(fd, data, sizeof(data), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&a), sizeof(a)),
			     k.want);
		KT_ASSERT_EQ(c.n->xmits, before + (k.want > 0));
		if (k.want > 0)
			KT_EXPECT_MEMEQ(c.n->log[before].bytes, dest, 6);
	}
	close(fd);
}
