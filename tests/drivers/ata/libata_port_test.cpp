/*
 * The library against the device model through a SATA host driver of
 * the hosted build: COMRESET and the speed limit, IDENTIFY with its
 * class fallback, configuration, mode setting with its filters, the host
 * protected area, the command path and internal commands (timeouts on
 * the virtual clock), the force option, messages and registration.
 */
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/libata.h>
#include <qarno/string.h>
#include "tests/drivers/ata/ata_fixture.h"
#include "tests/drivers/ata/sim_ata.h"
#include "tests/ktest/log_text.h"

namespace {

const char *since(u64 mark)
{
	size_t n;
	return ring_text_since(mark, &n);
}

bool logged(u64 mark, const char *text) { return strstr(since(mark), text) != nullptr; }

/* The "ataN" or "ataN.MM" prefix of the rig's port or first device, then text. */
const char *line(const char *fmt, int id, const char *text)
{
	static char buf[160];
	snprintf(buf, sizeof(buf), fmt, id, text);
	return buf;
}

sim::ata_model_config disk()
{
	sim::ata_model_config c = {};
	c.lba48 = true;
	c.ncq = true;
	return c;
}

/* IDENTIFY and configure the first device, as the probe does. */
int identify(simata::rig &r)
{
	ata_device *dev = r.dev0();
	unsigned cls = dev->class_;
	int rc = ata_dev_read_id(dev, &cls, ATA_READID_POSTRESET, dev->id);
	if (rc)
		return rc;
	dev->class_ = cls;
	r.link()->eh_context.i.flags |= ATA_EHI_PRINTINFO;
	rc = ata_dev_configure(dev);
	r.link()->eh_context.i.flags &= ~ATA_EHI_PRINTINFO;
	return rc;
}

/* IDENTIFY data as the model answers them, then changed as a test says: a driver's read_id. */
void (*patch_id)(u16 *id);
unsigned patched_read_id(ata_device *dev, ata_taskfile *tf, u16 *id)
{
	unsigned err_mask = ata_do_dev_read_id(dev, tf, id);
	if (!err_mask && patch_id)
		patch_id(id);
	return err_mask;
}
/* What the controller was given, in order: "pio:MODE shift" and "dma:MODE shift" in hex. */
char mode_calls[64];
void record_mode(ata_device *dev, const char *kind)
{
	size_t n = strlen(mode_calls);
	snprintf(mode_calls + n, sizeof(mode_calls) - n, "%s:%02x %u ", kind, dev->xfer_mode, dev->xfer_shift);
}
ata_port_operations patched_ops = {
	.set_piomode = [](ata_port *, ata_device *dev) { record_mode(dev, "pio"); },
	.set_dmamode = [](ata_port *, ata_device *dev) { record_mode(dev, "dma"); },
	.read_id = patched_read_id,
	.inherits = &simata::ops,
};

} // namespace

KTEST(libata_port, comreset_and_speed_limit)
{
	simata::rig r(disk());
	u64 mark = ring_mark();
	KT_ASSERT_EQ(r.bring_up(), 0);
	KT_EXPECT_EQ(r.m->sstatus, 0x123u);
	KT_EXPECT_TRUE(ata_phys_link_online(r.link()));
	ata_std_postreset(r.link(), nullptr);
	KT_EXPECT_TRUE(logged(mark, line("ata%d: %s", r.ap->print_id, "SATA link up 3.0 Gbps (SStatus 123 SControl 300)\n")));
	KT_EXPECT_EQ(r.m->serror, 0u); /* the postreset cleared PHYRDY_CHG */

	mark = ring_mark();
	KT_EXPECT_EQ(sata_down_spd_limit(r.link(), 0), 0);
	KT_EXPECT_EQ(r.link()->sata_spd_limit, 1u);
	KT_EXPECT_TRUE(logged(mark, "limiting SATA link speed to 1.5 Gbps\n"));
	KT_EXPECT_EQ(sata_down_spd_limit(r.link(), 0), -EINVAL);

	/* the next COMRESET writes the limit first and comes up at 1.5 Gbps */
	KT_EXPECT_EQ(r.bring_up(), 0);
	KT_EXPECT_EQ(r.m->sstatus, 0x113u);
	KT_EXPECT_EQ(r.m->scontrol & 0xff0, 0x310u);
	KT_EXPECT_EQ(sata_std_hardreset(r.link(), nullptr, jiffies + 10 * HZ), -EAGAIN);

	KT_EXPECT_STREQ(sata_spd_string(0), "<unknown>");
	KT_EXPECT_STREQ(sata_spd_string(4), "<unknown>");
	KT_EXPECT_STREQ(sata_spd_string(3), "6.0 Gbps");

	/* a dropped link reads offline; an empty one stays down after COMRESET */
	sim::ata_model_link_drop(r.m);
	KT_EXPECT_TRUE(ata_link_offline(r.link()));
	KT_EXPECT_FALSE(ata_link_online(r.link()));
	r.m->cfg.no_device = true;
	bool online = true;
	KT_EXPECT_EQ(sata_link_hardreset(r.link(), sata_deb_timing_normal, jiffies + 10 * HZ, &online, nullptr), 0);
	KT_EXPECT_FALSE(online);
}

KTEST(libata_port, lpm_through_scontrol)
{
	simata::rig r(disk());
	KT_ASSERT_EQ(r.bring_up(), 0);
	KT_EXPECT_EQ(sata_link_scr_lpm(r.link(), ATA_LPM_MAX_POWER, true), 0);
	KT_EXPECT_EQ(r.m->scontrol & 0xff00, 0x4700u);
	KT_EXPECT_EQ(sata_link_scr_lpm(r.link(), ATA_LPM_MED_POWER, false), 0);
	KT_EXPECT_EQ(r.m->scontrol & 0x0f00, 0x0600u);
	/* min power on a link without enabled devices takes the PHY offline */
	r.dev0()->class_ = ATA_DEV_NONE;
	KT_EXPECT_EQ(sata_link_scr_lpm(r.link(), ATA_LPM_MIN_POWER, false), 0);
	KT_EXPECT_EQ(r.m->scontrol & 0xf, 0x4u);
	KT_EXPECT_EQ(r.m->sstatus & 0xf, 0x4u);
}

