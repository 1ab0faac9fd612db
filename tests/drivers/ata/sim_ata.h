/*
 * A host driver of the hosted build over the device model of
 * sim/ata_dev.h: one SATA port whose commands the model answers at issue,
 * completed one tick later from a timer, as an interrupt would. It fills
 * only what a taskfile-less SATA controller needs (qc_issue, qc_fill_rtf,
 * the link registers, freeze and thaw) and inherits the rest from
 * sata_port_ops. The port is registered as a SCSI host (its devices get
 * no upper driver), so error handling runs in that host's error thread:
 * the boot probe has reset, identified and configured the device before
 * the test starts. Unless told otherwise the test then owns the host's
 * error handling, as the handler does, and drives resets, IDENTIFY and
 * mode setting itself; the model's command log starts empty.
 */
#pragma once

#include <qarno/async.h>
#include <qarno/dma-mapping.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/sched/core.h>
#include <qarno/libata.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include "sim/ata_dev.h"

namespace simata {

struct rig;

/*
 * A thread that wakes every second. The simulator takes 30 s without any
 * task waking for a hang; the library's longest waits (IDENTIFY's third
 * timeout, a reset's third deadline) are that long by design.
 */
struct heartbeat {
	task_struct *t;
	static int beat(void *)
	{
		while (!kthread_should_stop())
			schedule_timeout_interruptible(HZ);
		return 0;
	}
	heartbeat() : t(kthread_create(beat, nullptr, "heartbeat")) { wake_up_process(t); }
	~heartbeat() { kthread_stop(t); }
	heartbeat(const heartbeat &) = delete;
	heartbeat &operator=(const heartbeat &) = delete;
};

/* The controller's device: registered, so that the ports' objects can hang under it. */
inline void add_controller(device *dev)
{
	static int n;
	memset(dev, 0, sizeof(*dev));
	device_initialize(dev);
	dev->release = [](device *) {};
	dev_set_name(dev, "simata%d", n++);
	device_add(dev);
}

inline void remove_controller(device *dev)
{
	devres_release_all(dev);
	device_del(dev);
	put_device(dev);
}

struct port_priv {
	rig *r;
	ata_taskfile result[ATA_MAX_QUEUE];
	unsigned long answered; /* tags whose answer waits for the timer */
	timer_list irq;
	unsigned freezes, thaws;
	unsigned long qc_active_at_issue, sactive_at_issue;
};

inline port_priv *priv_of(ata_port *ap) { return static_cast<port_priv *>(ap->private_data); }

/* The outcome the controller reports; a packet command's error register holds a sense key, not these bits. */
inline unsigned err_of(const ata_taskfile *tf, bool atapi)
{
	if (!(tf->command & (ATA_ERR | ATA_DF)))
		return 0;
	unsigned e = AC_ERR_DEV;
	if (atapi)
		return e;
	if (tf->feature & ATA_ICRC)
		e |= AC_ERR_ATA_BUS;
	if (tf->feature & ATA_UNC)
		e |= AC_ERR_MEDIA;
	return e;
}

inline void irq_fn(unsigned long data)
{
	ata_port *ap = reinterpret_cast<ata_port *>(data);
	port_priv *pp = priv_of(ap);
	guard<irqsave> g;
	while (pp->answered) {
		unsigned tag = __builtin_ctzl(pp->answered);
		pp->answered &= ~(1ul << tag);
		ata_queued_cmd *qc = ata_qc_from_tag(ap, tag);
		if (!qc)
			continue;
		qc->err_mask |= err_of(&pp->result[tag], ata_is_atapi(qc->tf.protocol));
		ata_qc_complete(qc);
	}
}

unsigned qc_issue(ata_queued_cmd *qc);
inline bool qc_fill_rtf(ata_queued_cmd *qc)
{
	ata_taskfile *r = &priv_of(qc->ap)->result[qc->tag];
	unsigned long flags = qc->result_tf.flags;
	qc->result_tf = *r;
	qc->result_tf.flags = flags;
	return true;
}
int scr_read(ata_link *link, unsigned reg, u32 *val);
int scr_write(ata_link *link, unsigned reg, u32 val);
inline void freeze(ata_port *ap) { priv_of(ap)->freezes++; }
inline void thaw(ata_port *ap) { priv_of(ap)->thaws++; }

void phy_reset(ata_port *ap);
int hardreset(ata_link *link, unsigned *classes, unsigned long deadline);

/* An old-style driver: no error handler, the synchronous bus probe, no inheritance. */
inline ata_port_operations old_ops = {
	.qc_prep = ata_noop_qc_prep,
	.qc_issue = qc_issue,
	.qc_fill_rtf = qc_fill_rtf,
	.scr_read = scr_read,
	.scr_write = scr_write,
	.phy_reset = phy_reset,
};

inline ata_port_operations ops = {
	.qc_prep = ata_noop_qc_prep,
	.qc_issue = qc_issue,
	.qc_fill_rtf = qc_fill_rtf,
	.freeze = freeze,
	.thaw = thaw,
	.hardreset = hardreset,
	.scr_read = scr_read,
	.scr_write = scr_write,
	.inherits = &sata_port_ops,
};

inline int slave_alloc(scsi_device *sdev)
{
	sdev->no_uld_attach = 1;
	return 0;
}

/* The template every host driver gives, with no disk or CD driver on its devices. */
inline scsi_host_template sht = {
	.name = "simata",
	.ioctl = ata_scsi_ioctl,
	.queuecommand = ata_scsi_queuecmd,
	.slave_alloc = slave_alloc,
	.slave_configure = ata_scsi_slave_config,
	.slave_destroy = ata_scsi_slave_destroy,
	.change_queue_depth = ata_scsi_change_queue_depth,
	.bios_param = ata_std_bios_param,
	.proc_name = "simata",
	.can_queue = ATA_MAX_QUEUE - 1,
	.this_id = -1,
	.sg_tablesize = 128,
	.cmd_per_lun = 1,
	.skip_settle_delay = 1,
};

struct rig {
	sim::ata_model *m;
	device dev;
	ata_host *host;
	ata_port *ap;
	port_priv pp;

