/*
 * The PCM state machine: actions (start, stop, pause, prepare, reset,
 * drain start) applied to one substream or to every member of its linked
 * group. An action is four steps: pre checks and changes nothing the
 * others see, do triggers the driver, undo reverses do for members
 * already triggered when a later one fails, post records the outcome. All
 * pre steps run before any do step, so a refused action leaves every
 * member as it was.
 *
 * Atomic actions run with the stream lock held (interrupts masked);
 * prepare and reset call driver operations that may sleep, and hold
 * snd_pcm_link_rwsem for reading instead, so that no member leaves the
 * group while they walk it.
 */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/jiffies.h>
#include <qarno/kdev_t.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/wait.h>
#include <qarno/sound/minors.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/timer.h>

// Applies state changes to PCM streams and manages the linked groups those changes spread across.
// Public entry points pick an action_ops table and hand it to the runners, which decide between
// one substream and its whole group. The start, stop, pause and drain-start tables share
// runtime->trigger_master: the pre step points it at the substream itself, the do step triggers
// the driver only while that still holds, and trigger_tstamp consumes it. Draining builds on the
// start and stop steps, then sleeps until no playback member is left draining. Linking and
// unlinking take the semaphore for writing, so membership cannot change under a walker that holds
// it for reading.
DECLARE_RWSEM(snd_pcm_link_rwsem);

