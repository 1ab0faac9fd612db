/*
 * The PCM data path: the hardware pointer, the transfers between user
 * memory and the ring buffer, and the generic driver ioctl.
 *
 * Every position counts frames modulo runtime->boundary, a multiple of
 * the buffer size: hw_ptr is hw_ptr_base (the start of the current lap of
 * the ring) plus the driver's position within the buffer, and only moves
 * forward. A driver position lower than the last one means the ring
 * lapped; so does a period interrupt that finds the position short of the
 * next period while more than half a buffer time went by.
 *
 * All counters are under the stream lock (interrupt masking); the
 * transfer loops drop it only around the copy and the sleep.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/gcd.h>
#include <qarno/jiffies.h>
#include <qarno/math64.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/sound/core.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_lib.h>
#include <qarno/sound/timer.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>

namespace {

// Keeps a stream's hardware position current and moves frames between user buffers and the ring on
// that basis. Period interrupts and transfers can both reach snd_pcm_update_hw_ptr0, which turns
// the driver's position into a running pointer, tops up playback silence and passes on to
// snd_pcm_update_state, where xruns are found and sleepers woken. The read and write entry points
// share one loop and differ in the transfer callback and the access check. That loop sleeps in
// wait_for_avail, and runtime->twake tells the update side how many frames it waits for. The
// position fields have no lock but the stream lock, so it must be held around each update.
void xrun(snd_pcm_substream *substream)
{
	snd_pcm_runtime *runtime = substream->runtime;
	if (runtime->tstamp_mode == SND_PCM_TSTAMP_ENABLE)
		snd_pcm_gettime(runtime, &runtime->status->tstamp);
	snd_pcm_stop(substream, SND_PCM_STATE_XRUN);
}

// Room to write for playback, recorded frames for capture. The thresholds further down compare
// against this one number and so need no case for the direction.
snd_pcm_uframes_t pcm_avail(snd_pcm_substream *substream)
{
	snd_pcm_runtime *runtime = substream->runtime;
	return substream->stream == SND_PCM_STREAM_PLAYBACK ? snd_pcm_playback_avail(runtime)
							    : snd_pcm_capture_avail(runtime);
}

/* The ring base one lap on: 0 again at boundary. */
snd_pcm_uframes_t next_lap(snd_pcm_runtime *runtime, snd_pcm_uframes_t base, bool *crossed)
{
	base += runtime->buffer_size;
	// As the boundary is a multiple of the buffer size, the sum meets it exactly: with a buffer of
	// 1024 and a boundary of 8192, base 7168 becomes 0. The crossed flag is set but not cleared
	// here, so a caller can step over several laps and still see that one of them wrapped.
	if (base >= runtime->boundary) {
		base = 0;
		*crossed = true;
	}
	return base;
}

} // namespace

// Acts on the position just stored: 0 lets the stream go on, -EPIPE says that it ended here,
// either by an xrun or because its drain is complete.
int snd_pcm_update_state(snd_pcm_substream *substream, snd_pcm_runtime *runtime)
{
	snd_pcm_uframes_t avail = pcm_avail(substream);
	if (avail > runtime->avail_max)
		runtime->avail_max = avail;
	if (runtime->status->state == SND_PCM_STATE_DRAINING) {
		// For playback, a whole buffer of free room means the last queued frame has been played.
		// The stop threshold is not tested in this state, because running empty is what a drain
		// waits for.
		if (avail >= runtime->buffer_size) {
			snd_pcm_drain_done(substream);
			return -EPIPE;
		}
	} else if (avail >= runtime->stop_threshold) {
		xrun(substream);
		return -EPIPE;
	}
	// A non-zero twake belongs to a transfer in progress, which wants its own count of frames.
	// Sleepers on runtime->sleep are passed over until the transfer clears it.
	if (runtime->twake) {
		if (avail >= runtime->twake)
			wake_up(&runtime->tsleep);
	} else if (avail >= runtime->control->avail_min) {
		wake_up(&runtime->sleep);
	}
	return 0;
}