KTEST(libata_port, identify_and_configure)
{
	simata::rig r(disk());
	KT_ASSERT_EQ(r.bring_up(), 0);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(identify(r), 0);
	ata_device *dev = r.dev0();
	int id = r.ap->print_id;
	KT_EXPECT_TRUE(logged(mark, line("ata%d.00: %s", id, "ATA-8: QARNO SIM DISK, 1.0, max UDMA/133\n")));
	/* the port offers no NCQ: host depth 0, the device's 32 */
	KT_EXPECT_TRUE(logged(mark, line("ata%d.00: %s", id, "2048 sectors, multi 16: LBA48 NCQ (depth 0/32)\n")));
	KT_EXPECT_EQ(dev->n_sectors, 2048ull);
	KT_EXPECT_EQ(dev->flags & ATA_DFLAG_CFG_MASK, ATA_DFLAG_LBA | ATA_DFLAG_LBA48);
	KT_EXPECT_EQ(dev->max_sectors, 65535u);
	KT_EXPECT_EQ(dev->multi_count, 16u);
	KT_EXPECT_EQ(dev->cdb_len, 16u);
	KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_ID_ATA), 1u);
	/* every IDENTIFY is polled and PIO */
	KT_EXPECT_TRUE(r.m->last_tf.flags & ATA_TFLAG_POLLING);
	KT_EXPECT_EQ(r.m->last_tf.protocol, ATA_PROT_PIO);

	/* same device: revalidation succeeds; a swapped serial number does not */
	KT_EXPECT_EQ(ata_dev_revalidate(dev, ATA_DEV_ATA, 0), 0);
	r.m->cfg.serial = "QS0002";
	mark = ring_mark();
	KT_EXPECT_EQ(ata_dev_revalidate(dev, ATA_DEV_ATA, 0), -ENODEV);
	KT_EXPECT_TRUE(logged(mark, "serial number mismatch 'QS0001' != 'QS0002'\n"));
	KT_EXPECT_TRUE(logged(mark, "revalidation failed (errno=-19)\n"));
	KT_EXPECT_EQ(ata_dev_revalidate(dev, ATA_DEV_PMP, 0), -ENODEV);
}

/* Word 78's feature bits count only beside a valid word 76: an older device's unset words claim nothing. */
KTEST(libata_port, unset_sata_words_claim_no_device_sleep)
{
	sim::ata_model_config c = disk();
	c.sata_words = 0xffff;
	simata::rig r(c);
	KT_ASSERT_EQ(r.bring_up(), 0);
	unsigned logs = sim::ata_model_count(r.m, ATA_CMD_READ_LOG_EXT);
	KT_ASSERT_EQ(identify(r), 0);
	KT_EXPECT_EQ(r.dev0()->flags & ATA_DFLAG_DEVSLP, 0ul);
	KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_READ_LOG_EXT) - logs, 0u);
}

KTEST(libata_port, identify_class_fallback)
{
	sim::ata_model_config cd = {};
	cd.atapi = true;
	simata::rig r(cd);
	KT_ASSERT_EQ(r.bring_up(), 0);
	/* told ATA, the drive aborts IDENTIFY DEVICE and answers the PACKET form */
	r.dev0()->class_ = ATA_DEV_ATA;
	u64 mark = ring_mark();
	KT_ASSERT_EQ(identify(r), 0);
	KT_EXPECT_EQ(r.dev0()->class_, (unsigned)ATA_DEV_ATAPI);
	KT_EXPECT_EQ(r.dev0()->cdb_len, 12u);
	KT_EXPECT_TRUE(logged(mark, line("ata%d.00: %s", r.ap->print_id, "ATAPI: QARNO SIM CD-ROM, 1.0, max UDMA/133\n")));

	/* aborting both: absent, without the failure warning */
	simata::rig d(disk());
	KT_ASSERT_EQ(d.bring_up(), 0);
	d.m->abort_next = 2;
	mark = ring_mark();
	KT_EXPECT_EQ(identify(d), -ENOENT);
	KT_EXPECT_FALSE(logged(mark, "failed to IDENTIFY"));
}

/* What IDENTIFY data are refused or acted on before the device is configured. */
KTEST(libata_port, identify_data_checked)
{
	struct {
		bool atapi;
		void (*patch)(u16 *id);
		unsigned long host_flags;
		int abort_opcode;
		int rc;
		unsigned identifies, set_features, inits; /* commands the device saw */
		const char *msg;                          /* logged; "" for nothing in particular */
	} cases[] = {
		/* word 0 bit 15 on a disk: only CompactFlash may have it */
		{false, [](u16 *id) { id[0] = 0x8000; }, 0, -1, -EINVAL, 1, 0, 0,
		 "failed to IDENTIFY (device reports invalid type, err_mask=0x0)\n"},
		{false, [](u16 *id) { id[0] = 0x848a; }, 0, -1, 0, 1, 0, 0, ""},
		{true, [](u16 *id) { id[0] = 0x05c0; }, 0, -1, -EINVAL, 1, 0, 0,
		 "failed to IDENTIFY (device reports invalid type, err_mask=0x0)\n"},
		{false, nullptr, ATA_HOST_IGNORE_ATA, -1, -ENOENT, 1, 0, 0, ""},
		/* powered up in standby: spun up once; with 0x37c8 the data are read again */
		{false, [](u16 *id) { id[2] = 0x37c8; }, 0, -1, 0, 2, 1, 0, ""},
		{false, [](u16 *id) { id[2] = 0x738c; }, 0, -1, 0, 1, 1, 0, ""},
		{false, [](u16 *id) { id[2] = 0x37c8; }, 0, ATA_CMD_SET_FEATURES, -EIO, 1, 1, 0,
		 "failed to IDENTIFY (SPINUP failed, err_mask=0x1)\n"},
		{false, [](u16 *id) { id[2] = 0x738c; }, 0, ATA_CMD_SET_FEATURES, 0, 1, 1, 0, ""},
		/* after a reset an old or CHS-only drive is given its geometry, then read again */
		{false, [](u16 *id) { id[80] = 0x000e; }, 0, -1, 0, 2, 0, 1, ""},
		{false, [](u16 *id) { id[49] &= ~(1u << 9); }, 0, -1, 0, 2, 0, 1, ""},
		{false, [](u16 *id) { id[80] = 0x000e; }, 0, ATA_CMD_INIT_DEV_PARAMS, 0, 2, 0, 1, ""},
		{false, [](u16 *id) { id[80] = 0x000e, id[3] = 0; }, 0, -1, -EIO, 1, 0, 0,
		 "failed to IDENTIFY (INIT_DEV_PARAMS failed, err_mask=0x80)\n"},
		/* a packet device whose CDB length code is 2 */
		{true, [](u16 *id) { id[0] = 0x85c2; }, 0, -1, -EINVAL, 1, 0, 0, "unsupported CDB len\n"},
	};
	for (auto &c : cases) {
		sim::ata_model_config cfg = disk();
		cfg.atapi = c.atapi;
		simata::rig r(cfg, ATA_FLAG_SATA, &patched_ops);
		KT_ASSERT_EQ(r.bring_up(), 0);
		patch_id = c.patch;
		r.host->flags |= c.host_flags;
		r.m->abort_opcode = c.abort_opcode;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(identify(r), c.rc);
		patch_id = nullptr;
		KT_EXPECT_EQ(sim::ata_model_count(r.m, c.atapi ? ATA_CMD_ID_ATAPI : ATA_CMD_ID_ATA), c.identifies);
		KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_SET_FEATURES), c.set_features);
		KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_INIT_DEV_PARAMS), c.inits);
		KT_EXPECT_TRUE(logged(mark, c.msg));
		if (c.rc == -ENOENT)
			KT_EXPECT_FALSE(logged(mark, "failed to IDENTIFY"));
	}
}

