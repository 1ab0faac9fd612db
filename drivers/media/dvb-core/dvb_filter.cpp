/*
 * PES to transport-stream packets, and AC-3 sync-frame headers. A PES
 * block becomes whole 184-byte payloads and, for its tail, one packet
 * whose adaptation field stuffs the payload up to the packet's end.
 */
#include <qarno/dvb_filter.h>
#include <qarno/printk.h>
#include <qarno/string.h>

/* Indexed by the frame size code >> 1. */
static constexpr unsigned int ac3_bitrates[32] = {
	32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640,
};

/* 16-bit words per frame, by sample-rate code (48, 44.1, 32 kHz). */
static constexpr unsigned int ac3_frames[3][32] = {
	{ 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 640, 768, 896, 1024, 1152, 1280 },
	{ 69, 87, 104, 121, 139, 174, 208, 243, 278, 348, 417, 487, 557, 696, 835, 975, 1114, 1253, 1393 },
	{ 96, 120, 144, 168, 192, 240, 288, 336, 384, 480, 576, 672, 768, 960, 1152, 1344, 1536, 1728, 1920 },
};

/* Units of 100 Hz; code 3 is reserved. */
static constexpr unsigned int ac3_freq[4] = { 480, 441, 320, 0 };

int dvb_filter_get_ac3info(u8 *mbuf, int count, dvb_audio_info *ai, int pr)
{
	u8 *headr = mbuf;
	int c = 0;
	while (c < count - 1 && !(headr[0] == 0x0b && headr[1] == 0x77)) {
		c++;
		headr = mbuf + c;
	}
	if (c >= count - 1)
		return -1;
	if (pr)
		printk("Audiostream: AC3");
	ai->off = c;
	if (c + 5 >= count)
		return -1;
	ai->layer = 0;
	int fr = (headr[4] & 0xc0) >> 6;
	int frame = headr[4] & 0x3f;
	ai->bit_rate = ac3_bitrates[frame >> 1] * 1000;
	if (pr)
		printk(KERN_CONT "  BRate: %d kb/s", (int)ai->bit_rate / 1000);
	ai->frequency = ac3_freq[fr] * 100;
	if (pr)
		printk(KERN_CONT "  Freq: %d Hz\n", (int)ai->frequency);
	/* The reserved rate has no frame table: no size rather than a read past it. */
	if (fr < 3)
		ai->framesize = (ac3_frames[fr][frame >> 1] + ((frame & 1) && fr == 1 ? 1 : 0)) * 2;
	else
		ai->framesize = 0;
	if (pr)
		printk("  Framesize %d\n", (int)ai->framesize);
	return 0;
}

void dvb_filter_pes2ts_init(struct dvb_filter_pes2ts *p2ts, unsigned short pid, dvb_filter_pes2ts_cb_t cb, void *priv)
{
	unsigned char *buf = p2ts->buf;
	buf[0] = 0x47;
	buf[1] = (unsigned char)(pid >> 8);
	buf[2] = (unsigned char)(pid & 0xff);
	p2ts->cc = 0;
	p2ts->cb = cb;
	p2ts->priv = priv;
}

int dvb_filter_pes2ts(struct dvb_filter_pes2ts *p2ts, unsigned char *pes, int len, int payload_start)
{
	unsigned char *buf = p2ts->buf;
	if (payload_start)
		buf[1] |= 0x40;
	else
		buf[1] &= ~0x40;
	while (len >= 184) {
		buf[3] = (unsigned char)(0x10 | (p2ts->cc++ & 0x0f));
		memcpy(buf + 4, pes, 184);
		int ret = p2ts->cb(p2ts->priv, buf);
		if (ret)
			return ret;
		len -= 184;
		pes += 184;
		buf[1] &= ~0x40;
	}
	if (!len)
		return 0;
	buf[3] = (unsigned char)(0x30 | (p2ts->cc++ & 0x0f));
	int rest = 183 - len;
	buf[4] = (unsigned char)rest;
	if (rest) {
		buf[5] = 0x00;
		memset(buf + 6, 0xff, rest - 1);
	}
	memcpy(buf + 5 + rest, pes, len);
	return p2ts->cb(p2ts->priv, buf);
}
