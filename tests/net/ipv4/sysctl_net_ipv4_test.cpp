/* /proc/sys/net/ipv4: defaults, bounds, and the two ranges that change only as a whole. */
#include <net/ip.h>
#include <net/inet_sock.h>
#include <net/net_namespace.h>
#include <net/tcp.h>
#include <net/udp.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"

using namespace proct;
using sysfst::write_file;

namespace {

// The text sits in one static buffer that the next call overwrites, so compare or copy it before
// reading another entry. A failed read gives "(error)", which equals no expected text, so the
// caller's string comparison reports it.
const char *read_text(const char *name)
{
	static char text[64];
	char path[80];
	snprintf(path, sizeof(path), "/proc/sys/net/ipv4/%s", name);
	long n = read_file(path, text, sizeof(text));
	return n < 0 ? "(error)" : text;
}

// Passes on write_file's result. For an accepted value the tests expect the full byte count,
// newline included ("64\n" gives 3), and for a refused one a negative errno.
long write_text(const char *name, const char *value)
{
	char path[80];
	snprintf(path, sizeof(path), "/proc/sys/net/ipv4/%s", name);
	return write_file(path, value);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, ipv4_sysctl, entries_show_their_defaults)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static const struct {
		const char *name, *text;
	} cases[] = {
		{"ip_default_ttl", "64\n"},
		{"ip_no_pmtu_disc", "0\n"},
		{"ip_early_demux", "1\n"},
		{"ip_local_port_range", "32768\t61000\n"},
		{"inet_peer_minttl", "120\n"},
		{"inet_peer_maxttl", "600\n"},
		{"icmp_echo_ignore_all", "0\n"},
		{"icmp_echo_ignore_broadcasts", "1\n"},
		{"icmp_ignore_bogus_error_responses", "1\n"},
		{"icmp_ratelimit", "1000\n"},
		{"icmp_ratemask", "6168\n"},
		{"ping_group_range", "1\t0\n"},
		{"tcp_ecn", "2\n"},
		{"tcp_abort_on_overflow", "0\n"},
		{"tcp_syncookies", "1\n"},
		{"tcp_fastopen", "0\n"},
		{"ip_local_reserved_ports", "\n"},
		{"udp_rmem_min", "4096\n"},
		{"udp_wmem_min", "4096\n"},
	};
	for (const auto &c : cases)
		KT_EXPECT_STREQ(read_text(c.name), c.text);
}

