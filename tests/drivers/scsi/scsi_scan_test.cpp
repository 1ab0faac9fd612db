/*
 * Scanning a host of the model: which targets and LUNs are found (REPORT
 * LUNS and LUN after LUN), the INQUIRY passes, the quirk flags applied,
 * the announce lines, and the LUN numbers of REPORT LUNS.
 */
#include <qarno/async.h>
#include <qarno/blkdev.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/kthread.h>
#include <qarno/sched/core.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_devinfo.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_scan.h>
#include "drivers/scsi/scsi_priv.h"
#include "tests/drivers/scsi/sim_scsi.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

using simscsi::rig;

namespace {

/* Commands of opcode the model saw (for one id and LUN unless any). */
int sent(const sim::scsi_host_model *m, u8 opcode, int id = -1, int lun = -1)
{
	int n = 0;
	for (int i = 0; i < m->seen && i < sim::SCSI_LOG; i++)
		if (m->log[i].cdb[0] == opcode && (id < 0 || m->log[i].id == unsigned(id)) &&
		    (lun < 0 || m->log[i].lun == unsigned(lun)))
			n++;
	return n;
}

/* The names "c:i:l" of the host's units, in list order. */
const char *units_of(Scsi_Host *shost)
{
	static char text[128];
	size_t n = 0;
	text[0] = 0;
	scsi_device *sdev;
	__shost_for_each_device(sdev, shost)
		if (sdev->sdev_state != SDEV_DEL)
			n += snprintf(text + n, sizeof(text) - n, "%s%u:%u:%u", n ? " " : "", sdev->channel, sdev->id,
				      sdev->lun);
	return text;
}

sim::scsi_unit_config disk(unsigned id, unsigned lun, u8 ansi = 5)
{
	return {sim::SCSI_UNIT_DISK, id, lun, nullptr, 512, ansi, false, false, nullptr, nullptr, 0, nullptr};
}

/* Restores the scan parameters a test changes. */
struct params {
	unsigned luns = max_scsi_luns;
	char type[6];
	params() { memcpy(type, scsi_scan_type, sizeof(type)); }
	~params()
	{
		max_scsi_luns = luns;
		memcpy(scsi_scan_type, type, sizeof(type));
	}
};

} // namespace

/* Units at ids 0 and 2; LUN 3 of id 2 lies past a gap that only REPORT LUNS sees. */
void three_targets(sim::scsi_host_config &cfg)
{
	cfg.scan = true;
	cfg.nr_units = 4;
	cfg.units[0] = disk(0, 0);
	cfg.units[1] = disk(2, 0);
	cfg.units[2] = disk(2, 1);
	cfg.units[3] = disk(2, 3);
}

KTEST(scsi_scan, sequential_scan_stops_at_the_first_missing_lun)
{
	params p;
	max_scsi_luns = 8;
	rig r(three_targets);
	KT_ASSERT_NOT_NULL(r.m);
	KT_EXPECT_STREQ(units_of(r.m->shost), "0:0:0 0:2:0 0:2:1");
	/* SPC-3 units are asked for their LUNs once; the refusal is final. */
	KT_EXPECT_EQ(sent(r.m, REPORT_LUNS, 0), 1);
	KT_EXPECT_EQ(sent(r.m, REPORT_LUNS, 2), 1);
	/* LUN 1 of id 0 answered "no unit here", so LUN 2 was never asked. */
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 0, 1), 1);
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 0, 2), 0);
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 2, 2), 1);
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 2, 3), 0);
	/* Ids without units answered nothing and got no further command. */
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 1), 1);
	KT_EXPECT_EQ(sent(r.m, REPORT_LUNS, 1), 0);
	KT_EXPECT_NOT_NULL(r.unit(2)->sdev);
	KT_EXPECT_EQ(r.unit(2)->sdev->sdev_state, SDEV_RUNNING);
}

void three_targets_reporting(sim::scsi_host_config &cfg)
{
	three_targets(cfg);
	cfg.report_luns = true;
}

KTEST(scsi_scan, report_luns_finds_luns_past_a_gap)
{
	params p;
	max_scsi_luns = 1;
	rig r(three_targets_reporting);
	KT_ASSERT_NOT_NULL(r.m);
	KT_EXPECT_STREQ(units_of(r.m->shost), "0:0:0 0:2:0 0:2:1 0:2:3");
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 2, 2), 0);
	/* LUN 0 is listed but already known: not probed again. */
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 2, 0), 2);
}

/* A target without LUN 0 whose units sit at LUNs 1 and 2. */
void no_lun0_reporting(sim::scsi_host_config &cfg)
{
	cfg.scan = true;
	cfg.report_luns = true;
	cfg.nr_units = 2;
	cfg.units[0] = disk(2, 1);
	cfg.units[1] = disk(2, 2);
}

/*
 * A list length claiming more entries than the unit sent: the entries
 * past the transfer are no LUNs (read as LUN 0 they would probe the
 * placeholder LUN 0 again, once per entry).
 */
KTEST(scsi_scan, report_luns_walks_only_the_entries_sent)
{
	params p;
	max_scsi_luns = 1;
	rig r(no_lun0_reporting);
	KT_ASSERT_NOT_NULL(r.m);
	KT_EXPECT_STREQ(units_of(r.m->shost), "0:2:1 0:2:2");
	int inq0 = sent(r.m, INQUIRY, 2, 0);
	/* LUN 2's entry is cut off: the list says 2 entries, 16 bytes come. */
	r.m->report_luns_cut = 8;
	KT_EXPECT_EQ(scsi_scan_host_selected(r.m->shost, 0, 2, SCAN_WILD_CARD, 0), 0);
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 2, 0) - inq0, 1);
	KT_EXPECT_STREQ(units_of(r.m->shost), "0:2:1 0:2:2");
}

void scsi2_reporting(sim::scsi_host_config &cfg)
{
	cfg.scan = true;
	cfg.report_luns = true;
	cfg.nr_units = 2;
	cfg.units[0] = disk(0, 0, 2);
	cfg.units[1] = disk(0, 1, 2);
}

/* A SCSI-2 unit (ANSI 2, level 3) is never asked for its LUNs; max_luns 1 keeps the scan at LUN 0. */
KTEST(scsi_scan, scsi2_units_get_no_report_luns)
{
	params p;
	max_scsi_luns = 1;
	rig r(scsi2_reporting);
	KT_ASSERT_NOT_NULL(r.m);
	KT_EXPECT_EQ(sent(r.m, REPORT_LUNS), 0);
	KT_EXPECT_STREQ(units_of(r.m->shost), "0:0:0");
	KT_EXPECT_EQ(r.unit(0)->sdev->scsi_level, 3);
	KT_EXPECT_EQ(r.unit(0)->sdev->sdev_target->scsi_level, 3);
}

