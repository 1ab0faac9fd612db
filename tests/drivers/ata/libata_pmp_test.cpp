/*
 * Port multipliers on the multiplier model: attaching (registers, fan-out
 * links, refusals, configuration failures), the per-model quirks, the
 * fan-out links' registers, resets and devices through the multiplier,
 * a plugged device showing in the error register and what the analysis
 * makes of a fan-out port's error bits, the link-failure count,
 * command-based switching and detaching; then under error handling:
 * attach and probe, hot plug (seen at the end of recovery or notified),
 * a changed multiplier, a link that fails its recoveries.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/libata.h>
#include <qarno/string.h>
#include "drivers/ata/libata-pmp.h"
#include "tests/drivers/ata/sim_pmp.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

const char *since(u64 mark)
{
	size_t n;
	return ring_text_since(mark, &n);
}

/* The line prefix of the multiplier's messages or a fan-out link's. */
const char *prefixed(const ata_port *ap, unsigned link, const char *text)
{
	static char buf[256];
	snprintf(buf, sizeof(buf), "ata%d.%02u: %s", ap->print_id, link, text);
	return buf;
}

sim::ata_pmp_config sil3726(u8 nr_ports = 5)
{
	sim::ata_pmp_config c = {};
	c.vendor = 0x1095;
	c.devid = 0x3726;
	c.nr_ports = nr_ports;
	c.revision = 0x1708; /* product revision 0x17, port-multiplier revision 1.2 */
	c.features = SATA_PMP_FEAT_NOTIFY;
	return c;
}

/* The serial number a device's IDENTIFY data hold. */
const char *serial_of(const ata_device *dev)
{
	static unsigned char serial[21];
	ata_id_c_string(dev->id, serial, ATA_ID_SERNO, sizeof(serial));
	return reinterpret_cast<const char *>(serial);
}

sim::ata_model *disk(const char *serial)
{
	sim::ata_model_config c = {};
	c.sectors = 64;
	c.lba48 = true;
	c.serial = serial;
	return sim::ata_model_create(c);
}

constexpr unsigned LPM_ATA = ATA_LFLAG_NO_LPM | ATA_LFLAG_ASSUME_ATA;
constexpr unsigned LPM_SRST_ATA = LPM_ATA | ATA_LFLAG_NO_SRST;
constexpr unsigned LPM_SRST_SEMB = ATA_LFLAG_NO_LPM | ATA_LFLAG_NO_SRST | ATA_LFLAG_ASSUME_SEMB;

} // namespace

KTEST(libata_pmp, attach_reads_registers_configures_and_sets_up_fan_out_links)
{
	simpmp::rig r(sil3726(), ATA_FLAG_SATA | ATA_FLAG_PMP | ATA_FLAG_AN);
	KT_ASSERT_EQ(r.bring_up(), 0);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(sata_pmp_attach(r.pmp_dev()), 0);
	const char *log = since(mark);

	KT_EXPECT_EQ(r.ap->nr_pmp_links, 5);
	KT_EXPECT_EQ(r.ap->link.pmp, 15);
	KT_EXPECT_EQ(r.pmp_dev()->gscr[SATA_PMP_GSCR_PROD_ID], 0x37261095u);
	KT_EXPECT_EQ(r.pmp_dev()->gscr[SATA_PMP_GSCR_PORT_INFO], 5u);
	KT_EXPECT_TRUE(r.pmp_dev()->flags & ATA_DFLAG_AN);
	/* PHY ready changes reported; the 3726's early R_OK turned off, nothing else of its register */
	KT_EXPECT_EQ(r.p->gscr[SATA_PMP_GSCR_ERROR_EN], SERR_PHYRDY_CHG);
	KT_EXPECT_EQ(r.p->gscr[SATA_PMP_GSCR_SII_PRIV], 0x2u);
	KT_EXPECT_EQ(sim::ata_pmp_writes(r.p, SATA_PMP_CTRL_PORT, SATA_PMP_GSCR_SII_PRIV), 1u);
	KT_EXPECT_STREQ(log, prefixed(r.ap, 15, "Port Multiplier 1.2, 0x1095:0x3726 r23, 5 ports, feat 0x0/0x8\n"));

	/* all 15 links exist and are registered; the five in use wait to be probed with the quirk flags */
	KT_ASSERT_NOT_NULL(r.ap->pmp_link);
	for (unsigned i = 0; i < SATA_PMP_MAX_PORTS; i++) {
		ata_link *l = r.fanout(i);
		KT_EXPECT_EQ(l->pmp, int(i));
		char name[32];
		snprintf(name, sizeof(name), "link%d.%u", r.ap->print_id, i);
		KT_EXPECT_STREQ(dev_name(&l->tdev), name);
		bool used = i < 5;
		KT_EXPECT_EQ(l->eh_context.i.probe_mask, used ? 3u : 0u);
		KT_EXPECT_EQ(l->eh_context.i.action & ATA_EH_RESET, used ? ATA_EH_RESET : 0u);
		KT_EXPECT_EQ(l->flags, used ? LPM_ATA : 0u);
	}
	/* the edge links are the fan-out links in use */
	ata_link *link;
	int n = 0;
	ata_for_each_link(link, r.ap, EDGE)
		KT_EXPECT_EQ(link, r.fanout(unsigned(n++)));
	KT_EXPECT_EQ(n, 5);
}

