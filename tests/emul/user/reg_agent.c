/*
 * A regulatory agent for the wireless test: waits for the regulatory
 * device's "COUNTRY=XX" uevents and answers each with a domain through
 * vo80211's set-regulatory, printing "agent: XX N" (N the answer's error,
 * 0 when taken). The world "00" gets one rule, any country two.
 */
#include "nl_wire.h"
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { CMD_SET_REG = 26, ATTR_ALPHA2 = 33, ATTR_RULES = 34 };
enum { RULE_FLAGS = 1, RULE_START, RULE_END, RULE_BW, RULE_GAIN, RULE_EIRP };

/* Requests are built and replies received in this one buffer, so a reply overwrites the request it
   answers. Building starts by setting len just past the two headers, and put() then moves len on.
   The largest message made here, two rules for a country, comes to 136 bytes. */
static unsigned char msg[1024];
static int len;

/* Appends one attribute at len. nla_len counts header and data but not the padding, while len
   moves on by the padded size: the 3-byte alpha2 gives nla_len 7 and moves len by 8. The padding
   is zeroed because the buffer may still hold an earlier reply. */
static struct nlattr *put(int type, const void *data, int n)
{
	struct nlattr *a = (struct nlattr *)(msg + len);
	a->nla_type = type;
	a->nla_len = NLA_HDRLEN + n;
	memcpy(msg + len + NLA_HDRLEN, data, n);
	memset(msg + len + NLA_HDRLEN + n, 0, NLA_ALIGN(n) - n);
	len += NLA_ALIGN(a->nla_len);
	return a;
}

/* A rule is an attribute that holds others, so its length is known only at the end: it goes in
   empty, the six values follow, and its nla_len is then set to 4 + 6 * 8 = 52. */
static void rule(int idx, unsigned start, unsigned end, unsigned bw, unsigned eirp)
{
	int at = len;
	unsigned zero = 0;
	put(idx, NULL, 0);
	put(RULE_FLAGS, &zero, 4);
	put(RULE_START, &start, 4);
	put(RULE_END, &end, 4);
	put(RULE_BW, &bw, 4);
	put(RULE_GAIN, &zero, 4);
	put(RULE_EIRP, &eirp, 4);
	((struct nlattr *)(msg + at))->nla_len = len - at;
}

/* The family's id, or 0. */
static int family(int fd)
{
	len = NLMSG_HDRLEN + GENL_HDRLEN;
	put(CTRL_ATTR_FAMILY_NAME, "vo80211", 8);
	struct nlmsghdr *h = (struct nlmsghdr *)msg;
	*h = (struct nlmsghdr){ .nlmsg_len = len, .nlmsg_type = GENL_ID_CTRL, .nlmsg_flags = NLM_F_REQUEST, .nlmsg_seq = 1 };
	*(struct genlmsghdr *)(msg + NLMSG_HDRLEN) = (struct genlmsghdr){ .cmd = CTRL_CMD_GETFAMILY, .version = 1 };
	if (send(fd, msg, len, 0) != len)
		return 0;
	/* h still points at the start of msg, so from here on it reads the reply's header. */
	int n = recv(fd, msg, sizeof(msg), 0);
	if (n < NLMSG_HDRLEN + GENL_HDRLEN || h->nlmsg_type == NLMSG_ERROR)
		return 0;
	for (int at = NLMSG_HDRLEN + GENL_HDRLEN; at + NLA_HDRLEN <= n;) {
		struct nlattr *a = (struct nlattr *)(msg + at);
		/* A length below the header's own, such as 0, might never move at forward, and the walk
		   would not end. */
		if (a->nla_len < NLA_HDRLEN)
			break;
		if (a->nla_type == CTRL_ATTR_FAMILY_ID)
			return *(unsigned short *)(msg + at + NLA_HDRLEN);
		at += NLA_ALIGN(a->nla_len);
	}
	return 0;
}

/* Gives the error number from the kernel's acknowledgement, or -1000 when the send fell short and
   -1001 when no acknowledgement came back. */
static int answer(int fd, int id, const char *cc)
{
	len = NLMSG_HDRLEN + GENL_HDRLEN;
	char alpha2[3] = { cc[0], cc[1], 0 };
	put(ATTR_ALPHA2, alpha2, 3);
	/* Kept so that the length of the rules' container can be set once the rules are in it. */
	int rules = len;
	put(ATTR_RULES, NULL, 0);
	if (cc[0] == '0' && cc[1] == '0') {
		rule(0, 2402000, 2494000, 40000, 2000);
	} else {
		rule(0, 2402000, 2482000, 40000, 2000);
		rule(1, 5170000, 5250000, 80000, 2300);
	}
	((struct nlattr *)(msg + rules))->nla_len = len - rules;
	struct nlmsghdr *h = (struct nlmsghdr *)msg;
	*h = (struct nlmsghdr){ .nlmsg_len = len, .nlmsg_type = id, .nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK,
				.nlmsg_seq = 2 };
	*(struct genlmsghdr *)(msg + NLMSG_HDRLEN) = (struct genlmsghdr){ .cmd = CMD_SET_REG, .version = 1 };
	if (send(fd, msg, len, 0) != len)
		return -1000;
	/* NLM_F_ACK makes the kernel answer success too with an NLMSG_ERROR message, whose error is
	   then 0. */
	int n = recv(fd, msg, sizeof(msg), 0);
	if (n < NLMSG_HDRLEN + 4 || h->nlmsg_type != NLMSG_ERROR)
		return -1001;
	return *(int *)(msg + NLMSG_HDRLEN);
}

int main(void)
{
	int ev = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
	struct sockaddr_nl sa = { .nl_family = AF_NETLINK, .nl_groups = 1 };
	if (ev < 0 || bind(ev, (struct sockaddr *)&sa, sizeof(sa)) < 0) {
		printf("agent: no uevent socket\n");
		return 1;
	}
	int fd = socket(AF_NETLINK, SOCK_RAW, NETLINK_GENERIC);
	int id = fd < 0 ? 0 : family(fd);
	if (!id) {
		printf("agent: no vo80211 family\n");
		return 1;
	}
	/* Printed only once the uevent socket is bound, so events raised after this line queue up for
	   the loop below. */
	printf("agent: ready\n");
	fflush(stdout);
	static char buf[4096];
	for (;;) {
		int n = recv(ev, buf, sizeof(buf) - 1, 0);
		if (n <= 0)
			continue;
		buf[n] = 0;
		/* A uevent is a run of NUL-terminated strings. "COUNTRY=" is 8 characters and the code 2,
		   hence the length of 10 and the code at offset 8. */
		for (int at = 0; at < n; at += (int)strlen(buf + at) + 1)
			if (!strncmp(buf + at, "COUNTRY=", 8) && strlen(buf + at) == 10) {
				printf("agent: %s %d\n", buf + at + 8, answer(fd, id, buf + at + 8));
				fflush(stdout);
			}
	}
}
