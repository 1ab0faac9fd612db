/*
 * The ELF loader on files made here: a static program's registers, stack
 * bytes, auxiliary vector, segments, bss and break; a position-independent
 * one at its fixed base; an interpreter; randomised stacks; and the table
 * of refused files, before the point of no return (the caller's program
 * intact) and after it (the caller killed).
 */
#include <qarno/elf.h>
#include <qarno/fdtable.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <asm/pgtable.h>
#include <qarno/syscalls.h>
#include "tests/fs/elf_image.h"
#include "tests/fs/exec_files.h"
#include "tests/ktest/random_int_recorder.h"

using execfx::DATA;
using execfx::ENTRY;
using execfx::exec_in_child;
using execfx::image;
using execfx::TEXT;
using execfx::put_file;
using execfx::run;

namespace {

const char *const prog_argv[] = { "prog", "x", nullptr };
const char *const prog_env[] = { "E=1", nullptr };

void elf_up() { execfx::mkdir("/e"); }

/* Images and runs are static: kernel stacks are small, and the hosted build's user-access path does not reach them. */
constinit image im, ld;
constinit run r;

run &exec_image(image &im, bool randomize = false)
{
	r = { .path = "/e/prog", .argv = prog_argv, .envp = prog_env, .randomize = randomize };
	r.peek_addr[0] = ENTRY;
	r.peek_addr[1] = DATA + 0x70;
	r.peek_addr[2] = DATA + 0x1000;
	if (im.put("/e/prog"))
		r.result = -EIO;
	else
		exec_in_child(r);
	return r;
}

/* The word of the new stack at a user address. */
u32 word_at(const run &r, u32 addr) { return r.stack[(addr - r.sp) / 4]; }
const char *string_at(const run &r, u32 addr) { return reinterpret_cast<const char *>(r.stack) + (addr - r.sp); }

bool signalled(const run &r, int sig) { return r.pending & sigmask(sig); }

} // namespace

/*
 * Without randomisation everything has its one place: the strings below
 * 0x7fff7000 (the file name, then the environment, then the arguments),
 * 16 random bytes below them, the tables at the 16-byte aligned sp.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, a_static_program_starts_with_its_exact_stack_and_segments)
{
	elf_up();
	im.make();
	exec_image(im);
	KT_ASSERT_EQ(r.result, 0);
	KT_EXPECT_EQ(r.pending, 0u);
	KT_EXPECT_EQ(r.epc, ENTRY);
	KT_EXPECT_EQ(r.sp, 0x7fff6f30u);
	for (int i = 1; i < 32; i++)
		if (i != 29)
			KT_EXPECT_EQ(r.regs[i], 0u);

	static const u32 want[] = {
		2, 0x7fff6fe9, 0x7fff6fee, 0, 0x7fff6ff0, 0,
		AT_HWCAP, 0, AT_PAGESZ, 4096, AT_CLKTCK, 100, AT_PHDR, TEXT + 52, AT_PHENT, 32, AT_PHNUM, 3,
		AT_BASE, 0, AT_FLAGS, 0, AT_ENTRY, ENTRY, AT_UID, 0, AT_EUID, 0, AT_GID, 0, AT_EGID, 0,
		AT_SECURE, 0, AT_RANDOM, 0x7fff6fd8, AT_EXECFN, 0x7fff6ff4, AT_NULL, 0,
	};
	for (unsigned i = 0; i < sizeof(want) / 4; i++)
		KT_EXPECT_EQ(r.stack[i], want[i]);
	KT_EXPECT_MEMEQ(r.mm.saved_auxv, want + 6, sizeof(want) - 24);
	KT_EXPECT_EQ(r.mm.saved_auxv[34], 0ul);
	u8 zero[16] = {};
	KT_EXPECT_NE(memcmp(string_at(r, 0x7fff6fd8), zero, 16), 0);
	KT_EXPECT_MEMEQ(string_at(r, 0x7fff6fe9), "prog\0x\0E=1\0/e/prog\0\0\0\0\0", 24);

	KT_EXPECT_EQ(r.mm.arg_start, 0x7fff6fe9ul);
	KT_EXPECT_EQ(r.mm.arg_end, 0x7fff6ff0ul);
	KT_EXPECT_EQ(r.mm.env_start, 0x7fff6ff0ul);
	KT_EXPECT_EQ(r.mm.env_end, 0x7fff6ff4ul);
	KT_EXPECT_EQ(r.mm.start_stack, 0x7fff6f30ul);
	KT_EXPECT_EQ(r.mm.start_code, (unsigned long)TEXT);
	KT_EXPECT_EQ(r.mm.end_code, TEXT + 0x200ul);
	KT_EXPECT_EQ(r.mm.start_data, (unsigned long)DATA);
	KT_EXPECT_EQ(r.mm.end_data, DATA + 0x80ul);
	KT_EXPECT_EQ(r.mm.start_brk, 0x00413000ul);
	KT_EXPECT_EQ(r.mm.brk, 0x00413000ul);
	KT_EXPECT_EQ(r.mm.context.vdso, 0x7fff7000ul);
	KT_EXPECT_EQ(get_dumpable(&r.mm), 1);
	KT_EXPECT_STREQ(r.comm, "prog");

	/*
	 * The stack: 32 pages below the strings' page (and the fault path's
	 * guard page, when it took one), not executable (PT_GNU_STACK without PF_X).
	 */
	KT_EXPECT_EQ(r.stack_vma.vm_end, 0x7fff7000ul);
	KT_EXPECT_LE(r.stack_vma.vm_start, 0x7fff7000ul - 0x1000 - 0x20000);
	KT_EXPECT_GE(r.stack_vma.vm_start, 0x7fff7000ul - 0x2000 - 0x20000);
	KT_EXPECT_EQ(r.stack_vma.vm_flags, 0x100173ul);

	KT_EXPECT_MEMEQ(r.peek[0], im.b + 0x100, 32);
	u8 data_end[32];
	memset(data_end, 0, sizeof(data_end));
	memset(data_end, 0x5a, 16);
	KT_EXPECT_MEMEQ(r.peek[1], data_end, 32); /* the file's 0xee after the data is zeroed */
	KT_EXPECT_MEMEQ(r.peek[2], zero, 16);     /* the bss's own page */
}

