/*
 * The interface driver "usb-storage": probe (quirks, transport and
 * command set, endpoints), the control thread that runs one SCSI command
 * at a time, the delayed scan, the reset hooks and disconnection.
 */
#include <qarno/bitops.h>
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/utsname.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/usb/hcd.h>
#include <qarno/usb/storage.h>

unsigned usb_stor_delay_use = 1;
kernel_param_named("usb_storage.delay_use", usb_stor_delay_use, param_ops_uint, 0644);

namespace {

char quirks[128];
constinit param_string_arg quirks_arg = { sizeof(quirks), quirks };
kernel_param_named("usb_storage.quirks", quirks_arg, param_ops_string, 0644);

/* The flags a letter of "quirks" may set, in letter order. */
struct quirk_letter {
	char letter;
	unsigned long flag;
};
constexpr quirk_letter quirk_letters[] = {
	{ 'a', us_fixed::SANE_SENSE },	   { 'b', us_fixed::BAD_SENSE },	      { 'c', us_fixed::FIX_CAPACITY },
	{ 'd', us_fixed::NO_READ_DISC_INFO },  { 'e', us_fixed::NO_READ_CAPACITY_16 }, { 'h', us_fixed::CAPACITY_HEURISTICS },
	{ 'i', us_fixed::IGNORE_DEVICE },	   { 'l', us_fixed::NOT_LOCKABLE },	      { 'm', us_fixed::MAX_SECTORS_64 },
	{ 'n', us_fixed::INITIAL_READ10 },	   { 'o', us_fixed::CAPACITY_OK },	      { 'p', us_fixed::WRITE_CACHE },
	{ 'r', us_fixed::IGNORE_RESIDUE },	   { 's', us_fixed::SINGLE_LUN },	      { 'w', us_fixed::NO_WP_DETECT },
};

constexpr unsigned long lettered_flags()
{
	unsigned long all = 0;
	for (const quirk_letter &q : quirk_letters)
		all |= q.flag;
	return all;
}

/*
 * Reads a hexadecimal field up to ':'; false when there is none. A value
 * above 16 bits stays above them however long it is, so it equals no id.
 */
bool hex_field(const char *&p, unsigned &value)
{
	value = 0;
	int digits = 0;
	for (; isxdigit(*p); p++, digits++) {
		value = value << 4 | unsigned(isdigit(*p) ? *p - '0' : tolower(*p) - 'a' + 10);
		if (value > 0xffff)
			value = 0x10000;
	}
	if (!digits || *p != ':')
		return false;
	p++;
	return true;
}

void apply_quirks_parameter(usb_device *udev, unsigned long *fixed_flags)
{
	unsigned vid = udev->descriptor.idVendor.get(), pid = udev->descriptor.idProduct.get();
	for (const char *p = quirks; *p;) {
		const char *entry = p;
		unsigned v, d;
		bool parsed = hex_field(p, v) && hex_field(p, d);
		if (parsed && v == vid && d == pid) {
			unsigned long f = 0;
			for (; *p && *p != ','; p++)
				for (const quirk_letter &q : quirk_letters)
					if (tolower(*p) == q.letter)
						f |= q.flag;
			*fixed_flags = (*fixed_flags & ~lettered_flags()) | f;
			return;
		}
		p = strchr(entry, ',');
		if (!p)
			return;
		p++;
	}
}

/* The endpoints and pipes of the current setting. */
int find_endpoints(us_data *us)
{
	usb_altsetting *alt = us->intf->cur_altsetting;
	usb_endpoint_descriptor *in = nullptr, *out = nullptr, *intr = nullptr;
	for (unsigned i = 0; i < alt->desc.bNumEndpoints; i++) {
		usb_endpoint_descriptor *ep = &alt->endpoint[i].desc;
		if (usb_endpoint_xfer_bulk(ep)) {
			if (usb_endpoint_dir_in(ep)) {
				if (!in)
					in = ep;
			} else if (!out) {
				out = ep;
			}
		} else if (usb_endpoint_xfer_int(ep) && usb_endpoint_dir_in(ep) && !intr) {
			intr = ep;
		}
	}
	if (!in || !out || (us->protocol == us_proto::CBI && !intr))
		return -EIO;
	us->ctrl_out = usb_sndctrlpipe(us->udev, 0);
	us->ctrl_in = usb_rcvctrlpipe(us->udev, 0);
	us->bulk_out = usb_sndbulkpipe(us->udev, usb_endpoint_num(out));
	us->bulk_in = usb_rcvbulkpipe(us->udev, usb_endpoint_num(in));
	if (intr) {
		us->intr_in = usb_rcvintpipe(us->udev, usb_endpoint_num(intr));
		us->intr_interval = intr->bInterval;
	}
	return 0;
}

void free_storage(us_data *us)
{
	complete(&us->command_ready);
	if (us->thread)
		kthread_stop(us->thread);
	us->thread = nullptr;
	if (us->extra_destructor)
		us->extra_destructor(us->extra);
	kfree(us->extra);
	us->extra = nullptr;
	usb_free_urb(us->xfer_urb);
	us->xfer_urb = nullptr;
	kfree(us->setup);
	us->setup = nullptr;
	if (us->io_buf)
		usb_free_coherent(us->udev, US_IO_BUF_BYTES, us->io_buf, us->io_dma);
	us->io_buf = nullptr;
	usb_set_intfdata(us->intf, nullptr);
	scsi_host_put(storage_host(us));
}

void scan_luns(work_item *work)
{
	us_data *us = container_of(to_delayed_work(work), us_data, scan_work);
	if (us->protocol == us_proto::BULK && !(us->fixed_flags & us_fixed::SINGLE_LUN)) {
		guard<mutex_held> g(&us->dev_mutex);
		us->max_lun = u8(usb_stor_Bulk_max_lun(us));
	}
	scsi_scan_host(storage_host(us));
	clear_bit(us_dyn::SCAN_PENDING, &us->dyn_flags);
}

int storage_probe(usb_interface *intf, const usb_device_id *id)
{
	if (usb_usual_ignore_device(intf))
		return -ENXIO;
	static const us_unusual_dev default_entry = { nullptr, nullptr, us_cmdset::SCSI, us_proto::BULK, nullptr };
	const us_unusual_dev *entry = &default_entry;
	/* An id added at run time lies outside the table. */
	for (const usb_device_id *t = usb_storage_usb_ids; t->match_flags; t++)
		if (t == id)
			entry = &us_unusual_dev_list[t - usb_storage_usb_ids];
	us_data *us;
	int result = usb_stor_probe1(&us, intf, id, entry);
	if (result)
		return result;
	return usb_stor_probe2(us);
}

} // namespace

