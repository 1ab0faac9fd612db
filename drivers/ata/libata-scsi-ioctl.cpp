/*
 * What user space and SAS host drivers see of an ATA port beyond SCSI
 * commands: the legacy IDE ioctls (the raw-command ones become ATA
 * PASS-THROUGH and need both administrator and raw I/O rights), the
 * attributes host drivers attach to their SCSI hosts and devices, and the
 * entry points through which a SAS host drives a port without libata's
 * own SCSI host.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/libata.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi_ioctl.h>
#include <qarno/dma-mapping.h>
#include "libata-scsi.h"

namespace {

// Turns requests from user space and SAS drivers into work on an ATA port. Raw-command ioctls copy
// their registers in, build a 16-byte pass-through command, run it through the SCSI layer and take
// the resulting registers from the sense data. Attribute handlers find the port through the SCSI
// host; those that change parking or link power record the wish in the port or link with
// interrupts masked and leave the work to error handling. The SAS entry points start with
// allocation, then init, which calls the driver's port_start, and end with destroy, which frees
// the port.
constexpr unsigned HDIO_GET_32BIT = 0x0309, HDIO_GET_IDENTITY = 0x030d, HDIO_DRIVE_TASK = 0x031e,
		   HDIO_DRIVE_CMD = 0x031f, HDIO_SET_32BIT = 0x0324;
constexpr int ATA_IOCTL_TIMEOUT = 10 * HZ;
constexpr int ATA_IOCTL_RETRIES = 5;
constexpr long ATA_TMOUT_MAX_PARK = 30000;
constexpr unsigned ATA_SMART_CMD = 0xb0;

// Valid only for hosts whose private area starts with a port pointer. ata_sas_port_alloc() stores
// none, which is why ata_sas_scsi_ioctl() takes the port as an argument.
ata_port *shost_port(Scsi_Host *shost) { return *static_cast<ata_port **>(shost_priv(shost)); }

/*
 * Runs one ATA PASS-THROUGH(16) for an ioctl. The answer to CK_COND is no
 * error; the registers of an ATA Status Return descriptor, picked from
 * the sense bytes listed, go back to the first n argument bytes at arg.
 * 0, -EIO for a failed command, -EFAULT or -ENOMEM.
 */
int ata_ioctl_execute(scsi_device *scsidev, const u8 *scsi_cmd, int data_dir, u8 *buf, unsigned len, u8 *args,
		      const u8 *sense_bytes, unsigned n, void *arg)
{
	u8 *sensebuf = static_cast<u8 *>(kmalloc(SCSI_SENSE_BUFFERSIZE, GFP_NOIO | __GFP_ZERO));
	if (!sensebuf)
		return -ENOMEM;
	int cmd_result = scsi_execute(scsidev, scsi_cmd, data_dir, buf, len, sensebuf, ATA_IOCTL_TIMEOUT,
				      ATA_IOCTL_RETRIES, 0, nullptr);
	int rc = 0;
	// The top byte tells that sense data came along; it is no error in itself. A result of
	// 0x08000002 becomes 0x02 here, and 0 below if the sense is only the answer to CK_COND.
	if (unsigned(cmd_result) >> 24 == DRIVER_SENSE) {
		cmd_result &= ~(0xff << 24);
		if (cmd_result & SAM_STAT_CHECK_CONDITION) {
			scsi_sense_hdr sshdr;
			scsi_normalize_sense(sensebuf, SCSI_SENSE_BUFFERSIZE, &sshdr);
			// These are the values ata_gen_passthru_sense() writes when the command succeeded and
			// the caller merely asked for the registers.
			if (sshdr.sense_key == RECOVERED_ERROR && sshdr.asc == 0 && sshdr.ascq == 0x1d)
				cmd_result &= ~SAM_STAT_CHECK_CONDITION;
		}
		// 0x72 is descriptor format and 0x09 the ATA Status Return descriptor. The registers are
		// copied for a failed command too, so the caller can read its status and error along with
		// -EIO.
		if (sensebuf[0] == 0x72 && sensebuf[8] == 0x09) {
			for (unsigned i = 0; i < n; i++)
				args[i] = sensebuf[sense_bytes[i]];
			if (user_write_block(arg, args, n))
				rc = -EFAULT;
		}
	}
	kfree(sensebuf);
	// A failed copy to user space takes precedence over a failed command.
	if (!rc && cmd_result)
		rc = -EIO;
	return rc;
}

