/*
 * The PCM nodes' file operations and requests. An open attaches one
 * substream to the file (waiting for a free one unless the file is
 * non-blocking); every request then works on that substream. The status
 * and control records are exchanged through the sync-pointer request
 * only; the sample buffer itself can be mapped.
 *
 * open_mutex of the PCM serialises opens and releases; requests run in the
 * caller's context and take the stream lock or snd_pcm_link_rwsem as the
 * state machine needs.
 */
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/kdev_t.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/module.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>
#include <qarno/sound/minors.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_lib.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include <qarno/wait.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/pgtable-bits.h>

namespace {

// Carries a PCM node from open to release. snd_pcm_open registers the file with the card, pins the
// card's module, attaches a substream and leaves an snd_pcm_file in private_data, through which
// later calls find the substream. Reads and writes turn bytes into frames for the transfer
// functions, mappings expose pages of the DMA buffer, and requests pass through a switch per
// direction to a common one. Kernel callers enter the same switches through snd_pcm_kernel_ioctl,
// without a file. snd_pcm_release undoes the open and wakes openers waiting for a substream.
snd_pcm_file *pcm_file_of(file *f) { return static_cast<snd_pcm_file *>(f->private_data); }

bool frame_aligned(const snd_pcm_runtime *runtime, size_t bytes) { return bytes % runtime->byte_align == 0; }

// A non-interleaved buffer holds a single channel, so its sample count is also its frame count:
// 4096 bytes of 16-bit samples give 2048.
snd_pcm_uframes_t bytes_to_samples(const snd_pcm_runtime *runtime, size_t bytes)
{
	return bytes * 8 / runtime->sample_bits;
}

} // namespace

/* ---- Open and release ---- */

void snd_pcm_release_substream(snd_pcm_substream *substream)
{
	// ref_count is a plain counter, changed under open_mutex by the callers in this file. Append
	// opens share the substream, so only the last release goes on to tear it down.
	substream->ref_count--;
	if (substream->ref_count > 0)
		return;
	// The stream is stopped before the driver's hw_free and close take away what it runs on.
	snd_pcm_drop(substream);
	// hw_opened is set only after the driver's open succeeded, so the error path of
	// snd_pcm_open_substream can come here without closing a device that never opened.
	if (substream->hw_opened) {
		if (substream->ops->hw_free)
			substream->ops->hw_free(substream);
		substream->ops->close(substream);
		substream->hw_opened = 0;
	}
	if (pm_qos_request_active(&substream->latency_pm_qos_req))
		pm_qos_remove_request(&substream->latency_pm_qos_req);
	if (substream->pcm_release) {
		substream->pcm_release(substream);
		substream->pcm_release = nullptr;
	}
	snd_pcm_detach_substream(substream);
}

// Attaches a substream, then for a first opener sets up the constraints, opens the driver and
// completes the constraints, in that order. *rsubstream is written on success only.
int snd_pcm_open_substream(snd_pcm *pcm, int stream, file *file, snd_pcm_substream **rsubstream)
{
	snd_pcm_substream *substream;
	int err = snd_pcm_attach_substream(pcm, stream, file, &substream);
	if (err < 0)
		return err;
	if (substream->ref_count > 1) {
		/* An append open shares what the first opener set up. */
		*rsubstream = substream;
		return 0;
	}
	err = snd_pcm_hw_constraints_init(substream);
	if (err >= 0)
		err = substream->ops->open(substream);
	if (err >= 0) {
		// Set before the constraints are completed, so that a failure there still makes the
		// release below call the driver's close.
		substream->hw_opened = 1;
		err = snd_pcm_hw_constraints_complete(substream);
	}
	if (err < 0) {
		snd_pcm_release_substream(substream);
		return err;
	}
	*rsubstream = substream;
	return 0;
}

