/*
 * PCM creation, substream attach and the initial constraint set while
 * each of their allocations fails in turn: every failure is -ENOMEM and
 * leaves no object behind. Hosted only: the wrapped allocators fail a
 * chosen allocation and count the objects held.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/sound/core.h>
#include <qarno/sound/pcm.h>
#include "pcm_fixture.h"
#include "tests/kernel/alloc_fault.h"

namespace {

struct failing {
	explicit failing(int n)
	{
		allocfault::allocations = 0;
		allocfault::fail_at = n;
	}
	~failing() { allocfault::fail_at = 0; }
	int tried() const { return allocfault::allocations; }
};

} // namespace

KTEST(snd_pcm_fault, creation)
{
	snd_card *card;
	KT_ASSERT_EQ(snd_card_create(-1, "PcmFault", nullptr, 0, &card), 0);
	int before = allocfault::live_objects, failures = 0;
	for (int n = 1;; n++) {
		snd_pcm *pcm = nullptr;
		int err, tried;
		{
			failing f(n);
			err = snd_pcm_new(card, "F", 0, 2, 1, &pcm);
			tried = f.tried();
		}
		if (err == 0) {
			KT_ASSERT_NOT_NULL(pcm);
			KT_EXPECT_EQ(snd_device_free(card, pcm), 0);
			if (tried < n)
				break; /* no allocation was failed: every one has been */
		} else {
			failures++;
			KT_EXPECT_EQ(err, -ENOMEM);
			KT_EXPECT_NULL(pcm);
		}
		KT_EXPECT_EQ(allocfault::live_objects, before);
		KT_ASSERT_LT(n, 200);
	}
	KT_EXPECT_GE(failures, 4); /* the PCM, a stream directory, a substream, the component */
	snd_card_free(card);
}

KTEST(snd_pcm_fault, attach_and_constraints)
{
	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.sub(SND_PCM_STREAM_PLAYBACK);
	int before = allocfault::live_objects;
	for (int n = 1;; n++) {
		snd_pcm_substream *got = nullptr;
		int err, tried;
		{
			failing f(n);
			err = snd_pcm_attach_substream(c.pcm, SND_PCM_STREAM_PLAYBACK, nullptr, &got);
			if (err == 0)
				err = snd_pcm_hw_constraints_init(got);
			tried = f.tried();
		}
		if (got)
			pcmt::card_pcm::release(got);
		KT_EXPECT_EQ(allocfault::live_objects, before);
		KT_EXPECT_NULL(s->runtime);
		KT_EXPECT_EQ(s->ref_count, 0);
		KT_EXPECT_EQ(c.pcm->streams[0].substream_opened, 0u);
		if (tried < n) {
			KT_EXPECT_EQ(err, 0);
			break;
		}
		KT_EXPECT_EQ(err, -ENOMEM);
		KT_ASSERT_LT(n, 50);
	}
}