// Works out the new pointer in local variables and stores base, pointer and time together at the
// end, so a rejected reading leaves the old state intact. Returns 0 also when nothing moved. The
// caller holds the stream lock.
int snd_pcm_update_hw_ptr0(snd_pcm_substream *substream, bool in_interrupt)
{
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_uframes_t old_hw_ptr = runtime->status->hw_ptr;
	snd_pcm_uframes_t pos = substream->ops->pointer(substream);
	// Time is sampled right after the driver's position, so that the elapsed time and the
	// timestamp describe the same moment as pos.
	unsigned long curr_jiffies = jiffies;
	timespec curr_tstamp = {}, audio_tstamp = {};
	if (runtime->tstamp_mode == SND_PCM_TSTAMP_ENABLE) {
		snd_pcm_gettime(runtime, &curr_tstamp);
		if ((runtime->hw.info & SND_PCM_INFO_HAS_WALL_CLOCK) && substream->ops->wall_clock)
			substream->ops->wall_clock(substream, &audio_tstamp);
	}
	if (pos == SND_PCM_POS_XRUN) {
		xrun(substream);
		return -EPIPE;
	}
	// A position outside the ring is taken as its start; otherwise base plus position would reach
	// into the next lap.
	if (pos >= runtime->buffer_size)
		pos = 0;
	// Rounds down to the alignment the runtime asks for: with min_align 16, position 1030 counts
	// as 1024.
	pos -= pos % runtime->min_align;

	bool crossed_boundary = false;
	snd_pcm_uframes_t hw_base = runtime->hw_ptr_base;
	snd_pcm_uframes_t new_hw_ptr = hw_base + pos;
	if (in_interrupt) {
		/* A period interrupt short of the next period after half a buffer time: a whole lap went by. */
		if (new_hw_ptr < runtime->hw_ptr_interrupt + runtime->period_size &&
		    curr_jiffies - runtime->hw_ptr_jiffies > runtime->hw_ptr_buffer_jiffies / 2) {
			hw_base = next_lap(runtime, hw_base, &crossed_boundary);
			new_hw_ptr = hw_base + pos;
			// The jump over the next test matters when the base wrapped to 0. The new pointer is
			// then below the old one, and the test would add a second lap.
			goto lapped;
		}
	}
	// Within one lap the pointer cannot go back, so a lower value means the ring started over
	// since the last update.
	if (new_hw_ptr < old_hw_ptr) {
		hw_base = next_lap(runtime, hw_base, &crossed_boundary);
		new_hw_ptr = hw_base + pos;
	}
lapped:
	snd_pcm_sframes_t delta = new_hw_ptr - old_hw_ptr;
	// Undoes the wrap at the boundary: with a boundary of 8192, going from 8000 to 100 gives
	// -7900, and adding 8192 makes it 292 frames.
	if (delta < 0)
		delta += runtime->boundary;

	if (runtime->no_period_wakeup) {
		unsigned long jdelta = curr_jiffies - runtime->hw_ptr_jiffies;
		if (jdelta >= runtime->hw_ptr_buffer_jiffies / 2) {
			/* Without period interrupts, laps that elapsed time says went by unseen. */
			long hdelta = long(jdelta - u32(delta) * 1000u / runtime->rate);
			// Each round adds a lap and takes one buffer time off the remainder; the margin of
			// half a buffer keeps timing jitter from counting as a lap. With 100 jiffies per
			// buffer and 230 unexplained, the loop runs at 230 and 130 and stops at 30, two laps
			// further.
			while (hdelta > long(runtime->hw_ptr_buffer_jiffies / 2 + 1)) {
				hw_base = next_lap(runtime, hw_base, &crossed_boundary);
				new_hw_ptr = hw_base + pos;
				hdelta -= runtime->hw_ptr_buffer_jiffies;
			}
		}
	} else if (snd_pcm_uframes_t(delta) >= runtime->buffer_size + runtime->period_size) {
		/* An impossible jump: keep what we had. */
		return 0;
	}
	// Without movement hw_ptr_jiffies stays as it was, so the elapsed time keeps counting from the
	// last real progress.
	if (new_hw_ptr == runtime->status->hw_ptr)
		return 0;

	// This must come before the new pointer is stored: the silence code takes the step from the
	// old status->hw_ptr to the new value.
	if (substream->stream == SND_PCM_STREAM_PLAYBACK && runtime->silence_size > 0)
		snd_pcm_playback_silence(substream, new_hw_ptr);

	if (in_interrupt) {
		snd_pcm_sframes_t d = new_hw_ptr - runtime->hw_ptr_interrupt;
		if (d < 0)
			d += runtime->boundary;
		// Advances by whole periods, so the mark stays on the period grid even if the interrupt
		// was late. With periods of 512, a mark at 1024 and a pointer at 2100, d is 1076 and the
		// mark moves to 2048.
		runtime->hw_ptr_interrupt += d - d % runtime->period_size;
		if (runtime->hw_ptr_interrupt >= runtime->boundary)
			runtime->hw_ptr_interrupt -= runtime->boundary;
	}
	runtime->hw_ptr_base = hw_base;
	runtime->status->hw_ptr = new_hw_ptr;
	runtime->hw_ptr_jiffies = curr_jiffies;
	// Collects the frames lost from hw_ptr by wrapping, so that the sum of both is a running total
	// for the audio timestamp.
	if (crossed_boundary)
		runtime->hw_ptr_wrap += runtime->boundary;

	if (runtime->tstamp_mode == SND_PCM_TSTAMP_ENABLE) {
		runtime->status->tstamp = curr_tstamp;
		if (!(runtime->hw.info & SND_PCM_INFO_HAS_WALL_CLOCK)) {
			u64 frames = runtime->hw_ptr_wrap + runtime->status->hw_ptr;
			// The delay lies outside the ring: played frames were not all heard yet, while
			// captured sound is older than what has arrived.
			if (substream->stream == SND_PCM_STREAM_PLAYBACK)
				frames -= runtime->delay;
			else
				frames += runtime->delay;
			// Multiplying first keeps the fraction of a second: 72000 frames at 48000 per second
			// give 1500000000 ns, split into 1 s and 500000000 ns.
			u64 ns = div_u64(frames * 1000000000ull, runtime->rate);
			u32 rem;
			audio_tstamp.tv_sec = long(div_u64_rem(ns, 1000000000u, &rem));
			audio_tstamp.tv_nsec = long(rem);
		}
		runtime->status->audio_tstamp = audio_tstamp;
	}
	return snd_pcm_update_state(substream, runtime);
}

