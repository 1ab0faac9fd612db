/*
 * SATA link control through SStatus, SError and SControl: the speed
 * limits and their lowering, debounce, resume, COMRESET, the standard
 * pre- and post-reset steps, power management, online tests, and the
 * timed waits of reset code. Process context; the sleeps give up the
 * host's error-handling ownership so that its other ports progress.
 */
#include <qarno/bug.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/io.h>
#include <qarno/jiffies.h>
#include <qarno/libata.h>
#include <qarno/sched.h>

const unsigned long sata_deb_timing_normal[3] = {5, 100, 2000};
EXPORT_SYMBOL(sata_deb_timing_normal);
const unsigned long sata_deb_timing_hotplug[3] = {25, 500, 2000};
EXPORT_SYMBOL(sata_deb_timing_hotplug);
const unsigned long sata_deb_timing_long[3] = {100, 2000, 5000};
EXPORT_SYMBOL(sata_deb_timing_long);

static const unsigned long *sata_ehc_deb_timing(const ata_eh_context *ehc)
{
	return (ehc->i.flags & ATA_EHI_HOTPLUGGED) ? sata_deb_timing_hotplug : sata_deb_timing_normal;
}

int sata_scr_valid(ata_link *link)
{
	ata_port *ap = link->ap;
	return (ap->flags & ATA_FLAG_SATA) && ap->ops->scr_read;
}
EXPORT_SYMBOL(sata_scr_valid);

int sata_pmp_scr_read(ata_link *link, int reg, u32 *val);
int sata_pmp_scr_write(ata_link *link, int reg, u32 val);

int sata_scr_read(ata_link *link, int reg, u32 *val)
{
	if (ata_is_host_link(link)) {
		if (sata_scr_valid(link))
			return link->ap->ops->scr_read(link, reg, val);
		return -EOPNOTSUPP;
	}
	return sata_pmp_scr_read(link, reg, val);
}
EXPORT_SYMBOL(sata_scr_read);

int sata_scr_write(ata_link *link, int reg, u32 val)
{
	if (ata_is_host_link(link)) {
		if (sata_scr_valid(link))
			return link->ap->ops->scr_write(link, reg, val);
		return -EOPNOTSUPP;
	}
	return sata_pmp_scr_write(link, reg, val);
}
EXPORT_SYMBOL(sata_scr_write);

int sata_scr_write_flush(ata_link *link, int reg, u32 val)
{
	if (ata_is_host_link(link)) {
		if (!sata_scr_valid(link))
			return -EOPNOTSUPP;
		int rc = link->ap->ops->scr_write(link, reg, val);
		if (rc == 0)
			rc = link->ap->ops->scr_read(link, reg, &val);
		return rc;
	}
	return sata_pmp_scr_write(link, reg, val);
}
EXPORT_SYMBOL(sata_scr_write_flush);

const char *sata_spd_string(unsigned spd)
{
	static const char *const spd_str[] = {"1.5 Gbps", "3.0 Gbps", "6.0 Gbps"};
	if (spd == 0 || spd - 1 >= sizeof(spd_str) / sizeof(spd_str[0]))
		return "<unknown>";
	return spd_str[spd - 1];
}
EXPORT_SYMBOL(sata_spd_string);

static int fls_u(unsigned x) { return x ? 32 - __builtin_clz(x) : 0; }

/* Writes into *scontrol the limit's SPD field; true when that changed it. */
static bool __sata_set_spd_needed(ata_link *link, u32 *scontrol)
{
	ata_link *host_link = &link->ap->link;
	u32 limit = link->sata_spd_limit;

	/* A downstream link faster than the upstream one gains nothing. */
	if (!ata_is_host_link(link) && host_link->sata_spd)
		limit &= (1u << host_link->sata_spd) - 1;

	u32 target = limit == ~0u ? 0 : fls_u(limit);
	u32 spd = (*scontrol >> 4) & 0xf;
	*scontrol = (*scontrol & ~0xf0u) | ((target & 0xf) << 4);
	return spd != target;
}

static bool sata_set_spd_needed(ata_link *link)
{
	u32 scontrol;
	if (sata_scr_read(link, SCR_CONTROL, &scontrol))
		return true;
	return __sata_set_spd_needed(link, &scontrol);
}

int sata_set_spd(ata_link *link)
{
	u32 scontrol;
	int rc = sata_scr_read(link, SCR_CONTROL, &scontrol);
	if (rc)
		return rc;
	if (!__sata_set_spd_needed(link, &scontrol))
		return 0;
	rc = sata_scr_write(link, SCR_CONTROL, scontrol);
	if (rc)
		return rc;
	return 1;
}
EXPORT_SYMBOL(sata_set_spd);