KTEST(libata_pmp, notification_needs_the_port_and_the_multiplier)
{
	struct {
		unsigned long port_flags;
		u32 features;
	} cases[] = {
		{ATA_FLAG_SATA | ATA_FLAG_PMP, SATA_PMP_FEAT_NOTIFY},
		{ATA_FLAG_SATA | ATA_FLAG_PMP | ATA_FLAG_AN, 0},
	};
	for (auto &c : cases) {
		sim::ata_pmp_config cfg = sil3726(2);
		cfg.features = c.features;
		cfg.revision = 0x0102; /* revision 1, port-multiplier revision 1.0 */
		simpmp::rig r(cfg, c.port_flags);
		r.bring_up();
		u64 mark = ring_mark();
		KT_EXPECT_EQ(sata_pmp_attach(r.pmp_dev()), 0);
		KT_EXPECT_FALSE(r.pmp_dev()->flags & ATA_DFLAG_AN);
		char want[512];
		snprintf(want, sizeof(want),
			 "ata%d.15: Port Multiplier 1.0, 0x1095:0x3726 r1, 2 ports, feat 0x0/0x%x\n"
			 "ata%d.15: Asynchronous notification not supported, hotplug won't work on fan-out ports. "
			 "Use warm-plug instead.\n",
			 r.ap->print_id, c.features, r.ap->print_id);
		KT_EXPECT_STREQ(since(mark), want);
	}
}

KTEST(libata_pmp, attach_refuses_a_port_without_support_a_second_device_and_nesting)
{
	{
		simpmp::rig r(sil3726(), ATA_FLAG_SATA);
		r.bring_up();
		u64 mark = ring_mark();
		KT_EXPECT_EQ(sata_pmp_attach(r.pmp_dev()), -EINVAL);
		KT_EXPECT_STREQ(since(mark), prefixed(r.ap, 0, "host does not support Port Multiplier\n"));
		KT_EXPECT_EQ(r.ap->link.pmp, 0);
	}
	simpmp::rig r(sil3726());
	r.bring_up();
	u64 mark = ring_mark();
	KT_EXPECT_EQ(sata_pmp_attach(&r.ap->link.device[1]), -EINVAL);
	KT_EXPECT_STREQ(since(mark), prefixed(r.ap, 1, "Port Multiplier must be the first device\n"));
	KT_EXPECT_EQ(r.ap->link.pmp, 0);
	KT_ASSERT_EQ(sata_pmp_attach(r.pmp_dev()), 0);
	mark = ring_mark();
	KT_EXPECT_EQ(sata_pmp_attach(&r.fanout(2)->device[0]), -EINVAL);
	KT_EXPECT_STREQ(since(mark), prefixed(r.ap, 2, "Port Multipliers cannot be nested\n"));
	KT_EXPECT_EQ(r.ap->link.pmp, 15);
}

KTEST(libata_pmp, failed_configuration_leaves_nothing_attached)
{
	struct {
		u8 nr_ports;
		int abort_read, abort_write;
		int rc;
		const char *message;
	} cases[] = {
		{0, -1, -1, -EINVAL, "failed to configure Port Multiplier (invalid nr_ports, Emask=0x0)\n"},
		{5, 1, -1, -EIO, "failed to read PMP GSCR[1] (Emask=0x1)\n"},
		{5, 96, -1, -EIO, "failed to read PMP GSCR[96] (Emask=0x1)\n"},
		{5, -1, 33, -EIO, "failed to configure Port Multiplier (failed to write GSCR_ERROR_EN, Emask=0x1)\n"},
		{5, 129, -1, -EIO, "failed to configure Port Multiplier (failed to read Sil3726 Private Register, Emask=0x1)\n"},
		{5, -1, 129, -EIO, "failed to configure Port Multiplier (failed to write Sil3726 Private Register, Emask=0x1)\n"},
	};
	for (auto &c : cases) {
		simpmp::rig r(sil3726(c.nr_ports));
		r.p->abort_read = c.abort_read;
		r.p->abort_write = c.abort_write;
		r.bring_up();
		u64 mark = ring_mark();
		KT_EXPECT_EQ(sata_pmp_attach(r.pmp_dev()), c.rc);
		/* the messages name the control port: the link's number is 15 while they print */
		KT_EXPECT_STREQ(since(mark), prefixed(r.ap, 15, c.message));
		KT_EXPECT_EQ(r.ap->link.pmp, 0);
		KT_EXPECT_EQ(r.ap->nr_pmp_links, 0);
		KT_EXPECT_NULL(r.ap->pmp_link);
	}
}

