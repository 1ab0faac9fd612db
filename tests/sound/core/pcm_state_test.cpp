/* The state machine: actions on one substream and on linked groups, drain and drop, linking. */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/timer.h>
#include <qarno/sound/pcm.h>
#include "pcm_fixture.h"

namespace {

int start(snd_pcm_substream *s)
{
	guard<pcm_stream_lock> g(s);
	return snd_pcm_start(s);
}

int state(snd_pcm_substream *s) { return s->runtime->status->state; }

} // namespace

KTEST(snd_pcm_state, start_needs_data)
{
	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(start(s), -EBADFD); /* not prepared */
	KT_ASSERT_EQ(pcmt::prepared(s), 0);
	KT_EXPECT_EQ(state(s), SND_PCM_STATE_PREPARED);
	KT_EXPECT_EQ(pcmt::calls.prepare_calls, 1);
	KT_EXPECT_EQ(pcmt::calls.resets, 1);
	KT_EXPECT_EQ(start(s), -EPIPE);
	KT_EXPECT_EQ(pcmt::calls.triggers, 0);
	/* with the stop threshold at the boundary an empty buffer may run (silence, say) */
	s->runtime->stop_threshold = s->runtime->boundary;
	KT_EXPECT_EQ(start(s), 0);
	KT_EXPECT_EQ(state(s), SND_PCM_STATE_RUNNING);
	KT_EXPECT_EQ(pcmt::calls.cmd[0], SND_PCM_TRIGGER_START);
	KT_EXPECT_EQ(snd_pcm_prepare(s, nullptr), -EBUSY);
	KT_EXPECT_EQ(snd_pcm_reset(s), 0);
	KT_EXPECT_EQ(state(s), SND_PCM_STATE_RUNNING);
}

KTEST(snd_pcm_state, pause_and_release)
{
	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_EQ(pcmt::prepared(s, 512), 0);
	KT_ASSERT_EQ(start(s), 0);
	KT_EXPECT_EQ(snd_pcm_pause(s, 0), -EBADFD); /* release while running */
	KT_EXPECT_EQ(snd_pcm_pause(s, 1), 0);
	KT_EXPECT_EQ(state(s), SND_PCM_STATE_PAUSED);
	KT_EXPECT_EQ(snd_pcm_pause(s, 1), -EBADFD);
	KT_EXPECT_EQ(snd_pcm_pause(s, 0), 0);
	KT_EXPECT_EQ(state(s), SND_PCM_STATE_RUNNING);
	KT_EXPECT_EQ(pcmt::calls.cmd[1], SND_PCM_TRIGGER_PAUSE_PUSH);
	KT_EXPECT_EQ(pcmt::calls.cmd[2], SND_PCM_TRIGGER_PAUSE_RELEASE);
	s->runtime->info &= ~SND_PCM_INFO_PAUSE;
	KT_EXPECT_EQ(snd_pcm_pause(s, 1), -ENOSYS);

	/* drop on a paused substream releases the pause, then stops */
	s->runtime->info |= SND_PCM_INFO_PAUSE;
	KT_ASSERT_EQ(snd_pcm_pause(s, 1), 0);
	pcmt::calls.triggers = 0;
	KT_EXPECT_EQ(snd_pcm_drop(s), 0);
	KT_EXPECT_EQ(state(s), SND_PCM_STATE_SETUP);
	KT_EXPECT_EQ(pcmt::calls.triggers, 2);
	KT_EXPECT_EQ(pcmt::calls.cmd[0], SND_PCM_TRIGGER_PAUSE_RELEASE);
	KT_EXPECT_EQ(pcmt::calls.cmd[1], SND_PCM_TRIGGER_STOP);
}

KTEST(snd_pcm_state, xrun_and_drop_states)
{
	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(snd_pcm_drop(s), -EBADFD);
	KT_ASSERT_EQ(pcmt::prepared(s, 100), 0);
	KT_EXPECT_EQ(snd_pcm_xrun(s), -EBADFD);
	KT_ASSERT_EQ(start(s), 0);
	KT_EXPECT_EQ(snd_pcm_xrun(s), 0);
	KT_EXPECT_EQ(state(s), SND_PCM_STATE_XRUN);
	KT_EXPECT_EQ(snd_pcm_xrun(s), 0);
	KT_EXPECT_EQ(snd_pcm_resume(s), -ENOSYS);
	/* prepare recovers from an xrun, the application pointer back at the hardware's */
	s->runtime->status->hw_ptr = 80;
	KT_EXPECT_EQ(snd_pcm_prepare(s, nullptr), 0);
	KT_EXPECT_EQ(state(s), SND_PCM_STATE_PREPARED);
	KT_EXPECT_EQ(s->runtime->control->appl_ptr, 80ul);
	KT_EXPECT_EQ(s->runtime->hw_ptr_interrupt, 0ul);
}