int sata_down_spd_limit(ata_link *link, u32 spd_limit)
{
	u32 sstatus, spd, mask;
	int rc, bit;

	if (!sata_scr_valid(link))
		return -EOPNOTSUPP;

	rc = sata_scr_read(link, SCR_STATUS, &sstatus);
	if (rc == 0 && ata_sstatus_online(sstatus))
		spd = (sstatus >> 4) & 0xf;
	else
		spd = link->sata_spd;

	mask = link->sata_spd_limit;
	if (mask <= 1)
		return -EINVAL;

	bit = fls_u(mask) - 1;
	mask &= ~(1u << bit);

	if (spd > 1)
		mask &= (1u << (spd - 1)) - 1;
	else
		mask &= 1;
	if (!mask)
		return -EINVAL;

	if (spd_limit) {
		if (mask & ((1u << spd_limit) - 1))
			mask &= (1u << spd_limit) - 1;
		else
			mask = 1u << (__builtin_ctz(mask));
	}

	link->sata_spd_limit = mask;
	ata_link_warn(link, "limiting SATA link speed to %s\n", sata_spd_string(fls_u(mask)));
	return 0;
}
EXPORT_SYMBOL(sata_down_spd_limit);

int sata_link_init_spd(ata_link *link)
{
	u32 scontrol;
	u8 spd;
	/* A failed read leaves the link as it was, whatever the driver put in the answer. */
	int rc = sata_scr_read(link, SCR_CONTROL, &scontrol);
	if (rc)
		return rc;

	link->saved_scontrol = scontrol;
	spd = (scontrol >> 4) & 0xf;
	if (spd)
		link->hw_sata_spd_limit &= (1u << spd) - 1;

	ata_force_link_limits(link);
	link->sata_spd_limit = link->hw_sata_spd_limit;
	return 0;
}

void ata_msleep(ata_port *ap, unsigned msecs)
{
	bool owns_eh = ap && ap->host->eh_owner == current;

	if (owns_eh)
		ata_eh_release(ap);
	msleep(msecs);
	if (owns_eh)
		ata_eh_acquire(ap);
}
EXPORT_SYMBOL(ata_msleep);

u32 ata_wait_register(ata_port *ap, void *reg, u32 mask, u32 val, unsigned long interval, unsigned long timeout)
{
	u32 tmp = ioread32(reg);
	unsigned long deadline = jiffies + msecs_to_jiffies(timeout);

	while ((tmp & mask) == val && time_before(jiffies, deadline)) {
		ata_msleep(ap, interval);
		tmp = ioread32(reg);
	}
	return tmp;
}
EXPORT_SYMBOL(ata_wait_register);

static unsigned long ata_deadline(unsigned long from, unsigned long ms) { return from + msecs_to_jiffies(ms); }

int sata_link_debounce(ata_link *link, const unsigned long *params, unsigned long deadline)
{
	unsigned long interval = params[0];
	unsigned long duration = params[1];
	unsigned long last_jiffies, t;
	u32 last, cur;
	int rc;

	t = ata_deadline(jiffies, params[2]);
	if (time_before(t, deadline))
		deadline = t;

	if ((rc = sata_scr_read(link, SCR_STATUS, &cur)))
		return rc;
	cur &= 0xf;
	last = cur;
	last_jiffies = jiffies;

	while (true) {
		ata_msleep(link->ap, interval);
		if ((rc = sata_scr_read(link, SCR_STATUS, &cur)))
			return rc;
		cur &= 0xf;

		if (cur == last) {
			if (cur == 1 && time_before(jiffies, deadline))
				continue;
			if (time_after(jiffies, ata_deadline(last_jiffies, duration)))
				return 0;
			continue;
		}
		last = cur;
		last_jiffies = jiffies;
		/* Unstable past the deadline: the caller may lower the link speed. */
		if (time_after(jiffies, deadline))
			return -EPIPE;
	}
}
EXPORT_SYMBOL(sata_link_debounce);

int sata_link_resume(ata_link *link, const unsigned long *params, unsigned long deadline)
{
	int tries = 5;
	u32 scontrol, serror;
	int rc;

	if ((rc = sata_scr_read(link, SCR_CONTROL, &scontrol)))
		return rc;

	do {
		scontrol = (scontrol & 0x0f0) | 0x300;
		if ((rc = sata_scr_write(link, SCR_CONTROL, scontrol)))
			return rc;
		/* Some PHYs misbehave when SStatus is read at once. */
		ata_msleep(link->ap, 200);
		if ((rc = sata_scr_read(link, SCR_CONTROL, &scontrol)))
			return rc;
	} while ((scontrol & 0xf0f) != 0x300 && --tries);

	if ((scontrol & 0xf0f) != 0x300) {
		ata_link_warn(link, "failed to resume link (SControl %X)\n", scontrol);
		return 0;
	}
	if (tries < 5)
		ata_link_warn(link, "link resume succeeded after %d retries\n", 5 - tries);

	if ((rc = sata_link_debounce(link, params, deadline)))
		return rc;

	if (!(rc = sata_scr_read(link, SCR_ERROR, &serror)))
		rc = sata_scr_write(link, SCR_ERROR, serror);
	return rc != -EINVAL ? rc : 0;
}
EXPORT_SYMBOL(sata_link_resume);

