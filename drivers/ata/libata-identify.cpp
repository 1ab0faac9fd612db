/*
 * Device identification and configuration: IDENTIFY (PACKET) DEVICE with
 * its class fallback, spin-up and old-drive geometry set-up; the quirk
 * list; capacity, addressing, host protected area and NCQ; revalidation
 * after resets and mode changes, which detects a swapped device. Process
 * context: every command here is an internal one and sleeps.
 */
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/hexdump.h>
#include <qarno/kernel.h>
#include <qarno/libata.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi_host.h>

namespace {

// One row of the quirk list. The model and revision are glob_match() patterns, and a null
// model_rev covers every firmware revision of the model.
struct ata_blacklist_entry {
	const char *model_num;
	const char *model_rev;
	unsigned horkage;
};

// Both bits go together for drives that must not be queued and whose owner should also be told
// about the firmware; ata_dev_configure() prints that second part.
constexpr unsigned NCQ_FW = ATA_HORKAGE_NONCQ | ATA_HORKAGE_FIRMWARE_WARN;

// Order matters, because the lookup stops at the first row whose model and revision both match and
// does not merge later rows. A pattern without a star has to cover the whole string, so "CRD-84"
// does not catch "CRD-8400B", and a specific row must stand before a wildcard row that would match
// the same drive.
constexpr ata_blacklist_entry ata_device_blacklist[] = {
	{"WDC AC11000H", nullptr, ATA_HORKAGE_NODMA},
	{"WDC AC22100H", nullptr, ATA_HORKAGE_NODMA},
	{"WDC AC32500H", nullptr, ATA_HORKAGE_NODMA},
	{"WDC AC33100H", nullptr, ATA_HORKAGE_NODMA},
	{"WDC AC31600H", nullptr, ATA_HORKAGE_NODMA},
	{"WDC AC32100H", "24.09P07", ATA_HORKAGE_NODMA},
	{"WDC AC23200L", "21.10N21", ATA_HORKAGE_NODMA},
	{"Compaq CRD-8241B", nullptr, ATA_HORKAGE_NODMA},
	{"CRD-8400B", nullptr, ATA_HORKAGE_NODMA},
	{"CRD-848[02]B", nullptr, ATA_HORKAGE_NODMA},
	{"CRD-84", nullptr, ATA_HORKAGE_NODMA},
	{"SanDisk SDP3B", nullptr, ATA_HORKAGE_NODMA},
	{"SanDisk SDP3B-64", nullptr, ATA_HORKAGE_NODMA},
	{"SANYO CD-ROM CRD", nullptr, ATA_HORKAGE_NODMA},
	{"HITACHI CDR-8", nullptr, ATA_HORKAGE_NODMA},
	{"HITACHI CDR-8[34]35", nullptr, ATA_HORKAGE_NODMA},
	{"Toshiba CD-ROM XM-6202B", nullptr, ATA_HORKAGE_NODMA},
	{"TOSHIBA CD-ROM XM-1702BC", nullptr, ATA_HORKAGE_NODMA},
	{"CD-532E-A", nullptr, ATA_HORKAGE_NODMA},
	{"E-IDE CD-ROM CR-840", nullptr, ATA_HORKAGE_NODMA},
	{"CD-ROM Drive/F5A", nullptr, ATA_HORKAGE_NODMA},
	{"WPI CDD-820", nullptr, ATA_HORKAGE_NODMA},
	{"SAMSUNG CD-ROM SC-148C", nullptr, ATA_HORKAGE_NODMA},
	{"SAMSUNG CD-ROM SC", nullptr, ATA_HORKAGE_NODMA},
	{"ATAPI CD-ROM DRIVE 40X MAXIMUM", nullptr, ATA_HORKAGE_NODMA},
	{"_NEC DV5800A", nullptr, ATA_HORKAGE_NODMA},
	{"SAMSUNG CD-ROM SN-124", "N001", ATA_HORKAGE_NODMA},
	{"Seagate STT20000A", nullptr, ATA_HORKAGE_NODMA},
	{" 2GB ATA Flash Disk", "ADMA428M", ATA_HORKAGE_NODMA},
	{"Config  Disk", nullptr, ATA_HORKAGE_DISABLE},
	{"TORiSAN DVD-ROM DRD-N216", nullptr, ATA_HORKAGE_MAX_SEC_128},
	{"QUANTUM DAT    DAT72-000", nullptr, ATA_HORKAGE_ATAPI_MOD16_DMA},
	{"Slimtype DVD A  DS8A8SH", nullptr, ATA_HORKAGE_MAX_SEC_LBA48},
	{"WDC WD740ADFD-00", nullptr, ATA_HORKAGE_NONCQ},
	{"WDC WD740ADFD-00NLR1", nullptr, ATA_HORKAGE_NONCQ},
	{"FUJITSU MHT2060BH", nullptr, ATA_HORKAGE_NONCQ},
	{"Maxtor *", "BANC*", ATA_HORKAGE_NONCQ},
	{"Maxtor 7V300F0", "VA111630", ATA_HORKAGE_NONCQ},
	{"ST380817AS", "3.42", ATA_HORKAGE_NONCQ},
	{"ST3160023AS", "3.42", ATA_HORKAGE_NONCQ},
	{"OCZ CORE_SSD", "02.10104", ATA_HORKAGE_NONCQ},
	{"HTS541060G9SA00", "MB3OC60D", ATA_HORKAGE_NONCQ},
	{"HTS541080G9SA00", "MB4OC60D", ATA_HORKAGE_NONCQ},
	{"HTS541010G9SA00", "MBZOC60D", ATA_HORKAGE_NONCQ},
	{"C300-CTFDDAC128MAG", "0001", ATA_HORKAGE_NONCQ},
	{"ST31500341AS", "SD1[5-9]", NCQ_FW},
	{"ST31000333AS", "SD1[5-9]", NCQ_FW},
	{"ST3640[36]23AS", "SD1[5-9]", NCQ_FW},
	{"ST3320[68]13AS", "SD1[5-9]", NCQ_FW},
	{"HDS724040KLSA80", "KFAOA20N", ATA_HORKAGE_BROKEN_HPA},
	{"WDC WD3200JD-00KLB0", "WD-WCAMR1130137", ATA_HORKAGE_BROKEN_HPA},
	{"WDC WD2500JD-00HBB0", "WD-WMAL71490727", ATA_HORKAGE_BROKEN_HPA},
	{"MAXTOR 6L080L4", "A93.0500", ATA_HORKAGE_BROKEN_HPA},
	{"OCZ-VERTEX", "1.30", ATA_HORKAGE_BROKEN_HPA},
	{"ST340823A", nullptr, ATA_HORKAGE_HPA_SIZE},
	{"ST320413A", nullptr, ATA_HORKAGE_HPA_SIZE},
	{"ST310211A", nullptr, ATA_HORKAGE_HPA_SIZE},
	{"QUANTUM FIREBALLlct10 05", "A03.0900", ATA_HORKAGE_IVB},
	{"TSSTcorp CDDVDW SH-S202[HJN]", "SB0[01]", ATA_HORKAGE_IVB},
	{"MTRON MSP-SATA*", nullptr, ATA_HORKAGE_BRIDGE_OK},
	{"BUFFALO HD-QSU2/R5", nullptr, ATA_HORKAGE_BRIDGE_OK},
	{"WD My Book", nullptr, ATA_HORKAGE_1_5_GBPS},
	{"Seagate FreeAgent GoFlex", nullptr, ATA_HORKAGE_1_5_GBPS},
	{"PIONEER DVD-RW  DVRTD08", nullptr, ATA_HORKAGE_NOSETXFER},
	{"PIONEER DVD-RW  DVRTD08A", nullptr, ATA_HORKAGE_NOSETXFER},
	{"PIONEER DVD-RW  DVR-215", nullptr, ATA_HORKAGE_NOSETXFER},
	{"PIONEER DVD-RW  DVR-212D", nullptr, ATA_HORKAGE_NOSETXFER},
	{"PIONEER DVD-RW  DVR-216D", nullptr, ATA_HORKAGE_NOSETXFER},
};
// Pins the number of rows, so a row lost or added by accident breaks the build. Change the figure
// together with the list.
static_assert(sizeof(ata_device_blacklist) / sizeof(ata_device_blacklist[0]) == 68);

/* Where owners of drives with known firmware faults are sent. */
constexpr const char ata_firmware_doc_site[] = "https://www.example.org/ata-firmware";

} // namespace

