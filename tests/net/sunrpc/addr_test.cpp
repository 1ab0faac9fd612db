/* Presentation and universal-address texts of RPC peers, both ways. */
#include <net/net_namespace.h>
#include <net/sunrpc/addr.h>
#include <net/sunrpc/clnt.h>
#include <qarno/byteorder.h>
#include <qarno/ktest.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/ktest/exported.h"

namespace {

// The index is a positive number for an existing interface and -1 for an unknown name, so callers
// test for greater than 0 before they compare it with a scope.
int ifindex_of(const char *name)
{
	net_device *dev = dev_get_by_name(&init_net, name);
	if (!dev)
		return -1;
	// The index is copied while the reference from the lookup is still held; after dev_put the
	// device may go away and must not be read.
	int index = dev->ifindex;
	dev_put(dev);
	return index;
}

/* What the text parses to, formatted back (scope included), or "" when it fails. */
const char *round_trip(const char *text, size_t *len, char *out, size_t outlen)
{
	sockaddr_storage ss;
	*len = rpc_pton(&init_net, text, strlen(text), reinterpret_cast<sockaddr *>(&ss), sizeof(ss));
	// Terminating the buffer first makes a failed parse give an empty text, not what the previous
	// table row left in it; ss is unset in that case and is not formatted.
	out[0] = 0;
	if (*len)
		rpc_ntop(reinterpret_cast<sockaddr *>(&ss), out, outlen);
	return out;
}

} // namespace

KTEST(sunrpc_addr, presentation_texts_parse_and_format_back)
{
	struct {
		const char *text;
		// The expected length is the size of the address structure, not of the text: 16 for
		// sockaddr_in, 28 for sockaddr_in6, 0 for a text that must be refused.
		size_t len;
		// This is the canonical form, which may differ from the input: 2001:0db8:0:0:0:0:0:1 comes
		// back as 2001:db8::1.
		const char *back;
	} cases[] = {
		{ "192.0.2.1", 16, "192.0.2.1" },
		{ "255.255.255.255", 16, "255.255.255.255" },
		{ "192.0.2.256", 0, "" },
		{ "192.0.2.1x", 0, "" },
		{ "10.0.0.1.2.3.4.5.6", 0, "" }, /* longer than 16 */
		{ "::", 28, "::" },
		{ "::1", 28, "::1" },
		{ "::ffff:192.0.2.1", 28, "::ffff:192.0.2.1" },
		{ "2001:0db8:0:0:0:0:0:1", 28, "2001:db8::1" },
		{ "fe80::1%3", 28, "fe80::1%3" },
		{ "fe80::1%4294967295", 28, "fe80::1%4294967295" },
		{ "fe80::1%", 0, "" },
		{ "fe80::1%nosuchif", 0, "" },
		{ "2001:db8::1%3", 0, "" }, /* a scope only for link-local */
		{ "2001:db8::1x", 0, "" },
		{ "1111:2222:3333:4444:5555:6666:7777:8888%1234567890123456789", 0, "" },
	};
	char out[64];
	for (auto &c : cases) {
		size_t len;
		round_trip(c.text, &len, out, sizeof(out));
		KT_EXPECT_EQ(len, c.len);
		KT_EXPECT_STREQ(out, c.back);
	}

	/* An interface name as the scope gives its index. */
	int lo = ifindex_of("lo");
	KT_ASSERT_GT(lo, 0);
	sockaddr_in6 sin6;
	KT_EXPECT_EQ(rpc_pton(&init_net, "fe80::1%lo", 10, reinterpret_cast<sockaddr *>(&sin6), sizeof(sin6)), 28u);
	KT_EXPECT_EQ(sin6.sin6_scope_id, (u32)lo);
	int eth0 = ifindex_of("eth0");
	// Unlike lo, which is asserted, eth0 may be absent on the machine running the test, and its
	// checks are then skipped.
	if (eth0 > 0) {
		KT_EXPECT_EQ(rpc_pton(&init_net, "fe80::1%eth0", 12, reinterpret_cast<sockaddr *>(&sin6), sizeof(sin6)),
			     28u);
		KT_EXPECT_EQ(sin6.sin6_scope_id, (u32)eth0);
	}

	/* Too small a buffer for the family: 0, and for the text: 0. */
	sockaddr_in sin;
	// An IPv6 result needs 28 bytes and sin has 16.
	KT_EXPECT_EQ(rpc_pton(&init_net, "::1", 3, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)), 0u);
	// The object is large enough here; only the stated size of 8 is below the 16 bytes needed.
	KT_EXPECT_EQ(rpc_pton(&init_net, "1.2.3.4", 7, reinterpret_cast<sockaddr *>(&sin), 8), 0u);
	// This one is an assertion because the next two checks format the address it stores.
	KT_ASSERT_EQ(rpc_pton(&init_net, "1.2.3.4", 7, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)), 16u);
	// The text has 7 characters and needs an eighth byte for the NUL, while the returned length
	// leaves the NUL out: room for 7 gives 0, room for 8 gives 7.
	KT_EXPECT_EQ(rpc_ntop(reinterpret_cast<sockaddr *>(&sin), out, 7), 0u);
	KT_EXPECT_EQ(rpc_ntop(reinterpret_cast<sockaddr *>(&sin), out, 8), 7u);
	// Clearing the structure removes the scope left by the interface-name parses above.
	sin6 = {};
	sin6.sin6_family = AF_INET6;
	sin6.sin6_addr.s6_addr[0] = 0xfe;
	sin6.sin6_addr.s6_addr[1] = 0x80;
	sin6.sin6_addr.s6_addr[15] = 1;
	sin6.sin6_scope_id = 12;
	KT_EXPECT_EQ(rpc_ntop(reinterpret_cast<sockaddr *>(&sin6), out, 10), 0u); /* no room for the NUL of "fe80::1%12" */
	KT_EXPECT_EQ(rpc_ntop(reinterpret_cast<sockaddr *>(&sin6), out, 11), 10u);
	KT_EXPECT_STREQ(out, "fe80::1%12");
	sockaddr other = { AF_UNIX, {} };
	KT_EXPECT_EQ(rpc_ntop(&other, out, sizeof(out)), 0u);
}

