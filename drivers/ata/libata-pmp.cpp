/*
 * SATA port multipliers: their registers through the control port, the
 * fan-out links of an attached multiplier, its per-model quirks, and the
 * error handler that recovers the multiplier first and its fan-out links
 * after. Everything but register access and command switching runs in the
 * port's error-handling thread; the link count, the host link's number
 * and link flags change under the host lock.
 */
#include <qarno/bug.h>
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/libata.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "libata-pmp.h"

namespace {

constexpr unsigned long SATA_PMP_RW_TIMEOUT = 3000;     /* ms */
constexpr unsigned long ATA_TMOUT_INTERNAL_QUICK = 5000; /* ms */
constexpr unsigned ATA_ALL_DEVICES = (1u << ATA_MAX_DEVICES) - 1;

/* Read at attach and revalidation, in this order. */
constexpr unsigned gscr_to_read[] = {
	SATA_PMP_GSCR_PROD_ID, SATA_PMP_GSCR_REV, SATA_PMP_GSCR_PORT_INFO, SATA_PMP_GSCR_ERROR,
	SATA_PMP_GSCR_ERROR_EN, SATA_PMP_GSCR_FEAT, SATA_PMP_GSCR_FEAT_EN,
};

/* Link flags by model; a row covers fan-out links first to last, or only the last link in use. */
constexpr u8 LAST_IN_USE = 0xff;
// A row applies when vendor and devid both match exactly and the link number lies in first to
// last, ends included. Flags of several fitting rows add up.
struct pmp_quirk {
	u16 vendor, devid;
	u8 first, last;
	unsigned flags;
};
constexpr unsigned LPM_ATA = ATA_LFLAG_NO_LPM | ATA_LFLAG_ASSUME_ATA;
constexpr unsigned LPM_SRST_ATA = ATA_LFLAG_NO_LPM | ATA_LFLAG_NO_SRST | ATA_LFLAG_ASSUME_ATA;
constexpr unsigned LPM_SRST_SEMB = ATA_LFLAG_NO_LPM | ATA_LFLAG_NO_SRST | ATA_LFLAG_ASSUME_SEMB;
constexpr pmp_quirk pmp_quirks[] = {
	{0x1095, 0x3726, 0, 4, LPM_ATA},
	{0x1095, 0x3726, 5, 5, LPM_SRST_SEMB},
	{0x1095, 0x3726, 6, SATA_PMP_MAX_PORTS - 1, ATA_LFLAG_NO_LPM},
	{0x1095, 0x4723, 0, 1, LPM_ATA},
	{0x1095, 0x4723, 2, 2, LPM_SRST_ATA},
	{0x1095, 0x4723, 3, SATA_PMP_MAX_PORTS - 1, ATA_LFLAG_NO_LPM},
	{0x1095, 0x4726, 0, 5, LPM_SRST_ATA},
	{0x1095, 0x4726, 6, 6, LPM_SRST_SEMB},
	{0x1095, 0x4726, 7, SATA_PMP_MAX_PORTS - 1, ATA_LFLAG_NO_LPM},
	{0x1095, 0x5723, LAST_IN_USE, LAST_IN_USE, ATA_LFLAG_NO_RETRY},
	{0x1095, 0x5733, LAST_IN_USE, LAST_IN_USE, ATA_LFLAG_NO_RETRY},
	{0x1095, 0x5734, LAST_IN_USE, LAST_IN_USE, ATA_LFLAG_NO_RETRY},
	{0x1095, 0x5744, LAST_IN_USE, LAST_IN_USE, ATA_LFLAG_NO_RETRY},
	{0x197b, 0x2352, 0, SATA_PMP_MAX_PORTS - 1, LPM_SRST_ATA},
};

/* A READ or WRITE PORT MULTIPLIER to the control port's device, for the link's port. */
void pmp_tf(ata_link *link, ata_taskfile *tf, u8 cmd, int reg)
{
	// The command goes to the device on the host link whichever link is meant; the device field
	// carries link->pmp. For a fan-out link that picks the port's own registers, for an attached
	// host link, whose pmp is SATA_PMP_CTRL_PORT, the multiplier's global ones.
	ata_device *pmp_dev = link->ap->link.device;
	ata_tf_init(pmp_dev, tf);
	tf->command = cmd;
	tf->protocol = ATA_PROT_NODATA;
	tf->flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE | ATA_TFLAG_LBA48;
	tf->feature = u8(reg);
	tf->device = u8(link->pmp);
}

} // namespace

