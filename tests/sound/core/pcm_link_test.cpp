/* Linking through the request: descriptors of the test card's nodes, the same substream twice, other files. */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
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
KTEST(snd_pcm_link, a_substream_is_not_linked_to_itself)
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