namespace {

// The second argument means something different per table: the target state for start and stop,
// the push flag for pause, the file flags for prepare. Reset and drain start ignore it.
struct action_ops {
	int (*pre_action)(snd_pcm_substream *substream, int state);
	int (*do_action)(snd_pcm_substream *substream, int state);
	void (*undo_action)(snd_pcm_substream *substream, int state); /* null: nothing to reverse */
	void (*post_action)(snd_pcm_substream *substream, int state);
};

// A failing do step is undone on the same substream here, whereas action_group undoes only the
// members before the failing one.
int action_single(const action_ops *ops, snd_pcm_substream *substream, int state)
{
	int res = ops->pre_action(substream, state);
	if (res < 0)
		return res;
	res = ops->do_action(substream, state);
	if (res == 0)
		ops->post_action(substream, state);
	else if (ops->undo_action)
		ops->undo_action(substream, state);
	return res;
}

/* The members' stream locks are interrupt masking, already in force for atomic actions. */
int action_group(const action_ops *ops, snd_pcm_substream *substream, int state)
{
	snd_pcm_substream *s;
	int res;
	snd_pcm_group_for_each_entry(s, substream)
	{
		res = ops->pre_action(s, state);
		if (res < 0)
			return res;
	}
	// The first pass has accepted the whole group by now, so a failure from here on comes from a
	// do step.
	snd_pcm_group_for_each_entry(s, substream)
	{
		res = ops->do_action(s, state);
		if (res < 0) {
			if (ops->undo_action) {
				snd_pcm_substream *s1;
				snd_pcm_group_for_each_entry(s1, substream)
				{
					// Members from the failing one onward are skipped. With A, B and C linked and
					// B failing, only A is undone: B reported failure and C was never tried.
					if (s1 == s)
						break;
					ops->undo_action(s1, state);
				}
			}
			return res;
		}
	}
	// Outcomes are recorded only after every do step has succeeded, so no member shows the new
	// state while a later one can still fail.
	snd_pcm_group_for_each_entry(s, substream) ops->post_action(s, state);
	return 0;
}

/* Stream lock held. */
int action(const action_ops *ops, snd_pcm_substream *substream, int state)
{
	if (snd_pcm_stream_linked(substream))
		return action_group(ops, substream, state);
	return action_single(ops, substream, state);
}

int action_lock_irq(const action_ops *ops, snd_pcm_substream *substream, int state)
{
	guard<pcm_stream_lock> g(substream);
	return action(ops, substream, state);
}

// Holds only the semaphore, not the stream lock, so the reset and prepare steps that touch the
// stream pointers take the lock themselves for that short part.
int action_nonatomic(const action_ops *ops, snd_pcm_substream *substream, int state)
{
	down_read(&snd_pcm_link_rwsem);
	int res = snd_pcm_stream_linked(substream) ? action_group(ops, substream, state)
						    : action_single(ops, substream, state);
	up_read(&snd_pcm_link_rwsem);
	return res;
}

void set_state(snd_pcm_runtime *runtime, int state) { runtime->status->state = state; }
int state_of(const snd_pcm_substream *substream) { return substream->runtime->status->state; }

// Gives substreams started or stopped by one trigger the same time. If trigger_master names
// another member, that member is stamped first and its time copied. Clearing trigger_master at the
// end makes a second call return early, so a master already stamped through one member is not
// stamped again when its own post step runs.
void trigger_tstamp(snd_pcm_substream *substream)
{
	snd_pcm_runtime *runtime = substream->runtime;
	snd_pcm_substream *master = runtime->trigger_master;
	if (!master)
		return;
	if (master == substream) {
		snd_pcm_gettime(runtime, &runtime->trigger_tstamp);
	} else {
		trigger_tstamp(master);
		runtime->trigger_tstamp = master->runtime->trigger_tstamp;
	}
	runtime->trigger_master = nullptr;
}

// True while the substream is responsible for its own trigger. Once trigger_master points
// elsewhere, the do and undo steps leave the driver alone, which avoids triggering the same
// hardware twice.
bool own_master(const snd_pcm_substream *substream) { return substream->runtime->trigger_master == substream; }

void timer_notify(snd_pcm_substream *substream, int event)
{
	if (substream->timer)
		snd_timer_notify(substream->timer, event, &substream->runtime->trigger_tstamp);
}

void silence_ahead(snd_pcm_substream *substream)
{
	if (substream->stream == SND_PCM_STREAM_PLAYBACK && substream->runtime->silence_size > 0)
		snd_pcm_playback_silence(substream, ~0ul);
}

/* ---- start ---- */

int pre_start(snd_pcm_substream *substream, int)
{
	snd_pcm_runtime *runtime = substream->runtime;
	if (runtime->status->state != SND_PCM_STATE_PREPARED)
		return -EBADFD;
	// Playback with an empty buffer is refused, since there would be nothing to play. With a
	// buffer of 4096 frames, 4096 or more available to write means nothing is queued. A
	// stop_threshold at or above the boundary turns this check off, so such a stream may start
	// empty.
	if (substream->stream == SND_PCM_STREAM_PLAYBACK && runtime->stop_threshold < runtime->boundary &&
	    snd_pcm_playback_avail(runtime) >= runtime->buffer_size)
		return -EPIPE;
	runtime->trigger_master = substream;
	return 0;
}

int do_start(snd_pcm_substream *substream, int)
{
	if (!own_master(substream))
		return 0;
	return substream->ops->trigger(substream, SND_PCM_TRIGGER_START);
}

void undo_start(snd_pcm_substream *substream, int)
{
	if (own_master(substream))
		substream->ops->trigger(substream, SND_PCM_TRIGGER_STOP);
}

// Also called directly by do_drain_init, with DRAINING as the state. The timestamp has to be taken
// before timer_notify, which passes it on to the timer.
void post_start(snd_pcm_substream *substream, int state)
{
	snd_pcm_runtime *runtime = substream->runtime;
	trigger_tstamp(substream);
	runtime->hw_ptr_jiffies = jiffies;
	runtime->hw_ptr_buffer_jiffies = runtime->rate ? runtime->buffer_size * 1000 / runtime->rate : 0;
	set_state(runtime, state);
	silence_ahead(substream);
	timer_notify(substream, SND_TIMER_EVENT_MSTART);
}

constexpr action_ops start_ops = {pre_start, do_start, undo_start, post_start};

/* ---- stop ---- */

int pre_stop(snd_pcm_substream *substream, int)
{
	snd_pcm_runtime *runtime = substream->runtime;
	if (runtime->status->state == SND_PCM_STATE_OPEN)
		return -EBADFD;
	runtime->trigger_master = substream;
	return 0;
}

// Returns 0 in every case, so a group stop cannot fail half way and stop_ops needs no undo step.
// The driver is not triggered for a substream that is not running, but post_stop still records the
// state.
int do_stop(snd_pcm_substream *substream, int)
{
	if (own_master(substream) && snd_pcm_running(substream))
		substream->ops->trigger(substream, SND_PCM_TRIGGER_STOP);
	return 0;
}

void post_stop(snd_pcm_substream *substream, int state)
{
	snd_pcm_runtime *runtime = substream->runtime;
	// Repeating a stop into the same state neither moves the trigger time nor notifies the timer
	// again. The wake-ups below still happen, so sleepers recheck their condition.
	if (runtime->status->state != state) {
		trigger_tstamp(substream);
		timer_notify(substream, SND_TIMER_EVENT_MSTOP);
		set_state(runtime, state);
	}
	wake_up(&runtime->sleep);
	wake_up(&runtime->tsleep);
}

constexpr action_ops stop_ops = {pre_stop, do_stop, nullptr, post_stop};

/* ---- pause (state: 1 pause, 0 release) ---- */

int pre_pause(snd_pcm_substream *substream, int push)
{
	snd_pcm_runtime *runtime = substream->runtime;
	if (!(runtime->info & SND_PCM_INFO_PAUSE))
		return -ENOSYS;
	// Only RUNNING can be paused and only PAUSED released, so a second pause or a second release
	// gets -EBADFD. In a linked group, one member in the wrong state refuses the action for the
	// whole group.
	if (push ? runtime->status->state != SND_PCM_STATE_RUNNING : runtime->status->state != SND_PCM_STATE_PAUSED)
		return -EBADFD;
	runtime->trigger_master = substream;
	return 0;
}

int do_pause(snd_pcm_substream *substream, int push)
{
	// The hardware position is brought up to date while the stream is still moving, before the
	// driver is told to pause.
	if (push)
		snd_pcm_update_hw_ptr(substream);
	/* the pointer update after the release must not count the pause as a lapped buffer */
	substream->runtime->hw_ptr_jiffies = jiffies - 1000000;
	if (!own_master(substream))
		return 0;
	return substream->ops->trigger(substream, push ? SND_PCM_TRIGGER_PAUSE_PUSH : SND_PCM_TRIGGER_PAUSE_RELEASE);
}

// Sends the opposite trigger: a failed push is answered with a release, and a failed release with
// a push.
void undo_pause(snd_pcm_substream *substream, int push)
{
	if (own_master(substream))
		substream->ops->trigger(substream, push ? SND_PCM_TRIGGER_PAUSE_RELEASE : SND_PCM_TRIGGER_PAUSE_PUSH);
}

void post_pause(snd_pcm_substream *substream, int push)
{
	snd_pcm_runtime *runtime = substream->runtime;
	trigger_tstamp(substream);
	if (push) {
		set_state(runtime, SND_PCM_STATE_PAUSED);
		timer_notify(substream, SND_TIMER_EVENT_MPAUSE);
		wake_up(&runtime->sleep);
		wake_up(&runtime->tsleep);
	} else {
		set_state(runtime, SND_PCM_STATE_RUNNING);
		timer_notify(substream, SND_TIMER_EVENT_MCONTINUE);
	}
}

constexpr action_ops pause_ops = {pre_pause, do_pause, undo_pause, post_pause};

/* ---- reset ---- */

int pre_reset(snd_pcm_substream *substream, int)
{
	switch (state_of(substream)) {
	case SND_PCM_STATE_PREPARED:
	case SND_PCM_STATE_RUNNING:
	case SND_PCM_STATE_PAUSED:
	case SND_PCM_STATE_SUSPENDED:
		return 0;
	default:
		return -EBADFD;
	}
}

// Used by the reset table and by do_prepare. The driver's ioctl runs before the lock is taken
// because it may sleep; only the pointer bookkeeping is done under the lock.
int do_reset(snd_pcm_substream *substream, int)
{
	snd_pcm_runtime *runtime = substream->runtime;
	int err = substream->ops->ioctl(substream, SND_PCM_IOCTL1_RESET, nullptr);
	if (err < 0)
		return err;
	guard<pcm_stream_lock> g(substream);
	snd_pcm_uframes_t hw_ptr = runtime->status->hw_ptr;
	runtime->hw_ptr_base = 0;
	// Rounds down to the start of the current period. With hw_ptr 5000 and a period of 1024
	// frames, 5000 % 1024 is 904, which gives 4096.
	runtime->hw_ptr_interrupt = hw_ptr - hw_ptr % runtime->period_size;
	runtime->silence_start = hw_ptr;
	runtime->silence_filled = 0;
	return 0;
}

void post_reset(snd_pcm_substream *substream, int)
{
	snd_pcm_runtime *runtime = substream->runtime;
	guard<pcm_stream_lock> g(substream);
	// Moving the application pointer onto the hardware pointer drops whatever was queued or
	// unread. It must precede the silence fill, which works from the stream's pointers.
	runtime->control->appl_ptr = runtime->status->hw_ptr;
	silence_ahead(substream);
}

constexpr action_ops reset_ops = {pre_reset, do_reset, nullptr, post_reset};

/* ---- prepare (state: the file flags) ---- */

int pre_prepare(snd_pcm_substream *substream, int f_flags)
{
	int state = state_of(substream);
	if (state == SND_PCM_STATE_OPEN || state == SND_PCM_STATE_DISCONNECTED)
		return -EBADFD;
	if (snd_pcm_running(substream))
		return -EBUSY;
	substream->f_flags = f_flags;
	return 0;
}

// The driver is prepared first, and the pointers are reset only if that succeeds.
int do_prepare(snd_pcm_substream *substream, int)
{
	int err = substream->ops->prepare(substream);
	if (err < 0)
		return err;
	return do_reset(substream, 0);
}

void post_prepare(snd_pcm_substream *substream, int)
{
	snd_pcm_runtime *runtime = substream->runtime;
	guard<pcm_stream_lock> g(substream);
	runtime->control->appl_ptr = runtime->status->hw_ptr;
	// The state is read again under the lock, because the driver's prepare ran without it. A
	// stream found DISCONNECTED stays that way instead of being marked ready.
	if (runtime->status->state != SND_PCM_STATE_DISCONNECTED)
		set_state(runtime, SND_PCM_STATE_PREPARED);
}

constexpr action_ops prepare_ops = {pre_prepare, do_prepare, nullptr, post_prepare};

/* ---- drain start ---- */

int pre_drain_init(snd_pcm_substream *substream, int)
{
	switch (state_of(substream)) {
	case SND_PCM_STATE_OPEN:
	case SND_PCM_STATE_SUSPENDED:
	case SND_PCM_STATE_DISCONNECTED:
		return -EBADFD;
	}
	substream->runtime->trigger_master = substream;
	return 0;
}

// Does all the work in the do step, because the new state depends on each member's direction and
// current state; that is why post_drain_init is empty. It returns 0 throughout, so one member
// cannot abort the others.
int do_drain_init(snd_pcm_substream *substream, int)
{
	snd_pcm_runtime *runtime = substream->runtime;
	if (substream->stream == SND_PCM_STREAM_PLAYBACK) {
		switch (runtime->status->state) {
		case SND_PCM_STATE_PREPARED:
			// Data written but never started still has to be played, so the stream starts here and
			// goes straight to DRAINING without passing through RUNNING.
			if (snd_pcm_playback_avail(runtime) < runtime->buffer_size &&
			    do_start(substream, SND_PCM_STATE_DRAINING) == 0)
				post_start(substream, SND_PCM_STATE_DRAINING);
			break;
		case SND_PCM_STATE_RUNNING:
			set_state(runtime, SND_PCM_STATE_DRAINING);
			break;
		case SND_PCM_STATE_XRUN:
			set_state(runtime, SND_PCM_STATE_SETUP);
			break;
		}
	} else if (runtime->status->state == SND_PCM_STATE_RUNNING) {
		// Capture hardware stops at once. With 300 frames still unread the state becomes DRAINING
		// so that they can be read; with none it becomes SETUP.
		int new_state = snd_pcm_capture_avail(runtime) > 0 ? SND_PCM_STATE_DRAINING : SND_PCM_STATE_SETUP;
		do_stop(substream, new_state);
		post_stop(substream, new_state);
	}
	return 0;
}

void post_drain_init(snd_pcm_substream *, int) {}

constexpr action_ops drain_init_ops = {pre_drain_init, do_drain_init, nullptr, post_drain_init};

} // namespace

