/*
 * The request queue of a SCSI device: scatter-gather tables and their
 * pools, preparing requests into commands, handing them to the host while
 * device, target and host limits allow (devices that find the host or
 * their target full wait on the host's starved list, served in order),
 * and the final decision on a finished command: complete, retry,
 * re-prepare or fail. Also the device state machine.
 */
#include <qarno/blkdev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mempool.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_dbg.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_driver.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_transport.h>
#include "scsi_priv.h"

/* Device states. */

const char *const scsi_device_state_names[] = {
	nullptr, "created", "running", "cancel", "deleted", "quiesce", "offline", "transport-offline", "blocked",
	"created-blocked",
};

namespace {

// A state's enum value is its bit position here and its index in dev_entered_from and in the name
// table. Inserting or reordering states means changing both tables in step.
constexpr unsigned bit(scsi_device_state s) { return 1u << s; }

/* For each state, the states it may be entered from. */
constexpr unsigned dev_entered_from[] = {
	0,
	bit(SDEV_CREATED_BLOCK), /* created */
	bit(SDEV_CREATED) | bit(SDEV_QUIESCE) | bit(SDEV_OFFLINE) | bit(SDEV_TRANSPORT_OFFLINE) |
		bit(SDEV_BLOCK), /* running */
	bit(SDEV_CREATED) | bit(SDEV_RUNNING) | bit(SDEV_QUIESCE) | bit(SDEV_OFFLINE) |
		bit(SDEV_TRANSPORT_OFFLINE) | bit(SDEV_BLOCK), /* cancel */
	bit(SDEV_CREATED) | bit(SDEV_RUNNING) | bit(SDEV_CANCEL) | bit(SDEV_OFFLINE) |
		bit(SDEV_TRANSPORT_OFFLINE), /* deleted */
	bit(SDEV_RUNNING) | bit(SDEV_OFFLINE) | bit(SDEV_TRANSPORT_OFFLINE), /* quiesce */
	bit(SDEV_CREATED) | bit(SDEV_RUNNING) | bit(SDEV_QUIESCE) | bit(SDEV_BLOCK), /* offline */
	bit(SDEV_CREATED) | bit(SDEV_RUNNING) | bit(SDEV_QUIESCE) | bit(SDEV_BLOCK), /* transport-offline */
	bit(SDEV_RUNNING) | bit(SDEV_CREATED_BLOCK), /* blocked */
	bit(SDEV_CREATED), /* created-blocked */
};
// Catches a state added at the end of the enum without a row in the table. It can't notice rows
// that are in the wrong order.
static_assert(sizeof(dev_entered_from) / sizeof(dev_entered_from[0]) == SDEV_CREATED_BLOCK + 1);

} // namespace

// The cast turns negative values into large ones, so one comparison covers both ends. State 0 and
// values out of range give null, which callers must expect.
const char *scsi_device_state_name(scsi_device_state state)
{
	return unsigned(state) <= SDEV_CREATED_BLOCK ? scsi_device_state_names[state] : nullptr;
}

// The table alone decides: deleted appears in no row, so no row lets a device leave that state,
// while offline may go back to running. A refused change leaves the state untouched. No lock is
// taken here, so callers have to serialise state changes themselves.
int scsi_device_set_state(scsi_device *sdev, scsi_device_state state)
{
	if (!scsi_state_step_ok(dev_entered_from, sdev->sdev_state, state))
		return -EINVAL;
	sdev->sdev_state = state;
	return 0;
}
EXPORT_SYMBOL(scsi_device_set_state);

/* Scatter-gather pools. */

namespace {

struct scsi_host_sg_pool {
	unsigned size;
	const char *name;
	kmem_cache *slab;
	mempool_t *pool;
};

// The sizes must ascend, because sg_pool_for takes the first that fits. The slab and pool pointers
// start as null, and the clean-up in scsi_init_queue depends on that.
scsi_host_sg_pool scsi_sg_pools[] = {
	{8, "sgpool-8"}, {16, "sgpool-16"}, {32, "sgpool-32"}, {64, "sgpool-64"}, {128, "sgpool-128"},
};
constexpr unsigned SG_POOLS = sizeof(scsi_sg_pools) / sizeof(scsi_sg_pools[0]);
// Entries kept in reserve per pool, so that an allocation that may sleep can make progress when
// memory is short.
constexpr int SG_MEMPOOL_SIZE = 2;

// Picks the smallest pool that holds nents entries: 8 gives sgpool-8, 9 gives sgpool-16, 128 the
// last one. The loop has no bound of its own, so SCSI_MAX_SG_SEGMENTS must never exceed the
// largest size in the table.
scsi_host_sg_pool *sg_pool_for(unsigned nents)
{
	BUG_ON(nents > SCSI_MAX_SG_SEGMENTS);
	unsigned i = 0;
	while (scsi_sg_pools[i].size < nents)
		i++;
	return &scsi_sg_pools[i];
}

scatterlist *scsi_sg_alloc(unsigned nents, gfp_t gfp)
{
	return static_cast<scatterlist *>(mempool_alloc(sg_pool_for(nents)->pool, gfp));
}

// The pool is worked out again from nents, so it has to be the count the chunk was allocated with;
// another count could return the memory to the wrong pool.
void scsi_sg_free(scatterlist *sgl, unsigned nents) { mempool_free(sgl, sg_pool_for(nents)->pool); }

void scsi_free_sgtable(scsi_data_buffer *sdb) { __sg_free_table(&sdb->table, SCSI_MAX_SG_SEGMENTS, scsi_sg_free); }

// Tables longer than SCSI_MAX_SG_SEGMENTS are chained from several chunks, so a failure can come
// halfway; the chunks already taken are given back here.
int scsi_alloc_sgtable(scsi_data_buffer *sdb, unsigned nents, gfp_t gfp)
{
	BUG_ON(!nents);
	int ret = __sg_alloc_table(&sdb->table, nents, SCSI_MAX_SG_SEGMENTS, gfp, scsi_sg_alloc);
	if (ret)
		scsi_free_sgtable(sdb);
	return ret;
}

// The table is sized by the physical segment count, an upper limit. Mapping may merge neighbours,
// for instance 10 segments into 7 entries, and nents is then lowered to what was really filled.
// More entries than allocated would mean memory has been overwritten, hence the BUG_ON.
int scsi_init_sgtable(request *req, scsi_data_buffer *sdb, gfp_t gfp)
{
	if (scsi_alloc_sgtable(sdb, req->nr_phys_segments, gfp))
		return BLKPREP_DEFER;
	int count = blk_rq_map_sg(req->q, req, sdb->table.sgl);
	BUG_ON(unsigned(count) > sdb->table.nents);
	sdb->table.nents = count;
	sdb->length = blk_rq_bytes(req);
	return BLKPREP_OK;
}

// Having a partner request is not enough: its special must already point to the second data
// buffer, which scsi_init_io puts there. Before that there is nothing of the partner's to release.
bool scsi_bidi_cmnd(const scsi_cmnd *cmd) { return cmd->request->next_rq && cmd->request->next_rq->special; }

} // namespace

