/* The PCM layer's requests on the test card's nodes: linking by descriptor, the old parameter records. */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_lib.h>
#include "tests/fs/fd_fixture.h"
#include "tests/sound/core/pcm_card_fixture.h"

namespace {

/* A file record at a descriptor for a scope. */
struct at_fd {
	unsigned fd;
	at_fd(unsigned n, file *f) : fd(n) { fdt::install(fd, f); }
	~at_fd() { fdt::uninstall(fd); }
	at_fd(const at_fd &) = delete;
};

} // namespace

/* Its own descriptor, or an append open of the same substream, would put one substream in its group twice. */
KTEST(snd_pcm_requests, a_substream_is_not_linked_to_itself)
{
	xfert::opened play(SND_PCM_STREAM_PLAYBACK, xfert::config{});
	KT_ASSERT_EQ(play.err, 0l);
	xfert::stream cap(play.nodes, play.cd, SND_PCM_STREAM_CAPTURE);
	KT_ASSERT_TRUE(cap.ok());
	KT_ASSERT_EQ(cap.setup(xfert::config{}), 0l);
	xfert::stream again(play.nodes, play.cd, SND_PCM_STREAM_PLAYBACK, O_RDWR | O_APPEND);
	KT_ASSERT_TRUE(again.ok());
	KT_ASSERT_EQ(again.substream(), play.s.substream());
	sndt::ctl_file ctl(play.nodes, play.cd.c);
	KT_ASSERT_TRUE(ctl.ok());
	at_fd own(20, play.s.f), dup(21, again.f), other(22, cap.f), control(23, ctl.f);

	KT_EXPECT_EQ(play.s.ioctl_value(SND_PCM_REQ_LINK, 20), long(-EINVAL));
	KT_EXPECT_EQ(play.s.ioctl_value(SND_PCM_REQ_LINK, 21), long(-EINVAL));
	KT_EXPECT_EQ(again.ioctl_value(SND_PCM_REQ_LINK, 20), long(-EINVAL));
	KT_EXPECT_FALSE(snd_pcm_stream_linked(play.s.substream()));
	KT_EXPECT_EQ(play.s.ioctl_value(SND_PCM_REQ_LINK, 23), long(-EBADFD)); /* not a PCM node */
	KT_EXPECT_EQ(play.s.ioctl_value(SND_PCM_REQ_LINK, 29), long(-EBADFD)); /* no file */

	KT_EXPECT_EQ(play.s.ioctl_value(SND_PCM_REQ_LINK, 22), 0l);
	KT_EXPECT_EQ(play.s.substream()->group->count, 2);
	KT_EXPECT_EQ(play.s.ioctl_value(SND_PCM_REQ_LINK, 22), long(-EALREADY));
	KT_EXPECT_EQ(cap.ioctl_value(SND_PCM_REQ_LINK, 21), long(-EALREADY)); /* the other member, by its second file */
	/* a drop through either member stops the group */
	KT_EXPECT_EQ(cap.ioctl(SND_PCM_REQ_DROP), 0l);
	KT_EXPECT_EQ(play.s.state(), SND_PCM_STATE_SETUP);
	KT_EXPECT_EQ(cap.ioctl(SND_PCM_REQ_UNLINK), 0l);
	KT_EXPECT_FALSE(snd_pcm_stream_linked(play.s.substream()));
	KT_EXPECT_EQ(play.s.ioctl(SND_PCM_REQ_UNLINK), long(-EALREADY));
}

/* The old records reach the same refinement and configuration, in their own layout. */
KTEST(snd_pcm_requests, old_parameter_records)
{
	xfert::opened play(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_EQ(play.err, 0l);
	static snd_pcm_hw_params_rec p;
	_snd_pcm_hw_params_any(&p);
	static snd_pcm_hw_params_old old;
	snd_pcm_hw_convert_to_old_params(&old, &p);
	KT_EXPECT_EQ(old.rmask, 0x7fffu);
	KT_ASSERT_EQ(play.s.ioctl(SND_PCM_REQ_HW_REFINE, &p), 0l);
	KT_ASSERT_EQ(play.s.ioctl(SND_PCM_REQ_HW_REFINE_OLD, &old), 0l);
	for (int k = 0; k < 3; k++)
		KT_EXPECT_EQ(old.masks[k], p.masks[k].bits[0]);
	KT_EXPECT_EQ(memcmp(old.intervals, p.intervals, sizeof(old.intervals)), 0);
	KT_EXPECT_EQ(old.cmask, (p.cmask & 7) | ((p.cmask >> 8) << 3));
	KT_EXPECT_EQ(old.rmask, 0u);
	KT_EXPECT_EQ(old.info, p.info);

	/* one channel count only: hw_params through the old record fixes the rest */
	snd_pcm_hw_params_rec one;
	_snd_pcm_hw_params_any(&one);
	snd_interval *ch = hw_param_interval(&one, SND_PCM_HW_PARAM_CHANNELS);
	ch->min = ch->max = 2;
	snd_pcm_hw_convert_to_old_params(&old, &one);
	KT_ASSERT_EQ(play.s.ioctl(SND_PCM_REQ_HW_PARAMS_OLD, &old), 0l);
	KT_EXPECT_EQ(play.s.state(), SND_PCM_STATE_SETUP);
	KT_EXPECT_EQ(play.s.runtime()->channels, 2u);
	KT_EXPECT_EQ(old.intervals[SND_PCM_HW_PARAM_BUFFER_SIZE - 8].min, (u32)play.s.runtime()->buffer_size);
	KT_EXPECT_EQ(old.intervals[SND_PCM_HW_PARAM_BUFFER_SIZE - 8].max, (u32)play.s.runtime()->buffer_size);
}
