/* The test receiver's demux on the emulated board (adapter 0, memory
 * input): each stream made on the host by ffmpeg is written into dvr0 and
 * read back through demux0 with PES filters (their payload, headers taken
 * off, equals what ts2es extracted) and section filters with masks and
 * "must differ" mode bytes (every section equals the host's and checks by
 * its CRC). In the damaged stream a packet without sync byte and a PAT
 * with a broken CRC are dropped. */
#include "check.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define DMX_STOP 0x20006f2a
#define DMX_SET_FILTER 0x803c6f2b
#define DMX_SET_PES_FILTER 0x80146f2c
#define DMX_SET_BUFFER_SIZE 0x20006f2d

struct sct_params {
	uint16_t pid;
	uint8_t filter[16], mask[16], mode[16];
	uint32_t timeout, flags;
};
struct pes_params {
	uint16_t pid;
	uint32_t input, output, pes_type, flags;
};
_Static_assert(sizeof(struct sct_params) == 60, "60-byte section filter");
_Static_assert(sizeof(struct pes_params) == 20, "20-byte PES filter");

static uint8_t *slurp(const char *path, size_t *len)
{
	FILE *f = fopen(path, "rb");
	if (!f)
		return NULL;
	fseek(f, 0, SEEK_END);
	*len = (size_t)ftell(f);
	fseek(f, 0, SEEK_SET);
	uint8_t *b = malloc(*len + 1);
	if (fread(b, 1, *len, f) != *len) {
		free(b);
		b = NULL;
	}
	fclose(f);
	return b;
}

static int expect(const char *key)
{
	char line[64], name[32];
	int n = -1, v;
	FILE *f = fopen("/dvb/expect", "r");
	while (f && fgets(line, sizeof(line), f))
		if (sscanf(line, "%31s %d", name, &v) == 2 && !strcmp(name, key))
			n = v;
	if (f)
		fclose(f);
	return n;
}

static uint32_t crc32_mpeg(const uint8_t *p, size_t n)
{
	uint32_t c = 0xffffffff;
	while (n--) {
		c ^= (uint32_t)*p++ << 24;
		for (int i = 0; i < 8; i++)
			c = c & 0x80000000 ? (c << 1) ^ 0x04c11db7 : c << 1;
	}
	return c;
}

static int open_demux(void) { return open("/dev/dvb/adapter0/demux0", O_RDWR | O_NONBLOCK); }

static int pes_filter(uint16_t pid, int bufsize)
{
	int fd = open_demux();
	struct pes_params p = { pid, 1, 1 /* tap */, 20, 4 /* immediate start */ };
	if (fd < 0 || ioctl(fd, DMX_SET_BUFFER_SIZE, bufsize) || ioctl(fd, DMX_SET_PES_FILTER, &p))
		return -1;
	return fd;
}

/* Table id, and section byte 4 (the low byte of the id extension) equal to, or differing from, ext. */
static int section_filter(uint16_t pid, uint8_t table, int ext, int must_differ)
{
	int fd = open_demux();
	struct sct_params p;
	memset(&p, 0, sizeof(p));
	p.pid = pid;
	p.filter[0] = table;
	p.mask[0] = 0xff;
	if (ext >= 0) {
		p.filter[2] = (uint8_t)ext; /* user byte 2 is section byte 4 */
		p.mask[2] = 0xff;
		p.mode[2] = must_differ ? 0xff : 0;
	}
	p.flags = 1 | 4; /* CRC check, immediate start */
	if (fd < 0 || ioctl(fd, DMX_SET_FILTER, &p))
		return -1;
	return fd;
}

static int feed(const char *path)
{
	size_t len;
	uint8_t *ts = slurp(path, &len);
	int fd = open("/dev/dvb/adapter0/dvr0", O_WRONLY);
	if (!ts || fd < 0)
		return -1;
	/* In pieces that cut packets anywhere. */
	size_t at = 0, piece = 10000;
	while (at < len) {
		size_t n = len - at < piece ? len - at : piece;
		if (write(fd, ts + at, n) != (ssize_t)n)
			return -1;
		at += n;
	}
	close(fd);
	free(ts);
	return 0;
}

static int pes_start(const uint8_t *b, size_t at, size_t n, uint8_t sid)
{
	return at + 4 <= n && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1 && b[at + 3] == sid;
}

/* The elementary stream in a PES tap's output: each PES packet without its
 * header. A packet cut short by a dropped TS packet ends where the next begins. */
