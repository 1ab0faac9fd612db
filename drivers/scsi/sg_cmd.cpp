/*
 * Commands of the generic SCSI driver: the request records written to a
 * file (old and new formats), their execution as pass-through requests
 * at the head of the unit's queue, their completion, the replies read
 * back, and the page lists (the file's reserved buffer or a command's
 * own) through which data moves.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_dbg.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include "sg_priv.h"

namespace {

constexpr int SZ_SG_HEADER = sizeof(sg_header), SZ_SG_IO_HDR = sizeof(sg_io_hdr);
constexpr int SG_DXFER_NONE_ = SG_DXFER_NONE;
/* Masked status codes: the status byte shifted right once. */
constexpr u8 GOOD = 0x00, CHECK_CONDITION = 0x01, COMMAND_TERMINATED = 0x11;

unsigned ms_now() { return jiffies_to_msecs(jiffies); }


char sg_warned_comm[16];

Sg_command *sg_add_request(Sg_file *sfp)
{
	guard<irqsave> g;
	Sg_command *resp = sfp->headrp, *rp = sfp->req_arr;
	if (!resp) {
		memset(rp, 0, sizeof(Sg_command));
		rp->parentfp = sfp;
		resp = rp;
		sfp->headrp = resp;
	} else {
		if (!sfp->cmd_q)
			return nullptr;
		int k = 0;
		for (; k < SG_MAX_QUEUE; ++k, ++rp)
			if (!rp->parentfp)
				break;
		if (k == SG_MAX_QUEUE)
			return nullptr;
		memset(rp, 0, sizeof(Sg_command));
		rp->parentfp = sfp;
		while (resp->nextrp)
			resp = resp->nextrp;
		resp->nextrp = rp;
		resp = rp;
	}
	resp->nextrp = nullptr;
	resp->header.duration = ms_now();
	return resp;
}

void sg_remove_request(Sg_file *sfp, Sg_command *srp)
{
	guard<irqsave> g;
	Sg_command **pp = &sfp->headrp;
	for (; *pp; pp = &(*pp)->nextrp)
		if (*pp == srp) {
			*pp = srp->nextrp;
			srp->parentfp = nullptr;
			return;
		}
}

void sg_link_reserve(Sg_file *sfp, Sg_command *srp, int size)
{
	Sg_page_list *req_schp = &srp->data, *rsv_schp = &sfp->reserve;
	srp->res_used = 1;
	int num = 4096 << rsv_schp->page_order, rem = size, k;
	for (k = 0; k < rsv_schp->k_use_sg; k++) {
		if (rem <= num) {
			req_schp->k_use_sg = u16(k + 1);
			req_schp->sglist_len = rsv_schp->sglist_len;
			req_schp->pages = rsv_schp->pages;
			req_schp->bufflen = unsigned(size);
			req_schp->page_order = rsv_schp->page_order;
			break;
		}
		rem -= num;
	}
}

void sg_unlink_reserve(Sg_file *sfp, Sg_command *srp)
{
	Sg_page_list *req_schp = &srp->data;
	req_schp->k_use_sg = 0;
	req_schp->bufflen = 0;
	req_schp->pages = nullptr;
	req_schp->page_order = 0;
	req_schp->sglist_len = 0;
	sfp->save_scat_len = 0;
	srp->res_used = 0;
}

void sg_rq_end_io_usercontext(work_item *work)
{
	Sg_command *srp = container_of(work, Sg_command, ew);
	Sg_file *sfp = srp->parentfp;
	sg_finish_rem_req(srp);
	sg_put_file(sfp);
}