// Takes no lock: the caller must already hold the stream lock, as for snd_pcm_stop.
int snd_pcm_start(snd_pcm_substream *substream) { return action(&start_ops, substream, SND_PCM_STATE_RUNNING); }

int snd_pcm_stop(snd_pcm_substream *substream, int state) { return action(&stop_ops, substream, state); }

// Stops just this substream even when it is linked, so a member that finishes early does not cut
// off others still draining.
int snd_pcm_drain_done(snd_pcm_substream *substream)
{
	return action_single(&stop_ops, substream, SND_PCM_STATE_SETUP);
}

int snd_pcm_pause(snd_pcm_substream *substream, int push)
{
	return action_lock_irq(&pause_ops, substream, push ? 1 : 0);
}

int snd_pcm_resume(snd_pcm_substream *) { return -ENOSYS; }

int snd_pcm_reset(snd_pcm_substream *substream) { return action_nonatomic(&reset_ops, substream, 0); }

// Without a file, the flags stored by an earlier prepare are used again.
int snd_pcm_prepare(snd_pcm_substream *substream, file *file)
{
	int f_flags = file ? file->f_flags : substream->f_flags;
	return action_nonatomic(&prepare_ops, substream, f_flags);
}

// Repeated reports are harmless: a stream already in XRUN returns 0 without another stop. A linked
// group goes to XRUN together, since the stop covers all members.
int snd_pcm_xrun(snd_pcm_substream *substream)
{
	guard<pcm_stream_lock> g(substream);
	switch (state_of(substream)) {
	case SND_PCM_STATE_XRUN:
		return 0;
	case SND_PCM_STATE_RUNNING:
		snd_pcm_stop(substream, SND_PCM_STATE_XRUN);
		return 0;
	default:
		return -EBADFD;
	}
}

