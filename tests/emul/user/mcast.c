/* IPv4 multicast over "lo" through the C library's own records: a member
 * of any source, a member including one source, one excluding it and a
 * socket that joined nothing (with IP_MULTICAST_ALL off) receive what two
 * senders on 127.0.0.1 and 127.0.0.2 send to the group; the filters read
 * back with getsourcefilter and IP_MSFILTER; /proc/net/igmp and mcfilter
 * list the group and its source; closing every member leaves the group.
 * The program brings lo up for its span. */
#define _GNU_SOURCE
#include "check.h"
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#define GROUP "239.1.2.3"
#define PORT 5123

static struct in_addr addr(const char *s)
{
	struct in_addr a;
	inet_aton(s, &a);
	return a;
}

static int receiver(void)
{
	int s = socket(AF_INET, SOCK_DGRAM, 0), one = 1;
	struct sockaddr_in sin = {.sin_family = AF_INET, .sin_port = htons(PORT)};
	setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	sin.sin_addr = addr(GROUP);
	if (bind(s, (struct sockaddr *)&sin, sizeof(sin)))
		printf("bind: %s\n", strerror(errno));
	return s;
}

static int join(int s)
{
	struct ip_mreq mreq = {addr(GROUP), addr("127.0.0.1")};
	return setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq));
}

static int sender(const char *from)
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in sin = {.sin_family = AF_INET, .sin_addr = addr(from)};
	struct in_addr ifaddr = addr("127.0.0.1");
	bind(s, (struct sockaddr *)&sin, sizeof(sin));
	setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof(ifaddr));
	return s;
}

/* What a socket received within a second: the payloads' first letters, in order, each once. */
static void received(int s, char *seen, size_t size)
{
	struct pollfd p = {.fd = s, .events = POLLIN};
	size_t n = 0;
	char buf[64];
	seen[0] = 0;
	while (poll(&p, 1, 1000) == 1) {
		ssize_t len = recv(s, buf, sizeof(buf), 0);
		if (len <= 0)
			break;
		if (n + 1 < size && !strchr(seen, buf[0])) {
			seen[n++] = buf[0];
			seen[n] = 0;
		}
	}
}

/* Sets or clears IFF_UP on lo, as ifconfig does: whether it was up. */
static int lo_up(int up)
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	struct ifreq ifr = {.ifr_name = "lo"};
	ioctl(s, SIOCGIFFLAGS, &ifr);
	int was = ifr.ifr_flags & IFF_UP;
	ifr.ifr_flags = up ? ifr.ifr_flags | IFF_UP : ifr.ifr_flags & ~IFF_UP;
	if (ioctl(s, SIOCSIFFLAGS, &ifr))
		printf("not ok mcast: lo's flags: %s\n", strerror(errno));
	close(s);
	return was;
}

int main(void)
{
	char text[4096], seen[8];
	start();
	/* This image's init leaves lo down; it is left as found. */
	int was_up = lo_up(1);
	int any = receiver(), inc = receiver(), exc = receiver(), none = receiver(), zero = 0;
	check(join(any) == 0, "mcast: join by interface address", "%s", strerror(errno));
	struct ip_mreq_source src = {addr(GROUP), addr("127.0.0.1"), addr("127.0.0.2")};
	check(setsockopt(inc, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &src, sizeof(src)) == 0,
	      "mcast: join including one source", "%s", strerror(errno));
	check(join(exc) == 0 && setsockopt(exc, IPPROTO_IP, IP_BLOCK_SOURCE, &src, sizeof(src)) == 0,
	      "mcast: join excluding one source", "%s", strerror(errno));
	check(join(any) == -1 && errno == EADDRINUSE, "mcast: a second join is EADDRINUSE", "%s", strerror(errno));
	setsockopt(none, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof(zero));

	/* The filters as the library reads them back. */
	struct sockaddr_in grp = {.sin_family = AF_INET, .sin_addr = addr(GROUP)};
	uint32_t fmode = 9, numsrc = 4;
	struct sockaddr_storage slist[4];
	int err = getsourcefilter(inc, if_nametoindex("lo"), (struct sockaddr *)&grp, sizeof(grp), &fmode, &numsrc, slist);
	check(err == 0 && fmode == MCAST_INCLUDE && numsrc == 1 &&
		      ((struct sockaddr_in *)&slist[0])->sin_addr.s_addr == src.imr_sourceaddr.s_addr,
	      "mcast: getsourcefilter gives include 127.0.0.2", "err %d mode %u count %u", err, fmode, numsrc);
	struct {
		struct ip_msfilter f;
		struct in_addr more[3];
	} msf = {.f = {.imsf_multiaddr = addr(GROUP), .imsf_interface = addr("127.0.0.1"), .imsf_numsrc = 4}};
	socklen_t len = sizeof(msf);
	err = getsockopt(exc, IPPROTO_IP, IP_MSFILTER, &msf, &len);
	check(err == 0 && msf.f.imsf_fmode == MCAST_EXCLUDE && msf.f.imsf_numsrc == 1 && len == IP_MSFILTER_SIZE(1) &&
		      msf.f.imsf_slist[0].s_addr == src.imr_sourceaddr.s_addr,
	      "mcast: IP_MSFILTER gives exclude 127.0.0.2", "err %d mode %u count %u len %u", err, msf.f.imsf_fmode,
	      msf.f.imsf_numsrc, (unsigned)len);

	/* /proc/net/igmp lists the group on lo with its three users; mcfilter the source of both filters. */
	read_start("/proc/net/igmp", text, sizeof(text));
	check(strstr(text, "\t\t\t\t030201EF     3 0:00000000\t\t0\n") != NULL, "mcast: /proc/net/igmp lists the group",
	      "%s", text);
	read_start("/proc/net/mcfilter", text, sizeof(text));
	check(strstr(text, " 0xef010203 0x7f000002      1      1\n") != NULL, "mcast: /proc/net/mcfilter lists the source",
	      "%s", text);

	struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(PORT), .sin_addr = addr(GROUP)};
	int s1 = sender("127.0.0.1"), s2 = sender("127.0.0.2");
	ssize_t sent1 = sendto(s1, "1 from 127.0.0.1", 16, 0, (struct sockaddr *)&to, sizeof(to));
	int err1 = errno;
	ssize_t sent2 = sendto(s2, "2 from 127.0.0.2", 16, 0, (struct sockaddr *)&to, sizeof(to));
	check(sent1 == 16 && sent2 == 16, "mcast: both senders send", "%s, %s", sent1 == 16 ? "sent" : strerror(err1),
	      sent2 == 16 ? "sent" : strerror(errno));
	received(any, seen, sizeof(seen));
	check(!strcmp(seen, "12"), "mcast: the member of any source gets both", "got '%s'", seen);
	received(inc, seen, sizeof(seen));
	check(!strcmp(seen, "2"), "mcast: the including member gets only its source", "got '%s'", seen);
	received(exc, seen, sizeof(seen));
	check(!strcmp(seen, "1"), "mcast: the excluding member gets all but its source", "got '%s'", seen);
	received(none, seen, sizeof(seen));
	check(!strcmp(seen, ""), "mcast: a socket that joined nothing gets nothing", "got '%s'", seen);

	close(any);
	close(inc);
	close(exc);
	read_start("/proc/net/igmp", text, sizeof(text));
	check(strstr(text, "030201EF") == NULL, "mcast: closing the members leaves the group", "%s", text);
	close(none);
	close(s1);
	close(s2);
	lo_up(was_up);
	return failures ? 1 : 0;
}
