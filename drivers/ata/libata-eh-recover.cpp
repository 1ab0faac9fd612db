/*
 * Carrying out what the autopsy and other requests asked for: links are
 * enabled, devices detached and probed, links reset, heads parked, known
 * devices revalidated and new ones identified and configured, transfer
 * modes set, unit attentions cleared, failed cache flushes retried and
 * link power management applied. Each device has a few tries per run; a
 * device that keeps failing is slowed down, then disabled.
 */
#include <qarno/bug.h>
#include <qarno/completion.h>
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/libata.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include "libata-eh.h"

namespace {

constexpr u8 SATA_DIPM = 0x03;
/* Hints to set_lpm. */
constexpr unsigned ATA_LPM_EMPTY = 0x1, ATA_LPM_HIPM = 0x2;

bool ata_id_has_hipm(const u16 *id)
{
	u16 val = id[76];
	return val != 0 && val != 0xffff && (val & (1u << 9));
}

bool ata_id_has_dipm(const u16 *id)
{
	u16 val = id[78];
	return val != 0 && val != 0xffff && (val & (1u << 3));
}

bool ata_ncq_enabled(const ata_device *dev)
{
	return (dev->flags & (ATA_DFLAG_PIO | ATA_DFLAG_NCQ_OFF | ATA_DFLAG_NCQ)) == ATA_DFLAG_NCQ;
}

bool did_reset(const ata_eh_context *ehc)
{
	return ehc->i.flags & (ATA_EHI_DID_SOFTRESET | ATA_EHI_DID_HARDRESET);
}

int ata_link_nr_vacant(ata_link *link)
{
	ata_device *dev;
	int cnt = 0;
	ata_for_each_dev(dev, link, ALL)
		if (dev->class_ == ATA_DEV_UNKNOWN)
			cnt++;
	return cnt;
}

bool ata_eh_skip_recovery(ata_link *link)
{
	ata_port *ap = link->ap;
	ata_eh_context *ehc = &link->eh_context;
	ata_device *dev;

	if (link->flags & ATA_LFLAG_DISABLED)
		return true;
	if (ehc->i.flags & ATA_EHI_NO_RECOVERY)
		return true;
	/* a frozen port needs thawing, failed devices recovering */
	if ((ap->pflags & ATA_PFLAG_FROZEN) || ata_link_nr_enabled(link))
		return false;
	if ((ehc->i.action & ATA_EH_RESET) && !did_reset(ehc))
		return false;
	/* an empty slot that may hold something now */
	ata_for_each_dev(dev, link, ALL)
		if (dev->class_ == ATA_DEV_UNKNOWN && ehc->classes[dev->devno] != ATA_DEV_NONE)
			return false;
	return true;
}

int ata_count_probe_trials_cb(ata_ering_entry *ent, void *void_arg)
{
	u64 interval = msecs_to_jiffies(ATA_EH_PROBE_TRIAL_INTERVAL);
	u64 now = get_jiffies_64();
	int *trials = static_cast<int *>(void_arg);

	if ((ent->eflags & ATA_EFLAG_OLD_ER) || ent->timestamp < now - min(now, interval))
		return -1;
	(*trials)++;
	return 0;
}

/* Park requests arrive in eh_info at any time; this run takes them over. */
void ata_eh_pull_park_action(ata_port *ap)
{
	ata_link *link;
	ata_device *dev;
	guard<irqsave> g;

	reinit_completion(&ap->park_req_pending);
	ata_for_each_link(link, ap, EDGE) {
		ata_for_each_dev(dev, link, ALL) {
			ata_eh_info *ehi = &link->eh_info;
			link->eh_context.i.dev_action[dev->devno] |= ehi->dev_action[dev->devno] & ATA_EH_PARK;
			ata_eh_clear_action(link, dev, ehi, ATA_EH_PARK);
		}
	}
}

void ata_eh_park_heads(ata_port *ap)
{
	ata_link *link;
	ata_device *dev;
	unsigned long deadline;

	do {
		ata_eh_pull_park_action(ap);
		deadline = jiffies;
		ata_for_each_link(link, ap, EDGE) {
			ata_for_each_dev(dev, link, ALL) {
				ata_eh_context *ehc = &link->eh_context;
				if (dev->class_ != ATA_DEV_ATA || !(ehc->i.dev_action[dev->devno] & ATA_EH_PARK))
					continue;
				unsigned long tmp = dev->unpark_deadline;
				if (time_before(deadline, tmp))
					deadline = tmp;
				else if (time_before_eq(tmp, jiffies))
					continue;
				if (ehc->unloaded_mask & (1u << dev->devno))
					continue;
				ata_eh_park_issue_cmd(dev, 1);
			}
		}
		unsigned long now = jiffies;
		if (time_before_eq(deadline, now))
			break;
		/* the host's other ports may recover while the heads stay parked */
		ata_eh_release(ap);
		deadline = wait_for_completion_timeout(&ap->park_req_pending, deadline - now);
		ata_eh_acquire(ap);
	} while (deadline);

	ata_for_each_link(link, ap, EDGE) {
		ata_for_each_dev(dev, link, ALL) {
			if (!(link->eh_context.unloaded_mask & (1u << dev->devno)))
				continue;
			ata_eh_park_issue_cmd(dev, 0);
			ata_eh_done(link, dev, ATA_EH_PARK);
		}
	}
}

int ata_eh_revalidate_and_attach(ata_link *link, ata_device **r_failed_dev)
{
	ata_port *ap = link->ap;
	ata_eh_context *ehc = &link->eh_context;
	unsigned new_mask = 0;
	ata_device *dev;
	int rc = 0;

	/* a slave releases PDIAG- before the master is identified */
	ata_for_each_dev(dev, link, ALL_REVERSE) {
		unsigned action = ata_eh_dev_action(dev);
		unsigned readid_flags = did_reset(ehc) ? ATA_READID_POSTRESET : 0;

		if ((action & ATA_EH_REVALIDATE) && ata_dev_enabled(dev)) {
			WARN_ON(dev->class_ == ATA_DEV_PMP);
			if (ata_phys_link_offline(ata_dev_phys_link(dev))) {
				rc = -EIO;
				goto err;
			}
			ata_eh_about_to_do(link, dev, ATA_EH_REVALIDATE);
			rc = ata_dev_revalidate(dev, ehc->classes[dev->devno], readid_flags);
			if (rc)
				goto err;
			ata_eh_done(link, dev, ATA_EH_REVALIDATE);
			/* the configuration may have changed */
			ehc->i.flags |= ATA_EHI_SETMODE;
			schedule_work(&ap->scsi_rescan_task);
		} else if (dev->class_ == ATA_DEV_UNKNOWN && ehc->tries[dev->devno] &&
			   ata_class_enabled(ehc->classes[dev->devno])) {
			/* the class holds for the identification only; configuration sets it for good */
			dev->class_ = ehc->classes[dev->devno];
			if (dev->class_ == ATA_DEV_PMP)
				rc = sata_pmp_attach(dev);
			else
				rc = ata_dev_read_id(dev, &dev->class_, readid_flags, dev->id);
			ehc->classes[dev->devno] = dev->class_;
			dev->class_ = ATA_DEV_UNKNOWN;

			switch (rc) {
			case 0:
				/* the ring counted failed probes; this one worked */
				ata_ering_clear(&dev->ering);
				new_mask |= 1u << dev->devno;
				break;
			case -ENOENT:
				/* nothing answered IDENTIFY: no reset needed */
				ata_eh_thaw_port(ap);
				break;
			default:
				goto err;
			}
		}
	}

	/* PDIAG- is released: the cable can be asked about */
	if (did_reset(ehc) && ata_is_host_link(link)) {
		if (ap->ops->cable_detect)
			ap->cbl = unsigned(ap->ops->cable_detect(ap));
		ata_force_cbl(ap);
	}

	/* forward, so that detection messages come in device order */
	ata_for_each_dev(dev, link, ALL) {
		if (!(new_mask & (1u << dev->devno)))
			continue;
		dev->class_ = ehc->classes[dev->devno];
		if (dev->class_ == ATA_DEV_PMP)
			continue;
		ehc->i.flags |= ATA_EHI_PRINTINFO;
		rc = ata_dev_configure(dev);
		ehc->i.flags &= ~ATA_EHI_PRINTINFO;
		if (rc) {
			dev->class_ = ATA_DEV_UNKNOWN;
			goto err;
		}
		{
			guard<irqsave> g;
			ap->pflags |= ATA_PFLAG_SCSI_HOTPLUG;
		}
		ehc->i.flags |= ATA_EHI_SETMODE;
	}
	return 0;

err:
	*r_failed_dev = dev;
	return rc;
}

int atapi_eh_clear_ua(ata_device *dev)
{
	for (int i = 0; i < ATA_EH_UA_TRIES; i++) {
		u8 *sense_buffer = dev->link->ap->sector_buf;
		u8 sense_key = 0;
		unsigned err_mask = atapi_eh_tur(dev, &sense_key);
		if (err_mask != 0 && err_mask != AC_ERR_DEV) {
			ata_dev_warn(dev, "TEST_UNIT_READY failed (err_mask=0x%x)\n", err_mask);
			return -EIO;
		}
		if (!err_mask || sense_key != UNIT_ATTENTION)
			return 0;
		err_mask = atapi_eh_request_sense(dev, sense_buffer, sense_key);
		if (err_mask) {
			ata_dev_warn(dev, "failed to clear UNIT ATTENTION (err_mask=0x%x)\n", err_mask);
			return -EIO;
		}
	}
	ata_dev_warn(dev, "UNIT ATTENTION persists after %d tries\n", ATA_EH_UA_TRIES);
	return 0;
}

int ata_eh_maybe_retry_flush(ata_device *dev)
{
	ata_link *link = dev->link;
	ata_port *ap = link->ap;
	ata_taskfile tf;
	int rc = 0;

	if (!ata_tag_valid(link->active_tag))
		return 0;
	ata_queued_cmd *qc = __ata_qc_from_tag(ap, link->active_tag);
	if (qc->dev != dev || (qc->tf.command != ATA_CMD_FLUSH_EXT && qc->tf.command != ATA_CMD_FLUSH))
		return 0;
	/* what the device refused goes to the upper layers as it is */
	if (qc->err_mask & AC_ERR_DEV)
		return 0;

	ata_tf_init(dev, &tf);
	tf.command = qc->tf.command;
	tf.flags |= ATA_TFLAG_DEVICE;
	tf.protocol = ATA_PROT_NODATA;
	ata_dev_warn(dev, "retrying FLUSH 0x%x Emask 0x%x\n", tf.command, qc->err_mask);

	unsigned err_mask = ata_exec_internal(dev, &tf, nullptr, DMA_NONE, nullptr, 0, 0);
	if (!err_mask) {
		/*
		 * A failed command cannot complete successfully from here, but
		 * the cache is on the medium now: its retry will succeed.
		 */
		if (qc->scsicmd && qc->scsicmd->allowed < 1)
			qc->scsicmd->allowed = 1;
	} else {
		ata_dev_warn(dev, "FLUSH failed Emask 0x%x\n", err_mask);
		rc = -EIO;
		if (err_mask & AC_ERR_DEV) {
			qc->err_mask |= AC_ERR_DEV;
			qc->result_tf = tf;
			if (!(ap->pflags & ATA_PFLAG_FROZEN))
				rc = 0;
		}
	}
	return rc;
}

int ata_eh_set_lpm(ata_link *link, unsigned policy, ata_device **r_failed_dev)
{
	ata_port *ap = ata_is_host_link(link) ? link->ap : nullptr;
	ata_eh_context *ehc = &link->eh_context;
	ata_device *dev, *link_dev = nullptr, *lpm_dev = nullptr;
	unsigned old_policy = link->lpm_policy;
	bool no_dipm = link->ap->flags & ATA_FLAG_NO_DIPM;
	unsigned hints = ATA_LPM_EMPTY | ATA_LPM_HIPM;
	unsigned err_mask;
	int rc;

	if ((link->flags & ATA_LFLAG_NO_LPM) || (ap && !ap->ops->set_lpm))
		return 0;

	/* some devices misbehave when the host refuses slumber: DIPM goes off before the link changes */
	ata_for_each_dev(dev, link, ENABLED) {
		bool hipm = ata_id_has_hipm(dev->id);
		bool dipm = ata_id_has_dipm(dev->id) && !no_dipm;
		if (!link_dev)
			link_dev = dev;
		if (!lpm_dev && (hipm || dipm))
			lpm_dev = dev;
		hints &= ~ATA_LPM_EMPTY;
		if (!hipm)
			hints &= ~ATA_LPM_HIPM;
		if (policy != ATA_LPM_MIN_POWER && dipm) {
			err_mask = ata_dev_set_feature(dev, SETFEATURES_SATA_DISABLE, SATA_DIPM);
			if (err_mask && err_mask != AC_ERR_DEV) {
				ata_dev_warn(dev, "failed to disable DIPM, Emask 0x%x\n", err_mask);
				rc = -EIO;
				goto fail;
			}
		}
	}

	if (ap) {
		rc = ap->ops->set_lpm(link, policy, hints);
		if (!rc && ap->slave_link)
			rc = ap->ops->set_lpm(ap->slave_link, policy, hints);
	} else {
		rc = sata_pmp_set_lpm(link, policy, hints);
	}
	if (rc) {
		if (rc == -EOPNOTSUPP) {
			link->flags |= ATA_LFLAG_NO_LPM;
			return 0;
		}
		dev = lpm_dev ? lpm_dev : link_dev;
		goto fail;
	}

	link->lpm_policy = policy;
	if (ap && ap->slave_link)
		ap->slave_link->lpm_policy = policy;

	ata_for_each_dev(dev, link, ENABLED) {
		if (policy == ATA_LPM_MIN_POWER && !no_dipm && ata_id_has_dipm(dev->id)) {
			err_mask = ata_dev_set_feature(dev, SETFEATURES_SATA_ENABLE, SATA_DIPM);
			if (err_mask && err_mask != AC_ERR_DEV) {
				ata_dev_warn(dev, "failed to enable DIPM, Emask 0x%x\n", err_mask);
				rc = -EIO;
				goto fail;
			}
		}
	}
	return 0;

fail:
	link->lpm_policy = old_policy;
	if (ap && ap->slave_link)
		ap->slave_link->lpm_policy = old_policy;
	/* with one chance left, keep the link out of power management */
	if (!dev || ehc->tries[dev->devno] <= 2) {
		ata_link_warn(link, "disabling LPM on the link\n");
		link->flags |= ATA_LFLAG_NO_LPM;
	}
	if (r_failed_dev)
		*r_failed_dev = dev;
	return rc;
}

void ata_eh_handle_dev_fail(ata_device *dev, int err)
{
	ata_eh_context *ehc = &dev->link->eh_context;
	int &tries = ehc->tries[dev->devno];

	/* -EAGAIN: retry without prejudice; the asker makes sure it ends */
	if (err != -EAGAIN)
		tries--;

	switch (err) {
	case -ENODEV:
		/* gone or another one: probe it */
		ehc->i.probe_mask |= 1u << dev->devno;
		[[fallthrough]];
	case -EINVAL:
		tries = min(tries, 1);
		[[fallthrough]];
	case -EIO:
		/* better slower than lost on the last chance */
		if (tries == 1) {
			sata_down_spd_limit(ata_dev_phys_link(dev), 0);
			if (dev->pio_mode > XFER_PIO_0)
				ata_down_xfermask_limit(dev, ATA_DNXFER_PIO);
		}
	}

	if (ata_dev_enabled(dev) && !tries) {
		ata_dev_disable(dev);
		if (ata_phys_link_offline(ata_dev_phys_link(dev)))
			ata_eh_detach_dev(dev);
		if (ata_eh_schedule_probe(dev)) {
			tries = ATA_EH_DEV_TRIES;
			memset(ehc->cmd_timeout_idx[dev->devno], 0, sizeof(ehc->cmd_timeout_idx[dev->devno]));
		}
	} else {
		ehc->i.action |= ATA_EH_RESET;
	}
}

} // namespace