int usb_stor_probe1(us_data **pus, usb_interface *intf, const usb_device_id *id, const us_unusual_dev *entry)
{
	Scsi_Host *host = scsi_host_alloc(&usb_stor_host_template, sizeof(us_data));
	if (!host) {
		dev_warn(&intf->dev, "Unable to allocate the scsi host\n");
		return -ENOMEM;
	}
	host->max_cmd_len = 16;
	usb_device *udev = interface_to_usbdev(intf);
	host->sg_tablesize = u16(udev->bus->sg_tablesize ? udev->bus->sg_tablesize : 128);
	us_data *us = host_storage(host);
	*pus = us;
	mutex_init(&us->dev_mutex);
	init_completion(&us->command_ready);
	init_completion(&us->notify);
	init_waitqueue_head(&us->delay_wait);
	INIT_DELAYED_WORK(&us->scan_work, scan_luns);

	us->udev = udev;
	us->intf = intf;
	us->ifnum = intf->cur_altsetting->desc.bInterfaceNumber;
	usb_set_intfdata(intf, us);
	int result = -ENOMEM;
	us->setup = static_cast<usb_ctrlrequest *>(kmalloc(sizeof(*us->setup), GFP_KERNEL));
	if (!us->setup)
		goto bad;
	us->io_buf = static_cast<unsigned char *>(usb_alloc_coherent(udev, US_IO_BUF_BYTES, GFP_KERNEL, &us->io_dma));
	if (!us->io_buf)
		goto bad;

	{
		const usb_interface_descriptor *idesc = &intf->cur_altsetting->desc;
		us->entry = entry;
		us->subclass = entry->subclass_override == us_cmdset::DEVICE ? idesc->bInterfaceSubClass
									   : entry->subclass_override;
		us->protocol = entry->protocol_override == us_proto::DEVICE ? idesc->bInterfaceProtocol
									    : entry->protocol_override;
		us->fixed_flags = id->driver_info;
		apply_quirks_parameter(udev, &us->fixed_flags);
		if (us->fixed_flags & us_fixed::IGNORE_DEVICE) {
			dev_info(&intf->dev, "device ignored\n");
			result = -ENODEV;
			goto bad;
		}
		if (udev->speed != USB_SPEED_HIGH)
			us->fixed_flags &= ~us_fixed::GO_SLOW;
		if (us->fixed_flags)
			dev_info(&intf->dev, "Quirks match for vid %04x pid %04x: %lx\n",
				 udev->descriptor.idVendor.get(), udev->descriptor.idProduct.get(), us->fixed_flags);

		if (id->idVendor || id->idProduct) {
			bool sub = entry->subclass_override != us_cmdset::DEVICE &&
				   us->subclass == idesc->bInterfaceSubClass;
			bool pro = entry->protocol_override != us_proto::DEVICE &&
				   us->protocol == idesc->bInterfaceProtocol;
			if ((sub || pro) && !(us->fixed_flags & us_fixed::NEED_OVERRIDE))
				pr_notice("usb-storage: This device (%04x,%04x,%04x S %02x P %02x) has %s in "
					  "the device table (kernel %s)\n   Please report this message\n",
					  udev->descriptor.idVendor.get(), udev->descriptor.idProduct.get(),
					  udev->descriptor.bcdDevice.get(), idesc->bInterfaceSubClass,
					  idesc->bInterfaceProtocol,
					  sub && pro ? "unneeded SubClass and Protocol entries"
					  : sub	     ? "an unneeded SubClass entry"
						     : "an unneeded Protocol entry",
					  utsname()->release);
		}
	}

	switch (us->protocol) {
	case us_proto::CB:
		us->transport_name = "Control/Bulk";
		us->transport = usb_stor_CB_transport;
		us->transport_reset = usb_stor_CB_reset;
		us->max_lun = 7;
		break;
	case us_proto::CBI:
		us->transport_name = "Control/Bulk/Interrupt";
		us->transport = usb_stor_CB_transport;
		us->transport_reset = usb_stor_CB_reset;
		us->max_lun = 7;
		break;
	case us_proto::BULK:
		us->transport_name = "Bulk";
		us->transport = usb_stor_Bulk_transport;
		us->transport_reset = usb_stor_Bulk_reset;
		break;
	}
	switch (us->subclass) {
	case us_cmdset::RBC:
		us->protocol_name = "Reduced Block Commands (RBC)";
		us->command_set = usb_stor_transparent_scsi_command;
		break;
	case us_cmdset::CS_8020:
		us->protocol_name = "8020i";
		us->command_set = usb_stor_pad12_command;
		us->max_lun = 0;
		break;
	case us_cmdset::QIC:
		us->protocol_name = "QIC-157";
		us->command_set = usb_stor_pad12_command;
		us->max_lun = 0;
		break;
	case us_cmdset::UFI:
		us->protocol_name = "Uniform Floppy Interface (UFI)";
		us->command_set = usb_stor_ufi_command;
		break;
	case us_cmdset::CS_8070:
		us->protocol_name = "8070i";
		us->command_set = usb_stor_pad12_command;
		us->max_lun = 0;
		break;
	case us_cmdset::SCSI:
		us->protocol_name = "Transparent SCSI";
		us->command_set = usb_stor_transparent_scsi_command;
		break;
	}
	return 0;

bad:
	free_storage(us);
	return result;
}

