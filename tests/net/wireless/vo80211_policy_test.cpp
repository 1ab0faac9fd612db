/* The vo80211 attribute policy: lengths and kinds the wire allows, one attribute at a time. */
#include <qarno/ktest.h>
#include "tests/net/wireless/vo80211_fixture.h"
#include "net/wireless/vo80211_nlb.h"

using namespace vot;

// Each row writes one attribute at the start of req and runs nla_validate over that alone. Most
// rows come in pairs around a limit, so a change to a length shows up on the exact byte: 32 bytes
// of key data pass and 33 give -ERANGE.
KTEST(vo80211_policy, each_attribute_is_held_to_its_kind_and_length)
{
	static unsigned char bytes[2400];
	// The filler has to be non-zero: a row with nul false then holds no terminator anywhere in its
	// payload.
	memset(bytes, 'a', sizeof(bytes));
	static const struct {
		u16 type;
		u16 len;
		bool nul; /* the last byte a NUL */
		int err;
	} cases[] = {
		{ VO80211_ATTR_WIPHY_INDEX, 4, false, 0 },
		{ VO80211_ATTR_WIPHY_INDEX, 3, false, -ERANGE },
		{ VO80211_ATTR_WIPHY_NAME, 20, true, 0 },
		{ VO80211_ATTR_WIPHY_NAME, 21, true, -EINVAL },
		{ VO80211_ATTR_INTERFACE_NAME, 16, true, 0 },
		{ VO80211_ATTR_INTERFACE_NAME, 17, true, -EINVAL },
		{ VO80211_ATTR_MAC_ADDRESS, 5, false, -ERANGE },
		{ VO80211_ATTR_MAC_ADDRESS, 6, false, 0 },
		{ VO80211_ATTR_KEY_DATA, 32, false, 0 },
		{ VO80211_ATTR_KEY_DATA, 33, false, -ERANGE },
		{ VO80211_ATTR_STATION_AID, 1, false, -ERANGE },
		{ VO80211_ATTR_STATION_AID, 2, false, 0 },
		{ VO80211_ATTR_COOKIE, 7, false, -ERANGE },
		{ VO80211_ATTR_COOKIE, 8, false, 0 },
		{ VO80211_ATTR_KEY_DEFAULT, 0, false, 0 },
		{ VO80211_ATTR_KEY_DEFAULT, 1, false, -ERANGE },
		{ VO80211_ATTR_FRAME, 2304, false, 0 },
		{ VO80211_ATTR_FRAME, 2305, false, -ERANGE },
		{ VO80211_ATTR_HT_CAPABILITY, 25, false, -ERANGE },
		{ VO80211_ATTR_HT_CAPABILITY, 26, false, 0 },
		{ VO80211_ATTR_STATION_FLAGS_UPDATE, 7, false, -ERANGE },
		{ VO80211_ATTR_PMKID, 17, false, -ERANGE },
		{ VO80211_ATTR_FRAME_MATCH, 2400, false, 0 },
		{ VO80211_ATTR_VHT_CAPABILITY, 11, false, -ERANGE },
		/* Validation lets these through; their handlers refuse them. */
		{ VO80211_ATTR_MESH_PATH_NEXT_HOP, 4, false, 0 },
		{ VO80211_ATTR_REGULATORY_ALPHA2, 1, false, 0 },
		{ VO80211_ATTR_REGULATORY_ALPHA2, 3, true, 0 },
		{ VO80211_ATTR_REGULATORY_ALPHA2, 3, false, -ERANGE },
		{ VO80211_ATTR_TX_QUEUE_PARAMS, 0, false, 0 },
		{ VO80211_ATTR_TX_QUEUE_PARAMS, 2, false, -ERANGE },
		{ VO80211_ATTR_RESERVED_41, 0, false, -ERANGE },
		{ VO80211_ATTR_RESERVED_117, 2, false, -ERANGE },
		{ VO80211_ATTR_STATION_INFO, 1, false, 0 },
		{ VO80211_ATTR_BSSID, 1, false, 0 },
		{ 262, 1, false, 0 },
	};
	for (const auto &k : cases) {
		req.len = 0;
		// The NUL is part of the length, so a 20-byte name carries 19 characters. A row that sets
		// nul needs a len of at least 1, or the index would fall before the buffer.
		if (k.nul)
			bytes[k.len - 1] = 0;
		put_attr(k.type, bytes, k.len);
		// The rows share bytes, so the filler goes back after each one. Otherwise the NUL at index
		// 2 from the terminated three-byte alpha2 row would still be there for the next row, which
		// expects -ERANGE because it has none.
		if (k.nul)
			bytes[k.len - 1] = 'a';
		int err = nla_validate(reinterpret_cast<nlattr *>(req.b), (int)req.len, VO80211_ATTR_MAX, vo80211_policy);
		if (err != k.err)
			printk("attribute %u of %u bytes\n", k.type, k.len);
		KT_EXPECT_EQ(err, k.err);
	}
}

// An element is an id byte, a length byte and that many bytes of data. In the five-byte row the
// first element takes 3 bytes and the second takes 2, which ends exactly at 5.
KTEST(vo80211_policy, element_sequences_must_end_exactly_at_the_payload_end)
{
	static const struct {
		u8 b[8];
		u16 len;
		bool ok;
	} cases[] = {
		{ {}, 0, true },
		{ { 0, 0 }, 2, true },
		{ { 0, 1, 'a', 221, 0 }, 5, true },
		{ { 0, 0, 7 }, 3, false },       /* a single trailing byte */
		{ { 7 }, 1, false },
		{ { 0, 5, 'a' }, 3, false },     /* longer than what remains */
		{ { 0, 1, 'a', 3, 2, 1 }, 6, false },
	};
	// A request without the attribute hands over null, which counts as valid.
	KT_EXPECT_TRUE(vo80211_valid_ie_attr(nullptr));
	for (const auto &k : cases) {
		// Rewinding puts the attribute at req.b, where both calls below look for it.
		req.len = 0;
		put_attr(VO80211_ATTR_INFORMATION_ELEMENTS, k.b, k.len);
		if (vo80211_valid_ie_attr(reinterpret_cast<nlattr *>(req.b)) != k.ok)
			printk("elements of %u bytes\n", k.len);
		KT_EXPECT_EQ(vo80211_valid_ie_attr(reinterpret_cast<nlattr *>(req.b)), k.ok);
	}
}