KTEST(libata_pmp, quirks_by_model)
{
	struct {
		u16 vendor, devid;
		u8 nr_ports;
		unsigned flags[8];
	} cases[] = {
		{0x1095, 0x3726, 7, {LPM_ATA, LPM_ATA, LPM_ATA, LPM_ATA, LPM_ATA, LPM_SRST_SEMB, ATA_LFLAG_NO_LPM}},
		{0x1095, 0x4723, 4, {LPM_ATA, LPM_ATA, LPM_SRST_ATA, ATA_LFLAG_NO_LPM}},
		{0x1095, 0x4726, 8,
		 {LPM_SRST_ATA, LPM_SRST_ATA, LPM_SRST_ATA, LPM_SRST_ATA, LPM_SRST_ATA, LPM_SRST_ATA, LPM_SRST_SEMB,
		  ATA_LFLAG_NO_LPM}},
		{0x1095, 0x5733, 5, {0, 0, 0, 0, ATA_LFLAG_NO_RETRY}},
		{0x1095, 0x5744, 2, {0, ATA_LFLAG_NO_RETRY}},
		{0x197b, 0x2352, 2, {LPM_SRST_ATA, LPM_SRST_ATA}},
		{0x1095, 0x3727, 3, {0, 0, 0}},
	};
	for (auto &c : cases) {
		sim::ata_pmp_config cfg = sil3726(c.nr_ports);
		cfg.vendor = c.vendor;
		cfg.devid = c.devid;
		simpmp::rig r(cfg);
		r.bring_up();
		KT_ASSERT_EQ(sata_pmp_attach(r.pmp_dev()), 0);
		for (unsigned i = 0; i < c.nr_ports; i++)
			KT_EXPECT_EQ(r.fanout(i)->flags, c.flags[i]);
		/* only the 3726 has its private register touched */
		KT_EXPECT_EQ(sim::ata_pmp_writes(r.p, SATA_PMP_CTRL_PORT, SATA_PMP_GSCR_SII_PRIV),
			     c.devid == 0x3726 ? 1u : 0u);
	}
}

KTEST(libata_pmp, fan_out_links_reset_and_reach_their_devices_through_the_multiplier)
{
	simpmp::rig r(sil3726(4));
	sim::ata_pmp_plug(r.p, 2, disk("FANOUT2"));
	r.bring_up();
	KT_ASSERT_EQ(sata_pmp_attach(r.pmp_dev()), 0);

	/* the link registers of port 2 are the device's, read and written with the port's number */
	u32 v = ~0u;
	KT_EXPECT_EQ(sata_scr_read(r.fanout(2), SCR_STATUS, &v), 0);
	KT_EXPECT_EQ(v, 0u);
	KT_EXPECT_EQ(sata_pmp_scr_read(r.fanout(2), SCR_NOTIFICATION, &v), -EINVAL);
	KT_EXPECT_EQ(sata_pmp_scr_write(r.fanout(2), 3, 0), -EINVAL);

	/* COMRESET of that link alone */
	bool online = false;
	KT_EXPECT_EQ(sata_link_hardreset(r.fanout(2), sata_deb_timing_normal, jiffies + 10 * HZ, &online, nullptr), 0);
	KT_EXPECT_TRUE(online);
	KT_EXPECT_EQ(r.p->port[2]->sstatus & 0xf, 3u);
	KT_EXPECT_GE(sim::ata_pmp_writes(r.p, 2, SCR_CONTROL), 2u);
	KT_EXPECT_EQ(r.p->port[1]->sstatus, 0u);
	/* an empty port stays offline */
	KT_EXPECT_EQ(sata_link_hardreset(r.fanout(3), sata_deb_timing_normal, jiffies + HZ, &online, nullptr), 0);
	KT_EXPECT_FALSE(online);
	/* a failing register read is an I/O error */
	sim::ata_pmp_model *p = r.p;
	p->cfg.nr_ports = 2;
	KT_EXPECT_EQ(sata_scr_read(r.fanout(3), SCR_STATUS, &v), -EIO);
	p->cfg.nr_ports = 4;

	/* the device behind port 2 answers IDENTIFY through the multiplier */
	ata_device *dev = &r.fanout(2)->device[0];
	dev->class_ = ATA_DEV_ATA;
	unsigned cls = ATA_DEV_ATA;
	KT_ASSERT_EQ(ata_dev_read_id(dev, &cls, 0, dev->id), 0);
	KT_EXPECT_STREQ(serial_of(dev), "FANOUT2");
	KT_EXPECT_EQ(sim::ata_model_count(r.p->port[2], ATA_CMD_ID_ATA), 1u);
}

