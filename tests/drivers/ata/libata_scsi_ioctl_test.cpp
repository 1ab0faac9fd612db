/*
 * An ATA port behind a real SCSI host: the mid layer scans and configures
 * the disk through the library, and the IDE ioctls go out as ATA
 * PASS-THROUGH to a small drive model that answers from a work item, as
 * an interrupt would. Also the attributes' rules on that device.
 */
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/uaccess.h>
#include <qarno/workqueue.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_ioctl.h>
#include "ata_scsi_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/test_cred.h"

using namespace atascsi;

namespace {

struct kernel_buffers {
	unsigned long old = get_addr_limit();
	kernel_buffers() { set_addr_limit(KERNEL_ADDR_LIMIT); }
	~kernel_buffers() { set_addr_limit(old); }
};

constexpr unsigned HDIO_GET_32BIT = 0x0309, HDIO_GET_IDENTITY = 0x030d, HDIO_DRIVE_TASK = 0x031e,
		   HDIO_DRIVE_CMD = 0x031f, HDIO_SET_32BIT = 0x0324;

struct live {
	rig *r;
	Scsi_Host *shost;
	scsi_device *sdev;
	work_item answer;
	ata_queued_cmd *pending;
	ata_taskfile seen; /* the last command the drive took */
	unsigned long saved_flags;
};
live *the_live;

/* The drive: IDENTIFY from its words, SMART RETURN STATUS "good", CHECK POWER "active", reads of zeros. */
void drive_answer(work_item *)
{
	live *l = the_live;
	guard<irqsave> g;
	ata_queued_cmd *qc = l->pending;
	l->pending = nullptr;
	rig *r = l->r;
	l->seen = qc->tf;
	memset(&r->rtf, 0, sizeof(r->rtf));
	r->rtf.command = ATA_DRDY | 0x10;
	r->rtf.device = qc->tf.device;
	static u8 zeros[4096];
	switch (qc->tf.command) {
	case ATA_CMD_ID_ATA:
		sg_copy_from_buffer(qc->sg, qc->n_elem, r->dev->id, ATA_SECT_SIZE);
		r->rtf.nsect = 1;
		break;
	case 0xb0:
		r->rtf.lbam = 0x4f, r->rtf.lbah = 0xc2;
		break;
	case ATA_CMD_CHK_POWER:
		r->rtf.nsect = 0xff;
		break;
	default:
		if (qc->sg && qc->dma_dir == DMA_FROM_DEVICE)
			sg_copy_from_buffer(qc->sg, qc->n_elem, zeros, sizeof(zeros));
		break;
	}
	ata_qc_complete(qc);
}

unsigned live_qc_issue(ata_queued_cmd *qc)
{
	the_live->pending = qc;
	schedule_work(&the_live->answer);
	return 0;
}

int live_slave_alloc(scsi_device *sdev)
{
	sdev->no_uld_attach = 1;
	return 0;
}

scsi_host_template live_sht = {
	.name = "ata_live",
	.ioctl = ata_scsi_ioctl,
	.queuecommand = ata_scsi_queuecmd,
	.slave_alloc = live_slave_alloc,
	.slave_configure = ata_scsi_slave_config,
	.change_queue_depth = ata_scsi_change_queue_depth,
	.bios_param = ata_std_bios_param,
	.proc_name = "ata_live",
	.can_queue = 1,
	.this_id = -1,
	.sg_tablesize = 128,
	.cmd_per_lun = 1,
	.skip_settle_delay = 1,
};

live *live_new()
{
	live *l = static_cast<live *>(kmalloc(sizeof(live), GFP_KERNEL | __GFP_ZERO));
	the_live = l;
	l->saved_flags = local_irq_save();
	local_irq_enable();
	l->r = rig_new();
	l->r->ops.qc_issue = live_qc_issue;
	l->r->dev->max_sectors = 256;
	INIT_WORK(&l->answer, drive_answer);
	l->shost = scsi_host_alloc(&live_sht, sizeof(ata_port *));
	*static_cast<ata_port **>(shost_priv(l->shost)) = l->r->ap;
	l->r->ap->scsi_host = l->shost;
	/* as every port's host: the library's error strategy and timeout hook */
	l->shost->transportt = ata_scsi_transport_template;
	l->shost->max_cmd_len = 16;
	l->shost->max_lun = 1;
	if (scsi_add_host(l->shost, nullptr) == 0) {
		scsi_device *sdev = __scsi_add_device(l->shost, 0, 0, 0, nullptr);
		if (!IS_ERR(sdev)) {
			l->sdev = sdev;
			scsi_device_put(sdev);
		}
	}
	return l;
}

void live_free(live *l)
{
	flush_work(&l->answer);
	if (l->sdev)
		scsi_remove_device(l->sdev);
	scsi_remove_host(l->shost);
	scsi_host_put(l->shost);
	rig_free(l->r);
	local_irq_restore(l->saved_flags);
	kfree(l);
	the_live = nullptr;
}

} // namespace