kmem_cache *scsi_sdb_cache;

// Reads cmd->request, so it may be called only while the request still exists. Once the request
// has been ended, scsi_release_own_buffers is the one to use.
void scsi_release_buffers(scsi_cmnd *cmd)
{
	if (cmd->sdb.table.nents)
		scsi_free_sgtable(&cmd->sdb);
	// Clearing leaves nents at 0, so a second call does not free the same table twice.
	memset(&cmd->sdb, 0, sizeof(cmd->sdb));
	if (scsi_bidi_cmnd(cmd)) {
		auto *bidi_sdb = static_cast<scsi_data_buffer *>(cmd->request->next_rq->special);
		scsi_free_sgtable(bidi_sdb);
		kmem_cache_free(scsi_sdb_cache, bidi_sdb);
		cmd->request->next_rq->special = nullptr;
	}
	if (cmd->prot_sdb && cmd->prot_sdb->table.nents)
		scsi_free_sgtable(cmd->prot_sdb);
}
EXPORT_SYMBOL(scsi_release_buffers);

/* The buffers of the command only, leaving a bidirectional partner's. */
static void scsi_release_own_buffers(scsi_cmnd *cmd)
{
	if (cmd->sdb.table.nents)
		scsi_free_sgtable(&cmd->sdb);
	memset(&cmd->sdb, 0, sizeof(cmd->sdb));
	if (cmd->prot_sdb && cmd->prot_sdb->table.nents)
		scsi_free_sgtable(cmd->prot_sdb);
}

// Builds the data table and, for a bidirectional request, a second one hung on the partner's
// special. On failure the command itself is released as well, so the caller must not touch cmd
// after a nonzero return.
int scsi_init_io(scsi_cmnd *cmd, gfp_t gfp)
{
	request *rq = cmd->request;
	int error = scsi_init_sgtable(rq, &cmd->sdb, gfp);
	if (error)
		goto err_exit;
	if (rq->next_rq) {
		auto *bidi_sdb = static_cast<scsi_data_buffer *>(kmem_cache_alloc(scsi_sdb_cache, GFP_ATOMIC | __GFP_ZERO));
		if (!bidi_sdb) {
			error = BLKPREP_DEFER;
			goto err_exit;
		}
		// Stored before the table is built, so that on failure scsi_release_buffers finds the
		// buffer through the partner request and frees it.
		rq->next_rq->special = bidi_sdb;
		error = scsi_init_sgtable(rq->next_rq, bidi_sdb, GFP_ATOMIC);
		if (error)
			goto err_exit;
	}
	return BLKPREP_OK;

err_exit:
	scsi_release_buffers(cmd);
	// The link is cut while cmd can still be read. A deferred request then has no special and gets
	// a fresh command the next time it is prepared.
	cmd->request->special = nullptr;
	scsi_put_command(cmd);
	return error;
}
EXPORT_SYMBOL(scsi_init_io);

/* Preparation. */

namespace {

scsi_cmnd *scsi_get_cmd_from_req(scsi_device *sdev, request *req)
{
	scsi_cmnd *cmd;
	// A request that already carries a command keeps it; only one without gets a new one.
	// Allocation is atomic because preparation runs under the queue lock.
	if (!req->special) {
		cmd = scsi_get_command(sdev, GFP_ATOMIC);
		if (!cmd)
			return nullptr;
		req->special = cmd;
	} else {
		cmd = static_cast<scsi_cmnd *>(req->special);
	}
	cmd->tag = u8(req->tag);
	cmd->request = req;
	// The command shares the request's CDB buffer instead of copying it, so clearing cmd->cmnd in
	// scsi_setup_fs_cmnd clears the request's bytes too.
	cmd->cmnd = req->cmd;
	cmd->prot_op = SCSI_PROT_NORMAL;
	return cmd;
}

} // namespace

// Prepares a request whose CDB the submitter has already filled in. Direction, length and retry
// count come from the request.
int scsi_setup_blk_pc_cmnd(scsi_device *sdev, request *req)
{
	int ret = scsi_prep_state_check(sdev, req);
	if (ret != BLKPREP_OK)
		return ret;
	scsi_cmnd *cmd = scsi_get_cmd_from_req(sdev, req);
	if (!cmd)
		return BLKPREP_DEFER;
	// A bio means data and therefore segments. Without one the byte count must be 0, and the data
	// buffer is cleared so that no table from earlier use is seen.
	if (req->bio) {
		BUG_ON(!req->nr_phys_segments);
		ret = scsi_init_io(cmd, GFP_ATOMIC);
		if (ret)
			return ret;
	} else {
		BUG_ON(blk_rq_bytes(req));
		memset(&cmd->sdb, 0, sizeof(cmd->sdb));
	}
	cmd->cmd_len = req->cmd_len;
	if (!blk_rq_bytes(req))
		cmd->sc_data_direction = DMA_NONE;
	else if (rq_data_dir(req) == RQ_WRITE)
		cmd->sc_data_direction = DMA_TO_DEVICE;
	else
		cmd->sc_data_direction = DMA_FROM_DEVICE;
	cmd->transfersize = blk_rq_bytes(req);
	cmd->allowed = req->retries;
	return BLKPREP_OK;
}
EXPORT_SYMBOL(scsi_setup_blk_pc_cmnd);