int ata_link_nr_enabled(ata_link *link)
{
	ata_device *dev;
	int cnt = 0;
	ata_for_each_dev(dev, link, ENABLED)
		cnt++;
	return cnt;
}

void ata_dev_disable(ata_device *dev)
{
	if (!ata_dev_enabled(dev))
		return;
	if (dev->link->ap->msg_enable & ATA_MSG_DRV)
		ata_dev_warn(dev, "disabled\n");
	ata_down_xfermask_limit(dev, ATA_DNXFER_FORCE_PIO0 | ATA_DNXFER_QUIET);
	dev->class_++;
	/* until the next successful probe the ring counts failed probes */
	ata_ering_clear(&dev->ering);
}
EXPORT_SYMBOL_GPL(ata_dev_disable);

void ata_eh_detach_dev(ata_device *dev)
{
	ata_link *link = dev->link;
	ata_port *ap = link->ap;
	ata_eh_context *ehc = &link->eh_context;

	ata_dev_disable(dev);

	guard<irqsave> g;
	dev->flags &= ~ATA_DFLAG_DETACH;
	if (ata_scsi_offline_dev(dev)) {
		dev->flags |= ATA_DFLAG_DETACHED;
		ap->pflags |= ATA_PFLAG_SCSI_HOTPLUG;
	}
	ata_eh_clear_action(link, dev, &link->eh_info, ATA_EH_PERDEV_MASK);
	ata_eh_clear_action(link, dev, &ehc->i, ATA_EH_PERDEV_MASK);
	ehc->saved_xfer_mode[dev->devno] = 0;
	ehc->saved_ncq_enabled &= ~(1u << dev->devno);
}