namespace {

int snd_pcm_open_file(file *file, snd_pcm *pcm, int stream)
{
	snd_pcm_substream *substream;
	int err = snd_pcm_open_substream(pcm, stream, file, &substream);
	if (err < 0)
		return err;
	auto *pcm_file = static_cast<snd_pcm_file *>(kmalloc(sizeof(snd_pcm_file), GFP_KERNEL | __GFP_ZERO));
	if (!pcm_file) {
		// The substream is already attached and opened, so a failed allocation has to give it
		// back.
		snd_pcm_release_substream(substream);
		return -ENOMEM;
	}
	pcm_file->substream = substream;
	// Only the first opener records its file and installs the release hook; an append opener,
	// seeing a count above one, leaves both as they are.
	if (substream->ref_count == 1) {
		substream->file = pcm_file;
		substream->pcm_release = pcm_release_private;
	}
	file->private_data = pcm_file;
	return 0;
}

// Takes the card's file entry, then the module reference, then the substream, and on failure drops
// the first two in reverse order. A null pcm, from a minor with no device, gives -ENODEV before
// anything is taken.
int snd_pcm_open(file *file, snd_pcm *pcm, int stream)
{
	if (!pcm)
		return -ENODEV;
	int err = snd_card_file_add(pcm->card, file);
	if (err < 0)
		return err;
	if (!try_module_get(pcm->card->owner)) {
		err = -EFAULT;
		goto out;
	}
	{
		DEFINE_WAIT(wait);
		mutex_lock(&pcm->open_mutex);
		// Each turn tries the whole open again, since another waiter may have taken the substream
		// that was released. Only -EAGAIN leads to waiting; other errors end the loop.
		for (;;) {
			err = snd_pcm_open_file(file, pcm, stream);
			if (err >= 0)
				break;
			if (err != -EAGAIN)
				break;
			// A non-blocking opener gets -EBUSY in place of the internal -EAGAIN.
			if (file->f_flags & O_NONBLOCK) {
				err = -EBUSY;
				break;
			}
			/* A release wakes open_wait. */
			prepare_to_wait(&pcm->open_wait, &wait, TASK_INTERRUPTIBLE);
			// The mutex is dropped only once the task is queued on open_wait. A release needs this
			// mutex, so its wake-up cannot fall between the failed attempt and the sleep.
			mutex_unlock(&pcm->open_mutex);
			schedule();
			mutex_lock(&pcm->open_mutex);
			// The card may have been shut down during the sleep, so this is tested before the open
			// is tried again.
			if (pcm->card->shutdown) {
				err = -ENODEV;
				break;
			}
			if (signal_pending(current)) {
				err = -ERESTARTSYS;
				break;
			}
		}
		finish_wait(&pcm->open_wait, &wait);
		mutex_unlock(&pcm->open_mutex);
	}
	if (err < 0)
		module_put(pcm->card->owner);
out:
	if (err < 0)
		snd_card_file_remove(pcm->card, file);
	return err;
}

int snd_pcm_stream_open(inode *inode, file *file, int stream, int type)
{
	int err = nonseekable_open(inode, file);
	if (err < 0)
		return err;
	auto *pcm = static_cast<snd_pcm *>(snd_lookup_minor_data(MINOR(inode->i_rdev), type));
	err = snd_pcm_open(file, pcm, stream);
	// Drops the card reference taken by the minor lookup; an open file is accounted for by its own
	// entry in the card's file list.
	if (pcm)
		snd_card_unref(pcm->card);
	return err;
}

int snd_pcm_playback_open(inode *inode, file *file)
{
	return snd_pcm_stream_open(inode, file, SND_PCM_STREAM_PLAYBACK, SND_DEVICE_TYPE_PCM_PLAYBACK);
}

int snd_pcm_capture_open(inode *inode, file *file)
{
	return snd_pcm_stream_open(inode, file, SND_PCM_STREAM_CAPTURE, SND_DEVICE_TYPE_PCM_CAPTURE);
}

int snd_pcm_release(inode *, file *file)
{
	snd_pcm_file *pcm_file = pcm_file_of(file);
	snd_pcm_substream *substream = pcm_file->substream;
	if (!substream)
		return -ENXIO;
	// Kept in a local because the substream is detached and pcm_file freed before the last uses of
	// pcm below.
	snd_pcm *pcm = substream->pcm;
	mutex_lock(&pcm->open_mutex);
	snd_pcm_release_substream(substream);
	kfree(pcm_file);
	mutex_unlock(&pcm->open_mutex);
	// Woken after the mutex is released, so a waiter can take it and retry at once.
	wake_up(&pcm->open_wait);
	module_put(pcm->card->owner);
	// Comes last, since pcm and its card are still read up to this call.
	snd_card_file_remove(pcm->card, file);
	return 0;
}

/* ---- Read and write ---- */

/* count in bytes, whole aligned units; the result in bytes too. */
ssize_t snd_pcm_rw(file *file, char *buf, size_t count, bool write)
{
	snd_pcm_substream *substream = pcm_file_of(file)->substream;
	if (!substream)
		return -ENXIO;
	snd_pcm_runtime *runtime = substream->runtime;
	if (runtime->status->state == SND_PCM_STATE_OPEN)
		return -EBADFD;
	// The count must be a multiple of byte_align, so that a transfer cannot end inside a frame.
	// Zero bytes pass this test.
	if (!frame_aligned(runtime, count))
		return -EINVAL;
	snd_pcm_uframes_t frames = bytes_to_frames(runtime, count);
	snd_pcm_sframes_t result = write ? snd_pcm_lib_write(substream, buf, frames) : snd_pcm_lib_read(substream, buf, frames);
	// Only a positive result is a frame count; zero and negative errors are returned unchanged.
	// With 4-byte frames, a request of 4096 bytes that moves 1000 frames returns 4000.
	if (result > 0)
		result = frames_to_bytes(runtime, result);
	return result;
}

ssize_t snd_pcm_read(file *file, char *buf, size_t count, loff_t *) { return snd_pcm_rw(file, buf, count, false); }

ssize_t snd_pcm_write(file *file, const char *buf, size_t count, loff_t *)
{
	return snd_pcm_rw(file, const_cast<char *>(buf), count, true);
}

constexpr unsigned long snd_pcm_max_write_segments = 128;
constexpr unsigned long snd_pcm_max_read_segments = 1024;

// Vectored transfer with one segment per channel, so nr_segs must equal the channel count. The
// length of the first segment alone sets the number of frames taken for each channel.
ssize_t snd_pcm_aio_rw(kiocb *iocb, const iovec *iov, unsigned long nr_segs, bool write)
{
	snd_pcm_substream *substream = pcm_file_of(iocb->ki_filp)->substream;
	if (!substream)
		return -ENXIO;
	snd_pcm_runtime *runtime = substream->runtime;
	if (runtime->status->state == SND_PCM_STATE_OPEN)
		return -EBADFD;
	if (nr_segs > (write ? snd_pcm_max_write_segments : snd_pcm_max_read_segments) ||
	    nr_segs != runtime->channels || !frame_aligned(runtime, iov->iov_len))
		return -EINVAL;
	snd_pcm_uframes_t frames = bytes_to_samples(runtime, iov->iov_len);
	void **bufs = static_cast<void **>(kmalloc(sizeof(void *) * nr_segs, GFP_KERNEL));
	if (!bufs)
		return -ENOMEM;
	for (unsigned long i = 0; i < nr_segs; ++i)
		bufs[i] = iov[i].iov_base;
	snd_pcm_sframes_t result = write ? snd_pcm_lib_writev(substream, bufs, frames)
					 : snd_pcm_lib_readv(substream, bufs, frames);
	// The frame count is scaled by the whole frame, so the result covers all channels together:
	// 2048 stereo 16-bit frames return 8192, from two segments of 4096.
	if (result > 0)
		result = frames_to_bytes(runtime, result);
	kfree(bufs);
	return result;
}

ssize_t snd_pcm_aio_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t)
{
	return snd_pcm_aio_rw(iocb, iov, nr_segs, false);
}