void quirky(sim::scsi_host_config &cfg)
{
	cfg.scan = true;
	cfg.report_luns = true;
	cfg.nr_units = 5;
	cfg.units[0] = disk(0, 0);
	cfg.units[0].vendor = "IOMEGA";
	cfg.units[0].model = "ZIP 100";
	cfg.units[1] = disk(0, 1);
	cfg.units[2] = disk(1, 0, 2);
	cfg.units[2].vendor = "Generic";
	cfg.units[2].model = "USB SD Reader";
	cfg.units[3] = cfg.units[2];
	cfg.units[3].lun = 1;
	cfg.units[4] = disk(3, 0);
}

/*
 * IOMEGA ZIP (0x21): LUN 0 only, untagged; a card reader with ALL_LUNS and
 * INQUIRY_36 below SPC is probed LUN after LUN with 36-byte INQUIRYs even
 * with max_luns 1; an ordinary SPC-3 disk is tagged.
 */
KTEST(scsi_scan, quirk_flags_shape_the_scan)
{
	params p;
	max_scsi_luns = 1;
	rig r(quirky);
	KT_ASSERT_NOT_NULL(r.m);
	KT_EXPECT_STREQ(units_of(r.m->shost), "0:0:0 0:1:0 0:1:1 0:3:0");
	KT_EXPECT_EQ(sent(r.m, REPORT_LUNS, 0), 0);
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 0, 1), 0);
	scsi_device *zip = r.unit(0)->sdev;
	KT_EXPECT_EQ(zip->tagged_supported, 0u);
	KT_EXPECT_EQ(sim::scsi_host_unit(r.m, 3, 0)->sdev->tagged_supported, 1u);

	/* Each probe of the reader is one 36-byte INQUIRY; LUN 2 ends the walk. */
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 1), 3);
	for (int i = 0; i < r.m->seen && i < sim::SCSI_LOG; i++)
		if (r.m->log[i].id == 1 && r.m->log[i].cdb[0] == INQUIRY)
			KT_EXPECT_EQ(r.m->log[i].cdb[4], 36);
	KT_EXPECT_EQ(sim::scsi_host_unit(r.m, 1, 0)->sdev->inquiry_len, 36);
	/* The ordinary disk took a second pass for its whole 96-byte answer. */
	KT_EXPECT_EQ(sim::scsi_host_unit(r.m, 3, 0)->sdev->inquiry_len, 96);
}

namespace {

struct sequential_case {
	unsigned flags;
	u8 ansi;
	unsigned max_luns, nr_luns;
	const char *probed;
};
const sequential_case *seq_case;

/* Units at LUNs 0 .. nr_luns - 1 of target 0, on a host whose highest LUN is 16. */
void sequential_unit(sim::scsi_host_config &cfg)
{
	cfg.scan = true;
	cfg.max_lun = 16;
	cfg.nr_units = int(seq_case->nr_luns);
	for (unsigned lun = 0; lun < seq_case->nr_luns; lun++) {
		cfg.units[lun] = disk(0, lun, seq_case->ansi);
		cfg.units[lun].model = "SIM SEQUENTIAL";
	}
}

} // namespace

/*
 * The limit of the LUN-after-LUN scan: max_luns and the host's highest
 * LUN, 8 below SPC unless LUNS_PAST_7, 5 with LUNS_BELOW_5; a sparse unit
 * is probed up to the limit past missing LUNs, any other stops at the
 * first one missing.
 */
KTEST(scsi_scan, sequential_scan_limits)
{
	const sequential_case cases[] = {
		{0, 2, 3, 4, "1 2"},
		{BLIST_SPARSE_LUNS, 2, 1, 1, "1 2 3 4 5 6 7"},
		{BLIST_SPARSE_LUNS | BLIST_LUNS_PAST_7, 2, 1, 1, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
		{BLIST_SPARSE_LUNS | BLIST_LUNS_BELOW_5, 2, 1, 1, "1 2 3 4"},
		{BLIST_SPARSE_LUNS, 3, 1, 1, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
		{BLIST_ALL_LUNS, 2, 1, 3, "1 2 3"},
	};
	for (const auto &c : cases) {
		params p;
		max_scsi_luns = c.max_luns;
		seq_case = &c;
		KT_ASSERT_EQ(scsi_dev_info_list_add_keyed(0, "QARNO", "SIM SEQUENTIAL", nullptr, c.flags,
							   SCSI_DEVINFO_GLOBAL), 0);
		rig r(sequential_unit);
		KT_EXPECT_EQ(scsi_dev_info_list_del_keyed("QARNO   ", "SIM SEQUENTIAL  ", SCSI_DEVINFO_GLOBAL), 0);
		KT_ASSERT_NOT_NULL(r.m);
		char probed[64] = "";
		size_t n = 0;
		for (int i = 0; i < r.m->seen && i < sim::SCSI_LOG; i++) {
			const sim::scsi_seen &e = r.m->log[i];
			if (e.cdb[0] == INQUIRY && e.id == 0 && e.lun && (!i || r.m->log[i - 1].lun != e.lun))
				n += snprintf(probed + n, sizeof(probed) - n, "%s%u", n ? " " : "", e.lun);
		}
		KT_EXPECT_STREQ(probed, c.probed);
		KT_EXPECT_LT(r.m->seen, sim::SCSI_LOG);
	}
}

void one_disk(sim::scsi_host_config &cfg)
{
	cfg.scan = true;
	cfg.nr_units = 2;
	cfg.units[0] = disk(0, 0);
	cfg.units[1] = {sim::SCSI_UNIT_CD, 1, 0, nullptr, 2048, 2, true, false, nullptr, nullptr, 0, nullptr};
}

KTEST(scsi_scan, announce_lines)
{
	u64 mark = ring_mark();
	rig r(one_disk);
	KT_ASSERT_NOT_NULL(r.m);
	char want[160];
	snprintf(want, sizeof(want),
		 "scsi %u:0:0:0: Direct-Access     QARNO    SIM DISK         0001 PQ: 0 ANSI: 5\n"
		 "scsi %u:0:1:0: CD-ROM            QARNO    SIM CD-ROM       0001 PQ: 0 ANSI: 2\n",
		 r.m->shost->host_no, r.m->shost->host_no);
	size_t len;
	const char *text = ring_text_since(mark, &len);
	KT_EXPECT_NOT_NULL(strstr(text, want));
}

namespace {

const u8 messy_names[28] = {'A', 'B', 0, 'C', 'D', 'E', 'F', 'G', 'M', 0x09, 'D', 0x7f, 'L', ' ', ' ', ' ',
			    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '1', '2', '3', '4'};

struct inquiry_case {
	u8 additional;
	const u8 *names;
	unsigned stored_len;
	int inquiries;
	const char *vendor, *model, *message;
} const inquiry_cases[] = {
	/* A 36-byte answer needs one pass. */
	{31, nullptr, 36, 1, "QARNO   ", "SIM DISK        ", nullptr},
	/* A 20-byte answer is taken as 36. */
	{15, nullptr, 36, 1, "QARNO   ", "SIM DISK        ", "scsi scan: INQUIRY result too short (20), using 36\n"},
	/* 58 bytes: a second pass of 58. */
	{53, nullptr, 58, 2, "QARNO   ", "SIM DISK        ", nullptr},
	/* Bytes from a NUL on, and those outside 0x20-0x7e, become spaces. */
	{31, messy_names, 36, 1, "AB      ", "M D L           ", nullptr},
};

const inquiry_case *current_case;

void inquiry_unit(sim::scsi_host_config &cfg)
{
	cfg.nr_units = 1;
	cfg.units[0] = disk(0, 0);
	cfg.units[0].additional = current_case->additional;
	cfg.units[0].raw_names = current_case->names;
}

} // namespace

KTEST(scsi_scan, inquiry_passes_and_names)
{
	for (const inquiry_case &c : inquiry_cases) {
		current_case = &c;
		u64 mark = ring_mark();
		rig r(inquiry_unit);
		KT_ASSERT_NOT_NULL(r.m);
		scsi_device *sdev = r.sdev(0);
		KT_ASSERT_NOT_NULL(sdev);
		KT_EXPECT_EQ(sdev->inquiry_len, c.stored_len);
		KT_EXPECT_EQ(sent(r.m, INQUIRY), c.inquiries);
		KT_EXPECT_MEMEQ(sdev->vendor, c.vendor, 8);
		KT_EXPECT_MEMEQ(sdev->model, c.model, 16);
		if (c.message)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.message));
	}
}