/* No arguments: argc is 0, and the file name is still there for AT_EXECFN. */
KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, an_empty_argument_vector_starts_the_program_with_argc_0)
{
	elf_up();
	im.make();
	KT_ASSERT_EQ(im.put("/e/prog"), 0);
	static const char *const none[] = { nullptr };
	r = { .path = "/e/prog", .argv = none, .envp = none };
	r.peek_addr[0] = 0x7fff6ff4;
	exec_in_child(r);
	KT_ASSERT_EQ(r.result, 0);
	KT_EXPECT_EQ(r.stack[0], 0u);
	KT_EXPECT_EQ(r.stack[1], 0u); /* argv's NULL */
	KT_EXPECT_EQ(r.stack[2], 0u); /* envp's NULL */
	KT_EXPECT_EQ(r.stack[3 + 2 * 15], (u32)AT_EXECFN);
	KT_EXPECT_EQ(r.stack[3 + 2 * 15 + 1], 0x7fff6ff4u);
	KT_EXPECT_MEMEQ(r.peek[0], "/e/prog\0", 8);
	/* A NULL vector counts as an empty one. */
	r = { .path = "/e/prog", .argv = nullptr, .envp = nullptr };
	exec_in_child(r);
	KT_ASSERT_EQ(r.result, 0);
	KT_EXPECT_EQ(r.stack[0], 0u);
	KT_EXPECT_EQ(r.stack[3 + 2 * 15 + 1], 0x7fff6ff4u);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, a_randomised_stack_moves_but_a_static_program_does_not)
{
	elf_up();
	random_int_fixed = true;
	random_int_value = 0x00012345;
	im.make();
	exec_image(im, true);
	random_int_fixed = false;
	KT_ASSERT_EQ(r.result, 0);
	/* Top 0x7fff7000 less 0x345 pages; each alignment takes 0x345 bytes more and rounds to 8, then 16. */
	KT_EXPECT_EQ(r.sp, 0x7fcb1bf0u);
	KT_EXPECT_EQ(r.stack[1], 0x7fcb1fe9u);
	KT_EXPECT_EQ(word_at(r, r.sp + 4 * (6 + 29)), 0x7fcb1c90u); /* AT_RANDOM's value */
	KT_EXPECT_EQ(r.epc, ENTRY);
	KT_EXPECT_MEMEQ(r.peek[0], im.b + 0x100, 32);
	KT_EXPECT_EQ(r.mm.brk, 0x00413000ul); /* randomize_va_space 1 leaves the break */

	/* At 2 the break moves too: 0x345 pages up. */
	randomize_va_space = 2;
	random_int_fixed = true;
	exec_image(im, true);
	random_int_fixed = false;
	randomize_va_space = 1;
	KT_ASSERT_EQ(r.result, 0);
	KT_EXPECT_EQ(r.mm.start_brk, 0x00758000ul);
	KT_EXPECT_EQ(r.mm.brk, 0x00758000ul);
}

