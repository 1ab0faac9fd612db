/*
 * Interface requests and ethtool through the C library, on a Unix socket
 * (the family hands them on to the interfaces): "lo" by name and index,
 * brought up and down, its link, its hardware address, the feature-name
 * set, the interface listing with IPv4's records; and a socket filter attached with
 * setsockopt that trims and drops datagrams.
 */
#define _GNU_SOURCE
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include "check.h"

#ifndef SIOCETHTOOL
#define SIOCETHTOOL 0x8946
#endif

/* The ethtool records this program uses. */
struct et_value {
	uint32_t cmd, data;
};
/* One request carries both question and answer: mask goes in with a bit for each set asked about
   and comes back with the bits of the sets that exist, their sizes packed into data in bit order. */
struct et_sset_info {
	uint32_t cmd, reserved;
	uint64_t mask;
	uint32_t data[2];
};
/* The names come back in the same record, each in a 32-byte slot, so data must have room for the
   whole set. */
struct et_gstrings {
	uint32_t cmd, string_set, len;
	char data[34][32];
};

/* A classic filter program. */
struct insn {
	/* jt and jf count the instructions to skip after this one when a test holds or fails; 0 goes
	   on to the next. */
	uint16_t code;
	uint8_t jt, jf;
	uint32_t k;
};
struct prog {
	unsigned short len;
	struct insn *filter;
};

/* Clears the whole record first, so it suits requests whose only input is the name; the ones that
   pass an index or flags call ioctl themselves. Gives 0 or the error as a negative number, with
   the answer left in ifr. */
static int req(int s, unsigned long cmd, const char *name, struct ifreq *ifr)
{
	memset(ifr, 0, sizeof(*ifr));
	strncpy(ifr->ifr_name, name, IFNAMSIZ - 1);
	return ioctl(s, cmd, ifr) < 0 ? -errno : 0;
}

/* data points to a record that starts with its command word; the answer is written over that
   record, so callers fill it afresh before each request. */
static int ethtool(int s, const char *name, void *data)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
	ifr.ifr_data = data;
	return ioctl(s, SIOCETHTOOL, &ifr) < 0 ? -errno : 0;
}

