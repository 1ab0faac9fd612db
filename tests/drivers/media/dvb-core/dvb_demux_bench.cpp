/*
 * How fast the software demux takes a stream with 8 PES and 8 section
 * filters set: payload of 8 PIDs to their callbacks, CRC-checked sections
 * of 8 more rebuilt over packet boundaries, with stuffing between. In MB
 * per host CPU second hosted; on the emulated board also per guest second
 * (the Count register's advance).
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include "tests/drivers/media/dvb-core/demux_fixture.h"
#include "tests/drivers/media/dvb-core/ts_build.h"
#ifdef __mips__
#include <asm/mipsregs.h>
#include <asm/time.h>
#include <qarno/math64.h>
#endif

using namespace dmxt;

namespace {

constexpr int PACKETS = 4096;
tsb::packet stream[PACKETS];
u8 section[400];
size_t payload_bytes;

int count_payload(const u8 *, size_t l1, const u8 *, size_t, dmx_ts_feed *, int)
{
	payload_bytes += l1;
	return 0;
}

/* One packet in four is stuffing; the others cycle over the 16 PIDs. */
void make_stream()
{
	u8 pl[184];
	for (int i = 0; i < 184; i++)
		pl[i] = (u8)(i * 13);
	tsb::section(section, sizeof(section), 0x42);
	u8 cc[16] = {};
	static tsb::packet sec_pkts[16][3];
	for (int p = 0; p < 8; p++) {
		u8 c = 0;
		tsb::packetize(sec_pkts[p], 3, (u16)(0x200 + p), &c, section, sizeof(section));
	}
	for (int i = 0, n = 0; i < PACKETS; i++) {
		if (i % 4 == 3) {
			stream[i] = tsb::make(0x1fff, 0, false, pl, 184);
			continue;
		}
		int k = n++ % 16;
		if (k < 8) {
			u8 c = cc[k]++;
			stream[i] = tsb::make((u16)(0x100 + k), c, c % 20 == 1, pl, 184);
		} else {
			int p = k - 8;
			stream[i] = sec_pkts[p][cc[k] % 3];
			stream[i].b[3] = (u8)((stream[i].b[3] & 0xf0) | (cc[k] & 0x0f));
			cc[k]++;
		}
	}
}

} // namespace

KTEST(bench_dvb_demux, megabytes_through_8_pes_and_8_section_filters)
{
	make_stream();
	demux dx;
	for (int p = 0; p < 8; p++) {
		dmx_ts_feed *f = nullptr;
		KT_ASSERT_EQ(dx.dmx()->allocate_ts_feed(dx.dmx(), &f, count_payload), 0);
		KT_ASSERT_EQ(f->set(f, (u16)(0x100 + p), TS_PACKET | TS_PAYLOAD_ONLY, DMX_TS_PES_OTHER, 0, timespec{ 0, 0 }), 0);
		KT_ASSERT_EQ(f->start_filtering(f), 0);
		dx.sec((u16)(0x200 + p), p % 4, 0x42);
	}
#ifdef __mips__
	constexpr int ROUNDS = 5;
	u32 start = read_c0_count();
#else
	constexpr int ROUNDS = 80;
#endif
	payload_bytes = 0;
	for (int r = 0; r < ROUNDS; r++)
		dx.push(stream, sizeof(stream));
	u64 bytes = (u64)ROUNDS * sizeof(stream);
	/* Every payload byte of the 8 PES PIDs arrives; every section on the 8 others. */
	KT_EXPECT_EQ(payload_bytes, (size_t)(bytes / 188 * 3 / 4 / 2 * 184));
	int sections = sec_seen[0].calls + sec_seen[1].calls + sec_seen[2].calls + sec_seen[3].calls;
	KT_EXPECT_GE(sections, (int)(bytes / 188 * 3 / 4 / 2 / 3) - 8);
#ifdef __mips__
	u32 delta = read_c0_count() - start;
	u64 ns = div_u64((u64)delta * 1000000000u, mips_hpt_frequency);
	u64 kb_per_s = ns ? div_u64(bytes * 1000000u / 1024, (u32)(ns / 1000)) : 0;
	printk(KERN_DEFAULT "bench: software demux, 8 PES and 8 section filters: %u KB per guest second\n", (u32)kb_per_s);
#endif
	kt_bench(bytes >> 20, "MB");
}
