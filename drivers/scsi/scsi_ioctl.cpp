/*
 * The classic SCSI ioctls of a unit (identify, door lock, start and
 * stop, raw commands) and the reset request that must work while the
 * host recovers. What is not handled here goes to the host driver.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_dbg.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_ioctl.h>

namespace {

constexpr int NORMAL_RETRIES = 5, IOCTL_NORMAL_TIMEOUT = 10 * HZ, START_STOP_TIMEOUT = 60 * HZ;
/* The longest parent name SCSI_IOCTL_GET_PCI hands out. */
constexpr size_t BUS_ID_SIZE = 20;

// Both capabilities are required; holding only one is refused. Raw commands and resets go through
// this check.
bool privileged() { return capable(CAP_SYS_ADMIN) && capable(CAP_SYS_RAWIO); }

// The buffer serves both ways: its first unsigned holds the caller's buffer size and is then
// overwritten by the host's description. Success is 1, not 0, also when there is no buffer or no
// string to give.
int ioctl_probe(Scsi_Host *host, void *buffer)
{
	if (!buffer)
		return 1;
	unsigned len;
	if (user_read_block(&len, buffer, sizeof(len)))
		return -EFAULT;
	const char *string = host->hostt->info ? host->hostt->info(host) : host->hostt->name;
	if (string) {
		size_t temp = strlen(string);
		// For a string of 10 characters, a caller's length of 64 becomes 11, so the terminator is
		// copied too. A length of 8 stays 8 and the caller gets a cut string without a terminator.
		if (len > temp)
			len = unsigned(temp + 1);
		if (user_write_block(buffer, string, len))
			return -EFAULT;
	}
	return 1;
}

// Sends a command that moves no data and turns the sense data into device flags or log lines. The
// return is the raw SCSI result, not an errno, so callers can only compare it with 0.
int ioctl_internal_command(scsi_device *sdev, const unsigned char *cmd, int timeout, int retries)
{
	scsi_sense_hdr sshdr;
	int result = scsi_execute_req(sdev, cmd, DMA_NONE, nullptr, 0, &sshdr, timeout, retries, nullptr);
	if ((driver_byte(result) & DRIVER_SENSE) && scsi_sense_valid(&sshdr)) {
		switch (sshdr.sense_key) {
		case ILLEGAL_REQUEST:
			// A unit that refuses the lock command is marked as not lockable, and
			// scsi_set_medium_removal then returns 0 at once instead of asking it again.
			if (cmd[0] == ALLOW_MEDIUM_REMOVAL)
				sdev->lockable = 0;
			else
				printk(KERN_INFO "ioctl_internal_command: ILLEGAL REQUEST asc=0x%x ascq=0x%x\n", sshdr.asc,
				       sshdr.ascq);
			break;
		case NOT_READY:
			// With removable media this is an ordinary state such as an empty drive, so nothing is
			// logged, but the failing result still goes back.
			if (sdev->removable)
				break;
			goto report;
		case UNIT_ATTENTION:
			// The event is remembered in changed for others to act on, and the caller sees
			// success.
			if (sdev->removable) {
				sdev->changed = 1;
				result = 0;
				break;
			}
			goto report;
		default:
		report:
			dev_printk(KERN_INFO, &sdev->sdev_gendev, "ioctl_internal_command return code = %x\n", result);
			scsi_print_sense_hdr("   ", &sshdr);
			break;
		}
	}
	return result;
}

int scsi_ioctl_get_pci(scsi_device *sdev, void *arg)
{
	device *dev = sdev->host->shost_gendev.parent;
	if (!dev)
		return -ENXIO;
	const char *name = dev_name(dev);
	// A name of 25 characters is cut to 20 bytes. No terminator is written in either case, so the
	// caller must clear its buffer beforehand.
	size_t n = min(strlen(name), BUS_ID_SIZE);
	return user_write_block(arg, name, n) ? -EFAULT : 0;
}

void warn_deprecated()
{
	printk(KERN_WARNING "program %s is using a deprecated SCSI ioctl, please convert it to SG_IO\n",
	       get_current()->comm);
}

} // namespace

int scsi_set_medium_removal(scsi_device *sdev, char state)
{
	if (!sdev->removable || !sdev->lockable)
		return 0;
	unsigned char cmd[6] = {ALLOW_MEDIUM_REMOVAL, 0, 0, 0, u8(state), 0};
	int ret = ioctl_internal_command(sdev, cmd, IOCTL_NORMAL_TIMEOUT, NORMAL_RETRIES);
	// The flag follows the device: it changes only once the command has succeeded, so after a
	// failure it keeps its former value.
	if (ret == 0)
		sdev->locked = state == SCSI_REMOVAL_PREVENT;
	return ret;
}
EXPORT_SYMBOL(scsi_set_medium_removal);

