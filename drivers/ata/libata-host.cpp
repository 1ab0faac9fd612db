/*
 * Hosts and ports from allocation to release: allocation as a managed
 * resource of the controller's device, start (operation tables finalised,
 * port resources), registration (print ids, transport objects, SCSI hosts,
 * the asynchronous probe of each port), the synchronous bus probe of
 * drivers without an error handler, detach, and the link and device
 * iterators.
 *
 * Port: allocated (INITIALIZING, FROZEN) -> started -> registered ->
 * probing (LOADING) -> running -> detaching (UNLOADING) -> UNLOADED ->
 * released with the host.
 */
#include <qarno/async.h>
#include <qarno/bug.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/libata.h>
#include <qarno/pci.h>
#include <qarno/platform_device.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi_host.h>

// Next number to hand out, shared by all hosts; ata_host_register assigns from it, and a port
// shows -1 until then.
unsigned ata_print_id = 1;

void ata_dev_init(ata_device *dev)
{
	ata_link *link = ata_dev_phys_link(dev);
	ata_port *ap = link->ap;

	/* The speed limit is bound to the attached device. */
	link->sata_spd_limit = link->hw_sata_spd_limit;
	link->sata_spd = 0;
	{
		guard<irqsave> g;
		dev->flags &= ~ATA_DFLAG_INIT_MASK;
		dev->horkage = 0;
	}
	(void)ap;
	// Zeroes the members from n_sectors up to, but not including, ering. Where a field is declared
	// in ata_device therefore decides whether it survives a reinitialisation.
	memset(reinterpret_cast<char *>(dev) + __builtin_offsetof(ata_device, n_sectors), 0,
	       __builtin_offsetof(ata_device, ering) - __builtin_offsetof(ata_device, n_sectors));
	// All bits set means no restriction yet; the masks are only meant to be narrowed later.
	dev->pio_mask = ~0ul;
	dev->mwdma_mask = ~0ul;
	dev->udma_mask = ~0ul;
}

void ata_link_init(ata_port *ap, ata_link *link, int pmp)
{
	// Clears from active_tag up to the device array, whose entries ata_dev_init handles one by
	// one. The members set below must come after this.
	memset(reinterpret_cast<char *>(link) + __builtin_offsetof(ata_link, active_tag), 0,
	       __builtin_offsetof(ata_link, device) - __builtin_offsetof(ata_link, active_tag));
	link->ap = ap;
	link->pmp = pmp;
	link->active_tag = ATA_TAG_POISON;
	// Has to precede the loop, because ata_dev_init copies this limit into sata_spd_limit.
	link->hw_sata_spd_limit = ~0u;
	for (unsigned i = 0; i < ATA_MAX_DEVICES; i++) {
		ata_device *dev = &link->device[i];
		// ata_dev_init finds its link and port through the device, so the back pointer must be set
		// before the call.
		dev->link = link;
		dev->devno = i;
		ata_dev_init(dev);
	}
}

int ata_slave_link_init(ata_port *ap)
{
	WARN_ON(ap->slave_link);
	WARN_ON(ap->flags & ATA_FLAG_PMP);
	ata_link *link = static_cast<ata_link *>(kmalloc(sizeof(*link), GFP_KERNEL | __GFP_ZERO));
	if (!link)
		return -ENOMEM;
	ata_link_init(ap, link, 1);
	// From here the port owns the link, and ata_host_release frees it.
	ap->slave_link = link;
	return 0;
}
EXPORT_SYMBOL(ata_slave_link_init);

