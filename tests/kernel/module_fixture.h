/*
 * Module tests' fixture: a test module (built by cmake/modules.cmake from
 * tests/emul/modules, embedded as NAME_ko) copied into a buffer the test
 * may alter section by section, loaded through init_module with kernel
 * buffers as user memory, and removed again at the end of the scope.
 */
#pragma once

#include <qarno/elf.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>

#define QMOD(name)                                                                                     \
	extern const u8 name##_ko[];                                                                   \
	extern const size_t name##_ko_size;
QMOD(qmod_param)
QMOD(qmod_lib)
QMOD(qmod_user)
QMOD(qmod_fail)
QMOD(qmod_fixup)
QMOD(qmod_drv)
#undef QMOD

namespace modt {

/* An object to load: a copy of a test module, and what it is called inside. One at a time: the buffer is shared. */
struct object {
	static inline u8 buf[16384] __attribute__((aligned(8)));
	size_t len;

	object(const u8 *ko, size_t size) : len(size)
	{
		memset(buf, 0, sizeof(buf));
		memcpy(buf, ko, size);
	}
	elf32_hdr *hdr() { return reinterpret_cast<elf32_hdr *>(buf); }
	elf32_shdr *shdrs() { return reinterpret_cast<elf32_shdr *>(buf + hdr()->e_shoff); }
	const char *sec_name(const elf32_shdr *s)
	{
		return reinterpret_cast<const char *>(buf + shdrs()[hdr()->e_shstrndx].sh_offset) + s->sh_name;
	}
	elf32_shdr *sec(const char *name)
	{
		for (unsigned i = 0; i < hdr()->e_shnum; i++)
			if (!strcmp(sec_name(&shdrs()[i]), name))
				return &shdrs()[i];
		return nullptr;
	}
	template <typename T> T *at(const elf32_shdr *s, u32 off = 0) { return reinterpret_cast<T *>(buf + s->sh_offset + off); }
	elf32_sym *sym(const char *name)
	{
		elf32_shdr *symtab = sec(".symtab");
		const char *names = at<const char>(&shdrs()[symtab->sh_link]);
		for (u32 off = 0; off < symtab->sh_size; off += sizeof(elf32_sym)) {
			elf32_sym *s = at<elf32_sym>(symtab, off);
			if (!strcmp(names + s->st_name, name))
				return s;
		}
		return nullptr;
	}
	/* init_module with the object and args as user memory: its result. */
	long load(const char *args = "")
	{
		unsigned long old = get_addr_limit();
		set_addr_limit(KERNEL_ADDR_LIMIT);
		long ret = sys_init_module(buf, len, args);
		set_addr_limit(old);
		return ret;
	}
};

/* delete_module of name with flags, kernel buffers as user memory. */
inline long unload(const char *name, unsigned flags = O_NONBLOCK)
{
	unsigned long old = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	long ret = sys_delete_module(name, flags);
	set_addr_limit(old);
	return ret;
}

inline module *loaded(const char *name)
{
	mutex_lock(&module_mutex);
	module *m = find_module(name);
	mutex_unlock(&module_mutex);
	return m;
}

/* Removes the modules named, newest first, that are still loaded when the scope ends. */
struct cleanup {
	const char *names[4];
	~cleanup()
	{
		for (const char *n : names)
			if (n && loaded(n))
				unload(n);
	}
};

} // namespace modt
