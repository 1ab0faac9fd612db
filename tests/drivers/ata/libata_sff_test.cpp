/*
 * The taskfile helpers against a register model of one channel: PIO
 * through the data port, taskfile loads and reads, interrupt masking,
 * the state machine driven by interrupts and by its polling task, lost
 * interrupts, classification after a reset,
 * the FIFO drain, and the bus-master table and engine.
 */
#include <qarno/blkdev.h>
#include <qarno/delay.h>
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/libata.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include "tests/drivers/ata/ata_fixture.h"
#include "tests/drivers/ata/sff_model.h"
#include "tests/ktest/log_text.h"

namespace {

/*
 * What the SCSI layer gives a command of a port with error handling: the
 * SCSI command and its request, whose abort the request queue's timeout
 * hook receives (counted here), and the host whose failed count the
 * hand-back lowers.
 */
struct scsi_side {
	Scsi_Host *shost;
	scsi_device *sdev;
	scsi_cmnd cmd;
	request rq;
	blk_queue *q;
	static inline int aborts;
	static blk_eh_timer_return timed_out(request *)
	{
		aborts++;
		return BLK_EH_NOT_HANDLED;
	}
};
scsi_side *side;

/* A host driver's table over the library's; without error handling unless asked. */
struct sff_port {
	ata_port_operations ops;
	ata_fixture fx;
	sff::model m;
	scsi_side ss;

	explicit sff_port(const ata_port_operations *parent, bool eh = false) : ops(), fx(&ops, ATA_FLAG_SLAVE_POSS), ss()
	{
		if (!eh)
			ops.error_handler = reinterpret_cast<void (*)(ata_port *)>(-1l);
		ops.inherits = parent;
		ata_finalize_port_ops(&ops);
		ata_sff_port_init(fx.ap);
		sff::attach(m, fx.ap);
		side = nullptr;
		if (eh) {
			ata_port *ap = fx.ap;
			INIT_LIST_HEAD(&ap->eh_done_q);
			ss.shost = static_cast<Scsi_Host *>(kmalloc(sizeof(Scsi_Host) + sizeof(void *), GFP_KERNEL | __GFP_ZERO));
			*static_cast<ata_port **>(shost_priv(ss.shost)) = ap;
			ap->scsi_host = ss.shost;
			ss.sdev = static_cast<scsi_device *>(kmalloc(sizeof(scsi_device), GFP_KERNEL | __GFP_ZERO));
			ss.sdev->host = ss.shost;
			ss.q = static_cast<blk_queue *>(kmalloc(sizeof(blk_queue), GFP_KERNEL | __GFP_ZERO));
			ss.q->rq_timed_out_fn = scsi_side::timed_out;
			scsi_side::aborts = 0;
			side = &ss;
		}
	}
	~sff_port()
	{
		sff::detach();
		if (side == &ss) {
			kfree(ss.q);
			kfree(ss.sdev);
			kfree(ss.shost);
			side = nullptr;
		}
	}
	ata_port *ap() { return fx.ap; }
};

unsigned completed;
unsigned completed_err;
void note_done(ata_queued_cmd *qc)
{
	completed++;
	completed_err = qc->err_mask;
}

/* An active command on tag 0 of the port's device 0 over one buffer. */
ata_queued_cmd *start_qc(ata_port *ap, u8 protocol, u8 command, void *buf, unsigned nbytes, bool write)
{
	ata_queued_cmd *qc = &ap->qcmd[0];
	memset(qc, 0, sizeof(*qc));
	qc->ap = ap;
	qc->dev = &ap->link.device[0];
	qc->tag = 0;
	qc->flags = ATA_QCFLAG_ACTIVE;
	qc->tf.protocol = protocol;
	qc->tf.command = command;
	qc->tf.flags = ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE | (write ? ATA_TFLAG_WRITE : 0);
	qc->tf.ctl = ap->ctl;
	qc->sect_size = ATA_SECT_SIZE;
	qc->complete_fn = note_done;
	if (side) {
		scsi_cmnd *cmd = &side->cmd;
		memset(cmd, 0, sizeof(*cmd));
		memset(&side->rq, 0, sizeof(side->rq));
		INIT_LIST_HEAD(&side->rq.timeout_list);
		side->rq.q = side->q;
		cmd->request = &side->rq;
		cmd->device = side->sdev;
		cmd->allowed = 5;
		INIT_LIST_HEAD(&cmd->eh_entry);
		qc->scsicmd = cmd;
	}
	if (buf) {
		sg_init_one(&qc->sgent, buf, nbytes);
		qc->sg = qc->cursg = &qc->sgent;
		qc->n_elem = 1;
		qc->nbytes = nbytes;
	}
	ap->link.active_tag = 0;
	ap->qc_active = 1;
	ap->nr_active_links = 1;
	completed = 0;
	completed_err = ~0u;
	return qc;
}

bool irq_pending(ata_port *) { return true; }
unsigned clears;
void count_clear(ata_port *) { clears++; }

} // namespace

KTEST(libata_sff, pio_tails_move_as_padded_words)
{
	struct row {
		bool pio32;
		unsigned len, ret, data16, data32;
	} rows[] = {
		{false, 513, 514, 257, 0},
		{false, 512, 512, 256, 0},
		{true, 7, 8, 0, 2},
		{true, 6, 6, 1, 1},
		{true, 513, 514, 1, 128},
	};
	sff_port p(&ata_bmdma32_port_ops);
	u8 src[600], *buf = static_cast<u8 *>(kmalloc(600, GFP_KERNEL));
	for (unsigned i = 0; i < sizeof(src); i++)
		src[i] = (u8)(i * 7 + 1);
	for (const row &r : rows) {
		sff::attach(p.m, p.ap());
		p.m.in = src;
		p.m.in_len = sizeof(src);
		p.ap()->pflags = r.pio32 ? ATA_PFLAG_PIO32 : 0;
		memset(buf, 0xee, 600);
		KT_EXPECT_EQ(ata_sff_data_xfer32(&p.ap()->link.device[0], buf, r.len, 0), r.ret);
		KT_EXPECT_EQ(p.m.data16, r.data16);
		KT_EXPECT_EQ(p.m.data32, r.data32);
		KT_EXPECT_MEMEQ(buf, src, r.len);
		/* the pad byte is read from the device but not stored */
		KT_EXPECT_EQ(buf[r.len], 0xee);
	}
	/* an odd write sends a zero pad */
	sff::attach(p.m, p.ap());
	p.ap()->pflags = 0;
	KT_EXPECT_EQ(ata_sff_data_xfer(&p.ap()->link.device[0], src, 3, 1), 4u);
	KT_EXPECT_EQ(p.m.out_len, 4u);
	KT_EXPECT_EQ(p.m.out[2], src[2]);
	KT_EXPECT_EQ(p.m.out[3], 0);
	kfree(buf);
}

