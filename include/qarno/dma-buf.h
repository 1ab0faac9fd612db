/*
 * Shared DMA buffers: an exporter wraps a buffer it owns in a dma_buf with
 * an anonymous file, so that it can travel to user space as a descriptor
 * and back, be attached to other devices and mapped for their DMA, and be
 * reached by the processor, all through the exporter's operations. The
 * buffer lives as long as its file.
 */
#pragma once

#include <qarno/dma-mapping.h>
#include <qarno/list.h>
#include <qarno/mutex.h>

struct dma_buf;
struct dma_buf_attachment;
struct file;
struct sg_table;
struct vm_area_struct;

/* The exporter's operations; those marked optional may be null. */
struct dma_buf_ops {
	int (*attach)(dma_buf *buf, device *dev, dma_buf_attachment *attach); /* optional */
	void (*detach)(dma_buf *buf, dma_buf_attachment *attach);                /* optional */
	sg_table *(*map_dma_buf)(dma_buf_attachment *attach, dma_data_direction dir);
	void (*unmap_dma_buf)(dma_buf_attachment *attach, sg_table *table, dma_data_direction dir);
	void (*release)(dma_buf *buf);
	int (*begin_cpu_access)(dma_buf *buf, size_t start, size_t len, dma_data_direction dir); /* optional */
	void (*end_cpu_access)(dma_buf *buf, size_t start, size_t len, dma_data_direction dir);  /* optional */
	void *(*kmap_atomic)(dma_buf *buf, unsigned long page_num);
	void (*kunmap_atomic)(dma_buf *buf, unsigned long page_num, void *vaddr); /* optional */
	void *(*kmap)(dma_buf *buf, unsigned long page_num);
	void (*kunmap)(dma_buf *buf, unsigned long page_num, void *vaddr); /* optional */
	int (*mmap)(dma_buf *buf, vm_area_struct *vma);
	void *(*vmap)(dma_buf *buf);               /* optional */
	void (*vunmap)(dma_buf *buf, void *vaddr); /* optional */
};

struct dma_buf {
	size_t size;
	::file *filp; /* the anonymous file that stands for it */
	list_head attachments; /* newest first */
	const dma_buf_ops *ops;
	::mutex lock; /* the attachments and the kernel-virtual mapping */
	unsigned vmapping_counter;
	void *vmap_ptr;
	void *priv; /* the exporter's */
};

struct dma_buf_attachment {
	dma_buf *dmabuf;
	device *dev;
	list_head node;
	void *priv; /* the exporter's */
};

/* The buffer, or an error pointer: -EINVAL (with a warning) for missing operations, -ENOMEM, or the file's error. */
dma_buf *dma_buf_export(void *priv, const dma_buf_ops *ops, size_t size, int flags);
/* A descriptor for the buffer's file, or -EINVAL or the descriptor table's error. */
int dma_buf_fd(dma_buf *dmabuf, int flags);
/* The buffer behind a descriptor with a reference on its file: -EBADF, or -EINVAL when it is no shared buffer. */
dma_buf *dma_buf_get(int fd);
void dma_buf_put(dma_buf *dmabuf);

dma_buf_attachment *dma_buf_attach(dma_buf *dmabuf, device *dev);
void dma_buf_detach(dma_buf *dmabuf, dma_buf_attachment *attach);
sg_table *dma_buf_map_attachment(dma_buf_attachment *attach, dma_data_direction dir);
void dma_buf_unmap_attachment(dma_buf_attachment *attach, sg_table *table, dma_data_direction dir);
int dma_buf_begin_cpu_access(dma_buf *dmabuf, size_t start, size_t len, dma_data_direction dir);
void dma_buf_end_cpu_access(dma_buf *dmabuf, size_t start, size_t len, dma_data_direction dir);
void *dma_buf_kmap_atomic(dma_buf *dmabuf, unsigned long page_num);
void dma_buf_kunmap_atomic(dma_buf *dmabuf, unsigned long page_num, void *vaddr);
void *dma_buf_kmap(dma_buf *dmabuf, unsigned long page_num);
void dma_buf_kunmap(dma_buf *dmabuf, unsigned long page_num, void *vaddr);
/* For kernel users that set up a user mapping of the buffer at pgoff (pages). */
int dma_buf_mmap(dma_buf *dmabuf, vm_area_struct *vma, unsigned long pgoff);
/* Counted: the first calls the exporter, later ones return its address. */
void *dma_buf_vmap(dma_buf *dmabuf);
void dma_buf_vunmap(dma_buf *dmabuf, void *vaddr);
