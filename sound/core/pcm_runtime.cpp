/*
 * The runtime of an open substream: refining a configuration space
 * against its constraint set, fixing one configuration and releasing it,
 * the software parameters, the status and the pointer exchange.
 *
 * Refinement runs the rules to a fixed point with change stamps: a rule
 * runs again only when a parameter it reads changed after its last run,
 * so every pass is cheap and the loop ends once a pass narrows nothing.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/kernel.h>
#include <qarno/pm_qos.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>
#include <qarno/sound/pcm.h>

// Narrows configuration records against the runtime's constraints and uses the result to set up,
// query and release an open stream. snd_pcm_hw_constraints_init lays down the arithmetic between
// parameters, snd_pcm_hw_constraints_complete adds the hardware's limits, and snd_pcm_hw_refine
// applies both to a record. snd_pcm_hw_params refines, picks single values, calls the driver and
// moves the state to SETUP; snd_pcm_hw_free returns it to OPEN. The user-space variants copy a
// record in, run the operation and copy the result out. State changes, buffer claims and the
// pointer exchange happen under the stream lock.
int snd_mask_refine(snd_mask *m, const snd_mask *v)
{
	u32 w0 = m->bits[0] & v->bits[0], w1 = m->bits[1] & v->bits[1];
	// No common bit: the mask is left empty, which later refinements refuse at once.
	if (!w0 && !w1) {
		snd_mask_none(m);
		return -EINVAL;
	}
	// Compared before the store, while the old words are still there.
	int changed = w0 != m->bits[0] || w1 != m->bits[1];
	m->bits[0] = w0;
	m->bits[1] = w1;
	return changed;
}

// Narrows the record in place. Every parameter is tested for emptiness, but only those in rmask
// are intersected with the constraint set. Success clears rmask; failure leaves it set and the
// record partly narrowed, with cmask showing what was touched. Callers that may need the old
// record must keep a copy, as snd_pcm_hw_param_near does.
int snd_pcm_hw_refine(snd_pcm_substream *substream, snd_pcm_hw_params_rec *params)
{
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_hw_constraints *constrs = &runtime->hw_constraints;

	params->info = 0;
	params->fifo_size = 0;
	// Values derived from a parameter are dropped when that parameter is up for refinement, and
	// worked out again after the rules.
	if (params->rmask & (1u << SND_PCM_HW_PARAM_SAMPLE_BITS))
		params->msbits = 0;
	if (params->rmask & (1u << SND_PCM_HW_PARAM_RATE)) {
		params->rate_num = 0;
		params->rate_den = 0;
	}

	for (int k = SND_PCM_HW_PARAM_FIRST_MASK; k <= SND_PCM_HW_PARAM_LAST_MASK; k++) {
		snd_mask *m = hw_param_mask(params, k);
		if (snd_mask_empty(m))
			return -EINVAL;
		if (!(params->rmask & (1u << k)))
			continue;
		int changed = snd_mask_refine(m, constrs_mask(constrs, k));
		// Set for a failure as well, so the caller can see which parameter ran empty.
		if (changed)
			params->cmask |= 1u << k;
		if (changed < 0)
			return changed;
	}
	for (int k = SND_PCM_HW_PARAM_FIRST_INTERVAL; k <= SND_PCM_HW_PARAM_LAST_INTERVAL; k++) {
		snd_interval *i = hw_param_interval(params, k);
		if (snd_interval_empty(i))
			return -EINVAL;
		if (!(params->rmask & (1u << k)))
			continue;
		int changed = snd_interval_refine(i, constrs_interval(constrs, k));
		if (changed)
			params->cmask |= 1u << k;
		if (changed < 0)
			return changed;
	}

	// Up to 32 rules keep their stamps on the stack; larger sets allocate, and the array is freed
	// right after the loop, before the error is looked at.
	constexpr unsigned on_stack = 32;
	unsigned stack_stamps[on_stack];
	unsigned *rstamps = stack_stamps;
	if (constrs->rules_num > on_stack) {
		rstamps = static_cast<unsigned *>(kmalloc(constrs->rules_num * sizeof(unsigned), GFP_KERNEL));
		if (!rstamps)
			return -ENOMEM;
	}
	for (unsigned k = 0; k < constrs->rules_num; k++)
		rstamps[k] = 0;
	unsigned vstamps[SND_PCM_HW_PARAM_LAST_INTERVAL + 1];
	// Requested parameters start at 1 and rules at 0, so at first only rules that read a requested
	// parameter, or one changed earlier in the pass, are run. Stamps given out from 2 on are later
	// than both.
	for (int k = 0; k <= SND_PCM_HW_PARAM_LAST_INTERVAL; k++)
		vstamps[k] = (params->rmask & (1u << k)) ? 1 : 0;
	unsigned stamp = 2;
	int err = 0;
	bool again;
	do {
		again = false;
		for (unsigned k = 0; k < constrs->rules_num && err >= 0; k++) {
			snd_pcm_hw_rule *r = &constrs->rules[k];
			// One matching flag is enough; a rule with cond 0 applies to every record.
			if (r->cond && !(r->cond & params->flags))
				continue;
			bool doit = false;
			for (int d = 0; d < 4 && r->deps[d] >= 0; d++) {
				// Strictly newer: a rule that narrows a parameter it also reads puts the same
				// stamp on both, so its own change does not start it again. A rule last run at 3
				// does run again when its input was changed at 5.
				if (r->deps[d] <= SND_PCM_HW_PARAM_LAST_INTERVAL && vstamps[r->deps[d]] > rstamps[k]) {
					doit = true;
					break;
				}
			}
			if (!doit)
				continue;
			int changed = r->func(params, r);
			rstamps[k] = stamp;
			// A failing rule passes here too and marks the parameter it emptied; the error then
			// ends both loops.
			if (changed && r->var >= 0) {
				params->cmask |= 1u << r->var;
				vstamps[r->var] = stamp;
				again = true;
			}
			if (changed < 0)
				err = changed;
			stamp++;
		}
	} while (again && err >= 0);
	if (rstamps != stack_stamps)
		kfree(rstamps);
	if (err < 0)
		return err;

	// No rule has named fewer significant bits, so a settled sample width counts as fully used: 16
	// bits give 16.
	if (!params->msbits) {
		const snd_interval *i = hw_param_interval_c(params, SND_PCM_HW_PARAM_SAMPLE_BITS);
		if (snd_interval_single(i))
			params->msbits = snd_interval_value(i);
	}
	if (!params->rate_den) {
		const snd_interval *i = hw_param_interval_c(params, SND_PCM_HW_PARAM_RATE);
		if (snd_interval_single(i)) {
			// A settled rate without a fraction from a rule is written over 1, as 48000 / 1.
			params->rate_num = snd_interval_value(i);
			params->rate_den = 1;
		}
	}
	if (!params->info)
		params->info = runtime->hw.info & ~SND_PCM_INFO_FIFO_IN_FRAMES;
	if (!params->fifo_size) {
		const snd_mask *m = hw_param_mask_c(params, SND_PCM_HW_PARAM_FORMAT);
		const snd_interval *i = hw_param_interval_c(params, SND_PCM_HW_PARAM_CHANNELS);
		// The driver is asked for the FIFO size only once the format and the channel count are
		// both settled.
		if (snd_mask_min(m) == snd_mask_max(m) && snd_interval_min(i) == snd_interval_max(i)) {
			int changed = substream->ops->ioctl(substream, SND_PCM_IOCTL1_FIFO_SIZE, params);
			if (changed < 0)
				return changed;
		}
	}
	params->rmask = 0;
	return 0;
}

namespace {

// A disconnected stream stays disconnected: a configuration that ends late must not put it back
// into SETUP or OPEN.
void set_state_unless_disconnected(snd_pcm_runtime *runtime, snd_pcm_substream *substream, int state)
{
	guard<pcm_stream_lock> g(substream);
	if (runtime->status->state != SND_PCM_STATE_DISCONNECTED)
		runtime->status->state = state;
}

bool buffer_mapped(const snd_pcm_substream *substream)
{
	return !(substream->oss.oss & 1) && __atomic_load_n(&substream->mmap_count, __ATOMIC_RELAXED);
}

void remove_latency_request(snd_pcm_substream *substream)
{
	if (pm_qos_request_active(&substream->latency_pm_qos_req))
		pm_qos_remove_request(&substream->latency_pm_qos_req);
}

/*
 * Claims the buffer for a change (hw_params, hw_free) under the stream
 * lock: -EBUSY while a transfer copies into or out of it. Transfers are
 * refused until the claim ends with the scope.
 */
