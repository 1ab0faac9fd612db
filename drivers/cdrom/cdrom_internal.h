/* What the CD-ROM layer's request handling and its MMC commands share. */
#pragma once

#include <qarno/cdrom.h>
#include <qarno/printk.h>

struct block_device;

/* A capability the drive has: in the ops' word and not masked off for it. */
inline int CDROM_CAN(const cdrom_device_info *cdi, int cap) { return cdi->ops->capability & ~cdi->mask & cap; }

extern bool cdrom_debug, cdrom_mrw_format_restart;
#define cd_dbg(fmt, ...)                                                  \
	do {                                                               \
		if (cdrom_debug)                                           \
			printk(KERN_INFO "cdrom: " fmt, ##__VA_ARGS__);    \
	} while (0)

/* The address in the requested format, converted from the current one. */
void sanitize_format(cdrom_addr *addr, u8 *curr, u8 requested);
int disc_status(cdrom_device_info *cdi);
/* A user record copied in with its requested address format: 0, -EFAULT, or -EINVAL for neither LBA nor MSF. */
int read_addressed(void *rec, const void *argp, size_t size, const u8 *format, u8 *requested);
/* A sub-channel answered in MSF, both addresses in the requested format, copied out. */
int write_subchannel(void *argp, cdrom_subchnl *q, u8 requested);

/* Changers: a slot's change bit, a slot's status, and the generic disc selection. */
int cdrom_slot_changed(cdrom_device_info *cdi, int slot);
int cdrom_slot_status(cdrom_device_info *cdi, int slot);
int cdrom_select_disc(cdrom_device_info *cdi, int slot);

/* Opens and closes with writing. */
void cdrom_mmc3_profile(cdrom_device_info *cdi);
/* 0 when the medium may be opened for writing. */
int cdrom_open_write(cdrom_device_info *cdi);
void cdrom_dvd_rw_close_write(cdrom_device_info *cdi);
int cdrom_mrw_exit(cdrom_device_info *cdi);

/* The requests answered by packet commands; -ENOTTY for the others. */
int mmc_ioctl(cdrom_device_info *cdi, unsigned cmd, unsigned long arg);
