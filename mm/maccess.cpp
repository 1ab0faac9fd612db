/*
 * Copies at kernel addresses that may not be mapped: a fault gives
 * -EFAULT through the user-copy fix-ups instead of an oops. For loadable
 * modules (debuggers, tracers); nothing in the image calls them.
 */
#include <qarno/errno.h>
#include <qarno/uaccess.h>

namespace {

/* copy under the kernel address limit with page faults disabled; the caller's limit is restored. */
template <typename Copy> long probe(Copy copy)
{
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	pagefault_disable();
	size_t left = copy();
	pagefault_enable();
	set_addr_limit(old_limit);
	return left ? -EFAULT : 0;
}

} // namespace

long probe_kernel_read(void *dst, const void *src, size_t size)
{
	return probe([=] { return user_read_block_inatomic(dst, src, size); });
}

long probe_kernel_write(void *dst, const void *src, size_t size)
{
	return probe([=] { return user_write_block(dst, src, size); });
}