KTEST(libata_pmp, a_plugged_device_shows_in_the_error_register)
{
	simpmp::rig r(sil3726(4));
	r.bring_up();
	KT_ASSERT_EQ(sata_pmp_attach(r.pmp_dev()), 0);
	/* the ports' PHY changes of power-on, cleared */
	for (unsigned i = 0; i < 4; i++)
		KT_EXPECT_EQ(sata_scr_write(r.fanout(i), SCR_ERROR, ~0u), 0);
	u32 err = ~0u;
	KT_EXPECT_EQ(sata_pmp_read(&r.ap->link, SATA_PMP_GSCR_ERROR, &err), 0u);
	KT_EXPECT_EQ(err, 0u);
	sim::ata_pmp_plug(r.p, 1, disk("PLUGGED"));
	KT_EXPECT_EQ(sata_pmp_read(&r.ap->link, SATA_PMP_GSCR_ERROR, &err), 0u);
	KT_EXPECT_EQ(err, 0x2u);
	u32 serror = 0;
	KT_EXPECT_EQ(sata_scr_read(r.fanout(1), SCR_ERROR, &serror), 0);
	KT_EXPECT_EQ(serror, SERR_PHYRDY_CHG);
}

/*
 * What a fan-out port's error register tells the analysis: link errors
 * ask for a reset; a PHY change or an exchanged device is a hot plug, on
 * a disabled port only the PHY change (an empty port keeps its X bit
 * set), and none while the link manages its power.
 */
KTEST(libata_pmp, fan_out_error_bits_and_hot_plug)
{
	simpmp::rig r(sil3726(4));
	r.bring_up();
	KT_ASSERT_EQ(sata_pmp_attach(r.pmp_dev()), 0);
	constexpr unsigned HOTPLUG = ATA_EH_RESET | ATA_EH_ENABLE_LINK | ATA_EH_REVALIDATE;
	struct {
		u32 serror;
		bool disabled;
		unsigned lpm_policy;
		unsigned err_mask, action;
		bool hotplugged;
	} rows[] = {
		{SERR_DEV_XCHG, false, ATA_LPM_UNKNOWN, AC_ERR_ATA_BUS, HOTPLUG, true},
		{SERR_PHYRDY_CHG, false, ATA_LPM_MAX_POWER, AC_ERR_ATA_BUS, HOTPLUG, true},
		{SERR_DEV_XCHG, true, ATA_LPM_UNKNOWN, 0, 0, false},
		{SERR_PHYRDY_CHG, true, ATA_LPM_UNKNOWN, AC_ERR_ATA_BUS, HOTPLUG, true},
		{SERR_PHYRDY_CHG | SERR_DEV_XCHG, false, ATA_LPM_MED_POWER, 0, 0, false},
		{SERR_DATA, false, ATA_LPM_UNKNOWN, AC_ERR_ATA_BUS, ATA_EH_RESET | ATA_EH_REVALIDATE, false},
		{SERR_PERSISTENT, true, ATA_LPM_MIN_POWER, AC_ERR_ATA_BUS, ATA_EH_RESET | ATA_EH_REVALIDATE, false},
		{SERR_PROTOCOL, false, ATA_LPM_UNKNOWN, AC_ERR_HSM, ATA_EH_RESET, false},
		{SERR_INTERNAL, false, ATA_LPM_UNKNOWN, AC_ERR_SYSTEM, ATA_EH_RESET | ATA_EH_REVALIDATE, false},
		{SERR_COMM_RECOVERED | SERR_CRC, false, ATA_LPM_UNKNOWN, 0, 0, false},
	};
	ata_link *link = r.fanout(1);
	for (auto &row : rows) {
		for (unsigned i = 0; i < 4; i++)
			r.p->port[i]->serror = 0;
		r.p->phy->serror = 0;
		ata_link *l;
		ata_for_each_link(l, r.ap, HOST_FIRST)
			memset(&l->eh_context, 0, sizeof(l->eh_context));
		link->flags = row.disabled ? link->flags | ATA_LFLAG_DISABLED : link->flags & ~ATA_LFLAG_DISABLED;
		link->lpm_policy = row.lpm_policy;
		r.p->port[1]->serror = row.serror;
		ata_eh_autopsy(r.ap);
		const ata_eh_info *i = &link->eh_context.i;
		KT_EXPECT_EQ(i->serror, row.serror);
		KT_EXPECT_EQ(i->err_mask, row.err_mask);
		KT_EXPECT_EQ(i->action, row.action);
		KT_EXPECT_EQ(bool(i->flags & ATA_EHI_HOTPLUGGED), row.hotplugged);
		KT_EXPECT_EQ(i->probe_mask, row.hotplugged ? 3u : 0u);
		/* the other ports saw nothing */
		KT_EXPECT_EQ(r.fanout(0)->eh_context.i.action, 0u);
	}
	link->flags &= ~ATA_LFLAG_DISABLED;
	link->lpm_policy = ATA_LPM_UNKNOWN;
}