// The value comes back low byte first in nsect, lbal, lbam and lbah: 0x95, 0x10, 0x26, 0x37 make
// 0x37261095. Returns an error mask, 0 for success, and leaves *r_val alone on failure.
unsigned sata_pmp_read(ata_link *link, int reg, u32 *r_val)
{
	ata_taskfile tf;
	pmp_tf(link, &tf, ATA_CMD_PMP_READ, reg);
	unsigned err_mask = ata_exec_internal(link->ap->link.device, &tf, nullptr, DMA_NONE, nullptr, 0,
					      SATA_PMP_RW_TIMEOUT);
	if (err_mask)
		return err_mask;
	*r_val = u32(tf.nsect) | u32(tf.lbal) << 8 | u32(tf.lbam) << 16 | u32(tf.lbah) << 24;
	return 0;
}

unsigned sata_pmp_write(ata_link *link, int reg, u32 val)
{
	ata_taskfile tf;
	pmp_tf(link, &tf, ATA_CMD_PMP_WRITE, reg);
	tf.nsect = u8(val);
	tf.lbal = u8(val >> 8);
	tf.lbam = u8(val >> 16);
	tf.lbah = u8(val >> 24);
	return ata_exec_internal(link->ap->link.device, &tf, nullptr, DMA_NONE, nullptr, 0, SATA_PMP_RW_TIMEOUT);
}

/* A fan-out link's SStatus, SError and SControl, through the multiplier. */
int sata_pmp_scr_read(ata_link *link, int reg, u32 *r_val)
{
	// Numbers outside 0 to SCR_CONTROL are refused before a command is sent; a failed command is
	// reported as -EIO, whatever its error mask.
	if (reg < 0 || reg > SCR_CONTROL)
		return -EINVAL;
	return sata_pmp_read(link, reg, r_val) ? -EIO : 0;
}

int sata_pmp_scr_write(ata_link *link, int reg, u32 val)
{
	if (reg < 0 || reg > SCR_CONTROL)
		return -EINVAL;
	return sata_pmp_write(link, reg, val) ? -EIO : 0;
}

int sata_pmp_set_lpm(ata_link *link, unsigned policy, unsigned)
{
	return sata_link_scr_lpm(link, policy, true);
}

// Lets one link at a time have commands in flight. When link 0 is busy and link 1 wants in, link 1
// enters itself in excl_link and waits; link 0's new commands are then put off too, the port
// drains, and link 1's retry finds no active link and passes. Without the claim a steadily busy
// link could keep the others out.
int sata_pmp_qc_defer_cmd_switch(ata_queued_cmd *qc)
{
	ata_link *link = qc->dev->link;
	ata_port *ap = link->ap;

	if (ap->excl_link && ap->excl_link != link)
		return ATA_DEFER_PORT;
	if (ap->nr_active_links == 0 || ata_link_active(link)) {
		qc->flags |= ATA_QCFLAG_CLEAR_EXCL;
		return ata_std_qc_defer(qc);
	}
	ap->excl_link = link;
	return ATA_DEFER_PORT;
}
EXPORT_SYMBOL(sata_pmp_qc_defer_cmd_switch);

// gscr is indexed by register number, so it needs room up to the highest one read, not just for
// the count. A failure part-way leaves earlier entries overwritten; revalidation therefore reads
// into a separate buffer and keeps dev->gscr intact.
int sata_pmp_read_gscr(ata_device *dev, u32 *gscr)
{
	for (unsigned reg : gscr_to_read) {
		unsigned err_mask = sata_pmp_read(dev->link, int(reg), &gscr[reg]);
		if (err_mask) {
			ata_dev_err(dev, "failed to read PMP GSCR[%d] (Emask=0x%x)\n", reg, err_mask);
			return -EIO;
		}
	}
	return 0;
}