// The argument is four bytes, followed by room for the data: command, sector count (sector number
// for SMART), feature, and the number of sectors to read. {0xec, 1, 0, 1} allocates 512 bytes,
// issues 0xec with a count of 1 and writes the data at arg + 4.
int ata_cmd_ioctl(scsi_device *scsidev, void *arg)
{
	u8 scsi_cmd[MAX_COMMAND_SIZE] = {};
	u8 args[4];
	u8 *argbuf = nullptr;
	unsigned argsize = 0;
	int data_dir;

	if (!arg)
		return -EINVAL;
	if (user_read_block(args, arg, sizeof(args)))
		return -EFAULT;

	if (args[3]) {
		// One byte counts the sectors, so the buffer is at most 255 * 512 = 130560 bytes.
		argsize = ATA_SECT_SIZE * args[3];
		/* a drive that sends less than asked leaves the rest as it was: zeroed, not the heap's old bytes */
		argbuf = static_cast<u8 *>(kmalloc(argsize, GFP_KERNEL | __GFP_ZERO));
		if (!argbuf)
			return -ENOMEM;
		scsi_cmd[1] = (4 << 1); /* PIO data-in */
		// CK_COND stays clear, so a read that succeeds brings back no descriptor and the four
		// argument bytes in user space stay as they were.
		scsi_cmd[2] = 0x0e;     /* from the device, length in sectors in the count */
		data_dir = DMA_FROM_DEVICE;
	} else {
		scsi_cmd[1] = (3 << 1); /* non-data */
		scsi_cmd[2] = 0x20;     /* CK_COND */
		data_dir = DMA_NONE;
	}
	scsi_cmd[0] = ATA_16;
	scsi_cmd[4] = args[2];
	// SMART needs the fixed signature 0x4f, 0xc2 in the LBA mid and high registers, and its sector
	// number goes to LBA low; the count then comes from the fourth byte.
	if (args[0] == ATA_SMART_CMD) {
		scsi_cmd[6] = args[3];
		scsi_cmd[8] = args[1];
		scsi_cmd[10] = 0x4f;
		scsi_cmd[12] = 0xc2;
	} else {
		scsi_cmd[6] = args[1];
	}
	scsi_cmd[14] = args[0];

	// Offsets into the sense buffer, where the descriptor starts at 8: 21 is the status (8 + 13),
	// 11 the error and 13 the sector count.
	static const u8 back[3] = {21, 11, 13};
	int rc = ata_ioctl_execute(scsidev, scsi_cmd, data_dir, argbuf, argsize, args, back, 3, arg);
	// Data is copied out only after success, behind the four argument bytes.
	if (!rc && argsize && user_write_block(static_cast<u8 *>(arg) + sizeof(args), argbuf, argsize))
		rc = -EFAULT;
	kfree(argbuf);
	return rc;
}

// Like ata_cmd_ioctl() but without data: seven bytes carry the whole register set, and CK_COND
// makes the registers come back after success as well.
int ata_task_ioctl(scsi_device *scsidev, void *arg)
{
	u8 scsi_cmd[MAX_COMMAND_SIZE] = {};
	u8 args[7];

	if (!arg)
		return -EINVAL;
	if (user_read_block(args, arg, sizeof(args)))
		return -EFAULT;

	scsi_cmd[0] = ATA_16;
	scsi_cmd[1] = (3 << 1);
	scsi_cmd[2] = 0x20;
	scsi_cmd[4] = args[1];
	scsi_cmd[6] = args[2];
	scsi_cmd[8] = args[3];
	scsi_cmd[10] = args[4];
	scsi_cmd[12] = args[5];
	// Keeps the LBA bit and the low four address bits and drops the rest, among them the device
	// select bit 0x10: 0xe5 becomes 0x45.
	scsi_cmd[13] = args[6] & 0x4f;
	scsi_cmd[14] = args[0];

	// Status, error, count, LBA low, mid and high, then device, in the order in which the caller
	// passed the registers they replace.
	static const u8 back[7] = {21, 11, 13, 15, 17, 19, 20};
	return ata_ioctl_execute(scsidev, scsi_cmd, DMA_NONE, nullptr, 0, args, back, 7, arg);
}

int ata_ioc32(ata_port *ap)
{
	return (ap->flags & ATA_FLAG_PIO_DMA) || (ap->pflags & ATA_PFLAG_PIO32) ? 1 : 0;
}

