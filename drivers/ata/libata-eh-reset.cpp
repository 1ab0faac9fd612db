/*
 * Resetting a link, which is also how devices are found: preparation, the
 * preferred method (hard before soft), a follow-up soft reset where the
 * hard one cannot classify, retries with growing deadlines and a lower
 * link speed before the last one, and the classes the reset reported
 * checked against the link's state.
 */
#include <qarno/bug.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/libata.h>
#include <qarno/string.h>
#include "libata-eh.h"

namespace {

/* Deadline of each attempt in ms; the end marker bounds the attempts. */
constexpr unsigned long ATA_EH_RESET_END = ~0ul;
constexpr unsigned long ata_eh_reset_timeouts[] = {10000, 10000, 35000, 5000, ATA_EH_RESET_END};

// With the table above, n stops at 4 on the end marker, so a link gets four attempts unless it
// forbids retries.
constexpr int ata_eh_reset_tries()
{
	int n = 0;
	while (ata_eh_reset_timeouts[n] != ATA_EH_RESET_END)
		n++;
	return n;
}

// Decides, from the result of the hard reset, whether a soft reset must follow. ATA_LFLAG_NO_SRST
// and an offline link win over -EAGAIN, by which a hard reset reports that it could not classify.
bool ata_eh_followup_srst_needed(ata_link *link, int rc)
{
	if ((link->flags & ATA_LFLAG_NO_SRST) || ata_link_offline(link))
		return false;
	if (rc == -EAGAIN)
		return true;
	/* only a soft reset finds a port multiplier behind the host port */
	return sata_pmp_supported(link->ap) && ata_is_host_link(link);
}

/* Uninterruptible, on the virtual clock like every sleep here. */
void sleep_until(unsigned long deadline)
{
	// The signed difference survives a wrap of jiffies; a deadline already past gives zero or less
	// and no sleep.
	long delta = long(deadline - jiffies);
	if (delta > 0)
		msleep(jiffies_to_msecs((unsigned long)delta));
}

} // namespace

// Starting from ATA_DEV_UNKNOWN lets ata_eh_reset tell a device the reset did not classify from an
// empty slot, ATA_DEV_NONE.
int ata_do_reset(ata_link *link, ata_reset_fn_t reset, unsigned *classes, unsigned long deadline)
{
	ata_device *dev;
	ata_for_each_dev(dev, link, ALL)
		classes[dev->devno] = ATA_DEV_UNKNOWN;
	return reset(link, classes, deadline);
}