KTEST(snd_pcm_state, drain_starts_and_returns)
{
	pcmt::card_pcm c(1, 1);
	snd_pcm_substream *p = c.open(SND_PCM_STREAM_PLAYBACK), *cap = c.open(SND_PCM_STREAM_CAPTURE);
	KT_ASSERT_NOT_NULL(p);
	KT_ASSERT_NOT_NULL(cap);
	KT_ASSERT_EQ(pcmt::prepared(p, 300), 0);
	p->f_flags = O_NONBLOCK;
	KT_EXPECT_EQ(snd_pcm_drain(p, nullptr), -EAGAIN);
	KT_EXPECT_EQ(state(p), SND_PCM_STATE_DRAINING);
	KT_EXPECT_EQ(pcmt::calls.cmd[0], SND_PCM_TRIGGER_START);

	/* capture: stopped to DRAINING while frames remain, else to SETUP */
	KT_ASSERT_EQ(pcmt::prepared(cap), 0);
	KT_ASSERT_EQ(start(cap), 0);
	cap->runtime->status->hw_ptr = 64;
	KT_EXPECT_EQ(snd_pcm_drain(cap, nullptr), 0);
	KT_EXPECT_EQ(state(cap), SND_PCM_STATE_DRAINING);
	KT_EXPECT_EQ(snd_pcm_prepare(cap, nullptr), 0);
	KT_ASSERT_EQ(start(cap), 0);
	KT_EXPECT_EQ(snd_pcm_drain(cap, nullptr), 0);
	KT_EXPECT_EQ(state(cap), SND_PCM_STATE_SETUP);

	/* an xrun playback drains to SETUP at once */
	{
		guard<pcm_stream_lock> g(p);
		snd_pcm_stop(p, SND_PCM_STATE_XRUN);
	}
	KT_ASSERT_EQ(state(p), SND_PCM_STATE_XRUN);
	p->f_flags = 0;
	KT_EXPECT_EQ(snd_pcm_drain(p, nullptr), 0);
	KT_EXPECT_EQ(state(p), SND_PCM_STATE_SETUP);
}

/* A driver that starts the linked capture with the playback: one trigger, one timestamp. */
KTEST(snd_pcm_state, linked_start_together)
{
	pcmt::card_pcm c(1, 1);
	snd_pcm_substream *p = c.open(SND_PCM_STREAM_PLAYBACK), *cap = c.open(SND_PCM_STREAM_CAPTURE);
	KT_ASSERT_NOT_NULL(p);
	KT_ASSERT_NOT_NULL(cap);
	KT_ASSERT_EQ(pcmt::prepared(p, 512), 0);
	KT_ASSERT_EQ(pcmt::configure(cap), 0);
	KT_EXPECT_EQ(snd_pcm_link_substreams(p, cap), -EBADFD); /* SETUP and PREPARED */
	KT_ASSERT_EQ(snd_pcm_prepare(cap, nullptr), 0);
	KT_ASSERT_EQ(snd_pcm_link_substreams(p, cap), 0);
	KT_EXPECT_EQ(p->group, cap->group);
	KT_EXPECT_EQ(p->group->count, 2);
	KT_EXPECT_EQ(snd_pcm_link_substreams(p, cap), -EALREADY);

	pcmt::calls.also_start = cap;
	pcmt::calls.triggers = 0;
	p->runtime->tstamp_type = cap->runtime->tstamp_type = SND_PCM_TSTAMP_TYPE_MONOTONIC;
	KT_EXPECT_EQ(start(p), 0);
	KT_EXPECT_EQ(pcmt::calls.triggers, 1);
	KT_EXPECT_EQ(pcmt::calls.sub[0], p);
	KT_EXPECT_EQ(state(p), SND_PCM_STATE_RUNNING);
	KT_EXPECT_EQ(state(cap), SND_PCM_STATE_RUNNING);
	KT_EXPECT_NE(p->runtime->trigger_tstamp.tv_sec | p->runtime->trigger_tstamp.tv_nsec, 0l);
	KT_EXPECT_EQ(cap->runtime->trigger_tstamp.tv_sec, p->runtime->trigger_tstamp.tv_sec);
	KT_EXPECT_EQ(cap->runtime->trigger_tstamp.tv_nsec, p->runtime->trigger_tstamp.tv_nsec);
	KT_EXPECT_NULL(cap->runtime->trigger_master);

	/* a stop through either member stops both */
	{
		guard<pcm_stream_lock> g(cap);
		snd_pcm_stop(cap, SND_PCM_STATE_SETUP);
	}
	KT_EXPECT_EQ(state(p), SND_PCM_STATE_SETUP);
	KT_EXPECT_EQ(state(cap), SND_PCM_STATE_SETUP);
}