KTEST(libata_pmp, a_link_failing_three_times_is_disabled_once)
{
	simpmp::rig r(sil3726(4));
	r.bring_up();
	KT_ASSERT_EQ(sata_pmp_attach(r.pmp_dev()), 0);
	ata_link *link = r.fanout(2);
	link->device[0].class_ = ATA_DEV_ATA;
	int tries[SATA_PMP_MAX_PORTS];
	for (int &t : tries)
		t = ATA_EH_PMP_LINK_TRIES;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(sata_pmp_handle_link_fail(link, tries), 1);
	KT_EXPECT_EQ(sata_pmp_handle_link_fail(link, tries), 1);
	KT_EXPECT_STREQ(since(mark), "");
	link->eh_context.i.action = ATA_EH_RESET;
	KT_EXPECT_EQ(sata_pmp_handle_link_fail(link, tries), 0);
	char want[256];
	snprintf(want, sizeof(want), "ata%d.02: failed to recover link after 3 tries, disabling\nata%d.02: disabled\n",
		 r.ap->print_id, r.ap->print_id);
	KT_EXPECT_STREQ(since(mark), want);
	KT_EXPECT_TRUE(link->flags & ATA_LFLAG_DISABLED);
	KT_EXPECT_FALSE(ata_dev_enabled(&link->device[0]));
	KT_EXPECT_EQ(link->eh_context.i.action, 0u);
	mark = ring_mark();
	KT_EXPECT_EQ(sata_pmp_handle_link_fail(link, tries), 0);
	KT_EXPECT_STREQ(since(mark), "");
	KT_EXPECT_EQ(tries[1], int(ATA_EH_PMP_LINK_TRIES));
}

KTEST(libata_pmp, command_switching_gives_one_link_the_port_at_a_time)
{
	simpmp::rig r(sil3726(4));
	r.bring_up();
	KT_ASSERT_EQ(sata_pmp_attach(r.pmp_dev()), 0);
	ata_link *l1 = r.fanout(1), *l2 = r.fanout(2);
	ata_queued_cmd q1 = {}, q2 = {};
	q1.dev = &l1->device[0];
	q2.dev = &l2->device[0];
	q1.tf.protocol = q2.tf.protocol = ATA_PROT_DMA;

	/* link 1 has a command in flight: link 2 waits and claims the port */
	l1->active_tag = 0;
	r.ap->nr_active_links = 1;
	KT_EXPECT_EQ(sata_pmp_qc_defer_cmd_switch(&q2), ATA_DEFER_PORT);
	KT_EXPECT_EQ(r.ap->excl_link, l2);
	KT_EXPECT_FALSE(q2.flags & ATA_QCFLAG_CLEAR_EXCL);
	/* link 1's next command waits for link 2 */
	KT_EXPECT_EQ(sata_pmp_qc_defer_cmd_switch(&q1), ATA_DEFER_PORT);
	/* link 1 done: link 2 goes, its command ending the claim */
	l1->active_tag = ATA_TAG_POISON;
	r.ap->nr_active_links = 0;
	KT_EXPECT_EQ(sata_pmp_qc_defer_cmd_switch(&q2), 0);
	KT_EXPECT_TRUE(q2.flags & ATA_QCFLAG_CLEAR_EXCL);
	/* while it runs, link 1 waits */
	l2->active_tag = 0;
	r.ap->nr_active_links = 1;
	KT_EXPECT_EQ(sata_pmp_qc_defer_cmd_switch(&q1), ATA_DEFER_PORT);
	/* a second command of link 2 waits for its link only */
	ata_queued_cmd q3 = q2;
	q3.flags = 0;
	KT_EXPECT_EQ(sata_pmp_qc_defer_cmd_switch(&q3), ATA_DEFER_LINK);
	l2->active_tag = ATA_TAG_POISON;
	r.ap->nr_active_links = 0;
	r.ap->excl_link = nullptr;
}

