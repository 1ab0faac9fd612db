#include <qarno/blkdev.h>
#include <qarno/ktest.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_host.h>
#include "tests/drivers/base/fixture.h"
#include "tests/ktest/log_text.h"
#include "bot_model.h"

using namespace bot;

namespace {

/* The "quirks" parameter for a scope. */
struct quirks_set {
	const kernel_param *kp = nullptr;
	explicit quirks_set(const char *value)
	{
		for (const kernel_param *p = __start___param; p < __stop___param; p++)
			if (!strcmp(p->name, "usb_storage.quirks"))
				kp = p;
		kp->ops->set(value, kp);
	}
	~quirks_set() { kp->ops->set("", kp); }
};

bool bound(stick &s) { return s.intf() && s.intf()->dev.driver; }

} // namespace

KTEST(usb_storage_probe, quirks_parameter)
{
	/* Motorola's entry: FIX_INQUIRY, FIX_CAPACITY and BULK_IGNORE_TAG; only FIX_CAPACITY has a letter. */
	constexpr unsigned long table = us_fixed::FIX_INQUIRY | us_fixed::FIX_CAPACITY | us_fixed::BULK_IGNORE_TAG;
	struct {
		const char *quirks;
		unsigned long flags;
	} cases[] = {
		{ "", table },
		{ "22b8:6426:r", us_fixed::FIX_INQUIRY | us_fixed::BULK_IGNORE_TAG | us_fixed::IGNORE_RESIDUE },
		{ "22b8:1111:s,22b8:6426:Rc", table | us_fixed::IGNORE_RESIDUE },
		{ "22b8:6426:", us_fixed::FIX_INQUIRY | us_fixed::BULK_IGNORE_TAG },
		{ "22b8:6426:rx,22b8:6426:s", us_fixed::FIX_INQUIRY | us_fixed::BULK_IGNORE_TAG | us_fixed::IGNORE_RESIDUE },
		/* Hexadecimal numbers of any length: leading zeros, and values that only end in the device's digits. */
		{ "022B8:0006426:r", us_fixed::FIX_INQUIRY | us_fixed::BULK_IGNORE_TAG | us_fixed::IGNORE_RESIDUE },
		{ "122b8:6426:r,22b8:100006426:r,1000000022b8:6426:r", table },
	};
	for (auto &c : cases) {
		quirks_set q(c.quirks);
		model m;
		m.identity(0x22b8, 0x6426, 0x0101);
		stick s(m);
		u64 mark = ring_mark();
		us_data *us = s.plugged();
		KT_ASSERT_TRUE(us != nullptr);
		/* The disk's configuration adds capacity heuristics for this vendor once FIX_CAPACITY is gone. */
		KT_EXPECT_EQ(us->fixed_flags & ~(us_fixed::SANE_SENSE | us_fixed::CAPACITY_HEURISTICS), c.flags);
		KT_EXPECT_EQ(!!(us->fixed_flags & us_fixed::CAPACITY_HEURISTICS), !(c.flags & us_fixed::FIX_CAPACITY));
		char text[64];
		snprintf(text, sizeof(text), "Quirks match for vid 22b8 pid 6426: %lx\n", c.flags);
		KT_EXPECT_TRUE(ring_logged_since(mark, text));
	}
}

KTEST(usb_storage_probe, fix_inquiry_answers_from_the_table)
{
	model m;
	m.identity(0x22b8, 0x6426, 0x0101);
	stick s(m);
	KT_ASSERT_TRUE(s.plugged() != nullptr);
	scsi_device *sdev = s.sdev();
	KT_ASSERT_TRUE(sdev != nullptr);
	/* No INQUIRY reached the device; the names are cut to their fields, the release is four digits. */
	for (int i = 0; i < m.ncbw; i++)
		KT_EXPECT_NE(int(m.cbws[i].cdb[0]), INQUIRY);
	KT_EXPECT_MEMEQ(sdev->inquiry + 8, "MotorolaMSnc.           0101", 28);
	KT_EXPECT_EQ(int(sdev->inquiry[2]), 2);
	scsi_device_put(sdev);
}

