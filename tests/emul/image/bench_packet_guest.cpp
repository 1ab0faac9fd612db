/*
 * Capture on "lo" on the emulated processor: frames per guest second
 * that a packet socket's memory-mapped ring takes while 64-byte UDP
 * datagrams go from one socket to another (each datagram is two frames,
 * sent and received), under the block ring of version 3 and the frame
 * ring of version 2, the reader handing every frame or block back as a
 * program would. The same traffic without capture is printed beside.
 */
#include <net/udp.h>
#include <qarno/if_ether.h>
#include <qarno/if_packet.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include <qarno/math64.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/rtnetlink.h>
#include <qarno/uio.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "net/packet/internal.h"
#include "tests/ktest/irqs_on.h"

namespace {

constexpr u32 ROUNDS = 2000, BLOCKS = 16, BLOCK = 8192, FRAME = 2048;
u8 payload[64], back[64];

struct traffic {
	socket *tx = nullptr, *rx = nullptr;
	sockaddr_in to = {};
};

/* Hands back what the program would have read: the frames or blocks the kernel gave it. Frames seen. */
u32 drain(packet_sock *po)
{
	packet_ring *rb = &po->rx_ring;
	u32 frames = 0;
	if (po->ring_version == TPACKET_V3) {
		for (u32 b = 0; b < rb->block_count; b++) {
			auto *d = reinterpret_cast<tpacket_block_desc *>(rb->frame_vector[b]);
			if (d->hdr.block_status & TP_STATUS_USER) {
				frames += d->hdr.num_pkts;
				d->hdr.block_status = TP_STATUS_KERNEL;
			}
		}
		return frames;
	}
	for (u32 k = 0; k <= rb->last_frame; k++) {
		auto *h = reinterpret_cast<tpacket2_hdr *>(rb->frame_vector[k / rb->frames_per_block] +
							  (k % rb->frames_per_block) * rb->frame_size);
		if (h->tp_status & TP_STATUS_USER) {
			frames++;
			h->tp_status = TP_STATUS_KERNEL;
		}
	}
	return frames;
}

/* Count register ticks for ROUNDS datagrams, the frames the capture took in *frames; 0 when one went missing. */
u32 run(traffic &t, packet_sock *po, u32 *frames)
{
	*frames = 0;
	u32 start = read_c0_count();
	for (u32 i = 0; i < ROUNDS; i++) {
		msghdr msg = {};
		msg.msg_name = &t.to;
		msg.msg_namelen = sizeof(t.to);
		kvec v = { payload, sizeof(payload) };
		if (kernel_sendmsg(t.tx, &msg, &v, 1, sizeof(payload)) != (int)sizeof(payload))
			return 0;
		msghdr in = {};
		kvec w = { back, sizeof(back) };
		if (kernel_recvmsg(t.rx, &in, &w, 1, sizeof(back), 0) != (int)sizeof(payload))
			return 0;
		if (po && (i & 7) == 7)
			*frames += drain(po);
	}
	u32 delta = read_c0_count() - start;
	if (po) {
		/* The open block is handed over by its timer; count what it holds. */
		if (po->ring_version == TPACKET_V3)
			*frames += reinterpret_cast<tpacket_block_desc *>(po->rx_ring.core.block_start)->hdr.num_pkts;
		*frames += drain(po);
	}
	return delta;
}

/* A capturing socket on lo with a receive ring of the version. */
socket *capture(int version)
{
	socket *so = nullptr;
	if (sock_create_kern(PF_PACKET, SOCK_RAW, htons(ETH_P_ALL), &so))
		return nullptr;
	sockaddr_ll a = {};
	a.sll_family = AF_PACKET;
	a.sll_protocol = htons(ETH_P_ALL);
	a.sll_ifindex = init_net.loopback_dev->ifindex;
	tpacket_req3 req = { BLOCK, BLOCKS, FRAME, BLOCKS * (BLOCK / FRAME), 1000, 0, 0 };
	if (kernel_bind(so, reinterpret_cast<sockaddr *>(&a), sizeof(a)) ||
	    kernel_setsockopt(so, SOL_PACKET, PACKET_VERSION, reinterpret_cast<char *>(&version), 4) ||
	    kernel_setsockopt(so, SOL_PACKET, PACKET_RX_RING, reinterpret_cast<char *>(&req),
			      version == TPACKET_V3 ? sizeof(tpacket_req3) : sizeof(tpacket_req))) {
		sock_release(so);
		return nullptr;
	}
	return so;
}

} // namespace

KTEST(bench_guest, frames_per_guest_second_captured_through_the_mapped_ring_on_lo)
{
	kt_irqs_on irqs;
	rtnl_lock();
	dev_open(init_net.loopback_dev);
	rtnl_unlock();
	traffic t;
	KT_ASSERT_EQ(sock_create_kern(PF_INET, SOCK_DGRAM, 0, &t.tx), 0);
	KT_ASSERT_EQ(sock_create_kern(PF_INET, SOCK_DGRAM, 0, &t.rx), 0);
	t.to.sin_family = AF_INET;
	t.to.sin_port = htons(9002);
	t.to.sin_addr.s_addr = in_aton("127.0.0.1");
	KT_ASSERT_EQ(kernel_bind(t.rx, reinterpret_cast<sockaddr *>(&t.to), sizeof(t.to)), 0);

	u32 frames;
	u32 plain = run(t, nullptr, &frames);
	KT_EXPECT_NE(plain, 0u);
	static const struct {
		int version;
		const char *name;
	} rings[] = { { TPACKET_V3, "block ring (version 3)" }, { TPACKET_V2, "frame ring (version 2)" } };
	for (const auto &r : rings) {
		socket *so = capture(r.version);
		KT_ASSERT_NOT_NULL(so);
		u32 delta = run(t, pkt_sk(so->sk), &frames);
		KT_EXPECT_NE(delta, 0u);
		KT_EXPECT_EQ(frames, 2 * ROUNDS);
		KT_EXPECT_EQ(pkt_sk(so->sk)->stats.tp_drops, 0u);
		if (delta)
			printk(KERN_DEFAULT "bench: packet capture on lo, %s: %u frames per guest second\n", r.name,
			       (u32)div_u64((u64)frames * mips_hpt_frequency, delta));
		sock_release(so);
	}
	if (plain)
		printk(KERN_DEFAULT "bench: the same 64-byte UDP traffic on lo without capture: %u frames per guest second\n",
		       (u32)div_u64((u64)2 * ROUNDS * mips_hpt_frequency, plain));
	sock_release(t.tx);
	sock_release(t.rx);
}
