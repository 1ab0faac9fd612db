/* The user side of the ext_net driver module (tests/emul/driver_modules.test):
 * its netlink protocol 31 echoes a request, byte for byte but for the flags
 * and the port, and answers nothing that is no request; its generic family
 * "ext_echo", found through the controller, answers a number with the next
 * one, and a request without the number with EINVAL; and COUNT datagrams of
 * IPv4 protocol 253 go to 127.0.0.1, the first of 1 byte, each next one a
 * byte longer, for the module to count.
 * Usage: ext_net COUNT */
#include <arpa/inet.h>
#include "nl_wire.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "check.h"

#define NETLINK_EXT_ECHO 31
#define EXT_ECHO_C_NEXT 1
#define EXT_ECHO_A_VALUE 1

static unsigned char buf[4096];

/* Up to 64 bytes as " xx" each, for a failure's reason. */
static const char *hex(const unsigned char *p, ssize_t n)
{
	static char text[3 * 64 + 1];

	text[0] = 0;
	for (ssize_t i = 0; i < n && i < 64; i++)
		sprintf(text + 3 * i, " %02x", p[i]);
	return text;
}

static int nl_socket(int protocol, uint32_t *port)
{
	struct sockaddr_nl sa = { .nl_family = AF_NETLINK };
	socklen_t len = sizeof(sa);
	int fd = socket(AF_NETLINK, SOCK_RAW, protocol);

	if (fd < 0 || bind(fd, (struct sockaddr *)&sa, sizeof(sa)) || getsockname(fd, (struct sockaddr *)&sa, &len))
		return -1;
	*port = sa.nl_pid;
	return fd;
}

static int nl_send(int fd, const void *msg, size_t len)
{
	struct sockaddr_nl kernel = { .nl_family = AF_NETLINK };

	return sendto(fd, msg, len, 0, (struct sockaddr *)&kernel, sizeof(kernel)) == (ssize_t)len ? 0 : -1;
}

/* The echo protocol: a 17-byte payload comes back in a 36-byte buffer, its alignment zero. */
static void echo(void)
{
	struct {
		struct nlmsghdr h;
		char payload[20];
	} req = { { 33, 0x20, NLM_F_REQUEST, 4242, 0 }, "third party echo" }, want;
	uint32_t port;
	int fd = nl_socket(NETLINK_EXT_ECHO, &port);
	ssize_t n;

	check(fd >= 0, "ext_net: netlink protocol 31 socket", "errno %d", errno);
	if (fd < 0)
		return;
	want = req;
	want.h.nlmsg_flags = 0;
	want.h.nlmsg_pid = port;
	n = nl_send(fd, &req, 33) ? -1 : recv(fd, buf, sizeof(buf), 0);
	check(n == 36 && !memcmp(buf, &want, 36), "ext_net: netlink echo of a request", "%zd bytes, errno %d (port %u)%s",
	      n, errno, port, hex(buf, n));
	req.h.nlmsg_flags = 0;
	n = nl_send(fd, &req, 33) ? -1 : recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
	check(n < 0 && errno == EAGAIN, "ext_net: netlink message that is no request gets no answer",
	      "%zd bytes, errno %d", n, errno);
	close(fd);
}

struct genl_msg {
	struct nlmsghdr h;
	struct genlmsghdr g;
	struct nlattr a;
	union {
		uint32_t value;
		char name[16];
	};
};

