/*
 * The uniform CD-ROM layer: drive registration, open and release with the
 * tray and door rules, media-change state for the block layer and the
 * ioctls, the global options with their /proc/sys/dev/cdrom files, and the
 * 0x53xx requests. Disc access beyond the driver's own operations is MMC
 * packet commands through the driver's generic_packet (cdrom_mmc.cpp).
 */
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/cdrom.h>
#include <qarno/cred.h>
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/scsi_ioctl.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/uaccess.h>
#include "cdrom_internal.h"

namespace {

// The mutex guards cdrom_list while update_settings and sysctl_info walk it and while drives come
// and go. It also covers each rebuild of the shared info text, so build_info and info_add_row
// expect it to be held already.
DEFINE_MUTEX(cdrom_mutex);
LIST_HEAD(cdrom_list);

// These are the live global options. register_cdrom copies them into a new drive's options word,
// and update_settings pushes them into drives already listed. Open, release and the ioctls look
// only at the per-drive word.
bool autoclose = true, autoeject = false, lockdoor = true, check_media_type = false;
bool banner_shown, sysctl_registered;

kernel_param_named("cdrom.autoclose", autoclose, param_ops_bool, 0);
kernel_param_named("cdrom.autoeject", autoeject, param_ops_bool, 0);
kernel_param_named("cdrom.lockdoor", lockdoor, param_ops_bool, 0);
kernel_param_named("cdrom.check_media_type", check_media_type, param_ops_bool, 0);
kernel_param_named("cdrom.mrw_format_restart", cdrom_mrw_format_restart, param_ops_bool, 0);
kernel_param_named("cdrom.debug", cdrom_debug, param_ops_bool, 0);

// The option files are backed by ints because proc_dointvec works on ints, while the live options
// are bools. sysctl_register fills these copies once and sysctl_option carries written values
// back, so any nonzero number turns an option on.
struct {
	char info[1000];
	int autoclose, autoeject, debug, lock, check;
} cdrom_sysctl_settings;

/* Track kinds of the disc, counted from its table of contents. */
struct tracktype {
	int data, audio, cdi, xa;
	int error; /* CDS_NO_DISC, or CDS_NO_INFO when counting stopped early */
};

// Walks the table of contents through the driver's audio_ioctl and sorts each track by its control
// bits and format. On a failed entry the counts gathered so far stay in t, so callers have to look
// at error as well as at the numbers.
void cdrom_count_tracks(cdrom_device_info *cdi, tracktype *t)
{
	memset(t, 0, sizeof(*t));
	if (!cdi->ops->audio_ioctl) {
		t->error = CDS_NO_INFO;
		return;
	}
	cdrom_tochdr header;
	int ret = cdi->ops->audio_ioctl(cdi, CDROMREADTOCHDR, &header);
	if (ret) {
		t->error = ret == -ENOMEDIUM ? CDS_NO_DISC : CDS_NO_INFO;
		return;
	}
	// The counter is an int although track numbers are bytes, so the loop still ends if the last
	// track is 255, where a byte counter would wrap to 0. An empty range, with the first number
	// above the last, leaves all counts at zero.
	for (int i = header.cdth_trk0; i <= header.cdth_trk1; i++) {
		cdrom_tocentry entry;
		// The entry is cleared for each track, so nothing from the previous one carries over into
		// fields the driver leaves alone.
		memset(&entry, 0, sizeof(entry));
		entry.cdte_track = u8(i);
		entry.cdte_format = CDROM_MSF;
		if (cdi->ops->audio_ioctl(cdi, CDROMREADTOCENTRY, &entry)) {
			t->error = CDS_NO_INFO;
			return;
		}
		// The data bit is tested first because the format byte only tells the kinds of data track
		// apart. A driver that leaves cdte_format at the requested CDROM_MSF therefore has its
		// data tracks counted as plain data.
		if (!(entry.cdte_ctrl & CDROM_DATA_TRACK))
			t->audio++;
		else if (entry.cdte_format == 0x10)
			t->cdi++;
		else if (entry.cdte_format == 0x20)
			t->xa++;
		else
			t->data++;
	}
}

// The capability is checked together with the option because register_cdrom sets CDO_LOCK from
// lockdoor without looking at CDC_LOCK. The capability bit also guarantees that lock_door is
// present.
bool lock_on_open(cdrom_device_info *cdi) { return CDROM_CAN(cdi, CDC_LOCK) && (cdi->options & CDO_LOCK); }

/* Closes an open tray when allowed: 0, or -ENOMEDIUM when it stays open or holds no disc. */
int close_tray_for_use(cdrom_device_info *cdi)
{
	const cdrom_device_ops *cdo = cdi->ops;
	// The caller must have made sure that drive_status exists, since it is called below without a
	// test. tray_move needs no such care, because ensure clears CDC_CLOSE_TRAY when it is missing.
	if (!CDROM_CAN(cdi, CDC_CLOSE_TRAY) || !(cdi->options & CDO_AUTO_CLOSE))
		return -ENOMEDIUM;
	cd_dbg("trying to close the tray\n");
	if (cdo->tray_move(cdi, 0))
		return -ENOMEDIUM;
	// A successful move only means that the tray went in, so the status is read again to catch an
	// empty tray. Other answers pass here, and the callers then insist on CDS_DISC_OK themselves.
	int ret = cdo->drive_status(cdi, CDSL_CURRENT);
	if (ret == CDS_NO_DISC || ret == CDS_TRAY_OPEN)
		return -ENOMEDIUM;
	return 0;
}

// Opens for reading a disc in a fixed order: tray and disc status, track kinds, the driver's open,
// then the door lock. The lock comes last, so a refused disc is never locked in. A drive without
// drive_status skips the first step and relies on the track count to notice a missing disc.
int open_for_data(cdrom_device_info *cdi)
{
	const cdrom_device_ops *cdo = cdi->ops;
	int ret = 0;
	tracktype tracks;
	if (cdo->drive_status) {
		if (cdo->drive_status(cdi, CDSL_CURRENT) == CDS_TRAY_OPEN && (ret = close_tray_for_use(cdi)))
			goto clean_up;
		if (cdo->drive_status(cdi, CDSL_CURRENT) != CDS_DISC_OK) {
			ret = -ENOMEDIUM;
			goto clean_up;
		}
	}
	// A drive that cannot list its tracks reports CDS_NO_INFO, which does not stop the open here.
	// With CDO_CHECK_TYPE set, though, zero data tracks still refuse it.
	cdrom_count_tracks(cdi, &tracks);
	if (tracks.error == CDS_NO_DISC) {
		ret = -ENOMEDIUM;
		goto clean_up;
	}
	if (!tracks.data && (cdi->options & CDO_CHECK_TYPE)) {
		printk(KERN_INFO "cdrom: pid %d must open device O_NONBLOCK!\n", task_pid_nr(current));
		ret = -EMEDIUMTYPE;
		goto clean_up;
	}
	ret = cdo->open(cdi, 0);
	if (ret)
		goto clean_up;
	if (lock_on_open(cdi)) {
		cd_dbg("locking the door\n");
		cdo->lock_door(cdi, 1);
	}
	return 0;
clean_up:
	if (lock_on_open(cdi))
		cdo->lock_door(cdi, 0);
	return ret;
}

/* For the audio requests of a drive that checks the disc type: 0, 1 without a disc, or an error. */
int check_for_audio_disc(cdrom_device_info *cdi)
{
	// Without CDO_CHECK_TYPE the audio requests go straight to the driver, with no status query,
	// tray movement or table-of-contents read.
	if (!(cdi->options & CDO_CHECK_TYPE))
		return 0;
	const cdrom_device_ops *cdo = cdi->ops;
	if (cdo->drive_status && cdo->drive_status(cdi, CDSL_CURRENT) == CDS_TRAY_OPEN) {
		int ret = close_tray_for_use(cdi);
		if (ret)
			return ret;
		if (cdo->drive_status(cdi, CDSL_CURRENT) != CDS_DISC_OK)
			return -EIO;
	}
	tracktype tracks;
	cdrom_count_tracks(cdi, &tracks);
	if (tracks.error == CDS_NO_DISC)
		return CDS_NO_DISC;
	return tracks.audio ? 0 : -EMEDIUMTYPE;
}

/* Media-change answer of one consumer (0 the block layer, 1 the ioctls); the ioctls' path. */
int ioctl_media_changed(cdrom_device_info *cdi)
{
	const cdrom_device_ops *cdo = cdi->ops;
	// mc_flags keeps one pending bit per consumer, bit 0 for the block layer and bit 1 for the
	// ioctls. A change found by either sets both, and each clears only its own. After a change the
	// flags are 3; cdrom_media_changed answers 1 and leaves 2, then this function still answers 1
	// and leaves 0.
	int ret = (cdi->mc_flags >> 1) & 1;
	bool changed;
	if (cdo->check_events) {
		unsigned events = cdo->check_events(cdi, DISK_EVENT_MEDIA_CHANGE, CDSL_CURRENT);
		// The driver may report an event only once, so it is stored for both consumers before this
		// one takes its share. Without the vfs_events line, an ioctl poll would swallow a change
		// that cdrom_check_events has yet to report.
		cdi->vfs_events |= events;
		cdi->ioctl_events |= events;
		changed = cdi->ioctl_events & DISK_EVENT_MEDIA_CHANGE;
		cdi->ioctl_events = 0;
	} else {
		changed = cdo->media_changed && cdo->media_changed(cdi, CDSL_CURRENT);
	}
	if (changed) {
		cdi->mc_flags = 3;
		cdi->media_written = 0;
		ret = 1;
	}
	cdi->mc_flags &= 1;
	return ret;
}

// Switching an option on needs the matching capability, while switching it off applies to every
// drive. All four options are rewritten on each call, so a setting made on one drive with
// CDROM_SET_OPTIONS or CDROM_CLEAR_OPTIONS is replaced by the global one. CDO_USE_FFLAGS is left
// alone.
void update_settings()
{
	cdrom_device_info *cdi;
	mutex_lock(&cdrom_mutex);
	list_for_each_entry(cdi, &cdrom_list, list) {
		if (autoclose && CDROM_CAN(cdi, CDC_CLOSE_TRAY))
			cdi->options |= CDO_AUTO_CLOSE;
		else if (!autoclose)
			cdi->options &= ~CDO_AUTO_CLOSE;
		if (autoeject && CDROM_CAN(cdi, CDC_OPEN_TRAY))
			cdi->options |= CDO_AUTO_EJECT;
		else if (!autoeject)
			cdi->options &= ~CDO_AUTO_EJECT;
		if (lockdoor && CDROM_CAN(cdi, CDC_LOCK))
			cdi->options |= CDO_LOCK;
		else if (!lockdoor)
			cdi->options &= ~CDO_LOCK;
		if (check_media_type)
			cdi->options |= CDO_CHECK_TYPE;
		else
			cdi->options &= ~CDO_CHECK_TYPE;
	}
	mutex_unlock(&cdrom_mutex);
}

/* The info rows: a heading, then a tab-separated column per drive. */
enum info_kind { INFO_NAME, INFO_SPEED, INFO_SLOTS, INFO_CAN };

// The capability field matters only for INFO_CAN rows; the other kinds carry 0 there and take
// their column from a field of the drive.
struct info_row {
	const char *heading;
	info_kind kind;
	int capability;
};

const info_row info_rows[] = {
	{"\ndrive name:\t", INFO_NAME, 0},
	{"\ndrive speed:\t", INFO_SPEED, 0},
	{"\ndrive # of slots:", INFO_SLOTS, 0},
	{"\nCan close tray:\t", INFO_CAN, CDC_CLOSE_TRAY},
	{"\nCan open tray:\t", INFO_CAN, CDC_OPEN_TRAY},
	{"\nCan lock tray:\t", INFO_CAN, CDC_LOCK},
	{"\nCan change speed:", INFO_CAN, CDC_SELECT_SPEED},
	{"\nCan select disk:", INFO_CAN, CDC_SELECT_DISC},
	{"\nCan read multisession:", INFO_CAN, CDC_MULTI_SESSION},
	{"\nCan read MCN:\t", INFO_CAN, CDC_MCN},
	{"\nReports media changed:", INFO_CAN, CDC_MEDIA_CHANGED},
	{"\nCan play audio:\t", INFO_CAN, CDC_PLAY_AUDIO},
	{"\nCan write CD-R:\t", INFO_CAN, CDC_CD_R},
	{"\nCan write CD-RW:", INFO_CAN, CDC_CD_RW},
	{"\nCan read DVD:\t", INFO_CAN, CDC_DVD},
	{"\nCan write DVD-R:", INFO_CAN, CDC_DVD_R},
	{"\nCan write DVD-RAM:", INFO_CAN, CDC_DVD_RAM},
	{"\nCan read MRW:\t", INFO_CAN, CDC_MRW},
	{"\nCan write MRW:\t", INFO_CAN, CDC_MRW_W},
	{"\nCan write RAM:\t", INFO_CAN, CDC_RAM},
};

/* Appends to the info text; false when it did not fit. */
__printf(2, 3) bool info_add(size_t *pos, const char *fmt, ...)
{
	// The position never passes the last byte of the buffer, so room is at least 1 and the
	// subtraction cannot wrap.
	size_t room = sizeof(cdrom_sysctl_settings.info) - *pos;
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(cdrom_sysctl_settings.info + *pos, room, fmt, args);
	va_end(args);
	// vsnprintf returns the length the full text would have had, without the terminating zero.
	// With room for 10 bytes, 9 characters fit, while a result of 10 means the text was cut. The
	// position then moves to the final byte, where the terminator sits.
	if (n < 0 || size_t(n) >= room) {
		*pos = sizeof(cdrom_sysctl_settings.info) - 1;
		return false;
	}
	*pos += size_t(n);
	return true;
}

bool info_add_row(size_t *pos, const info_row &row)
{
	if (!info_add(pos, "%s", row.heading))
		return false;
	cdrom_device_info *cdi;
	// Columns follow the list order, and register_cdrom adds at the head, so the newest drive
	// comes first. Every row walks the same list under the mutex, which keeps the columns aligned.
	list_for_each_entry(cdi, &cdrom_list, list) {
		bool ok;
		switch (row.kind) {
		case INFO_NAME:
			ok = info_add(pos, "\t%s", cdi->name);
			break;
		case INFO_SPEED:
			ok = info_add(pos, "\t%d", cdi->speed);
			break;
		case INFO_SLOTS:
			ok = info_add(pos, "\t%d", cdi->capacity);
			break;
		default:
			ok = info_add(pos, "\t%d", CDROM_CAN(cdi, row.capability) != 0);
			break;
		}
		if (!ok)
			return false;
	}
	return true;
}

// Rebuilds the whole text from the start, stopping at the first piece that does not fit. What was
// written up to then remains a terminated string and is still shown.
void build_info()
{
	size_t pos = 0;
	bool ok = info_add(&pos, "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n");
	for (size_t i = 0; ok && i < ARRAY_SIZE(info_rows); i++)
		ok = info_add_row(&pos, info_rows[i]);
	if (ok)
		ok = info_add(&pos, "\n\n");
	if (!ok)
		printk(KERN_INFO "cdrom: info buffer too small\n");
}

int sysctl_info(ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	// The text is handed out in a single read. A further read at a nonzero position gets length 0,
	// which the reader sees as end of file, so the text is not rebuilt between two parts of one
	// listing.
	if (!*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	mutex_lock(&cdrom_mutex);
	build_info();
	mutex_unlock(&cdrom_mutex);
	return proc_dostring(ctl, write, buffer, lenp, ppos);
}

int sysctl_option(ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	// The handler is shared by all the option files and does not check which one was written. It
	// copies every value back and then applies them all to the listed drives.
	if (write) {
		autoclose = cdrom_sysctl_settings.autoclose;
		autoeject = cdrom_sysctl_settings.autoeject;
		cdrom_debug = cdrom_sysctl_settings.debug;
		lockdoor = cdrom_sysctl_settings.lock;
		check_media_type = cdrom_sysctl_settings.check;
		update_settings();
	}
	return ret;
}

ctl_table cdrom_table[] = {
	{"info", cdrom_sysctl_settings.info, sizeof(cdrom_sysctl_settings.info), 0444, nullptr, sysctl_info, nullptr, nullptr, nullptr},
	{"autoclose", &cdrom_sysctl_settings.autoclose, sizeof(int), 0644, nullptr, sysctl_option, nullptr, nullptr, nullptr},
	{"autoeject", &cdrom_sysctl_settings.autoeject, sizeof(int), 0644, nullptr, sysctl_option, nullptr, nullptr, nullptr},
	{"debug", &cdrom_sysctl_settings.debug, sizeof(int), 0644, nullptr, sysctl_option, nullptr, nullptr, nullptr},
	{"lock", &cdrom_sysctl_settings.lock, sizeof(int), 0644, nullptr, sysctl_option, nullptr, nullptr, nullptr},
	{"check_media", &cdrom_sysctl_settings.check, sizeof(int), 0644, nullptr, sysctl_option, nullptr, nullptr, nullptr},
	{},
};

void sysctl_register()
{
	// Called both from the initcall and from the first register_cdrom, whichever runs first; the
	// flag keeps the directory from being registered twice.
	if (sysctl_registered)
		return;
	sysctl_registered = true;
	register_sysctl("dev/cdrom", cdrom_table);
	cdrom_sysctl_settings.autoclose = autoclose;
	cdrom_sysctl_settings.autoeject = autoeject;
	cdrom_sysctl_settings.debug = cdrom_debug;
	cdrom_sysctl_settings.lock = lockdoor;
	cdrom_sysctl_settings.check = check_media_type;
}

int cdrom_init()
{
	sysctl_register();
	return 0;
}
device_initcall(cdrom_init, 555);

/* A changer's slot: a number from 0, below its count (the entry read for it lies in the answer). */
bool valid_slot(const cdrom_device_info *cdi, int slot) { return slot >= 0 && slot < cdi->capacity; }

/* Clears cap from the ops' word when the operation is missing. */
void ensure(cdrom_device_ops *cdo, bool present, int cap)
{
	// The capability word belongs to the ops, so clearing a bit affects all drives that share
	// them. Bits are only ever cleared here, which makes registering a second drive with the same
	// ops harmless.
	if (!present)
		cdo->capability &= ~cap;
}

/* The drive-control requests; -ENOTTY for the others. */
int control_ioctl(cdrom_device_info *cdi, block_device *bdev, unsigned cmd, unsigned long arg)
{
	const cdrom_device_ops *cdo = cdi->ops;
	void *argp = reinterpret_cast<void *>(arg);
	int slot = int(arg);
	switch (cmd) {
	case CDROMMULTISESSION: {
		if (!(cdo->capability & CDC_MULTI_SESSION))
			return -ENOSYS;
		cdrom_multisession ms = {};
		u8 requested;
		int ret = read_addressed(&ms, argp, sizeof(ms), &ms.addr_format, &requested);
		if (ret)
			return ret;
		// The driver is always asked for a block address, and the answer is then converted to the
		// format the caller named. This way a driver needs to support only one of the two.
		ms.addr_format = CDROM_LBA;
		ret = cdo->get_last_session(cdi, &ms);
		if (ret)
			return ret;
		sanitize_format(&ms.addr, &ms.addr_format, requested);
		return user_write_block(argp, &ms, sizeof(ms)) ? -EFAULT : 0;
	}
	case CDROMEJECT_SW:
		// A nonzero argument sets both tray options even if the drive can only open its tray. That
		// is harmless, because close_tray_for_use checks CDC_CLOSE_TRAY again before moving
		// anything.
		if (!CDROM_CAN(cdi, CDC_OPEN_TRAY))
			return -ENOSYS;
		if (cdi->keeplocked)
			return -EBUSY;
		if (arg)
			cdi->options |= CDO_AUTO_CLOSE | CDO_AUTO_EJECT;
		else
			cdi->options &= ~(CDO_AUTO_CLOSE | CDO_AUTO_EJECT);
		return 0;
	case CDROM_MEDIA_CHANGED:
		if (!CDROM_CAN(cdi, CDC_MEDIA_CHANGED))
			return -ENOSYS;
		// A drive that is no changer ignores the slot argument and answers for its current disc.
		// Only a changer's explicit slot goes through the range check and cdrom_slot_changed.
		if (!CDROM_CAN(cdi, CDC_SELECT_DISC) || slot == CDSL_CURRENT)
			return ioctl_media_changed(cdi);
		if (!valid_slot(cdi, slot))
			return -EINVAL;
		return cdrom_slot_changed(cdi, slot);
	case CDROM_SET_OPTIONS:
		switch (slot) {
		// A zero argument changes nothing and merely reads the current options.
		case 0:
			return cdi->options;
		case CDO_USE_FFLAGS:
		case CDO_CHECK_TYPE:
			break;
		case CDO_LOCK:
			if (!CDROM_CAN(cdi, CDC_LOCK))
				return -ENOSYS;
			break;
		default:
			// Every other value is compared bit for bit with the drive's capabilities, and all its
			// bits must be present there. CDO_LOCK has its own case and is checked against
			// CDC_LOCK by name.
			if ((cdo->capability & ~cdi->mask & slot) != slot)
				return -ENOSYS;
		}
		cdi->options |= unsigned(slot);
		return cdi->options;
	case CDROM_CLEAR_OPTIONS:
		cdi->options &= ~unsigned(slot);
		return cdi->options;
	case CDROM_SELECT_SPEED:
		if (!CDROM_CAN(cdi, CDC_SELECT_SPEED))
			return -ENOSYS;
		return cdo->select_speed(cdi, slot);
	case CDROM_SELECT_DISC:
		if (!CDROM_CAN(cdi, CDC_SELECT_DISC))
			return -ENOSYS;
		if (slot != CDSL_CURRENT && slot != CDSL_NONE && !valid_slot(cdi, slot))
			return -EINVAL;
		// select_disc is optional even with CDC_SELECT_DISC set, because the layer's own
		// cdrom_select_disc takes over when the driver has none.
		return cdo->select_disc ? cdo->select_disc(cdi, slot) : cdrom_select_disc(cdi, slot);
	case CDROM_RESET:
		if (!capable(CAP_SYS_ADMIN))
			return -EACCES;
		if (!CDROM_CAN(cdi, CDC_RESET))
			return -ENOSYS;
		// Cached blocks of the device are dropped before the reset, so later reads do not get data
		// cached before it.
		invalidate_bdev(bdev);
		return cdo->reset(cdi);
	case CDROM_LOCKDOOR:
		if (!CDROM_CAN(cdi, CDC_LOCK))
			return -EOPNOTSUPP;
		/* Unlocking under other openers is for the administrator only; a refusal changes nothing. */
		if (cdi->use_count != 1 && !arg && !capable(CAP_SYS_ADMIN))
			return -EBUSY;
		// keeplocked outlives this request: while it is set, cdrom_release leaves the door locked
		// on the last close and CDROMEJECT_SW answers -EBUSY.
		cdi->keeplocked = arg ? 1 : 0;
		return cdo->lock_door(cdi, arg ? 1 : 0);
	case CDROM_DEBUG:
		if (!capable(CAP_SYS_ADMIN))
			return -EACCES;
		cdrom_debug = arg != 0;
		return cdrom_debug;
	case CDROM_GET_CAPABILITY:
		return cdo->capability & ~cdi->mask;
	case CDROM_GET_MCN: {
		if (!(cdo->capability & CDC_MCN))
			return -ENOSYS;
		cdrom_mcn mcn;
		int ret = cdo->get_mcn(cdi, &mcn);
		if (ret)
			return ret;
		return user_write_block(argp, &mcn, sizeof(mcn)) ? -EFAULT : 0;
	}
	case CDROM_DRIVE_STATUS:
		if (!(cdo->capability & CDC_DRIVE_STATUS))
			return -ENOSYS;
		if (!CDROM_CAN(cdi, CDC_SELECT_DISC) || slot == CDSL_CURRENT || slot == CDSL_NONE)
			return cdo->drive_status(cdi, CDSL_CURRENT);
		if (!valid_slot(cdi, slot))
			return -EINVAL;
		return cdrom_slot_status(cdi, slot);
	case CDROM_DISC_STATUS:
		return disc_status(cdi);
	case CDROM_CHANGER_NSLOTS:
		return cdi->capacity;
	default:
		return -ENOTTY;
	}
}

/* Copies a record in, hands it to the driver's audio_ioctl and, with out, back. */
int audio_record(cdrom_device_info *cdi, unsigned cmd, void *argp, void *rec, size_t size, bool out)
{
	if (user_read_block(rec, argp, size))
		return -EFAULT;
	int ret = cdi->ops->audio_ioctl(cdi, cmd, rec);
	if (ret || !out)
		return ret;
	return user_write_block(argp, rec, size) ? -EFAULT : 0;
}

/* The audio and table-of-contents requests through the driver; -ENOTTY for the others. */
int audio_ioctl(cdrom_device_info *cdi, unsigned cmd, unsigned long arg)
{
	const cdrom_device_ops *cdo = cdi->ops;
	void *argp = reinterpret_cast<void *>(arg);
	// The first switch only sorts the requests, so that an unknown one is declined with -ENOTTY
	// before any capability is tested. Reading the table of contents or the subchannel does not
	// require CDC_PLAY_AUDIO, but every request needs the driver's audio_ioctl.
	bool needs_play = true;
	switch (cmd) {
	case CDROMSUBCHNL:
	case CDROMREADTOCHDR:
	case CDROMREADTOCENTRY:
		needs_play = false;
		break;
	case CDROMPLAYMSF:
	case CDROMPLAYTRKIND:
	case CDROMVOLCTRL:
	case CDROMVOLREAD:
	case CDROMSTOP:
	case CDROMSTART:
	case CDROMPAUSE:
	case CDROMRESUME:
		break;
	default:
		return -ENOTTY;
	}
	if ((needs_play && !CDROM_CAN(cdi, CDC_PLAY_AUDIO)) || !cdo->audio_ioctl)
		return -ENOSYS;
	int ret;
	switch (cmd) {
	case CDROMSUBCHNL: {
		cdrom_subchnl q = {};
		u8 requested;
		if ((ret = read_addressed(&q, argp, sizeof(q), &q.cdsc_format, &requested)))
			return ret;
		// The driver is asked in minutes, seconds and frames whatever the caller wanted;
		// write_subchannel converts both addresses afterwards.
		q.cdsc_format = CDROM_MSF;
		ret = cdo->audio_ioctl(cdi, cmd, &q);
		if (ret)
			return ret;
		return write_subchannel(argp, &q, requested);
	}
	case CDROMREADTOCHDR: {
		cdrom_tochdr h;
		return audio_record(cdi, cmd, argp, &h, sizeof(h), true);
	}
	case CDROMREADTOCENTRY: {
		cdrom_tocentry e = {};
		u8 requested;
		if ((ret = read_addressed(&e, argp, sizeof(e), &e.cdte_format, &requested)))
			return ret;
		e.cdte_format = CDROM_MSF;
		ret = cdo->audio_ioctl(cdi, cmd, &e);
		if (ret)
			return ret;
		sanitize_format(&e.cdte_addr, &e.cdte_format, requested);
		return user_write_block(argp, &e, sizeof(e)) ? -EFAULT : 0;
	}
	case CDROMPLAYMSF: {
		cdrom_msf msf;
		return audio_record(cdi, cmd, argp, &msf, sizeof(msf), false);
	}
	case CDROMPLAYTRKIND: {
		cdrom_ti ti;
		if (user_read_block(&ti, argp, sizeof(ti)))
			return -EFAULT;
		// The result may be the positive CDS_NO_DISC as well as a negative error, and either one
		// is returned to the caller unchanged without starting playback.
		if ((ret = check_for_audio_disc(cdi)))
			return ret;
		return cdo->audio_ioctl(cdi, cmd, &ti);
	}
	case CDROMVOLCTRL: {
		cdrom_volctrl v;
		return audio_record(cdi, cmd, argp, &v, sizeof(v), false);
	}
	case CDROMVOLREAD: {
		cdrom_volctrl v;
		memset(&v, 0, sizeof(v));
		ret = cdo->audio_ioctl(cdi, cmd, &v);
		if (ret)
			return ret;
		return user_write_block(argp, &v, sizeof(v)) ? -EFAULT : 0;
	}
	// Stop, start, pause and resume land here. They carry no record, so the driver gets a null
	// argument.
	default:
		if ((ret = check_for_audio_disc(cdi)))
			return ret;
		return cdo->audio_ioctl(cdi, cmd, nullptr);
	}
}

} // namespace

// These two are defined outside the unnamed namespace to give them external linkage, unlike the
// other options.
bool cdrom_debug, cdrom_mrw_format_restart = true;

// Converts in place between block address and minute, second, frame; block 0 lies at 0:02:00,
// hence the 2 seconds. With 75 frames a second, 1:00:10 becomes 10 + 75 * (0 - 2 + 60) = 4360.
// Nothing happens when the formats already agree, and curr is updated so that a repeated call does
// no harm.
void sanitize_format(cdrom_addr *addr, u8 *curr, u8 requested)
{
	if (*curr == requested)
		return;
	if (requested == CDROM_LBA) {
		addr->lba = int(addr->msf.frame) + CD_FRAMES * (addr->msf.second - 2 + 60 * addr->msf.minute);
	} else {
		// lba and msf share storage in the union, so the block number is saved before the first
		// msf field overwrites it. For 4360, the remainder by 75 gives frame 10, and 58 + 2 = 60
		// seconds gives 1:00.
		int lba = addr->lba;
		addr->msf.frame = u8(lba % CD_FRAMES);
		lba /= CD_FRAMES;
		lba += 2;
		addr->msf.second = u8(lba % 60);
		addr->msf.minute = u8(lba / 60);
	}
	*curr = requested;
}

// The format pointer must point into rec, since it is read only after the copy has filled the
// record. The requested format is kept apart because callers overwrite the field with the one they
// ask the driver for.
int read_addressed(void *rec, const void *argp, size_t size, const u8 *format, u8 *requested)
{
	if (user_read_block(rec, argp, size))
		return -EFAULT;
	*requested = *format;
	return *requested == CDROM_MSF || *requested == CDROM_LBA ? 0 : -EINVAL;
}

int write_subchannel(void *argp, cdrom_subchnl *q, u8 requested)
{
	// The record has one format byte for two addresses. The absolute address is converted with a
	// copy of it; using the field itself would mark the record as converted, and the second call
	// would return early with the relative address still in the old format.
	u8 abs_format = q->cdsc_format;
	sanitize_format(&q->cdsc_absaddr, &abs_format, requested);
	sanitize_format(&q->cdsc_reladdr, &q->cdsc_format, requested);
	return user_write_block(argp, q, sizeof(*q)) ? -EFAULT : 0;
}

int disc_status(cdrom_device_info *cdi)
{
	tracktype tracks;
	cdrom_count_tracks(cdi, &tracks);
	if (tracks.error == CDS_NO_DISC)
		return CDS_NO_DISC;
	// The order of the tests decides mixed discs: audio beside any other kind is CDS_MIXED, and
	// without audio a cdi track outranks xa, which outranks plain data. Two xa tracks and one data
	// track thus give CDS_XA_2_1.
	if (tracks.audio && !tracks.data && !tracks.cdi && !tracks.xa)
		return CDS_AUDIO;
	if (tracks.audio)
		return CDS_MIXED;
	if (tracks.cdi)
		return CDS_XA_2_2;
	if (tracks.xa)
		return CDS_XA_2_1;
	if (tracks.data)
		return CDS_DATA_1;
	printk(KERN_INFO "cdrom: This disc doesn't have any tracks I recognize!\n");
	return CDS_NO_INFO;
}

int register_cdrom(cdrom_device_info *cdi)
{
	cdrom_device_ops *cdo = cdi->ops;
	// open and release are the only operations a driver must supply, because cdrom_open and
	// cdrom_release call them without a test.
	if (!cdo->open || !cdo->release)
		return -EINVAL;
	if (!banner_shown) {
		printk(KERN_INFO "cdrom: Uniform CD-ROM driver Revision: 3.20\n");
		banner_shown = true;
		sysctl_register();
	}
	// After these calls a set capability bit implies that its operation exists, and the request
	// handlers rely on this when they call through the pointer. The bits must be settled before
	// the options below are derived from them.
	ensure(cdo, cdo->drive_status, CDC_DRIVE_STATUS);
	ensure(cdo, cdo->check_events || cdo->media_changed, CDC_MEDIA_CHANGED | CDC_SELECT_DISC);
	ensure(cdo, cdo->tray_move, CDC_CLOSE_TRAY | CDC_OPEN_TRAY);
	ensure(cdo, cdo->lock_door, CDC_LOCK);
	ensure(cdo, cdo->select_speed, CDC_SELECT_SPEED);
	ensure(cdo, cdo->get_last_session, CDC_MULTI_SESSION);
	ensure(cdo, cdo->get_mcn, CDC_MCN);
	ensure(cdo, cdo->reset, CDC_RESET);
	ensure(cdo, cdo->generic_packet, CDC_GENERIC_PACKET);
	cdi->mc_flags = 0;
	cdo->n_minors = 0;
	unsigned options = CDO_USE_FFLAGS;
	if (autoclose && CDROM_CAN(cdi, CDC_CLOSE_TRAY))
		options |= CDO_AUTO_CLOSE;
	if (autoeject && CDROM_CAN(cdi, CDC_OPEN_TRAY))
		options |= CDO_AUTO_EJECT;
	if (lockdoor)
		options |= CDO_LOCK;
	if (check_media_type)
		options |= CDO_CHECK_TYPE;
	cdi->options = options;
	if (CDROM_CAN(cdi, CDC_MRW_W))
		cdi->exit = cdrom_mrw_exit;
	cdi->cdda_method = cdi->disk ? CDDA_BPC_FULL : CDDA_OLD;
	if (!cdo->generic_packet)
		cdo->generic_packet = cdrom_dummy_generic_packet;
	cd_dbg("drive \"/dev/%s\" registered\n", cdi->name);
	// The drive joins the list last, so update_settings and the info text never meet one whose
	// options are not yet set.
	mutex_lock(&cdrom_mutex);
	list_add(&cdi->list, &cdrom_list);
	mutex_unlock(&cdrom_mutex);
	return 0;
}

void unregister_cdrom(cdrom_device_info *cdi)
{
	mutex_lock(&cdrom_mutex);
	// The drive leaves the list before its exit hook runs, so the option and info files no longer
	// reach it during the teardown.
	list_del(&cdi->list);
	mutex_unlock(&cdrom_mutex);
	if (cdi->exit)
		cdi->exit(cdi);
	cdi->ops->n_minors--;
	cd_dbg("drive \"/dev/%s\" unregistered\n", cdi->name);
}

int cdrom_open(cdrom_device_info *cdi, block_device *bdev, unsigned mode)
{
	check_disk_change(bdev);
	// The opener is counted before the driver's open runs, and every failure path goes through err
	// to take the count back.
	cdi->use_count++;
	int ret;
	// A nonblocking open skips the tray, disc and track checks, so a drive can be controlled while
	// it is empty. With CDO_USE_FFLAGS cleared, the flag is ignored and every open is treated as
	// one for data.
	if ((mode & FMODE_NDELAY) && (cdi->options & CDO_USE_FFLAGS)) {
		ret = cdi->ops->open(cdi, 1);
	} else {
		ret = open_for_data(cdi);
		if (ret)
			goto err;
		cdrom_mmc3_profile(cdi);
		if (mode & FMODE_WRITE) {
			// The error is preset because either a failing cdrom_open_write or a missing CDC_RAM
			// makes the open read-only, whatever value the former returned.
			ret = -EROFS;
			if (cdrom_open_write(cdi) || !CDROM_CAN(cdi, CDC_RAM))
				goto err_release;
			ret = 0;
			cdi->media_written = 0;
		}
	}
	if (ret)
		goto err;
	cd_dbg("Use count for \"/dev/%s\" now %d\n", cdi->name, cdi->use_count);
	return 0;
err_release:
	// open_for_data has already succeeded by now, so its door lock and the driver's open are
	// undone in reverse order before the count drops.
	if (lock_on_open(cdi))
		cdi->ops->lock_door(cdi, 0);
	cdi->ops->release(cdi);
err:
	cdi->use_count--;
	return ret;
}

void cdrom_release(cdrom_device_info *cdi, unsigned mode)
{
	const cdrom_device_ops *cdo = cdi->ops;
	if (cdi->use_count > 0)
		cdi->use_count--;
	// Finishing writes and unlocking the door wait for the last close, whereas the driver's
	// release below runs for each one.
	if (!cdi->use_count) {
		cdrom_dvd_rw_close_write(cdi);
		if ((cdo->capability & CDC_LOCK) && !cdi->keeplocked) {
			cd_dbg("Unlocking door!\n");
			cdo->lock_door(cdi, 0);
		}
	}
	// This mirrors the test in cdrom_open: a nonblocking opener that only controlled the drive
	// does not trigger the automatic eject. The tray moves after the driver's release, and only
	// when nobody else holds the drive.
	bool opened_for_data = !(cdi->options & CDO_USE_FFLAGS) || !(mode & FMODE_NDELAY);
	cdo->release(cdi);
	if (!cdi->use_count && opened_for_data && (cdi->options & CDO_AUTO_EJECT) && CDROM_CAN(cdi, CDC_OPEN_TRAY))
		cdo->tray_move(cdi, 1);
}

// The block layer's counterpart to the event path in ioctl_media_changed. New events are added for
// both consumers, then only vfs_events is handed over and cleared, including anything an earlier
// ioctl left there.
unsigned cdrom_check_events(cdrom_device_info *cdi, unsigned clearing)
{
	if (!cdi->ops->check_events)
		return 0;
	unsigned events = cdi->ops->check_events(cdi, clearing, CDSL_CURRENT);
	cdi->vfs_events |= events;
	cdi->ioctl_events |= events;
	events = cdi->vfs_events;
	cdi->vfs_events = 0;
	return events;
}

int cdrom_media_changed(cdrom_device_info *cdi)
{
	if (!cdi->ops->media_changed || !CDROM_CAN(cdi, CDC_MEDIA_CHANGED))
		return 0;
	if (cdi->ops->media_changed(cdi, CDSL_CURRENT)) {
		cdi->mc_flags = 3;
		cdi->media_written = 0;
	}
	int ret = cdi->mc_flags & 1;
	cdi->mc_flags &= 2;
	return ret;
}

// Offers the request to each handler in turn, where -ENOTTY means not mine and any other result is
// final. mmc_ioctl comes before audio_ioctl, so on a drive with packet commands the driver's
// audio_ioctl sees only what mmc_ioctl declined. A request nobody takes ends as -ENOSYS.
int cdrom_ioctl(cdrom_device_info *cdi, block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	int ret = scsi_cmd_blk_ioctl(bdev, mode, cmd, reinterpret_cast<void *>(arg));
	if (ret != -ENOTTY)
		return ret;
	ret = control_ioctl(cdi, bdev, cmd, arg);
	if (ret != -ENOTTY)
		return ret;
	if (CDROM_CAN(cdi, CDC_GENERIC_PACKET)) {
		ret = mmc_ioctl(cdi, cmd, arg);
		if (ret != -ENOTTY)
			return ret;
	}
	ret = audio_ioctl(cdi, cmd, arg);
	return ret != -ENOTTY ? ret : -ENOSYS;
}