struct buffer_change {
	snd_pcm_substream *substream;
	~buffer_change()
	{
		// Takes the stream lock itself, so the object must go out of scope where the lock is not
		// held. The users close their locked block before they create it.
		guard<pcm_stream_lock> g(substream);
		substream->runtime->buffer_accessing = 0;
	}
};

// Call with the stream lock held, so that test and claim are one step. A positive count means
// transfers under way, -1 a claim, 0 neither.
int claim_buffer(snd_pcm_runtime *runtime)
{
	if (runtime->buffer_accessing > 0)
		return -EBUSY;
	runtime->buffer_accessing = -1;
	return 0;
}

/* The largest multiple of buffer_size, doubling, whose double stays within 0x7fffffff - buffer_size. */
snd_pcm_uframes_t pcm_boundary(snd_pcm_uframes_t buffer_size)
{
	s64 limit = (s64)0x7fffffff - (s64)buffer_size;
	snd_pcm_uframes_t boundary = buffer_size;
	// A buffer of 4096 frames grows to 2^30, since the next doubling would pass the limit of
	// 2147479551. As the result is a multiple of the buffer size, a position that wraps at the
	// boundary keeps its place within the buffer.
	while ((s64)boundary * 2 <= limit)
		boundary *= 2;
	return boundary;
}

} // namespace