int usb_stor_probe2(us_data *us)
{
	Scsi_Host *host = storage_host(us);
	int result = -ENXIO;
	if (!us->transport || !us->command_set)
		goto bad;
	if (us->fixed_flags & us_fixed::SINGLE_LUN)
		us->max_lun = 0;
	if (!(us->fixed_flags & us_fixed::SCM_MULT_TARG))
		host->max_id = 1;
	result = find_endpoints(us);
	if (result)
		goto bad;
	if (us->fixed_flags & us_fixed::INITIAL_READ10)
		set_bit(us_dyn::REDO_READ10, &us->dyn_flags);

	result = -ENOMEM;
	us->xfer_urb = usb_alloc_urb(0, GFP_KERNEL);
	if (!us->xfer_urb)
		goto bad;
	if (us->entry->init) {
		result = us->entry->init(us);
		if (result)
			goto bad;
	}
	{
		task_struct *th = kthread_create(usb_stor_control_thread, us, "usb-storage");
		if (IS_ERR(th)) {
			dev_warn(&us->intf->dev, "Unable to start control thread\n");
			result = int(PTR_ERR(th));
			goto bad;
		}
		us->thread = th;
		wake_up_process(th);
	}
	snprintf(us->scsi_name, sizeof(us->scsi_name), "usb-storage %s", dev_name(&us->intf->dev));
	result = scsi_add_host_with_dma(host, &us->intf->dev, bus_to_hcd(us->udev->bus)->self.controller);
	if (result) {
		dev_warn(&us->intf->dev, "Unable to add the scsi host\n");
		goto bad;
	}
	set_bit(us_dyn::SCAN_PENDING, &us->dyn_flags);
	queue_delayed_work(system_freezable_wq, &us->scan_work, msecs_to_jiffies(usb_stor_delay_use * 1000));
	return 0;

bad:
	free_storage(us);
	return result;
}

