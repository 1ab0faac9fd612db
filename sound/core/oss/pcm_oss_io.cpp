/*
 * The OSS PCM emulation: the data path and the requests of an open file.
 * Writes stage anything short of a fragment in the staging buffer and hand
 * whole fragments to the hardware (period_ptr and buffer_used are both
 * offsets into that buffer: what was handed over and what is staged);
 * reads take a fragment at a time. Underruns re-prepare and write again,
 * overruns skip whole periods. Every hardware action is a PCM request made
 * from the kernel.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>
#include <qarno/sound/mixer_oss.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_lib.h>
#include <qarno/sound/pcm_oss.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>

#include "pcm_oss_internal.h"

namespace {

// Valid only for files whose private_data holds a snd_pcm_oss_file; the cast checks nothing.
snd_pcm_oss_file *oss_file_of(file *f) { return static_cast<snd_pcm_oss_file *>(f->private_data); }

// arg is the program's own pointer, so the store goes through the user-memory helper, and a failed
// copy becomes -EFAULT.
int put_int(int value, void *arg) { return user_write_value(value, static_cast<int *>(arg)) ? -EFAULT : 0; }

bool is_playback(const snd_pcm_substream *substream) { return substream->stream == SND_PCM_STREAM_PLAYBACK; }

// Frames between the program and the hardware: still queued for playback, waiting to be read for
// capture. Callers must handle -EPIPE and -ESTRPIPE themselves, since a stopped stream has no
// delay to report.
int kernel_delay(snd_pcm_substream *substream, snd_pcm_sframes_t *delay)
{
	return snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_DELAY, delay);
}

/* ---- Hardware transfers, in frames ---- */

/* fn's transfer from the staging buffer (in_kernel) or from user memory. */
template <typename Fn> snd_pcm_sframes_t with_limit(bool in_kernel, Fn fn)
{
	// A user pointer runs under the ordinary address limit, so the PCM library still checks it.
	// The staging buffer is kernel memory and would fail that check, hence the raised limit, which
	// lasts until fn has returned.
	if (!in_kernel)
		return fn();
	kernel_addr_limit k;
	return fn();
}

snd_pcm_sframes_t snd_pcm_oss_write3(snd_pcm_substream *substream, const char *ptr, snd_pcm_uframes_t frames,
				     bool in_kernel)
{
	snd_pcm_runtime *runtime = substream->runtime;
	// Each round looks at the state afresh: a write that fails with -EPIPE or -ESTRPIPE comes back
	// here, finds the stream stopped, prepares it and offers the same frames again.
	for (;;) {
		int state = runtime->status->state;
		if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED) {
			int err = snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_PREPARE, nullptr);
			if (err < 0)
				return err;
		}
		snd_pcm_sframes_t ret = with_limit(in_kernel, [&] { return snd_pcm_lib_write(substream, ptr, frames); });
		// Everything else goes to the caller as it is, including 0 and a count shorter than
		// frames.
		if (ret != -EPIPE && ret != -ESTRPIPE)
			return ret;
		/* Not started: more cannot go in until it is. */
		if (runtime->status->state == SND_PCM_STATE_PREPARED)
			return -EAGAIN;
	}
}

/* The delay that is left after whole periods beyond the buffer were skipped. */
int snd_pcm_oss_capture_position_fixup(snd_pcm_substream *substream, snd_pcm_sframes_t *delay)
{
	snd_pcm_runtime *runtime = substream->runtime;
	// The delay is measured again after each skip, because the hardware may have captured more in
	// the meantime.
	for (;;) {
		int err = kernel_delay(substream, delay);
		if (err < 0)
			return err;
		if (*delay <= snd_pcm_sframes_t(runtime->buffer_size))
			return 0;
		// The excess is rounded up to whole periods, so the read position keeps its place within a
		// period. With a buffer of 4096, periods of 1024 and a delay of 5000, the excess is 904;
		// 904 + 1023 = 1927, less 1927 % 1024 = 903, skips 1024 frames and leaves 3976.
		snd_pcm_uframes_t frames = (*delay - runtime->buffer_size) + runtime->period_size - 1;
		frames -= frames % runtime->period_size;
		err = snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_FORWARD, &frames);
		if (err < 0)
			return err;
	}
}

// Brings the capture stream back to a readable state, skips what was overrun, then reads. -EPIPE
// and -ESTRPIPE from the read start the whole sequence again; other results end it.
snd_pcm_sframes_t snd_pcm_oss_read3(snd_pcm_substream *substream, char *ptr, snd_pcm_uframes_t frames, bool in_kernel)
{
	snd_pcm_runtime *runtime = substream->runtime;
	for (;;) {
		int state = runtime->status->state;
		if (state == SND_PCM_STATE_XRUN) {
			/* A drain leaves an overrun capture stopped as it is: drop it, to be prepared again. */
			int err = snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_DROP, nullptr);
			if (err < 0)
				return err;
		} else if (state == SND_PCM_STATE_SUSPENDED) {
			int err = snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_DRAIN, nullptr);
			if (err < 0)
				return err;
		}
		// The state is read anew instead of using the copy from above, because the drop or the
		// drain may just have moved the stream to SETUP, which must be prepared before a read.
		if (runtime->status->state == SND_PCM_STATE_SETUP) {
			int err = snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_PREPARE, nullptr);
			if (err < 0)
				return err;
		}
		snd_pcm_sframes_t delay;
		// Called for its skipping; the delay it reports is not used here.
		int err = snd_pcm_oss_capture_position_fixup(substream, &delay);
		if (err < 0)
			return err;
		snd_pcm_sframes_t ret = with_limit(in_kernel, [&] { return snd_pcm_lib_read(substream, ptr, frames); });
		if (ret == -EPIPE) {
			// The top of the loop does nothing about a draining stream, so without this drop the
			// next round would meet the same state again.
			if (runtime->status->state == SND_PCM_STATE_DRAINING) {
				err = snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_DROP, nullptr);
				if (err < 0)
					return err;
			}
			continue;
		}
		if (ret != -ESTRPIPE)
			return ret;
	}
}

