/*
 * Custom management IEs of the access-point interface: the firmware builds
 * beacons, probe responses and association responses itself, and the host
 * adds elements through numbered IE slots. The slots are shared by the
 * adapter's interfaces; each interface keeps its copy of the slots it holds
 * (mgmt_ie[]) and the indices of its four kinds of entry.
 *
 * An entry carries at most MW_CUSTOM_IE_BUF bytes of whole elements:
 * an element that does not fit behind the ones already collected is left
 * out rather than cut, so the firmware never receives a broken element.
 */
#include <qarno/mwifiex/main.h>
#include <qarno/errno.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* Whether slot idx is taken by another interface of the adapter. */
static bool mwifiex_ie_index_used_by_other_intf(mwifiex_private *priv, u16 idx)
{
	mwifiex_adapter *adapter = priv->adapter;
	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_private *p = adapter->priv[i];
		if (!p || p == priv)
			continue;
		mwifiex_custom_ie *ie = &p->mgmt_ie[idx];
		if (ie->mgmt_subtype_mask.get() && ie->ie_length.get())
			return true;
	}
	return false;
}

/* A free slot for an entry of mask; the slot's index or -1. */
static int mwifiex_ie_get_autoidx(mwifiex_private *priv, u16 subtype_mask, mwifiex_custom_ie *ie, u16 *index)
{
	for (u16 i = 0; i < priv->adapter->max_mgmt_ie_index; i++) {
		u16 mask = priv->mgmt_ie[i].mgmt_subtype_mask.get();
		if (mask == MWIFIEX_AUTO_IDX_MASK)
			continue;
		if (mask == subtype_mask) {
			if (ie->ie_length.get() <= MW_CUSTOM_IE_BUF) {
				*index = i;
				return 0;
			}
			continue;
		}
		if (!priv->mgmt_ie[i].ie_length.get()) {
			if (mwifiex_ie_index_used_by_other_intf(priv, i))
				continue;
			*index = i;
			return 0;
		}
	}
	return -1;
}

/* Places every entry of ie_list into a slot and sends the list on an access point. */
static int mwifiex_update_autoindex_ies(mwifiex_private *priv, mwifiex_ie_list *ie_list)
{
	u16 travel_len = 0, input_len = ie_list->len, index;

	ie_list->len = 0;
	while (input_len >= MWIFIEX_CUSTOM_IE_HDR_SIZE) {
		mwifiex_custom_ie *ie = reinterpret_cast<mwifiex_custom_ie *>(reinterpret_cast<u8 *>(ie_list->ie_list) + travel_len);
		u16 tlv_len = ie->ie_length.get();
		if (tlv_len > MW_CUSTOM_IE_BUF)
			return -1;
		travel_len += tlv_len + MWIFIEX_CUSTOM_IE_HDR_SIZE;
		if (input_len < tlv_len + MWIFIEX_CUSTOM_IE_HDR_SIZE)
			return -1;
		input_len -= tlv_len + MWIFIEX_CUSTOM_IE_HDR_SIZE;

		u16 mask = ie->mgmt_subtype_mask.get();
		if (ie->ie_index.get() == MWIFIEX_AUTO_IDX_MASK) {
			if (mwifiex_ie_get_autoidx(priv, mask, ie, &index))
				return -1;
			mwifiex_custom_ie *slot = &priv->mgmt_ie[index];
			memcpy(slot->ie_buffer, ie->ie_buffer, tlv_len);
			slot->ie_length.set(tlv_len);
			slot->ie_index.set(index);
			slot->mgmt_subtype_mask.set(mask);
			ie->ie_index.set(index);
		} else {
			index = ie->ie_index.get();
			if (mask || index >= priv->adapter->max_mgmt_ie_index)
				return -1;
			if (mwifiex_ie_index_used_by_other_intf(priv, index))
				return -1;
			ie->ie_length.set(0);
			memcpy(&priv->mgmt_ie[index], ie, MWIFIEX_CUSTOM_IE_HDR_SIZE);
		}
		ie_list->len = u16(ie_list->len + priv->mgmt_ie[index].ie_length.get() + MWIFIEX_CUSTOM_IE_HDR_SIZE);
	}

	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_UAP)
		return mwifiex_send_cmd_async(priv, MW_CMD_UAP_SYS_CONFIG, MW_ACT_SET, UAP_CUSTOM_IE_I,
					      ie_list);
	return 0;
}

