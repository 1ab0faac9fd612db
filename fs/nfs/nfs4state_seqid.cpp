/*
 * Sequence ids of NFSv4.0 owners: the calls of one owner queue on its
 * counter, only the head of the queue is on the wire, and its reply
 * advances the counter unless the server cannot have seen the sequence id.
 */
#include "nfs4_fs.h"
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/slab.h>

nfs_seqid *nfs_alloc_seqid(nfs_seqid_counter *counter, gfp_t gfp_mask)
{
	auto *seqid = static_cast<nfs_seqid *>(kmalloc(sizeof(nfs_seqid), gfp_mask));
	if (seqid) {
		seqid->sequence = counter;
		INIT_LIST_HEAD(&seqid->list);
		seqid->task = nullptr;
	}
	return seqid;
}

void nfs_release_seqid(nfs_seqid *seqid)
{
	if (list_empty(&seqid->list))
		return;
	nfs_seqid_counter *sequence = seqid->sequence;
	list_del_init(&seqid->list);
	if (!list_empty(&sequence->list)) {
		nfs_seqid *next = list_first_entry(&sequence->list, nfs_seqid, list);
		rpc_wake_up_queued_task(&sequence->wait, next->task);
	}
}

void nfs_free_seqid(nfs_seqid *seqid)
{
	nfs_release_seqid(seqid);
	kfree(seqid);
}

int nfs_wait_on_sequence(nfs_seqid *seqid, rpc_task *task)
{
	nfs_seqid_counter *sequence = seqid->sequence;
	seqid->task = task;
	if (list_empty(&seqid->list))
		list_add_tail(&seqid->list, &sequence->list);
	if (list_first_entry(&sequence->list, nfs_seqid, list) == seqid)
		return 0;
	rpc_sleep_on(&sequence->wait, task, nullptr);
	return -EAGAIN;
}

namespace {

/* Only the call at the head of the queue moves the counter, and only where the server saw it. */
void nfs_increment_seqid(int status, nfs_seqid *seqid)
{
	static DEFINE_RATELIMIT_STATE(bad_seqid_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	nfs_seqid_counter *sequence = seqid->sequence;
	if (list_empty(&sequence->list) || list_first_entry(&sequence->list, nfs_seqid, list) != seqid)
		return;
	switch (status) {
	case 0:
		break;
	case -NFS4ERR_BAD_SEQID:
		if (sequence->flags & NFS_SEQID_CONFIRMED)
			return;
		if (__ratelimit(&bad_seqid_rs))
			printk(KERN_WARNING "NFS: v4 server returned a bad"
					    " sequence-id error on an"
					    " unconfirmed sequence %p!\n",
			       sequence);
		return;
	case -NFS4ERR_STALE_CLIENTID:
	case -NFS4ERR_STALE_STATEID:
	case -NFS4ERR_BAD_STATEID:
	case -NFS4ERR_BADXDR:
	case -NFS4ERR_RESOURCE:
	case -NFS4ERR_NOFILEHANDLE:
		/* the server never looked at the sequence id */
		return;
	}
	sequence->counter++;
}

} // namespace

/* A reply decoded for a call that carried no sequence id (seqid null) moves nothing. */
void nfs_increment_open_seqid(int status, nfs_seqid *seqid)
{
	if (!seqid)
		return;
	nfs4_state_owner *sp = container_of(seqid->sequence, nfs4_state_owner, so_seqid);
	nfs_server *server = sp->so_server;
	if (status == -NFS4ERR_BAD_SEQID)
		nfs4_drop_state_owner(sp);
	/* sessions replace open sequence ids */
	if (!nfs4_has_session(server->nfs_client))
		nfs_increment_seqid(status, seqid);
}

void nfs_increment_lock_seqid(int status, nfs_seqid *seqid)
{
	if (seqid)
		nfs_increment_seqid(status, seqid);
}
