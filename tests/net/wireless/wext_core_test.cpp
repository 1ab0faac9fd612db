/*
 * Wireless extensions through the socket ioctl path: permissions, the
 * lengths each request's descriptor allows, the data handed to and back
 * from handlers, the commit step, private requests, spying, the events
 * on routing netlink and /proc/net/wireless.
 */
#include <net/rtnetlink.h>
#include <qarno/capability.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/net/wireless/wext_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace wextt;

KTEST(wext_core, sets_and_the_key_gets_are_for_administrators)
{
	wdev d;
	KT_ASSERT_NOT_NULL(d.dev);
	const struct {
		unsigned cmd;
		int ret;
	} cases[] = {
		{ SIOCGIWFREQ, 0 },	     { SIOCGIWMODE, 0 },	{ SIOCSIWFREQ, -EPERM },
		{ SIOCGIWENCODE, -EPERM },   { SIOCGIWENCODEEXT, -EPERM }, { SIOCSIWCOMMIT, -EPERM },
		{ SIOCIWFIRSTPRIV, -EPERM }, { SIOCIWFIRSTPRIV + 1, 0 },
	};
	callert::without_caps nocap(CAP_NET_ADMIN);
	u8 buf[64];
	for (auto &c : cases) {
		drv.calls = 0;
		wext_request r = d.point(buf, sizeof(buf));
		KT_EXPECT_EQ(req(c.cmd, &r), c.ret);
		KT_EXPECT_EQ(drv.calls, c.ret ? 0 : 1);
	}
}

KTEST(wext_core, requests_reach_the_table_the_driver_or_nothing)
{
	kt_irqs_on irqs;
	wdev d;
	KT_ASSERT_NOT_NULL(d.dev);
	wext_request r = d.named();
	KT_EXPECT_EQ(req(SIOCGIWMODE, &r), 0);
	KT_EXPECT_EQ(drv.cmd, SIOCGIWMODE);
	/* A value request's area goes to the handler as it came, and back to the caller. */
	r = d.named();
	r.u.mode = IW_MODE_MONITOR;
	KT_EXPECT_EQ(req(SIOCSIWMODE, &r), 0);
	KT_EXPECT_EQ(drv.seen.mode, (u32)IW_MODE_MONITOR);
	KT_EXPECT_FALSE(drv.had_extra);

	/* A number without a handler, or past the table, is the driver's. */
	const unsigned to_driver[] = { UNHANDLED, 0x8B37, 0x8BDF, 0x8BE5 };
	for (unsigned cmd : to_driver) {
		drv.driver_ioctls = 0;
		r = d.named();
		KT_EXPECT_EQ(req(cmd, &r), 77);
		KT_EXPECT_EQ(drv.driver_ioctls, 1);
	}
	r = d.named();
	strlcpy(r.ifr_name, "nosuch0", sizeof(r.ifr_name));
	KT_EXPECT_EQ(req(SIOCGIWNAME, &r), -ENODEV);

	/* A device without handlers or an ioctl of its own answers nothing. */
	{
		wdev plain(false);
		KT_ASSERT_NOT_NULL(plain.dev);
		r = plain.named();
		KT_EXPECT_EQ(req(SIOCGIWNAME, &r), -EOPNOTSUPP);
		KT_EXPECT_EQ(req(SIOCGIWSTATS, &r), -EOPNOTSUPP);
	}

	/* A device gone from the bus answers no handler. */
	clear_bit(__LINK_STATE_PRESENT, &d.dev->state);
	r = d.named();
	KT_EXPECT_EQ(req(SIOCGIWMODE, &r), -ENODEV);
	set_bit(__LINK_STATE_PRESENT, &d.dev->state);
}