/* Bytes through the hardware frame size. */
ssize_t snd_pcm_oss_write2(snd_pcm_substream *substream, const char *buf, size_t bytes, bool in_kernel)
{
	// The conversion to frames rounds down, so the count returned can be smaller than the count
	// asked for: with 4-byte frames, 4098 bytes become 1024 frames and at most 4096 is returned.
	// Zero and errors pass through unconverted.
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_sframes_t frames = snd_pcm_oss_write3(substream, buf, bytes_to_frames(runtime, ssize_t(bytes)), in_kernel);
	return frames <= 0 ? frames : ssize_t(frames_to_bytes(runtime, frames));
}

ssize_t snd_pcm_oss_read2(snd_pcm_substream *substream, char *buf, size_t bytes, bool in_kernel)
{
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_sframes_t frames = snd_pcm_oss_read3(substream, buf, bytes_to_frames(runtime, ssize_t(bytes)), in_kernel);
	return frames <= 0 ? frames : ssize_t(frames_to_bytes(runtime, frames));
}

void take_file_nonblock(snd_pcm_substream *substream, file *file)
{
	// Only the O_NONBLOCK bit is replaced; the other flags of the substream stay. It is copied at
	// each read or write, so a change of the file's flag takes effect with the next transfer.
	substream->f_flags = (substream->f_flags & ~O_NONBLOCK) | (file->f_flags & O_NONBLOCK);
}

bool nonblocking(const snd_pcm_substream *substream) { return substream->f_flags & O_NONBLOCK; }

/* The file's substream of the direction, ready for a transfer: 0, -ENXIO (none, or mapped) or the error. */
int transfer_substream(file *file, int stream, snd_pcm_substream **r_substream)
{
	snd_pcm_substream *substream = oss_file_of(file)->streams[stream];
	if (!substream)
		return -ENXIO;
	take_file_nonblock(substream, file);
	// A mapped stream is filled or emptied through the mapping, so read and write are refused
	// while a mapping exists.
	if (substream->mmap_count)
		return -ENXIO;
	*r_substream = substream;
	// Done before the caller takes params_lock; read and write lock it after this returns.
	return snd_pcm_oss_make_ready(substream);
}

} // namespace

/* ---- Write and read ---- */

ssize_t snd_pcm_oss_write(file *file, const char *buf, size_t bytes, loff_t *)
{
	snd_pcm_substream *substream;
	int err = transfer_substream(file, SND_PCM_STREAM_PLAYBACK, &substream);
	if (err < 0)
		return err;
	snd_pcm_oss_runtime *oss = oss_of(substream->runtime);
	bool partial = oss->setup.flags & SND_PCM_OSS_SETUP_PARTIALFRAG;
	// xfer counts the bytes taken from the program, staged ones included; tmp is the last result
	// and is returned only when xfer is 0.
	ssize_t xfer = 0, tmp = 0;
	// Held over the whole loop, hardware waits included. That is why reset issues its drop before
	// it asks for this lock.
	guard<mutex_held> g(&oss->params_lock);
	while (bytes > 0) {
		// Once something is staged, new bytes must go behind it even if a whole fragment is at
		// hand, or they would be played before older ones.
		if (bytes < oss->period_bytes || oss->buffer_used > 0) {
			size_t n = bytes;
			// Staging stops at the end of the fragment. With period_bytes 4096, 1000 bytes staged
			// and 5000 to write, n is 3096 and the other 1904 are staged in the next round. If the
			// buffer is already full n is 0, and the round just tries again to hand over what is
			// left.
			if (n + oss->buffer_used > oss->period_bytes)
				n = oss->period_bytes - oss->buffer_used;
			if (user_read_block(oss->buffer + oss->buffer_used, buf, n)) {
				tmp = -EFAULT;
				break;
			}
			oss->buffer_used += n;
			buf += n;
			bytes -= n;
			// Counted as written as soon as they are staged: if the hardware refuses them below,
			// they stay in the buffer and a later write or sync sends them, so the program must
			// not send them again.
			xfer += ssize_t(n);
			if (partial || oss->buffer_used == oss->period_bytes) {
				// Begins at period_ptr, since an earlier short transfer may already have taken the
				// front of the staged bytes.
				tmp = snd_pcm_oss_write2(substream, oss->buffer + oss->period_ptr,
							 oss->buffer_used - oss->period_ptr, true);
				if (tmp <= 0)
					break;
				oss->bytes += size_t(tmp);
				oss->period_ptr += size_t(tmp);
				if (oss->period_ptr == oss->buffer_used) {
					/*
					 * All that was staged went out, a whole fragment or (partial-frag)
					 * less: the buffer starts over, its pointer with it, or the next
					 * write's bytes would be handed over from past their start.
					 */
					oss->period_ptr = 0;
					oss->buffer_used = 0;
				} else if (nonblocking(substream)) {
					tmp = -EAGAIN;
					break;
				}
			}
		} else {
			// With nothing staged and at least a fragment left, the data goes straight from user
			// memory, one fragment a round, without the copy.
			tmp = snd_pcm_oss_write2(substream, buf, oss->period_bytes, false);
			if (tmp <= 0)
				break;
			oss->bytes += size_t(tmp);
			buf += tmp;
			bytes -= size_t(tmp);
			xfer += tmp;
			// A short transfer means the hardware buffer is full for now, so a nonblocking write
			// returns with what it has.
			if (nonblocking(substream) && size_t(tmp) != oss->period_bytes)
				break;
		}
	}
	// Progress wins over an error: if 4096 bytes went out before a fault, the call returns 4096
	// and the error is dropped.
	return xfer > 0 ? xfer : tmp;
}

ssize_t snd_pcm_oss_read(file *file, char *buf, size_t bytes, loff_t *)
{
	snd_pcm_substream *substream;
	int err = transfer_substream(file, SND_PCM_STREAM_CAPTURE, &substream);
	if (err < 0)
		return err;
	snd_pcm_oss_runtime *oss = oss_of(substream->runtime);
	ssize_t xfer = 0, tmp = 0;
	guard<mutex_held> g(&oss->params_lock);
	while (bytes > 0) {
		if (bytes < oss->period_bytes || oss->buffer_used > 0) {
			// For reads, period_ptr is the end of the captured data in the staging buffer and
			// buffer_used is what the program has not taken yet, which differs from their use in a
			// write. The buffer is refilled only when it is empty.
			if (oss->buffer_used == 0) {
				tmp = snd_pcm_oss_read2(substream, oss->buffer, oss->period_bytes, true);
				if (tmp <= 0)
					break;
				oss->bytes += size_t(tmp);
				oss->period_ptr = size_t(tmp);
				oss->buffer_used = size_t(tmp);
			}
			size_t n = bytes < oss->buffer_used ? bytes : oss->buffer_used;
			// The unread part starts at period_ptr - buffer_used. After a 4096-byte fragment of
			// which 1000 bytes were taken, buffer_used is 3096 and the next copy starts at offset
			// 1000.
			if (user_write_block(buf, oss->buffer + (oss->period_ptr - oss->buffer_used), n)) {
				tmp = -EFAULT;
				break;
			}
			buf += n;
			bytes -= n;
			xfer += ssize_t(n);
			oss->buffer_used -= n;
		} else {
			// Whole fragments go directly to the program, which keeps the order because this
			// branch is reached only with an empty staging buffer.
			tmp = snd_pcm_oss_read2(substream, buf, oss->period_bytes, false);
			if (tmp <= 0)
				break;
			oss->bytes += size_t(tmp);
			buf += tmp;
			bytes -= size_t(tmp);
			xfer += tmp;
		}
	}
	return xfer > 0 ? xfer : tmp;
}

