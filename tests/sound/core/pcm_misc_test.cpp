/* Sample formats and standard rates. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/sound/pcm_format.h>
#include <qarno/string.h>

// One row feeds eight queries. Width, signedness and byte order come from the table, while the
// unsigned, linear and big-endian answers are derived from the same columns, so a wrong column
// shows up in more than one check.
KTEST(snd_pcm_misc, format_queries)
{
	static constexpr struct {
		int format;
		int width, phys, signd, le;
		// Sizes follow the physical width, not the sample width: format 6 takes 3 x 32 bits = 12
		// bytes, format 38 takes 3 x 24 bits = 9, and 3 x 4 bits of IMA_ADPCM round down from 12
		// bits to 1 byte.
		long size3; /* snd_pcm_format_size for 3 samples */
	} cases[] = {
		{0, 8, 8, 1, -EINVAL, 3},	     /* S8 */
		{1, 8, 8, 0, -EINVAL, 3},	     /* U8 */
		{3, 16, 16, 1, 0, 6},		     /* S16_BE */
		{6, 24, 32, 1, 1, 12},		     /* S24_LE: 24 bits in 32 */
		{14, 32, 32, -EINVAL, 1, 12},	     /* FLOAT_LE: no signedness */
		{22, 4, 4, -EINVAL, -EINVAL, 1},     /* IMA_ADPCM */
		{23, -EINVAL, -EINVAL, -EINVAL, -EINVAL, -EINVAL}, /* MPEG: no width */
		{27, -EINVAL, -EINVAL, 0, 0, -EINVAL}, /* no format: an all-zero entry */
		{38, 20, 24, 0, 1, 9},		     /* U20_3LE */
		{45, 3, 8, -EINVAL, -EINVAL, 3},     /* G723_24_1B */
		{48, -EINVAL, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
		{-1, -EINVAL, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(snd_pcm_format_width(c.format), c.width);
		KT_EXPECT_EQ(snd_pcm_format_physical_width(c.format), c.phys);
		KT_EXPECT_EQ(snd_pcm_format_signed(c.format), c.signd);
		// An error is passed through unchanged, otherwise the answer is flipped. FLOAT_LE gives
		// -EINVAL here, yet 0 from the linear query below, which answers yes or no and returns no
		// error.
		KT_EXPECT_EQ(snd_pcm_format_unsigned(c.format), c.signd < 0 ? c.signd : !c.signd);
		KT_EXPECT_EQ(snd_pcm_format_linear(c.format), c.signd >= 0 ? 1 : 0);
		KT_EXPECT_EQ(snd_pcm_format_little_endian(c.format), c.le);
		KT_EXPECT_EQ(snd_pcm_format_big_endian(c.format), c.le < 0 ? c.le : !c.le);
		KT_EXPECT_EQ(long(snd_pcm_format_size(c.format, 3)), c.size3);
	}
}

KTEST(snd_pcm_misc, silence_patterns)
{
	static constexpr struct {
		int format;
		unsigned samples;
		unsigned bytes;	       /* written */
		unsigned char want[12];
	} cases[] = {
		{35, 3, 9, {0x80, 0, 0, 0x80, 0, 0, 0x80, 0, 0}},	 /* U24_3BE */
		{1, 3, 3, {0x80, 0x80, 0x80}},				 /* U8 */
		{22, 3, 1, {0}},					 /* IMA_ADPCM: 3 x 4 / 8 */
		{4, 2, 4, {0x00, 0x80, 0x00, 0x80}},			 /* U16_LE */
		{9, 2, 8, {0, 0x80, 0, 0, 0, 0x80, 0, 0}},		 /* U24_BE in 32 */
		{20, 2, 2, {0x7f, 0x7f}},				 /* MU_LAW */
		{21, 1, 1, {0x55}},					 /* A_LAW */
		{42, 2, 6, {0, 0, 0x02, 0, 0, 0x02}},			 /* U18_3LE */
		{6, 3, 12, {}},						 /* S24_LE: zeros */
	};
	for (const auto &c : cases) {
		unsigned char buf[16];
		// The filler makes an overrun visible: the byte just after the pattern must still be 0xee.
		// The longest pattern is 12 bytes, so 16 leave room for that check.
		memset(buf, 0xee, sizeof(buf));
		KT_EXPECT_EQ(snd_pcm_format_set_silence(c.format, buf, c.samples), 0);
		KT_EXPECT_MEMEQ(buf, c.want, c.bytes);
		KT_EXPECT_EQ(buf[c.bytes], 0xee);
	}
	unsigned char buf[4] = {1, 2, 3, 4};
	KT_EXPECT_EQ(snd_pcm_format_set_silence(23, buf, 2), -EINVAL);
	KT_EXPECT_EQ(snd_pcm_format_set_silence(48, buf, 2), -EINVAL);
	// With no samples to write the call succeeds even for a format that has no silence, and the
	// buffer keeps its first byte.
	KT_EXPECT_EQ(snd_pcm_format_set_silence(23, buf, 0), 0);
	KT_EXPECT_EQ(buf[0], 1);
	KT_EXPECT_NULL(snd_pcm_format_silence_64(24));
	KT_ASSERT_NOT_NULL(snd_pcm_format_silence_64(13));
	KT_EXPECT_EQ(snd_pcm_format_silence_64(13)[0], 0x80);
}

KTEST(snd_pcm_misc, rate_bits)
{
	KT_EXPECT_EQ(snd_pcm_rate_to_rate_bit(44100), 0x40u);
	KT_EXPECT_EQ(snd_pcm_rate_to_rate_bit(5512), 0x1u);
	KT_EXPECT_EQ(snd_pcm_rate_to_rate_bit(192000), 0x1000u);
	KT_EXPECT_EQ(snd_pcm_rate_to_rate_bit(12000), 0x80000000u);
	KT_EXPECT_EQ(snd_pcm_rate_bit_to_rate(0x80), 48000u);
	KT_EXPECT_EQ(snd_pcm_rate_bit_to_rate(0xc0), 0u); /* two bits are no rate */
	KT_EXPECT_EQ(snd_pcm_rate_bit_to_rate(0x80000000), 0u);
}