/* 0 when text matches pattern (? one character, * any run, [set] with a-b ranges). */
int glob_match(const char *text, const char *pattern)
{
	// Consumes one character of text for each literal, question mark or set. The loop ends at a
	// star, at a mismatch or when either string runs out, and the code below it decides which of
	// these happened.
	while (*text && *pattern) {
		if (*text == *pattern || *pattern == '?') {
			text++;
			pattern++;
			continue;
		}
		if (*pattern != '[')
			break;
		// Sets are tried here. For "SD17" against "SD1[5-9]" the first three characters match
		// literally, then p stands on '5' with "-9" behind it, and '7' lies between the two ends,
		// so the set matches.
		const char *p = pattern + 1;
		bool matched = false;
		/* a hyphen right after the bracket is a member */
		if (*p == '-') {
			matched = *text == '-';
			p++;
		}
		while (*p && *p != ']') {
			// A hyphen forms a range only with a character on both sides of it. Just before the
			// closing bracket it falls to the else branch and is an ordinary member.
			if (p[1] == '-' && p[2] && p[2] != ']') {
				if (*text == p[0] || *text == p[2] || (*text > p[0] && *text < p[2]))
					matched = true;
				p += 3;
			} else {
				if (*text == *p)
					matched = true;
				p++;
			}
		}
		// A set that is never closed counts as a mismatch, whatever its members were.
		if (!matched || *p != ']')
			return 1;
		text++;
		pattern = p + 1;
	}

	// A trailing star accepts whatever is left at once. Otherwise the rest of the pattern is tried
	// against each remaining tail by recursion, so the cost grows with every further star in a
	// pattern.
	if (*pattern == '*') {
		if (!*++pattern)
			return 0;
		/* every tail, the empty one included */
		for (;; text++) {
			if (glob_match(text, pattern) == 0)
				return 0;
			if (!*text)
				break;
		}
	}
	if (!*text && !*pattern)
		return 0;
	return 1;
}

// Returns the ATA_HORKAGE_ bits of the first matching row, or 0 when the drive is not listed. It
// reads dev->id, which must therefore hold valid IDENTIFY data.
unsigned ata_dev_blacklisted(const ata_device *dev)
{
	// The extra byte in each buffer is for the terminating NUL, which glob_match() relies on to
	// stop.
	unsigned char model_num[ATA_ID_PROD_LEN + 1];
	unsigned char model_rev[ATA_ID_FW_REV_LEN + 1];

	ata_id_c_string(dev->id, model_num, ATA_ID_PROD, sizeof(model_num));
	ata_id_c_string(dev->id, model_rev, ATA_ID_FW_REV, sizeof(model_rev));
	for (const ata_blacklist_entry &ad : ata_device_blacklist) {
		if (glob_match((const char *)model_num, ad.model_num))
			continue;
		// A model match with the wrong revision goes on to the next row. A "Maxtor 7V300F0" with
		// revision "VA111630" passes over the "Maxtor *" row, which wants "BANC*", and is caught
		// by the row after it.
		if (!ad.model_rev || !glob_match((const char *)model_rev, ad.model_rev))
			return ad.horkage;
	}
	return 0;
}

// Default way to issue the prepared IDENTIFY, used when the driver supplies no read_id operation.
// The caller's id buffer must have room for ATA_ID_WORDS words. Returns an AC_ERR_ mask, 0 on
// success.
unsigned ata_do_dev_read_id(ata_device *dev, ata_taskfile *tf, u16 *id)
{
	return ata_exec_internal(dev, tf, nullptr, DMA_FROM_DEVICE, id, sizeof(u16) * ATA_ID_WORDS, 0);
}
EXPORT_SYMBOL(ata_do_dev_read_id);

