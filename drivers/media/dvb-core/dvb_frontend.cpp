/*
 * The frontend core: registration, the node's open and release, and the
 * tuning thread with its three algorithms and the event ring.
 */
#include "dvb_frontend_internal.h"
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/moduleparam.h>
#include <qarno/namei.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/timer.h>

// Runs a digital TV frontend from registration to removal. A writer's open starts a kernel thread,
// which then loops: sleep until a wakeup or the delay ends, take the semaphore, run one step of
// the driver's chosen algorithm, and queue an event when the lock status changes. Callers steer
// the thread through shared fields such as state, reinitialise, wakeup and exit. After the last
// writer leaves, the thread lingers for the shutdown time-out so that a quick reopen can reuse it.
// Removal first marks the device as gone, then stops the thread, waits for the remaining users and
// only then frees the private data.
int dvb_frontend_debug;
kernel_param_named("dvb_core.frontend_debug", dvb_frontend_debug, param_ops_int, 0644);
// Seconds the thread outlives the last writer; with 0 it may leave as soon as that writer has
// closed.
int dvb_shutdown_timeout;
kernel_param_named("dvb_core.dvb_shutdown_timeout", dvb_shutdown_timeout, param_ops_int, 0644);
int dvb_force_auto_inversion;
kernel_param_named("dvb_core.dvb_force_auto_inversion", dvb_force_auto_inversion, param_ops_int, 0644);
int dvb_override_tune_delay;
kernel_param_named("dvb_core.dvb_override_tune_delay", dvb_override_tune_delay, param_ops_int, 0644);
int dvb_powerdown_on_sleep = 1;
kernel_param_named("dvb_core.dvb_powerdown_on_sleep", dvb_powerdown_on_sleep, param_ops_int, 0644);
// Seconds an open waits for another frontend to give up the shared path, spent in half-second
// sleeps: 5 gives up to 10 of them.
int dvb_mfe_wait_time = 5;
kernel_param_named("dvb_core.dvb_mfe_wait_time", dvb_mfe_wait_time, param_ops_int, 0644);

// Serialises registration and removal across all frontends.
static constinit DEFINE_MUTEX(frontend_mutex);

// A full memory fence, because exit is written and read without a common lock.
static void publish() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

// The ring is full when advancing eventw would reach eventr, so one slot stays unused and equal
// indices mean empty. A full ring drops its oldest event and sets overflow. With eight slots,
// eventw 7 and eventr 0, the reader moves to 1, slot 7 is filled and eventw wraps to 0.
void dvb_frontend_add_event(dvb_frontend *fe, u32 status)
{
	dvb_frontend_private *fepriv = fe->frontend_priv;
	dvb_fe_events *events = &fepriv->events;
	// The parameters are refreshed only on a lock that the driver can report on; other events
	// carry the last ones known.
	if ((status & FE_HAS_LOCK) && fe->ops.get_frontend && fe->ops.get_frontend(fe) >= 0)
		dtv_property_legacy_params_sync(fe, &fepriv->parameters_out);
	mutex_lock(&events->mtx);
	int wp = (events->eventw + 1) % MAX_EVENT;
	if (wp == events->eventr) {
		events->overflow = 1;
		events->eventr = (events->eventr + 1) % MAX_EVENT;
	}
	dvb_frontend_event *e = &events->events[events->eventw];
	e->status = status;
	e->parameters = fepriv->parameters_out;
	events->eventw = wp;
	mutex_unlock(&events->mtx);
	wake_up_interruptible(&events->wait_queue);
}

/* A tuner operation with the tuner's bus gate open around it: its result. */
static int tuner_call(dvb_frontend *fe, int (*op)(dvb_frontend *))
{
	if (fe->ops.i2c_gate_ctrl)
		fe->ops.i2c_gate_ctrl(fe, 1);
	int ret = op(fe);
	if (fe->ops.i2c_gate_ctrl)
		fe->ops.i2c_gate_ctrl(fe, 0);
	return ret;
}

// The frontend comes up before its tuner, since tuner_call() goes through the frontend's own bus
// gate.
static void dvb_frontend_init(dvb_frontend *fe)
{
	if (fe->ops.init)
		fe->ops.init(fe);
	if (fe->ops.tuner_ops.init)
		tuner_call(fe, fe->ops.tuner_ops.init);
}