void sg_rq_end_io(request *rq, int)
{
	auto *srp = static_cast<Sg_command *>(rq->end_io_data);
	if (!srp || !srp->parentfp || srp->done) {
		printk(KERN_WARNING "sg_rq_end_io: command done twice or without a file\n");
		return;
	}
	Sg_file *sfp = srp->parentfp;
	Sg_device *sdp = sfp->parentdp;
	if (sdp->detached)
		printk(KERN_INFO "sg_rq_end_io: device detached\n");
	u8 *sense = srp->sense_b;
	int result = rq->errors;
	srp->header.resid = int(rq->resid_len);
	int ms = int(ms_now() - srp->header.duration);
	srp->header.duration = unsigned(ms < 0 ? 0 : ms);
	if (result) {
		srp->header.status = u8(result);
		srp->header.masked_status = u8((result >> 1) & 0x7f);
		srp->header.msg_status = msg_byte(result);
		srp->header.host_status = host_byte(result);
		srp->header.driver_status = driver_byte(result);
		if (sdp->sgdebug > 0 &&
		    (srp->header.masked_status == CHECK_CONDITION || srp->header.masked_status == COMMAND_TERMINATED))
			__scsi_print_sense("sg_cmd_done", sense, SCSI_SENSE_BUFFERSIZE);
		if (driver_byte(result)) {
			scsi_sense_hdr sshdr;
			if (scsi_normalize_sense(sense, SCSI_SENSE_BUFFERSIZE, &sshdr) && !scsi_sense_is_deferred(&sshdr) &&
			    sshdr.sense_key == UNIT_ATTENTION && sdp->device->removable)
				sdp->device->changed = 1;
		}
	}
	bool done;
	{
		guard<irqsave> g;
		done = !srp->orphan || sfp->keep_orphan;
		if (done) {
			if (srp->orphan)
				srp->sg_io_owned = 0;
			srp->done = 1;
		}
	}
	if (done) {
		wake_up_interruptible_all(&sfp->read_wait);
		kill_fasync(&sfp->async_qp, SIGIO, POLL_IN);
		sg_put_file(sfp);
	} else {
		INIT_WORK(&srp->ew, sg_rq_end_io_usercontext);
		schedule_work(&srp->ew);
	}
}

int sg_start_req(Sg_command *srp, u8 *cmd)
{
	Sg_file *sfp = srp->parentfp;
	sg_io_hdr *hp = &srp->header;
	int dxfer_len = int(hp->dxfer_len), dxfer_dir = hp->dxfer_direction;
	unsigned iov_count = hp->iovec_count;
	Sg_page_list *req_schp = &srp->data, *rsv_schp = &sfp->reserve;
	blk_queue *q = sfp->parentdp->device->request_queue;
	request *rq = blk_get_request(q, dxfer_dir == SG_DXFER_TO_DEV ? WRITE : READ, GFP_ATOMIC);
	if (!rq)
		return -ENOMEM;
	memcpy(rq->cmd, cmd, hp->cmd_len);
	rq->cmd_len = hp->cmd_len;
	rq->cmd_type = RQ_TYPE_PACKET;
	srp->rq = rq;
	rq->end_io_data = srp;
	rq->sense = srp->sense_b;
	rq->retries = 0;
	if (dxfer_len <= 0 || dxfer_dir == SG_DXFER_NONE_)
		return 0;

	map_data md = {}, *mdp = &md;
	if (sg_allow_dio && (hp->flags & SG_FLAG_DIRECT_IO) && dxfer_dir != SG_DXFER_UNKNOWN && !iov_count &&
	    !sfp->parentdp->device->host->unchecked_isa_dma &&
	    blk_rq_aligned(q, (unsigned long)hp->dxferp, unsigned(dxfer_len))) {
		mdp = nullptr;
	} else {
		if (!sg_res_in_use(sfp) && dxfer_len <= int(rsv_schp->bufflen)) {
			sg_link_reserve(sfp, srp, dxfer_len);
		} else {
			int res = sg_build_indirect(req_schp, sfp, dxfer_len);
			if (res)
				return res;
		}
		md.pages = req_schp->pages;
		md.page_order = req_schp->page_order;
		md.nr_entries = req_schp->k_use_sg;
		md.offset = 0;
		md.null_mapped = hp->dxferp ? 0 : 1;
		/* Without a data pointer (old-format data in and out) there is nothing to copy in. */
		md.from_user = dxfer_dir == SG_DXFER_TO_FROM_DEV && hp->dxferp;
	}

	int res;
	if (iov_count) {
		int size = int(sizeof(iovec) * iov_count);
		auto *iov = static_cast<iovec *>(kmalloc(unsigned(size), GFP_ATOMIC));
		if (!iov)
			return -ENOMEM;
		if (user_read_block(iov, hp->dxferp, unsigned(size))) {
			kfree(iov);
			return -EFAULT;
		}
		/* A vector longer than the data length is cut to it. */
		unsigned total = 0;
		unsigned n = 0;
		for (; n < iov_count; n++) {
			if (total + iov[n].iov_len >= unsigned(dxfer_len)) {
				iov[n].iov_len = unsigned(dxfer_len) - total;
				total = unsigned(dxfer_len);
				n++;
				break;
			}
			total += iov[n].iov_len;
		}
		res = blk_rq_map_user_iov(q, rq, mdp, iov, int(n), total, GFP_ATOMIC);
		kfree(iov);
	} else {
		res = blk_rq_map_user(q, rq, mdp, hp->dxferp, unsigned(dxfer_len), GFP_ATOMIC);
	}
	if (!res) {
		srp->bio = rq->bio;
		if (!mdp) {
			req_schp->dio_in_use = 1;
			hp->info |= SG_INFO_DIRECT_IO;
		}
	}
	return res;
}