// Tells an old drive which CHS translation to use. The values come straight from IDENTIFY words,
// so they are range checked first: 1 to 255 sectors per track and 1 to 16 heads.
static unsigned ata_dev_init_params(ata_device *dev, u16 heads, u16 sectors)
{
	if (sectors < 1 || sectors > 255 || heads < 1 || heads > 16)
		return AC_ERR_INVALID;

	ata_taskfile tf;
	ata_tf_init(dev, &tf);
	tf.command = ATA_CMD_INIT_DEV_PARAMS;
	tf.flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE;
	tf.protocol = ATA_PROT_NODATA;
	tf.nsect = sectors;
	// The field holds the highest head number, not the count, which is how 16 heads fit in four
	// bits: 16 is sent as 0x0f.
	tf.device |= (heads - 1) & 0x0f;

	unsigned err_mask = ata_exec_internal(dev, &tf, nullptr, DMA_NONE, nullptr, 0, 0);
	/* an old or nonconforming drive may refuse it */
	if (err_mask == AC_ERR_DEV && (tf.feature & ATA_ABORTED))
		err_mask = 0;
	return err_mask;
}

// Reads IDENTIFY data into id and settles the class. On entry *p_class is the class suggested by
// the reset signature; on success it holds the class that really answered. Returns -ENOENT when
// nothing usable is there and another negative errno on failure. Fallback, spin-up and geometry
// set-up can each cause one retry, so at most four IDENTIFY commands are issued.
int ata_dev_read_id(ata_device *dev, unsigned *p_class, unsigned flags, u16 *id)
{
	ata_port *ap = dev->link->ap;
	unsigned class_ = *p_class;
	ata_taskfile tf;
	unsigned err_mask = 0;
	const char *reason;
	// Remembered here because the switch below rewrites class_ to ATA, after which the original
	// signature could no longer be told.
	bool is_semb = class_ == ATA_DEV_SEMB;
	int may_fallback = 1, tried_spinup = 0;
	int rc;

	if (ap->msg_enable & ATA_MSG_CTL)
		ata_dev_dbg(dev, "%s: ENTER\n", __func__);

retry:
	// The taskfile is rebuilt on each pass, since the previous command leaves its result registers
	// in it.
	ata_tf_init(dev, &tf);
	switch (class_) {
	case ATA_DEV_SEMB:
		class_ = ATA_DEV_ATA; /* some disks report the SEMB signature */
		[[fallthrough]];
	case ATA_DEV_ATA:
		tf.command = ATA_CMD_ID_ATA;
		break;
	case ATA_DEV_ATAPI:
		tf.command = ATA_CMD_ID_ATAPI;
		break;
	default:
		rc = -ENODEV;
		reason = "unsupported class";
		goto err_out;
	}
	tf.protocol = ATA_PROT_PIO;
	/* presence detection is unreliable on some controllers: always poll */
	tf.flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE | ATA_TFLAG_POLLING;

	if (ap->ops->read_id)
		err_mask = ap->ops->read_id(dev, &tf, id);
	else
		err_mask = ata_do_dev_read_id(dev, &tf, id);

	if (err_mask) {
		// Tested before the other errors: the hint means no device is there, so trying the other
		// class would be pointless.
		if (err_mask & AC_ERR_NODEV_HINT) {
			ata_dev_dbg(dev, "NODEV after polling detection\n");
			return -ENOENT;
		}
		// A real enclosure bridge is expected to fail the ATA IDENTIFY. That is reported as
		// success with an unsupported class, so callers must look at *p_class and not only at the
		// return value.
		if (is_semb) {
			ata_dev_info(dev, "IDENTIFY failed on device w/ SEMB sig, disabled\n");
			*p_class = ATA_DEV_SEMB_UNSUP;
			return 0;
		}
		// Only a clean device abort suggests the wrong command was sent. Timeouts and bus errors
		// go to the I/O error exit without a second attempt at the other class.
		if (err_mask == AC_ERR_DEV && (tf.feature & ATA_ABORTED)) {
			/* the device or controller may have reported the wrong class */
			if (may_fallback) {
				may_fallback = 0;
				class_ = class_ == ATA_DEV_ATA ? ATA_DEV_ATAPI : ATA_DEV_ATA;
				goto retry;
			}
			ata_dev_dbg(dev, "both IDENTIFYs aborted, assuming NODEV\n");
			return -ENOENT;
		}
		rc = -EIO;
		reason = "I/O error";
		goto err_out;
	}

	if (dev->horkage & ATA_HORKAGE_DUMP_ID) {
		ata_dev_dbg(dev, "dumping IDENTIFY data, class=%d may_fallback=%d tried_spinup=%d\n", class_,
			    may_fallback, tried_spinup);
		print_hex_dump(KERN_DEBUG, "", DUMP_PREFIX_OFFSET, 16, 2, id, ATA_ID_WORDS * sizeof(*id), true);
	}

	/* Fallback may have taken the wrong class. */
	may_fallback = 0;

	// Set in advance for the type checks below. The data must agree with the command that fetched
	// it: ATA data has to look like ATA or CFA, and ATAPI data must not look like ATA.
	rc = -EINVAL;
	reason = "device reports invalid type";
	if (class_ == ATA_DEV_ATA) {
		if (!ata_id_is_ata(id) && !ata_id_is_cfa(id))
			goto err_out;
		if (ap->host->flags & ATA_HOST_IGNORE_ATA && ata_id_is_ata(id)) {
			ata_dev_dbg(dev, "host indicates ignore ATA devices, ignored\n");
			return -ENOENT;
		}
	} else {
		if (ata_id_is_ata(id))
			goto err_out;
	}

	// These two values of word 2 mark a drive that powered up in standby and needs a SET FEATURES
	// command to spin up. tried_spinup keeps a drive that goes on reporting them from looping
	// here.
	if (!tried_spinup && (id[2] == 0x37c8 || id[2] == 0x738c)) {
		tried_spinup = 1;
		err_mask = ata_dev_set_feature(dev, SETFEATURES_SPINUP, 0);
		// With 0x738c the IDENTIFY data are already complete, so a failed spin-up is tolerated and
		// the data are used as they are. With 0x37c8 the failure is fatal, as there is nothing
		// complete to fall back on.
		if (err_mask && id[2] != 0x738c) {
			rc = -EIO;
			reason = "SPINUP failed";
			goto err_out;
		}
		/* with 0x37c8 the data were incomplete */
		if (id[2] == 0x37c8)
			goto retry;
	}

	// A reset can make a drive older than ATA-4, or one without LBA, forget its geometry, so the
	// default heads and sectors from words 3 and 6 are programmed again before any CHS access.
	if ((flags & ATA_READID_POSTRESET) && class_ == ATA_DEV_ATA) {
		if (ata_id_major_version(id) < 4 || !ata_id_has_lba(id)) {
			err_mask = ata_dev_init_params(dev, id[3], id[6]);
			if (err_mask) {
				rc = -EIO;
				reason = "INIT_DEV_PARAMS failed";
				goto err_out;
			}
			/* the current CHS words may have changed */
			flags &= ~ATA_READID_POSTRESET;
			goto retry;
		}
	}

	*p_class = class_;
	return 0;

// reason and rc are set before each jump here. err_mask may be 0 in the message when the command
// worked but its data were rejected.
err_out:
	if (ap->msg_enable & ATA_MSG_WARN)
		ata_dev_warn(dev, "failed to IDENTIFY (%s, err_mask=0x%x)\n", reason, err_mask);
	return rc;
}
EXPORT_SYMBOL(ata_dev_read_id);