ssize_t snd_pcm_aio_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t)
{
	return snd_pcm_aio_rw(iocb, iov, nr_segs, true);
}

/* ---- Poll ---- */

/* Ready when avail_min frames of room (playback) or data (capture) are there. */
unsigned snd_pcm_poll(file *file, poll_table *wait, bool playback)
{
	unsigned ready = playback ? POLLOUT | POLLWRNORM : POLLIN | POLLRDNORM;
	snd_pcm_substream *substream = pcm_file_of(file)->substream;
	if (!substream)
		return ready | POLLERR;
	snd_pcm_runtime *runtime = substream->runtime;
	// Registered on the wait queue before the state is examined, so a wake-up that arrives after
	// the check is not lost.
	poll_wait(file, &runtime->sleep, wait);
	// The lock keeps the state and the available count consistent with each other for the decision
	// below.
	guard<pcm_stream_lock> g(substream);
	snd_pcm_uframes_t avail = playback ? snd_pcm_playback_avail(runtime) : snd_pcm_capture_avail(runtime);
	switch (runtime->status->state) {
	case SND_PCM_STATE_RUNNING:
	case SND_PCM_STATE_PREPARED:
	case SND_PCM_STATE_PAUSED:
		return avail >= runtime->control->avail_min ? ready : 0;
	// A draining playback stream takes no more data and reports nothing. A draining capture stream
	// stays readable until its remaining frames are used up, then adds POLLERR.
	case SND_PCM_STATE_DRAINING:
		if (playback)
			return 0;
		return avail > 0 ? ready : ready | POLLERR;
	// In the remaining states the ready bits are set along with POLLERR, so that a sleeper returns
	// and finds the error on its next transfer.
	default:
		return ready | POLLERR;
	}
}

unsigned snd_pcm_playback_poll(file *file, poll_table *wait) { return snd_pcm_poll(file, wait, true); }
unsigned snd_pcm_capture_poll(file *file, poll_table *wait) { return snd_pcm_poll(file, wait, false); }

int snd_pcm_fasync(int fd, file *file, int on)
{
	snd_pcm_substream *substream = pcm_file_of(file)->substream;
	if (!substream)
		return -ENXIO;
	return fasync_helper(fd, file, on, &substream->runtime->fasync);
}

} // namespace

/* ---- Mapping the sample buffer ---- */

