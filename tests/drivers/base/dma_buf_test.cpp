/*
 * Shared DMA buffers with a recording exporter: the operations an export
 * needs, the buffer's life as long as its file (a descriptor, a reference
 * taken back from one), attachments newest first, the counted
 * kernel-virtual mapping, the page ranges a mapping may take, and misuse
 * with null arguments that only warns.
 */
#include <qarno/dma-buf.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/mm.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include <qarno/uaccess.h>
#include <asm/page.h>
#include "fixture.h"
#include "tests/ktest/log_text.h"

namespace {

// What the exporter's callbacks saw, shared by both tests. Each test clears it with `seen = {}`
// before its successful export, so the counts start at zero and attach_result starts as success.
struct exporter_seen {
	int releases, attaches, detaches, mmaps, vmaps, vunmaps;
	int attach_result;
	unsigned long mmap_pgoff;
} seen;
char buffer_memory[3 * 4096];

// The call is counted before the result is returned, so a refused attach counts too: the second
// test ends with three attaches but two detaches.
int e_attach(dma_buf *, device *, dma_buf_attachment *)
{
	seen.attaches++;
	return seen.attach_result;
}
void e_detach(dma_buf *, dma_buf_attachment *) { seen.detaches++; }
// The null table is never looked at, as the tests map no real attachment.
sg_table *e_map(dma_buf_attachment *, dma_data_direction) { return nullptr; }
void e_unmap(dma_buf_attachment *, sg_table *, dma_data_direction) {}
void e_release(dma_buf *) { seen.releases++; }
// Does no range check, so page_num must stay below 3. Page 2 gives buffer_memory + 8192 with
// 4096-byte pages.
void *e_kmap(dma_buf *, unsigned long page_num) { return buffer_memory + page_num * PAGE_SIZE; }
// Maps nothing. It only records the page offset that reached the exporter, for the caller to
// compare.
int e_mmap(dma_buf *, vm_area_struct *vma)
{
	seen.mmaps++;
	seen.mmap_pgoff = vma->vm_pgoff;
	return 0;
}
void *e_vmap(dma_buf *)
{
	seen.vmaps++;
	return buffer_memory;
}
void e_vunmap(dma_buf *, void *) { seen.vunmaps++; }

const dma_buf_ops ops = {
	.attach = e_attach,
	.detach = e_detach,
	.map_dma_buf = e_map,
	.unmap_dma_buf = e_unmap,
	.release = e_release,
	.kmap_atomic = e_kmap,
	.kmap = e_kmap,
	.mmap = e_mmap,
	.vmap = e_vmap,
	.vunmap = e_vunmap,
};

// The last fput may only queue the file's release, either as work of this task or on the delayed
// list. Both are run here, so that seen.releases is up to date when a test reads it.
void drop_files()
{
	task_work_run();
	flush_delayed_fput();
}

/* A mapping of pages at pgoff, as the memory-mapping call would hand it over. */
vm_area_struct vma_of(unsigned long pgoff, unsigned long pages)
{
	// Zeroed first, so vm_file is null until a mapping call sets it. Two pages give the range
	// 0x400000 to 0x402000.
	vm_area_struct v = {};
	v.vm_start = 0x400000;
	v.vm_end = v.vm_start + pages * PAGE_SIZE;
	v.vm_pgoff = pgoff;
	return v;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, drivers_base_dma_buf, an_export_needs_its_operations_and_lives_as_long_as_its_file)
{
	kt_expect_warning("dma_buf_export");
	static int priv;
	// A copy, since ops is const and the other exports need it complete.
	dma_buf_ops no_kmap = ops;
	no_kmap.kmap = nullptr;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(PTR_ERR(dma_buf_export(&priv, &no_kmap, sizeof(buffer_memory), O_RDWR)), (long)-EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at "));
	KT_EXPECT_EQ(PTR_ERR(dma_buf_export(nullptr, &ops, sizeof(buffer_memory), O_RDWR)), (long)-EINVAL);

	seen = {};
	dma_buf *buf = dma_buf_export(&priv, &ops, sizeof(buffer_memory), O_RDWR);
	KT_ASSERT_FALSE(IS_ERR(buf));
	KT_EXPECT_EQ(buf->priv, (void *)&priv);
	KT_EXPECT_EQ(buf->size, sizeof(buffer_memory));
	KT_EXPECT_EQ(dma_buf_fd(nullptr, 0), -EINVAL);
	int fd = dma_buf_fd(buf, O_CLOEXEC);
	KT_ASSERT_GE(fd, 0);
	// This takes a second reference to the file, which is what keeps the buffer alive after the
	// descriptor is closed below.
	KT_EXPECT_EQ(dma_buf_get(fd), buf);
	KT_EXPECT_EQ(PTR_ERR(dma_buf_get(1000)), (long)-EBADF);
	unsigned long old_limit = get_addr_limit();
	// sys_open expects a user pointer and "/" is a kernel string, so the address limit is raised
	// for this one call and put back at once.
	set_addr_limit(KERNEL_ADDR_LIMIT);
	int other = (int)sys_open("/", O_RDONLY, 0);
	set_addr_limit(old_limit);
	KT_ASSERT_GE(other, 0);
	// An open descriptor of some other file gives -EINVAL, whereas a number that is not open gives
	// -EBADF.
	KT_EXPECT_EQ(PTR_ERR(dma_buf_get(other)), (long)-EINVAL);
	sys_close((unsigned)other);

	/* The descriptor and the reference taken from it: the last of them releases the buffer. */
	sys_close((unsigned)fd);
	// Without this, a release that was merely queued would go unnoticed and the zero below would
	// prove nothing.
	drop_files();
	KT_EXPECT_EQ(seen.releases, 0);
	dma_buf_put(buf);
	drop_files();
	KT_EXPECT_EQ(seen.releases, 1);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_base_dma_buf, attachments_mappings_and_misuse)
{
	kt_expect_warning("drivers/base/dma-buf.cpp");
	static int priv;
	static qdev a, b;
	qdev_init(&a, nullptr, 1, 0, "qa");
	qdev_init(&b, nullptr, 2, 0, "qb");
	seen = {};
	dma_buf *buf = dma_buf_export(&priv, &ops, sizeof(buffer_memory), O_RDWR);
	KT_ASSERT_FALSE(IS_ERR(buf));

	// a is attached before b, so the newest, at_b, is expected at the head of the list.
	dma_buf_attachment *at_a = dma_buf_attach(buf, &a.dev), *at_b = dma_buf_attach(buf, &b.dev);
	KT_ASSERT_FALSE(IS_ERR(at_a) || IS_ERR(at_b));
	KT_EXPECT_EQ(list_first_entry(&buf->attachments, dma_buf_attachment, node), at_b);
	// Makes the exporter refuse the next attach. Its error must come back unchanged, and no
	// attachment may stay behind, as the empty list after the two detaches shows.
	seen.attach_result = -ENODEV;
	KT_EXPECT_EQ(PTR_ERR(dma_buf_attach(buf, &a.dev)), (long)-ENODEV);
	seen.attach_result = 0;
	dma_buf_detach(buf, at_b);
	dma_buf_detach(buf, at_a);
	KT_EXPECT_EQ(seen.attaches, 3);
	KT_EXPECT_EQ(seen.detaches, 2);
	KT_EXPECT_TRUE(list_empty(&buf->attachments));

	/* The kernel-virtual mapping is counted. */
	void *v1 = dma_buf_vmap(buf), *v2 = dma_buf_vmap(buf);
	KT_EXPECT_EQ(v1, (void *)buffer_memory);
	KT_EXPECT_EQ(v2, v1);
	// Two vmaps were taken, so this one leaves a user and the exporter must not be called until
	// the second vunmap.
	dma_buf_vunmap(buf, v1);
	KT_EXPECT_EQ(seen.vunmaps, 0);
	dma_buf_vunmap(buf, v1);
	KT_EXPECT_EQ(seen.vmaps, 1);
	KT_EXPECT_EQ(seen.vunmaps, 1);
	KT_EXPECT_EQ(dma_buf_kmap(buf, 2), (void *)(buffer_memory + 2 * PAGE_SIZE));
	KT_EXPECT_EQ(dma_buf_begin_cpu_access(buf, 0, 10, DMA_FROM_DEVICE), 0);

	/* Mappings of a 3-page buffer: from user space through its file, and for the kernel's own users. */
	struct {
		unsigned long pgoff, pages;
		int ret;
	} cases[] = { { 1, 2, 0 }, { 0, 3, 0 }, { 1, 3, -EINVAL }, { 3, 1, -EINVAL } };
	// A range fits when pgoff + pages is at most 3: 1 + 2 does, 1 + 3 runs past the end, and 3 + 1
	// starts there.
	for (auto &c : cases) {
		vm_area_struct v = vma_of(c.pgoff, c.pages);
		KT_EXPECT_EQ(buf->filp->f_op->mmap(buf->filp, &v), c.ret);
		// The area now starts at offset 0 and the real offset goes in as an argument, so the
		// exporter sees c.pgoff only if dma_buf_mmap stores it in the area.
		v = vma_of(0, c.pages);
		KT_EXPECT_EQ(dma_buf_mmap(buf, &v, c.pgoff), c.ret);
		KT_EXPECT_EQ(v.vm_file, c.ret ? nullptr : buf->filp);
		if (!c.ret) {
			KT_EXPECT_EQ(seen.mmap_pgoff, c.pgoff);
			// A successful dma_buf_mmap leaves a file reference in the area. If it were kept, the
			// release expected at the end would not come.
			fput(v.vm_file);
		}
	}
	vm_area_struct v = vma_of(0, 1);
	// The largest offset plus one page wraps to 0, which would pass a plain comparison with the
	// buffer's size, so overflow has its own error.
	KT_EXPECT_EQ(dma_buf_mmap(buf, &v, ~0ul), -EOVERFLOW);

	/* Null arguments: a warning and the stated result, nothing dereferenced. */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(PTR_ERR(dma_buf_attach(nullptr, &a.dev)), (long)-EINVAL);
	KT_EXPECT_EQ(PTR_ERR(dma_buf_attach(buf, nullptr)), (long)-EINVAL);
	KT_EXPECT_EQ(PTR_ERR(dma_buf_map_attachment(nullptr, DMA_TO_DEVICE)), (long)-EINVAL);
	KT_EXPECT_NULL(dma_buf_kmap(nullptr, 0));
	KT_EXPECT_NULL(dma_buf_kmap_atomic(nullptr, 0));
	KT_EXPECT_NULL(dma_buf_vmap(nullptr));
	KT_EXPECT_EQ(dma_buf_begin_cpu_access(nullptr, 0, 1, DMA_TO_DEVICE), -EINVAL);
	KT_EXPECT_EQ(dma_buf_mmap(nullptr, &v, 0), -EINVAL);
	dma_buf_detach(nullptr, nullptr);
	dma_buf_put(nullptr);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at "));

	dma_buf_put(buf);
	drop_files();
	// A count of one also shows that no attachment or mapping above kept a reference to the file.
	KT_EXPECT_EQ(seen.releases, 1);
	put_device(&a.dev);
	put_device(&b.dev);
}