void attention_unit(sim::scsi_host_config &cfg)
{
	cfg.nr_units = 1;
	cfg.units[0] = disk(0, 0);
}

/*
 * UNIT ATTENTIONs 28/00 or 29/00 before the answer are asked again, up
 * to three attempts in a pass: two are outlasted, a third fails the
 * probe with no fourth attempt.
 */
KTEST(scsi_scan, inquiry_retried_after_unit_attention)
{
	rig r(attention_unit);
	KT_ASSERT_NOT_NULL(r.m);
	Scsi_Host *shost = r.m->shost;
	scsi_remove_device(r.sdev(0));
	struct {
		int attentions;
		u8 asc;
		int result;
	} const cases[] = {
		{2, 0x28, 0},
		{2, 0x29, 0},
		{3, 0x28, -ENODEV},
	};
	for (const auto &c : cases) {
		sim::scsi_unit_fail(r.unit(0), c.attentions, INQUIRY, UNIT_ATTENTION, c.asc, 0);
		int inq0 = sent(r.m, INQUIRY);
		KT_EXPECT_EQ(scsi_add_device(shost, 0, 0, 0), c.result);
		/* The answer is 96 bytes: a found unit took a second pass. */
		KT_EXPECT_EQ(sent(r.m, INQUIRY) - inq0, c.result ? 3 : c.attentions + 2);
		scsi_device *sdev = scsi_device_lookup(shost, 0, 0, 0);
		KT_EXPECT_EQ(sdev != nullptr, c.result == 0);
		if (!sdev)
			continue;
		KT_EXPECT_EQ(sdev->sdev_state, SDEV_RUNNING);
		scsi_remove_device(sdev);
		scsi_device_put(sdev);
	}
}

/* The longer second INQUIRY is refused: a third pass of 36 bytes keeps the unit. */
KTEST(scsi_scan, failed_second_inquiry_falls_back_to_36_bytes)
{
	rig r(attention_unit);
	KT_ASSERT_NOT_NULL(r.m);
	Scsi_Host *shost = r.m->shost;
	scsi_remove_device(r.sdev(0));
	sim::scsi_unit_fail(r.unit(0), 1, INQUIRY, ILLEGAL_REQUEST, 0x24, 0);
	r.unit(0)->fault.min_len = 96;
	int seen0 = r.m->seen;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(scsi_add_device(shost, 0, 0, 0), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "scsi scan: 96 byte inquiry failed.  Consider BLIST_INQUIRY_36 for this "
					       "device\n"));
	const u8 lengths[] = {36, 96, 36};
	KT_ASSERT_EQ(r.m->seen - seen0 >= 3, true);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(r.m->log[seen0 + i].cdb[0], INQUIRY);
		KT_EXPECT_EQ(r.m->log[seen0 + i].cdb[4], lengths[i]);
	}
	scsi_device *sdev = scsi_device_lookup(shost, 0, 0, 0);
	KT_ASSERT_NOT_NULL(sdev);
	KT_EXPECT_EQ(sdev->inquiry_len, 36);
	r.unit(0)->sdev = sdev;
	scsi_device_put(sdev);
}

/* Adding a unit to a target that exists takes one of its references and gives it back: the target outlives the call. */
KTEST(scsi_scan, adding_to_an_existing_target_keeps_its_references)
{
	rig r(attention_unit);
	KT_ASSERT_NOT_NULL(r.m);
	scsi_target *starget = r.sdev(0)->sdev_target;
	int refs = starget->dev.kobj.kref;
	unsigned reap = starget->reap_ref;
	KT_EXPECT_EQ(scsi_add_device(r.m->shost, 0, 0, 1), -ENODEV);
	KT_EXPECT_EQ(starget->dev.kobj.kref, refs);
	KT_EXPECT_EQ(starget->reap_ref, reap);
}

/*
 * With scanning off, adding by number, scanning a target and scanning the
 * host find nothing; the selected scan (the sysfs "scan" attribute) still
 * scans. Its bounds are the host's highest channel and LUN and its id limit.
 */