/*
 * Installs up to three entries (beacon, probe response, association
 * response) in one list and reports each one's slot where its index
 * asked for automatic choice.
 */
static int mwifiex_update_uap_custom_ie(mwifiex_private *priv, mwifiex_custom_ie *beacon_ie, u16 *beacon_idx,
					mwifiex_custom_ie *pr_ie, u16 *probe_idx, mwifiex_custom_ie *ar_ie, u16 *assoc_idx)
{
	mwifiex_ie_list *ap_custom_ie = static_cast<mwifiex_ie_list *>(kmalloc(sizeof(*ap_custom_ie), GFP_KERNEL | __GFP_ZERO));
	if (!ap_custom_ie)
		return -ENOMEM;

	ap_custom_ie->type = MW_TLV_MGMT_IE;
	u8 *pos = reinterpret_cast<u8 *>(ap_custom_ie->ie_list);
	u16 len = 0;
	mwifiex_custom_ie *given[3] = {beacon_ie, pr_ie, ar_ie};
	for (mwifiex_custom_ie *ie : given) {
		if (!ie)
			continue;
		u16 n = u16(ie->ie_length.get() + MWIFIEX_CUSTOM_IE_HDR_SIZE);
		memcpy(pos, ie, n);
		pos += n;
		len = u16(len + n);
	}
	ap_custom_ie->len = len;

	int ret = mwifiex_update_autoindex_ies(priv, ap_custom_ie);

	/* The slots chosen, in list order. */
	pos = reinterpret_cast<u8 *>(ap_custom_ie->ie_list);
	if (beacon_ie && *beacon_idx == MWIFIEX_AUTO_IDX_MASK) {
		mwifiex_custom_ie *ie = reinterpret_cast<mwifiex_custom_ie *>(pos);
		*beacon_idx = ie->ie_index.get();
		pos += ie->ie_length.get() + MWIFIEX_CUSTOM_IE_HDR_SIZE;
	}
	if (pr_ie && pr_ie->ie_index.get() == MWIFIEX_AUTO_IDX_MASK) {
		mwifiex_custom_ie *ie = reinterpret_cast<mwifiex_custom_ie *>(pos);
		*probe_idx = ie->ie_index.get();
		pos += ie->ie_length.get() + MWIFIEX_CUSTOM_IE_HDR_SIZE;
	}
	if (ar_ie && ar_ie->ie_index.get() == MWIFIEX_AUTO_IDX_MASK) {
		mwifiex_custom_ie *ie = reinterpret_cast<mwifiex_custom_ie *>(pos);
		*assoc_idx = ie->ie_index.get();
	}

	kfree(ap_custom_ie);
	return ret;
}

/*
 * Appends the first vendor element of (oui, oui_type) in ies to *ie_ptr,
 * allocating the entry when there is none; an element that would not fit
 * in the entry is left out.
 */
static void mwifiex_update_vs_ie(const u8 *ies, int ies_len, mwifiex_custom_ie **ie_ptr, u16 mask, unsigned int oui,
				 u8 oui_type)
{
	const u8 *vs_ie = cfg80211_find_vendor_ie(oui, oui_type, ies, ies_len);
	if (!vs_ie)
		return;
	if (!*ie_ptr) {
		*ie_ptr = static_cast<mwifiex_custom_ie *>(kmalloc(sizeof(mwifiex_custom_ie), GFP_KERNEL | __GFP_ZERO));
		if (!*ie_ptr)
			return;
	}
	mwifiex_custom_ie *ie = *ie_ptr;
	u16 ie_len = ie->ie_length.get(), vs_len = u16(vs_ie[1] + 2);
	if (ie_len + vs_len <= MW_CUSTOM_IE_BUF) {
		memcpy(ie->ie_buffer + ie_len, vs_ie, vs_len);
		ie->ie_length.set(u16(ie_len + vs_len));
	}
	ie->mgmt_subtype_mask.set(mask);
	ie->ie_index.set(MWIFIEX_AUTO_IDX_MASK);
}