/* ---- Triggers, reset, sync ---- */

namespace {

/* Starts the substream's transfers (on) or stops them; the command's error, else 0. */
int trigger_one(snd_pcm_substream *substream, bool on)
{
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_oss_runtime *oss = oss_of(runtime);
	unsigned cmd;
	if (on) {
		// A direction that already has the wanted trigger is left alone, so setting one direction
		// does not restart the other.
		if (oss->trigger)
			return 0;
		if (is_playback(substream) && substream->mmap_count) {
			/* The whole mapped buffer counts as filled. */
			guard<pcm_stream_lock> g(substream);
			// A mapped program does not report how far it has written, so the application pointer
			// is put one full buffer ahead of the last period interrupt. The stream lock keeps
			// that position from moving in between, and the modulo keeps the pointer below
			// boundary.
			runtime->control->appl_ptr = (runtime->hw_ptr_interrupt + runtime->buffer_size) % runtime->boundary;
		}
		oss->trigger = 1;
		// From now on a single written frame is enough to start the stream.
		runtime->start_threshold = 1;
		cmd = SND_PCM_REQ_START;
	} else {
		if (!oss->trigger)
			return 0;
		oss->trigger = 0;
		// A threshold as large as boundary is out of reach, so writes no longer start the stream
		// by themselves.
		runtime->start_threshold = runtime->boundary;
		cmd = SND_PCM_REQ_DROP;
		// The drop takes the stream out of its prepared state; the flag asks for a new prepare
		// before the next use.
		oss->prepare = 1;
	}
	int err = snd_pcm_kernel_ioctl(substream, cmd, nullptr);
	return err < 0 ? err : 0;
}

int snd_pcm_oss_set_trigger(snd_pcm_oss_file *pcm_oss_file, int trigger)
{
	// Both directions are made ready before either is switched, so a failure here leaves both
	// triggers as they were.
	for (snd_pcm_substream *s : pcm_oss_file->streams) {
		if (!s)
			continue;
		int err = snd_pcm_oss_make_ready(s);
		if (err < 0)
			return err;
	}
	snd_pcm_substream *psubstream = pcm_oss_file->streams[SND_PCM_STREAM_PLAYBACK];
	snd_pcm_substream *csubstream = pcm_oss_file->streams[SND_PCM_STREAM_CAPTURE];
	if (psubstream) {
		// A missing bit means stop: a value with only the input bit stops playback and starts
		// capture.
		int err = trigger_one(psubstream, trigger & OSS_PCM_ENABLE_OUTPUT);
		if (err < 0)
			return err;
	}
	return csubstream ? trigger_one(csubstream, trigger & OSS_PCM_ENABLE_INPUT) : 0;
}

int snd_pcm_oss_get_trigger(snd_pcm_oss_file *pcm_oss_file)
{
	// Reports the triggers as last requested, not whether the hardware is running at the moment.
	int result = 0;
	snd_pcm_substream *p = pcm_oss_file->streams[SND_PCM_STREAM_PLAYBACK];
	snd_pcm_substream *c = pcm_oss_file->streams[SND_PCM_STREAM_CAPTURE];
	if (p && oss_of(p->runtime)->trigger)
		result |= OSS_PCM_ENABLE_OUTPUT;
	if (c && oss_of(c->runtime)->trigger)
		result |= OSS_PCM_ENABLE_INPUT;
	return result;
}

int snd_pcm_oss_reset(snd_pcm_oss_file *pcm_oss_file)
{
	for (snd_pcm_substream *substream : pcm_oss_file->streams) {
		if (!substream)
			continue;
		snd_pcm_oss_runtime *oss = oss_of(substream->runtime);
		/* The drop first: it ends a transfer that waits with params_lock held. */
		snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_DROP, nullptr);
		guard<mutex_held> g(&oss->params_lock);
		oss->buffer_used = 0;
		// Makes the count of elapsed periods for a mapped stream start over.
		oss->prev_hw_ptr_period = 0;
		oss->period_ptr = 0;
		oss->prepare = 1;
	}
	return 0;
}

/* Writes size bytes at buf from kernel memory, waiting out a full buffer while running; params_lock held. */
int snd_pcm_oss_sync1(snd_pcm_substream *substream, const char *buf, size_t size)
{
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_oss_runtime *oss = oss_of(runtime);
	int result = 0;
	DEFINE_WAIT(wait);
	for (;;) {
		// The task queues itself before it tries the write. A wake-up that comes between a full
		// buffer and the sleep then ends the sleep at once instead of being lost.
		prepare_to_wait(&runtime->sleep, &wait, TASK_INTERRUPTIBLE);
		ssize_t ret = snd_pcm_oss_write2(substream, buf, size, true);
		if (ret > 0) {
			oss->buffer_used = 0;
			oss->period_ptr = 0;
			break;
		}
		// 0 and -EAGAIN both mean that there was no room; other values are real errors and end the
		// wait.
		if (ret != 0 && ret != -EAGAIN) {
			result = int(ret);
			break;
		}
		// A stream that is not running frees no room, so sleeping would only run into the timeout.
		// The result stays 0.
		if (runtime->status->state != SND_PCM_STATE_RUNNING)
			break;
		// Released for the sleep so that others can take the lock meanwhile, and taken again
		// before any check below, because the caller expects to hold it on each way out.
		mutex_unlock(&oss->params_lock);
		long left = schedule_timeout(long(msecs_to_jiffies(10000)));
		mutex_lock(&oss->params_lock);
		if (signal_pending(current)) {
			result = -ERESTARTSYS;
			break;
		}
		// Ten seconds without a wake-up while the stream was running are taken as hardware that
		// has stopped moving.
		if (left == 0) {
			pr_err("OSS sync error - DMA timeout\n");
			result = -EIO;
			break;
		}
	}
	// Reached by each break, so the task is off the wait queue and runnable again whatever the
	// result.
	finish_wait(&runtime->sleep, &wait);
	return result;
}

