/* The address parsers' exact results and the network warnings' rate limit. */
#include <qarno/byteorder.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/net_utils.h>
#include <qarno/string.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"

KTEST(net_utils, ipv4_texts_parse_to_their_bytes_or_fail_untouched)
{
	struct {
		const char *text;
		int srclen, delim;
		int ok;
		u8 bytes[4];
		int end; /* where parsing stopped */
	} cases[] = {
		{ "10.0.0.1", -1, -1, 1, { 10, 0, 0, 1 }, 8 },
		{ "1.2.3.4:80", -1, -1, 1, { 1, 2, 3, 4 }, 7 },
		{ "192.168.1.10,x", -1, ',', 1, { 192, 168, 1, 10 }, 12 },
		{ "9.8.7.6 rest", -1, -1, 1, { 9, 8, 7, 6 }, 7 },
		{ "9.8.7.6 rest", -1, ',', 0, {}, 7 },
		{ "1.2.3.45", 7, -1, 1, { 1, 2, 3, 4 }, 7 },
		{ "10.0.0.256", -1, -1, 0, {}, 9 },
		{ "10..0.1", -1, -1, 0, {}, 3 },
		{ "10.0.0", -1, -1, 0, {}, 6 },
		{ "10.0.0.1.5", -1, -1, 0, {}, 8 },
		{ "10.0.a.1", -1, -1, 0, {}, 5 },
	};
	for (auto &c : cases) {
		u8 dst[4] = { 0xee, 0xee, 0xee, 0xee };
		const char *end = nullptr;
		KT_EXPECT_EQ(in4_pton(c.text, c.srclen, dst, c.delim, &end), c.ok);
		static const u8 untouched[4] = { 0xee, 0xee, 0xee, 0xee };
		KT_EXPECT_MEMEQ(dst, c.ok ? c.bytes : untouched, 4);
		KT_EXPECT_EQ(end - c.text, c.end);
	}
	KT_EXPECT_EQ(in_aton("192.168.1.10"), htonl(0xc0a8010a));
	KT_EXPECT_EQ(in_aton("10.1"), htonl(0x0a010000));
}

KTEST(net_utils, ipv6_texts_fill_sixteen_bytes_around_the_compression_point)
{
	struct {
		const char *text;
		int ok;
		u8 bytes[16];
	} cases[] = {
		{ "::1", 1, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 } },
		{ "fe80::1:2", 1, { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2 } },
		{ "::ffff:10.0.0.1", 1, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1 } },
		{ "1:2:3:4:5:6:7:8", 1, { 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8 } },
		{ "2001:db8::", 1, { 0x20, 0x01, 0x0d, 0xb8 } },
		{ "::", 1, {} },
		{ "1:2:3:4:5:6:1.2.3.4", 1, { 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4 } },
		{ "1::2::3", 0, {} },
		{ "12345::", 0, {} },
		{ "00001::", 0, {} },
		{ "1:2:3:4:5:6:7", 0, {} },
		{ "1:2:3:4:5:6:7:8:9", 0, {} },
		{ ":1::", 0, {} },
		{ "g::", 0, {} },
	};
	for (auto &c : cases) {
		u8 dst[16];
		memset(dst, 0xee, sizeof(dst));
		const char *end;
		int ok = in6_pton(c.text, -1, dst, -1, &end);
		KT_EXPECT_EQ(ok, c.ok);
		if (ok) {
			KT_EXPECT_MEMEQ(dst, c.bytes, 16);
			KT_EXPECT_EQ(end - c.text, (long)strlen(c.text));
		} else {
			KT_EXPECT_EQ(dst[0] & dst[15], 0xee);
		}
	}
}

KTEST(net_utils, mac_texts_need_six_hex_pairs_between_colons)
{
	struct {
		const char *text;
		int ok;
	} cases[] = {
		{ "00:1a:2B:3c:4D:5e", 1 }, { "00:1a:2b:3c:4d:5g", 0 }, { "00-1a-2b-3c-4d-5e", 0 },
		{ "00:1a:2b:3c:4d", 0 },    { "00:1a:2b:3c:4d:5e:ff", 1 },
	};
	for (auto &c : cases) {
		u8 mac[6] = { 1, 1, 1, 1, 1, 1 };
		KT_EXPECT_EQ(mac_pton(c.text, mac), c.ok);
		static const u8 want[6] = { 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e }, untouched[6] = { 1, 1, 1, 1, 1, 1 };
		KT_EXPECT_MEMEQ(mac, c.ok ? want : untouched, 6);
	}
	/* Modules limit their warnings and parse addresses with these. */
	static const offered_symbol calls[] = {
		OFFERED(net_ratelimit),
		OFFERED(in_aton),
		OFFERED(in4_pton),
		OFFERED(in6_pton),
		OFFERED(mac_pton),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(net_utils, ten_network_messages_pass_in_five_seconds_then_the_suppressed_are_counted)
{
	unsigned long saved = jiffies;
	jiffies = jiffies + 1000 * HZ;
	net_ratelimit_state.begin = 0;
	int passed = 0;
	for (int i = 0; i < 25; i++)
		passed += net_ratelimit() != 0;
	KT_EXPECT_EQ(passed, 10);
	jiffies = jiffies + 5 * HZ; /* the interval has not run out until a tick later */
	KT_EXPECT_EQ(net_ratelimit(), 0);
	jiffies = jiffies + 1;
	size_t mark = log_mark();
	KT_EXPECT_NE(net_ratelimit(), 0);
	KT_EXPECT_TRUE(logged_since(mark, "net_ratelimit: 16 callbacks suppressed\n"));
	jiffies = saved;
}