static const char *sata_pmp_spec_rev_str(const u32 *gscr)
{
	u32 rev = gscr[SATA_PMP_GSCR_REV];
	// Newest revision first, as several bits can be set: 0x6 gives 1.1, not 1.0.
	if (rev & (1u << 3))
		return "1.2";
	if (rev & (1u << 2))
		return "1.1";
	if (rev & (1u << 1))
		return "1.0";
	return "<unknown>";
}

int sata_pmp_configure(ata_device *dev, int print_info)
{
	ata_port *ap = dev->link->ap;
	u32 *gscr = dev->gscr;
	unsigned vendor = sata_pmp_gscr_vendor(gscr), devid = sata_pmp_gscr_devid(gscr);
	unsigned nr_ports = sata_pmp_gscr_ports(gscr);
	unsigned err_mask = 0;
	const char *reason;
	int rc;

	if (nr_ports == 0) {
		rc = -EINVAL;
		reason = "invalid nr_ports";
		goto fail;
	}
	// Notification needs both ends, the port's flag and the multiplier's feature bit. This only
	// records that; sata_pmp_eh_recover switches the feature on when the links are recovered.
	if ((ap->flags & ATA_FLAG_AN) && (gscr[SATA_PMP_GSCR_FEAT] & SATA_PMP_FEAT_NOTIFY))
		dev->flags |= ATA_DFLAG_AN;

	/* report PHY ready changes of the fan-out ports */
	err_mask = sata_pmp_write(dev->link, SATA_PMP_GSCR_ERROR_EN, SERR_PHYRDY_CHG);
	if (err_mask) {
		rc = -EIO;
		reason = "failed to write GSCR_ERROR_EN";
		goto fail;
	}

	/* this model occasionally loses an early R_OK when several ports are busy */
	if (vendor == 0x1095 && devid == 0x3726) {
		u32 reg;
		err_mask = sata_pmp_read(dev->link, SATA_PMP_GSCR_SII_PRIV, &reg);
		if (err_mask) {
			rc = -EIO;
			reason = "failed to read Sil3726 Private Register";
			goto fail;
		}
		reg &= ~1u;
		err_mask = sata_pmp_write(dev->link, SATA_PMP_GSCR_SII_PRIV, reg);
		if (err_mask) {
			rc = -EIO;
			reason = "failed to write Sil3726 Private Register";
			goto fail;
		}
	}

	if (print_info) {
		ata_dev_info(dev, "Port Multiplier %s, 0x%04x:0x%04x r%d, %d ports, feat 0x%x/0x%x\n",
			     sata_pmp_spec_rev_str(gscr), vendor, devid, sata_pmp_gscr_rev(gscr), nr_ports,
			     gscr[SATA_PMP_GSCR_FEAT_EN], gscr[SATA_PMP_GSCR_FEAT]);
		if (!(dev->flags & ATA_DFLAG_AN))
			ata_dev_info(dev, "Asynchronous notification not supported, "
					  "hotplug won't work on fan-out ports. Use warm-plug instead.\n");
	}
	return 0;

fail:
	ata_dev_err(dev, "failed to configure Port Multiplier (%s, Emask=0x%x)\n", reason, err_mask);
	return rc;
}