int snd_pcm_drop(snd_pcm_substream *substream)
{
	switch (state_of(substream)) {
	case SND_PCM_STATE_OPEN:
	case SND_PCM_STATE_SUSPENDED:
	case SND_PCM_STATE_DISCONNECTED:
		return -EBADFD;
	}
	guard<pcm_stream_lock> g(substream);
	// Releasing the pause first puts the stream back in RUNNING. do_stop triggers the driver only
	// for a running stream, so a paused one would otherwise get its new state without a stop
	// trigger.
	if (state_of(substream) == SND_PCM_STATE_PAUSED)
		action(&pause_ops, substream, 0);
	snd_pcm_stop(substream, SND_PCM_STATE_SETUP);
	return 0;
}

// Starts the drain, then waits for the playback members of the group. Capture members are not
// waited for. A non-blocking caller gets -EAGAIN once the drain has started, and it goes on
// without the caller. An interrupted wait likewise leaves the streams draining.
int snd_pcm_drain(snd_pcm_substream *substream, file *file)
{
	snd_card *card = substream->pcm->card;
	if (state_of(substream) == SND_PCM_STATE_OPEN)
		return -EBADFD;
	bool nonblock = (file ? file->f_flags : substream->f_flags) & O_NONBLOCK;

	down_read(&snd_pcm_link_rwsem);
	snd_pcm_stream_lock_irq(substream);
	if (state_of(substream) == SND_PCM_STATE_PAUSED)
		action(&pause_ops, substream, 0);
	int result = action(&drain_init_ops, substream, 0);
	if (result < 0)
		goto unlock;
	if (nonblock) {
		result = -EAGAIN;
		goto unlock;
	}
	for (;;) {
		if (signal_pending(current)) {
			result = -ERESTARTSYS;
			break;
		}
		snd_pcm_substream *to_check = nullptr, *s;
		// The search restarts from the head of the group on each pass, since members may have
		// finished, joined or left while the locks were dropped. When none is draining, the loop
		// ends with result still 0.
		snd_pcm_group_for_each_entry(s, substream)
		{
			if (s->stream == SND_PCM_STREAM_PLAYBACK && state_of(s) == SND_PCM_STATE_DRAINING) {
				to_check = s;
				break;
			}
		}
		if (!to_check)
			break;
		snd_pcm_runtime *runtime = to_check->runtime;
		long tout = MAX_SCHEDULE_TIMEOUT;
		// Without period wake-ups there is no regular sign of progress to time, so the wait is
		// unbounded. Otherwise it lasts two periods, but at least 10 seconds. A period of 480000
		// frames at 48000 Hz gives 20 seconds; 1024 frames gives 0 in integer division, so 10 is
		// kept.
		if (!runtime->no_period_wakeup) {
			long secs = 10;
			if (runtime->rate) {
				long t = runtime->period_size * 2 / runtime->rate;
				secs = t > secs ? t : secs;
			}
			tout = msecs_to_jiffies(secs * 1000);
		}
		/*
		 * The member may leave the group and free its runtime while no
		 * lock is held; every stop wakes its queue first, and an
		 * autoremoving entry is then off the queue before it goes.
		 */
		DEFINE_WAIT(wait);
		// The task is queued and marked sleeping before the locks are dropped. A stop that slips
		// in before schedule_timeout then makes it runnable again, and the wake-up is not lost.
		prepare_to_wait(&runtime->sleep, &wait, TASK_INTERRUPTIBLE);
		snd_pcm_stream_unlock_irq(substream);
		up_read(&snd_pcm_link_rwsem);
		tout = schedule_timeout(tout);
		down_read(&snd_pcm_link_rwsem);
		snd_pcm_stream_lock_irq(substream);
		finish_wait(&runtime->sleep, &wait);
		if (card->shutdown) {
			result = -ENODEV;
			break;
		}
		// The full timeout passed without a wake-up. A suspended stream is reported as such;
		// otherwise the stream, with its group if linked, is forced to SETUP and the caller gets
		// -EIO.
		if (tout == 0) {
			if (state_of(substream) == SND_PCM_STATE_SUSPENDED) {
				result = -ESTRPIPE;
			} else {
				snd_pcm_stop(substream, SND_PCM_STATE_SETUP);
				result = -EIO;
			}
			break;
		}
	}
unlock:
	snd_pcm_stream_unlock_irq(substream);
	up_read(&snd_pcm_link_rwsem);
	return result;
}