ata_port *ata_port_alloc(ata_host *host)
{
	ata_port *ap = static_cast<ata_port *>(kmalloc(sizeof(*ap), GFP_KERNEL | __GFP_ZERO));
	if (!ap)
		return nullptr;

	// INITIALIZING makes ata_std_sched_eh drop requests until the probe, and FROZEN holds until
	// the port is thawed or, without an error handler, until ata_port_probe clears it.
	ap->pflags |= ATA_PFLAG_INITIALIZING | ATA_PFLAG_FROZEN;
	// All ports of a host share the host's lock; they have none of their own.
	ap->lock = &host->lock;
	ap->print_id = -1;
	ap->host = host;
	ap->dev = host->dev;
	ap->msg_enable = ATA_MSG_DRV | ATA_MSG_WARN | ATA_MSG_ERR;
	__mutex_init(&ap->scsi_scan_mutex, "&ap->scsi_scan_mutex", nullptr);
	INIT_DELAYED_WORK(&ap->hotplug_task, ata_scsi_hotplug);
	INIT_WORK(&ap->scsi_rescan_task, ata_scsi_dev_rescan);
	INIT_LIST_HEAD(&ap->eh_done_q);
	__init_waitqueue_head(&ap->eh_wait_q, "&ap->eh_wait_q", nullptr);
	init_completion(&ap->park_req_pending);
	init_timer_deferrable(&ap->fastdrain_timer);
	ap->fastdrain_timer.function = ata_eh_fastdrain_timerfn;
	ap->fastdrain_timer.data = (unsigned long)ap;
	ap->cbl = ATA_CBL_NONE;
	ata_link_init(ap, &ap->link, 0);
	ata_sff_port_init(ap);
	return ap;
}

static void ata_host_release(device *gendev, void *res)
{
	ata_host *host = static_cast<ata_host *>(res);

	for (unsigned i = 0; i < host->n_ports; i++) {
		ata_port *ap = host->ports[i];
		// Entries are null when ata_host_alloc failed partway and the group release brought the
		// host here early.
		if (!ap)
			continue;
		if (ap->scsi_host)
			scsi_host_put(ap->scsi_host);
		kfree(ap->pmp_link);
		kfree(ap->slave_link);
		kfree(ap);
		host->ports[i] = nullptr;
	}
	dev_set_drvdata(gendev, nullptr);
}

void ata_host_init(ata_host *host, device *dev, ata_port_operations *ops)
{
	__mutex_init(&host->eh_mutex, "&host->eh_mutex", nullptr);
	host->dev = dev;
	host->ops = ops;
}
EXPORT_SYMBOL(ata_host_init);

ata_host *ata_host_alloc(device *dev, int max_ports)
{
	// One pointer more than the ports needs: with 4 ports there are 5 slots, and the last stays
	// zero as the end mark for the loop in ata_host_register that frees surplus ports.
	size_t sz = sizeof(ata_host) + (max_ports + 1) * sizeof(void *);

	if (!devres_open_group(dev, nullptr, GFP_KERNEL))
		return nullptr;
	ata_host *host = static_cast<ata_host *>(devres_alloc(ata_host_release, sz, GFP_KERNEL));
	if (!host)
		goto err_out;
	memset(host, 0, sz);
	// Attached before any port exists, so a failed port allocation only has to release the group,
	// and ata_host_release frees the ports made so far.
	devres_add(dev, host);
	dev_set_drvdata(dev, host);
	ata_host_init(host, dev, nullptr);
	host->n_ports = max_ports;

	for (int i = 0; i < max_ports; i++) {
		ata_port *ap = ata_port_alloc(host);
		if (!ap)
			goto err_out;
		ap->port_no = i;
		host->ports[i] = ap;
	}
	// Drops only the group's markers; the host stays attached to the device and is released with
	// it.
	devres_remove_group(dev, nullptr);
	return host;

err_out:
	devres_release_group(dev, nullptr);
	return nullptr;
}
EXPORT_SYMBOL(ata_host_alloc);

ata_host *ata_host_alloc_pinfo(device *dev, const ata_port_info *const *ppi, int n_ports)
{
	const ata_port_info *pi = nullptr;
	ata_host *host = ata_host_alloc(dev, n_ports);
	if (!host)
		return nullptr;

	// For a list of A, B, null and four ports, the ports get A, B, B, B. The first entry must not
	// be null, since pi would then have nothing to point to.
	for (unsigned i = 0, j = 0; i < host->n_ports; i++) {
		ata_port *ap = host->ports[i];
		/* after the first null entry the last one is reused */
		if (ppi[j])
			pi = ppi[j++];
		ap->pio_mask = pi->pio_mask;
		ap->mwdma_mask = pi->mwdma_mask;
		ap->udma_mask = pi->udma_mask;
		ap->flags |= pi->flags;
		ap->link.flags |= pi->link_flags;
		ap->ops = pi->port_ops;
		// The host takes its operations from the first port that is not a dummy.
		if (!host->ops && pi->port_ops != &ata_dummy_port_ops)
			host->ops = pi->port_ops;
	}
	return host;
}
EXPORT_SYMBOL(ata_host_alloc_pinfo);