// Only raises a flag: the thread does the work in its next pass, with the semaphore held.
void dvb_frontend_reinitialise(dvb_frontend *fe)
{
	fe->frontend_priv->reinitialise = 1;
	dvb_frontend_wakeup(fe);
}

// Quality is a decaying average that climbs towards 256 while locked and falls to 0 while not. The
// delay grows with its distance from 128, so a steady state is polled slowly and a changing one
// quickly. Quality 0 gives min_delay plus one second and 128 gives min_delay alone; one locked
// pass from 0 gives 36, so 92 * 92 / 16384, about half a second, is added.
static void dvb_frontend_swzigzag_update_delay(dvb_frontend_private *fepriv, int locked)
{
	int q2;
	if (locked)
		fepriv->quality = (fepriv->quality * 220 + 36 * 256) / 256;
	else
		fepriv->quality = (fepriv->quality * 220 + 0) / 256;
	q2 = fepriv->quality - 128;
	q2 *= q2;
	fepriv->delay = (unsigned)(fepriv->min_delay + q2 * HZ / (128 * 128));
}

// True when software has to try both inversions: the caller asked for automatic and the hardware
// cannot do it.
static bool auto_inversion(dvb_frontend *fe)
{
	return !(fe->ops.info.caps & FE_CAN_INVERSION_AUTO) && fe->cache.inversion == INVERSION_AUTO;
}

/* 0 after trying the next candidate, 1 after a full turn, or set_frontend's error. */
static int dvb_frontend_swzigzag_autotune(dvb_frontend *fe, int check_wrapped)
{
	dvb_frontend_private *fepriv = fe->frontend_priv;
	dtv_property_cache *c = &fe->cache;
	bool autoinversion = auto_inversion(fe);
	bool ready = false;
	// Each auto_step has up to four candidates: plus drift, the same with inversion flipped, minus
	// drift, and that flipped again. Combinations that would repeat one are skipped. With step
	// size S, a maximum of 2S and no inversion search, the offsets run 0, +S, -S, +2S, -2S, then 0
	// again.
	while (!ready) {
		fepriv->lnb_drift = fepriv->auto_step * fepriv->step_size;
		if (fepriv->lnb_drift > fepriv->max_drift) {
			fepriv->auto_step = 0;
			fepriv->auto_sub_step = 0;
			fepriv->lnb_drift = 0;
		}
		switch (fepriv->auto_sub_step) {
		case 0:
			ready = true;
			break;
		case 1:
			if (autoinversion) {
				fepriv->inversion = fepriv->inversion == INVERSION_OFF ? INVERSION_ON : INVERSION_OFF;
				ready = true;
			}
			break;
		case 2:
			if (fepriv->lnb_drift) {
				fepriv->lnb_drift = -fepriv->lnb_drift;
				ready = true;
			}
			break;
		case 3:
			if (fepriv->lnb_drift && autoinversion) {
				fepriv->inversion = fepriv->inversion == INVERSION_OFF ? INVERSION_ON : INVERSION_OFF;
				fepriv->lnb_drift = -fepriv->lnb_drift;
				ready = true;
			}
			break;
		default:
			fepriv->auto_step++;
			// The increment below turns -1 into 0, so the next step starts at its first candidate.
			fepriv->auto_sub_step = -1;
			break;
		}
		if (!ready)
			fepriv->auto_sub_step++;
	}
	// Back at the starting candidate. The caller passes check_wrapped as 0 for the first try, as
	// otherwise the search would end before tuning once.
	if (fepriv->auto_step == fepriv->started_auto_step && fepriv->auto_sub_step == 0 && check_wrapped)
		return 1;
	u32 original_frequency = c->frequency;
	u32 original_inversion = c->inversion;
	c->frequency += (u32)fepriv->lnb_drift;
	if (autoinversion)
		c->inversion = (u32)fepriv->inversion;
	// The driver reads its target from the cache and may write to it; the copy undoes such writes.
	dtv_property_cache tmp = *c;
	int ret = fe->ops.set_frontend ? fe->ops.set_frontend(fe) : 0;
	*c = tmp;
	if (ret < 0) {
		fepriv->state = FESTATE_ERROR;
		return ret;
	}
	// The offset and trial inversion were for this attempt only; leaving them in would make the
	// drifts add up from one attempt to the next.
	c->frequency = original_frequency;
	c->inversion = original_inversion;
	fepriv->auto_sub_step++;
	return 0;
}