/* ---- linked groups ---- */

namespace {

/* The substream of an open PCM node, else null. */
snd_pcm_substream *pcm_file_substream(file *f)
{
	inode *ino = file_inode(f);
	// The device number is checked before private_data is used, because the cast below is valid
	// only for a file that belongs to a PCM node.
	if (!ino || !S_ISCHR(ino->i_mode) || MAJOR(ino->i_rdev) != (u32)snd_major)
		return nullptr;
	unsigned minor = MINOR(ino->i_rdev);
	void *pcm = snd_lookup_minor_data(minor, SND_DEVICE_TYPE_PCM_PLAYBACK);
	if (!pcm)
		pcm = snd_lookup_minor_data(minor, SND_DEVICE_TYPE_PCM_CAPTURE);
	if (!pcm)
		return nullptr;
	// The lookup only proves that the minor is a PCM device, so the card reference it took is
	// given back at once.
	snd_card_unref(static_cast<snd_pcm *>(pcm)->card);
	auto *pcm_file = static_cast<snd_pcm_file *>(f->private_data);
	return pcm_file ? pcm_file->substream : nullptr;
}

/* Back into its own group; membership lock held. */
void relink_to_local(snd_pcm_substream *substream)
{
	substream->self_group.count = 1;
	INIT_LIST_HEAD(&substream->self_group.substreams);
	list_add_tail(&substream->link_list, &substream->self_group.substreams);
	substream->group = &substream->self_group;
}

} // namespace