namespace {

/* 1 when the page-table slot of the strings' first place (0x7fc00000 up) is empty again. */
long top_slot_freed(run &) { return pgd_none(*pgd_offset(get_current()->mm, 0x7fff7000)); }

} // namespace

/* The furthest move, 0x7ff pages: the stack leaves its first page-table slot, which goes. */
KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, a_stack_moved_to_another_table_leaves_none_behind)
{
	elf_up();
	im.make();
	KT_ASSERT_EQ(im.put("/e/prog"), 0);
	random_int_fixed = true;
	random_int_value = 0x7ff;
	r = { .path = "/e/prog", .argv = prog_argv, .envp = prog_env, .randomize = true, .then = top_slot_freed };
	r.peek_addr[0] = 0x7fff7fe9u - 0x800000u;
	exec_in_child(r);
	random_int_fixed = false;
	KT_ASSERT_EQ(r.result, 0);
	/* 0x7fff7000 less 0x7ff pages, less 0x7ff bytes twice. */
	KT_EXPECT_EQ(r.stack[1], 0x7fff7fe9u - 0x800000u);
	KT_EXPECT_MEMEQ(r.peek[0], "prog\0x\0E=1\0/e/prog\0", 19);
	KT_EXPECT_EQ(r.then_result, 1l);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, a_position_independent_program_goes_to_two_thirds_of_the_space)
{
	elf_up();
	im.make(ET_DYN, 0);
	exec_image(im);
	KT_ASSERT_EQ(r.result, 0);
	constexpr u32 BASE = 0x55550000;
	KT_EXPECT_EQ(r.epc, BASE + 0x100);
	KT_EXPECT_EQ(word_at(r, r.sp + 4 * (6 + 7)), BASE + 52); /* AT_PHDR */
	KT_EXPECT_EQ(word_at(r, r.sp + 4 * (6 + 17)), BASE + 0x100); /* AT_ENTRY */
	KT_EXPECT_EQ(r.mm.start_code, (unsigned long)BASE);
	KT_EXPECT_EQ(r.mm.brk, BASE + 0x13000ul);
}

namespace {

/* 0 when the interpreter's bss page (AT_BASE + 0x2000) reads as zeros. */
long interp_bss_zero(run &)
{
	static constinit u8 bytes[64];
	unsigned long base = get_current()->mm->saved_auxv[13];
	if (user_read_block(bytes, reinterpret_cast<void *>(base + 0x2000), sizeof(bytes)))
		return -EFAULT;
	for (u8 b : bytes)
		if (b)
			return 1;
	return 0;
}

} // namespace