// Decides whether new_id comes from the device already described by dev->id, by class, model and
// serial number. Firmware revision and capacity are left out: capacity is judged separately in
// ata_dev_revalidate().
static bool ata_dev_same_device(ata_device *dev, unsigned new_class, const u16 *new_id)
{
	const u16 *old_id = dev->id;
	unsigned char model[2][ATA_ID_PROD_LEN + 1];
	unsigned char serial[2][ATA_ID_SERNO_LEN + 1];

	if (dev->class_ != new_class) {
		ata_dev_info(dev, "class mismatch %d != %d\n", dev->class_, new_class);
		return false;
	}
	ata_id_c_string(old_id, model[0], ATA_ID_PROD, sizeof(model[0]));
	ata_id_c_string(new_id, model[1], ATA_ID_PROD, sizeof(model[1]));
	ata_id_c_string(old_id, serial[0], ATA_ID_SERNO, sizeof(serial[0]));
	ata_id_c_string(new_id, serial[1], ATA_ID_SERNO, sizeof(serial[1]));

	if (strcmp((char *)model[0], (char *)model[1])) {
		ata_dev_info(dev, "model number mismatch '%s' != '%s'\n", model[0], model[1]);
		return false;
	}
	if (strcmp((char *)serial[0], (char *)serial[1])) {
		ata_dev_info(dev, "serial number mismatch '%s' != '%s'\n", serial[0], serial[1]);
		return false;
	}
	return true;
}

// Refreshes dev->id in place. The new data land in the port's sector_buf first and are copied only
// after the identity check, so a failed read or a swapped device leaves the old dev->id intact.
// Anything held in sector_buf is overwritten.
int ata_dev_reread_id(ata_device *dev, unsigned readid_flags)
{
	unsigned class_ = dev->class_;
	u16 *id = reinterpret_cast<u16 *>(dev->link->ap->sector_buf);

	int rc = ata_dev_read_id(dev, &class_, readid_flags, id);
	if (rc)
		return rc;
	if (!ata_dev_same_device(dev, class_, id))
		return -ENODEV;
	memcpy(dev->id, id, sizeof(id[0]) * ATA_ID_WORDS);
	return 0;
}
EXPORT_SYMBOL(ata_dev_reread_id);

// Confirms after a reset or mode change that the same device is still there, then configures it
// afresh. -ENODEV means it is gone or is a different one, while -EIO asks for another recovery
// round.
int ata_dev_revalidate(ata_device *dev, unsigned new_class, unsigned readid_flags)
{
	// Saved now because ata_dev_configure() overwrites both values, and the old ones are needed
	// for the comparison and for putting back.
	u64 n_sectors = dev->n_sectors;
	u64 n_native_sectors = dev->n_native_sectors;
	int rc;

	if (!ata_dev_enabled(dev))
		return -ENODEV;

	if (ata_class_enabled(new_class) && new_class != ATA_DEV_ATA && new_class != ATA_DEV_ATAPI &&
	    new_class != ATA_DEV_SEMB) {
		ata_dev_info(dev, "class mismatch %u != %u\n", dev->class_, new_class);
		rc = -ENODEV;
		goto fail;
	}

	rc = ata_dev_reread_id(dev, readid_flags);
	if (rc)
		goto fail;
	rc = ata_dev_configure(dev);
	if (rc)
		goto fail;

	// Capacity is compared only for ATA disks, and only when an earlier size is known; 0 means
	// there is nothing to compare with.
	if (dev->class_ != ATA_DEV_ATA || !n_sectors || dev->n_sectors == n_sectors)
		return 0;

	ata_dev_warn(dev, "n_sectors mismatch %llu != %llu\n", (unsigned long long)n_sectors,
		     (unsigned long long)dev->n_sectors);

	// The disk grew to exactly its native size. Say it showed 900 sectors of a native 1000 and now
	// shows 1000 with the native size unchanged: the protected area was opened late, and the new
	// size stands.
	if (dev->n_native_sectors == n_native_sectors && dev->n_sectors > n_sectors &&
	    dev->n_sectors == n_native_sectors) {
		ata_dev_warn(dev, "new n_sectors matches native, probably late HPA unlock, n_sectors updated\n");
		return 0;
	}

	// The reverse case: it showed all 1000 native sectors and now shows 900. Partitions may reach
	// into the hidden part, so the next configuration is told to unlock it.
	if (dev->n_native_sectors == n_native_sectors && dev->n_sectors < n_sectors &&
	    n_sectors == n_native_sectors && !(dev->horkage & ATA_HORKAGE_BROKEN_HPA)) {
		ata_dev_warn(dev, "old n_sectors matches native, probably late HPA lock, will try to unlock HPA\n");
		/* error handling resets and unlocks */
		dev->flags |= ATA_DFLAG_UNLOCK_HPA;
		rc = -EIO;
	} else {
		rc = -ENODEV;
	}
	// The old sizes go back, so that the next revalidation compares with the size users of the
	// disk know, not with the rejected one.
	dev->n_native_sectors = n_native_sectors;
	dev->n_sectors = n_sectors;
fail:
	ata_dev_err(dev, "revalidation failed (errno=%d)\n", rc);
	return rc;
}
EXPORT_SYMBOL(ata_dev_revalidate);

