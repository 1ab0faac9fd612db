/*
 * The OSS PCM emulation: devices, open and the settings. Each registered
 * PCM device named by dsp_map or adsp_map gets an OSS node; opening it
 * opens a playback and/or a capture substream, each with an OSS part
 * (snd_pcm_oss_runtime) whose settings are applied lazily: a request that
 * changes one sets the params flag, and the next transfer or report
 * applies them all to the hardware (snd_pcm_oss_change_params), which
 * leaves the prepare flag set for the transfer after it.
 *
 * Without converters the program gets what the hardware was set to: the
 * formats offered are the hardware's, and when the hardware lacks the
 * format, channel count or rate asked for, the nearest it has is chosen
 * and reported back, and the program converts. Bytes then pass through
 * unchanged.
 *
 * The data path and the requests are in pcm_oss_io.cpp.
 */
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/file.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>
#include <qarno/sound/info.h>
#include <qarno/sound/minors.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_lib.h>
#include <qarno/sound/pcm_oss.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <qarno/wait.h>

#include "pcm_oss_internal.h"

// A registered PCM device reaches the notify hooks, which create its nodes and the per-stream
// setup file; an open then copies the setup entry matching the task's name into a fresh OSS part.
// From there the params and prepare flags drive the work: snd_pcm_oss_make_ready clears them in
// that order, running the layout calculation and the hardware calls between. Three locks divide
// the shared state: open_mutex covers opening and releasing substreams, setup_mutex the list of
// setup entries, and params_lock the changes of settings and the prepare step. The entries are
// copied at open, so a later edit of the list reaches only later opens.
constinit int dsp_map[8] = {};
constinit int adsp_map[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
constinit bool nonblock_open = true;

namespace {

// The null pointer means that no count of given elements is stored. Elements left out on the
// command line keep the initial values above.
constinit param_array_arg dsp_map_arg = { 8, sizeof(int), nullptr, &param_ops_int, dsp_map };
constinit param_array_arg adsp_map_arg = { 8, sizeof(int), nullptr, &param_ops_int, adsp_map };
kernel_param_named("snd_pcm_oss.dsp_map", dsp_map_arg, param_array_ops, 0444);
kernel_param_named("snd_pcm_oss.adsp_map", adsp_map_arg, param_array_ops, 0444);
// Unlike the maps this one is writable at run time. It is read afresh at each open, so a change
// applies from the next open on.
kernel_param_named("snd_pcm_oss.nonblock_open", nonblock_open, param_ops_bool, 0644);

// The codes serve as bit numbers in the hardware's format mask, so they must agree with the
// SND_PCM_FORMAT values. The table is searched in both directions and has to stay one to one.
constexpr struct {
	int oss;
	int code;
} format_map[] = {
	{ AFMT_MU_LAW, 20 },   { AFMT_A_LAW, 21 },     { AFMT_IMA_ADPCM, 22 },     { AFMT_U8, 1 },
	{ AFMT_S16_LE, 2 },    { AFMT_S16_BE, 3 },     { AFMT_S8, 0 },		   { AFMT_U16_LE, 4 },
	{ AFMT_U16_BE, 5 },    { AFMT_MPEG, 23 },      { AFMT_S32_LE, 10 },	   { AFMT_S32_BE, 11 },
	{ AFMT_FLOAT, 14 },    { AFMT_S24_LE, 6 },     { AFMT_S24_BE, 7 },	   { AFMT_SPDIF_RAW, 18 },
	{ AFMT_S24_PACKED, 32 },
};

} // namespace

int snd_pcm_oss_format_from(int format)
{
	for (const auto &m : format_map)
		if (m.oss == format)
			return m.code;
	// An unknown OSS format falls back to the code paired with AFMT_U8, so this direction gives no
	// error and callers get a usable mask bit.
	return 1;
}

int snd_pcm_oss_format_to(int format)
{
	for (const auto &m : format_map)
		if (m.code == format)
			return m.oss;
	// Hardware formats without an OSS value exist, so here the caller must check the sign;
	// first_oss_format uses that to skip them.
	return -EINVAL;
}

/* ---- The fragment layout ---- */

namespace {

/* 2^floor(log2(x)); 0 stays 0. */
size_t rounddown_pow2(size_t x) { return x ? size_t(1) << __fls(x) : 0; }

} // namespace

// Works in bytes of the program's frames and writes the results only on success. The fragment size
// is picked first, then fitted to the hardware's period limits, then the count is picked, and last
// the size is halved until both fit in the buffer.
int snd_pcm_oss_layout(const snd_pcm_oss_layout_request *req, size_t *period_bytes, unsigned *periods_out)
{
	if (req->frame_bytes == 0 || req->sample_bits <= 0)
		return -EINVAL;
	// Rounding down to a power of two lets power-of-two fragments divide the buffer evenly. With
	// at most 16384 frames of 4 bytes this gives 65536; 10000 frames of 4 bytes give 32768.
	size_t oss_buffer_size = rounddown_pow2(size_t(req->buffer_size_max) * req->frame_bytes);
	if (!oss_buffer_size)
		return -EINVAL;
	// A mapped stream cannot use more buffer than the program has mapped.
	if (req->mmap_bytes && oss_buffer_size > req->mmap_bytes)
		oss_buffer_size = req->mmap_bytes;

	size_t oss_period_size;
	// The sources are tried by precedence: a setup entry's size, then the program's shift, then a
	// size derived from the data rate. A setup size of 16 or less counts as not given.
	if (req->setup_period_size > 16) {
		oss_period_size = req->setup_period_size;
	} else if (req->fragshift) {
		/* A shift beyond the buffer's own is the largest fragment. */
		oss_period_size = req->fragshift < 31 ? size_t(1) << req->fragshift : oss_buffer_size;
		// At least two fragments have to fit. A shift of 12 asks for 4096 bytes; with a buffer of
		// 4096 bytes it is cut to 2048.
		if (oss_period_size * 2 > oss_buffer_size)
			oss_period_size = oss_buffer_size / 2;
	} else {
		// The 64-bit product keeps rate times bits times channels from wrapping. 44100 Hz, 16 bits
		// and 2 channels give 176400 bytes a second.
		size_t bytes_per_sec = size_t(u64(req->rate) * unsigned(req->sample_bits) * req->channels / 8);
		oss_period_size = oss_buffer_size;
		// Halves at least once, so the start is half the buffer or less, and goes on until a
		// fragment lasts no more than a second. At 8000 bytes a second a 65536 byte buffer goes
		// through 32768, 16384 and 8192 to 4096.
		do {
			oss_period_size /= 2;
		} while (oss_period_size > bytes_per_sec);
		unsigned sd;
		// Without a subdivision from the program the divisor aims at fragments of about 4096
		// bytes. From 32768, a quarter is 8192, so the divisor becomes 8 and the result 4096. From
		// 4096, a quarter is only 1024, so the divisor becomes 1 and the size stays.
		if (req->subdivision == 0) {
			sd = 4;
			if (oss_period_size / sd > 4096)
				sd *= 2;
			if (oss_period_size / sd < 4096)
				sd = 1;
		} else {
			sd = req->subdivision;
		}
		oss_period_size /= sd;
		if (oss_period_size < 16)
			oss_period_size = 16;
	}

	size_t min_period_size = size_t(req->period_size_min) * req->frame_bytes;
	// The minimum is rounded up, since rounding down would go below what the hardware accepts:
	// 6000 bytes become 8192. Taking one off first keeps an exact power of two as it is.
	if (min_period_size > 1)
		min_period_size = size_t(1) << (__fls(min_period_size - 1) + 1);
	if (oss_period_size < min_period_size)
		oss_period_size = min_period_size;
	size_t max_period_size = rounddown_pow2(size_t(req->period_size_max) * req->frame_bytes);
	// A maximum whose byte size came out as zero is taken as no limit.
	if (max_period_size && oss_period_size > max_period_size)
		oss_period_size = max_period_size;

	// The order of the limits is their precedence: the later ones win. A program's maxfrags can
	// lower the count, but not below the hardware's minimum, and never below two.
	size_t periods = oss_buffer_size / oss_period_size;
	if (req->setup_periods > 1)
		periods = req->setup_periods;
	if (periods > req->periods_max)
		periods = req->periods_max;
	if (req->maxfrags && periods > req->maxfrags)
		periods = req->maxfrags;
	if (periods < req->periods_min)
		periods = req->periods_min;
	if (periods < 2)
		periods = 2;
	// A count raised above what fits is paid for with smaller fragments. A setup of 32 periods
	// with 4096 byte fragments needs 131072 bytes, so in a 65536 byte buffer the fragments shrink
	// to 2048.
	while (oss_period_size * periods > oss_buffer_size)
		oss_period_size /= 2;
	if (oss_period_size < 16)
		return -EINVAL;
	*period_bytes = oss_period_size;
	*periods_out = unsigned(periods);
	return 0;
}

/* ---- Applying the settings ---- */

namespace {

/* The rate of params set to r or the first multiple of it the space holds exactly; else the nearest to r. */
int choose_rate(snd_pcm_substream *substream, snd_pcm_hw_params_rec *params, unsigned best_rate,
		snd_pcm_hw_params_rec *save)
{
	*save = *params;
	// The limits are read from the saved copy because the attempts below narrow params itself.
	const snd_interval *it = hw_param_interval_c(save, SND_PCM_HW_PARAM_RATE);
	for (unsigned rate = best_rate; rate <= it->max; rate += best_rate) {
		if (it->openmax && rate == it->max)
			break;
		// Multiples below the range are skipped. Asked for 8000 where the hardware does 44100 to
		// 48000, the loop passes 8000 up to 40000 and settles on 48000, six times the request.
		if (rate < it->min || (it->openmin && rate == it->min)) {
			// The next addition would wrap round to a small rate and the loop would not end, so
			// the search stops here.
			if (rate > 0xffffffffu - best_rate)
				break;
			continue;
		}
		if (_snd_pcm_hw_param_set(params, SND_PCM_HW_PARAM_RATE, rate) >= 0 &&
		    snd_pcm_hw_refine(substream, params) >= 0) {
			// Refining may leave a range or shift the value, so only an exact single rate counts
			// as a hit. A miss restores the saved space before the next multiple is tried.
			const snd_interval *got = hw_param_interval_c(params, SND_PCM_HW_PARAM_RATE);
			if (snd_interval_single(got) && snd_interval_value(got) == rate)
				return int(rate);
		}
		*params = *save;
		if (rate > 0xffffffffu - best_rate)
			break;
	}
	return snd_pcm_hw_param_near(substream, params, SND_PCM_HW_PARAM_RATE, best_rate);
}

/* The lowest format of the space that has an OSS value, or -EINVAL. */
int first_oss_format(const snd_pcm_hw_params_rec *params)
{
	const snd_mask *m = hw_param_mask_c(params, SND_PCM_HW_PARAM_FORMAT);
	for (int fmt = 0; fmt <= SND_PCM_FORMAT_LAST; fmt++)
		if (snd_mask_test(m, unsigned(fmt)) && snd_pcm_oss_format_to(fmt) >= 0)
			return fmt;
	return -EINVAL;
}

// Pins one parameter to one value. Masks get a single bit, intervals a closed integer range whose
// two ends are equal.
void set_single(snd_pcm_hw_params_rec *params, int var, unsigned val)
{
	if (hw_is_mask(var)) {
		snd_mask *m = hw_param_mask(params, var);
		snd_mask_none(m);
		snd_mask_set(m, val);
	} else {
		*hw_param_interval(params, var) = snd_interval{ val, val, 0, 0, 1, 0 };
	}
}

// Runs with params_lock held. sparams is the hardware's side and params the program's; both are
// scratch records from the caller. The params flag is cleared only near the end, so a failure
// before that leaves the settings pending and the next call starts over.
int do_change_params(snd_pcm_substream *substream, snd_pcm_hw_params_rec *params, snd_pcm_hw_params_rec *sparams,
		     snd_pcm_sw_params *sw_params)
{
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_oss_runtime *oss = oss_of(runtime);
	bool mapped = substream->mmap_count != 0;
	bool direct = mapped || (oss->setup.flags & SND_PCM_OSS_SETUP_DIRECT);

	_snd_pcm_hw_params_any(sparams);
	snd_interval *periods_i = hw_param_interval(sparams, SND_PCM_HW_PARAM_PERIODS);
	snd_interval_setinteger(periods_i);
	// One period cannot be filled while it is being played, so two is the least asked of the
	// hardware.
	snd_interval_refine_min(periods_i, 2, false);
	snd_mask access = {};
	// A mapped program writes straight into the buffer, which needs the interleaved mmap access.
	// Direct streams are held to interleaved transfers, the others may also end up with the
	// noninterleaved kind.
	if (mapped) {
		snd_mask_set(&access, SND_PCM_ACCESS_MMAP_INTERLEAVED);
	} else {
		snd_mask_set(&access, SND_PCM_ACCESS_RW_INTERLEAVED);
		if (!direct)
			snd_mask_set(&access, SND_PCM_ACCESS_RW_NONINTERLEAVED);
	}
	snd_mask *amask = hw_param_mask(sparams, SND_PCM_HW_PARAM_ACCESS);
	for (int i = 0; i < 8; i++)
		amask->bits[i] &= access.bits[i];
	if (snd_mask_empty(amask) || snd_pcm_hw_refine(substream, sparams) < 0)
		return -EINVAL;

	// Each choice narrows the space for the next, so the rate has precedence over the channels and
	// the channels over the format. params only serves as the save area here; its real contents
	// are set further down.
	int err = choose_rate(substream, sparams, unsigned(oss->rate), params);
	if (err < 0)
		return err;
	err = snd_pcm_hw_param_near(substream, sparams, SND_PCM_HW_PARAM_CHANNELS, oss->channels);
	if (err < 0)
		return err;
	int format = snd_pcm_oss_format_from(oss->format);
	// The wanted format is tested against what is left after rate and channels were fixed. If it
	// is gone, the lowest remaining format with an OSS value takes its place.
	if (!snd_mask_test(hw_param_mask_c(sparams, SND_PCM_HW_PARAM_FORMAT), unsigned(format)))
		format = first_oss_format(sparams);
	if (format < 0)
		return -EINVAL;
	err = _snd_pcm_hw_param_set(sparams, SND_PCM_HW_PARAM_FORMAT, unsigned(format));
	if (err < 0)
		return err;
	err = snd_pcm_hw_refine(substream, sparams);
	if (err < 0)
		return err;

	/* The program's side is what the hardware was set to (see the top of the file). */
	if (direct) {
		*params = *sparams;
	} else {
		_snd_pcm_hw_params_any(params);
		set_single(params, SND_PCM_HW_PARAM_ACCESS, SND_PCM_ACCESS_RW_INTERLEAVED);
		set_single(params, SND_PCM_HW_PARAM_FORMAT, unsigned(format));
		set_single(params, SND_PCM_HW_PARAM_CHANNELS, params_channels(sparams));
		set_single(params, SND_PCM_HW_PARAM_RATE, params_rate(sparams));
	}
	int client_format = int(snd_mask_min(hw_param_mask_c(params, SND_PCM_HW_PARAM_FORMAT)));
	unsigned client_channels = params_channels(params);
	int width = snd_pcm_format_physical_width(client_format);
	if (width <= 0)
		return -EINVAL;
	// Bytes of one frame across all channels: 16 bits and 2 channels give 4.
	unsigned frame_bytes = unsigned(width) * client_channels / 8;

	snd_pcm_oss_layout_request req = {};
	const snd_interval *bs = hw_param_interval_c(sparams, SND_PCM_HW_PARAM_BUFFER_SIZE);
	const snd_interval *ps = hw_param_interval_c(sparams, SND_PCM_HW_PARAM_PERIOD_SIZE);
	const snd_interval *pn = hw_param_interval_c(sparams, SND_PCM_HW_PARAM_PERIODS);
	req.buffer_size_max = snd_interval_max(bs);
	// An open lower bound excludes its own value, so the smallest usable size is one more: above
	// 1024 means 1025.
	req.period_size_min = ps->min + (ps->openmin ? 1 : 0);
	req.period_size_max = snd_interval_max(ps);
	req.periods_min = pn->min + (pn->openmin ? 1 : 0);
	req.periods_max = snd_interval_max(pn);
	req.frame_bytes = frame_bytes;
	req.rate = params_rate(params);
	req.channels = client_channels;
	req.sample_bits = width;
	req.mmap_bytes = mapped ? oss->mmap_bytes : 0;
	req.setup_period_size = oss->setup.period_size;
	req.setup_periods = oss->setup.periods;
	req.fragshift = oss->fragshift;
	req.maxfrags = oss->maxfrags;
	req.subdivision = oss->subdivision;
	size_t period_bytes;
	unsigned periods;
	err = snd_pcm_oss_layout(&req, &period_bytes, &periods);
	if (err < 0)
		return err;
	oss->periods = periods;
	oss->period_bytes = period_bytes;
	// A placeholder until the hardware has been set; the real value is worked out at the end.
	oss->period_frames = 1;

	// The layout is only a wish in bytes. The hardware's nearest period size is taken, and the
	// number of periods is then chosen from what that size still allows.
	err = snd_pcm_hw_param_near(substream, sparams, SND_PCM_HW_PARAM_PERIOD_SIZE, unsigned(period_bytes / frame_bytes));
	if (err < 0)
		return err;
	err = snd_pcm_hw_param_near(substream, sparams, SND_PCM_HW_PARAM_PERIODS, periods);
	if (err < 0)
		return err;
	// New hardware parameters are refused while the stream runs, so it is stopped first. The
	// result is ignored, because the stream may not have been running.
	snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_DROP, nullptr);
	err = snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_HW_PARAMS, sparams);
	if (err < 0)
		return err;

	*sw_params = {};
	sw_params->tstamp_mode = SND_PCM_TSTAMP_NONE;
	sw_params->period_step = 1;
	bool playback = substream->stream == SND_PCM_STREAM_PLAYBACK;
	// The runtime's sizes are valid only now that the hardware parameters are in. Playback wakes
	// for a single free frame, capture for a full period.
	sw_params->avail_min = playback ? 1 : runtime->period_size;
	// With the trigger on, the first queued frame starts the stream. Otherwise the threshold is
	// the boundary, which the fill level does not reach, so the stream waits for an explicit
	// start.
	sw_params->start_threshold = oss->trigger ? 1 : runtime->boundary;
	// Unmapped playback stops once the whole buffer has run empty. Mapped streams and capture run
	// on through an overrun or underrun.
	sw_params->stop_threshold = mapped || !playback ? runtime->boundary : runtime->buffer_size;
	if (mapped || (oss->setup.flags & SND_PCM_OSS_SETUP_NOSILENCE)) {
		sw_params->silence_threshold = sw_params->silence_size = 0;
	} else {
		// Silence is put ahead of the playback position when less than a period and 16 frames of
		// data remain, capped at the buffer size for short buffers.
		snd_pcm_uframes_t frames = runtime->period_size + 16;
		if (frames > runtime->buffer_size)
			frames = runtime->buffer_size;
		sw_params->silence_threshold = sw_params->silence_size = frames;
	}
	err = snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_SW_PARAMS, sw_params);
	if (err < 0)
		return err;

	// The sizes the hardware really took replace the wish. 1024 frames of 4 bytes in 16 periods
	// give 4096 byte fragments and a 65536 byte buffer.
	oss->periods = runtime->periods;
	oss->period_bytes = size_t(runtime->period_size) * frame_bytes;
	oss->buffer_bytes = oss->period_bytes * oss->periods;
	if (snd_pcm_sframes_t(runtime->period_size) < 0 || snd_pcm_sframes_t(runtime->buffer_size) < 0)
		return -EINVAL;
	// From here on the program is told the settings in effect, which may differ from its request.
	oss->format = snd_pcm_oss_format_to(client_format);
	if (oss->format < 0)
		oss->format = AFMT_S8;
	oss->channels = client_channels;
	oss->rate = int(params_rate(params));

	// The staging buffer holds exactly one fragment, so it has to be replaced whenever the
	// fragment size may have changed. If the allocation fails the params flag is still set, so the
	// next try comes back here.
	vfree(oss->buffer);
	oss->buffer = static_cast<char *>(vmalloc(oss->period_bytes));
	if (!oss->buffer)
		return -ENOMEM;
	oss->params = 0;
	oss->prepare = 1;
	oss->buffer_used = 0;
	// Clears out old samples, which would otherwise be heard if the hardware ran past the new
	// data.
	if (runtime->dma_area)
		snd_pcm_format_set_silence(runtime->format, runtime->dma_area,
					   unsigned(bytes_to_samples(runtime, runtime->dma_bytes)));
	// Frames of the hardware's buffer that correspond to one fragment. With equal buffers 4096
	// bytes at 32 bits a frame give 1024; otherwise the fragment is first scaled by the ratio of
	// the two buffers, multiplying in 64 bits before dividing.
	size_t hw_buffer_bytes = frames_to_bytes(runtime, runtime->buffer_size);
	if (hw_buffer_bytes == oss->buffer_bytes)
		oss->period_frames = oss->period_bytes * 8 / runtime->frame_bits;
	else
		oss->period_frames = size_t(u64(hw_buffer_bytes) * oss->period_bytes / oss->buffer_bytes) * 8 /
				     runtime->frame_bits;
	return 0;
}

} // namespace