// Fixes one configuration. A wrong state, a busy buffer or a mapped one is refused with the state
// untouched. Once refinement has begun, a failure goes through the error path: the state falls
// back to OPEN and the driver's hw_free is called, so a configuration set earlier is lost as well.
int snd_pcm_hw_params(snd_pcm_substream *substream, snd_pcm_hw_params_rec *params)
{
	snd_pcm_runtime *runtime = substream->runtime;
	{
		guard<pcm_stream_lock> g(substream);
		switch (runtime->status->state) {
		case SND_PCM_STATE_OPEN:
		case SND_PCM_STATE_SETUP:
		case SND_PCM_STATE_PREPARED:
			break;
		default:
			return -EBADFD;
		}
		if (int err = claim_buffer(runtime))
			return err;
	}
	// From here on each return, the error path included, ends the claim.
	buffer_change claimed{substream};
	if (buffer_mapped(substream))
		return -EBADFD;

	// Every parameter is requested, whatever the caller put in rmask, so nothing in the record
	// escapes the constraint set.
	params->rmask = ~0u;
	int err = snd_pcm_hw_refine(substream, params);
	if (err < 0)
		goto error;
	// Refinement may leave ranges, while the driver and the fields below need single values.
	snd_pcm_hw_params_choose(substream, params);
	if (substream->ops->hw_params) {
		err = substream->ops->hw_params(substream, params);
		if (err < 0)
			goto error;
	}

	/* committed: the configuration is the driver's now */
	runtime->access = params_access(params);
	runtime->format = params_format(params);
	runtime->subformat = snd_mask_min(hw_param_mask_c(params, SND_PCM_HW_PARAM_SUBFORMAT));
	runtime->channels = params_channels(params);
	runtime->rate = params_rate(params);
	runtime->period_size = params_period_size(params);
	runtime->periods = params_periods(params);
	runtime->buffer_size = params_buffer_size(params);
	runtime->info = params->info;
	runtime->rate_num = params->rate_num;
	runtime->rate_den = params->rate_den;
	// Needs both sides: the device must offer it and the caller must ask for it.
	runtime->no_period_wakeup =
		(params->info & SND_PCM_INFO_NO_PERIOD_WAKEUP) && (params->flags & SND_PCM_HW_PARAMS_NO_PERIOD_WAKEUP);

	{
		// These locals sit in their own block because the gotos above may not jump past
		// initialised variables in C++.
		int bits = snd_pcm_format_physical_width(runtime->format);
		runtime->sample_bits = bits > 0 ? bits : 0;
		unsigned frame = runtime->sample_bits * runtime->channels;
		runtime->frame_bits = frame;
		unsigned frames = 1;
		// Doubles until the frames fill whole bytes. Mono at 4 bits goes from 4 to 8 bits, so
		// byte_align is 1 and min_align 2; stereo at 16 bits is 32 bits at once, giving 4 and 1.
		while (frame % 8) {
			frame *= 2;
			frames *= 2;
		}
		runtime->byte_align = frame / 8;
		runtime->min_align = frames;
	}

	runtime->tstamp_mode = SND_PCM_TSTAMP_NONE;
	runtime->period_step = 1;
	// Defaults, stored before the state becomes SETUP; from then on sw_params accepts the stream
	// and may replace them.
	runtime->control->avail_min = runtime->period_size;
	runtime->start_threshold = 1;
	runtime->stop_threshold = runtime->buffer_size;
	runtime->silence_threshold = 0;
	runtime->silence_size = 0;
	runtime->boundary = pcm_boundary(runtime->buffer_size);

	snd_pcm_timer_resolution_change(substream);
	set_state_unless_disconnected(runtime, substream, SND_PCM_STATE_SETUP);

	// The request of an earlier configuration goes first, so that the same request object is not
	// added twice.
	remove_latency_request(substream);
	if (runtime->rate) {
		/* three quarters of a period */
		s64 usecs = (s64)(750000 / runtime->rate) * runtime->period_size +
			    (s64)(750000 % runtime->rate) * runtime->period_size / runtime->rate;
		// For 1024 frames at 48000 this is 15 * 1024 + 30000 * 1024 / 48000 = 15360 + 640 = 16000.
		// A time that does not fit an int makes no request.
		if (usecs <= 0x7fffffff)
			pm_qos_add_request(&substream->latency_pm_qos_req, PM_QOS_CPU_DMA_LATENCY, (int)usecs);
	}
	return 0;

error:
	set_state_unless_disconnected(runtime, substream, SND_PCM_STATE_OPEN);
	if (substream->ops->hw_free)
		substream->ops->hw_free(substream);
	return err;
}

int snd_pcm_hw_free(snd_pcm_substream *substream)
{
	snd_pcm_runtime *runtime = substream->runtime;
	{
		guard<pcm_stream_lock> g(substream);
		switch (runtime->status->state) {
		case SND_PCM_STATE_SETUP:
		case SND_PCM_STATE_PREPARED:
			break;
		default:
			return -EBADFD;
		}
		if (int err = claim_buffer(runtime))
			return err;
	}
	buffer_change claimed{substream};
	// Checked after the claim; a refusal here still releases it through the destructor.
	if (buffer_mapped(substream))
		return -EBADFD;
	int result = 0;
	if (substream->ops->hw_free)
		result = substream->ops->hw_free(substream);
	// The state returns to OPEN even when the driver reported an error, which the caller still
	// receives.
	set_state_unless_disconnected(runtime, substream, SND_PCM_STATE_OPEN);
	remove_latency_request(substream);
	return result;
}