// The link array is allocated once and stays with the port after a detach, so a multiplier
// attached later reuses it.
static int sata_pmp_init_links(ata_port *ap, unsigned nr_ports)
{
	ata_link *pmp_link = ap->pmp_link;

	if (!pmp_link) {
		// GFP_NOIO because this runs in error handling: waiting for disk I/O to free memory could
		// mean waiting for this very port.
		pmp_link = static_cast<ata_link *>(kmalloc(sizeof(pmp_link[0]) * SATA_PMP_MAX_PORTS, GFP_NOIO | __GFP_ZERO));
		if (!pmp_link)
			return -ENOMEM;
		for (unsigned i = 0; i < SATA_PMP_MAX_PORTS; i++)
			ata_link_init(ap, &pmp_link[i], int(i));
		ap->pmp_link = pmp_link;
		for (unsigned i = 0; i < SATA_PMP_MAX_PORTS; i++) {
			int err = ata_tlink_add(&pmp_link[i]);
			if (err) {
				// If adding link 3 fails, links 2, 1 and 0 are taken out again; link 3 itself was
				// not added.
				while (i-- > 0)
					ata_tlink_delete(&pmp_link[i]);
				kfree(pmp_link);
				ap->pmp_link = nullptr;
				return err;
			}
		}
	}

	for (unsigned i = 0; i < nr_ports; i++) {
		ata_link *link = &pmp_link[i];
		// A reused link may still carry flags from an earlier multiplier, ATA_LFLAG_DISABLED among
		// them. sata_pmp_quirks runs after this and sets the ones for the present model.
		link->flags = 0;
		link->eh_context.i.probe_mask |= ATA_ALL_DEVICES;
		link->eh_context.i.action |= ATA_EH_RESET;
	}
	return 0;
}

static void sata_pmp_quirks(ata_port *ap)
{
	const u32 *gscr = ap->link.device->gscr;
	unsigned vendor = sata_pmp_gscr_vendor(gscr), devid = sata_pmp_gscr_devid(gscr);
	ata_link *link;

	ata_for_each_link(link, ap, EDGE) {
		for (const pmp_quirk &q : pmp_quirks) {
			if (q.vendor != vendor || q.devid != devid)
				continue;
			// A LAST_IN_USE row moves with the port count: with nr_pmp_links at 2 it means link 1.
			bool hit = q.first == LAST_IN_USE ? link->pmp == ap->nr_pmp_links - 1
							   : link->pmp >= q.first && link->pmp <= q.last;
			if (hit)
				link->flags |= q.flags;
		}
	}
}

int sata_pmp_attach(ata_device *dev)
{
	ata_link *link = dev->link;
	ata_port *ap = link->ap;
	ata_link *tlink;
	int rc;

	if (!sata_pmp_supported(ap)) {
		ata_dev_err(dev, "host does not support Port Multiplier\n");
		return -EINVAL;
	}
	if (!ata_is_host_link(link)) {
		ata_dev_err(dev, "Port Multipliers cannot be nested\n");
		return -EINVAL;
	}
	if (dev->devno) {
		ata_dev_err(dev, "Port Multiplier must be the first device\n");
		return -EINVAL;
	}

	WARN_ON(link->pmp != 0);
	// Set before the first register access, since pmp_tf addresses registers by link->pmp; the
	// failure path puts it back to 0.
	link->pmp = SATA_PMP_CTRL_PORT;

	rc = sata_pmp_read_gscr(dev, dev->gscr);
	if (rc)
		goto fail;
	rc = sata_pmp_configure(dev, 1);
	if (rc)
		goto fail;
	rc = sata_pmp_init_links(ap, sata_pmp_gscr_ports(dev->gscr));
	if (rc) {
		ata_dev_info(dev, "failed to initialize PMP links\n");
		goto fail;
	}

	{
		// From here the port counts as having a multiplier and the EDGE walks go over its fan-out
		// links, so these must be initialised already. The quirks also read nr_pmp_links and so
		// come after.
		guard<irqsave> g;
		WARN_ON(ap->nr_pmp_links);
		ap->nr_pmp_links = int(sata_pmp_gscr_ports(dev->gscr));
	}

	sata_pmp_quirks(ap);
	if (ap->ops->pmp_attach)
		ap->ops->pmp_attach(ap);
	ata_for_each_link(tlink, ap, EDGE)
		sata_link_init_spd(tlink);
	return 0;

fail:
	link->pmp = 0;
	return rc;
}