/* The queue depth a device is given: the host's, at most 31, against the device's. */
KTEST(libata_port, ncq_depth_and_quirk)
{
	struct {
		unsigned long port_flags;
		int can_queue;
		const char *model, *firmware;
		const char *desc;
		bool ncq;
	} cases[] = {
		{ATA_FLAG_NCQ, 1, nullptr, nullptr, "multi 16: LBA48 NCQ (depth 1/32)\n", true},
		{ATA_FLAG_NCQ, ATA_MAX_QUEUE - 1, nullptr, nullptr, "multi 16: LBA48 NCQ (depth 31/32)\n", true},
		{ATA_FLAG_NCQ, 1, "Maxtor 6B200M0", "BANC1B10", "multi 16: LBA48 NCQ (not used)\n", false},
	};
	for (auto &c : cases) {
		sim::ata_model_config cfg = disk();
		cfg.model = c.model;
		cfg.firmware = c.firmware;
		simata::rig r(cfg, ATA_FLAG_SATA | c.port_flags);
		KT_ASSERT_EQ(r.bring_up(), 0);
		r.ap->scsi_host->can_queue = c.can_queue;
		u64 mark = ring_mark();
		KT_ASSERT_EQ(identify(r), 0);
		KT_EXPECT_TRUE(logged(mark, c.desc));
		KT_EXPECT_EQ(!!(r.dev0()->flags & ATA_DFLAG_NCQ), c.ncq);
	}
}

/* Configuration from the data and the quirk list: what is refused, limited or reported. */
KTEST(libata_port, configure_quirks_and_limits)
{
	struct {
		const char *name;
		bool atapi;
		const char *model, *firmware;
		void (*patch)(u16 *id);
		void (*setup)(simata::rig &r);
		int rc;
		const char *msg;
		bool (*check)(simata::rig &r);
	} cases[] = {
		{"disabled by the list", false, "Config  Disk", nullptr, nullptr, nullptr, 0,
		 "unsupported device, disabling\n", [](simata::rig &r) { return !ata_dev_enabled(r.dev0()); }},
		{"ATAPI off", true, nullptr, nullptr, nullptr, [](simata::rig &) { atapi_enabled = 0; }, 0,
		 "WARNING: ATAPI is disabled, device ignored\n",
		 [](simata::rig &r) { return atapi_enabled = 1, !ata_dev_enabled(r.dev0()); }},
		{"ATAPI on a driver without it", true, nullptr, nullptr, nullptr,
		 [](simata::rig &r) { r.ap->flags |= ATA_FLAG_NO_ATAPI; }, 0,
		 "WARNING: ATAPI is not supported with this driver, device ignored\n",
		 [](simata::rig &r) { return !ata_dev_enabled(r.dev0()); }},
		/* the link runs faster than the quirk allows: error handling resets it */
		{"1.5 Gbps quirk", false, "WD My Book", nullptr, nullptr,
		 [](simata::rig &r) { r.link()->sata_spd_limit = 3, r.link()->sata_spd = 2; }, -EAGAIN,
		 "applying link speed limit horkage to 1.5 Gbps\n",
		 [](simata::rig &r) { return r.link()->sata_spd_limit == 1; }},
		{"1.5 Gbps quirk at 1.5", false, "WD My Book", nullptr, nullptr,
		 [](simata::rig &r) { r.link()->sata_spd_limit = 3, r.link()->sata_spd = 1; }, 0, "",
		 [](simata::rig &r) { return r.link()->sata_spd_limit == 1; }},
		/* a PATA disk behind a bridge on a SATA port, unless the list trusts the bridge */
		{"bridge", false, nullptr, nullptr, [](u16 *id) { id[93] = 0x4000; }, nullptr, 0,
		 "applying bridge limits\n",
		 [](simata::rig &r) { return r.dev0()->udma_mask == 0x3f && r.dev0()->max_sectors == 256; }},
		{"trusted bridge", false, "MTRON MSP-SATA7035", nullptr, [](u16 *id) { id[93] = 0x4000; }, nullptr, 0, "",
		 [](simata::rig &r) { return r.dev0()->udma_mask == 0x7f && r.dev0()->max_sectors == 65535; }},
		{"CHS only", false, nullptr, nullptr, [](u16 *id) { id[49] &= ~(1u << 9); }, nullptr, 0,
		 "2016 sectors, multi 16, CHS 2/16/63\n",
		 [](simata::rig &r) { return r.dev0()->max_sectors == 256 && !(r.dev0()->flags & ATA_DFLAG_LBA); }},
		{"trusted computing", false, nullptr, nullptr, [](u16 *id) { id[48] = 0x4001; }, nullptr, 0,
		 "supports DRM functions and may not be fully accessible\n", nullptr},
		{"firmware fault", false, "ST31000333AS", "SD15", nullptr, nullptr, 0,
		 "WARNING: device requires firmware update to be fully functional\n",
		 [](simata::rig &r) { return r.dev0()->horkage == (ATA_HORKAGE_NONCQ | ATA_HORKAGE_FIRMWARE_WARN); }},
		{"packet features", true, nullptr, nullptr, [](u16 *id) { id[0] = 0x85a0, id[62] = 0x8000; }, nullptr, 0,
		 "ATAPI: QARNO SIM CD-ROM, 1.0, max UDMA/133, CDB intr, DMADIR\n",
		 [](simata::rig &r) {
			 return (r.dev0()->flags & (ATA_DFLAG_CDB_INTR | ATA_DFLAG_DMADIR)) ==
				(ATA_DFLAG_CDB_INTR | ATA_DFLAG_DMADIR);
		 }},
		{"tape", true, nullptr, nullptr, [](u16 *id) { id[0] = 0x81c0; }, nullptr, 0, "",
		 [](simata::rig &r) {
			 return r.dev0()->max_sectors == 65535 && (r.dev0()->horkage & ATA_HORKAGE_STUCK_ERR);
		 }},
		{"128-sector drive", true, "TORiSAN DVD-ROM DRD-N216", nullptr, nullptr, nullptr, 0, "",
		 [](simata::rig &r) { return r.dev0()->max_sectors == 128; }},
	};
	for (auto &c : cases) {
		sim::ata_model_config cfg = disk();
		cfg.atapi = c.atapi;
		cfg.model = c.model;
		cfg.firmware = c.firmware;
		simata::rig r(cfg, ATA_FLAG_SATA, &patched_ops);
		KT_ASSERT_EQ(r.bring_up(), 0);
		r.ap->cbl = ATA_CBL_SATA;
		patch_id = c.patch;
		unsigned cls = r.dev0()->class_;
		KT_ASSERT_EQ(ata_dev_read_id(r.dev0(), &cls, 0, r.dev0()->id), 0);
		if (c.setup)
			c.setup(r);
		u64 mark = ring_mark();
		r.link()->eh_context.i.flags |= ATA_EHI_PRINTINFO;
		int rc = ata_dev_configure(r.dev0());
		r.link()->eh_context.i.flags &= ~ATA_EHI_PRINTINFO;
		patch_id = nullptr;
		/* the case's name shows which one went wrong */
		if (rc != c.rc || !logged(mark, c.msg) || (c.check && !c.check(r)))
			KT_EXPECT_STREQ(c.name, "");
	}

	/* at the default message level a device that is not enabled is left alone, silently */
	simata::rig r(disk());
	r.dev0()->class_ = ATA_DEV_NONE;
	ata_device before = *r.dev0();
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ata_dev_configure(r.dev0()), 0);
	KT_EXPECT_MEMEQ(r.dev0(), &before, sizeof(before));
	KT_EXPECT_STREQ(since(mark), "");
}

