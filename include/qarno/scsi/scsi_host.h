/*
 * Host adapters: the description a low-level driver gives of itself (one
 * template serves all its hosts), the adapter instance with its limits,
 * counters and two devices named "host%d", and the host state machine.
 * The record lives until the last reference to shost_gendev goes.
 */
#pragma once

#include <qarno/device.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct scsi_cmnd;
struct scsi_device;
struct scsi_target;
struct scsi_transport_template;
struct blk_queue;
struct blk_queue_tag;
struct block_device;
struct completion;
struct proc_dir_entry;
struct module;
struct task_struct;
struct workqueue;
struct work_item;
struct seq_file;
struct scsi_host_cmd_pool;
struct Scsi_Host;
using scsi_host = Scsi_Host;

/*
 * The host lock. There is one processor and no preemption: taking it is
 * masking interrupts, the record only names the lock a host shares.
 */
struct scsi_host_lock {
	int unused;
};

/* Answers of the timeout hooks (eh_timed_out). */
enum blk_eh_timer_return : int;

/* Template of a low-level driver; filled and owned by the driver, never copied. */
struct scsi_host_template {
	::module *module; /* referenced on every scsi_device_get; null inside the image */
	const char *name;
	int (*detect)(scsi_host_template *sht);
	int (*release)(Scsi_Host *shost);
	const char *(*info)(Scsi_Host *shost);
	int (*ioctl)(scsi_device *sdev, int cmd, void *arg);
	int (*queuecommand)(Scsi_Host *shost, scsi_cmnd *cmd);
	void *unused_slot;
	int (*eh_abort_handler)(scsi_cmnd *cmd);
	int (*eh_device_reset_handler)(scsi_cmnd *cmd);
	int (*eh_target_reset_handler)(scsi_cmnd *cmd);
	int (*eh_bus_reset_handler)(scsi_cmnd *cmd);
	int (*eh_host_reset_handler)(scsi_cmnd *cmd);
	int (*slave_alloc)(scsi_device *sdev);
	int (*slave_configure)(scsi_device *sdev);
	void (*slave_destroy)(scsi_device *sdev);
	int (*target_alloc)(scsi_target *starget);
	void (*target_destroy)(scsi_target *starget);
	int (*scan_finished)(Scsi_Host *shost, unsigned long elapsed);
	void (*scan_start)(Scsi_Host *shost);
	int (*change_queue_depth)(scsi_device *sdev, int depth, int reason);
	int (*change_queue_type)(scsi_device *sdev, int tag_type);
	int (*bios_param)(scsi_device *sdev, block_device *bdev, u64 capacity, int geom[]);
	void (*unlock_native_capacity)(scsi_device *sdev);
	int (*proc_info)(Scsi_Host *shost, char *buffer, char **start, long offset, int length, int inout);
	blk_eh_timer_return (*eh_timed_out)(scsi_cmnd *cmd);
	int (*host_reset)(Scsi_Host *shost, int reset_type);
	const char *proc_name;
	proc_dir_entry *proc_dir;
	int can_queue;
	int this_id;
	unsigned short sg_tablesize;
	unsigned short sg_prot_tablesize;
	unsigned short max_sectors;
	unsigned long dma_boundary;
	short cmd_per_lun;
	unsigned char present;
	unsigned supported_mode : 2;
	unsigned unchecked_isa_dma : 1;
	unsigned use_clustering : 1;
	unsigned emulated : 1;
	unsigned skip_settle_delay : 1;
	unsigned ordered_tag : 1;
	unsigned max_host_blocked;
	device_attribute **shost_attrs;
	device_attribute **sdev_attrs;
	list_head legacy_hosts;
};

/* Reasons of change_queue_depth. */
constexpr int SCSI_QDEPTH_DEFAULT = 0, SCSI_QDEPTH_QFULL = 1, SCSI_QDEPTH_RAMP_UP = 2;
/* Modes of supported_mode and active_mode. */
constexpr unsigned MODE_UNKNOWN = 0, MODE_INITIATOR = 1, MODE_TARGET = 2;
/* use_clustering */
constexpr unsigned DISABLE_CLUSTERING = 0, ENABLE_CLUSTERING = 1;

/* Host states; the names are those shown in sysfs. */
enum scsi_host_state : int {
	SHOST_CREATED = 1,
	SHOST_RUNNING,
	SHOST_CANCEL,
	SHOST_DEL,
	SHOST_RECOVERY,
	SHOST_CANCEL_RECOVERY,
	SHOST_DEL_RECOVERY,
};