// One pass of the software search. It reads the status, then either settles on a lock, holds
// still, or tries the next candidate, and sets the delay before the next pass. A full fast turn
// without a lock moves on to the slow search, which goes round without a wrap check.
void dvb_frontend_swzigzag(dvb_frontend *fe)
{
	dvb_frontend_private *fepriv = fe->frontend_priv;
	dtv_property_cache *c = &fe->cache;
	u32 s = 0;
	if (fepriv->state & FESTATE_IDLE) {
		fepriv->delay = 3 * HZ;
		fepriv->quality = 0;
		return;
	}
	// One-shot mode tunes once per request and then neither reads the status nor searches further.
	if (fepriv->tune_mode_flags & FE_TUNE_MODE_ONESHOT) {
		if (fepriv->state & FESTATE_RETUNE) {
			dtv_property_cache tmp = *c;
			int ret = fe->ops.set_frontend ? fe->ops.set_frontend(fe) : 0;
			*c = tmp;
			fepriv->state = ret < 0 ? FESTATE_ERROR : FESTATE_TUNED;
		}
		fepriv->delay = 3 * HZ;
		fepriv->quality = 0;
		return;
	}
	// A status read before a requested retune would describe the old signal, so s stays 0 and the
	// lock test below cannot pass.
	if (!(fepriv->state & FESTATE_RETUNE)) {
		if (fe->ops.read_status)
			fe->ops.read_status(fe, &s);
		if (s != fepriv->status) {
			dvb_frontend_add_event(fe, s);
			fepriv->status = s;
		}
	}
	if ((fepriv->state & FESTATE_WAITFORLOCK) && (s & FE_HAS_LOCK)) {
		dvb_frontend_swzigzag_update_delay(fepriv, s & FE_HAS_LOCK);
		fepriv->state = FESTATE_TUNED;
		// The inversion that worked replaces automatic in the cache, which also ends the inversion
		// search until automatic is requested again.
		if (auto_inversion(fe))
			c->inversion = (u32)fepriv->inversion;
		return;
	}
	if (fepriv->state & FESTATE_TUNED) {
		dvb_frontend_swzigzag_update_delay(fepriv, s & FE_HAS_LOCK);
		if (s & FE_HAS_LOCK)
			return;
		// The lock was lost: search again from the current step, with the wrap check off so that
		// this step gets its try.
		fepriv->state = FESTATE_ZIGZAG_FAST;
		fepriv->started_auto_step = fepriv->auto_step;
		fepriv->check_wrapped = 0;
	}
	// Hardware that recovers by itself is left alone, provided there is no drift range to search.
	if ((fepriv->state & FESTATE_LOSTLOCK) && (fe->ops.info.caps & FE_CAN_RECOVER) && fepriv->max_drift == 0) {
		dvb_frontend_swzigzag_update_delay(fepriv, s & FE_HAS_LOCK);
		return;
	}
	if (fepriv->state & FESTATE_DISEQC) {
		dvb_frontend_swzigzag_update_delay(fepriv, s & FE_HAS_LOCK);
		return;
	}
	// A new request starts from the exact frequency, not from where the last search stood.
	if (fepriv->state & FESTATE_RETUNE) {
		fepriv->lnb_drift = 0;
		fepriv->auto_step = 0;
		fepriv->auto_sub_step = 0;
		fepriv->started_auto_step = 0;
		fepriv->check_wrapped = 0;
	}
	if ((fepriv->state & FESTATE_SEARCHING_FAST) || (fepriv->state & FESTATE_RETUNE)) {
		fepriv->delay = (unsigned)fepriv->min_delay;
		int retval = dvb_frontend_swzigzag_autotune(fe, fepriv->check_wrapped);
		if (retval < 0)
			return;
		if (retval) {
			fepriv->state = FESTATE_TUNING_SLOW;
			fepriv->started_auto_step = fepriv->auto_step;
			return;
		}
		// From now on, a return to the starting step counts as a full turn.
		fepriv->check_wrapped = 1;
		if (fepriv->state & FESTATE_RETUNE)
			fepriv->state = FESTATE_TUNING_FAST;
	}
	if (fepriv->state & FESTATE_SEARCHING_SLOW) {
		dvb_frontend_swzigzag_update_delay(fepriv, s & FE_HAS_LOCK);
		dvb_frontend_swzigzag_autotune(fe, 0);
	}
}

