/*
 * Targets and logical units found on a host, their state machine, the
 * event queue that turns a media change into a uevent, and the device
 * functions every SCSI layer uses: references, iteration, lookups, queue
 * depth, vital product data, synchronous commands, quiesce and block.
 */
#pragma once

#include <qarno/device.h>
#include <qarno/list.h>
#include <qarno/types.h>
#include <qarno/workqueue.h>
#include <qarno/scsi/scsi.h>

struct Scsi_Host;
struct scsi_cmnd;
struct scsi_sense_hdr;
struct scsi_target;
struct scsi_dh_hooks; /* no device handler exists: always null */
struct blk_queue;

/* Device states; the names are those shown in sysfs. */
enum scsi_device_state : int {
	SDEV_CREATED = 1,
	SDEV_RUNNING,
	SDEV_CANCEL,
	SDEV_DEL,
	SDEV_QUIESCE,
	SDEV_OFFLINE,
	SDEV_TRANSPORT_OFFLINE,
	SDEV_BLOCK,
	SDEV_CREATED_BLOCK,
};

/* Device events. */
enum scsi_device_event : int {
	SDEV_EVT_MEDIA_CHANGE = 1,
	SDEV_EVT_LAST = SDEV_EVT_MEDIA_CHANGE,
	SDEV_EVT_MAXBITS = SDEV_EVT_LAST + 1,
};

struct scsi_event {
	scsi_device_event evt_type;
	list_head node;
};

/* Vital product data pages ask no more than this. */
constexpr unsigned SCSI_VPD_PG_LEN = 255;

struct scsi_device {
	Scsi_Host *host;
	blk_queue *request_queue;
	list_head siblings;
	list_head same_target_siblings;
	unsigned device_busy;
	unsigned list_lock; /* cmd_list and event_list; interrupts masked */
	list_head cmd_list;
	list_head starved_entry;
	scsi_cmnd *current_cmnd;
	unsigned short queue_depth;
	unsigned short max_queue_depth;
	unsigned short last_queue_full_depth;
	unsigned short last_queue_full_count;
	unsigned long last_queue_full_time;
	unsigned long queue_ramp_up_period;
	unsigned long last_queue_ramp_up;
	unsigned id, lun, channel;
	unsigned manufacturer;
	unsigned sector_size;
	void *hostdata;
	char type;
	char scsi_level;
	char inq_periph_qual;
	unsigned char inquiry_len;
	unsigned char *inquiry;
	const char *vendor;
	const char *model;
	const char *rev;
	unsigned char current_tag;
	scsi_target *sdev_target;
	unsigned sdev_bflags;
	unsigned writeable : 1;
	unsigned removable : 1;
	unsigned changed : 1;
	unsigned busy : 1;
	unsigned lockable : 1;
	unsigned locked : 1;
	unsigned borken : 1;
	unsigned disconnect : 1;
	unsigned soft_reset : 1;
	unsigned sdtr : 1;
	unsigned wdtr : 1;
	unsigned ppr : 1;
	unsigned tagged_supported : 1;
	unsigned simple_tags : 1;
	unsigned ordered_tags : 1;
	unsigned was_reset : 1;
	unsigned expecting_cc_ua : 1;
	unsigned use_10_for_rw : 1;
	unsigned use_16_for_rw : 1;
	unsigned use_10_for_ms : 1;
	unsigned no_report_opcodes : 1;
	unsigned no_write_same : 1;
	unsigned skip_mode_page_8 : 1;
	unsigned skip_mode_page_3f : 1;
	unsigned skip_vpd_pages : 1;
	unsigned mode_sense_192 : 1;
	unsigned no_start_on_add : 1;
	unsigned allow_restart : 1;
	unsigned manage_start_stop : 1;
	unsigned start_stop_power_condition : 1;
	unsigned no_uld_attach : 1;
	unsigned select_no_atn : 1;
	unsigned fix_capacity : 1;
	unsigned guess_capacity : 1;
	unsigned retry_hwerror : 1;
	unsigned last_sector_bug : 1;
	unsigned no_read_disc_info : 1;
	unsigned no_read_capacity_16 : 1;
	unsigned try_read_capacity_10_first : 1;
	unsigned is_visible : 1;
	unsigned no_dif : 1;         /* ignore the protection bit of the INQUIRY data */
	unsigned write_cache_default_on : 1; /* assume a write-back cache when the caching page is unreadable */
	int disk_events_disable_depth; /* atomic */
	unsigned long supported_events; /* bit per scsi_device_event */
	list_head event_list;
	work_item event_work;
	unsigned device_blocked;
	unsigned max_device_blocked;
	unsigned iorequest_cnt; /* atomic */
	unsigned iodone_cnt;    /* atomic */
	unsigned ioerr_cnt;     /* atomic */
	device sdev_gendev;
	device sdev_dev;
	execute_work ew;
	work_item requeue_work;
	scsi_dh_hooks *scsi_dh_data;
	scsi_device_state sdev_state;
	unsigned long sdev_data[] __attribute__((aligned(8)));
};