int sg_common_write(Sg_file *sfp, Sg_command *srp, u8 *cmnd, int timeout)
{
	Sg_device *sdp = sfp->parentdp;
	sg_io_hdr *hp = &srp->header;
	srp->data.cmd_opcode = cmnd[0];
	hp->status = 0;
	hp->masked_status = 0;
	hp->msg_status = 0;
	hp->info = 0;
	hp->host_status = 0;
	hp->driver_status = 0;
	hp->resid = 0;
	int k = sg_start_req(srp, cmnd);
	if (k) {
		sg_finish_rem_req(srp);
		return k;
	}
	if (sdp->detached) {
		/* Ending it gives its bios their ending and the request back; the mapping is undone below. */
		if (srp->bio) {
			blk_end_request_all(srp->rq, -EIO);
			srp->rq = nullptr;
		}
		sg_finish_rem_req(srp);
		return -ENODEV;
	}
	hp->duration = ms_now();
	srp->rq->timeout = unsigned(timeout);
	{
		guard<irqsave> g;
		sfp->refs++;
	}
	blk_execute_rq_nowait(sdp->device->request_queue, sdp->disk, srp->rq, 1, sg_rq_end_io);
	return 0;
}

/* Copies the first num_read_xfer bytes of the command's data to the user. */
int sg_read_oxfer(Sg_command *srp, char *outp, int num_read_xfer)
{
	Sg_page_list *schp = &srp->data;
	if (num_read_xfer <= 0 || !outp)
		return 0;
	int num = 4096 << schp->page_order;
	for (int k = 0; k < schp->k_use_sg && schp->pages[k]; k++) {
		int n = num_read_xfer < num ? num_read_xfer : num;
		if (user_write_block(outp, page_address(schp->pages[k]), unsigned(n)))
			return -EFAULT;
		num_read_xfer -= n;
		if (num_read_xfer <= 0)
			break;
		outp += n;
	}
	return 0;
}

Sg_command *sg_get_rq_mark(Sg_file *sfp, int pack_id)
{
	guard<irqsave> g;
	for (Sg_command *resp = sfp->headrp; resp; resp = resp->nextrp)
		if (resp->done == 1 && !resp->sg_io_owned && (pack_id == -1 || resp->header.pack_id == pack_id)) {
			resp->done = 2;
			return resp;
		}
	return nullptr;
}

struct rq_wait {
	Sg_file *sfp;
	int pack_id;
	Sg_command *found;
};

} // namespace

unsigned sg_duration(const Sg_command *srp)
{
	if (srp->done)
		return srp->header.duration;
	int ms = int(ms_now() - srp->header.duration);
	return unsigned(ms < 0 ? 0 : ms);
}

int sg_res_in_use(Sg_file *sfp)
{
	guard<irqsave> g;
	for (Sg_command *srp = sfp->headrp; srp; srp = srp->nextrp)
		if (srp->res_used)
			return 1;
	return 0;
}