int usb_stor_control_thread(void *data)
{
	auto *us = static_cast<us_data *>(data);
	Scsi_Host *host = storage_host(us);
	for (;;) {
		if (wait_for_completion_interruptible(&us->command_ready))
			break;
		mutex_lock(&us->dev_mutex);
		unsigned long flags = scsi_host_lock_irqsave(host);
		scsi_cmnd *cmd = us->cmd;
		if (!cmd) {
			scsi_host_unlock_irqrestore(host, flags);
			mutex_unlock(&us->dev_mutex);
			break;
		}
		if (test_bit(us_dyn::TIMED_OUT, &us->dyn_flags)) {
			cmd->result = DID_ABORT << 16;
		} else {
			scsi_host_unlock_irqrestore(host, flags);
			if (cmd->sc_data_direction == DMA_BIDIRECTIONAL) {
				cmd->result = DID_ERROR << 16;
			} else if ((cmd->device->id && !(us->fixed_flags & us_fixed::SCM_MULT_TARG)) ||
				   cmd->device->lun > us->max_lun) {
				cmd->result = DID_BAD_TARGET << 16;
			} else if (cmd->cmnd[0] == INQUIRY && (us->fixed_flags & us_fixed::FIX_INQUIRY)) {
				unsigned char data[36] = { 0x00, 0x80, 0x02, 0x02, 0x1f };
				fill_inquiry_response(us, data, sizeof(data));
				cmd->result = SAM_STAT_GOOD;
			} else {
				us->command_set(cmd, us);
			}
			flags = scsi_host_lock_irqsave(host);
			if (cmd->result != DID_ABORT << 16)
				cmd->scsi_done(cmd);
		}
		if (test_bit(us_dyn::TIMED_OUT, &us->dyn_flags)) {
			complete(&us->notify);
			clear_bit(us_dyn::ABORTING, &us->dyn_flags);
			clear_bit(us_dyn::TIMED_OUT, &us->dyn_flags);
		}
		us->cmd = nullptr;
		scsi_host_unlock_irqrestore(host, flags);
		mutex_unlock(&us->dev_mutex);
	}
	for (;;) {
		current->state = TASK_INTERRUPTIBLE;
		if (kthread_should_stop())
			break;
		schedule();
	}
	current->state = TASK_RUNNING;
	return 0;
}

void usb_stor_disconnect(usb_interface *intf)
{
	auto *us = static_cast<us_data *>(usb_get_intfdata(intf));
	if (us->udev->state == USB_STATE_NOTATTACHED) {
		set_bit(us_dyn::DISCONNECTING, &us->dyn_flags);
		wake_up(&us->delay_wait);
	}
	cancel_delayed_work_sync(&us->scan_work);
	Scsi_Host *host = storage_host(us);
	scsi_remove_host(host);
	{
		guard<scsi_host_locked> g(host);
		set_bit(us_dyn::DISCONNECTING, &us->dyn_flags);
		wake_up(&us->delay_wait);
	}
	free_storage(us);
}

int usb_stor_pre_reset(usb_interface *intf)
{
	auto *us = static_cast<us_data *>(usb_get_intfdata(intf));
	mutex_lock(&us->dev_mutex);
	return 0;
}

int usb_stor_post_reset(usb_interface *intf)
{
	auto *us = static_cast<us_data *>(usb_get_intfdata(intf));
	usb_stor_report_bus_reset(us);
	mutex_unlock(&us->dev_mutex);
	return 0;
}

usb_driver usb_stor_driver = {
	.name = "usb-storage",
	.probe = storage_probe,
	.disconnect = usb_stor_disconnect,
	.pre_reset = usb_stor_pre_reset,
	.post_reset = usb_stor_post_reset,
	.id_table = usb_storage_usb_ids,
	.supports_autosuspend = 1,
	.soft_unbind = 1,
};

int usb_stor_init()
{
	pr_info("Initializing USB Mass Storage driver...\n");
	int retval = usb_register_driver(&usb_stor_driver, nullptr, "usb_storage");
	if (retval == 0)
		pr_info("USB Mass Storage support registered.\n");
	return retval;
}
device_initcall(usb_stor_init, 570);

void usb_stor_exit() { usb_deregister(&usb_stor_driver); }
