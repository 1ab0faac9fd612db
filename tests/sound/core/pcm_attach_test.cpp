/* Opening substreams: the preferred subdevice, append opens, half duplex, the info record. */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/sound/control.h>
#include <qarno/sound/pcm.h>
#include "pcm_fixture.h"

namespace {

/* A control file of the calling process with a preferred subdevice, on the card's list for a scope. */
struct preference {
	snd_card *card;
	snd_ctl_file ctl{};
	preference(snd_card *c, int subdevice, pid_t pid = task_pid_vnr(current)) : card(c)
	{
		// The attach compares this pid with the caller's, so a different pid makes the preference
		// someone else's.
		ctl.pid = pid;
		ctl.prefer_pcm_subdevice = subdevice;
		// Interrupts stay off until the constructor returns, so the list is never seen half
		// linked.
		guard<irqsave> g;
		list_add_tail(&ctl.list, &card->ctl_files);
	}
	~preference()
	{
		// The node lives inside this object, so it must leave the card's list before the scope
		// ends. Declare a preference after its card_pcm, which frees the card.
		guard<irqsave> g;
		list_del(&ctl.list);
	}
};

} // namespace

KTEST(snd_pcm_attach, preferred_subdevice)
{
	pcmt::card_pcm c(3, 0);
	{
		preference other(c.card, 1, task_pid_vnr(current) + 1000); /* another process's preference */
		snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
		KT_ASSERT_NOT_NULL(s);
		// Substream 0 is simply the first free one; had the foreign preference counted, this would
		// be 1.
		KT_EXPECT_EQ(s->number, 0);
	}
	{
		preference mine(c.card, 2);
		snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
		KT_ASSERT_NOT_NULL(s);
		KT_EXPECT_EQ(s->number, 2);
		/* taken: the first free one instead */
		s = c.open(SND_PCM_STREAM_PLAYBACK);
		KT_ASSERT_NOT_NULL(s);
		// 0 and 2 are in use, which leaves 1.
		KT_EXPECT_EQ(s->number, 1);
		snd_pcm_substream *none;
		// Attach is called directly because c.open() turns every error into null.
		KT_EXPECT_EQ(snd_pcm_attach_substream(c.pcm, SND_PCM_STREAM_PLAYBACK, nullptr, &none), -EAGAIN);
		// The pointer was never initialised, so null here shows that a failed attach stores it.
		KT_EXPECT_NULL(none);
	}
	KT_EXPECT_EQ(c.pcm->streams[0].substream_opened, 3u);
	snd_pcm_substream *none;
	// No capture substreams exist at all, hence -ENODEV and not the -EAGAIN of a stream whose
	// substreams are all busy.
	KT_EXPECT_EQ(snd_pcm_attach_substream(c.pcm, SND_PCM_STREAM_CAPTURE, nullptr, &none), -ENODEV);
	KT_EXPECT_EQ(snd_pcm_attach_substream(c.pcm, 2, nullptr, &none), -EINVAL);
}