// Applies the settings under params_lock, and returns -EINTR if a signal ends the wait for it. The
// three work records come from the heap to spare the kernel stack; one check covers them all,
// since kfree accepts null.
int snd_pcm_oss_change_params(snd_pcm_substream *substream)
{
	snd_pcm_oss_runtime *oss = oss_of(substream->runtime);
	if (mutex_lock_interruptible(&oss->params_lock))
		return -EINTR;
	auto *sw_params = static_cast<snd_pcm_sw_params *>(kmalloc(sizeof(snd_pcm_sw_params), GFP_KERNEL));
	auto *params = static_cast<snd_pcm_hw_params_rec *>(kmalloc(sizeof(snd_pcm_hw_params_rec), GFP_KERNEL));
	auto *sparams = static_cast<snd_pcm_hw_params_rec *>(kmalloc(sizeof(snd_pcm_hw_params_rec), GFP_KERNEL));
	int err = sw_params && params && sparams ? do_change_params(substream, params, sparams, sw_params) : -ENOMEM;
	kfree(sparams);
	kfree(params);
	kfree(sw_params);
	mutex_unlock(&oss->params_lock);
	return err;
}

int snd_pcm_oss_prepare(snd_pcm_substream *substream)
{
	snd_pcm_oss_runtime *oss = oss_of(substream->runtime);
	/* A transfer the stop ended may still hold the lock: its hand-over finishes first. */
	if (mutex_lock_interruptible(&oss->params_lock))
		return -EINTR;
	int err = 0;
	// Tested under the lock, as another thread may have prepared the stream meanwhile. The flag is
	// cleared only on success, so a failed prepare is tried again by the next transfer. The
	// positions restart at zero along with the hardware's.
	if (oss->prepare) {
		err = snd_pcm_kernel_ioctl(substream, SND_PCM_REQ_PREPARE, nullptr);
		if (err >= 0) {
			err = 0;
			oss->prepare = 0;
			oss->prev_hw_ptr_period = 0;
			oss->period_ptr = 0;
			oss->buffer_used = 0;
		}
	}
	mutex_unlock(&oss->params_lock);
	return err;
}