/*
 * The interpreter's data page is its second, with bss into the third,
 * where the file has bytes of its own: the whole-image mapping must not
 * leave them there.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, an_interpreter_is_mapped_and_entered)
{
	elf_up();
	ld.make(ET_DYN, 0);
	ld.h().e_entry = 0x180;
	ld.ph()[1].p_vaddr = ld.ph()[1].p_paddr = 0x1000;
	KT_ASSERT_EQ(ld.put("/e/ld"), 0);
	im.make();
	im.interp("/e/ld", 6);
	KT_ASSERT_EQ(im.put("/e/prog"), 0);
	r = { .path = "/e/prog", .argv = prog_argv, .envp = prog_env, .then = interp_bss_zero };
	r.peek_addr[0] = ENTRY;
	exec_in_child(r);
	KT_ASSERT_EQ(r.result, 0);
	KT_EXPECT_EQ(r.then_result, 0l);
	u32 base = word_at(r, r.sp + 4 * (6 + 13)); /* AT_BASE */
	KT_EXPECT_NE(base, 0u);
	KT_EXPECT_EQ(base & 0xfff, 0u);
	KT_EXPECT_EQ(r.epc, base + 0x180);
	KT_EXPECT_EQ(word_at(r, r.sp + 4 * (6 + 17)), ENTRY); /* AT_ENTRY: the program's own */
	KT_EXPECT_EQ(word_at(r, r.sp + 4 * (6 + 11)), 4u);    /* AT_PHNUM */
	KT_EXPECT_MEMEQ(r.peek[0], im.b + 0x100, 32);
}

namespace {

void class64(image &im) { im.b[4] = 2; }
void n32(image &im) { im.h().e_flags |= EF_MIPS_ABI2; }
void other_abi(image &im) { im.h().e_flags = (im.h().e_flags & ~EF_MIPS_ABI) | 0x3000; }
void relocatable(image &im) { im.h().e_type = 1; }
void not_mips(image &im) { im.h().e_machine = 3; }
void entry_size(image &im) { im.h().e_phentsize = 40; }
void no_headers(image &im) { im.h().e_phnum = 0; }
void too_many_headers(image &im) { im.h().e_phnum = 2049; }
void huge_header_count(image &im) { im.h().e_phnum = 0xffff; }
void headers_past_the_file(image &im) { im.h().e_phnum = 2048; }
void header_offset_past_the_file(image &im) { im.h().e_phoff = 0x10000; }
void header_offset_wrapping(image &im) { im.h().e_phoff = 0xfffffff0; }
void interp_of_one_byte(image &im) { im.interp("", 1); }
void interp_too_long(image &im) { im.interp("/e/ld", 4097); }
void interp_without_nul(image &im) { im.interp("/e/ld", 5); }
void interp_past_the_file(image &im)
{
	im.interp("/e/ld", 6);
	im.ph()[3].p_offset = 0x7ffffff0;
}
void interp_missing(image &im) { im.interp("/e/none", 8); }
void interp_text(image &im)
{
	static constinit char text[200];
	memset(text, 'a', sizeof(text));
	put_file("/e/ld", text, sizeof(text));
	im.interp("/e/ld", 6);
}
void interp_short(image &im)
{
	put_file("/e/ld", im.b, 100);
	im.interp("/e/ld", 6);
}
void interp_64bit(image &im)
{
	ld.make(ET_DYN, 0);
	ld.b[4] = 2;
	ld.put("/e/ld");
	im.interp("/e/ld", 6);
}
void interp_with_129_headers(image &im)
{
	ld.make(ET_DYN, 0);
	ld.h().e_phnum = 129;
	ld.put("/e/ld");
	im.interp("/e/ld", 6);
}
/* Its data segment over its text: loaded as the headers say. */
void interp_overlapping(image &im)
{
	ld.make(ET_DYN, 0);
	ld.ph()[1].p_vaddr = ld.ph()[1].p_paddr = 0;
	ld.put("/e/ld");
	im.interp("/e/ld", 6);
}
void overlapping(image &im) { im.ph()[1].p_vaddr = im.ph()[1].p_paddr = TEXT + 0x100; }
void out_of_order(image &im) { im.ph()[1].p_vaddr = im.ph()[1].p_paddr = TEXT - 0x10000; }
void file_beyond_memory(image &im) { im.ph()[1].p_filesz = 0x1200; }
void wrapping_segment(image &im)
{
	im.ph()[1].p_vaddr = 0x7fff0000;
	im.ph()[1].p_memsz = 0x20000;
}
void segment_in_kernel(image &im) { im.ph()[1].p_vaddr = 0x80001000; }
void entry_in_kernel(image &im) { im.h().e_entry = 0x80000000; }

} // namespace