static size_t strip_pes(uint8_t *b, size_t n)
{
	size_t in = 0, out = 0;
	uint8_t sid = n > 3 ? b[3] : 0;
	while (in + 9 <= n && pes_start(b, in, n, sid)) {
		size_t len = (size_t)b[in + 4] << 8 | b[in + 5];
		size_t hdr = 9 + b[in + 8];
		size_t end = in + 6 + len;
		if (!len || (end < n && !pes_start(b, end, n, sid)) || end > n) {
			end = in + hdr;
			while (end < n && !pes_start(b, end, n, sid))
				end++;
		}
		memmove(b + out, b + in + hdr, end - in - hdr);
		out += end - in - hdr;
		in = end;
	}
	return out;
}

static uint8_t outbuf[1 << 20];

static void check_pes(int fd, const char *es_path, const char *name)
{
	size_t want_len, got = 0;
	uint8_t *want = slurp(es_path, &want_len);
	ssize_t r;
	while ((r = read(fd, outbuf + got, sizeof(outbuf) - got)) > 0)
		got += (size_t)r;
	got = strip_pes(outbuf, got);
	check(want && got == want_len && !memcmp(outbuf, want, want_len), name,
	      "%zu bytes of payload, the host extracted %zu", got, want_len);
	free(want);
}

/* Every section read is whole, checks by its CRC and equals the host's; how many there were. */
static int check_sections(int fd, const char *sec_path, const char *name)
{
	size_t want_len;
	uint8_t *want = slurp(sec_path, &want_len);
	uint8_t sec[4096];
	int n = 0, bad = 0;
	ssize_t r;
	while ((r = read(fd, sec, sizeof(sec))) > 0) {
		n++;
		size_t len = 3 + ((sec[1] & 0x0f) << 8 | sec[2]);
		if ((size_t)r != len || crc32_mpeg(sec, (size_t)r) != 0 || !want || (size_t)r != want_len ||
		    memcmp(sec, want, want_len))
			bad++;
	}
	if (bad)
		check(0, name, "%d of %d sections differ from the host's", bad, n);
	free(want);
	return n;
}

static void run(const char *ts, const char *es, int good)
{
	int audio = pes_filter(0x101, 262144), video = pes_filter(0x100, 524288);
	int pat = section_filter(0, 0x00, -1, 0);
	int pmt1_not1 = section_filter(0x1000, 0x02, 1, 1); /* program 1's PMT, "not program 1": nothing */
	int pmt2_not1 = section_filter(0x1001, 0x02, 1, 1); /* program 2's PMT passes */
	int pmt2_is2 = section_filter(0x1001, 0x02, 2, 0);
	char name[80];
	snprintf(name, sizeof(name), "dvb %s: filters set", ts);
	check(audio >= 0 && video >= 0 && pat >= 0 && pmt1_not1 >= 0 && pmt2_not1 >= 0 && pmt2_is2 >= 0, name,
	      "errno %d", errno);
	char path[64];
	snprintf(path, sizeof(path), "/dvb/%s", ts);
	snprintf(name, sizeof(name), "dvb %s: written into dvr0", ts);
	check(feed(path) == 0, name, "errno %d", errno);
	snprintf(name, sizeof(name), "dvb %s: PES payload of 0x101 equals ts2es", ts);
	snprintf(path, sizeof(path), "/dvb/%s", es);
	check_pes(audio, path, name);
	if (good) {
		snprintf(name, sizeof(name), "dvb %s: PES payload of 0x100 equals ts2es", ts);
		check_pes(video, "/dvb/v100.es", name);
	}
	snprintf(name, sizeof(name), "dvb %s: PAT sections", ts);
	int n = check_sections(pat, "/dvb/pat.bin", name);
	int want = expect(good ? "pat" : "badpat");
	check(n == want, name, "%d sections, %d expected", n, want);
	snprintf(name, sizeof(name), "dvb %s: a must-differ byte equal in every section passes none", ts);
	n = check_sections(pmt1_not1, "/dvb/pmt2.bin", name);
	check(n == 0, name, "%d sections", n);
	snprintf(name, sizeof(name), "dvb %s: program 2's PMT through must-differ and must-equal filters", ts);
	int a = check_sections(pmt2_not1, "/dvb/pmt2.bin", name), b = check_sections(pmt2_is2, "/dvb/pmt2.bin", name);
	check(a == expect("pmt2") && b == a, name, "%d and %d sections, %d expected", a, b, expect("pmt2"));
	close(audio);
	close(video);
	close(pat);
	close(pmt1_not1);
	close(pmt2_not1);
	close(pmt2_is2);
}

int main(void)
{
	start();
	if (access("/dev/dvb/adapter0/demux0", F_OK)) {
		check(0, "dvb adapter0", "no /dev/dvb/adapter0/demux0");
		return 1;
	}
	run("stream.ts", "a101.es", 1);
	run("bad.ts", "a101_bad.es", 0);
	return failures ? 1 : 0;
}
