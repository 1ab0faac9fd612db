/*
 * The device table's init operations: bridges that need a vendor request
 * first, and multi-mode devices (Sierra, Option, Huawei) that first show
 * a storage interface and are switched away from it, after which the
 * probe fails and the device comes back as something else.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/moduleparam.h>
#include <qarno/bootmem.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/usb/storage.h>

unsigned usb_stor_swi_tru_install = 1, usb_stor_option_zero_cd = 1;
kernel_param_named("usb_storage.swi_tru_install", usb_stor_swi_tru_install, param_ops_uint, 0644);
kernel_param_named("usb_storage.option_zero_cd", usb_stor_option_zero_cd, param_ops_uint, 0644);

namespace {

constexpr unsigned SIERRA_SET_MODE = 0x0b, SIERRA_GET_INFO = 0x0a;
constexpr unsigned SWI_BY_INFO = 1, SWI_KEEP_STORAGE = 2, SWI_SWITCH_AWAY = 3;

/* The software information block of the Sierra devices. */
struct sierra_info {
	u8 rev;
	u8 reserved[8];
	le_field<u16> sku;
	le_field<u16> version;
	u8 reserved2[47];
};
static_assert(sizeof(sierra_info) == 60);

int sierra_switch_away(usb_device *udev)
{
	return usb_control_msg(udev, usb_sndctrlpipe(udev, 0), SIERRA_SET_MODE, USB_TYPE_VENDOR | USB_DIR_OUT, 1,
			       0, nullptr, 0, USB_CTRL_SET_TIMEOUT);
}

int sierra_read_info(usb_device *udev, sierra_info *info)
{
	int result = usb_control_msg(udev, usb_rcvctrlpipe(udev, 0), SIERRA_GET_INFO,
				     USB_TYPE_VENDOR | USB_DIR_IN, 0, 0, info, sizeof(*info), USB_CTRL_GET_TIMEOUT);
	return result < 0 ? result : 0;
}

bool keeps_storage_mode(const sierra_info *info)
{
	unsigned sku = info->sku.get();
	return (sku >= 0x2100 && sku <= 0x2fff) || (sku >= 0x7100 && sku <= 0x7fff);
}

ssize_t truinst_show(device *dev, device_attribute *, char *buf)
{
	if (usb_stor_swi_tru_install == SWI_KEEP_STORAGE)
		return snprintf(buf, PAGE_SIZE, "Forced Mass Storage\n");
	usb_device *udev = interface_to_usbdev(to_usb_interface(dev));
	auto *info = static_cast<sierra_info *>(kmalloc(sizeof(sierra_info), GFP_KERNEL));
	if (!info) {
		snprintf(buf, PAGE_SIZE, "Error\n");
		return -ENOMEM;
	}
	int result = sierra_read_info(udev, info);
	if (result < 0) {
		snprintf(buf, PAGE_SIZE, "Error\n");
		kfree(info);
		return -EIO;
	}
	result = snprintf(buf, PAGE_SIZE, "REV=%02d SKU=%04X VER=%04X\n", info->rev, info->sku.get(),
			  info->version.get());
	kfree(info);
	return result;
}

device_attribute dev_attr_truinst = __ATTR(truinst, 0444, truinst_show, nullptr);

/* Sends a Bulk-Only wrapper and reads the reply and the status: the reply's result. */
int option_rezero_exchange(us_data *us, u8 *buffer, unsigned reply_len)
{
	int result = usb_stor_bulk_transfer_buf(us, us->bulk_out, buffer, bot_wire::CBW_LEN, nullptr);
	if (result != us_xfer::GOOD)
		return result;
	result = usb_stor_bulk_transfer_buf(us, us->bulk_in, buffer, reply_len, nullptr);
	return result;
}

void option_wrapper(u8 *buffer, u32 tag, u32 length, u8 opcode, u8 alloc)
{
	auto *bcb = reinterpret_cast<bot_cbw *>(buffer);
	bcb->signature.set(bot_wire::CBW_SIGNATURE);
	bcb->tag.set(tag);
	bcb->data_length.set(length);
	bcb->flags = bot_wire::FLAG_IN;
	bcb->lun = 0;
	bcb->cb_length = 6;
	bcb->cb[0] = opcode;
	bcb->cb[4] = alloc;
}

} // namespace