KTEST(wext_core, in_progress_runs_the_commit_step_of_a_running_device)
{
	wdev d;
	KT_ASSERT_NOT_NULL(d.dev);
	drv.result = -EINPROGRESS;
	drv.commit_result = 5;
	wext_request r = d.named();
	KT_EXPECT_EQ(req(SIOCSIWRATE, &r), 0);
	KT_EXPECT_EQ(drv.commits, 0);
	rtnl_lock();
	KT_ASSERT_EQ(dev_open(d.dev), 0);
	rtnl_unlock();
	r = d.named();
	KT_EXPECT_EQ(req(SIOCSIWRATE, &r), 5);
	KT_EXPECT_EQ(drv.commits, 1);
	u8 buf[8] = {};
	r = d.point(buf, 3);
	KT_EXPECT_EQ(req(SIOCSIWGENIE, &r), 5);
	KT_EXPECT_EQ(drv.commits, 2);
}

KTEST(wext_core, pointer_sets_are_held_to_their_descriptor)
{
	wdev d;
	KT_ASSERT_NOT_NULL(d.dev);
	static u8 buf[2048];
	const struct {
		unsigned cmd;
		u16 length;
		bool null;
		int ret;
	} cases[] = {
		{ SIOCSIWESSID, 32, false, 0 },	      { SIOCSIWESSID, 34, false, -EFAULT },
		{ SIOCSIWMLME, 20, false, 0 },	      { SIOCSIWMLME, 19, false, -EINVAL },
		{ SIOCSIWMLME, 21, false, -E2BIG },    { SIOCSIWPMKSA, 36, false, 0 },
		{ SIOCSIWPMKSA, 35, false, -EINVAL },   { SIOCSIWTHRSPY, 0, false, -EINVAL },
		{ SIOCSIWSPY, 9, false, -E2BIG },	      { SIOCSIWSCAN, 316, false, 0 },
		{ SIOCSIWSCAN, 317, false, -E2BIG },    { SIOCSIWGENIE, 1024, false, 0 },
		{ SIOCSIWGENIE, 1025, false, -E2BIG },  { SIOCSIWENCODE, 65, false, -E2BIG },
		{ SIOCSIWENCODEEXT, 39, false, -EINVAL }, { SIOCSIWENCODEEXT, 105, false, -E2BIG },
		{ SIOCSIWGENIE, 4, true, -EFAULT },     { SIOCSIWGENIE, 0, true, 0 },
	};
	for (auto &c : cases) {
		drv.calls = 0;
		memset(buf, 0x11, sizeof(buf));
		wext_request r = d.point(c.null ? nullptr : buf, c.length);
		KT_EXPECT_EQ(req(c.cmd, &r), c.ret);
		KT_EXPECT_EQ(drv.calls, c.ret ? 0 : 1);
		if (c.ret && req(c.cmd, &r) != c.ret)
			printk("case %#x %u\n", c.cmd, c.length);
	}
	/* The handler gets exactly the bytes given, the rest of its buffer zero. */
	memset(buf, 0, sizeof(buf));
	memcpy(buf, "\x01\x02\x03", 3);
	wext_request r = d.point(buf, 3);
	KT_EXPECT_EQ(req(SIOCSIWGENIE, &r), 0);
	KT_EXPECT_MEMEQ(drv.extra, "\x01\x02\x03\x00\x00", 5);
	KT_EXPECT_EQ(drv.seen.data.length, 3u);
}

KTEST(wext_core, extended_key_shorter_than_its_announced_key_is_refused)
{
	wdev d;
	KT_ASSERT_NOT_NULL(d.dev);
	static u8 buf[104];
	memset(buf, 0, sizeof(buf));
	auto *ee = reinterpret_cast<wext_encode_ext *>(buf);
	ee->key_len = 16;
	wext_request r = d.point(buf, 40);
	KT_EXPECT_EQ(req(SIOCSIWENCODEEXT, &r), -EFAULT);
	KT_EXPECT_EQ(drv.calls, 0);
	r = d.point(buf, 56);
	KT_EXPECT_EQ(req(SIOCSIWENCODEEXT, &r), 0);
	ee->key_len = 65;
	r = d.point(buf, 104);
	KT_EXPECT_EQ(req(SIOCSIWENCODEEXT, &r), -EFAULT);
}