/* The WPS and P2P elements of the beacon, probe-response and association-response sets. */
static int mwifiex_set_mgmt_beacon_data_ies(mwifiex_private *priv, beacon_data *data)
{
	mwifiex_custom_ie *beacon_ie = nullptr, *pr_ie = nullptr, *ar_ie = nullptr;
	u16 beacon_idx = MWIFIEX_AUTO_IDX_MASK, pr_idx = MWIFIEX_AUTO_IDX_MASK, ar_idx = MWIFIEX_AUTO_IDX_MASK;
	int ret = 0;

	if (data->beacon_ies && data->beacon_ies_len) {
		mwifiex_update_vs_ie(data->beacon_ies, int(data->beacon_ies_len), &beacon_ie, MGMT_MASK_BEACON,
				     WLAN_OUI_MICROSOFT, WLAN_OUI_TYPE_MICROSOFT_WPS);
		mwifiex_update_vs_ie(data->beacon_ies, int(data->beacon_ies_len), &beacon_ie, MGMT_MASK_BEACON,
				     WLAN_OUI_WFA, WLAN_OUI_TYPE_WFA_P2P);
	}
	if (data->proberesp_ies && data->proberesp_ies_len) {
		mwifiex_update_vs_ie(data->proberesp_ies, int(data->proberesp_ies_len), &pr_ie, MGMT_MASK_PROBE_RESP,
				     WLAN_OUI_MICROSOFT, WLAN_OUI_TYPE_MICROSOFT_WPS);
		mwifiex_update_vs_ie(data->proberesp_ies, int(data->proberesp_ies_len), &pr_ie, MGMT_MASK_PROBE_RESP,
				     WLAN_OUI_WFA, WLAN_OUI_TYPE_WFA_P2P);
	}
	if (data->assocresp_ies && data->assocresp_ies_len) {
		u16 mask = MGMT_MASK_ASSOC_RESP | MGMT_MASK_REASSOC_RESP;
		mwifiex_update_vs_ie(data->assocresp_ies, int(data->assocresp_ies_len), &ar_ie, mask,
				     WLAN_OUI_MICROSOFT, WLAN_OUI_TYPE_MICROSOFT_WPS);
		mwifiex_update_vs_ie(data->assocresp_ies, int(data->assocresp_ies_len), &ar_ie, mask, WLAN_OUI_WFA,
				     WLAN_OUI_TYPE_WFA_P2P);
	}

	if (beacon_ie || pr_ie || ar_ie) {
		ret = mwifiex_update_uap_custom_ie(priv, beacon_ie, &beacon_idx, pr_ie, &pr_idx, ar_ie, &ar_idx);
		if (ret)
			goto done;
	}
	priv->beacon_idx = beacon_idx;
	priv->proberesp_idx = pr_idx;
	priv->assocresp_idx = ar_idx;
done:
	kfree(beacon_ie);
	kfree(pr_ie);
	kfree(ar_ie);
	return ret;
}