// The order matters: changing the settings sets the prepare flag, so that flag must be looked at
// second.
int snd_pcm_oss_make_ready(snd_pcm_substream *substream)
{
	snd_pcm_oss_runtime *oss = oss_of(substream->runtime);
	if (oss->params) {
		int err = snd_pcm_oss_change_params(substream);
		if (err < 0)
			return err;
	}
	if (oss->prepare)
		return snd_pcm_oss_prepare(substream);
	return 0;
}

// Yields the playback substream if there is one, else the capture one. Pending settings of both
// directions are applied on the way, so a report made afterwards describes the hardware as it is
// set.
int snd_pcm_oss_get_active_substream(snd_pcm_oss_file *pcm_oss_file, snd_pcm_substream **r_substream)
{
	snd_pcm_substream *asubstream = nullptr;
	for (int idx = 0; idx < 2; idx++) {
		snd_pcm_substream *substream = pcm_oss_file->streams[idx];
		if (!substream)
			continue;
		if (!asubstream)
			asubstream = substream;
		if (oss_of(substream->runtime)->params) {
			int err = snd_pcm_oss_change_params(substream);
			if (err < 0)
				return err;
		}
	}
	if (!asubstream)
		return -EIO;
	*r_substream = asubstream;
	return 0;
}

// Converts hardware frames to the bytes the program counts in. With a 65536 byte hardware buffer
// and a 32768 byte OSS buffer, 1024 frames of 4 bytes are reported as 2048. A buffer size of zero
// is passed through so that nothing is divided by it.
long snd_pcm_oss_bytes(snd_pcm_substream *substream, long frames)
{
	snd_pcm_runtime *runtime = substream->runtime;
	size_t buffer_size = frames_to_bytes(runtime, runtime->buffer_size);
	long bytes = long(frames_to_bytes(runtime, frames));
	size_t oss_bytes = oss_of(runtime)->buffer_bytes;
	if (buffer_size == oss_bytes || !buffer_size)
		return bytes;
	return long(s64(bytes) * s64(oss_bytes) / s64(buffer_size));
}