// The fan-out devices are detached while nr_pmp_links still counts their links. Clearing it makes
// sata_pmp_eh_recover treat the port as one without a multiplier again.
void sata_pmp_detach(ata_device *dev)
{
	ata_link *link = dev->link;
	ata_port *ap = link->ap;
	ata_link *tlink;

	ata_dev_info(dev, "Port Multiplier detaching\n");
	WARN_ON(!ata_is_host_link(link) || dev->devno || link->pmp != int(SATA_PMP_CTRL_PORT));

	if (ap->ops->pmp_detach)
		ap->ops->pmp_detach(ap);
	ata_for_each_link(tlink, ap, EDGE)
		ata_eh_detach_dev(tlink->device);

	guard<irqsave> g;
	ap->nr_pmp_links = 0;
	link->pmp = 0;
}

/* Is the multiplier whose registers were just read the one attached? */
static bool sata_pmp_same_pmp(ata_device *dev, const u32 *new_gscr)
{
	// Vendor, device ID and port count decide; a different revision still counts as the same
	// multiplier.
	const u32 *old_gscr = dev->gscr;
	unsigned old_vendor = sata_pmp_gscr_vendor(old_gscr), new_vendor = sata_pmp_gscr_vendor(new_gscr);
	unsigned old_devid = sata_pmp_gscr_devid(old_gscr), new_devid = sata_pmp_gscr_devid(new_gscr);
	unsigned old_nr_ports = sata_pmp_gscr_ports(old_gscr), new_nr_ports = sata_pmp_gscr_ports(new_gscr);

	if (old_vendor != new_vendor) {
		ata_dev_info(dev, "Port Multiplier vendor mismatch '0x%x' != '0x%x'\n", old_vendor, new_vendor);
		return false;
	}
	if (old_devid != new_devid) {
		ata_dev_info(dev, "Port Multiplier device ID mismatch '0x%x' != '0x%x'\n", old_devid, new_devid);
		return false;
	}
	if (old_nr_ports != new_nr_ports) {
		ata_dev_info(dev, "Port Multiplier nr_ports mismatch '0x%x' != '0x%x'\n", old_nr_ports,
			     new_nr_ports);
		return false;
	}
	return true;
}

// The error code matters to sata_pmp_eh_recover_pmp: -ENODEV says the multiplier is gone or
// another one and leads to a detach if it persists, while -EIO just uses up a try.
static int sata_pmp_revalidate(ata_device *dev, unsigned new_class)
{
	ata_link *link = dev->link;
	/* the port's sector buffer holds the 128 words while they are compared */
	u32 *gscr = reinterpret_cast<u32 *>(link->ap->sector_buf);
	static_assert(sizeof(link->ap->sector_buf) == SATA_PMP_GSCR_DWORDS * sizeof(u32));
	int rc;

	ata_eh_about_to_do(link, nullptr, ATA_EH_REVALIDATE);

	// An unknown class passes, as classes[0] holds it when no reset has classified the device.
	// Another enabled class means that something else is plugged in.
	if (!ata_dev_enabled(dev) || (ata_class_enabled(new_class) && new_class != ATA_DEV_PMP)) {
		rc = -ENODEV;
		goto fail;
	}
	rc = sata_pmp_read_gscr(dev, gscr);
	if (rc)
		goto fail;
	if (!sata_pmp_same_pmp(dev, gscr)) {
		rc = -ENODEV;
		goto fail;
	}
	// Replaced only once the identity is confirmed, and before sata_pmp_configure, which works
	// from dev->gscr.
	memcpy(dev->gscr, gscr, sizeof(gscr[0]) * SATA_PMP_GSCR_DWORDS);
	rc = sata_pmp_configure(dev, 0);
	if (rc)
		goto fail;

	ata_eh_done(link, nullptr, ATA_EH_REVALIDATE);
	return 0;

fail:
	ata_dev_err(dev, "PMP revalidation failed (errno=%d)\n", rc);
	return rc;
}

