/*
 * The classic SCSI ioctls of a unit of the model, over kernel buffers
 * taken as user memory: identification, the door, start and stop, test
 * unit ready, and the reset request.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_ioctl.h>
#include "tests/drivers/scsi/sim_scsi.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"

using simscsi::rig;

namespace {

struct kernel_buffers {
	unsigned long old = get_addr_limit();
	kernel_buffers() { set_addr_limit(KERNEL_ADDR_LIMIT); }
	~kernel_buffers() { set_addr_limit(old); }
};

int sent(const sim::scsi_host_model *m, u8 opcode)
{
	int n = 0;
	for (int i = 0; i < m->seen && i < sim::SCSI_LOG; i++)
		n += m->log[i].cdb[0] == opcode;
	return n;
}

} // namespace

KTEST(scsi_device_ioctl, identification)
{
	kernel_buffers k;
	rig r;
	KT_ASSERT_NOT_NULL(r.m);
	scsi_device *cd = r.sdev(1);
	unsigned h = r.m->shost->host_no;
	r.m->shost->unique_id = 0x1234;
	u32 idlun[2] = {};
	KT_EXPECT_EQ(scsi_ioctl(cd, int(SCSI_IOCTL_GET_IDLUN), idlun), 0);
	KT_EXPECT_EQ(idlun[0], 1u + (h << 24));
	KT_EXPECT_EQ(idlun[1], 0x1234u);
	u32 bus = 99;
	KT_EXPECT_EQ(scsi_ioctl(cd, int(SCSI_IOCTL_GET_BUS_NUMBER), &bus), 0);
	KT_EXPECT_EQ(bus, h);

	/* The host's name: exactly the length asked when shorter, else with its NUL. */
	union {
		u32 len;
		char text[16];
	} probe;
	memset(&probe, '#', sizeof(probe));
	probe.len = 3;
	KT_EXPECT_EQ(scsi_ioctl(cd, int(SCSI_IOCTL_PROBE_HOST), &probe), 1);
	/* Byte 3 is still the length's own top byte. */
	KT_EXPECT_MEMEQ(probe.text, "scs\0###", 7);
	memset(&probe, '#', sizeof(probe));
	probe.len = 100;
	KT_EXPECT_EQ(scsi_ioctl(cd, int(SCSI_IOCTL_PROBE_HOST), &probe), 1);
	KT_EXPECT_MEMEQ(probe.text, "scsi_sim\0#", 10);
	KT_EXPECT_EQ(scsi_ioctl(cd, int(SCSI_IOCTL_PROBE_HOST), nullptr), 1);

	/* The parent's name without its NUL. */
	char pci[24];
	memset(pci, '#', sizeof(pci));
	KT_EXPECT_EQ(scsi_ioctl(cd, int(SCSI_IOCTL_GET_PCI), pci), 0);
	KT_EXPECT_MEMEQ(pci, "platform#", 9);

	KT_EXPECT_EQ(scsi_ioctl(cd, 0x5399, nullptr), -EINVAL);
	KT_EXPECT_EQ(scsi_ioctl(nullptr, int(SCSI_IOCTL_GET_IDLUN), idlun), -ENXIO);
}

KTEST(scsi_device_ioctl, door_lock)
{
	kernel_buffers k;
	rig r;
	KT_ASSERT_NOT_NULL(r.m);
	/* A fixed disk sends nothing. */
	int before = sent(r.m, ALLOW_MEDIUM_REMOVAL);
	KT_EXPECT_EQ(scsi_ioctl(r.sdev(0), int(SCSI_IOCTL_DOORLOCK), nullptr), 0);
	KT_EXPECT_EQ(sent(r.m, ALLOW_MEDIUM_REMOVAL), before);

	/* The CD locks and unlocks its door. */
	scsi_device *cd = r.sdev(1);
	KT_EXPECT_EQ(cd->lockable, 1u);
	KT_EXPECT_EQ(scsi_ioctl(cd, int(SCSI_IOCTL_DOORLOCK), nullptr), 0);
	KT_EXPECT_EQ(sent(r.m, ALLOW_MEDIUM_REMOVAL), before + 1);
	KT_EXPECT_EQ(r.m->log[r.m->seen - 1].cdb[4], 1);
	KT_EXPECT_EQ(cd->locked, 1u);
	KT_EXPECT_EQ(scsi_ioctl(cd, int(SCSI_IOCTL_DOORUNLOCK), nullptr), 0);
	KT_EXPECT_EQ(r.m->log[r.m->seen - 1].cdb[4], 0);
	KT_EXPECT_EQ(cd->locked, 0u);

	/* A CD that refuses the command is no longer lockable, and the next lock sends nothing. */
	sim::scsi_unit_fail(r.unit(1), 1, ALLOW_MEDIUM_REMOVAL, ILLEGAL_REQUEST, 0x20, 0);
	KT_EXPECT_NE(scsi_ioctl(cd, int(SCSI_IOCTL_DOORLOCK), nullptr), 0);
	KT_EXPECT_EQ(sent(r.m, ALLOW_MEDIUM_REMOVAL), before + 3);
	KT_EXPECT_EQ(cd->lockable, 0u);
	KT_EXPECT_EQ(cd->locked, 0u);
	KT_EXPECT_EQ(scsi_ioctl(cd, int(SCSI_IOCTL_DOORLOCK), nullptr), 0);
	KT_EXPECT_EQ(sent(r.m, ALLOW_MEDIUM_REMOVAL), before + 3);
}