// Copies the raw identify words out first and then overwrites the three strings, since the words
// hold their characters swapped in pairs. The order matters: the raw copy would undo the strings.
int ata_get_identity(ata_port *ap, scsi_device *sdev, void *arg)
{
	ata_device *dev = ata_scsi_find_dev(ap, sdev);
	u8 *dst = static_cast<u8 *>(arg);
	unsigned char buf[40];

	if (!dev)
		return -ENOMSG;
	if (user_write_block(dst, dev->id, ATA_ID_WORDS * 2))
		return -EFAULT;
	ata_id_string(dev->id, buf, ATA_ID_PROD, ATA_ID_PROD_LEN);
	// Byte offsets are twice the word numbers: the model at word 27 is at 54, the firmware
	// revision at word 23 is at 46, the serial number at word 10 is at 20.
	if (user_write_block(dst + 54, buf, ATA_ID_PROD_LEN))
		return -EFAULT;
	ata_id_string(dev->id, buf, ATA_ID_FW_REV, ATA_ID_FW_REV_LEN);
	if (user_write_block(dst + 46, buf, ATA_ID_FW_REV_LEN))
		return -EFAULT;
	ata_id_string(dev->id, buf, ATA_ID_SERNO, ATA_ID_SERNO_LEN);
	if (user_write_block(dst + 20, buf, ATA_ID_SERNO_LEN))
		return -EFAULT;
	return 0;
}

/* The port whose SCSI host or device an attribute belongs to. */
ata_port *attr_port_of_sdev(device *device) { return shost_port(to_scsi_device(device)->host); }
ata_port *attr_port_of_shost(device *device) { return shost_port(class_to_shost(device)); }

ssize_t ata_scsi_park_show(device *device, device_attribute *, char *buf)
{
	scsi_device *sdev = to_scsi_device(device);
	ata_port *ap = attr_port_of_sdev(device);
	unsigned long msecs = 0;
	guard<irqsave> g;
	ata_device *dev = ata_scsi_find_dev(ap, sdev);
	if (!dev)
		return -ENODEV;
	if (dev->flags & ATA_DFLAG_NO_UNLOAD)
		return -EOPNOTSUPP;
	ata_link *link = dev->link;
	unsigned long now = jiffies;
	// Time remains only while error handling runs and holds this device unloaded; in all other
	// cases 0 is shown. time_after() keeps the comparison right when jiffies wraps.
	if ((ap->pflags & ATA_PFLAG_EH_IN_PROGRESS) && (link->eh_context.unloaded_mask & (1u << dev->devno)) &&
	    time_after(dev->unpark_deadline, now))
		msecs = jiffies_to_msecs(dev->unpark_deadline - now);
	return snprintf(buf, 20, "%u\n", unsigned(msecs));
}

// 0 to 30000 parks the heads for that many milliseconds, -1 allows unloading and -2 forbids it.
// The last two only change the flag and also work on a disk that does not report the feature.
ssize_t ata_scsi_park_store(device *device, device_attribute *, const char *buf, size_t len)
{
	scsi_device *sdev = to_scsi_device(device);
	ata_port *ap = attr_port_of_sdev(device);
	long input;
	int rc = kstrtol(buf, 10, &input);
	if (rc)
		return rc;
	if (input < -2)
		return -EINVAL;
	// A longer time is cut and still carried out, but the write reports it: 45000 parks for 30000
	// ms and returns -EOVERFLOW.
	if (input > ATA_TMOUT_MAX_PARK) {
		rc = -EOVERFLOW;
		input = ATA_TMOUT_MAX_PARK;
	}

	guard<irqsave> g;
	ata_device *dev = ata_scsi_find_dev(ap, sdev);
	if (!dev)
		return -ENODEV;
	if (dev->class_ != ATA_DEV_ATA)
		return -EOPNOTSUPP;
	if (input >= 0) {
		if (dev->flags & ATA_DFLAG_NO_UNLOAD)
			return -EOPNOTSUPP;
		dev->unpark_deadline = jiffies + msecs_to_jiffies(unsigned(input));
		dev->link->eh_info.dev_action[dev->devno] |= ATA_EH_PARK;
		ata_port_schedule_eh(ap);
		// Completed after deadline and action are set, so a waiter that wakes up sees the new
		// values.
		complete(&ap->park_req_pending);
	} else if (input == -1) {
		dev->flags &= ~ATA_DFLAG_NO_UNLOAD;
	} else {
		dev->flags |= ATA_DFLAG_NO_UNLOAD;
	}
	return rc ? rc : ssize_t(len);
}

// Indexed by policy number, so the order must follow the policy constants. The first two entries
// read the same.
const char *const ata_lpm_policy_names[] = {
	"max_performance",
	"max_performance",
	"medium_power",
	"min_power",
};

