/*
 * The SCSI disk driver: one record per bound logical unit of a
 * direct-access, optical-memory or reduced-block-command device, its
 * block device "sdX" and the routines its files share.
 */
#pragma once

#include <qarno/device.h>
#include <qarno/genhd.h>
#include <qarno/pm.h>
#include <qarno/types.h>
#include <qarno/scsi/scsi_driver.h>

struct gendisk;
struct scsi_device;
struct scsi_sense_hdr;
struct scsi_cmnd;
struct blk_queue;
struct request;
struct block_device_operations;
struct mempool_t;

struct scsi_disk {
	scsi_driver *driver; /* always &sd_template; the gendisk's private data points here */
	scsi_device *device;
	::device dev;        /* class "scsi_disk"; owns the record */
	gendisk *disk;
	int openers;         /* atomic */
	u64 capacity;        /* 512-byte sectors */
	u32 max_write_same_blocks;
	u32 max_unmap_blocks;
	u32 unmap_granularity;
	u32 unmap_alignment;
	u32 index;
	u32 physical_block_size;
	u32 max_medium_access_timeouts;
	u32 medium_access_timeouts;
	u8 media_present;
	u8 write_protect;
	u8 protection_type;
	u8 provisioning_mode;
	unsigned app_tag_own : 1;
	unsigned cache_override : 1;
	unsigned write_cache : 1;
	unsigned read_cache_disabled : 1;
	unsigned fua : 1;
	unsigned first_scan : 1;
	unsigned thin_provisioning : 1;
	unsigned discard_zeroes : 1;
	unsigned lbp_unmap : 1;
	unsigned lbp_write_same_16 : 1;
	unsigned lbp_write_same_10 : 1;
	unsigned lbp_vpd : 1;
	unsigned write_same_16 : 1;
};

inline scsi_disk *to_scsi_disk(::device *dev) { return container_of(dev, scsi_disk, dev); }
inline scsi_disk *scsi_disk_of(gendisk *disk);

/* Discard methods (provisioning_mode). */
constexpr u8 SD_LBP_FULL = 0, SD_LBP_UNMAP = 1, SD_LBP_WS16 = 2, SD_LBP_WS10 = 3, SD_LBP_ZERO = 4,
	     SD_LBP_DISABLE = 5;
extern const char *const lbp_mode[6];

/* Timeouts (jiffies) and retries. */
constexpr int SD_TIMEOUT = 30 * 1000, SD_MOD_TIMEOUT = 75 * 1000, SD_FLUSH_TIMEOUT = 60 * 1000,
	      SD_WRITE_SAME_TIMEOUT = 120 * 1000, SD_MAX_RETRIES = 5;
constexpr unsigned SD_BUF_SIZE = 512, SD_MAJORS = 16, SD_MINORS = 16, SD_EXT_CDB_SIZE = 32,
		   SD_MAX_WS10_BLOCKS = 0xffff, SD_MAX_WS16_BLOCKS = 0x7fffff, SD_LAST_BUGGY_SECTORS = 8;

extern scsi_driver sd_template;
extern const dev_pm_ops sd_pm_ops;
extern device_class sd_disk_class;
extern device_attribute sd_disk_attrs[];
extern const block_device_operations sd_fops;

int init_sd();
void exit_sd();
unsigned sd_major(unsigned major_idx);
/* "sd" and the index's letters into buf; -EINVAL when they do not fit. */
int sd_format_disk_name(const char *prefix, int index, char *buf, int buflen);
int sd_probe(::device *dev);
int sd_remove(::device *dev);
void sd_shutdown(::device *dev);
void sd_rescan(::device *dev);
int sd_suspend(::device *dev);
int sd_resume(::device *dev);
scsi_disk *scsi_disk_get(gendisk *disk);
scsi_disk *scsi_disk_get_from_dev(::device *dev);
void scsi_disk_put(scsi_disk *sdkp);
int sd_sync_cache(scsi_disk *sdkp);
int sd_start_stop_device(scsi_disk *sdkp, int start);
void sd_print_sense_hdr(scsi_disk *sdkp, scsi_sense_hdr *sshdr);
void sd_print_result(scsi_disk *sdkp, int result);

/* Revalidation. */
int sd_revalidate_disk(gendisk *disk);
void sd_config_discard(scsi_disk *sdkp, unsigned mode);
void sd_config_write_same(scsi_disk *sdkp);
bool media_not_present(scsi_disk *sdkp, scsi_sense_hdr *sshdr);
void set_media_not_present(scsi_disk *sdkp);
/* The DIF type the host handles for a protection type, 0 when none. */
unsigned sd_host_dif_type(scsi_disk *sdkp, unsigned prot_type);
bool sd_device_protection(scsi_device *sdev);

/* Commands. */
int sd_prep_fn(blk_queue *q, request *rq);
void sd_unprep_fn(blk_queue *q, request *rq);
int sd_done(scsi_cmnd *cmd);
unsigned sd_completed_bytes(scsi_cmnd *cmd);
int sd_eh_action(scsi_cmnd *cmd, unsigned char *eh_cmnd, int eh_cmnd_len, int eh_disp);
extern mempool_t *sd_cdb_pool;

/* Every message of the driver: on the unit's device, with the disk's name once it has one. */
#define sd_printk(level, sdkp, fmt, ...)                                                           \
	((sdkp)->disk ? dev_printk(level, &(sdkp)->device->sdev_gendev, "[%s] " fmt,               \
				   (sdkp)->disk->disk_name, ##__VA_ARGS__)                          \
		      : dev_printk(level, &(sdkp)->device->sdev_gendev, fmt, ##__VA_ARGS__))

inline scsi_disk *scsi_disk_of(gendisk *disk)
{
	return container_of(static_cast<scsi_driver **>(disk->private_data), scsi_disk, driver);
}