KTEST(libata_port, set_mode_filters)
{
	struct {
		unsigned cbl;
		unsigned long pflags;
		const char *force;
		u8 mode, told; /* the mode in use, and what SET FEATURES told the device */
		const char *msg;
	} cases[] = {
		{ATA_CBL_SATA, 0, "", XFER_UDMA_6, XFER_UDMA_6, "configured for UDMA/133\n"},
		{ATA_CBL_PATA40, 0, "", XFER_UDMA_2, XFER_UDMA_2, "limited to UDMA/33 due to 40-wire cable\n"},
		/* a SATA device on an undetermined cable reports 80 wires */
		{ATA_CBL_PATA_UNK, 0, "", XFER_UDMA_6, XFER_UDMA_6, "configured for UDMA/133\n"},
		/* without IORDY: PIO 0-2 only, and the device is told "default mode, IORDY off" */
		{ATA_CBL_SATA, ATA_FLAG_NO_IORDY, "", XFER_PIO_2, 0x01, "configured for PIO2\n"},
		{ATA_CBL_SATA, 0, "udma4", XFER_UDMA_4, XFER_UDMA_4, "FORCE: xfer_mask set to udma4\n"},
		{ATA_CBL_SATA, 0, "mwdma1", XFER_MW_DMA_1, XFER_MW_DMA_1, "configured for MWDMA1\n"},
		{ATA_CBL_SATA, 0, "pio3", XFER_PIO_3, XFER_PIO_3, "configured for PIO3\n"},
	};
	for (auto &c : cases) {
		simata::rig r(disk(), ATA_FLAG_SATA | c.pflags);
		KT_ASSERT_EQ(r.bring_up(), 0);
		KT_ASSERT_EQ(identify(r), 0);
		r.ap->cbl = c.cbl;
		ata_parse_force_param(c.force);
		ata_device *failed = nullptr;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ata_do_set_mode(r.link(), &failed), 0);
		KT_EXPECT_EQ(r.dev0()->xfer_mode, c.mode);
		KT_EXPECT_EQ(r.m->xfer_mode, c.told);
		KT_EXPECT_TRUE(logged(mark, c.msg));
		KT_EXPECT_EQ(!!(r.dev0()->flags & ATA_DFLAG_PIO), c.mode < XFER_SW_DMA_0);
	}
	ata_parse_force_param("");

	/* a device that refuses the mode fails it with -5 */
	simata::rig r(disk());
	KT_ASSERT_EQ(r.bring_up(), 0);
	KT_ASSERT_EQ(identify(r), 0);
	r.m->abort_opcode = ATA_CMD_SET_FEATURES;
	r.m->cfg.udma_mask = 0x3f; /* IDENTIFY now claims less than the mode set */
	ata_device *failed = nullptr;
	r.dev0()->udma_mask = 0x7f;
	u64 mark = ring_mark();
	int rc = ata_do_set_mode(r.link(), &failed);
	KT_EXPECT_EQ(rc, -EIO);
	KT_EXPECT_TRUE(failed == r.dev0());
	KT_EXPECT_TRUE(logged(mark, "failed to set xfermode (err_mask=0x1)\n"));
}

/* How the device is told its mode, and which of its refusals are borne. */
KTEST(libata_port, set_mode_device_answers)
{
	struct {
		bool atapi;
		const char *model;
		void (*patch)(u16 *id);
		unsigned long port_flags;
		int abort_opcode;
		unsigned set_features; /* sent by the mode setting */
		const char *msg;
	} cases[] = {
		{true, "PIONEER DVD-RW  DVR-216D", nullptr, 0, -1, 0, "configured for UDMA/133 (SET_XFERMODE skipped)\n"},
		{true, "PIONEER DVD-RW  DVR-216D", [](u16 *id) { id[93] = 0x4000; }, 0, -1, 1,
		 "NOSETXFER but PATA detected - can't skip SETXFER, might malfunction\n"},
		/* refused, but the device's IDENTIFY data name the mode set as its best */
		{false, nullptr, nullptr, 0, ATA_CMD_SET_FEATURES, 1, "configured for UDMA/133 (device error ignored)\n"},
		/* neither IORDY needed nor supported: nothing to tell the device */
		{false, nullptr, [](u16 *id) { id[49] &= ~(1u << 11); }, ATA_FLAG_NO_IORDY, -1, 0, "configured for PIO2\n"},
	};
	for (auto &c : cases) {
		sim::ata_model_config cfg = disk();
		cfg.atapi = c.atapi;
		cfg.model = c.model;
		simata::rig r(cfg, ATA_FLAG_SATA | c.port_flags, &patched_ops);
		KT_ASSERT_EQ(r.bring_up(), 0);
		patch_id = c.patch;
		KT_ASSERT_EQ(identify(r), 0);
		r.ap->cbl = ATA_CBL_SATA;
		r.m->abort_opcode = c.abort_opcode;
		unsigned before = sim::ata_model_count(r.m, ATA_CMD_SET_FEATURES);
		ata_device *failed = nullptr;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ata_do_set_mode(r.link(), &failed), 0);
		patch_id = nullptr;
		KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_SET_FEATURES) - before, c.set_features);
		KT_EXPECT_TRUE(logged(mark, c.msg));
	}
}

/* The cable a device reports when the port cannot tell, and the controller given PIO timing first. */
KTEST(libata_port, cable_reported_by_the_device)
{
	struct {
		unsigned cbl;
		const char *model, *firmware;
		void (*patch)(u16 *id);
		u8 mode;
	} cases[] = {
		{ATA_CBL_PATA_UNK, nullptr, nullptr, [](u16 *id) { id[93] = 0x6000; }, XFER_UDMA_6},
		{ATA_CBL_PATA_UNK, nullptr, nullptr, [](u16 *id) { id[93] = 0x4000; }, XFER_UDMA_2},
		{ATA_CBL_PATA_UNK, nullptr, nullptr, [](u16 *id) { id[93] = 0x2000; }, XFER_UDMA_2},
		/* a drive whose detection bit alone counts */
		{ATA_CBL_PATA_UNK, "QUANTUM FIREBALLlct10 05", "A03.0900", [](u16 *id) { id[93] = 0x2000; }, XFER_UDMA_6},
		{ATA_CBL_PATA40_SHORT, nullptr, nullptr, [](u16 *id) { id[93] = 0x4000; }, XFER_UDMA_6},
		{ATA_CBL_PATA80, nullptr, nullptr, [](u16 *id) { id[93] = 0x4000; }, XFER_UDMA_6},
		{ATA_CBL_PATA40, nullptr, nullptr, [](u16 *id) { id[93] = 0x6000; }, XFER_UDMA_2},
	};
	for (auto &c : cases) {
		sim::ata_model_config cfg = disk();
		cfg.model = c.model;
		cfg.firmware = c.firmware;
		simata::rig r(cfg, ATA_FLAG_SATA, &patched_ops);
		KT_ASSERT_EQ(r.bring_up(), 0);
		patch_id = c.patch;
		r.ap->cbl = c.cbl; /* before configuration: no bridge limits off a SATA cable */
		KT_ASSERT_EQ(identify(r), 0);
		mode_calls[0] = 0;
		ata_device *failed = nullptr;
		KT_EXPECT_EQ(ata_do_set_mode(r.link(), &failed), 0);
		patch_id = nullptr;
		KT_EXPECT_EQ(r.dev0()->xfer_mode, c.mode);
		char want[64];
		snprintf(want, sizeof(want), "pio:%02x 0 dma:%02x 12 ", XFER_PIO_4, c.mode);
		KT_EXPECT_STREQ(mode_calls, want);
	}
}