static void ata_host_stop(device *, void *res)
{
	ata_host *host = *static_cast<ata_host **>(res);

	WARN_ON(!(host->flags & ATA_HOST_STARTED));
	for (unsigned i = 0; i < host->n_ports; i++) {
		ata_port *ap = host->ports[i];
		if (ap->ops->port_stop)
			ap->ops->port_stop(ap);
	}
	if (host->ops && host->ops->host_stop)
		host->ops->host_stop(host);
}

int ata_host_start(ata_host *host)
{
	bool have_stop = false;
	void *start_dr = nullptr;
	int rc;
	unsigned i;

	// A second call is harmless and starts nothing twice.
	if (host->flags & ATA_HOST_STARTED)
		return 0;

	ata_finalize_port_ops(host->ops);
	for (i = 0; i < host->n_ports; i++) {
		ata_port *ap = host->ports[i];
		ata_finalize_port_ops(ap->ops);
		if (!host->ops && !ata_is_dummy_port(ap))
			host->ops = ap->ops;
		if (ap->ops->port_stop)
			have_stop = true;
	}
	/* A host of dummy ports only has no table of its own. */
	if (host->ops && host->ops->host_stop)
		have_stop = true;

	if (have_stop) {
		// Reserved before any port is started, so that running out of memory here leaves nothing
		// to undo.
		start_dr = devres_alloc(ata_host_stop, sizeof(void *), GFP_KERNEL);
		if (!start_dr)
			return -ENOMEM;
	}

	for (i = 0; i < host->n_ports; i++) {
		ata_port *ap = host->ports[i];
		if (ap->ops->port_start) {
			rc = ap->ops->port_start(ap);
			if (rc) {
				// A port_start returning -ENODEV still aborts the start, but without an error
				// message.
				if (rc != -ENODEV)
					dev_printk(KERN_ERR, host->dev, "failed to start port %d (errno=%d)\n", i, rc);
				goto err_out;
			}
		}
		// Started ports stay frozen until error handling thaws them during the probe; ports
		// without an error handler are passed over by this call.
		ata_eh_freeze_port(ap);
	}

	if (start_dr) {
		*static_cast<ata_host **>(start_dr) = host;
		// Managed resources are released in reverse order, so ata_host_stop runs while the host
		// and its ports, added earlier, still exist.
		devres_add(host->dev, start_dr);
	}
	host->flags |= ATA_HOST_STARTED;
	return 0;

err_out:
	// The index stands at the port that failed, so only the ones before it are stopped: if port 2
	// fails, ports 1 and 0 are.
	while (i-- > 0) {
		ata_port *ap = host->ports[i];
		if (ap->ops->port_stop)
			ap->ops->port_stop(ap);
	}
	if (start_dr)
		devres_free(start_dr);
	return rc;
}
EXPORT_SYMBOL(ata_host_start);

int __ata_port_probe(ata_port *ap)
{
	ata_eh_info *ehi = &ap->link.eh_info;
	guard<irqsave> g;

	// One bit for each possible device, so two devices give 0x3 and the first run looks for both.
	ehi->probe_mask |= (1u << ATA_MAX_DEVICES) - 1;
	ehi->action |= ATA_EH_RESET;
	ehi->flags |= ATA_EHI_NO_AUTOPSY | ATA_EHI_QUIET;
	// Must be cleared before the request below, which ata_std_sched_eh would otherwise ignore.
	ap->pflags &= ~ATA_PFLAG_INITIALIZING;
	ap->pflags |= ATA_PFLAG_LOADING;
	ata_port_schedule_eh(ap);
	return 0;
}
EXPORT_SYMBOL(__ata_port_probe);