KTEST(libata_sff, taskfile_load_read_and_interrupt_mask)
{
	sff_port p(&ata_sff_port_ops);
	ata_port *ap = p.ap();
	p.m.status = ATA_DRDY;
	KT_EXPECT_EQ(ap->ctl, 0x08);
	KT_EXPECT_EQ(ap->last_ctl, 0xff);

	ata_taskfile tf = {};
	tf.flags = ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE | ATA_TFLAG_LBA48;
	tf.ctl = ap->ctl;
	tf.hob_nsect = 0x01;
	tf.hob_lbal = 0x12;
	tf.nsect = 0x02;
	tf.lbal = 0x34;
	tf.device = 0xe0;
	ata_sff_tf_load(ap, &tf);
	ata_sff_tf_load(ap, &tf);
	/* the control register only the first time */
	KT_EXPECT_EQ(p.m.count_writes(sff::LOG_CTL), 1u);
	KT_EXPECT_EQ(p.m.log[0].reg, sff::LOG_CTL);
	KT_EXPECT_EQ(p.m.log[0].value, 0x08u);
	/* high-order bytes first: the first sector-count write is the high one */
	int first = p.m.find_write(2);
	KT_ASSERT_GE(first, 0);
	KT_EXPECT_EQ(p.m.log[first].value, 0x01u);
	KT_EXPECT_EQ(p.m.log[p.m.find_write(2, first + 1)].value, 0x02u);

	ata_taskfile rd = {};
	rd.flags = ATA_TFLAG_LBA48;
	rd.ctl = ap->ctl;
	p.m.nlog = 0;
	ata_sff_tf_read(ap, &rd);
	KT_EXPECT_EQ(rd.command, ATA_DRDY);
	KT_EXPECT_EQ(rd.nsect, 0x02);
	KT_EXPECT_EQ(rd.lbal, 0x34);
	KT_EXPECT_EQ(rd.hob_nsect, 0x01);
	KT_EXPECT_EQ(rd.hob_lbal, 0x12);
	KT_ASSERT_EQ(p.m.nlog, 2u);
	KT_EXPECT_EQ(p.m.log[0].value, 0x88u);
	KT_EXPECT_EQ(p.m.log[1].value, 0x08u);

	p.m.nlog = 0;
	ata_sff_freeze(ap);
	KT_EXPECT_EQ(p.m.log[0].value, 0x0au);
	unsigned reads = p.m.status_reads;
	ata_sff_thaw(ap);
	/* the pending interrupt is acknowledged before nIEN clears */
	KT_EXPECT_GT(p.m.status_reads, reads);
	KT_EXPECT_EQ(p.m.log[p.m.nlog - 1].value, 0x08u);
	KT_EXPECT_EQ(ap->last_ctl, 0x08);
}

/* Enabling the interrupt waits for the device to go idle even where there is no control register to write. */
KTEST(libata_sff, interrupt_on_waits_for_idle_without_a_control_register)
{
	sff_port p(&ata_sff_port_ops);
	ata_port *ap = p.ap();
	p.m.status = ATA_DRDY;
	ap->ioaddr.ctl_addr = nullptr;
	ap->ioaddr.altstatus_addr = nullptr;
	ap->ctl |= ATA_NIEN;
	p.m.nlog = 0;
	unsigned reads = p.m.status_reads;
	ata_sff_irq_on(ap);
	KT_EXPECT_EQ(ap->ctl, 0x08);
	KT_EXPECT_EQ(ap->last_ctl, 0x08);
	KT_EXPECT_EQ(p.m.count_writes(sff::LOG_CTL), 0u);
	KT_EXPECT_EQ(p.m.status_reads, reads + 1);
}

KTEST(libata_sff, floating_bus_ends_every_wait)
{
	sff_port p(&ata_sff_port_ops);
	p.m.status = 0xff;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ata_sff_check_ready(&p.ap()->link), -ENODEV);
	KT_EXPECT_EQ(ata_sff_busy_sleep(p.ap(), 1000, 5000), -ENODEV);
	KT_EXPECT_FALSE(ring_logged_since(mark, "respond"));

	p.m.status = ATA_BUSY;
	KT_EXPECT_EQ(ata_sff_check_ready(&p.ap()->link), 0);
	mark = ring_mark();
	unsigned long start = jiffies;
	KT_EXPECT_EQ(ata_sff_busy_sleep(p.ap(), 100, 1200), -EBUSY);
	KT_EXPECT_GE(jiffies - start, msecs_to_jiffies(1200));
	KT_EXPECT_TRUE(ring_logged_since(mark, "ata3: port is slow to respond, please be patient (Status 0x80)"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "ata3: port failed to respond (2 secs, Status 0x80)"));
	p.m.status = ATA_DRDY;
	KT_EXPECT_EQ(ata_sff_check_ready(&p.ap()->link), 1);
}

KTEST(libata_sff, pio_read_of_three_sectors_by_interrupt)
{
	sff_port p(&ata_sff_port_ops);
	ata_port *ap = p.ap();
	u8 *src = static_cast<u8 *>(kmalloc(1536, GFP_KERNEL));
	u8 *buf = static_cast<u8 *>(kmalloc(1536, GFP_KERNEL));
	for (unsigned i = 0; i < 1536; i++)
		src[i] = (u8)(i ^ (i >> 8));
	p.m.in = src;
	p.m.in_len = 1536;
	p.m.status = ATA_DRDY;

	ata_queued_cmd *qc = start_qc(ap, ATA_PROT_PIO, ATA_CMD_PIO_READ, buf, 1536, false);
	KT_EXPECT_EQ(ata_sff_qc_issue(qc), 0u);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST);
	KT_EXPECT_EQ(p.m.log[p.m.nlog - 1].value, (u32)ATA_CMD_PIO_READ);

	p.m.status = ATA_DRDY | ATA_DRQ;
	p.m.drq_bytes = 1536;
	p.m.status_after_drq = ATA_DRDY;
	for (unsigned i = 0; i < 3; i++) {
		KT_EXPECT_EQ(completed, 0u);
		KT_EXPECT_EQ(ata_sff_interrupt(14, ap->host), IRQ_HANDLED);
	}
	/* the third interrupt leaves the state last, waits for idle and completes */
	KT_EXPECT_EQ(completed, 1u);
	KT_EXPECT_EQ(completed_err, 0u);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_IDLE);
	KT_EXPECT_MEMEQ(buf, src, 1536);
	/* no command: not claimed, and the device's interrupt is left alone */
	unsigned reads = p.m.status_reads;
	KT_EXPECT_EQ(ata_sff_interrupt(14, ap->host), IRQ_NONE);
	KT_EXPECT_EQ(p.m.status_reads, reads);
	/* unless the controller reports it pending: then it is acknowledged and cleared */
	p.ops.sff_irq_check = irq_pending;
	p.ops.sff_irq_clear = count_clear;
	clears = 0;
	KT_EXPECT_EQ(ata_sff_interrupt(14, ap->host), IRQ_NONE);
	KT_EXPECT_EQ(p.m.status_reads, reads + 1);
	KT_EXPECT_EQ(clears, 1u);
	kfree(src);
	kfree(buf);
}

