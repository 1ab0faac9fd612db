/*
 * The transport objects of ATA ports, links and devices: one device each
 * in the classes "ata_port", "ata_link" and "ata_device", with read-only
 * attributes, and the SCSI transport template that hooks the library's
 * error handling and scanning into the SCSI mid layer. Each object hangs
 * under its parent (port under the controller, link under port, device
 * under link) and holds a reference on it until its release.
 */
#include <qarno/attribute_container.h>
#include <qarno/bitops.h>
#include <qarno/blkdev.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/libata.h>
#include <qarno/math64.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_transport.h>

blk_eh_timer_return ata_scsi_timed_out(scsi_cmnd *cmd);

// The match callbacks compare containers with this pointer and match nothing while it is null. It
// has to hold the attached template before the first port is added, or the objects get no class
// devices.
scsi_transport_template *ata_scsi_transport_template;

namespace {

// Each count must equal the number of entries ata_attach_transport() fills in.
constexpr int PORT_ATTRS = 2, LINK_ATTRS = 3, DEV_ATTRS = 8;

// One allocation holds the template, the attribute lists and two of the three containers; the port
// container is the host_attrs inside t. Each list has one slot more than its count, left null by
// the zeroed allocation to end the list.
struct ata_internal {
	scsi_transport_template t;
	device_attribute *port_attrs[PORT_ATTRS + 1];
	device_attribute *link_attrs[LINK_ATTRS + 1];
	device_attribute *dev_attrs[DEV_ATTRS + 1];
	transport_container link_attr_cont;
	transport_container dev_attr_cont;
};

// Valid only for a template made by ata_attach_transport(); any other is not embedded in an
// ata_internal.
ata_internal *to_ata_internal(scsi_transport_template *t) { return container_of(t, ata_internal, t); }

transport_class ata_port_class = {{.name = "ata_port"}, nullptr, nullptr, nullptr};
transport_class ata_link_class = {{.name = "ata_link"}, nullptr, nullptr, nullptr};
transport_class ata_dev_class = {{.name = "ata_device"}, nullptr, nullptr, nullptr};

// The three bodies are equal, but their addresses are the type tags the match callbacks test.
// Folding them into one function would make each object match all three kinds. They drop the
// parent reference taken in ata_tobj_add() and free no memory, since the object is embedded in its
// port, link or device.
void ata_tport_release(device *dev) { put_device(dev->parent); }
void ata_tlink_release(device *dev) { put_device(dev->parent); }
void ata_tdev_release(device *dev) { put_device(dev->parent); }

// Given to port objects only; links and devices are added with a null type.
const device_type ata_port_type = {.name = "ata_port"};

// An attribute callback receives the class device, whose parent is the embedded tdev;
// container_of() steps from there to the owner.
ata_port *transport_class_to_port(device *cdev) { return container_of(cdev->parent, ata_port, tdev); }
ata_link *transport_class_to_link(device *cdev) { return container_of(cdev->parent, ata_link, tdev); }
ata_device *transport_class_to_dev(device *cdev) { return container_of(cdev->parent, ata_device, tdev); }

/* Each kind matches only its own objects, and only for the library's template. */
int ata_tport_match(attribute_container *cont, device *dev)
{
	return dev->release == ata_tport_release && ata_scsi_transport_template &&
	       cont == &ata_scsi_transport_template->host_attrs.ac;
}
int ata_tlink_match(attribute_container *cont, device *dev)
{
	return dev->release == ata_tlink_release && ata_scsi_transport_template &&
	       cont == &to_ata_internal(ata_scsi_transport_template)->link_attr_cont.ac;
}
int ata_tdev_match(attribute_container *cont, device *dev)
{
	return dev->release == ata_tdev_release && ata_scsi_transport_template &&
	       cont == &to_ata_internal(ata_scsi_transport_template)->dev_attr_cont.ac;
}

// Indexed by class_, so the order has to follow the ATA_DEV_ values. Neighbouring values share a
// name, as with 1 and 2, which both read "ata".
constexpr const char *ata_class_names[] = {"unknown", "ata", "ata", "atapi", "atapi",
					   "pmp",     "pmp", "semb", "semb", "none"};

struct xfer_name {
	u8 mode;
	const char *name;
};
constexpr xfer_name ata_xfer_names[] = {
	{XFER_UDMA_7, "XFER_UDMA_7"},     {XFER_UDMA_6, "XFER_UDMA_6"},     {XFER_UDMA_5, "XFER_UDMA_5"},
	{XFER_UDMA_4, "XFER_UDMA_4"},     {XFER_UDMA_3, "XFER_UDMA_3"},     {XFER_UDMA_2, "XFER_UDMA_2"},
	{XFER_UDMA_1, "XFER_UDMA_1"},     {XFER_UDMA_0, "XFER_UDMA_0"},     {XFER_MW_DMA_4, "XFER_MW_DMA_4"},
	{XFER_MW_DMA_3, "XFER_MW_DMA_3"}, {XFER_MW_DMA_2, "XFER_MW_DMA_2"}, {XFER_MW_DMA_1, "XFER_MW_DMA_1"},
	{XFER_MW_DMA_0, "XFER_MW_DMA_0"}, {XFER_SW_DMA_2, "XFER_SW_DMA_2"}, {XFER_SW_DMA_1, "XFER_SW_DMA_1"},
	{XFER_SW_DMA_0, "XFER_SW_DMA_0"}, {XFER_PIO_6, "XFER_PIO_6"},       {XFER_PIO_5, "XFER_PIO_5"},
	{XFER_PIO_4, "XFER_PIO_4"},       {XFER_PIO_3, "XFER_PIO_3"},       {XFER_PIO_2, "XFER_PIO_2"},
	{XFER_PIO_1, "XFER_PIO_1"},       {XFER_PIO_0, "XFER_PIO_0"},       {XFER_PIO_SLOW, "XFER_PIO_SLOW"},
};

// Wants an exact match. A mode outside the table gives an empty string, so the attribute reads as
// a blank line.
const char *xfer_mode_name(u8 mode)
{
	for (const xfer_name &x : ata_xfer_names)
		if (x.mode == mode)
			return x.name;
	return "";
}

// Entry i names bit i of err_mask, so a new name belongs at the position of its bit.
constexpr const char *ata_err_names[] = {
	"DeviceError", "HostStateMachineError", "Timeout", "MediaError", "BusError", "HostBusError",
	"SystemError", "InvalidArg", "Unknown", "NoDeviceHint", "NCQError",
};

ssize_t show_nr_pmp_links(device *cdev, device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%d\n", transport_class_to_port(cdev)->nr_pmp_links);
}
ssize_t show_idle_irq(device *cdev, device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%ld\n", (long)transport_class_to_port(cdev)->stats.idle_irq);
}
// Mode 0444 and a null store callback make the attributes read-only.
device_attribute dev_attr_nr_pmp_links = __ATTR(nr_pmp_links, 0444, show_nr_pmp_links, nullptr);
device_attribute dev_attr_idle_irq = __ATTR(idle_irq, 0444, show_idle_irq, nullptr);

// Shows the fastest generation a mask allows: mask 0x7 has its highest bit at position 3, so
// generation 3 is named. An empty mask asks for the name of 0.
ssize_t show_spd(unsigned mask, char *buf) { return sprintf(buf, "%s\n", sata_spd_string(fls(mask))); }
ssize_t show_hw_sata_spd_limit(device *cdev, device_attribute *, char *buf)
{
	return show_spd(transport_class_to_link(cdev)->hw_sata_spd_limit, buf);
}
ssize_t show_sata_spd_limit(device *cdev, device_attribute *, char *buf)
{
	return show_spd(transport_class_to_link(cdev)->sata_spd_limit, buf);
}
/* The current speed is a generation number, not a mask of them. */
ssize_t show_sata_spd(device *cdev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", sata_spd_string(transport_class_to_link(cdev)->sata_spd));
}
device_attribute dev_attr_hw_sata_spd_limit = __ATTR(hw_sata_spd_limit, 0444, show_hw_sata_spd_limit, nullptr);
device_attribute dev_attr_sata_spd_limit = __ATTR(sata_spd_limit, 0444, show_sata_spd_limit, nullptr);
device_attribute dev_attr_sata_spd = __ATTR(sata_spd, 0444, show_sata_spd, nullptr);

ssize_t show_class(device *cdev, device_attribute *, char *buf)
{
	unsigned c = transport_class_to_dev(cdev)->class_;
	// The bound check keeps an unexpected class value from reading past the names; it prints as a
	// blank line.
	const char *name = c < sizeof(ata_class_names) / sizeof(ata_class_names[0]) ? ata_class_names[c] : "";
	return sprintf(buf, "%s\n", name);
}
ssize_t show_pio_mode(device *cdev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", xfer_mode_name(transport_class_to_dev(cdev)->pio_mode));
}
ssize_t show_dma_mode(device *cdev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", xfer_mode_name(transport_class_to_dev(cdev)->dma_mode));
}
ssize_t show_xfer_mode(device *cdev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", xfer_mode_name(transport_class_to_dev(cdev)->xfer_mode));
}
ssize_t show_spdn_cnt(device *cdev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", transport_class_to_dev(cdev)->spdn_cnt);
}

// Carries the write position from one ring entry to the next, as ata_show_ering() is called once
// per entry.
struct ering_buf {
	char *buf;
	ssize_t written;
};

// Appends one line for an entry. At HZ 100, stamp 12345 with err_mask 0x5 reads "[  123.450000]
// DeviceError, Timeout". Returning 0 lets the walk go on to the next entry.
int ata_show_ering(ata_ering_entry *ent, void *void_arg)
{
	ering_buf *arg = static_cast<ering_buf *>(void_arg);
	/* the whole 64-bit stamp: unsigned long is 32 bits on the board, and jiffies_64 passes 2^32 minutes after boot */
	u32 rem;
	u64 seconds = div_u64_rem(ent->timestamp, HZ, &rem);
	// The remainder is below HZ, so with HZ up to 1000 the product stays under 10^9 and fits 32
	// bits.
	unsigned long usecs = (unsigned long)rem * 1000000ul / HZ;
	char *p = arg->buf + arg->written;
	char *end = arg->buf + PAGE_SIZE;

	// scnprintf() returns what it really stored, so p cannot pass end; once the page is full,
	// further text is dropped.
	p += scnprintf(p, end - p, "[%5llu.%06lu]", (unsigned long long)seconds, usecs);
	bool first = true;
	for (unsigned i = 0; i < sizeof(ata_err_names) / sizeof(ata_err_names[0]); i++) {
		if (!(ent->err_mask & (1u << i)))
			continue;
		p += scnprintf(p, end - p, "%s%s", first ? "" : ", ", ata_err_names[i]);
		first = false;
	}
	p += scnprintf(p, end - p, "\n");
	arg->written = p - arg->buf;
	return 0;
}

ssize_t show_ering(device *cdev, device_attribute *, char *buf)
{
	// An empty ring leaves written at 0, and the attribute reads as empty.
	ering_buf arg = {buf, 0};
	ata_ering_map(&transport_class_to_dev(cdev)->ering, ata_show_ering, &arg);
	return arg.written;
}

ssize_t show_id(device *cdev, device_attribute *, char *buf)
{
	ata_device *dev = transport_class_to_dev(cdev);
	ssize_t written = 0;
	// For a port multiplier the attribute is empty; show_gscr() covers that class.
	if (dev->class_ == ATA_DEV_PMP)
		return 0;
	// Eight words to a line, five characters each. The 256 words take 1280 bytes, so the page
	// suffices without a check on the total.
	for (unsigned i = 0; i < ATA_ID_WORDS; i++)
		written += scnprintf(buf + written, 20, "%04x%c", dev->id[i], ((i + 1) & 7) ? ' ' : '\n');
	return written;
}

ssize_t show_gscr(device *cdev, device_attribute *, char *buf)
{
	ata_device *dev = transport_class_to_dev(cdev);
	ssize_t written = 0;
	if (dev->class_ != ATA_DEV_PMP)
		return 0;
	// Four registers to a line, nine characters each, which for 128 registers makes 1152 bytes.
	for (unsigned i = 0; i < SATA_PMP_GSCR_DWORDS; i++)
		written += scnprintf(buf + written, 20, "%08x%c", dev->gscr[i], ((i + 1) & 3) ? ' ' : '\n');
	return written;
}

device_attribute dev_attr_class = __ATTR(class, 0444, show_class, nullptr);
device_attribute dev_attr_pio_mode = __ATTR(pio_mode, 0444, show_pio_mode, nullptr);
device_attribute dev_attr_dma_mode = __ATTR(dma_mode, 0444, show_dma_mode, nullptr);
device_attribute dev_attr_xfer_mode = __ATTR(xfer_mode, 0444, show_xfer_mode, nullptr);
device_attribute dev_attr_spdn_cnt = __ATTR(spdn_cnt, 0444, show_spdn_cnt, nullptr);
device_attribute dev_attr_ering = __ATTR(ering, 0444, show_ering, nullptr);
device_attribute dev_attr_id = __ATTR(id, 0444, show_id, nullptr);
device_attribute dev_attr_gscr = __ATTR(gscr, 0444, show_gscr, nullptr);

/* Sets a transport object up under parent, named, and adds it with its attributes. */
int ata_tobj_add(device *dev, device *parent, void (*release)(device *), const device_type *type)
{
	// The object starts with one reference, owned by whoever added it and dropped in
	// ata_tobj_delete(). The caller has cleared and named it already.
	device_initialize(dev);
	// Keeps the parent alive until the release callback puts it, which may be well after the
	// delete if someone still holds the object.
	dev->parent = get_device(parent);
	// Must be set before transport_setup_device(), because the match callbacks recognise an object
	// by its release function.
	dev->release = release;
	dev->type = type;
	transport_setup_device(dev);
	int error = device_add(dev);
	if (error) {
		// Undoes the setup, then drops the only reference. That runs the release and so gives back
		// the parent, which means a caller must not delete an object whose add failed.
		transport_destroy_device(dev);
		put_device(dev);
		return error;
	}
	// The class devices hang below this object, so they can be added only once device_add() has
	// succeeded.
	transport_add_device(dev);
	transport_configure_device(dev);
	return 0;
}

// Takes the steps of ata_tobj_add() back in reverse: class devices first, then the object, then
// its reference.
void ata_tobj_delete(device *dev)
{
	transport_remove_device(dev);
	device_del(dev);
	transport_destroy_device(dev);
	put_device(dev);
}

void ata_tdev_delete_one(ata_device *dev) { ata_tobj_delete(&dev->tdev); }

int ata_tdev_add_one(ata_device *ata_dev)
{
	ata_link *link = ata_dev->link;
	ata_port *ap = link->ap;
	device *dev = &ata_dev->tdev;

	// Clears what an earlier add left behind, so the same ata_device can be added again. No
	// reference to the earlier object may remain at this point.
	memset(dev, 0, sizeof(*dev));
	// On the host link devno tells devices apart, as in "dev1.0". Behind a port multiplier the
	// link number does, as in "dev1.3.0", with a fixed 0 at the end.
	if (ata_is_host_link(link))
		dev_set_name(dev, "dev%d.%d", ap->print_id, ata_dev->devno);
	else
		dev_set_name(dev, "dev%d.%d.0", ap->print_id, link->pmp);
	return ata_tobj_add(dev, &link->tdev, ata_tdev_release, nullptr);
}

} // namespace