constexpr unsigned SCSI_DEFAULT_DEVICE_BLOCKED = 3, SCSI_DEFAULT_TARGET_BLOCKED = 3,
		   SCSI_DEFAULT_HOST_BLOCKED = 7;

inline scsi_device *to_scsi_device(device *dev) { return container_of(dev, scsi_device, sdev_gendev); }
inline scsi_device *class_to_sdev(device *dev) { return container_of(dev, scsi_device, sdev_dev); }
inline bool scsi_device_online(const scsi_device *sdev)
{
	return sdev->sdev_state != SDEV_OFFLINE && sdev->sdev_state != SDEV_TRANSPORT_OFFLINE &&
	       sdev->sdev_state != SDEV_DEL;
}
inline bool scsi_device_blocked(const scsi_device *sdev)
{
	return sdev->sdev_state == SDEV_BLOCK || sdev->sdev_state == SDEV_CREATED_BLOCK;
}
inline bool scsi_device_created(const scsi_device *sdev)
{
	return sdev->sdev_state == SDEV_CREATED || sdev->sdev_state == SDEV_CREATED_BLOCK;
}

enum scsi_target_state : int { STARGET_CREATED = 1, STARGET_RUNNING, STARGET_DEL };

struct scsi_target {
	scsi_device *starget_sdev_user;
	list_head siblings;
	list_head devices;
	device dev;
	unsigned reap_ref;
	unsigned channel;
	unsigned id;
	unsigned create : 1;
	unsigned single_lun : 1;
	unsigned pdt_1f_for_no_lun : 1;
	unsigned no_report_luns : 1;
	unsigned target_busy;
	unsigned can_queue;
	unsigned target_blocked;
	unsigned max_target_blocked;
	char scsi_level;
	execute_work ew;
	scsi_target_state state;
	void *hostdata;
	unsigned long starget_data[] __attribute__((aligned(8)));
};

inline scsi_target *to_scsi_target(device *dev) { return container_of(dev, scsi_target, dev); }
/* The target whose device is dev or whose devices' parent dev is. */
bool scsi_is_target_device(const device *dev);
bool scsi_is_sdev_device(const device *dev);

/* Filled by scsi_mode_sense, read by scsi_mode_select. */
struct scsi_mode_data {
	unsigned length;
	unsigned short block_descriptor_length;
	unsigned char medium_type;
	unsigned char device_specific;
	unsigned char header_length;
	unsigned char longlba : 1;
};

/* State machine. */
const char *scsi_device_state_name(scsi_device_state state);
int scsi_device_set_state(scsi_device *sdev, scsi_device_state state);

/* References and iteration. */
int scsi_device_get(scsi_device *sdev);
void scsi_device_put(scsi_device *sdev);
scsi_device *__scsi_iterate_devices(Scsi_Host *shost, scsi_device *prev);
#define shost_for_each_device(sdev, shost) \
	for ((sdev) = __scsi_iterate_devices((shost), nullptr); (sdev); (sdev) = __scsi_iterate_devices((shost), (sdev)))
