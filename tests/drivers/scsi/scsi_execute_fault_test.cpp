/*
 * A command of the mid layer's own whose sense buffer cannot be had: the
 * driver error comes back with a header that holds no sense, since the
 * disk driver's callers read it without looking at the result first.
 */
#include <qarno/ktest.h>
#include <qarno/jiffies.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_eh.h>
#include "tests/drivers/scsi/sim_scsi.h"
#include "tests/kernel/alloc_fault.h"

using namespace simscsi;

KTEST(scsi_execute_fault, a_sense_buffer_that_cannot_be_had_leaves_a_header_without_sense)
{
	rig r;
	scsi_sense_hdr sshdr;
	memset(&sshdr, 0x72, sizeof(sshdr));
	u8 tur[6] = {TEST_UNIT_READY};
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	int result = scsi_execute_req(r.sdev(0), tur, DMA_NONE, nullptr, 0, &sshdr, 30 * HZ, 0, nullptr);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(driver_byte(result), DRIVER_ERROR);
	KT_EXPECT_FALSE(scsi_sense_valid(&sshdr));
	KT_EXPECT_EQ(int(sshdr.sense_key), 0);
	KT_EXPECT_EQ(int(sshdr.asc), 0);
	/* The next command has its buffer again. */
	KT_EXPECT_EQ(scsi_execute_req(r.sdev(0), tur, DMA_NONE, nullptr, 0, &sshdr, 30 * HZ, 0, nullptr), 0);
}
