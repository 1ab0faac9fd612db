/*
 * Station requests that decide before any command goes out: the generic
 * and security IEs kept for association (one WPS buffer, however many WPS
 * elements come), keys refused for their slot or length, the driver's
 * version text, host-sleep cancel when none is configured, and the
 * packet-filter bits of the multicast modes.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/drivers/net/wireless/mwifiex/cfg_rig.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

KTEST(mwifiex_sta_ioctl, generic_ies_keep_wps_and_the_rest_in_order)
{
	mwcfgt::rig rig;
	mwifiex_private *priv = rig.priv[0];
	static mwcfgt::ies wps, other, wps2;
	wps.n = 0;
	wps.vendor(WLAN_OUI_MICROSOFT, WLAN_OUI_TYPE_MICROSOFT_WPS, 10);
	other.n = 0;
	other.fill(WLAN_EID_EXT_CAPABILITY, 8);

	KT_EXPECT_EQ(mwifiex_set_gen_ie(priv, wps.b, wps.n), 0);
	KT_EXPECT_EQ(mwifiex_set_gen_ie(priv, other.b, other.n), 0);
	KT_EXPECT_TRUE(priv->wps_session);
	KT_ASSERT_NOT_NULL(priv->wps_ie);
	KT_EXPECT_EQ(priv->wps_ie_len, wps.n);
	KT_EXPECT_EQ(priv->gen_ie_buf_len, wps.n + other.n);
	KT_EXPECT_MEMEQ(priv->gen_ie_buf, wps.b, wps.n);
	KT_EXPECT_MEMEQ(priv->gen_ie_buf + wps.n, other.b, other.n);

	/* A second WPS element replaces the first in the same buffer. */
	u8 *first = priv->wps_ie;
	wps2.n = 0;
	wps2.vendor(WLAN_OUI_MICROSOFT, WLAN_OUI_TYPE_MICROSOFT_WPS, 20, 0x22);
	KT_EXPECT_EQ(mwifiex_set_gen_ie(priv, wps2.b, wps2.n), 0);
	KT_EXPECT_TRUE(priv->wps_ie == first);
	KT_EXPECT_EQ(priv->wps_ie_len, wps2.n);
	KT_EXPECT_MEMEQ(priv->wps_ie, wps2.b, wps2.n);

	/* An empty request clears the buffer and ends the exchange. */
	KT_EXPECT_EQ(mwifiex_set_gen_ie(priv, nullptr, 0), 0);
	KT_EXPECT_EQ(priv->gen_ie_buf_len, 0);
	KT_EXPECT_FALSE(priv->wps_session);
}

KTEST(mwifiex_sta_ioctl, security_ies_set_their_mode)
{
	mwcfgt::rig rig;
	mwifiex_private *priv = rig.priv[0];
	static mwcfgt::ies rsn, wpa, wapi, big;
	rsn.n = 0;
	rsn.fill(WLAN_EID_RSN, 20);
	KT_EXPECT_EQ(mwifiex_set_gen_ie(priv, rsn.b, rsn.n), 0);
	KT_EXPECT_TRUE(priv->sec_info.wpa2_enabled);
	KT_EXPECT_FALSE(priv->sec_info.wpa_enabled);
	KT_EXPECT_EQ(priv->wpa_ie_len, 22);
	KT_EXPECT_MEMEQ(priv->wpa_ie, rsn.b, 22);

	wpa.n = 0;
	wpa.vendor(WLAN_OUI_MICROSOFT, WLAN_OUI_TYPE_MICROSOFT_WPA, 18);
	KT_EXPECT_EQ(mwifiex_set_gen_ie(priv, wpa.b, wpa.n), 0);
	KT_EXPECT_TRUE(priv->sec_info.wpa_enabled);
	KT_EXPECT_EQ(priv->wpa_ie_len, 24);

	/* The request is kept whole, with what follows its first element. */
	wapi.n = 0;
	wapi.fill(WLAN_EID_BSS_AC_ACCESS_DELAY_WAPI, 12).fill(WLAN_EID_EXT_CAPABILITY, 8);
	KT_EXPECT_EQ(mwifiex_set_gen_ie(priv, wapi.b, wapi.n), 0);
	KT_EXPECT_TRUE(priv->sec_info.wapi_enabled);
	KT_EXPECT_EQ(priv->wapi_ie_len, 24);
	KT_EXPECT_MEMEQ(priv->wapi_ie, wapi.b, 24);
	rsn.fill(WLAN_EID_EXT_CAPABILITY, 8);
	KT_EXPECT_EQ(mwifiex_set_gen_ie(priv, rsn.b, rsn.n), 0);
	KT_EXPECT_EQ(priv->wpa_ie_len, 32);

	big.n = 0;
	big.fill(WLAN_EID_RSN, 255);
	KT_EXPECT_EQ(mwifiex_set_gen_ie(priv, big.b, 257), -EFAULT);
	KT_EXPECT_EQ(priv->wpa_ie_len, 32);
	/* 256 bytes fit the buffer but not the 8-bit length: kept as 255, which association refuses. */
	KT_EXPECT_EQ(mwifiex_set_gen_ie(priv, big.b, 256), 0);
	KT_EXPECT_EQ(priv->wpa_ie_len, 255);
}