int ata_eh_schedule_probe(ata_device *dev)
{
	ata_eh_context *ehc = &dev->link->eh_context;
	ata_link *link = ata_dev_phys_link(dev);
	int trials = 0;

	if (!(ehc->i.probe_mask & (1u << dev->devno)) || (ehc->did_probe_mask & (1u << dev->devno)))
		return 0;

	ata_eh_detach_dev(dev);
	ata_dev_init(dev);
	ehc->did_probe_mask |= 1u << dev->devno;
	ehc->i.action |= ATA_EH_RESET;
	ehc->saved_xfer_mode[dev->devno] = 0;
	ehc->saved_ncq_enabled &= ~(1u << dev->devno);

	/* the link may sleep too deeply to see the device */
	if (link->lpm_policy > ATA_LPM_MAX_POWER) {
		if (ata_is_host_link(link))
			link->ap->ops->set_lpm(link, ATA_LPM_MAX_POWER, ATA_LPM_EMPTY);
		else
			sata_pmp_set_lpm(link, ATA_LPM_MAX_POWER, ATA_LPM_EMPTY);
	}

	/*
	 * A successful probe clears the ring, so entries pile up only for
	 * failing ones: a link that keeps misdetecting its device after a
	 * bad speed negotiation is held at the slowest speed.
	 */
	ata_ering_record(&dev->ering, 0, AC_ERR_OTHER);
	ata_ering_map(&dev->ering, ata_count_probe_trials_cb, &trials);
	if (trials > ATA_EH_PROBE_TRIALS)
		sata_down_spd_limit(link, 1);
	return 1;
}