void snd_pcm_hw_convert_from_old_params(snd_pcm_hw_params_rec *params, const snd_pcm_hw_params_old *oparams)
{
	// Zeroed first, because the older record fills only the first word of three masks. Formats
	// from code 32 on therefore cannot be requested through it.
	memset(params, 0, sizeof(*params));
	params->flags = oparams->flags;
	for (int k = 0; k < 3; k++)
		params->masks[k].bits[0] = oparams->masks[k];
	memcpy(params->intervals, oparams->intervals, sizeof(oparams->intervals));
	// The older layout numbers its intervals from bit 3, the current one from bit 8; the three
	// mask bits keep their place. So 0x9 becomes 0x101.
	params->rmask = (oparams->rmask & 7) | ((oparams->rmask >> 3) << 8);
	params->cmask = (oparams->cmask & 7) | ((oparams->cmask >> 3) << 8);
	params->info = oparams->info;
	params->msbits = oparams->msbits;
	params->rate_num = oparams->rate_num;
	params->rate_den = oparams->rate_den;
	params->fifo_size = oparams->fifo_size;
}

void snd_pcm_hw_convert_to_old_params(snd_pcm_hw_params_old *oparams, const snd_pcm_hw_params_rec *params)
{
	memset(oparams, 0, sizeof(*oparams));
	oparams->flags = params->flags;
	for (int k = 0; k < 3; k++)
		oparams->masks[k] = params->masks[k].bits[0];
	memcpy(oparams->intervals, params->intervals, sizeof(oparams->intervals));
	// The way back: 0x101 becomes 0x9, and bits 3 to 7, which have no counterpart in the older
	// layout, are dropped.
	oparams->rmask = (params->rmask & 7) | ((params->rmask >> 8) << 3);
	oparams->cmask = (params->cmask & 7) | ((params->cmask >> 8) << 3);
	oparams->info = params->info;
	oparams->msbits = params->msbits;
	oparams->rate_num = params->rate_num;
	oparams->rate_den = params->rate_den;
	oparams->fifo_size = params->fifo_size;
}

namespace {

using params_op = int (*)(snd_pcm_substream *, snd_pcm_hw_params_rec *);

/* Read, run, write back; the write-back's failure only replaces a success. */
int params_user(snd_pcm_substream *substream, snd_pcm_hw_params_rec *uparams, params_op op)
{
	auto *params = static_cast<snd_pcm_hw_params_rec *>(kmalloc(sizeof(*uparams), GFP_KERNEL));
	if (!params)
		return -ENOMEM;
	int err = -EFAULT;
	if (!user_read_block(params, uparams, sizeof(*params))) {
		err = op(substream, params);
		// Written back even when op failed, so that the caller can see in cmask how far the
		// narrowing got.
		if (user_write_block(uparams, params, sizeof(*params)) && err >= 0)
			err = -EFAULT;
	}
	kfree(params);
	return err;
}

int params_old_user(snd_pcm_substream *substream, snd_pcm_hw_params_old *uparams, params_op op)
{
	auto *params = static_cast<snd_pcm_hw_params_rec *>(kmalloc(sizeof(snd_pcm_hw_params_rec), GFP_KERNEL));
	auto *oparams = static_cast<snd_pcm_hw_params_old *>(kmalloc(sizeof(snd_pcm_hw_params_old), GFP_KERNEL));
	int err = -ENOMEM;
	if (params && oparams) {
		err = -EFAULT;
		if (!user_read_block(oparams, uparams, sizeof(*oparams))) {
			snd_pcm_hw_convert_from_old_params(params, oparams);
			err = op(substream, params);
			// Converted back after a failure too, for the same reason as in params_user.
			snd_pcm_hw_convert_to_old_params(oparams, params);
			if (user_write_block(uparams, oparams, sizeof(*oparams)) && err >= 0)
				err = -EFAULT;
		}
	}
	kfree(params);
	kfree(oparams);
	return err;
}

} // namespace

int snd_pcm_hw_refine_user(snd_pcm_substream *substream, snd_pcm_hw_params_rec *uparams)
{
	return params_user(substream, uparams, snd_pcm_hw_refine);
}

int snd_pcm_hw_params_user(snd_pcm_substream *substream, snd_pcm_hw_params_rec *uparams)
{
	return params_user(substream, uparams, snd_pcm_hw_params);
}

int snd_pcm_hw_refine_old_user(snd_pcm_substream *substream, snd_pcm_hw_params_old *uparams)
{
	return params_old_user(substream, uparams, snd_pcm_hw_refine);
}

int snd_pcm_hw_params_old_user(snd_pcm_substream *substream, snd_pcm_hw_params_old *uparams)
{
	return params_old_user(substream, uparams, snd_pcm_hw_params);
}

