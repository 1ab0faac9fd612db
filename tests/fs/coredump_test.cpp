/*
 * Core dumps of a program killed by a signal: the file's name from
 * core_pattern, the limits that stop it, the ELF core layout read back
 * byte for byte, and the core bit of the wait status.
 */
#include <qarno/binfmts.h>
#include <qarno/coredump.h>
#include <qarno/cred.h>
#include <qarno/elf.h>
#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/utsname.h>
#include <asm/switch_to.h>
#include "tests/fs/exec_recorder.h"
#include "tests/fs/exec_user_context.h"
#include "tests/ktest/console_text.h"

namespace {

constexpr u32 NR_KILL = 4037, NR_GETPID = 4020;

struct area {
	u32 start, end;
	bool anon;
	u32 pgoff;
};

/* What the dying program saw of itself. */
struct seen {
	int pid;
	u32 sp;
	int nareas;
	area areas[16];
	u32 auxv[AT_VECTOR_SIZE];
	u32 vdso; /* the signal-return page */
};
constinit seen was;
constinit unsigned long core_limit = RLIM_INFINITY;
constinit int kill_with = SIGSEGV;
/* When set, the address space's flags: the dump mode and filter the dump starts with. */
constinit unsigned long mm_flags_for_dump;
/* When 0 or more, the dump mode as exec sets it (set_dumpable), after mm_flags_for_dump. */
constinit int dump_mode = -1;
constinit bool run_as_user; /* the program runs as user 1000 */
/* When set, the format the dump asks to write, and the table the program shared. */
constinit binfmt *dump_format;
constinit files_struct *shared_files;
/* The group looks as an exec's killing of the other threads leaves it. */
constinit bool exec_under_way;

void die(execctx::program &p)
{
	task_struct *me = get_current();
	me->signal->rlim[RLIMIT_CORE] = { core_limit, RLIM_INFINITY };
	was.pid = (int)p.call(NR_GETPID);
	was.sp = p.sp;
	was.nareas = 0;
	for (vm_area_struct *v = me->mm->mmap; v && was.nareas < 16; v = v->vm_next)
		was.areas[was.nareas++] = { (u32)v->vm_start, (u32)v->vm_end, v->anon_vma != nullptr, (u32)v->vm_pgoff };
	memcpy(was.auxv, me->mm->saved_auxv, sizeof(was.auxv));
	was.vdso = (u32)me->mm->context.vdso;
	if (run_as_user) {
		cred *c = prepare_creds();
		c->uid = c->euid = c->suid = c->fsuid = 1000;
		commit_creds(c);
	}
	if (mm_flags_for_dump)
		me->mm->flags = mm_flags_for_dump;
	if (dump_mode >= 0)
		set_dumpable(me->mm, dump_mode);
	if (dump_format) {
		me->mm->binfmt = dump_format;
		/* Shared as a CLONE_FILES sibling would share it. */
		shared_files = me->files;
		(void)atomic_add_return(1, &shared_files->count);
	}
	if (exec_under_way)
		me->signal->group_exit_task = me;
	p.call(NR_KILL, (u32)was.pid, (u32)kill_with);
}

/* The whole file at name in a fresh allocation (NULL when missing); its length in *len. */
u8 *slurp(const char *name, long *len)
{
	file *f = filp_open(name, O_RDONLY, 0);
	if (IS_ERR(f))
		return nullptr;
	long size = (long)f->f_path.dentry->d_inode->i_size;
	u8 *buf = static_cast<u8 *>(kmalloc(size + 1, GFP_KERNEL));
	*len = kernel_read(f, 0, reinterpret_cast<char *>(buf), size);
	fput(f);
	return buf;
}

int run_dump(const char *pattern, int *status, const char *program = "/e/dumper")
{
	strcpy(core_pattern, pattern);
	int st = 0;
	int pid = execctx::run_as_program(program, die, &st);
	*status = st;
	return pid;
}

void reset()
{
	strcpy(core_pattern, "core");
	core_uses_pid = 0;
	core_limit = RLIM_INFINITY;
	kill_with = SIGSEGV;
	suid_dumpable = 0;
	mm_flags_for_dump = 0;
	dump_mode = -1;
}

bool holds(const u8 *p, u32 len, const char *s)
{
	size_t n = strlen(s) + 1;
	for (u32 i = 0; i + n <= len; i++)
		if (!memcmp(p + i, s, n))
			return true;
	return false;
}

u32 word(const u8 *p, unsigned long off)
{
	u32 w;
	memcpy(&w, p + off, 4);
	return w;
}

} // namespace