namespace {

constexpr unsigned long SND_PCM_MMAP_OFFSET_STATUS = 0x80000000;
constexpr unsigned long SND_PCM_MMAP_OFFSET_CONTROL = 0x81000000;

// Runs when an existing mapping is duplicated, as on fork or a split; the first mapping is counted
// by snd_pcm_mmap_data.
void snd_pcm_mmap_data_open(vm_area_struct *area)
{
	auto *substream = static_cast<snd_pcm_substream *>(area->vm_private_data);
	__atomic_add_fetch(&substream->mmap_count, 1, __ATOMIC_SEQ_CST);
}

void snd_pcm_mmap_data_close(vm_area_struct *area)
{
	auto *substream = static_cast<snd_pcm_substream *>(area->vm_private_data);
	__atomic_sub_fetch(&substream->mmap_count, 1, __ATOMIC_SEQ_CST);
}

int snd_pcm_mmap_data_fault(vm_area_struct *area, vm_fault *vmf)
{
	auto *substream = static_cast<snd_pcm_substream *>(area->vm_private_data);
	if (!substream)
		return VM_FAULT_SIGBUS;
	snd_pcm_runtime *runtime = substream->runtime;
	unsigned long offset = vmf->pgoff << PAGE_SHIFT;
	// The buffer length is rounded up to whole pages. With 4096-byte pages a buffer of 10000 bytes
	// spans 12288, and the last offset that can be served is 8192.
	size_t dma_bytes = PFN_UP(runtime->dma_bytes) << PAGE_SHIFT;
	if (offset > dma_bytes - PAGE_SIZE)
		return VM_FAULT_SIGBUS;
	page *pg;
	// A driver whose buffer is not one linear kernel area supplies the page itself; otherwise it
	// is derived from dma_area.
	if (substream->ops->page) {
		pg = substream->ops->page(substream, offset);
	} else {
		unsigned long vaddr = reinterpret_cast<unsigned long>(runtime->dma_area) + offset;
		if (substream->dma_buffer.dev.type == SND_DMA_TYPE_DEV)
			vaddr = KSEG0 | (vaddr & 0x1ffffffful); /* the cached alias of coherent memory */
		pg = virt_to_page(reinterpret_cast<void *>(vaddr));
	}
	if (!pg)
		return VM_FAULT_SIGBUS;
	// The reference goes with the page to the fault handler's caller, and is dropped when the page
	// is unmapped.
	get_page(pg);
	vmf->page = pg;
	return 0;
}

constinit const vm_operations_struct snd_pcm_vm_ops_data_fault = {
	.open = snd_pcm_mmap_data_open,
	.close = snd_pcm_mmap_data_close,
	.fault = snd_pcm_mmap_data_fault,
	.page_mkwrite = nullptr,
	.remap_pages = nullptr,
};

// Has no fault handler, for driver mmap callbacks that map the whole range at once.
// snd_pcm_lib_default_mmap replaces it with the faulting set.
constinit const vm_operations_struct snd_pcm_vm_ops_data = {
	.open = snd_pcm_mmap_data_open,
	.close = snd_pcm_mmap_data_close,
	.fault = nullptr,
	.page_mkwrite = nullptr,
	.remap_pages = nullptr,
};

} // namespace

int snd_pcm_lib_default_mmap(snd_pcm_substream *substream, vm_area_struct *area)
{
	// The mapping may not grow through mremap, which would take it past the range checked at mmap
	// time, and it is left out of core dumps.
	area->vm_flags |= VM_DONTEXPAND | VM_DONTDUMP;
	if (substream->dma_buffer.dev.type == SND_DMA_TYPE_DEV) {
		// Coherent memory is mapped uncached for the user too: the three cache-attribute bits of
		// the protection are cleared, then set to the uncached mode.
		unsigned shift = pte_bits().cache_shift;
		area->vm_page_prot = (area->vm_page_prot & ~(7u << shift)) | (_CACHE_UNCACHED << shift);
	}
	area->vm_ops = &snd_pcm_vm_ops_data_fault;
	return 0;
}

int snd_pcm_mmap_data(snd_pcm_substream *substream, file *file, vm_area_struct *area)
{
	if (substream->stream == SND_PCM_STREAM_PLAYBACK) {
		if (!(area->vm_flags & (VM_WRITE | VM_READ)))
			return -EINVAL;
	} else if (!(area->vm_flags & VM_READ)) {
		return -EINVAL;
	}
	(void)file;
	snd_pcm_runtime *runtime = substream->runtime;
	if (runtime->status->state == SND_PCM_STATE_OPEN)
		return -EBADFD;
	if (!(runtime->info & SND_PCM_INFO_MMAP))
		return -ENXIO;
	// The read/write access modes go through the transfer functions, so mapping is allowed only
	// once an mmap access mode has been chosen.
	if (runtime->access == SND_PCM_ACCESS_RW_INTERLEAVED || runtime->access == SND_PCM_ACCESS_RW_NONINTERLEAVED)
		return -EINVAL;
	size_t size = area->vm_end - area->vm_start;
	unsigned long offset = area->vm_pgoff << PAGE_SHIFT;
	size_t dma_bytes = PFN_UP(runtime->dma_bytes) << PAGE_SHIFT;
	// The size is tested first so that the subtraction cannot wrap. For a 12288-byte buffer and a
	// mapping of 8192, offsets up to 4096 are accepted.
	if (size > dma_bytes || offset > dma_bytes - size)
		return -EINVAL;
	// Set before the driver's mmap is called, so that the driver can replace either field.
	area->vm_ops = &snd_pcm_vm_ops_data;
	area->vm_private_data = substream;
	int err = substream->ops->mmap ? substream->ops->mmap(substream, area)
				       : snd_pcm_lib_default_mmap(substream, area);
	// The kernel does not call the open operation for a new mapping, so the first one is counted
	// here, to match the decrement in close.
	if (!err)
		__atomic_add_fetch(&substream->mmap_count, 1, __ATOMIC_SEQ_CST);
	return err;
}