KTEST(libata_sff, final_status_decides_the_outcome)
{
	struct row {
		u8 status;
		unsigned err;
	} rows[] = {
		{ATA_DRDY, 0},
		{0x51, AC_ERR_DEV},
		{0x58, AC_ERR_HSM},
		{0x00, AC_ERR_OTHER},
	};
	for (const row &r : rows) {
		sff_port p(&ata_sff_port_ops);
		ata_port *ap = p.ap();
		p.m.status = ATA_DRDY;
		ata_queued_cmd *qc = start_qc(ap, ATA_PROT_NODATA, ATA_CMD_FLUSH, nullptr, 0, false);
		KT_EXPECT_EQ(ata_sff_qc_issue(qc), 0u);
		KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_LAST);
		p.m.status = r.status;
		p.m.nlog = 0;
		ata_sff_hsm_move(ap, qc, r.status, 0);
		KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_IDLE);
		KT_EXPECT_EQ(qc->err_mask, r.err);
		/* without error handling the command completes either way */
		KT_EXPECT_EQ(completed, 1u);
	}
	/* with error handling a state-machine violation freezes the port instead */
	sff_port p(&ata_sff_port_ops, true);
	ata_port *ap = p.ap();
	p.m.status = ATA_DRDY;
	ata_queued_cmd *qc = start_qc(ap, ATA_PROT_NODATA, ATA_CMD_FLUSH, nullptr, 0, false);
	ata_sff_qc_issue(qc);
	p.m.nlog = 0;
	ata_sff_hsm_move(ap, qc, 0x58, 0);
	KT_EXPECT_EQ(qc->err_mask, AC_ERR_HSM);
	KT_EXPECT_TRUE(ap->pflags & ATA_PFLAG_FROZEN);
	/* the command goes to the SCSI error path at once, not completed */
	KT_EXPECT_EQ(scsi_side::aborts, 1);
	KT_EXPECT_EQ(completed, 0u);
	KT_EXPECT_TRUE(qc->flags & ATA_QCFLAG_FAILED);
	KT_EXPECT_TRUE(ap->pflags & ATA_PFLAG_EH_PENDING);
	KT_EXPECT_EQ(p.m.find_write(sff::LOG_CTL) >= 0, true);
	KT_EXPECT_EQ(ap->ctl & ATA_NIEN, ATA_NIEN);
}

KTEST(libata_sff, atapi_reason_with_command_bit_is_a_violation)
{
	sff_port p(&ata_sff_port_ops);
	ata_port *ap = p.ap();
	u8 *buf = static_cast<u8 *>(kmalloc(512, GFP_KERNEL));
	ata_queued_cmd *qc = start_qc(ap, ATAPI_PROT_PIO, ATA_CMD_PACKET, buf, 512, false);
	qc->dev->cdb_len = 12;
	qc->dev->flags |= ATA_DFLAG_CDB_INTR;
	ap->link.eh_info.desc_len = 0;
	p.m.status = ATA_DRDY;
	KT_EXPECT_EQ(ata_sff_qc_issue(qc), 0u);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_FIRST);

	/* the CDB goes out from the interrupt in state first */
	p.m.status = ATA_DRDY | ATA_DRQ;
	KT_EXPECT_EQ(ata_sff_interrupt(15, ap->host), IRQ_HANDLED);
	KT_EXPECT_EQ(p.m.out_len, 12u);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST);

	p.m.reg[2] = 0x03; /* interrupt reason: command/data and input */
	p.m.reg[4] = 0x00;
	p.m.reg[5] = 0x02;
	KT_EXPECT_EQ(ata_sff_interrupt(15, ap->host), IRQ_HANDLED);
	KT_EXPECT_EQ(completed, 1u);
	KT_EXPECT_EQ(completed_err, AC_ERR_HSM);
	KT_EXPECT_NOT_NULL(strstr(ap->link.eh_info.desc, "ATAPI check failed (ireason=0x3 bytes=512)"));
	kfree(buf);
}

KTEST(libata_sff, classification_after_reset)
{
	struct row {
		u8 err, nsect, lbal, lbam, lbah, status;
		int present;
		unsigned devno, cls;
		bool diag;
	} rows[] = {
		{0x01, 1, 1, 0x00, 0x00, 0x50, 1, 0, ATA_DEV_ATA, false},
		{0x01, 1, 1, 0x14, 0xeb, 0x00, 1, 0, ATA_DEV_ATAPI, false},
		{0x81, 1, 1, 0x00, 0x00, 0x50, 1, 0, ATA_DEV_ATA, false},
		{0x81, 1, 1, 0x00, 0x00, 0x50, 1, 1, ATA_DEV_NONE, false},
		{0x00, 1, 1, 0x55, 0x66, 0x50, 1, 0, ATA_DEV_ATA, true},
		{0x00, 1, 1, 0x55, 0x66, 0x50, 0, 0, ATA_DEV_NONE, true},
		{0x01, 1, 1, 0x00, 0x00, 0x00, 1, 0, ATA_DEV_NONE, false},
		{0x05, 1, 1, 0x00, 0x00, 0x50, 1, 0, ATA_DEV_NONE, false},
	};
	sff_port p(&ata_sff_port_ops);
	for (const row &r : rows) {
		ata_device *dev = &p.ap()->link.device[r.devno];
		dev->horkage = 0;
		p.m.reg[1] = r.err;
		p.m.reg[2] = r.nsect;
		p.m.reg[3] = r.lbal;
		p.m.reg[4] = r.lbam;
		p.m.reg[5] = r.lbah;
		p.m.status = r.status;
		u8 err = 0xaa;
		KT_EXPECT_EQ(ata_sff_dev_classify(dev, r.present, &err), r.cls);
		KT_EXPECT_EQ(err, r.err);
		KT_EXPECT_EQ((dev->horkage & ATA_HORKAGE_DIAGNOSTIC) != 0, r.diag);
	}
}

KTEST(libata_sff, softreset_pulses_srst_and_classifies_the_master_only)
{
	sff_port p(&ata_sff_port_ops);
	ata_port *ap = p.ap();
	/* the registers echo: a device answers; 0x81: device 1 failed */
	p.m.status = 0x50;
	p.m.reg[1] = 0x81;
	unsigned classes[2] = {ATA_DEV_UNKNOWN, ATA_DEV_UNKNOWN};
	KT_EXPECT_EQ(ata_sff_softreset(&ap->link, classes, jiffies + 10 * HZ), 0);
	int c = p.m.find_write(sff::LOG_CTL);
	KT_ASSERT_GE(c, 0);
	KT_EXPECT_EQ(p.m.log[c].value, 0x08u);
	KT_EXPECT_EQ(p.m.log[c + 1].value, 0x0cu);
	KT_EXPECT_EQ(p.m.log[c + 2].value, 0x08u);
	/* LBA mid and high 0: a disk; device 1 failed its diagnostic and is left alone */
	KT_EXPECT_EQ(classes[0], (unsigned)ATA_DEV_ATA);
	KT_EXPECT_EQ(classes[1], (unsigned)ATA_DEV_UNKNOWN);
	KT_EXPECT_EQ(ap->last_ctl, ap->ctl);
}