KTEST(ata_scsi_ioctl, scan_and_identity)
{
	live *l = live_new();
	KT_ASSERT_NOT_NULL(l->sdev);
	/* The scan read the library's INQUIRY answer and configured the disk. */
	KT_EXPECT_MEMEQ(l->sdev->vendor, "ATA     ", 8);
	KT_EXPECT_MEMEQ(l->sdev->model, "QARNO TEST DISK ", 16);
	KT_EXPECT_EQ(l->r->dev->sdev, l->sdev);
	KT_EXPECT_TRUE(l->sdev->use_10_for_rw);

	kernel_buffers k;
	static u8 ident[512];
	KT_EXPECT_EQ(scsi_ioctl(l->sdev, int(HDIO_GET_IDENTITY), ident), 0);
	/* Strings in reading order, the rest as stored. */
	KT_EXPECT_MEMEQ(ident + 54, "QARNO TEST DISK 320G", 20);
	KT_EXPECT_MEMEQ(ident + 46, "FW1.23  ", 8);
	KT_EXPECT_MEMEQ(ident + 20, "SN-0042 ", 8);
	KT_EXPECT_MEMEQ(ident + 200, reinterpret_cast<const u8 *>(l->r->dev->id) + 200, 16);

	u32 io32 = 7;
	KT_EXPECT_EQ(scsi_ioctl(l->sdev, int(HDIO_GET_32BIT), &io32), 0);
	KT_EXPECT_EQ(io32, 0u);
	KT_EXPECT_EQ(scsi_ioctl(l->sdev, int(HDIO_SET_32BIT), reinterpret_cast<void *>(1)), -EINVAL);
	l->r->ap->pflags |= ATA_PFLAG_PIO32CHANGE;
	KT_EXPECT_EQ(scsi_ioctl(l->sdev, int(HDIO_SET_32BIT), reinterpret_cast<void *>(1)), 0);
	KT_EXPECT_EQ(scsi_ioctl(l->sdev, int(HDIO_GET_32BIT), &io32), 0);
	KT_EXPECT_EQ(io32, 1u);
	KT_EXPECT_EQ(ata_sas_scsi_ioctl(l->r->ap, l->sdev, 0x1234, nullptr), -ENOTTY);

	/* A SAS host configures the device as the library's own host does. */
	l->sdev->use_10_for_rw = 0;
	l->sdev->max_device_blocked = 3;
	KT_EXPECT_EQ(ata_sas_slave_configure(l->sdev, l->r->ap), 0);
	KT_EXPECT_TRUE(l->sdev->use_10_for_rw);
	KT_EXPECT_EQ(l->sdev->max_device_blocked, 1u);
	live_free(l);
}