/* The rest of the last hardware period as silence; params_lock held. */
int pad_hardware_period(snd_pcm_substream *substream)
{
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_oss_runtime *oss = oss_of(runtime);
	// How far the application pointer reaches into its current period. With periods of 1024 frames
	// and a pointer at 5000 that is 904, so 120 frames of silence follow; on a period boundary
	// there is nothing to add.
	snd_pcm_uframes_t size = runtime->control->appl_ptr % runtime->period_size;
	if (!size)
		return 0;
	size = runtime->period_size - size;
	if (runtime->access == SND_PCM_ACCESS_RW_INTERLEAVED) {
		size_t bytes = frames_to_bytes(runtime, size);
		while (bytes > 0) {
			// The staging buffer holds the silence, so a chunk can be no larger than one fragment.
			size_t n = bytes < oss->period_bytes ? bytes : oss->period_bytes;
			snd_pcm_format_set_silence(runtime->format, oss->buffer, unsigned(bytes_to_samples(runtime, n)));
			snd_pcm_sframes_t ret = snd_pcm_oss_write3(substream, oss->buffer, bytes_to_frames(runtime, ssize_t(n)), true);
			// No progress ends the padding without an error; looping on 0 would not end.
			if (ret <= 0)
				return ret < 0 ? int(ret) : 0;
			// Capped at bytes, as an unsigned count would otherwise wrap around instead of
			// reaching 0.
			bytes -= frames_to_bytes(runtime, ret) < bytes ? frames_to_bytes(runtime, ret) : bytes;
		}
	} else if (runtime->access == SND_PCM_ACCESS_RW_NONINTERLEAVED) {
		// One pointer per channel, all null, as there is no data to copy for silence. The array
		// has the same limit of 128 that snd_pcm_oss_set_channels accepts, and the check below
		// keeps the library from reading past it.
		void *buffers[128] = {};
		if (runtime->channels > 128)
			return -EINVAL;
		kernel_addr_limit k;
		snd_pcm_lib_writev(substream, buffers, size);
	}
	return 0;
}

} // namespace

int snd_pcm_oss_sync(snd_pcm_oss_file *pcm_oss_file)
{
	snd_pcm_substream *substream = pcm_oss_file->streams[SND_PCM_STREAM_PLAYBACK];
	if (substream) {
		snd_pcm_runtime *runtime = substream->runtime;
		snd_pcm_oss_runtime *oss = oss_of(runtime);
		// A mapped stream has nothing staged, so it goes straight to the drain.
		if (!substream->mmap_count) {
			int err = snd_pcm_oss_make_ready(substream);
			if (err < 0)
				return err;
			// The staged bytes are in the program's OSS format, and the silence helper wants the
			// PCM format and a count of samples.
			int format = snd_pcm_oss_format_from(oss->format);
			int width = snd_pcm_format_physical_width(format);
			// The width divides below, so a format without a physical width must be turned away
			// here.
			if (width <= 0)
				return -EINVAL;
			guard<mutex_held> g(&oss->params_lock);
			if (oss->buffer_used) {
				// The fragment is completed with silence so that it can be handed over whole. With
				// 4096-byte fragments, 1000 bytes staged and 16-bit samples, fill is 3096 and
				// (24768 + 7) / 16 gives 1548 samples.
				size_t fill = oss->period_bytes - oss->buffer_used;
				snd_pcm_format_set_silence(format, oss->buffer + oss->buffer_used,
							   unsigned((8 * fill + 7) / unsigned(width)));
				// Sends the staged sound and its silence together, from period_ptr on, since
				// partial-fragment mode may already have sent the front.
				err = snd_pcm_oss_sync1(substream, oss->buffer + oss->period_ptr,
							oss->period_bytes - oss->period_ptr);
			} else if (oss->period_ptr) {
				size_t fill = oss->period_bytes - oss->period_ptr;
				snd_pcm_format_set_silence(format, oss->buffer, unsigned((8 * fill + 7) / unsigned(width)));
				err = snd_pcm_oss_sync1(substream, oss->buffer, fill);
			}
			if (err < 0)
				return err;
			err = pad_hardware_period(substream);
			if (err < 0)
				return err;
		}
		// A sync has to wait for the sound to end even on a nonblocking file, so the flag is taken
		// away for the drain. It is restored before the error is looked at, so a failed drain does
		// not leave the stream blocking.
		unsigned saved = substream->f_flags;
		substream->f_flags &= ~O_NONBLOCK;
		int err = snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_DRAIN, nullptr);
		substream->f_flags = saved;
		if (err < 0)
			return err;
		oss->prepare = 1;
	}
	substream = pcm_oss_file->streams[SND_PCM_STREAM_CAPTURE];
	if (substream) {
		int err = snd_pcm_oss_make_ready(substream);
		if (err < 0)
			return err;
		/* The drop first: it ends a read that waits with params_lock held. */
		err = snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_DROP, nullptr);
		if (err < 0)
			return err;
		snd_pcm_oss_runtime *oss = oss_of(substream->runtime);
		guard<mutex_held> g(&oss->params_lock);
		// Captured data that was not read yet is discarded.
		oss->buffer_used = 0;
		oss->prepare = 1;
	}
	return 0;
}

/* ---- Poll and mapping ---- */

namespace {

bool snd_pcm_oss_ready(snd_pcm_substream *substream)
{
	snd_pcm_runtime *runtime = substream->runtime;
	// For a mapped stream, ready means that a period interrupt came since the last pointer report,
	// which stores the position in prev_hw_ptr_period.
	if (substream->mmap_count)
		return oss_of(runtime)->prev_hw_ptr_period != runtime->hw_ptr_interrupt;
	snd_pcm_uframes_t avail = is_playback(substream) ? snd_pcm_playback_avail(runtime) : snd_pcm_capture_avail(runtime);
	// Otherwise a whole fragment must fit or be there, so a woken program can move one without
	// waiting.
	return avail >= oss_of(runtime)->period_frames;
}

} // namespace