KTEST(libata_port, host_protected_area)
{
	sim::ata_model_config c = disk();
	c.native_sectors = 4096;
	{
		simata::rig r(c);
		KT_ASSERT_EQ(r.bring_up(), 0);
		u64 mark = ring_mark();
		KT_ASSERT_EQ(identify(r), 0);
		KT_EXPECT_TRUE(logged(mark, "HPA detected: current 2048, native 4096\n"));
		KT_EXPECT_EQ(r.dev0()->n_sectors, 2048ull);
		KT_EXPECT_EQ(r.dev0()->n_native_sectors, 4096ull);
		KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_SET_MAX_EXT), 0u);
	}
	ata_ignore_hpa = 1;
	{
		/* the boot probe unlocks it, and its configuration reads the larger capacity */
		u64 mark = ring_mark();
		simata::rig r(c);
		KT_EXPECT_TRUE(logged(mark, "HPA unlocked: 2048 -> 4096, native 4096\n"));
		KT_EXPECT_EQ(r.m->max_lba, 4096ull);
		KT_EXPECT_EQ(r.dev0()->n_sectors, 4096ull);
		/* unlocked once: a second identification finds nothing to unlock */
		mark = ring_mark();
		KT_EXPECT_EQ(identify(r), 0);
		KT_EXPECT_FALSE(logged(mark, "HPA unlocked"));
		KT_EXPECT_EQ(r.dev0()->n_sectors, 4096ull);
	}
	ata_ignore_hpa = 0;
}

/* The host protected area when the drive's commands fail, in both address forms. */
KTEST(libata_port, host_protected_area_failures)
{
	struct {
		bool lba48;
		const char *model;
		int ignore_hpa;
		int abort_opcode, hold_opcode;
		int rc;
		const char *msg; /* logged; "" for nothing in particular */
		bool broken;
		u64 n_sectors, max_lba; /* a failure leaves the capacity configured before */
	} cases[] = {
		{true, nullptr, 0, ATA_CMD_READ_NATIVE_MAX_EXT, -1, 0, "HPA support seems broken, skipping HPA handling\n",
		 true, 2048, 2048},
		{true, nullptr, 0, -1, ATA_CMD_READ_NATIVE_MAX_EXT, -EIO,
		 "HPA support seems broken, skipping HPA handling\n", true, 2048, 2048},
		/* unlocking wanted: a failure other than a refusal is returned as it is */
		{true, nullptr, 1, -1, ATA_CMD_READ_NATIVE_MAX_EXT, -EIO, "failed to read native max address (err_mask=0x4)\n",
		 false, 2048, 2048},
		{true, nullptr, 1, ATA_CMD_SET_MAX_EXT, -1, 0,
		 "device aborted resize (2048 -> 4096), skipping HPA handling\n", true, 2048, 2048},
		{true, "ST340823A", 0, -1, -1, 0, "HPA detected: current 2048, native 4095\n", false, 2048, 2048},
		{false, nullptr, 1, -1, -1, 0, "HPA unlocked: 2048 -> 4096, native 4096\n", false, 4096, 4096},
		{false, nullptr, 1, ATA_CMD_SET_MAX, -1, 0, "device aborted resize (2048 -> 4096), skipping HPA handling\n",
		 true, 2048, 2048},
	};
	for (auto &c : cases) {
		sim::ata_model_config cfg = disk();
		cfg.lba48 = c.lba48;
		cfg.model = c.model;
		cfg.native_sectors = 4096;
		simata::rig r(cfg);
		KT_ASSERT_EQ(r.bring_up(), 0);
		ata_device *dev = r.dev0();
		unsigned cls = dev->class_;
		KT_ASSERT_EQ(ata_dev_read_id(dev, &cls, 0, dev->id), 0);
		ata_ignore_hpa = c.ignore_hpa;
		r.m->abort_opcode = c.abort_opcode;
		r.m->hold_opcode = c.hold_opcode;
		u64 mark = ring_mark();
		r.link()->eh_context.i.flags |= ATA_EHI_PRINTINFO;
		KT_EXPECT_EQ(ata_dev_configure(dev), c.rc);
		r.link()->eh_context.i.flags &= ~ATA_EHI_PRINTINFO;
		ata_ignore_hpa = 0;
		r.m->abort_opcode = -1;
		r.m->hold_opcode = -1;
		r.m->held = false;
		r.ap->pflags &= ~ATA_PFLAG_FROZEN;
		KT_EXPECT_TRUE(logged(mark, c.msg));
		KT_EXPECT_EQ(!!(dev->horkage & ATA_HORKAGE_BROKEN_HPA), c.broken);
		KT_EXPECT_EQ(dev->n_sectors, c.n_sectors);
		KT_EXPECT_EQ(r.m->max_lba, c.max_lba);
	}
}

/* A capacity changed behind the library's back between two identifications. */
KTEST(libata_port, revalidation_after_late_hpa_change)
{
	sim::ata_model_config c = disk();
	c.native_sectors = 4096;
	simata::rig r(c);
	KT_ASSERT_EQ(r.bring_up(), 0);
	ata_device *dev = r.dev0();
	KT_ASSERT_EQ(dev->n_sectors, 2048ull);

	/* unlocked by someone else: the larger capacity is taken */
	r.m->max_lba = 4096;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ata_dev_revalidate(dev, ATA_DEV_ATA, 0), 0);
	KT_EXPECT_EQ(dev->n_sectors, 4096ull);
	KT_EXPECT_TRUE(logged(mark, "n_sectors mismatch 2048 != 4096\n"));
	KT_EXPECT_TRUE(logged(mark, "new n_sectors matches native, probably late HPA unlock, n_sectors updated\n"));

	/* locked again: refused with the capacities kept, and the next revalidation unlocks */
	r.m->max_lba = 2048;
	mark = ring_mark();
	KT_EXPECT_EQ(ata_dev_revalidate(dev, ATA_DEV_ATA, 0), -EIO);
	KT_EXPECT_TRUE(logged(mark, "old n_sectors matches native, probably late HPA lock, will try to unlock HPA\n"));
	KT_EXPECT_TRUE(logged(mark, "revalidation failed (errno=-5)\n"));
	KT_EXPECT_TRUE(dev->flags & ATA_DFLAG_UNLOCK_HPA);
	KT_EXPECT_EQ(dev->n_sectors, 4096ull);
	KT_EXPECT_EQ(dev->n_native_sectors, 4096ull);
	KT_EXPECT_EQ(ata_dev_revalidate(dev, ATA_DEV_ATA, 0), 0);
	KT_EXPECT_EQ(r.m->max_lba, 4096ull);
	KT_EXPECT_EQ(dev->n_sectors, 4096ull);

	/* a drive whose HPA handling is broken is taken for another device */
	dev->flags &= ~ATA_DFLAG_UNLOCK_HPA;
	dev->horkage |= ATA_HORKAGE_BROKEN_HPA;
	r.m->max_lba = 2048;
	mark = ring_mark();
	KT_EXPECT_EQ(ata_dev_revalidate(dev, ATA_DEV_ATA, 0), -ENODEV);
	KT_EXPECT_FALSE(logged(mark, "will try to unlock HPA"));
	KT_EXPECT_EQ(dev->n_sectors, 4096ull);
}

