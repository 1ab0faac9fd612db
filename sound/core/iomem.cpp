/* Sound drivers' helpers for device memory and its resources. */
#include <qarno/errno.h>
#include <asm/io.h>
#include <qarno/ioport.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

// Releases resources, and copies between user space and device memory through a 256-byte stack
// buffer, touching the device side one byte at a time.
void release_and_free_resource(resource *res)
{
	if (res) {
		release_resource(res);
		kfree(res);
	}
}

int copy_to_user_fromio(void *dst, const volatile void *src, size_t count)
{
	char buf[256];
	char *d = static_cast<char *>(dst);
	const volatile char *s = static_cast<const volatile char *>(src);
	while (count) {
		// A count of 600 goes in chunks of 256, 256 and 88.
		size_t c = count > sizeof(buf) ? sizeof(buf) : count;
		for (size_t i = 0; i < c; i++)
			buf[i] = char(__raw_readb((unsigned long)(s + i)));
		// Chunks copied before a failure stay copied; the caller gets only -EFAULT.
		if (user_write_block(d, buf, c))
			return -EFAULT;
		count -= c;
		d += c;
		s += c;
	}
	return 0;
}

int copy_from_user_toio(volatile void *dst, const void *src, size_t count)
{
	char buf[256];
	volatile char *d = static_cast<volatile char *>(dst);
	const char *s = static_cast<const char *>(src);
	while (count) {
		size_t c = count > sizeof(buf) ? sizeof(buf) : count;
		// The whole chunk is fetched first, so a failed read writes none of it to the device.
		if (user_read_block(buf, s, c))
			return -EFAULT;
		for (size_t i = 0; i < c; i++)
			__raw_writeb(u8(buf[i]), (unsigned long)(d + i));
		count -= c;
		d += c;
		s += c;
	}
	return 0;
}
