/*
 * The PCM write path on the emulated processor: what one second of 48 kHz
 * stereo 16-bit audio costs in guest instructions, written interleaved
 * through the test card's playback node in writes of a period (1024
 * frames). The stream is kept from starting, so only the writes are
 * counted, not the waits for the ring; it is prepared again, uncounted,
 * each time the buffer is full.
 */
#include <qarno/ktest.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "tests/sound/core/pcm_card_fixture.h"

namespace {

constexpr u32 NS_PER_INSN = 8;

u64 guest_insns(u64 count_delta) { return div_u64(div_u64(count_delta * 1000000000u, mips_hpt_frequency), NS_PER_INSN); }

} // namespace

KTEST(bench_guest, pcm_write_of_a_second_of_48khz_stereo_16_bit)
{
	xfert::card cd;
	KT_ASSERT_EQ(cd.err, 0);
	chardevt::nodes n;
	xfert::stream s(n, cd, SND_PCM_STREAM_PLAYBACK, O_RDWR | O_NONBLOCK);
	KT_ASSERT_TRUE(s.ok());
	xfert::config c;
	c.period = 1024;
	c.buffer = 16384;
	KT_ASSERT_EQ(s.setup(c, 0x7fffffff), 0l);
	static s16 period[2 * 1024];
	xfert::pattern(period, 0, 1024);
	u64 counted = 0;
	for (unsigned frames = 0; frames < 48000; frames += 1024) {
		if (frames % 16384 == 0 && frames)
			KT_ASSERT_EQ(s.ioctl(SND_PCM_REQ_PREPARE), 0l);
		u32 start = read_c0_count();
		ssize_t r = s.write(period, sizeof(period));
		counted += read_c0_count() - start;
		KT_ASSERT_EQ(r, ssize_t(sizeof(period)));
	}
	/* 47 periods were written: scale to 48,000 frames. */
	u64 per_second = div_u64(guest_insns(counted) * 48000, 47 * 1024);
	printk(KERN_DEFAULT "bench: pcm write of one second of 48 kHz stereo 16-bit audio, 1024-frame writes: %llu guest instructions\n",
	       per_second);
}