KTEST(snd_pcm_attach, append_opens)
{
	static file f;
	f.f_flags = O_APPEND;
	snd_pcm_substream *s;
	{
		pcmt::card_pcm c(2, 0);
		// With two substreams and no preference, nothing says which one to share.
		KT_EXPECT_EQ(snd_pcm_attach_substream(c.pcm, SND_PCM_STREAM_PLAYBACK, &f, &s), -EINVAL);
		preference mine(c.card, 1);
		// The preference now picks substream 1, but it is not open yet, so there is nothing to
		// append to.
		KT_EXPECT_EQ(snd_pcm_attach_substream(c.pcm, SND_PCM_STREAM_PLAYBACK, &f, &s), -EBADFD);
		snd_pcm_substream *first = c.open(SND_PCM_STREAM_PLAYBACK);
		KT_ASSERT_NOT_NULL(first);
		KT_EXPECT_EQ(first->number, 1);
		KT_EXPECT_EQ(snd_pcm_attach_substream(c.pcm, SND_PCM_STREAM_PLAYBACK, &f, &s), 0);
		KT_EXPECT_EQ(s, first);
		KT_EXPECT_EQ(s->ref_count, 2);
		// Drops the count from 2 to 1; the fixture's destructor releases the substream.
		c.close(s);
	}
	pcmt::card_pcm one(1, 0);
	// A lone substream needs no preference, so the error is already the not-open one.
	KT_EXPECT_EQ(snd_pcm_attach_substream(one.pcm, SND_PCM_STREAM_PLAYBACK, &f, &s), -EBADFD);
	KT_ASSERT_NOT_NULL(one.open(SND_PCM_STREAM_PLAYBACK));
	KT_EXPECT_EQ(snd_pcm_attach_substream(one.pcm, SND_PCM_STREAM_PLAYBACK, &f, &s), 0);
	KT_EXPECT_EQ(s->runtime, one.sub(SND_PCM_STREAM_PLAYBACK)->runtime);
	one.close(s);
}

KTEST(snd_pcm_attach, half_duplex)
{
	pcmt::card_pcm c(1, 1);
	c.pcm->info_flags = SND_PCM_INFO_HALF_DUPLEX;
	snd_pcm_substream *p = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(p);
	snd_pcm_substream *s;
	// The capture substream itself is free; only the open playback direction blocks it.
	KT_EXPECT_EQ(snd_pcm_attach_substream(c.pcm, SND_PCM_STREAM_CAPTURE, nullptr, &s), -EAGAIN);
	c.close(p);
	KT_EXPECT_NOT_NULL(c.open(SND_PCM_STREAM_CAPTURE));
	KT_EXPECT_EQ(snd_pcm_attach_substream(c.pcm, SND_PCM_STREAM_PLAYBACK, nullptr, &s), -EAGAIN);
}

KTEST(snd_pcm_attach, info_record)
{
	pcmt::card_pcm c(2, 1);
	c.card->number = 3;
	c.pcm->device = 1;
	c.pcm->dev_class = SND_PCM_CLASS_MODEM;
	strlcpy(c.pcm->id, "Test PCM", sizeof(c.pcm->id));
	strlcpy(c.pcm->name, "Test", sizeof(c.pcm->name));
	snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(s);
	s->runtime->sync[0] = 3;
	snd_pcm_info_rec info;
	// Asks about substream 1, which stays closed while 0 is open.
	KT_ASSERT_EQ(snd_pcm_info(c.sub(SND_PCM_STREAM_PLAYBACK, 1), &info), 0);
	KT_EXPECT_EQ(info.card, 3);
	KT_EXPECT_EQ(info.device, 1u);
	KT_EXPECT_EQ(info.subdevice, 1u);
	KT_EXPECT_STREQ(info.id, "Test PCM");
	KT_EXPECT_STREQ(info.subname, "subdevice #1");
	KT_EXPECT_EQ(info.dev_class, SND_PCM_CLASS_MODEM);
	KT_EXPECT_EQ(info.subdevices_count, 2u);
	// Two substreams less the one opened.
	KT_EXPECT_EQ(info.subdevices_avail, 1u);
	KT_EXPECT_EQ(info.sync[0], 0u); /* not open */
	KT_ASSERT_EQ(snd_pcm_info(s, &info), 0);
	KT_EXPECT_EQ(info.sync[0], 3u);

	KT_EXPECT_STREQ(snd_pcm_format_name(2), "S16_LE");
	KT_EXPECT_STREQ(snd_pcm_format_name(47), "G723_40_1B");
	KT_EXPECT_STREQ(snd_pcm_format_name(48), "Unknown");
	// 27 is a gap inside the numbering, while 48 lies just past the named 47.
	KT_EXPECT_STREQ(snd_pcm_format_name(27), "Unknown");
}