/* A dump with the limit unlimited: the header, the program headers, the notes, the areas. */
KTEST_AT(KT_STAGE_MOUNTS, fs_coredump, elf_core_file_of_a_killed_program)
{
	int status;
	int pid = run_dump("/e/core.%p", &status);
	KT_ASSERT_GT(pid, 0);
	KT_EXPECT_EQ(status, 0x80 | SIGSEGV); /* WCOREDUMP */
	KT_EXPECT_EQ(was.pid, pid);
	char name[32];
	snprintf(name, sizeof(name), "/e/core.%d", pid);
	long len = 0;
	u8 *core = slurp(name, &len);
	KT_ASSERT_NOT_NULL(core);

	const unsigned segs = (unsigned)was.nareas + 1;
	static const u8 ident[16] = { 0x7f, 'E', 'L', 'F', 1, 1, 1 };
	KT_EXPECT_MEMEQ(core, ident, 16);
	const elf32_hdr *h = reinterpret_cast<const elf32_hdr *>(core);
	KT_EXPECT_EQ(h->e_type, 4);
	KT_EXPECT_EQ(h->e_machine, 8);
	KT_EXPECT_EQ(h->e_version, 1u);
	KT_EXPECT_EQ(h->e_entry, 0u);
	KT_EXPECT_EQ(h->e_phoff, 52u);
	KT_EXPECT_EQ(h->e_shoff, 0u);
	KT_EXPECT_EQ(h->e_ehsize, 52);
	KT_EXPECT_EQ(h->e_phentsize, 32);
	KT_EXPECT_EQ(h->e_phnum, segs);
	KT_EXPECT_EQ(h->e_shentsize + h->e_shnum + h->e_shstrndx, 0);

	/* The notes: type, size, in order, each "CORE" padded to 8. */
	const elf32_phdr *ph = reinterpret_cast<const elf32_phdr *>(core + 52);
	const u32 note_off = 52 + 32 * segs;
	KT_EXPECT_EQ(ph[0].p_type, 4u);
	KT_EXPECT_EQ(ph[0].p_offset, note_off);
	KT_EXPECT_EQ(ph[0].p_vaddr + ph[0].p_paddr + ph[0].p_memsz + ph[0].p_flags + ph[0].p_align, 0u);
	unsigned auxv_words = 0;
	while (was.auxv[auxv_words])
		auxv_words += 2;
	auxv_words += 2;
	struct {
		u32 type, size;
	} want[] = { { 1, 256 }, { 3, 128 }, { 0x53494749, 128 }, { 6, auxv_words * 4 }, { 0x46494c45, 0 }, { 2, 264 } };
	u32 off = note_off;
	u32 at[6];
	for (int i = 0; i < 6; i++) {
		KT_EXPECT_EQ(word(core, off), 5u);
		KT_EXPECT_EQ(word(core, off + 8), want[i].type);
		KT_EXPECT_MEMEQ(core + off + 12, "CORE\0\0\0", 8);
		u32 size = word(core, off + 4);
		if (want[i].size)
			KT_EXPECT_EQ(size, want[i].size);
		at[i] = off + 20;
		off += 20 + ((size + 3) & ~3u);
	}
	KT_EXPECT_EQ(ph[0].p_filesz, off - note_off);

	/* Process status: signal, current signal, pids, and the frame of the kill call. */
	const u8 *st = core + at[0];
	KT_EXPECT_EQ(word(st, 0), (u32)SIGSEGV);
	KT_EXPECT_EQ(word(st, 4) + word(st, 8), 0u);
	KT_EXPECT_EQ(word(st, 12) & 0xffff, (u32)SIGSEGV);
	KT_EXPECT_EQ(word(st, 24), (u32)pid);
	KT_EXPECT_EQ(word(st, 28), (u32)task_tgid_vnr(get_current()));
	const u8 *reg = st + 72;
	KT_EXPECT_EQ(word(reg, 4 * (6 + 4)), (u32)pid);
	KT_EXPECT_EQ(word(reg, 4 * (6 + 5)), (u32)SIGSEGV);
	KT_EXPECT_EQ(word(reg, 4 * (6 + 29)), was.sp - 32);
	KT_EXPECT_EQ(word(reg, 4 * 40), sim::USER_PC + 4);
	KT_EXPECT_EQ(word(st, 252), 1u); /* the FP registers follow */

	/* Process information: running, "dumper", the argument text. */
	const u8 *ps = core + at[1];
	KT_EXPECT_EQ(ps[0], 0);
	KT_EXPECT_EQ(ps[1], 'R');
	KT_EXPECT_EQ(ps[2], 0);
	KT_EXPECT_EQ(word(ps, 16), (u32)pid);
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(ps + 32), "dumper");
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(ps + 48), "/e/dumper "); /* its ending NUL a blank too */

	/* Signal information and auxiliary vector. */
	KT_EXPECT_EQ(word(core, at[2]), (u32)SIGSEGV);
	KT_EXPECT_MEMEQ(core + at[3], was.auxv, auxv_words * 4);

	/* Mapped files: the program's own areas name it. */
	const u8 *nf = core + at[4];
	u32 files = word(nf, 0);
	KT_EXPECT_GT(files, 0u);
	KT_EXPECT_EQ(word(nf, 4), 4096u);
	KT_EXPECT_EQ(word(nf, 8), execfx::TEXT);
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(nf + 8 + 12 * files), "/e/dumper");

	/* One PT_LOAD per area; the default filter dumps anonymous memory (and the signal-return page) whole and skips file pages. */
	u32 data = (off + 4095) & ~4095u;
	for (int i = 0; i < was.nareas; i++) {
		const elf32_phdr &l = ph[1 + i];
		KT_EXPECT_EQ(l.p_type, 1u);
		KT_EXPECT_EQ(l.p_vaddr, was.areas[i].start);
		KT_EXPECT_EQ(l.p_paddr, 0u);
		KT_EXPECT_EQ(l.p_memsz, was.areas[i].end - was.areas[i].start);
		KT_EXPECT_EQ(l.p_filesz, was.areas[i].anon || was.areas[i].start == was.vdso ? l.p_memsz : 0u);
		KT_EXPECT_EQ(l.p_align, 4096u);
		KT_EXPECT_EQ(l.p_offset, data);
		data += l.p_filesz;
		/* The stack's bytes are the program's: its argument text is in it. */
		if (l.p_vaddr <= was.sp && was.sp < l.p_vaddr + l.p_memsz)
			KT_EXPECT_TRUE(holds(core + l.p_offset, l.p_filesz, "/e/dumper"));
	}
	KT_EXPECT_EQ((u32)len, data);
	kfree(core);
	reset();
}