int main(void)
{
	struct ifreq ifr;
	int s = socket(AF_UNIX, SOCK_DGRAM, 0);

	start();
	check(s >= 0, "netif_socket", "socket: %s", strerror(errno));
	check(sizeof(struct ifreq) == 32, "netif_ifreq_size", "%zu", sizeof(struct ifreq));

	int r = req(s, SIOCGIFINDEX, "lo", &ifr);
	check(r == 0 && ifr.ifr_ifindex == 1, "netif_lo_index", "%d %d", r, ifr.ifr_ifindex);
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifindex = 1;
	r = ioctl(s, SIOCGIFNAME, &ifr) < 0 ? -errno : 0;
	check(r == 0 && !strcmp(ifr.ifr_name, "lo"), "netif_name_of_index_1", "%d '%s'", r, ifr.ifr_name);

	r = req(s, SIOCGIFFLAGS, "lo", &ifr);
	check(r == 0 && (ifr.ifr_flags & IFF_LOOPBACK) && !(ifr.ifr_flags & IFF_UP), "netif_lo_down_at_boot",
	      "%d 0x%x", r, ifr.ifr_flags);
	r = req(s, SIOCGIFMTU, "lo", &ifr);
	check(r == 0 && ifr.ifr_mtu == 65536, "netif_lo_mtu", "%d %d", r, ifr.ifr_mtu);
	/* The suffix after the colon is ignored in finding the interface, yet the name must come back
	   as it was given. */
	r = req(s, SIOCGIFHWADDR, "lo:7", &ifr);
	static const char zeros[14];
	check(r == 0 && ifr.ifr_hwaddr.sa_family == 772 && !memcmp(ifr.ifr_hwaddr.sa_data, zeros, 14) &&
		      !strcmp(ifr.ifr_name, "lo:7"),
	      "netif_lo_hwaddr_through_an_alias", "%d %d '%s'", r, ifr.ifr_hwaddr.sa_family, ifr.ifr_name);

	/* 7 is neither of the link answers, 0 or 1, so a call that wrote nothing would be noticed. */
	struct et_value v = { 0x0a, 7 };
	r = ethtool(s, "lo", &v);
	check(r == 0 && v.data == 0, "netif_link_down_while_lo_is", "%d %u", r, v.data);

	/* The flags are read first so that setting IFF_UP keeps the others; this also leaves the name
	   in ifr for the set request. */
	req(s, SIOCGIFFLAGS, "lo", &ifr);
	ifr.ifr_flags |= IFF_UP;
	r = ioctl(s, SIOCSIFFLAGS, &ifr) < 0 ? -errno : 0;
	check(r == 0, "netif_lo_up", "%d", r);
	r = req(s, SIOCGIFFLAGS, "lo", &ifr);
	check(r == 0 && (ifr.ifr_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING), "netif_lo_up_and_running",
	      "%d 0x%x", r, ifr.ifr_flags);
	v = (struct et_value){ 0x0a, 7 };
	r = ethtool(s, "lo", &v);
	check(r == 0 && v.data == 1, "netif_link_up", "%d %u", r, v.data);

	/* Asks for sets 4 and 1, mask 0x12. Only bit 4 may come back, 0x10, so data[0] is the size of
	   set 4. */
	struct et_sset_info si = { 0x37, 0, 1u << 4 | 1u << 1, { 0, 0 } };
	r = ethtool(s, "lo", &si);
	check(r == 0 && si.mask == 1u << 4 && si.data[0] == 34, "netif_feature_set_size", "%d 0x%llx %u", r,
	      (unsigned long long)si.mask, si.data[0]);
	static struct et_gstrings gs = { 0x1b, 4, 0 };
	r = ethtool(s, "lo", &gs);
	/* A feature without a name still takes its slot, as the empty string at 2, so a name's index
	   stays its feature's number. */
	check(r == 0 && gs.len == 34 && !strcmp(gs.data[0], "tx-scatter-gather") && gs.data[2][0] == 0 &&
		      !strcmp(gs.data[31], "loopback"),
	      "netif_feature_names", "%d %u '%s'", r, gs.len, gs.data[0]);
	v = (struct et_value){ 0x99, 0 };
	r = ethtool(s, "lo", &v);
	check(r == -EOPNOTSUPP, "netif_unknown_ethtool_command", "%d", r);

	/* The listing holds IPv4's records: "lo" came up with 127.0.0.1. */
	struct ifconf ifc = { .ifc_len = 100, .ifc_buf = NULL };
	/* With no buffer the call only reports the length needed: the 100 passed in is replaced by 32,
	   one record. */
	r = ioctl(s, SIOCGIFCONF, &ifc) < 0 ? -errno : 0;
	check(r == 0 && ifc.ifc_len == 32, "netif_listing_length", "%d %d", r, ifc.ifc_len);
	struct ifreq recs[2];
	/* The fill makes sure that the name and address checked below were written by the call. There
	   is room for two records, so a length of 32 shows that just one was listed. */
	memset(recs, 0x5a, sizeof(recs));
	ifc = (struct ifconf){ .ifc_len = sizeof(recs), .ifc_buf = (char *)recs };
	r = ioctl(s, SIOCGIFCONF, &ifc) < 0 ? -errno : 0;
	const struct sockaddr_in *sin = (const struct sockaddr_in *)&recs[0].ifr_addr;
	check(r == 0 && ifc.ifc_len == 32 && !strcmp(recs[0].ifr_name, "lo") && sin->sin_family == AF_INET &&
		      sin->sin_addr.s_addr == htonl(0x7f000001),
	      "netif_listing_of_ipv4", "%d %d '%.16s' %u 0x%x", r, ifc.ifc_len, recs[0].ifr_name, sin->sin_family,
	      sin->sin_addr.s_addr);
	r = req(s, SIOCGIFMTU, "nosuch0", &ifr);
	check(r == -ENODEV, "netif_missing_device", "%d", r);
	r = req(s, 0x8915, "lo", &ifr);
	check(r == -ENOTTY, "netif_unknown_request", "%d", r);

	req(s, SIOCGIFFLAGS, "lo", &ifr);
	ifr.ifr_flags &= ~IFF_UP;
	r = ioctl(s, SIOCSIFFLAGS, &ifr) < 0 ? -errno : 0;
	check(r == 0, "netif_lo_down_again", "%d", r);

	/* A filter keeping 3 bytes of datagrams longer than 5, dropping the rest. */
	int sv[2];
	char buf[16];
	/* Loads the datagram's length and compares it with 5. "abcdefgh" has 8, so the next
	   instruction returns 3 and "abc" is kept; "xy" has 2, so one instruction is skipped and the
	   last returns 0, which drops it. */
	struct insn insns[] = { { 0x80, 0, 0, 0 }, { 0x25, 0, 1, 5 }, { 0x06, 0, 0, 3 }, { 0x06, 0, 0, 0 } };
	struct prog fp = { 4, insns };
	check(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) == 0, "netif_pair", "%s", strerror(errno));
	/* The filter belongs to the receiving end and must be in place before the sends, since it runs
	   as a datagram is queued. */
	r = setsockopt(sv[1], SOL_SOCKET, SO_ATTACH_FILTER, &fp, sizeof(fp)) < 0 ? -errno : 0;
	check(r == 0, "netif_filter_attached", "%d", r);
	send(sv[0], "abcdefgh", 8, 0);
	send(sv[0], "xy", 2, 0);
	ssize_t n = recv(sv[1], buf, sizeof(buf), 0);
	check(n == 3 && !memcmp(buf, "abc", 3), "netif_filter_trims", "%zd", n);
	/* Nothing should be left in the queue, so a blocking recv would wait forever here. */
	n = recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT);
	check(n < 0 && errno == EAGAIN, "netif_filter_drops", "%zd", n);
	close(sv[0]);
	close(sv[1]);
	close(s);
	return failures ? 1 : 0;
}
