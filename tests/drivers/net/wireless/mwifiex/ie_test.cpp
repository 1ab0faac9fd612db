/*
 * Custom management IEs of an access point: the slots chosen for the
 * security tail and the WPS/P2P sets, their reuse and sharing between the
 * adapter's interfaces, and entries that never hold more than 256 bytes.
 * The interfaces here have the station role, so the list stays in the
 * records and nothing is sent.
 */
#include <qarno/ktest.h>
#include "tests/drivers/net/wireless/mwifiex/cfg_rig.h"

namespace {

beacon_data tail_of(const mwcfgt::ies &e)
{
	beacon_data b = {};
	b.tail = e.b;
	b.tail_len = size_t(e.n);
	return b;
}

} // namespace

KTEST(mwifiex_ie, a_security_tail_takes_one_slot_and_keeps_it)
{
	mwcfgt::rig rig;
	mwifiex_private *priv = rig.priv[0];
	static mwcfgt::ies e;
	e.n = 0;
	e.fill(WLAN_EID_RSN, 20);
	beacon_data b = tail_of(e);

	KT_ASSERT_EQ(mwifiex_set_mgmt_ies(priv, &b), 0);
	KT_EXPECT_EQ(priv->rsn_idx, 0);
	KT_EXPECT_EQ(priv->mgmt_ie[0].mgmt_subtype_mask.get(), 0x0122);
	KT_EXPECT_EQ(priv->mgmt_ie[0].ie_length.get(), 22);
	KT_EXPECT_MEMEQ(priv->mgmt_ie[0].ie_buffer, e.b, 22);
	/* No WPS or P2P: the three sets have no slot. */
	KT_EXPECT_EQ(priv->beacon_idx, 0xffff);
	KT_EXPECT_EQ(priv->proberesp_idx, 0xffff);
	KT_EXPECT_EQ(priv->assocresp_idx, 0xffff);

	/* The same mask again reuses the slot. */
	KT_ASSERT_EQ(mwifiex_set_mgmt_ies(priv, &b), 0);
	KT_EXPECT_EQ(priv->rsn_idx, 0);
	KT_EXPECT_EQ(priv->mgmt_ie[1].ie_length.get(), 0);

	KT_EXPECT_EQ(mwifiex_del_mgmt_ies(priv), 0);
	KT_EXPECT_EQ(priv->rsn_idx, 0xffff);
	KT_EXPECT_EQ(priv->mgmt_ie[0].mgmt_subtype_mask.get(), 0);
	KT_EXPECT_EQ(priv->mgmt_ie[0].ie_length.get(), 0);
}

KTEST(mwifiex_ie, a_slot_of_another_interface_is_neither_chosen_nor_deleted)
{
	mwcfgt::rig rig;
	mwifiex_custom_ie &other = rig.priv[2]->mgmt_ie[0];
	other.mgmt_subtype_mask.set(0x0100);
	other.ie_length.set(10);

	static mwcfgt::ies e;
	e.n = 0;
	e.vendor(WLAN_OUI_MICROSOFT, WLAN_OUI_TYPE_MICROSOFT_WPS, 8);
	beacon_data b = {};
	b.beacon_ies = e.b;
	b.beacon_ies_len = size_t(e.n);
	mwifiex_private *priv = rig.priv[0];
	KT_ASSERT_EQ(mwifiex_set_mgmt_ies(priv, &b), 0);
	KT_EXPECT_EQ(priv->beacon_idx, 1);
	KT_EXPECT_EQ(priv->mgmt_ie[1].mgmt_subtype_mask.get(), 0x0100);

	/* Deleting slot 0 from this interface is refused: another one holds it. */
	priv->beacon_idx = 0;
	KT_EXPECT_EQ(mwifiex_del_mgmt_ies(priv), -1);
	KT_EXPECT_EQ(other.ie_length.get(), 10);
}

KTEST(mwifiex_ie, an_entry_never_holds_more_than_256_bytes)
{
	mwcfgt::rig rig;
	mwifiex_private *priv = rig.priv[0];
	static mwcfgt::ies tail, set;

	/* RSN of 252 bytes and WPA of 24: only the RSN element goes in, whole. */
	tail.n = 0;
	tail.fill(WLAN_EID_RSN, 250).vendor(WLAN_OUI_MICROSOFT, WLAN_OUI_TYPE_MICROSOFT_WPA, 18);
	beacon_data b = tail_of(tail);
	KT_ASSERT_EQ(mwifiex_set_mgmt_ies(priv, &b), 0);
	KT_EXPECT_EQ(priv->mgmt_ie[priv->rsn_idx].ie_length.get(), 252);
	KT_EXPECT_EQ(priv->mgmt_ie[priv->rsn_idx].ie_buffer[0], WLAN_EID_RSN);

	/* A WPS element of 206 bytes and a P2P one of 106: the P2P one is left out. */
	set.n = 0;
	set.vendor(WLAN_OUI_MICROSOFT, WLAN_OUI_TYPE_MICROSOFT_WPS, 200).vendor(WLAN_OUI_WFA, WLAN_OUI_TYPE_WFA_P2P, 100);
	beacon_data p = {};
	p.proberesp_ies = set.b;
	p.proberesp_ies_len = size_t(set.n);
	KT_ASSERT_EQ(mwifiex_set_mgmt_ies(priv, &p), 0);
	KT_ASSERT_NE(priv->proberesp_idx, 0xffff);
	mwifiex_custom_ie &slot = priv->mgmt_ie[priv->proberesp_idx];
	KT_EXPECT_EQ(slot.mgmt_subtype_mask.get(), 0x0020);
	KT_EXPECT_EQ(slot.ie_length.get(), 206);
	KT_EXPECT_MEMEQ(slot.ie_buffer, set.b, 206);
}

/* Without a security tail there is no RSN slot to delete: slot 0 of another interface stops nothing. */
KTEST(mwifiex_ie, stopping_without_a_security_tail_deletes_only_its_own_slots)
{
	mwcfgt::rig rig;
	mwifiex_private *priv = rig.priv[0];
	KT_EXPECT_EQ(priv->rsn_idx, 0xffff);
	mwifiex_custom_ie &other = rig.priv[2]->mgmt_ie[0];
	other.mgmt_subtype_mask.set(0x0100);
	other.ie_length.set(10);

	static mwcfgt::ies e;
	e.n = 0;
	e.vendor(WLAN_OUI_MICROSOFT, WLAN_OUI_TYPE_MICROSOFT_WPS, 8);
	beacon_data b = {};
	b.beacon_ies = e.b;
	b.beacon_ies_len = size_t(e.n);
	KT_ASSERT_EQ(mwifiex_set_mgmt_ies(priv, &b), 0);
	KT_ASSERT_EQ(priv->beacon_idx, 1);

	KT_EXPECT_EQ(mwifiex_del_mgmt_ies(priv), 0);
	KT_EXPECT_EQ(priv->rsn_idx, 0xffff);
	KT_EXPECT_EQ(priv->mgmt_ie[1].mgmt_subtype_mask.get(), 0);
	KT_EXPECT_EQ(priv->mgmt_ie[1].ie_length.get(), 0);
	KT_EXPECT_EQ(other.mgmt_subtype_mask.get(), 0x0100);
	KT_EXPECT_EQ(other.ie_length.get(), 10);
}