int scsi_ioctl(scsi_device *sdev, int cmd, void *arg)
{
	if (!sdev)
		return -ENXIO;
	// Sleeps until error recovery has ended; a unit that recovery took offline is refused here,
	// before any command is looked at.
	if (!scsi_block_when_processing_errors(sdev))
		return -ENODEV;
	switch (unsigned(cmd)) {
	case SCSI_IOCTL_SEND_COMMAND:
	case SCSI_IOCTL_TEST_UNIT_READY:
	case SCSI_IOCTL_BENCHMARK_COMMAND:
	case SCSI_IOCTL_SYNC:
	case SCSI_IOCTL_START_UNIT:
	case SCSI_IOCTL_STOP_UNIT:
		warn_deprecated();
		break;
	}
	switch (unsigned(cmd)) {
	case SCSI_IOCTL_GET_IDLUN: {
		// One byte each for id, lun, channel and host number, from the lowest up: id 3, lun 1,
		// channel 0 on host 2 gives 0x02000103. Larger values lose their upper bits, and unique_id
		// follows in the second word.
		u32 idlun[2] = {(sdev->id & 0xff) + ((sdev->lun & 0xff) << 8) + ((sdev->channel & 0xff) << 16) +
					(sdev->host->host_no << 24),
				sdev->host->unique_id};
		return user_write_block(arg, idlun, sizeof(idlun)) ? -EFAULT : 0;
	}
	case SCSI_IOCTL_GET_BUS_NUMBER: {
		u32 no = sdev->host->host_no;
		return user_write_block(arg, &no, sizeof(no)) ? -EFAULT : 0;
	}
	case SCSI_IOCTL_PROBE_HOST:
		return ioctl_probe(sdev->host, arg);
	case SCSI_IOCTL_SEND_COMMAND:
		if (!privileged())
			return -EACCES;
		return sg_scsi_ioctl(sdev->request_queue, nullptr, 0, static_cast<scsi_ioctl_command *>(arg));
	case SCSI_IOCTL_DOORLOCK:
		return scsi_set_medium_removal(sdev, SCSI_REMOVAL_PREVENT);
	case SCSI_IOCTL_DOORUNLOCK:
		return scsi_set_medium_removal(sdev, SCSI_REMOVAL_ALLOW);
	case SCSI_IOCTL_TEST_UNIT_READY:
		return scsi_test_unit_ready(sdev, IOCTL_NORMAL_TIMEOUT, NORMAL_RETRIES, nullptr);
	case SCSI_IOCTL_START_UNIT: {
		// Bit 0 of byte 4 selects start; the stop command below differs only in leaving it 0.
		// Spinning up can be slow, hence the longer timeout.
		unsigned char scsi_cmd[6] = {START_STOP, 0, 0, 0, 1, 0};
		return ioctl_internal_command(sdev, scsi_cmd, START_STOP_TIMEOUT, NORMAL_RETRIES);
	}
	case SCSI_IOCTL_STOP_UNIT: {
		unsigned char scsi_cmd[6] = {START_STOP, 0, 0, 0, 0, 0};
		return ioctl_internal_command(sdev, scsi_cmd, START_STOP_TIMEOUT, NORMAL_RETRIES);
	}
	case SCSI_IOCTL_GET_PCI:
		return scsi_ioctl_get_pci(sdev, arg);
	default:
		if (sdev->host->hostt->ioctl)
			return sdev->host->hostt->ioctl(sdev, cmd, arg);
	}
	return -EINVAL;
}
EXPORT_SYMBOL(scsi_ioctl);

// With ndelay set, a host in recovery is refused at once instead of waited for. Commands other
// than SG_SCSI_RESET give -ENODEV, not -EINVAL.
int scsi_nonblockable_ioctl(scsi_device *sdev, int cmd, void *arg, int ndelay)
{
	if (ndelay) {
		if (scsi_host_in_recovery(sdev->host))
			return -ENODEV;
	} else if (!scsi_block_when_processing_errors(sdev)) {
		return -ENODEV;
	}
	if (unsigned(cmd) != SG_SCSI_RESET)
		return -ENODEV;
	int val;
	if (user_read_block(&val, arg, sizeof(val)))
		return -EFAULT;
	// Answered before the privilege check, so an ordinary caller can find out whether the reset
	// request is supported.
	if (val == SG_SCSI_RESET_NOTHING)
		return 0;
	// A range check, which relies on the reset constants between DEVICE and TARGET being
	// consecutive.
	if (val < SG_SCSI_RESET_DEVICE || val > SG_SCSI_RESET_TARGET)
		return -EINVAL;
	if (!privileged())
		return -EACCES;
	return scsi_reset_provider(sdev, val) == SUCCESS ? 0 : -EIO;
}
EXPORT_SYMBOL(scsi_nonblockable_ioctl);
