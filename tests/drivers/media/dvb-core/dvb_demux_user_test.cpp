/*
 * The software demux's write from user memory: a stream fed through the
 * memory frontend reaches the feeds, and one whose user buffer faults
 * part-way is refused before any of it is filtered. Hosted only.
 */
#include "sim/usermem.h"
#include "tests/drivers/media/dvb-core/demux_fixture.h"
#include "tests/drivers/media/dvb-core/ts_build.h"
#include "tests/ktest/usermem_window.h"
#include <qarno/errno.h>

using namespace dmxt;

namespace {

constexpr unsigned long UBASE = 0x10000000;
/* More packets than fill 64 KB, so that a piecewise copy would have filtered some before the fault. */
constexpr size_t NPKT = 400;
alignas(8) u8 backing[NPKT * 188];

} // namespace

KTEST(dvb_demux_user, a_write_that_faults_part_way_filters_nothing)
{
	demux dx;
	dmx_frontend mem_fe = {};
	mem_fe.source = DMX_MEMORY_FE;
	dx.dmx()->add_frontend(dx.dmx(), &mem_fe);
	KT_ASSERT_EQ(dx.dmx()->connect_frontend(dx.dmx(), &mem_fe), 0);
	dx.ts(0x10, TS_PACKET, 0);
	const u8 payload[4] = { 1, 2, 3, 4 };
	for (size_t i = 0; i < NPKT; i++) {
		tsb::packet p = tsb::make(0x10, (u8)i, false, payload, sizeof(payload));
		memcpy(backing + i * 188, p.b, 188);
	}
	static const struct {
		unsigned long fault;
		int result;
		int packets;
	} cases[] = {
		{ ~0ul, (int)sizeof(backing), (int)NPKT },
		/* Only the last packet lies past the fault. */
		{ UBASE + (NPKT - 1) * 188, -EFAULT, 0 },
	};
	for (const auto &c : cases) {
		ts_seen[0] = {};
		usermem_window w(UBASE, backing, sizeof(backing), c.fault);
		KT_EXPECT_EQ(dx.dmx()->write(dx.dmx(), reinterpret_cast<const char *>(UBASE), sizeof(backing)), c.result);
		KT_EXPECT_EQ(ts_seen[0].calls, c.packets);
	}
	dx.dmx()->disconnect_frontend(dx.dmx());
}