KTEST(wext_core, essid_lengths_that_count_the_nul_are_served_one_shorter)
{
	wdev d;
	KT_ASSERT_NOT_NULL(d.dev);
	u8 buf[40];
	/* A set whose last byte is NUL, or of 33 bytes. */
	memcpy(buf, "hello\0", 6);
	wext_request r = d.point(buf, 6, 1);
	KT_EXPECT_EQ(req(SIOCSIWESSID, &r), 0);
	KT_EXPECT_EQ(drv.seen.essid.length, 5u);
	memset(buf, 'a', 33);
	r = d.point(buf, 33, 1);
	KT_EXPECT_EQ(req(SIOCSIWESSID, &r), 0);
	KT_EXPECT_EQ(drv.seen.essid.length, 32u);
	r = d.point(buf, 5, 1);
	KT_EXPECT_EQ(req(SIOCSIWESSID, &r), 0);
	KT_EXPECT_EQ(drv.seen.essid.length, 5u);

	/* A get with a 33-token buffer: 32 for the handler, one more back. */
	drv.fill_len = 5;
	memcpy(drv.fill, "hello", 5);
	memset(buf, 0xee, sizeof(buf));
	r = d.point(buf, 33);
	KT_EXPECT_EQ(req(SIOCGIWESSID, &r), 0);
	KT_EXPECT_EQ(drv.seen.essid.length, 32u);
	KT_EXPECT_EQ(r.u.essid.length, 6u);
	KT_EXPECT_MEMEQ(buf, "hello\0\xee", 7);
}

KTEST(wext_core, gets_copy_back_what_fits_the_callers_buffer_or_nothing)
{
	wdev d;
	KT_ASSERT_NOT_NULL(d.dev);
	static u8 buf[4100];
	drv.fill_len = 20;
	memset(drv.fill, 0x77, sizeof(drv.fill));
	memset(buf, 0, sizeof(buf));
	wext_request r = d.point(buf, 10);
	KT_EXPECT_EQ(req(SIOCGIWGENIE, &r), -E2BIG);
	KT_EXPECT_EQ(drv.seen.data.length, (u16)IW_GENERIC_IE_MAX);
	KT_EXPECT_EQ(buf[0], 0);
	r = d.point(buf, 20);
	KT_EXPECT_EQ(req(SIOCGIWGENIE, &r), 0);
	KT_EXPECT_EQ(r.u.data.length, 20u);
	KT_EXPECT_EQ(buf[19], 0x77);
	KT_EXPECT_EQ(buf[20], 0);
	r = d.point(nullptr, 20);
	KT_EXPECT_EQ(req(SIOCGIWGENIE, &r), -EFAULT);

	/* No-max: the buffer is the caller's size, so a long get is served. */
	drv.fill_len = 600;
	memset(buf, 0, sizeof(buf));
	r = d.point(buf, 4100);
	KT_EXPECT_EQ(req(SIOCGIWSCAN, &r), 0);
	KT_EXPECT_EQ(drv.seen.data.length, 4100u);
	KT_EXPECT_EQ(buf[599], 0x77);
	KT_EXPECT_EQ(buf[600], 0);
}

/* A short caller is refused and its request comes back untouched: only a get that succeeds is copied back. */
KTEST(wext_core, private_descriptions_refuse_a_short_caller)
{
	kt_irqs_on irqs;
	wdev d;
	KT_ASSERT_NOT_NULL(d.dev);
	static wext_priv_arg got[8];
	memset(got, 0, sizeof(got));
	wext_request r = d.point(got, 2);
	KT_EXPECT_EQ(req(SIOCGIWPRIV, &r), -E2BIG);
	KT_EXPECT_EQ(r.u.data.length, 2u);
	KT_EXPECT_EQ(got[0].cmd, 0u);
	r = d.point(got, 4);
	KT_EXPECT_EQ(req(SIOCGIWPRIV, &r), 0);
	KT_EXPECT_EQ(r.u.data.length, 4u);
	KT_EXPECT_MEMEQ(got, priv_args, sizeof(priv_args));
	/* Without descriptions: nothing to tell. */
	wdev plain(false);
	KT_ASSERT_NOT_NULL(plain.dev);
	r = plain.point(got, 8);
	KT_EXPECT_EQ(req(SIOCGIWPRIV, &r), -EOPNOTSUPP);
}

