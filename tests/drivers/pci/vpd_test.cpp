#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/pci_vpd.h>

namespace {

/* An identifier string, a read-only resource of three fields, the end tag. */
const u8 vpd[] = {
	0x82, 0x03, 0x00, 'A', 'B', 'C',
	0x90, 0x10, 0x00,
	'P', 'N', 0x04, '1', '2', '3', '4',
	'S', 'N', 0x02, '7', '7',
	'R', 'V', 0x01, 0x00,
	0x78,
};

} // namespace

KTEST(drivers_pci_vpd, tag_search)
{
	const u8 end_first[] = { 0x78, 0x82, 0x00, 0x00 };
	const u8 short_large[] = { 0x82, 0x05, 0x00 };
	const u8 small_first[] = { 0x12, 0xaa, 0xbb, 0x90, 0x00, 0x00 };
	struct {
		const u8 *buf;
		unsigned int off, len;
		u8 tag;
		int want;
	} cases[] = {
		{ vpd, 0, sizeof(vpd), 0x82, 0 },
		{ vpd, 0, sizeof(vpd), 0x90, 6 },
		{ vpd, 0, sizeof(vpd), 0x78, 25 },
		{ vpd, 0, sizeof(vpd), 0x91, -ENOENT },
		{ vpd, 6, sizeof(vpd), 0x82, -ENOENT },
		{ vpd, 0, 25, 0x78, -ENOENT },
		{ end_first, 0, sizeof(end_first), 0x82, -ENOENT },
		{ end_first, 0, sizeof(end_first), 0x78, 0 },
		{ short_large, 0, 2, 0x82, -ENOENT },
		{ short_large, 0, 3, 0x82, 0 },
		{ small_first, 0, sizeof(small_first), 0x10, 0 },
		{ small_first, 0, sizeof(small_first), 0x90, 3 },
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(pci_vpd_find_tag(c.buf, c.off, c.len, c.tag), c.want);
}

KTEST(drivers_pci_vpd, keyword_search)
{
	struct {
		unsigned int len;
		const char *kw;
		int want;
	} cases[] = {
		{ 16, "PN", 9 },
		{ 16, "SN", 16 },
		{ 16, "RV", 21 },
		{ 15, "RV", 21 },
		{ 14, "RV", -ENOENT },
		{ 16, "XX", -ENOENT },
		{ 16, "N4", -ENOENT },
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(pci_vpd_find_info_keyword(vpd, 9, c.len, c.kw), c.want);
}
