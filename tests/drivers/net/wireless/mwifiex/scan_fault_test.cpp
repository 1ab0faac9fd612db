/*
 * The connected BSS's saved beacon when its copy cannot be allocated: the
 * description must not keep references into the beacon copy of the
 * descriptor it was copied from, which its owner frees. Hosted only (the
 * allocators are wrapped there).
 */
#include <qarno/ktest.h>
#include "tests/drivers/net/wireless/mwifiex/cfg_rig.h"
#include "tests/kernel/alloc_fault.h"

namespace {

/* A descriptor as association or a scan refresh copies it over the current one: elements in a buffer of its own. */
u8 *describe(mwcfgt::rig &rig, mwifiex_bss_desc *d)
{
	static mwcfgt::ies e;
	e.n = 0;
	e.fill(WLAN_EID_SSID, 6).fill(WLAN_EID_RSN, 20).fill(WLAN_EID_HT_CAPABILITY, 26).fill(WLAN_EID_HT_OPERATION, 22);
	u8 *copy = static_cast<u8 *>(kmalloc(e.n, GFP_KERNEL));
	memcpy(copy, e.b, e.n);
	memset(d, 0, sizeof(*d));
	d->beacon_buf = copy;
	d->beacon_buf_size = u32(e.n);
	KT_EXPECT_EQ(mwifiex_update_bss_desc_with_ie(rig.adapter, d), 0);
	return copy;
}

} // namespace

KTEST(mwifiex_scan_faults, saved_beacon_failure_drops_the_borrowed_references)
{
	mwcfgt::rig rig;
	mwifiex_private *priv = rig.priv[0];
	mwifiex_bss_desc *curr = &priv->curr_bss_params.bss_descriptor;

	u8 *copy = describe(rig, curr);
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	mwifiex_save_curr_bcn(priv);
	allocfault::fail_at = 0;
	memset(copy, 0xdd, curr->beacon_buf_size ? curr->beacon_buf_size : 1);
	kfree(copy);

	KT_EXPECT_NULL(curr->beacon_buf);
	KT_EXPECT_EQ(curr->beacon_buf_size, 0u);
	KT_EXPECT_NULL(curr->bcn_rsn_ie);
	KT_EXPECT_NULL(curr->bcn_ht_cap);
	KT_EXPECT_NULL(curr->bcn_ht_oper);
	KT_EXPECT_NULL(priv->curr_bcn_buf);
	KT_EXPECT_EQ(priv->curr_bcn_size, 0u);

	/* With memory the references move into the saved copy, at the same offsets. */
	copy = describe(rig, curr);
	mwifiex_save_curr_bcn(priv);
	kfree(copy);
	KT_ASSERT_NOT_NULL(priv->curr_bcn_buf);
	KT_EXPECT_TRUE(curr->beacon_buf == priv->curr_bcn_buf);
	KT_EXPECT_TRUE(curr->bcn_rsn_ie == priv->curr_bcn_buf + 8);
	KT_EXPECT_EQ(curr->bcn_rsn_ie[0], WLAN_EID_RSN);
	KT_EXPECT_TRUE(curr->bcn_ht_cap == priv->curr_bcn_buf + 32);
	KT_EXPECT_TRUE(curr->bcn_ht_oper == priv->curr_bcn_buf + 60);
}
