/*
 * ELF32 records as the files lay them out (little-endian on this system),
 * with the constants their users test.
 */
#pragma once

#include <qarno/types.h>

constexpr int EI_NIDENT = 16;

struct Elf32_Ehdr {
	u8 e_ident[EI_NIDENT];
	u16 e_type, e_machine;
	u32 e_version, e_entry, e_phoff, e_shoff, e_flags;
	u16 e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
static_assert(sizeof(Elf32_Ehdr) == 52 && __builtin_offsetof(Elf32_Ehdr, e_shstrndx) == 50);

/* Section header. */
struct Elf32_Shdr {
	u32 sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info, sh_addralign, sh_entsize;
};
static_assert(sizeof(Elf32_Shdr) == 40);
constexpr u32 SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_REL = 9, SHT_NOBITS = 8;
constexpr u32 SHF_ALLOC = 0x2;

/* Symbol: binding in the high four bits of st_info. */
struct Elf32_Sym {
	u32 st_name, st_value, st_size;
	u8 st_info, st_other;
	u16 st_shndx;
};
static_assert(sizeof(Elf32_Sym) == 16 && __builtin_offsetof(Elf32_Sym, st_shndx) == 14);
constexpr u8 STB_WEAK = 2;
constexpr u8 ELF_ST_BIND(u8 info) { return info >> 4; }

/* Relocation without addend: symbol index in bits 8-31, type in bits 0-7. */
struct Elf32_Rel {
	u32 r_offset, r_info;
};
static_assert(sizeof(Elf32_Rel) == 8);
constexpr u32 ELF32_R_SYM(u32 info) { return info >> 8; }
constexpr u32 ELF32_R_TYPE(u32 info) { return info & 0xff; }