KTEST(libata_sff, prereset_escalates_a_busy_device_to_hardreset)
{
	sff_port p(&ata_sff_port_ops);
	ata_link *link = &p.ap()->link;
	struct row {
		u8 status;
		unsigned action, after;
		bool warned;
	} rows[] = {
		{ATA_BUSY, 0, ATA_EH_HARDRESET, true},
		/* nothing attached is no reason for a hard reset */
		{0xff, 0, 0, false},
		{ATA_DRDY, 0, 0, false},
		/* already wanted: no wait, no message */
		{ATA_BUSY, ATA_EH_HARDRESET, ATA_EH_HARDRESET, false},
	};
	for (const row &r : rows) {
		p.m.status = r.status;
		link->eh_context.i.action = r.action;
		u64 mark = ring_mark();
		/* a deadline already past: one look at the status decides */
		KT_EXPECT_EQ(ata_sff_prereset(link, jiffies - 1), 0);
		KT_EXPECT_EQ(link->eh_context.i.action & ATA_EH_HARDRESET, r.after);
		KT_EXPECT_EQ(ring_logged_since(mark, "device not ready (errno=-16), forcing hardreset"), r.warned);
	}
}

namespace {
unsigned chosen_action;
int note_chosen_reset(ata_link *link, unsigned long)
{
	chosen_action = link->eh_context.i.action & ATA_EH_RESET;
	return -ENOENT; /* the reset itself is not what is looked at */
}
int other_hardreset(ata_link *, unsigned *, unsigned long) { return 0; }
} // namespace

KTEST(libata_sff, error_handler_drops_resets_the_port_cannot_do)
{
	struct row {
		bool ctl;
		ata_reset_fn_t hardreset;
		unsigned chosen;
	} rows[] = {
		{true, nullptr, ATA_EH_SOFTRESET},
		{false, nullptr, 0},
		/* no link registers: neither library hard reset can work */
		{true, sata_sff_hardreset, ATA_EH_SOFTRESET},
		{true, sata_std_hardreset, ATA_EH_SOFTRESET},
		{false, sata_sff_hardreset, 0},
		/* a driver's own hard reset is its business */
		{false, other_hardreset, ATA_EH_HARDRESET},
	};
	for (const row &r : rows) {
		sff_port p(&ata_sff_port_ops, true);
		ata_port *ap = p.ap();
		p.ops.prereset = note_chosen_reset;
		p.ops.hardreset = r.hardreset;
		if (!r.ctl)
			ap->ioaddr.ctl_addr = nullptr;
		p.m.status = ATA_DRDY;
		ap->link.device[0].class_ = ATA_DEV_NONE;
		ap->link.eh_context.i.action = ATA_EH_RESET;
		chosen_action = 0xdead;
		ata_eh_acquire(ap);
		ata_sff_error_handler(ap);
		ata_eh_release(ap);
		KT_EXPECT_EQ(chosen_action, r.chosen);
	}
}

KTEST(libata_sff, drain_reads_at_most_64k)
{
	sff_port p(&ata_sff_port_ops);
	ata_queued_cmd *qc = start_qc(p.ap(), ATA_PROT_PIO, ATA_CMD_PIO_READ, nullptr, 0, false);
	qc->dma_dir = DMA_FROM_DEVICE;
	p.m.status = ATA_DRDY | ATA_DRQ | ATA_ERR;
	u64 mark = ring_mark();
	ata_sff_drain_fifo(qc);
	KT_EXPECT_EQ(p.m.data16, 32768u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "ata3: drained 65536 bytes to clear DRQ"));
	/* a write's data went to the device: nothing to drain */
	p.m.data16 = 0;
	qc->dma_dir = DMA_TO_DEVICE;
	ata_sff_drain_fifo(qc);
	KT_EXPECT_EQ(p.m.data16, 0u);
}

KTEST(libata_sff, prd_entries_never_cross_64k)
{
	sff_port p(&ata_bmdma_port_ops);
	ata_port *ap = p.ap();
	ata_bmdma_prd prd[8];
	ap->bmdma_prd = prd;
	ata_queued_cmd *qc = start_qc(ap, ATA_PROT_DMA, ATA_CMD_READ, nullptr, 0, false);
	scatterlist sg = {};
	sg.dma_address = 0xf000;
	sg.length = 70000;
	sg.page_link = SG_END;
	qc->sg = &sg;
	qc->n_elem = 1;
	qc->flags |= ATA_QCFLAG_DMAMAP;

	memset(prd, 0, sizeof(prd));
	ata_bmdma_qc_prep(qc);
	const ata_bmdma_prd want[] = {{0xf000, 4096}, {0x10000, 0}, {0x20000, 0x80000000u | 368}};
	KT_EXPECT_MEMEQ(prd, want, sizeof(want));
	KT_EXPECT_EQ(prd[3].addr, 0u);

	sg.dma_address = 0x20000;
	sg.length = 65536;
	memset(prd, 0, sizeof(prd));
	ata_bmdma_qc_prep(qc);
	KT_EXPECT_EQ(prd[0].addr, 0x20000u);
	KT_EXPECT_EQ(prd[0].flags_len, 0x80000000u);
	KT_EXPECT_EQ(prd[1].addr, 0u);
	memset(prd, 0, sizeof(prd));
	ata_bmdma_dumb_qc_prep(qc);
	const ata_bmdma_prd dumb[] = {{0x20000, 0x8000}, {0x28000, 0x80000000u | 0x8000}};
	KT_EXPECT_MEMEQ(prd, dumb, sizeof(dumb));
	/* unmapped data builds nothing */
	qc->flags &= ~ATA_QCFLAG_DMAMAP;
	memset(prd, 0, sizeof(prd));
	ata_bmdma_qc_prep(qc);
	KT_EXPECT_EQ(prd[0].flags_len, 0u);
	ap->bmdma_prd = nullptr;
}