ssize_t ata_scsi_lpm_store(device *device, device_attribute *, const char *buf, size_t count)
{
	ata_port *ap = attr_port_of_shost(device);
	unsigned policy;
	for (policy = ATA_LPM_MAX_POWER; policy <= ATA_LPM_MIN_POWER; policy++) {
		const char *name = ata_lpm_policy_names[policy];
		// Only as many characters as the name has are compared, so the newline that echo appends
		// does no harm.
		if (strncmp(name, buf, strlen(name)) == 0)
			break;
	}
	if (policy > ATA_LPM_MIN_POWER)
		return -EINVAL;
	guard<irqsave> g;
	ap->target_lpm_policy = policy;
	// Error handling applies the policy; the write returns without waiting for it.
	ata_port_schedule_eh(ap);
	return ssize_t(count);
}

ssize_t ata_scsi_lpm_show(device *device, device_attribute *, char *buf)
{
	ata_port *ap = attr_port_of_shost(device);
	if (ap->target_lpm_policy > ATA_LPM_MIN_POWER)
		return -EINVAL;
	return snprintf(buf, PAGE_SIZE, "%s\n", ata_lpm_policy_names[ap->target_lpm_policy]);
}

ssize_t ata_scsi_em_message_store(device *device, device_attribute *, const char *buf, size_t count)
{
	ata_port *ap = attr_port_of_shost(device);
	// Both are needed, the driver's callback and the port flag; a port with just one of them
	// answers -EINVAL.
	if (ap->ops->em_store && (ap->flags & ATA_FLAG_EM))
		return ap->ops->em_store(ap, buf, count);
	return -EINVAL;
}

ssize_t ata_scsi_em_message_show(device *device, device_attribute *, char *buf)
{
	ata_port *ap = attr_port_of_shost(device);
	if (ap->ops->em_show && (ap->flags & ATA_FLAG_EM))
		return ap->ops->em_show(ap, buf);
	return -EINVAL;
}

ssize_t ata_scsi_em_message_type_show(device *device, device_attribute *, char *buf)
{
	return snprintf(buf, 23, "%d\n", attr_port_of_shost(device)->em_message_type);
}

ssize_t ata_scsi_activity_show(device *device, device_attribute *, char *buf)
{
	scsi_device *sdev = to_scsi_device(device);
	ata_port *ap = attr_port_of_sdev(device);
	ata_device *atadev = ata_scsi_find_dev(ap, sdev);
	if (atadev && ap->ops->sw_activity_show && (ap->flags & ATA_FLAG_SW_ACTIVITY))
		return ap->ops->sw_activity_show(atadev, buf);
	return -EINVAL;
}

ssize_t ata_scsi_activity_store(device *device, device_attribute *, const char *buf, size_t count)
{
	scsi_device *sdev = to_scsi_device(device);
	ata_port *ap = attr_port_of_sdev(device);
	ata_device *atadev = ata_scsi_find_dev(ap, sdev);
	if (atadev && ap->ops->sw_activity_store && (ap->flags & ATA_FLAG_SW_ACTIVITY)) {
		char *end;
		long val = simple_strtol(buf, &end, 0);
		if (val < 0 || val > 2)
			return -EINVAL;
		long rc = ap->ops->sw_activity_store(atadev, unsigned(val));
		// The callback returns 0 for success, which must become the number of bytes written, or
		// the writer would take it that nothing was consumed.
		return rc ? rc : ssize_t(count);
	}
	return -EINVAL;
}

} // namespace

device_attribute dev_attr_unload_heads = __ATTR(unload_heads, 0644, ata_scsi_park_show, ata_scsi_park_store);
device_attribute dev_attr_link_power_management_policy =
	__ATTR(link_power_management_policy, 0644, ata_scsi_lpm_show, ata_scsi_lpm_store);
device_attribute dev_attr_em_message = __ATTR(em_message, 0644, ata_scsi_em_message_show, ata_scsi_em_message_store);
device_attribute dev_attr_em_message_type = __ATTR(em_message_type, 0444, ata_scsi_em_message_type_show, nullptr);
device_attribute dev_attr_sw_activity = __ATTR(sw_activity, 0644, ata_scsi_activity_show, ata_scsi_activity_store);
EXPORT_SYMBOL(dev_attr_unload_heads);
EXPORT_SYMBOL(dev_attr_link_power_management_policy);
EXPORT_SYMBOL(dev_attr_em_message);
EXPORT_SYMBOL(dev_attr_em_message_type);
EXPORT_SYMBOL(dev_attr_sw_activity);

// The list ends with a null pointer. It holds only the head parking attribute; drivers add the
// others to their own lists.
device_attribute *ata_common_sdev_attrs[] = {&dev_attr_unload_heads, nullptr};
EXPORT_SYMBOL(ata_common_sdev_attrs);