int sg_build_indirect(Sg_page_list *schp, Sg_file *sfp, int buff_size)
{
	if (buff_size < 0)
		return -EFAULT;
	int sg_tablesize = sfp->parentdp->sg_tablesize;
	int mx_sc_elems = sg_tablesize;
	schp->pages = static_cast<page **>(kmalloc(unsigned(mx_sc_elems) * sizeof(page *),
						      GFP_ATOMIC | __GFP_ZERO | __GFP_NOWARN));
	if (!schp->pages)
		return -ENOMEM;
	schp->sglist_len = unsigned(mx_sc_elems) * sizeof(page *);
	int blk_size = (buff_size + 511) & ~511;
	int num = scatter_elem_sz;
	if (num < int(PAGE_SIZE)) {
		scatter_elem_sz = int(PAGE_SIZE);
		num = int(PAGE_SIZE);
	}
	int order = 0;
	while ((4096 << order) < num)
		order++;
	gfp_t gfp_mask = GFP_ATOMIC | __GFP_COMP | __GFP_NOWARN;
	/* Low DMA asks for nothing here: every page of this machine is in reach of any host's DMA. */
	if (!capable(CAP_SYS_ADMIN) || !capable(CAP_SYS_RAWIO))
		gfp_mask |= __GFP_ZERO;
	int k, rem_sz;
	for (;;) {
		rem_sz = blk_size;
		for (k = 0; rem_sz > 0 && k < mx_sc_elems; k++) {
			schp->pages[k] = alloc_pages(gfp_mask, unsigned(order));
			if (!schp->pages[k])
				break;
			int ret_sz = 4096 << order;
			if (num == scatter_elem_sz && ret_sz > num)
				scatter_elem_sz = ret_sz;
			rem_sz -= ret_sz;
		}
		if (rem_sz <= 0 || k == mx_sc_elems)
			break;
		/* Smaller groups may still be had. */
		for (int i = 0; i < k; i++) {
			__free_pages(schp->pages[i], unsigned(order));
			schp->pages[i] = nullptr;
		}
		if (order == 0)
			return -ENOMEM;
		order--;
	}
	schp->page_order = order;
	schp->k_use_sg = u16(k);
	schp->bufflen = unsigned(blk_size);
	if (rem_sz > 0)
		return -ENOMEM;
	return 0;
}

void sg_remove_scat(Sg_file *, Sg_page_list *schp)
{
	if (schp->pages && schp->sglist_len > 0 && !schp->dio_in_use) {
		for (int k = 0; k < schp->k_use_sg && schp->pages[k]; k++)
			__free_pages(schp->pages[k], unsigned(schp->page_order));
		kfree(schp->pages);
	}
	memset(schp, 0, sizeof(*schp));
}

void sg_build_reserve(Sg_file *sfp, int req_size)
{
	Sg_page_list *schp = &sfp->reserve;
	do {
		if (req_size < int(PAGE_SIZE))
			req_size = int(PAGE_SIZE);
		if (sg_build_indirect(schp, sfp, req_size) == 0)
			return;
		sg_remove_scat(sfp, schp);
		req_size >>= 1;
	} while (req_size > int(PAGE_SIZE / 2));
}

int sg_finish_rem_req(Sg_command *srp)
{
	int ret = 0;
	Sg_file *sfp = srp->parentfp;
	if (srp->bio) {
		ret = blk_rq_unmap_user(srp->bio);
		srp->bio = nullptr;
	}
	if (srp->rq) {
		blk_put_request(srp->rq);
		srp->rq = nullptr;
	}
	if (srp->res_used)
		sg_unlink_reserve(sfp, srp);
	else
		sg_remove_scat(sfp, &srp->data);
	sg_remove_request(sfp, srp);
	return ret;
}

ssize_t sg_new_read(Sg_file *sfp, char *buf, size_t count, Sg_command *srp)
{
	sg_io_hdr *hp = &srp->header;
	int err = 0;
	if (count < size_t(SZ_SG_IO_HDR)) {
		err = -EINVAL;
		goto err_out;
	}
	hp->sb_len_wr = 0;
	if (hp->mx_sb_len > 0 && hp->sbp) {
		if ((hp->masked_status & CHECK_CONDITION) || (hp->driver_status & DRIVER_SENSE)) {
			int sb_len = SCSI_SENSE_BUFFERSIZE;
			if (hp->mx_sb_len < sb_len)
				sb_len = hp->mx_sb_len;
			int len = 8 + srp->sense_b[7];
			if (len > sb_len)
				len = sb_len;
			if (user_write_block(hp->sbp, srp->sense_b, unsigned(len))) {
				err = -EFAULT;
				goto err_out;
			}
			hp->sb_len_wr = u8(len);
		}
	}
	if (hp->masked_status || hp->host_status || hp->driver_status)
		hp->info |= SG_INFO_CHECK;
	if (user_write_block(buf, hp, SZ_SG_IO_HDR)) {
		err = -EFAULT;
		goto err_out;
	}
err_out:
	int err2 = sg_finish_rem_req(srp);
	(void)sfp;
	return err ? err : err2 ? err2 : ssize_t(count);
}