void ata_eh_park_issue_cmd(ata_device *dev, int park)
{
	ata_eh_context *ehc = &dev->link->eh_context;
	ata_taskfile tf;

	ata_tf_init(dev, &tf);
	if (park) {
		ehc->unloaded_mask |= 1u << dev->devno;
		/* IDLE IMMEDIATE with UNLOAD FEATURE */
		tf.command = ATA_CMD_IDLEIMMEDIATE;
		tf.feature = 0x44;
		tf.lbal = 0x4c;
		tf.lbam = 0x4e;
		tf.lbah = 0x55;
	} else {
		ehc->unloaded_mask &= ~(1u << dev->devno);
		tf.command = ATA_CMD_CHK_POWER;
	}
	tf.flags |= ATA_TFLAG_DEVICE | ATA_TFLAG_ISADDR;
	tf.protocol = ATA_PROT_NODATA;
	unsigned err_mask = ata_exec_internal(dev, &tf, nullptr, DMA_NONE, nullptr, 0, 0);
	if (park && (err_mask || tf.lbal != 0xc4)) {
		ata_dev_err(dev, "head unload failed!\n");
		ehc->unloaded_mask &= ~(1u << dev->devno);
	}
}

int ata_set_mode(ata_link *link, ata_device **r_failed_dev)
{
	ata_port *ap = link->ap;
	ata_device *dev;
	int rc;

	/* a verified transfer makes the newest error a plain one */
	ata_for_each_dev(dev, link, ENABLED) {
		if (!(dev->flags & ATA_DFLAG_DUBIOUS_XFER)) {
			ata_ering_entry *ent = ata_ering_top(&dev->ering);
			if (ent)
				ent->eflags &= ~ATA_EFLAG_DUBIOUS_XFER;
		}
	}

	if (ap->ops->set_mode)
		rc = ap->ops->set_mode(link, r_failed_dev);
	else
		rc = ata_do_set_mode(link, r_failed_dev);

	ata_for_each_dev(dev, link, ENABLED) {
		ata_eh_context *ehc = &link->eh_context;
		bool saved_ncq = ehc->saved_ncq_enabled & (1u << dev->devno);
		if (dev->xfer_mode != ehc->saved_xfer_mode[dev->devno] || ata_ncq_enabled(dev) != saved_ncq)
			dev->flags |= ATA_DFLAG_DUBIOUS_XFER;
	}
	return rc;
}