// Asks the drive for its full size, including sectors hidden by a host protected area. Returns
// -EACCES when the drive aborts the command, which ata_hpa_resize() treats as missing support, and
// -EIO for other failures.
static int ata_read_native_max_address(ata_device *dev, u64 *max_sectors)
{
	bool lba48 = ata_id_has_lba48(dev->id);
	ata_taskfile tf;

	ata_tf_init(dev, &tf);
	tf.flags |= ATA_TFLAG_DEVICE | ATA_TFLAG_ISADDR;
	if (lba48) {
		tf.command = ATA_CMD_READ_NATIVE_MAX_EXT;
		tf.flags |= ATA_TFLAG_LBA48;
	} else {
		tf.command = ATA_CMD_READ_NATIVE_MAX;
	}
	tf.protocol = ATA_PROT_NODATA;
	tf.device |= ATA_LBA;

	unsigned err_mask = ata_exec_internal(dev, &tf, nullptr, DMA_NONE, nullptr, 0, 0);
	if (err_mask) {
		ata_dev_warn(dev, "failed to read native max address (err_mask=0x%x)\n", err_mask);
		if (err_mask == AC_ERR_DEV && (tf.feature & ATA_ABORTED))
			return -EACCES;
		return -EIO;
	}
	*max_sectors = (lba48 ? ata_tf_to_lba48(&tf) : ata_tf_to_lba(&tf)) + 1;
	// The command is defined to return the last address, hence the 1 added above. Drives with this
	// quirk return the count itself, so the 1 is taken off again: a reported 1000 stays 1000
	// instead of becoming 1001.
	if (dev->horkage & ATA_HORKAGE_HPA_SIZE)
		(*max_sectors)--;
	return 0;
}

// Sets the visible size to new_sectors, which must be at least 1. -EACCES means the drive refused,
// and other failures give -EIO.
static int ata_set_max_sectors(ata_device *dev, u64 new_sectors)
{
	bool lba48 = ata_id_has_lba48(dev->id);
	ata_taskfile tf;

	// The command takes the last address, not the count: 1000 sectors are sent as 999.
	new_sectors--;
	ata_tf_init(dev, &tf);
	tf.flags |= ATA_TFLAG_DEVICE | ATA_TFLAG_ISADDR;
	if (lba48) {
		tf.command = ATA_CMD_SET_MAX_EXT;
		tf.flags |= ATA_TFLAG_LBA48;
		// Bits 24 to 47 go in the hob registers and the low 24 in the ordinary ones. Address
		// 0x12345678 gives hob_lbal 0x12, lbah 0x34, lbam 0x56 and lbal 0x78. Without LBA48, bits
		// 24 to 27 go in the low nibble of the device register instead.
		tf.hob_lbal = (new_sectors >> 24) & 0xff;
		tf.hob_lbam = (new_sectors >> 32) & 0xff;
		tf.hob_lbah = (new_sectors >> 40) & 0xff;
	} else {
		tf.command = ATA_CMD_SET_MAX;
		tf.device |= (new_sectors >> 24) & 0xf;
	}
	tf.protocol = ATA_PROT_NODATA;
	tf.device |= ATA_LBA;
	tf.lbal = new_sectors & 0xff;
	tf.lbam = (new_sectors >> 8) & 0xff;
	tf.lbah = (new_sectors >> 16) & 0xff;

	unsigned err_mask = ata_exec_internal(dev, &tf, nullptr, DMA_NONE, nullptr, 0, 0);
	if (err_mask) {
		ata_dev_warn(dev, "failed to set max address (err_mask=0x%x)\n", err_mask);
		if (err_mask == AC_ERR_DEV && (tf.feature & (ATA_ABORTED | 0x10 /* IDNF */)))
			return -EACCES;
		return -EIO;
	}
	return 0;
}

static bool ata_id_hpa_enabled(const u16 *id)
{
	// The top two bits of a validity word must read 01 before the words it covers mean anything. A
	// drive that fills unused words with 0x0000 or 0xffff fails this test.
	if (!ata_id_cmdset2_valid(id) || (id[ATA_ID_CSF_DEFAULT] & 0xc000) != 0x4000)
		return false;
	return (id[ATA_ID_CFS_ENABLE_1] & (1u << 10)) && (id[ATA_ID_COMMAND_SET_1] & (1u << 10));
}