KTEST(usb_storage_probe, ignored_and_unbindable_interfaces)
{
	/* IGNORE_DEVICE from the parameter, and from the table (D-Link, whose init is never run). */
	{
		quirks_set q("1234:5678:i");
		model m;
		stick s(m);
		u64 mark = ring_mark();
		s.plugged();
		KT_EXPECT_FALSE(bound(s));
		KT_EXPECT_TRUE(ring_logged_since(mark, "device ignored\n"));
	}
	{
		model m;
		m.identity(0x1186, 0x3e04, 0x0000);
		stick s(m);
		s.plugged();
		KT_EXPECT_FALSE(bound(s));
		KT_EXPECT_EQ(m.ncbw, 0);
	}
	/* Control/Bulk/Interrupt needs an interrupt endpoint; Bulk-Only and Control/Bulk do not. */
	struct {
		u8 protocol;
		bool binds;
		const char *transport;
	} cases[] = { { 0x00, false, nullptr }, { 0x01, true, "Control/Bulk" }, { 0x50, true, "Bulk" } };
	for (auto &c : cases) {
		model m;
		m.identity(0x1234, 0x5678, 0x0100, 6, c.protocol, false);
		m.max_lun = 0;
		stick s(m);
		s.md.registered();
		KT_EXPECT_EQ(bound(s), c.binds);
		if (c.binds)
			KT_EXPECT_STREQ(s.us()->transport_name, c.transport);
	}
}

/* The vendor mode switches: what each device is sent, and whether it stays bound as storage. */
KTEST(usb_storage_probe, mode_switches)
{
	/* Huawei: SET_FEATURE only for release 0000, which is then bound all the same. */
	static const u16 releases[] = { 0x0000, 0x0100 };
	for (u16 bcd : releases) {
		model m;
		m.identity(0x12d1, 0x1001, bcd);
		stick s(m);
		s.md.registered();
		KT_EXPECT_TRUE(bound(s));
		KT_EXPECT_EQ(m.requests(0x00, USB_REQ_SET_FEATURE), bcd == 0 ? 1 : 0);
	}
	/* Sierra: by the software information, SKU 0x2100 keeps storage with "truinst" and 0x3000 is switched
	 * (set-mode request 0x0b) and refused; "swi_tru_install" 2 keeps and 3 switches without asking. */
	struct {
		unsigned swi;
		u16 sku;
		bool binds;
		int info_asked;
		const char *truinst;
	} sierra[] = {
		{ 1, 0x2100, true, 1, "REV=03 SKU=2100 VER=0102\n" },
		{ 1, 0x3000, false, 1, nullptr },
		{ 2, 0x3000, true, 0, "Forced Mass Storage\n" },
		{ 3, 0x2100, false, 0, nullptr },
	};
	for (auto &c : sierra) {
		model m;
		m.identity(0x1199, 0x0fff, 0x0100);
		m.swoc_sku = c.sku;
		usb_stor_swi_tru_install = c.swi;
		stick s(m);
		u64 mark = ring_mark();
		s.md.registered();
		KT_EXPECT_EQ(bound(s), c.binds);
		KT_EXPECT_EQ(m.requests(0x40, 0x0b), c.binds ? 0 : 1);
		KT_EXPECT_EQ(m.requests(0xc0, 0x0a), c.info_asked);
		if (c.binds) {
			KT_EXPECT_STREQ(sysfs_tree::attr_text(s.md.path("1-1:1.0/truinst"), &s.intf()->dev), c.truinst);
			/* Unbound and bound again, the interface keeps its "truinst" and storage binds as before. */
			device_release_driver(&s.intf()->dev);
			KT_EXPECT_FALSE(bound(s));
			KT_EXPECT_EQ(device_attach(&s.intf()->dev), 1);
			KT_EXPECT_TRUE(bound(s));
			KT_EXPECT_STREQ(sysfs_tree::attr_text(s.md.path("1-1:1.0/truinst"), &s.intf()->dev), c.truinst);
		} else {
			KT_EXPECT_TRUE(ring_logged_since(mark, "probe of 1-1:1.0 failed with error -5"));
		}
		usb_stor_swi_tru_install = 1;
	}
	/* Bridges set up before use: the eUSCSI vendor request, the UCR-61S2B wrapper; both then bound. */
	{
		model m;
		m.identity(0x04e6, 0x0002, 0x0100);
		stick s(m);
		s.md.registered();
		KT_EXPECT_TRUE(bound(s));
		KT_EXPECT_EQ(m.requests(0x41, 0x0c), 1);
	}
	{
		model m;
		m.identity(0x1019, 0x0c55, 0x0100);
		stick s(m);
		s.md.registered();
		KT_EXPECT_TRUE(bound(s));
		KT_ASSERT_TRUE(m.ncbw >= 1);
		const cbw_seen &w = m.cbws[0];
		KT_EXPECT_EQ(w.sig, bot_wire::CBW_SIGNATURE);
		KT_EXPECT_EQ(w.wrapper_len, 31u);
		KT_EXPECT_EQ(w.tag, 0u);
		KT_EXPECT_EQ(w.length, 0u);
		KT_EXPECT_EQ(int(w.flags), 0);
		KT_EXPECT_EQ(int(w.cdb_len), 12);
		KT_EXPECT_MEMEQ(w.cdb, "\xec\x0a\x06\x00$PCCHIPS\0\0\0", 16);
	}
	/* Option: a device whose INQUIRY says "Option" gets REZERO UNIT and is refused, unless option_zero_cd is 2. */
	static const unsigned zero_cds[] = { 1, 2 };
	for (unsigned zero_cd : zero_cds) {
		model m;
		m.identity(0x05c6, 0x1000, 0x0100);
		m.inquiry_vendor = "Option";
		usb_stor_option_zero_cd = zero_cd;
		stick s(m);
		s.md.registered();
		usb_stor_option_zero_cd = 1;
		KT_EXPECT_EQ(bound(s), zero_cd == 2);
		KT_ASSERT_TRUE(m.ncbw >= 1);
		KT_EXPECT_EQ(m.cbws[0].tag, 0x78563412u);
		KT_EXPECT_EQ(int(m.cbws[0].cdb[0]), INQUIRY);
		KT_EXPECT_EQ(m.cbws[0].length, 36u);
		KT_EXPECT_EQ(m.ncbw >= 2 && m.cbws[1].cdb[0] == REZERO_UNIT, zero_cd == 1);
	}
}