/* A removed device stays removed: a stop for a restart must not read as one, nor a restart undo one. */
static void set_exit(dvb_frontend_private *fepriv, unsigned exit)
{
	if (fepriv->exit != 2)
		fepriv->exit = exit;
	publish();
}

// True on a stop or removal, or once the time-out has run with no writer. The writers count is
// registered as 1, so 1 means that the single writer's place is free.
bool dvb_frontend_is_exiting(dvb_frontend *fe)
{
	dvb_frontend_private *fepriv = fe->frontend_priv;
	if (fepriv->exit)
		return true;
	if (fepriv->dvbdev->writers == 1 &&
	    time_after_eq(jiffies, fepriv->release_jiffies + (unsigned long)dvb_shutdown_timeout * HZ))
		return true;
	return false;
}

static bool dvb_frontend_should_wakeup(dvb_frontend *fe)
{
	dvb_frontend_private *fepriv = fe->frontend_priv;
	// The flag is consumed here, so one wakeup gives one early pass.
	if (fepriv->wakeup) {
		fepriv->wakeup = 0;
		return true;
	}
	return dvb_frontend_is_exiting(fe);
}

void dvb_frontend_wakeup(dvb_frontend *fe)
{
	dvb_frontend_private *fepriv = fe->frontend_priv;
	fepriv->wakeup = 1;
	wake_up_interruptible(&fepriv->wait_queue);
}

/* Sleeps until a reason to run or the delay; what the wait says about stopping. */
static void thread_wait(dvb_frontend *fe)
{
	dvb_frontend_private *fepriv = fe->frontend_priv;
	DEFINE_WAIT(wait);
	long left = fepriv->delay;
	for (;;) {
		// Queued before the conditions are tested, so that a wakeup between the test and the sleep
		// is not lost.
		prepare_to_wait(&fepriv->wait_queue, &wait, TASK_INTERRUPTIBLE);
		if (dvb_frontend_should_wakeup(fe) || kthread_should_stop() || left <= 0)
			break;
		// What remains of the delay carries over, so a wakeup without a reason does not restart
		// it.
		left = schedule_timeout(left);
	}
	finish_wait(&fepriv->wait_queue, &wait);
}

// One pass for drivers with their own search. Any result but success sets the search-again flag
// and a half-second delay. A status change then overrides the delay: a minute once locked, a tenth
// of a second otherwise.
static void custom_iteration(dvb_frontend *fe)
{
	dvb_frontend_private *fepriv = fe->frontend_priv;
	if (fepriv->state & FESTATE_RETUNE)
		fepriv->state = FESTATE_TUNED;
	if (fepriv->algo_status & DVBFE_ALGO_SEARCH_AGAIN) {
		if (fe->ops.search)
			fepriv->algo_status = fe->ops.search(fe);
		else
			fepriv->algo_status &= ~DVBFE_ALGO_SEARCH_AGAIN;
	}
	if (fepriv->algo_status != DVBFE_ALGO_SEARCH_SUCCESS) {
		fepriv->algo_status |= DVBFE_ALGO_SEARCH_AGAIN;
		fepriv->delay = HZ / 2;
	}
	dtv_property_legacy_params_sync(fe, &fepriv->parameters_out);
	u32 s = 0;
	if (fe->ops.read_status)
		fe->ops.read_status(fe, &s);
	if (s != fepriv->status) {
		dvb_frontend_add_event(fe, s);
		fepriv->status = s;
		if (s & FE_HAS_LOCK) {
			fepriv->delay = 60 * HZ;
		} else {
			fepriv->delay = HZ / 10;
			fepriv->algo_status |= DVBFE_ALGO_SEARCH_AGAIN;
		}
	}
}