/* The pattern's specifiers, core_uses_pid, and the limits that stop a file dump. */
KTEST_AT(KT_STAGE_MOUNTS, fs_coredump, names_and_limits)
{
	struct {
		const char *pattern;
		int uses_pid;
		unsigned long limit;
		const char *want; /* %d: the pid; NULL: no file */
		const char *program = "/e/dumper";
	} cases[] = {
		{ "/e/c-%%-%x-%s-%u-%g-%e-%c", 0, RLIM_INFINITY, "/e/c-%%--11-0-0-dumper-2147483647" },
		{ "/e/c-%E", 0, RLIM_INFINITY, "/e/c-!e!dumper" },
		{ "/e/c-%h", 0, RLIM_INFINITY, nullptr }, /* filled below */
		{ "/e/c-pid", 1, RLIM_INFINITY, "/e/c-pid.%d" },
		{ "/e/c-%p-once", 1, RLIM_INFINITY, "/e/c-%d-once" },
		{ "/e/c-zero", 0, 0, nullptr },
		{ "/e/c-small", 0, 4095, nullptr },
		/* A command name beginning with '|' names a file in the working directory, it starts no helper. */
		{ "%e", 0, RLIM_INFINITY, "|dumper", "/e/|dumper" },
	};
	char host[80];
	snprintf(host, sizeof(host), "/e/c-%s", utsname()->nodename);
	cases[2].want = host;
	for (const auto &c : cases) {
		core_uses_pid = c.uses_pid;
		core_limit = c.limit;
		int status;
		int pid = run_dump(c.pattern, &status, c.program);
		KT_ASSERT_GT(pid, 0);
		char name[96];
		long len;
		if (!c.want) {
			KT_EXPECT_EQ(status, SIGSEGV);
			snprintf(name, sizeof(name), "%s", c.pattern);
			KT_EXPECT_NULL(slurp(name, &len));
			continue;
		}
		snprintf(name, sizeof(name), c.want, pid);
		KT_EXPECT_EQ(status, 0x80 | SIGSEGV);
		u8 *core = slurp(name, &len);
		KT_EXPECT_NOT_NULL(core);
		if (core)
			KT_EXPECT_MEMEQ(core, "\x7f" "ELF", 4);
		kfree(core);
	}
	reset();
}