KTEST(usb_storage_host, queueing_abort_and_proc_text)
{
	model m;
	m.no_strings();
	stick s(m);
	us_data *us = s.plugged();
	KT_ASSERT_TRUE(us != nullptr);
	Scsi_Host *host = storage_host(us);

	/* A second command while one is current is refused as host busy. */
	scsi_cmnd one = {}, two = {};
	us->cmd = &one;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(usb_stor_host_template.queuecommand(host, &two), SCSI_MLQUEUE_HOST_BUSY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "usb-storage: Error in queuecommand_lck: us->srb = "));
	us->cmd = nullptr;
	/* A command that is not the current one cannot be aborted. */
	scsi_device *sdev = s.sdev();
	KT_ASSERT_TRUE(sdev != nullptr);
	two.device = sdev;
	KT_EXPECT_EQ(usb_stor_host_template.eh_abort_handler(&two), FAILED);

	char buf[512], *start = nullptr;
	int n = usb_stor_host_template.proc_info(host, buf, &start, 0, sizeof(buf), 0);
	char want[256];
	int len = snprintf(want, sizeof(want),
			   "   Host scsi%u: usb-storage\n       Vendor: Unknown\n      Product: Unknown\n"
			   "Serial Number: None\n     Protocol: Transparent SCSI\n    Transport: Bulk\n"
			   "       Quirks:\n",
			   host->host_no);
	KT_EXPECT_EQ(n, len);
	KT_EXPECT_MEMEQ(buf, want, unsigned(len));
	/* The window: from the offset, at most the length. */
	KT_EXPECT_EQ(usb_stor_host_template.proc_info(host, buf, &start, 10, sizeof(buf), 0), len - 10);
	KT_EXPECT_TRUE(start == buf + 10);
	KT_EXPECT_EQ(usb_stor_host_template.proc_info(host, buf, &start, len + 1, sizeof(buf), 0), 0);
	/* A short buffer is never written past its length. */
	memset(buf, 'x', sizeof(buf));
	KT_EXPECT_EQ(usb_stor_host_template.proc_info(host, buf, &start, 0, 40, 0), 39);
	KT_EXPECT_EQ(buf[40], 'x');

	/* "max_sectors": a number sets the limit, anything else is refused. */
	device_attribute *attr = usb_stor_host_template.sdev_attrs[0];
	KT_EXPECT_STREQ(attr->attr.name, "max_sectors");
	KT_EXPECT_EQ(int(attr->store(&sdev->sdev_gendev, attr, "abc", 3)), -EINVAL);
	KT_EXPECT_EQ(int(attr->store(&sdev->sdev_gendev, attr, "64\n", 3)), 3);
	char shown[16] = {};
	attr->show(&sdev->sdev_gendev, attr, shown);
	KT_EXPECT_STREQ(shown, "64\n");
	scsi_device_put(sdev);
}