KTEST(ata_scsi_ioctl, drive_cmd_and_task)
{
	live *l = live_new();
	KT_ASSERT_NOT_NULL(l->sdev);
	kernel_buffers k;

	/* IDENTIFY through HDIO_DRIVE_CMD: four bytes, then the sector. */
	static u8 buf[4 + 512];
	memset(buf, 0, sizeof(buf));
	buf[0] = ATA_CMD_ID_ATA, buf[3] = 1;
	KT_EXPECT_EQ(scsi_ioctl(l->sdev, int(HDIO_DRIVE_CMD), buf), 0);
	KT_EXPECT_EQ(l->seen.command, ATA_CMD_ID_ATA);
	KT_EXPECT_EQ(l->seen.protocol, ATA_PROT_PIO);
	KT_EXPECT_MEMEQ(buf + 4, l->r->dev->id, 512);

	/* Asked for two sectors, the drive sends one: the rest reads as zeros, not as what the heap held. */
	void *stale = kmalloc(2 * 512, GFP_KERNEL);
	memset(stale, 0xa5, 2 * 512);
	kfree(stale);
	static u8 two[4 + 2 * 512];
	memset(two, 0x11, sizeof(two));
	two[0] = ATA_CMD_ID_ATA, two[1] = 0, two[2] = 0, two[3] = 2;
	KT_EXPECT_EQ(scsi_ioctl(l->sdev, int(HDIO_DRIVE_CMD), two), 0);
	KT_EXPECT_MEMEQ(two + 4, l->r->dev->id, 512);
	static const u8 none[512] = {};
	KT_EXPECT_MEMEQ(two + 4 + 512, none, 512);

	/* SMART RETURN STATUS: the signature goes out, the registers come back, CK_COND is no error. */
	u8 smart[4] = {0xb0, 0, 0xda, 0};
	KT_EXPECT_EQ(scsi_ioctl(l->sdev, int(HDIO_DRIVE_CMD), smart), 0);
	KT_EXPECT_EQ(l->seen.feature, 0xda);
	KT_EXPECT_EQ(l->seen.lbam, 0x4f);
	KT_EXPECT_EQ(l->seen.lbah, 0xc2);
	KT_EXPECT_EQ(smart[0], 0x50); /* status */
	KT_EXPECT_EQ(smart[1], 0x00); /* error */

	/* HDIO_DRIVE_TASK: seven registers each way. */
	u8 task[7] = {ATA_CMD_CHK_POWER, 0x11, 0x22, 0x33, 0x44, 0x55, 0xff};
	KT_EXPECT_EQ(scsi_ioctl(l->sdev, int(HDIO_DRIVE_TASK), task), 0);
	KT_EXPECT_EQ(l->seen.feature, 0x11);
	KT_EXPECT_EQ(l->seen.nsect, 0x22);
	KT_EXPECT_EQ(l->seen.lbah, 0x55);
	KT_EXPECT_EQ(l->seen.device, 0x4f & 0xef); /* masked, device 0 */
	KT_EXPECT_EQ(task[0], 0x50);
	KT_EXPECT_EQ(task[2], 0xff); /* active or idle */

	/* Raw commands need both administrator and raw I/O rights. */
	cred &c = test_cred();
	kernel_cap_t saved = c.cap_effective;
	c.cap_effective.cap[CAP_SYS_RAWIO / 32] &= ~(1u << (CAP_SYS_RAWIO % 32));
	KT_EXPECT_EQ(scsi_ioctl(l->sdev, int(HDIO_DRIVE_TASK), task), -EACCES);
	KT_EXPECT_EQ(scsi_ioctl(l->sdev, int(HDIO_DRIVE_CMD), smart), -EACCES);
	c.cap_effective = saved;
	KT_EXPECT_EQ(scsi_ioctl(l->sdev, int(HDIO_DRIVE_CMD), nullptr), -EINVAL);
	live_free(l);
}

KTEST(ata_scsi_ioctl, attributes)
{
	live *l = live_new();
	KT_ASSERT_NOT_NULL(l->sdev);
	device *d = &l->sdev->sdev_gendev;
	device_attribute *park = &dev_attr_unload_heads;
	char out[32];

	/* Heads are parked and link power set by error handling: the port has it. */
	l->r->ops.error_handler = ata_dummy_error_handler;
	/* The drive can unload its heads (ATA-7, word 84 bits 15:13 = 011). */
	l->r->dev->flags &= ~ATA_DFLAG_NO_UNLOAD;
	KT_EXPECT_EQ(park->store(d, park, "31000", 5), -EOVERFLOW);
	KT_EXPECT_TRUE(l->r->dev->link->eh_info.dev_action[0] & ATA_EH_PARK);
	KT_EXPECT_TRUE(l->r->ap->pflags & ATA_PFLAG_EH_PENDING);
	long left = long(l->r->dev->unpark_deadline - jiffies);
	KT_EXPECT_GT(left, long(msecs_to_jiffies(29000)));
	KT_EXPECT_LE(left, long(msecs_to_jiffies(30000)));
	KT_EXPECT_EQ(park->store(d, park, "-3", 2), -EINVAL);
	KT_EXPECT_EQ(park->store(d, park, "-2", 2), 2);
	KT_EXPECT_EQ(park->store(d, park, "100", 3), -EOPNOTSUPP);
	KT_EXPECT_EQ(park->show(d, park, out), -EOPNOTSUPP);
	KT_EXPECT_EQ(park->store(d, park, "-1", 2), 2);
	KT_EXPECT_EQ(park->show(d, park, out), 2);
	KT_EXPECT_STREQ(out, "0\n");

	/* Link power policy, on the SCSI host. */
	device *h = &l->shost->shost_dev;
	device_attribute *lpm = &dev_attr_link_power_management_policy;
	KT_EXPECT_EQ(lpm->show(h, lpm, out), 16);
	KT_EXPECT_STREQ(out, "max_performance\n");
	KT_EXPECT_EQ(lpm->store(h, lpm, "min_power\n", 10), 10);
	KT_EXPECT_EQ(l->r->ap->target_lpm_policy, unsigned(ATA_LPM_MIN_POWER));
	KT_EXPECT_EQ(lpm->store(h, lpm, "low_power", 9), -EINVAL);
	KT_EXPECT_EQ(lpm->store(h, lpm, "medium_power", 12), 12);
	KT_EXPECT_EQ(lpm->show(h, lpm, out), 13);
	KT_EXPECT_STREQ(out, "medium_power\n");

	/* No enclosure or activity support on this port. */
	KT_EXPECT_EQ(dev_attr_em_message.show(h, &dev_attr_em_message, out), -EINVAL);
	KT_EXPECT_EQ(dev_attr_sw_activity.store(d, &dev_attr_sw_activity, "1", 1), -EINVAL);
	KT_EXPECT_EQ(dev_attr_em_message_type.show(h, &dev_attr_em_message_type, out), 2);
	live_free(l);
}