ssize_t sg_read(file *filp, char *buf, size_t count, loff_t *)
{
	auto *sfp = static_cast<Sg_file *>(filp->private_data);
	Sg_device *sdp = sfp ? sfp->parentdp : nullptr;
	if (!sdp)
		return -ENXIO;
	if (!user_range_ok(buf, count))
		return -EFAULT;
	int req_pack_id = -1;
	if (sfp->force_packid && count >= size_t(SZ_SG_HEADER)) {
		sg_header old_hdr;
		if (user_read_block(&old_hdr, buf, SZ_SG_HEADER))
			return -EFAULT;
		if (old_hdr.reply_len < 0) {
			if (count >= size_t(SZ_SG_IO_HDR)) {
				sg_io_hdr new_hdr;
				if (user_read_block(&new_hdr, buf, SZ_SG_IO_HDR))
					return -EFAULT;
				req_pack_id = new_hdr.pack_id;
			}
		} else {
			req_pack_id = old_hdr.pack_id;
		}
	}
	Sg_command *srp = sg_get_rq_mark(sfp, req_pack_id);
	if (!srp) {
		if (sdp->detached)
			return -ENODEV;
		if (filp->f_flags & O_NONBLOCK)
			return -EAGAIN;
		rq_wait w = {sfp, req_pack_id, nullptr};
		unsigned long fl = local_irq_save();
		int retval = wait_event_locked_irq(
			&sfp->read_wait, &fl,
			[](const void *o, u64) {
				auto *rw = const_cast<rq_wait *>(static_cast<const rq_wait *>(o));
				if (rw->sfp->parentdp->detached)
					return true;
				rw->found = sg_get_rq_mark(rw->sfp, rw->pack_id);
				return rw->found != nullptr;
			},
			&w, 0);
		local_irq_restore(fl);
		srp = w.found;
		if (!srp && sdp->detached)
			return -ENODEV;
		if (retval)
			return retval;
	}
	if (srp->header.interface_id != '\0')
		return sg_new_read(sfp, buf, count, srp);

	sg_io_hdr *hp = &srp->header;
	sg_header old_hdr = {};
	old_hdr.reply_len = int(hp->timeout);
	old_hdr.pack_len = old_hdr.reply_len;
	old_hdr.pack_id = hp->pack_id;
	old_hdr.twelve_byte = (srp->data.cmd_opcode >= 0xc0) && hp->cmd_len == 12;
	old_hdr.target_status = hp->masked_status;
	old_hdr.host_status = hp->host_status;
	old_hdr.driver_status = hp->driver_status;
	if ((hp->masked_status & CHECK_CONDITION) || (hp->driver_status & DRIVER_SENSE))
		memcpy(old_hdr.sense_buffer, srp->sense_b, sizeof(old_hdr.sense_buffer));
	switch (hp->host_status) {
	case DID_OK:
	case DID_PASSTHROUGH:
	case DID_SOFT_ERROR:
		old_hdr.result = 0;
		break;
	case DID_NO_CONNECT:
	case DID_BUS_BUSY:
	case DID_TIME_OUT:
		old_hdr.result = EBUSY;
		break;
	case DID_BAD_TARGET:
	case DID_ABORT:
	case DID_PARITY:
	case DID_RESET:
	case DID_BAD_INTR:
		old_hdr.result = EIO;
		break;
	case DID_ERROR:
		old_hdr.result = (srp->sense_b[0] == 0 && hp->masked_status == GOOD) ? 0 : EIO;
		break;
	default:
		old_hdr.result = EIO;
		break;
	}
	ssize_t retval;
	if (count >= size_t(SZ_SG_HEADER)) {
		if (user_write_block(buf, &old_hdr, SZ_SG_HEADER)) {
			retval = -EFAULT;
			goto free_old_hdr;
		}
		buf += SZ_SG_HEADER;
		if (count > size_t(old_hdr.reply_len))
			count = size_t(old_hdr.reply_len);
		/* A reply length under the header's size moves no data. */
		if (count > size_t(SZ_SG_HEADER) && sg_read_oxfer(srp, buf, int(count) - SZ_SG_HEADER)) {
			retval = -EFAULT;
			goto free_old_hdr;
		}
	} else {
		count = old_hdr.result == 0 ? 0 : size_t(-EIO);
	}
	sg_finish_rem_req(srp);
	return ssize_t(count);
free_old_hdr:
	sg_finish_rem_req(srp);
	return retval;
}