KTEST(libata_pmp, detach_drops_the_fan_out_devices_and_keeps_the_links)
{
	simpmp::rig r(sil3726(3));
	r.bring_up();
	KT_ASSERT_EQ(sata_pmp_attach(r.pmp_dev()), 0);
	for (unsigned i = 0; i < 3; i++)
		r.fanout(i)->device[0].class_ = ATA_DEV_ATA;
	ata_link *links = r.ap->pmp_link;
	u64 mark = ring_mark();
	sata_pmp_detach(r.pmp_dev());
	char want[256];
	int id = r.ap->print_id;
	snprintf(want, sizeof(want),
		 "ata%d.15: Port Multiplier detaching\nata%d.00: disabled\nata%d.01: disabled\nata%d.02: disabled\n", id,
		 id, id, id);
	KT_EXPECT_STREQ(since(mark), want);
	KT_EXPECT_EQ(r.ap->nr_pmp_links, 0);
	KT_EXPECT_EQ(r.ap->link.pmp, 0);
	for (unsigned i = 0; i < 3; i++)
		KT_EXPECT_FALSE(ata_dev_enabled(&links[i].device[0]));
	KT_EXPECT_EQ(r.ap->pmp_link, links);
	/* a new attach uses the same links */
	KT_ASSERT_EQ(sata_pmp_attach(r.pmp_dev()), 0);
	KT_EXPECT_EQ(r.ap->pmp_link, links);
	KT_EXPECT_EQ(r.ap->nr_pmp_links, 3);
}

/* Whether the log holds each line, in this order (print id substituted for %d). */
bool has_lines(const char *log, int id, const char *const *lines, unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		char want[256];
		snprintf(want, sizeof(want), lines[i], id);
		const char *at = strstr(log, want);
		if (!at) {
			printk("missing: %s", want);
			return false;
		}
		log = at + strlen(want);
	}
	return true;
}
#define HAS_LINES(log, id, ...)                                                          \
	({                                                                               \
		const char *const lines_[] = {__VA_ARGS__};                              \
		has_lines(log, id, lines_, sizeof(lines_) / sizeof(lines_[0]));          \
	})

KTEST(libata_pmp, error_handling_attaches_the_multiplier_and_probes_its_fan_out_devices)
{
	simpmp::rig r(sil3726(3), ATA_FLAG_SATA | ATA_FLAG_PMP | ATA_FLAG_AN);
	sim::ata_pmp_plug(r.p, 0, disk("DISK0"));
	sim::ata_pmp_plug(r.p, 2, disk("DISK2"));
	u64 mark = ring_mark();
	r.probe();
	const char *log = since(mark);
	KT_EXPECT_TRUE(HAS_LINES(log, r.ap->print_id,
				 "ata%d.15: Port Multiplier 1.2, 0x1095:0x3726 r23, 3 ports, feat 0x0/0x8\n",
				 "ata%d.00: SATA link up 3.0 Gbps", "ata%d.01: SATA link down",
				 "ata%d.02: SATA link up 3.0 Gbps", "ata%d.00: configured for UDMA/133\n",
				 "ata%d.02: configured for UDMA/133\n"));
	KT_EXPECT_EQ(r.ap->nr_pmp_links, 3);
	KT_EXPECT_EQ(r.ap->link.pmp, 15);
	r.scanned();
	const char *serials[] = {"DISK0", nullptr, "DISK2"};
	for (unsigned i = 0; i < 3; i++) {
		ata_device *dev = &r.fanout(i)->device[0];
		KT_EXPECT_EQ(ata_dev_enabled(dev), serials[i] != nullptr);
		if (!serials[i])
			continue;
		KT_EXPECT_STREQ(serial_of(dev), serials[i]);
		/* a SCSI device per fan-out link: channel = link number */
		KT_ASSERT_NOT_NULL(dev->sdev);
		KT_EXPECT_EQ(dev->sdev->channel, i);
		KT_EXPECT_EQ(dev->sdev->id, 0u);
	}
	/* notification is on again once recovery is over */
	KT_EXPECT_EQ(r.p->gscr[SATA_PMP_GSCR_FEAT_EN], SATA_PMP_FEAT_NOTIFY);
	KT_EXPECT_GE(sim::ata_pmp_writes(r.p, SATA_PMP_CTRL_PORT, SATA_PMP_GSCR_FEAT_EN), 1u);

	/* every revalidation clears the 3726's early R_OK again */
	unsigned before = sim::ata_pmp_writes(r.p, SATA_PMP_CTRL_PORT, SATA_PMP_GSCR_SII_PRIV);
	r.p->gscr[SATA_PMP_GSCR_SII_PRIV] = 0x3;
	r.run_eh(ATA_EH_REVALIDATE);
	KT_EXPECT_EQ(sim::ata_pmp_writes(r.p, SATA_PMP_CTRL_PORT, SATA_PMP_GSCR_SII_PRIV), before + 1);
	KT_EXPECT_EQ(r.p->gscr[SATA_PMP_GSCR_SII_PRIV], 0x2u);
	KT_EXPECT_EQ(r.ap->nr_pmp_links, 3);
}