#define __shost_for_each_device(sdev, shost) list_for_each_entry((sdev), &((shost)->__devices), siblings)
void starget_for_each_device(scsi_target *starget, void *data, void (*fn)(scsi_device *, void *));
void __starget_for_each_device(scsi_target *starget, void *data, void (*fn)(scsi_device *, void *));
scsi_device *scsi_device_lookup(Scsi_Host *shost, unsigned channel, unsigned id, unsigned lun);
scsi_device *__scsi_device_lookup(Scsi_Host *shost, unsigned channel, unsigned id, unsigned lun);
scsi_device *scsi_device_lookup_by_target(scsi_target *starget, unsigned lun);
scsi_device *__scsi_device_lookup_by_target(scsi_target *starget, unsigned lun);

/* Queue depth. */
void scsi_adjust_queue_depth(scsi_device *sdev, int tagged, int tags);
int scsi_track_queue_full(scsi_device *sdev, int depth);

/* Device information. */
int scsi_get_vpd_page(scsi_device *sdev, u8 page, unsigned char *buf, int buf_len);
int scsi_report_opcode(scsi_device *sdev, unsigned char *buffer, unsigned len, unsigned char opcode);

/* Synchronous commands. */
int scsi_execute(scsi_device *sdev, const unsigned char *cmd, int data_direction, void *buffer, unsigned bufflen,
		 unsigned char *sense, int timeout, int retries, u32 flags, int *resid);
int scsi_execute_req(scsi_device *sdev, const unsigned char *cmd, int data_direction, void *buffer,
		     unsigned bufflen, scsi_sense_hdr *sshdr, int timeout, int retries, int *resid);
int scsi_mode_sense(scsi_device *sdev, int dbd, int modepage, unsigned char *buffer, int len, int timeout,
		    int retries, scsi_mode_data *data, scsi_sense_hdr *sshdr);
int scsi_mode_select(scsi_device *sdev, int pf, int sp, int modepage, unsigned char *buffer, int len,
		     int timeout, int retries, scsi_mode_data *data, scsi_sense_hdr *sshdr);
int scsi_test_unit_ready(scsi_device *sdev, int timeout, int retries, scsi_sense_hdr *sshdr);

/* Flow control. */
int scsi_device_quiesce(scsi_device *sdev);
void scsi_device_resume(scsi_device *sdev);
void scsi_target_quiesce(scsi_target *starget);
void scsi_target_resume(scsi_target *starget);
int scsi_internal_device_block(scsi_device *sdev);
int scsi_internal_device_unblock(scsi_device *sdev, scsi_device_state new_state);
void scsi_target_block(device *dev);
void scsi_target_unblock(device *dev, scsi_device_state new_state);

/* Events. */
scsi_event *sdev_evt_alloc(scsi_device_event evt_type, gfp_t gfpflags);
void sdev_evt_send(scsi_device *sdev, scsi_event *evt);
void sdev_evt_send_simple(scsi_device *sdev, scsi_device_event evt_type, gfp_t gfpflags);
void scsi_evt_thread(work_item *work);
void sdev_disable_disk_events(scsi_device *sdev);
void sdev_enable_disk_events(scsi_device *sdev);

/* Scanning and removal (scanning adds, removal ends a device). */
scsi_device *__scsi_add_device(Scsi_Host *shost, unsigned channel, unsigned id, unsigned lun, void *hostdata);
int scsi_add_device(Scsi_Host *host, unsigned channel, unsigned target, unsigned lun);
void scsi_remove_device(scsi_device *sdev);
/* Every unit of the targets that are dev or hang from it (a host, a port, a target). */
void scsi_remove_target(device *dev);
void scsi_rescan_device(device *dev);

/* The queue of a device, and whether its driver is busy (the queue's busy hook). */
blk_queue *scsi_alloc_queue(scsi_device *sdev);
int scsi_lld_busy(blk_queue *q);