// Resets, identifies and configures the devices in turn, and starts again from the reset after a
// failure. Each failure costs the device one of its three tries, which bounds the loop; success
// needs at least one enabled device.
static int ata_bus_probe(ata_port *ap)
{
	unsigned classes[ATA_MAX_DEVICES];
	int tries[ATA_MAX_DEVICES];
	int rc;
	ata_device *dev;

	ata_for_each_dev(dev, &ap->link, ALL)
		tries[dev->devno] = 3;

retry:
	ata_for_each_dev(dev, &ap->link, ALL) {
		/* the controller must not run faster than the devices after a reset */
		dev->pio_mode = XFER_PIO_0;
		dev->dma_mode = XFER_NONE;
		if (ap->ops->set_piomode)
			ap->ops->set_piomode(ap, dev);
	}

	ap->ops->phy_reset(ap);

	ata_for_each_dev(dev, &ap->link, ALL) {
		if (dev->class_ != ATA_DEV_UNKNOWN)
			classes[dev->devno] = dev->class_;
		else
			classes[dev->devno] = ATA_DEV_NONE;
		// The result of the reset is kept in classes, and each device becomes unknown until the
		// next loop reaches it. One with no tries left stays unknown and is skipped for good.
		dev->class_ = ATA_DEV_UNKNOWN;
	}

	/* device 1 first, so that it releases PDIAG- */
	ata_for_each_dev(dev, &ap->link, ALL_REVERSE) {
		if (tries[dev->devno])
			dev->class_ = classes[dev->devno];
		if (!ata_dev_enabled(dev))
			continue;
		rc = ata_dev_read_id(dev, &dev->class_, ATA_READID_POSTRESET, dev->id);
		if (rc)
			goto fail;
	}

	// Done after identification, when the devices have released the cable signals; a device whose
	// identity data says SATA then overrides the answer.
	if (ap->ops->cable_detect)
		ap->cbl = ap->ops->cable_detect(ap);
	ata_for_each_dev(dev, &ap->link, ENABLED) {
		if (ata_id_is_sata(dev->id))
			ap->cbl = ATA_CBL_SATA;
	}

	ata_for_each_dev(dev, &ap->link, ENABLED) {
		ap->link.eh_context.i.flags |= ATA_EHI_PRINTINFO;
		rc = ata_dev_configure(dev);
		ap->link.eh_context.i.flags &= ~ATA_EHI_PRINTINFO;
		if (rc)
			goto fail;
	}

	// Takes the address of dev so that on failure it names the device at fault, which the fail
	// path charges with the try.
	rc = ata_set_mode(&ap->link, &dev);
	if (rc)
		goto fail;

	// Not a real loop: the body returns on the first enabled device, and falling through means
	// that none is left.
	ata_for_each_dev(dev, &ap->link, ENABLED)
		return 0;
	return -ENODEV;

fail:
	tries[dev->devno]--;
	// After -EIO the tries go from 3 to 2 for a plain retry, then to 1 with speed and transfer
	// modes lowered, then to 0 and the device is disabled. -ENODEV cuts 2 to 1 and so lowers them
	// at once, and -EINVAL gives up immediately.
	switch (rc) {
	case -EINVAL:
		tries[dev->devno] = 0;
		break;
	case -ENODEV:
		if (tries[dev->devno] > 1)
			tries[dev->devno] = 1;
		[[fallthrough]];
	case -EIO:
		if (tries[dev->devno] == 1) {
			sata_down_spd_limit(&ap->link, 0);
			ata_down_xfermask_limit(dev, ATA_DNXFER_PIO);
		}
	}
	if (!tries[dev->devno])
		ata_dev_disable(dev);
	goto retry;
}

int ata_port_probe(ata_port *ap)
{
	if (ap->ops->error_handler) {
		__ata_port_probe(ap);
		ata_port_wait_eh(ap);
		// Error handling leaves its findings in the device state, so 0 means only that the wait
		// ended, not that a device was found.
		return 0;
	}
	/*
	 * Only error handling thaws a port, and this one has none: left frozen
	 * from allocation and start, every command of the probe would fail.
	 */
	{
		guard<irqsave> g;
		ap->pflags &= ~ATA_PFLAG_FROZEN;
	}
	return ata_bus_probe(ap);
}
EXPORT_SYMBOL(ata_port_probe);

static void async_port_probe(void *data, async_cookie_t cookie)
{
	ata_port *ap = static_cast<ata_port *>(data);

	/* ports of one controller are probed one after the other unless it says otherwise */
	if (!(ap->host->flags & ATA_HOST_PARALLEL_SCAN) && ap->port_no != 0)
		async_synchronize_cookie(cookie);
	ata_port_probe(ap);
	/* device order is kept across ports */
	async_synchronize_cookie(cookie);
	ata_scsi_scan_host(ap, 1);
}

