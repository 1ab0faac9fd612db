/*
 * The radiotap iterator reads nothing past the header it is given: a
 * header that ends a mapped page, with no page behind it.
 */
#include <net/ieee80211_radiotap.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "sim/host.h"

KTEST(wireless_radiotap, a_chained_present_word_past_the_header_is_refused_unread)
{
	u8 *p = static_cast<u8 *>(host::mmap(0, 8192, host::PROT_READ | host::PROT_WRITE,
					      host::MAP_PRIVATE | host::MAP_ANONYMOUS, -1, 0));
	KT_ASSERT_TRUE((long)p != -1l && p);
	KT_ASSERT_EQ(host::munmap((unsigned long)p + 4096, 4096), 0l);
	/* Version 0, length 8, present word with only the chain bit (31): the next word would be past the end. */
	static const u8 hdr[8] = { 0, 0, 8, 0, 0, 0, 0, 0x80 };
	u8 *at = p + 4096 - sizeof(hdr);
	memcpy(at, hdr, sizeof(hdr));
	ieee80211_radiotap_iterator it;
	KT_EXPECT_EQ(ieee80211_radiotap_iterator_init(&it, reinterpret_cast<ieee80211_radiotap_header *>(at), 8,
						      nullptr),
		     -EINVAL);
	/* Two words in 12 bytes, the second chaining on. */
	static const u8 hdr2[12] = { 0, 0, 12, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80 };
	at = p + 4096 - sizeof(hdr2);
	memcpy(at, hdr2, sizeof(hdr2));
	KT_EXPECT_EQ(ieee80211_radiotap_iterator_init(&it, reinterpret_cast<ieee80211_radiotap_header *>(at), 12,
						      nullptr),
		     -EINVAL);
	host::munmap((unsigned long)p, 4096);
}