/* First-party DMA auto-activate: a refusal is borne, any other failure is remembered and retried without it. */
KTEST(libata_port, ncq_auto_activate)
{
	sim::ata_model_config cfg = disk();
	cfg.sata_words = 0x0104; /* NCQ in word 76, auto-activate (and device sleep) in word 78 */
	struct {
		int abort_opcode, hold_opcode;
		int rc;
		const char *msg;
		bool broken;
	} cases[] = {
		{-1, -1, 0, "LBA48 NCQ (depth 31/32), AA\n", false},
		{ATA_CMD_SET_FEATURES, -1, 0, "failed to enable AA (error_mask=0x1)\n", false},
		{-1, ATA_CMD_SET_FEATURES, -EIO, "failed to enable AA (error_mask=0x4)\n", true},
	};
	for (auto &c : cases) {
		simata::rig r(cfg, ATA_FLAG_SATA | ATA_FLAG_NCQ | ATA_FLAG_FPDMA_AA);
		KT_ASSERT_EQ(r.bring_up(), 0);
		ata_device *dev = r.dev0();
		unsigned cls = dev->class_;
		KT_ASSERT_EQ(ata_dev_read_id(dev, &cls, 0, dev->id), 0);
		r.m->abort_opcode = c.abort_opcode;
		r.m->hold_opcode = c.hold_opcode;
		u64 mark = ring_mark();
		r.link()->eh_context.i.flags |= ATA_EHI_PRINTINFO;
		KT_EXPECT_EQ(ata_dev_configure(dev), c.rc);
		KT_EXPECT_TRUE(logged(mark, c.msg));
		KT_EXPECT_EQ(!!(dev->horkage & ATA_HORKAGE_BROKEN_FPDMA_AA), c.broken);
		r.m->abort_opcode = -1;
		r.m->hold_opcode = -1;
		r.m->held = false;
		r.ap->pflags &= ~ATA_PFLAG_FROZEN;
		if (c.broken) {
			/* the next attempt does without */
			unsigned sent = sim::ata_model_count(r.m, ATA_CMD_SET_FEATURES);
			mark = ring_mark();
			KT_EXPECT_EQ(ata_dev_configure(dev), 0);
			KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_SET_FEATURES), sent);
			KT_EXPECT_TRUE(logged(mark, "LBA48 NCQ (depth 31/32)\n"));
		}
		r.link()->eh_context.i.flags &= ~ATA_EHI_PRINTINFO;
	}
}

/* Whether a device gets DMA: the libata.dma class bits, the quirk list and a simplex host. */
KTEST(libata_port, set_mode_dma_choice)
{
	struct {
		bool atapi;
		int dma_param;
		bool other_port_claimed, nodma;
		u8 mode;
		bool claims;
		const char *msg;
	} cases[] = {
		{true, ATA_DMA_MASK_ATA, false, false, XFER_PIO_4, false, "configured for PIO4\n"},
		{true, ATA_DMA_MASK_ATA | ATA_DMA_MASK_ATAPI, false, false, XFER_UDMA_6, true, "configured for UDMA/133\n"},
		{false, ATA_DMA_MASK_ATAPI, false, false, XFER_PIO_4, false, "configured for PIO4\n"},
		{false, ATA_DMA_MASK_ATA, true, false, XFER_PIO_4, false,
		 "simplex DMA is claimed by other device, disabling DMA\n"},
		{false, ATA_DMA_MASK_ATA, false, true, XFER_PIO_4, false, "device is on DMA blacklist, disabling DMA\n"},
	};
	for (auto &c : cases) {
		sim::ata_model_config cfg = disk();
		cfg.atapi = c.atapi;
		simata::rig r(cfg);
		KT_ASSERT_EQ(r.bring_up(), 0);
		KT_ASSERT_EQ(identify(r), 0);
		r.host->flags |= ATA_HOST_SIMPLEX;
		ata_port *other = r.ap + 1; /* compared, never followed */
		r.host->simplex_claimed = c.other_port_claimed ? other : nullptr;
		if (c.nodma)
			r.dev0()->horkage |= ATA_HORKAGE_NODMA;
		libata_dma_mask = c.dma_param;
		ata_device *failed = nullptr;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ata_do_set_mode(r.link(), &failed), 0);
		libata_dma_mask = ATA_DMA_MASK_ATA | ATA_DMA_MASK_ATAPI | ATA_DMA_MASK_CFA;
		KT_EXPECT_EQ(r.dev0()->xfer_mode, c.mode);
		KT_EXPECT_EQ(r.m->xfer_mode, c.mode);
		KT_EXPECT_TRUE(logged(mark, c.msg));
		KT_EXPECT_TRUE(r.host->simplex_claimed == (c.claims ? r.ap : c.other_port_claimed ? other : nullptr));
		r.host->simplex_claimed = nullptr;
		r.host->flags &= ~ATA_HOST_SIMPLEX;
	}
}

