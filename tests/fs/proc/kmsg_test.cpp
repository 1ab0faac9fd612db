/* /proc/kmsg: the log as a stream, each read consuming what it returns. */
#include <qarno/ktest.h>
#include <qarno/poll.h>
#include "proc_fixture.h"
#include "tests/kernel/log_reader_fixture.h"

using namespace proct;
using namespace logreadt;

namespace {

char out[4096];

ssize_t take(file *f, size_t len = sizeof(out) - 1)
{
	loff_t pos = 0;
	ssize_t n = f->f_op->read(f, out, len, &pos);
	out[n > 0 ? n : 0] = 0;
	return n;
}

void line(const char *text) { store(0, 6, REC_PREFIX | REC_NEWLINE, 0, text); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_kmsg, reads_consume_and_a_nonblocking_reader_with_nothing_gets_eagain)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	file *f = filp_open("/proc/kmsg", O_RDONLY | O_NONBLOCK, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	while (take(f) > 0) {
	}
	KT_EXPECT_EQ(take(f), (ssize_t)-EAGAIN);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0u);
	line("first");
	line("second");
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), (unsigned)(POLLIN | POLLRDNORM));
	KT_EXPECT_EQ(take(f, 5), 5);
	KT_EXPECT_STREQ(out, "<6>fi");
	KT_EXPECT_EQ(take(f), 14);
	KT_EXPECT_STREQ(out, "rst\n<6>second\n");
	KT_EXPECT_EQ(take(f), (ssize_t)-EAGAIN);
	KT_EXPECT_STREQ(out, "");
	close(f);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_kmsg, opening_takes_the_rights_of_reading_the_log)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	{
		unprivileged u;
		dmesg_restrict = 0;
		file *f = filp_open("/proc/kmsg", O_RDONLY, 0);
		KT_EXPECT_EQ(IS_ERR(f) ? PTR_ERR(f) : 0l, -EPERM);
		if (!IS_ERR(f))
			close(f);
	}
	file *f = filp_open("/proc/kmsg", O_RDONLY, 0);
	KT_EXPECT_FALSE(IS_ERR(f));
	if (!IS_ERR(f))
		close(f);
}