ssize_t sg_new_write(Sg_file *sfp, file *filp, const char *buf, size_t count, int read_only,
		     int sg_io_owned, Sg_command **o_srp)
{
	if (count < size_t(SZ_SG_IO_HDR))
		return -EINVAL;
	if (!user_range_ok(buf, count))
		return -EFAULT;
	sfp->cmd_q = 1;
	Sg_command *srp = sg_add_request(sfp);
	if (!srp)
		return -EDOM;
	srp->sg_io_owned = u8(sg_io_owned);
	sg_io_hdr *hp = &srp->header;
	u8 cmnd[16];
	int timeout, k;
	if (user_read_block(hp, buf, SZ_SG_IO_HDR)) {
		sg_remove_request(sfp, srp);
		return -EFAULT;
	}
	if (hp->interface_id != 'S') {
		sg_remove_request(sfp, srp);
		return -ENOSYS;
	}
	if (hp->flags & SG_FLAG_MMAP_IO) {
		if (hp->dxfer_len > sfp->reserve.bufflen) {
			sg_remove_request(sfp, srp);
			return -ENOMEM;
		}
		if (hp->flags & SG_FLAG_DIRECT_IO) {
			sg_remove_request(sfp, srp);
			return -EINVAL;
		}
		if (sg_res_in_use(sfp)) {
			sg_remove_request(sfp, srp);
			return -EBUSY;
		}
	}
	{
		unsigned long t = msecs_to_jiffies(hp->timeout);
		timeout = t > 0x7fffffffu ? 0x7fffffff : int(t);
	}
	if (!hp->cmdp || hp->cmd_len < 6 || hp->cmd_len > sizeof(cmnd)) {
		sg_remove_request(sfp, srp);
		return -EMSGSIZE;
	}
	if (user_read_block(cmnd, hp->cmdp, hp->cmd_len)) {
		sg_remove_request(sfp, srp);
		return -EFAULT;
	}
	if (read_only && sfp->parentdp->device->type != TYPE_SCANNER &&
	    blk_verify_command(cmnd, filp->f_mode & FMODE_WRITE)) {
		sg_remove_request(sfp, srp);
		return -EPERM;
	}
	k = sg_common_write(sfp, srp, cmnd, timeout);
	if (k < 0)
		return k;
	if (o_srp)
		*o_srp = srp;
	return ssize_t(count);
}

