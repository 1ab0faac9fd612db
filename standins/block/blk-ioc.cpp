/*
 * I/O contexts, until the block layer keeps them: one per task, made on
 * first use with only its priority, and never shared or released when
 * the task exits.
 */
#include <qarno/iocontext.h>
#include <qarno/sched.h>
#include <qarno/slab.h>

io_context *get_task_io_context(task_struct *task, gfp_t gfp, int)
{
	if (!task->io_context) {
		auto *ioc = static_cast<io_context *>(kmalloc(sizeof(io_context), gfp | __GFP_ZERO));
		if (!ioc)
			return nullptr;
		ioc->refcount = 1;
		task->io_context = ioc;
	}
	__atomic_add_fetch(&task->io_context->refcount, 1, __ATOMIC_RELAXED);
	return task->io_context;
}

void put_io_context(io_context *ioc)
{
	if (ioc && __atomic_sub_fetch(&ioc->refcount, 1, __ATOMIC_RELAXED) == 0)
		kfree(ioc);
}
