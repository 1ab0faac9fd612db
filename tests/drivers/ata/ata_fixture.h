/*
 * A port without hardware for the library's pure routines: one host with
 * one port, its host link initialised, print id 3 and the given tables.
 */
#pragma once

#include <qarno/libata.h>
#include <qarno/slab.h>
#include <qarno/string.h>

struct ata_fixture {
	ata_host *host;
	ata_port *ap;
	ata_link *link;
	ata_device *dev;

	explicit ata_fixture(ata_port_operations *ops = &ata_dummy_port_ops, unsigned long flags = 0)
	{
		host = static_cast<ata_host *>(kmalloc(sizeof(ata_host) + 2 * sizeof(void *), GFP_KERNEL | __GFP_ZERO));
		ap = static_cast<ata_port *>(kmalloc(sizeof(ata_port), GFP_KERNEL | __GFP_ZERO));
		ata_host_init(host, nullptr, ops);
		host->n_ports = 1;
		host->ports[0] = ap;
		ap->host = host;
		ap->lock = &host->lock;
		ap->ops = ops;
		ap->flags = flags;
		ap->print_id = 3;
		ap->pio_mask = 0x1f;
		ap->mwdma_mask = 0x7;
		ap->udma_mask = 0x7f;
		ata_link_init(ap, &ap->link, 0);
		link = &ap->link;
		dev = &link->device[0];
		dev->class_ = ATA_DEV_ATA;
	}
	~ata_fixture()
	{
		kfree(ap->slave_link);
		kfree(ap);
		kfree(host);
	}
	ata_fixture(const ata_fixture &) = delete;
	ata_fixture &operator=(const ata_fixture &) = delete;
};