int ata_tdev_add(ata_device *dev) { return ata_tdev_add_one(dev); }
void ata_tdev_delete(ata_device *dev) { ata_tdev_delete_one(dev); }

// Adds the link before its devices, because they take it as their parent. If one device fails, the
// rest and the link are removed again, so the caller has nothing to clean up.
int ata_tlink_add(ata_link *link)
{
	ata_port *ap = link->ap;
	device *dev = &link->tdev;
	ata_device *ata_dev;
	int error;

	memset(dev, 0, sizeof(*dev));
	if (ata_is_host_link(link))
		dev_set_name(dev, "link%d", ap->print_id);
	else
		dev_set_name(dev, "link%d.%d", ap->print_id, link->pmp);
	error = ata_tobj_add(dev, &ap->tdev, ata_tlink_release, nullptr);
	if (error)
		return error;

	// ALL includes disabled devices, so each slot has its object whether or not a drive is
	// attached. On failure ata_dev stays at the failed slot, where the unwinding starts.
	ata_for_each_dev(ata_dev, link, ALL) {
		error = ata_tdev_add(ata_dev);
		if (error)
			goto tlink_dev_err;
	}
	return 0;

tlink_dev_err:
	/* the failed one was freed by its add; delete the others, last first */
	while (--ata_dev >= link->device)
		ata_tdev_delete(ata_dev);
	ata_tobj_delete(dev);
	return error;
}