/* A list needing more entries than the port's 256-entry table is refused, the table's end never passed. */
KTEST(libata_sff, a_list_longer_than_the_prd_table_is_refused)
{
	sff_port p(&ata_bmdma_port_ops);
	ata_port *ap = p.ap();
	constexpr unsigned ENTRIES = ATA_PRD_TBL_SZ / ATA_PRD_SZ;
	static ata_bmdma_prd prd[ENTRIES + 1];
	ap->bmdma_prd = prd;
	ata_queued_cmd *qc = start_qc(ap, ATA_PROT_DMA, ATA_CMD_READ, nullptr, 0, false);
	scatterlist sg = {};
	sg.page_link = SG_END;
	qc->sg = &sg;
	qc->n_elem = 1;
	const struct {
		u32 length;
		bool dumb;
		bool refused;
	} cases[] = {
		{ENTRIES * 0x10000, false, false},
		{ENTRIES * 0x10000 + 1, false, true},
		{ENTRIES / 2 * 0x10000, true, false},
		{ENTRIES / 2 * 0x10000 + 0x10000, true, true},
	};
	for (const auto &c : cases) {
		qc->flags = ATA_QCFLAG_ACTIVE | ATA_QCFLAG_DMAMAP;
		qc->err_mask = 0;
		sg.dma_address = 0x1000000;
		sg.length = c.length;
		memset(prd, 0, sizeof(prd));
		prd[ENTRIES] = {0x5a5a5a5a, 0x5a5a5a5a};
		if (c.dumb)
			ata_bmdma_dumb_qc_prep(qc);
		else
			ata_bmdma_qc_prep(qc);
		KT_EXPECT_EQ(prd[ENTRIES].addr, 0x5a5a5a5au);
		KT_EXPECT_EQ(prd[ENTRIES].flags_len, 0x5a5a5a5au);
		KT_EXPECT_EQ(qc->err_mask, c.refused ? AC_ERR_SYSTEM : 0u);
		if (!c.refused)
			KT_EXPECT_EQ(prd[ENTRIES - 1].flags_len & ATA_PRD_EOT, ATA_PRD_EOT);
	}
	ap->bmdma_prd = nullptr;
}

KTEST(libata_sff, bmdma_direction_then_command)
{
	const bool writes[] = {false, true};
	for (bool write : writes) {
		sff_port p(&ata_bmdma_port_ops);
		ata_port *ap = p.ap();
		ap->bmdma_prd_dma = 0x01234000;
		p.m.status = ATA_DRDY;
		p.m.bm[0] = write ? ATA_DMA_WR : 0;
		ata_queued_cmd *qc = start_qc(ap, ATA_PROT_DMA, write ? ATA_CMD_WRITE : ATA_CMD_READ, nullptr, 0, write);
		p.m.nlog = 0;
		KT_EXPECT_EQ(ata_bmdma_qc_issue(qc), 0u);
		int table = p.m.find_write(sff::LOG_BM + ATA_DMA_TABLE_OFS);
		int dmacmd = p.m.find_write(sff::LOG_BM + ATA_DMA_CMD);
		int command = p.m.find_write(7);
		KT_ASSERT_GE(table, 0);
		KT_EXPECT_EQ(p.m.log[table].value, 0x01234000u);
		KT_EXPECT_LT(table, dmacmd);
		KT_EXPECT_LT(dmacmd, command);
		KT_EXPECT_EQ(p.m.log[dmacmd].value, write ? 0u : (u32)ATA_DMA_WR);
		/* then the start bit */
		int start = p.m.find_write(sff::LOG_BM + ATA_DMA_CMD, dmacmd + 1);
		KT_ASSERT_GT(start, command);
		KT_EXPECT_EQ(p.m.log[start].value, (write ? 0u : (u32)ATA_DMA_WR) | ATA_DMA_START);
		KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_LAST);
	}
}

/* The pause after stopping the engine is one read of the alternate status, never of the status. */
KTEST(libata_sff, dma_pause_reads_only_the_alternate_status)
{
	sff_port p(&ata_bmdma_port_ops);
	ata_port *ap = p.ap();
	unsigned status = p.m.status_reads, alt = p.m.altstatus_reads;
	ata_sff_dma_pause(ap);
	KT_EXPECT_EQ(p.m.altstatus_reads, alt + 1);
	KT_EXPECT_EQ(p.m.status_reads, status);
	/* without the register there is nothing to read, and nothing to report */
	ap->ioaddr.altstatus_addr = nullptr;
	ata_sff_dma_pause(ap);
	KT_EXPECT_EQ(p.m.altstatus_reads, alt + 1);
	KT_EXPECT_EQ(p.m.status_reads, status);
}

/* A queued command has no place on this engine: each one is refused and reported. */
KTEST(libata_sff, bmdma_refuses_every_ncq_command_with_a_warning)
{
	sff_port p(&ata_bmdma_port_ops);
	ata_port *ap = p.ap();
	p.m.status = ATA_DRDY;
	kt_expect_warning("drivers/ata/libata-bmdma.cpp");
	u64 mark = ring_mark();
	for (int i = 0; i < 2; i++) {
		ata_queued_cmd *qc = start_qc(ap, ATA_PROT_NCQ, ATA_CMD_FPDMA_READ, nullptr, 0, false);
		KT_EXPECT_EQ(ata_bmdma_qc_issue(qc), AC_ERR_SYSTEM);
	}
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at "), 2);
	KT_EXPECT_EQ(p.m.bm[0] & ATA_DMA_START, 0);
}

KTEST(libata_sff, bmdma_interrupt_claims_only_its_own)
{
	sff_port p(&ata_bmdma_port_ops);
	ata_port *ap = p.ap();
	p.m.status = ATA_DRDY;
	ata_queued_cmd *qc = start_qc(ap, ATA_PROT_DMA, ATA_CMD_READ, nullptr, 0, false);
	ata_bmdma_qc_issue(qc);
	ap->link.eh_info.desc_len = 0;
	ap->link.eh_info.desc[0] = 0;

	p.m.bm[2] = ATA_DMA_ACTIVE;
	KT_EXPECT_EQ(ata_bmdma_interrupt(14, ap->host), IRQ_NONE);
	KT_EXPECT_EQ(completed, 0u);
	KT_EXPECT_EQ(p.m.bm[0] & ATA_DMA_START, ATA_DMA_START);

	p.m.bm[2] = ATA_DMA_ERR | ATA_DMA_INTR;
	KT_EXPECT_EQ(ata_bmdma_interrupt(14, ap->host), IRQ_HANDLED);
	KT_EXPECT_EQ(p.m.bm[0] & ATA_DMA_START, 0);
	KT_EXPECT_EQ(completed, 1u);
	KT_EXPECT_EQ(completed_err, AC_ERR_HOST_BUS);
	KT_EXPECT_STREQ(ap->link.eh_info.desc, "BMDMA stat 0x6");
	/* the interrupt was cleared by writing the bits back */
	KT_EXPECT_EQ(p.m.bm[2] & (ATA_DMA_ERR | ATA_DMA_INTR), 0);
}