KTEST(scsi_device_ioctl, start_stop_and_test_unit_ready)
{
	kernel_buffers k;
	rig r;
	KT_ASSERT_NOT_NULL(r.m);
	scsi_device *cd = r.sdev(1);
	u64 mark = ring_mark();
	/* A START STOP UNIT the unit refuses: the refusal is reported and returned. */
	sim::scsi_unit_fail(r.unit(1), 2, START_STOP, ILLEGAL_REQUEST, 0x20, 0);
	int res = scsi_ioctl(cd, int(SCSI_IOCTL_START_UNIT), nullptr);
	KT_EXPECT_EQ(res, int(DRIVER_SENSE) << 24 | SAM_STAT_CHECK_CONDITION);
	KT_EXPECT_EQ(r.m->log[r.m->seen - 1].cdb[0], START_STOP);
	KT_EXPECT_EQ(r.m->log[r.m->seen - 1].cdb[4], 1);
	char line[96];
	snprintf(line, sizeof(line), "program %s is using a deprecated SCSI ioctl, please convert it to SG_IO\n",
		 get_current()->comm);
	KT_EXPECT_TRUE(ring_logged_since(mark, line));
	KT_EXPECT_TRUE(ring_logged_since(mark, "ioctl_internal_command: ILLEGAL REQUEST asc=0x20 ascq=0x0\n"));
	KT_EXPECT_NE(scsi_ioctl(cd, int(SCSI_IOCTL_STOP_UNIT), nullptr), 0);
	KT_EXPECT_EQ(r.m->log[r.m->seen - 1].cdb[4], 0);

	/* A fresh medium: the removable CD's UNIT ATTENTION marks it changed, and the test passes. */
	cd->changed = 0;
	sim::scsi_unit_change_medium(r.unit(1), nullptr);
	KT_EXPECT_EQ(scsi_ioctl(cd, int(SCSI_IOCTL_TEST_UNIT_READY), nullptr), 0);
	KT_EXPECT_EQ(cd->changed, 1u);
}

KTEST(scsi_device_ioctl, reset_request_and_capabilities)
{
	kernel_buffers k;
	rig r;
	KT_ASSERT_NOT_NULL(r.m);
	scsi_device *disk = r.sdev(0);
	int kind = 0;
	KT_EXPECT_EQ(scsi_nonblockable_ioctl(disk, int(SCSI_IOCTL_GET_IDLUN), &kind, 0), -ENODEV);

	cred &c = test_cred();
	kernel_cap_t saved = c.cap_effective;
	c.cap_effective.cap[CAP_SYS_RAWIO / 32] &= ~(1u << (CAP_SYS_RAWIO % 32));
	/* Nothing to reset, and an unknown kind, are answered before the capability check. */
	KT_EXPECT_EQ(scsi_nonblockable_ioctl(disk, int(SG_SCSI_RESET), &kind, 1), 0);
	kind = 5;
	KT_EXPECT_EQ(scsi_nonblockable_ioctl(disk, int(SG_SCSI_RESET), &kind, 1), -EINVAL);
	kind = SG_SCSI_RESET_DEVICE;
	KT_EXPECT_EQ(scsi_nonblockable_ioctl(disk, int(SG_SCSI_RESET), &kind, 1), -EACCES);
	KT_EXPECT_EQ(scsi_ioctl(disk, int(SCSI_IOCTL_SEND_COMMAND), nullptr), -EACCES);
	c.cap_effective = saved;
}
