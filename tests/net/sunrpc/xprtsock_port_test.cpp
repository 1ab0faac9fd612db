/* The "sunrpc." parameters and the reserved source-port search over real UDP sockets. */
#include "net/sunrpc/xprtsock_internal.h"
#include "tests/ktest/random_int_recorder.h"

#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/string.h>

namespace {

// Walks the table between the two section bounds and compares whole names, so callers must pass
// the "sunrpc." prefix too.
const kernel_param *param(const char *name)
{
	for (const kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (!strcmp(kp->name, name))
			return kp;
	return nullptr;
}

// Goes through the parameter's own set operation, so its range checks apply. An unknown name gives
// -ENOENT, which cannot be mistaken for the -EINVAL of a refused value.
int set(const char *name, const char *val)
{
	const kernel_param *kp = param(name);
	return kp ? kp->ops->set(val, kp) : -ENOENT;
}

/* The port range for a scope, restored at its end. */
struct port_range {
	// These initialisers run before the constructor's body, so they save the old range before it
	// is overwritten.
	unsigned int min = xprt_min_resvport, max = xprt_max_resvport;
	port_range(unsigned int lo, unsigned int hi)
	{
		local_irq_enable(); /* sockets hold software interrupts off and on again */
		// The bounds are stored directly because the set operations check each against the other
		// and could refuse a step on the way: from 665-1023, a new minimum of 1024 fails until the
		// maximum has been raised.
		xprt_min_resvport = lo;
		xprt_max_resvport = hi;
	}
	~port_range()
	{
		xprt_min_resvport = min;
		xprt_max_resvport = max;
		// Ends any fixed draw as well, so a test that uses this scope need not reset the generator
		// itself.
		random_int_fixed = false;
		local_irq_disable();
	}
};

socket *udp_socket()
{
	socket *sock = nullptr;
	return sock_create_kern(AF_INET, SOCK_DGRAM, IPPROTO_UDP, &sock) == 0 ? sock : nullptr;
}

/* A UDP socket holding the wildcard address at port. */
socket *holder(unsigned short port)
{
	// The caller owns the socket and keeps the port taken until it releases it. Null means that
	// the socket could not be made or the port was already in use.
	socket *sock = udp_socket();
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = htons(port);
	if (sock && kernel_bind(sock, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0) {
		sock_release(sock);
		return nullptr;
	}
	return sock;
}

int bound_port(socket *sock)
{
	sockaddr_in sin;
	int len = sizeof(sin);
	// -1 is no possible port number, so a failed query cannot pass for a match.
	if (kernel_getsockname(sock, reinterpret_cast<sockaddr *>(&sin), &len) != 0)
		return -1;
	return ntohs(sin.sin_port);
}

} // namespace

KTEST(sunrpc_xprtsock, parameters_take_their_ranges_and_defaults)
{
	// These are the start-up defaults, so a test that changes them has to put them back.
	KT_EXPECT_EQ(xprt_udp_slot_table_entries, 16u);
	KT_EXPECT_EQ(xprt_tcp_slot_table_entries, 2u);
	KT_EXPECT_EQ(xprt_max_tcp_slot_table_entries, 65536u);
	KT_EXPECT_EQ(xprt_min_resvport, 665u);
	KT_EXPECT_EQ(xprt_max_resvport, 1023u);
	struct {
		const char *name, *val;
		int err;
		unsigned int *var;
		unsigned int after;
	} cases[] = {
		{ "sunrpc.udp_slot_table_entries", "1", -EINVAL, &xprt_udp_slot_table_entries, 16 },
		{ "sunrpc.udp_slot_table_entries", "65537", -EINVAL, &xprt_udp_slot_table_entries, 16 },
		{ "sunrpc.udp_slot_table_entries", "x", -EINVAL, &xprt_udp_slot_table_entries, 16 },
		{ "sunrpc.udp_slot_table_entries", "99999999999", -EINVAL, &xprt_udp_slot_table_entries, 16 },
		{ "sunrpc.udp_slot_table_entries", "65536", 0, &xprt_udp_slot_table_entries, 65536 },
		{ "sunrpc.udp_slot_table_entries", "2\n", 0, &xprt_udp_slot_table_entries, 2 },
		{ "sunrpc.tcp_slot_table_entries", "0", -EINVAL, &xprt_tcp_slot_table_entries, 2 },
		{ "sunrpc.tcp_max_slot_table_entries", "128", 0, &xprt_max_tcp_slot_table_entries, 128 },
		{ "sunrpc.min_resvport", "0", -EINVAL, &xprt_min_resvport, 665 },
		{ "sunrpc.max_resvport", "65536", -EINVAL, &xprt_max_resvport, 1023 },
		{ "sunrpc.max_resvport", "65535", 0, &xprt_max_resvport, 65535 },
		{ "sunrpc.min_resvport", "1", 0, &xprt_min_resvport, 1 },
	};
	// The rows run in order on shared variables, and a refused value must leave the one before it.
	// The maximum goes to 65535 before the minimum goes to 1, and "2\n" shows that a trailing
	// newline is accepted.
	for (auto &c : cases) {
		KT_EXPECT_EQ(set(c.name, c.val), c.err);
		KT_EXPECT_EQ(*c.var, c.after);
	}
	const kernel_param *kp = param("sunrpc.min_resvport");
	KT_ASSERT_NOT_NULL(kp);
	KT_EXPECT_EQ(kp->perm, 0644);
	char buf[16];
	// The returned length counts the digit alone: no newline is added.
	KT_EXPECT_EQ(kp->ops->get(buf, kp), 1);
	KT_EXPECT_STREQ(buf, "1");
	xprt_udp_slot_table_entries = 16;
	xprt_max_tcp_slot_table_entries = 65536;
	xprt_min_resvport = 665;
	xprt_max_resvport = 1023;
}

/* min_resvport at or above max_resvport: a crash or a negative range once accepted. */
KTEST(sunrpc_xprtsock, resvport_min_at_or_above_max)
{
	// The range given is the default one; the scope is there to restore it and to keep interrupts
	// on.
	port_range keep(665, 1023);
	KT_EXPECT_EQ(set("sunrpc.min_resvport", "1024"), -EINVAL);
	KT_EXPECT_EQ(xprt_min_resvport, 665u);
	KT_EXPECT_EQ(set("sunrpc.max_resvport", "664"), -EINVAL);
	KT_EXPECT_EQ(xprt_max_resvport, 1023u);
	KT_EXPECT_EQ(set("sunrpc.max_resvport", "700"), 0);
	// Equal bounds are allowed; only a minimum above the maximum is refused.
	KT_EXPECT_EQ(set("sunrpc.min_resvport", "700"), 0);
	/* one port: every draw gives it */
	random_int_fixed = true;
	unsigned int draws[] = { 0, 1, 0xffff, 0xfffffff };
	for (unsigned int v : draws) {
		random_int_value = v;
		// The span max - min is 0 here, so the draw cannot be reduced modulo the span, and the
		// single port has to come out regardless.
		KT_EXPECT_EQ(xs_get_random_port(), 700);
	}
	/* the start is min + a 16-bit draw modulo (max - min): max itself is reached by the search */
	KT_EXPECT_EQ(set("sunrpc.max_resvport", "702"), 0);
	// The span is 702 - 700 = 2. Draw 2 gives 2 % 2 = 0, so 700; 0x10003 keeps its low 16 bits, 3,
	// and 3 % 2 = 1 gives 701.
	struct { unsigned int draw, port; } starts[] = { { 0, 700 }, { 1, 701 }, { 2, 700 }, { 0x10003, 701 } };
	for (auto &c : starts) {
		random_int_value = c.draw;
		KT_EXPECT_EQ(xs_get_random_port(), c.port);
	}
}

KTEST(sunrpc_xprtsock, reserved_port_search_wraps_and_gives_up_after_two_wraps)
{
	port_range keep(665, 667);
	random_int_fixed = true;
	// The span is 2 and 1 % 2 = 1, so the search begins at 665 + 1 and goes downwards from there.
	random_int_value = 1; /* starts at 666 */
	socket *h665 = holder(665), *h666 = holder(666);
	KT_ASSERT_NOT_NULL(h665);
	KT_ASSERT_NOT_NULL(h666);

	/* 666 and 665 taken: the search wraps to 667 */
	socket *sock = udp_socket();
	KT_ASSERT_NOT_NULL(sock);
	sockaddr_in src = {};
	src.sin_family = AF_INET;
	// Zero means no port is remembered, so the search takes its start from the draw; on success
	// the port found is stored here.
	unsigned short port = 0;
	KT_EXPECT_EQ(xs_bind_port(sock, reinterpret_cast<sockaddr *>(&src), sizeof(src), true, &port), 0);
	KT_EXPECT_EQ(port, 667);
	KT_EXPECT_EQ(bound_port(sock), 667);
	// Port 667 has to be free again before the next holder can bind it.
	sock_release(sock);

	/* all three taken: -EADDRINUSE after two wraps, no port kept */
	socket *h667 = holder(667);
	KT_ASSERT_NOT_NULL(h667);
	sock = udp_socket();
	KT_ASSERT_NOT_NULL(sock);
	port = 0;
	KT_EXPECT_EQ(xs_bind_port(sock, reinterpret_cast<sockaddr *>(&src), sizeof(src), true, &port), -EADDRINUSE);
	KT_EXPECT_EQ(port, 0);
	sock_release(sock);

	/* a remembered port is tried first; a non-reserved one binds where the stack chooses */
	sock_release(h666);
	sock = udp_socket();
	port = 666;
	random_int_value = 2;
	KT_EXPECT_EQ(xs_bind_port(sock, reinterpret_cast<sockaddr *>(&src), sizeof(src), true, &port), 0);
	KT_EXPECT_EQ(port, 666);
	sock_release(sock);
	sock = udp_socket();
	port = 0;
	KT_EXPECT_EQ(xs_bind_port(sock, reinterpret_cast<sockaddr *>(&src), sizeof(src), false, &port), 0);
	// The port the stack chose is not stored as a remembered one, so it has to be read from the
	// socket.
	KT_EXPECT_EQ(port, 0);
	KT_EXPECT_GT(bound_port(sock), 1023);
	sock_release(sock);

	// The next port is one lower. At the minimum, or from above the maximum, it becomes the
	// maximum, and without a reserved port it is 0. The results depend on the 665-667 range still
	// in force here.
	KT_EXPECT_EQ(xs_next_srcport(true, 665), 667);
	KT_EXPECT_EQ(xs_next_srcport(true, 668), 667);
	KT_EXPECT_EQ(xs_next_srcport(true, 667), 666);
	KT_EXPECT_EQ(xs_next_srcport(false, 667), 0);
	sock_release(h665);
	sock_release(h667);
}