namespace {

// Checks the whole set before storing any of it, so a refused call leaves the runtime as it was.
// State OPEN is refused because the buffer size and boundary used in the checks come from
// snd_pcm_hw_params.
int sw_params(snd_pcm_substream *substream, snd_pcm_sw_params *params)
{
	snd_pcm_runtime *runtime = substream->runtime;
	if (runtime->status->state == SND_PCM_STATE_OPEN)
		return -EBADFD;
	if (params->tstamp_mode < 0 || params->tstamp_mode > SND_PCM_TSTAMP_ENABLE)
		return -EINVAL;
	if (params->avail_min == 0)
		return -EINVAL;
	// Two forms are accepted. A size at or past the boundary requires a threshold of 0; otherwise
	// size <= threshold <= buffer size must hold. With a buffer of 4096, size 512 and threshold
	// 1024 pass, while size 1024 and threshold 512 do not.
	if (params->silence_size >= runtime->boundary) {
		if (params->silence_threshold != 0)
			return -EINVAL;
	} else {
		if (params->silence_size > params->silence_threshold)
			return -EINVAL;
		if (params->silence_threshold > runtime->buffer_size)
			return -EINVAL;
	}
	int err = 0;
	// Held for all the stores, so that others under the stream lock see either the old set or the
	// new one, not a mixture.
	guard<pcm_stream_lock> g(substream);
	runtime->tstamp_mode = params->tstamp_mode;
	runtime->period_step = params->period_step;
	runtime->control->avail_min = params->avail_min;
	runtime->start_threshold = params->start_threshold;
	runtime->stop_threshold = params->stop_threshold;
	runtime->silence_threshold = params->silence_threshold;
	runtime->silence_size = params->silence_size;
	// An output: whatever the caller passed is overwritten with the value in force.
	params->boundary = runtime->boundary;
	if (snd_pcm_running(substream)) {
		if (substream->stream == SND_PCM_STREAM_PLAYBACK && runtime->silence_size > 0)
			snd_pcm_playback_silence(substream, ~0ul);
		// An error from this call is returned although the new values stay in force.
		err = snd_pcm_update_state(substream, runtime);
	}
	return err;
}

} // namespace

int snd_pcm_sw_params_user(snd_pcm_substream *substream, snd_pcm_sw_params *uparams)
{
	snd_pcm_sw_params params;
	if (user_read_block(&params, uparams, sizeof(params)))
		return -EFAULT;
	int err = sw_params(substream, &params);
	// Copied out after a refusal as well; a failed copy replaces only a success, and by then the
	// parameters are already in force.
	if (user_write_block(uparams, &params, sizeof(params)) && err >= 0)
		return -EFAULT;
	return err;
}

// Fills a snapshot under one hold of the stream lock, so its positions and counts belong together.
// In state OPEN only the two state fields are written. Reading has a side effect: avail_max and
// overrange restart from 0, so two readers would split the record between them.
int snd_pcm_status(snd_pcm_substream *substream, snd_pcm_status_rec *status)
{
	snd_pcm_runtime *runtime = substream->runtime;
	guard<pcm_stream_lock> g(substream);
	status->state = runtime->status->state;
	status->suspended_state = runtime->status->suspended_state;
	if (status->state == SND_PCM_STATE_OPEN)
		return 0;
	status->trigger_tstamp = runtime->trigger_tstamp;
	bool stamped = false;
	if (snd_pcm_running(substream)) {
		// Brought up to date first, because the positions, avail and delay below are all taken
		// from the pointer.
		snd_pcm_update_hw_ptr(substream);
		if (runtime->tstamp_mode == SND_PCM_TSTAMP_ENABLE) {
			status->tstamp = runtime->status->tstamp;
			status->audio_tstamp = runtime->status->audio_tstamp;
			stamped = true;
		}
	}
	// The stamp stored in the runtime status is used only for a running stream with stamps
	// enabled; otherwise the time is taken now.
	if (!stamped)
		snd_pcm_gettime(runtime, &status->tstamp);
	status->appl_ptr = runtime->control->appl_ptr;
	status->hw_ptr = runtime->status->hw_ptr;
	int state = runtime->status->state;
	if (substream->stream == SND_PCM_STREAM_PLAYBACK) {
		status->avail = snd_pcm_playback_avail(runtime);
		// For playback avail is the room left to write, so the rest of the buffer is still to be
		// heard: a buffer of 4096 with 1024 free and a runtime delay of 48 gives 3120.
		if (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_DRAINING)
			status->delay = runtime->buffer_size - status->avail + runtime->delay;
		else
			status->delay = 0;
	} else {
		status->avail = snd_pcm_capture_avail(runtime);
		// For capture the frames waiting to be read are the delay: 512 waiting and a runtime delay
		// of 48 give 560.
		if (state == SND_PCM_STATE_RUNNING)
			status->delay = status->avail + runtime->delay;
		else
			status->delay = 0;
	}
	status->avail_max = runtime->avail_max;
	status->overrange = runtime->overrange;
	runtime->avail_max = 0;
	runtime->overrange = 0;
	return 0;
}

int snd_pcm_status_user(snd_pcm_substream *substream, snd_pcm_status_rec *ustatus)
{
	snd_pcm_status_rec status;
	// The snapshot may fill only part of the record; zeroing keeps old stack contents from
	// reaching user space.
	memset(&status, 0, sizeof(status));
	int err = snd_pcm_status(substream, &status);
	if (err < 0)
		return err;
	if (user_write_block(ustatus, &status, sizeof(status)))
		return -EFAULT;
	return 0;
}

namespace {

/* State handling shared by hwsync and delay; stream lock held. */
int hwsync_locked(snd_pcm_substream *substream)
{
	switch (substream->runtime->status->state) {
	case SND_PCM_STATE_DRAINING:
		// Draining means the pointer still moves for playback, which therefore shares the running
		// case; for capture it is refused.
		if (substream->stream == SND_PCM_STREAM_CAPTURE)
			return -EBADFD;
		[[fallthrough]];
	case SND_PCM_STATE_RUNNING: {
		int err = snd_pcm_update_hw_ptr(substream);
		// A positive result is folded into 0, so callers see only success or an error.
		return err < 0 ? err : 0;
	}
	case SND_PCM_STATE_PREPARED:
	// The pointer is not moving in these states, so the stored one will do.
	case SND_PCM_STATE_SUSPENDED:
		return 0;
	case SND_PCM_STATE_XRUN:
		return -EPIPE;
	default:
		return -EBADFD;
	}
}

} // namespace