/* A limit of two pages: the headers and the notes, the first page of data at most, no more. */
KTEST_AT(KT_STAGE_MOUNTS, fs_coredump, a_small_limit_cuts_the_file)
{
	core_limit = 8192;
	int status;
	run_dump("/e/core-cut", &status);
	KT_EXPECT_EQ(status, SIGSEGV); /* incomplete: no core bit */
	long len = 0;
	u8 *core = slurp("/e/core-cut", &len);
	KT_ASSERT_NOT_NULL(core);
	KT_EXPECT_LE(len, 8192);
	KT_EXPECT_GE(len, 4096);
	KT_EXPECT_EQ(reinterpret_cast<const elf32_hdr *>(core)->e_phnum, (u16)(was.nareas + 1));
	kfree(core);
	reset();
}

/* A group whose exec is killing its other threads is already exiting: it dumps nothing. */
KTEST_AT(KT_STAGE_MOUNTS, fs_coredump, a_group_under_exec_dumps_no_core)
{
	exec_under_way = true;
	int status;
	run_dump("/e/core-exec", &status);
	exec_under_way = false;
	KT_EXPECT_EQ(status, SIGSEGV);
	long len;
	KT_EXPECT_NULL(slurp("/e/core-exec", &len));
	reset();
}

/* An existing file with a second link is left alone. */
KTEST_AT(KT_STAGE_MOUNTS, fs_coredump, a_linked_core_file_is_not_overwritten)
{
	KT_ASSERT_EQ(execfx::put_file("/e/core-linked", "keep", 4, 0600), 0);
	KT_ASSERT_EQ(sys_link("/e/core-linked", "/e/core-other"), 0);
	int status;
	run_dump("/e/core-linked", &status);
	KT_EXPECT_EQ(status, SIGSEGV);
	long len = 0;
	u8 *core = slurp("/e/core-linked", &len);
	KT_ASSERT_NOT_NULL(core);
	KT_EXPECT_EQ(len, 4);
	KT_EXPECT_MEMEQ(core, "keep", 4);
	kfree(core);
	reset();
}

