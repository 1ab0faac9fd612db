/* ELF files for the loader tests, made in memory and written into the root. */
#pragma once

#include <qarno/elf.h>
#include <qarno/string.h>
#include "tests/fs/exec_files.h"

namespace execfx {

constexpr u32 TEXT = 0x00400000, DATA = 0x00411000, ENTRY = 0x00400100;
constexpr u32 FILE_SIZE = 0x3000;

/*
 * A static program: headers and text in the first page (text 0x200 bytes
 * mapped at 0x00400000, entry at 0x100), data of 0x80 bytes at 0x00411000
 * from file offset 0x1000 with bss to 0x00412100; the file's bytes after
 * the data, to its end at 0x3000, are 0xee, which the program must never
 * see.
 */
struct image {
	alignas(4) u8 b[FILE_SIZE];
	elf32_hdr &h() { return *reinterpret_cast<elf32_hdr *>(b); }
	elf32_phdr *ph() { return reinterpret_cast<elf32_phdr *>(b + sizeof(elf32_hdr)); }

	image &make(u16 type = ET_EXEC, u32 base = TEXT)
	{
		memset(b, 0, sizeof(b));
		elf32_hdr &e = h();
		memcpy(e.e_ident, ELFMAG, 4);
		e.e_ident[4] = ELFCLASS32;
		e.e_ident[5] = 1;
		e.e_ident[6] = 1;
		e.e_type = type;
		e.e_machine = EM_MIPS;
		e.e_version = 1;
		e.e_entry = base + 0x100;
		e.e_phoff = sizeof(elf32_hdr);
		e.e_flags = 0x50001007; /* MIPS32r2, o32 */
		e.e_ehsize = sizeof(elf32_hdr);
		e.e_phentsize = sizeof(elf32_phdr);
		e.e_phnum = 3;
		ph()[0] = { PT_LOAD, 0, base, base, 0x200, 0x200, PF_R | PF_X, 0x1000 };
		ph()[1] = { PT_LOAD, 0x1000, base + DATA - TEXT, base + DATA - TEXT, 0x80, 0x1100, PF_R | PF_W, 0x1000 };
		ph()[2] = { PT_GNU_STACK, 0, 0, 0, 0, 0, PF_R | PF_W, 0 };
		for (u32 i = 0x100; i < 0x200; i++)
			b[i] = (u8)i;
		memset(b + 0x1000, 0x5a, 0x80);
		memset(b + 0x1080, 0xee, FILE_SIZE - 0x1080);
		return *this;
	}
	/* Adds a PT_INTERP naming name (len bytes from the file, NUL included when the caller counts it) at 0x300. */
	void interp(const char *name, u32 len)
	{
		ph()[h().e_phnum++] = { PT_INTERP, 0x300, 0, 0, len, len, PF_R, 1 };
		memcpy(b + 0x300, name, strlen(name) + 1 < 0x100 ? strlen(name) + 1 : 0x100);
	}
	int put(const char *name) { return put_file(name, b, sizeof(b)); }
};

} // namespace execfx