namespace {

int snd_pcm_mmap(file *file, vm_area_struct *area)
{
	snd_pcm_substream *substream = pcm_file_of(file)->substream;
	if (!substream)
		return -ENXIO;
	unsigned long offset = area->vm_pgoff << PAGE_SHIFT;
	if (offset == SND_PCM_MMAP_OFFSET_STATUS || offset == SND_PCM_MMAP_OFFSET_CONTROL)
		return -ENXIO; /* exchanged through the sync-pointer request only */
	return snd_pcm_mmap_data(substream, file, area);
}

/* ---- Requests ---- */

/* The frame transfer records. */
struct snd_xferi {
	snd_pcm_sframes_t result;
	void *buf;
	snd_pcm_uframes_t frames;
};
// The record is copied as raw bytes from user space, so its layout is fixed: three four-byte
// fields, with frames at offset 8.
static_assert(sizeof(snd_xferi) == 12 && __builtin_offsetof(snd_xferi, frames) == 8);

struct snd_xfern {
	snd_pcm_sframes_t result;
	void **bufs;
	snd_pcm_uframes_t frames;
};
static_assert(sizeof(snd_xfern) == 12 && __builtin_offsetof(snd_xfern, frames) == 8);

constexpr unsigned SND_PCM_MAX_CHANNELS_BY_REQUEST = 128;

int snd_pcm_info_user(snd_pcm_substream *substream, snd_pcm_info_rec *uinfo)
{
	auto *info = static_cast<snd_pcm_info_rec *>(kmalloc(sizeof(snd_pcm_info_rec), GFP_KERNEL));
	if (!info)
		return -ENOMEM;
	int err = snd_pcm_info(substream, info);
	if (err >= 0 && user_write_block(uinfo, info, sizeof(*info)))
		err = -EFAULT;
	kfree(info);
	return err;
}

int snd_pcm_tstamp(snd_pcm_substream *substream, int *uarg)
{
	int arg;
	if (user_read_value(arg, uarg))
		return -EFAULT;
	// The unsigned comparison also rejects negative values.
	if (unsigned(arg) > SND_PCM_TSTAMP_TYPE_MONOTONIC)
		return -EINVAL;
	substream->runtime->tstamp_type = arg == SND_PCM_TSTAMP_TYPE_MONOTONIC ? SND_PCM_TSTAMP_TYPE_MONOTONIC
									       : SND_PCM_TSTAMP_TYPE_GETTIMEOFDAY;
	return 0;
}

int snd_pcm_channel_info_user(snd_pcm_substream *substream, snd_pcm_channel_info *uinfo)
{
	snd_pcm_channel_info info;
	if (user_read_value(info.channel, &uinfo->channel))
		return -EFAULT;
	snd_pcm_runtime *runtime = substream->runtime;
	if (runtime->status->state == SND_PCM_STATE_OPEN)
		return -EBADFD;
	if (info.channel >= runtime->channels)
		return -EINVAL;
	unsigned channel = info.channel;
	// Clears the whole record and keeps only the channel, so fields the driver leaves alone reach
	// user space as zero.
	info = {};
	info.channel = channel;
	int err = substream->ops->ioctl(substream, SND_PCM_IOCTL1_CHANNEL_INFO, &info);
	if (err < 0)
		return err;
	if (user_write_block(uinfo, &info, sizeof(info)))
		return -EFAULT;
	return 0;
}

int snd_pcm_delay_user(snd_pcm_substream *substream, snd_pcm_sframes_t *res)
{
	snd_pcm_sframes_t delay;
	int err = snd_pcm_delay(substream, &delay);
	if (err < 0)
		return err;
	if (user_write_value(delay, res))
		return -EFAULT;
	return 0;
}

/* How far appl_ptr may move: back (rewind) or forward, by direction. */
snd_pcm_sframes_t movable_frames(snd_pcm_substream *substream, bool rewind)
{
	snd_pcm_runtime *runtime = substream->runtime;
	bool playback = substream->stream == SND_PCM_STREAM_PLAYBACK;
	snd_pcm_sframes_t avail = playback ? snd_pcm_playback_avail(runtime) : snd_pcm_capture_avail(runtime);
	// What is not available is what a rewind may take back. With a buffer of 1024 frames and 300
	// available, appl_ptr may go back 724 or forward 300.
	return rewind ? snd_pcm_sframes_t(runtime->buffer_size) - avail : avail;
}

// Moves appl_ptr by at most the requested frames and returns how many it really moved, or a
// negative error. The stream lock is held from the state check to the store, so the limit still
// holds when the pointer changes.
snd_pcm_sframes_t snd_pcm_move(snd_pcm_substream *substream, snd_pcm_uframes_t frames, bool rewind)
{
	snd_pcm_runtime *runtime = substream->runtime;
	bool playback = substream->stream == SND_PCM_STREAM_PLAYBACK;
	if (frames == 0)
		return 0;
	guard<pcm_stream_lock> g(substream);
	switch (runtime->status->state) {
	case SND_PCM_STATE_RUNNING:
	case SND_PCM_STATE_DRAINING:
		// The hardware pointer is refreshed first, so the limit is not computed from an old
		// position. A draining capture stream skips this and uses the pointer as it stands.
		if (runtime->status->state == SND_PCM_STATE_RUNNING || playback) {
			if (snd_pcm_update_hw_ptr(substream) < 0)
				return -EPIPE;
		}
		break;
	case SND_PCM_STATE_PREPARED:
		break;
	// A paused stream may be moved forward but not rewound.
	case SND_PCM_STATE_PAUSED:
		if (!rewind)
			break;
		return -EBADFD;
	case SND_PCM_STATE_XRUN:
		return -EPIPE;
	case SND_PCM_STATE_SUSPENDED:
		return -ESTRPIPE;
	default:
		return -EBADFD;
	}
	snd_pcm_sframes_t movable = movable_frames(substream, rewind);
	if (movable <= 0)
		return 0;
	if (frames > snd_pcm_uframes_t(movable))
		frames = movable;
	// Signed, so that a rewind below zero shows up as negative. With a boundary of 8192, rewinding
	// 300 from 100 gives -200, stored as 7992; going forward 200 from 8100 gives 8300, stored as
	// 108.
	snd_pcm_sframes_t appl_ptr = runtime->control->appl_ptr;
	if (rewind) {
		appl_ptr -= frames;
		if (appl_ptr < 0)
			appl_ptr += runtime->boundary;
	} else {
		appl_ptr += frames;
		if (snd_pcm_uframes_t(appl_ptr) >= runtime->boundary)
			appl_ptr -= runtime->boundary;
	}
	runtime->control->appl_ptr = appl_ptr;
	return frames;
}

int snd_pcm_move_user(snd_pcm_substream *substream, snd_pcm_uframes_t *uframes, bool rewind)
{
	snd_pcm_uframes_t frames;
	if (user_read_value(frames, uframes))
		return -EFAULT;
	// Writing zero first means an address that cannot be written fails before appl_ptr has moved.
	if (user_write_value(snd_pcm_uframes_t(0), uframes))
		return -EFAULT;
	snd_pcm_sframes_t result = snd_pcm_move(substream, frames, rewind);
	// The moved count, or the negative error, goes back in the caller's word; the request itself
	// returns only zero or the error.
	if (user_write_value(result, reinterpret_cast<snd_pcm_sframes_t *>(uframes)))
		return -EFAULT;
	return result < 0 ? int(result) : 0;
}

int snd_pcm_xferi_user(snd_pcm_substream *substream, snd_xferi *_xferi, bool write)
{
	snd_pcm_runtime *runtime = substream->runtime;
	if (runtime->status->state == SND_PCM_STATE_OPEN)
		return -EBADFD;
	// Clears the result before any data moves, so an unwritable record fails without a transfer
	// having started.
	if (user_write_value(snd_pcm_sframes_t(0), &_xferi->result))
		return -EFAULT;
	snd_xferi xferi;
	if (user_read_block(&xferi, _xferi, sizeof(xferi)))
		return -EFAULT;
	snd_pcm_sframes_t result = write ? snd_pcm_lib_write(substream, xferi.buf, xferi.frames)
					 : snd_pcm_lib_read(substream, xferi.buf, xferi.frames);
	if (user_write_value(result, &_xferi->result))
		return -EFAULT;
	return result < 0 ? int(result) : 0;
}

int snd_pcm_xfern_user(snd_pcm_substream *substream, snd_xfern *_xfern, bool write)
{
	snd_pcm_runtime *runtime = substream->runtime;
	if (runtime->status->state == SND_PCM_STATE_OPEN)
		return -EBADFD;
	// Limits the pointer array allocated below, which has one entry per channel.
	if (runtime->channels > SND_PCM_MAX_CHANNELS_BY_REQUEST)
		return -EINVAL;
	if (user_write_value(snd_pcm_sframes_t(0), &_xfern->result))
		return -EFAULT;
	snd_xfern xfern;
	if (user_read_block(&xfern, _xfern, sizeof(xfern)))
		return -EFAULT;
	size_t size = sizeof(void *) * runtime->channels;
	void **bufs = static_cast<void **>(kmalloc(size, GFP_KERNEL));
	if (!bufs)
		return -ENOMEM;
	snd_pcm_sframes_t result;
	if (user_read_block(bufs, xfern.bufs, size)) {
		kfree(bufs);
		return -EFAULT;
	}
	result = write ? snd_pcm_lib_writev(substream, bufs, xfern.frames)
		       : snd_pcm_lib_readv(substream, bufs, xfern.frames);
	// Only the array of pointers was copied into the kernel; the sample buffers it names stay in
	// user memory.
	kfree(bufs);
	if (user_write_value(result, &_xfern->result))
		return -EFAULT;
	return result < 0 ? int(result) : 0;
}

int snd_pcm_common_ioctl1(file *file, snd_pcm_substream *substream, unsigned cmd, void *arg)
{
	switch (cmd) {
	case SND_PCM_REQ_VERSION:
		return user_write_value(int(SND_PCM_VERSION), static_cast<int *>(arg)) ? -EFAULT : 0;
	case SND_PCM_REQ_INFO:
		return snd_pcm_info_user(substream, static_cast<snd_pcm_info_rec *>(arg));
	// Accepted and ignored, so that callers sending it do not get -ENOTTY.
	case SND_PCM_REQ_TSTAMP:
		return 0;
	case SND_PCM_REQ_TTSTAMP:
		return snd_pcm_tstamp(substream, static_cast<int *>(arg));
	case SND_PCM_REQ_HW_REFINE:
		return snd_pcm_hw_refine_user(substream, static_cast<snd_pcm_hw_params_rec *>(arg));
	case SND_PCM_REQ_HW_PARAMS:
		return snd_pcm_hw_params_user(substream, static_cast<snd_pcm_hw_params_rec *>(arg));
	case SND_PCM_REQ_HW_FREE:
		return snd_pcm_hw_free(substream);
	case SND_PCM_REQ_SW_PARAMS:
		return snd_pcm_sw_params_user(substream, static_cast<snd_pcm_sw_params *>(arg));
	case SND_PCM_REQ_STATUS:
		return snd_pcm_status_user(substream, static_cast<snd_pcm_status_rec *>(arg));
	case SND_PCM_REQ_CHANNEL_INFO:
		return snd_pcm_channel_info_user(substream, static_cast<snd_pcm_channel_info *>(arg));
	case SND_PCM_REQ_PREPARE:
		return snd_pcm_prepare(substream, file);
	case SND_PCM_REQ_RESET:
		return snd_pcm_reset(substream);
	// snd_pcm_start is called with the stream lock held; the guard releases it after the return
	// value has been computed.
	case SND_PCM_REQ_START: {
		guard<pcm_stream_lock> g(substream);
		return snd_pcm_start(substream);
	}
	case SND_PCM_REQ_LINK:
		return snd_pcm_link(substream, int(reinterpret_cast<long>(arg)));
	case SND_PCM_REQ_UNLINK:
		return snd_pcm_unlink(substream);
	case SND_PCM_REQ_RESUME:
		return snd_pcm_resume(substream);
	case SND_PCM_REQ_XRUN:
		return snd_pcm_xrun(substream);
	case SND_PCM_REQ_HWSYNC:
		return snd_pcm_hwsync(substream);
	case SND_PCM_REQ_DELAY:
		return snd_pcm_delay_user(substream, static_cast<snd_pcm_sframes_t *>(arg));
	case SND_PCM_REQ_SYNC_PTR:
		return snd_pcm_sync_ptr(substream, static_cast<snd_pcm_sync_ptr_rec *>(arg));
	case SND_PCM_REQ_HW_REFINE_OLD:
		return snd_pcm_hw_refine_old_user(substream, static_cast<snd_pcm_hw_params_old *>(arg));
	case SND_PCM_REQ_HW_PARAMS_OLD:
		return snd_pcm_hw_params_old_user(substream, static_cast<snd_pcm_hw_params_old *>(arg));
	case SND_PCM_REQ_DRAIN:
		return snd_pcm_drain(substream, file);
	case SND_PCM_REQ_DROP:
		return snd_pcm_drop(substream);
	case SND_PCM_REQ_PAUSE:
		return snd_pcm_pause(substream, int(reinterpret_cast<long>(arg)));
	}
	return -ENOTTY;
}

/* The requests of one direction's node, then the common ones. */
int snd_pcm_stream_ioctl1(file *file, snd_pcm_substream *substream, int stream, unsigned cmd, void *arg)
{
	// A kernel caller or a file must use the switch of the substream's own direction.
	if (substream->stream != stream)
		return -EINVAL;
	bool playback = stream == SND_PCM_STREAM_PLAYBACK;
	switch (cmd) {
	case SND_PCM_REQ_WRITEI_FRAMES:
	case SND_PCM_REQ_READI_FRAMES:
		// A transfer request for the other direction leaves this switch and ends as -ENOTTY in the
		// common one, which does not list it.
		if (playback != (cmd == SND_PCM_REQ_WRITEI_FRAMES))
			break;
		return snd_pcm_xferi_user(substream, static_cast<snd_xferi *>(arg), playback);
	case SND_PCM_REQ_WRITEN_FRAMES:
	case SND_PCM_REQ_READN_FRAMES:
		if (playback != (cmd == SND_PCM_REQ_WRITEN_FRAMES))
			break;
		return snd_pcm_xfern_user(substream, static_cast<snd_xfern *>(arg), playback);
	case SND_PCM_REQ_REWIND:
		return snd_pcm_move_user(substream, static_cast<snd_pcm_uframes_t *>(arg), true);
	case SND_PCM_REQ_FORWARD:
		return snd_pcm_move_user(substream, static_cast<snd_pcm_uframes_t *>(arg), false);
	}
	return snd_pcm_common_ioctl1(file, substream, cmd, arg);
}

int snd_pcm_playback_ioctl1(file *file, snd_pcm_substream *substream, unsigned cmd, void *arg)
{
	return snd_pcm_stream_ioctl1(file, substream, SND_PCM_STREAM_PLAYBACK, cmd, arg);
}

int snd_pcm_capture_ioctl1(file *file, snd_pcm_substream *substream, unsigned cmd, void *arg)
{
	return snd_pcm_stream_ioctl1(file, substream, SND_PCM_STREAM_CAPTURE, cmd, arg);
}

long snd_pcm_playback_ioctl(file *file, unsigned cmd, unsigned long arg)
{
	// Bits 8 to 15 of a request number hold its type letter; requests of another type are refused
	// before the substream is looked at.
	if (((cmd >> 8) & 0xff) != 'A')
		return -ENOTTY;
	return snd_pcm_playback_ioctl1(file, pcm_file_of(file)->substream, cmd, reinterpret_cast<void *>(arg));
}

long snd_pcm_capture_ioctl(file *file, unsigned cmd, unsigned long arg)
{
	if (((cmd >> 8) & 0xff) != 'A')
		return -ENOTTY;
	return snd_pcm_capture_ioctl1(file, pcm_file_of(file)->substream, cmd, reinterpret_cast<void *>(arg));
}

} // namespace