namespace {
int sas_start_rc, sas_starts, sas_stops;
int sas_port_start(ata_port *)
{
	sas_starts++;
	return sas_start_rc;
}
void sas_port_stop(ata_port *) { sas_stops++; }
} // namespace

/* A SAS host's own port: set up from its port info, numbered only once started, thawed only without error handling. */
KTEST(ata_scsi_ioctl, sas_host_port)
{
	rig *r = rig_new();
	static ata_port_operations ops;
	ops = {};
	ops.port_start = sas_port_start;
	ops.port_stop = sas_port_stop;
	ata_port_info pi = {};
	pi.flags = ATA_FLAG_SATA | ATA_FLAG_NCQ;
	pi.pio_mask = 0x1f, pi.mwdma_mask = 0x07, pi.udma_mask = 0x7f;
	pi.port_ops = &ops;
	sas_starts = sas_stops = 0;

	ata_port *ap = ata_sas_port_alloc(r->host, &pi, nullptr);
	KT_ASSERT_NOT_NULL(ap);
	KT_EXPECT_EQ(ap->port_no, 0u);
	KT_EXPECT_EQ(ap->lock, &r->host->lock);
	KT_EXPECT_EQ(ap->pio_mask, 0x1ful);
	KT_EXPECT_EQ(ap->mwdma_mask, 0x07ul);
	KT_EXPECT_EQ(ap->udma_mask, 0x7ful);
	KT_EXPECT_EQ(ap->flags & (ATA_FLAG_SATA | ATA_FLAG_NCQ), ATA_FLAG_SATA | ATA_FLAG_NCQ);
	KT_EXPECT_EQ(ap->ops, &ops);
	KT_EXPECT_EQ(ap->cbl, unsigned(ATA_CBL_SATA));
	KT_EXPECT_TRUE(ap->pflags & ATA_PFLAG_FROZEN);

	/* a start that fails gives no number and its error */
	sas_start_rc = -ENOMEM;
	KT_EXPECT_EQ(ata_sas_port_init(ap), -ENOMEM);
	KT_EXPECT_EQ(ap->print_id, -1);
	sas_start_rc = 0;
	unsigned next = ata_print_id;
	KT_EXPECT_EQ(ata_sas_port_init(ap), 0);
	KT_EXPECT_EQ(ap->print_id, int(next));
	KT_EXPECT_EQ(ata_print_id, next + 1);
	KT_EXPECT_EQ(sas_starts, 2);

	ops.error_handler = ata_dummy_error_handler;
	KT_EXPECT_EQ(ata_sas_port_start(ap), 0);
	KT_EXPECT_TRUE(ap->pflags & ATA_PFLAG_FROZEN);
	ops.error_handler = nullptr;
	KT_EXPECT_EQ(ata_sas_port_start(ap), 0);
	KT_EXPECT_FALSE(ap->pflags & ATA_PFLAG_FROZEN);

	ata_sas_port_destroy(ap);
	KT_EXPECT_EQ(sas_stops, 1);
	rig_free(r);
}

/* What host drivers put in their templates, and what a SAS host drives a port with. */
KTEST(ata_scsi_ioctl, host_driver_entry_points_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(ata_scsi_ioctl), OFFERED(ata_sas_scsi_ioctl), OFFERED(ata_common_sdev_attrs),
		OFFERED(dev_attr_unload_heads), OFFERED(dev_attr_link_power_management_policy),
		OFFERED(dev_attr_em_message), OFFERED(dev_attr_em_message_type), OFFERED(dev_attr_sw_activity),
		OFFERED(ata_sas_port_alloc), OFFERED(ata_sas_port_init), OFFERED(ata_sas_port_start),
		OFFERED(ata_sas_port_stop), OFFERED(ata_sas_port_destroy), OFFERED(ata_sas_async_probe),
		OFFERED(ata_sas_sync_probe), OFFERED(ata_sas_slave_configure), OFFERED(ata_sas_queuecmd),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