/*
 * A pipe pattern: its words are split before the specifiers are
 * expanded, so a command name with blanks stays one argument; the helper
 * gets no environment, and the size limit does not apply.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_coredump, a_pipe_pattern_starts_its_helper_with_one_argument_per_word)
{
	exec_recorder_install();
	exec_exit_code = 0;
	core_limit = 0;
	int calls = exec_calls;
	int status;
	int pid = run_dump("|/bin/helper  %e x%%y %p", &status, "/e/du mp");
	KT_ASSERT_GT(pid, 0);
	KT_EXPECT_EQ(exec_calls, calls + 1);
	KT_EXPECT_STREQ(exec_last.path, "/bin/helper");
	KT_EXPECT_EQ(exec_last.argc, 4);
	KT_EXPECT_STREQ(exec_last.argv[0], "/bin/helper");
	KT_EXPECT_STREQ(exec_last.argv[1], "du mp");
	KT_EXPECT_STREQ(exec_last.argv[2], "x%y");
	char want[16];
	snprintf(want, sizeof(want), "%d", pid);
	KT_EXPECT_STREQ(exec_last.argv[3], want);
	KT_EXPECT_EQ(exec_last.envc, 0);

	/* A process whose limit is 1 is a crashing helper: no second helper. */
	core_limit = 1;
	size_t mark = log_mark();
	pid = run_dump("|/bin/helper %p", &status);
	KT_EXPECT_EQ(exec_calls, calls + 1);
	KT_EXPECT_EQ(status, SIGSEGV);
	char text[96];
	snprintf(text, sizeof(text), "Process %d(dumper) has RLIMIT_CORE set to 1\nAborting core\n", pid);
	KT_EXPECT_TRUE(logged_since(mark, text));

	/* A helper that cannot be started. */
	core_limit = RLIM_INFINITY;
	mark = log_mark();
	pid = run_dump("|/bin/none %p", &status);
	KT_EXPECT_EQ(status, SIGSEGV);
	snprintf(text, sizeof(text), "Core dump to |/bin/none %d pipe failed\n", pid);
	KT_EXPECT_TRUE(logged_since(mark, text));
	/* Nor can a pattern of no words. */
	mark = log_mark();
	run_dump("| ", &status);
	KT_EXPECT_EQ(status, SIGSEGV);
	KT_EXPECT_TRUE(logged_since(mark, "Core dump to |  pipe failed\n"));
	exec_exit_code = -1;
	reset();
}

/* Pipe dumps given up before they were counted leave the count alone, so core_pipe_limit still lets one through. */
KTEST_AT(KT_STAGE_MOUNTS, fs_coredump, pipe_dumps_given_up_early_leave_the_count_of_pipe_dumps)
{
	exec_recorder_install();
	exec_exit_code = 0;
	core_pipe_limit = 1;
	int status, calls = exec_calls;
	core_limit = 1;
	run_dump("|/bin/helper %p", &status);
	run_dump("|/bin/helper %p", &status);
	KT_EXPECT_EQ(exec_calls, calls);
	core_limit = RLIM_INFINITY;
	size_t mark = log_mark();
	int pid = run_dump("|/bin/helper %p", &status);
	char text[64];
	snprintf(text, sizeof(text), "Pid %d(dumper) over core_pipe_limit\n", pid);
	KT_EXPECT_FALSE(logged_since(mark, text));
	KT_EXPECT_EQ(exec_calls, calls + 1);
	core_pipe_limit = 0;
	exec_exit_code = -1;
	reset();
}

namespace {

struct writer_seen {
	int calls;
	files_struct *files;
	int shared_count;
};
constinit writer_seen ws;

int record_core_dump(coredump_params *)
{
	ws.calls++;
	ws.files = get_current()->files;
	ws.shared_count = shared_files->count;
	return 1;
}

constinit binfmt recording_format = { {}, nullptr, nullptr, nullptr, record_core_dump, 4096 };

} // namespace

/* The writer runs with a descriptor table of the dumping task's own, the shared one left to its other users. */
KTEST_AT(KT_STAGE_MOUNTS, fs_coredump, the_writer_runs_on_a_private_descriptor_table)
{
	ws = {};
	dump_format = &recording_format;
	int status;
	run_dump("/e/core-private", &status);
	dump_format = nullptr;
	KT_EXPECT_EQ(status, 0x80 | SIGSEGV);
	KT_EXPECT_EQ(ws.calls, 1);
	KT_ASSERT_NOT_NULL(shared_files);
	KT_EXPECT_NE(ws.files, shared_files);
	KT_EXPECT_EQ(ws.shared_count, 1);
	put_files_struct(shared_files);
	shared_files = nullptr;
	reset();
}