// Returns 0 with the classes filled in, or a negative errno once the attempts are used up or
// -ERESTART asks for a wider reset. A nonzero classify makes an unclassified device on an online
// link worth another attempt.
int ata_eh_reset(ata_link *link, int classify, ata_prereset_fn_t prereset, ata_reset_fn_t softreset,
		 ata_reset_fn_t hardreset, ata_postreset_fn_t postreset)
{
	ata_port *ap = link->ap;
	ata_link *slave = ap->slave_link;
	ata_eh_context *ehc = &link->eh_context;
	ata_eh_context *sehc = slave ? &slave->eh_context : nullptr;
	unsigned *classes = ehc->classes;
	// A local copy: the class assumption added when no reset method exists lasts for this call
	// only.
	unsigned lflags = link->flags;
	bool verbose = !(ehc->i.flags & ATA_EHI_QUIET);
	int max_tries = ata_eh_reset_tries(), tries = 0;
	ata_link *failed_link = link;
	ata_device *dev;
	unsigned long deadline;
	ata_reset_fn_t reset;
	u32 sstatus;
	int nr_unknown, rc;

	if (link->flags & ATA_LFLAG_NO_RETRY)
		max_tries = 1;
	if (link->flags & ATA_LFLAG_NO_HRST)
		hardreset = nullptr;
	if (link->flags & ATA_LFLAG_NO_SRST)
		softreset = nullptr;

	/* devices need time between resets */
	if (ehc->i.flags & (ATA_EHI_DID_SOFTRESET | ATA_EHI_DID_HARDRESET)) {
		WARN_ON(time_after(ehc->last_reset, jiffies));
		sleep_until(ehc->last_reset + msecs_to_jiffies(ATA_EH_RESET_COOL_DOWN));
	}

	{
		guard<irqsave> g;
		// Each exit passes through out, where this flag is cleared again.
		ap->pflags |= ATA_PFLAG_RESETTING;
	}
	ata_eh_about_to_do(link, nullptr, ATA_EH_RESET);

	/* the controller may still be set up for a faster mode than a fresh device takes */
	ata_for_each_dev(dev, link, ALL) {
		dev->pio_mode = XFER_PIO_0;
		dev->dma_mode = XFER_NONE;
		if (ap->ops->set_piomode)
			ap->ops->set_piomode(ap, dev);
	}

	reset = nullptr;
	// The general request is narrowed to the chosen method. The prereset may clear it, which the
	// check after it takes as nothing to reset.
	ehc->i.action &= ~ATA_EH_RESET;
	if (hardreset) {
		reset = hardreset;
		ehc->i.action |= ATA_EH_HARDRESET;
	} else if (softreset) {
		reset = softreset;
		ehc->i.action |= ATA_EH_SOFTRESET;
	}

	if (prereset) {
		unsigned long pdeadline = jiffies + msecs_to_jiffies(ATA_EH_PRERESET_TIMEOUT);
		if (slave) {
			sehc->i.action &= ~ATA_EH_RESET;
			sehc->i.action |= ehc->i.action;
		}
		rc = prereset(link, pdeadline);
		// The result stays -ENOENT only if both links report it. With -ENOENT from the master and
		// 0 from the slave, rc becomes 0 and the reset goes ahead for both.
		if (slave && (rc == 0 || rc == -ENOENT)) {
			int tmp = prereset(slave, pdeadline);
			if (tmp != -ENOENT)
				rc = tmp;
			// A reset wanted by either link is enough to keep the request.
			ehc->i.action |= sehc->i.action;
		}
		if (rc) {
			// A disabled port is no error: the caller gets 0 and empty slots.
			if (rc == -ENOENT) {
				ata_link_dbg(link, "port disabled--ignoring\n");
				ehc->i.action &= ~ATA_EH_RESET;
				ata_for_each_dev(dev, link, ALL)
					classes[dev->devno] = ATA_DEV_NONE;
				rc = 0;
			} else {
				ata_link_err(link, "prereset failed (errno=%d)\n", rc);
			}
			goto out;
		}
		/* the prereset found nothing to reset */
		if (reset && !(ehc->i.action & ATA_EH_RESET)) {
			ata_for_each_dev(dev, link, ALL)
				classes[dev->devno] = ATA_DEV_NONE;
			if ((ap->pflags & ATA_PFLAG_FROZEN) && ata_is_host_link(link))
				ata_eh_thaw_port(ap);
			rc = 0;
			goto out;
		}
	}

retry:
	if (ata_is_host_link(link))
		ata_eh_freeze_port(ap);
	// tries counts attempts begun, so the first uses entry 0, 10000 ms. The fail path leaves once
	// tries reaches max_tries, which keeps the end marker from being used as a timeout.
	deadline = jiffies + msecs_to_jiffies(ata_eh_reset_timeouts[tries++]);

	if (reset) {
		if (verbose)
			ata_link_info(link, "%s resetting link\n", reset == softreset ? "soft" : "hard");
		ehc->last_reset = jiffies;
		// Set before the reset runs, so that a failed one also brings the cool-down on the next
		// call.
		ehc->i.flags |= reset == hardreset ? ATA_EHI_DID_HARDRESET : ATA_EHI_DID_SOFTRESET;

		rc = ata_do_reset(link, reset, classes, deadline);
		if (rc && rc != -EAGAIN) {
			failed_link = link;
			goto fail;
		}

		if (slave && reset == hardreset) {
			if (verbose)
				ata_link_info(slave, "hard resetting link\n");
			ata_eh_about_to_do(slave, nullptr, ATA_EH_RESET);
			// Called directly, since the classes array is shared with the master and ata_do_reset
			// would set entries back to unknown.
			int tmp = reset(slave, classes, deadline);
			if (tmp == -EAGAIN) {
				// Handed on through rc, so that the slave alone can cause the follow-up soft
				// reset.
				rc = -EAGAIN;
			} else if (tmp) {
				failed_link = slave;
				rc = tmp;
				goto fail;
			}
		}

		if (reset == hardreset && ata_eh_followup_srst_needed(link, rc)) {
			reset = softreset;
			if (!reset) {
				ata_link_err(link, "follow-up softreset required but no softreset available\n");
				failed_link = link;
				rc = -EINVAL;
				goto fail;
			}
			ata_eh_about_to_do(link, nullptr, ATA_EH_RESET);
			// The follow-up shares the deadline of the hard reset. Here -EAGAIN counts as a
			// failure too, as no further method is left in this attempt.
			rc = ata_do_reset(link, reset, classes, deadline);
			if (rc) {
				failed_link = link;
				goto fail;
			}
		}
	} else {
		if (verbose)
			ata_link_info(link, "no reset method available, skipping reset\n");
		if (!(lflags & ATA_LFLAG_ASSUME_CLASS))
			lflags |= ATA_LFLAG_ASSUME_ATA;
	}

	ata_for_each_dev(dev, link, ALL) {
		dev->pio_mode = XFER_PIO_0;
		dev->flags &= ~ATA_DFLAG_SLEEPING;
		if (ata_phys_link_offline(ata_dev_phys_link(dev)))
			continue;
		if (lflags & ATA_LFLAG_ASSUME_ATA)
			classes[dev->devno] = ATA_DEV_ATA;
		else if (lflags & ATA_LFLAG_ASSUME_SEMB)
			classes[dev->devno] = ATA_DEV_SEMB_UNSUP;
	}

	// Bits 4 to 7 of SStatus hold the negotiated speed: 0x123 gives 2, the second generation. If
	// the read fails, the old value stays.
	if (sata_scr_read(link, SCR_STATUS, &sstatus) == 0)
		link->sata_spd = (sstatus >> 4) & 0xf;
	if (slave && sata_scr_read(slave, SCR_STATUS, &sstatus) == 0)
		slave->sata_spd = (sstatus >> 4) & 0xf;

	if (ata_is_host_link(link))
		ata_eh_thaw_port(ap);
	if (postreset) {
		postreset(link, classes);
		if (slave)
			postreset(slave, classes);
	}

	/* what the reset itself raised is no news */
	{
		guard<irqsave> g;
		memset(&link->eh_info, 0, sizeof(link->eh_info));
		if (slave)
			memset(&slave->eh_info, 0, sizeof(slave->eh_info));
		ap->pflags &= ~ATA_PFLAG_EH_PENDING;
	}
	// The port may be frozen again since the first thaw, and the record of the cause has just been
	// wiped.
	if (ap->pflags & ATA_PFLAG_FROZEN)
		ata_eh_thaw_port(ap);

	// Wiping eh_info also dropped any hotplug event raised during the reset, so the classes are
	// compared with the link state as it is now. No entry leaves this loop as ATA_DEV_UNKNOWN.
	nr_unknown = 0;
	ata_for_each_dev(dev, link, ALL) {
		ata_link *plink = ata_dev_phys_link(dev);
		if (ata_phys_link_online(plink)) {
			if (classes[dev->devno] == ATA_DEV_UNKNOWN) {
				ata_dev_dbg(dev, "link online but device misclassified\n");
				classes[dev->devno] = ATA_DEV_NONE;
				nr_unknown++;
			}
		} else if (ata_phys_link_offline(plink)) {
			if (ata_class_enabled(classes[dev->devno]))
				ata_dev_dbg(dev, "link offline, clearing class %d to NONE\n", classes[dev->devno]);
			classes[dev->devno] = ATA_DEV_NONE;
		} else if (classes[dev->devno] == ATA_DEV_UNKNOWN) {
			ata_dev_dbg(dev, "link status unknown, clearing UNKNOWN to NONE\n");
			classes[dev->devno] = ATA_DEV_NONE;
		}
	}

	if (classify && nr_unknown) {
		if (tries < max_tries) {
			ata_link_warn(link, "link online but %d devices misclassified, retrying\n", nr_unknown);
			failed_link = link;
			rc = -EAGAIN;
			goto fail;
		}
		ata_link_warn(link, "link online but %d devices misclassified, device detection might fail\n",
			      nr_unknown);
	}

	ata_eh_done(link, nullptr, ATA_EH_RESET);
	if (slave)
		ata_eh_done(slave, nullptr, ATA_EH_RESET);
	// The cool-down of the next reset counts from the end of this one.
	ehc->last_reset = jiffies;
	ehc->i.action |= ATA_EH_REVALIDATE;
	// No longer matches the target policy, so ata_eh_recover applies link power management anew.
	link->lpm_policy = ATA_LPM_UNKNOWN;
	rc = 0;
out:
	ehc->i.flags &= ~ATA_EHI_HOTPLUGGED;
	if (slave)
		sehc->i.flags &= ~ATA_EHI_HOTPLUGGED;
	{
		guard<irqsave> g;
		ap->pflags &= ~ATA_PFLAG_RESETTING;
	}
	return rc;

fail:
	/* a fan-out port without its registers: the port multiplier itself needs the reset */
	if (!ata_is_host_link(link) && sata_scr_read(link, SCR_STATUS, &sstatus))
		rc = -ERESTART;

	// Checked before the wait, so the last failure returns without sleeping.
	if (tries >= max_tries) {
		/* thawed, the next PHY event can try again */
		if (ata_is_host_link(link))
			ata_eh_thaw_port(ap);
		goto out;
	}

	// An attempt that fails early still waits out its time: failing 2 s into a 10 s deadline
	// sleeps the other 8. The message rounds up, 4200 ms being shown as 5 secs.
	if (time_before(jiffies, deadline)) {
		unsigned long delta = deadline - jiffies;
		ata_link_warn(failed_link, "reset failed (errno=%d), retrying in %u secs\n", rc,
			      unsigned((jiffies_to_msecs(delta) + 999) / 1000));
		/* the host's other ports may recover meanwhile */
		ata_eh_release(ap);
		sleep_until(deadline);
		ata_eh_acquire(ap);
	}

	if (rc == -ERESTART) {
		if (ata_is_host_link(link))
			ata_eh_thaw_port(ap);
		goto out;
	}

	// With four attempts this holds after the third failure, so the fourth runs slower. -EPIPE
	// lowers the speed earlier, and only on the link that failed.
	if (tries == max_tries - 1) {
		sata_down_spd_limit(link, 0);
		if (slave)
			sata_down_spd_limit(slave, 0);
	} else if (rc == -EPIPE) {
		sata_down_spd_limit(failed_link, 0);
	}

	// A follow-up may have left reset at the soft method; the next attempt starts with the hard
	// one again.
	if (hardreset)
		reset = hardreset;
	goto retry;
}
