/*
 * The PES-to-TS packetiser (packet bytes for the tail lengths, counter and
 * unit start across calls, a callback's refusal) and the AC-3 header
 * reader against frames the host's ffmpeg made, with ffprobe's figures.
 */
#include <qarno/dvb_filter.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/drivers/media/dvb-core/ac3_streams.h"
#include "tests/ktest/log_text.h"

namespace {

struct packets {
	u8 pk[8][TS_SIZE];
	int n;
	int refuse_at; /* the callback answers -5 for this packet, if >= 0 */
};

int record(void *priv, unsigned char *packet)
{
	auto *p = static_cast<packets *>(priv);
	if (p->n == p->refuse_at)
		return -5;
	memcpy(p->pk[p->n++], packet, TS_SIZE);
	return 0;
}

u8 pes[4 * 184];

void fill_pes()
{
	for (unsigned i = 0; i < sizeof pes; i++)
		pes[i] = (u8)(i * 7 + 1);
}

} // namespace

KTEST(dvb_filter, tail_lengths_give_their_adaptation_fields)
{
	fill_pes();
	static const struct {
		int len;
		u8 byte3;   /* counter 0 */
		int afl;    /* byte 4 when an adaptation field is there, else -1 */
	} cases[] = {
		{ 184, 0x10, -1 }, { 183, 0x30, 0 }, { 182, 0x30, 1 }, { 100, 0x30, 83 }, { 1, 0x30, 182 },
	};
	for (const auto &c : cases) {
		packets rec = { .n = 0, .refuse_at = -1 };
		struct dvb_filter_pes2ts p;
		dvb_filter_pes2ts_init(&p, 0x1abc, record, &rec);
		KT_EXPECT_EQ(dvb_filter_pes2ts(&p, pes, c.len, 1), 0);
		KT_ASSERT_EQ(rec.n, 1);
		const u8 *pk = rec.pk[0];
		KT_EXPECT_EQ(pk[0], 0x47);
		KT_EXPECT_EQ(pk[1], 0x5a); /* unit start | PID high bits */
		KT_EXPECT_EQ(pk[2], 0xbc);
		KT_EXPECT_EQ(pk[3], c.byte3);
		if (c.afl < 0) {
			KT_EXPECT_MEMEQ(pk + 4, pes, 184);
			continue;
		}
		KT_EXPECT_EQ(pk[4], c.afl);
		if (c.afl > 0)
			KT_EXPECT_EQ(pk[5], 0);
		for (int i = 6; i < 5 + c.afl; i++)
			KT_EXPECT_EQ(pk[i], 0xff);
		KT_EXPECT_MEMEQ(pk + 5 + c.afl, pes, c.len);
	}
}

KTEST(dvb_filter, counter_wraps_across_calls_and_unit_start_marks_a_calls_first_packet)
{
	fill_pes();
	packets rec = { .n = 0, .refuse_at = -1 };
	struct dvb_filter_pes2ts p;
	dvb_filter_pes2ts_init(&p, 0x44, record, &rec);
	u8 cc[20];
	int got = 0;
	for (int call = 0; call < 10; call++) {
		rec.n = 0;
		/* Two packets a call: a whole one and a tail of 50 bytes. */
		KT_EXPECT_EQ(dvb_filter_pes2ts(&p, pes, 234, call & 1), 0);
		KT_ASSERT_EQ(rec.n, 2);
		KT_EXPECT_EQ(rec.pk[0][1], (call & 1) ? 0x40 : 0x00);
		KT_EXPECT_EQ(rec.pk[1][1], 0x00);
		KT_EXPECT_EQ(rec.pk[0][3] & 0xf0, 0x10);
		KT_EXPECT_EQ(rec.pk[1][3] & 0xf0, 0x30);
		KT_EXPECT_MEMEQ(rec.pk[1] + 138, pes + 184, 50);
		cc[got++] = rec.pk[0][3] & 0x0f;
		cc[got++] = rec.pk[1][3] & 0x0f;
	}
	for (int i = 0; i < got; i++)
		KT_EXPECT_EQ(cc[i], i & 0x0f);
	rec.n = 0;
	KT_EXPECT_EQ(dvb_filter_pes2ts(&p, pes, 0, 1), 0);
	KT_EXPECT_EQ(rec.n, 0);
}