static int sata_pmp_revalidate_quick(ata_device *dev)
{
	u32 prod_id;
	unsigned err_mask = sata_pmp_read(dev->link, SATA_PMP_GSCR_PROD_ID, &prod_id);
	if (err_mask) {
		ata_dev_err(dev, "failed to read PMP product ID (Emask=0x%x)\n", err_mask);
		return -EIO;
	}
	if (prod_id != dev->gscr[SATA_PMP_GSCR_PROD_ID]) {
		ata_dev_err(dev, "PMP product ID mismatch\n");
		/* a changed multiplier is found by the full revalidation */
		return -EIO;
	}
	return 0;
}

// Resets the multiplier if asked, checks that it is still the same one, and repeats with another
// reset until the tries run out. On failure the fan-out side is detached first, then the device
// itself is detached or merely disabled, depending on detach.
static int sata_pmp_eh_recover_pmp(ata_port *ap, ata_prereset_fn_t prereset, ata_reset_fn_t softreset,
				   ata_reset_fn_t hardreset, ata_postreset_fn_t postreset)
{
	ata_link *link = &ap->link;
	ata_eh_context *ehc = &link->eh_context;
	ata_device *dev = link->device;
	int tries = ATA_EH_PMP_TRIES;
	bool detach = false, reval_failed = false;
	int rc = 0;

	if (dev->flags & ATA_DFLAG_DETACH) {
		detach = true;
		rc = -ENODEV;
		goto fail;
	}

retry:
	ehc->classes[0] = ATA_DEV_UNKNOWN;
	if (ehc->i.action & ATA_EH_RESET) {
		rc = ata_eh_reset(link, 0, prereset, softreset, hardreset, postreset);
		if (rc) {
			ata_link_err(link, "failed to reset PMP, giving up\n");
			goto fail;
		}
		/* the fan-out links' SErrors cannot be trusted after the multiplier's reset */
		ata_link *tlink;
		ata_for_each_link(tlink, ap, EDGE) {
			tlink->eh_context.i.probe_mask |= ATA_ALL_DEVICES;
			tlink->eh_context.i.action |= ATA_EH_RESET;
		}
	}

	if (ehc->i.action & ATA_EH_REVALIDATE)
		rc = sata_pmp_revalidate(dev, ehc->classes[0]);
	else
		rc = sata_pmp_revalidate_quick(dev);

	if (rc) {
		tries--;
		if (rc == -ENODEV) {
			ehc->i.probe_mask |= ATA_ALL_DEVICES;
			detach = true;
			// A missing or changed multiplier gets at most two more passes. detach stays set from
			// here on, even if the last failure is of another kind.
			tries = min(tries, 2);
		}
		if (tries) {
			// The first failure only brings another reset; from the second on the link's speed
			// limit is lowered as well.
			if (reval_failed)
				sata_down_spd_limit(link, 0);
			else
				reval_failed = true;
			ehc->i.action |= ATA_EH_RESET;
			goto retry;
		}
		ata_dev_err(dev, "failed to recover PMP after %d tries, giving up\n", ATA_EH_PMP_TRIES);
		goto fail;
	}

	ehc->i.flags = 0;
	return 0;

fail:
	sata_pmp_detach(dev);
	if (detach)
		ata_eh_detach_dev(dev);
	else
		ata_dev_disable(dev);
	return rc;
}

/* Disabled links get a hard reset (SError.N works only after one on some models), then SError.N cleared. */
static int sata_pmp_eh_handle_disabled_links(ata_port *ap)
{
	ata_link *link;

	ata_for_each_link(link, ap, EDGE) {
		if (!(link->flags & ATA_LFLAG_DISABLED))
			continue;
		// The result is ignored, as the link has already been given up. A SError.N left set would
		// show in GSCR_ERROR and look like a new change.
		sata_link_hardreset(link, sata_deb_timing_normal, jiffies + msecs_to_jiffies(ATA_TMOUT_INTERNAL_QUICK),
				    nullptr, nullptr);
		int rc = sata_scr_write(link, SCR_ERROR, SERR_PHYRDY_CHG);
		if (rc) {
			ata_link_err(link, "failed to clear SError.N (errno=%d)\n", rc);
			return rc;
		}
	}
	return 0;
}