int ata_host_register(ata_host *host, scsi_host_template *sht)
{
	int rc;
	unsigned i;

	// Registration leads to probing, which needs ports that ata_host_start has prepared.
	if (!(host->flags & ATA_HOST_STARTED)) {
		dev_printk(KERN_ERR, host->dev, "BUG: trying to register unstarted host\n");
		WARN_ON(1);
		return -EINVAL;
	}

	/* Ports the driver allocated but does not use. */
	for (i = host->n_ports; host->ports[i]; i++)
		kfree(host->ports[i]);

	for (i = 0; i < host->n_ports; i++)
		host->ports[i]->print_id = ata_print_id++;

	for (i = 0; i < host->n_ports; i++) {
		rc = ata_tport_add(host->dev, host->ports[i]);
		if (rc)
			goto err_tadd;
	}

	rc = ata_scsi_add_hosts(host, sht);
	if (rc)
		goto err_tadd;

	for (i = 0; i < host->n_ports; i++) {
		ata_port *ap = host->ports[i];
		unsigned long xfer_mask;

		if ((ap->flags & ATA_FLAG_SATA) && ap->cbl == ATA_CBL_NONE)
			ap->cbl = ATA_CBL_SATA;
		sata_link_init_spd(&ap->link);
		if (ap->slave_link)
			sata_link_init_spd(ap->slave_link);

		xfer_mask = ata_pack_xfermask(ap->pio_mask, ap->mwdma_mask, ap->udma_mask);
		if (!ata_is_dummy_port(ap)) {
			ata_port_info(ap, "%cATA max %s %s\n", (ap->flags & ATA_FLAG_SATA) ? 'S' : 'P',
				      ata_mode_string(xfer_mask), ap->link.eh_info.desc);
			// The text has served its purpose, and error handling uses the same buffer for its own
			// descriptions.
			ap->link.eh_info.desc[0] = '\0';
			ap->link.eh_info.desc_len = 0;
		} else {
			ata_port_info(ap, "DUMMY\n");
		}
	}

	// Scheduled last, since a probe may start at once and expects the port's SCSI host, cable type
	// and link speed to be settled.
	for (i = 0; i < host->n_ports; i++)
		async_schedule(async_port_probe, host->ports[i]);
	return 0;

err_tadd:
	// If adding port i failed, only the ports before it are removed; if the SCSI hosts failed, i
	// equals n_ports and all of them are.
	while (i-- > 0)
		ata_tport_delete(host->ports[i]);
	return rc;
}
EXPORT_SYMBOL(ata_host_register);

int ata_host_activate(ata_host *host, int irq, irq_handler_t irq_handler, unsigned long irq_flags,
		      scsi_host_template *sht)
{
	int rc = ata_host_start(host);
	if (rc)
		return rc;

	if (!irq) {
		// Without an interrupt line nothing would ever call a handler, so passing one is reported
		// as a mistake.
		WARN_ON(irq_handler);
		return ata_host_register(host, sht);
	}

	rc = devm_request_irq(host->dev, irq, irq_handler, irq_flags, dev_driver_string(host->dev), host);
	if (rc)
		return rc;
	// Has to come before registration, which prints the description and empties it.
	for (unsigned i = 0; i < host->n_ports; i++)
		ata_port_desc(host->ports[i], "irq %d", irq);

	rc = ata_host_register(host, sht);
	if (rc)
		devm_free_irq(host->dev, irq, host);
	return rc;
}
EXPORT_SYMBOL(ata_host_activate);

static void ata_port_detach(ata_port *ap)
{
	if (ap->ops->error_handler) {
		{
			guard<irqsave> g;
			// The flag makes the next run call ata_eh_unload instead of the driver's handler.
			// Setting it together with the request ensures that the run sees it.
			ap->pflags |= ATA_PFLAG_UNLOADING;
			ata_port_schedule_eh(ap);
		}
		ata_port_wait_eh(ap);
		/* error handling detached everything */
		WARN_ON(!(ap->pflags & ATA_PFLAG_UNLOADED));
		// Cancelled only after the wait, because the end of an error handling run may itself
		// schedule this task.
		cancel_delayed_work_sync(&ap->hotplug_task);
	}
	if (ap->pmp_link)
		for (unsigned i = 0; i < SATA_PMP_MAX_PORTS; i++)
			ata_tlink_delete(&ap->pmp_link[i]);
	ata_tport_delete(ap);
	scsi_remove_host(ap->scsi_host);
}