/* Crafted files: a clean error, and the caller's program is intact unless the error comes after the point of no return. */
KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, refused_files_give_their_errors_and_kill_only_past_the_point_of_no_return)
{
	elf_up();
	const struct {
		void (*edit)(image &im);
		const char *what;
		int result;
		int signal; /* 0: the old program goes on */
	} cases[] = {
		{ class64, "class64", -ENOEXEC, 0 },
		{ n32, "n32", -ENOEXEC, 0 },
		{ other_abi, "other_abi", -ENOEXEC, 0 },
		{ relocatable, "relocatable", -ENOEXEC, 0 },
		{ not_mips, "not_mips", -ENOEXEC, 0 },
		{ entry_size, "entry_size", -ENOEXEC, 0 },
		{ no_headers, "no_headers", -ENOEXEC, 0 },
		{ too_many_headers, "too_many_headers", -ENOEXEC, 0 },
		{ huge_header_count, "huge_header_count", -ENOEXEC, 0 },
		{ headers_past_the_file, "headers_past_the_file", -EIO, 0 },
		{ header_offset_past_the_file, "header_offset_past_the_file", -EIO, 0 },
		{ header_offset_wrapping, "header_offset_wrapping", -EIO, 0 },
		{ interp_of_one_byte, "interp_of_one_byte", -ENOEXEC, 0 },
		{ interp_too_long, "interp_too_long", -ENOEXEC, 0 },
		{ interp_without_nul, "interp_without_nul", -ENOEXEC, 0 },
		{ interp_past_the_file, "interp_past_the_file", -EIO, 0 },
		{ interp_missing, "interp_missing", -ENOENT, 0 },
		{ interp_text, "interp_text", -ELIBBAD, 0 },
		{ interp_short, "interp_short", -EIO, 0 },
		{ interp_64bit, "interp_64bit", -ELIBBAD, 0 },
		/* mapped as the headers say: here a file offset that is not the address's in its page */
		{ overlapping, "overlapping", -EINVAL, SIGKILL },
		{ out_of_order, "out_of_order", 0, 0 },
		{ interp_overlapping, "interp_overlapping", 0, 0 },
		{ file_beyond_memory, "file_beyond_memory", -EINVAL, SIGKILL },
		{ wrapping_segment, "wrapping_segment", -EINVAL, SIGKILL },
		{ segment_in_kernel, "segment_in_kernel", -EINVAL, SIGKILL },
		{ entry_in_kernel, "entry_in_kernel", -EINVAL, SIGSEGV },
		{ interp_with_129_headers, "interp_with_129_headers", -EINVAL, SIGSEGV },
	};
	for (const auto &c : cases) {
		im.make();
		c.edit(im);
		exec_image(im);
		bool signals_right = c.signal ? signalled(r, c.signal) : r.pending == 0;
		if (r.result != c.result || !signals_right)
			printk("%s: result %d, pending %#x\n", c.what, r.result, r.pending);
		KT_EXPECT_EQ(r.result, c.result);
		KT_EXPECT_TRUE(signals_right);
	}
}