// The semaphore is free while the thread sleeps and held while it works. The first up() releases
// the hold that dvb_frontend_start() took on the thread's behalf.
static int dvb_frontend_thread(void *data)
{
	dvb_frontend *fe = static_cast<dvb_frontend *>(data);
	dvb_frontend_private *fepriv = fe->frontend_priv;
	bool semheld = false;
	fepriv->check_wrapped = 0;
	fepriv->quality = 0;
	fepriv->delay = 3 * HZ;
	fepriv->status = 0;
	fepriv->wakeup = 0;
	fepriv->reinitialise = 0;
	dvb_frontend_init(fe);
	for (;;) {
		up(&fepriv->sem);
		thread_wait(fe);
		if (kthread_should_stop() || dvb_frontend_is_exiting(fe)) {
			// Held through the power-down if possible; semheld records whether there is a hold to
			// give back.
			semheld = down_interruptible(&fepriv->sem) == 0;
			set_exit(fepriv, 1);
			break;
		}
		if (down_interruptible(&fepriv->sem))
			break;
		if (fepriv->reinitialise) {
			dvb_frontend_init(fe);
			// Initialisation may have reset the tone and voltage, so the last ones set are applied
			// again; -1 means none was set.
			if (fe->ops.set_tone && fepriv->tone != -1)
				fe->ops.set_tone(fe, (u32)fepriv->tone);
			if (fe->ops.set_voltage && fepriv->voltage != -1)
				fe->ops.set_voltage(fe, (u32)fepriv->voltage);
			fepriv->reinitialise = 0;
		}
		int algo = fe->ops.get_frontend_algo ? fe->ops.get_frontend_algo(fe) : DVBFE_ALGO_SW;
		switch (algo) {
		case DVBFE_ALGO_HW: {
			bool re_tune = false;
			if (fepriv->state & FESTATE_RETUNE) {
				re_tune = true;
				fepriv->state = FESTATE_TUNED;
			}
			// The driver's tune call does the work and may change both the delay and the status;
			// re_tune is true for one pass per request.
			u32 s = fepriv->status;
			if (fe->ops.tune)
				fe->ops.tune(fe, re_tune, (unsigned)fepriv->tune_mode_flags, &fepriv->delay, &s);
			if (s != fepriv->status && !(fepriv->tune_mode_flags & FE_TUNE_MODE_ONESHOT)) {
				dvb_frontend_add_event(fe, s);
				fepriv->status = s;
			}
			break;
		}
		case DVBFE_ALGO_SW:
			dvb_frontend_swzigzag(fe);
			break;
		case DVBFE_ALGO_CUSTOM:
			custom_iteration(fe);
			break;
		default:
			break;
		}
	}
	// The tuner goes to sleep before the frontend, whose gate it is reached through.
	if (dvb_powerdown_on_sleep) {
		if (fe->ops.set_voltage)
			fe->ops.set_voltage(fe, SEC_VOLTAGE_OFF);
		if (fe->ops.tuner_ops.sleep)
			tuner_call(fe, fe->ops.tuner_ops.sleep);
		if (fe->ops.sleep)
			fe->ops.sleep(fe);
	}
	// A null thread means the loop has ended, while thread_task still names the task until
	// dvb_frontend_stop() collects it.
	fepriv->thread = nullptr;
	set_exit(fepriv, 0);
	if (semheld)
		up(&fepriv->sem);
	dvb_frontend_wakeup(fe);
	/* A thread that ended on its own still answers kthread_stop. */
	while (!kthread_should_stop()) {
		// Set before the test, so that a stop arriving in between makes schedule() return instead
		// of being missed.
		current->state = TASK_INTERRUPTIBLE;
		if (kthread_should_stop())
			break;
		schedule();
	}
	current->state = TASK_RUNNING;
	return 0;
}

// Waits until the thread has returned. An exit value of 2 survives this call, as set_exit() does
// not overwrite it.
static void dvb_frontend_stop(dvb_frontend *fe)
{
	dvb_frontend_private *fepriv = fe->frontend_priv;
	set_exit(fepriv, 1);
	if (!fepriv->thread_task)
		return;
	kthread_stop(fepriv->thread_task);
	fepriv->thread_task = nullptr;
	// Reset to free, whatever count the thread left behind, so that the next start can take it.
	sema_init(&fepriv->sem, 1);
	fepriv->state = FESTATE_IDLE;
	if (fepriv->thread)
		printk(KERN_WARNING "dvb_frontend_stop: warning: thread %p won't exit\n", fepriv->thread);
}

// Compares the microsecond fields alone, so the result is right for gaps under one second: from
// 900000 to 100000 it gives 200000.
s32 timeval_usec_diff(timeval lasttime, timeval curtime)
{
	long usec = curtime.tv_usec - lasttime.tv_usec;
	if (curtime.tv_usec < lasttime.tv_usec)
		usec += 1000000;
	return (s32)usec;
}

// Carries at most one second, so add_usec must stay below a million: 900000 plus 200000 becomes
// 100000 and one second more.
static void timeval_usec_add(timeval *curtime, u32 add_usec)
{
	curtime->tv_usec += add_usec;
	if (curtime->tv_usec >= 1000000) {
		curtime->tv_usec -= 1000000;
		curtime->tv_sec++;
	}
}

