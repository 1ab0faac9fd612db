/*
 * Packet sockets on "lo" as a capturing program uses them: a TPACKET_V3
 * block ring mapped and walked while UDP datagrams of known lengths go
 * from 127.0.0.1:5001 to 127.0.0.1:5000, each frame expected once in each
 * direction with its exact lengths and offsets; a TPACKET_V2 frame ring's
 * offsets; and fan-out groups of three sockets, in turn and by hash, that
 * together see every frame exactly once. With "send N [PORT]" it only
 * sends the datagrams, to DPORT or PORT (for the distribution's tcpdump).
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include "check.h"

/* The ring records and values, written out here as the system gives them. */
enum { ETH_P_IP = 0x0800, ETH_P_ALL = 0x0003 };
enum { TPACKET_V2 = 1, TPACKET_V3 = 2 };
enum { TP_STATUS_KERNEL = 0, TP_STATUS_USER = 1 };
enum { PACKET_FANOUT_HASH = 0, PACKET_FANOUT_LB = 1 };
#define TPACKET_ALIGN(x) (((x) + 15) & ~15u)
struct tpacket_req {
	unsigned tp_block_size, tp_block_nr, tp_frame_size, tp_frame_nr;
};
struct tpacket_req3 {
	unsigned tp_block_size, tp_block_nr, tp_frame_size, tp_frame_nr;
	unsigned tp_retire_blk_tov, tp_sizeof_priv, tp_feature_req_word;
};
struct tpacket_stats_v3 {
	unsigned tp_packets, tp_drops, tp_freeze_q_cnt;
};
struct tpacket2_hdr {
	unsigned tp_status, tp_len, tp_snaplen;
	unsigned short tp_mac, tp_net;
	unsigned tp_sec, tp_nsec;
	unsigned short tp_vlan_tci, tp_padding;
};
struct tpacket3_hdr {
	unsigned tp_next_offset, tp_sec, tp_nsec, tp_snaplen, tp_len, tp_status;
	unsigned short tp_mac, tp_net;
	unsigned tp_rxhash, tp_vlan_tci;
};
struct tpacket_block_desc {
	unsigned version, offset_to_priv;
	union {
		struct {
			unsigned block_status, num_pkts, offset_to_first_pkt, blk_len;
			unsigned long long seq_num;
			unsigned ts_first[2], ts_last[2];
		} bh1;
	} hdr;
};
_Static_assert(sizeof(struct tpacket2_hdr) == 28 && sizeof(struct tpacket3_hdr) == 36 &&
		       sizeof(struct tpacket_block_desc) == 48, "ring records");

#define DATAGRAMS 40
#define SPORT 5001
#define DPORT 5000

/* Datagram i carries 8 + i bytes: its number and a fill. */
static size_t payload_len(int i) { return 8 + (size_t)i; }

static int udp_socket(int port)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in a = { .sin_family = AF_INET, .sin_port = htons(port) };
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (fd < 0 || bind(fd, (struct sockaddr *)&a, sizeof(a)) < 0)
		return -1;
	return fd;
}

/* Sends datagrams first..first+n-1 from sport to dport; a receiver on DPORT drains them. */
static int send_datagrams_to(int first, int n, int sport, int dport)
{
	static int rx = -1;
	if (rx < 0)
		rx = udp_socket(DPORT);
	int tx = udp_socket(sport);
	if (rx < 0 || tx < 0)
		return -1;
	struct sockaddr_in to = { .sin_family = AF_INET, .sin_port = htons(dport) };
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	char buf[256];
	for (int i = first; i < first + n; i++) {
		memset(buf, 'a' + i % 26, sizeof(buf));
		memcpy(buf, &i, sizeof(i));
		if (sendto(tx, buf, payload_len(i), 0, (struct sockaddr *)&to, sizeof(to)) != (ssize_t)payload_len(i))
			return -1;
		if (dport == DPORT)
			recv(rx, buf, sizeof(buf), 0);
	}
	close(tx);
	return 0;
}

static int send_datagrams(int first, int n, int sport) { return send_datagrams_to(first, n, sport, DPORT); }

/* A raw socket of proto on lo: its descriptor, or -1. */
static int lo_socket(int proto)
{
	int fd = socket(AF_PACKET, SOCK_RAW, htons(proto));
	struct sockaddr_ll a = { .sll_family = AF_PACKET, .sll_protocol = htons(proto) };
	a.sll_ifindex = (int)if_nametoindex("lo");
	if (fd < 0 || bind(fd, (struct sockaddr *)&a, sizeof(a)) < 0)
		return -1;
	return fd;
}

