/*
 * The generic SCSI driver's ioctls, poll, asynchronous notification and
 * the mapping of a file's reserved buffer into a process.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/namei.h>
#include <qarno/poll.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_ioctl.h>
#include "sg_priv.h"

namespace {

// Serves control requests, readiness queries, signal registration and memory mapping for an open
// Sg_file taken from filp->private_data. sg_ioctl dispatches on the command number, hands the
// longer jobs to helpers and does the rest in its switch. The command list at headrp is walked
// inside an irqsave guard, and the answer is copied to the user after the guard ends. sg_mmap
// installs no pages itself: it ties the mapping to the file's reserve buffer, and sg_vma_fault
// supplies a page when it is touched. From then on sg_set_reserved_size refuses to replace that
// buffer.
constexpr int INT_MAX_ = 0x7fffffff;

int put_int(int v, unsigned long arg) { return user_write_value(v, reinterpret_cast<int *>(arg)); }
int get_int(int &v, unsigned long arg) { return user_read_value(v, reinterpret_cast<const int *>(arg)); }

// The caller holds the irqsave guard, since the list must not change during the walk. Slots beyond
// the end of the list stay zeroed, so rinfo must have room for SG_MAX_QUEUE entries.
void fill_request_table(Sg_file *sfp, sg_req_info *rinfo)
{
	Sg_command *srp = sfp->headrp;
	for (int val = 0; val < SG_MAX_QUEUE; ++val) {
		// Clearing comes before the null check because the whole array is copied to user space; a
		// skipped entry would otherwise carry old stack bytes out.
		memset(&rinfo[val], 0, sizeof(sg_req_info));
		if (!srp)
			continue;
		// Shifted by one so that 0 can mean an empty slot: in flight (done 0) reads as 1, waiting
		// to be read as 2, being read as 3.
		rinfo[val].req_state = char(srp->done + 1);
		rinfo[val].problem = char(srp->header.masked_status & srp->header.host_status & srp->header.driver_status);
		rinfo[val].duration = sg_duration(srp);
		rinfo[val].orphan = char(srp->orphan);
		rinfo[val].sg_io_owned = char(srp->sg_io_owned);
		rinfo[val].pack_id = srp->header.pack_id;
		rinfo[val].usr_ptr = u32(reinterpret_cast<unsigned long>(srp->header.usr_ptr));
		srp = srp->nextrp;
	}
}

// A request above the device's transfer limit is cut down to it rather than refused. With
// max_sectors 128 the limit is 65536 bytes, so asking for 100000 gives 65536, and if the buffer
// already has that size nothing is rebuilt.
long sg_set_reserved_size(Sg_file *sfp, int val)
{
	if (val < 0)
		return -EINVAL;
	int max = int(sfp->parentdp->device->request_queue->limits.max_sectors * 512);
	val = val < max ? val : max;
	if (unsigned(val) == sfp->reserve.bufflen)
		return 0;
	// The old pages are about to be released, so no command may be using them and no process may
	// have mapped them.
	if (sg_res_in_use(sfp) || sfp->mmap_called)
		return -EBUSY;
	sg_remove_scat(sfp, &sfp->reserve);
	sg_build_reserve(sfp, val);
	return 0;
}

long sg_scsi_reset(Sg_file *sfp, file *filp, unsigned long arg)
{
	Sg_device *sdp = sfp->parentdp;
	if (sdp->detached)
		return -ENODEV;
	// A non-blocking file fails at once while the host is in error recovery; a blocking one sleeps
	// until recovery ends and fails if the device did not come back.
	if (filp->f_flags & O_NONBLOCK) {
		if (scsi_host_in_recovery(sdp->device->host))
			return -EBUSY;
	} else if (!scsi_block_when_processing_errors(sdp->device)) {
		return -EBUSY;
	}
	int val;
	if (get_int(val, arg))
		return -EFAULT;
	// Answered before the privilege check, so an ordinary caller can use it to find out whether,
	// or wait until, recovery is over.
	if (val == SG_SCSI_RESET_NOTHING)
		return 0;
	int kind;
	switch (val) {
	case SG_SCSI_RESET_DEVICE:
		kind = SCSI_TRY_RESET_DEVICE;
		break;
	case SG_SCSI_RESET_TARGET:
		kind = SCSI_TRY_RESET_TARGET;
		break;
	case SG_SCSI_RESET_BUS:
		kind = SCSI_TRY_RESET_BUS;
		break;
	case SG_SCSI_RESET_HOST:
		kind = SCSI_TRY_RESET_HOST;
		break;
	default:
		return -EINVAL;
	}
	if (!capable(CAP_SYS_ADMIN) || !capable(CAP_SYS_RAWIO))
		return -EACCES;
	return scsi_reset_provider(sdp->device, kind) == SUCCESS ? 0 : -EIO;
}

long sg_io(Sg_file *sfp, file *filp, unsigned long arg)
{
	Sg_device *sdp = sfp->parentdp;
	if (sdp->detached)
		return -ENODEV;
	if (!scsi_block_when_processing_errors(sdp->device))
		return -ENXIO;
	char *p = reinterpret_cast<char *>(arg);
	// The range is checked for the whole header up front because sg_wait_io later writes the reply
	// to the same address.
	if (!user_range_ok(p, sizeof(sg_io_hdr)))
		return -EFAULT;
	Sg_command *srp = nullptr;
	int read_only = (filp->f_mode & (FMODE_READ | FMODE_WRITE)) != (FMODE_READ | FMODE_WRITE);
	// The 1 marks the command as owned by SG_IO. Poll, SG_GET_PACK_ID and SG_GET_NUM_WAITING skip
	// such commands, as their reply belongs to the caller waiting here.
	ssize_t result = sg_new_write(sfp, filp, p, sizeof(sg_io_hdr), read_only, 1, &srp);
	if (result < 0)
		return result;
	return sg_wait_io(sfp, srp, p);
}

void sg_vma_open(vm_area_struct *) {}

// Finds the page by walking the reserve's groups and taking each group's length off the offset.
// With page_order 3 a group is 32768 bytes; a fault at page 10 has offset 40960, passes group 0
// with 8192 left, and yields page 2 of group 1.
int sg_vma_fault(vm_area_struct *vma, vm_fault *vmf)
{
	auto *sfp = static_cast<Sg_file *>(vma->vm_private_data);
	if (!sfp)
		return VM_FAULT_SIGBUS;
	Sg_page_list *rsv_schp = &sfp->reserve;
	unsigned long offset = vmf->pgoff << PAGE_SHIFT;
	if (offset >= rsv_schp->bufflen)
		return VM_FAULT_SIGBUS;
	unsigned long sa = vma->vm_start;
	unsigned long length = 4096ul << rsv_schp->page_order;
	for (int k = 0; k < rsv_schp->k_use_sg && sa < vma->vm_end; k++) {
		unsigned long len = vma->vm_end - sa;
		len = len < length ? len : length;
		if (offset < len) {
			page *pg = rsv_schp->pages[k] + (offset >> PAGE_SHIFT);
			// The page is handed over with a reference of its own, taken before vmf->page is set.
			get_page(pg);
			vmf->page = pg;
			return 0;
		}
		sa += len;
		offset -= len;
	}
	return VM_FAULT_SIGBUS;
}

const vm_operations_struct sg_mmap_vm_ops = {
	.open = sg_vma_open,
	.fault = sg_vma_fault,
};

} // namespace

long sg_ioctl(file *filp, unsigned cmd_in, unsigned long arg)
{
	auto *sfp = static_cast<Sg_file *>(filp->private_data);
	Sg_device *sdp = sfp ? sfp->parentdp : nullptr;
	if (!sdp)
		return -ENXIO;
	// True unless the file was opened for both reading and writing, so a write-only file counts as
	// read-only here too.
	int read_only = (filp->f_mode & (FMODE_READ | FMODE_WRITE)) != (FMODE_READ | FMODE_WRITE);
	int val, result;
	switch (cmd_in) {
	case SG_IO:
		return sg_io(sfp, filp, arg);
	case SG_SET_TIMEOUT:
		if (get_int(val, arg))
			return -EFAULT;
		if (val < 0)
			return -EIO;
		// Capped so that the multiplication below fits an int: 214748364 * 10 is 2147483640.
		if (val >= INT_MAX_ / 10)
			val = INT_MAX_ / 10;
		sfp->timeout_user = val;
		sfp->timeout = val * 10;
		return 0;
	case SG_GET_TIMEOUT:
		// The timeout is the return value itself; arg is not used.
		return sfp->timeout_user;
	case SG_SET_FORCE_LOW_DMA:
		if (get_int(val, arg))
			return -EFAULT;
		if (val) {
			sfp->low_dma = 1;
		} else {
			if (sdp->detached)
				return -ENODEV;
			sfp->low_dma = sdp->device->host->unchecked_isa_dma;
		}
		return 0;
	case SG_GET_LOW_DMA:
		return put_int(sfp->low_dma, arg);
	case SG_GET_SCSI_ID: {
		if (sdp->detached)
			return -ENODEV;
		scsi_device *sdev = sdp->device;
		sg_id_record id = {};
		id.host_no = int(sdev->host->host_no);
		id.channel = int(sdev->channel);
		id.scsi_id = int(sdev->id);
		id.lun = int(sdev->lun);
		id.scsi_type = sdev->type;
		id.h_cmd_per_lun = sdev->host->cmd_per_lun;
		id.d_queue_depth = short(sdev->queue_depth);
		return user_write_block(reinterpret_cast<void *>(arg), &id, sizeof(id)) ? -EFAULT : 0;
	}
	case SG_SET_FORCE_PACK_ID:
		if (get_int(val, arg))
			return -EFAULT;
		sfp->force_packid = val ? 1 : 0;
		return 0;
	case SG_GET_PACK_ID: {
		// Stays -1 when no finished command is waiting for a read.
		int id = -1;
		{
			guard<irqsave> g;
			for (Sg_command *srp = sfp->headrp; srp; srp = srp->nextrp)
				if (srp->done == 1 && !srp->sg_io_owned) {
					id = srp->header.pack_id;
					break;
				}
		}
		// Copying to the user may fault and sleep, so it happens after the guard's block has
		// closed.
		return put_int(id, arg);
	}
	case SG_GET_NUM_WAITING: {
		int n = 0;
		{
			guard<irqsave> g;
			for (Sg_command *srp = sfp->headrp; srp; srp = srp->nextrp)
				if (srp->done == 1 && !srp->sg_io_owned)
					++n;
		}
		return put_int(n, arg);
	}
	case SG_GET_SG_TABLESIZE:
		return put_int(sdp->sg_tablesize, arg);
	case SG_SET_RESERVED_SIZE:
		if (get_int(val, arg))
			return -EFAULT;
		return sg_set_reserved_size(sfp, val);
	case SG_GET_RESERVED_SIZE: {
		int max = int(sdp->device->request_queue->limits.max_sectors * 512);
		// The buffer may be larger than the device's present transfer limit, so the smaller of the
		// two is reported.
		val = int(sfp->reserve.bufflen) < max ? int(sfp->reserve.bufflen) : max;
		return put_int(val, arg);
	}
	case SG_SET_COMMAND_Q:
		if (get_int(val, arg))
			return -EFAULT;
		sfp->cmd_q = val ? 1 : 0;
		return 0;
	case SG_GET_COMMAND_Q:
		return put_int(sfp->cmd_q, arg);
	case SG_SET_KEEP_ORPHAN:
		if (get_int(val, arg))
			return -EFAULT;
		sfp->keep_orphan = u8(val);
		return 0;
	case SG_GET_KEEP_ORPHAN:
		return put_int(sfp->keep_orphan, arg);
	case SG_NEXT_CMD_LEN:
		if (get_int(val, arg))
			return -EFAULT;
		sfp->next_cmd_len = u8(val > 0 ? val : 0);
		return 0;
	case SG_GET_VERSION_NUM:
		return put_int(SG_DRIVER_VERSION_NUM, arg);
	case SG_GET_ACCESS_COUNT:
		return put_int(sdp->device ? 1 : 0, arg);
	case SG_GET_REQUEST_TABLE: {
		static_assert(sizeof(sg_req_info) * SG_MAX_QUEUE == 320);
		sg_req_info rinfo[SG_MAX_QUEUE];
		{
			guard<irqsave> g;
			fill_request_table(sfp, rinfo);
		}
		return user_write_block(reinterpret_cast<void *>(arg), rinfo, sizeof(rinfo)) ? -EFAULT : 0;
	}
	case SG_EMULATED_HOST:
		if (sdp->detached)
			return -ENODEV;
		return put_int(sdp->device->host->hostt->emulated, arg);
	case SG_SCSI_RESET:
		return sg_scsi_reset(sfp, filp, arg);
	case SCSI_IOCTL_SEND_COMMAND: {
		if (sdp->detached)
			return -ENODEV;
		if (read_only) {
			u8 opcode = WRITE_6;
			auto *siocp = reinterpret_cast<scsi_ioctl_command *>(arg);
			if (user_read_value(opcode, siocp->data))
				return -EFAULT;
			if (sdp->device->type != TYPE_SCANNER && blk_verify_command(&opcode, filp->f_mode & FMODE_WRITE))
				return -EPERM;
		}
		return sg_scsi_ioctl(sdp->device->request_queue, sdp->disk, filp->f_mode,
				     reinterpret_cast<scsi_ioctl_command *>(arg));
	}
	case SG_SET_DEBUG:
		if (get_int(val, arg))
			return -EFAULT;
		sdp->sgdebug = u8(val);
		return 0;
	case BLKSECTGET:
		return put_int(int(sdp->device->request_queue->limits.max_sectors * 512), arg);
	// Listed so that these requests get -ENOTTY whatever the file's mode, instead of falling to
	// the default case and on to scsi_ioctl.
	case BLKTRACESETUP:
	case BLKTRACESTART:
	case BLKTRACESTOP:
	case BLKTRACETEARDOWN:
		return -ENOTTY;
	// These queries are open to read-only files, unlike the requests that reach the default case.
	case SCSI_IOCTL_GET_IDLUN:
	case SCSI_IOCTL_GET_BUS_NUMBER:
	case SCSI_IOCTL_PROBE_HOST:
	case SG_GET_TRANSFORM:
		if (sdp->detached)
			return -ENODEV;
		return scsi_ioctl(sdp->device, int(cmd_in), reinterpret_cast<void *>(arg));
	default:
		if (read_only)
			return -EPERM;
		break;
	}
	result = scsi_ioctl(sdp->device, int(cmd_in), reinterpret_cast<void *>(arg));
	return result;
}

unsigned sg_poll(file *filp, poll_table *wait)
{
	auto *sfp = static_cast<Sg_file *>(filp->private_data);
	Sg_device *sdp = sfp ? sfp->parentdp : nullptr;
	if (!sdp)
		return POLLERR;
	// Registers on the wait queue before the list is examined; in the other order a command
	// finishing in between would wake nobody.
	poll_wait(filp, &sfp->read_wait, wait);
	unsigned res = 0;
	int count = 0;
	{
		guard<irqsave> g;
		for (Sg_command *srp = sfp->headrp; srp; srp = srp->nextrp) {
			if (!res && srp->done == 1 && !srp->sg_io_owned)
				res = POLLIN | POLLRDNORM;
			++count;
		}
	}
	if (sdp->detached)
		res |= POLLHUP;
	else if (!sfp->cmd_q) {
		if (count == 0)
			res |= POLLOUT;
	} else if (count < SG_MAX_QUEUE) {
		res |= POLLOUT;
	}
	return res;
}

int sg_fasync(int fd, file *filp, int mode)
{
	auto *sfp = static_cast<Sg_file *>(filp->private_data);
	if (!sfp || !sfp->parentdp)
		return -ENXIO;
	return fasync_helper(fd, filp, mode, &sfp->async_qp);
}

int sg_mmap(file *filp, vm_area_struct *vma)
{
	auto *sfp = static_cast<Sg_file *>(filp->private_data);
	if (!sfp || !vma)
		return -ENXIO;
	unsigned long req_sz = vma->vm_end - vma->vm_start;
	// sg_vma_fault counts offsets from the start of the reserve, so a mapping has to begin at page
	// 0.
	if (vma->vm_pgoff)
		return -EINVAL;
	if (req_sz > sfp->reserve.bufflen)
		return -ENOMEM;
	// Set for the rest of the file's use here: sg_set_reserved_size then answers -EBUSY to a
	// change of size.
	sfp->mmap_called = 1;
	// VM_DONTEXPAND keeps the mapping from growing past the length checked above.
	vma->vm_flags |= VM_DONTEXPAND | VM_DONTDUMP;
	vma->vm_private_data = sfp;
	vma->vm_ops = &sg_mmap_vm_ops;
	return 0;
}