KTEST(libata_sff, timed_out_dma_with_engine_error_is_a_host_bus_error)
{
	sff_port p(&ata_bmdma_port_ops, true);
	ata_port *ap = p.ap();
	p.m.status = ATA_DRDY;
	ata_queued_cmd *qc = start_qc(ap, ATA_PROT_DMA, ATA_CMD_READ, nullptr, 0, false);
	/* as every block starts, and finished as the SCSI side's own completion does */
	qc->result_tf.command = ATA_DRDY;
	qc->dma_dir = DMA_FROM_DEVICE;
	qc->complete_fn = [](ata_queued_cmd *c) {
		note_done(c);
		ata_qc_free(c);
	};
	ata_bmdma_qc_issue(qc);
	/* what the entry of error handling does with a command whose timer ran out */
	qc->flags |= ATA_QCFLAG_FAILED;
	qc->err_mask = AC_ERR_TIMEOUT;
	ap->eh_tries = ATA_EH_MAX_TRIES;
	ata_sff_freeze(ap);
	ap->pflags |= ATA_PFLAG_FROZEN;
	p.m.bm[2] = ATA_DMA_ERR | ATA_DMA_ACTIVE;
	/* the channel's device is gone: recovery has nothing to revalidate and hands the command back */
	ap->link.device[0].class_ = ATA_DEV_NONE;
	ata_eh_acquire(ap);
	ata_bmdma_error_handler(ap);
	ata_eh_release(ap);
	KT_EXPECT_EQ(qc->err_mask, AC_ERR_HOST_BUS);
	KT_EXPECT_EQ(completed, 1u);
	/* handed back for a retry (a host bus error is worth one), which keeps the retries it has */
	KT_EXPECT_TRUE(ap->eh_done_q.next == &p.ss.cmd.eh_entry && p.ss.cmd.eh_entry.next == &ap->eh_done_q);
	KT_EXPECT_EQ(p.ss.cmd.retries, 0);
	KT_EXPECT_EQ(p.m.bm[0] & ATA_DMA_START, 0);
	KT_EXPECT_FALSE(ap->pflags & ATA_PFLAG_FROZEN);
	KT_EXPECT_EQ(ap->ctl & ATA_NIEN, 0);
}

KTEST(libata_sff, pio_write_sends_its_first_sector_from_the_task)
{
	sff_port p(&ata_sff_port_ops);
	ata_port *ap = p.ap();
	u8 *src = static_cast<u8 *>(kmalloc(1024, GFP_KERNEL));
	for (unsigned i = 0; i < 1024; i++)
		src[i] = (u8)(i * 13 + 5);
	p.m.status = ATA_DRDY | ATA_DRQ;
	ata_queued_cmd *qc = start_qc(ap, ATA_PROT_PIO, ATA_CMD_PIO_WRITE, src, 1024, true);
	KT_EXPECT_EQ(ata_sff_qc_issue(qc), 0u);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_FIRST);
	/* on an interrupt-driven port all the same: an interrupt now is not the port's */
	KT_EXPECT_EQ(ata_sff_interrupt(14, ap->host), IRQ_NONE);
	KT_EXPECT_EQ(p.m.out_len, 0u);
	flush_delayed_work(&ap->sff_pio_task);
	KT_EXPECT_EQ(p.m.out_len, 512u);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST);
	KT_EXPECT_NULL(ap->sff_pio_task_link);

	KT_EXPECT_EQ(ata_sff_interrupt(14, ap->host), IRQ_HANDLED);
	KT_EXPECT_EQ(p.m.out_len, 1024u);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_LAST);
	KT_EXPECT_EQ(completed, 0u);
	p.m.status = ATA_DRDY;
	KT_EXPECT_EQ(ata_sff_interrupt(14, ap->host), IRQ_HANDLED);
	KT_EXPECT_EQ(completed, 1u);
	KT_EXPECT_EQ(completed_err, 0u);
	KT_EXPECT_MEMEQ(p.m.out, src, 1024);
	kfree(src);
}

KTEST(libata_sff, polled_command_waits_out_a_busy_device)
{
	sff_port p(&ata_sff_port_ops);
	ata_port *ap = p.ap();
	ap->flags |= ATA_FLAG_PIO_POLLING;
	p.m.status = ATA_BUSY;
	ata_queued_cmd *qc = start_qc(ap, ATA_PROT_NODATA, ATA_CMD_FLUSH, nullptr, 0, false);
	KT_EXPECT_EQ(ata_sff_qc_issue(qc), 0u);
	KT_EXPECT_TRUE(qc->tf.flags & ATA_TFLAG_POLLING);
	/* nIEN is set with the taskfile */
	KT_EXPECT_EQ(p.m.ctl, 0x0a);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_LAST);
	flush_delayed_work(&ap->sff_pio_task);
	/* still busy: the task queued itself again */
	KT_EXPECT_EQ(completed, 0u);
	KT_EXPECT_TRUE(ap->sff_pio_task_link == &ap->link);
	msleep(40);
	KT_EXPECT_EQ(completed, 0u);
	p.m.status = ATA_DRDY;
	msleep(40);
	KT_EXPECT_EQ(completed, 1u);
	KT_EXPECT_EQ(completed_err, 0u);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_IDLE);
	/* a flush with nothing queued leaves the port idle */
	ata_sff_flush_pio_task(ap);
	KT_EXPECT_NULL(ap->sff_pio_task_link);
}

/* A PIO write's first block as the task meets it: the status of the device asking for it decides. */
KTEST(libata_sff, first_block_status_decides_the_outcome)
{
	const struct {
		u8 status;
		unsigned horkage;
		unsigned err;
		const char *desc;
		unsigned state, sent;
	} rows[] = {
		{0x58, 0, 0, "", HSM_ST, 512},
		{0x50, 0, AC_ERR_HSM, "ST_FIRST: !(DRQ|ERR|DF)", HSM_ST_IDLE, 0},
		{0x51, 0, AC_ERR_DEV, "", HSM_ST_IDLE, 0},
		{0x59, 0, AC_ERR_HSM, "ST_FIRST: DRQ=1 with device error, dev_stat 0x59", HSM_ST_IDLE, 0},
		/* an ERR bit known to stick does not stop the transfer */
		{0x59, ATA_HORKAGE_STUCK_ERR, 0, "", HSM_ST, 512},
	};
	u8 *src = static_cast<u8 *>(kmalloc(1024, GFP_KERNEL));
	memset(src, 0x3c, 1024);
	for (const auto &r : rows) {
		sff_port p(&ata_sff_port_ops);
		ata_port *ap = p.ap();
		ata_queued_cmd *qc = start_qc(ap, ATA_PROT_PIO, ATA_CMD_PIO_WRITE, src, 1024, true);
		qc->dev->horkage = r.horkage;
		ap->link.eh_info.desc_len = 0;
		ap->link.eh_info.desc[0] = 0;
		ap->hsm_task_state = HSM_ST_FIRST;
		p.m.status = r.status;
		KT_EXPECT_EQ(ata_sff_hsm_move(ap, qc, r.status, 1), 0);
		KT_EXPECT_EQ(ap->hsm_task_state, r.state);
		KT_EXPECT_EQ(p.m.out_len, r.sent);
		KT_EXPECT_STREQ(ap->link.eh_info.desc, r.desc);
		KT_EXPECT_EQ(qc->err_mask, r.err);
		KT_EXPECT_EQ(completed, r.state == HSM_ST_IDLE ? 1u : 0u);
	}
	kfree(src);
}