KTEST(libata_port, command_blocks)
{
	simata::rig r(disk());
	KT_ASSERT_EQ(r.bring_up(), 0);
	KT_ASSERT_EQ(identify(r), 0);
	ata_device *dev = r.dev0();

	/* tags 0-30 only: tag 31 stays for internal commands */
	ata_queued_cmd *qcs[32];
	int n = 0;
	while (n < 32 && (qcs[n] = ata_qc_new_init(dev)))
		n++;
	KT_EXPECT_EQ(n, 31);
	KT_EXPECT_EQ(qcs[30]->tag, 30u);
	KT_EXPECT_EQ(qcs[0]->result_tf.command, ATA_DRDY);
	for (int i = 0; i < n; i++)
		ata_qc_free(qcs[i]);
	KT_EXPECT_EQ(r.ap->qc_allocated, 0ul);
	KT_EXPECT_EQ(qcs[3]->tag, ATA_TAG_POISON);

	u64 mark = ring_mark();
	KT_EXPECT_EQ(ata_qc_complete_multiple(r.ap, 0), 0);
	KT_EXPECT_EQ(ata_qc_complete_multiple(r.ap, 1), -EINVAL);
	KT_EXPECT_TRUE(logged(mark, "illegal qc_active transition (00000000->00000001)\n"));

	/* a frozen port gives no blocks and runs no internal command */
	r.ap->pflags |= ATA_PFLAG_FROZEN;
	KT_EXPECT_NULL(ata_qc_new_init(dev));
	KT_EXPECT_EQ(ata_do_simple_cmd(dev, ATA_CMD_FLUSH_EXT), AC_ERR_SYSTEM);
	r.ap->pflags &= ~ATA_PFLAG_FROZEN;

	/* an internal command runs alone while the link has NCQ commands in flight */
	r.ap->qc_active = 1ul << 4;
	r.link()->sactive = 1u << 4;
	r.ap->nr_active_links = 1;
	KT_EXPECT_EQ(ata_do_simple_cmd(dev, ATA_CMD_FLUSH_EXT), 0u);
	KT_EXPECT_EQ(r.pp.qc_active_at_issue, 1ul << ATA_TAG_INTERNAL);
	KT_EXPECT_EQ(r.pp.sactive_at_issue, 0ul);
	KT_EXPECT_EQ(r.ap->qc_active, 1ul << 4);
	KT_EXPECT_EQ(r.link()->sactive, 1u << 4);
	KT_EXPECT_EQ(r.ap->nr_active_links, 1);
	r.ap->qc_active = 0;
	r.link()->sactive = 0;
	r.ap->nr_active_links = 0;

	/* errors come back as outcome bits with the result taskfile */
	struct {
		void (*arm)(sim::ata_model *m);
		unsigned err;
		u8 error_reg;
	} errs[] = {
		{[](sim::ata_model *m) { m->abort_next = 1; }, AC_ERR_DEV, ATA_ABORTED},
		{[](sim::ata_model *m) { m->unc_lba = 9; }, AC_ERR_DEV | AC_ERR_MEDIA, ATA_UNC},
		{[](sim::ata_model *m) { m->crc_next = 1; }, AC_ERR_DEV | AC_ERR_ATA_BUS, ATA_ICRC | ATA_ABORTED},
	};
	static u8 buf[8 * 512];
	for (auto &e : errs) {
		e.arm(r.m);
		ata_taskfile tf;
		ata_tf_init(dev, &tf);
		KT_ASSERT_EQ(ata_build_rw_tf(&tf, dev, 8, 8, 0, ATA_TAG_INTERNAL), 0);
		unsigned err = ata_exec_internal(dev, &tf, nullptr, DMA_FROM_DEVICE, buf, sizeof(buf), 0);
		KT_EXPECT_EQ(err, e.err);
		KT_EXPECT_EQ(tf.feature, e.error_reg);
		if (e.error_reg == ATA_UNC)
			KT_EXPECT_EQ(ata_tf_read_block(&tf, dev), 9ull);
		r.m->unc_lba = ~0ull;
	}
}

KTEST(libata_port, sleep_then_command_aborts_link)
{
	simata::rig r(disk(), ATA_FLAG_SATA, &simata::ops, false);
	ata_device *dev = r.dev0();
	KT_ASSERT_NOT_NULL(dev->sdev);
	/* an internal SLEEP marks nothing: only commands of the block path do */
	{
		ata_eh_acquire(r.ap);
		KT_EXPECT_EQ(ata_do_simple_cmd(dev, ATA_CMD_SLEEP), 0u);
		ata_eh_release(r.ap);
	}
	KT_EXPECT_FALSE(dev->flags & ATA_DFLAG_SLEEPING);
	r.m->sleeping = false;
	KT_EXPECT_EQ(r.ata_cmd(ATA_CMD_SLEEP), 0);
	KT_EXPECT_TRUE(dev->flags & ATA_DFLAG_SLEEPING);

	/*
	 * The next command never reaches the drive: the link is aborted for a
	 * reset, which wakes it, and the command is retried without losing one.
	 */
	unsigned before = r.m->n_cmds;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(r.ata_cmd(ATA_CMD_CHK_POWER, 0, 0, DMA_NONE, nullptr, 0, 1), 0);
	KT_EXPECT_FALSE(dev->flags & ATA_DFLAG_SLEEPING);
	KT_EXPECT_EQ(r.m->cmds[before], ATA_CMD_ID_ATA); /* revalidation after the reset */
	KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_CHK_POWER), 1u);
	KT_EXPECT_EQ(r.m->cmds[r.m->n_cmds - 1], ATA_CMD_CHK_POWER);
	KT_EXPECT_TRUE(logged(mark, line("ata%d.00: %s", r.ap->print_id, "waking up from sleep\n")));
	KT_EXPECT_TRUE(logged(mark, line("ata%d: %s", r.ap->print_id, "hard resetting link\n")));
	KT_EXPECT_TRUE(logged(mark, line("ata%d: %s", r.ap->print_id, "EH complete\n")));
}

KTEST(libata_port, internal_command_timeout)
{
	simata::rig r(disk());
	KT_ASSERT_EQ(r.bring_up(), 0);
	KT_ASSERT_EQ(identify(r), 0);
	ata_device *dev = r.dev0();

	struct {
		int probe_timeout;
		unsigned long ms;
	} cases[] = {{0, 5000}, {0, 10000}, {5, 5000}}; /* IDENTIFY's own timeouts escalate within a run */
	for (auto &c : cases) {
		ata_probe_timeout = c.probe_timeout;
		r.m->hold_next = true;
		u16 *id = reinterpret_cast<u16 *>(r.ap->sector_buf);
		ata_taskfile tf;
		ata_tf_init(dev, &tf);
		tf.command = ATA_CMD_ID_ATA;
		tf.protocol = ATA_PROT_PIO;
		tf.flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE | ATA_TFLAG_POLLING;
		u64 mark = ring_mark();
		unsigned long t0 = jiffies;
		unsigned err = ata_exec_internal(dev, &tf, nullptr, DMA_FROM_DEVICE, id, 512, 0);
		unsigned long waited = jiffies - t0;
		KT_EXPECT_EQ(err, AC_ERR_TIMEOUT);
		KT_EXPECT_GE(waited, msecs_to_jiffies(c.ms));
		KT_EXPECT_LT(waited, msecs_to_jiffies(c.ms) + 100);
		KT_EXPECT_TRUE(r.ap->pflags & ATA_PFLAG_FROZEN);
		KT_EXPECT_TRUE(logged(mark, "qc timeout (cmd 0xec)\n"));
		KT_EXPECT_EQ(r.ap->qc_allocated, 0ul);
		KT_EXPECT_EQ(r.ap->qc_active, 0ul);
		r.ap->pflags &= ~ATA_PFLAG_FROZEN;
		r.m->held = false;
	}
	ata_probe_timeout = 0;
}