/* The security elements of the beacon tail (RSN, then WPA) in one entry of their own. */
static int mwifiex_uap_parse_tail_ies(mwifiex_private *priv, beacon_data *info)
{
	mwifiex_custom_ie *gen_ie = static_cast<mwifiex_custom_ie *>(kmalloc(sizeof(*gen_ie), GFP_KERNEL | __GFP_ZERO));
	if (!gen_ie)
		return -ENOMEM;
	gen_ie->ie_index.set(MWIFIEX_AUTO_IDX_MASK);
	gen_ie->mgmt_subtype_mask.set(MGMT_MASK_BEACON | MGMT_MASK_PROBE_RESP | MGMT_MASK_ASSOC_RESP);

	u16 ie_len = 0;
	const u8 *found[2] = {
		cfg80211_find_ie(WLAN_EID_RSN, info->tail, int(info->tail_len)),
		cfg80211_find_vendor_ie(WLAN_OUI_MICROSOFT, WLAN_OUI_TYPE_MICROSOFT_WPA, info->tail, int(info->tail_len)),
	};
	for (const u8 *e : found) {
		if (!e)
			continue;
		u16 n = u16(e[1] + 2);
		if (ie_len + n > MW_CUSTOM_IE_BUF)
			continue;
		memcpy(gen_ie->ie_buffer + ie_len, e, n);
		ie_len = u16(ie_len + n);
	}
	if (!ie_len) {
		kfree(gen_ie);
		return 0;
	}
	gen_ie->ie_length.set(ie_len);

	u16 rsn_idx = MWIFIEX_AUTO_IDX_MASK;
	int ret = 0;
	if (mwifiex_update_uap_custom_ie(priv, gen_ie, &rsn_idx, nullptr, nullptr, nullptr, nullptr))
		ret = -1;
	else
		priv->rsn_idx = rsn_idx;
	kfree(gen_ie);
	return ret;
}

int mwifiex_set_mgmt_ies(mwifiex_private *priv, beacon_data *info)
{
	if (info->tail && info->tail_len) {
		int ret = mwifiex_uap_parse_tail_ies(priv, info);
		if (ret)
			return ret;
	}
	return mwifiex_set_mgmt_beacon_data_ies(priv, info);
}

int mwifiex_del_mgmt_ies(mwifiex_private *priv)
{
	mwifiex_custom_ie *beacon_ie = nullptr, *pr_ie = nullptr, *ar_ie = nullptr;
	int ret = 0;

	if (priv->rsn_idx != MWIFIEX_AUTO_IDX_MASK) {
		mwifiex_custom_ie *rsn_ie = static_cast<mwifiex_custom_ie *>(kmalloc(sizeof(*rsn_ie), GFP_KERNEL | __GFP_ZERO));
		if (!rsn_ie)
			return -ENOMEM;
		rsn_ie->ie_index.set(priv->rsn_idx);
		u16 idx = priv->rsn_idx;
		int err = mwifiex_update_uap_custom_ie(priv, rsn_ie, &idx, nullptr, nullptr, nullptr, nullptr);
		kfree(rsn_ie);
		if (err)
			return -1;
		priv->rsn_idx = MWIFIEX_AUTO_IDX_MASK;
	}

	if (priv->beacon_idx != MWIFIEX_AUTO_IDX_MASK) {
		beacon_ie = static_cast<mwifiex_custom_ie *>(kmalloc(sizeof(*beacon_ie), GFP_KERNEL | __GFP_ZERO));
		if (!beacon_ie) {
			ret = -ENOMEM;
			goto done;
		}
		beacon_ie->ie_index.set(priv->beacon_idx);
	}
	if (priv->proberesp_idx != MWIFIEX_AUTO_IDX_MASK) {
		pr_ie = static_cast<mwifiex_custom_ie *>(kmalloc(sizeof(*pr_ie), GFP_KERNEL | __GFP_ZERO));
		if (!pr_ie) {
			ret = -ENOMEM;
			goto done;
		}
		pr_ie->ie_index.set(priv->proberesp_idx);
	}
	if (priv->assocresp_idx != MWIFIEX_AUTO_IDX_MASK) {
		ar_ie = static_cast<mwifiex_custom_ie *>(kmalloc(sizeof(*ar_ie), GFP_KERNEL | __GFP_ZERO));
		if (!ar_ie) {
			ret = -ENOMEM;
			goto done;
		}
		ar_ie->ie_index.set(priv->assocresp_idx);
	}
	if (beacon_ie || pr_ie || ar_ie) {
		u16 b = priv->beacon_idx, p = priv->proberesp_idx, a = priv->assocresp_idx;
		ret = mwifiex_update_uap_custom_ie(priv, beacon_ie, &b, pr_ie, &p, ar_ie, &a);
	}
done:
	kfree(beacon_ie);
	kfree(pr_ie);
	kfree(ar_ie);
	return ret;
}