KTEST(sunrpc_addr, universal_addresses_carry_the_port_in_two_bytes)
{
	struct {
		const char *uaddr;
		size_t len;
		// The last two decimal parts are the high and low byte of the port, in host order here:
		// 8.1 is 8 * 256 + 1 = 2049, and 0.111 is 111.
		unsigned short port;
		const char *addr;
	} cases[] = {
		{ "192.0.2.1.8.1", 16, 2049, "192.0.2.1" },
		{ "192.0.2.1.0.0", 16, 0, "192.0.2.1" },
		{ "127.0.0.1.255.255", 16, 65535, "127.0.0.1" },
		{ "192.0.2.1.256.1", 0, 0, "" },
		{ "192.0.2.1.8.", 0, 0, "" },
		{ "192.0.2.1.8", 0, 0, "" }, /* the high byte eats an address byte: 192.0.2 */
		{ "::1.0.111", 28, 111, "::1" },
		{ "fe80::1.0.111", 28, 111, "fe80::1" },
		{ "::ffff:192.0.2.1.8.1", 28, 2049, "::ffff:192.0.2.1" },
		{ "1111:2222:3333:4444:5555:6666:7777:8888:9999:aaaa.1.1", 0, 0, "" },
		/* longer than 57 characters */
		{ "1111:2222:3333:4444:5555:6666:7777.8888:9999:aaaa:bbbb.1.1", 0, 0, "" },
	};
	for (auto &c : cases) {
		sockaddr_storage ss;
		sockaddr *sap = reinterpret_cast<sockaddr *>(&ss);
		size_t len = rpc_uaddr2sockaddr(&init_net, c.uaddr, strlen(c.uaddr), sap, sizeof(ss));
		KT_EXPECT_EQ(len, c.len);
		// A refused text leaves no address in ss to read a port from or to format.
		if (!len)
			continue;
		KT_EXPECT_EQ(rpc_get_port(sap), c.port);
		char out[64];
		KT_EXPECT_GT(rpc_ntop(sap, out, sizeof(out)), 0u);
		KT_EXPECT_STREQ(out, c.addr);
		/* and back to the same text */
		char *uaddr = rpc_sockaddr2uaddr(sap, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(uaddr);
		// The comparison is with the input itself, so a row that parses must already be written in
		// canonical form.
		KT_EXPECT_STREQ(uaddr, c.uaddr);
		// The returned string is allocated and belongs to the caller.
		kfree(uaddr);
	}
	/* The universal form drops the scope. */
	sockaddr_in6 sin6 = {};
	sin6.sin6_family = AF_INET6;
	sin6.sin6_port = htons(2049);
	sin6.sin6_addr.s6_addr[0] = 0xfe;
	sin6.sin6_addr.s6_addr[1] = 0x80;
	sin6.sin6_addr.s6_addr[15] = 1;
	// With this scope the presentation form would end in %2; the text expected below goes straight
	// from the address to the port bytes 8.1.
	sin6.sin6_scope_id = 2;
	char *uaddr = rpc_sockaddr2uaddr(reinterpret_cast<sockaddr *>(&sin6), GFP_KERNEL);
	KT_ASSERT_NOT_NULL(uaddr);
	KT_EXPECT_STREQ(uaddr, "fe80::1.8.1");
	kfree(uaddr);
	sockaddr other = { AF_UNIX, {} };
	KT_EXPECT_NULL(rpc_sockaddr2uaddr(&other, GFP_KERNEL));
}

/* A universal address from the wire with no "." at all. */
KTEST(sunrpc_addr, uaddr_without_dot_gives_0)
{
	// Some of these are valid presentation addresses, such as ::1, but none has the dots that set
	// off the two port bytes.
	const char *texts[] = { "", "8", "192", "::1", "fe80::1%2" };
	for (const char *t : texts) {
		sockaddr_storage ss;
		KT_EXPECT_EQ(rpc_uaddr2sockaddr(&init_net, t, strlen(t), reinterpret_cast<sockaddr *>(&ss), sizeof(ss)),
			     0u);
	}
	sockaddr_storage ss;
	// A single dot can set off only the low port byte, 2; the remaining "1" has no dot to split a
	// high byte from an address.
	KT_EXPECT_EQ(rpc_uaddr2sockaddr(&init_net, "1.2", 3, reinterpret_cast<sockaddr *>(&ss), sizeof(ss)), 0u);
}

KTEST_AT(KT_STAGE_MOUNTS, sunrpc_addr, rpcbind_and_address_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(rpcb_getport_async), OFFERED(rpcb_register), OFFERED(rpcb_v4_register),
		OFFERED(rpc_pton), OFFERED(rpc_ntop), OFFERED(rpc_uaddr2sockaddr), OFFERED(rpc_sockaddr2uaddr),
	};
	// The count is taken from the array, so a symbol added to the table is checked with no change
	// here.
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