namespace {

constexpr u32 LIB = 0x20000000;
constinit const char *lib_path;
long use_lib(run &) { return sys_uselib(lib_path); }

/* A library: one segment of 0x80 file bytes at LIB, with bss to LIB + 0x3000. */
void make_lib(image &lib)
{
	lib.make();
	lib.h().e_phnum = 1;
	lib.ph()[0] = { PT_LOAD, 0x1000, LIB, LIB, 0x80, 0x3000, PF_R | PF_W, 0x1000 };
}
void two_loads(image &lib)
{
	lib.h().e_phnum = 2;
	lib.ph()[1] = lib.ph()[0];
}
void three_headers(image &lib) { lib.h().e_phnum = 3; }
void shared_object(image &lib) { lib.h().e_type = ET_DYN; }
void no_load(image &lib) { lib.ph()[0].p_type = PT_NOTE; }
void wide_entries(image &lib) { lib.h().e_phentsize = 56; }
void less_memory_than_file(image &lib) { lib.ph()[0].p_memsz = 0x7f; }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, uselib_maps_a_one_segment_library_and_refuses_others)
{
	elf_up();
	im.make();
	KT_ASSERT_EQ(im.put("/e/prog"), 0);
	const struct {
		void (*edit)(image &lib);
		const char *path;
		long result;
	} cases[] = {
		{ nullptr, "/e/lib", 0 },
		{ two_loads, "/e/lib", -ENOEXEC },
		{ three_headers, "/e/lib", -ENOEXEC },
		{ shared_object, "/e/lib", -ENOEXEC },
		{ no_load, "/e/lib", -ENOEXEC },
		{ wide_entries, "/e/lib", 0 }, /* the entry size is not looked at */
		{ no_headers, "/e/lib", -ENOEXEC },
		{ less_memory_than_file, "/e/lib", 0 }, /* its file part is mapped, no bss */
		{ nullptr, "/e", -EINVAL },
		{ nullptr, "/e/none", -ENOENT },
	};
	for (const auto &c : cases) {
		make_lib(ld);
		if (c.edit)
			c.edit(ld);
		KT_ASSERT_EQ(ld.put("/e/lib"), 0);
		lib_path = c.path;
		r = { .path = "/e/prog", .argv = prog_argv, .envp = prog_env, .then = use_lib };
		r.peek_addr[0] = LIB + 0x70;
		r.peek_addr[1] = LIB + 0x2000;
		exec_in_child(r);
		KT_ASSERT_EQ(r.result, 0);
		KT_EXPECT_EQ(r.then_result, c.result);
		if (c.result)
			continue;
		/* The file's data, then zeros past it in its page and in the bss. */
		u8 want[32] = {};
		memset(want, 0x5a, 16);
		KT_EXPECT_MEMEQ(r.peek[0], want, 32);
		memset(want, 0, 16);
		KT_EXPECT_MEMEQ(r.peek[1], want, 32);
	}
}

/*
 * A set-user-ID file runs with its owner as effective user, in secure mode
 * and not dumpable; on a mount without set-user-ID it runs as the caller.
 * An owner with no user number shows as the overflow user, as getuid does.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, set_user_id_programs_change_identity_except_on_nosuid_mounts)
{
	elf_up();
	im.make();
	KT_ASSERT_EQ(im.put("/e/prog"), 0);
	path p;
	KT_ASSERT_EQ(kern_path("/e/prog", WALK_FOLLOW, &p), 0);
	inode *i = p.dentry->d_inode;
	u16 mode = i->i_mode;
	u32 uid = i->i_uid, gid = i->i_gid;
	i->i_mode = S_IFREG | S_ISUID | S_ISGID | 0755;
	const struct {
		bool nosuid;
		u32 owner;
		u32 euid, egid, secure;
		int dumpable;
	} cases[] = {
		{ false, 0, 0, 0, 1, 0 },
		{ true, 0, 100, 100, 0, 1 },
		{ false, 0xffffffffu, 65534, 65534, 1, 0 },
	};
	for (const auto &c : cases) {
		i->i_uid = i->i_gid = c.owner;
		int flags = p.mnt->mnt_flags;
		if (c.nosuid)
			p.mnt->mnt_flags |= MNT_NOSUID;
		r = { .path = "/e/prog", .argv = prog_argv, .envp = prog_env, .uid = 100 };
		exec_in_child(r);
		p.mnt->mnt_flags = flags;
		KT_ASSERT_EQ(r.result, 0);
		const u32 *auxv = r.stack + 6;
		KT_EXPECT_EQ(auxv[18], (u32)AT_UID);
		KT_EXPECT_EQ(auxv[19], 100u);
		KT_EXPECT_EQ(auxv[21], c.euid);
		KT_EXPECT_EQ(auxv[23], 100u);
		KT_EXPECT_EQ(auxv[25], c.egid);
		KT_EXPECT_EQ(auxv[26], (u32)AT_SECURE);
		KT_EXPECT_EQ(auxv[27], c.secure);
		KT_EXPECT_EQ(get_dumpable(&r.mm), c.dumpable);
	}
	i->i_uid = uid;
	i->i_gid = gid;
	i->i_mode = mode;
	path_put(&p);
}

namespace {

constinit int threads_gone;

int sleeping_thread(void *)
{
	task_struct *me = get_current();
	while (!fatal_signal_pending(me)) {
		me->state = TASK_INTERRUPTIBLE;
		schedule();
	}
	me->state = TASK_RUNNING;
	threads_gone++;
	do_exit(0);
}

/* A thread-group leader with two more threads, which then executes. */
int group_leader(void *arg)
{
	for (int n = 0; n < 2; n++)
		kernel_thread(sleeping_thread, nullptr, CLONE_VM | CLONE_SIGHAND | CLONE_THREAD | CLONE_FS | CLONE_FILES);
	schedule();
	return execfx::run_child(arg);
}