unsigned snd_pcm_oss_poll(file *file, poll_table *wait)
{
	snd_pcm_oss_file *pcm_oss_file = oss_file_of(file);
	snd_pcm_substream *psubstream = pcm_oss_file->streams[SND_PCM_STREAM_PLAYBACK];
	snd_pcm_substream *csubstream = pcm_oss_file->streams[SND_PCM_STREAM_CAPTURE];
	unsigned mask = 0;
	if (psubstream) {
		snd_pcm_runtime *runtime = psubstream->runtime;
		// Registered before the state is read, so a change right after the check still wakes the
		// poller.
		poll_wait(file, &runtime->sleep, wait);
		guard<pcm_stream_lock> g(psubstream);
		int state = runtime->status->state;
		// A stopped stream counts as writable, because the next write gets it going; a draining
		// one does not, as it is playing out its end.
		if (state != SND_PCM_STATE_DRAINING && (state != SND_PCM_STATE_RUNNING || snd_pcm_oss_ready(psubstream)))
			mask |= POLLOUT | POLLWRNORM;
	}
	if (csubstream) {
		snd_pcm_runtime *runtime = csubstream->runtime;
		poll_wait(file, &runtime->sleep, wait);
		int state;
		{
			guard<pcm_stream_lock> g(csubstream);
			state = runtime->status->state;
			if (state != SND_PCM_STATE_RUNNING || snd_pcm_oss_ready(csubstream))
				mask |= POLLIN | POLLRDNORM;
		}
		snd_pcm_oss_runtime *oss = oss_of(runtime);
		// Outside the stream lock, because starting the capture issues a PCM request of its own.
		if (state != SND_PCM_STATE_RUNNING && oss->trigger) {
			/* A poll starts the capture. */
			snd_pcm_oss_file only_capture = { { nullptr, csubstream } };
			// Cleared first because trigger_one does nothing for a trigger that is already set.
			// The temporary file has no playback substream, so the missing output bit cannot stop
			// a playback that runs beside the capture.
			oss->trigger = 0;
			snd_pcm_oss_set_trigger(&only_capture, OSS_PCM_ENABLE_INPUT);
		}
	}
	return mask;
}

int snd_pcm_oss_mmap(file *file, vm_area_struct *area)
{
	snd_pcm_oss_file *pcm_oss_file = oss_file_of(file);
	snd_pcm_substream *substream = nullptr;
	switch (area->vm_flags & (VM_READ | VM_WRITE)) {
	// A mapping for both reading and writing prefers playback and uses capture only if the file
	// has no playback substream.
	case VM_READ | VM_WRITE:
		substream = pcm_oss_file->streams[SND_PCM_STREAM_PLAYBACK];
		if (substream)
			break;
		[[fallthrough]];
	case VM_READ:
		substream = pcm_oss_file->streams[SND_PCM_STREAM_CAPTURE];
		break;
	case VM_WRITE:
		substream = pcm_oss_file->streams[SND_PCM_STREAM_PLAYBACK];
		break;
	default:
		return -EINVAL;
	}
	area->vm_flags |= VM_READ;
	if (!substream)
		return -ENXIO;
	snd_pcm_runtime *runtime = substream->runtime;
	if (!(runtime->info & SND_PCM_INFO_MMAP_VALID) || !(runtime->info & SND_PCM_INFO_INTERLEAVED))
		return -EIO;
	runtime->access = SND_PCM_ACCESS_MMAP_INTERLEAVED;
	snd_pcm_oss_runtime *oss = oss_of(runtime);
	// Pending settings are applied before the mapping is made, so that it covers the buffer in its
	// final size.
	if (oss->params) {
		int err = snd_pcm_oss_change_params(substream);
		if (err < 0)
			return err;
	}
	// Only a mapping from the start of the buffer is accepted.
	if (area->vm_pgoff != 0)
		return -EINVAL;
	int err = snd_pcm_mmap_data(substream, file, area);
	if (err < 0)
		return err;
	oss->mmap_bytes = area->vm_end - area->vm_start;
	// The program fills the buffer without moving the application pointer, so automatic silence
	// would overwrite its sound. A stop threshold of boundary keeps the stream from being stopped
	// as an underrun.
	runtime->silence_threshold = 0;
	runtime->silence_size = 0;
	runtime->stop_threshold = runtime->boundary;
	return 0;
}

/* ---- Reports ---- */