// Detects a host protected area and, when ata_ignore_hpa or the device's unlock flag asks for it,
// opens it and re-reads dev->id. Returns 0 when there is nothing to do or the drive refuses, so
// that configuration can carry on with the current size.
static int ata_hpa_resize(ata_device *dev)
{
	ata_eh_context *ehc = &dev->link->eh_context;
	bool print_info = ehc->i.flags & ATA_EHI_PRINTINFO;
	bool unlock_hpa = ata_ignore_hpa || (dev->flags & ATA_DFLAG_UNLOCK_HPA);
	u64 sectors = ata_id_n_sectors(dev->id);
	u64 native_sectors;
	int rc;

	if (dev->class_ != ATA_DEV_ATA || !ata_id_has_lba(dev->id) || !ata_id_hpa_enabled(dev->id) ||
	    (dev->horkage & ATA_HORKAGE_BROKEN_HPA))
		return 0;

	rc = ata_read_native_max_address(dev, &native_sectors);
	if (rc) {
		// Marking the drive broken makes the next pass skip this step. An abort lets configuration
		// continue now, whereas an I/O error is still returned and the retry then gets past it.
		if (rc == -EACCES || !unlock_hpa) {
			ata_dev_warn(dev, "HPA support seems broken, skipping HPA handling\n");
			dev->horkage |= ATA_HORKAGE_BROKEN_HPA;
			if (rc == -EACCES)
				rc = 0;
		}
		return rc;
	}
	dev->n_native_sectors = native_sectors;

	if (native_sectors <= sectors || !unlock_hpa) {
		if (!print_info || native_sectors == sectors)
			return 0;
		if (native_sectors > sectors)
			ata_dev_info(dev, "HPA detected: current %llu, native %llu\n", (unsigned long long)sectors,
				     (unsigned long long)native_sectors);
		else
			ata_dev_warn(dev, "native sectors (%llu) is smaller than sectors (%llu)\n",
				     (unsigned long long)native_sectors, (unsigned long long)sectors);
		return 0;
	}

	rc = ata_set_max_sectors(dev, native_sectors);
	if (rc == -EACCES) {
		ata_dev_warn(dev, "device aborted resize (%llu -> %llu), skipping HPA handling\n",
			     (unsigned long long)sectors, (unsigned long long)native_sectors);
		dev->horkage |= ATA_HORKAGE_BROKEN_HPA;
		return 0;
	} else if (rc) {
		return rc;
	}

	// The capacity words in dev->id are stale after the resize, and the caller derives n_sectors
	// from them.
	rc = ata_dev_reread_id(dev, 0);
	if (rc) {
		ata_dev_err(dev, "failed to re-read IDENTIFY data after HPA resizing\n");
		return rc;
	}
	if (print_info) {
		u64 new_sectors = ata_id_n_sectors(dev->id);
		ata_dev_info(dev, "HPA unlocked: %llu -> %llu, native %llu\n", (unsigned long long)sectors,
			     (unsigned long long)new_sectors, (unsigned long long)native_sectors);
	}
	return 0;
}

static bool ata_id_sata_feature_word_valid(const u16 *id)
{
	return id[ATA_ID_SATA_CAPABILITY] != 0x0000 && id[ATA_ID_SATA_CAPABILITY] != 0xffff;
}

// Sets up queueing and writes a short text for the boot message into desc. It fails only when
// enabling auto-activate hits something other than a plain device error.
static int ata_dev_config_ncq(ata_device *dev, char *desc, size_t desc_sz)
{
	ata_port *ap = dev->link->ap;
	// The field stores the depth minus one in five bits, so 31 means 32 commands. hdepth stays 0
	// when the port cannot queue, and the message then shows "depth 0/32".
	int hdepth = 0, ddepth = (dev->id[ATA_ID_QUEUE_DEPTH] & 0x1f) + 1;
	const char *aa_desc = "";

	if (!(dev->id[ATA_ID_SATA_CAPABILITY] & (1u << 8))) {
		desc[0] = '\0';
		return 0;
	}
	if (dev->horkage & ATA_HORKAGE_NONCQ) {
		snprintf(desc, desc_sz, "NCQ (not used)");
		return 0;
	}
	if (ap->flags & ATA_FLAG_NCQ) {
		hdepth = ATA_MAX_QUEUE - 1;
		if (ap->scsi_host && ap->scsi_host->can_queue < hdepth)
			hdepth = ap->scsi_host->can_queue;
		dev->flags |= ATA_DFLAG_NCQ;
	}
	if (!(dev->horkage & ATA_HORKAGE_BROKEN_FPDMA_AA) && (ap->flags & ATA_FLAG_FPDMA_AA) &&
	    ata_id_sata_feature_word_valid(dev->id) && (dev->id[ATA_ID_FEATURE_SUPP] & (1u << 2))) {
		unsigned err_mask = ata_dev_set_feature(dev, SETFEATURES_SATA_ENABLE, 0x02);
		if (err_mask) {
			ata_dev_err(dev, "failed to enable AA (error_mask=0x%x)\n", err_mask);
			// A plain device error is a refusal, and queueing goes on without the feature. After
			// other errors the quirk bit is set before -EIO is returned, so the retry does not
			// send the command again.
			if (err_mask != AC_ERR_DEV) {
				dev->horkage |= ATA_HORKAGE_BROKEN_FPDMA_AA;
				return -EIO;
			}
		} else {
			aa_desc = ", AA";
		}
	}
	if (hdepth >= ddepth)
		snprintf(desc, desc_sz, "NCQ (depth %d)%s", ddepth, aa_desc);
	else
		snprintf(desc, desc_sz, "NCQ (depth %d/%d)%s", hdepth, ddepth, aa_desc);
	return 0;
}

static bool is_power_of_2(unsigned n) { return n && !(n & (n - 1)); }