// Advances waketime itself, so successive calls keep to one schedule without adding up their
// delays.
void dvb_frontend_sleep_until(timeval *waketime, u32 add_usec)
{
	timeval lasttime;
	timeval_usec_add(waketime, add_usec);
	do_gettimeofday(&lasttime);
	s32 delta = timeval_usec_diff(lasttime, *waketime);
	// Sleeps for most of a long wait and spins for the rest: for 10000 microseconds it sleeps 8 ms
	// and leaves about 2000 to udelay().
	if (delta > 2500) {
		msleep((unsigned)(delta - 1500) / 1000);
		do_gettimeofday(&lasttime);
		s32 newdelta = timeval_usec_diff(lasttime, *waketime);
		// Oversleeping wraps the difference to almost a second, 300 microseconds late reading as
		// 999700, so a larger value than before means the time has passed.
		delta = newdelta > delta ? 0 : newdelta;
	}
	if (delta > 0)
		udelay((unsigned long)delta);
}

// Reuses a running thread that has not been told to exit; otherwise it collects the old one and
// creates another.
static int dvb_frontend_start(dvb_frontend *fe)
{
	dvb_frontend_private *fepriv = fe->frontend_priv;
	dvb_adapter *adapter = fe->dvb;
	if (fepriv->thread) {
		if (fepriv->exit == 0)
			return 0;
		dvb_frontend_stop(fe);
	} else if (fepriv->thread_task) {
		/* Left its loop at the shutdown time-out: collect it before a new one. */
		dvb_frontend_stop(fe);
	}
	if (signal_pending(current))
		return -EINTR;
	// Taken for the new thread, which releases it in its loop; the failure paths below must
	// release it themselves.
	if (down_interruptible(&fepriv->sem))
		return -EINTR;
	if (fepriv->exit == 2) {
		up(&fepriv->sem);
		return -ENODEV;
	}
	fepriv->state = FESTATE_IDLE;
	fepriv->exit = 0;
	fepriv->thread = nullptr;
	publish();
	task_struct *t = kthread_create(dvb_frontend_thread, fe, "kdvb-ad-%i-fe-%i", adapter->num, fe->id);
	if (IS_ERR(t)) {
		int ret = (int)PTR_ERR(t);
		printk(KERN_WARNING "dvb_frontend_start: failed to start kthread (%d)\n", ret);
		up(&fepriv->sem);
		return ret;
	}
	// Both pointers are set before the thread runs, since it clears thread when it ends and a
	// later store would bring back a stale value.
	fepriv->thread = fepriv->thread_task = t;
	wake_up_process(t);
	return 0;
}

// Free means no open file, users being back at -1, and no thread still using the hardware.
static bool fe_free(dvb_device *d)
{
	dvb_frontend *fe = static_cast<dvb_frontend *>(d->priv);
	return d->users == -1 && !fe->frontend_priv->thread;
}

/* Takes the adapter's shared transport path for this frontend: 0, -EBUSY or -EINTR. */
static int mfe_claim(dvb_frontend *fe, dvb_device *dvbdev)
{
	dvb_adapter *adapter = fe->dvb;
	// Success returns with mfe_lock held, for the caller to release; both errors return without
	// it.
	mutex_lock(&adapter->mfe_lock);
	if (!adapter->mfe_dvbdev) {
		adapter->mfe_dvbdev = dvbdev;
		return 0;
	}
	if (adapter->mfe_dvbdev == dvbdev)
		return 0;
	dvb_device *mfedev = adapter->mfe_dvbdev;
	// The lock is dropped for the wait, so the owner has to be looked up and tested again
	// afterwards.
	mutex_unlock(&adapter->mfe_lock);
	for (int waits = 0; !fe_free(mfedev) && waits < 2 * dvb_mfe_wait_time; waits++)
		if (msleep_interruptible(500) && signal_pending(current))
			return -EINTR;
	mutex_lock(&adapter->mfe_lock);
	if (adapter->mfe_dvbdev != dvbdev) {
		mfedev = adapter->mfe_dvbdev;
		if (!fe_free(mfedev)) {
			mutex_unlock(&adapter->mfe_lock);
			return -EBUSY;
		}
		adapter->mfe_dvbdev = dvbdev;
	}
	return 0;
}