// Children go before their parent. The link object must exist, along with the objects of all its
// devices.
void ata_tlink_delete(ata_link *link)
{
	ata_device *ata_dev;
	ata_for_each_dev(ata_dev, link, ALL_REVERSE)
		ata_tdev_delete(ata_dev);
	ata_tobj_delete(&link->tdev);
}

// Adds the port, its host link and that link's devices, or nothing. Links behind a port multiplier
// are not covered; they need their own ata_tlink_add().
int ata_tport_add(device *parent, ata_port *ap)
{
	device *dev = &ap->tdev;

	memset(dev, 0, sizeof(*dev));
	dev_set_name(dev, "ata%d", ap->print_id);
	int error = ata_tobj_add(dev, parent, ata_tport_release, &ata_port_type);
	if (error)
		return error;
	error = ata_tlink_add(&ap->link);
	if (error) {
		ata_tobj_delete(dev);
		return error;
	}
	return 0;
}

// The host link goes first because its object sits under the port. This does not touch links of a
// port multiplier.
void ata_tport_delete(ata_port *ap)
{
	ata_tlink_delete(&ap->link);
	ata_tobj_delete(&ap->tdev);
}

// Returns null when memory runs out. The caller owns the result and hands it back to
// ata_release_transport().
scsi_transport_template *ata_attach_transport()
{
	ata_internal *i = static_cast<ata_internal *>(kmalloc(sizeof(*i), GFP_KERNEL | __GFP_ZERO));
	if (!i)
		return nullptr;

	i->t.eh_strategy_handler = ata_scsi_error;
	i->t.eh_timed_out = ata_scsi_timed_out;
	i->t.user_scan = ata_scsi_user_scan;

	i->t.host_attrs.ac.attrs = i->port_attrs;
	i->t.host_attrs.ac.cls = &ata_port_class.cls;
	// Attributes, class and match callback are in place before the container is registered, since
	// from then on any device being set up is tested against it.
	i->t.host_attrs.ac.match = ata_tport_match;
	i->port_attrs[0] = &dev_attr_nr_pmp_links;
	i->port_attrs[1] = &dev_attr_idle_irq;
	attribute_container_register(&i->t.host_attrs.ac);

	i->link_attr_cont.ac.cls = &ata_link_class.cls;
	i->link_attr_cont.ac.attrs = i->link_attrs;
	i->link_attr_cont.ac.match = ata_tlink_match;
	i->link_attrs[0] = &dev_attr_hw_sata_spd_limit;
	i->link_attrs[1] = &dev_attr_sata_spd_limit;
	i->link_attrs[2] = &dev_attr_sata_spd;
	attribute_container_register(&i->link_attr_cont.ac);

	i->dev_attr_cont.ac.cls = &ata_dev_class.cls;
	i->dev_attr_cont.ac.attrs = i->dev_attrs;
	i->dev_attr_cont.ac.match = ata_tdev_match;
	// Sized by DEV_ATTRS: one entry too many fails to compile, while one too few leaves a null
	// that ends the list early.
	device_attribute *dattrs[DEV_ATTRS] = {&dev_attr_class,     &dev_attr_pio_mode, &dev_attr_dma_mode,
					       &dev_attr_xfer_mode, &dev_attr_spdn_cnt, &dev_attr_ering,
					       &dev_attr_id,        &dev_attr_gscr};
	for (int k = 0; k < DEV_ATTRS; k++)
		i->dev_attrs[k] = dattrs[k];
	attribute_container_register(&i->dev_attr_cont.ac);
	return &i->t;
}