// For callers outside the period interrupt. The lap guess for an interrupt that falls short of its
// next period does not apply to them.
int snd_pcm_update_hw_ptr(snd_pcm_substream *substream) { return snd_pcm_update_hw_ptr0(substream, false); }

// Drivers call this from their interrupt handling without the stream lock, which is taken here.
// One call may stand for several periods, as the position is read anew and not counted up.
void snd_pcm_period_elapsed(snd_pcm_substream *substream)
{
	if (!substream || !substream->runtime)
		return;
	snd_pcm_runtime *runtime = substream->runtime;
	if (runtime->transfer_ack_begin)
		runtime->transfer_ack_begin(substream);
	{
		guard<pcm_stream_lock> g(substream);
		// The timer ticks after the position is up to date, and not at all if the update ended the
		// stream.
		if (snd_pcm_running(substream) && snd_pcm_update_hw_ptr0(substream, true) == 0 &&
		    (substream->timer_running & 1))
			snd_timer_interrupt(substream->timer, 1);
	}
	if (runtime->transfer_ack_end)
		runtime->transfer_ack_end(substream);
	// The signal goes out after the lock is dropped, and also when the stream was not running.
	kill_fasync(&runtime->fasync, SIGIO, POLL_IN);
}

// Silences part of the ring so that a late writer leaves quiet and not old sound. A silence_size
// below the boundary keeps a limited distance of silence ahead; from the boundary on, the whole
// played part is silenced again as the pointer moves.
void snd_pcm_playback_silence(snd_pcm_substream *substream, snd_pcm_uframes_t new_hw_ptr)
{
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_uframes_t frames;
	if (runtime->silence_size < runtime->boundary) {
		snd_pcm_uframes_t appl_ptr = runtime->control->appl_ptr;
		if (runtime->silence_start != appl_ptr) {
			snd_pcm_sframes_t n = appl_ptr - runtime->silence_start;
			if (n < 0)
				n += runtime->boundary;
			// Silence the application has written over no longer counts: with 400 frames filled,
			// an advance of 150 leaves 250, and one of 400 or more leaves none.
			if (snd_pcm_uframes_t(n) < runtime->silence_filled)
				runtime->silence_filled -= n;
			else
				runtime->silence_filled = 0;
			runtime->silence_start = appl_ptr;
		}
		if (runtime->silence_filled >= runtime->buffer_size)
			return;
		// Frames until old sound would be played: queued data plus the silence already laid. With
		// a threshold of 512, 300 queued and 100 filled, 112 more are wanted, capped by
		// silence_size.
		snd_pcm_sframes_t noise = snd_pcm_playback_hw_avail(runtime) + runtime->silence_filled;
		if (noise >= snd_pcm_sframes_t(runtime->silence_threshold))
			return;
		frames = runtime->silence_threshold - noise;
		if (frames > runtime->silence_size)
			frames = runtime->silence_size;
	} else {
		// Here the value marks a fresh start and not a position. Frames already queued count as
		// filled, and the silence begins right behind them.
		if (new_hw_ptr == SND_PCM_POS_XRUN) {
			snd_pcm_sframes_t avail = snd_pcm_playback_hw_avail(runtime);
			if (avail > snd_pcm_sframes_t(runtime->buffer_size))
				avail = runtime->buffer_size;
			runtime->silence_filled = avail > 0 ? avail : 0;
			runtime->silence_start = (runtime->status->hw_ptr + runtime->silence_filled) % runtime->boundary;
		} else {
			snd_pcm_sframes_t f = new_hw_ptr - runtime->status->hw_ptr;
			if (f < 0)
				f += runtime->boundary;
			// Played frames leave the filled count and are silenced again from the old pointer on.
			// With a buffer of 1024 fully filled and a step from 256 to 512, 768 remain and 256
			// frames are written from offset 256. A step longer than the filled part starts over
			// at the new pointer.
			snd_pcm_sframes_t filled = snd_pcm_sframes_t(runtime->silence_filled) - f;
			if (filled < 0) {
				runtime->silence_filled = 0;
				runtime->silence_start = new_hw_ptr;
			} else {
				runtime->silence_filled = filled;
				runtime->silence_start = runtime->status->hw_ptr;
			}
		}
		frames = runtime->buffer_size - runtime->silence_filled;
	}
	if (frames == 0)
		return;
	snd_pcm_uframes_t ofs = runtime->silence_start % runtime->buffer_size;
	while (frames > 0) {
		// Splits at the end of the ring: in a buffer of 1024, 300 frames from offset 900 become
		// 124 there and 176 from offset 0.
		snd_pcm_uframes_t transfer = ofs + frames > runtime->buffer_size ? runtime->buffer_size - ofs : frames;
		if (runtime->access == SND_PCM_ACCESS_RW_INTERLEAVED ||
		    runtime->access == SND_PCM_ACCESS_MMAP_INTERLEAVED) {
			if (substream->ops->silence)
				substream->ops->silence(substream, -1, ofs, transfer);
			else
				snd_pcm_format_set_silence(runtime->format,
							   runtime->dma_area + frames_to_bytes(runtime, ofs),
							   transfer * runtime->channels);
		} else {
			// Non-interleaved channels each own an equal, contiguous share of the DMA area, so
			// offsets within a share count samples and not frames.
			size_t dma_csize = runtime->dma_bytes / runtime->channels;
			for (unsigned c = 0; c < runtime->channels; ++c) {
				if (substream->ops->silence)
					substream->ops->silence(substream, int(c), ofs, transfer);
				else
					snd_pcm_format_set_silence(runtime->format,
								   runtime->dma_area + c * dma_csize +
									   samples_to_bytes(runtime, ofs),
								   transfer);
			}
		}
		runtime->silence_filled += transfer;
		frames -= transfer;
		ofs = 0;
	}
}