// Only a writer starts the thread. On a shared adapter, mfe_lock is held from the claim to the
// end, and failures undo the steps in reverse order.
static int dvb_frontend_open(inode *i, file *f)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dvb_frontend *fe = static_cast<dvb_frontend *>(dvbdev->priv);
	dvb_adapter *adapter = fe->dvb;
	dvb_frontend_private *fepriv = fe->frontend_priv;
	if (fepriv->exit == 2)
		return -ENODEV;
	bool mfe = adapter->mfe_shared;
	if (mfe) {
		int err = mfe_claim(fe, dvbdev);
		if (err)
			return err;
	}
	int ret = 0;
	if (dvbdev->users == -1 && fe->ops.ts_bus_ctrl) {
		ret = fe->ops.ts_bus_ctrl(fe, 1);
		if (ret < 0)
			goto err0;
		// For a thread still running from an earlier open; a new one clears the flag and
		// initialises the hardware by itself.
		fepriv->reinitialise = 1;
	}
	ret = dvb_generic_open(i, f);
	if (ret < 0)
		goto err1;
	if ((f->f_flags & O_ACCMODE) != O_RDONLY) {
		fepriv->tune_mode_flags &= ~FE_TUNE_MODE_ONESHOT;
		fepriv->tone = -1;
		fepriv->voltage = -1;
		ret = dvb_frontend_start(fe);
		if (ret)
			goto err2;
		// The new writer starts with an empty ring and does not see events of the previous one.
		fepriv->events.eventr = fepriv->events.eventw = 0;
	}
	if (mfe)
		mutex_unlock(&adapter->mfe_lock);
	return 0;
err2:
	dvb_generic_release(i, f);
err1:
	// The bus is given back only if nobody else has the device open.
	if (dvbdev->users == -1 && fe->ops.ts_bus_ctrl)
		fe->ops.ts_bus_ctrl(fe, 0);
err0:
	if (mfe)
		mutex_unlock(&adapter->mfe_lock);
	return ret;
}

static int dvb_frontend_release(inode *i, file *f)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dvb_frontend *fe = static_cast<dvb_frontend *>(dvbdev->priv);
	dvb_frontend_private *fepriv = fe->frontend_priv;
	// Stamped before the counts are released, so that the thread does not measure its time-out
	// from an older close.
	if ((f->f_flags & O_ACCMODE) != O_RDONLY)
		fepriv->release_jiffies = jiffies;
	int ret = dvb_generic_release(i, f);
	if (dvbdev->users == -1) {
		// Lets the thread test its exit conditions now instead of at the end of its delay.
		wake_up(&fepriv->wait_queue);
		// The device is being stopped or removed: the module reference is dropped here, f_op is
		// cleared so that it is not dropped through this file again, and a waiting removal is
		// woken.
		if (fepriv->exit != 0) {
			module_put(f->f_op->owner);
			f->f_op = nullptr;
			wake_up(&dvbdev->wait_queue);
		}
		if (fe->ops.ts_bus_ctrl)
			fe->ops.ts_bus_ctrl(fe, 0);
	}
	return ret;
}

static unsigned dvb_frontend_poll(file *f, poll_table *wait)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dvb_frontend *fe = static_cast<dvb_frontend *>(dvbdev->priv);
	dvb_frontend_private *fepriv = fe->frontend_priv;
	// Registered before the ring is tested, so that an event added in between still wakes the
	// poller.
	poll_wait(f, &fepriv->events.wait_queue, wait);
	if (fepriv->events.eventw != fepriv->events.eventr)
		return POLLIN | POLLRDNORM | POLLPRI;
	return 0;
}

static const file_operations dvb_frontend_fops = {
	.llseek = noop_llseek,
	.poll = dvb_frontend_poll,
	.unlocked_ioctl = dvb_generic_ioctl,
	.open = dvb_frontend_open,
	.release = dvb_frontend_release,
};

