/*
 * Transport hooks of a host: attribute containers for host, target and
 * device attributes, the extra bytes a transport wants in each record,
 * and its recovery and timeout hooks. Hosts start on the all-zero
 * blank_transport_template.
 */
#pragma once

#include <qarno/attribute_container.h>
#include <qarno/types.h>

struct Scsi_Host;
struct scsi_cmnd;
struct blk_queue;
enum blk_eh_timer_return : int;

struct scsi_transport_template {
	transport_container host_attrs;
	transport_container target_attrs;
	transport_container device_attrs;
	int (*user_scan)(Scsi_Host *shost, unsigned channel, unsigned id, unsigned lun);
	int device_size;
	int device_private_offset;
	int target_size;
	int target_private_offset;
	int host_size;
	unsigned create_work_queue : 1;
	void (*eh_strategy_handler)(Scsi_Host *shost);
	blk_eh_timer_return (*eh_timed_out)(scsi_cmnd *cmd);
	int (*it_nexus_response)(Scsi_Host *shost, u64 nexus, int result);
	int (*tsk_mgmt_response)(Scsi_Host *shost, u64 nexus, u64 tm_id, int result);
};

extern scsi_transport_template blank_transport_template;

/* A request queue with the host's limits, run by the caller's request function (a transport's own queue). */
blk_queue *__scsi_alloc_queue(Scsi_Host *shost, void (*request_fn)(blk_queue *q));