KTEST(scsi_scan, scan_none_adds_nothing)
{
	params p;
	rig r(attention_unit);
	KT_ASSERT_NOT_NULL(r.m);
	Scsi_Host *shost = r.m->shost;
	scsi_remove_device(r.sdev(0));
	memcpy(scsi_scan_type, "none", 5);
	KT_EXPECT_EQ(scsi_add_device(shost, 0, 0, 0), -ENODEV);
	scsi_scan_target(&shost->shost_gendev, 0, 0, SCAN_WILD_CARD, 1);
	scsi_scan_host(shost);
	KT_EXPECT_STREQ(units_of(shost), "");
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 0, 0), 2);
	KT_EXPECT_EQ(scsi_scan_host_selected(shost, 0, 0, 0, 1), 0);
	KT_EXPECT_STREQ(units_of(shost), "0:0:0");
	memcpy(scsi_scan_type, "sync", 5);
	/* Nothing at id 5: no unit either way. */
	KT_EXPECT_EQ(scsi_add_device(shost, 0, 5, 0), -ENODEV);
	struct {
		unsigned channel, id, lun;
		int result;
	} const bounds[] = {
		{1, 0, 0, -EINVAL},
		{0, 16, 0, -EINVAL},
		{0, 15, 0, 0},
		{0, 0, shost->max_lun + 1, -EINVAL},
		{0, 0, shost->max_lun, 0},
		{SCAN_WILD_CARD, 3, SCAN_WILD_CARD, 0},
	};
	for (const auto &b : bounds)
		KT_EXPECT_EQ(scsi_scan_host_selected(shost, b.channel, b.id, b.lun, 1), b.result);
	r.unit(0)->sdev = scsi_device_lookup(shost, 0, 0, 0);
	if (r.unit(0)->sdev)
		scsi_device_put(r.unit(0)->sdev);
}

KTEST(scsi_scan, lun_numbers_of_report_luns)
{
	struct {
		u8 bytes[8];
		unsigned lun;
	} const cases[] = {
		{{0, 1, 0, 0, 0, 0, 0, 0}, 1},
		{{0x40, 0, 0, 0, 0, 0, 0, 0}, 0x4000},
		{{0, 5, 0, 2, 0, 0, 0, 0}, 0x20005},
		{{0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0}, 0x56781234},
	};
	for (const auto &c : cases) {
		scsi_lun l;
		memcpy(l.scsi_lun, c.bytes, 8);
		KT_EXPECT_EQ(scsilun_to_int(&l), c.lun);
		memset(l.scsi_lun, 0xee, 8);
		int_to_scsilun(c.lun, &l);
		KT_EXPECT_MEMEQ(l.scsi_lun, c.bytes, 8);
	}
}

void scanned_later(sim::scsi_host_config &cfg)
{
	cfg.scan = true;
	cfg.nr_units = 1;
	cfg.units[0] = disk(0, 0);
}

/* Two hosts scanned asynchronously: the second's units become visible only after the first's. */
KTEST(scsi_scan, async_scans_finish_in_start_order)
{
	params p;
	memcpy(scsi_scan_type, "none", 5);
	rig a(scanned_later), b(scanned_later);
	KT_ASSERT_NOT_NULL(a.m);
	KT_ASSERT_NOT_NULL(b.m);
	KT_EXPECT_STREQ(units_of(a.m->shost), "");
	memcpy(scsi_scan_type, "async", 6);
	a.m->hold = true;
	scsi_scan_host(a.m->shost);
	scsi_scan_host(b.m->shost);
	/* b's scan runs to its end; its unit waits for a's. */
	scsi_device *unit_b = nullptr;
	for (int i = 0; i < 200 && !unit_b; i++) {
		msleep(1);
		unit_b = scsi_device_lookup(b.m->shost, 0, 0, 0);
	}
	KT_ASSERT_NOT_NULL(unit_b);
	msleep(20);
	KT_EXPECT_EQ(unit_b->is_visible, 0u);
	KT_EXPECT_EQ(a.m->nr_held, 1);
	scsi_host_release(a.m);
	async_synchronize_full();
	scsi_device *unit_a = scsi_device_lookup(a.m->shost, 0, 0, 0);
	KT_ASSERT_NOT_NULL(unit_a);
	KT_EXPECT_EQ(unit_a->is_visible, 1u);
	KT_EXPECT_EQ(unit_b->is_visible, 1u);
	KT_EXPECT_EQ(a.m->shost->async_scan, 0u);
	a.unit(0)->sdev = unit_a;
	b.unit(0)->sdev = unit_b;
	scsi_device_put(unit_a);
	scsi_device_put(unit_b);
}

namespace {

/* Adds unit 0:0:0 of a host from a thread of its own. */
struct adder {
	Scsi_Host *shost;
	volatile bool done;
	volatile int result;
	static int run(void *p)
	{
		auto *a = static_cast<adder *>(p);
		a->result = scsi_add_device(a->shost, 0, 0, 0);
		a->done = true;
		return 0;
	}
};

} // namespace

/* Adding a unit by number waits, with a message, until every asynchronous scan has made its units visible. */
KTEST(scsi_scan, adding_a_unit_waits_for_the_asynchronous_scans)
{
	params p;
	memcpy(scsi_scan_type, "none", 5);
	rig a(scanned_later), b(scanned_later);
	KT_ASSERT_NOT_NULL(a.m);
	KT_ASSERT_NOT_NULL(b.m);
	memcpy(scsi_scan_type, "async", 6);
	a.m->hold = true;
	u64 mark = ring_mark();
	scsi_scan_host(a.m->shost);
	for (int i = 0; i < 2000 && !a.m->nr_held; i++)
		msleep(1);
	KT_ASSERT_EQ(a.m->nr_held, 1);
	adder add = {b.m->shost, false, 1};
	wake_up_process(kthread_create(adder::run, &add, "scan_adder"));
	for (int i = 0; i < 2000 && !ring_logged_since(mark, "scsi: waiting for bus probes to complete ...\n"); i++)
		msleep(1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "scsi: waiting for bus probes to complete ...\n"));
	msleep(5);
	KT_EXPECT_FALSE(add.done);
	KT_EXPECT_EQ(b.m->seen, 0);
	scsi_host_release(a.m);
	async_synchronize_full();
	for (int i = 0; i < 2000 && !add.done; i++)
		msleep(1);
	KT_ASSERT_TRUE(add.done);
	KT_EXPECT_EQ(add.result, 0);
	KT_EXPECT_STREQ(units_of(a.m->shost), "0:0:0");
	KT_EXPECT_STREQ(units_of(b.m->shost), "0:0:0");
}

/* The host's cap on REPORT LUNS entries: the rest of the list is not looked at. */
KTEST(scsi_scan, report_luns_cut_to_max_report_luns)
{
	params p;
	unsigned saved = max_scsi_report_luns;
	max_scsi_report_luns = 2;
	max_scsi_luns = 1;
	u64 mark = ring_mark();
	rig r(three_targets_reporting);
	max_scsi_report_luns = saved;
	KT_ASSERT_NOT_NULL(r.m);
	KT_EXPECT_STREQ(units_of(r.m->shost), "0:0:0 0:2:0 0:2:1");
	char want[128];
	snprintf(want, sizeof(want),
		 "scsi: On host %u channel 0 id 2 only 2 (max_scsi_report_luns) of 3 luns reported, try increasing "
		 "max_scsi_report_luns.\n",
		 r.m->shost->host_no);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	/* The buffer was sized for the cap: 3 entries of 8 bytes. */
	for (int i = 0; i < r.m->seen && i < sim::SCSI_LOG; i++)
		if (r.m->log[i].cdb[0] == REPORT_LUNS)
			KT_EXPECT_EQ(scsi_get_be32(r.m->log[i].cdb + 6), 24u);
}