// The common part for file system requests: checks the state, attaches a command and maps the
// data. The CDB is left zeroed for the upper driver to fill in after a BLKPREP_OK.
int scsi_setup_fs_cmnd(scsi_device *sdev, request *req)
{
	int ret = scsi_prep_state_check(sdev, req);
	if (ret != BLKPREP_OK)
		return ret;
	BUG_ON(!req->nr_phys_segments);
	scsi_cmnd *cmd = scsi_get_cmd_from_req(sdev, req);
	if (!cmd)
		return BLKPREP_DEFER;
	memset(cmd->cmnd, 0, BLK_MAX_CDB);
	return scsi_init_io(cmd, GFP_ATOMIC);
}
EXPORT_SYMBOL(scsi_setup_fs_cmnd);

// Decides whether a request may go on in the present device state. OK lets it pass, DEFER keeps it
// on the queue for later, KILL fails it.
int scsi_prep_state_check(scsi_device *sdev, request *req)
{
	if (sdev->sdev_state == SDEV_RUNNING)
		return BLKPREP_OK;
	switch (sdev->sdev_state) {
	case SDEV_OFFLINE:
	case SDEV_TRANSPORT_OFFLINE:
		dev_printk(KERN_ERR, &sdev->sdev_gendev, "rejecting I/O to offline device\n");
		return BLKPREP_KILL;
	case SDEV_DEL:
		dev_printk(KERN_ERR, &sdev->sdev_gendev, "rejecting I/O to dead device\n");
		return BLKPREP_KILL;
	case SDEV_QUIESCE:
	case SDEV_BLOCK:
	case SDEV_CREATED_BLOCK:
		// These states are temporary, so ordinary requests wait. Requests marked RQ_PREEMPT pass,
		// which lets commands through to a device that is held for everyone else.
		return req->cmd_flags & RQ_PREEMPT ? BLKPREP_OK : BLKPREP_DEFER;
	default:
		// States such as created and cancel: ordinary requests are failed rather than kept, and
		// only RQ_PREEMPT ones pass.
		return req->cmd_flags & RQ_PREEMPT ? BLKPREP_OK : BLKPREP_KILL;
	}
}
EXPORT_SYMBOL(scsi_prep_state_check);

// Carries out the verdict of the preparation step; a driver with a prep function of its own should
// end with this call.
int scsi_prep_return(blk_queue *q, request *req, int ret)
{
	auto *sdev = static_cast<scsi_device *>(q->queuedata);
	switch (ret) {
	case BLKPREP_KILL:
		req->errors = DID_NO_CONNECT << 16;
		if (req->special) {
			auto *cmd = static_cast<scsi_cmnd *>(req->special);
			scsi_release_buffers(cmd);
			scsi_put_command(cmd);
			req->special = nullptr;
		}
		break;
	case BLKPREP_DEFER:
		// With commands outstanding, a completion will run the queue again through
		// scsi_next_command. On an idle device nothing would, so a rerun in 3 ms is arranged.
		if (sdev->device_busy == 0)
			blk_delay_queue(q, 3);
		break;
	default:
		// Marks the request as prepared, so that it is not prepared a second time if it is put
		// back on the queue. scsi_requeue_command undoes this when a new preparation is wanted.
		req->cmd_flags |= RQ_DONTPREP;
	}
	return ret;
}
EXPORT_SYMBOL(scsi_prep_return);

// The default for devices without an upper driver's own function: only packet requests can be
// turned into commands here, others are killed.
int scsi_prep_fn(blk_queue *q, request *req)
{
	auto *sdev = static_cast<scsi_device *>(q->queuedata);
	int ret = req->cmd_type == RQ_TYPE_PACKET ? scsi_setup_blk_pc_cmnd(sdev, req) : BLKPREP_KILL;
	return scsi_prep_return(q, req, ret);
}
EXPORT_SYMBOL(scsi_prep_fn);

// Clears what an earlier attempt may have left, since a requeued command is sent again with the
// same structure. Stale sense data would otherwise be taken for that of the new attempt. A length
// of 0 is filled in from the opcode.
void scsi_init_cmd_errh(scsi_cmnd *cmd)
{
	cmd->serial_number = 0;
	scsi_set_resid(cmd, 0);
	memset(cmd->sense_buffer, 0, SCSI_SENSE_BUFFERSIZE);
	if (cmd->cmd_len == 0)
		cmd->cmd_len = u16(scsi_command_size(cmd->cmnd));
}

/* Readiness of device, target and host. */

