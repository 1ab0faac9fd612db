/*
 * The READ and WRITE records of a batch, alike but for their type: a
 * header embeds the first record (free while its header pointer is
 * empty), further ones are allocated; each holds a reference to its
 * header and a page vector, inline up to 8 pages.
 */
#pragma once

#include "internal.h"

#include <qarno/slab.h>

/* Hdr: nfs_read_header or nfs_write_header; Data: its embedded record type. */
template <class Hdr, class Data> Data *nfs_pgio_data_alloc(nfs_pgio_header *hdr, unsigned pagecount)
{
	Hdr *outer = container_of(hdr, Hdr, header);
	Data *data = &outer->rpc_data;
	if (data->header) {
		data = static_cast<Data *>(kmalloc(sizeof(*data), GFP_KERNEL | __GFP_ZERO));
		if (!data)
			return nullptr;
	}
	if (!nfs_pgarray_set(&data->pages, pagecount)) {
		if (data != &outer->rpc_data)
			kfree(data);
		return nullptr;
	}
	INIT_LIST_HEAD(&data->list);
	data->header = hdr;
	__atomic_add_fetch(&hdr->refcnt, 1, __ATOMIC_RELAXED);
	return data;
}

template <class Hdr, class Data> void nfs_pgio_data_release(Data *data)
{
	nfs_pgio_header *hdr = data->header;
	Hdr *outer = container_of(hdr, Hdr, header);
	put_nfs_open_context(data->args.context);
	if (data->pages.pagevec != data->pages.page_array)
		kfree(data->pages.pagevec);
	if (data == &outer->rpc_data) {
		data->header = nullptr;
		data = nullptr;
	}
	nfs_pgio_header_put(hdr);
	kfree(data);
}

/* A record could not be built: the batch is handed back unsent. */
template <class Data> int nfs_pgio_build_error(nfs_pageio_descriptor *desc, nfs_pgio_header *hdr,
					       void (*release)(Data *data))
{
	set_bit(NFS_IOHDR_REDO, &hdr->flags);
	while (!list_empty(&hdr->rpc_list)) {
		Data *data = list_first_entry(&hdr->rpc_list, Data, list);
		list_del(&data->list);
		release(data);
	}
	desc->pg_completion_ops->error_cleanup(&desc->pg_list);
	return -ENOMEM;
}
