/*
 * What went wrong: each link's SError, the NCQ error log and every failed
 * command's result registers become outcome bits, a retry decision and
 * the link's recovery actions. A per-device ring of recent errors decides
 * when to slow a device down (NCQ off, link speed, transfer mode, PIO).
 * Then the run's findings are printed.
 */
#include <qarno/bug.h>
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/libata.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_dbg.h>
#include <qarno/scsi_ioctl.h>
#include "libata-eh.h"

namespace {

constexpr u8 ATA_LOG_SATA_NCQ = 0x10;
// The windows are in jiffies, the unit of the ring's timestamps: with HZ at 1000 the short one is
// 300000 ticks and the long one 600000.
constexpr u64 ATA_SPDN_WINDOW_SHORT = 5 * 60 * HZ;
constexpr u64 ATA_SPDN_WINDOW_LONG = 10 * 60 * HZ;

// State of one walk over a device's error ring. since is the oldest timestamp still counted,
// xfer_ok latches once a walk meets an error without ATA_EFLAG_DUBIOUS_XFER, and nr_errors is
// indexed by the ATA_ECAT_ categories.
struct speed_down_verdict_arg {
	u64 since;
	int xfer_ok;
	int nr_errors[ATA_ECAT_NR];
};

// Maps one error to a category. xfer_ok is both input and output: the caller starts it at 0, and
// the first entry that is not dubious sets it for the rest of the walk. The ring is walked newest
// first, so only errors newer than that entry land in the dubious categories.
int ata_eh_categorize_error(unsigned eflags, unsigned err_mask, int *xfer_ok)
{
	int base = 0;

	if (!(eflags & ATA_EFLAG_DUBIOUS_XFER))
		*xfer_ok = 1;
	if (!*xfer_ok)
		base = ATA_ECAT_DUBIOUS_BASE;
	if (err_mask & AC_ERR_ATA_BUS)
		return base + ATA_ECAT_ATA_BUS;
	if (err_mask & AC_ERR_TIMEOUT)
		return base + ATA_ECAT_TOUT_HSM;
	// HSM violations and plain device errors count only for I/O commands. A device error that also
	// carries the media or invalid bit is explained by the request or the medium, so it falls
	// through to ATA_ECAT_NONE.
	if (eflags & ATA_EFLAG_IS_IO) {
		if (err_mask & AC_ERR_HSM)
			return base + ATA_ECAT_TOUT_HSM;
		if ((err_mask & (AC_ERR_DEV | AC_ERR_MEDIA | AC_ERR_INVALID)) == AC_ERR_DEV)
			return base + ATA_ECAT_UNK_DEV;
	}
	return ATA_ECAT_NONE;
}

int speed_down_verdict_cb(ata_ering_entry *ent, void *void_arg)
{
	auto *arg = static_cast<speed_down_verdict_arg *>(void_arg);

	// Entries get older as the walk goes on, so the first one that is too old or marked by
	// ata_ering_clear ends it; a nonzero return stops ata_ering_map.
	if ((ent->eflags & ATA_EFLAG_OLD_ER) || ent->timestamp < arg->since)
		return -1;
	arg->nr_errors[ata_eh_categorize_error(ent->eflags, ent->err_mask, &arg->xfer_ok)]++;
	return 0;
}

void verdict_walk(ata_device *dev, u64 now, u64 window, speed_down_verdict_arg *arg)
{
	// Clearing the whole struct also puts xfer_ok back to 0, so each window judges dubious
	// transfers afresh.
	memset(arg, 0, sizeof(*arg));
	// The min keeps the unsigned subtraction from wrapping: if now is 100 * HZ and the window 300
	// * HZ, since becomes 0 and the time test drops nothing.
	arg->since = now - min(now, window);
	ata_ering_map(&dev->ering, speed_down_verdict_cb, arg);
}

// Turns the recent history into ATA_EH_SPDN_ bits. The tests are independent and their bits add
// up; ata_eh_speed_down decides which one is acted on.
unsigned ata_eh_speed_down_verdict(ata_device *dev)
{
	u64 now = get_jiffies_64();
	speed_down_verdict_arg arg;
	unsigned verdict = 0;

	verdict_walk(dev, now, ATA_SPDN_WINDOW_SHORT, &arg);
	// Two errors are enough while the transfer mode is still unproven. Newest to oldest, a dubious
	// timeout, a dubious timeout and a non-dubious bus error give ATA_ECAT_DUBIOUS_TOUT_HSM 2 and
	// ATA_ECAT_ATA_BUS 1, so this test and the next one both hold.
	if (arg.nr_errors[ATA_ECAT_DUBIOUS_ATA_BUS] + arg.nr_errors[ATA_ECAT_DUBIOUS_TOUT_HSM] > 1)
		verdict |= ATA_EH_SPDN_SPEED_DOWN | ATA_EH_SPDN_FALLBACK_TO_PIO | ATA_EH_SPDN_KEEP_ERRORS;
	if (arg.nr_errors[ATA_ECAT_DUBIOUS_TOUT_HSM] + arg.nr_errors[ATA_ECAT_DUBIOUS_UNK_DEV] > 1)
		verdict |= ATA_EH_SPDN_NCQ_OFF | ATA_EH_SPDN_KEEP_ERRORS;
	if (arg.nr_errors[ATA_ECAT_ATA_BUS] + arg.nr_errors[ATA_ECAT_TOUT_HSM] + arg.nr_errors[ATA_ECAT_UNK_DEV] > 6)
		verdict |= ATA_EH_SPDN_FALLBACK_TO_PIO;

	// The second walk overwrites the counts of the first, so the short-window tests must come
	// before it. Here it takes four errors, or seven unknown device errors, to reach a verdict.
	verdict_walk(dev, now, ATA_SPDN_WINDOW_LONG, &arg);
	if (arg.nr_errors[ATA_ECAT_TOUT_HSM] + arg.nr_errors[ATA_ECAT_UNK_DEV] > 3)
		verdict |= ATA_EH_SPDN_NCQ_OFF;
	if (arg.nr_errors[ATA_ECAT_ATA_BUS] + arg.nr_errors[ATA_ECAT_TOUT_HSM] > 3 ||
	    arg.nr_errors[ATA_ECAT_UNK_DEV] > 6)
		verdict |= ATA_EH_SPDN_SPEED_DOWN;
	return verdict;
}

bool ncq_in_use(const ata_device *dev)
{
	// One comparison checks three flags: NCQ must be set while PIO and NCQ_OFF are both clear.
	// Once NCQ_OFF is set, the NCQ step in ata_eh_speed_down is not taken again.
	return (dev->flags & (ATA_DFLAG_NCQ | ATA_DFLAG_PIO | ATA_DFLAG_NCQ_OFF)) == ATA_DFLAG_NCQ;
}

/* Records the error and, when the history calls for it, slows the device; the actions it needs. */
unsigned ata_eh_speed_down(ata_device *dev, unsigned eflags, unsigned err_mask)
{
	ata_link *link = ata_dev_phys_link(dev);
	int xfer_ok = 0;
	unsigned verdict;
	unsigned action = 0;

	// Errors outside the categories are not recorded, so they neither use up ring slots nor push a
	// device towards a slower mode. The xfer_ok result is not used here.
	if (ata_eh_categorize_error(eflags, err_mask, &xfer_ok) == ATA_ECAT_NONE)
		return 0;
	ata_ering_record(&dev->ering, eflags, err_mask);
	verdict = ata_eh_speed_down_verdict(dev);

	// The steps run from mildest to harshest and at most one takes effect per call. Turning NCQ
	// off adds no action, so this path returns 0 and asks for no reset.
	if ((verdict & ATA_EH_SPDN_NCQ_OFF) && ncq_in_use(dev)) {
		dev->flags |= ATA_DFLAG_NCQ_OFF;
		ata_dev_warn(dev, "NCQ disabled due to excessive errors\n");
		goto done;
	}

	if (verdict & ATA_EH_SPDN_SPEED_DOWN) {
		// The link speed is lowered before the transfer mode is touched. A return of 0 means the
		// limit did change, and a reset is needed to bring it into force.
		if (sata_down_spd_limit(link, 0) == 0) {
			action |= ATA_EH_RESET;
			goto done;
		}
		/* a step that changes nothing gives way to the next one at once */
		while (dev->spdn_cnt < 2) {
			// spdn_cnt indexes these two-entry tables, so the loop bound of 2 must match their
			// size.
			static constexpr unsigned dma_dnxfer_sel[] = {ATA_DNXFER_DMA, ATA_DNXFER_40C};
			static constexpr unsigned pio_dnxfer_sel[] = {ATA_DNXFER_PIO, ATA_DNXFER_FORCE_PIO0};
			unsigned sel = dev->xfer_shift != ATA_SHIFT_PIO ? dma_dnxfer_sel[dev->spdn_cnt]
									: pio_dnxfer_sel[dev->spdn_cnt];
			// The step is counted before it is tried, so a failed one is not repeated. A DMA
			// device at 0 tries ATA_DNXFER_DMA; if that changes nothing, it goes on to
			// ATA_DNXFER_40C with the count at 1, and the count ends at 2.
			dev->spdn_cnt++;
			if (ata_down_xfermask_limit(dev, sel) == 0) {
				action |= ATA_EH_RESET;
				goto done;
			}
		}
	}

	// Forcing PIO is the last resort: both transfer mode steps must be used up and the device must
	// not be in PIO already. A plain ATA disk on a SATA cable is left out.
	if ((verdict & ATA_EH_SPDN_FALLBACK_TO_PIO) && dev->spdn_cnt >= 2 &&
	    (link->ap->cbl != ATA_CBL_SATA || dev->class_ == ATA_DEV_ATAPI) && dev->xfer_shift != ATA_SHIFT_PIO) {
		if (ata_down_xfermask_limit(dev, ATA_DNXFER_FORCE_PIO) == 0) {
			// Starting again at 0 gives the device both steps of the PIO table if errors go on
			// after the switch.
			dev->spdn_cnt = 0;
			action |= ATA_EH_RESET;
			goto done;
		}
	}
	// Nothing was changed, so the history stays and later errors add to it.
	return 0;
done:
	/* slowed down: the old errors say nothing of the new speed */
	if (!(verdict & ATA_EH_SPDN_KEEP_ERRORS))
		ata_ering_clear(&dev->ering);
	return action;
}

void ata_ehi_hotplugged(ata_eh_info *ehi)
{
	// Every possible device on the link gets probed: with ATA_MAX_DEVICES at 2 the mask is 0x3.
	ehi->probe_mask |= (1u << ATA_MAX_DEVICES) - 1;
	ehi->action |= ATA_EH_RESET | ATA_EH_ENABLE_LINK;
	ehi->flags |= ATA_EHI_HOTPLUGGED;
	ehi->err_mask |= AC_ERR_ATA_BUS;
}

// Translates the SError bits already gathered in the context into error bits and recovery actions.
// Several groups may be set at once, and their results are combined.
void ata_eh_analyze_serror(ata_link *link)
{
	ata_eh_context *ehc = &link->eh_context;
	u32 serror = ehc->i.serror;
	unsigned err_mask = 0, action = 0;
	u32 hotplug_mask;

	if (serror & (SERR_PERSISTENT | SERR_DATA)) {
		err_mask |= AC_ERR_ATA_BUS;
		action |= ATA_EH_RESET;
	}
	if (serror & SERR_PROTOCOL) {
		err_mask |= AC_ERR_HSM;
		action |= ATA_EH_RESET;
	}
	if (serror & SERR_INTERNAL) {
		err_mask |= AC_ERR_SYSTEM;
		action |= ATA_EH_RESET;
	}

	/* with link power management the PHY comes and goes on its own */
	if (link->lpm_policy > ATA_LPM_MAX_POWER)
		hotplug_mask = 0;
	else if (!(link->flags & ATA_LFLAG_DISABLED) || ata_is_host_link(link))
		hotplug_mask = SERR_PHYRDY_CHG | SERR_DEV_XCHG;
	else
		/* an empty fan-out port keeps its X bit set */
		hotplug_mask = SERR_PHYRDY_CHG;
	if (serror & hotplug_mask)
		ata_ehi_hotplugged(&ehc->i);

	// These are ORed in, since ata_ehi_hotplugged may just have added its own bits to the same
	// fields.
	ehc->i.err_mask |= err_mask;
	ehc->i.action |= action;
}

// Reads the NCQ error log through the port's sector buffer and copies out the failed tag and its
// registers. Returns -EIO if the read fails and -ENOENT if the log is not about a queued command;
// *tag and *tf are written only on success.
int ata_eh_read_log_10h(ata_device *dev, unsigned *tag, ata_taskfile *tf)
{
	u8 *buf = dev->link->ap->sector_buf;

	if (ata_read_log_page(dev, ATA_LOG_SATA_NCQ, 0, buf, 1))
		return -EIO;
	// The bytes of an intact page add up to 0 modulo 256. A mismatch is only logged, and parsing
	// goes on.
	u8 csum = 0;
	for (unsigned i = 0; i < ATA_SECT_SIZE; i++)
		csum = u8(csum + buf[i]);
	if (csum)
		ata_dev_warn(dev, "invalid checksum 0x%x on log page 10h\n", csum);
	/* the error was not of a queued command */
	if (buf[0] & 0x80)
		return -ENOENT;

	*tag = buf[0] & 0x1f;
	tf->command = buf[2];
	tf->feature = buf[3];
	tf->lbal = buf[4];
	tf->lbam = buf[5];
	tf->lbah = buf[6];
	tf->device = buf[7];
	tf->hob_lbal = buf[8];
	tf->hob_lbam = buf[9];
	tf->hob_lbah = buf[10];
	tf->nsect = buf[12];
	tf->hob_nsect = buf[13];
	return 0;
}

// Adds what the result registers tell to the command's err_mask and returns ATA_EH_RESET or 0. In
// this taskfile, command holds the status and feature the error register.
unsigned ata_eh_analyze_tf(ata_queued_cmd *qc, const ata_taskfile *tf)
{
	u8 stat = tf->command, err = tf->feature;

	// A finished command shows DRDY with BUSY and DRQ clear. Status 0x50 passes, while 0x58 still
	// has DRQ set and counts as a protocol violation.
	if ((stat & (ATA_BUSY | ATA_DRQ | ATA_DRDY)) != ATA_DRDY) {
		qc->err_mask |= AC_ERR_HSM;
		return ATA_EH_RESET;
	}
	// Clean status ends the analysis even if err_mask already holds a timeout; ata_eh_link_autopsy
	// asks for that reset itself.
	if (!(stat & (ATA_ERR | ATA_DF)))
		return 0;
	qc->err_mask |= AC_ERR_DEV;

	switch (qc->dev->class_) {
	case ATA_DEV_ATA:
		if (err & ATA_ICRC)
			qc->err_mask |= AC_ERR_ATA_BUS;
		if (err & ATA_UNC)
			qc->err_mask |= AC_ERR_MEDIA;
		if (err & ATA_IDNF)
			qc->err_mask |= AC_ERR_INVALID;
		break;
	case ATA_DEV_ATAPI:
		/* An internal command has no SCSI command, so nowhere to put sense. */
		if (qc->scsicmd && !(qc->ap->pflags & ATA_PFLAG_FROZEN)) {
			// The high four bits of the error register are the sense key, so 0x60 gives key 6. It
			// is the fallback in case the drive returns no sense data of its own.
			unsigned tmp = atapi_eh_request_sense(qc->dev, qc->scsicmd->sense_buffer, qc->result_tf.feature >> 4);
			if (!tmp)
				qc->flags |= ATA_QCFLAG_SENSE_VALID;
			else
				qc->err_mask |= tmp;
		}
		break;
	}
	// The caller has already merged the link's errors into err_mask, so a bus error seen only in
	// SError also leads to a reset here.
	if (qc->err_mask & (AC_ERR_HSM | AC_ERR_TIMEOUT | AC_ERR_ATA_BUS))
		return ATA_EH_RESET;
	return 0;
}

// The order of the tests matters: a media error is final even for I/O, while an I/O command is
// retried despite AC_ERR_INVALID. An internal command is given up on AC_ERR_INVALID or when
// AC_ERR_DEV is its only error.
bool ata_eh_worth_retry(const ata_queued_cmd *qc)
{
	if (qc->err_mask & AC_ERR_MEDIA)
		return false;
	if (qc->flags & ATA_QCFLAG_IO)
		return true;
	if (qc->err_mask & AC_ERR_INVALID)
		return false;
	return qc->err_mask != AC_ERR_DEV;
}

// Works from the link down to its commands and back: SError and the NCQ log first, then each
// failed command, then the actions for the link and its device. Findings are ORed into
// eh_context.i, which the later recovery and the report read.
void ata_eh_link_autopsy(ata_link *link)
{
	ata_port *ap = link->ap;
	ata_eh_context *ehc = &link->eh_context;
	unsigned all_err_mask = 0, eflags = 0;
	u32 serror;

	if (ehc->i.flags & ATA_EHI_NO_AUTOPSY)
		return;

	// -EOPNOTSUPP just means that there is no SError to read, and is not an error.
	int rc = sata_scr_read(link, SCR_ERROR, &serror);
	if (rc == 0) {
		ehc->i.serror |= serror;
		ata_eh_analyze_serror(link);
	} else if (rc != -EOPNOTSUPP) {
		/* the link's state is unknown: reset and probe */
		ehc->i.probe_mask |= (1u << ATA_MAX_DEVICES) - 1;
		ehc->i.action |= ATA_EH_RESET;
		ehc->i.err_mask |= AC_ERR_OTHER;
	}

	// This must run before the link's err_mask is spread over the commands. When it finds the
	// failed tag, it moves AC_ERR_DEV from the link to that command, so the other queued commands
	// are not blamed.
	ata_eh_analyze_ncq_error(link);

	// AC_ERR_OTHER stands for an unknown cause, so it is dropped once a more specific bit is
	// present.
	if (ehc->i.err_mask & ~AC_ERR_OTHER)
		ehc->i.err_mask &= ~AC_ERR_OTHER;
	all_err_mask |= ehc->i.err_mask;

	for (unsigned tag = 0; tag < ATA_MAX_QUEUE; tag++) {
		ata_queued_cmd *qc = __ata_qc_from_tag(ap, tag);
		if (!(qc->flags & ATA_QCFLAG_FAILED) || ata_dev_phys_link(qc->dev) != link)
			continue;

		// A link error hits whatever was in flight, so each failed command inherits it before its
		// own registers are judged.
		qc->err_mask |= ehc->i.err_mask;
		ehc->i.action |= ata_eh_analyze_tf(qc, &qc->result_tf);

		/* a bus error says nothing of the device or the medium */
		if (qc->err_mask & AC_ERR_ATA_BUS)
			qc->err_mask &= ~(AC_ERR_DEV | AC_ERR_MEDIA | AC_ERR_INVALID);
		if (qc->err_mask & ~AC_ERR_OTHER)
			qc->err_mask &= ~AC_ERR_OTHER;
		/* the sense data tell the upper layers what happened */
		if (qc->flags & ATA_QCFLAG_SENSE_VALID)
			qc->err_mask &= ~(AC_ERR_DEV | AC_ERR_OTHER);
		// Decided only after the masks above are cleaned up, as ata_eh_worth_retry compares the
		// exact err_mask.
		if (ata_eh_worth_retry(qc))
			qc->flags |= ATA_QCFLAG_RETRY;

		// With several failed commands, the device of the highest tag stays here and receives the
		// per-device actions below.
		ehc->i.dev = qc->dev;
		all_err_mask |= qc->err_mask;
		if (qc->flags & ATA_QCFLAG_IO)
			eflags |= ATA_EFLAG_IS_IO;
	}

	// A frozen port, a protocol violation or a timeout leaves the device state unknown, hence the
	// reset. Otherwise revalidation is enough, and it is skipped when internal commands alone
	// failed with nothing but AC_ERR_DEV.
	if ((ap->pflags & ATA_PFLAG_FROZEN) || (all_err_mask & (AC_ERR_HSM | AC_ERR_TIMEOUT)))
		ehc->i.action |= ATA_EH_RESET;
	else if (((eflags & ATA_EFLAG_IS_IO) && all_err_mask) ||
		 (!(eflags & ATA_EFLAG_IS_IO) && (all_err_mask & ~AC_ERR_DEV)))
		ehc->i.action |= ATA_EH_REVALIDATE;

	// Per-device actions move from the link's mask to the device's own slot, so they are not
	// applied to the whole link.
	if (ehc->i.dev) {
		ehc->i.dev_action[ehc->i.dev->devno] |= ehc->i.action & ATA_EH_PERDEV_MASK;
		ehc->i.action &= ~ATA_EH_PERDEV_MASK;
	}

	/* a fan-out port's timeout may be the port multiplier's */
	if ((all_err_mask & AC_ERR_TIMEOUT) && !ata_is_host_link(link))
		ap->link.eh_context.i.err_mask |= AC_ERR_TIMEOUT;

	// An error without a failed command can still be charged to a device if the link has room for
	// only one and it is enabled.
	ata_device *dev = ehc->i.dev;
	if (!dev && ata_link_max_devices(link) == 1 && ata_dev_enabled(link->device))
		dev = link->device;
	if (dev) {
		if (dev->flags & ATA_DFLAG_DUBIOUS_XFER)
			eflags |= ATA_EFLAG_DUBIOUS_XFER;
		ehc->i.action |= ata_eh_speed_down(dev, eflags, all_err_mask);
	}
}

// Names one cause for a mask that may hold several, testing the transport and host causes first:
// AC_ERR_ATA_BUS with AC_ERR_DEV reads "ATA bus error". An empty mask gives "unknown error".
const char *ata_err_string(unsigned err_mask)
{
	if (err_mask & AC_ERR_HOST_BUS)
		return "host bus error";
	if (err_mask & AC_ERR_ATA_BUS)
		return "ATA bus error";
	if (err_mask & AC_ERR_TIMEOUT)
		return "timeout";
	if (err_mask & AC_ERR_HSM)
		return "HSM violation";
	if (err_mask & AC_ERR_SYSTEM)
		return "internal error";
	if (err_mask & AC_ERR_MEDIA)
		return "media error";
	if (err_mask & AC_ERR_INVALID)
		return "invalid argument";
	if (err_mask & AC_ERR_DEV)
		return "device error";
	return "unknown error";
}

struct cmd_descript {
	u8 command;
	const char *text;
};
// The null text ends the table, not the command byte, because 0x00 is a real entry (NOP).
constexpr cmd_descript cmd_descr[] = {
	{0x08, "DEVICE RESET"},
	{0xE5, "CHECK POWER MODE"},
	{0xE2, "STANDBY"},
	{0xE3, "IDLE"},
	{0x90, "EXECUTE DEVICE DIAGNOSTIC"},
	{0x92, "DOWNLOAD MICROCODE"},
	{0x00, "NOP"},
	{0xE7, "FLUSH CACHE"},
	{0xEA, "FLUSH CACHE EXT"},
	{0xEC, "IDENTIFY DEVICE"},
	{0xA1, "IDENTIFY PACKET DEVICE"},
	{0xA2, "SERVICE"},
	{0xC8, "READ DMA"},
	{0x25, "READ DMA EXT"},
	{0x26, "READ DMA QUEUED"},
	{0x2B, "READ STREAM EXT"},
	{0x2A, "READ STREAM DMA EXT"},
	{0xCA, "WRITE DMA"},
	{0x35, "WRITE DMA EXT"},
	{0x36, "WRITE DMA QUEUED EXT"},
	{0x3B, "WRITE STREAM EXT"},
	{0x3A, "WRITE STREAM DMA EXT"},
	{0x3D, "WRITE DMA FUA EXT"},
	{0x3E, "WRITE DMA QUEUED FUA EXT"},
	{0x60, "READ FPDMA QUEUED"},
	{0x61, "WRITE FPDMA QUEUED"},
	{0x20, "READ SECTOR(S)"},
	{0x24, "READ SECTOR(S) EXT"},
	{0x30, "WRITE SECTOR(S)"},
	{0x34, "WRITE SECTOR(S) EXT"},
	{0xC4, "READ MULTIPLE"},
	{0x29, "READ MULTIPLE EXT"},
	{0xC5, "WRITE MULTIPLE"},
	{0x39, "WRITE MULTIPLE EXT"},
	{0xCE, "WRITE MULTIPLE FUA EXT"},
	{0xEF, "SET FEATURES"},
	{0xC6, "SET MULTIPLE MODE"},
	{0x40, "READ VERIFY SECTOR(S)"},
	{0x42, "READ VERIFY SECTOR(S) EXT"},
	{0x45, "WRITE UNCORRECTABLE EXT"},
	{0xE0, "STANDBY IMMEDIATE"},
	{0xE1, "IDLE IMMEDIATE"},
	{0xE6, "SLEEP"},
	{0x91, "INITIALIZE DEVICE PARAMETERS"},
	{0xF8, "READ NATIVE MAX ADDRESS"},
	{0x27, "READ NATIVE MAX ADDRESS EXT"},
	{0xF9, "SET MAX ADDRESS"},
	{0x37, "SET MAX ADDRESS EXT"},
	{0x2F, "READ LOG EXT"},
	{0x3F, "WRITE LOG EXT"},
	{0x47, "READ LOG DMA EXT"},
	{0x57, "WRITE LOG DMA EXT"},
	{0x5C, "TRUSTED RECEIVE"},
	{0x5D, "TRUSTED RECEIVE DMA"},
	{0x5E, "TRUSTED SEND"},
	{0x5F, "TRUSTED SEND DMA"},
	{0xE4, "READ BUFFER"},
	{0xE8, "WRITE BUFFER"},
	{0xB1, "DEVICE CONFIGURATION OVERLAY"},
	{0xF1, "SECURITY SET PASSWORD"},
	{0xF2, "SECURITY UNLOCK"},
	{0xF3, "SECURITY ERASE PREPARE"},
	{0xF4, "SECURITY ERASE UNIT"},
	{0xF5, "SECURITY FREEZE LOCK"},
	{0xF6, "SECURITY DISABLE PASSWORD"},
	{0x51, "CONFIGURE STREAM"},
	{0xB0, "SMART"},
	{0xDE, "DOOR LOCK"},
	{0xDF, "DOOR UNLOCK"},
	{0x06, "DATA SET MANAGEMENT"},
	{0xD1, "CHECK MEDIA CARD TYPE"},
	{0x03, "CFA REQUEST EXTENDED ERROR"},
	{0x38, "CFA WRITE SECTORS WITHOUT ERASE"},
	{0x87, "CFA TRANSLATE SECTOR"},
	{0xC0, "CFA ERASE SECTORS"},
	{0xCD, "CFA WRITE MULTIPLE WITHOUT ERASE"},
	{0x22, "READ LONG (with retries)"},
	{0x23, "READ LONG (without retries)"},
	{0x32, "WRITE LONG (with retries)"},
	{0x33, "WRITE LONG (without retries)"},
	{0x10, "RECALIBRATE"},
	{0, nullptr},
};
// The count includes the terminator and has to be updated along with the table.
static_assert(sizeof(cmd_descr) / sizeof(cmd_descr[0]) == 82);

// Protocols without a data phase give an empty string, so the result can go straight into a
// format.
const char *prot_string(u8 prot)
{
	switch (prot) {
	case ATA_PROT_PIO:
	case ATAPI_PROT_PIO:
		return "pio";
	case ATA_PROT_DMA:
	case ATAPI_PROT_DMA:
		return "dma";
	case ATA_PROT_NCQ:
		return "ncq";
	}
	return "";
}

const char *dir_string(int dir)
{
	switch (dir) {
	case DMA_BIDIRECTIONAL:
		return "bidi";
	case DMA_TO_DEVICE:
		return "out";
	case DMA_FROM_DEVICE:
		return "in";
	}
	return "";
}

/* The failed commands the report shows for the link. */
bool reportable(ata_queued_cmd *qc, ata_link *link)
{
	return (qc->flags & ATA_QCFLAG_FAILED) && ata_dev_phys_link(qc->dev) == link;
}

// Prints the command's name or CDB, then the issued and the returned registers in the same layout,
// then the decoded status and error bits.
void ata_report_qc(ata_queued_cmd *qc)
{
	const ata_taskfile *cmd = &qc->tf, *res = &qc->result_tf;
	char data_buf[24] = "";
	// Stays empty unless an ATAPI command has no SCSI command behind it. It goes in just before
	// "res", which is why the dump ends in a newline and indentation; at 62 characters it fits the
	// buffer.
	char cdb_buf[80] = "";

	if (qc->dma_dir != DMA_NONE)
		snprintf(data_buf, sizeof(data_buf), " %s %u %s", prot_string(qc->tf.protocol), qc->nbytes,
			 dir_string(qc->dma_dir));
	if (ata_is_atapi(qc->tf.protocol)) {
		if (qc->scsicmd) {
			scsi_print_command(qc->scsicmd);
		} else {
			const u8 *c = qc->cdb;
			snprintf(cdb_buf, sizeof(cdb_buf),
				 "cdb %02x %02x %02x %02x %02x %02x %02x %02x  "
				 "%02x %02x %02x %02x %02x %02x %02x %02x\n         ",
				 c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13],
				 c[14], c[15]);
		}
	} else {
		const char *descr = ata_get_cmd_descript(cmd->command);
		if (descr)
			ata_dev_err(qc->dev, "failed command: %s\n", descr);
	}