/* Which datagram a captured frame of len bytes at mac is, or -1 when it is none of ours. */
static int datagram_of(const unsigned char *mac, unsigned len, unsigned snaplen)
{
	if (len < 14 + 20 + 8 + 4 || snaplen != len || mac[12] != 0x08 || mac[13] != 0x00 || mac[14 + 9] != 17)
		return -1;
	const unsigned char *udp = mac + 14 + 20;
	if (udp[2] != DPORT >> 8 || udp[3] != (DPORT & 0xff))
		return -1;
	int i;
	memcpy(&i, udp + 8, sizeof(i));
	if (i < 0 || i >= DATAGRAMS || len != 14 + 20 + 8 + payload_len(i))
		return -2;
	return i;
}

static void v3_ring(void)
{
	int fd = lo_socket(ETH_P_ALL), version = TPACKET_V3;
	struct tpacket_req3 req = { .tp_block_size = 4096, .tp_block_nr = 8, .tp_frame_size = 2048,
				    .tp_frame_nr = 16, .tp_retire_blk_tov = 20 };
	check(fd >= 0, "v3 socket", "errno %d", errno);
	check(setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof(version)) == 0, "v3 version", "errno %d", errno);
	check(setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof(req)) == 0, "v3 ring", "errno %d", errno);
	unsigned char *ring = mmap(NULL, 8 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	check(ring != MAP_FAILED, "v3 mmap", "errno %d", errno);
	if (ring == MAP_FAILED)
		return;
	check(send_datagrams(0, DATAGRAMS, SPORT) == 0, "v3 send", "errno %d", errno);

	int seen[DATAGRAMS][2] = { { 0 } }, bad = 0, others = 0, total = 0, block = 0;
	unsigned long long seq = 0;
	int seq_ok = 1, lo = (int)if_nametoindex("lo"), empty = 0;
	/*
	 * Every frame was placed or dropped while the datagrams went: past a
	 * ring's worth of empty blocks (the retire timer keeps handing them
	 * over) nothing more comes.
	 */
	while (total < 2 * DATAGRAMS && empty < 8) {
		struct tpacket_block_desc *b = (void *)(ring + block * 4096);
		if (!(b->hdr.bh1.block_status & TP_STATUS_USER)) {
			struct pollfd p = { .fd = fd, .events = POLLIN };
			if (poll(&p, 1, 2000) <= 0)
				break;
			continue;
		}
		if (b->hdr.bh1.seq_num != ++seq)
			seq_ok = 0;
		empty = b->hdr.bh1.num_pkts ? 0 : empty + 1;
		struct tpacket3_hdr *h = (void *)((unsigned char *)b + b->hdr.bh1.offset_to_first_pkt);
		for (unsigned k = 0; k < b->hdr.bh1.num_pkts; k++) {
			struct sockaddr_ll *sll = (void *)((unsigned char *)h + TPACKET_ALIGN(sizeof(*h)));
			int i = datagram_of((unsigned char *)h + h->tp_mac, h->tp_len, h->tp_snaplen);
			if (i == -2 || (i >= 0 && (h->tp_net - h->tp_mac != 14 || sll->sll_ifindex != lo)))
				bad++;
			else if (i < 0)
				others++;
			else if (sll->sll_pkttype == PACKET_OUTGOING || sll->sll_pkttype == PACKET_HOST) {
				seen[i][sll->sll_pkttype == PACKET_OUTGOING]++;
				total++;
			} else {
				bad++;
			}
			h = (void *)((unsigned char *)h + h->tp_next_offset);
		}
		b->hdr.bh1.block_status = TP_STATUS_KERNEL;
		block = (block + 1) % 8;
	}
	int once = 1;
	for (int i = 0; i < DATAGRAMS; i++)
		once &= seen[i][0] == 1 && seen[i][1] == 1;
	check(once && total == 2 * DATAGRAMS, "v3 every frame once each way", "%d frames of %d", total, 2 * DATAGRAMS);
	check(!bad, "v3 lengths and offsets", "%d frames wrong", bad);
	check(seq_ok && seq >= 2, "v3 block sequence", "%llu blocks", seq);
	struct tpacket_stats_v3 st;
	socklen_t len = sizeof(st);
	check(getsockopt(fd, SOL_PACKET, PACKET_STATISTICS, &st, &len) == 0 && len == sizeof(st) && st.tp_drops == 0 &&
		      st.tp_packets == (unsigned)(total + others),
	      "v3 statistics", "packets %u drops %u, saw %d", st.tp_packets, st.tp_drops, total + others);
	munmap(ring, 8 * 4096);
	close(fd);
}

