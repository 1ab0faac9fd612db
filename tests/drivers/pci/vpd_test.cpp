#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/irqflags.h>
#include <qarno/pci_vpd.h>

#include "tests/drivers/pci/cfg_model.h"
#include "tests/ktest/exported.h"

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

/* A driver reads its card's VPD and searches it; drivers are modules. */
KTEST(drivers_pci_vpd, the_vpd_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(pci_read_vpd), OFFERED(pci_write_vpd), OFFERED(pci_vpd_find_tag), OFFERED(pci_vpd_find_info_keyword),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

namespace {

unsigned long since(unsigned long start) { return jiffies - start; }

} // namespace

/* A function that never completes a transfer: the read gives up after 50 ms and two ticks, and stays busy. */
KTEST(drivers_pci_vpd, a_transfer_that_never_completes_times_out)
{
	cfgm::reset();
	cfgm::fn &f = cfgm::make(PCI_DEVFN(2, 0), 0x1234, 0x2000, 0x020000);
	cfgm::cap(f, 0x48, PCI_CAP_ID_VPD, 8);
	pci_dev *dev = cfgm::scan(PCI_DEVFN(2, 0));
	KT_ASSERT_NOT_NULL(dev);
	u8 buf[4];
	local_irq_enable();
	unsigned long start = jiffies;
	KT_EXPECT_EQ(pci_read_vpd(dev, 0, 4, buf), -ETIMEDOUT);
	unsigned long took = since(start);
	/* The next transfer first waits for the one left pending, and gives up the same way without starting. */
	cfgm::nlog = 0;
	KT_EXPECT_EQ(pci_read_vpd(dev, 0, 4, buf), -ETIMEDOUT);
	local_irq_disable();
	KT_EXPECT_TRUE(cfgm::waited(took, 52, 1));
	KT_EXPECT_EQ(cfgm::writes_to(0x48 + 2, 2), 0u);
	KT_EXPECT_EQ(pci_write_vpd(dev, 0, 6, buf), -EINVAL);
}
