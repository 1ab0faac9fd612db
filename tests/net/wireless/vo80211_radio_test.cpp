/*
 * vo80211 on the tests' radios: a scan a client triggers is announced
 * to the scan group when it starts and ends and fills the BSS table with
 * the medium's networks, the dump shows them, a connect to one
 * of them marks it associated in the dump, and disconnect ends it.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/net/wireless/nlb_fixture.h"
#include "tests/net/wireless/radio_rig.h"
#include "net/wireless/vo80211.h"

namespace {

struct seen {
	int n;
	u32 status[4];
	u32 freq[4];
};

void keep(nlmsg_header *m, void *ctx)
{
	auto *s = (seen *)ctx;
	if (s->n >= 4)
		return;
	const nlattr *bss = wlnlt::client::msg_attr(m, VO80211_ATTR_BSS);
	const nlattr *st = wlnlt::nested(bss, VO80211_BSS_STATUS);
	s->status[s->n] = st ? nla_get_u32(st) + 1 : 0;
	const nlattr *f = wlnlt::nested(bss, VO80211_BSS_FREQUENCY);
	s->freq[s->n] = f ? nla_get_u32(f) : 0;
	s->n++;
}

long dump(wlnlt::client &c, int ifindex, seen *s)
{
	*s = {};
	c.on_message = keep;
	c.ctx = s;
	wlnlt::req r(c.family, VO80211_CMD_GET_SCAN, NLM_F_REQUEST | NLM_F_DUMP);
	r.u32_(VO80211_ATTR_INTERFACE_INDEX, (u32)ifindex);
	long err = c.call(r);
	c.on_message = nullptr;
	return err;
}

} // namespace

KTEST(vo80211_radio, a_triggered_scan_fills_the_table_and_a_connect_marks_its_bss)
{
	wlmt::air a;
	KT_ASSERT_NOT_NULL(a.m);
	static const u8 b1[6] = { 2, 0x51, 0, 0, 0, 1 }, b2[6] = { 2, 0x51, 0, 0, 0, 2 };
	KT_ASSERT_NOT_NULL(wlradio::add_source(a.m, b1, 2412, "net-1", -4000));
	KT_ASSERT_NOT_NULL(wlradio::add_source(a.m, b2, 2437, "net-2", -4500));
	wlradio::radio *sta = a.radio();
	KT_ASSERT_NOT_NULL(sta);
	wlnlt::client c;
	int ifindex = sta->ndev->ifindex;

	/* A listener of the scan group hears the scan start and end. */
	wlnlt::client listener;
	KT_ASSERT_EQ(nlt::nl_setopt(listener.fd, NETLINK_ADD_MEMBERSHIP, (int)vo80211_scan_mcgrp.id), 0l);
	wlnlt::req trig(c.family, VO80211_CMD_TRIGGER_SCAN);
	trig.u32_(VO80211_ATTR_INTERFACE_INDEX, (u32)ifindex);
	KT_ASSERT_EQ(c.call(trig), 0l);
	KT_ASSERT_TRUE(a.quiet());
	u8 cmds[4] = {};
	int n_events = 0;
	for (long got; n_events < 4 && (got = nlt::nl_recv(listener.fd, wlnlt::reply_buf, sizeof(wlnlt::reply_buf))) > 0;)
		cmds[n_events++] = ((genlmsghdr *)nlmsg_data((nlmsg_header *)wlnlt::reply_buf))->cmd;
	KT_ASSERT_EQ(n_events, 2);
	KT_EXPECT_EQ(cmds[0], VO80211_CMD_TRIGGER_SCAN);
	KT_EXPECT_EQ(cmds[1], VO80211_CMD_NEW_SCAN_RESULTS);
	KT_EXPECT_NULL(wlmt::rdev_of(sta)->scan_req);
	seen s;
	KT_ASSERT_EQ(dump(c, ifindex, &s), 0l);
	KT_ASSERT_EQ(s.n, 2);
	KT_EXPECT_EQ(s.freq[0] + s.freq[1], 2412u + 2437u);
	KT_EXPECT_EQ(s.status[0] + s.status[1], 0u);

	wlnlt::req conn(c.family, VO80211_CMD_CONNECT);
	conn.u32_(VO80211_ATTR_INTERFACE_INDEX, (u32)ifindex).put(VO80211_ATTR_SSID, "net-2", 5);
	KT_ASSERT_EQ(c.call(conn), 0l);
	KT_ASSERT_TRUE(a.quiet());
	KT_ASSERT_EQ(dump(c, ifindex, &s), 0l);
	KT_ASSERT_EQ(s.n, 2);
	int at = s.freq[0] == 2437 ? 0 : 1;
	KT_EXPECT_EQ(s.status[at], VO80211_BSS_STATUS_ASSOCIATED + 1u);
	KT_EXPECT_EQ(s.status[1 - at], 0u);

	wlnlt::req dis(c.family, VO80211_CMD_DISCONNECT);
	dis.u32_(VO80211_ATTR_INTERFACE_INDEX, (u32)ifindex);
	KT_EXPECT_EQ(c.call(dis), 0l);
	KT_ASSERT_TRUE(a.quiet());
	KT_ASSERT_EQ(dump(c, ifindex, &s), 0l);
	KT_EXPECT_EQ(s.status[0] + s.status[1], 0u);
}