KTEST(dvb_filter, a_refusing_callback_stops_the_block)
{
	fill_pes();
	for (int at = 0; at < 3; at++) {
		packets rec = { .n = 0, .refuse_at = at };
		struct dvb_filter_pes2ts p;
		dvb_filter_pes2ts_init(&p, 0x100, record, &rec);
		KT_EXPECT_EQ(dvb_filter_pes2ts(&p, pes, 2 * 184 + 10, 1), -5);
		KT_EXPECT_EQ(rec.n, at);
	}
}

KTEST(dvb_filter, ac3_header_of_a_44k_odd_frame_size_code)
{
	u8 block[16] = { 0x00, 0x0b, 0x00, 0x0b, 0x77, 0x12, 0x34, 0x40 | 0x1d };
	dvb_audio_info ai;
	memset(&ai, 0x5a, sizeof ai);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(dvb_filter_get_ac3info(block, sizeof block, &ai, 1), 0);
	KT_EXPECT_EQ(ai.off, 3);
	KT_EXPECT_EQ(ai.layer, 0);
	KT_EXPECT_EQ(ai.bit_rate, 384000);
	KT_EXPECT_EQ(ai.frequency, 44100);
	KT_EXPECT_EQ(ai.framesize, 1672);
	KT_EXPECT_EQ(ai.mode, 0x5a5a5a5a);
	KT_EXPECT_EQ(ai.mode_extension, 0x5a5a5a5a);
	KT_EXPECT_EQ(ai.emphasis, 0x5a5a5a5a);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len),
		"Audiostream: AC3  BRate: 384 kb/s  Freq: 44100 Hz\n  Framesize 1672\n");
}

KTEST(dvb_filter, ac3_blocks_without_a_whole_header)
{
	dvb_audio_info ai;
	memset(&ai, 0, sizeof ai);
	/* A sync word's first byte at the block's end is no sync word. */
	u8 none[6] = { 0x77, 0x0b, 0x00, 0x0b, 0x77 - 1, 0x0b };
	KT_EXPECT_EQ(dvb_filter_get_ac3info(none, sizeof none, &ai, 0), -1);
	KT_EXPECT_EQ(ai.off, 0);
	/* Sync at 2 with 5 bytes from it: the offset only. */
	u8 short_hdr[7] = { 0, 0, 0x0b, 0x77, 1, 2, 0x1d };
	KT_EXPECT_EQ(dvb_filter_get_ac3info(short_hdr, sizeof short_hdr, &ai, 0), -1);
	KT_EXPECT_EQ(ai.off, 2);
	KT_EXPECT_EQ(ai.bit_rate, 0);
	KT_EXPECT_EQ(dvb_filter_get_ac3info(short_hdr, 0, &ai, 0), -1);
	/* The reserved rate code: no frequency and no frame size. */
	u8 reserved[6] = { 0x0b, 0x77, 0, 0, 0xc0 | 0x1d, 0 };
	KT_EXPECT_EQ(dvb_filter_get_ac3info(reserved, sizeof reserved, &ai, 0), 0);
	KT_EXPECT_EQ(ai.bit_rate, 384000);
	KT_EXPECT_EQ(ai.frequency, 0);
	KT_EXPECT_EQ(ai.framesize, 0);
}

KTEST(dvb_filter, ac3_frames_of_ffmpeg_read_as_ffprobe_reports_them)
{
	for (int f = 0; f < ac3s::nfiles; f++) {
		const ac3s::ac3_file &file = ac3s::files[f];
		int at = 0;
		for (int i = 0; i < ac3s::FRAMES; i++) {
			/* From one byte before the frame: its last byte, of the one before or a pad. */
			u8 block[8];
			block[0] = at ? file.data[at - 1] : 0;
			memcpy(block + 1, file.data + at, 7);
			dvb_audio_info ai;
			memset(&ai, 0, sizeof ai);
			KT_EXPECT_EQ(dvb_filter_get_ac3info(block, sizeof block, &ai, 0), 0);
			KT_EXPECT_EQ(ai.off, 1);
			KT_EXPECT_EQ(ai.frequency, file.sample_rate);
			KT_EXPECT_EQ(ai.bit_rate, file.bit_rate);
			KT_EXPECT_EQ(ai.framesize, file.sizes[i]);
			at += file.sizes[i];
		}
	}
}
