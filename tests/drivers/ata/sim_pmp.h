/*
 * A host driver of the hosted build for a port multiplier: one SATA port
 * with ATA_FLAG_PMP whose link holds the multiplier model of
 * sim/ata_dev.h. Commands go to the port the command's link names (the
 * control port for the host link once a multiplier is attached), answered
 * at issue and completed one tick later from a timer, as an interrupt
 * would. The host link's registers are the multiplier's own PHY (with its
 * SNotification); the
 * fan-out links' go through the multiplier, as the library does it. The
 * soft reset classifies by the link: a multiplier on the host link, the
 * fan-out port's device on a fan-out link. The rest is sata_pmp_port_ops.
 * The port is registered as a SCSI host (tests/drivers/ata/sim_ata.h's
 * template), whose error thread runs the port's error handling.
 */
#pragma once

#include <qarno/async.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/libata.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/workqueue.h>
#include <qarno/scsi/scsi_device.h>
#include "sim/ata_dev.h"
#include "tests/drivers/ata/sim_ata.h"

namespace simpmp {

struct rig;

struct port_priv {
	rig *r;
	ata_taskfile result[ATA_MAX_QUEUE];
	unsigned long answered;
	timer_list irq;
};

inline port_priv *priv_of(ata_port *ap) { return static_cast<port_priv *>(ap->private_data); }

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
		qc->err_mask |= simata::err_of(&pp->result[tag], qc->dev->class_ == ATA_DEV_ATAPI);
		ata_qc_complete(qc);
	}
}

unsigned qc_issue(ata_queued_cmd *qc);
inline bool qc_fill_rtf(ata_queued_cmd *qc)
{
	unsigned long flags = qc->result_tf.flags;
	qc->result_tf = priv_of(qc->ap)->result[qc->tag];
	qc->result_tf.flags = flags;
	return true;
}
int scr_read(ata_link *link, unsigned reg, u32 *val);
int scr_write(ata_link *link, unsigned reg, u32 val);
int softreset(ata_link *link, unsigned *classes, unsigned long deadline);

inline ata_port_operations ops = {
	.qc_prep = ata_noop_qc_prep,
	.qc_issue = qc_issue,
	.qc_fill_rtf = qc_fill_rtf,
	.softreset = softreset,
	.pmp_softreset = softreset,
	.scr_read = scr_read,
	.scr_write = scr_write,
	.inherits = &sata_pmp_port_ops,
};

struct rig {
	sim::ata_pmp_model *p;
	device dev;
	ata_host *host;
	ata_port *ap;
	port_priv pp;

	/*
	 * present: the multiplier answers on the host link from the start, so
	 * the boot probe's error handling attaches it and recovers its links;
	 * otherwise the host link stays down until bring_up. Either way the
	 * test then owns the host's error handling, as the handler does.
	 */
	explicit rig(const sim::ata_pmp_config &cfg, unsigned long port_flags = ATA_FLAG_SATA | ATA_FLAG_PMP,
		     bool present = false)
	{
		simata::add_controller(&dev);
		p = sim::ata_pmp_create(cfg);
		p->phy->cfg.no_device = !present;
		static const ata_port_info pi_tmpl = {};
		ata_port_info pi = pi_tmpl;
		pi.flags = port_flags;
		pi.pio_mask = 0x1f;
		pi.mwdma_mask = 0x7;
		pi.udma_mask = 0x7f;
		pi.port_ops = &ops;
		const ata_port_info *ppi[] = {&pi, nullptr};
		host = ata_host_alloc_pinfo(&dev, ppi, 1);
		ap = host->ports[0];
		memset(&pp, 0, sizeof(pp));
		pp.r = this;
		ap->private_data = &pp;
		setup_timer(&pp.irq, irq_fn, reinterpret_cast<unsigned long>(ap));
		ata_host_start(host);
		ata_host_register(host, &simata::sht);
		async_synchronize_full();
		ata_port_wait_eh(ap);
		ata_eh_acquire(ap);
	}
	~rig()
	{
		ata_eh_release(ap);
		ata_host_detach(host);
		del_timer_sync(&pp.irq);
		simata::remove_controller(&dev);
		sim::ata_pmp_destroy(p);
	}
	rig(const rig &) = delete;
	rig &operator=(const rig &) = delete;