ssize_t sg_write(file *filp, const char *buf, size_t count, loff_t *)
{
	auto *sfp = static_cast<Sg_file *>(filp->private_data);
	Sg_device *sdp = sfp ? sfp->parentdp : nullptr;
	if (!sdp)
		return -ENXIO;
	if (sdp->detached)
		return -ENODEV;
	if (!(filp->f_flags & O_NONBLOCK) && !scsi_block_when_processing_errors(sdp->device))
		return -ENXIO;
	if (!user_range_ok(buf, count))
		return -EFAULT;
	if (count < size_t(SZ_SG_HEADER))
		return -EIO;
	sg_header old_hdr;
	if (user_read_block(&old_hdr, buf, SZ_SG_HEADER))
		return -EFAULT;
	if (old_hdr.reply_len < 0)
		return sg_new_write(sfp, filp, buf, count, 0, 0, nullptr);
	if (count < size_t(SZ_SG_HEADER + 6))
		return -EIO;
	Sg_command *srp = sg_add_request(sfp);
	if (!srp)
		return -EDOM;
	buf += SZ_SG_HEADER;
	u8 opcode;
	if (user_read_value(opcode, reinterpret_cast<const u8 *>(buf))) {
		sg_remove_request(sfp, srp);
		return -EFAULT;
	}
	int cmd_size;
	if (sfp->next_cmd_len > 0) {
		if (sfp->next_cmd_len > 16) {
			sfp->next_cmd_len = 0;
			sg_remove_request(sfp, srp);
			return -EIO;
		}
		cmd_size = sfp->next_cmd_len;
		sfp->next_cmd_len = 0;
	} else {
		cmd_size = scsi_command_size_tbl[(opcode >> 5) & 7];
		if (opcode >= 0xc0 && old_hdr.twelve_byte)
			cmd_size = 12;
	}
	int input_size = int(count) - cmd_size;
	int mxsize = input_size > old_hdr.reply_len ? input_size : old_hdr.reply_len;
	mxsize -= SZ_SG_HEADER;
	input_size -= SZ_SG_HEADER;
	if (input_size < 0) {
		sg_remove_request(sfp, srp);
		return -EIO;
	}
	sg_io_hdr *hp = &srp->header;
	hp->interface_id = '\0';
	hp->cmd_len = u8(cmd_size);
	hp->iovec_count = 0;
	hp->mx_sb_len = 0;
	if (input_size > 0)
		hp->dxfer_direction = old_hdr.reply_len > SZ_SG_HEADER ? SG_DXFER_TO_FROM_DEV : SG_DXFER_TO_DEV;
	else
		hp->dxfer_direction = mxsize > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
	hp->dxfer_len = unsigned(mxsize);
	if (hp->dxfer_direction == SG_DXFER_TO_DEV)
		hp->dxferp = const_cast<char *>(buf) + cmd_size;
	else
		hp->dxferp = nullptr;
	hp->sbp = nullptr;
	hp->timeout = unsigned(old_hdr.reply_len);
	hp->flags = unsigned(input_size);
	hp->pack_id = old_hdr.pack_id;
	hp->usr_ptr = nullptr;
	u8 cmnd[16];
	if (user_read_block(cmnd, buf, unsigned(cmd_size))) {
		sg_remove_request(sfp, srp);
		return -EFAULT;
	}
	if (hp->dxfer_direction == SG_DXFER_TO_FROM_DEV) {
		if (strcmp(current->comm, sg_warned_comm)) {
			if (printk_ratelimit())
				printk(KERN_WARNING "sg_write: data in/out %d/%d bytes for SCSI command 0x%x-- guessing "
						    "data in;\n   program %s not setting count and/or reply_len properly\n",
				       old_hdr.reply_len - SZ_SG_HEADER, input_size, unsigned(cmnd[0]), current->comm);
			strlcpy(sg_warned_comm, current->comm, sizeof(sg_warned_comm));
		}
	}
	int k = sg_common_write(sfp, srp, cmnd, sfp->timeout);
	return k < 0 ? k : ssize_t(count);
}

/* For SG_IO: waits for the command and answers into the same record. */
int sg_wait_io(Sg_file *sfp, Sg_command *srp, char *p)
{
	Sg_device *sdp = sfp->parentdp;
	unsigned long fl = local_irq_save();
	int result = wait_event_locked_irq(
		&sfp->read_wait, &fl,
		[](const void *o, u64 arg) {
			auto *c = static_cast<const Sg_command *>(o);
			return c->done || reinterpret_cast<Sg_device *>(arg)->detached;
		},
		srp, u64(reinterpret_cast<unsigned long>(sdp)));
	if (sdp->detached) {
		local_irq_restore(fl);
		return -ENODEV;
	}
	if (srp->done) {
		srp->done = 2;
		local_irq_restore(fl);
		ssize_t r = sg_new_read(sfp, p, SZ_SG_IO_HDR, srp);
		return r < 0 ? int(r) : 0;
	}
	srp->orphan = 1;
	local_irq_restore(fl);
	(void)result;
	return -ERESTARTSYS;
}