struct Scsi_Host {
	list_head __devices;    /* its scsi_devices, linked by siblings */
	list_head __targets;    /* its scsi_targets */
	scsi_host_cmd_pool *cmd_pool;
	scsi_host_lock free_list_lock;
	list_head free_list;    /* the reserve command */
	list_head starved_list; /* devices waiting for the host or their target */
	scsi_host_lock default_lock;
	scsi_host_lock *host_lock;
	::mutex scan_mutex;
	list_head eh_cmd_q;
	task_struct *ehandler;
	completion *eh_action;
	wait_queue_head host_wait;
	scsi_host_template *hostt;
	scsi_transport_template *transportt;
	blk_queue_tag *bqt;
	unsigned host_busy;
	unsigned host_failed;
	unsigned host_eh_scheduled;
	unsigned host_no;
	int resetting;
	unsigned long last_reset;
	unsigned max_id;
	unsigned max_lun;
	unsigned max_channel;
	unsigned unique_id;
	unsigned short max_cmd_len;
	int this_id;
	int can_queue;
	short cmd_per_lun;
	unsigned short sg_tablesize;
	unsigned short sg_prot_tablesize;
	unsigned short max_sectors;
	unsigned long dma_boundary;
	unsigned long cmd_serial_number;
	unsigned active_mode : 2;
	unsigned unchecked_isa_dma : 1;
	unsigned use_clustering : 1;
	unsigned use_blk_tcq : 1;
	unsigned host_self_blocked : 1;
	unsigned reverse_ordering : 1;
	unsigned ordered_tag : 1;
	unsigned tmf_in_progress : 1;
	unsigned async_scan : 1;
	unsigned eh_noresume : 1;
	char work_q_name[20];
	workqueue *work_q;
	unsigned host_blocked;
	unsigned max_host_blocked;
	unsigned prot_capabilities;
	unsigned char prot_guard_type;
	blk_queue *uspace_req_q;
	unsigned long base;
	unsigned long io_port;
	unsigned char n_io_port;
	unsigned char dma_channel;
	unsigned irq;
	scsi_host_state shost_state;
	device shost_gendev;
	device shost_dev;
	list_head sht_legacy_list;
	void *shost_data;
	device *dma_dev;
	unsigned long hostdata[] __attribute__((aligned(8)));
};

inline Scsi_Host *dev_to_shost_gendev(device *dev) { return container_of(dev, Scsi_Host, shost_gendev); }
inline Scsi_Host *class_to_shost(device *dev) { return container_of(dev, Scsi_Host, shost_dev); }
inline void *shost_priv(Scsi_Host *shost) { return shost->hostdata; }
/* Recovery: states 5-7, or a reset requested through an ioctl running. */
inline bool scsi_host_in_recovery(const Scsi_Host *shost)
{
	return shost->shost_state == SHOST_RECOVERY || shost->shost_state == SHOST_CANCEL_RECOVERY ||
	       shost->shost_state == SHOST_DEL_RECOVERY || shost->tmf_in_progress;
}
inline bool scsi_host_scan_allowed(const Scsi_Host *shost)
{
	return shost->shost_state == SHOST_RUNNING || shost->shost_state == SHOST_RECOVERY;
}

/* Host lock: interrupts masked for its span. */
unsigned long scsi_host_lock_irqsave(Scsi_Host *shost);
void scsi_host_unlock_irqrestore(Scsi_Host *shost, unsigned long flags);
struct scsi_host_locked {
	using object = Scsi_Host;
	using state = unsigned long;
	static state lock(object *shost) { return scsi_host_lock_irqsave(shost); }
	static void unlock(object *shost, state flags) { scsi_host_unlock_irqrestore(shost, flags); }
};

Scsi_Host *scsi_host_alloc(scsi_host_template *sht, int privsize);
int scsi_add_host_with_dma(Scsi_Host *shost, device *dev, device *dma_dev);
inline int scsi_add_host(Scsi_Host *shost, device *dev) { return scsi_add_host_with_dma(shost, dev, dev); }
void scsi_remove_host(Scsi_Host *shost);
Scsi_Host *scsi_host_get(Scsi_Host *shost);
void scsi_host_put(Scsi_Host *shost);
Scsi_Host *scsi_host_lookup(unsigned short hostnum);
bool scsi_is_host_device(const device *dev);
/* The host a device lies under (walking up its parents), or null. */
Scsi_Host *dev_to_shost(device *dev);
const char *scsi_host_state_name(scsi_host_state state);
int scsi_host_set_state(Scsi_Host *shost, scsi_host_state state);
Scsi_Host *scsi_register(scsi_host_template *sht, int privsize);
void scsi_unregister(Scsi_Host *shost);
int scsi_queue_work(Scsi_Host *shost, work_item *work);
void scsi_flush_work(Scsi_Host *shost);
int scsi_init_hosts();
void scsi_exit_hosts();
extern unsigned scsi_host_next_hn;
extern const device_type scsi_host_type;

/* Stopping and restarting the flow of new commands to a host. */
void scsi_block_requests(Scsi_Host *shost);
void scsi_unblock_requests(Scsi_Host *shost);
/* Scanning (the driver asks once it is registered). */
void scsi_scan_host(Scsi_Host *shost);
/* Resets the driver noticed itself; callers hold the host lock. */
void scsi_report_bus_reset(Scsi_Host *shost, int channel);
void scsi_report_device_reset(Scsi_Host *shost, int channel, int target);