namespace {

int snd_pcm_oss_get_space(snd_pcm_oss_file *pcm_oss_file, int stream, oss_buffer_space *uinfo)
{
	if (!uinfo)
		return -EFAULT;
	snd_pcm_substream *substream = pcm_oss_file->streams[stream];
	if (!substream)
		return -EINVAL;
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_oss_runtime *oss = oss_of(runtime);
	// The fragment sizes reported below depend on the settings, so pending ones come first.
	if (oss->params) {
		int err = snd_pcm_oss_change_params(substream);
		if (err < 0)
			return err;
	}
	oss_buffer_space info = {};
	info.fragsize = int(oss->period_bytes);
	info.fragstotal = int(runtime->periods);
	// Before the prepare there is no position to ask for: playback reports its whole buffer as
	// free, such as 4 fragments of 4096 as 16384 bytes, and capture reports nothing to read.
	if (oss->prepare) {
		if (stream == SND_PCM_STREAM_PLAYBACK) {
			info.bytes = int(oss->period_bytes * oss->periods);
			info.fragments = int(oss->periods);
		}
	} else {
		snd_pcm_sframes_t avail;
		long fixup = 0;
		int err;
		if (stream == SND_PCM_STREAM_PLAYBACK) {
			err = kernel_delay(substream, &avail);
			// After an underrun nothing is queued, so the whole buffer is free.
			if (err == -EPIPE || err == -ESTRPIPE || (err == 0 && avail < 0)) {
				avail = snd_pcm_sframes_t(runtime->buffer_size);
				err = 0;
			} else {
				avail = snd_pcm_sframes_t(runtime->buffer_size) - avail;
				// Staged bytes will need room in the hardware buffer too. With 4096 frames of 4
				// bytes, a delay of 1096 and 1000 bytes staged, 3000 * 4 - 1000 = 11000 bytes are
				// free, or 2 whole fragments of 4096.
				fixup = -long(oss->buffer_used);
			}
		} else {
			err = snd_pcm_oss_capture_position_fixup(substream, &avail);
			// Bytes already staged have left the hardware buffer but are still there for the
			// program to read, so they are added.
			fixup = long(oss->buffer_used);
		}
		if (err < 0)
			return err;
		info.bytes = int(snd_pcm_oss_bytes(substream, avail) + fixup);
		info.fragments = oss->period_bytes ? info.bytes / int(oss->period_bytes) : 0;
	}
	return user_write_block(uinfo, &info, sizeof(info)) ? -EFAULT : 0;
}

int snd_pcm_oss_get_ptr(snd_pcm_oss_file *pcm_oss_file, int stream, oss_pointer *uinfo)
{
	if (!uinfo)
		return -EFAULT;
	snd_pcm_substream *substream = pcm_oss_file->streams[stream];
	if (!substream)
		return -EINVAL;
	int err = snd_pcm_oss_make_ready(substream);
	if (err < 0)
		return err;
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_oss_runtime *oss = oss_of(runtime);
	oss_pointer info = {};
	if (!oss->params && !oss->prepare) {
		snd_pcm_sframes_t delay;
		long fixup = 0;
		if (stream == SND_PCM_STREAM_PLAYBACK) {
			err = kernel_delay(substream, &delay);
			if (err == -EPIPE || err == -ESTRPIPE || (err == 0 && delay < 0)) {
				err = 0;
				// An underrun has played everything, so it is reported as an empty queue and not
				// as an error.
				delay = 0;
			} else {
				fixup = long(oss->buffer_used);
			}
		} else {
			err = snd_pcm_oss_capture_position_fixup(substream, &delay);
			fixup = -long(oss->buffer_used);
		}
		if (err < 0)
			return err;
		// The position inside the hardware buffer, as the program's bytes: hw_ptr 5000 in a buffer
		// of 4096 is frame 904, or byte 3616 with 4-byte frames.
		info.ptr = int(snd_pcm_oss_bytes(substream, long(runtime->status->hw_ptr % runtime->buffer_size)));
		if (substream->mmap_count) {
			guard<pcm_stream_lock> g(substream);
			snd_pcm_sframes_t n = snd_pcm_sframes_t(runtime->hw_ptr_interrupt) -
					      snd_pcm_sframes_t(oss->prev_hw_ptr_period);
			// The hardware position wraps at boundary, so a negative difference means it wrapped
			// since the last call.
			if (n < 0)
				n += runtime->boundary;
			info.blocks = int(n / snd_pcm_sframes_t(runtime->period_size));
			// The blocks are counted from one call to the next. Storing the position also makes
			// poll wait for a new period.
			oss->prev_hw_ptr_period = runtime->hw_ptr_interrupt;
			// Moves the application pointer a full buffer ahead again, as the trigger did at the
			// start, so the mapped playback keeps counting as filled.
			if (stream == SND_PCM_STREAM_PLAYBACK)
				runtime->control->appl_ptr = (runtime->hw_ptr_interrupt + runtime->buffer_size) % runtime->boundary;
			// The mask keeps the running total non-negative in an int; it starts again from 0
			// after 0x7fffffff.
			info.bytes = int(snd_pcm_oss_bytes(substream, long(runtime->status->hw_ptr)) & 0x7fffffff);
		} else {
			long d = snd_pcm_oss_bytes(substream, delay);
			long pb = long(oss->period_bytes);
			if (stream == SND_PCM_STREAM_PLAYBACK) {
				// With this flag blocks counts the fragments that are free instead of those still
				// queued. For a buffer of 16384, d of 10000, 2288 staged and fragments of 4096,
				// that is 1 instead of 3.
				if (oss->setup.flags & SND_PCM_OSS_SETUP_BUGGYPTR)
					info.blocks = int((long(oss->buffer_bytes) - d - fixup) / pb);
				else
					info.blocks = int((d + fixup) / pb);
				// Played bytes are those handed over less those still queued. Staged bytes need no
				// correction, as oss->bytes grows only when the hardware takes them.
				info.bytes = int((long(oss->bytes) - d) & 0x7fffffff);
			} else {
				d += fixup;
				info.blocks = int(d / pb);
				info.bytes = int((long(oss->bytes) + d) & 0x7fffffff);
			}
		}
	}
	return user_write_block(uinfo, &info, sizeof(info)) ? -EFAULT : 0;
}

int snd_pcm_oss_get_odelay(snd_pcm_oss_file *pcm_oss_file, int *result)
{
	*result = 0;
	snd_pcm_substream *substream = pcm_oss_file->streams[SND_PCM_STREAM_PLAYBACK];
	if (!substream)
		return -EINVAL;
	int err = snd_pcm_oss_make_ready(substream);
	if (err < 0)
		return err;
	snd_pcm_oss_runtime *oss = oss_of(substream->runtime);
	// Nothing can be queued before the settings and the prepare are done, so the 0 stored above
	// stands.
	if (oss->params || oss->prepare)
		return 0;
	snd_pcm_sframes_t delay;
	err = kernel_delay(substream, &delay);
	// An underrun means that nothing is left to play.
	if (err == -EPIPE) {
		delay = 0;
	} else if (err < 0) {
		return err;
	}
	*result = int(snd_pcm_oss_bytes(substream, delay));
	return 0;
}

int snd_pcm_oss_get_formats(snd_pcm_oss_file *pcm_oss_file)
{
	snd_pcm_substream *substream;
	int err = snd_pcm_oss_get_active_substream(pcm_oss_file, &substream);
	if (err < 0)
		return err;
	/* Without converters the formats a program may use are the hardware's own. */
	auto *params = static_cast<snd_pcm_hw_params_rec *>(kmalloc(sizeof(snd_pcm_hw_params_rec), GFP_KERNEL));
	if (!params)
		return -ENOMEM;
	// Starts from every possible configuration and lets the refinement strike out what the
	// hardware cannot do; the format mask that remains is the answer.
	_snd_pcm_hw_params_any(params);
	err = snd_pcm_hw_refine(substream, params);
	int formats = 0;
	const snd_mask *m = hw_param_mask_c(params, SND_PCM_HW_PARAM_FORMAT);
	// A failed refinement skips the loop, so that case shares the kfree below.
	for (int fmt = 0; err >= 0 && fmt < 32; fmt++) {
		if (!snd_mask_test(m, unsigned(fmt)))
			continue;
		// Formats with no OSS counterpart come back negative and are left out of the mask.
		int f = snd_pcm_oss_format_to(fmt);
		if (f >= 0)
			formats |= f;
	}
	kfree(params);
	return err < 0 ? err : formats;
}

/* ---- Settings ---- */

template <typename Set> void each_capture_then_playback(snd_pcm_oss_file *pcm_oss_file, Set set)
{
	for (int idx = 1; idx >= 0; --idx) {
		snd_pcm_substream *substream = pcm_oss_file->streams[idx];
		if (substream)
			set(oss_of(substream->runtime));
	}
}

int active_oss(snd_pcm_oss_file *pcm_oss_file, snd_pcm_oss_runtime **oss)
{
	snd_pcm_substream *substream;
	int err = snd_pcm_oss_get_active_substream(pcm_oss_file, &substream);
	if (err < 0)
		return err;
	*oss = oss_of(substream->runtime);
	return 0;
}

/* The value stored in each substream whose field differs (capture first), flagged to be applied. */
template <typename T> void store_each(snd_pcm_oss_file *pcm_oss_file, T snd_pcm_oss_runtime::*field, T value)
{
	each_capture_then_playback(pcm_oss_file, [&](snd_pcm_oss_runtime *oss) {
		// An unchanged value does not raise the params flag, so repeating a setting does not make
		// the stream be configured again.
		if (oss->*field != value) {
			oss->*field = value;
			oss->params = 1;
		}
	});
}

/* The field of the active substream once the settings are applied, or the error. */
template <typename T> int active_field(snd_pcm_oss_file *pcm_oss_file, T snd_pcm_oss_runtime::*field)
{
	snd_pcm_oss_runtime *oss;
	// Finding the active substream applies the pending settings, so the value read afterwards is
	// the one in force, which may differ from the one asked for.
	int err = active_oss(pcm_oss_file, &oss);
	return err < 0 ? err : int(oss->*field);
}

int snd_pcm_oss_set_rate(snd_pcm_oss_file *pcm_oss_file, int rate)
{
	// Out-of-range rates are pulled to the nearest limit instead of refused: 500 becomes 1000 and
	// 400000 becomes 192000.
	if (rate < 1000)
		rate = 1000;
	else if (rate > 192000)
		rate = 192000;
	store_each(pcm_oss_file, &snd_pcm_oss_runtime::rate, rate);
	return active_field(pcm_oss_file, &snd_pcm_oss_runtime::rate);
}

int snd_pcm_oss_set_channels(snd_pcm_oss_file *pcm_oss_file, unsigned channels)
{
	// The count is unsigned, so a negative int from the program arrives as a huge number and is
	// refused here, while 0 is taken as mono.
	if (channels > 128)
		return -EINVAL;
	if (channels < 1)
		channels = 1;
	store_each(pcm_oss_file, &snd_pcm_oss_runtime::channels, channels);
	return active_field(pcm_oss_file, &snd_pcm_oss_runtime::channels);
}

int snd_pcm_oss_set_format(snd_pcm_oss_file *pcm_oss_file, int format)
{
	// A format of 0 changes nothing and just asks for the current one.
	if (format != 0) {
		int formats = snd_pcm_oss_get_formats(pcm_oss_file);
		if (formats < 0)
			return formats;
		// A format the hardware lacks falls back to 8-bit unsigned; the program learns this from
		// the value returned.
		if (!(formats & format))
			format = AFMT_U8;
		store_each(pcm_oss_file, &snd_pcm_oss_runtime::format, format);
	}
	return active_field(pcm_oss_file, &snd_pcm_oss_runtime::format);
}

int snd_pcm_oss_set_subdivide(snd_pcm_oss_file *pcm_oss_file, int subdivide)
{
	int result = -EINVAL;
	for (int idx = 1; idx >= 0; --idx) {
		snd_pcm_substream *substream = pcm_oss_file->streams[idx];
		if (!substream)
			continue;
		snd_pcm_oss_runtime *oss = oss_of(substream->runtime);
		// 0 is a query, and a subdivision that was not set is reported as 1. With both directions
		// open the playback value is returned, as it is visited last.
		if (subdivide == 0) {
			result = oss->subdivision ? int(oss->subdivision) : 1;
			continue;
		}
		// Subdivision and fragment size exclude each other, and each can be set once: a nonzero
		// value in either field refuses the request.
		if (oss->subdivision || oss->fragshift)
			return -EINVAL;
		if (subdivide != 1 && subdivide != 2 && subdivide != 4 && subdivide != 8 && subdivide != 16)
			return -EINVAL;
		oss->subdivision = unsigned(subdivide);
		oss->params = 1;
		result = subdivide;
	}
	return result;
}

int snd_pcm_oss_set_fragment(snd_pcm_oss_file *pcm_oss_file, unsigned val)
{
	int result = -EINVAL;
	for (int idx = 1; idx >= 0; --idx) {
		snd_pcm_substream *substream = pcm_oss_file->streams[idx];
		if (!substream)
			continue;
		snd_pcm_oss_runtime *oss = oss_of(substream->runtime);
		if (oss->subdivision || oss->fragshift)
			return -EINVAL;
		// The low half is the fragment size as a power of two, the high half the largest number of
		// fragments: 0x0004000c gives a shift of 12, that is 4096 bytes, and at most 4 fragments.
		oss->fragshift = val & 0xffff;
		oss->maxfrags = (val >> 16) & 0xffff;
		// The minimum also keeps fragshift nonzero, which is what marks the fragment as set for
		// later requests.
		if (oss->fragshift < 4)
			oss->fragshift = 4;
		if (oss->maxfrags < 2)
			oss->maxfrags = 2;
		oss->params = 1;
		result = 0;
	}
	return result;
}

int snd_pcm_oss_get_caps(snd_pcm_oss_file *pcm_oss_file)
{
	int result = OSS_DSP_CAP_DUPLEX | OSS_DSP_CAP_REALTIME | OSS_DSP_CAP_TRIGGER | OSS_DSP_CAP_MMAP;
	snd_pcm_substream *p = pcm_oss_file->streams[SND_PCM_STREAM_PLAYBACK];
	snd_pcm_substream *c = pcm_oss_file->streams[SND_PCM_STREAM_CAPTURE];
	if (p && p->pstr->substream_count > 1)
		result |= OSS_DSP_CAP_MULTI;
	// Full duplex is claimed only if this open file has both directions.
	if (!p || !c)
		result &= ~OSS_DSP_CAP_DUPLEX;
	return result | 1;
}

/* An int request: the value read (when the request carries one), the answer written back. */
template <typename Fn> long int_request(void *arg, bool reads, Fn fn)
{
	int value = 0;
	if (reads && user_read_value(value, static_cast<int *>(arg)))
		return -EFAULT;
	// A negative result is an error code: it is returned and not stored in the program's variable.
	int result = fn(value);
	if (result < 0)
		return result;
	return put_int(result, arg);
}

} // namespace