	ata_dev_err(qc->dev,
		    "cmd %02x/%02x:%02x:%02x:%02x:%02x/%02x:%02x:%02x:%02x:%02x/%02x tag %d%s\n         "
		    "%sres %02x/%02x:%02x:%02x:%02x:%02x/%02x:%02x:%02x:%02x:%02x/%02x Emask 0x%x (%s)%s\n",
		    cmd->command, cmd->feature, cmd->nsect, cmd->lbal, cmd->lbam, cmd->lbah, cmd->hob_feature,
		    cmd->hob_nsect, cmd->hob_lbal, cmd->hob_lbam, cmd->hob_lbah, cmd->device, int(qc->tag), data_buf,
		    cdb_buf, res->command, res->feature, res->nsect, res->lbal, res->lbam, res->lbah, res->hob_feature,
		    res->hob_nsect, res->hob_lbal, res->hob_lbam, res->hob_lbah, res->device, qc->err_mask,
		    ata_err_string(qc->err_mask), (qc->err_mask & AC_ERR_NCQ) ? " <F>" : "");

	// While Busy is set the other status bits mean nothing, so it is printed alone.
	if (res->command & (ATA_BUSY | ATA_DRDY | ATA_DF | ATA_DRQ | ATA_ERR)) {
		if (res->command & ATA_BUSY)
			ata_dev_err(qc->dev, "status: { Busy }\n");
		else
			ata_dev_err(qc->dev, "status: { %s%s%s%s}\n", res->command & ATA_DRDY ? "DRDY " : "",
				    res->command & ATA_DF ? "DF " : "", res->command & ATA_DRQ ? "DRQ " : "",
				    res->command & ATA_ERR ? "ERR " : "");
	}
	// For PACKET commands the error register carries a sense key, so these bit names would
	// mislead.
	if (cmd->command != ATA_CMD_PACKET && (res->feature & (ATA_ICRC | ATA_UNC | ATA_IDNF | ATA_ABORTED)))
		ata_dev_err(qc->dev, "error: { %s%s%s%s}\n", res->feature & ATA_ICRC ? "ICRC " : "",
			    res->feature & ATA_UNC ? "UNC " : "", res->feature & ATA_IDNF ? "IDNF " : "",
			    res->feature & ATA_ABORTED ? "ABRT " : "");
}

} // namespace