/* A PIO read's data interrupt: DRQ missing or raised with an error ends the command, each with its marks. */
KTEST(libata_sff, data_block_status_decides_the_outcome)
{
	const struct {
		u8 status;
		unsigned horkage;
		u8 after; /* the status once a block is taken (0: none is) */
		unsigned err;
		const char *desc;
	} rows[] = {
		{0x50, 0, 0, AC_ERR_HSM | AC_ERR_NODEV_HINT, "ST-ATA: DRQ=0 without device error, dev_stat 0x50"},
		{0x51, 0, 0, AC_ERR_DEV, ""},
		{0x51, ATA_HORKAGE_DIAGNOSTIC, 0, AC_ERR_DEV | AC_ERR_NODEV_HINT, ""},
		{0x59, 0, 0x51, AC_ERR_DEV, ""},
		{0x59, 0, 0x59, AC_ERR_DEV | AC_ERR_HSM, "ST-ATA: BUSY|DRQ persists on ERR|DF, dev_stat 0x59"},
		/* a channel without a device whose status sticks at 0x7F */
		{0x59, 0, 0x7f, AC_ERR_DEV | AC_ERR_HSM | AC_ERR_NODEV_HINT,
		 "ST-ATA: BUSY|DRQ persists on ERR|DF, dev_stat 0x7F"},
	};
	u8 *src = static_cast<u8 *>(kmalloc(1024, GFP_KERNEL));
	u8 *buf = static_cast<u8 *>(kmalloc(1024, GFP_KERNEL));
	memset(src, 0xa5, 1024);
	for (const auto &r : rows) {
		sff_port p(&ata_sff_port_ops);
		ata_port *ap = p.ap();
		ata_queued_cmd *qc = start_qc(ap, ATA_PROT_PIO, ATA_CMD_PIO_READ, buf, 1024, false);
		qc->dev->horkage = r.horkage;
		ap->link.eh_info.desc_len = 0;
		ap->link.eh_info.desc[0] = 0;
		ap->hsm_task_state = HSM_ST;
		p.m.in = src;
		p.m.in_len = 1024;
		p.m.status = r.status;
		p.m.drq_bytes = r.after ? 512 : 0;
		p.m.status_after_drq = r.after;
		KT_EXPECT_EQ(ata_sff_hsm_move(ap, qc, r.status, 0), 0);
		/* with ERR and DRQ the block the device holds is taken and thrown away */
		KT_EXPECT_EQ(p.m.in_pos, r.after ? 512u : 0u);
		KT_EXPECT_STREQ(ap->link.eh_info.desc, r.desc);
		KT_EXPECT_EQ(completed, 1u);
		KT_EXPECT_EQ(completed_err, r.err);
		KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_IDLE);
	}
	kfree(src);
	kfree(buf);
}

/* The multiple-block commands move the device's block count per DRQ, every other PIO command one block. */
KTEST(libata_sff, multiple_commands_move_the_block_count_per_drq)
{
	const struct {
		u8 command;
		bool write;
		unsigned moved;
	} rows[] = {
		{ATA_CMD_READ_MULTI, false, 1024},
		{ATA_CMD_WRITE_MULTI, true, 1024},
		{ATA_CMD_READ_MULTI_EXT, false, 1024},
		{ATA_CMD_WRITE_MULTI_EXT, true, 1024},
		{ATA_CMD_WRITE_MULTI_FUA_EXT, true, 1024},
		{ATA_CMD_PIO_READ, false, 512},
		{ATA_CMD_PIO_WRITE_EXT, true, 512},
	};
	u8 *src = static_cast<u8 *>(kmalloc(1536, GFP_KERNEL));
	u8 *buf = static_cast<u8 *>(kmalloc(1536, GFP_KERNEL));
	memset(src, 0x5a, 1536);
	for (const auto &r : rows) {
		sff_port p(&ata_sff_port_ops);
		ata_port *ap = p.ap();
		ata_queued_cmd *qc = start_qc(ap, ATA_PROT_PIO, r.command, r.write ? src : buf, 1536, r.write);
		qc->dev->multi_count = 2;
		ap->hsm_task_state = HSM_ST;
		p.m.in = src;
		p.m.in_len = 1536;
		p.m.status = ATA_DRDY | ATA_DRQ;
		p.m.drq_bytes = 1536;
		p.m.status_after_drq = ATA_DRDY;
		KT_EXPECT_EQ(ata_sff_hsm_move(ap, qc, ATA_DRDY | ATA_DRQ, 0), 1);
		KT_EXPECT_EQ(r.write ? p.m.out_len : p.m.in_pos, r.moved);
		KT_EXPECT_EQ(qc->curbytes, r.moved);
		/* the next DRQ takes only what is left: one block, the last */
		ata_sff_hsm_move(ap, qc, ATA_DRDY | ATA_DRQ, 0);
		bool multi = r.moved == 1024;
		KT_EXPECT_EQ(qc->curbytes, multi ? 1536u : 1024u);
		if (!r.write)
			KT_EXPECT_EQ(p.m.in_pos, qc->curbytes);
		/* a read's last block is followed by its final status at once */
		unsigned state = !multi ? HSM_ST : r.write ? HSM_ST_LAST : HSM_ST_IDLE;
		KT_EXPECT_EQ(ap->hsm_task_state, state);
		KT_EXPECT_EQ(completed, state == HSM_ST_IDLE ? 1u : 0u);
	}
	kfree(src);
	kfree(buf);
}

/*
 * A device that raises no interrupt for the CDB gets it from the task; a
 * device offering more data than the command's buffer holds is a violation.
 */
KTEST(libata_sff, atapi_cdb_from_the_task_and_data_past_the_buffer)
{
	sff_port p(&ata_sff_port_ops);
	ata_port *ap = p.ap();
	u8 *src = static_cast<u8 *>(kmalloc(1024, GFP_KERNEL));
	u8 *buf = static_cast<u8 *>(kmalloc(512, GFP_KERNEL));
	memset(src, 0x77, 1024);
	ata_queued_cmd *qc = start_qc(ap, ATAPI_PROT_PIO, ATA_CMD_PACKET, buf, 512, false);
	for (unsigned i = 0; i < 12; i++)
		qc->cdb[i] = (u8)(0x28 + i);
	qc->dev->cdb_len = 12;
	ap->link.eh_info.desc_len = 0;
	ap->link.eh_info.desc[0] = 0;
	p.m.status = ATA_DRDY;
	KT_EXPECT_EQ(ata_sff_qc_issue(qc), 0u);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_FIRST);
	/* an interrupt in state first is not this device's */
	unsigned long idle = ap->stats.idle_irq;
	KT_EXPECT_EQ(ata_sff_interrupt(15, ap->host), IRQ_NONE);
	KT_EXPECT_EQ(ap->stats.idle_irq, idle + 1);
	KT_EXPECT_EQ(p.m.out_len, 0u);

	p.m.status = ATA_DRDY | ATA_DRQ;
	flush_delayed_work(&ap->sff_pio_task);
	KT_ASSERT_EQ(p.m.out_len, 12u);
	KT_EXPECT_MEMEQ(p.m.out, qc->cdb, 12);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST);
	KT_EXPECT_NULL(ap->sff_pio_task_link);

	/* data to the host, 1024 bytes offered for a 512-byte buffer */
	p.m.in = src;
	p.m.in_len = 1024;
	p.m.reg[2] = 0x02;
	p.m.reg[4] = 0x00;
	p.m.reg[5] = 0x04;
	KT_EXPECT_EQ(ata_sff_interrupt(15, ap->host), IRQ_HANDLED);
	KT_EXPECT_EQ(p.m.in_pos, 512u);
	KT_EXPECT_MEMEQ(buf, src, 512);
	KT_EXPECT_EQ(completed, 1u);
	KT_EXPECT_EQ(completed_err, AC_ERR_HSM);
	KT_EXPECT_STREQ(ap->link.eh_info.desc, "unexpected or too much trailing data buf=512 cur=512 bytes=512");
	kfree(src);
	kfree(buf);
}

