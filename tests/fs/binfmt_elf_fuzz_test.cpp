/*
 * The ELF loader with generated files: the test program's headers with
 * fields changed (class, flags, machine, type, the program-header table's
 * size, count and place, the entry), its program headers changed (type,
 * place, sizes up to the top of user space and past it, overlapping and
 * out of order, protections), and interpreters named by paths of every
 * kind. The exec's result, the signal that ends the caller after the
 * point of no return, and for a started program its entry, its code,
 * data and break bounds and its segments' protections are checked
 * against a model of the loader's rules. Layouts whose mapping the
 * memory code decides (a page shared by two segments, addresses the
 * model leaves to it) are still executed, with only the result's class
 * checked.
 */
#include <qarno/elf.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include "tests/fs/elf_image.h"
#include "tests/fs/exec_files.h"
#include "tests/ktest/fuzz.h"

using execfx::exec_in_child;
using execfx::image;
using execfx::run;

namespace {

constexpr u32 TOP = 0x7fff8000; /* the end of user space */
constexpr u32 DYN_BASE = 0x55550000;
constexpr u32 PG = 4096;

u32 page_start(u32 v) { return v & ~(PG - 1); }
u32 page_off(u32 v) { return v & (PG - 1); }
u64 page_up(u64 v) { return (v + PG - 1) & ~u64(PG - 1); }

const char *const prog_argv[] = { "prog", nullptr };
const char *const prog_env[] = { nullptr };

constinit image im, ld;
constinit run r;

/* What the model says. */
struct verdict {
	int result;
	int signal;     /* 0: the caller goes on, or the program started */
	bool known;     /* false: the memory code decides; only the kind of result is checked */
	bool interp;    /* started through the interpreter */
	u32 entry, start_code, end_code, start_data, end_data, brk;
	int nseg;
	u32 seg_addr[4], seg_prot[4];
	u64 seg_end[4];
};

bool machine_ok(const elf32_hdr &h)
{
	return h.e_ident[4] == 1 && !(h.e_flags & 0x20) && !(h.e_flags & 0xe000) && h.e_machine == 8;
}

/* The interpreters the generator names, by what they are. */
enum interp_kind { I_NONE, I_VALID, I_MISSING, I_TEXT, I_SHORT, I_OTHER_MACHINE, I_DIRECTORY, I_OTHER };
const char *const interp_paths[] = { "", "/e/ld", "/e/none", "/e/txt", "/e/tiny", "/e/ld64" };

/* A name read from elsewhere in the file finds what the tree holds. */
interp_kind interp_of(const char *name, int *err)
{
	for (int k = 1; k < int(ARRAY_SIZE(interp_paths)); k++)
		if (!strcmp(name, interp_paths[k]))
			return interp_kind(k);
	path p;
	*err = kern_path(name, WALK_FOLLOW, &p);
	if (*err)
		return I_MISSING;
	bool dir = S_ISDIR(p.dentry->d_inode->i_mode);
	path_put(&p);
	return dir ? I_DIRECTORY : I_OTHER;
}

verdict model(const image &f, size_t file_size)
{
	verdict v = {};
	v.known = true;
	const elf32_hdr &h = *reinterpret_cast<const elf32_hdr *>(f.b);
	auto refuse = [&](int err) {
		v.result = err;
		return v;
	};
	if (memcmp(h.e_ident, ELFMAG, 4) || (h.e_type != ET_EXEC && h.e_type != ET_DYN) || !machine_ok(h) ||
	    h.e_phentsize != 32 || h.e_phnum < 1 || h.e_phnum > 2048)
		return refuse(-ENOEXEC);
	u64 table_end = u64(h.e_phoff) + h.e_phnum * 32u;
	if (h.e_phoff >= file_size || table_end > file_size)
		return refuse(-EIO);
	/* a copy: the table may lie at any offset, and the board traps unaligned loads */
	static elf32_phdr ph[execfx::FILE_SIZE / sizeof(elf32_phdr)];
	memcpy(ph, f.b + h.e_phoff, h.e_phnum * 32u);
	interp_kind interp = I_NONE;
	for (int i = 0; i < h.e_phnum; i++) {
		if (ph[i].p_type != PT_INTERP)
			continue;
		if (ph[i].p_filesz > 4096 || ph[i].p_filesz < 2)
			return refuse(-ENOEXEC);
		if (u64(ph[i].p_offset) + ph[i].p_filesz > file_size)
			return refuse(-EIO);
		const char *name = reinterpret_cast<const char *>(f.b + ph[i].p_offset);
		if (name[ph[i].p_filesz - 1])
			return refuse(-ENOEXEC);
		int err = -ENOENT;
		interp = interp_of(name, &err);
		if (interp == I_MISSING)
			return refuse(err);
		if (interp == I_DIRECTORY)
			return refuse(-EACCES);
		if (interp == I_OTHER)
			v.known = false;
		if (interp == I_SHORT)
			return refuse(-EIO);
		if (interp == I_TEXT || interp == I_OTHER_MACHINE)
			return refuse(-ELIBBAD);
		break;
	}

	/* Past the point of no return. */
	bool dyn = h.e_type == ET_DYN;
	u32 bias = 0;
	bool first = true;
	u32 elf_bss = 0, elf_brk = 0, start_code = ~0u, end_code = 0, start_data = 0, end_data = 0;
	int bss_owner = -1;
	for (int i = 0; i < h.e_phnum; i++) {
		const elf32_phdr &p = ph[i];
		if (p.p_type != PT_LOAD)
			continue;
		if (first && dyn)
			bias = page_start(DYN_BASE - p.p_vaddr);
		bool sane = p.p_vaddr < TOP && p.p_filesz <= p.p_memsz && p.p_memsz <= TOP && TOP - p.p_memsz >= p.p_vaddr;
		if (!sane) {
			v.result = -EINVAL;
			v.signal = SIGKILL;
			return v;
		}
		u64 at = u64(bias) + p.p_vaddr;
		/* what the model can place: its own pages, between the first 64 KB and the stack's region */
		if (p.p_vaddr > DYN_BASE && dyn)
			v.known = false;
		if (at < 0x10000 || at + p.p_memsz > 0x70000000)
			v.known = false;
		/* memory beyond the board's is the commit accounting's to refuse */
		if (p.p_memsz > 0x04000000)
			v.known = false;
		if (p.p_filesz && (page_off(p.p_offset) != page_off(p.p_vaddr) || u64(p.p_offset) + p.p_filesz > 0x40000000))
			v.known = false;
		/* a page shared with an earlier segment (its file part or its bss), or one below it */
		if (v.nseg && page_start(u32(at)) < page_up(v.seg_end[v.nseg - 1]))
			v.known = false;
		if (v.nseg < 4) {
			v.seg_addr[v.nseg] = u32(at);
			v.seg_end[v.nseg] = at + p.p_memsz;
			v.seg_prot[v.nseg] = (p.p_flags & PF_R ? 1 : 0) | (p.p_flags & PF_W ? 2 : 0) | (p.p_flags & PF_X ? 4 : 0);
			/* a segment with no file part and no bss maps nothing */
			if (!p.p_filesz)
				v.seg_prot[v.nseg] = 0xff;
			v.nseg++;
		}
		first = false;
		start_code = min(start_code, p.p_vaddr);
		start_data = max(start_data, p.p_vaddr);
		u32 k = p.p_vaddr + p.p_filesz;
		if (k > elf_bss) {
			elf_bss = k;
			bss_owner = i;
		}
		if ((p.p_flags & PF_X) && end_code < k)
			end_code = k;
		end_data = max(end_data, k);
		elf_brk = max(elf_brk, p.p_vaddr + p.p_memsz);
	}
	v.entry = h.e_entry + bias;
	v.start_code = start_code + bias;
	v.end_code = end_code + bias;
	v.start_data = start_data + bias;
	v.end_data = end_data + bias;
	v.brk = u32(page_up(u64(elf_brk) + bias));
	/* the rest of the bss's first page is zeroed: a fault there when that page is not writable or lies past the file */
	bool bss_faults = false;
	if (bss_owner >= 0) {
		const elf32_phdr &o = ph[bss_owner];
		u64 file_page = u64(o.p_offset) - page_off(o.p_vaddr) + (page_start(elf_bss) - page_start(o.p_vaddr));
		bss_faults = !(o.p_flags & PF_W) || file_page >= file_size;
	}
	if (elf_bss != elf_brk && page_off(elf_bss + bias) && bss_faults) {
		v.result = -EFAULT;
		v.signal = SIGSEGV;
		return v;
	}
	if (interp == I_VALID) {
		v.interp = true;
		v.known = v.known && !dyn; /* the interpreter's place is the memory code's; its entry is checked by base */
		return v;
	}
	if (v.entry >= TOP) {
		v.result = -EINVAL;
		v.signal = SIGSEGV;
	}
	return v;
}

/* What the started program's address space holds at the segments' addresses. */
struct seen_vma {
	u32 start, end, prot;
	bool there;
};
constinit seen_vma seen[4];
constinit verdict want;

long look_at_segments(run &)
{
	mm_struct *mm = get_current()->mm;
	for (int s = 0; s < want.nseg && s < 4; s++) {
		vm_area_struct *vma = find_vma(mm, want.seg_addr[s]);
		seen[s].there = vma && vma->vm_start <= want.seg_addr[s];
		seen[s].prot = seen[s].there ? vma->vm_flags & 7 : 0;
	}
	return 0;
}

/* Values the loader's checks turn on. */
u32 edgy_addr(fuzz_rng &g)
{
	switch (g.below(6)) {
	case 0: return 0x00400000 + g.below(0x100) * PG + (g.one_in(2) ? 0 : g.below(PG));
	case 1: return TOP - g.below(4) * PG - (g.one_in(2) ? 0 : g.below(64));
	case 2: return 0x80000000u + g.below(0x1000) * PG;
	case 3: return 0x01000000 + g.below(0x3000) * PG;
	case 4: return u32(g.edgy());
	default: return 0x00411000 + g.below(3) * PG;
	}
}
u32 edgy_size(fuzz_rng &g)
{
	switch (g.below(5)) {
	case 0: return g.below(0x3000);
	case 1: return g.below(0x100000);
	case 2: return TOP - g.below(3) * PG;
	case 3: return u32(g.edgy());
	default: return 0x200;
	}
}

void mutate_header(fuzz_rng &g, image &f)
{
	elf32_hdr &h = f.h();
	switch (g.below(9)) {
	case 0: h.e_ident[4] = u8(1 + g.below(2)); break;
	case 1: h.e_flags ^= g.one_in(2) ? 0x20 : 0x1000u << g.below(4); break;
	case 2: h.e_machine = g.one_in(2) ? 8 : u16(g.below(20)); break;
	case 3: h.e_type = u16(g.below(5)); break;
	case 4: h.e_phentsize = g.one_in(2) ? 32 : u16(g.below(64)); break;
	case 5: {
		static const u16 counts[] = { 0, 1, 2, 3, 4, 5, 100, 380, 2048, 2049, 0xffff };
		h.e_phnum = counts[g.below(ARRAY_SIZE(counts))];
		break;
	}
	case 6: h.e_phoff = g.one_in(2) ? 52 + 32 * g.below(8) : u32(g.edgy()); break;
	case 7: h.e_entry = g.one_in(2) ? execfx::ENTRY : edgy_addr(g); break;
	default: h.e_ident[g.below(4)] ^= u8(1 + g.below(255)); break;
	}
}

void mutate_segment(fuzz_rng &g, image &f)
{
	elf32_phdr &p = f.ph()[g.below(4)];
	switch (g.below(7)) {
	case 0: {
		static const u32 types[] = { PT_LOAD, PT_LOAD, PT_NULL, PT_NOTE, PT_GNU_STACK, 6 /* PT_PHDR */ };
		p.p_type = types[g.below(ARRAY_SIZE(types))];
		break;
	}
	case 1:
		p.p_vaddr = p.p_paddr = edgy_addr(g);
		if (g.below(3))
			p.p_offset = page_off(p.p_vaddr) + PG * g.below(3);
		break;
	case 2: p.p_filesz = edgy_size(g); break;
	case 3: p.p_memsz = g.one_in(2) ? p.p_filesz + g.below(0x10000) : edgy_size(g); break;
	case 4: p.p_offset = g.one_in(2) ? page_off(p.p_vaddr) + PG * g.below(4) : u32(g.edgy()); break;
	case 5: p.p_flags = g.below(8); break;
	default: {
		/* the other loadable segment's place, or just after it */
		elf32_phdr &o = f.ph()[g.below(2)];
		p.p_vaddr = p.p_paddr = o.p_vaddr + (g.one_in(2) ? 0 : o.p_memsz + g.below(0x2000));
		p.p_offset = page_off(p.p_vaddr) + PG * g.below(3);
		break;
	}
	}
}

/* A PT_INTERP as the fourth header, naming one of the interpreters or something odd. */
void add_interp(fuzz_rng &g, image &f)
{
	f.h().e_phnum = 4;
	const char *name = interp_paths[1 + g.below(ARRAY_SIZE(interp_paths) - 1)];
	memset(f.b + 0x300, 0, 0x40);
	strcpy(reinterpret_cast<char *>(f.b + 0x300), name);
	u32 len = u32(strlen(name) + 1);
	switch (g.below(8)) {
	case 0: len = g.below(3); break;             /* too short */
	case 1: len--; break;                        /* no NUL */
	case 2: len = 4097 + g.below(10); break;    /* too long */
	case 3: len += g.below(20); break;          /* NULs after it */
	default: break;
	}
	u32 off = g.one_in(10) ? u32(g.edgy()) : 0x300;
	f.ph()[3] = { PT_INTERP, off, 0, 0, len, len, PF_R, 1 };
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_binfmt_elf_fuzz, files_match_the_model)
{
	execfx::mkdir("/e");
	/* the interpreters: a valid one, text, one too short to have a header, one of another machine */
	ld.make(ET_DYN, 0);
	ld.h().e_entry = 0x180;
	ld.ph()[1].p_vaddr = ld.ph()[1].p_paddr = 0x1000;
	KT_ASSERT_EQ(ld.put("/e/ld"), 0);
	static char text[200];
	memset(text, 'a', sizeof(text));
	KT_ASSERT_EQ(execfx::put_file("/e/txt", text, sizeof(text)), 0);
	KT_ASSERT_EQ(execfx::put_file("/e/tiny", ld.b, 100), 0);
	ld.h().e_machine = 3;
	KT_ASSERT_EQ(ld.put("/e/ld64"), 0);

	fuzz_quiet quiet;
	fuzz_rng g(0x7f454c46);
	int started = 0, refused = 0, killed = 0;
	for (int iter = 0; iter < 5000; iter++) {
		im.make(g.one_in(4) ? ET_DYN : ET_EXEC, execfx::TEXT);
		if (g.one_in(3))
			add_interp(g, im);
		for (int k = g.below(4); k; k--)
			mutate_header(g, im);
		for (int k = g.below(5); k; k--)
			mutate_segment(g, im);
		want = model(im, sizeof(im.b));
		memset(seen, 0, sizeof(seen));
		KT_ASSERT_EQ(im.put("/e/prog"), 0);
		r = { .path = "/e/prog", .argv = prog_argv, .envp = prog_env, .then = look_at_segments };
		exec_in_child(r);
		const char *show = fuzz_show(im.b, 52 + 32 * 4);
		if (!want.known) {
			/* the memory code's choice: any result, but a failure after the point of no return ends the caller */
			FUZZ_EXPECT_TRUE(r.result == 0 || r.result == want.result || r.pending,
					 "iteration %d: result %d, pending %#x for %s\n", iter, r.result, r.pending, show);
			continue;
		}
		FUZZ_EXPECT_EQ(r.result, want.result, "iteration %d: %s\n", iter, show);
		u32 want_pending = want.signal ? u32(sigmask(want.signal)) : 0;
		FUZZ_EXPECT_EQ(r.pending & (sigmask(SIGKILL) | sigmask(SIGSEGV)), want_pending, "iteration %d: %s\n", iter,
			       show);
		if (want.result) {
			want.signal ? killed++ : refused++;
			continue;
		}
		started++;
		u32 base = r.mm.saved_auxv[13]; /* AT_BASE */
		FUZZ_EXPECT_EQ(r.epc, want.interp ? base + 0x180 : want.entry, "iteration %d: %s\n", iter, show);
		FUZZ_EXPECT_EQ(u32(r.mm.start_code), want.start_code, "iteration %d: %s\n", iter, show);
		FUZZ_EXPECT_EQ(u32(r.mm.end_code), want.end_code, "iteration %d: %s\n", iter, show);
		FUZZ_EXPECT_EQ(u32(r.mm.start_data), want.start_data, "iteration %d: %s\n", iter, show);
		FUZZ_EXPECT_EQ(u32(r.mm.end_data), want.end_data, "iteration %d: %s\n", iter, show);
		FUZZ_EXPECT_EQ(u32(r.mm.start_brk), want.brk, "iteration %d: %s\n", iter, show);
		for (int s = 0; s < want.nseg; s++) {
			if (want.seg_prot[s] == 0xff)
				continue;
			FUZZ_EXPECT_TRUE(seen[s].there, "iteration %d: segment %d not mapped: %s\n", iter, s, show);
			FUZZ_EXPECT_EQ(seen[s].prot, want.seg_prot[s], "iteration %d: segment %d: %s\n", iter, s, show);
		}
	}
	/* the generator reaches every outcome */
	KT_EXPECT_GT(started, 100);
	KT_EXPECT_GT(refused, 100);
	KT_EXPECT_GT(killed, 20);
}
