/*
 * The mid layer's own tables and start-up: CDB lengths by operation-code
 * group, the names of the peripheral device types, the logging mask, and
 * the order in which the SCSI pieces come up and go down.
 */
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_dbg.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_driver.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_transport.h>

const unsigned char scsi_command_size_tbl[8] = {6, 10, 10, 12, 16, 12, 10, 10};

namespace {

constexpr const char *device_types[] = {
	"Direct-Access    ", "Sequential-Access", "Printer          ", "Processor        ",
	"WORM             ", "CD-ROM           ", "Scanner          ", "Optical Device   ",
	"Medium Changer   ", "Communications   ", "ASC IT8          ", "ASC IT8          ",
	"RAID             ", "Enclosure        ", "Direct-Access-RBC", "Optical card     ",
	"Bridge controller", "Object storage   ", "Automation/Drive ",
};
static_assert(sizeof(device_types) / sizeof(device_types[0]) == 19);

} // namespace

const char *scsi_device_type(unsigned type)
{
	if (type == 0x1e)
		return "Well-known LUN   ";
	if (type == 0x1f)
		return "No Device        ";
	if (type >= sizeof(device_types) / sizeof(device_types[0]))
		return "Unknown          ";
	return device_types[type];
}

unsigned scsi_logging_level;