KTEST(wext_core, private_requests_move_what_their_description_says)
{
	wdev d;
	KT_ASSERT_NOT_NULL(d.dev);
	u8 buf[64];
	/* Fixed and small: the data stays in the request. */
	wext_request r = d.named();
	KT_EXPECT_EQ(req(0x8BE0, &r), 0);
	KT_EXPECT_TRUE(drv.had_extra);
	KT_EXPECT_EQ(drv.seen.param.value, 0x5a5a5a5a);
	/* Fixed and large: 20 bytes back whatever the length says. */
	drv.fill_len = 20;
	memset(drv.fill, 0x42, 20);
	memset(buf, 0, sizeof(buf));
	r = d.point(buf, 1);
	KT_EXPECT_EQ(req(0x8BE1, &r), 0);
	KT_EXPECT_EQ(buf[19], 0x42);
	KT_EXPECT_EQ(buf[20], 0);
	/* Variable: a set up to its count, a get of what the handler filled. */
	r = d.point(buf, 9);
	KT_EXPECT_EQ(req(0x8BE2, &r), -E2BIG);
	memcpy(buf, "abcdefgh", 8);
	r = d.point(buf, 8);
	KT_EXPECT_EQ(req(0x8BE2, &r), 0);
	KT_EXPECT_MEMEQ(drv.extra, "abcdefgh", 8);
	drv.fill_len = 6;
	memset(buf, 0, sizeof(buf));
	r = d.point(buf, 6);
	KT_EXPECT_EQ(req(0x8BE3, &r), 0);
	KT_EXPECT_EQ(buf[5], 0x42);
	KT_EXPECT_EQ(buf[6], 0);
	r = d.point(nullptr, 6);
	KT_EXPECT_EQ(req(0x8BE3, &r), -EFAULT);
	/* No description: the value area is both. */
	r = d.named();
	KT_EXPECT_EQ(req(0x8BE4, &r), 0);
}

KTEST(wext_core, statistics_request_and_proc_file_show_the_drivers_record)
{
	kt_irqs_on irqs;
	wdev d;
	KT_ASSERT_NOT_NULL(d.dev);
	wdev plain(false);
	KT_ASSERT_NOT_NULL(plain.dev);
	drv.has_stats = true;
	drv.stats.status = 0x1234;
	drv.stats.qual = { 70, (u8)-30, (u8)-95, IW_QUAL_ALL_UPDATED | IW_QUAL_DBM };
	drv.stats.discard = { 1, 2, 3, 4, 5 };
	drv.stats.miss.beacon = 6;

	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0l);
	char text[512];
	char want[512];
	long n = proct::read_file("/proc/net/wireless", text, sizeof(text) - 1);
	KT_ASSERT_GT(n, 0l);
	text[n] = 0;
	snprintf(want, sizeof(want),
		 "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
		 " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
		 "%6s: 1234   70.  -30.  -95.       1      2      3      4      5        6\n",
		 d.dev->name);
	KT_EXPECT_STREQ(text, want);
	/* Read once, the news is gone; a device without a table is not listed. */
	n = proct::read_file("/proc/net/wireless", text, sizeof(text) - 1);
	text[n > 0 ? n : 0] = 0;
	KT_EXPECT_NOT_NULL(strstr(text, "1234   70   -30   -95 "));
	KT_EXPECT_NULL(strstr(text, plain.dev->name));
	drv.has_stats = false;
	n = proct::read_file("/proc/net/wireless", text, sizeof(text) - 1);
	text[n > 0 ? n : 0] = 0;
	snprintf(want, sizeof(want), "%6s: 0000    0     0     0        0      0      0      0      0        0\n",
		 d.dev->name);
	KT_EXPECT_NOT_NULL(strstr(text, want));

	/* The request: 32 bytes, and a reader with flags takes the news. */
	drv.has_stats = true;
	drv.stats.qual.updated = IW_QUAL_ALL_UPDATED;
	wext_stats got;
	wext_request r = d.point(&got, sizeof(got), 0);
	KT_EXPECT_EQ(req(SIOCGIWSTATS, &r), 0);
	KT_EXPECT_EQ(r.u.data.length, 32u);
	KT_EXPECT_MEMEQ(&got, &drv.stats, 32);
	KT_EXPECT_EQ(drv.stats.qual.updated, IW_QUAL_ALL_UPDATED);
	r = d.point(&got, sizeof(got), 1);
	KT_EXPECT_EQ(req(SIOCGIWSTATS, &r), 0);
	KT_EXPECT_EQ(drv.stats.qual.updated, 0);
	r = d.point(&got, 31, 0);
	KT_EXPECT_EQ(req(SIOCGIWSTATS, &r), -E2BIG);
}