/* The error ring. */

void ata_ering_record(ata_ering *ering, unsigned eflags, unsigned err_mask)
{
	// A zero err_mask marks an unused slot, so recording one would make ata_ering_map stop there
	// and hide the older entries.
	WARN_ON(!err_mask);
	// The cursor moves first and so points at the newest entry. When the ring is full, the oldest
	// one is overwritten.
	ering->cursor = (ering->cursor + 1) % int(ATA_ERING_SIZE);
	ata_ering_entry *ent = &ering->ring[ering->cursor];
	ent->eflags = eflags;
	ent->err_mask = err_mask;
	ent->timestamp = get_jiffies_64();
}

// Returns the newest entry, even one marked old by ata_ering_clear, or null if nothing was
// recorded yet.
ata_ering_entry *ata_ering_top(ata_ering *ering)
{
	ata_ering_entry *ent = &ering->ring[ering->cursor];
	return ent->err_mask ? ent : nullptr;
}

// Visits entries from newest to oldest until it meets an unused slot, the callback returns
// nonzero, or it is back at the cursor. Returns the callback's last result, or 0 for an empty
// ring.
int ata_ering_map(ata_ering *ering, int (*map_fn)(ata_ering_entry *ent, void *arg), void *arg)
{
	int idx = ering->cursor, rc = 0;
	do {
		ata_ering_entry *ent = &ering->ring[idx];
		if (!ent->err_mask)
			break;
		rc = map_fn(ent, arg);
		if (rc)
			break;
		// Adding the size keeps the index from going negative: in a ring of 32, slot 0 is followed
		// by 31.
		idx = (idx - 1 + int(ATA_ERING_SIZE)) % int(ATA_ERING_SIZE);
	} while (idx != ering->cursor);
	return rc;
}