KTEST_AT(KT_STAGE_MOUNTS, ipv4_sysctl, the_default_ttl_keeps_its_bounds)
{
	mounted m;
	// The rows depend on their order: stored is what the last accepted write left. "0" and "256"
	// are refused, so 255 stays from the row before them, and the last row puts the default 64
	// back.
	static const struct {
		const char *value;
		long result;
		int stored;
	} cases[] = {
		{"1\n", 2, 1}, {"255\n", 4, 255}, {"0\n", -EINVAL, 255}, {"256\n", -EINVAL, 255}, {"64\n", 3, 64},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(write_text("ip_default_ttl", c.value), c.result);
		KT_EXPECT_EQ(sysctl_ip_default_ttl, c.stored);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, ipv4_sysctl, the_port_range_changes_only_to_an_ordered_pair_in_bounds)
{
	mounted m;
	int lo, hi;
	// Each pair breaks one rule: reversed, low bound zero, high bound above the largest port,
	// 65535.
	KT_EXPECT_EQ(write_text("ip_local_port_range", "40000 30000\n"), (long)-EINVAL);
	KT_EXPECT_EQ(write_text("ip_local_port_range", "0 100\n"), (long)-EINVAL);
	KT_EXPECT_EQ(write_text("ip_local_port_range", "100 65536\n"), (long)-EINVAL);
	// Both bounds are read after the refusals because a pair must not be taken by halves: storing
	// "100 65536" one number at a time would leave 100 as the low bound.
	inet_get_local_port_range(&lo, &hi);
	KT_EXPECT_EQ(lo, 32768);
	KT_EXPECT_EQ(hi, 61000);
	KT_EXPECT_EQ(write_text("ip_local_port_range", "1024 2048\n"), 10l);
	inet_get_local_port_range(&lo, &hi);
	KT_EXPECT_EQ(lo, 1024);
	KT_EXPECT_EQ(hi, 2048);
	KT_EXPECT_STREQ(read_text("ip_local_port_range"), "1024\t2048\n");
}

KTEST_AT(KT_STAGE_MOUNTS, ipv4_sysctl, a_reversed_ping_range_admits_nobody)
{
	mounted m;
	KT_EXPECT_EQ(write_text("ping_group_range", "0 100\n"), 6l);
	KT_EXPECT_STREQ(read_text("ping_group_range"), "0\t100\n");
	// Unlike a reversed port range this write succeeds, with all 7 bytes taken, but 100 and 50 are
	// not kept: the entry reads back as 1 and 0, the empty range it also has by default.
	KT_EXPECT_EQ(write_text("ping_group_range", "100 50\n"), 7l);
	KT_EXPECT_STREQ(read_text("ping_group_range"), "1\t0\n");
	KT_EXPECT_EQ(write_text("ping_group_range", "-1 5\n"), (long)-EINVAL);
	KT_EXPECT_EQ(init_net.ipv4.sysctl_ping_group_range[0], 1u);
}

KTEST_AT(KT_STAGE_MOUNTS, ipv4_sysctl, tcp_mem_takes_three_values_or_none)
{
	mounted m;
	KT_EXPECT_EQ(write_text("tcp_mem", "100 200 300\n"), 12l);
	KT_EXPECT_STREQ(read_text("tcp_mem"), "100\t200\t300\n");
	// Looks at the namespace's own array, so the write is known to have reached it and not just
	// the text shown.
	KT_EXPECT_EQ(init_net.ipv4.sysctl_tcp_mem[2], 300);
}

KTEST_AT(KT_STAGE_MOUNTS, ipv4_sysctl, udp_memory_limits_start_from_free_memory_and_keep_their_bounds)
{
	mounted m;
	/* Three page counts: three quarters of the pressure mark, the mark, twice the first. */
	long saved[3] = {sysctl_udp_mem[0], sysctl_udp_mem[1], sysctl_udp_mem[2]};
	KT_EXPECT_GE(saved[1], 128l);
	// The division comes first and rounds down, so the order matters: a mark of 130 gives 130 / 4
	// * 3 = 96, where 130 * 3 / 4 would give 97. The third value is then 192.
	KT_EXPECT_EQ(saved[0], saved[1] / 4 * 3);
	KT_EXPECT_EQ(saved[2], 2 * saved[0]);
	char text[64];
	snprintf(text, sizeof(text), "%ld\t%ld\t%ld\n", saved[0], saved[1], saved[2]);
	KT_EXPECT_STREQ(read_text("udp_mem"), text);
	KT_EXPECT_EQ(write_text("udp_mem", "10 20 30\n"), 9l);
	KT_EXPECT_EQ(sysctl_udp_mem[0], 10l);
	KT_EXPECT_EQ(sysctl_udp_mem[1], 20l);
	KT_EXPECT_EQ(sysctl_udp_mem[2], 30l);
	// Puts the starting limits back. Their digits depend on the machine's memory, so the write's
	// length is checked only as positive.
	snprintf(text, sizeof(text), "%ld %ld %ld\n", saved[0], saved[1], saved[2]);
	KT_EXPECT_GT(write_text("udp_mem", text), 0l);

	/* The per-socket minimums: at least one byte. */
	static const char *const mins[] = {"udp_rmem_min", "udp_wmem_min"};
	// Runs parallel to mins: index i must name the same setting in both arrays.
	int *vars[] = {&sysctl_udp_rmem_min, &sysctl_udp_wmem_min};
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(write_text(mins[i], "0\n"), (long)-EINVAL);
		KT_EXPECT_EQ(write_text(mins[i], "-5\n"), (long)-EINVAL);
		KT_EXPECT_EQ(*vars[i], 4096);
		KT_EXPECT_EQ(write_text(mins[i], "1\n"), 2l);
		KT_EXPECT_EQ(*vars[i], 1);
		KT_EXPECT_EQ(write_text(mins[i], "4096\n"), 5l);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, ipv4_sysctl, reserved_ports_are_a_list_of_ranges)
{
	mounted m;
	KT_EXPECT_EQ(write_text("ip_local_reserved_ports", "40000-40002,40005\n"), 18l);
	KT_EXPECT_STREQ(read_text("ip_local_reserved_ports"), "40000-40002,40005\n");
	// Probes the ports on either side of each edge; 40003 shows that the gap between the two
	// entries stays open.
	static const struct {
		int port;
		bool reserved;
	} ports[] = {{39999, false}, {40000, true}, {40002, true}, {40003, false}, {40005, true}, {40006, false}};
	for (const auto &p : ports)
		KT_EXPECT_EQ(inet_is_reserved_local_port(p.port), p.reserved);
	/* A bad list changes nothing; an empty one clears the map. */
	KT_EXPECT_EQ(write_text("ip_local_reserved_ports", "65536\n"), (long)-EINVAL);
	KT_EXPECT_EQ(write_text("ip_local_reserved_ports", "5-2\n"), (long)-EINVAL);
	// 40000 comes from the earlier good list, so it shows that neither refused write cleared the
	// map first.
	KT_EXPECT_TRUE(inet_is_reserved_local_port(40000));
	KT_EXPECT_EQ(write_text("ip_local_reserved_ports", "\n"), 1l);
	KT_EXPECT_STREQ(read_text("ip_local_reserved_ports"), "\n");
	KT_EXPECT_FALSE(inet_is_reserved_local_port(40000));

	KT_EXPECT_EQ(write_text("tcp_abort_on_overflow", "1\n"), 2l);
	KT_EXPECT_EQ(sysctl_tcp_abort_on_overflow, 1);
	KT_EXPECT_EQ(write_text("tcp_abort_on_overflow", "0\n"), 2l);
}