void ata_host_detach(ata_host *host)
{
	for (unsigned i = 0; i < host->n_ports; i++)
		ata_port_detach(host->ports[i]);
}
EXPORT_SYMBOL(ata_host_detach);

void ata_pci_remove_one(pci_dev *pdev)
{
	ata_host *host = static_cast<ata_host *>(dev_get_drvdata(&pdev->dev));
	ata_host_detach(host);
}
EXPORT_SYMBOL(ata_pci_remove_one);

int ata_platform_remove_one(platform_device *pdev)
{
	ata_host *host = static_cast<ata_host *>(dev_get_drvdata(&pdev->dev));
	ata_host_detach(host);
	return 0;
}
EXPORT_SYMBOL(ata_platform_remove_one);

// Steps through a port's links, starting from null and ending with null. With a multiplier of n
// links, EDGE gives those n, PMP_FIRST the same and then the host link, HOST_FIRST the host link
// and then the n. Without one, all start at the host link, and all but EDGE go on to a slave link
// if there is one.
ata_link *ata_link_next(ata_link *link, ata_port *ap, ata_link_iter_mode mode)
{
	BUG_ON(mode != ATA_LITER_EDGE && mode != ATA_LITER_PMP_FIRST && mode != ATA_LITER_HOST_FIRST);

	if (!link)
		switch (mode) {
		case ATA_LITER_EDGE:
		case ATA_LITER_PMP_FIRST:
			if (sata_pmp_attached(ap))
				return ap->pmp_link;
			[[fallthrough]];
		case ATA_LITER_HOST_FIRST:
			return &ap->link;
		}

	if (link == &ap->link)
		switch (mode) {
		case ATA_LITER_HOST_FIRST:
			if (sata_pmp_attached(ap))
				return ap->pmp_link;
			[[fallthrough]];
		case ATA_LITER_PMP_FIRST:
			if (unlikely(ap->slave_link))
				return ap->slave_link;
			[[fallthrough]];
		case ATA_LITER_EDGE:
			return nullptr;
		}

	// The slave link is a separate allocation, not an element of pmp_link, so it must not reach
	// the increment below.
	if (unlikely(link == ap->slave_link))
		return nullptr;

	if (++link < ap->pmp_link + ap->nr_pmp_links)
		return link;
	if (mode == ATA_LITER_PMP_FIRST)
		return &ap->link;
	return nullptr;
}
EXPORT_SYMBOL(ata_link_next);

ata_device *ata_dev_next(ata_device *dev, ata_link *link, ata_dev_iter_mode mode)
{
	BUG_ON(mode != ATA_DITER_ENABLED && mode != ATA_DITER_ENABLED_REVERSE && mode != ATA_DITER_ALL &&
	       mode != ATA_DITER_ALL_REVERSE);

	if (!dev)
		switch (mode) {
		case ATA_DITER_ENABLED:
		case ATA_DITER_ALL:
			dev = link->device;
			goto check;
		case ATA_DITER_ENABLED_REVERSE:
		case ATA_DITER_ALL_REVERSE:
			dev = link->device + ata_link_max_devices(link) - 1;
			goto check;
		}

next:
	switch (mode) {
	case ATA_DITER_ENABLED:
	case ATA_DITER_ALL:
		if (++dev < link->device + ata_link_max_devices(link))
			goto check;
		return nullptr;
	case ATA_DITER_ENABLED_REVERSE:
	case ATA_DITER_ALL_REVERSE:
		if (--dev >= link->device)
			goto check;
		return nullptr;
	}

check:
	// Also applies to the starting device. If device 0 is disabled and device 1 enabled, an
	// ENABLED walk goes back to next and returns device 1 first.
	if ((mode == ATA_DITER_ENABLED || mode == ATA_DITER_ENABLED_REVERSE) && !ata_dev_enabled(dev))
		goto next;
	return dev;
}
EXPORT_SYMBOL(ata_dev_next);