namespace {

/* The wireless attribute of the next link message for dev, or null. */
const nlattr *next_event(rtnlt::socket &s, net_device *dev)
{
	while (const nlmsg_header *nlh = s.next()) {
		if (nlh->nlmsg_type != RTM_NEWLINK)
			continue;
		auto *ifi = static_cast<const ifinfomsg *>(nlmsg_data(nlh));
		if (ifi->ifi_index != dev->ifindex)
			continue;
		rtnlt::attrs<IFLA_WIRELESS> a(nlh, sizeof(ifinfomsg));
		if (!a[IFLA_WIRELESS])
			continue;
		KT_EXPECT_STREQ(static_cast<const char *>(nla_data(a[IFLA_IFNAME])), dev->name);
		KT_EXPECT_EQ(ifi->ifi_family, 0);
		KT_EXPECT_EQ(ifi->ifi_type, (u16)ARPHRD_ETHER);
		KT_EXPECT_EQ(ifi->ifi_change, 0u);
		KT_EXPECT_EQ(ifi->ifi_flags, dev_get_flags(dev));
		return a[IFLA_WIRELESS];
	}
	return nullptr;
}

} // namespace

KTEST(wext_core, events_carry_the_request_as_the_descriptor_shapes_it)
{
	wdev d;
	KT_ASSERT_NOT_NULL(d.dev);
	rtnlt::socket s(rtnlt::group_bit(RTNLGRP_LINK));
	while (s.next()) {
	}

	/* A set with the event flag: its value after the head. */
	wext_request r = d.named();
	r.u.freq = { 2437, 6, 0, 1 };
	KT_EXPECT_EQ(req(SIOCSIWFREQ, &r), 0);
	/* The ESSID with its bytes; the key without them. */
	u8 essid[4] = { 'n', 'e', 't', 0 };
	r = d.point(essid, 3, 1);
	KT_EXPECT_EQ(req(SIOCSIWESSID, &r), 0);
	u8 key[5] = { 1, 2, 3, 4, 5 };
	r = d.point(key, 5, 2);
	KT_EXPECT_EQ(req(SIOCSIWENCODE, &r), 0);
	/* A refused set announces nothing. */
	drv.result = -EIO;
	r = d.named();
	KT_EXPECT_EQ(req(SIOCSIWMODE, &r), -EIO);
	drv.result = 0;
	deliver();

	const nlattr *a = next_event(s, d.dev);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(nla_len(a), 12);
	KT_EXPECT_MEMEQ(nla_data(a), "\x0c\x00\x04\x8b\x85\x09\x00\x00\x06\x00\x00\x01", 12);
	a = next_event(s, d.dev);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(nla_len(a), 11);
	KT_EXPECT_MEMEQ(nla_data(a), "\x0b\x00\x1a\x8b\x03\x00\x01\x00net", 11);
	a = next_event(s, d.dev);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(nla_len(a), 8);
	KT_EXPECT_MEMEQ(nla_data(a), "\x08\x00\x2a\x8b\x05\x00\x02\x00", 8);
	KT_EXPECT_NULL(next_event(s, d.dev));

	/* Events the table does not allow are dropped with a message. */
	u64 mark = ring_mark();
	wext_req_data w;
	memset(&w, 0, sizeof(w));
	w.data.length = 300;
	static u8 big[300];
	wireless_send_event(d.dev, IWEVCUSTOM, &w, reinterpret_cast<char *>(big));
	wireless_send_event(d.dev, 0x8C0A, &w, nullptr);
	w.data.length = 256;
	wireless_send_event(d.dev, IWEVCUSTOM, &w, reinterpret_cast<char *>(big));
	w.data.length = 1;
	wireless_send_event(d.dev, IWEVQUAL, &w, nullptr);
	deliver();
	char msg[96];
	snprintf(msg, sizeof(msg), "%s: (WE) : Wireless Event (cmd=0x8C02) too big (300)\n", d.dev->name);
	KT_EXPECT_TRUE(ring_logged_since(mark, msg));
	snprintf(msg, sizeof(msg), "%s: (WE) : Invalid/Unknown Wireless Event (0x8C0A)\n", d.dev->name);
	KT_EXPECT_TRUE(ring_logged_since(mark, msg));
	a = next_event(s, d.dev);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(nla_len(a), 8 + 256);
	a = next_event(s, d.dev);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(nla_len(a), 8);
	KT_EXPECT_NULL(next_event(s, d.dev));
}