long snd_pcm_oss_ioctl(file *file, unsigned cmd, unsigned long arg)
{
	snd_pcm_oss_file *pcm_oss_file = oss_file_of(file);
	void *p = reinterpret_cast<void *>(arg);
	if (cmd == OSS_GET_VERSION)
		return put_int(int(OSS_VERSION), p);
	if (cmd == OSS_GET_EMULATION_VERSION)
		return put_int(1, p);
	// Bits 8 to 15 of an ioctl number hold its type letter; 'M' marks mixer requests, which go to
	// the mixer of the card this stream belongs to.
	if (((cmd >> 8) & 0xff) == 'M') {
		snd_pcm_substream *substream = pcm_oss_file->streams[0] ? pcm_oss_file->streams[0] : pcm_oss_file->streams[1];
		if (!substream)
			return -ENXIO;
		return snd_mixer_oss_ioctl_card(substream->pcm->card, cmd, arg);
	}
	switch (cmd) {
	case OSS_DSP_RESET:
		return snd_pcm_oss_reset(pcm_oss_file);
	case OSS_DSP_SYNC:
		return snd_pcm_oss_sync(pcm_oss_file);
	case OSS_DSP_SET_RATE:
		return int_request(p, true, [&](int v) { return snd_pcm_oss_set_rate(pcm_oss_file, v); });
	case OSS_DSP_GET_RATE:
		return int_request(p, false, [&](int) { return active_field(pcm_oss_file, &snd_pcm_oss_runtime::rate); });
	case OSS_DSP_SET_STEREO:
		return int_request(p, true, [&](int v) {
			int res = snd_pcm_oss_set_channels(pcm_oss_file, v > 0 ? 2 : 1);
			// The answer is a stereo flag, not a count: 2 channels give 1 and 1 channel gives 0.
			return res < 0 ? res : res - 1;
		});
	case OSS_DSP_GET_BLOCK_SIZE:
		return int_request(p, false, [&](int) { return active_field(pcm_oss_file, &snd_pcm_oss_runtime::period_bytes); });
	case OSS_DSP_SET_FORMAT:
		return int_request(p, true, [&](int v) { return snd_pcm_oss_set_format(pcm_oss_file, v); });
	case OSS_DSP_GET_FORMAT:
		return int_request(p, false, [&](int) { return active_field(pcm_oss_file, &snd_pcm_oss_runtime::format); });
	case OSS_DSP_SET_CHANNELS:
		return int_request(p, true, [&](int v) { return snd_pcm_oss_set_channels(pcm_oss_file, unsigned(v)); });
	case OSS_DSP_GET_CHANNELS:
		return int_request(p, false, [&](int) { return active_field(pcm_oss_file, &snd_pcm_oss_runtime::channels); });
	case OSS_DSP_SET_FILTER:
	case OSS_DSP_GET_FILTER:
		return -EIO;
	case OSS_DSP_POST: {
		snd_pcm_substream *substream = pcm_oss_file->streams[SND_PCM_STREAM_PLAYBACK];
		if (substream) {
			int err = snd_pcm_oss_make_ready(substream);
			if (err < 0)
				return err;
			// The result is ignored, so a post to a stream that cannot be started now, such as one
			// already running, still succeeds.
			snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_START, nullptr);
		}
		return 0;
	}
	case OSS_DSP_SUBDIVIDE:
		return int_request(p, true, [&](int v) { return snd_pcm_oss_set_subdivide(pcm_oss_file, v); });
	case OSS_DSP_SET_FRAGMENT: {
		int v;
		if (user_read_value(v, static_cast<int *>(p)))
			return -EFAULT;
		// Does not go through int_request, because the program's variable is not written back.
		return snd_pcm_oss_set_fragment(pcm_oss_file, unsigned(v));
	}
	case OSS_DSP_GET_FORMATS:
		return int_request(p, false, [&](int) { return snd_pcm_oss_get_formats(pcm_oss_file); });
	case OSS_DSP_GET_OUTPUT_SPACE:
	case OSS_DSP_GET_INPUT_SPACE:
		return snd_pcm_oss_get_space(pcm_oss_file,
					     cmd == OSS_DSP_GET_INPUT_SPACE ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
					     static_cast<oss_buffer_space *>(p));
	case OSS_DSP_NONBLOCK:
		// Only the file is changed here; the substream takes the flag over at the next read or
		// write.
		file->f_flags |= O_NONBLOCK;
		return 0;
	case OSS_DSP_GET_CAPS:
		return put_int(snd_pcm_oss_get_caps(pcm_oss_file), p);
	case OSS_DSP_GET_TRIGGER:
		return put_int(snd_pcm_oss_get_trigger(pcm_oss_file), p);
	case OSS_DSP_SET_TRIGGER: {
		int v;
		if (user_read_value(v, static_cast<int *>(p)))
			return -EFAULT;
		return snd_pcm_oss_set_trigger(pcm_oss_file, v);
	}
	case OSS_DSP_GET_INPUT_POINTER:
	case OSS_DSP_GET_OUTPUT_POINTER:
		return snd_pcm_oss_get_ptr(pcm_oss_file,
					   cmd == OSS_DSP_GET_INPUT_POINTER ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
					   static_cast<oss_pointer *>(p));
	case OSS_DSP_SET_SYNCRO:
		return 0;
	case OSS_DSP_SET_DUPLEX:
		return pcm_oss_file->streams[0] && pcm_oss_file->streams[1] ? 0 : -EIO;
	case OSS_DSP_GET_OUTPUT_DELAY: {
		int delay;
		int err = snd_pcm_oss_get_odelay(pcm_oss_file, &delay);
		// The delay is stored even when the query failed. It is defined in that case too, as the
		// query sets it to 0 before anything can fail, and the query's error takes precedence over
		// a failed copy.
		int werr = put_int(delay, p);
		return err < 0 ? err : werr;
	}
	case OSS_DSP_PROFILE:
		return 0;
	}
	return -EINVAL;
}
