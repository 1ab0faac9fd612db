/*
 * The packetiser's transport stream read by the host's ffprobe: ffmpeg's
 * PES packets, cut into packets here behind ffmpeg's PAT and PMT, must
 * give the report ffprobe gave of ffmpeg's own stream (the stream, and
 * every packet's time, size and CRC).
 */
#include <qarno/dvb_filter.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "sim/host.h"
#include "tests/drivers/media/dvb-core/ac3_streams.h"

namespace {

u8 stream[64 * TS_SIZE];
char report[4096];

struct sink {
	size_t len;
};

int append(void *priv, unsigned char *packet)
{
	auto *s = static_cast<sink *>(priv);
	if (s->len + TS_SIZE > sizeof stream)
		return -28;
	memcpy(stream + s->len, packet, TS_SIZE);
	s->len += TS_SIZE;
	return 0;
}

/* ffprobe's standard output for the bytes, or null when it could not run. */
const char *ffprobe(const u8 *data, size_t len)
{
	long fd = host::memfd_create("ts");
	if (fd < 0)
		return nullptr;
	host::write_all((int)fd, data, len);
	char path[32];
	snprintf(path, sizeof path, "/proc/self/fd/%ld", fd);
	const char *argv[32];
	int n = 0;
	while (ac3s::ffprobe_argv[n])
		argv[n] = ac3s::ffprobe_argv[n], n++;
	argv[n++] = path;
	argv[n] = nullptr;
	const char *envp[] = { nullptr };
	int pipefd[2] = { -1, -1 };
	if (host::sys(host::NR_pipe, (long)pipefd) < 0)
		return nullptr;
	long pid = host::fork();
	if (pid == 0) {
		host::sys(host::NR_dup2, pipefd[1], 1);
		long null = host::open("/dev/null", 1);
		host::sys(host::NR_dup2, null, 2);
		host::sys(host::NR_execve, (long)argv[0], (long)argv, (long)envp);
		host::exit(127);
	}
	host::close(pipefd[1]);
	memset(report, 0, sizeof report);
	size_t got = 0;
	long r;
	while (got < sizeof report - 1 && (r = host::read(pipefd[0], report + got, sizeof report - 1 - got)) > 0)
		got += r;
	host::close(pipefd[0]);
	host::close((int)fd);
	int status = -1;
	if (pid < 0 || host::wait4(pid, &status, 0) != pid || status != 0)
		return nullptr;
	return report;
}

} // namespace

KTEST(dvb_filter_ffprobe, packetised_pes_of_ffmpeg_gives_ffprobe_the_same_stream)
{
	memset(stream, 0, sizeof stream);
	memcpy(stream, ac3s::ts.pat_pmt, 2 * TS_SIZE);
	sink s = { .len = 2 * TS_SIZE };
	struct dvb_filter_pes2ts p;
	dvb_filter_pes2ts_init(&p, ac3s::ts.pid, append, &s);
	const u8 *pes = ac3s::ts.pes;
	for (int i = 0; i < ac3s::ts.units; i++) {
		KT_ASSERT_EQ(dvb_filter_pes2ts(&p, const_cast<u8 *>(pes), ac3s::ts.pes_lens[i], 1), 0);
		pes += ac3s::ts.pes_lens[i];
	}
	const char *got = ffprobe(stream, s.len);
	KT_ASSERT_NOT_NULL(got);
	KT_EXPECT_STREQ(got, ac3s::ts.report);
}