int snd_pcm_link_substreams(snd_pcm_substream *substream, snd_pcm_substream *substream1)
{
	/* A substream in its own group twice would make the member list a cycle. */
	if (substream1 == substream)
		return -EINVAL;
	// Allocated before any lock is taken, since GFP_KERNEL may sleep and interrupts are masked
	// later. It goes unused if substream already has a group.
	auto *group = static_cast<snd_pcm_group *>(kmalloc(sizeof(snd_pcm_group), GFP_KERNEL));
	if (!group)
		return -ENOMEM;
	int res = 0;
	down_write(&snd_pcm_link_rwsem);
	{
		guard<irqsave> g;
		int state = state_of(substream);
		// Both must be in the same state, so that later group actions start from a common point.
		if (state == SND_PCM_STATE_OPEN || state != state_of(substream1)) {
			res = -EBADFD;
		} else if (snd_pcm_stream_linked(substream1)) {
			res = -EALREADY;
		} else {
			if (!snd_pcm_stream_linked(substream)) {
				list_del(&substream->link_list);
				INIT_LIST_HEAD(&group->substreams);
				list_add_tail(&substream->link_list, &group->substreams);
				group->count = 1;
				substream->group = group;
				// The group now belongs to its members; clearing the pointer keeps the kfree at
				// the end from releasing it. On the other paths that kfree disposes of the unused
				// allocation.
				group = nullptr;
			}
			list_del(&substream1->link_list);
			list_add_tail(&substream1->link_list, &substream->group->substreams);
			// A first link takes the count from 1 to 2. Linking a third substream to that group
			// makes it 3.
			substream->group->count++;
			substream1->group = substream->group;
		}
	}
	up_write(&snd_pcm_link_rwsem);
	kfree(group);
	return res;
}