bool ata_phys_link_online(ata_link *link)
{
	u32 sstatus;
	return sata_scr_read(link, SCR_STATUS, &sstatus) == 0 && ata_sstatus_online(sstatus);
}
EXPORT_SYMBOL(ata_phys_link_online);

bool ata_phys_link_offline(ata_link *link)
{
	u32 sstatus;
	return sata_scr_read(link, SCR_STATUS, &sstatus) == 0 && !ata_sstatus_online(sstatus);
}
EXPORT_SYMBOL(ata_phys_link_offline);

bool ata_link_online(ata_link *link)
{
	ata_link *slave = link->ap->slave_link;
	WARN_ON(link == slave);
	return ata_phys_link_online(link) || (slave && ata_phys_link_online(slave));
}
EXPORT_SYMBOL(ata_link_online);

bool ata_link_offline(ata_link *link)
{
	ata_link *slave = link->ap->slave_link;
	WARN_ON(link == slave);
	return ata_phys_link_offline(link) && (!slave || ata_phys_link_offline(slave));
}
EXPORT_SYMBOL(ata_link_offline);

ata_link *ata_dev_phys_link(ata_device *dev)
{
	ata_port *ap = dev->link->ap;
	if (!ap->slave_link)
		return dev->link;
	if (!dev->devno)
		return &ap->link;
	return ap->slave_link;
}
EXPORT_SYMBOL(ata_dev_phys_link);

int ata_wait_ready(ata_link *link, unsigned long deadline, int (*check_ready)(ata_link *link))
{
	unsigned long start = jiffies;
	unsigned long nodev_deadline;
	bool warned = false;

	if (link->ap->host->flags & ATA_HOST_PARALLEL_SCAN)
		nodev_deadline = ata_deadline(start, 2000);
	else
		nodev_deadline = ata_deadline(start, 800);
	if (time_after(nodev_deadline, deadline))
		nodev_deadline = deadline;

	/* The master's wait covers both devices. */
	WARN_ON(link == link->ap->slave_link);

	while (true) {
		unsigned long now = jiffies;
		int ready, tmp;

		ready = tmp = check_ready(link);
		if (ready > 0)
			return 0;

		if (ready == -ENODEV) {
			if (ata_link_online(link))
				ready = 0;
			else if ((link->ap->flags & ATA_FLAG_SATA) && !ata_link_offline(link) &&
				 time_before(now, nodev_deadline))
				ready = 0;
		}
		if (ready)
			return ready;
		if (time_after(now, deadline))
			return -EBUSY;

		if (!warned && time_after(now, start + 5 * HZ) && (long)(deadline - now) > (long)(3 * HZ)) {
			ata_link_warn(link, "link is slow to respond, please be patient (ready=%d)\n", tmp);
			warned = true;
		}
		ata_msleep(link->ap, 50);
	}
}
EXPORT_SYMBOL(ata_wait_ready);

int ata_wait_after_reset(ata_link *link, unsigned long deadline, int (*check_ready)(ata_link *link))
{
	ata_msleep(link->ap, 150);
	return ata_wait_ready(link, deadline, check_ready);
}
EXPORT_SYMBOL(ata_wait_after_reset);