	bool owns_eh;

	explicit rig(const sim::ata_model_config &cfg, unsigned long port_flags = ATA_FLAG_SATA,
		     ata_port_operations *port_ops = &ops, bool as_eh = true)
	{
		add_controller(&dev);
		m = sim::ata_model_create(cfg);
		static const ata_port_info pi_tmpl = {};
		ata_port_info pi = pi_tmpl;
		pi.flags = port_flags;
		pi.pio_mask = 0x1f;
		pi.mwdma_mask = 0x7;
		pi.udma_mask = 0x7f;
		pi.port_ops = port_ops;
		const ata_port_info *ppi[] = {&pi, nullptr};
		host = ata_host_alloc_pinfo(&dev, ppi, 1);
		ap = host->ports[0];
		memset(&pp, 0, sizeof(pp));
		pp.r = this;
		ap->private_data = &pp;
		setup_timer(&pp.irq, irq_fn, reinterpret_cast<unsigned long>(ap));
		ata_host_start(host);
		ata_host_register(host, &sht);
		/* the asynchronous boot probe and scan have run before the test drives the port */
		async_synchronize_full();
		owns_eh = as_eh && ap->ops->error_handler;
		if (ap->ops->error_handler)
			ata_port_wait_eh(ap);
		if (owns_eh)
			ata_eh_acquire(ap);
		m->n_cmds = 0;
	}
	~rig()
	{
		if (owns_eh)
			ata_eh_release(ap);
		ata_host_detach(host);
		del_timer_sync(&pp.irq);
		remove_controller(&dev);
		sim::ata_model_destroy(m);
	}
	rig(const rig &) = delete;
	rig &operator=(const rig &) = delete;

	ata_link *link() { return &ap->link; }
	ata_device *dev0() { return &ap->link.device[0]; }

	/* A command of the ATA class through the port's SCSI host (ATA PASS-THROUGH(16)); the SCSI result. */
	int ata_cmd(u8 command, u8 feature = 0, u8 nsect = 0, int dir = DMA_NONE, void *buf = nullptr,
		    unsigned len = 0, int retries = 3)
	{
		/* protocol: non-data, PIO in or DMA; a data transfer of nsect blocks */
		u8 protocol = dir == DMA_NONE ? 3 : 4;
		u8 cdb[16] = {0x85, u8(protocol << 1), u8(dir == DMA_NONE ? 0 : 0x0e), 0, feature, 0, nsect,
			      0, 0, 0, 0, 0, 0, 0x40, command, 0};
		return scsi_execute(dev0()->sdev, cdb, dir, buf, len, nullptr, 30 * HZ, retries, 0, nullptr);
	}

	/* COMRESET, then the class the signature gives. */
	int bring_up()
	{
		unsigned classes[ATA_MAX_DEVICES];
		int rc = hardreset(&ap->link, classes, jiffies + 10 * HZ);
		dev0()->class_ = classes[0];
		return rc;
	}
};

inline unsigned qc_issue(ata_queued_cmd *qc)
{
	port_priv *pp = priv_of(qc->ap);
	ata_taskfile *r = &pp->result[qc->tag];
	*r = qc->tf;
	pp->qc_active_at_issue = qc->ap->qc_active;
	pp->sactive_at_issue = qc->dev->link->sactive;
	bool dma = ata_is_dma(qc->tf.protocol);
	pp->r->m->cdb = qc->cdb;
	if (!sim::ata_model_exec(pp->r->m, r, qc->sg, qc->n_elem, dma)) {
		/* held: no answer, the device stays busy */
		r->command = ATA_BUSY;
		return 0;
	}
	pp->answered |= 1ul << qc->tag;
	mod_timer(&pp->irq, jiffies + 1);
	return 0;
}

inline void phy_reset(ata_port *ap) { priv_of(ap)->r->bring_up(); }

/* A controller that reads the device's signature from its first FIS after COMRESET. */
inline int hardreset(ata_link *link, unsigned *classes, unsigned long deadline)
{
	sim::ata_model *m = priv_of(link->ap)->r->m;
	bool online;
	int rc = sata_link_hardreset(link, sata_deb_timing_normal, deadline, &online, nullptr);
	classes[0] = online ? (m->cfg.atapi ? ATA_DEV_ATAPI : ATA_DEV_ATA) : ATA_DEV_NONE;
	return rc;
}

inline int scr_read(ata_link *link, unsigned reg, u32 *val)
{
	return sim::ata_model_scr_read(priv_of(link->ap)->r->m, reg, val);
}

inline int scr_write(ata_link *link, unsigned reg, u32 val)
{
	return sim::ata_model_scr_write(priv_of(link->ap)->r->m, reg, val);
}

} // namespace simata
