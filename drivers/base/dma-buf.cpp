/*
 * Shared DMA buffers. A buffer is known by its anonymous file: one with
 * exactly these file operations. Each buffer's mutex orders attaching,
 * detaching and the kernel-virtual mapping; the exporter's other
 * operations run without a lock of this layer.
 */
#include <qarno/anon_inodes.h>
#include <qarno/bug.h>
#include <qarno/dma-buf.h>
#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <asm/page.h>

namespace {

int dma_buf_release(inode *, file *f);
int dma_buf_mmap_internal(file *f, vm_area_struct *vma);

constinit const file_operations dma_buf_fops = {
	.mmap = dma_buf_mmap_internal,
	.release = dma_buf_release,
};

bool is_dma_buf_file(const file *f) { return f->f_op == &dma_buf_fops; }

int dma_buf_release(inode *, file *f)
{
	if (!is_dma_buf_file(f))
		return -EINVAL;
	dma_buf *dmabuf = static_cast<dma_buf *>(f->private_data);
	BUG_ON(dmabuf->vmapping_counter);
	dmabuf->ops->release(dmabuf);
	kfree(dmabuf);
	return 0;
}

unsigned long vma_pages(const vm_area_struct *vma) { return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT; }

int dma_buf_mmap_internal(file *f, vm_area_struct *vma)
{
	if (!is_dma_buf_file(f))
		return -EINVAL;
	dma_buf *dmabuf = static_cast<dma_buf *>(f->private_data);
	/* Only what the buffer holds. */
	if (vma->vm_pgoff + vma_pages(vma) > PFN_UP(dmabuf->size))
		return -EINVAL;
	return dmabuf->ops->mmap(dmabuf, vma);
}

} // namespace

dma_buf *dma_buf_export(void *priv, const dma_buf_ops *ops, size_t size, int flags)
{
	if (WARN_ON(!priv || !ops || !ops->map_dma_buf || !ops->unmap_dma_buf || !ops->release || !ops->kmap_atomic ||
		    !ops->kmap || !ops->mmap))
		return ERR_PTR<dma_buf>(-EINVAL);
	dma_buf *dmabuf = static_cast<dma_buf *>(kmalloc(sizeof(dma_buf), GFP_KERNEL | __GFP_ZERO));
	if (!dmabuf)
		return ERR_PTR<dma_buf>(-ENOMEM);
	dmabuf->priv = priv;
	dmabuf->ops = ops;
	dmabuf->size = size;
	file *f = anon_inode_getfile("dmabuf", &dma_buf_fops, dmabuf, flags);
	if (IS_ERR(f)) {
		kfree(dmabuf);
		return ERR_PTR<dma_buf>(PTR_ERR(f));
	}
	dmabuf->filp = f;
	mutex_init(&dmabuf->lock);
	INIT_LIST_HEAD(&dmabuf->attachments);
	return dmabuf;
}

int dma_buf_fd(dma_buf *dmabuf, int flags)
{
	if (!dmabuf || !dmabuf->filp)
		return -EINVAL;
	int fd = get_unused_fd_flags((unsigned)flags);
	if (fd < 0)
		return fd;
	fd_install((unsigned)fd, dmabuf->filp);
	return fd;
}

dma_buf *dma_buf_get(int fd)
{
	file *f = fget((unsigned)fd);
	if (!f)
		return ERR_PTR<dma_buf>(-EBADF);
	if (!is_dma_buf_file(f)) {
		fput(f);
		return ERR_PTR<dma_buf>(-EINVAL);
	}
	return static_cast<dma_buf *>(f->private_data);
}

void dma_buf_put(dma_buf *dmabuf)
{
	if (WARN_ON(!dmabuf || !dmabuf->filp))
		return;
	fput(dmabuf->filp);
}

dma_buf_attachment *dma_buf_attach(dma_buf *dmabuf, device *dev)
{
	if (WARN_ON(!dmabuf || !dev))
		return ERR_PTR<dma_buf_attachment>(-EINVAL);
	dma_buf_attachment *attach =
		static_cast<dma_buf_attachment *>(kmalloc(sizeof(dma_buf_attachment), GFP_KERNEL | __GFP_ZERO));
	if (!attach)
		return ERR_PTR<dma_buf_attachment>(-ENOMEM);
	attach->dev = dev;
	attach->dmabuf = dmabuf;
	mutex_lock(&dmabuf->lock);
	if (dmabuf->ops->attach) {
		int ret = dmabuf->ops->attach(dmabuf, dev, attach);
		if (ret) {
			mutex_unlock(&dmabuf->lock);
			kfree(attach);
			return ERR_PTR<dma_buf_attachment>(ret);
		}
	}
	list_add(&attach->node, &dmabuf->attachments);
	mutex_unlock(&dmabuf->lock);
	return attach;
}