long alone(run &) { return list_empty(&get_current()->thread_group) ? threads_gone : -1; }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, the_other_threads_of_an_executing_leader_are_killed_first)
{
	elf_up();
	im.make();
	KT_ASSERT_EQ(im.put("/e/prog"), 0);
	threads_gone = 0;
	r = { .path = "/e/prog", .argv = prog_argv, .envp = prog_env, .then = alone };
	long pid = kernel_thread(group_leader, &r, SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	sys_wait4((int)pid, nullptr, 0, nullptr);
	KT_EXPECT_EQ(r.result, 0);
	KT_EXPECT_EQ(r.then_result, 2l);
	KT_EXPECT_EQ(r.epc, ENTRY);
}

namespace {

/* A leader that waits to be killed, while its one other thread executes. */
int waiting_leader(void *arg)
{
	kernel_thread(execfx::run_child, arg, CLONE_VM | CLONE_SIGHAND | CLONE_THREAD | CLONE_FS | CLONE_FILES);
	return sleeping_thread(nullptr);
}

long leads_alone(run &)
{
	task_struct *me = get_current();
	return thread_group_leader(me) && list_empty(&me->thread_group) ? task_pid_nr(me) : -1;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, a_thread_that_executes_takes_over_the_process_number)
{
	elf_up();
	im.make();
	KT_ASSERT_EQ(im.put("/e/prog"), 0);
	threads_gone = 0;
	r = { .path = "/e/prog", .argv = prog_argv, .envp = prog_env, .then = leads_alone };
	long pid = kernel_thread(waiting_leader, &r, SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	KT_EXPECT_EQ(sys_wait4((int)pid, nullptr, 0, nullptr), pid);
	KT_EXPECT_EQ(r.result, 0);
	KT_EXPECT_EQ(r.then_result, pid);
	KT_EXPECT_EQ(threads_gone, 1);
	KT_EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), (long)-ECHILD);
}

namespace {

/* The running program's own file, opened for writing: 0 or the error. */
long open_self_for_writing(run &)
{
	file *w = filp_open("/e/prog", O_WRONLY, 0);
	if (IS_ERR(w))
		return PTR_ERR(w);
	fput(w);
	return 0;
}

} // namespace

/*
 * The program's file is held by its address space while it runs, writers
 * refused, and let go with it.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, the_executable_is_released_with_the_address_space)
{
	elf_up();
	im.make();
	KT_ASSERT_EQ(im.put("/e/prog"), 0);
	path p;
	KT_ASSERT_EQ(kern_path("/e/prog", WALK_FOLLOW, &p), 0);
	unsigned before = p.dentry->d_count;
	for (int round = 0; round < 2; round++) {
		r = { .path = "/e/prog", .argv = prog_argv, .envp = prog_env, .then = open_self_for_writing };
		exec_in_child(r);
		KT_ASSERT_EQ(r.result, 0);
		KT_EXPECT_EQ(r.then_result, (long)-ETXTBSY);
		task_work_run();
		flush_delayed_fput();
		KT_EXPECT_EQ(p.dentry->d_count, before);
	}
	KT_EXPECT_EQ(open_self_for_writing(r), 0l);
	task_work_run();
	flush_delayed_fput();
	path_put(&p);
}

namespace {

constinit ::sighand *shared_table;

/* 1 when the program has a table of its own, with the caught signal back at its default. */
long own_table(run &)
{
	::sighand *sh = get_current()->sighand;
	return sh != shared_table && sh->count == 1 && sh->action[SIGUSR1 - 1].sa_handler == SIG_DFL;
}

} // namespace

