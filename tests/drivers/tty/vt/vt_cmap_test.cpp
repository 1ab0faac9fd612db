/* The colour map: the boot palette, a round trip that repaints the consoles, and faults. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/drivers/tty/vt/shown_console.h"

using namespace vtbt;

KTEST(vt_cmap, the_map_after_boot_is_the_default_palette)
{
	shown_console s;
	// Each entry takes three bytes, red, green, blue, so the 48 bytes describe 16 colours.
	static const u8 boot[48] = {
		0,  0,   0,   170, 0,   0,   0,   170, 0,   170, 85,  0,   0,   0,   170, 170, 0,   170,
		0,  170, 170, 170, 170, 170, 85,  85,  85,  255, 85,  85,  85,  255, 85,  255, 255, 85,
		85, 85,  255, 255, 85,  255, 85,  255, 255, 255, 255, 255,
	};
	u8 map[48];
	KT_ASSERT_EQ(con_get_cmap(map), 0);
	KT_EXPECT_MEMEQ(map, boot, 48);
}

KTEST(vt_cmap, a_set_map_reads_back_and_repaints_every_allocated_console)
{
	shown_console s;
	u8 saved[48], map[48], back[48];
	KT_ASSERT_EQ(con_get_cmap(saved), 0);
	// The values run from 7 to 148 without wrapping, so all 48 differ and a byte stored in the
	// wrong place shows up.
	for (int i = 0; i < 48; i++)
		map[i] = u8(3 * i + 7);
	KT_ASSERT_EQ(con_set_cmap(map), 0);
	KT_ASSERT_EQ(con_get_cmap(back), 0);
	KT_EXPECT_MEMEQ(back, map, 48);
	KT_EXPECT_MEMEQ(s.vc.palette, map, 48);
	KT_EXPECT_MEMEQ(vc_cons[0].d->palette, map, 48);
	// Setting the map also changes the defaults: entry 1's green is byte 3 * 1 + 1 = 4, here 19.
	KT_EXPECT_EQ(default_grn[1], map[4]);
	/* The shown console's back-end got the new palette. */
	KT_EXPECT_GE(vtrec::count(vtrec::OP_SET_PALETTE), 1);

	KT_EXPECT_EQ(as_user([] { return con_set_cmap(bad_user()); }), -EFAULT);
	KT_EXPECT_EQ(as_user([] { return con_get_cmap(bad_user()); }), -EFAULT);
	// Neither faulting call may have disturbed the map set above.
	KT_ASSERT_EQ(con_get_cmap(back), 0);
	KT_EXPECT_MEMEQ(back, map, 48);
	// The map is shared by the consoles, so the saved one goes back for later tests.
	KT_ASSERT_EQ(con_set_cmap(saved), 0);
}