// Entries are only marked old, not erased. speed_down_verdict_cb stops at the first marked one, so
// counting starts afresh with the next recorded error.
void ata_ering_clear(ata_ering *ering)
{
	ata_ering_map(ering, [](ata_ering_entry *ent, void *) {
		ent->eflags |= ATA_EFLAG_OLD_ER;
		return 0;
	}, nullptr);
}

/* Internal commands of the analysis. */

unsigned ata_read_log_page(ata_device *dev, u8 log, u8 page, void *buf, unsigned sectors)
{
	ata_taskfile tf;

	ata_tf_init(dev, &tf);
	tf.command = ATA_CMD_READ_LOG_EXT;
	tf.lbal = log;
	tf.lbam = page;
	// The sector count is split over two registers: 0x102 becomes nsect 2 and hob_nsect 1.
	tf.nsect = u8(sectors);
	tf.hob_nsect = u8(sectors >> 8);
	tf.flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_LBA48 | ATA_TFLAG_DEVICE;
	tf.protocol = ATA_PROT_PIO;
	return ata_exec_internal(dev, &tf, nullptr, DMA_FROM_DEVICE, buf, sectors * ATA_SECT_SIZE, 0);
}

unsigned atapi_eh_tur(ata_device *dev, u8 *r_sense_key)
{
	u8 cdb[ATAPI_CDB_LEN] = {TEST_UNIT_READY};
	ata_taskfile tf;

	ata_tf_init(dev, &tf);
	tf.flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE;
	tf.command = ATA_CMD_PACKET;
	tf.protocol = ATAPI_PROT_NODATA;
	unsigned err_mask = ata_exec_internal(dev, &tf, cdb, DMA_NONE, nullptr, 0, 0);
	// The sense key is taken from the returned error register only when the device itself reported
	// the error. In other cases *r_sense_key is left alone, so the caller must check the result
	// first.
	if (err_mask == AC_ERR_DEV)
		*r_sense_key = tf.feature >> 4;
	return err_mask;
}

