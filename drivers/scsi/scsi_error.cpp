/*
 * What a finished command means: complete it, retry it, requeue it as
 * busy, or hand it to error handling. Judged from the host byte, the
 * status and the sense data the device returned.
 */
#include <qarno/blkdev.h>
#include <qarno/device.h>
#include <qarno/export.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include "scsi_priv.h"

namespace {

void print_with_disk(scsi_cmnd *cmd, const char *text)
{
	request *req = cmd->request;
	if (req && req->rq_disk)
		dev_printk(KERN_WARNING, &cmd->device->sdev_gendev, "[%s] %s", req->rq_disk->disk_name, text);
	else
		dev_printk(KERN_WARNING, &cmd->device->sdev_gendev, "%s", text);
}

void scsi_handle_queue_full(scsi_device *sdev)
{
	Scsi_Host *shost = sdev->host;
	if (!shost->hostt->change_queue_depth)
		return;
	scsi_device *tmp;
	shost_for_each_device(tmp, shost) {
		if (tmp->channel == sdev->channel && tmp->id == sdev->id)
			shost->hostt->change_queue_depth(tmp, tmp->queue_depth - 1, SCSI_QDEPTH_QFULL);
	}
}

void scsi_handle_queue_ramp_up(scsi_device *sdev)
{
	scsi_host_template *sht = sdev->host->hostt;
	if (!sht->change_queue_depth || sdev->queue_depth >= sdev->max_queue_depth)
		return;
	if (time_before(jiffies, sdev->last_queue_ramp_up + sdev->queue_ramp_up_period))
		return;
	if (time_before(jiffies, sdev->last_queue_full_time + sdev->queue_ramp_up_period))
		return;
	scsi_device *tmp;
	shost_for_each_device(tmp, sdev->host) {
		if (tmp->channel != sdev->channel || tmp->id != sdev->id)
			continue;
		if (tmp->queue_depth == sdev->max_queue_depth)
			continue;
		sht->change_queue_depth(tmp, tmp->queue_depth + 1, SCSI_QDEPTH_RAMP_UP);
		sdev->last_queue_ramp_up = jiffies;
	}
}

} // namespace

int scsi_check_sense(scsi_cmnd *scmd)
{
	scsi_device *sdev = scmd->device;
	scsi_sense_hdr sshdr;
	if (!scsi_command_normalize_sense(scmd, &sshdr))
		return FAILED;
	if (scmd->cmnd[0] == TEST_UNIT_READY && scmd->scsi_done != scsi_eh_done)
		return SUCCESS;
	if (scsi_sense_is_deferred(&sshdr))
		return NEEDS_RETRY;
	if (sshdr.response_code == 0x70) {
		if (scmd->sense_buffer[2] & 0xe0)
			return SUCCESS;
	} else if (sshdr.additional_length > 3 && scmd->sense_buffer[8] == 0x4 && (scmd->sense_buffer[11] & 0xe0)) {
		return SUCCESS;
	}
	switch (sshdr.sense_key) {
	case NO_SENSE:
	case RECOVERED_ERROR:
		return SUCCESS;
	case ABORTED_COMMAND:
		return sshdr.asc == 0x10 ? SUCCESS : NEEDS_RETRY;
	case NOT_READY:
	case UNIT_ATTENTION:
		if (sdev->expecting_cc_ua && !(sshdr.asc == 0x28 && sshdr.ascq == 0x00)) {
			sdev->expecting_cc_ua = 0;
			return NEEDS_RETRY;
		}
		if (sshdr.asc == 0x04 && sshdr.ascq == 0x01)
			return NEEDS_RETRY;
		if (sshdr.asc == 0x04 && sshdr.ascq == 0x02 && sdev->allow_restart)
			return FAILED;
		if (sshdr.asc == 0x3f && sshdr.ascq == 0x0e)
			print_with_disk(scmd, "Warning! Received an indication that the LUN assignments on this target have "
						 "changed. The Qarno SCSI layer does not automatically remap LUN assignments.\n");
		else if (sshdr.asc == 0x3f)
			print_with_disk(scmd, "Warning! Received an indication that the operating parameters on this target "
						 "have changed. The Qarno SCSI layer does not automatically adjust these "
						 "parameters.\n");
		if (sshdr.asc == 0x38 && sshdr.ascq == 0x07)
			print_with_disk(scmd, "Warning! Received an indication that the LUN reached a thin provisioning "
						 "soft threshold.\n");
		return SUCCESS;
	case COPY_ABORTED:
	case VOLUME_OVERFLOW:
	case MISCOMPARE:
	case BLANK_CHECK:
	case DATA_PROTECT:
		return TARGET_ERROR;
	case MEDIUM_ERROR:
		if (sshdr.asc == 0x11 || sshdr.asc == 0x13 || sshdr.asc == 0x14)
			return TARGET_ERROR;
		return NEEDS_RETRY;
	case HARDWARE_ERROR:
		return sdev->retry_hwerror ? ADD_TO_MLQUEUE : TARGET_ERROR;
	case ILLEGAL_REQUEST:
		if (sshdr.asc == 0x20 || sshdr.asc == 0x21 || sshdr.asc == 0x24 || sshdr.asc == 0x26)
			return TARGET_ERROR;
		return SUCCESS;
	default:
		return SUCCESS;
	}
}
EXPORT_SYMBOL(scsi_check_sense);