/* The filter bits choose what each area gives: nothing, all, or an ELF file's first page; the signal-return page is always whole. */
KTEST_AT(KT_STAGE_MOUNTS, fs_coredump, the_dump_filter_chooses_the_areas)
{
	enum { NONE, WHOLE, ANON_WHOLE, FIRST_PAGE_AT_0 };
	const struct {
		unsigned long filter;
		int text; /* the program's text, a private file mapping from offset 0 */
	} cases[] = {
		{ 0, NONE },
		{ 1u << 4, WHOLE },          /* file-backed private */
		{ 1u << 6, FIRST_PAGE_AT_0 }, /* ELF headers */
		{ 1u << 5 | 1u << 3, NONE }, /* shared only */
	};
	for (const auto &c : cases) {
		mm_flags_for_dump = SUID_DUMP_USER | c.filter;
		int status;
		int pid = run_dump("/e/core-filter.%p", &status);
		KT_ASSERT_GT(pid, 0);
		char name[32];
		snprintf(name, sizeof(name), "/e/core-filter.%d", pid);
		long len = 0;
		u8 *core = slurp(name, &len);
		KT_ASSERT_NOT_NULL(core);
		const elf32_phdr *ph = reinterpret_cast<const elf32_phdr *>(core + 52);
		bool vdso_seen = false;
		for (int i = 0; i < was.nareas; i++) {
			if (was.areas[i].start == was.vdso) {
				/* Named by the processor layer: whole, whatever the filter; "li v0, 4119; syscall" first. */
				vdso_seen = true;
				KT_EXPECT_EQ(ph[1 + i].p_filesz, 4096u);
				if (ph[1 + i].p_filesz) {
					KT_EXPECT_EQ(word(core, ph[1 + i].p_offset), 0x24020000u | 4119);
					KT_EXPECT_EQ(word(core, ph[1 + i].p_offset + 4), 0x0000000cu);
				}
			}
			if (was.areas[i].start != execfx::TEXT)
				continue;
			u32 want = c.text == WHOLE ? ph[1 + i].p_memsz : c.text == FIRST_PAGE_AT_0 ? 4096 : 0;
			KT_EXPECT_EQ(ph[1 + i].p_filesz, want);
			if (want)
				KT_EXPECT_MEMEQ(core + ph[1 + i].p_offset, "\x7f" "ELF", 4);
		}
		KT_EXPECT_TRUE(vdso_seen);
		kfree(core);
	}
	reset();
}

/*
 * Dump mode 2 (a set-id program with suid_dumpable 2): a relative name is
 * refused with the message; an absolute one is created afresh, mode
 * 0600, and an existing file is left alone.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_coredump, root_dump_mode_needs_an_absolute_new_file)
{
	struct {
		unsigned long flags;
		int mode;
		const char *pattern, *file;
	} ways[] = {
		{ SUID_DUMP_ROOT | 0x8c, -1, "/e/core-root", "/e/core-root" },
		/* As exec leaves it: set_dumpable sets both bits of the mode; %d names it 2. */
		{ 0, SUID_DUMP_ROOT, "/e/core-mode-%d", "/e/core-mode-2" },
	};
	int status;
	for (const auto &w : ways) {
		mm_flags_for_dump = w.flags;
		dump_mode = w.mode;
		size_t mark = log_mark();
		int pid = run_dump("core-rel", &status);
		KT_EXPECT_EQ(status, SIGSEGV);
		char text[96];
		snprintf(text, sizeof(text),
			 "Pid %d(dumper) can only dump core to fully qualified path!\nSkipping core dump\n", pid);
		KT_EXPECT_TRUE(logged_since(mark, text));

		run_as_user = true;
		run_dump(w.pattern, &status);
		KT_EXPECT_EQ(status, 0x80 | SIGSEGV);
		kstat st;
		KT_ASSERT_EQ(vfs_stat(w.file, &st), 0);
		KT_EXPECT_EQ(st.mode & 07777, 0600u);
		KT_EXPECT_EQ(st.uid, 0u); /* the superuser's file, not the program's */
		run_as_user = false;

		/* Created exclusively: the file now there stops the next dump. */
		run_dump(w.pattern, &status);
		KT_EXPECT_EQ(status, SIGSEGV);
	}
	dump_mode = -1;

	/* Mode 0: nothing at all. */
	mm_flags_for_dump = SUID_DUMP_DISABLE | 0x8c;
	run_dump("/e/core-none", &status);
	KT_EXPECT_EQ(status, SIGSEGV);
	long len;
	KT_EXPECT_NULL(slurp("/e/core-none", &len));
	reset();
}
