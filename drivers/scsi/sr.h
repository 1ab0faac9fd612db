/*
 * The SCSI CD-ROM driver's record of a bound drive and what its three
 * files call of each other: binding, requests and media events (sr.cpp),
 * the drive commands of the CD-ROM layer's operations (sr_ioctl.cpp),
 * the multisession and XA check of a revalidated disc (sr_vendor.cpp).
 */
#pragma once

#include <qarno/cdrom.h>
#include <qarno/jiffies.h>
#include <qarno/types.h>

struct gendisk;
struct scsi_device;
struct scsi_driver;

constexpr int SR_TIMEOUT = int(30 * HZ);
constexpr int SR_MAX_RETRIES = 3;
constexpr unsigned VENDOR_SCSI3 = 1;

struct scsi_cd {
	scsi_driver *driver; /* the disk's private data points here */
	unsigned capacity;
	scsi_device *device;
	unsigned vendor;
	unsigned long ms_offset;
	unsigned use : 1;
	unsigned xa_flag : 1;
	unsigned readcd_known : 1;
	unsigned readcd_cdda : 1;
	unsigned media_present : 1;
	int tur_mismatch;
	bool tur_changed : 1;
	bool get_event_changed : 1;
	bool ignore_get_event : 1;
	cdrom_device_info cdi;
	int refs; /* under sr_ref_mutex */
	gendisk *disk;
};

/* MMC operation codes the driver sends. */
constexpr u8 GPCMD_TEST_UNIT_READY = 0x00, GPCMD_MODE_SELECT_6 = 0x15, GPCMD_START_STOP_UNIT = 0x1b,
	     GPCMD_READ_CAPACITY = 0x25, GPCMD_READ_10 = 0x28, GPCMD_WRITE_10 = 0x2a, GPCMD_READ_SUBCHANNEL = 0x42,
	     GPCMD_READ_TOC_PMA_ATIP = 0x43, GPCMD_PLAY_AUDIO_MSF = 0x47, GPCMD_PLAY_AUDIO_TI = 0x48,
	     GPCMD_GET_EVENT_STATUS_NOTIFICATION = 0x4a, GPCMD_READ_DISC_INFO = 0x51, GPCMD_SET_SPEED = 0xbb,
	     GPCMD_READ_CD = 0xbe;

extern int xa_test;

/* Drive commands (sr_ioctl.cpp). */
int sr_do_ioctl(scsi_cd *cd, packet_command *cgc);
int sr_packet(cdrom_device_info *cdi, packet_command *cgc);
int sr_tray_move(cdrom_device_info *cdi, int pos);
int sr_lock_door(cdrom_device_info *cdi, int lock);
int sr_drive_status(cdrom_device_info *cdi, int slot);
int sr_disk_status(cdrom_device_info *cdi);
int sr_get_last_session(cdrom_device_info *cdi, cdrom_multisession *ms_info);
int sr_get_mcn(cdrom_device_info *cdi, cdrom_mcn *mcn);
int sr_reset(cdrom_device_info *cdi);
int sr_select_speed(cdrom_device_info *cdi, int speed);
int sr_audio_ioctl(cdrom_device_info *cdi, unsigned cmd, void *arg);
int sr_is_xa(scsi_cd *cd);

/* Multisession and block length (sr_vendor.cpp). */
void sr_vendor_init(scsi_cd *cd);
int sr_cd_check(cdrom_device_info *cdi);
int sr_set_blocklength(scsi_cd *cd, int blocklength);

/* The drive's media-event hook of the CD-ROM layer (sr.cpp). */
unsigned sr_check_events(cdrom_device_info *cdi, unsigned clearing, int slot);

/* Registration of major 11 and the driver, and its undoing (sr.cpp). */
int init_sr();
void exit_sr();