/* A lost interrupt is handled as if it had come, unless the device is still busy or the command polls. */
KTEST(libata_sff, lost_interrupt_runs_the_port_routine)
{
	sff_port p(&ata_sff_port_ops);
	ata_port *ap = p.ap();
	ata_queued_cmd *qc = start_qc(ap, ATA_PROT_NODATA, ATA_CMD_FLUSH, nullptr, 0, false);
	ap->hsm_task_state = HSM_ST_LAST;
	p.m.status = ATA_DRDY;
	u64 mark = ring_mark();
	qc->tf.flags |= ATA_TFLAG_POLLING;
	ata_sff_lost_interrupt(ap);
	qc->tf.flags &= ~ATA_TFLAG_POLLING;
	p.m.status = ATA_BUSY | ATA_DRDY;
	ata_sff_lost_interrupt(ap);
	KT_EXPECT_FALSE(ring_logged_since(mark, "lost interrupt"));
	KT_EXPECT_EQ(completed, 0u);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_LAST);

	p.m.status = ATA_DRDY;
	ata_sff_lost_interrupt(ap);
	KT_EXPECT_TRUE(ring_logged_since(mark, "ata3: lost interrupt (Status 0x40)\n"));
	KT_EXPECT_EQ(completed, 1u);
	KT_EXPECT_EQ(completed_err, 0u);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_IDLE);
}

/*
 * The task finds nothing to do once error handling has taken its command,
 * and a flush takes a queued task back and forces the port idle.
 */
KTEST(libata_sff, polling_task_gives_way_to_error_handling)
{
	sff_port p(&ata_sff_port_ops, true);
	ata_port *ap = p.ap();
	ata_queued_cmd *qc = start_qc(ap, ATA_PROT_NODATA, ATA_CMD_FLUSH, nullptr, 0, false);
	qc->tf.flags |= ATA_TFLAG_POLLING;
	ap->hsm_task_state = HSM_ST_LAST;
	p.m.status = ATA_DRDY;
	qc->flags |= ATA_QCFLAG_FAILED;
	ata_sff_queue_pio_task(&ap->link, 0);
	KT_EXPECT_TRUE(ap->sff_pio_task_link == &ap->link);
	flush_delayed_work(&ap->sff_pio_task);
	KT_EXPECT_NULL(ap->sff_pio_task_link);
	KT_EXPECT_EQ(completed, 0u);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_LAST);

	qc->flags &= ~ATA_QCFLAG_FAILED;
	ata_sff_queue_pio_task(&ap->link, 1000);
	ap->msg_enable |= ATA_MSG_CTL;
	u64 mark = ring_mark();
	ata_sff_flush_pio_task(ap);
	KT_EXPECT_FALSE(delayed_work_pending(&ap->sff_pio_task));
	KT_EXPECT_NULL(ap->sff_pio_task_link);
	KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_IDLE);
	KT_EXPECT_EQ(completed, 0u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "ata3: ata_sff_flush_pio_task: EXIT\n"));
}

/* Misuse is reported: a protocol the taskfile issue cannot run (once per boot), and the task queued for another link (every time). */
KTEST(libata_sff, issue_and_task_misuse_warn)
{
	kt_expect_warning("drivers/ata/libata-sff-hsm.cpp");
	sff_port p(&ata_sff_port_ops);
	ata_port *ap = p.ap();
	p.m.status = ATA_DRDY;
	u64 mark = ring_mark();
	for (int i = 0; i < 2; i++) {
		ata_queued_cmd *qc = start_qc(ap, ATA_PROT_DMA, ATA_CMD_READ, nullptr, 0, false);
		KT_EXPECT_EQ(ata_sff_qc_issue(qc), AC_ERR_SYSTEM);
		KT_EXPECT_EQ(p.m.find_write(7), -1);
	}
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at "), 1);

	ata_link other = {};
	other.ap = ap;
	for (int i = 0; i < 2; i++) {
		ap->sff_pio_task_link = &ap->link;
		ata_sff_queue_pio_task(&other, 1000);
		KT_EXPECT_TRUE(ap->sff_pio_task_link == &other);
	}
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at "), 3);
	ata_sff_flush_pio_task(ap);
}

/*
 * A polled command's end in the task on a port with error handling: its
 * interrupt is turned back on and it completes, a violation freezes the
 * port, and a command error handling has taken meanwhile is left to it.
 */
KTEST(libata_sff, polled_end_with_error_handling)
{
	const struct {
		u8 status;
		bool taken;
		unsigned done, aborts, ctl_writes;
		bool frozen;
	} rows[] = {
		{ATA_DRDY, false, 1, 0, 1, false},
		{0x58, false, 0, 1, 1, true},
		{ATA_DRDY, true, 0, 0, 0, false},
	};
	for (const auto &r : rows) {
		sff_port p(&ata_sff_port_ops, true);
		ata_port *ap = p.ap();
		ata_queued_cmd *qc = start_qc(ap, ATA_PROT_NODATA, ATA_CMD_FLUSH, nullptr, 0, false);
		qc->tf.flags |= ATA_TFLAG_POLLING;
		ap->hsm_task_state = HSM_ST_LAST;
		if (r.taken)
			qc->flags |= ATA_QCFLAG_FAILED;
		p.m.status = r.status;
		KT_EXPECT_EQ(ata_sff_hsm_move(ap, qc, r.status, 1), 0);
		KT_EXPECT_EQ(completed, r.done);
		KT_EXPECT_EQ(scsi_side::aborts, (int)r.aborts);
		KT_EXPECT_EQ((ap->pflags & ATA_PFLAG_FROZEN) != 0, r.frozen);
		/* interrupts on (nIEN clear), or frozen (nIEN set): one write of the control register */
		KT_EXPECT_EQ(p.m.count_writes(sff::LOG_CTL), r.ctl_writes);
		if (r.ctl_writes)
			KT_EXPECT_EQ(p.m.ctl, r.frozen ? 0x0a : 0x08);
		KT_EXPECT_EQ(ap->hsm_task_state, (unsigned)HSM_ST_IDLE);
	}
}