/* ---- Transfers ---- */

namespace {

using transfer_f = int (*)(snd_pcm_substream *substream, unsigned hwoff, unsigned long data, unsigned off,
			   snd_pcm_uframes_t frames);

/*
 * Sleeps until avail reaches the transfer threshold; stream lock held on
 * entry and exit. 0 with *availp, or the error the state gives.
 */
int wait_for_avail(snd_pcm_substream *substream, snd_pcm_uframes_t *availp)
{
	snd_pcm_runtime *runtime = substream->runtime;
	bool is_playback = substream->stream == SND_PCM_STREAM_PLAYBACK;
	DEFINE_WAIT(wait);
	int err = 0;
	snd_pcm_uframes_t avail = 0;
	long wait_time, tout;

	// Without period interrupts no regular wakeup can be expected, so a timeout would not show
	// that the device has stalled.
	if (runtime->no_period_wakeup) {
		wait_time = MAX_SCHEDULE_TIMEOUT;
	} else {
		wait_time = 10;
		if (runtime->rate) {
			// Two periods in whole seconds, with 10 as the least: a period of 65536 frames at a
			// rate of 8000 gives 16.
			long t = long(runtime->period_size * 2 / runtime->rate);
			if (t > wait_time)
				wait_time = t;
		}
		wait_time = long(wait_time * HZ);
	}

	for (;;) {
		if (signal_pending(current)) {
			err = -ERESTARTSYS;
			break;
		}
		avail = pcm_avail(substream);
		if (avail >= runtime->twake)
			break;
		// Queued with the stream lock still held. The position update wakes sleepers under the
		// same lock, so a wakeup cannot fall between the test of avail and the sleep.
		prepare_to_wait(&runtime->tsleep, &wait, TASK_INTERRUPTIBLE);
		snd_pcm_stream_unlock_irq(substream);
		tout = schedule_timeout(wait_time);
		snd_pcm_stream_lock_irq(substream);
		// The state may have changed during the sleep, so it is judged before avail is read again.
		// States not listed here, such as a pause, go on waiting.
		switch (runtime->status->state) {
		case SND_PCM_STATE_SUSPENDED:
			err = -ESTRPIPE;
			goto out;
		case SND_PCM_STATE_XRUN:
			err = -EPIPE;
			goto out;
		case SND_PCM_STATE_DRAINING:
			if (is_playback)
				err = -EPIPE;
			else
				avail = 0; /* the capture drains: the reader takes what is left */
			goto out;
		case SND_PCM_STATE_OPEN:
		case SND_PCM_STATE_SETUP:
		case SND_PCM_STATE_DISCONNECTED:
			err = -EBADFD;
			goto out;
		}
		// The full time passed without a wakeup, which is reported as an I/O error.
		if (!tout) {
			err = -EIO;
			break;
		}
	}
out:
	finish_wait(&runtime->tsleep, &wait);
	*availp = avail;
	return err;
}

/*
 * The transfer loop of reads and writes: chunks of at most what is there
 * (room or data) and what is left before the ring's end, the copy done
 * with the stream lock released. Playback starts the stream once the
 * start threshold is queued; capture starts it before the first chunk.
 */
snd_pcm_sframes_t snd_pcm_lib_xfer1(snd_pcm_substream *substream, unsigned long data, snd_pcm_uframes_t size,
				    bool nonblock, transfer_f transfer)
{
	snd_pcm_runtime *runtime = substream->runtime;
	bool playback = substream->stream == SND_PCM_STREAM_PLAYBACK;
	snd_pcm_uframes_t xfer = 0, offset = 0, avail;
	// An avail_min of 0 counts as 1; a threshold of 0 would end the wait with nothing to transfer.
	snd_pcm_uframes_t wake = runtime->control->avail_min ? runtime->control->avail_min : 1;
	int err = 0;

	if (size == 0)
		return 0;
	snd_pcm_stream_lock_irq(substream);
	switch (runtime->status->state) {
	case SND_PCM_STATE_PREPARED:
		// A read shorter than the start threshold does not start the capture.
		if (!playback && size >= runtime->start_threshold) {
			err = snd_pcm_start(substream);
			if (err < 0)
				goto end_unlock;
		}
		break;
	case SND_PCM_STATE_DRAINING:
		if (playback) {
			err = -EBADFD;
			goto end_unlock;
		}
		break;
	case SND_PCM_STATE_RUNNING:
	case SND_PCM_STATE_PAUSED:
		break;
	case SND_PCM_STATE_XRUN:
		err = -EPIPE;
		goto end_unlock;
	case SND_PCM_STATE_SUSPENDED:
		err = -ESTRPIPE;
		goto end_unlock;
	default:
		err = -EBADFD;
		goto end_unlock;
	}

	runtime->twake = wake;
	// Fetches the current position, as the stored one may date from the last period interrupt.
	if (runtime->status->state == SND_PCM_STATE_RUNNING)
		snd_pcm_update_hw_ptr(substream);
	avail = pcm_avail(substream);
	while (size > 0) {
		if (!avail) {
			// A drained capture has delivered its last frame, so this reader completes the stop
			// and returns what it got so far.
			if (!playback && runtime->status->state == SND_PCM_STATE_DRAINING) {
				snd_pcm_stop(substream, SND_PCM_STATE_SETUP);
				goto end_unlock;
			}
			if (nonblock) {
				err = -EAGAIN;
				goto end_unlock;
			}
			// A short remainder lowers the threshold: with 100 frames left and an avail_min of
			// 512, waiting for 512 would hold the caller longer than needed.
			runtime->twake = min(size, wake);
			err = wait_for_avail(substream, &avail);
			if (err < 0)
				goto end_unlock;
			if (!avail)
				continue; /* a draining capture: nothing more will come */
		}
		snd_pcm_uframes_t frames = size > avail ? avail : size;
		// Frames up to the end of the ring, so that one copy stays contiguous. With a buffer of
		// 1024 and appl_ptr at 2800, the offset is 752 and at most 272 frames go in this round;
		// the rest continues at offset 0.
		snd_pcm_uframes_t cont = runtime->buffer_size - runtime->control->appl_ptr % runtime->buffer_size;
		if (frames > cont)
			frames = cont;
		// A chunk of zero frames would make no progress and keep the loop spinning.
		if (WARN_ON(!frames)) {
			runtime->twake = 0;
			snd_pcm_stream_unlock_irq(substream);
			return -EINVAL;
		}
		snd_pcm_uframes_t appl_ptr = runtime->control->appl_ptr;
		unsigned appl_ofs = appl_ptr % runtime->buffer_size;
		/* The buffer must stay while the copy runs unlocked: hw_params and hw_free wait their turn. */
		if (runtime->buffer_accessing < 0) {
			err = -EBUSY;
			goto end_unlock;
		}
		runtime->buffer_accessing++;
		snd_pcm_stream_unlock_irq(substream);
		err = transfer(substream, appl_ofs, data, offset, frames);
		snd_pcm_stream_lock_irq(substream);
		runtime->buffer_accessing--;
		// On failure appl_ptr stays put, so frames of a broken chunk are neither queued nor
		// counted.
		if (err < 0)
			goto end_unlock;
		// An xrun or suspend may have come while the copy ran unlocked; the chunk is then not
		// counted either.
		switch (runtime->status->state) {
		case SND_PCM_STATE_XRUN:
			err = -EPIPE;
			goto end_unlock;
		case SND_PCM_STATE_SUSPENDED:
			err = -ESTRPIPE;
			goto end_unlock;
		default:
			break;
		}
		appl_ptr += frames;
		if (appl_ptr >= runtime->boundary)
			appl_ptr -= runtime->boundary;
		runtime->control->appl_ptr = appl_ptr;
		// The driver is told after appl_ptr has moved, so it can read the new value.
		if (substream->ops->ack)
			substream->ops->ack(substream);

		offset += frames;
		size -= frames;
		xfer += frames;
		avail -= frames;
		// Tested after every chunk and not once at the end: a write larger than the ring would
		// otherwise fill it and wait for room that a stopped stream does not make.
		if (playback && runtime->status->state == SND_PCM_STATE_PREPARED &&
		    snd_pcm_playback_hw_avail(runtime) >= snd_pcm_sframes_t(runtime->start_threshold)) {
			err = snd_pcm_start(substream);
			if (err < 0)
				goto end_unlock;
		}
	}
end_unlock:
	// Hands wakeups back to the sleepers on runtime->sleep. The state update below needs this done
	// first, or it would look for a transfer to wake.
	runtime->twake = 0;
	if (xfer > 0 && err >= 0)
		snd_pcm_update_state(substream, runtime);
	snd_pcm_stream_unlock_irq(substream);
	// Frames already moved take precedence over the error, so a caller may see a short count where
	// a later chunk failed.
	return xfer > 0 ? snd_pcm_sframes_t(xfer) : err;
}

/* Interleaved frames between the user buffer and the ring; to_ring for playback. */
int interleaved_transfer(snd_pcm_substream *substream, unsigned hwoff, unsigned long data, unsigned off,
			 snd_pcm_uframes_t frames, bool to_ring)
{
	snd_pcm_runtime *runtime = substream->runtime;
	char *buf = reinterpret_cast<char *>(data) + frames_to_bytes(runtime, off);
	// A driver with its own copy does the whole access to its buffer; channel -1 stands for
	// interleaved frames of all channels.
	if (substream->ops->copy) {
		int err = substream->ops->copy(substream, -1, hwoff, buf, frames);
		return err < 0 ? err : 0;
	}
	char *hwbuf = reinterpret_cast<char *>(runtime->dma_area) + frames_to_bytes(runtime, hwoff);
	size_t bytes = frames_to_bytes(runtime, frames);
	if (to_ring ? user_read_block(hwbuf, buf, bytes) : user_write_block(buf, hwbuf, bytes))
		return -EFAULT;
	return 0;
}

int snd_pcm_lib_write_transfer(snd_pcm_substream *substream, unsigned hwoff, unsigned long data, unsigned off,
			       snd_pcm_uframes_t frames)
{
	return interleaved_transfer(substream, hwoff, data, off, frames, true);
}

int snd_pcm_lib_read_transfer(snd_pcm_substream *substream, unsigned hwoff, unsigned long data, unsigned off,
			      snd_pcm_uframes_t frames)
{
	return interleaved_transfer(substream, hwoff, data, off, frames, false);
}

int snd_pcm_lib_writev_transfer(snd_pcm_substream *substream, unsigned hwoff, unsigned long data, unsigned off,
				snd_pcm_uframes_t frames)
{
	snd_pcm_runtime *runtime = substream->runtime;
	// Here data is an array with one user pointer per channel. The array is read directly, so it
	// must be in kernel memory, while the buffers it names are reached through the user copy
	// functions.
	char **bufs = reinterpret_cast<char **>(data);
	unsigned channels = runtime->channels;
	if (substream->ops->copy) {
		for (unsigned c = 0; c < channels; ++c, ++bufs) {
			int err;
			if (*bufs == nullptr)
				/* A driver that copies but cannot silence leaves the channel as it was. */
				err = substream->ops->silence ? substream->ops->silence(substream, int(c), hwoff, frames)
							      : 0;
			else
				err = substream->ops->copy(substream, int(c), hwoff,
							   *bufs + samples_to_bytes(runtime, off), frames);
			if (err < 0)
				return err;
		}
		return 0;
	}
	size_t dma_csize = runtime->dma_bytes / channels;
	for (unsigned c = 0; c < channels; ++c, ++bufs) {
		char *hwbuf = reinterpret_cast<char *>(runtime->dma_area) + c * dma_csize +
			      samples_to_bytes(runtime, hwoff);
		// A null channel pointer plays silence on that channel, as skipping it would repeat what
		// the ring held before.
		if (*bufs == nullptr) {
			snd_pcm_format_set_silence(runtime->format, hwbuf, unsigned(frames));
		} else {
			char *buf = *bufs + samples_to_bytes(runtime, off);
			if (user_read_block(hwbuf, buf, samples_to_bytes(runtime, frames)))
				return -EFAULT;
		}
	}
	return 0;
}

int snd_pcm_lib_readv_transfer(snd_pcm_substream *substream, unsigned hwoff, unsigned long data, unsigned off,
			       snd_pcm_uframes_t frames)
{
	snd_pcm_runtime *runtime = substream->runtime;
	char **bufs = reinterpret_cast<char **>(data);
	unsigned channels = runtime->channels;
	if (substream->ops->copy) {
		for (unsigned c = 0; c < channels; ++c, ++bufs) {
			// For capture a null pointer means that the caller does not want this channel.
			if (*bufs == nullptr)
				continue;
			int err = substream->ops->copy(substream, int(c), hwoff,
						       *bufs + samples_to_bytes(runtime, off), frames);
			if (err < 0)
				return err;
		}
		return 0;
	}
	size_t dma_csize = runtime->dma_bytes / channels;
	for (unsigned c = 0; c < channels; ++c, ++bufs) {
		if (*bufs == nullptr)
			continue;
		char *hwbuf = reinterpret_cast<char *>(runtime->dma_area) + c * dma_csize +
			      samples_to_bytes(runtime, hwoff);
		char *buf = *bufs + samples_to_bytes(runtime, off);
		if (user_write_block(buf, hwbuf, samples_to_bytes(runtime, frames)))
			return -EFAULT;
	}
	return 0;
}

bool nonblocking(const snd_pcm_substream *substream) { return substream->f_flags & O_NONBLOCK; }

int pcm_sanity_check(snd_pcm_substream *substream)
{
	if (!substream || !substream->runtime)
		return -ENXIO;
	if (substream->runtime->status->state == SND_PCM_STATE_OPEN)
		return -EBADFD;
	return 0;
}

} // namespace