static void v2_ring(void)
{
	int fd = lo_socket(ETH_P_IP), version = TPACKET_V2;
	struct tpacket_req req = { 4096, 2, 2048, 4 };
	setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof(version));
	int err = setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof(req));
	unsigned char *ring = mmap(NULL, 2 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	check(fd >= 0 && !err && ring != MAP_FAILED, "v2 ring", "errno %d", errno);
	if (ring == MAP_FAILED)
		return;
	send_datagrams(5, 1, SPORT);
	struct pollfd p = { .fd = fd, .events = POLLIN };
	poll(&p, 1, 2000);
	struct tpacket2_hdr *h = (void *)ring;
	int i = datagram_of(ring + h->tp_mac, h->tp_len, h->tp_snaplen);
	check((h->tp_status & TP_STATUS_USER) && h->tp_mac == 66 && h->tp_net == 80 && i == 5, "v2 offsets",
	      "status %u mac %u net %u datagram %d", h->tp_status, h->tp_mac, h->tp_net, i);
	munmap(ring, 2 * 4096);
	close(fd);
}

/* Three sockets in group id of mode: every frame reaches exactly one; each member's count returned in got. */
static void fanout(int id, int mode, const char *name, int got[3])
{
	int fds[3], seen[DATAGRAMS][2] = { { 0 } }, total = 0, bad = 0;
	int value = id | mode << 16;
	for (int k = 0; k < 3; k++) {
		fds[k] = lo_socket(ETH_P_ALL); /* both ways: only taps of all protocols see frames sent */
		got[k] = 0;
		if (setsockopt(fds[k], SOL_PACKET, PACKET_FANOUT, &value, sizeof(value)) != 0)
			bad++;
	}
	/* Two flows: their source ports differ. */
	send_datagrams(0, DATAGRAMS / 2, SPORT);
	send_datagrams(DATAGRAMS / 2, DATAGRAMS / 2, SPORT + 1);
	for (int k = 0; k < 3; k++) {
		unsigned char frame[512];
		struct sockaddr_ll from;
		socklen_t fl = sizeof(from);
		ssize_t n;
		while ((n = recvfrom(fds[k], frame, sizeof(frame), MSG_DONTWAIT, (struct sockaddr *)&from, &fl)) > 0) {
			int i = datagram_of(frame, (unsigned)n, (unsigned)n);
			if (i >= 0) {
				seen[i][from.sll_pkttype == PACKET_OUTGOING]++;
				got[k]++;
				total++;
			}
			fl = sizeof(from);
		}
	}
	int once = 1;
	for (int i = 0; i < DATAGRAMS; i++)
		once &= seen[i][0] == 1 && seen[i][1] == 1;
	char what[64];
	snprintf(what, sizeof(what), "fanout %s every frame once", name);
	check(!bad && once && total == 2 * DATAGRAMS, what, "%d joins failed, %d frames", bad, total);
	for (int k = 0; k < 3; k++)
		close(fds[k]);
}

int main(int argc, char **argv)
{
	start();
	if (argc >= 3 && !strcmp(argv[1], "send"))
		return send_datagrams_to(0, atoi(argv[2]), SPORT, argc > 3 ? atoi(argv[3]) : DPORT) ? 1 : 0;
	v3_ring();
	v2_ring();
	int got[3];
	fanout(7, PACKET_FANOUT_LB, "in turn", got);
	/* 80 frames in turn from member 0: 27, 27 and 26. */
	check(got[0] == 27 && got[1] == 27 && got[2] == 26, "fanout in turn shares", "%d %d %d", got[0], got[1], got[2]);
	fanout(8, PACKET_FANOUT_HASH, "by hash", got);
	int members = (got[0] > 0) + (got[1] > 0) + (got[2] > 0);
	/* Each flow's 40 frames (both ways) on one member. */
	check(members >= 1 && members <= 2 && got[0] % 40 == 0 && got[1] % 40 == 0 && got[2] % 40 == 0,
	      "fanout by hash keeps flows", "%d %d %d", got[0], got[1], got[2]);
	return failures ? 1 : 0;
}