/* A process sharing its handler table with another gets a copy of its own; the other's stays as it was. */
KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, a_shared_handler_table_is_copied_and_the_original_kept)
{
	elf_up();
	im.make();
	KT_ASSERT_EQ(im.put("/e/prog"), 0);
	task_struct *me = get_current();
	shared_table = me->sighand;
	k_sigaction saved = shared_table->action[SIGUSR1 - 1];
	shared_table->action[SIGUSR1 - 1].sa_handler = 0x00400200;
	int users = shared_table->count;
	r = { .path = "/e/prog", .argv = prog_argv, .envp = prog_env, .then = own_table };
	long pid = kernel_thread(execfx::run_child, &r, CLONE_VM | CLONE_SIGHAND | SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	sys_wait4((int)pid, nullptr, 0, nullptr);
	KT_EXPECT_EQ(r.result, 0);
	KT_EXPECT_EQ(r.then_result, 1l);
	KT_EXPECT_EQ(shared_table->action[SIGUSR1 - 1].sa_handler, 0x00400200ul);
	KT_EXPECT_EQ(shared_table->count, users);
	shared_table->action[SIGUSR1 - 1] = saved;
}

namespace {

constinit int kept_fd, cloexec_fd;

/* 1 when the program's table holds kept_fd and not cloexec_fd. */
long closed_on_exec(run &)
{
	files_struct *files = get_current()->files;
	return fcheck_files(files, kept_fd) && !fcheck_files(files, cloexec_fd);
}

int open_fd(unsigned flags)
{
	int fd = get_unused_fd_flags(flags);
	if (fd >= 0)
		fd_install(fd, filp_open("/e/prog", O_RDONLY, 0));
	return fd;
}

} // namespace

/*
 * A descriptor table shared with the caller is copied for the new program,
 * which loses the close-on-exec descriptors; the caller keeps its own.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, close_on_exec_descriptors_close_in_a_private_copy)
{
	elf_up();
	im.make();
	KT_ASSERT_EQ(im.put("/e/prog"), 0);
	kept_fd = open_fd(0);
	cloexec_fd = open_fd(O_CLOEXEC);
	KT_ASSERT_GE(kept_fd, 0);
	KT_ASSERT_GE(cloexec_fd, 0);
	r = { .path = "/e/prog", .argv = prog_argv, .envp = prog_env, .then = closed_on_exec };
	long pid = kernel_thread(execfx::run_child, &r, CLONE_FILES | SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	sys_wait4((int)pid, nullptr, 0, nullptr);
	KT_EXPECT_EQ(r.result, 0);
	KT_EXPECT_EQ(r.then_result, 1l);
	files_struct *files = get_current()->files;
	KT_EXPECT_NOT_NULL(fcheck_files(files, kept_fd));
	KT_EXPECT_NOT_NULL(fcheck_files(files, cloexec_fd));
	sys_close(kept_fd);
	sys_close(cloexec_fd);
	task_work_run();
	flush_delayed_fput();
}

extern const u8 exec_prog_elf[];
extern const size_t exec_prog_elf_size;

/*
 * The cross compiler's static program (tests/emul/prog/exec_prog.c), with
 * the headers the toolchain adds: started at its entry, its text there.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf, a_program_from_the_cross_compiler_is_loaded)
{
	elf_up();
	KT_ASSERT_EQ(put_file("/e/cc", exec_prog_elf, exec_prog_elf_size), 0);
	const elf32_hdr *h = reinterpret_cast<const elf32_hdr *>(exec_prog_elf);
	const elf32_phdr *text = nullptr;
	for (unsigned i = 0; i < h->e_phnum; i++) {
		const elf32_phdr *ph = reinterpret_cast<const elf32_phdr *>(exec_prog_elf + h->e_phoff) + i;
		if (ph->p_type == PT_LOAD && (ph->p_flags & PF_X))
			text = ph;
	}
	KT_ASSERT_NOT_NULL(text);
	r = { .path = "/e/cc", .argv = prog_argv, .envp = prog_env };
	r.peek_addr[0] = h->e_entry;
	exec_in_child(r);
	KT_ASSERT_EQ(r.result, 0);
	KT_EXPECT_EQ(r.epc, h->e_entry);
	KT_EXPECT_MEMEQ(r.peek[0], exec_prog_elf + text->p_offset + (h->e_entry - text->p_vaddr), 32);
	KT_EXPECT_EQ(word_at(r, r.sp + 4 * (6 + 11)), (u32)h->e_phnum); /* AT_PHNUM */
}
