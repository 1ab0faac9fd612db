/*
 * Weak stand-ins for the functions of the other mwifiex files this
 * branch calls before they exist here; the real files replace them.
 */
#include "main.h"
#include <qarno/etherdevice.h>

// These weak fallbacks split into lookups that work on real driver state and calls that only
// return a fixed result. Stations are found by MAC address in the interface's sta_list, interfaces
// by number and type or by role in adapter->priv. Sending a command fails with -1, while the
// multicast calls report 0.
__attribute__((weak)) u8 mwifiex_band_to_radio_type(u8 band) { return (band & (BAND_A | BAND_AN | BAND_AAC)) ? 1 : 0; }

__attribute__((weak)) int mwifiex_send_cmd_async(mwifiex_private *, u16, u16, u32, void *) { return -1; }

__attribute__((weak)) int mwifiex_send_cmd_sync(mwifiex_private *, u16, u16, u32, void *) { return -1; }

__attribute__((weak)) mwifiex_sta_node *mwifiex_get_sta_entry(mwifiex_private *priv, const u8 *mac)
{
	if (!mac)
		return nullptr;
	mwifiex_sta_node *node;
	list_for_each_entry(node, &priv->sta_list, list)
		if (ether_addr_equal(node->mac_addr, mac))
			return node;
	return nullptr;
}

__attribute__((weak)) int mwifiex_request_set_multicast_list(mwifiex_private *, mwifiex_multicast_list *) { return 0; }

__attribute__((weak)) int mwifiex_copy_mcast_addr(mwifiex_multicast_list *, net_device *) { return 0; }

__attribute__((weak)) void mwifiex_queue_main_work(mwifiex_adapter *) {}

__attribute__((weak)) int is_command_pending(mwifiex_adapter *) { return 0; }

__attribute__((weak)) mwifiex_private *mwifiex_get_priv_by_id(mwifiex_adapter *adapter, u8 bss_num, u8 bss_type)
{
	for (int i = 0; i < adapter->priv_num; i++)
		if (adapter->priv[i] && adapter->priv[i]->bss_num == bss_num && adapter->priv[i]->bss_type == bss_type)
			return adapter->priv[i];
	// Without an exact match the first interface present is returned, whatever its role, so the
	// result is null only when adapter->priv holds none.
	return mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_ANY);
}

__attribute__((weak)) mwifiex_private *mwifiex_get_priv(mwifiex_adapter *adapter, u8 bss_role)
{
	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_private *priv = adapter->priv[i];
		// Slots of adapter->priv can be null, so the pointer is tested before the role is read.
		if (priv && (bss_role == MWIFIEX_BSS_ROLE_ANY || GET_BSS_ROLE(priv) == bss_role))
			return priv;
	}
	return nullptr;
}