// Unregistering a container fails while class devices remain in it. Freeing the memory then would
// leave a live list pointing into it, so all ports, links and devices must be deleted first.
void ata_release_transport(scsi_transport_template *t)
{
	ata_internal *i = to_ata_internal(t);
	BUG_ON(attribute_container_unregister(&i->t.host_attrs.ac));
	BUG_ON(attribute_container_unregister(&i->link_attr_cont.ac));
	BUG_ON(attribute_container_unregister(&i->dev_attr_cont.ac));
	kfree(i);
}

// The classes have to be registered before objects are set up, because the containers refer to
// them.
int libata_transport_init()
{
	int error = transport_class_register(&ata_link_class);
	if (error)
		goto out_link;
	error = transport_class_register(&ata_port_class);
	if (error)
		goto out_port;
	error = transport_class_register(&ata_dev_class);
	if (error)
		goto out_dev;
	return 0;

// Each label is named after the step that failed and undoes the ones before it: a failed device
// class drops the port class, then falls through to the link class.
out_dev:
	transport_class_unregister(&ata_port_class);
out_port:
	transport_class_unregister(&ata_link_class);
out_link:
	return error;
}

// Counterpart of a successful libata_transport_init(); the containers that refer to these classes
// should be gone by now.
void libata_transport_exit()
{
	transport_class_unregister(&ata_link_class);
	transport_class_unregister(&ata_port_class);
	transport_class_unregister(&ata_dev_class);
}