namespace {

/* The entry checks: a configuration, and an access the transfer serves. */
snd_pcm_sframes_t lib_xfer(snd_pcm_substream *substream, unsigned long data, snd_pcm_uframes_t frames,
			   bool access_ok, transfer_f transfer)
{
	// A missing runtime or an unconfigured stream is reported before an unsuitable access, which
	// would otherwise hide it: the entry points set access_ok to false without a runtime.
	int err = pcm_sanity_check(substream);
	if (err < 0)
		return err;
	if (!access_ok)
		return -EINVAL;
	return snd_pcm_lib_xfer1(substream, data, frames, nonblocking(substream), transfer);
}

} // namespace

snd_pcm_sframes_t snd_pcm_lib_write(snd_pcm_substream *substream, const void *buf, snd_pcm_uframes_t size)
{
	snd_pcm_runtime *runtime = substream ? substream->runtime : nullptr;
	// One channel has the same layout interleaved or not, so mono is accepted with any access.
	bool ok = runtime && (runtime->access == SND_PCM_ACCESS_RW_INTERLEAVED || runtime->channels == 1);
	return lib_xfer(substream, reinterpret_cast<unsigned long>(buf), size, ok, snd_pcm_lib_write_transfer);
}

snd_pcm_sframes_t snd_pcm_lib_read(snd_pcm_substream *substream, void *buf, snd_pcm_uframes_t size)
{
	snd_pcm_runtime *runtime = substream ? substream->runtime : nullptr;
	bool ok = runtime && runtime->access == SND_PCM_ACCESS_RW_INTERLEAVED;
	return lib_xfer(substream, reinterpret_cast<unsigned long>(buf), size, ok, snd_pcm_lib_read_transfer);
}