// sense_buf must hold SCSI_SENSE_BUFFERSIZE bytes; it is cleared and refilled even if the command
// then fails. Returns an AC_ERR_ mask, 0 on success.
unsigned atapi_eh_request_sense(ata_device *dev, u8 *sense_buf, u8 dfl_sense_key)
{
	u8 cdb[ATAPI_CDB_LEN] = {REQUEST_SENSE, 0, 0, 0, SCSI_SENSE_BUFFERSIZE, 0};
	ata_port *ap = dev->link->ap;
	ata_taskfile tf;

	memset(sense_buf, 0, SCSI_SENSE_BUFFERSIZE);
	/* what stands when the drive gives nothing back */
	sense_buf[0] = 0x70;
	// With response code 0x70 the sense key sits in byte 2, so the buffer reads as valid
	// fixed-format sense from the start.
	sense_buf[2] = dfl_sense_key;

	ata_tf_init(dev, &tf);
	tf.flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE;
	tf.command = ATA_CMD_PACKET;
	if (ap->flags & ATA_FLAG_PIO_DMA) {
		tf.protocol = ATAPI_PROT_DMA;
		tf.feature |= ATAPI_PKT_DMA;
	} else {
		tf.protocol = ATAPI_PROT_PIO;
		// For PIO, lbam and lbah hold the low and high byte of the transfer size the drive may use
		// per data phase.
		tf.lbam = SCSI_SENSE_BUFFERSIZE;
		tf.lbah = 0;
	}
	return ata_exec_internal(dev, &tf, cdb, DMA_FROM_DEVICE, sense_buf, SCSI_SENSE_BUFFERSIZE, 0);
}