int usb_stor_euscsi_init(us_data *us)
{
	us->io_buf[0] = 0x1;
	usb_stor_control_msg(us, us->ctrl_out, 0x0c, USB_RECIP_INTERFACE | USB_TYPE_VENDOR, 0x01, 0x0, us->io_buf,
			     0x1, 5000);
	return 0;
}

int usb_stor_ucr61s2b_init(us_data *us)
{
	auto *bcb = reinterpret_cast<bot_cbw *>(us->io_buf);
	auto *bcs = reinterpret_cast<bot_csw *>(us->io_buf);
	static const u8 init_string[] = "\xec\x0a\x06\x00$PCCHIPS";
	memset(bcb, 0, sizeof(*bcb));
	bcb->signature.set(bot_wire::CBW_SIGNATURE);
	bcb->cb_length = 12;
	memcpy(bcb->cb, init_string, 12);
	int res = usb_stor_bulk_transfer_buf(us, us->bulk_out, bcb, bot_wire::CBW_LEN, nullptr);
	if (res)
		return -EIO;
	unsigned partial;
	res = usb_stor_bulk_transfer_buf(us, us->bulk_in, bcs, bot_wire::CSW_LEN, &partial);
	return res ? -EIO : 0;
}

int usb_stor_huawei_e220_init(us_data *us)
{
	usb_stor_control_msg(us, us->ctrl_out, USB_REQ_SET_FEATURE, USB_TYPE_STANDARD | USB_RECIP_DEVICE, 0x01,
			     0x0, nullptr, 0x0, 1000);
	return 0;
}

int sierra_ms_init(us_data *us)
{
	usb_device *udev = us->udev;
	if (usb_stor_swi_tru_install == SWI_SWITCH_AWAY) {
		sierra_switch_away(udev);
		return -EIO;
	}
	if (usb_stor_swi_tru_install != SWI_KEEP_STORAGE) {
		auto *info = static_cast<sierra_info *>(kmalloc(sizeof(sierra_info), GFP_KERNEL));
		if (!info)
			return -ENOMEM;
		int result = -EIO;
		for (int attempt = 0; attempt < 3; attempt++) {
			result = sierra_read_info(udev, info);
			if (result >= 0)
				break;
			msleep(2000);
		}
		if (result < 0) {
			kfree(info);
			return -EIO;
		}
		bool keep = keeps_storage_mode(info);
		kfree(info);
		if (!keep) {
			sierra_switch_away(udev);
			return -EIO;
		}
	}
	/* The file outlives an unbinding of the interface: a binding again finds it there. */
	device_remove_file(&us->intf->dev, &dev_attr_truinst);
	/* The storage mode is kept whether or not the file could be made. */
	(void)device_create_file(&us->intf->dev, &dev_attr_truinst);
	return 0;
}

int option_ms_init(us_data *us)
{
	auto *buffer = static_cast<u8 *>(kmalloc(1024, GFP_KERNEL | __GFP_ZERO));
	if (!buffer)
		return 0;
	option_wrapper(buffer, 0x78563412, 36, INQUIRY, 0x24);
	int result = option_rezero_exchange(us, buffer, 36);
	if (result != us_xfer::GOOD) {
		kfree(buffer);
		return 0;
	}
	bool option = memcmp(buffer + 8, "Option", 6) == 0 || memcmp(buffer + 8, "ZCOPTION", 8) == 0;
	usb_stor_bulk_transfer_buf(us, us->bulk_in, buffer, bot_wire::CSW_LEN, nullptr);
	if (!option || usb_stor_option_zero_cd != 1) {
		kfree(buffer);
		return 0;
	}
	memset(buffer, 0, 1024);
	option_wrapper(buffer, 0x12345678, 1, REZERO_UNIT, 0);
	option_rezero_exchange(us, buffer, 1024);
	usb_stor_bulk_transfer_buf(us, us->bulk_in, buffer, bot_wire::CSW_LEN, nullptr);
	kfree(buffer);
	return -EIO;
}

int usb_usual_ignore_device(usb_interface *) { return 0; }