// Returns 1 while the link has tries left. A count of 3 gives 1, 1, then 0 with the link disabled;
// a count already at 0 is not lowered again.
int sata_pmp_handle_link_fail(ata_link *link, int *link_tries)
{
	if (link_tries[link->pmp] && --link_tries[link->pmp])
		return 1;

	if (!(link->flags & ATA_LFLAG_DISABLED)) {
		ata_link_warn(link, "failed to recover link after %d tries, disabling\n", ATA_EH_PMP_LINK_TRIES);
		guard<irqsave> g;
		link->flags |= ATA_LFLAG_DISABLED;
	}
	ata_dev_disable(link->device);
	link->eh_context.i.action = 0;
	return 0;
}

// Recovers from the host side outwards: the port itself if no multiplier is attached, then the
// multiplier, then the fan-out links, then a check for changes that came meanwhile. Failures
// beyond the first stage go back to retry on two budgets, link_tries for each fan-out link and
// pmp_tries for the multiplier. After a detach the next pass starts at the first stage again.
static int sata_pmp_eh_recover(ata_port *ap)
{
	ata_port_operations *ops = ap->ops;
	ata_link *pmp_link = &ap->link;
	ata_device *pmp_dev = pmp_link->device;
	ata_eh_context *pmp_ehc = &pmp_link->eh_context;
	u32 *gscr = pmp_dev->gscr;
	int pmp_tries = ATA_EH_PMP_TRIES;
	int link_tries[SATA_PMP_MAX_PORTS];
	ata_link *link;
	ata_device *dev;
	unsigned err_mask;
	u32 gscr_error, sntf;
	int cnt, rc;

	ata_for_each_link(link, ap, EDGE)
		link_tries[link->pmp] = ATA_EH_PMP_LINK_TRIES;

retry:
	if (!sata_pmp_attached(ap)) {
		rc = ata_eh_recover(ap, ops->prereset, ops->softreset, ops->hardreset, ops->postreset, nullptr);
		if (rc) {
			ata_for_each_dev(dev, &ap->link, ALL)
				ata_dev_disable(dev);
			return rc;
		}
		if (pmp_dev->class_ != ATA_DEV_PMP)
			return 0;
		/* a multiplier was just attached */
		ata_for_each_link(link, ap, EDGE)
			link_tries[link->pmp] = ATA_EH_PMP_LINK_TRIES;
	}

	rc = sata_pmp_eh_recover_pmp(ap, ops->prereset, ops->softreset, ops->hardreset, ops->postreset);
	if (rc)
		goto pmp_fail;

	/* PHY event notification disturbs resets and the rest of recovery */
	if (gscr[SATA_PMP_GSCR_FEAT_EN] & SATA_PMP_FEAT_NOTIFY) {
		gscr[SATA_PMP_GSCR_FEAT_EN] &= ~SATA_PMP_FEAT_NOTIFY;
		err_mask = sata_pmp_write(pmp_link, SATA_PMP_GSCR_FEAT_EN, gscr[SATA_PMP_GSCR_FEAT_EN]);
		if (err_mask) {
			ata_link_warn(pmp_link, "failed to disable NOTIFY (err_mask=0x%x)\n", err_mask);
			goto pmp_fail;
		}
	}

	rc = sata_pmp_eh_handle_disabled_links(ap);
	if (rc)
		goto pmp_fail;

	// On failure link names the fan-out link that could not be recovered, and link_fail charges
	// the try to it.
	rc = ata_eh_recover(ap, ops->pmp_prereset, ops->pmp_softreset, ops->pmp_hardreset, ops->pmp_postreset,
			    &link);
	if (rc)
		goto link_fail;

	rc = sata_scr_read(&ap->link, SCR_NOTIFICATION, &sntf);
	// Writing back the bits just read clears them. A failed read is tolerated and only skips the
	// clearing.
	if (rc == 0)
		sata_scr_write(&ap->link, SCR_NOTIFICATION, sntf);

	/* with power management on a fan-out link hot plug cannot work: notification stays off */
	ata_for_each_link(link, ap, EDGE)
		if (link->lpm_policy > ATA_LPM_MAX_POWER)
			return 0;

	if (pmp_dev->flags & ATA_DFLAG_AN) {
		// Switched on before GSCR_ERROR is read: a change before the read shows up there, and a
		// later one can raise a notification.
		gscr[SATA_PMP_GSCR_FEAT_EN] |= SATA_PMP_FEAT_NOTIFY;
		err_mask = sata_pmp_write(pmp_link, SATA_PMP_GSCR_FEAT_EN, gscr[SATA_PMP_GSCR_FEAT_EN]);
		if (err_mask) {
			ata_dev_err(pmp_dev, "failed to write PMP_FEAT_EN (Emask=0x%x)\n", err_mask);
			rc = -EIO;
			goto pmp_fail;
		}
	}

	err_mask = sata_pmp_read(pmp_link, SATA_PMP_GSCR_ERROR, &gscr_error);
	if (err_mask) {
		ata_dev_err(pmp_dev, "failed to read PMP_GSCR_ERROR (Emask=0x%x)\n", err_mask);
		rc = -EIO;
		goto pmp_fail;
	}

	cnt = 0;
	ata_for_each_link(link, ap, EDGE) {
		if (!(gscr_error & (1u << link->pmp)))
			continue;
		// A link that changed while others were being reset is treated as newly plugged in, at the
		// cost of a try, so one that keeps changing ends up disabled instead of repeating recovery
		// for ever.
		if (sata_pmp_handle_link_fail(link, link_tries)) {
			ata_eh_info *ehi = &link->eh_context.i;
			ehi->probe_mask |= ATA_ALL_DEVICES;
			ehi->flags |= ATA_EHI_HOTPLUGGED;
			ehi->action |= ATA_EH_RESET | ATA_EH_ENABLE_LINK;
			ehi->err_mask |= AC_ERR_ATA_BUS;
			cnt++;
		} else {
			ata_link_warn(link, "PHY status changed but maxed out on retries, giving up\n");
			ata_link_warn(link, "Manually issue scan to resume this link\n");
		}
	}
	if (cnt) {
		ata_port_info(ap, "PMP SError.N set for some ports, repeating recovery\n");
		goto retry;
	}
	return 0;

link_fail:
	// A link out of tries has been disabled by this call; control then falls into pmp_fail, where
	// a further pass costs a multiplier try as well.
	if (sata_pmp_handle_link_fail(link, link_tries)) {
		pmp_ehc->i.action |= ATA_EH_RESET;
		goto retry;
	}
pmp_fail:
	/* every detach of the multiplier ends here; unloading, nothing more is wanted */
	if (ap->pflags & ATA_PFLAG_UNLOADING)
		return rc;
	// The multiplier was detached on the way, so the next pass probes the port directly and
	// pmp_tries is not lowered.
	if (!sata_pmp_attached(ap))
		goto retry;
	if (--pmp_tries) {
		pmp_ehc->i.action |= ATA_EH_RESET;
		goto retry;
	}
	ata_port_err(ap, "failed to recover PMP after %d tries, giving up\n", ATA_EH_PMP_TRIES);
	sata_pmp_detach(pmp_dev);
	ata_dev_disable(pmp_dev);
	return rc;
}

void sata_pmp_error_handler(ata_port *ap)
{
	// Analysis and report come first, as they need the errors as recorded, before recovery changes
	// that state. ata_eh_finish runs whatever recovery returned.
	ata_eh_autopsy(ap);
	ata_eh_report(ap);
	sata_pmp_eh_recover(ap);
	ata_eh_finish(ap);
}
EXPORT_SYMBOL(sata_pmp_error_handler);