int snd_pcm_hwsync(snd_pcm_substream *substream)
{
	guard<pcm_stream_lock> g(substream);
	return hwsync_locked(substream);
}

// Refreshes the pointer and computes the delay under the same hold of the lock, so the position
// cannot move in between. *delay is written only on success, and for playback it may be negative,
// as the type is signed.
int snd_pcm_delay(snd_pcm_substream *substream, snd_pcm_sframes_t *delay)
{
	snd_pcm_runtime *runtime = substream->runtime;
	guard<pcm_stream_lock> g(substream);
	int err = hwsync_locked(substream);
	if (err < 0)
		return err;
	snd_pcm_sframes_t n = substream->stream == SND_PCM_STREAM_PLAYBACK
				      ? snd_pcm_playback_hw_avail(runtime)
				      : (snd_pcm_sframes_t)snd_pcm_capture_avail(runtime);
	*delay = n + runtime->delay;
	return 0;
}

// Exchanges positions with user space in one call. For appl_ptr and avail_min a flag selects the
// direction: set, the kernel's value is reported; clear, the caller's value is taken over.
int snd_pcm_sync_ptr(snd_pcm_substream *substream, snd_pcm_sync_ptr_rec *usync)
{
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_sync_ptr_rec sync;
	// The whole record is copied out at the end, so the parts not filled in below must be zero.
	memset(&sync, 0, sizeof(sync));
	if (user_read_value(sync.flags, &usync->flags))
		return -EFAULT;
	if (user_read_block(&sync.c.control, &usync->c.control, sizeof(snd_pcm_mmap_control)))
		return -EFAULT;
	if (sync.flags & SND_PCM_SYNC_PTR_HWSYNC) {
		// Takes and releases the stream lock itself, so it has to come before the locked block.
		int err = snd_pcm_hwsync(substream);
		if (err < 0)
			return err;
	}
	{
		guard<pcm_stream_lock> g(substream);
		snd_pcm_mmap_control *control = runtime->control;
		/*
		 * Every position is taken modulo the boundary: a pointer past it
		 * is no position. The kernel's own value stands (before the
		 * parameters, the boundary is 0).
		 */
		if (!(sync.flags & SND_PCM_SYNC_PTR_APPL) && sync.c.control.appl_ptr != control->appl_ptr &&
		    sync.c.control.appl_ptr >= runtime->boundary)
			return -EINVAL;
		// Reached only after the position was accepted; a refused call has changed neither
		// appl_ptr nor avail_min.
		if (sync.flags & SND_PCM_SYNC_PTR_APPL)
			sync.c.control.appl_ptr = control->appl_ptr;
		else
			control->appl_ptr = sync.c.control.appl_ptr;
		if (sync.flags & SND_PCM_SYNC_PTR_AVAIL_MIN)
			sync.c.control.avail_min = control->avail_min;
		else
			control->avail_min = sync.c.control.avail_min;
		// Read in the same locked block as the control half, so that both halves describe one
		// moment.
		sync.s.status.state = runtime->status->state;
		sync.s.status.hw_ptr = runtime->status->hw_ptr;
		sync.s.status.tstamp = runtime->status->tstamp;
		sync.s.status.suspended_state = runtime->status->suspended_state;
	}
	if (user_write_block(usync, &sync, sizeof(sync)))
		return -EFAULT;
	return 0;
}

/* ---- The constraints every substream starts with ---- */