namespace {

bool scsi_device_is_busy(const scsi_device *sdev)
{
	return sdev->device_busy >= sdev->queue_depth || sdev->device_blocked;
}

bool scsi_target_is_busy(const scsi_target *starget)
{
	// A can_queue of 0 or less means no limit of its own; target_blocked holds commands back in
	// either case.
	return (starget->can_queue > 0 && starget->target_busy >= starget->can_queue) || starget->target_blocked;
}

bool scsi_host_is_busy(const Scsi_Host *shost)
{
	return (shost->can_queue > 0 && shost->host_busy >= unsigned(shost->can_queue)) || shost->host_blocked ||
	       shost->host_self_blocked;
}

/* Queue lock held. */
bool scsi_dev_queue_ready(blk_queue *q, scsi_device *sdev)
{
	// The block counts down only while the device is idle, one step per run of the queue. Starting
	// at 3, two runs return false and ask for another in 3 ms; the third brings it to 0 and lets a
	// request through.
	if (sdev->device_busy == 0 && sdev->device_blocked) {
		if (--sdev->device_blocked) {
			blk_delay_queue(q, 3);
			return false;
		}
	}
	return !scsi_device_is_busy(sdev);
}

/* Host lock held. */
bool scsi_target_queue_ready(Scsi_Host *shost, scsi_device *sdev)
{
	scsi_target *starget = sdev->sdev_target;
	// On such a target one device at a time has the use of it. The first to ask becomes the user,
	// and the others are refused until scsi_single_lun_run clears the field.
	if (starget->single_lun) {
		if (starget->starget_sdev_user && starget->starget_sdev_user != sdev)
			return false;
		starget->starget_sdev_user = sdev;
	}
	if (starget->target_busy == 0 && starget->target_blocked) {
		if (--starget->target_blocked)
			return false;
	}
	if (scsi_target_is_busy(starget)) {
		// Moving rather than adding works whether or not the device is already listed, and puts it
		// at the end of the queue of waiters.
		list_move_tail(&sdev->starved_entry, &shost->starved_list);
		return false;
	}
	return true;
}

/* Host lock held. */
bool scsi_host_queue_ready(Scsi_Host *shost, scsi_device *sdev)
{
	if (scsi_host_in_recovery(shost))
		return false;
	if (shost->host_busy == 0 && shost->host_blocked) {
		if (--shost->host_blocked)
			return false;
	}
	if (scsi_host_is_busy(shost)) {
		// A device already waiting keeps its place, so asking again does not push it back behind
		// the others.
		if (list_empty(&sdev->starved_entry))
			list_add_tail(&sdev->starved_entry, &shost->starved_list);
		return false;
	}
	// The device is about to be served, so it leaves the starved list; otherwise scsi_run_queue
	// would run it again for nothing.
	if (!list_empty(&sdev->starved_entry))
		list_del_init(&sdev->starved_entry);
	return true;
}

/* A request to a device that is not online: started and completed at once with DID_NO_CONNECT. */
void scsi_kill_request(request *req)
{
	auto *cmd = static_cast<scsi_cmnd *>(req->special);
	scsi_device *sdev = cmd->device;
	blk_start_request(req);
	if (req->rq_disk)
		dev_printk(KERN_INFO, &sdev->sdev_gendev, "[%s] killing request\n", req->rq_disk->disk_name);
	else
		dev_printk(KERN_INFO, &sdev->sdev_gendev, "killing request\n");
	// Must come before the result is set and the request completed, so that the completion path
	// does not read old sense data.
	scsi_init_cmd_errh(cmd);
	cmd->result = DID_NO_CONNECT << 16;
	__atomic_add_fetch(&sdev->iorequest_cnt, 1, __ATOMIC_RELAXED);
	/* The completion path lowers them again. */
	sdev->device_busy++;
	sdev->host->host_busy++;
	sdev->sdev_target->target_busy++;
	blk_complete_request(req);
}

// Called with the queue lock held and interrupts off, and returns the same way. Takes requests
// until the queue is empty, a limit is met or the host refuses one. Device readiness is tested
// before a request is started; target and host readiness afterwards, so a refusal there has to put
// the request back.
void scsi_request_fn(blk_queue *q)
{
	auto *sdev = static_cast<scsi_device *>(q->queuedata);
	Scsi_Host *shost = sdev->host;
	// The reference keeps the device, and with it the queue, until the end of the function, even
	// if a command completes and drops its own meanwhile.
	if (!get_device(&sdev->sdev_gendev))
		return;
	for (;;) {
		// Both are declared without a value up here because C++ does not allow the jumps to
		// not_ready to pass over initialised variables.
		scsi_cmnd *cmd;
		int rtn;
		request *req = blk_peek_request(q);
		if (!req || !scsi_dev_queue_ready(q, sdev))
			break;
		// A request prepared earlier skips the state check of preparation, so a device that has
		// gone offline since then must be caught here.
		if (!scsi_device_online(sdev)) {
			dev_printk(KERN_ERR, &sdev->sdev_gendev, "rejecting I/O to offline device\n");
			scsi_kill_request(req);
			continue;
		}
		// On a tagged queue, blk_queue_start_tag starts the request itself when it finds a tag and
		// returns 0. In the other cases, an untagged queue or no tag left, it is started here.
		if (!(blk_queue_tagged(q) && !blk_queue_start_tag(q, req)))
			blk_start_request(req);
		sdev->device_busy++;

		cmd = static_cast<scsi_cmnd *>(req->special);
		if (!cmd) {
			printk(KERN_CRIT "impossible request in %s.\nplease mail a stack trace to "
					 "storage@qarno.invalid\n", "scsi_request_fn");
			blk_dump_rq_flags(req, "foo");
			BUG();
		}
		/* The host lock: interrupts are masked already under the queue lock. */
		if (blk_queue_tagged(q) && !blk_rq_tagged(req)) {
			// No tag was to be had, so the device waits on the starved list and the request goes
			// back through not_ready.
			if (list_empty(&sdev->starved_entry))
				list_add_tail(&sdev->starved_entry, &shost->starved_list);
			goto not_ready;
		}
		if (!scsi_target_queue_ready(shost, sdev))
			goto not_ready;
		if (!scsi_host_queue_ready(shost, sdev))
			goto not_ready;
		// Counted before dispatch, because the command may complete at once, and
		// scsi_device_unbusy then lowers the counters.
		sdev->sdev_target->target_busy++;
		shost->host_busy++;

		scsi_init_cmd_errh(cmd);
		// Handing over to the host runs with interrupts on; they are masked again before the loop
		// touches the queue.
		local_irq_enable();
		rtn = scsi_dispatch_cmd(cmd);
		local_irq_disable();
		if (rtn) {
			// The run ends after a refusal. If other commands are outstanding, their completion
			// restarts the queue; on an idle device only the delayed run does.
			if (sdev->device_busy == 0)
				blk_delay_queue(q, 3);
			break;
		}
		continue;

	not_ready:
		// Undoes the start and the device count. Target and host were not counted yet on the paths
		// that lead here, so their counters stay as they are.
		blk_requeue_request(q, req);
		sdev->device_busy--;
		if (sdev->device_busy == 0)
			blk_delay_queue(q, 3);
		break;
	}
	// Dropping the last reference can run the device's release, which must not happen with
	// interrupts masked. After this, sdev may be gone and is not used again.
	local_irq_enable();
	put_device(&sdev->sdev_gendev);
	local_irq_disable();
}

} // namespace