KTEST(libata_pmp, a_device_arriving_as_recovery_ends_repeats_recovery)
{
	simpmp::rig r(sil3726(3), ATA_FLAG_SATA | ATA_FLAG_PMP | ATA_FLAG_AN);
	sim::ata_pmp_plug(r.p, 0, disk("DISK0"));
	r.probe();
	KT_ASSERT_EQ(r.ap->nr_pmp_links, 3);
	KT_EXPECT_FALSE(ata_dev_enabled(&r.fanout(1)->device[0]));
	r.p->plug = disk("HOTPLUG");
	r.p->plug_port = 1;
	u64 mark = ring_mark();
	r.run_eh();
	const char *log = since(mark);
	KT_EXPECT_TRUE(HAS_LINES(log, r.ap->print_id, "ata%d: PMP SError.N set for some ports, repeating recovery\n",
				 "ata%d.01: hard resetting link\n", "ata%d.01: SATA link up 3.0 Gbps",
				 "ata%d.01: configured for UDMA/133\n"));
	ata_device *dev = &r.fanout(1)->device[0];
	KT_ASSERT_TRUE(ata_dev_enabled(dev));
	KT_EXPECT_STREQ(serial_of(dev), "HOTPLUG");
	/* the other fan-out device stays */
	KT_EXPECT_TRUE(ata_dev_enabled(&r.fanout(0)->device[0]));
}

KTEST(libata_pmp, a_changed_multiplier_is_detached_and_the_new_one_attached)
{
	struct {
		u16 vendor, devid;
		u8 nr_ports;
		const char *mismatch;
		const char *attached;
	} cases[] = {
		{0x197b, 0x3726, 3, "ata%d.15: Port Multiplier vendor mismatch '0x1095' != '0x197b'\n",
		 "ata%d.15: Port Multiplier 1.2, 0x197b:0x3726 r23, 3 ports"},
		{0x1095, 0x4726, 3, "ata%d.15: Port Multiplier device ID mismatch '0x3726' != '0x4726'\n",
		 "ata%d.15: Port Multiplier 1.2, 0x1095:0x4726 r23, 3 ports"},
		{0x1095, 0x3726, 4, "ata%d.15: Port Multiplier nr_ports mismatch '0x3' != '0x4'\n",
		 "ata%d.15: Port Multiplier 1.2, 0x1095:0x3726 r23, 4 ports"},
	};
	for (auto &c : cases) {
		simpmp::rig r(sil3726(3));
		sim::ata_pmp_plug(r.p, 0, disk("DISK0"));
		r.probe();
		KT_ASSERT_EQ(r.ap->nr_pmp_links, 3);
		r.p->gscr[SATA_PMP_GSCR_PROD_ID] = u32(c.devid) << 16 | c.vendor;
		r.p->gscr[SATA_PMP_GSCR_PORT_INFO] = r.p->cfg.nr_ports = c.nr_ports;
		u64 mark = ring_mark();
		r.run_eh(ATA_EH_REVALIDATE);
		const char *log = since(mark);
		KT_EXPECT_TRUE(HAS_LINES(log, r.ap->print_id, c.mismatch, "ata%d.15: PMP revalidation failed (errno=-19)\n",
					 "ata%d.15: Port Multiplier detaching\n", "ata%d.00: disabled\n", c.attached,
					 "ata%d.00: configured for UDMA/133\n"));
		KT_EXPECT_EQ(r.ap->nr_pmp_links, int(c.nr_ports));
		KT_EXPECT_EQ(r.pmp_dev()->gscr[SATA_PMP_GSCR_PROD_ID], u32(c.devid) << 16 | c.vendor);
		KT_EXPECT_TRUE(ata_dev_enabled(&r.fanout(0)->device[0]));
	}
}