KTEST(snd_pcm_state, group_start_undone)
{
	pcmt::card_pcm c(2, 0);
	snd_pcm_substream *a = c.open(SND_PCM_STREAM_PLAYBACK), *b = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_NE(a, b);
	KT_ASSERT_EQ(pcmt::prepared(a, 512), 0);
	KT_ASSERT_EQ(pcmt::prepared(b, 512), 0);
	KT_ASSERT_EQ(snd_pcm_link_substreams(a, b), 0);
	pcmt::calls.fail_start = b;
	pcmt::calls.triggers = 0;
	KT_EXPECT_EQ(start(a), -EIO);
	KT_EXPECT_EQ(state(a), SND_PCM_STATE_PREPARED);
	KT_EXPECT_EQ(state(b), SND_PCM_STATE_PREPARED);
	KT_ASSERT_EQ(pcmt::calls.triggers, 3);
	KT_EXPECT_EQ(pcmt::calls.sub[0], a);
	KT_EXPECT_EQ(pcmt::calls.sub[1], b);
	KT_EXPECT_EQ(pcmt::calls.sub[2], a); /* a stopped again */
	KT_EXPECT_EQ(pcmt::calls.cmd[2], SND_PCM_TRIGGER_STOP);

	/* a refused pre step triggers nobody */
	pcmt::calls.fail_start = nullptr;
	pcmt::calls.triggers = 0;
	b->runtime->control->appl_ptr = b->runtime->status->hw_ptr;
	KT_EXPECT_EQ(start(a), -EPIPE);
	KT_EXPECT_EQ(pcmt::calls.triggers, 0);
}

/* The link to itself (its own descriptor, or an append open of it) is refused: the list would be a cycle. */
KTEST(snd_pcm_state, link_to_itself_refused)
{
	pcmt::card_pcm c(2, 0);
	snd_pcm_substream *a = c.open(SND_PCM_STREAM_PLAYBACK), *b = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_ASSERT_EQ(pcmt::prepared(a), 0);
	KT_ASSERT_EQ(pcmt::prepared(b), 0);
	KT_EXPECT_EQ(snd_pcm_link_substreams(a, a), -EINVAL);
	KT_EXPECT_FALSE(snd_pcm_stream_linked(a));
	KT_ASSERT_EQ(snd_pcm_link_substreams(a, b), 0);
	KT_EXPECT_EQ(snd_pcm_link_substreams(a, a), -EINVAL);
	KT_EXPECT_EQ(snd_pcm_link_substreams(b, b), -EINVAL);
	KT_EXPECT_EQ(a->group->count, 2);
	KT_EXPECT_EQ(a->group->substreams.next->next->next, &a->group->substreams);
	/* unlinking the second-to-last member dissolves the group */
	KT_EXPECT_EQ(snd_pcm_unlink(b), 0);
	KT_EXPECT_FALSE(snd_pcm_stream_linked(a));
	KT_EXPECT_FALSE(snd_pcm_stream_linked(b));
	KT_EXPECT_EQ(snd_pcm_unlink(a), -EALREADY);
	KT_EXPECT_EQ(a->self_group.substreams.next, &a->link_list);
}

KTEST(snd_pcm_state, three_member_group)
{
	pcmt::card_pcm c(3, 0);
	snd_pcm_substream *a = c.open(SND_PCM_STREAM_PLAYBACK), *b = c.open(SND_PCM_STREAM_PLAYBACK),
			  *d = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(d);
	snd_pcm_substream *all[] = {a, b, d};
	for (snd_pcm_substream *s : all)
		KT_ASSERT_EQ(pcmt::prepared(s, 100), 0);
	KT_ASSERT_EQ(snd_pcm_link_substreams(a, b), 0);
	KT_ASSERT_EQ(snd_pcm_link_substreams(b, d), 0);
	KT_EXPECT_EQ(a->group->count, 3);
	KT_EXPECT_EQ(snd_pcm_unlink(a), 0);
	KT_EXPECT_EQ(b->group, d->group);
	KT_EXPECT_EQ(b->group->count, 2);
	KT_EXPECT_EQ(start(d), 0);
	KT_EXPECT_EQ(state(b), SND_PCM_STATE_RUNNING);
	KT_EXPECT_EQ(state(a), SND_PCM_STATE_PREPARED);
}

namespace {

/* The period interrupt that finds the drained buffer played out, some jiffies later. */
void drained(unsigned long data)
{
	auto *s = reinterpret_cast<snd_pcm_substream *>(data);
	guard<pcm_stream_lock> g(s);
	snd_pcm_drain_done(s);
}

} // namespace

KTEST(snd_pcm_state, blocking_drain)
{
	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_EQ(pcmt::prepared(s, 300), 0);
	static timer_list t;
	setup_timer(&t, drained, (unsigned long)s);
	mod_timer(&t, jiffies + 50);
	unsigned long before = jiffies;
	KT_EXPECT_EQ(snd_pcm_drain(s, nullptr), 0);
	KT_EXPECT_GE(jiffies - before, 50ul);
	KT_EXPECT_EQ(state(s), SND_PCM_STATE_SETUP);

	/* nothing plays: after max(10 s, two periods) the stream is stopped and the drain fails */
	KT_ASSERT_EQ(snd_pcm_prepare(s, nullptr), 0);
	s->runtime->control->appl_ptr += 300;
	before = jiffies;
	KT_EXPECT_EQ(snd_pcm_drain(s, nullptr), -EIO);
	KT_EXPECT_GE(jiffies - before, 10000ul);
	KT_EXPECT_EQ(state(s), SND_PCM_STATE_SETUP);
	local_irq_disable();
}
