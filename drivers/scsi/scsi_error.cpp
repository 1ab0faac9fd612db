/*
 * What a finished command means: complete it, retry it, requeue it as
 * busy, or hand it to error handling. Judged from the host byte, the
 * status and the sense data the device returned.
 *
 * Recovery runs in the host's own thread once every outstanding command
 * of the host has finished or failed: fetch missing sense, abort what
 * timed out, then start, reset (device, target, bus, host) and probe
 * with TEST UNIT READY until the devices answer, or take them offline.
 */
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/completion.h>
#include <qarno/delay.h>
#include <qarno/device.h>
#include <qarno/file.h>
#include <qarno/guard.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/wait.h>
#include <qarno/export.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_driver.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_transport.h>
#include "scsi_priv.h"

namespace {

// Judges finished commands and drives the recovery of a host. scsi_decide_disposition turns a
// result into a verdict, asking scsi_check_sense on a check condition; a timeout goes through
// scsi_eh_scmd_add, which queues the command on the host and wakes the thread. There
// scsi_error_handler moves commands from a work list to a done list in ever wider steps, and each
// step reports an empty work list so that the next is skipped. Probes are sent by borrowing a
// failed command and restoring it. Done commands are retried or completed before the host runs
// again.
constexpr int SCSI_EH_TIMEOUT = 10 * HZ;
constexpr unsigned HOST_RESET_SETTLE_MS = 10000;
constexpr u8 SCSI_REMOVAL_PREVENT = 1;

// Accepts the response codes 0x70 to 0x73 and ignores the top bit, so 0xf0 passes too. A zeroed
// buffer fails, which tells scsi_eh_get_sense that sense must still be fetched.
bool SCSI_SENSE_VALID(const scsi_cmnd *scmd) { return (scmd->sense_buffer[0] & 0x70) == 0x70; }

void print_with_disk(scsi_cmnd *cmd, const char *text)
{
	request *req = cmd->request;
	if (req && req->rq_disk)
		dev_printk(KERN_WARNING, &cmd->device->sdev_gendev, "[%s] %s", req->rq_disk->disk_name, text);
	else
		dev_printk(KERN_WARNING, &cmd->device->sdev_gendev, "%s", text);
}

// Asks for one less on every device sharing channel and id with sdev, so a depth of 32 becomes a
// request for 31. Hosts without change_queue_depth are left alone.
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

// Runs on each good status, so the time checks keep the depth from climbing with every command: a
// full ramp-up period must have passed since both the last rise and the last full queue.
void scsi_handle_queue_ramp_up(scsi_device *sdev)
{
	scsi_host_template *sht = sdev->host->hostt;
	if (!sht->change_queue_depth || sdev->queue_depth >= sdev->max_queue_depth)
		return;
	// time_before copes with jiffies wrapping round, which a plain comparison would not.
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

// SUCCESS means finished, with the sense passed up, not that the command worked. TARGET_ERROR is a
// lasting failure, which scsi_decide_disposition turns into a host byte. The checks ahead of the
// switch override the sense key. Since expecting_cc_ua may be cleared here, a second call on the
// same sense can give another verdict.
int scsi_check_sense(scsi_cmnd *scmd)
{
	scsi_device *sdev = scmd->device;
	scsi_sense_hdr sshdr;
	// Without usable sense the command goes to recovery, which can fetch it with REQUEST SENSE.
	if (!scsi_command_normalize_sense(scmd, &sshdr))
		return FAILED;
	// Outside recovery the sense is itself the answer to TEST UNIT READY. Recovery's own probes,
	// known by scsi_eh_done, get the full judgement.
	if (scmd->cmnd[0] == TEST_UNIT_READY && scmd->scsi_done != scsi_eh_done)
		return SUCCESS;
	// Deferred sense tells of an earlier command, so this one is sent again.
	if (scsi_sense_is_deferred(&sshdr))
		return NEEDS_RETRY;
	if (sshdr.response_code == 0x70) {
		// In the fixed format these bits are filemark, end of medium and incorrect length:
		// information for the caller, not errors to retry.
		if (scmd->sense_buffer[2] & 0xe0)
			return SUCCESS;
	} else if (sshdr.additional_length > 3 && scmd->sense_buffer[8] == 0x4 && (scmd->sense_buffer[11] & 0xe0)) {
		// The same bits in the descriptor format: the first descriptor starts at byte 8, type 4 is
		// the stream one, and its flags are in byte 11. That byte is present only if more than 3
		// bytes follow the 8-byte header.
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
		// A reset is followed by a unit attention, which one retry uses up. Asc 0x28/0x00, a
		// possible change of medium, is not swallowed, because the upper layers have to hear of
		// it.
		if (sdev->expecting_cc_ua && !(sshdr.asc == 0x28 && sshdr.ascq == 0x00)) {
			sdev->expecting_cc_ua = 0;
			return NEEDS_RETRY;
		}
		// The unit is becoming ready, so a retry is enough.
		if (sshdr.asc == 0x04 && sshdr.ascq == 0x01)
			return NEEDS_RETRY;
		// The unit waits for START UNIT. FAILED sends the command to recovery, where scsi_eh_stu
		// issues it.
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
		// Unrecovered read, missing address mark and record not found: repeating the command is
		// not expected to help.
		if (sshdr.asc == 0x11 || sshdr.asc == 0x13 || sshdr.asc == 0x14)
			return TARGET_ERROR;
		return NEEDS_RETRY;
	case HARDWARE_ERROR:
		// The requeue is not counted as a retry by scsi_decide_disposition.
		return sdev->retry_hwerror ? ADD_TO_MLQUEUE : TARGET_ERROR;
	case ILLEGAL_REQUEST:
		// The device rejects the opcode, the address or a field, so the same command would meet
		// the same answer.
		if (sshdr.asc == 0x20 || sshdr.asc == 0x21 || sshdr.asc == 0x24 || sshdr.asc == 0x26)
			return TARGET_ERROR;
		return SUCCESS;
	default:
		return SUCCESS;
	}
}
EXPORT_SYMBOL(scsi_check_sense);

// Nonzero forbids a retry. The failfast flag that counts depends on the failure: transport for a
// busy bus, device for parity, driver for soft and general errors. Host bytes not listed go on to
// the status test, where a check condition also ends retries for packet requests.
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
	// The mask drops the lowest bit, so 0x02 and 0x03 both count as CHECK CONDITION.
	if ((scmd->result & 0xfe) != SAM_STAT_CHECK_CONDITION)
		return 0;
	return (flags & RQ_FAILFAST_DEV) || scmd->request->cmd_type == RQ_TYPE_PACKET;
}
EXPORT_SYMBOL(scsi_noretry_cmd);

// Reads the result in layers: host byte, message byte, status, then sense. SUCCESS means finished,
// with any error left in scmd->result. Call it once per completion, because it may change the host
// byte and queue depths and counts a retry whenever it reaches maybe_retry.
int scsi_decide_disposition(scsi_cmnd *scmd)
{
	if (!scsi_device_online(scmd->device))
		return SUCCESS;
	switch (host_byte(scmd->result)) {
	// Completes the command without a look at status or sense, and clears the marker so that upper
	// layers see DID_OK.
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
	// This code and DID_REQUEUE bypass maybe_retry, so neither the retry limit nor the failfast
	// flags apply to them.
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
		// A probe that timed out is completed as it is, without stopping the whole host for
		// recovery.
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
		// A retry asked for by the sense still has to pass the limit and the failfast flags.
		if (rtn == NEEDS_RETRY)
			goto maybe_retry;
		// The command ends here, and the host byte tells the upper layers that the target itself
		// refused it.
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
	// With allowed at 5 the count reaches 1 to 5 for five retries, and the sixth pass completes
	// the command. The count rises even when scsi_noretry_cmd then refuses.
	if (++scmd->retries <= scmd->allowed && !scsi_noretry_cmd(scmd))
		return NEEDS_RETRY;
	return SUCCESS;
}
EXPORT_SYMBOL(scsi_decide_disposition);

/* Entry into error handling. */

void scsi_eh_wakeup(Scsi_Host *shost)
{
	// Recovery waits until no command is still running: with host_busy 5 and host_failed 4 the
	// thread sleeps on until the fifth finishes or fails. The callers here hold the host lock, so
	// the two counts belong together.
	if (shost->host_busy == shost->host_failed && shost->ehandler)
		wake_up_process(shost->ehandler);
}
EXPORT_SYMBOL_GPL(scsi_eh_wakeup);

namespace {

/* Recovery, or cancel/recovery for a host being removed; 0 when neither is allowed. */
bool enter_recovery(Scsi_Host *shost)
{
	// scsi_host_set_state returns 0 on success, hence the negations; the second state is tried
	// only if the first is refused.
	return !scsi_host_set_state(shost, SHOST_RECOVERY) || !scsi_host_set_state(shost, SHOST_CANCEL_RECOVERY);
}

} // namespace

void scsi_schedule_eh(Scsi_Host *shost)
{
	guard<scsi_host_locked> g(shost);
	if (enter_recovery(shost)) {
		// Lets the thread run although no command has failed.
		shost->host_eh_scheduled++;
		scsi_eh_wakeup(shost);
	}
}
EXPORT_SYMBOL_GPL(scsi_schedule_eh);

// Returns 1 when recovery has taken the command. On 0, with no thread or a host state that forbids
// recovery, the caller still has to finish it. State, queue and count change under one hold of the
// lock, so the thread finds them in agreement.
int scsi_eh_scmd_add(scsi_cmnd *scmd, int eh_flag)
{
	Scsi_Host *shost = scmd->device->host;
	if (!shost->ehandler)
		return 0;
	guard<scsi_host_locked> g(shost);
	if (!enter_recovery(shost))
		return 0;
	scmd->eh_eflags |= unsigned(eh_flag);
	list_add_tail(&scmd->eh_entry, &shost->eh_cmd_q);
	shost->host_failed++;
	scsi_eh_wakeup(shost);
	return 1;
}

// The transport's hook is asked first, and the host template's only if the transport has none. An
// unhandled timeout goes to recovery marked SCSI_EH_CANCEL_CMD, because the driver may still own
// the command. If recovery will not take it, BLK_EH_HANDLED lets the block layer complete it.
blk_eh_timer_return scsi_times_out(request *req)
{
	auto *scmd = static_cast<scsi_cmnd *>(req->special);
	Scsi_Host *host = scmd->device->host;
	blk_eh_timer_return rtn = BLK_EH_NOT_HANDLED;
	if (host->transportt->eh_timed_out)
		rtn = host->transportt->eh_timed_out(scmd);
	else if (host->hostt->eh_timed_out)
		rtn = host->hostt->eh_timed_out(scmd);
	// Set before the command is queued, since recovery may look at it from then on.
	scmd->result |= DID_TIME_OUT << 16;
	if (rtn == BLK_EH_NOT_HANDLED && !scsi_eh_scmd_add(scmd, SCSI_EH_CANCEL_CMD))
		rtn = BLK_EH_HANDLED;
	return rtn;
}

// Sleeps until the host has left recovery, then tells whether the device is still online. Not to
// be called from the recovery thread, which would wait for itself.
int scsi_block_when_processing_errors(scsi_device *sdev)
{
	Scsi_Host *shost = sdev->host;
	DEFINE_WAIT(wait);
	for (;;) {
		// Comes before the test, so that a wake-up between the test and schedule is not lost.
		prepare_to_wait(&shost->host_wait, &wait, TASK_UNINTERRUPTIBLE);
		if (!scsi_host_in_recovery(shost))
			break;
		schedule();
	}
	finish_wait(&shost->host_wait, &wait);
	return scsi_device_online(sdev);
}
EXPORT_SYMBOL(scsi_block_when_processing_errors);

/* Resets. */

void scsi_report_bus_reset(Scsi_Host *shost, int channel)
{
	scsi_device *sdev;
	__shost_for_each_device(sdev, shost) {
		if (int(sdev->channel) == channel) {
			sdev->was_reset = 1;
			// Makes scsi_check_sense take the next unit attention as the echo of this reset and
			// retry.
			sdev->expecting_cc_ua = 1;
		}
	}
}
EXPORT_SYMBOL(scsi_report_bus_reset);

void scsi_report_device_reset(Scsi_Host *shost, int channel, int target)
{
	scsi_device *sdev;
	__shost_for_each_device(sdev, shost) {
		if (int(sdev->channel) == channel && int(sdev->id) == target) {
			sdev->was_reset = 1;
			sdev->expecting_cc_ua = 1;
		}
	}
}
EXPORT_SYMBOL(scsi_report_device_reset);

namespace {

// A missing handler counts as FAILED, here and in the resets, so that recovery moves on to a wider
// step.
int scsi_try_to_abort_cmd(scsi_host_template *hostt, scsi_cmnd *scmd)
{
	if (!hostt->eh_abort_handler)
		return FAILED;
	return hostt->eh_abort_handler(scmd);
}

int scsi_try_bus_device_reset(scsi_cmnd *scmd)
{
	scsi_host_template *hostt = scmd->device->host->hostt;
	if (!hostt->eh_device_reset_handler)
		return FAILED;
	int rtn = hostt->eh_device_reset_handler(scmd);
	if (rtn == SUCCESS) {
		scmd->device->was_reset = 1;
		scmd->device->expecting_cc_ua = 1;
	}
	return rtn;
}

int scsi_try_target_reset(scsi_cmnd *scmd)
{
	Scsi_Host *host = scmd->device->host;
	if (!host->hostt->eh_target_reset_handler)
		return FAILED;
	int rtn = host->hostt->eh_target_reset_handler(scmd);
	if (rtn == SUCCESS) {
		guard<scsi_host_locked> g(host);
		scsi_report_device_reset(host, int(scmd->device->channel), int(scmd->device->id));
	}
	return rtn;
}

/* A bus or host reset; the devices of the channel then need time before they answer. */
int try_wide_reset(scsi_cmnd *scmd, int (*handler)(scsi_cmnd *))
{
	Scsi_Host *host = scmd->device->host;
	if (!handler)
		return FAILED;
	int rtn = handler(scmd);
	if (rtn != SUCCESS)
		return rtn;
	// The sleep comes before the lock is taken, so that the lock is not held for ten seconds.
	if (!host->hostt->skip_settle_delay)
		msleep(HOST_RESET_SETTLE_MS);
	guard<scsi_host_locked> g(host);
	scsi_report_bus_reset(host, int(scmd->device->channel));
	return rtn;
}

int scsi_try_bus_reset(scsi_cmnd *scmd) { return try_wide_reset(scmd, scmd->device->host->hostt->eh_bus_reset_handler); }

int scsi_try_host_reset(scsi_cmnd *scmd) { return try_wide_reset(scmd, scmd->device->host->hostt->eh_host_reset_handler); }

/* Each rung only when the one before it did not succeed. */
void scsi_abort_eh_cmnd(scsi_cmnd *scmd)
{
	if (scsi_try_to_abort_cmd(scmd->device->host->hostt, scmd) != SUCCESS &&
	    scsi_try_bus_device_reset(scmd) != SUCCESS && scsi_try_target_reset(scmd) != SUCCESS &&
	    scsi_try_bus_reset(scmd) != SUCCESS)
		scsi_try_host_reset(scmd);
}

} // namespace

/* Borrowing a command. */

void scsi_eh_prep_cmnd(scsi_cmnd *scmd, scsi_eh_save *ses, unsigned char *cmnd, int cmnd_size, unsigned sense_bytes)
{
	// Each call is paired with scsi_eh_restore_cmnd, and ses must stay alive in between, because
	// scmd->cmnd and the sense scatter list point into it. The old sense is not saved: it is gone
	// once a command has been borrowed.
	scsi_device *sdev = scmd->device;
	ses->cmd_len = u8(scmd->cmd_len);
	ses->cmnd = scmd->cmnd;
	ses->data_direction = scmd->sc_data_direction;
	ses->sdb = scmd->sdb;
	ses->next_rq = scmd->request->next_rq;
	ses->result = scmd->result;
	ses->underflow = scmd->underflow;
	ses->prot_op = scmd->prot_op;

	scmd->prot_op = SCSI_PROT_NORMAL;
	scmd->cmnd = ses->eh_cmnd;
	memset(scmd->cmnd, 0, BLK_MAX_CDB);
	memset(&scmd->sdb, 0, sizeof(scmd->sdb));
	scmd->request->next_rq = nullptr;

	// The answer is read straight into the command's own sense buffer and so is still there after
	// the restore. The ~0u of scsi_request_sense is cut to SCSI_SENSE_BUFFERSIZE, which also goes
	// into byte 4 as the allocation length.
	if (sense_bytes) {
		scmd->sdb.length = min(unsigned(SCSI_SENSE_BUFFERSIZE), sense_bytes);
		sg_init_one(&ses->sense_sgl, scmd->sense_buffer, scmd->sdb.length);
		scmd->sdb.table.sgl = &ses->sense_sgl;
		scmd->sc_data_direction = DMA_FROM_DEVICE;
		scmd->sdb.table.nents = 1;
		scmd->cmnd[0] = REQUEST_SENSE;
		scmd->cmnd[4] = u8(scmd->sdb.length);
		scmd->cmd_len = u16(scsi_command_size(scmd->cmnd));
	} else {
		scmd->sc_data_direction = DMA_NONE;
		if (cmnd) {
			BUG_ON(cmnd_size > int(BLK_MAX_CDB));
			memcpy(scmd->cmnd, cmnd, unsigned(cmnd_size));
			scmd->cmd_len = u16(scsi_command_size(scmd->cmnd));
		}
	}
	scmd->underflow = 0;
	// Devices up to SCSI-2 take the LUN from the top three bits of byte 1: LUN 3 gives 0x60, and
	// the lower five bits are kept.
	if (sdev->scsi_level <= SCSI_2 && sdev->scsi_level != SCSI_UNKNOWN)
		scmd->cmnd[1] = u8((scmd->cmnd[1] & 0x1f) | (sdev->lun << 5 & 0xe0));
	/* The sense of the failed command is not mistaken for the answer's. */
	memset(scmd->sense_buffer, 0, SCSI_SENSE_BUFFERSIZE);
}
EXPORT_SYMBOL(scsi_eh_prep_cmnd);

// The result is put back too, so the outcome of the borrowed command survives only as the verdict
// taken before this call.
void scsi_eh_restore_cmnd(scsi_cmnd *scmd, scsi_eh_save *ses)
{
	scmd->cmd_len = ses->cmd_len;
	scmd->cmnd = ses->cmnd;
	scmd->sc_data_direction = ses->data_direction;
	scmd->sdb = ses->sdb;
	scmd->request->next_rq = ses->next_rq;
	scmd->result = ses->result;
	scmd->underflow = ses->underflow;
	scmd->prot_op = ses->prot_op;
}
EXPORT_SYMBOL(scsi_eh_restore_cmnd);

void scsi_eh_done(scsi_cmnd *scmd)
{
	// Null once the waiter has given up, so a late answer does not signal a completion that has
	// left the stack.
	completion *eh_action = scmd->device->host->eh_action;
	if (eh_action)
		complete(eh_action);
}

namespace {

/* The answer to a command of the error handler itself. */
int scsi_eh_completed_normally(scsi_cmnd *scmd)
{
	if (host_byte(scmd->result) == DID_RESET)
		return scsi_check_sense(scmd);
	if (host_byte(scmd->result) != DID_OK)
		return FAILED;
	if (msg_byte(scmd->result) != COMMAND_COMPLETE)
		return FAILED;
	switch (scmd->result & 0xfe) {
	case SAM_STAT_GOOD:
		scsi_handle_queue_ramp_up(scmd->device);
		[[fallthrough]];
	case SAM_STAT_COMMAND_TERMINATED:
	case SAM_STAT_CONDITION_MET:
	case SAM_STAT_INTERMEDIATE:
	case SAM_STAT_INTERMEDIATE_CONDITION_MET:
		return SUCCESS;
	case SAM_STAT_CHECK_CONDITION:
		return scsi_check_sense(scmd);
	case SAM_STAT_BUSY:
		return NEEDS_RETRY;
	case SAM_STAT_TASK_SET_FULL:
		scsi_handle_queue_full(scmd->device);
		return NEEDS_RETRY;
	case SAM_STAT_RESERVATION_CONFLICT:
		// A conflict still proves that the device answers, which is what TEST UNIT READY is sent
		// to find out.
		return scmd->cmnd[0] == TEST_UNIT_READY ? SUCCESS : FAILED;
	default:
		return FAILED;
	}
}

// Sends one command directly through queuecommand and sleeps until it is answered. Nonzero
// sense_bytes makes it a REQUEST SENSE, and cmnd is not used. The host has a single eh_action, so
// only one such command can be under way per host.
int scsi_send_eh_cmnd(scsi_cmnd *scmd, unsigned char *cmnd, int cmnd_size, int timeout, unsigned sense_bytes)
{
	scsi_device *sdev = scmd->device;
	Scsi_Host *shost = sdev->host;
	completion done;
	scsi_eh_save ses;
	int rtn;

	scsi_eh_prep_cmnd(scmd, &ses, cmnd, cmnd_size, sense_bytes);
	init_completion(&done);
	// Set before queuecommand, because the answer may come before that call returns.
	shost->eh_action = &done;
	scmd->scsi_done = scsi_eh_done;
	shost->hostt->queuecommand(shost, scmd);
	unsigned long left = wait_for_completion_timeout(&done, unsigned(timeout));
	shost->eh_action = nullptr;

	if (left) {
		rtn = scsi_eh_completed_normally(scmd);
		switch (rtn) {
		case SUCCESS:
		case NEEDS_RETRY:
		case FAILED:
		case TARGET_ERROR:
			break;
		// A borrowed command cannot be requeued, so the step that sent it is told to retry.
		case ADD_TO_MLQUEUE:
			rtn = NEEDS_RETRY;
			break;
		default:
			rtn = FAILED;
			break;
		}
	} else {
		// The driver may still hold the command, so it is aborted, or reset away, before the
		// fields are restored. The verdict is FAILED even if the abort worked.
		scsi_abort_eh_cmnd(scmd);
		rtn = FAILED;
	}
	scsi_eh_restore_cmnd(scmd, &ses);

	if (scmd->request->cmd_type != RQ_TYPE_PACKET) {
		scsi_driver *sdrv = scsi_cmd_to_driver(scmd);
		// Runs after the restore: the upper driver sees the original command, gets the one that
		// was sent in cmnd, and may change the verdict.
		if (sdrv && sdrv->eh_action)
			rtn = sdrv->eh_action(scmd, cmnd, cmnd_size, rtn);
	}
	return rtn;
}

int scsi_request_sense(scsi_cmnd *scmd)
{
	return scsi_send_eh_cmnd(scmd, nullptr, 0, SCSI_EH_TIMEOUT, ~0u);
}

/* 0 when the device answered TEST UNIT READY; a second retry answer counts as ready. */
int scsi_eh_tur(scsi_cmnd *scmd)
{
	unsigned char tur_command[6] = {TEST_UNIT_READY, 0, 0, 0, 0, 0};
	// After a reset the first answer is often the expected unit attention, which scsi_check_sense
	// turns into a retry; the second try then gets the real answer.
	for (int retry_cnt = 1;; retry_cnt--) {
		int rtn = scsi_send_eh_cmnd(scmd, tur_command, 6, SCSI_EH_TIMEOUT, 0);
		if (rtn == SUCCESS || (rtn == NEEDS_RETRY && !retry_cnt))
			return 0;
		if (rtn != NEEDS_RETRY)
			return 1;
	}
}

/* 0 when START UNIT succeeded; only devices that may be restarted get it. */
int scsi_eh_try_stu(scsi_cmnd *scmd)
{
	unsigned char stu_command[6] = {START_STOP, 0, 0, 0, 1, 0};
	if (!scmd->device->allow_restart)
		return 1;
	// This start value lets the loop begin. At most two tries are made, with the queue's own
	// timeout instead of SCSI_EH_TIMEOUT.
	int rtn = NEEDS_RETRY;
	for (int i = 0; rtn == NEEDS_RETRY && i < 2; i++)
		rtn = scsi_send_eh_cmnd(scmd, stu_command, 6, int(scmd->device->request_queue->rq_timeout), 0);
	return rtn == SUCCESS ? 0 : 1;
}

} // namespace

// Only moves the command; scsi_eh_flush_done_q completes or retries it later. It must run once per
// command, since host_failed has to return to 0. As the entry changes lists, loops that call this
// need the _safe iterators.
void scsi_eh_finish_cmd(scsi_cmnd *scmd, list_head *done_q)
{
	scmd->device->host->host_failed--;
	scmd->eh_eflags = 0;
	list_move_tail(&scmd->eh_entry, done_q);
}
EXPORT_SYMBOL(scsi_eh_finish_cmd);

namespace {

// Probes each device once, through its first command, and settles all its commands by the answer:
// ready or offline devices go to done_q, the others back to work_q for the next step. With try_stu
// a START UNIT comes first, and a plain probe follows if that does not succeed. Nonzero means that
// no work is left.
int scsi_eh_test_devices(list_head *cmd_list, list_head *work_q, list_head *done_q, bool try_stu)
{
	while (!list_empty(cmd_list)) {
		scsi_cmnd *scmd = list_first_entry(cmd_list, scsi_cmnd, eh_entry), *next;
		scsi_device *sdev = scmd->device;
		bool finish_cmds = !scsi_device_online(sdev) || (try_stu && !scsi_eh_try_stu(scmd) && !scsi_eh_tur(scmd)) ||
				   !scsi_eh_tur(scmd);
		list_for_each_entry_safe(scmd, next, cmd_list, eh_entry) {
			if (scmd->device != sdev)
				continue;
			if (finish_cmds)
				scsi_eh_finish_cmd(scmd, done_q);
			else
				list_move_tail(&scmd->eh_entry, work_q);
		}
	}
	return list_empty(work_q);
}

/* Finishes every work command of sdev. */
void finish_device_cmds(scsi_device *sdev, list_head *work_q, list_head *done_q)
{
	scsi_cmnd *scmd, *next;
	list_for_each_entry_safe(scmd, next, work_q, eh_entry) {
		if (scmd->device == sdev)
			scsi_eh_finish_cmd(scmd, done_q);
	}
}

scsi_cmnd *first_cmd_of(scsi_device *sdev, list_head *work_q)
{
	scsi_cmnd *scmd;
	list_for_each_entry(scmd, work_q, eh_entry) {
		if (scmd->device == sdev)
			return scmd;
	}
	return nullptr;
}

} // namespace

int scsi_eh_get_sense(list_head *work_q, list_head *done_q)
{
	scsi_cmnd *scmd, *next;
	list_for_each_entry_safe(scmd, next, work_q, eh_entry) {
		// A timed-out command may still be with the driver and has to be aborted first; one with
		// valid sense needs no second fetch.
		if ((scmd->eh_eflags & SCSI_EH_CANCEL_CMD) || SCSI_SENSE_VALID(scmd))
			continue;
		if (scsi_request_sense(scmd) != SUCCESS)
			continue;
		// The restored result is judged again, now with sense present. Verdicts other than SUCCESS
		// and NEEDS_RETRY leave the command in work_q.
		int rtn = scsi_decide_disposition(scmd);
		if (rtn == SUCCESS) {
			// Keeps scsi_eh_flush_done_q from sending it again: with allowed at 5 the next count
			// is 6, over the limit.
			scmd->retries = scmd->allowed;
			scsi_eh_finish_cmd(scmd, done_q);
		} else if (rtn == NEEDS_RETRY) {
			scsi_eh_finish_cmd(scmd, done_q);
		}
	}
	return list_empty(work_q);
}
EXPORT_SYMBOL_GPL(scsi_eh_get_sense);

namespace {

// Handles the timed-out commands. Clearing SCSI_EH_CANCEL_CMD records that the abort went through.
// An aborted command still needs its device to pass a probe, while FAST_IO_FAIL finishes it
// without one. After a failed abort it stays in work_q with the flag set.
int scsi_eh_abort_cmds(list_head *work_q, list_head *done_q)
{
	LIST_HEAD(check_list);
	scsi_cmnd *scmd, *next;
	list_for_each_entry_safe(scmd, next, work_q, eh_entry) {
		if (!(scmd->eh_eflags & SCSI_EH_CANCEL_CMD))
			continue;
		int rtn = scsi_try_to_abort_cmd(scmd->device->host->hostt, scmd);
		if (rtn == SUCCESS || rtn == FAST_IO_FAIL) {
			scmd->eh_eflags &= ~SCSI_EH_CANCEL_CMD;
			if (rtn == FAST_IO_FAIL)
				scsi_eh_finish_cmd(scmd, done_q);
			else
				list_move_tail(&scmd->eh_entry, &check_list);
		}
	}
	return scsi_eh_test_devices(&check_list, work_q, done_q, false);
}

int scsi_eh_stu(Scsi_Host *shost, list_head *work_q, list_head *done_q)
{
	scsi_device *sdev;
	shost_for_each_device(sdev, shost) {
		scsi_cmnd *stu_scmd = nullptr, *scmd;
		list_for_each_entry(scmd, work_q, eh_entry) {
			// With valid sense, FAILED points to asc 0x04/0x02 on a device with allow_restart, so
			// START UNIT goes to stopped units only.
			if (scmd->device == sdev && SCSI_SENSE_VALID(scmd) && scsi_check_sense(scmd) == FAILED) {
				stu_scmd = scmd;
				break;
			}
		}
		if (!stu_scmd)
			continue;
		if (!scsi_eh_try_stu(stu_scmd) && (!scsi_device_online(sdev) || !scsi_eh_tur(stu_scmd)))
			finish_device_cmds(sdev, work_q, done_q);
	}
	return list_empty(work_q);
}

int scsi_eh_bus_device_reset(Scsi_Host *shost, list_head *work_q, list_head *done_q)
{
	scsi_device *sdev;
	shost_for_each_device(sdev, shost) {
		scsi_cmnd *bdr_scmd = first_cmd_of(sdev, work_q);
		if (!bdr_scmd)
			continue;
		int rtn = scsi_try_bus_device_reset(bdr_scmd);
		// After FAST_IO_FAIL the commands end without a probe; after SUCCESS an online device must
		// first answer one.
		if ((rtn == SUCCESS || rtn == FAST_IO_FAIL) &&
		    (!scsi_device_online(sdev) || rtn == FAST_IO_FAIL || !scsi_eh_tur(bdr_scmd)))
			finish_device_cmds(sdev, work_q, done_q);
	}
	return list_empty(work_q);
}

int scsi_eh_target_reset(list_head *work_q, list_head *done_q)
{
	LIST_HEAD(tmp_list);
	LIST_HEAD(check_list);
	// Set aside so that each id is reset once: commands whose reset failed return to work_q, which
	// this loop does not read.
	list_splice_init(work_q, &tmp_list);
	while (!list_empty(&tmp_list)) {
		scsi_cmnd *scmd = list_first_entry(&tmp_list, scsi_cmnd, eh_entry), *next;
		unsigned id = scmd->device->id;
		int rtn = scsi_try_target_reset(scmd);
		list_for_each_entry_safe(scmd, next, &tmp_list, eh_entry) {
			if (scmd->device->id != id)
				continue;
			if (rtn == SUCCESS)
				list_move_tail(&scmd->eh_entry, &check_list);
			else if (rtn == FAST_IO_FAIL)
				scsi_eh_finish_cmd(scmd, done_q);
			else
				list_move(&scmd->eh_entry, work_q);
		}
	}
	return scsi_eh_test_devices(&check_list, work_q, done_q, false);
}

int scsi_eh_bus_reset(Scsi_Host *shost, list_head *work_q, list_head *done_q)
{
	LIST_HEAD(check_list);
	// max_channel is itself a valid channel, hence the <=. Channels without work are not reset,
	// and probing waits until the loop is through.
	for (unsigned channel = 0; channel <= shost->max_channel; channel++) {
		scsi_cmnd *chan_scmd = nullptr, *scmd, *next;
		list_for_each_entry(scmd, work_q, eh_entry) {
			if (scmd->device->channel == channel) {
				chan_scmd = scmd;
				break;
			}
		}
		if (!chan_scmd)
			continue;
		int rtn = scsi_try_bus_reset(chan_scmd);
		if (rtn != SUCCESS && rtn != FAST_IO_FAIL)
			continue;
		list_for_each_entry_safe(scmd, next, work_q, eh_entry) {
			if (scmd->device->channel != channel)
				continue;
			if (rtn == FAST_IO_FAIL)
				scsi_eh_finish_cmd(scmd, done_q);
			else
				list_move_tail(&scmd->eh_entry, &check_list);
		}
	}
	return scsi_eh_test_devices(&check_list, work_q, done_q, false);
}

int scsi_eh_host_reset(list_head *work_q, list_head *done_q)
{
	LIST_HEAD(check_list);
	if (list_empty(work_q))
		return 1;
	scsi_cmnd *scmd = list_first_entry(work_q, scsi_cmnd, eh_entry), *next;
	int rtn = scsi_try_host_reset(scmd);
	if (rtn == SUCCESS) {
		// The reset concerned the whole host, so all commands are probed together, with START UNIT
		// allowed. After a failed reset check_list stays empty and work_q keeps its commands.
		list_splice_init(work_q, &check_list);
	} else if (rtn == FAST_IO_FAIL) {
		list_for_each_entry_safe(scmd, next, work_q, eh_entry)
			scsi_eh_finish_cmd(scmd, done_q);
	}
	return scsi_eh_test_devices(&check_list, work_q, done_q, true);
}

void scsi_eh_offline_sdevs(list_head *work_q, list_head *done_q)
{
	scsi_cmnd *scmd, *next;
	list_for_each_entry_safe(scmd, next, work_q, eh_entry) {
		dev_printk(KERN_INFO, &scmd->device->sdev_gendev, "Device offlined - not ready after error recovery\n");
		// Comes before the flush, which completes instead of retrying the commands of a device
		// that is offline.
		scsi_device_set_state(scmd->device, SDEV_OFFLINE);
		scsi_eh_finish_cmd(scmd, done_q);
	}
}

} // namespace

// Goes from the least to the most disruptive step. The chain stops at the first one that leaves
// work_q empty, so a wider reset happens only while commands are still unsettled.
void scsi_eh_ready_devs(Scsi_Host *shost, list_head *work_q, list_head *done_q)
{
	if (!scsi_eh_stu(shost, work_q, done_q) && !scsi_eh_bus_device_reset(shost, work_q, done_q) &&
	    !scsi_eh_target_reset(work_q, done_q) && !scsi_eh_bus_reset(shost, work_q, done_q) &&
	    !scsi_eh_host_reset(work_q, done_q))
		scsi_eh_offline_sdevs(work_q, done_q);
}
EXPORT_SYMBOL_GPL(scsi_eh_ready_devs);

void scsi_eh_flush_done_q(list_head *done_q)
{
	scsi_cmnd *scmd, *next;
	list_for_each_entry_safe(scmd, next, done_q, eh_entry) {
		list_del_init(&scmd->eh_entry);
		// The count is raised last, so a command refused by the earlier tests does not use up a
		// retry.
		if (scsi_device_online(scmd->device) && !scsi_noretry_cmd(scmd) && ++scmd->retries <= scmd->allowed) {
			scsi_queue_insert(scmd, SCSI_MLQUEUE_EH_RETRY);
		} else {
			// A result of 0 would pass for success on a command that was given up.
			if (!scmd->result)
				scmd->result |= DRIVER_TIMEOUT << 24;
			scsi_finish_command(scmd);
		}
	}
}
EXPORT_SYMBOL(scsi_eh_flush_done_q);

namespace {

void eh_lock_door_done(request *req, int) { __blk_put_request(req->q, req); }

/* Doors locked before recovery are locked again: a reset may have opened them. */
void scsi_eh_lock_door(scsi_device *sdev)
{
	request *req = blk_get_request(sdev->request_queue, READ, GFP_KERNEL);
	if (!req)
		return;
	req->cmd[0] = ALLOW_MEDIUM_REMOVAL;
	req->cmd[1] = 0;
	req->cmd[2] = 0;
	req->cmd[3] = 0;
	req->cmd[4] = SCSI_REMOVAL_PREVENT;
	req->cmd[5] = 0;
	req->cmd_len = u16(scsi_command_size(req->cmd));
	req->cmd_type = RQ_TYPE_PACKET;
	req->cmd_flags |= RQ_QUIET;
	req->timeout = 10 * HZ;
	req->retries = 5;
	// Not waited for: this runs before scsi_restart_operations starts the queues again, so waiting
	// could block the recovery thread. eh_lock_door_done frees the request.
	blk_execute_rq_nowait(req->q, nullptr, req, 1, eh_lock_door_done);
}

void scsi_restart_operations(Scsi_Host *shost)
{
	scsi_device *sdev;
	shost_for_each_device(sdev, shost) {
		if (scsi_device_online(sdev) && sdev->locked)
			scsi_eh_lock_door(sdev);
	}
	{
		guard<scsi_host_locked> g(shost);
		// A host being removed refuses SHOST_RUNNING and goes on to cancel or, failing that, to
		// deleted.
		if (scsi_host_set_state(shost, SHOST_RUNNING) && scsi_host_set_state(shost, SHOST_CANCEL))
			BUG_ON(scsi_host_set_state(shost, SHOST_DEL));
	}
	// Follows the state change, because the sleepers test the state again when they wake.
	wake_up_all(&shost->host_wait);
	scsi_run_host_queues(shost);
	guard<scsi_host_locked> g(shost);
	// If a scheduled recovery is still pending, the host goes back into recovery state and the
	// thread's loop runs once more.
	if (shost->host_eh_scheduled && !enter_recovery(shost))
		WARN_ON(true);
}

void scsi_unjam_host(Scsi_Host *shost)
{
	LIST_HEAD(eh_work_q);
	LIST_HEAD(eh_done_q);
	{
		guard<scsi_host_locked> g(shost);
		// Takes the whole queue under the lock; the steps below sleep and work on the private
		// lists without it.
		list_splice_init(&shost->eh_cmd_q, &eh_work_q);
	}
	if (!scsi_eh_get_sense(&eh_work_q, &eh_done_q) && !scsi_eh_abort_cmds(&eh_work_q, &eh_done_q))
		scsi_eh_ready_devs(shost, &eh_work_q, &eh_done_q);
	scsi_eh_flush_done_q(&eh_done_q);
}

} // namespace

int scsi_error_handler(void *data)
{
	Scsi_Host *shost = static_cast<Scsi_Host *>(data);
	task_struct *me = get_current();
	for (;;) {
		// Set before the tests: a wake-up that comes in between makes the task runnable again, so
		// schedule does not sleep through it.
		me->state = TASK_INTERRUPTIBLE;
		if (kthread_should_stop())
			break;
		// Sleeps without work or while commands are still running: 2 failed of 3 busy waits, 3 of
		// 3 runs. A scheduled recovery also runs with both counts at 0.
		if ((!shost->host_failed && !shost->host_eh_scheduled) || shost->host_failed != shost->host_busy) {
			schedule();
			continue;
		}
		me->state = TASK_RUNNING;
		// A transport's own strategy replaces scsi_unjam_host altogether, including its work on
		// eh_cmd_q.
		if (shost->transportt->eh_strategy_handler)
			shost->transportt->eh_strategy_handler(shost);
		else
			scsi_unjam_host(shost);
		scsi_restart_operations(shost);
	}
	me->state = TASK_RUNNING;
	// From here on scsi_eh_scmd_add refuses commands.
	shost->ehandler = nullptr;
	return 0;
}

/* Resets asked for by an ioctl. */

namespace {

void scsi_reset_provider_done_command(scsi_cmnd *) {}

} // namespace

// Starts at the level named by flag and widens until a reset reports SUCCESS; a target request,
// for instance, skips the device reset and may end in a host reset. No free command or an unknown
// flag gives FAILED.
int scsi_reset_provider(scsi_device *dev, int flag)
{
	Scsi_Host *shost = dev->host;
	scsi_cmnd *scmd = scsi_get_command(dev, GFP_KERNEL);
	if (!scmd)
		return FAILED;
	// Lives on this stack, so the reset handlers must be done with the command when they return.
	request req;
	memset(&req, 0, sizeof(req));
	blk_rq_init(nullptr, &req);
	scmd->request = &req;
	scmd->cmnd = req.cmd;
	scmd->scsi_done = scsi_reset_provider_done_command;
	memset(&scmd->sdb, 0, sizeof(scmd->sdb));
	scmd->cmd_len = 0;
	scmd->sc_data_direction = DMA_BIDIRECTIONAL;
	{
		guard<scsi_host_locked> g(shost);
		shost->tmf_in_progress = 1;
	}

	int rtn;
	switch (flag) {
	case SCSI_TRY_RESET_DEVICE:
		rtn = scsi_try_bus_device_reset(scmd);
		if (rtn == SUCCESS)
			break;
		[[fallthrough]];
	case SCSI_TRY_RESET_TARGET:
		rtn = scsi_try_target_reset(scmd);
		if (rtn == SUCCESS)
			break;
		[[fallthrough]];
	case SCSI_TRY_RESET_BUS:
		rtn = scsi_try_bus_reset(scmd);
		if (rtn == SUCCESS)
			break;
		[[fallthrough]];
	case SCSI_TRY_RESET_HOST:
		rtn = scsi_try_host_reset(scmd);
		break;
	default:
		rtn = FAILED;
	}

	{
		guard<scsi_host_locked> g(shost);
		// Cleared before the wake-up and the queue run below, so that those who wait find the host
		// free.
		shost->tmf_in_progress = 0;
	}
	wake_up_all(&shost->host_wait);
	scsi_run_host_queues(shost);
	scsi_next_command(scmd);
	return rtn;
}
EXPORT_SYMBOL(scsi_reset_provider);