namespace {

// The first two dependencies are the operands as well as the triggers, here and in the three rules
// below, so their order in a rule matters: for a quotient, deps[0] is the dividend. The result is
// intersected with the target, which can therefore only narrow.
int rule_mul(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *rule)
{
	snd_interval t;
	snd_interval_mul(hw_param_interval_c(params, rule->deps[0]), hw_param_interval_c(params, rule->deps[1]), &t);
	return snd_interval_refine(hw_param_interval(params, rule->var), &t);
}

int rule_div(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *rule)
{
	snd_interval t;
	snd_interval_div(hw_param_interval_c(params, rule->deps[0]), hw_param_interval_c(params, rule->deps[1]), &t);
	return snd_interval_refine(hw_param_interval(params, rule->var), &t);
}

// Target = deps[0] * deps[1] / k, with k carried in private_data as a number.
int rule_muldivk(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *rule)
{
	snd_interval t;
	snd_interval_muldivk(hw_param_interval_c(params, rule->deps[0]), hw_param_interval_c(params, rule->deps[1]),
			     (unsigned long)rule->private_data, &t);
	return snd_interval_refine(hw_param_interval(params, rule->var), &t);
}

// Target = deps[0] * k / deps[1], with k carried the same way.
int rule_mulkdiv(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *rule)
{
	snd_interval t;
	snd_interval_mulkdiv(hw_param_interval_c(params, rule->deps[0]), (unsigned long)rule->private_data,
			     hw_param_interval_c(params, rule->deps[1]), &t);
	return snd_interval_refine(hw_param_interval(params, rule->var), &t);
}

int rule_format(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *)
{
	snd_mask *mask = hw_param_mask(params, SND_PCM_HW_PARAM_FORMAT);
	const snd_interval *i = hw_param_interval_c(params, SND_PCM_HW_PARAM_SAMPLE_BITS);
	// Works on a copy, so that the final intersection can tell whether the record's mask really
	// changed.
	snd_mask m = *mask;
	for (int k = 0; k <= SND_PCM_FORMAT_LAST; k++) {
		if (!snd_mask_test(&m, k))
			continue;
		int bits = snd_pcm_format_physical_width(k);
		// A format without a physical width cannot be judged by sample bits and stays in the mask.
		if (bits <= 0)
			continue;
		// With sample bits fixed at 16, code 2 stays and code 10, 32 bits wide, is dropped.
		if ((unsigned)bits < i->min || (unsigned)bits > i->max)
			snd_mask_reset(&m, k);
	}
	return snd_mask_refine(mask, &m);
}

// The counterpart of rule_format: the sample bits are limited to the span of the widths still in
// the format mask. Codes 2 and 10 together give [16, 32].
int rule_sample_bits(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *)
{
	const snd_mask *mask = hw_param_mask_c(params, SND_PCM_HW_PARAM_FORMAT);
	// Starts with crossed ends, so a mask without a single sized format empties the interval and
	// ends the refinement with an error.
	snd_interval t{0xffffffffu, 0, 0, 0, 1, 0};
	for (int k = 0; k <= SND_PCM_FORMAT_LAST; k++) {
		if (!snd_mask_test(mask, k))
			continue;
		int bits = snd_pcm_format_physical_width(k);
		if (bits <= 0)
			continue;
		if ((unsigned)bits < t.min)
			t.min = bits;
		if ((unsigned)bits > t.max)
			t.max = bits;
	}
	return snd_interval_refine(hw_param_interval(params, SND_PCM_HW_PARAM_SAMPLE_BITS), &t);
}

// Bit k of hw->rates admits entry k of the known rates: 0xC0 turns [8000, 96000] into [44100,
// 48000]. The bits are read through the pointer on each run, so a later change to them takes
// effect.
int rule_rate(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *rule)
{
	auto *hw = static_cast<const snd_pcm_hardware *>(rule->private_data);
	return snd_interval_list(hw_param_interval(params, SND_PCM_HW_PARAM_RATE), SND_PCM_KNOWN_RATES, snd_pcm_rates,
				 hw->rates);
}

// Reads the limit from the substream on every run, so a change to buffer_bytes_max after the setup
// still counts, which a fixed bound would miss.
int rule_buffer_bytes_max(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *rule)
{
	auto *substream = static_cast<const snd_pcm_substream *>(rule->private_data);
	snd_interval t{0, (u32)substream->buffer_bytes_max, 0, 0, 1, 0};
	return snd_interval_refine(hw_param_interval(params, SND_PCM_HW_PARAM_BUFFER_BYTES), &t);
}

struct initial_rule {
	int var;
	snd_pcm_hw_rule_func_t func;
	// Handed to the rule as its private_data value; 0 where the function does not use it.
	unsigned long k;
	// A rule with one input has -1 in dep1, which ends the dependency list early.
	int dep0, dep1;
};

constexpr int SB = SND_PCM_HW_PARAM_SAMPLE_BITS, FB = SND_PCM_HW_PARAM_FRAME_BITS,
	      CH = SND_PCM_HW_PARAM_CHANNELS, RT = SND_PCM_HW_PARAM_RATE, PT = SND_PCM_HW_PARAM_PERIOD_TIME,
	      PS = SND_PCM_HW_PARAM_PERIOD_SIZE, PB = SND_PCM_HW_PARAM_PERIOD_BYTES, PE = SND_PCM_HW_PARAM_PERIODS,
	      BT = SND_PCM_HW_PARAM_BUFFER_TIME, BS = SND_PCM_HW_PARAM_BUFFER_SIZE,
	      BB = SND_PCM_HW_PARAM_BUFFER_BYTES, FMT = SND_PCM_HW_PARAM_FORMAT;

// Every relation is listed once for each parameter it can be solved for. FB = SB * CH, for
// example, also appears as SB = FB / CH and CH = FB / SB, so narrowing any one of them reaches the
// others. 1024 frames of 32 bits give 1024 * 32 / 8 = 4096 period bytes. A relation added or
// changed here has to be carried through all of its forms.
constexpr initial_rule initial_rules[] = {
	{FMT, rule_format, 0, SB, -1},
	{SB, rule_sample_bits, 0, FMT, SB},
	{SB, rule_div, 0, FB, CH},
	{FB, rule_mul, 0, SB, CH},
	{FB, rule_mulkdiv, 8, PB, PS},
	{FB, rule_mulkdiv, 8, BB, BS},
	{CH, rule_div, 0, FB, SB},
	{RT, rule_mulkdiv, 1000000, PS, PT},
	{RT, rule_mulkdiv, 1000000, BS, BT},
	{PE, rule_div, 0, BS, PS},
	{PS, rule_div, 0, BS, PE},
	{PS, rule_mulkdiv, 8, PB, FB},
	{PS, rule_muldivk, 1000000, PT, RT},
	{BS, rule_mul, 0, PS, PE},
	{BS, rule_mulkdiv, 8, BB, FB},
	{BS, rule_muldivk, 1000000, BT, RT},
	{PB, rule_muldivk, 8, PS, FB},
	{BB, rule_muldivk, 8, BS, FB},
	{PT, rule_mulkdiv, 1000000, PS, RT},
	{BT, rule_mulkdiv, 1000000, BS, RT},
};

// Folds the 1 that reports a change into 0, leaving only success or an error.
int minmax(snd_pcm_runtime *runtime, int var, u32 min, u32 max)
{
	int err = snd_pcm_hw_constraint_minmax(runtime, var, min, max);
	return err < 0 ? err : 0;
}

} // namespace