/* ---- Open and release ---- */

namespace {

/* The substream's OSS part goes with its staging buffer. */
void snd_pcm_oss_release_substream(snd_pcm_substream *substream)
{
	snd_pcm_runtime *runtime = substream->runtime;
	if (runtime && runtime->oss) {
		snd_pcm_oss_runtime *oss = oss_of(runtime);
		vfree(oss->buffer);
		kfree(oss);
		runtime->oss = nullptr;
	}
	// This pointed into the record just freed, so it is cleared with it.
	substream->oss.setup = nullptr;
	substream->oss.oss = 0;
}

// Attaches a zeroed OSS part to a newly opened substream. The starting values are 8000 Hz, one
// channel and a format chosen by the node; the params flag makes the first transfer apply them.
int snd_pcm_oss_init_substream(snd_pcm_substream *substream, const snd_pcm_oss_setup *setup, int minor)
{
	auto *oss = static_cast<snd_pcm_oss_runtime *>(kmalloc(sizeof(snd_pcm_oss_runtime), GFP_KERNEL | __GFP_ZERO));
	if (!oss)
		return -ENOMEM;
	snd_pcm_runtime *runtime = substream->runtime;
	substream->oss.oss = 1;
	oss->setup = *setup;
	// The name and the link belong to the entry in the stream's list, which may be freed at any
	// time, so the copy must not keep them.
	oss->setup.task_name = nullptr;
	oss->setup.next = nullptr;
	substream->oss.setup = &oss->setup;
	if (setup->flags & SND_PCM_OSS_SETUP_NONBLOCK)
		substream->f_flags |= O_NONBLOCK;
	else if (setup->flags & SND_PCM_OSS_SETUP_BLOCK)
		substream->f_flags &= ~O_NONBLOCK;
	oss->params = 1;
	oss->trigger = 1;
	oss->rate = 8000;
	mutex_init(&oss->params_lock);
	// The low four bits of the minor number tell the node types apart, whichever card the node
	// belongs to.
	switch (minor & 0x0f) {
	case SND_MINOR_OSS_PCM_8:
		oss->format = AFMT_U8;
		break;
	case SND_MINOR_OSS_PCM_16:
		oss->format = AFMT_S16_LE;
		break;
	default:
		oss->format = AFMT_MU_LAW;
	}
	oss->channels = 1;
	runtime->oss = oss;
	// Set only once the OSS part is in place; it frees that part when the substream is released.
	substream->pcm_release = snd_pcm_oss_release_substream;
	return 0;
}

// Also cleans up after an open that got only one direction, hence the tests for null. Both callers
// hold open_mutex.
void snd_pcm_oss_release_file(snd_pcm_oss_file *pcm_oss_file)
{
	if (!pcm_oss_file)
		return;
	for (snd_pcm_substream *substream : pcm_oss_file->streams)
		if (substream)
			snd_pcm_release_substream(substream);
	kfree(pcm_oss_file);
}

int snd_pcm_oss_open_file(file *file, snd_pcm *pcm, snd_pcm_oss_file **rpcm_oss_file, int minor,
			  const snd_pcm_oss_setup *setup)
{
	*rpcm_oss_file = nullptr;
	auto *pcm_oss_file = static_cast<snd_pcm_oss_file *>(kmalloc(sizeof(snd_pcm_oss_file), GFP_KERNEL | __GFP_ZERO));
	if (!pcm_oss_file)
		return -ENOMEM;
	unsigned mode = 0;
	// Bit 1 stands for capture and bit 2 for playback, so a read-write open gives 3. On
	// half-duplex hardware that is reduced to playback alone.
	if ((file->f_flags & O_ACCMODE) != O_WRONLY)
		mode |= 1;
	if ((file->f_flags & O_ACCMODE) != O_RDONLY)
		mode |= 2;
	if ((pcm->info_flags & SND_PCM_INFO_HALF_DUPLEX) && mode == 3)
		mode = 2;
	// Cleared before the substreams are opened with this file, so that they do not see the flag.
	file->f_flags &= ~O_APPEND;
	for (int idx = 0; idx < 2; idx++) {
		if (setup[idx].flags & SND_PCM_OSS_SETUP_DISABLE)
			continue;
		if (!pcm->streams[idx].substream)
			continue;
		if (!(mode & (idx == SND_PCM_STREAM_PLAYBACK ? 2 : 1)))
			continue;
		snd_pcm_substream *substream;
		int err = snd_pcm_open_substream(pcm, idx, file, &substream);
		if (err >= 0) {
			// Stored before the OSS part is set up, so that a failure there releases this
			// substream too.
			pcm_oss_file->streams[idx] = substream;
			err = snd_pcm_oss_init_substream(substream, &setup[idx], minor);
		}
		if (err < 0) {
			snd_pcm_oss_release_file(pcm_oss_file);
			return err;
		}
	}
	// Nothing was opened, for instance on a write-only open of a capture-only device, or when the
	// setup entries disable every direction asked for.
	if (!pcm_oss_file->streams[0] && !pcm_oss_file->streams[1]) {
		snd_pcm_oss_release_file(pcm_oss_file);
		return -EINVAL;
	}
	file->private_data = pcm_oss_file;
	*rpcm_oss_file = pcm_oss_file;
	return 0;
}

/* The entry of name in the stream's list, else the entry of the name past each "/" in turn. */
void snd_pcm_oss_look_for_setup(snd_pcm *pcm, int stream, const char *task_name, snd_pcm_oss_setup *rsetup)
{
	snd_pcm_str *pstr = &pcm->streams[stream];
	// The entry is copied out under the lock because a write to the setup file may change or free
	// it right afterwards.
	guard<mutex_held> g(&pstr->oss.setup_mutex);
	for (;;) {
		for (auto *setup = static_cast<snd_pcm_oss_setup *>(pstr->oss.setup_list); setup; setup = setup->next) {
			if (!strcmp(setup->task_name, task_name)) {
				*rsetup = *setup;
				return;
			}
		}
		/* A path-like name falls back to its last component alone. */
		const char *slash = strrchr(task_name, '/');
		if (!slash)
			break;
		task_name = slash + 1;
	}
	*rsetup = {};
}

// The card reference from the lookup is dropped at the end on success as well as on failure. The
// file's entry on the card and the module reference are kept by a successful open until
// snd_pcm_oss_release gives them back.
int snd_pcm_oss_open(inode *inode, file *file)
{
	int err = nonseekable_open(inode, file);
	if (err < 0)
		return err;
	int minor = int(MINOR(inode->i_rdev));
	auto *pcm = static_cast<snd_pcm *>(snd_lookup_oss_minor_data(unsigned(minor), SND_OSS_DEVICE_TYPE_PCM));
	if (!pcm)
		return -ENODEV;
	err = snd_card_file_add(pcm->card, file);
	if (err < 0)
		goto out;
	if (!try_module_get(pcm->card->owner)) {
		err = -EFAULT;
		goto out_file;
	}
	{
		// The inner block keeps these variables out of reach of the gotos above, since C++ forbids
		// jumping past an initialisation into its scope.
		char task_name[16];
		strlcpy(task_name, current->comm, sizeof(task_name));
		snd_pcm_oss_setup setup[2] = {};
		if (file->f_mode & FMODE_WRITE)
			snd_pcm_oss_look_for_setup(pcm, SND_PCM_STREAM_PLAYBACK, task_name, &setup[0]);
		if (file->f_mode & FMODE_READ)
			snd_pcm_oss_look_for_setup(pcm, SND_PCM_STREAM_CAPTURE, task_name, &setup[1]);
		// Either the file's own flag or the module parameter is enough to make an open of a busy
		// device fail with -EBUSY instead of waiting.
		bool nonblock = (file->f_flags & O_NONBLOCK) || nonblock_open;

		DEFINE_WAIT(wait);
		mutex_lock(&pcm->open_mutex);
		for (;;) {
			snd_pcm_oss_file *pcm_oss_file;
			err = snd_pcm_oss_open_file(file, pcm, &pcm_oss_file, minor, setup);
			if (err >= 0)
				break;
			if (err == -EAGAIN) {
				if (nonblock) {
					err = -EBUSY;
					break;
				}
			} else {
				break;
			}
			// Joining the queue before open_mutex is dropped closes a gap: a release that gets in
			// between wakes this task, so schedule returns and the open is tried again.
			prepare_to_wait(&pcm->open_wait, &wait, TASK_INTERRUPTIBLE);
			mutex_unlock(&pcm->open_mutex);
			schedule();
			mutex_lock(&pcm->open_mutex);
			// The card may have gone during the sleep, and this is checked before the device is
			// touched again.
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
	if (err >= 0)
		goto out;
	module_put(pcm->card->owner);
out_file:
	snd_card_file_remove(pcm->card, file);
out:
	snd_card_unref(pcm->card);
	return err;
}

int snd_pcm_oss_release(inode *, file *file)
{
	auto *pcm_oss_file = static_cast<snd_pcm_oss_file *>(file->private_data);
	if (!pcm_oss_file)
		return 0;
	snd_pcm_substream *substream = pcm_oss_file->streams[SND_PCM_STREAM_PLAYBACK];
	if (!substream)
		substream = pcm_oss_file->streams[SND_PCM_STREAM_CAPTURE];
	if (!substream)
		return 0;
	// Fetched now because the substream is given up below, while pcm is still needed after that.
	snd_pcm *pcm = substream->pcm;
	// Waiting for the queued data can take long, so it is done before open_mutex is taken and does
	// not block other opens. After a shutdown there is nothing left to play to.
	if (!pcm->card->shutdown)
		snd_pcm_oss_sync(pcm_oss_file);
	mutex_lock(&pcm->open_mutex);
	snd_pcm_oss_release_file(pcm_oss_file);
	mutex_unlock(&pcm->open_mutex);
	// Opens waiting for a free substream retry now that this one has been given back.
	wake_up(&pcm->open_wait);
	module_put(pcm->card->owner);
	snd_card_file_remove(pcm->card, file);
	return 0;
}

} // namespace

// Built by a lambda at compile time, so the table is constant and ready before any initialisation
// code runs.
constinit const file_operations snd_pcm_oss_f_reg = [] {
	file_operations fops = {};
	fops.read = snd_pcm_oss_read;
	fops.write = snd_pcm_oss_write;
	fops.open = snd_pcm_oss_open;
	fops.release = snd_pcm_oss_release;
	fops.llseek = no_llseek;
	fops.poll = snd_pcm_oss_poll;
	fops.unlocked_ioctl = snd_pcm_oss_ioctl;
	fops.mmap = snd_pcm_oss_mmap;
	return fops;
}();

/* ---- The "oss" files of the streams ---- */

namespace {

// Prints the name, the periods, the period size and then the flag words, in the order the write
// side parses them, as in "player 4 4096 direct".
void snd_pcm_oss_proc_read(snd_info_entry *entry, snd_info_buffer *buffer)
{
	auto *pstr = static_cast<snd_pcm_str *>(entry->private_data);
	guard<mutex_held> g(&pstr->oss.setup_mutex);
	for (auto *setup = static_cast<snd_pcm_oss_setup *>(pstr->oss.setup_list); setup; setup = setup->next) {
		unsigned f = setup->flags;
		snd_iprintf(buffer, "%s %u %u%s%s%s%s%s%s\n", setup->task_name, setup->periods, setup->period_size,
			    f & SND_PCM_OSS_SETUP_DISABLE ? " disable" : "", f & SND_PCM_OSS_SETUP_DIRECT ? " direct" : "",
			    f & SND_PCM_OSS_SETUP_BLOCK ? " block" : "", f & SND_PCM_OSS_SETUP_NONBLOCK ? " non-block" : "",
			    f & SND_PCM_OSS_SETUP_PARTIALFRAG ? " partial-frag" : "",
			    f & SND_PCM_OSS_SETUP_NOSILENCE ? " no-silence" : "");
	}
}

// The caller holds setup_mutex. Open files are not affected, because they work on their own
// copies.
void snd_pcm_oss_proc_free_setup_list(snd_pcm_str *pstr)
{
	auto *setup = static_cast<snd_pcm_oss_setup *>(pstr->oss.setup_list);
	pstr->oss.setup_list = nullptr;
	while (setup) {
		snd_pcm_oss_setup *next = setup->next;
		kfree(setup->task_name);
		kfree(setup);
		setup = next;
	}
}

constexpr struct {
	const char *name;
	unsigned flag;
} setup_words[] = {
	{ "disable", SND_PCM_OSS_SETUP_DISABLE },	{ "direct", SND_PCM_OSS_SETUP_DIRECT },
	{ "block", SND_PCM_OSS_SETUP_BLOCK },		{ "non-block", SND_PCM_OSS_SETUP_NONBLOCK },
	{ "partial-frag", SND_PCM_OSS_SETUP_PARTIALFRAG }, { "no-silence", SND_PCM_OSS_SETUP_NOSILENCE },
	{ "buggy-ptr", SND_PCM_OSS_SETUP_BUGGYPTR },
};

// Each line sets up one task: name, periods, period size, then flag words. "player 4 5000 direct"
// stores 4 periods of 4096 bytes, the size being rounded down to a power of two. A number that
// does not parse becomes 0, which the layout takes as not given.
void snd_pcm_oss_proc_write(snd_info_entry *entry, snd_info_buffer *buffer)
{
	auto *pstr = static_cast<snd_pcm_str *>(entry->private_data);
	char line[128], str[32];
	while (!snd_info_get_line(buffer, line, sizeof(line))) {
		// Taken anew for each line, so an open sees a line's settings either whole or not at all.
		guard<mutex_held> g(&pstr->oss.setup_mutex);
		const char *ptr = snd_info_get_str(str, line, sizeof(str));
		if (!strcmp(str, "clear") || !strcmp(str, "erase")) {
			snd_pcm_oss_proc_free_setup_list(pstr);
			continue;
		}
		snd_pcm_oss_setup *setup;
		for (setup = static_cast<snd_pcm_oss_setup *>(pstr->oss.setup_list); setup; setup = setup->next)
			if (!strcmp(setup->task_name, str))
				break;
		// Changes are collected in a copy, which also carries an existing entry's name pointer
		// along; only a new entry needs a name of its own.
		snd_pcm_oss_setup tmp = setup ? *setup : snd_pcm_oss_setup{};
		char word[32];
		ptr = snd_info_get_str(word, ptr, sizeof(word));
		tmp.periods = unsigned(simple_strtoul(word, nullptr, 10));
		ptr = snd_info_get_str(word, ptr, sizeof(word));
		tmp.period_size = unsigned(rounddown_pow2(simple_strtoul(word, nullptr, 10)));
		while (*ptr) {
			ptr = snd_info_get_str(word, ptr, sizeof(word));
			for (const auto &w : setup_words)
				if (!strcmp(word, w.name))
					tmp.flags |= w.flag;
		}
		if (!setup) {
			setup = static_cast<snd_pcm_oss_setup *>(kmalloc(sizeof(snd_pcm_oss_setup), GFP_KERNEL | __GFP_ZERO));
			char *name = setup ? kstrdup(str, GFP_KERNEL) : nullptr;
			// Covers a failure of either allocation; kfree accepts the null pointer when it was
			// the first.
			if (!name) {
				kfree(setup);
				buffer->error = -ENOMEM;
				return;
			}
			// New entries go to the end, so the file lists them in the order they were added.
			snd_pcm_oss_setup **tail = reinterpret_cast<snd_pcm_oss_setup **>(&pstr->oss.setup_list);
			while (*tail)
				tail = &(*tail)->next;
			*tail = setup;
			tmp.task_name = name;
		}
		// An existing entry keeps its place in the list. A new one was zeroed, so it ends the
		// list.
		tmp.next = setup->next;
		*setup = tmp;
	}
}

void snd_pcm_oss_proc_init(snd_pcm *pcm)
{
	// Only directions that have substreams get a file. A file that cannot be made is done without,
	// and the device still works with default settings.
	for (int stream = 0; stream < 2; stream++) {
		snd_pcm_str *pstr = &pcm->streams[stream];
		if (!pstr->substream_count)
			continue;
		snd_info_entry *entry = snd_info_create_card_entry(pcm->card, "oss", pstr->proc_root);
		if (!entry)
			continue;
		entry->content = SND_INFO_CONTENT_TEXT;
		entry->mode = S_IFREG | 0644;
		entry->text.read = snd_pcm_oss_proc_read;
		entry->text.write = snd_pcm_oss_proc_write;
		// This is how the read and write callbacks find their stream's list.
		entry->private_data = pstr;
		if (snd_info_register(entry) < 0) {
			snd_info_free_entry(entry);
			entry = nullptr;
		}
		pstr->oss.proc_entry = entry;
	}
}

void snd_pcm_oss_proc_done(snd_pcm *pcm)
{
	for (snd_pcm_str &pstr : pcm->streams) {
		// The file goes before the list, so that no further write can add entries to a list
		// already emptied.
		snd_info_free_entry(pstr.oss.proc_entry);
		pstr.oss.proc_entry = nullptr;
		guard<mutex_held> g(&pstr.oss.setup_mutex);
		snd_pcm_oss_proc_free_setup_list(&pstr);
	}
}

/* ---- Registration ---- */

void register_on_demand(snd_pcm *pcm, int index)
{
	char name[128];
	// The name joins the card and device numbers: card 1, device 0 gives "dsp10".
	snprintf(name, sizeof(name), "dsp%i%i", pcm->card->number, pcm->device);
	if (snd_register_oss_device(SND_OSS_DEVICE_TYPE_PCM, pcm->card, index, &snd_pcm_oss_f_reg, pcm, name) < 0)
		pr_err("unable to register OSS PCM device %i:%i\n", pcm->card->number, pcm->device);
	/* The card's status line is its /dev/dsp's; /dev/adsp has none. */
	if (index != 0)
		return;
	// Duplex is claimed only when both directions have substreams and the hardware can run them at
	// once.
	bool duplex = pcm->streams[0].substream_count && pcm->streams[1].substream_count &&
		      !(pcm->info_flags & SND_PCM_INFO_HALF_DUPLEX);
	snprintf(name, sizeof(name), "%s%s", pcm->name, duplex ? " (DUPLEX)" : "");
	snd_oss_info_register(SND_OSS_INFO_DEV_AUDIO, pcm->card->number, name);
}

int snd_pcm_oss_register_minor(snd_pcm *pcm)
{
	pcm->oss.reg = 0;
	int card = pcm->card->number;
	// Cards from 8 up are beyond the maps and get no nodes. With the default maps a card's device
	// 0 becomes its dsp and device 1 its adsp. Bit 1 of reg_mask records the first and bit 2 the
	// second, for the removal later.
	if (card < 8 && dsp_map[card] == pcm->device) {
		register_on_demand(pcm, 0);
		pcm->oss.reg++;
		pcm->oss.reg_mask |= 1;
	}
	if (card < 8 && adsp_map[card] == pcm->device) {
		register_on_demand(pcm, 1);
		pcm->oss.reg++;
		pcm->oss.reg_mask |= 2;
	}
	if (pcm->oss.reg)
		snd_pcm_oss_proc_init(pcm);
	return 0;
}

int snd_pcm_oss_disconnect_minor(snd_pcm *pcm)
{
	// Returning early makes a second call harmless, which matters because unregistering calls this
	// again after a disconnect.
	if (!pcm->oss.reg)
		return 0;
	if (pcm->oss.reg_mask & 1) {
		pcm->oss.reg_mask &= ~1u;
		snd_unregister_oss_device(SND_OSS_DEVICE_TYPE_PCM, pcm->card, 0);
	}
	if (pcm->oss.reg_mask & 2) {
		pcm->oss.reg_mask &= ~2u;
		snd_unregister_oss_device(SND_OSS_DEVICE_TYPE_PCM, pcm->card, 1);
	}
	int card = pcm->card->number;
	// The same test as at registration picks the device that owns the status line; a null name
	// removes it. The maps cannot be written at run time, so the answer is the same as then.
	if (card < 8 && dsp_map[card] == pcm->device)
		snd_oss_info_register(SND_OSS_INFO_DEV_AUDIO, card, nullptr);
	pcm->oss.reg = 0;
	return 0;
}

int snd_pcm_oss_unregister_minor(snd_pcm *pcm)
{
	snd_pcm_oss_disconnect_minor(pcm);
	snd_pcm_oss_proc_done(pcm);
	return 0;
}

// Static storage, since the PCM core links the hook in through its list member until it is
// withdrawn.
snd_pcm_notify_hook snd_pcm_oss_notify = {
	.n_register = snd_pcm_oss_register_minor,
	.n_disconnect = snd_pcm_oss_disconnect_minor,
	.n_unregister = snd_pcm_oss_unregister_minor,
	.list = {},
};

} // namespace

int tovra_pcm_oss_init()
{
	// The maps must be in order before the hooks are installed, because registration reads them.
	// An entry of 9 is reported and replaced by the default, 0 for dsp and 1 for adsp.
	for (int i = 0; i < 8; i++) {
		if (dsp_map[i] > 7) {
			pr_err("invalid dsp_map[%d] = %d\n", i, dsp_map[i]);
			dsp_map[i] = 0;
		}
		if (adsp_map[i] > 7) {
			pr_err("invalid adsp_map[%d] = %d\n", i, adsp_map[i]);
			adsp_map[i] = 1;
		}
	}
	int err = snd_pcm_notify(&snd_pcm_oss_notify, false);
	return err < 0 ? err : 0;
}
device_initcall(tovra_pcm_oss_init, 660);

void tovra_pcm_oss_exit()
{
	// The second argument withdraws the hook instead of adding it.
	snd_pcm_notify(&snd_pcm_oss_notify, true);
}