/* A cap whose buffer size would not fit 32 bits: the allocation fails instead of a wrapped size being used. */
KTEST(scsi_scan, a_huge_max_report_luns_does_not_wrap_the_buffer_size)
{
	const unsigned caps[] = {0x1fffffff, 0x20000000, 0xffffffff};
	for (unsigned cap : caps) {
		params p;
		unsigned saved = max_scsi_report_luns;
		max_scsi_report_luns = cap;
		max_scsi_luns = 1;
		u64 mark = ring_mark();
		rig r(three_targets_reporting);
		max_scsi_report_luns = saved;
		KT_ASSERT_NOT_NULL(r.m);
		KT_EXPECT_TRUE(ring_logged_since(mark, "scsi_report_lun_scan: allocation failure\n"));
		KT_EXPECT_EQ(sent(r.m, REPORT_LUNS), 0);
		/* LUN 0 of each target only: no sequential scan follows. */
		KT_EXPECT_STREQ(units_of(r.m->shost), "0:0:0 0:2:0");
	}
}

/*
 * A scan with each of its allocations failing in turn: whatever fails,
 * removing the units found gives every object back, no target stays on
 * the host, the host's references are as before, and a scan after it
 * finds every unit.
 */
KTEST(scsi_scan, a_failed_allocation_during_a_scan_leaves_nothing_behind)
{
	kt_expect_warning("kobject_add_internal");
	params p;
	max_scsi_luns = 8;
	memcpy(scsi_scan_type, "none", 5);
	rig r(three_targets_reporting);
	KT_ASSERT_NOT_NULL(r.m);
	memcpy(scsi_scan_type, "sync", 5);
	Scsi_Host *shost = r.m->shost;
	shost->max_id = 3;
	int host_refs = shost->shost_gendev.kobj.kref;
	int n = 1, failures = 0;
	bool done = false;
	for (; n < 3000 && !done; n++) {
		int before = allocfault::settled_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		scsi_scan_host(shost);
		allocfault::fail_at = 0;
		done = allocfault::allocations < n;
		if (strcmp(units_of(shost), "0:0:0 0:2:0 0:2:1 0:2:3"))
			failures++;
		scsi_forget_host(shost);
		int after = allocfault::settled_objects();
		if (after != before)
			printk(KERN_ERR "allocation %d: %d objects left\n", n, after - before);
		KT_EXPECT_EQ(after, before);
		KT_EXPECT_TRUE(list_empty(&shost->__targets));
		KT_EXPECT_EQ(shost->shost_gendev.kobj.kref, host_refs);
	}
	KT_EXPECT_TRUE(done);
	KT_EXPECT_GT(failures, 5);
	scsi_scan_host(shost);
	KT_EXPECT_STREQ(units_of(shost), "0:0:0 0:2:0 0:2:1 0:2:3");
}

namespace {

/* The list LUN 0 of target 0 answers, header and all; other commands as the unit answers them. */
u8 lun_list[8 + 8 * 6];
unsigned lun_list_len;

int answer_lun_list(sim::scsi_unit *, scsi_cmnd *cmd)
{
	if (cmd->cmnd[0] != REPORT_LUNS)
		return -1;
	return sim::scsi_unit_reply(cmd, lun_list, lun_list_len, scsi_get_be32(cmd->cmnd + 6));
}

/* Target 0 with units at LUNs 0 to 4 and at 7, on a host whose highest LUN is 4; target 1 with LUNs 0 and 1. */
void listed_luns(sim::scsi_host_config &cfg)
{
	cfg.scan = true;
	cfg.max_lun = 4;
	cfg.nr_units = 8;
	for (unsigned lun = 0; lun < 5; lun++)
		cfg.units[lun] = disk(0, lun);
	cfg.units[5] = disk(0, 7);
	cfg.units[6] = disk(1, 0);
	cfg.units[7] = disk(1, 1);
}

} // namespace

/*
 * The entries of a REPORT LUNS list in order: one with bytes 4-7 set and
 * one above the host's highest LUN are named and skipped, a unit that
 * does not answer ends the walk; a list of no entries leaves LUN 0 alone
 * and is not followed by the LUN-after-LUN scan.
 */
KTEST(scsi_scan, report_luns_entries_skipped_and_the_walk_aborted)
{
	params p;
	max_scsi_luns = 8;
	memcpy(scsi_scan_type, "none", 5);
	rig r(listed_luns);
	KT_ASSERT_NOT_NULL(r.m);
	memcpy(scsi_scan_type, "sync", 5);
	Scsi_Host *shost = r.m->shost;
	shost->max_id = 2;
	const u8 entries[][8] = {
		{0, 0}, {0, 1, 0, 0, 0, 0, 0, 7}, {0, 7}, {0, 2}, {0, 3}, {0, 4},
	};
	memset(lun_list, 0, sizeof(lun_list));
	scsi_put_be32(lun_list, sizeof(entries));
	memcpy(lun_list + 8, entries, sizeof(entries));
	lun_list_len = 8 + sizeof(entries);
	sim::scsi_host_unit(r.m, 0, 0)->answer = answer_lun_list;
	/* LUN 3 refuses INQUIRY in every pass. */
	sim::scsi_unit_fail(sim::scsi_host_unit(r.m, 0, 3), 9, INQUIRY, ILLEGAL_REQUEST, 0x24, 0);
	u64 mark = ring_mark();
	scsi_scan_host_selected(shost, 0, 0, SCAN_WILD_CARD, 0);
	KT_EXPECT_STREQ(units_of(shost), "0:0:0 0:0:2");
	unsigned h = shost->host_no;
	char want[3][160];
	snprintf(want[0], sizeof(want[0]),
		 "scsi: host %u channel 0 id 0 lun 0x0001000000000007 has a LUN larger than currently supported.\n", h);
	snprintf(want[1], sizeof(want[1]),
		 "scsi: host %u channel 0 id 0 lun7 has a LUN larger than allowed by the host adapter\n", h);
	snprintf(want[2], sizeof(want[2]), "scsi %u:0:0:0: Unexpected response from lun 3 while scanning, scan aborted\n",
		 h);
	for (const char *w : want)
		KT_EXPECT_TRUE(ring_logged_since(mark, w));
	/* Skipped entries and those past the abort get no command; LUN 1, not listed, none either. */
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 0, 1), 0);
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 0, 4), 0);
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 0, 7), 0);

	memset(lun_list, 0, 8);
	lun_list_len = 8;
	sim::scsi_host_unit(r.m, 1, 0)->answer = answer_lun_list;
	scsi_scan_host_selected(shost, 0, 1, SCAN_WILD_CARD, 0);
	KT_EXPECT_STREQ(units_of(shost), "0:0:0 0:0:2 0:1:0");
	KT_EXPECT_EQ(sent(r.m, REPORT_LUNS, 1), 1);
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 1, 1), 0);
}