/* The family's id through the controller, or 0. */
static unsigned family_id(int fd)
{
	struct genl_msg m = { { NLMSG_LENGTH(GENL_HDRLEN + NLA_HDRLEN + 9), GENL_ID_CTRL, NLM_F_REQUEST, 1, 0 },
			      { CTRL_CMD_GETFAMILY, 1, 0 },
			      { NLA_HDRLEN + 9, CTRL_ATTR_FAMILY_NAME },
			      { .name = "ext_echo" } };
	struct nlmsghdr *h = (struct nlmsghdr *)buf;
	ssize_t n;

	if (nl_send(fd, &m, NLMSG_ALIGN(m.h.nlmsg_len)) || (n = recv(fd, buf, sizeof(buf), 0)) < 0 ||
	    !NLMSG_OK(h, n) || h->nlmsg_type != GENL_ID_CTRL)
		return 0;
	int left = h->nlmsg_len - NLMSG_LENGTH(GENL_HDRLEN);
	for (struct nlattr *a = (struct nlattr *)(buf + NLMSG_LENGTH(GENL_HDRLEN));
	     left >= NLA_HDRLEN && a->nla_len >= NLA_HDRLEN && a->nla_len <= left;
	     left -= NLA_ALIGN(a->nla_len), a = (struct nlattr *)((char *)a + NLA_ALIGN(a->nla_len)))
		if (a->nla_type == CTRL_ATTR_FAMILY_ID && a->nla_len == NLA_HDRLEN + 2)
			return *(uint16_t *)(a + 1);
	return 0;
}

static void generic(void)
{
	uint32_t port;
	int fd = nl_socket(NETLINK_GENERIC, &port);
	unsigned id = fd < 0 ? 0 : family_id(fd);
	struct genl_msg m = { { NLMSG_LENGTH(GENL_HDRLEN + NLA_HDRLEN + 4), id, NLM_F_REQUEST, 77, 0 },
			      { EXT_ECHO_C_NEXT, 2, 0 },
			      { NLA_HDRLEN + 4, EXT_ECHO_A_VALUE },
			      { .value = 41 } },
			want = { { 28, id, 0, 77, port }, { EXT_ECHO_C_NEXT, 2, 0 }, { 8, EXT_ECHO_A_VALUE }, { .value = 42 } };
	struct {
		struct nlmsghdr h;
		struct nlmsgerr e;
	} *err = (void *)buf;
	ssize_t n;

	check(id != 0, "ext_net: the controller knows ext_echo", "fd %d errno %d", fd, errno);
	if (!id)
		return;
	printf("# ext_echo id 0x%x\n", id);
	n = nl_send(fd, &m, 28) ? -1 : recv(fd, buf, sizeof(buf), 0);
	check(n == 28 && !memcmp(buf, &want, 28), "ext_net: ext_echo answers 41 with 42",
	      "%zd bytes, errno %d, type 0x%x, value %u", n, errno, ((struct nlmsghdr *)buf)->nlmsg_type,
	      *(uint32_t *)(buf + 24));
	/* Without the number, acknowledged with the error and the whole request. */
	m.h.nlmsg_len = NLMSG_LENGTH(GENL_HDRLEN);
	m.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
	n = nl_send(fd, &m, m.h.nlmsg_len) ? -1 : recv(fd, buf, sizeof(buf), 0);
	check(n == 40 && err->h.nlmsg_type == NLMSG_ERROR && err->e.error == -EINVAL && err->e.msg.nlmsg_seq == 77 &&
		      !memcmp(&err->e.msg, &m, 20),
	      "ext_net: ext_echo refuses a request without the number", "%zd bytes, type %u, error %d", n,
	      err->h.nlmsg_type, err->e.error);
	close(fd);
}

static void datagrams(int count)
{
	struct sockaddr_in to = { .sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK) };
	int fd = socket(AF_INET, SOCK_RAW, 253), sent = 0;

	memset(buf, 'x', sizeof(buf));
	for (int i = 1; fd >= 0 && i <= count; i++)
		sent += sendto(fd, buf, i, 0, (struct sockaddr *)&to, sizeof(to)) == i;
	check(sent == count, "ext_net: protocol 253 datagrams sent", "%d of %d, errno %d", sent, count, errno);
	if (fd >= 0)
		close(fd);
}

int main(int argc, char **argv)
{
	start();
	if (argc != 2)
		return 2;
	echo();
	generic();
	datagrams(atoi(argv[1]));
	return failures != 0;
}