int ata_sas_scsi_ioctl(ata_port *ap, scsi_device *scsidev, int cmd, void *arg)
{
	switch (unsigned(cmd)) {
	case HDIO_GET_IDENTITY:
		return ata_get_identity(ap, scsidev, arg);
	case HDIO_GET_32BIT: {
		int val;
		{
			guard<irqsave> g;
			val = ata_ioc32(ap);
		}
		// The copy to user space may fault and sleep, so it is done after the masked section.
		return user_write_value(unsigned(val), static_cast<u32 *>(arg));
	}
	case HDIO_SET_32BIT: {
		// The argument is the value itself, not a pointer to it.
		unsigned long val = reinterpret_cast<unsigned long>(arg);
		guard<irqsave> g;
		if (ap->pflags & ATA_PFLAG_PIO32CHANGE) {
			if (val)
				ap->pflags |= ATA_PFLAG_PIO32;
			else
				ap->pflags &= ~ATA_PFLAG_PIO32;
			return 0;
		}
		// A port whose setting cannot be changed accepts only the one in force: with 32-bit I/O
		// on, 1 returns 0 and 0 returns -EINVAL.
		return val == unsigned(ata_ioc32(ap)) ? 0 : -EINVAL;
	}
	case HDIO_DRIVE_CMD:
		if (!capable(CAP_SYS_ADMIN) || !capable(CAP_SYS_RAWIO))
			return -EACCES;
		return ata_cmd_ioctl(scsidev, arg);
	case HDIO_DRIVE_TASK:
		if (!capable(CAP_SYS_ADMIN) || !capable(CAP_SYS_RAWIO))
			return -EACCES;
		return ata_task_ioctl(scsidev, arg);
	default:
		return -ENOTTY;
	}
}
EXPORT_SYMBOL(ata_sas_scsi_ioctl);

// For hosts made by ata_scsi_add_hosts(), whose private area names the port.
int ata_scsi_ioctl(scsi_device *scsidev, int cmd, void *arg)
{
	return ata_sas_scsi_ioctl(shost_port(scsidev->host), scsidev, cmd, arg);
}
EXPORT_SYMBOL(ata_scsi_ioctl);

ata_port *ata_sas_port_alloc(ata_host *host, const ata_port_info *port_info, Scsi_Host *shost)
{
	ata_port *ap = ata_port_alloc(host);
	if (!ap)
		return nullptr;
	ap->port_no = 0;
	ap->lock = &host->lock;
	ap->pio_mask = port_info->pio_mask;
	ap->mwdma_mask = port_info->mwdma_mask;
	ap->udma_mask = port_info->udma_mask;
	// Added to the flags the allocation set, not put in their place.
	ap->flags |= port_info->flags;
	ap->ops = port_info->port_ops;
	ap->cbl = ATA_CBL_SATA;
	ap->scsi_host = shost;
	return ap;
}
EXPORT_SYMBOL(ata_sas_port_alloc);

// The print number is taken only after port_start has succeeded, so a failed start uses none up.
// The shared counter is read and raised with interrupts masked.
int ata_sas_port_init(ata_port *ap)
{
	int rc = ap->ops->port_start(ap);
	if (rc)
		return rc;
	guard<irqsave> g;
	ap->print_id = int(ata_print_id++);
	return 0;
}
EXPORT_SYMBOL(ata_sas_port_init);

int ata_sas_port_start(ata_port *ap)
{
	/* Ports are frozen from allocation; only error handling thaws them. */
	if (!ap->ops->error_handler)
		ap->pflags &= ~ATA_PFLAG_FROZEN;
	return 0;
}
EXPORT_SYMBOL(ata_sas_port_start);

void ata_sas_port_stop(ata_port *) {}
EXPORT_SYMBOL(ata_sas_port_stop);

// Frees the port after the driver's optional port_stop; the caller must not touch it afterwards.
void ata_sas_port_destroy(ata_port *ap)
{
	if (ap->ops->port_stop)
		ap->ops->port_stop(ap);
	kfree(ap);
}
EXPORT_SYMBOL(ata_sas_port_destroy);

void ata_sas_async_probe(ata_port *ap) { __ata_port_probe(ap); }
EXPORT_SYMBOL(ata_sas_async_probe);

int ata_sas_sync_probe(ata_port *ap) { return ata_port_probe(ap); }
EXPORT_SYMBOL(ata_sas_sync_probe);

int ata_sas_slave_configure(scsi_device *sdev, ata_port *ap)
{
	ata_scsi_sdev_config(sdev);
	// The first device on the port's own link is taken directly, with no lookup by SCSI address.
	ata_scsi_dev_config(sdev, ap->link.device);
	return 0;
}
EXPORT_SYMBOL(ata_sas_slave_configure);