KTEST(usb_storage_host, ufi_commands_are_padded_with_fixed_lengths)
{
	model m;
	m.identity(0x1234, 0x5678, 0x0100, us_cmdset::UFI, us_proto::BULK);
	stick s(m);
	KT_ASSERT_TRUE(s.plugged() != nullptr);
	scsi_device *sdev = s.sdev();
	KT_ASSERT_TRUE(sdev != nullptr);
	const u8 sense6[6] = { REQUEST_SENSE, 0, 0, 0, 6, 0 };
	u8 buf[18];
	run(sdev, sense6, DMA_FROM_DEVICE, buf, 6);
	const cbw_seen &w = m.cbws[m.ncbw - 1];
	KT_EXPECT_EQ(int(w.cdb_len), 12);
	KT_EXPECT_EQ(int(w.cdb[0]), REQUEST_SENSE);
	KT_EXPECT_EQ(int(w.cdb[4]), 18);
	KT_EXPECT_EQ(int(m.cbws[0].cdb_len), 12); /* the scan's INQUIRY */
	KT_EXPECT_EQ(int(m.cbws[0].cdb[4]), 36);
	scsi_device_put(sdev);
}

/* Each disk's settings follow the interface's command set and quirk flags. */
KTEST(usb_storage_host, disks_configured_from_the_quirk_flags)
{
	struct {
		const char *quirks;
		u8 subclass;
		unsigned max_hw;
		int use_10, skip_3f, fix_capacity, no_rc16, lockable, write_cache;
		bool last_sector;
	} const cases[] = {
		{ "", us_cmdset::SCSI, 240, 0, 0, 0, 0, 1, 0, true },
		{ "", us_cmdset::UFI, 240, 1, 0, 0, 0, 1, 0, true },
		{ "1234:5678:mwclep", us_cmdset::SCSI, 64, 0, 1, 1, 1, 0, 1, false },
		{ "1234:5678:o", us_cmdset::SCSI, 240, 0, 0, 0, 0, 1, 0, false },
	};
	for (auto &c : cases) {
		quirks_set q(c.quirks);
		model m;
		m.identity(0x1234, 0x5678, 0x0100, c.subclass, us_proto::BULK);
		stick s(m);
		us_data *us = s.plugged();
		KT_ASSERT_TRUE(us != nullptr);
		scsi_device *sdev = s.sdev();
		KT_ASSERT_TRUE(sdev != nullptr);
		KT_EXPECT_EQ(sdev->request_queue->limits.max_hw_sectors, c.max_hw);
		KT_EXPECT_EQ(int(sdev->use_10_for_ms), c.use_10);
		KT_EXPECT_EQ(int(sdev->skip_mode_page_3f), c.skip_3f);
		KT_EXPECT_EQ(int(sdev->fix_capacity), c.fix_capacity);
		KT_EXPECT_EQ(int(sdev->no_read_capacity_16), c.no_rc16);
		KT_EXPECT_EQ(int(sdev->lockable), c.lockable);
		KT_EXPECT_EQ(int(sdev->write_cache_default_on), c.write_cache);
		KT_EXPECT_EQ(us->last_sector_check, c.last_sector);
		/* Asked the same of every disk. */
		KT_EXPECT_EQ(int(sdev->skip_mode_page_8), 1);
		KT_EXPECT_EQ(int(sdev->skip_vpd_pages), 1);
		KT_EXPECT_EQ(int(sdev->try_read_capacity_10_first), 1);
		KT_EXPECT_EQ(int(sdev->last_sector_bug), 1);
		KT_EXPECT_EQ(sdev->inquiry_len, 36);
		scsi_device_put(sdev);
	}
}
