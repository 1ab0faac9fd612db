/*
 * A channel-map read racing the PCM's disconnect: the reader waits inside
 * the control's get for open_mutex while the disconnect holds it; the
 * control must outlive the get. Freed objects are poisoned, so a get that
 * goes on with a freed record faults (hosted only, for the poisoning).
 */
#include <qarno/delay.h>
#include <qarno/guard.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include <qarno/sound/control.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_lib.h>
#include "sim/sim.h"
#include "tests/ktest/slab_poison.h"
#include "tests/sound/core/pcm_card_fixture.h"

namespace {

struct chmap_reader {
	sndt::ctl_file *cf;
	snd_ctl_elem_value v;
	long err;
	bool done;
};

int read_chmap(void *arg)
{
	auto *r = static_cast<chmap_reader *>(arg);
	r->err = r->cf->ioctl(SND_CTL_REQ_ELEM_READ, &r->v);
	r->done = true;
	do_exit(0);
}

} // namespace

KTEST(snd_pcm_chmap_race, a_get_waiting_for_the_pcm_finishes_before_disconnect_removes_its_control)
{
	xfert::irqs_on irqs;
	slabpoison::enabled = true;
	chardevt::nodes t;
	snd_card *c;
	KT_ASSERT_EQ(snd_card_create(-1, nullptr, nullptr, 0, &c), 0);
	snd_pcm *pcm;
	KT_ASSERT_EQ(snd_pcm_new(c, "Maps", 0, 1, 0, &pcm), 0);
	KT_ASSERT_EQ(snd_card_register(c), 0);
	KT_ASSERT_EQ(snd_pcm_add_chmap_ctls(pcm, SND_PCM_STREAM_PLAYBACK, snd_pcm_std_chmaps, 2, 0, nullptr), 0);
	/* An open stereo substream: the get reads its map from the control's record. */
	snd_pcm_substream *s = nullptr;
	{
		guard<mutex_held> g(&pcm->open_mutex);
		KT_ASSERT_EQ(snd_pcm_attach_substream(pcm, SND_PCM_STREAM_PLAYBACK, nullptr, &s), 0);
		s->runtime->channels = 2;
	}
	{
		sndt::ctl_file cf(t, c);
		KT_ASSERT_TRUE(cf.ok());
		static chmap_reader r;
		r = {};
		r.cf = &cf;
		memset(&r.v, 0xa5, sizeof(r.v));
		r.v.id = {};
		r.v.id.iface = SND_CTL_ELEM_IFACE_PCM;
		strcpy(r.v.id.name, "Playback Channel Map");

		/* The reader gets inside the control's get and waits for open_mutex. */
		mutex_lock(&pcm->open_mutex);
		long pid = kernel_thread(read_chmap, &r, CLONE_VM | CLONE_FS | CLONE_FILES | SIGCHLD);
		KT_ASSERT_GT(pid, 0l);
		for (int i = 0; i < 100 && !r.done && list_empty(&pcm->open_mutex.wait_list); i++)
			msleep(1);
		KT_EXPECT_FALSE(r.done);
		/* The disconnect takes open_mutex before the woken reader runs. */
		mutex_unlock(&pcm->open_mutex);
		KT_EXPECT_EQ(snd_card_disconnect(c), 0);
		KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
		KT_EXPECT_TRUE(r.done);
		KT_EXPECT_EQ(r.err, 0l);
		KT_EXPECT_EQ(r.v.value.integer[0], 3);
		KT_EXPECT_EQ(r.v.value.integer[1], 4);
		KT_EXPECT_EQ(r.v.value.integer[2], 0);
		KT_EXPECT_NULL(pcm->streams[SND_PCM_STREAM_PLAYBACK].chmap_kctl);
	}
	{
		guard<mutex_held> g(&pcm->open_mutex);
		snd_pcm_detach_substream(s);
		s->ref_count = 0;
	}
	flush_delayed_fput();
	snd_card_free(c);
	slabpoison::release_all(nullptr);
	slabpoison::release_pages();
	slabpoison::enabled = false;
}