int snd_pcm_link(snd_pcm_substream *substream, int fd)
{
	// The file reference is held until linking is done, so the other substream cannot be closed in
	// the middle.
	file *f = fget(fd);
	if (!f)
		return -EBADFD;
	snd_pcm_substream *substream1 = pcm_file_substream(f);
	int res = substream1 ? snd_pcm_link_substreams(substream, substream1) : -EBADFD;
	fput(f);
	return res;
}

int snd_pcm_unlink(snd_pcm_substream *substream)
{
	int res = 0;
	down_write(&snd_pcm_link_rwsem);
	{
		guard<irqsave> g;
		if (!snd_pcm_stream_linked(substream)) {
			res = -EALREADY;
		} else {
			snd_pcm_group *group = substream->group;
			list_del(&substream->link_list);
			group->count--;
			// A group of one is dissolved. Going from 3 to 2 keeps it; going from 2 to 1 sends the
			// last member home too, and the group is freed only after nothing points to it.
			if (group->count == 1) {
				snd_pcm_substream *last = container_of(group->substreams.next, snd_pcm_substream, link_list);
				list_del(&last->link_list);
				relink_to_local(last);
				kfree(group);
			}
			relink_to_local(substream);
		}
	}
	up_write(&snd_pcm_link_rwsem);
	return res;
}

// A substream that was never linked makes snd_pcm_unlink return -EALREADY, which is ignored here.
void pcm_release_private(snd_pcm_substream *substream) { snd_pcm_unlink(substream); }
