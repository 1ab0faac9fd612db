/*
 * ELF32 records as the files lay them out (little-endian on this system),
 * with the constants their users test.
 */
#pragma once

#include <qarno/types.h>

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
