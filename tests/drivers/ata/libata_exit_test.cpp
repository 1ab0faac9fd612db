/*
 * Taking the library down: the transport classes leave /sys/class, the
 * template and the force entries go. Hosted only: the machine copy of this
 * suite is not used again, and start-up's force text is gone after boot,
 * so the classes are brought back by hand.
 */
#include <qarno/ktest.h>
#include <qarno/libata.h>
#include "sim/sim.h"
#include "tests/fs/sysfs/sysfs_fixture.h"

KTEST(libata_exit, exit_takes_down_the_classes_template_and_force_entries)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static const char *const classes[] = { "/sys/class/ata_port", "/sys/class/ata_link", "/sys/class/ata_device" };
	for (const char *c : classes)
		KT_EXPECT_GT(sysfst::mode_of(c), 0);
	KT_ASSERT_NOT_NULL(ata_scsi_transport_template);

	ata_exit();
	for (const char *c : classes)
		KT_EXPECT_EQ(sysfst::mode_of(c), -ENOENT);
	KT_EXPECT_NULL(ata_scsi_transport_template);
	KT_EXPECT_NULL(ata_force_tbl);
	KT_EXPECT_EQ(ata_force_tbl_size, 0);

	KT_EXPECT_EQ(libata_transport_init(), 0);
	KT_EXPECT_EQ(ata_sff_init(), 0);
	ata_scsi_transport_template = ata_attach_transport();
	KT_EXPECT_NOT_NULL(ata_scsi_transport_template);
	for (const char *c : classes)
		KT_EXPECT_GT(sysfst::mode_of(c), 0);
}