KTEST(libata_pmp, a_fan_out_link_failing_recovery_is_disabled_and_its_phy_events_given_up)
{
	/* this model's last link has no reset retries, so each recovery of it fails at once */
	sim::ata_pmp_config cfg = sil3726(3);
	cfg.devid = 0x5744;
	simpmp::rig r(cfg, ATA_FLAG_SATA | ATA_FLAG_PMP | ATA_FLAG_AN);
	sim::ata_pmp_plug(r.p, 0, disk("DISK0"));
	sim::ata_pmp_plug(r.p, 2, disk("DISK2"));
	r.probe();
	KT_ASSERT_EQ(r.ap->nr_pmp_links, 3);
	KT_EXPECT_EQ(r.fanout(2)->flags, ATA_LFLAG_NO_RETRY);

	/* port 2 can no longer be reset, and a device arrives there while recovery ends */
	r.p->abort_port = 2;
	r.p->plug = disk("LATE");
	r.p->plug_port = 2;
	u64 mark = ring_mark();
	r.run_eh(ATA_EH_RESET, 0, r.fanout(2));
	const char *log = since(mark);
	KT_EXPECT_TRUE(HAS_LINES(log, r.ap->print_id, "ata%d.02: COMRESET failed (errno=-5)\n",
				 "ata%d.02: failed to recover link after 3 tries, disabling\n", "ata%d.02: disabled\n",
				 "ata%d.02: PHY status changed but maxed out on retries, giving up\n",
				 "ata%d.02: Manually issue scan to resume this link\n", "ata%d: EH complete\n"));
	KT_EXPECT_EQ(strstr(log, "disabling\n") ? strstr(strstr(log, "disabling\n") + 1, "disabling\n") : log, nullptr);
	KT_EXPECT_TRUE(r.fanout(2)->flags & ATA_LFLAG_DISABLED);
	/* the multiplier and its other device stay */
	KT_EXPECT_EQ(r.ap->nr_pmp_links, 3);
	KT_EXPECT_TRUE(ata_dev_enabled(&r.fanout(0)->device[0]));
}

KTEST(libata_pmp, notification_of_a_fan_out_phy_change_brings_the_device_in)
{
	simpmp::rig r(sil3726(3), ATA_FLAG_SATA | ATA_FLAG_PMP | ATA_FLAG_AN);
	r.probe();
	KT_ASSERT_EQ(r.ap->nr_pmp_links, 3);
	KT_ASSERT_EQ(r.p->gscr[SATA_PMP_GSCR_FEAT_EN], SATA_PMP_FEAT_NOTIFY);
	/* recovery left no notification pending */
	KT_EXPECT_EQ(r.p->sntf, 0u);

	/* a disk plugged into port 2: the multiplier notifies, as the controller's interrupt would report */
	sim::ata_pmp_plug(r.p, 2, disk("NOTIFIED"));
	KT_EXPECT_EQ(r.p->sntf, 1u << SATA_PMP_CTRL_PORT);
	u64 mark = ring_mark();
	ata_eh_release(r.ap);
	int scheduled;
	{
		guard<irqsave> g;
		scheduled = sata_async_notification(r.ap);
	}
	ata_port_wait_eh(r.ap);
	ata_eh_acquire(r.ap);
	KT_EXPECT_EQ(scheduled, 1);
	KT_EXPECT_TRUE(HAS_LINES(since(mark), r.ap->print_id, "ata%d.02: SATA link up 3.0 Gbps",
				 "ata%d.02: configured for UDMA/133\n"));
	ata_device *dev = &r.fanout(2)->device[0];
	KT_ASSERT_TRUE(ata_dev_enabled(dev));
	KT_EXPECT_STREQ(serial_of(dev), "NOTIFIED");
	/* notification on again, nothing pending */
	KT_EXPECT_EQ(r.p->gscr[SATA_PMP_GSCR_FEAT_EN], SATA_PMP_FEAT_NOTIFY);
	KT_EXPECT_EQ(r.p->sntf, 0u);

	/* without notification enabled, a change tells nobody */
	r.p->gscr[SATA_PMP_GSCR_FEAT_EN] = 0;
	sim::ata_pmp_plug(r.p, 1, disk("QUIET"));
	KT_EXPECT_EQ(r.p->sntf, 0u);
}

/* What a host driver with multiplier support builds its table on. */
KTEST(libata_pmp, error_handler_and_command_switching_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(sata_pmp_error_handler), OFFERED(sata_pmp_qc_defer_cmd_switch), OFFERED(sata_pmp_port_ops),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