void dma_buf_detach(dma_buf *dmabuf, dma_buf_attachment *attach)
{
	if (WARN_ON(!dmabuf || !attach))
		return;
	mutex_lock(&dmabuf->lock);
	list_del(&attach->node);
	if (dmabuf->ops->detach)
		dmabuf->ops->detach(dmabuf, attach);
	mutex_unlock(&dmabuf->lock);
	kfree(attach);
}

sg_table *dma_buf_map_attachment(dma_buf_attachment *attach, dma_data_direction dir)
{
	if (WARN_ON(!attach || !attach->dmabuf))
		return ERR_PTR<sg_table>(-EINVAL);
	return attach->dmabuf->ops->map_dma_buf(attach, dir);
}

void dma_buf_unmap_attachment(dma_buf_attachment *attach, sg_table *table, dma_data_direction dir)
{
	if (WARN_ON(!attach || !attach->dmabuf || !table))
		return;
	attach->dmabuf->ops->unmap_dma_buf(attach, table, dir);
}

int dma_buf_begin_cpu_access(dma_buf *dmabuf, size_t start, size_t len, dma_data_direction dir)
{
	if (WARN_ON(!dmabuf))
		return -EINVAL;
	return dmabuf->ops->begin_cpu_access ? dmabuf->ops->begin_cpu_access(dmabuf, start, len, dir) : 0;
}

void dma_buf_end_cpu_access(dma_buf *dmabuf, size_t start, size_t len, dma_data_direction dir)
{
	WARN_ON(!dmabuf);
	if (dmabuf && dmabuf->ops->end_cpu_access)
		dmabuf->ops->end_cpu_access(dmabuf, start, len, dir);
}

void *dma_buf_kmap_atomic(dma_buf *dmabuf, unsigned long page_num)
{
	if (WARN_ON(!dmabuf))
		return nullptr;
	return dmabuf->ops->kmap_atomic(dmabuf, page_num);
}

void dma_buf_kunmap_atomic(dma_buf *dmabuf, unsigned long page_num, void *vaddr)
{
	WARN_ON(!dmabuf);
	if (dmabuf && dmabuf->ops->kunmap_atomic)
		dmabuf->ops->kunmap_atomic(dmabuf, page_num, vaddr);
}

void *dma_buf_kmap(dma_buf *dmabuf, unsigned long page_num)
{
	if (WARN_ON(!dmabuf))
		return nullptr;
	return dmabuf->ops->kmap(dmabuf, page_num);
}

void dma_buf_kunmap(dma_buf *dmabuf, unsigned long page_num, void *vaddr)
{
	WARN_ON(!dmabuf);
	if (dmabuf && dmabuf->ops->kunmap)
		dmabuf->ops->kunmap(dmabuf, page_num, vaddr);
}

int dma_buf_mmap(dma_buf *dmabuf, vm_area_struct *vma, unsigned long pgoff)
{
	if (WARN_ON(!dmabuf || !vma))
		return -EINVAL;
	if (pgoff + vma_pages(vma) < pgoff)
		return -EOVERFLOW;
	if (pgoff + vma_pages(vma) > PFN_UP(dmabuf->size))
		return -EINVAL;
	get_file(dmabuf->filp);
	file *oldfile = vma->vm_file;
	vma->vm_file = dmabuf->filp;
	vma->vm_pgoff = pgoff;
	int ret = dmabuf->ops->mmap(dmabuf, vma);
	if (ret) {
		/* Back to the mapping's own file; the page offset stays as set. */
		vma->vm_file = oldfile;
		fput(dmabuf->filp);
	} else if (oldfile) {
		fput(oldfile);
	}
	return ret;
}

void *dma_buf_vmap(dma_buf *dmabuf)
{
	if (WARN_ON(!dmabuf))
		return nullptr;
	if (!dmabuf->ops->vmap)
		return nullptr;
	mutex_lock(&dmabuf->lock);
	void *ptr;
	if (dmabuf->vmapping_counter) {
		dmabuf->vmapping_counter++;
		BUG_ON(!dmabuf->vmap_ptr);
		ptr = dmabuf->vmap_ptr;
	} else {
		BUG_ON(dmabuf->vmap_ptr);
		ptr = dmabuf->ops->vmap(dmabuf);
		if (!IS_ERR_OR_NULL(ptr)) {
			dmabuf->vmap_ptr = ptr;
			dmabuf->vmapping_counter = 1;
		}
	}
	mutex_unlock(&dmabuf->lock);
	return ptr;
}

void dma_buf_vunmap(dma_buf *dmabuf, void *vaddr)
{
	if (WARN_ON(!dmabuf))
		return;
	BUG_ON(!dmabuf->vmap_ptr);
	BUG_ON(dmabuf->vmapping_counter == 0);
	BUG_ON(dmabuf->vmap_ptr != vaddr);
	mutex_lock(&dmabuf->lock);
	if (--dmabuf->vmapping_counter == 0) {
		if (dmabuf->ops->vunmap)
			dmabuf->ops->vunmap(dmabuf, vaddr);
		dmabuf->vmap_ptr = nullptr;
	}
	mutex_unlock(&dmabuf->lock);
}