namespace {

/* A host's own copy of its template, with hooks a test chooses; the model's comes back at the end. */
struct own_template {
	Scsi_Host *shost;
	scsi_host_template *saved;
	scsi_host_template t;
	explicit own_template(Scsi_Host *s) : shost(s), saved(s->hostt), t(*s->hostt) { s->hostt = &t; }
	~own_template() { shost->hostt = saved; }
};

int (*model_slave_alloc)(scsi_device *);
int target_alloc_result, slave_alloc_result, slave_configure_result;
bool pdt_1f_for_no_lun;

int test_target_alloc(scsi_target *starget)
{
	starget->pdt_1f_for_no_lun = pdt_1f_for_no_lun;
	return target_alloc_result;
}

int test_slave_alloc(scsi_device *sdev) { return slave_alloc_result ? slave_alloc_result : model_slave_alloc(sdev); }

int test_slave_configure(scsi_device *) { return slave_configure_result; }

/* Byte 0 and 1 of the standard INQUIRY answer a test chooses. */
u8 inquiry_byte0, inquiry_byte1;

int answer_inquiry(sim::scsi_unit *, scsi_cmnd *cmd)
{
	if (cmd->cmnd[0] != INQUIRY || (cmd->cmnd[1] & 1))
		return -1;
	u8 b[36] = {inquiry_byte0, inquiry_byte1, 5, 2, 31};
	memcpy(b + 8, "QARNO   SIM UNIT        0001", 28);
	return sim::scsi_unit_reply(cmd, b, sizeof(b), cmd->cmnd[4]);
}

/* Units at LUN 0 and at the well-known LUN 0xc101 of target 0, added one at a time by the tests. */
void two_luns_unscanned(sim::scsi_host_config &cfg)
{
	cfg.scan = true;
	cfg.nr_units = 2;
	cfg.units[0] = disk(0, 0);
	cfg.units[1] = disk(0, 0xc101);
}

} // namespace

/*
 * What the first INQUIRY byte makes of a LUN: qualifier 3, and type 0x1f
 * with qualifier 1 or on a target whose driver says 0x1f means no LUN,
 * leave no unit (but a well-known LUN is kept); the type decides
 * writeable, bit 7 of byte 1 removable and lockable.
 */
KTEST(scsi_scan, the_peripheral_byte_decides_unit_type_and_presence)
{
	params p;
	memcpy(scsi_scan_type, "none", 5);
	rig r(two_luns_unscanned);
	KT_ASSERT_NOT_NULL(r.m);
	memcpy(scsi_scan_type, "sync", 5);
	Scsi_Host *shost = r.m->shost;
	own_template o(shost);
	o.t.target_alloc = test_target_alloc;
	target_alloc_result = 0;
	for (int i = 0; i < 2; i++)
		r.m->units[i].answer = answer_inquiry;
	struct {
		u8 byte0, byte1;
		bool pdt_1f;
		unsigned lun;
		bool present;
		unsigned writeable, removable;
		const char *message;
	} const cases[] = {
		{0x00, 0, false, 0, true, 1, 0, nullptr},
		{0x05, 0x80, false, 0, true, 0, 1, nullptr},
		{0x04, 0, false, 0, true, 0, 0, nullptr},
		{0x11, 0, false, 0, true, 1, 0, nullptr},
		{0x21, 0, false, 0, true, 1, 0, nullptr},
		{0x0f, 0, false, 0, true, 0, 0, "scsi: unknown device type 15\n"},
		{0x1f, 0, false, 0, true, 0, 0, "scsi: unknown device type 31\n"},
		{0x60, 0, false, 0, false, 0, 0, nullptr},
		{0x3f, 0, false, 0, false, 0, 0, nullptr},
		{0x1f, 0, true, 0, false, 0, 0, nullptr},
		{0x3f, 0, false, 0xc101, true, 0, 0, "scsi: unknown device type 31\n"},
	};
	for (const auto &c : cases) {
		inquiry_byte0 = c.byte0;
		inquiry_byte1 = c.byte1;
		pdt_1f_for_no_lun = c.pdt_1f;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(scsi_add_device(shost, 0, 0, c.lun), c.present ? 0 : -ENODEV);
		KT_EXPECT_TRUE(list_empty(&shost->__targets) != c.present);
		if (c.message)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.message));
		scsi_device *sdev = scsi_device_lookup(shost, 0, 0, c.lun);
		KT_EXPECT_EQ(sdev != nullptr, c.present);
		if (!sdev)
			continue;
		KT_EXPECT_EQ(unsigned(sdev->type), c.byte0 & 0x1fu);
		KT_EXPECT_EQ(unsigned(sdev->inq_periph_qual), unsigned(c.byte0 >> 5));
		KT_EXPECT_EQ(sdev->writeable, c.writeable);
		KT_EXPECT_EQ(sdev->removable, c.removable);
		KT_EXPECT_EQ(sdev->lockable, c.removable);
		scsi_remove_device(sdev);
		scsi_device_put(sdev);
	}
}

/*
 * The host driver's hooks failing: the target's refusal is named with its
 * error and fails the add for want of memory; a unit's refusal by
 * allocation or configuration leaves no unit, and only -ENXIO goes
 * without a message. No target is left on the host either way.
 */