KTEST(mwifiex_sta_ioctl, keys_refused_before_any_command)
{
	mwcfgt::rig rig;
	mwifiex_private *priv = rig.priv[0];
	u64 mark = ring_mark();
	/* Selecting an empty WEP slot. */
	KT_EXPECT_EQ(mwifiex_set_encode(priv, nullptr, nullptr, 0, 2, nullptr, 0), -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "key not set, so cannot enable it\n"));
	KT_EXPECT_FALSE(priv->sec_info.wep_enabled);

	/* A 33-byte key. */
	static u8 key[40];
	memset(key, 0x33, sizeof(key));
	mark = ring_mark();
	KT_EXPECT_EQ(mwifiex_set_encode(priv, nullptr, key, 33, 0, nullptr, 0), -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "key length too long\n"));
}

KTEST(mwifiex_sta_ioctl, driver_version_names_the_firmware_release)
{
	mwcfgt::rig rig;
	rig.adapter->fw_release_number = 11 | 42 << 8 | 16 << 16 | 5u << 24;
	char text[64];
	KT_EXPECT_EQ(mwifiex_drv_get_driver_version(rig.adapter, text, sizeof(text)), 0);
	KT_EXPECT_STREQ(text, "mwifiex 1.0 (16.42.11.p5) ");
	char small[12];
	mwifiex_drv_get_driver_version(rig.adapter, small, sizeof(small));
	KT_EXPECT_STREQ(small, "mwifiex 1.0");
}

KTEST(mwifiex_sta_ioctl, host_sleep_cancel_without_configuration_sends_nothing)
{
	mwcfgt::rig rig;
	rig.adapter->surprise_removed = false; /* a command would now reach the queue */
	KT_EXPECT_EQ(mwifiex_cancel_hs(rig.priv[0], MWIFIEX_SYNC_CMD), 0);
	rig.adapter->pps_uapsd_mode = 1;
	KT_EXPECT_EQ(mwifiex_cancel_hs(rig.priv[0], MWIFIEX_SYNC_CMD), -1);
}

/* Bus-driver modules call these around suspend and resume. */
KTEST(mwifiex_sta_ioctl, host_sleep_calls_are_exported)
{
	static const offered_symbol calls[] = { OFFERED(mwifiex_enable_hs), OFFERED(mwifiex_cancel_hs),
						OFFERED(mwifiex_disable_auto_ds) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/*
 * The filter bits each mode leaves, and whether a command goes out: on
 * this rig every send is refused, so a result of -1 shows one was tried.
 */
KTEST(mwifiex_sta_ioctl, multicast_modes_set_the_filter_bits)
{
	mwcfgt::rig rig;
	mwifiex_private *priv = rig.priv[0];
	constexpr u16 WEP = HostCmd_ACT_MAC_WEP_ENABLE, PROMISC = HostCmd_ACT_MAC_PROMISCUOUS_ENABLE,
		      ALLMULTI = HostCmd_ACT_MAC_ALL_MULTICAST_ENABLE;
	static const struct {
		u16 before;
		u32 mode, addrs;
		u16 after;
		int ret;
	} cases[] = {
		{WEP, MWIFIEX_PROMISC_MODE, 0, WEP | PROMISC, -1},
		{PROMISC | ALLMULTI, MWIFIEX_PROMISC_MODE, 0, PROMISC, -1},
		{PROMISC, MWIFIEX_PROMISC_MODE, 0, PROMISC, 0},
		{PROMISC | WEP, MWIFIEX_ALL_MULTI_MODE, 0, ALLMULTI | WEP, -1},
		{ALLMULTI, MWIFIEX_ALL_MULTI_MODE, 0, ALLMULTI, 0},
		{PROMISC | ALLMULTI, MWIFIEX_MULTICAST_MODE, 0, 0, -1},
		{0, MWIFIEX_MULTICAST_MODE, 0, 0, 0},
		{0, MWIFIEX_MULTICAST_MODE, 2, 0, -1}, /* the list alone */
	};
	static mwifiex_multicast_list list;
	for (const auto &c : cases) {
		priv->curr_pkt_filter = c.before;
		memset(&list, 0, sizeof(list));
		list.mode = c.mode;
		list.num_multicast_addr = c.addrs;
		KT_EXPECT_EQ(mwifiex_request_set_multicast_list(priv, &list), c.ret);
		KT_EXPECT_EQ(priv->curr_pkt_filter, c.after);
	}

	/* More addresses than the list holds: all multicast, and no list. */
	kt_irqs_on on; /* the address list takes its bottom-half lock */
	mwcfgt::iface i(priv, nullptr, VO80211_IFTYPE_STATION);
	u8 addr[ETH_ALEN] = {0x01, 0x00, 0x5e, 0, 0, 0};
	for (int n = 0; n < 33; n++) {
		addr[5] = u8(n);
		KT_ASSERT_EQ(dev_mc_add(i.dev, addr), 0);
	}
	KT_EXPECT_EQ(mwifiex_copy_mcast_addr(&list, i.dev), MWIFIEX_MAX_MULTICAST_LIST_SIZE);
	KT_EXPECT_EQ(list.mac_list[31][5], 31);
	priv->curr_pkt_filter = 0;
	mwifiex_netdev_ops.ndo_set_rx_mode(i.dev);
	KT_EXPECT_EQ(priv->curr_pkt_filter, ALLMULTI);
	dev_mc_flush(i.dev);
}