// Tells the block layer whether holding requests back makes sense. A dying queue reports not busy,
// so that its requests are passed on and failed instead of held. Only host recovery and the
// device's own limits count; a full target or host does not.
int scsi_lld_busy(blk_queue *q)
{
	if (blk_queue_dying(q))
		return 0;
	auto *sdev = static_cast<scsi_device *>(q->queuedata);
	return scsi_host_in_recovery(sdev->host) || scsi_device_is_busy(sdev);
}
EXPORT_SYMBOL(scsi_lld_busy);

void scsi_block_requests(Scsi_Host *shost) { shost->host_self_blocked = 1; }
EXPORT_SYMBOL(scsi_block_requests);

void scsi_unblock_requests(Scsi_Host *shost)
{
	// The flag has to be cleared before the queues run, or scsi_host_queue_ready would turn the
	// requests away again.
	shost->host_self_blocked = 0;
	scsi_run_host_queues(shost);
}
EXPORT_SYMBOL(scsi_unblock_requests);

/* Running queues again. */

namespace {

void run_queue_of(scsi_device *sdev, void *) { blk_run_queue(sdev->request_queue); }

/* A single-LUN target is free again: this device first, then the others unless one claimed it meanwhile. */
void scsi_single_lun_run(scsi_device *current_sdev)
{
	Scsi_Host *shost = current_sdev->host;
	scsi_target *starget = current_sdev->sdev_target;
	{
		unsigned long flags = scsi_host_lock_irqsave(shost);
		// Cleared under the host lock before any queue is run. The device that has just finished
		// gets the first chance to claim the target again.
		starget->starget_sdev_user = nullptr;
		scsi_host_unlock_irqrestore(shost, flags);
	}
	blk_run_queue(current_sdev->request_queue);
	unsigned long flags = scsi_host_lock_irqsave(shost);
	// Somebody claimed the target during that run, so the other devices would only be refused.
	if (starget->starget_sdev_user) {
		scsi_host_unlock_irqrestore(shost, flags);
		return;
	}
	scsi_device *sdev, *tmp;
	list_for_each_entry_safe(sdev, tmp, &starget->devices, same_target_siblings) {
		// The reference holds the device while the host lock is dropped to run its queue. Devices
		// that give none, for example because they are going away, are passed over.
		if (sdev == current_sdev || scsi_device_get(sdev))
			continue;
		scsi_host_unlock_irqrestore(shost, flags);
		run_queue_of(sdev, nullptr);
		flags = scsi_host_lock_irqsave(shost);
		scsi_device_put(sdev);
	}
	scsi_host_unlock_irqrestore(shost, flags);
}

} // namespace

// Called whenever capacity may have become free. Serves the devices starved for the host or target
// first and the given queue last, so that a busy device can't keep the others from their turn.
void scsi_run_queue(blk_queue *q)
{
	auto *sdev = static_cast<scsi_device *>(q->queuedata);
	Scsi_Host *shost = sdev->host;
	if (sdev->sdev_target->single_lun)
		scsi_single_lun_run(sdev);

	list_head starved_list;
	INIT_LIST_HEAD(&starved_list);
	unsigned long flags = scsi_host_lock_irqsave(shost);
	// The waiters are taken over into a local list. A device that starves again goes onto the
	// host's list, not this one, so the loop handles each entry once and comes to an end.
	list_splice_init(&shost->starved_list, &starved_list);
	while (!list_empty(&starved_list)) {
		if (scsi_host_is_busy(shost))
			break;
		scsi_device *s = list_first_entry(&starved_list, scsi_device, starved_entry);
		list_del_init(&s->starved_entry);
		// Only this target is full, so the device goes back to waiting and the next one, perhaps
		// on another target, gets its chance.
		if (scsi_target_is_busy(s->sdev_target)) {
			list_move_tail(&s->starved_entry, &shost->starved_list);
			continue;
		}
		scsi_host_unlock_irqrestore(shost, flags);
		blk_run_queue(s->request_queue);
		flags = scsi_host_lock_irqsave(shost);
	}
	/* What is left goes back before the devices that starved meanwhile. */
	list_splice_init(&starved_list, &shost->starved_list);
	scsi_host_unlock_irqrestore(shost, flags);
	blk_run_queue(q);
}

// Runs from the work item queued by __scsi_queue_insert, so a requeue never runs the queue from
// within its caller.
void scsi_requeue_run_queue(work_item *work)
{
	scsi_device *sdev = container_of(work, scsi_device, requeue_work);
	scsi_run_queue(sdev->request_queue);
}

void scsi_run_host_queues(Scsi_Host *shost)
{
	scsi_device *sdev;
	shost_for_each_device(sdev, shost)
		scsi_run_queue(sdev->request_queue);
}
EXPORT_SYMBOL(scsi_run_host_queues);

// Puts the request back without its command, so that it is prepared from scratch. This suits a
// partly finished request or one that needs a different CDB. __scsi_queue_insert, in contrast,
// keeps the command and sends it again as it is.
void scsi_requeue_command(blk_queue *q, scsi_cmnd *cmd)
{
	scsi_device *sdev = cmd->device;
	request *req = cmd->request;
	// Releasing the command may drop the last reference to the device, and the queue is still
	// needed after that.
	get_device(&sdev->sdev_gendev);
	{
		guard<irqsave> g;
		// Unpreparing, detaching and requeueing form one step with interrupts masked, so that the
		// queue is not run on a request still tied to a released command.
		blk_unprep_request(req);
		req->special = nullptr;
		scsi_put_command(cmd);
		blk_requeue_request(q, req);
	}
	scsi_run_queue(q);
	put_device(&sdev->sdev_gendev);
}

// Ends a finished command's life and uses the freed slot. The queue pointer is read first, because
// cmd must not be touched once it is released.
void scsi_next_command(scsi_cmnd *cmd)
{
	scsi_device *sdev = cmd->device;
	blk_queue *q = sdev->request_queue;
	get_device(&sdev->sdev_gendev);
	scsi_put_command(cmd);
	scsi_run_queue(q);
	put_device(&sdev->sdev_gendev);
}
EXPORT_SYMBOL(scsi_next_command);

