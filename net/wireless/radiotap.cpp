/*
 * Walking a radiotap capture header: each present bit, in order, names a
 * field aligned to its own alignment from the header's start. Bit 29
 * returns to the radiotap namespace, bit 30 opens a vendor namespace (OUI,
 * sub-namespace, 16-bit skip length), bit 31 chains another present word.
 * Every length and offset is checked against the header's own length,
 * which is checked against what the caller has.
 */
#include <net/ieee80211_radiotap.h>
#include <qarno/errno.h>
#include <qarno/string.h>

static const radiotap_align_size rtap_namespace_sizes[] = {
	{ 8, 8 },  /* TSFT */
	{ 1, 1 },  /* FLAGS */
	{ 1, 1 },  /* RATE */
	{ 2, 4 },  /* CHANNEL */
	{ 2, 2 },  /* FHSS */
	{ 1, 1 },  /* DBM_ANTSIGNAL */
	{ 1, 1 },  /* DBM_ANTNOISE */
	{ 2, 2 },  /* LOCK_QUALITY */
	{ 2, 2 },  /* TX_ATTENUATION */
	{ 2, 2 },  /* DB_TX_ATTENUATION */
	{ 1, 1 },  /* DBM_TX_POWER */
	{ 1, 1 },  /* ANTENNA */
	{ 1, 1 },  /* DB_ANTSIGNAL */
	{ 1, 1 },  /* DB_ANTNOISE */
	{ 2, 2 },  /* RX_FLAGS */
	{ 2, 2 },  /* TX_FLAGS */
	{ 1, 1 },  /* RTS_RETRIES */
	{ 1, 1 },  /* DATA_RETRIES */
	{ 0, 0 },  /* 18: none */
	{ 1, 3 },  /* MCS */
	{ 4, 8 },  /* AMPDU_STATUS */
};

static const ieee80211_radiotap_namespace radiotap_ns = {
	rtap_namespace_sizes, int(sizeof(rtap_namespace_sizes) / sizeof(rtap_namespace_sizes[0])), 0, 0
};