KTEST(libata_port, force_option)
{
	struct {
		const char *text;
		int n;
		const char *warning;
	} cases[] = {
		{"1.5", 1, nullptr},
		{"udma", 0, "ata: failed to parse force parameter \"udma\" (ambigious value)\n"},
		{"x.1:sata", 0, "ata: failed to parse force parameter \"x.1:sata\" (invalid port/link)\n"},
		{"1.a:sata", 0, "ata: failed to parse force parameter \"1.a:sata\" (invalid device)\n"},
		{":sata", 0, "ata: failed to parse force parameter \":sata\" (invalid port/link)\n"},
		/* a sign is no number: neither a bare "-" nor -1 for every port */
		{"-:sata", 0, "ata: failed to parse force parameter \"-:sata\" (invalid port/link)\n"},
		{"-1:sata", 0, "ata: failed to parse force parameter \"-1:sata\" (invalid port/link)\n"},
		{"1.-:noncq", 0, "ata: failed to parse force parameter \"1.-:noncq\" (invalid device)\n"},
		{"4294967295:sata", 0, "ata: failed to parse force parameter \"4294967295:sata\" (invalid port/link)\n"},
		{"2:bogus", 0, "ata: failed to parse force parameter \"2:bogus\" (unknown value)\n"},
		{"3:80c,noncq", 2, nullptr},
		{" 1 : udma1 , 2.00:noncq", 2, nullptr},
	};
	for (auto &c : cases) {
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ata_parse_force_param(c.text), c.n);
		KT_EXPECT_STREQ(since(mark), c.warning ? c.warning : "");
	}
	KT_ASSERT_EQ(ata_parse_force_param("1.5"), 1);
	KT_EXPECT_STREQ(ata_force_tbl[0].param.name, "1.5Gbps");
	KT_EXPECT_EQ(ata_force_tbl[0].port, -1);
	KT_ASSERT_EQ(ata_parse_force_param("udma1"), 1);
	KT_EXPECT_EQ(ata_force_tbl[0].param.xfer_mask, 1ul << 13);
	/* the second piece takes the first's port */
	KT_ASSERT_EQ(ata_parse_force_param("3:80c,noncq"), 2);
	KT_EXPECT_EQ(ata_force_tbl[1].port, 3);
	KT_EXPECT_EQ(ata_force_tbl[1].device, -1);
	KT_EXPECT_EQ(ata_force_tbl[1].param.horkage_on, ATA_HORKAGE_NONCQ);

	/* quirks and cable of the port they name; numbers +15 on the host link */
	simata::rig r(disk());
	int id = r.ap->print_id;
	char text[64];
	snprintf(text, sizeof(text), "%d:40c,%d.15:noncq,%d.00:noncq,%d:3.0Gbps,%d:norst", id, id, id, id, id);
	KT_ASSERT_EQ(ata_parse_force_param(text), 5);
	u64 mark = ring_mark();
	ata_force_cbl(r.ap);
	KT_EXPECT_EQ(r.ap->cbl, (unsigned)ATA_CBL_PATA40);
	KT_EXPECT_TRUE(logged(mark, line("ata%d: %s", id, "FORCE: cable set to 40c\n")));
	mark = ring_mark();
	ata_force_horkage(r.dev0());
	KT_EXPECT_EQ(r.dev0()->horkage, ATA_HORKAGE_NONCQ);
	/* the second matching noncq changes nothing and is not reported again */
	KT_EXPECT_STREQ(since(mark), line("ata%d.00: %s", id, "FORCE: horkage modified (noncq)\n"));
	r.link()->hw_sata_spd_limit = ~0u;
	r.link()->flags = 0;
	mark = ring_mark();
	ata_force_link_limits(r.link());
	KT_EXPECT_EQ(r.link()->hw_sata_spd_limit, 3u);
	KT_EXPECT_EQ(r.link()->flags, ATA_LFLAG_NO_HRST | ATA_LFLAG_NO_SRST);
	KT_EXPECT_TRUE(logged(mark, "FORCE: PHY spd limit set to 3.0Gbps\n"));
	KT_EXPECT_TRUE(logged(mark, "FORCE: link flag 0x6 forced -> 0x6\n"));
	ata_parse_force_param("");
}

KTEST(libata_port, messages_and_registration)
{
	kt_expect_warning("ata_host_register");
	simata::rig a(disk());
	simata::rig b(disk());
	KT_EXPECT_EQ(b.ap->print_id, a.ap->print_id + 1);

	ata_fixture f;
	u64 mark = ring_mark();
	ata_port_printk(f.ap, KERN_ERR, "x\n");
	ata_link_printk(f.link, KERN_ERR, "y\n");
	ata_dev_printk(&f.link->device[1], KERN_ERR, "z\n");
	f.ap->slave_link = static_cast<ata_link *>(kmalloc(sizeof(ata_link), GFP_KERNEL | __GFP_ZERO));
	ata_link_init(f.ap, f.ap->slave_link, 1);
	ata_link_printk(f.ap->slave_link, KERN_ERR, "w\n");
	KT_EXPECT_STREQ(since(mark), "ata3: x\nata3: y\nata3.01: z\nata3.01: w\n");

	/* an unstarted host is refused; nothing is numbered */
	device dev;
	simata::add_controller(&dev);
	ata_port_info pb = {};
	pb.flags = ATA_FLAG_SATA;
	pb.udma_mask = 0x3f;
	pb.pio_mask = 0x1f;
	pb.port_ops = &simata::ops;
	const ata_port_info *ppi[] = {&ata_dummy_port_info, &pb, nullptr};
	ata_host *host = ata_host_alloc_pinfo(&dev, ppi, 4);
	KT_ASSERT_NOT_NULL(host);
	KT_EXPECT_TRUE(host->ops == &simata::ops);
	KT_EXPECT_TRUE(host->ports[0]->ops == &ata_dummy_port_ops);
	KT_EXPECT_TRUE(host->ports[3]->ops == &simata::ops); /* the last entry is reused */
	KT_EXPECT_TRUE(host->ports[2]->pflags & ATA_PFLAG_INITIALIZING);
	KT_EXPECT_EQ(host->ports[2]->port_no, 2u);
	unsigned next = ata_print_id;
	mark = ring_mark();
	KT_EXPECT_EQ(ata_host_register(host, nullptr), -EINVAL);
	KT_EXPECT_TRUE(logged(mark, "BUG: trying to register unstarted host\n"));
	KT_EXPECT_EQ(ata_print_id, next);

	/* the ports' links stay down: their probes find nothing */
	a.m->cfg.no_device = true;
	for (unsigned i = 1; i < 4; i++)
		host->ports[i]->private_data = &a.pp;
	KT_ASSERT_EQ(ata_host_start(host), 0);
	mark = ring_mark();
	KT_ASSERT_EQ(ata_host_register(host, &simata::sht), 0);
	KT_EXPECT_EQ(host->ports[0]->print_id, (int)next);
	KT_EXPECT_EQ(host->ports[3]->print_id, (int)next + 3);
	KT_EXPECT_TRUE(logged(mark, line("ata%d: %s", next, "DUMMY\n")));
	KT_EXPECT_TRUE(logged(mark, line("ata%d: %s", next + 1, "SATA max UDMA/100 \n")));
	KT_EXPECT_EQ(host->ports[1]->cbl, (unsigned)ATA_CBL_SATA);
	async_synchronize_full();
	ata_host_detach(host);
	simata::remove_controller(&dev);
}