void scsi_device_unbusy(scsi_device *sdev)
{
	Scsi_Host *shost = sdev->host;
	unsigned long flags = scsi_host_lock_irqsave(shost);
	shost->host_busy--;
	sdev->sdev_target->target_busy--;
	// During recovery the error handler may be waiting for outstanding commands to drain. It is
	// woken after host_busy is lowered, so that it sees the new count.
	if (scsi_host_in_recovery(shost) && (shost->host_failed || shost->host_eh_scheduled))
		scsi_eh_wakeup(shost);
	sdev->device_busy--;
	scsi_host_unlock_irqrestore(shost, flags);
}
EXPORT_SYMBOL(scsi_device_unbusy);

// Puts a command back as prepared and holds up whichever level was busy. Pass unbusy as 1 only
// while the command is still in the busy counters; scsi_io_completion passes 0, so they are not
// lowered twice.
void __scsi_queue_insert(scsi_cmnd *cmd, int reason, int unbusy)
{
	scsi_device *sdev = cmd->device;
	Scsi_Host *host = sdev->host;
	blk_queue *q = sdev->request_queue;
	switch (reason) {
	case SCSI_MLQUEUE_HOST_BUSY:
		// From here the readiness checks count down, each only while its level is idle, so the
		// block lifts by itself after a few attempts.
		host->host_blocked = host->max_host_blocked;
		break;
	case SCSI_MLQUEUE_DEVICE_BUSY:
	case SCSI_MLQUEUE_EH_RETRY:
		sdev->device_blocked = sdev->max_device_blocked;
		break;
	case SCSI_MLQUEUE_TARGET_BUSY:
		sdev->sdev_target->target_blocked = sdev->sdev_target->max_target_blocked;
		break;
	}
	if (unbusy)
		scsi_device_unbusy(sdev);
	guard<irqsave> g;
	blk_requeue_request(q, cmd->request);
	kblockd_schedule_work(q, &sdev->requeue_work);
}
EXPORT_SYMBOL(__scsi_queue_insert);

void scsi_queue_insert(scsi_cmnd *cmd, int reason) { __scsi_queue_insert(cmd, reason, 1); }
EXPORT_SYMBOL(scsi_queue_insert);

/* Completion. */

void scsi_softirq_done(request *rq)
{
	auto *cmd = static_cast<scsi_cmnd *>(rq->special);
	// The overall limit covers the first attempt and every allowed retry: with allowed at 5 and a
	// timeout of 30 seconds it is 180 seconds, counted from when the command was allocated.
	unsigned long wait_for = (cmd->allowed + 1) * rq->timeout;
	INIT_LIST_HEAD(&cmd->eh_entry);
	__atomic_add_fetch(&cmd->device->iodone_cnt, 1, __ATOMIC_RELAXED);
	if (cmd->result)
		__atomic_add_fetch(&cmd->device->ioerr_cnt, 1, __ATOMIC_RELAXED);
	int disposition = scsi_decide_disposition(cmd);
	// Past the limit a command that would be retried is finished with the result it has, so
	// endless retries can't hold a request forever.
	if (disposition != SUCCESS && time_before(cmd->jiffies_at_alloc + wait_for, jiffies)) {
		dev_printk(KERN_ERR, &cmd->device->sdev_gendev, "timing out command, waited %lus\n", wait_for / HZ);
		disposition = SUCCESS;
	}
	switch (disposition) {
	case SUCCESS:
		scsi_finish_command(cmd);
		break;
	case NEEDS_RETRY:
		scsi_queue_insert(cmd, SCSI_MLQUEUE_EH_RETRY);
		break;
	case ADD_TO_MLQUEUE:
		scsi_queue_insert(cmd, SCSI_MLQUEUE_DEVICE_BUSY);
		break;
	default:
		// Any other verdict hands the command to error recovery. If recovery does not take it, it
		// is finished here, as nobody else would complete it.
		if (!scsi_eh_scmd_add(cmd, 0))
			scsi_finish_command(cmd);
	}
}

