/*
 * Stand-in for error handling: no recovery runs. The host's error-handler
 * thread only waits to be stopped, a command is never taken into
 * recovery (so its caller finishes it with its last result), and a timed
 * out command is completed by the block layer. Waiting for recovery
 * returns at once, and a reset asked for by a user fails.
 */
#include <qarno/blkdev.h>
#include <qarno/completion.h>
#include <qarno/export.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include "../../../drivers/scsi/scsi_priv.h"

blk_eh_timer_return scsi_times_out(request *req)
{
	auto *cmd = static_cast<scsi_cmnd *>(req->special);
	cmd->result |= DID_TIME_OUT << 16;
	return BLK_EH_HANDLED;
}

int scsi_eh_scmd_add(scsi_cmnd *, int) { return 0; }

void scsi_eh_wakeup(Scsi_Host *) {}

void scsi_eh_done(scsi_cmnd *cmd)
{
	if (cmd->device->host->eh_action)
		complete(cmd->device->host->eh_action);
}

int scsi_error_handler(void *data)
{
	Scsi_Host *shost = static_cast<Scsi_Host *>(data);
	task_struct *me = get_current();
	for (;;) {
		me->state = TASK_INTERRUPTIBLE;
		if (kthread_should_stop())
			break;
		schedule();
	}
	me->state = TASK_RUNNING;
	shost->ehandler = nullptr;
	return 0;
}

/* No recovery ever runs, so there is nothing to wait for. */
int scsi_block_when_processing_errors(scsi_device *sdev) { return scsi_device_online(sdev); }
EXPORT_SYMBOL(scsi_block_when_processing_errors);

/* No reset can be carried out. */
int scsi_reset_provider(scsi_device *, int) { return FAILED; }
EXPORT_SYMBOL(scsi_reset_provider);
