/*
 * The "ering" attribute of an ATA device's transport object, on a port
 * without hardware (so on the emulated board too, where unsigned long is
 * 32 bits wide): each entry's 64-bit time stamp in seconds and
 * microseconds, then the names of its error bits.
 */
#include <qarno/ktest.h>
#include <qarno/libata.h>
#include <qarno/string.h>
#include "tests/drivers/ata/ata_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"

KTEST(libata_transport_ering, time_stamps_before_and_after_the_32_bit_wrap)
{
	sysfst::mounted sys;
	KT_ASSERT_EQ(sys.err, 0);
	ata_fixture f;
	KT_ASSERT_EQ(ata_tport_add(nullptr, f.ap), 0);

	/* newest first, from the cursor back: one stamp past 2^32 ticks, one before it (the boot's first minutes) */
	f.dev->ering.cursor = 1;
	f.dev->ering.ring[1] = {0, AC_ERR_DEV | AC_ERR_TIMEOUT, 4294968530ull};
	f.dev->ering.ring[0] = {0, AC_ERR_NCQ, 4294664700ull};
	static char text[512];
	long n = sysfst::read_file("/sys/class/ata_device/dev3.0/ering", text, sizeof(text) - 1);
	text[n < 0 ? 0 : n] = '\0';
	KT_EXPECT_STREQ(text, "[4294968.530000]DeviceError, Timeout\n[4294664.700000]NCQError\n");

	ata_tport_delete(f.ap);
}