snd_pcm_sframes_t snd_pcm_lib_writev(snd_pcm_substream *substream, void **bufs, snd_pcm_uframes_t frames)
{
	snd_pcm_runtime *runtime = substream ? substream->runtime : nullptr;
	bool ok = runtime && runtime->access == SND_PCM_ACCESS_RW_NONINTERLEAVED;
	return lib_xfer(substream, reinterpret_cast<unsigned long>(bufs), frames, ok, snd_pcm_lib_writev_transfer);
}

snd_pcm_sframes_t snd_pcm_lib_readv(snd_pcm_substream *substream, void **bufs, snd_pcm_uframes_t frames)
{
	snd_pcm_runtime *runtime = substream ? substream->runtime : nullptr;
	bool ok = runtime && runtime->access == SND_PCM_ACCESS_RW_NONINTERLEAVED;
	return lib_xfer(substream, reinterpret_cast<unsigned long>(bufs), frames, ok, snd_pcm_lib_readv_transfer);
}

/* ---- The generic driver ioctl ---- */

namespace {

int snd_pcm_lib_ioctl_reset(snd_pcm_substream *substream)
{
	snd_pcm_runtime *runtime = substream->runtime;
	guard<pcm_stream_lock> g(substream);
	if (snd_pcm_running(substream) && snd_pcm_update_hw_ptr(substream) >= 0) {
		// Keeps the place in the ring and drops the laps: with a buffer of 2048, pointer 5000
		// becomes 904.
		runtime->status->hw_ptr %= runtime->buffer_size;
	} else {
		runtime->status->hw_ptr = 0;
		runtime->hw_ptr_wrap = 0;
	}
	return 0;
}

int snd_pcm_lib_ioctl_channel_info(snd_pcm_substream *substream, snd_pcm_channel_info *info)
{
	snd_pcm_runtime *runtime = substream->runtime;
	if (!(runtime->info & SND_PCM_INFO_MMAP)) {
		// Offset -1 tells the caller that the buffer cannot be mapped; the other fields are left
		// untouched.
		info->offset = -1;
		return 0;
	}
	int width = snd_pcm_format_physical_width(runtime->format);
	if (width < 0)
		return width;
	info->offset = 0;
	switch (runtime->access) {
	case SND_PCM_ACCESS_MMAP_INTERLEAVED:
	case SND_PCM_ACCESS_RW_INTERLEAVED:
		// Positions are in bits. For 16-bit stereo, channel 1 starts at bit 16 and its samples are
		// 32 bits apart.
		info->first = info->channel * width;
		info->step = runtime->channels * width;
		break;
	case SND_PCM_ACCESS_MMAP_NONINTERLEAVED:
	case SND_PCM_ACCESS_RW_NONINTERLEAVED: {
		size_t size = runtime->dma_bytes / runtime->channels;
		// The channel's share in bytes, times 8 for bits: 16384 bytes in two channels put channel
		// 1 at bit 65536.
		info->first = info->channel * size * 8;
		info->step = width;
		break;
	}
	default:
		break;
	}
	return 0;
}

int snd_pcm_lib_ioctl_fifo_size(snd_pcm_substream *substream, snd_pcm_hw_params_rec *params)
{
	snd_pcm_hardware *hw = &substream->runtime->hw;
	params->fifo_size = hw->fifo_size;
	if (!(hw->info & SND_PCM_INFO_FIFO_IN_FRAMES)) {
		/* The FIFO is in bytes: frames of the chosen format and channels. */
		int format = params_format(params);
		int width = snd_pcm_format_physical_width(format);
		unsigned channels = hw_param_interval_c(params, SND_PCM_HW_PARAM_CHANNELS)->min;
		if (width > 0 && channels > 0)
			params->fifo_size /= unsigned(width) * channels;
	}
	return 0;
}

} // namespace