// Opens the constraint set to its widest and appends the basic rules. It must run before any
// limits are set, as it would wipe them out, and only once for a runtime, as a second run would
// append the rules again.
int snd_pcm_hw_constraints_init(snd_pcm_substream *substream)
{
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_hw_constraints *constrs = &runtime->hw_constraints;
	for (int k = SND_PCM_HW_PARAM_FIRST_MASK; k <= SND_PCM_HW_PARAM_LAST_MASK; k++)
		snd_mask_any(constrs_mask(constrs, k));
	for (int k = SND_PCM_HW_PARAM_FIRST_INTERVAL; k <= SND_PCM_HW_PARAM_LAST_INTERVAL; k++)
		snd_interval_any(constrs_interval(constrs, k));
	// The remaining intervals may hold fractions for now, such as a period time between 21333 and
	// 21334; the period size is made whole in snd_pcm_hw_constraints_complete.
	static constexpr int integer_vars[] = {CH, BS, BB, SB, FB};
	for (int var : integer_vars)
		snd_interval_setinteger(constrs_interval(constrs, var));
	for (const initial_rule &r : initial_rules) {
		int err = snd_pcm_hw_rule_add(runtime, 0, r.var, r.func, (void *)r.k, r.dep0, r.dep1, -1);
		if (err < 0)
			return err;
	}
	return 0;
}

// Turns the hardware description into constraints. runtime->hw must be filled in by now, since
// most of its limits are copied here once; only the rate bits are read again later. An error may
// leave part of the limits applied.
int snd_pcm_hw_constraints_complete(snd_pcm_substream *substream)
{
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_hardware *hw = &runtime->hw;
	u32 access = 0;
	if (hw->info & SND_PCM_INFO_INTERLEAVED)
		access |= 1u << SND_PCM_ACCESS_RW_INTERLEAVED;
	if (hw->info & SND_PCM_INFO_NONINTERLEAVED)
		access |= 1u << SND_PCM_ACCESS_RW_NONINTERLEAVED;
	// Mapped access needs the mapping flag as well as the one for the layout. With no access mode
	// at all the mask below is empty and the call fails.
	if (hw->info & SND_PCM_INFO_MMAP) {
		if (hw->info & SND_PCM_INFO_INTERLEAVED)
			access |= 1u << SND_PCM_ACCESS_MMAP_INTERLEAVED;
		if (hw->info & SND_PCM_INFO_NONINTERLEAVED)
			access |= 1u << SND_PCM_ACCESS_MMAP_NONINTERLEAVED;
		if (hw->info & SND_PCM_INFO_COMPLEX)
			access |= 1u << SND_PCM_ACCESS_MMAP_COMPLEX;
	}
	int err = snd_pcm_hw_constraint_mask(runtime, SND_PCM_HW_PARAM_ACCESS, access);
	if (err < 0)
		return err;
	err = snd_pcm_hw_constraint_mask64(runtime, FMT, hw->formats);
	if (err < 0)
		return err;
	err = snd_pcm_hw_constraint_mask(runtime, SND_PCM_HW_PARAM_SUBFORMAT, 1u << SND_PCM_SUBFORMAT_STD);
	if (err < 0)
		return err;
	// The buffer has to hold at least one period, so its lower limit is the smallest period size
	// in bytes. The first pair of limits that leaves nothing ends the chain with its error.
	if ((err = minmax(runtime, CH, hw->channels_min, hw->channels_max)) < 0 ||
	    (err = minmax(runtime, RT, hw->rate_min, hw->rate_max)) < 0 ||
	    (err = minmax(runtime, PB, hw->period_bytes_min, hw->period_bytes_max)) < 0 ||
	    (err = minmax(runtime, PE, hw->periods_min, hw->periods_max)) < 0 ||
	    (err = minmax(runtime, BB, hw->period_bytes_min, hw->buffer_bytes_max)) < 0)
		return err;
	err = snd_pcm_hw_rule_add(runtime, 0, BB, rule_buffer_bytes_max, substream, BB, -1);
	if (err < 0)
		return err;
	// A buffer area that already exists also caps the size.
	if (runtime->dma_area && (err = minmax(runtime, BB, 0, runtime->dma_bytes)) < 0)
		return err;
	// Continuous or unlisted rates are not all in the table of known rates, so for them only the
	// minimum and maximum set above apply.
	if (!(hw->rates & (SND_PCM_RATE_CONTINUOUS | SND_PCM_RATE_KNOT))) {
		err = snd_pcm_hw_rule_add(runtime, 0, RT, rule_rate, hw, RT, -1);
		if (err < 0)
			return err;
	}
	err = snd_pcm_hw_constraint_integer(runtime, PS);
	return err < 0 ? err : 0;
}