// Turns dev->id into the device's flags, limits and geometry. It runs at first probe and again on
// each revalidation, so it must give the same result when repeated. A return of 0 may also mean
// the device was disabled here, so callers must check that it is still enabled. -EAGAIN asks for
// another round at a lower link speed.
int ata_dev_configure(ata_device *dev)
{
	ata_port *ap = dev->link->ap;
	ata_eh_context *ehc = &dev->link->eh_context;
	bool print_info = ehc->i.flags & ATA_EHI_PRINTINFO;
	const u16 *id = dev->id;
	unsigned long xfer_mask;
	unsigned blacklisted;
	// Room for "ATA-" with a two-digit version and the NUL.
	char revbuf[7];
	char fwrevbuf[ATA_ID_FW_REV_LEN + 1];
	char modelbuf[ATA_ID_PROD_LEN + 1];
	int rc;

	if (!ata_dev_enabled(dev)) {
		if (ap->msg_enable & ATA_MSG_INFO)
			ata_dev_info(dev, "%s: ENTER/EXIT -- nodev\n", __func__);
		return 0;
	}
	if (ap->msg_enable & ATA_MSG_PROBE)
		ata_dev_dbg(dev, "%s: ENTER\n", __func__);

	// Kept apart from dev->horkage because the bridge test further down looks only at what the
	// list says.
	blacklisted = ata_dev_blacklisted(dev);
	dev->horkage |= blacklisted;
	ata_force_horkage(dev);

	if (dev->horkage & ATA_HORKAGE_DISABLE) {
		ata_dev_info(dev, "unsupported device, disabling\n");
		ata_dev_disable(dev);
		return 0;
	}

	if ((!atapi_enabled || (ap->flags & ATA_FLAG_NO_ATAPI)) && dev->class_ == ATA_DEV_ATAPI) {
		ata_dev_warn(dev, "WARNING: ATAPI is %s, device ignored\n",
			     atapi_enabled ? "not supported with this driver" : "disabled");
		ata_dev_disable(dev);
		return 0;
	}

	if (dev->horkage & ATA_HORKAGE_1_5_GBPS) {
		ata_link *plink = ata_dev_phys_link(dev);
		u32 target_limit = 1;
		if (sata_scr_valid(plink) && plink->sata_spd_limit > target_limit) {
			// The limit is lowered before -EAGAIN is returned, so the next pass finds it at the
			// target and does not ask again.
			plink->sata_spd_limit = target_limit;
			if (plink->sata_spd > 1) {
				ata_dev_info(dev, "applying link speed limit horkage to %s\n", sata_spd_string(1));
				return -EAGAIN;
			}
		}
	}

	// Must precede everything below, because unlocking replaces the contents of dev->id. id points
	// at that same array and so sees the new words.
	rc = ata_hpa_resize(dev);
	if (rc)
		return rc;

	if (ap->msg_enable & ATA_MSG_PROBE)
		ata_dev_dbg(dev, "%s: cfg 49:%04x 82:%04x 83:%04x 84:%04x 85:%04x 86:%04x 87:%04x 88:%04x\n",
			    __func__, id[49], id[82], id[83], id[84], id[85], id[86], id[87], id[88]);

	// Clears the results of an earlier pass, so a feature the device no longer reports does not
	// linger. dev->horkage is not cleared: quirks found at run time have to last.
	dev->flags &= ~ATA_DFLAG_CFG_MASK;
	dev->max_sectors = 0;
	dev->cdb_len = 0;
	dev->n_sectors = 0;
	dev->cylinders = 0;
	dev->heads = 0;
	dev->sectors = 0;
	dev->multi_count = 0;

	xfer_mask = ata_id_xfermask(id);
	ata_id_c_string(dev->id, (unsigned char *)fwrevbuf, ATA_ID_FW_REV, sizeof(fwrevbuf));
	ata_id_c_string(dev->id, (unsigned char *)modelbuf, ATA_ID_PROD, sizeof(modelbuf));

	if (dev->class_ == ATA_DEV_ATA) {
		if (ata_id_is_cfa(id)) {
			if (id[162] & 1)
				ata_dev_warn(dev, "supports DRM functions and may not be fully accessible\n");
			snprintf(revbuf, sizeof(revbuf), "%s", "CFA");
		} else {
			snprintf(revbuf, sizeof(revbuf), "ATA-%d", ata_id_major_version(id));
			if (ata_id_major_version(id) >= 8 && (id[ATA_ID_DWORD_IO] & 0xc000) == 0x4000 &&
			    (id[ATA_ID_DWORD_IO] & 1))
				ata_dev_warn(dev, "supports DRM functions and may not be fully accessible\n");
		}

		dev->n_sectors = ata_id_n_sectors(id);

		// The setting counts only if its valid bit is on and both values are powers of two. Words
		// 0x8010 and 0x0110 give a maximum of 16 and a current count of 16, so multi_count becomes
		// 16. Otherwise it stays 0.
		if ((id[ATA_ID_MAX_MULTSECT] >> 8) == 0x80 && (id[ATA_ID_MULTSECT] & 0x100)) {
			unsigned max = id[ATA_ID_MAX_MULTSECT] & 0xff;
			unsigned cnt = id[ATA_ID_MULTSECT] & 0xff;
			if (is_power_of_2(max) && is_power_of_2(cnt) && cnt <= max)
				dev->multi_count = cnt;
		}

		if (ata_id_has_lba(id)) {
			const char *lba_desc;
			// The longest text, such as "NCQ (depth 31/32), AA", takes 22 bytes with its NUL.
			char ncq_desc[24];

			lba_desc = "LBA";
			dev->flags |= ATA_DFLAG_LBA;
			if (ata_id_has_lba48(id)) {
				dev->flags |= ATA_DFLAG_LBA48;
				lba_desc = "LBA48";
				// From 2^28 sectors on, the last address no longer fits in 28 bits, and the drive
				// must also report the extended flush command.
				if (dev->n_sectors >= (1ull << 28) && ata_id_cmdset2_valid(id) &&
				    (id[ATA_ID_COMMAND_SET_2] & (1u << 13)))
					dev->flags |= ATA_DFLAG_FLUSH_EXT;
			}
			rc = ata_dev_config_ncq(dev, ncq_desc, sizeof(ncq_desc));
			if (rc)
				return rc;
			if ((ap->msg_enable & ATA_MSG_DRV) && print_info) {
				ata_dev_info(dev, "%s: %s, %s, max %s\n", revbuf, modelbuf, fwrevbuf,
					     ata_mode_string(xfer_mask));
				ata_dev_info(dev, "%llu sectors, multi %u: %s %s\n", (unsigned long long)dev->n_sectors,
					     dev->multi_count, lba_desc, ncq_desc);
			}
		} else {
			dev->cylinders = id[1];
			dev->heads = id[3];
			dev->sectors = id[6];
			// The translation now in force, words 54 to 56, replaces the default geometry when the
			// drive marks it valid.
			if (ata_id_current_chs_valid(id)) {
				dev->cylinders = id[54];
				dev->heads = id[55];
				dev->sectors = id[56];
			}
			if ((ap->msg_enable & ATA_MSG_DRV) && print_info) {
				ata_dev_info(dev, "%s: %s, %s, max %s\n", revbuf, modelbuf, fwrevbuf,
					     ata_mode_string(xfer_mask));
				ata_dev_info(dev, "%llu sectors, multi %u, CHS %u/%u/%u\n",
					     (unsigned long long)dev->n_sectors, dev->multi_count, dev->cylinders,
					     dev->heads, dev->sectors);
			}
		}

		if (ata_id_sata_feature_word_valid(id) && (id[ATA_ID_FEATURE_SUPP] & (1u << 8))) {
			u8 *sata_setting = ap->sector_buf;
			dev->flags |= ATA_DFLAG_DEVSLP;
			// Failure here is not fatal, as only the timing values are lost. The page goes through
			// the port's shared sector_buf, so the part needed is copied out at once.
			unsigned err_mask = ata_read_log_page(dev, 0x30, 0x08, sata_setting, 1);
			if (err_mask)
				ata_dev_dbg(dev, "failed to get Identify Device Data, Emask 0x%x\n", err_mask);
			else
				memcpy(dev->devslp_timing, sata_setting + 48, ATA_LOG_DEVSLP_SIZE);
		}
		dev->cdb_len = 16;
	} else if (dev->class_ == ATA_DEV_ATAPI) {
		const char *cdb_intr_string = "";
		const char *atapi_an_string = "";
		const char *dma_dir_string = "";

		// The low two bits of word 0 give the packet size: 0 for 12 bytes, 1 for 16. Other codes
		// are rejected with -EINVAL.
		switch (id[0] & 3) {
		case 0: rc = 12; break;
		case 1: rc = 16; break;
		default: rc = -1;
		}
		if (rc < 12 || rc > 16) {
			if (ap->msg_enable & ATA_MSG_WARN)
				ata_dev_warn(dev, "unsupported CDB len\n");
			if (ap->msg_enable & ATA_MSG_PROBE)
				ata_dev_dbg(dev, "%s: EXIT, err\n", __func__);
			return -EINVAL;
		}
		dev->cdb_len = rc;

		u32 sntf;
		// Behind a port multiplier, notification also needs a readable SCR_NOTIFICATION register
		// on the host link, so the read serves as a probe and its value is not used.
		if (atapi_an && (ap->flags & ATA_FLAG_AN) && ata_id_sata_feature_word_valid(id) &&
		    (id[ATA_ID_FEATURE_SUPP] & (1u << 5)) &&
		    (!sata_pmp_attached(ap) || sata_scr_read(&ap->link, SCR_NOTIFICATION, &sntf) == 0)) {
			unsigned err_mask = ata_dev_set_feature(dev, SETFEATURES_SATA_ENABLE, 0x05);
			if (err_mask) {
				ata_dev_err(dev, "failed to enable ATAPI AN (err_mask=0x%x)\n", err_mask);
			} else {
				dev->flags |= ATA_DFLAG_AN;
				atapi_an_string = ", ATAPI AN";
			}
		}
		if ((id[0] & 0x60) == 0x20) {
			dev->flags |= ATA_DFLAG_CDB_INTR;
			cdb_intr_string = ", CDB intr";
		}
		if (atapi_dmadir || (ata_id_major_version(id) >= 7 && (id[62] & (1u << 15)))) {
			dev->flags |= ATA_DFLAG_DMADIR;
			dma_dir_string = ", DMADIR";
		}
		if (id[77] & (1u << 4))
			dev->flags |= ATA_DFLAG_DA;

		if ((ap->msg_enable & ATA_MSG_DRV) && print_info)
			ata_dev_info(dev, "ATAPI: %s, %s, max %s%s%s%s\n", modelbuf, fwrevbuf,
				     ata_mode_string(xfer_mask), cdb_intr_string, atapi_an_string, dma_dir_string);
	}

	// Starting limit only. The steps below adjust it, and their order decides which one wins.
	dev->max_sectors = (dev->flags & ATA_DFLAG_LBA48) ? 65535 : 256;

	/* a PATA device behind a bridge */
	if (!(blacklisted & ATA_HORKAGE_BRIDGE_OK) && ap->cbl == ATA_CBL_SATA && !ata_id_is_sata(id)) {
		if ((ap->msg_enable & ATA_MSG_DRV) && print_info)
			ata_dev_info(dev, "applying bridge limits\n");
		// Keeps UDMA modes 0 to 5 and drops the faster ones.
		dev->udma_mask &= 0x3f;
		dev->max_sectors = 256;
	}

	// Type 1 is a tape drive. This comes after the bridge limits and overrides their 256 sectors.
	if (dev->class_ == ATA_DEV_ATAPI && ((id[0] >> 8) & 0x1f) == 1) {
		dev->max_sectors = 65535;
		dev->horkage |= ATA_HORKAGE_STUCK_ERR;
	}

	// This quirk can only lower the limit, while the next one sets it to the LBA48 maximum
	// whatever came before.
	if (dev->horkage & ATA_HORKAGE_MAX_SEC_128)
		dev->max_sectors = dev->max_sectors < 128 ? dev->max_sectors : 128;
	if (dev->horkage & ATA_HORKAGE_MAX_SEC_LBA48)
		dev->max_sectors = 65535;

	// The driver's hook runs after the generic limits are set, so it can tighten or replace them.
	if (ap->ops->dev_config)
		ap->ops->dev_config(dev);

	if (dev->horkage & ATA_HORKAGE_DIAGNOSTIC) {
		if (print_info) {
			ata_dev_warn(dev, "Drive reports diagnostics failure. This may indicate a drive\n");
			ata_dev_warn(dev, "fault or invalid emulation. Contact drive vendor for information.\n");
		}
	}
	if ((dev->horkage & ATA_HORKAGE_FIRMWARE_WARN) && print_info) {
		ata_dev_warn(dev, "WARNING: device requires firmware update to be fully functional\n");
		ata_dev_warn(dev, "         contact the vendor or visit %s\n", ata_firmware_doc_site);
	}
	return 0;
}
EXPORT_SYMBOL(ata_dev_configure);