/* Analysis. */

void ata_eh_analyze_ncq_error(ata_link *link)
{
	ata_port *ap = link->ap;
	ata_eh_context *ehc = &link->eh_context;
	ata_device *dev = link->device;
	ata_taskfile tf = {};
	unsigned tag;

	// Reading the log takes a command, which a frozen port cannot run.
	if (ap->pflags & ATA_PFLAG_FROZEN)
		return;
	// Only a device error with queued commands outstanding needs the log, since the device then
	// does not say directly which tag failed.
	if (!link->sactive || !(ehc->i.err_mask & AC_ERR_DEV))
		return;
	/* the host driver analysed it already */
	for (tag = 0; tag < ATA_MAX_QUEUE; tag++) {
		ata_queued_cmd *qc = __ata_qc_from_tag(ap, tag);
		if ((qc->flags & ATA_QCFLAG_FAILED) && qc->err_mask)
			return;
	}

	int rc = ata_eh_read_log_10h(dev, &tag, &tf);
	if (rc) {
		ata_link_err(link, "failed to read log page 10h (errno=%d)\n", rc);
		return;
	}
	// The tag comes from the device, so it is checked against the active ones: tag 5 needs bit
	// 0x20 in sactive. On this and the earlier failures AC_ERR_DEV stays on the link and reaches
	// every failed command.
	if (!(link->sactive & (1u << tag))) {
		ata_link_err(link, "log page 10h reported inactive tag %d\n", int(tag));
		return;
	}

	ata_queued_cmd *qc = __ata_qc_from_tag(ap, tag);
	qc->result_tf = tf;
	// The log supplies register values only, so the flags that say how to read them are set by
	// hand.
	qc->result_tf.flags = ATA_TFLAG_ISADDR | ATA_TFLAG_LBA | ATA_TFLAG_LBA48;
	qc->err_mask |= AC_ERR_DEV | AC_ERR_NCQ;
	ehc->i.err_mask &= ~AC_ERR_DEV;
}
EXPORT_SYMBOL_GPL(ata_eh_analyze_ncq_error);