int dvb_register_frontend(dvb_adapter *dvb, dvb_frontend *fe)
{
	// The counts run downwards: users starts at ~0, which is -1 and means unused, and drops below
	// that while files are open.
	static const dvb_device dvbdev_template = {
		.fops = &dvb_frontend_fops,
		.readers = (int)(~0u - 1),
		.writers = 1,
		.users = ~0,
		.kernel_ioctl = dvb_frontend_ioctl,
	};
	if (mutex_lock_interruptible(&frontend_mutex))
		return -ERESTARTSYS;
	// Zeroed memory gives a new frontend no thread, no exit request and an empty ring.
	fe->frontend_priv = static_cast<dvb_frontend_private *>(kmalloc(sizeof(dvb_frontend_private), GFP_KERNEL | __GFP_ZERO));
	if (!fe->frontend_priv) {
		mutex_unlock(&frontend_mutex);
		return -ENOMEM;
	}
	dvb_frontend_private *fepriv = fe->frontend_priv;
	sema_init(&fepriv->sem, 1);
	init_waitqueue_head(&fepriv->wait_queue);
	init_waitqueue_head(&fepriv->events.wait_queue);
	mutex_init(&fepriv->events.mtx);
	fe->dvb = dvb;
	fepriv->inversion = INVERSION_OFF;
	printk(KERN_INFO "DVB: registering adapter %i frontend %i (%s)...\n", fe->dvb->num, fe->id, fe->ops.info.name);
	int err = dvb_register_device(fe->dvb, &fepriv->dvbdev, &dvbdev_template, fe, DVB_DEVICE_FRONTEND);
	if (err) {
		/* A device whose node failed stays registered: it goes with the rest. */
		dvb_unregister_device(fepriv->dvbdev);
		kfree(fepriv);
		fe->frontend_priv = nullptr;
		mutex_unlock(&frontend_mutex);
		return err;
	}
	fe->cache.delivery_system = fe->ops.delsys[0];
	dvb_frontend_clear_cache(fe);
	mutex_unlock(&frontend_mutex);
	return 0;
}

int dvb_unregister_frontend(dvb_frontend *fe)
{
	dvb_frontend_private *fepriv = fe->frontend_priv;
	if (!fepriv) /* its registration failed */
		return 0;
	mutex_lock(&frontend_mutex);
	/* Removed from here on: opens are refused, so the last close of those open ends the wait. */
	fepriv->exit = 2;
	// Stopped before the wait below, so the thread does not keep running while files are still
	// open.
	dvb_frontend_stop(fe);
	// Released for the wait, so that other frontends can register or leave while this one's files
	// are still open.
	mutex_unlock(&frontend_mutex);
	if (fepriv->dvbdev->users < -1) {
		DEFINE_WAIT(wait);
		for (;;) {
			prepare_to_wait(&fepriv->dvbdev->wait_queue, &wait, TASK_UNINTERRUPTIBLE);
			if (fepriv->dvbdev->users == -1)
				break;
			schedule();
		}
		finish_wait(&fepriv->dvbdev->wait_queue, &wait);
	}
	mutex_lock(&frontend_mutex);
	dvb_frontend_stop(fe); /* a thread an open started as the removal began */
	dvb_unregister_device(fepriv->dvbdev);
	publish();
	// Freed only after the thread has been collected and the device unregistered, as both use it.
	kfree(fepriv);
	fe->frontend_priv = nullptr;
	mutex_unlock(&frontend_mutex);
	return 0;
}

// The frontend's own release comes last, because the calls before it still go through fe.
void dvb_frontend_detach(dvb_frontend *fe)
{
	if (fe->ops.release_sec)
		fe->ops.release_sec(fe);
	if (fe->ops.tuner_ops.release)
		fe->ops.tuner_ops.release(fe);
	if (fe->ops.analog_ops.release)
		fe->ops.analog_ops.release(fe);
	if (fe->ops.release)
		fe->ops.release(fe);
}

// Sleeps the tuner first, while the frontend's gate still works; resume goes the other way round.
int dvb_frontend_suspend(dvb_frontend *fe)
{
	int ret = 0;
	if (fe->ops.tuner_ops.sleep)
		ret = tuner_call(fe, fe->ops.tuner_ops.sleep);
	if (fe->ops.sleep)
		ret = fe->ops.sleep(fe);
	return ret;
}

int dvb_frontend_resume(dvb_frontend *fe)
{
	int ret = 0;
	if (fe->ops.init)
		ret = fe->ops.init(fe);
	if (fe->ops.tuner_ops.init)
		ret = tuner_call(fe, fe->ops.tuner_ops.init);
	// The hardware lost its tuning, so the thread is asked to tune again from the cache and woken
	// to do so at once.
	fe->frontend_priv->state = FESTATE_RETUNE;
	dvb_frontend_wakeup(fe);
	return ret;
}