// Drivers without special needs use this as their ioctl operation. The type behind arg depends on
// cmd, and an unknown command gives -ENXIO.
int snd_pcm_lib_ioctl(snd_pcm_substream *substream, unsigned cmd, void *arg)
{
	switch (cmd) {
	case SND_PCM_IOCTL1_INFO:
		return 0;
	case SND_PCM_IOCTL1_RESET:
		return snd_pcm_lib_ioctl_reset(substream);
	case SND_PCM_IOCTL1_CHANNEL_INFO:
		return snd_pcm_lib_ioctl_channel_info(substream, static_cast<snd_pcm_channel_info *>(arg));
	case SND_PCM_IOCTL1_FIFO_SIZE:
		return snd_pcm_lib_ioctl_fifo_size(substream, static_cast<snd_pcm_hw_params_rec *>(arg));
	}
	return -ENXIO;
}

// The substreams of one direction share the table by pointer, so it must live as long as they do.
void snd_pcm_set_ops(snd_pcm *pcm, int direction, const snd_pcm_ops *ops)
{
	snd_pcm_str *stream = &pcm->streams[direction];
	for (snd_pcm_substream *substream = stream->substream; substream; substream = substream->next)
		substream->ops = ops;
}

void snd_pcm_set_sync(snd_pcm_substream *substream)
{
	snd_pcm_runtime *runtime = substream->runtime;
	// Built from the card number alone, so substreams of the same card get equal ids and those of
	// different cards do not.
	runtime->sync[0] = u32(substream->pcm->card->number);
	runtime->sync[1] = runtime->sync[2] = runtime->sync[3] = 0xffffffffu;
}