// Runs the autopsy for the whole port. Links at the edge go first because a fan-out port's timeout
// is also noted on the host link, which must therefore be examined last.
void ata_eh_autopsy(ata_port *ap)
{
	ata_link *link;

	ata_for_each_link(link, ap, EDGE)
		ata_eh_link_autopsy(link);

	/* the slave's findings are the host link's: one port, one recovery */
	if (ap->slave_link) {
		ata_eh_context *mehc = &ap->link.eh_context;
		ata_eh_context *sehc = &ap->slave_link->eh_context;

		// The control flags have to reach the slave before its autopsy, which tests
		// ATA_EHI_NO_AUTOPSY at once.
		sehc->i.flags |= mehc->i.flags & (ATA_EHI_NO_AUTOPSY | ATA_EHI_QUIET);
		ata_eh_link_autopsy(ap->slave_link);
		ata_eh_about_to_do(ap->slave_link, nullptr, ATA_EH_ALL_ACTIONS);
		mehc->i.action |= sehc->i.action;
		mehc->i.dev_action[1] |= sehc->i.dev_action[1];
		mehc->i.flags |= sehc->i.flags;
		ata_eh_done(ap->slave_link, nullptr, ATA_EH_ALL_ACTIONS);
	}

	/* the fan-out ports' findings may concern the host link */
	if (sata_pmp_attached(ap))
		ata_eh_link_autopsy(&ap->link);
}