KTEST(scsi_scan, host_hooks_that_refuse_a_target_or_unit)
{
	params p;
	memcpy(scsi_scan_type, "none", 5);
	rig r(two_luns_unscanned);
	KT_ASSERT_NOT_NULL(r.m);
	memcpy(scsi_scan_type, "sync", 5);
	Scsi_Host *shost = r.m->shost;
	own_template o(shost);
	model_slave_alloc = o.t.slave_alloc;
	o.t.target_alloc = test_target_alloc;
	o.t.slave_alloc = test_slave_alloc;
	o.t.slave_configure = test_slave_configure;
	pdt_1f_for_no_lun = false;
	const char *alloc_msg = "scsi_alloc_sdev: Allocation failure during SCSI scanning, some SCSI devices might not be "
				"configured\n";
	char target_msg[80], configure_msg[80];
	snprintf(target_msg, sizeof(target_msg), "scsi target%u:0:0: target allocation failed, error -12\n",
		 shost->host_no);
	snprintf(configure_msg, sizeof(configure_msg), "scsi %u:0:0:0: failed to configure device\n", shost->host_no);
	struct {
		int target, slave, configure;
		int result;
		const char *message, *not_message;
	} const cases[] = {
		{-ENOMEM, 0, 0, -ENOMEM, target_msg, nullptr},
		{0, -ENXIO, 0, -ENODEV, nullptr, alloc_msg},
		{0, -ENOMEM, 0, -ENODEV, alloc_msg, nullptr},
		{0, 0, -ENXIO, -ENODEV, nullptr, configure_msg},
		{0, 0, -EIO, -ENODEV, configure_msg, nullptr},
		{0, 0, 0, 0, nullptr, nullptr},
	};
	for (const auto &c : cases) {
		target_alloc_result = c.target;
		slave_alloc_result = c.slave;
		slave_configure_result = c.configure;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(scsi_add_device(shost, 0, 0, 0), c.result);
		if (c.message)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.message));
		if (c.not_message)
			KT_EXPECT_FALSE(ring_logged_since(mark, c.not_message));
		KT_EXPECT_EQ(list_empty(&shost->__targets), c.result != 0);
	}
	scsi_device *sdev = scsi_device_lookup(shost, 0, 0, 0);
	KT_ASSERT_NOT_NULL(sdev);
	scsi_remove_device(sdev);
	scsi_device_put(sdev);
}

/*
 * Quirk flags with effects beyond one bit of the unit: the floptical
 * unlock (its MODE SENSE and message), a qualifier-3 unit kept, a unit
 * taken as a CD-ROM, no locking of a removable unit, a bad handshake
 * kept, one LUN at a time on the target and 512-sector requests.
 */
KTEST(scsi_scan, quirk_flags_applied_to_the_unit_added)
{
	params p;
	memcpy(scsi_scan_type, "none", 5);
	rig r(two_luns_unscanned);
	KT_ASSERT_NOT_NULL(r.m);
	memcpy(scsi_scan_type, "sync", 5);
	Scsi_Host *shost = r.m->shost;
	r.m->units[0].answer = answer_inquiry;
	inquiry_byte1 = 0x80;
	enum check { UNLOCKED, KEPT, CDROM, NOT_LOCKABLE, BORKEN, SINGLE_LUN, SECTORS_512 };
	struct {
		unsigned flags;
		u8 byte0;
		check what;
	} const cases[] = {
		{BLIST_UNLOCK_KEY, 0x00, UNLOCKED},   {BLIST_KEEP_PQ3, 0x60, KEPT},
		{BLIST_AS_CDROM, 0x00, CDROM},	      {BLIST_NO_LOCKING, 0x00, NOT_LOCKABLE},
		{BLIST_BAD_HANDSHAKE, 0x00, BORKEN},  {BLIST_ONE_LUN_AT_A_TIME, 0x00, SINGLE_LUN},
		{BLIST_MAX_512_SECTORS, 0x00, SECTORS_512},
	};
	const u8 unlock[6] = {MODE_SENSE, 0, 0x2e, 0, 0x2a, 0};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(scsi_dev_info_list_add_keyed(0, "QARNO", "SIM UNIT", nullptr, c.flags, SCSI_DEVINFO_GLOBAL), 0);
		inquiry_byte0 = c.byte0;
		int seen0 = r.m->seen;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(scsi_add_device(shost, 0, 0, 0), 0);
		scsi_device *sdev = scsi_device_lookup(shost, 0, 0, 0);
		KT_EXPECT_EQ(scsi_dev_info_list_del_keyed("QARNO   ", "SIM UNIT        ", SCSI_DEVINFO_GLOBAL), 0);
		KT_ASSERT_NOT_NULL(sdev);
		bool unlocked = false;
		for (int i = seen0; i < r.m->seen && i < sim::SCSI_LOG; i++)
			unlocked |= !memcmp(r.m->log[i].cdb, unlock, sizeof(unlock)) && r.m->log[i].len == 42;
		KT_EXPECT_EQ(unlocked, c.what == UNLOCKED);
		KT_EXPECT_EQ(ring_logged_since(mark, "scsi: unlocking floptical drive\n"), c.what == UNLOCKED);
		KT_EXPECT_EQ(sdev->lockable, c.what == UNLOCKED || c.what == NOT_LOCKABLE ? 0u : 1u);
		KT_EXPECT_EQ(unsigned(sdev->type), c.what == CDROM ? 5u : 0u);
		KT_EXPECT_EQ(sdev->writeable, c.what == CDROM ? 0u : 1u);
		KT_EXPECT_EQ(unsigned(sdev->inq_periph_qual), c.what == KEPT ? 3u : 0u);
		KT_EXPECT_EQ(sdev->borken, c.what == BORKEN ? 1u : 0u);
		KT_EXPECT_EQ(sdev->sdev_target->single_lun, c.what == SINGLE_LUN ? 1u : 0u);
		KT_EXPECT_EQ(sdev->request_queue->limits.max_hw_sectors == 512, c.what == SECTORS_512);
		scsi_remove_device(sdev);
		scsi_device_put(sdev);
	}
}

namespace {

bool no_report_luns;

int target_without_report_luns(scsi_target *starget)
{
	starget->no_report_luns = no_report_luns;
	return 0;
}

struct report_gate_case {
	unsigned flags;
	u8 ansi;
	unsigned max_lun;
	bool no_report_luns;
	int reports;
};
const report_gate_case *gate_case;

void report_gate_unit(sim::scsi_host_config &cfg)
{
	cfg.scan = true;
	cfg.report_luns = true;
	cfg.max_lun = gate_case->max_lun;
	cfg.nr_units = 1;
	cfg.units[0] = disk(0, 0, gate_case->ansi);
	cfg.units[0].model = "SIM GATE";
}

} // namespace

/*
 * Who is asked REPORT LUNS: SPC units and up, SCSI-2 units only with
 * REPORT_LUNS_SCSI2 on a host of more than 8 LUNs, SCSI-1 never; not with
 * NO_REPORT_LUNS nor on a target whose driver says so.
 */