static u32 get_le32(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

int ieee80211_radiotap_iterator_init(ieee80211_radiotap_iterator *iterator, ieee80211_radiotap_header *radiotap_header,
				     int max_length, const ieee80211_radiotap_vendor_namespaces *vns)
{
	if (max_length < int(sizeof(ieee80211_radiotap_header)))
		return -EINVAL;
	if (radiotap_header->it_version)
		return -EINVAL;
	int it_len = radiotap_header->it_len;
	if (max_length < it_len || it_len < int(sizeof(ieee80211_radiotap_header)))
		return -EINVAL;

	iterator->_rtheader = radiotap_header;
	iterator->_max_length = it_len;
	iterator->_arg_index = 0;
	u8 *present = reinterpret_cast<u8 *>(radiotap_header) + __builtin_offsetof(ieee80211_radiotap_header, it_present);
	iterator->_bitmap_shifter = get_le32(present);
	iterator->_arg = reinterpret_cast<u8 *>(radiotap_header) + sizeof(*radiotap_header);
	iterator->_reset_on_ext = 0;
	iterator->_next_bitmap = reinterpret_cast<u32 *>(present + sizeof(u32));
	iterator->_vns = vns;
	iterator->current_namespace = &radiotap_ns;
	iterator->is_radiotap_ns = 1;
	iterator->this_arg = nullptr;
	iterator->this_arg_index = 0;
	iterator->this_arg_size = 0;
	iterator->_next_ns_data = nullptr;

	u8 *base = reinterpret_cast<u8 *>(radiotap_header);
	/* The chained present words must all lie inside the header. */
	if (iterator->_bitmap_shifter & (1u << IEEE80211_RADIOTAP_EXT)) {
		/* Each word is checked to lie inside before it is read. */
		u32 word;
		do {
			if (iterator->_arg + sizeof(u32) > base + it_len)
				return -EINVAL;
			word = get_le32(iterator->_arg);
			iterator->_arg += sizeof(u32);
		} while (word & (1u << IEEE80211_RADIOTAP_EXT));
	}
	iterator->this_arg = iterator->_arg;
	return 0;
}

static void find_ns(ieee80211_radiotap_iterator *iterator, u32 oui, u8 subns)
{
	iterator->current_namespace = nullptr;
	if (!iterator->_vns)
		return;
	for (int i = 0; i < iterator->_vns->n_ns; i++) {
		if (iterator->_vns->ns[i].oui != oui)
			continue;
		if (iterator->_vns->ns[i].subns != subns)
			continue;
		iterator->current_namespace = &iterator->_vns->ns[i];
		break;
	}
}

int ieee80211_radiotap_iterator_next(ieee80211_radiotap_iterator *iterator)
{
	u8 *base = reinterpret_cast<u8 *>(iterator->_rtheader);
	u8 *end = base + iterator->_max_length;
	for (;;) {
		int hit = 0, pad, align, size = 0, subns;
		u32 oui;

		/* Present words come every 32 bits: bits 29-31 are the namespace and chain bits. */
		if ((iterator->_arg_index % 32) == IEEE80211_RADIOTAP_EXT &&
		    !(iterator->_bitmap_shifter & 1))
			return -ENOENT;
		if (!(iterator->_bitmap_shifter & 1))
			goto next_entry;

		switch (iterator->_arg_index % 32) {
		case IEEE80211_RADIOTAP_RADIOTAP_NAMESPACE:
		case IEEE80211_RADIOTAP_EXT:
			align = 1;
			size = 0;
			break;
		case IEEE80211_RADIOTAP_VENDOR_NAMESPACE:
			align = 2;
			size = 6;
			break;
		default:
			if (!iterator->current_namespace || iterator->_arg_index >= iterator->current_namespace->n_bits) {
				if (iterator->current_namespace == &radiotap_ns)
					return -ENOENT;
				align = 0;
			} else {
				align = iterator->current_namespace->align_size[iterator->_arg_index].align;
				size = iterator->current_namespace->align_size[iterator->_arg_index].size;
			}
			if (!align) {
				/*
				 * A field this walker cannot size: a vendor namespace's end is
				 * known; in the radiotap one nothing after it can be placed.
				 */
				if (iterator->current_namespace == &radiotap_ns)
					return -ENOENT;
				iterator->_arg = iterator->_next_ns_data;
				iterator->current_namespace = nullptr;
				goto next_entry;
			}
			break;
		}

		pad = int((iterator->_arg - base) & (align - 1));
		if (pad)
			iterator->_arg += align - pad;

		if (iterator->_arg_index % 32 == IEEE80211_RADIOTAP_VENDOR_NAMESPACE) {
			if (iterator->_arg + size > end)
				return -EINVAL;
			oui = u32(iterator->_arg[0]) << 16 | u32(iterator->_arg[1]) << 8 | iterator->_arg[2];
			subns = iterator->_arg[3];
			find_ns(iterator, oui, u8(subns));
			int vnslen = iterator->_arg[4] | iterator->_arg[5] << 8;
			iterator->_next_ns_data = iterator->_arg + size + vnslen;
			if (!iterator->current_namespace)
				size += vnslen;
		}

		iterator->this_arg_index = iterator->_arg_index;
		iterator->this_arg = iterator->_arg;
		iterator->this_arg_size = size;
		iterator->_arg += size;
		if (iterator->_arg > end)
			return -EINVAL;

		switch (iterator->_arg_index % 32) {
		case IEEE80211_RADIOTAP_VENDOR_NAMESPACE:
			iterator->_reset_on_ext = 1;
			iterator->is_radiotap_ns = 0;
			/* The skipped namespace is returned once as field 30. */
			iterator->this_arg_index = IEEE80211_RADIOTAP_VENDOR_NAMESPACE;
			if (!iterator->current_namespace)
				hit = 1;
			goto next_entry;
		case IEEE80211_RADIOTAP_RADIOTAP_NAMESPACE:
			iterator->_reset_on_ext = 1;
			iterator->current_namespace = &radiotap_ns;
			iterator->is_radiotap_ns = 1;
			goto next_entry;
		case IEEE80211_RADIOTAP_EXT:
			/* The next present word: it lies inside the header, checked at init. */
			iterator->_bitmap_shifter = get_le32(reinterpret_cast<u8 *>(iterator->_next_bitmap));
			iterator->_next_bitmap++;
			if (iterator->_reset_on_ext)
				iterator->_arg_index = 0;
			else
				iterator->_arg_index++;
			iterator->_reset_on_ext = 0;
			break;
		default:
			hit = 1;
		next_entry:
			iterator->_bitmap_shifter >>= 1;
			iterator->_arg_index++;
		}
		if (hit)
			return 0;
	}
}