/* The report. */

const char *ata_get_cmd_descript(u8 command)
{
	// A linear search that returns null for an unknown command; callers must check before
	// printing.
	for (const cmd_descript *d = cmd_descr; d->text; d++)
		if (d->command == command)
			return d->text;
	return nullptr;
}
EXPORT_SYMBOL_GPL(ata_get_cmd_descript);

// Goes over the commands twice: first to see whether anything is worth reporting, then to print
// details after the link's summary.
void ata_eh_link_report(ata_link *link)
{
	ata_port *ap = link->ap;
	ata_eh_context *ehc = &link->eh_context;
	int nr_failed = 0;

	if (ehc->i.flags & ATA_EHI_QUIET)
		return;

	for (unsigned tag = 0; tag < ATA_MAX_QUEUE; tag++) {
		ata_queued_cmd *qc = __ata_qc_from_tag(ap, tag);
		if (!reportable(qc, link))
			continue;
		// Expected failures of quiet commands, and those fully explained by sense data, do not
		// trigger a report on their own.
		if ((qc->flags & ATA_QCFLAG_QUIET) && qc->err_mask == AC_ERR_DEV)
			continue;
		if ((qc->flags & ATA_QCFLAG_SENSE_VALID) && !qc->err_mask)
			continue;
		nr_failed++;
	}
	if (!nr_failed && !ehc->i.err_mask)
		return;

	const char *frozen = (ap->pflags & ATA_PFLAG_FROZEN) ? " frozen" : "";
	char tries_buf[8] = "";
	// The number of tries left is shown only once some have been used.
	if (ap->eh_tries < ATA_EH_MAX_TRIES)
		snprintf(tries_buf, sizeof(tries_buf), " t%d", ap->eh_tries);

	if (ehc->i.dev) {
		ata_dev_err(ehc->i.dev, "exception Emask 0x%x SAct 0x%x SErr 0x%x action 0x%x%s%s\n", ehc->i.err_mask,
			    link->sactive, ehc->i.serror, ehc->i.action, frozen, tries_buf);
		if (ehc->i.desc[0])
			ata_dev_err(ehc->i.dev, "%s\n", ehc->i.desc);
	} else {
		ata_link_err(link, "exception Emask 0x%x SAct 0x%x SErr 0x%x action 0x%x%s%s\n", ehc->i.err_mask,
			     link->sactive, ehc->i.serror, ehc->i.action, frozen, tries_buf);
		if (ehc->i.desc[0])
			ata_link_err(link, "%s\n", ehc->i.desc);
	}

	if (ehc->i.serror) {
		static constexpr struct {
			u32 bit;
			const char *name;
		} serr_names[] = {
			{SERR_DATA_RECOVERED, "RecovData "}, {SERR_COMM_RECOVERED, "RecovComm "},
			{SERR_DATA, "UnrecovData "},         {SERR_PERSISTENT, "Persist "},
			{SERR_PROTOCOL, "Proto "},           {SERR_INTERNAL, "HostInt "},
			{SERR_PHYRDY_CHG, "PHYRdyChg "},     {SERR_PHY_INT_ERR, "PHYInt "},
			{SERR_COMM_WAKE, "CommWake "},       {SERR_10B_8B_ERR, "10B8B "},
			{SERR_DISPARITY, "Dispar "},         {SERR_CRC, "BadCRC "},
			{SERR_HANDSHAKE, "Handshk "},        {SERR_LINK_SEQ_ERR, "LinkSeq "},
			{SERR_TRANS_ST_ERROR, "TrStaTrns "}, {SERR_UNRECOG_FIS, "UnrecFIS "},
			{SERR_DEV_XCHG, "DevExch "},
		};
		// The 17 here, in the loop and in the number of %s below must match the entries of
		// serr_names.
		const char *s[17];
		for (unsigned i = 0; i < 17; i++)
			s[i] = (ehc->i.serror & serr_names[i].bit) ? serr_names[i].name : "";
		ata_link_err(link, "SError: { %s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s}\n", s[0], s[1], s[2], s[3], s[4],
			     s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13], s[14], s[15], s[16]);
	}

	for (unsigned tag = 0; tag < ATA_MAX_QUEUE; tag++) {
		ata_queued_cmd *qc = __ata_qc_from_tag(ap, tag);
		// Quiet commands are not filtered here, so they are printed too once something else has
		// triggered the report.
		if (reportable(qc, link) && qc->err_mask)
			ata_report_qc(qc);
	}
}

void ata_eh_report(ata_port *ap)
{
	ata_link *link;
	ata_for_each_link(link, ap, HOST_FIRST)
		ata_eh_link_report(link);
}