KTEST(scsi_scan, which_units_are_asked_for_their_luns)
{
	const report_gate_case cases[] = {
		{0, 5, 16, false, 1},
		{0, 3, 16, false, 1},
		{0, 2, 16, false, 0},
		{BLIST_REPORT_LUNS_SCSI2, 2, 16, false, 1},
		{BLIST_REPORT_LUNS_SCSI2, 2, 8, false, 0},
		{BLIST_REPORT_LUNS_SCSI2, 1, 16, false, 0},
		{BLIST_NO_REPORT_LUNS, 5, 16, false, 0},
		{0, 5, 16, true, 0},
	};
	for (const auto &c : cases) {
		params p;
		gate_case = &c;
		memcpy(scsi_scan_type, "none", 5);
		KT_ASSERT_EQ(scsi_dev_info_list_add_keyed(0, "QARNO", "SIM GATE", nullptr, c.flags, SCSI_DEVINFO_GLOBAL),
			     0);
		rig r(report_gate_unit);
		KT_ASSERT_NOT_NULL(r.m);
		memcpy(scsi_scan_type, "sync", 5);
		{
			own_template o(r.m->shost);
			o.t.target_alloc = target_without_report_luns;
			no_report_luns = c.no_report_luns;
			scsi_scan_host(r.m->shost);
		}
		KT_EXPECT_EQ(scsi_dev_info_list_del_keyed("QARNO   ", "SIM GATE        ", SCSI_DEVINFO_GLOBAL), 0);
		KT_EXPECT_EQ(sent(r.m, REPORT_LUNS), c.reports);
		KT_EXPECT_STREQ(units_of(r.m->shost), "0:0:0");
	}
}

/* Ids of a channel scanned in reverse when the host asks for it; the host's own id never. */
KTEST(scsi_scan, ids_in_reverse_and_the_hosts_own_id_skipped)
{
	params p;
	memcpy(scsi_scan_type, "none", 5);
	rig r(three_targets);
	KT_ASSERT_NOT_NULL(r.m);
	memcpy(scsi_scan_type, "sync", 5);
	Scsi_Host *shost = r.m->shost;
	shost->max_id = 4;
	shost->reverse_ordering = 1;
	shost->this_id = 2;
	int seen0 = r.m->seen;
	KT_EXPECT_EQ(scsi_scan_host_selected(shost, SCAN_WILD_CARD, SCAN_WILD_CARD, SCAN_WILD_CARD, 0), 0);
	char order[16] = "";
	size_t n = 0;
	for (int i = seen0; i < r.m->seen && i < sim::SCSI_LOG; i++)
		if (r.m->log[i].cdb[0] == INQUIRY && r.m->log[i].lun == 0 && n + 1 < sizeof(order) &&
		    (!n || order[n - 1] != char('0' + r.m->log[i].id)))
			order[n++] = char('0' + r.m->log[i].id);
	order[n] = 0;
	KT_EXPECT_STREQ(order, "310");
	KT_EXPECT_STREQ(units_of(shost), "0:0:0");
	shost->this_id = -1;
}

/* What a host driver calls to have its units found, added and rescanned. */
KTEST(scsi_scan, the_scan_calls_of_host_drivers_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(scsi_scan_host),     OFFERED(scsi_scan_target),	  OFFERED(__scsi_add_device),
		OFFERED(scsi_add_device),    OFFERED(scsi_rescan_device),  OFFERED(scsi_get_host_dev),
		OFFERED(scsi_free_host_dev), OFFERED(scsilun_to_int),	  OFFERED(int_to_scsilun),
		OFFERED(scsi_is_target_device),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

namespace {

int scan_starts, scan_polls;

void count_scan_start(Scsi_Host *) { scan_starts++; }

int finished_on_third_poll(Scsi_Host *, unsigned long) { return ++scan_polls == 3; }

} // namespace

/* A host that scans itself: started once, polled until it says it is done; the mid layer sends nothing. */
KTEST(scsi_scan, a_host_that_scans_itself)
{
	params p;
	memcpy(scsi_scan_type, "none", 5);
	rig r(scanned_later);
	KT_ASSERT_NOT_NULL(r.m);
	own_template o(r.m->shost);
	o.t.scan_start = count_scan_start;
	o.t.scan_finished = finished_on_third_poll;
	const char *modes[] = {"sync", "async"};
	for (const char *mode : modes) {
		memcpy(scsi_scan_type, mode, strlen(mode) + 1);
		scan_starts = scan_polls = 0;
		scsi_scan_host(r.m->shost);
		async_synchronize_full();
		KT_EXPECT_EQ(scan_starts, 1);
		KT_EXPECT_EQ(scan_polls, 3);
		KT_EXPECT_EQ(r.m->seen, 0);
		KT_EXPECT_EQ(r.m->shost->async_scan, 0u);
	}
}

/*
 * The adapter's own unit: LUN 0 at the host's id, not visible and not
 * probed; freeing it gives back every object it took, its target and the
 * target's hold on the host too.
 */
KTEST(scsi_scan, the_hosts_own_device_and_its_target_are_freed)
{
	rig r(attention_unit);
	KT_ASSERT_NOT_NULL(r.m);
	Scsi_Host *shost = r.m->shost;
	shost->this_id = 7;
	int host_refs = shost->shost_gendev.kobj.kref;
	int before = allocfault::settled_objects();
	scsi_device *sdev = scsi_get_host_dev(shost);
	KT_ASSERT_NOT_NULL(sdev);
	KT_EXPECT_EQ(sdev->id, 7u);
	KT_EXPECT_EQ(sdev->lun, 0u);
	KT_EXPECT_EQ(sdev->borken, 0u);
	KT_EXPECT_EQ(sdev->sdev_state, SDEV_CREATED);
	KT_EXPECT_EQ(sent(r.m, INQUIRY, 7), 0);
	scsi_target *own = sdev->sdev_target;
	scsi_free_host_dev(sdev);
	KT_EXPECT_EQ(allocfault::settled_objects(), before);
	KT_EXPECT_EQ(shost->shost_gendev.kobj.kref, host_refs);
	scsi_target *st;
	bool listed = false;
	list_for_each_entry(st, &shost->__targets, siblings)
		listed |= st == own;
	KT_EXPECT_FALSE(listed);
	KT_EXPECT_STREQ(units_of(shost), "0:0:0");
	shost->this_id = -1;
}

/* The scan's parameters as /sys/module shows them: names, modes and defaults. */
KTEST_AT(KT_STAGE_MOUNTS, scsi_scan, parameters)
{
	sysfst::mounted sys;
	KT_ASSERT_EQ(sys.err, 0l);
	struct {
		const char *path;
		int mode;
		const char *value;
	} const params[] = {
		{"/sys/module/scsi_mod/parameters/scan", 0444, "async\n"},
		{"/sys/module/scsi_mod/parameters/max_luns", 0644, "1\n"},
		{"/sys/module/scsi_mod/parameters/max_report_luns", 0644, "511\n"},
		{"/sys/module/scsi_mod/parameters/inq_timeout", 0644, "20\n"},
	};
	for (const auto &p : params) {
		static char text[32];
		KT_EXPECT_EQ(sysfst::mode_of(p.path), p.mode);
		proct::read_file(p.path, text, sizeof(text));
		KT_EXPECT_STREQ(text, p.value);
	}
}