int scsi_noretry_cmd(scsi_cmnd *scmd)
{
	u32 flags = scmd->request->cmd_flags;
	switch (host_byte(scmd->result)) {
	case DID_OK:
		break;
	case DID_BUS_BUSY:
		return flags & RQ_FAILFAST_TRANSPORT;
	case DID_PARITY:
		return flags & RQ_FAILFAST_DEV;
	case DID_ERROR:
		if (msg_byte(scmd->result) == COMMAND_COMPLETE &&
		    status_byte_of(scmd->result) == SAM_STAT_RESERVATION_CONFLICT)
			return 0;
		[[fallthrough]];
	case DID_SOFT_ERROR:
		return flags & RQ_FAILFAST_DRIVER;
	}
	if ((scmd->result & 0xfe) != SAM_STAT_CHECK_CONDITION)
		return 0;
	return (flags & RQ_FAILFAST_DEV) || scmd->request->cmd_type == RQ_TYPE_PACKET;
}
EXPORT_SYMBOL(scsi_noretry_cmd);

int scsi_decide_disposition(scsi_cmnd *scmd)
{
	if (!scsi_device_online(scmd->device))
		return SUCCESS;
	switch (host_byte(scmd->result)) {
	case DID_PASSTHROUGH:
		set_host_byte(scmd, DID_OK);
		return SUCCESS;
	case DID_OK:
		break;
	case DID_NO_CONNECT:
	case DID_BAD_TARGET:
	case DID_ABORT:
	case DID_RESET:
	case DID_TRANSPORT_FAILFAST:
		return SUCCESS;
	case DID_SOFT_ERROR:
	case DID_TRANSPORT_DISRUPTED:
	case DID_BUS_BUSY:
	case DID_PARITY:
		goto maybe_retry;
	case DID_IMM_RETRY:
		return NEEDS_RETRY;
	case DID_REQUEUE:
		return ADD_TO_MLQUEUE;
	case DID_ERROR:
		if (msg_byte(scmd->result) == COMMAND_COMPLETE &&
		    status_byte_of(scmd->result) == SAM_STAT_RESERVATION_CONFLICT)
			goto reservation_conflict;
		goto maybe_retry;
	case DID_TIME_OUT:
		if (scmd->cmnd[0] == TEST_UNIT_READY || scmd->cmnd[0] == INQUIRY)
			return SUCCESS;
		return FAILED;
	default:
		return FAILED;
	}
	if (msg_byte(scmd->result) != COMMAND_COMPLETE)
		return FAILED;
	switch (scmd->result & 0xfe) {
	case SAM_STAT_TASK_SET_FULL:
		scsi_handle_queue_full(scmd->device);
		return ADD_TO_MLQUEUE;
	case SAM_STAT_BUSY:
		return ADD_TO_MLQUEUE;
	case SAM_STAT_GOOD:
		scsi_handle_queue_ramp_up(scmd->device);
		[[fallthrough]];
	case SAM_STAT_COMMAND_TERMINATED:
	case SAM_STAT_CONDITION_MET:
	case SAM_STAT_INTERMEDIATE:
	case SAM_STAT_INTERMEDIATE_CONDITION_MET:
	case SAM_STAT_ACA_ACTIVE:
		return SUCCESS;
	case SAM_STAT_TASK_ABORTED:
		goto maybe_retry;
	case SAM_STAT_CHECK_CONDITION: {
		int rtn = scsi_check_sense(scmd);
		if (rtn == NEEDS_RETRY)
			goto maybe_retry;
		if (rtn == TARGET_ERROR) {
			set_host_byte(scmd, DID_TARGET_FAILURE);
			rtn = SUCCESS;
		}
		return rtn;
	}
	case SAM_STAT_RESERVATION_CONFLICT:
		goto reservation_conflict;
	default:
		return FAILED;
	}

reservation_conflict:
	dev_printk(KERN_INFO, &scmd->device->sdev_gendev, "reservation conflict\n");
	set_host_byte(scmd, DID_NEXUS_FAILURE);
	return SUCCESS;

maybe_retry:
	if (++scmd->retries <= scmd->allowed && !scsi_noretry_cmd(scmd))
		return NEEDS_RETRY;
	return SUCCESS;
}
EXPORT_SYMBOL(scsi_decide_disposition);