int snd_pcm_kernel_ioctl(snd_pcm_substream *substream, unsigned cmd, void *arg)
{
	// The request handlers copy through the user-access functions, so the address limit is raised
	// to let them accept kernel pointers. Every path below must reach the restore, which is why
	// the switch stores its result and does not return.
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	int result;
	switch (substream->stream) {
	case SND_PCM_STREAM_PLAYBACK:
		// There is no file here, so the prepare and drain requests pass a null file on.
		result = snd_pcm_playback_ioctl1(nullptr, substream, cmd, arg);
		break;
	case SND_PCM_STREAM_CAPTURE:
		result = snd_pcm_capture_ioctl1(nullptr, substream, cmd, arg);
		break;
	default:
		result = -EINVAL;
		break;
	}
	set_addr_limit(old_limit);
	return result;
}

// Indexed by stream number, playback first. Each entry sets only its own direction's transfer
// calls, while release, mmap and fasync are shared. The lambdas run at compile time, so the table
// is constant data.
constinit const file_operations snd_pcm_f_ops[2] = {
	[] {
		file_operations fops = {};
		fops.write = snd_pcm_write;
		fops.aio_write = snd_pcm_aio_write;
		fops.open = snd_pcm_playback_open;
		fops.release = snd_pcm_release;
		fops.poll = snd_pcm_playback_poll;
		fops.unlocked_ioctl = snd_pcm_playback_ioctl;
		fops.mmap = snd_pcm_mmap;
		fops.fasync = snd_pcm_fasync;
		return fops;
	}(),
	[] {
		file_operations fops = {};
		fops.read = snd_pcm_read;
		fops.aio_read = snd_pcm_aio_read;
		fops.open = snd_pcm_capture_open;
		fops.release = snd_pcm_release;
		fops.poll = snd_pcm_capture_poll;
		fops.unlocked_ioctl = snd_pcm_capture_ioctl;
		fops.mmap = snd_pcm_mmap;
		fops.fasync = snd_pcm_fasync;
		return fops;
	}(),
};