	ata_device *pmp_dev() { return &ap->link.device[0]; }
	ata_link *fanout(unsigned i) { return &ap->pmp_link[i]; }

	/*
	 * Error handling with the test's actions for the host link (and the
	 * link's own for a fan-out link): the test gives up its ownership
	 * while the port's error thread runs, then takes it back.
	 */
	void run_eh(unsigned action = 0, unsigned probe_mask = 0, ata_link *link = nullptr)
	{
		ata_eh_release(ap);
		{
			guard<irqsave> g;
			ata_eh_info *ehi = &(link ? link : &ap->link)->eh_info;
			ehi->action |= action;
			ehi->probe_mask |= probe_mask;
			ata_port_schedule_eh(ap);
		}
		ata_port_wait_eh(ap);
		ata_eh_acquire(ap);
	}
	/* The SCSI scan that error handling left to the hot-plug task, done. */
	void scanned()
	{
		ata_eh_release(ap);
		flush_delayed_work(&ap->hotplug_task);
		ata_eh_acquire(ap);
	}
	/* The multiplier comes and error handling finds it, as the boot probe would. */
	void probe()
	{
		p->phy->cfg.no_device = false;
		run_eh(ATA_EH_RESET, 1);
	}

	/* The multiplier comes: the host link's COMRESET, then its class, as a reset leaves it for attach. */
	int bring_up()
	{
		p->phy->cfg.no_device = false;
		bool online;
		int rc = sata_link_hardreset(&ap->link, sata_deb_timing_normal, jiffies + 10 * HZ, &online, nullptr);
		pmp_dev()->class_ = online ? ATA_DEV_PMP : ATA_DEV_NONE;
		/* on a port that supports multipliers an online link asks for the soft reset that classifies */
		return rc == -EAGAIN ? 0 : rc;
	}
};

/* The port a command is for: the control port for the host link. */
inline unsigned port_of(ata_link *link) { return ata_is_host_link(link) ? SATA_PMP_CTRL_PORT : unsigned(link->pmp); }

inline unsigned qc_issue(ata_queued_cmd *qc)
{
	port_priv *pp = priv_of(qc->ap);
	ata_taskfile *r = &pp->result[qc->tag];
	*r = qc->tf;
	if (!sim::ata_pmp_exec(pp->r->p, port_of(qc->dev->link), r, qc->sg, qc->n_elem, ata_is_dma(qc->tf.protocol)))
		return 0; /* held: no answer */
	pp->answered |= 1ul << qc->tag;
	mod_timer(&pp->irq, jiffies + 1);
	return 0;
}

inline int scr_read(ata_link *link, unsigned reg, u32 *val)
{
	return sim::ata_pmp_scr_read(priv_of(link->ap)->r->p, reg, val);
}

inline int scr_write(ata_link *link, unsigned reg, u32 val)
{
	return sim::ata_pmp_scr_write(priv_of(link->ap)->r->p, reg, val);
}

inline int softreset(ata_link *link, unsigned *classes, unsigned long)
{
	sim::ata_pmp_model *p = priv_of(link->ap)->r->p;
	if (ata_is_host_link(link)) {
		classes[0] = ata_sstatus_online(p->phy->sstatus) ? ATA_DEV_PMP : ATA_DEV_NONE;
		return 0;
	}
	sim::ata_model *m = p->port[link->pmp];
	classes[0] = !ata_sstatus_online(m->sstatus) ? ATA_DEV_NONE : m->cfg.atapi ? ATA_DEV_ATAPI : ATA_DEV_ATA;
	return 0;
}

} // namespace simpmp