KTEST(wext_core, spying_keeps_qualities_and_announces_crossed_thresholds_once)
{
	wdev d;
	KT_ASSERT_NOT_NULL(d.dev);
	rtnlt::socket s(rtnlt::group_bit(RTNLGRP_LINK));
	static sockaddr addrs[2];
	memset(addrs, 0, sizeof(addrs));
	memcpy(addrs[0].sa_data, "\x02\x00\x00\x00\x00\x01", 6);
	memcpy(addrs[1].sa_data, "\x02\x00\x00\x00\x00\x02", 6);
	wext_request r = d.point(addrs, 2);
	KT_EXPECT_EQ(req(SIOCSIWSPY, &r), 0);
	KT_EXPECT_EQ(drv.spy.spy_number, 2);

	wext_spy_threshold thr;
	memset(&thr, 0, sizeof(thr));
	thr.low.level = 60;
	thr.high.level = 80;
	r = d.point(&thr, 1);
	KT_EXPECT_EQ(req(SIOCSIWTHRSPY, &r), 0);
	while (s.next()) {
	}

	const wext_quality good = { 50, 90, 0, IW_QUAL_ALL_UPDATED }, bad = { 10, 50, 0, IW_QUAL_ALL_UPDATED },
			   mid = { 30, 70, 0, IW_QUAL_ALL_UPDATED };
	wireless_spy_update(d.dev, (const u8 *)"\x02\x00\x00\x00\x00\x09", &bad);
	wireless_spy_update(d.dev, (const u8 *)"\x02\x00\x00\x00\x00\x02", &good);
	wireless_spy_update(d.dev, (const u8 *)"\x02\x00\x00\x00\x00\x02", &bad);
	wireless_spy_update(d.dev, (const u8 *)"\x02\x00\x00\x00\x00\x02", &mid);
	wireless_spy_update(d.dev, (const u8 *)"\x02\x00\x00\x00\x00\x02", &bad);
	wireless_spy_update(d.dev, (const u8 *)"\x02\x00\x00\x00\x00\x02", &good);
	deliver();
	/* Under once, above once: two events of the threshold record. */
	const nlattr *a = next_event(s, d.dev);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(nla_len(a), 8 + 28);
	const u8 *e = static_cast<const u8 *>(nla_data(a));
	KT_EXPECT_MEMEQ(e, "\x24\x00\x13\x8b\x01\x00\x00\x00\x01\x00\x02\x00\x00\x00\x00\x02", 16);
	KT_EXPECT_EQ(e[8 + 16 + 1], 50);
	KT_EXPECT_EQ(e[8 + 20 + 1], 60);
	KT_EXPECT_EQ(e[8 + 24 + 1], 80);
	a = next_event(s, d.dev);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(static_cast<const u8 *>(nla_data(a))[8 + 16 + 1], 90);
	KT_EXPECT_NULL(next_event(s, d.dev));

	/* The get: addresses with their family, then qualities; read once, the news is gone. */
	static u8 got[IW_MAX_SPY * 20];
	memset(got, 0, sizeof(got));
	r = d.point(got, IW_MAX_SPY);
	KT_EXPECT_EQ(req(SIOCGIWSPY, &r), 0);
	KT_EXPECT_EQ(r.u.data.length, 2u);
	KT_EXPECT_MEMEQ(got, "\x01\x00\x02\x00\x00\x00\x00\x01", 8);
	KT_EXPECT_MEMEQ(got + 32, "\x00\x00\x00\x00\x32\x5a\x00\x07", 8);
	KT_EXPECT_EQ(drv.spy.spy_stat[1].updated, 0);
	r = d.point(&thr, 1);
	memset(&thr, 0, sizeof(thr));
	KT_EXPECT_EQ(req(SIOCGIWTHRSPY, &r), 0);
	KT_EXPECT_EQ(thr.low.level, 60);
	KT_EXPECT_EQ(thr.high.level, 80);

	/* A driver module with a table of its own spies and announces through these. */
	static const offered_symbol calls[] = {
		OFFERED(wireless_send_event), OFFERED(iw_handler_set_spy),    OFFERED(iw_handler_get_spy),
		OFFERED(iw_handler_set_thrspy), OFFERED(iw_handler_get_thrspy), OFFERED(wireless_spy_update),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(wext_core, essid_set_of_an_old_caller_is_announced_not_dropped_as_too_big)
{
	wdev d;
	KT_ASSERT_NOT_NULL(d.dev);
	rtnlt::socket s(rtnlt::group_bit(RTNLGRP_LINK));
	while (s.next()) {
	}
	static u8 essid[33];
	memset(essid, 'a', 32);
	essid[32] = 0;
	u64 mark = ring_mark();
	wext_request r = d.point(essid, 33, 1);
	KT_EXPECT_EQ(req(SIOCSIWESSID, &r), 0);
	KT_EXPECT_EQ(r.u.essid.length, 33u);
	memcpy(essid, "hello\0", 6);
	r = d.point(essid, 6, 1);
	KT_EXPECT_EQ(req(SIOCSIWESSID, &r), 0);
	deliver();
	KT_EXPECT_FALSE(ring_logged_since(mark, "too big"));
	/* The events carry the SSID as the handler took it. */
	const nlattr *a = next_event(s, d.dev);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(nla_len(a), 8 + 32);
	a = next_event(s, d.dev);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(nla_len(a), 8 + 5);
	KT_EXPECT_MEMEQ(static_cast<const u8 *>(nla_data(a)) + 4, "\x05\x00\x01\x00hello", 9);
}

namespace {

int claims_2000(net_device *, wext_request_info *, wext_req_data *wrqu, char *)
{
	wrqu->data.length = 2000;
	return 0;
}

struct genie_only {
	iw_handler t[SIOCGIWGENIE - SIOCSIWCOMMIT + 1];
};
constexpr genie_only make_genie_only()
{
	genie_only g = {};
	g.t[SIOCGIWGENIE - SIOCSIWCOMMIT] = claims_2000;
	return g;
}
constexpr genie_only genie_handlers = make_genie_only();
constexpr iw_handler_def genie_def = { genie_handlers.t, SIOCGIWGENIE - SIOCSIWCOMMIT + 1, 0, 0, nullptr, nullptr,
				       nullptr };

} // namespace

KTEST(wext_core, get_length_beyond_the_kernel_buffer_copies_nothing)
{
	wdev d;
	KT_ASSERT_NOT_NULL(d.dev);
	d.dev->wireless_handlers = &genie_def;
	static u8 buf[4096];
	memset(buf, 0xcc, sizeof(buf));
	wext_request r = d.point(buf, 4096);
	KT_EXPECT_EQ(req(SIOCGIWGENIE, &r), -E2BIG);
	KT_EXPECT_EQ(buf[0], 0xcc);
	KT_EXPECT_EQ(buf[1500], 0xcc);
	d.dev->wireless_handlers = &handler_def;
}