int ata_eh_recover(ata_port *ap, ata_prereset_fn_t prereset, ata_reset_fn_t softreset, ata_reset_fn_t hardreset,
		   ata_postreset_fn_t postreset, ata_link **r_failed_link)
{
	ata_link *link;
	ata_device *dev;
	int rc, nr_fails;

	ata_for_each_link(link, ap, EDGE) {
		ata_eh_context *ehc = &link->eh_context;

		if (ehc->i.action & ATA_EH_ENABLE_LINK) {
			ata_eh_about_to_do(link, nullptr, ATA_EH_ENABLE_LINK);
			{
				guard<irqsave> g;
				link->flags &= ~ATA_LFLAG_DISABLED;
			}
			ata_eh_done(link, nullptr, ATA_EH_ENABLE_LINK);
		}

		ata_for_each_dev(dev, link, ALL) {
			ehc->tries[dev->devno] = (link->flags & ATA_LFLAG_NO_RETRY) ? 1 : ATA_EH_DEV_TRIES;
			/* link-wide actions recorded per device belong to the link */
			ehc->i.action |= ehc->i.dev_action[dev->devno] & ~ATA_EH_PERDEV_MASK;
			ehc->i.dev_action[dev->devno] &= ATA_EH_PERDEV_MASK;
			if (dev->flags & ATA_DFLAG_DETACH)
				ata_eh_detach_dev(dev);
			if (!ata_dev_enabled(dev))
				ata_eh_schedule_probe(dev);
		}
	}

retry:
	rc = 0;
	if (ap->pflags & ATA_PFLAG_UNLOADING)
		goto out;

	ata_for_each_link(link, ap, EDGE) {
		ata_eh_context *ehc = &link->eh_context;
		if (ata_eh_skip_recovery(link))
			ehc->i.action = 0;
		ata_for_each_dev(dev, link, ALL)
			ehc->classes[dev->devno] = ATA_DEV_UNKNOWN;
	}

	ata_for_each_link(link, ap, EDGE) {
		ata_eh_context *ehc = &link->eh_context;
		if (!(ehc->i.action & ATA_EH_RESET))
			continue;
		rc = ata_eh_reset(link, ata_link_nr_vacant(link), prereset, softreset, hardreset, postreset);
		if (rc) {
			ata_link_err(link, "reset failed, giving up\n");
			goto out;
		}
	}

	ata_eh_park_heads(ap);

	nr_fails = 0;
	ata_for_each_link(link, ap, PMP_FIRST) {
		ata_eh_context *ehc = &link->eh_context;
		dev = nullptr;

		if (sata_pmp_attached(ap) && ata_is_host_link(link))
			goto config_lpm;

		rc = ata_eh_revalidate_and_attach(link, &dev);
		if (rc)
			goto rest_fail;

		/* a port multiplier appeared: its own handler takes over */
		if (link->device->class_ == ATA_DEV_PMP) {
			ehc->i.action = 0;
			return 0;
		}

		if (ehc->i.flags & ATA_EHI_SETMODE) {
			rc = ata_set_mode(link, &dev);
			if (rc)
				goto rest_fail;
			ehc->i.flags &= ~ATA_EHI_SETMODE;
		}

		/* a unit attention from the reset would disturb the drive's users */
		if (did_reset(ehc)) {
			ata_for_each_dev(dev, link, ALL) {
				if (dev->class_ != ATA_DEV_ATAPI)
					continue;
				rc = atapi_eh_clear_ua(dev);
				if (rc)
					goto rest_fail;
			}
		}

		ata_for_each_dev(dev, link, ALL) {
			if (dev->class_ != ATA_DEV_ATA)
				continue;
			rc = ata_eh_maybe_retry_flush(dev);
			if (rc)
				goto rest_fail;
		}
		dev = nullptr;

	config_lpm:
		if (link->lpm_policy != ap->target_lpm_policy) {
			rc = ata_eh_set_lpm(link, ap->target_lpm_policy, &dev);
			if (rc)
				goto rest_fail;
		}
		ehc->i.flags = 0;
		continue;

	rest_fail:
		nr_fails++;
		if (dev)
			ata_eh_handle_dev_fail(dev, rc);
		if (ap->pflags & ATA_PFLAG_FROZEN) {
			/* resetting the port multiplier needs a working host port */
			if (sata_pmp_attached(ap))
				goto out;
			break;
		}
	}

	if (nr_fails)
		goto retry;

out:
	if (rc && r_failed_link)
		*r_failed_link = link;
	return rc;
}