namespace {

/* The block layer's error for the host byte; some bytes are read back as DID_OK. */
int scsi_error_from_host_byte(scsi_cmnd *cmd, int result)
{
	switch (host_byte(result)) {
	case DID_TRANSPORT_FAILFAST:
		return -ENOLINK;
	case DID_TARGET_FAILURE:
		// This changes cmd->result only; the caller's own copy of the result still shows the
		// original host byte.
		set_host_byte(cmd, DID_OK);
		return -EREMOTEIO;
	case DID_NEXUS_FAILURE:
		set_host_byte(cmd, DID_OK);
		return -EBADE;
	default:
		return -EIO;
	}
}

void print_cmd_line(scsi_cmnd *cmd, const char *text)
{
	request *req = cmd->request;
	if (req->rq_disk)
		dev_printk(KERN_INFO, &cmd->device->sdev_gendev, "[%s] %s\n", req->rq_disk->disk_name, text);
	else
		dev_printk(KERN_INFO, &cmd->device->sdev_gendev, "%s\n", text);
}

enum completion_action { ACTION_FAIL, ACTION_REPREP, ACTION_RETRY, ACTION_DELAYED_RETRY };

/* The action for a failed command, its description and error (the table of scsi_io_completion). */
completion_action choose_action(scsi_cmnd *cmd, int result, bool sense_valid, bool sense_deferred,
				const scsi_sense_hdr &sshdr, const char **description, int *error)
{
	// The command was lost to a reset and not refused by the device, so it is sent again whatever
	// the sense data says.
	if (host_byte(result) == DID_RESET)
		return ACTION_RETRY;
	// Deferred sense belongs to an earlier command and can't be used to judge this one.
	if (!sense_valid || sense_deferred) {
		*description = "Unhandled error code";
		return ACTION_FAIL;
	}
	scsi_device *sdev = cmd->device;
	switch (sshdr.sense_key) {
	case UNIT_ATTENTION:
		if (sdev->removable) {
			// The medium may be a different one now, so repeating a read or write could hit the
			// wrong disk. With fixed media the same sense key just leads to a retry.
			sdev->changed = 1;
			*description = "Media Changed";
			return ACTION_FAIL;
		}
		return ACTION_RETRY;
	case ILLEGAL_REQUEST:
		if (sdev->use_10_for_rw && sshdr.asc == 0x20 && sshdr.ascq == 0x00 &&
		    (cmd->cmnd[0] == READ_10 || cmd->cmnd[0] == WRITE_10)) {
			// The device does not know the 10-byte form. With the flag cleared, re-preparing can
			// choose another. A further refusal finds the flag at 0, goes on below and fails with
			// -EREMOTEIO, so this does not loop.
			sdev->use_10_for_rw = 0;
			return ACTION_REPREP;
		}
		if (sshdr.asc == 0x10) {
			*description = "Host Data Integrity Failure";
			*error = -EILSEQ;
		} else if (sshdr.asc == 0x20 || sshdr.asc == 0x24) {
			switch (cmd->cmnd[0]) {
			case UNMAP:
				*description = "Discard failure";
				break;
			// Bit 3 of byte 1 asks for the blocks to be unmapped: 0x08 there is reported as a
			// discard, 0x00 as a plain write.
			case WRITE_SAME:
			case WRITE_SAME_16:
				*description = cmd->cmnd[1] & 8 ? "Discard failure" : "Write same failure";
				break;
			default:
				*description = "Invalid command failure";
			}
			*error = -EREMOTEIO;
		}
		return ACTION_FAIL;
	case ABORTED_COMMAND:
		if (sshdr.asc == 0x10) {
			*description = "Target Data Integrity Failure";
			*error = -EILSEQ;
		}
		return ACTION_FAIL;
	case NOT_READY:
		if (sshdr.asc == 0x04) {
			// With these qualifiers the unit may become ready without help, so the command is
			// tried again later; other values fail it at once.
			switch (sshdr.ascq) {
			case 0x01: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x14:
				return ACTION_DELAYED_RETRY;
			}
		}
		*description = "Device not ready";
		return ACTION_FAIL;
	case VOLUME_OVERFLOW:
		return ACTION_FAIL;
	default:
		*description = "Unhandled sense code";
		return ACTION_FAIL;
	}
}

} // namespace

// Ends the good_bytes that were transferred and decides about the rest. Packet requests first get
// result, sense and residual copied back. If bytes remain, they are failed, prepared anew or
// retried, depending on the sense data.
void scsi_io_completion(scsi_cmnd *cmd, unsigned good_bytes)
{
	int result = cmd->result;
	scsi_device *sdev = cmd->device;
	blk_queue *q = sdev->request_queue;
	request *req = cmd->request;
	int error = 0;
	scsi_sense_hdr sshdr;
	bool sense_valid = false, sense_deferred = false;

	if (result) {
		sense_valid = scsi_command_normalize_sense(cmd, &sshdr);
		if (sense_valid)
			sense_deferred = scsi_sense_is_deferred(&sshdr);
	}
	if (req->cmd_type == RQ_TYPE_PACKET) {
		if (result) {
			// The sense length is 8 plus the additional length in byte 7: 10 there gives 18 bytes,
			// while 200 would give 208 and is cut to the buffer size.
			if (sense_valid && req->sense) {
				/* The device says how long its sense is; the buffer holds no more than 96. */
				unsigned len = min(8u + cmd->sense_buffer[7], SCSI_SENSE_BUFFERSIZE);
				memcpy(req->sense, cmd->sense_buffer, len);
				req->sense_len = len;
			}
			if (!sense_deferred)
				error = scsi_error_from_host_byte(cmd, result);
		}
		// Taken after scsi_error_from_host_byte, which may have put the host byte back to DID_OK;
		// the submitter sees that adjusted value.
		req->errors = cmd->result;
		req->resid_len = scsi_get_resid(cmd);
		if (scsi_bidi_cmnd(cmd)) {
			req->next_rq->resid_len = static_cast<scsi_data_buffer *>(req->next_rq->special)->resid;
			// The order matters: the residual is read from the partner's buffer before it is
			// freed, and the buffers are released while the request still exists. Both halves are
			// always ended in full.
			scsi_release_buffers(cmd);
			blk_end_request_all(req, 0);
			scsi_next_command(cmd);
			return;
		}
	}
	BUG_ON(req->next_rq && req->cmd_type != RQ_TYPE_PACKET);

	if (sense_valid && sshdr.sense_key == RECOVERED_ERROR) {
		// The device succeeded after some trouble, so this counts as success but is logged. Quiet
		// requests and the one pair asc 0, ascq 0x1d are left out of the log.
		if (!(sshdr.asc == 0 && sshdr.ascq == 0x1d) && !(req->cmd_flags & RQ_QUIET))
			scsi_print_sense("", cmd);
		result = 0;
		error = 0;
	}

	// False means that nothing is left and the request is finished. From here on it may be gone,
	// which is why only the command's own buffers are released.
	if (!blk_end_request(req, error, good_bytes)) {
		scsi_release_own_buffers(cmd);
		scsi_next_command(cmd);
		return;
	}
	// Bytes remain, but the command must not be retried, so the whole rest is failed with the same
	// error.
	if (error && scsi_noretry_cmd(cmd)) {
		blk_end_request_all(req, error);
		scsi_release_own_buffers(cmd);
		scsi_next_command(cmd);
		return;
	}
	// A short but successful transfer: if 4096 of 8192 bytes are done, the request is requeued and
	// a new command is prepared for the remaining 4096.
	if (result == 0) {
		scsi_release_own_buffers(cmd);
		scsi_requeue_command(q, cmd);
		return;
	}

	// Works on the local result, so a host byte already reset in cmd->result gives the same error
	// again.
	error = scsi_error_from_host_byte(cmd, result);
	const char *description = nullptr;
	switch (choose_action(cmd, result, sense_valid, sense_deferred, sshdr, &description, &error)) {
	case ACTION_FAIL:
		scsi_release_own_buffers(cmd);
		if (!(req->cmd_flags & RQ_QUIET)) {
			if (description)
				print_cmd_line(cmd, description);
			scsi_print_result(cmd);
			if (driver_byte(cmd->result) & DRIVER_SENSE)
				scsi_print_sense("", cmd);
			scsi_print_command(cmd);
		}
		// Fails the first part of the request that shares the same failure settings. If more
		// remains, that part gets a new command of its own.
		if (blk_end_request_err(req, error))
			scsi_requeue_command(q, cmd);
		else
			scsi_next_command(cmd);
		break;
	case ACTION_REPREP:
		scsi_release_own_buffers(cmd);
		scsi_requeue_command(q, cmd);
		break;
	case ACTION_RETRY:
		// Both retries keep the data tables, because the command goes out again exactly as
		// prepared.
		__scsi_queue_insert(cmd, SCSI_MLQUEUE_EH_RETRY, 0);
		break;
	case ACTION_DELAYED_RETRY:
		__scsi_queue_insert(cmd, SCSI_MLQUEUE_DEVICE_BUSY, 0);
		break;
	}
}
EXPORT_SYMBOL(scsi_io_completion);

