/*
 * What the mid layer's files call of each other, and of the scanning,
 * error-handling, /proc and sysfs pieces, that drivers do not see.
 */
#pragma once

#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>

struct bus_type;
struct device_class;
struct attribute_group;
struct request;

/*
 * Whether the host or device state machine, given as the mask of the
 * states each state may be entered from, may go from old to next;
 * staying in a state always may.
 */
template <unsigned N> constexpr bool scsi_state_step_ok(const unsigned (&entered_from)[N], unsigned old, unsigned next)
{
	return old == next || (next < N && (entered_from[next] & (1u << old)));
}

/* Command pools (scsi.cpp). */
struct scsi_host_cmd_pool {
	kmem_cache *cmd_slab;
	kmem_cache *sense_slab;
	unsigned users;
	const char *cmd_name;
	const char *sense_name;
	unsigned long slab_flags;
	gfp_t gfp_mask;
};
scsi_host_cmd_pool *scsi_get_host_cmd_pool(gfp_t gfp);
void scsi_put_host_cmd_pool(gfp_t gfp);

/* Queue and completion (scsi_lib.cpp). */
int scsi_init_queue();
void scsi_exit_queue();
void scsi_softirq_done(request *rq);
void scsi_requeue_run_queue(work_item *work);
void scsi_run_queue(blk_queue *q);
void scsi_requeue_command(blk_queue *q, scsi_cmnd *cmd);
extern const char *const scsi_device_state_names[];

/* Error handling. */
enum blk_eh_timer_return : int;
blk_eh_timer_return scsi_times_out(request *req);

/* Hosts (hosts.cpp). */
extern device_class shost_class;

/* Scanning. */
void scsi_forget_host(Scsi_Host *shost);

/* sysfs. */
extern bus_type scsi_bus_type;
extern const attribute_group *scsi_sysfs_shost_attr_groups[];
int scsi_sysfs_add_host(Scsi_Host *shost);
/* The class of every logical unit's device; upper drivers attach through its interfaces. */
extern device_class sdev_class;
int scsi_sysfs_register();
void scsi_sysfs_unregister();

/* /proc/scsi, the quirk list and the logging level. */
void scsi_proc_hostdir_add(scsi_host_template *sht);
void scsi_proc_hostdir_rm(scsi_host_template *sht);
void scsi_proc_host_add(Scsi_Host *shost);
void scsi_proc_host_rm(Scsi_Host *shost);
int scsi_init_procfs();
void scsi_exit_procfs();
int scsi_init_devinfo();
void scsi_exit_devinfo();
int scsi_init_sysctl();
/*
 * A /proc write's text in a page of its own, NUL-terminated; null with
 * *err set when there is none, it is over a page, or a full page ends
 * without a NUL. The caller frees the page.
 */
char *scsi_proc_text(const char *buf, size_t length, ssize_t *err);
void scsi_exit_sysctl();

/* Scanning and sysfs, of each other. */
struct scsi_target;
void scsi_sysfs_device_initialize(scsi_device *sdev);
int scsi_sysfs_add_sdev(scsi_device *sdev);
void __scsi_remove_device(scsi_device *sdev);
extern unsigned max_scsi_luns, max_scsi_report_luns, scsi_inq_timeout;
extern char scsi_scan_type[6];