int sata_link_hardreset(ata_link *link, const unsigned long *timing, unsigned long deadline, bool *online,
			int (*check_ready)(ata_link *))
{
	u32 scontrol;
	int rc;

	if (online)
		*online = false;

	if (sata_set_spd_needed(link)) {
		/* PHY off while the new limit is written. */
		if ((rc = sata_scr_read(link, SCR_CONTROL, &scontrol)))
			goto out;
		scontrol = (scontrol & 0x0f0) | 0x304;
		if ((rc = sata_scr_write(link, SCR_CONTROL, scontrol)))
			goto out;
		rc = sata_set_spd(link);
		if (rc < 0)
			goto out;
	}

	if ((rc = sata_scr_read(link, SCR_CONTROL, &scontrol)))
		goto out;
	scontrol = (scontrol & 0x0f0) | 0x301;
	if ((rc = sata_scr_write_flush(link, SCR_CONTROL, scontrol)))
		goto out;
	ata_msleep(link->ap, 1);

	rc = sata_link_resume(link, timing, deadline);
	if (rc)
		goto out;
	if (ata_phys_link_offline(link)) {
		rc = 0;
		goto out;
	}

	if (online)
		*online = true;

	if ((link->ap->flags & ATA_FLAG_PMP) && ata_is_host_link(link)) {
		/* A port multiplier may answer only after a follow-up softreset. */
		if (check_ready) {
			unsigned long pmp_deadline = ata_deadline(jiffies, 5000);
			if (time_after(pmp_deadline, deadline))
				pmp_deadline = deadline;
			ata_wait_ready(link, pmp_deadline, check_ready);
		}
		rc = -EAGAIN;
		goto out;
	}

	rc = 0;
	if (check_ready)
		rc = ata_wait_ready(link, deadline, check_ready);
out:
	if (rc && rc != -EAGAIN) {
		if (online)
			*online = false;
		ata_link_err(link, "COMRESET failed (errno=%d)\n", rc);
	}
	return rc;
}
EXPORT_SYMBOL(sata_link_hardreset);

int sata_std_hardreset(ata_link *link, unsigned *, unsigned long deadline)
{
	const unsigned long *timing = sata_ehc_deb_timing(&link->eh_context);
	bool online;
	int rc = sata_link_hardreset(link, timing, deadline, &online, nullptr);
	return online ? -EAGAIN : rc;
}
EXPORT_SYMBOL(sata_std_hardreset);

int ata_std_prereset(ata_link *link, unsigned long deadline)
{
	ata_port *ap = link->ap;
	ata_eh_context *ehc = &link->eh_context;
	const unsigned long *timing = sata_ehc_deb_timing(ehc);

	if (ehc->i.action & ATA_EH_HARDRESET)
		return 0;

	if (ap->flags & ATA_FLAG_SATA) {
		int rc = sata_link_resume(link, timing, deadline);
		if (rc && rc != -EOPNOTSUPP)
			ata_link_warn(link, "failed to resume link for reset (errno=%d)\n", rc);
	}

	/* No point in soft-resetting an empty link. */
	if (ata_phys_link_offline(link))
		ehc->i.action &= ~ATA_EH_SOFTRESET;
	return 0;
}
EXPORT_SYMBOL(ata_std_prereset);

void ata_std_postreset(ata_link *link, unsigned *)
{
	u32 serror, sstatus, scontrol;

	if (!sata_scr_read(link, SCR_ERROR, &serror))
		sata_scr_write(link, SCR_ERROR, serror);

	if (sata_scr_read(link, SCR_STATUS, &sstatus))
		return;
	if (sata_scr_read(link, SCR_CONTROL, &scontrol))
		scontrol = 0;
	if (ata_phys_link_online(link))
		ata_link_info(link, "SATA link up %s (SStatus %X SControl %X)\n",
			      sata_spd_string((sstatus >> 4) & 0xf), sstatus, scontrol);
	else
		ata_link_info(link, "SATA link down (SStatus %X SControl %X)\n", sstatus, scontrol);
}
EXPORT_SYMBOL(ata_std_postreset);

int sata_link_scr_lpm(ata_link *link, unsigned policy, bool spm_wakeup)
{
	ata_eh_context *ehc = &link->eh_context;
	bool woken_up = false;
	u32 scontrol;
	int rc;

	if ((rc = sata_scr_read(link, SCR_CONTROL, &scontrol)))
		return rc;

	switch (policy) {
	case ATA_LPM_MAX_POWER:
		scontrol |= 0x7 << 8;
		if (spm_wakeup) {
			scontrol |= 0x4 << 12;
			woken_up = true;
		}
		break;
	case ATA_LPM_MED_POWER:
		scontrol &= ~(0x1 << 8);
		scontrol |= 0x6 << 8;
		break;
	case ATA_LPM_MIN_POWER: {
		ata_device *dev;
		bool any = false;
		ata_for_each_dev(dev, link, ENABLED)
			any = true;
		if (any)
			scontrol &= ~(0x7 << 8);
		else
			scontrol = (scontrol & ~0xfu) | 0x4; /* PHY offline */
		break;
	}
	default:
		WARN_ON(1);
	}

	if ((rc = sata_scr_write(link, SCR_CONTROL, scontrol)))
		return rc;
	if (woken_up)
		ata_msleep(link->ap, 10);

	ehc->i.serror &= ~SERR_PHYRDY_CHG;
	return sata_scr_write(link, SCR_ERROR, SERR_PHYRDY_CHG);
}
EXPORT_SYMBOL(sata_link_scr_lpm);