/* Queue set-up. */

namespace {

// The highest address the host can reach; pages above it go through bounce buffers. ISA DMA has 24
// address lines, hence 16 MB. Without a mask from the parent device, 32 bits are assumed.
u64 scsi_calculate_bounce_limit(Scsi_Host *shost)
{
	if (shost->unchecked_isa_dma)
		return 0xffffff;
	/* DMA addresses are bus-physical on this platform. */
	device *host_dev = shost->shost_gendev.parent;
	if (host_dev && host_dev->dma_mask)
		return *host_dev->dma_mask;
	return 0xffffffff;
}

} // namespace

// Creates a queue with the host's limits but without the handlers that scsi_alloc_queue adds for a
// device.
blk_queue *__scsi_alloc_queue(Scsi_Host *shost, void (*request_fn)(blk_queue *q))
{
	blk_queue *q = blk_init_queue(request_fn, nullptr);
	if (!q)
		return nullptr;
	blk_queue_max_segments(q, min(unsigned(shost->sg_tablesize), SCSI_MAX_SG_SEGMENTS));
	if (shost->prot_capabilities >= SHOST_DIX_TYPE0_PROTECTION) {
		// A 0 means the driver stated no limit and is replaced by the largest value. The
		// protection table must be able to describe at least as many segments as the data table.
		if (!shost->sg_prot_tablesize)
			shost->sg_prot_tablesize = 0xffff;
		BUG_ON(shost->sg_prot_tablesize < shost->sg_tablesize);
	}
	blk_queue_max_hw_sectors(q, shost->max_sectors);
	blk_queue_bounce_limit(q, scsi_calculate_bounce_limit(shost));
	blk_queue_segment_boundary(q, shost->dma_boundary);
	/* No DMA device here carries DMA parameters of its own. */
	blk_queue_max_segment_size(q, 65536);
	if (!shost->use_clustering)
		q->limits.cluster = 0;
	// The value is a mask: buffers have to start on a 4-byte boundary.
	blk_queue_dma_alignment(q, 0x03);
	return q;
}
EXPORT_SYMBOL(__scsi_alloc_queue);

// Ties a device's queue to this file: preparation, dispatch, completion, timeout and busy test.
blk_queue *scsi_alloc_queue(scsi_device *sdev)
{
	blk_queue *q = __scsi_alloc_queue(sdev->host, scsi_request_fn);
	if (!q)
		return nullptr;
	blk_queue_prep_rq(q, scsi_prep_fn);
	blk_queue_softirq_done(q, scsi_softirq_done);
	blk_queue_rq_timed_out(q, scsi_times_out);
	blk_queue_lld_busy(q, scsi_lld_busy);
	return q;
}

int scsi_init_queue()
{
	scsi_sdb_cache = kmem_cache_create("scsi_data_buffer", sizeof(scsi_data_buffer), 0, 0, nullptr);
	if (!scsi_sdb_cache) {
		printk(KERN_ERR "SCSI: can't init scsi sdb cache\n");
		return -ENOMEM;
	}
	for (unsigned i = 0; i < SG_POOLS; i++) {
		scsi_host_sg_pool *sgp = &scsi_sg_pools[i];
		unsigned size = sgp->size * sizeof(scatterlist);
		sgp->slab = kmem_cache_create(sgp->name, size, 0, SLAB_HWCACHE_ALIGN, nullptr);
		if (!sgp->slab) {
			printk(KERN_ERR "SCSI: can't init sg slab %s\n", sgp->name);
			goto cleanup_sdb;
		}
		sgp->pool = mempool_create(SG_MEMPOOL_SIZE, mempool_alloc_slab, mempool_free_slab, sgp->slab);
		if (!sgp->pool) {
			printk(KERN_ERR "SCSI: can't init sg mempool %s\n", sgp->name);
			goto cleanup_sdb;
		}
	}
	return 0;

// Also right after a partial start: if the slab for the third pool fails, the first two are
// destroyed and the rest are skipped as null. Each pool goes before its slab, since its reserved
// entries live there. Clearing the pointers avoids a second destroy.
cleanup_sdb:
	for (unsigned i = 0; i < SG_POOLS; i++) {
		scsi_host_sg_pool *sgp = &scsi_sg_pools[i];
		if (sgp->pool)
			mempool_destroy(sgp->pool);
		if (sgp->slab)
			kmem_cache_destroy(sgp->slab);
		sgp->pool = nullptr;
		sgp->slab = nullptr;
	}
	kmem_cache_destroy(scsi_sdb_cache);
	return -ENOMEM;
}

// Frees without null checks, so it may follow only a successful scsi_init_queue, and only once no
// command holds a table any more.
void scsi_exit_queue()
{
	kmem_cache_destroy(scsi_sdb_cache);
	for (unsigned i = 0; i < SG_POOLS; i++) {
		mempool_destroy(scsi_sg_pools[i].pool);
		kmem_cache_destroy(scsi_sg_pools[i].slab);
	}
}
