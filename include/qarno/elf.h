/*
 * ELF32 records as the files lay them out (little-endian on this system),
 * with the constants their users test.
 */
#pragma once

#include <qarno/types.h>

constexpr u8 ELFMAG[4] = { 0x7f, 'E', 'L', 'F' };
constexpr u8 ELFCLASS32 = 1;
constexpr u16 ET_EXEC = 2, ET_DYN = 3, ET_CORE = 4;
constexpr u16 EM_MIPS = 8;
constexpr u32 EF_MIPS_ABI2 = 0x20;     /* n32 */
constexpr u32 EF_MIPS_ABI = 0xf000;    /* 0 or EF_MIPS_ABI_O32 */
constexpr u32 EF_MIPS_ABI_O32 = 0x1000;

constexpr u32 PT_NULL = 0, PT_LOAD = 1, PT_DYNAMIC = 2, PT_INTERP = 3, PT_NOTE = 4, PT_PHDR = 6,
	      PT_GNU_STACK = 0x6474e551;
constexpr u32 PF_X = 1, PF_W = 2, PF_R = 4;

/* Auxiliary-vector types. */
constexpr u32 AT_NULL = 0, AT_EXECFD = 2, AT_PHDR = 3, AT_PHENT = 4, AT_PHNUM = 5, AT_PAGESZ = 6, AT_BASE = 7,
	      AT_FLAGS = 8, AT_ENTRY = 9, AT_UID = 11, AT_EUID = 12, AT_GID = 13, AT_EGID = 14, AT_PLATFORM = 15,
	      AT_HWCAP = 16, AT_CLKTCK = 17, AT_SECURE = 23, AT_RANDOM = 25, AT_EXECFN = 31;

struct elf32_hdr {
	u8 e_ident[16]; /* magic, class, data, version, ABI */
	u16 e_type;
	u16 e_machine;
	u32 e_version;
	u32 e_entry;
	u32 e_phoff;
	u32 e_shoff;
	u32 e_flags;
	u16 e_ehsize;
	u16 e_phentsize;
	u16 e_phnum;
	u16 e_shentsize;
	u16 e_shnum;
	u16 e_shstrndx;
};
static_assert(sizeof(elf32_hdr) == 52 && __builtin_offsetof(elf32_hdr, e_shstrndx) == 50);
static_assert(__builtin_offsetof(elf32_hdr, e_entry) == 24 && __builtin_offsetof(elf32_hdr, e_flags) == 36);
static_assert(__builtin_offsetof(elf32_hdr, e_phentsize) == 42 && __builtin_offsetof(elf32_hdr, e_phnum) == 44);

/* The header of a little-endian MIPS core file with segs program headers (PN_XNUM when more). */
void fill_elf_header(elf32_hdr *h, unsigned segs);

/* Program header. */
struct elf32_phdr {
	u32 p_type;
	u32 p_offset;
	u32 p_vaddr;
	u32 p_paddr;
	u32 p_filesz;
	u32 p_memsz;
	u32 p_flags;
	u32 p_align;
};
static_assert(sizeof(elf32_phdr) == 32);

/* Section header. */
struct elf32_shdr {
	u32 sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info, sh_addralign, sh_entsize;
};
static_assert(sizeof(elf32_shdr) == 40);
constexpr u32 SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_REL = 9, SHT_NOBITS = 8;
constexpr u32 SHF_ALLOC = 0x2;

/* Symbol: binding in the high four bits of st_info. */
struct elf32_sym {
	u32 st_name, st_value, st_size;
	u8 st_info, st_other;
	u16 st_shndx;
};
static_assert(sizeof(elf32_sym) == 16 && __builtin_offsetof(elf32_sym, st_shndx) == 14);
constexpr u8 STB_WEAK = 2;
constexpr u8 ELF_ST_BIND(u8 info) { return info >> 4; }

/* Relocation without addend: symbol index in bits 8-31, type in bits 0-7. */
struct elf32_rel {
	u32 r_offset, r_info;
};
static_assert(sizeof(elf32_rel) == 8);
constexpr u32 ELF32_R_SYM(u32 info) { return info >> 8; }
constexpr u32 ELF32_R_TYPE(u32 info) { return info & 0xff; }
