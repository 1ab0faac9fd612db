/*
 * The ELF program loader: 32-bit little-endian MIPS o32 executables,
 * static or position-independent, with an optional interpreter. Every
 * header field is checked before it is used; a file that fails a check
 * before the point of no return gets its error back in the old program,
 * after it the task is killed. Its core writer dumps a dying process.
 */
#include <qarno/binfmts.h>
#include <qarno/coredump.h>
#include <qarno/dcache.h>
#include <qarno/jiffies.h>
#include <qarno/vmalloc.h>
#include <qarno/cred.h>
#include <qarno/elf.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/mm.h>
#include <qarno/random.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sched/core.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include <asm/abi.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>

// Turns an ELF image into a running program and a dying process back into an ELF file. Loading
// flows through load_elf_binary, which validates with the old program intact, calls
// flush_old_exec, maps segments through elf_map, maps the interpreter if one is named, and has
// create_elf_tables build the initial stack before start_thread. That stack step also fills
// mm->saved_auxv, and elf_core_dump later reads the same vector for its auxiliary note. Dumping is
// planned before it is written: file offsets come from vma_dump_size and notesize, and the writers
// must then produce exactly those sizes. The two paths meet in elf_format, which init_elf_binfmt
// registers.
extern const char *__elf_platform;

namespace {

constexpr unsigned long ELF_MIN_ALIGN = PAGE_SIZE;
constexpr unsigned long STACK_TOP = 0x7fff7000;
constexpr unsigned long ELF_ET_DYN_BASE = TASK_SIZE / 3 * 2;
// Counted in pages, so the shift by PAGE_SHIFT comes after masking. The stack top drops by 0 to
// 2047 pages, just under 8 MiB if pages are 4 KiB.
constexpr unsigned long STACK_RND_MASK = 0x7ff; /* pages */
// Caps the table at 64 KiB. With 32-byte entries that is 2048 headers, so the size product in
// read_phdrs cannot overflow.
constexpr unsigned MAX_PHNUM = 65536 / sizeof(elf32_phdr);
constexpr unsigned long PATH_MAX = 4096;
constexpr unsigned int PER_MASK = 0xff, MMAP_PAGE_ZERO = 0x100000;
/* Mapping protections and flags. */
constexpr unsigned long PROT_R = 1, PROT_W = 2, PROT_X = 4;
constexpr unsigned long MAP_PRIV = 0x2, MAP_ANON = 0x800, MAP_DENY_WRITE = 0x2000, MAP_EXEC_IMAGE = 0x4000;

// The three helpers rely on the page size being a power of two. With 4096-byte pages, 0x10123 has
// start 0x10000, offset 0x123 and aligned value 0x11000; an address already on a boundary is its
// own aligned value.
unsigned long page_start(unsigned long v) { return v & ~(ELF_MIN_ALIGN - 1); }
unsigned long page_offset(unsigned long v) { return v & (ELF_MIN_ALIGN - 1); }
unsigned long page_align(unsigned long v) { return (v + ELF_MIN_ALIGN - 1) & ~(ELF_MIN_ALIGN - 1); }
// Error values are negative numbers cast to unsigned long, so they land at the very top of the
// range and fail this same test. One comparison therefore catches both a failed mapping and an
// address outside user space.
bool bad_addr(unsigned long x) { return x >= TASK_SIZE; }

bool elf_magic(const elf32_hdr &h) { return !memcmp(h.e_ident, ELFMAG, sizeof(ELFMAG)); }
// The ABI field of e_flags may be empty or hold the O32 bits alone. Any other bit within
// EF_MIPS_ABI refuses the file, as does the separate ABI2 flag.
bool elf_check_arch(const elf32_hdr &h)
{
	return h.e_ident[4] == ELFCLASS32 && !(h.e_flags & EF_MIPS_ABI2) &&
	       !(h.e_flags & (EF_MIPS_ABI & ~EF_MIPS_ABI_O32)) && h.e_machine == EM_MIPS;
}

// Maps anonymous pages for the part of the bss beyond the last file-backed page and puts the
// program break at its end. Both ends round up, because the page holding start is already mapped
// from the file. With 4 KiB pages, 0x10123 to 0x12010 maps 0x11000 to 0x13000, while 0x10123 to
// 0x10800 maps nothing and only moves the break to 0x11000. The tail of the first page is left for
// the caller to clear.
int set_brk(unsigned long start, unsigned long end)
{
	start = page_align(start);
	end = page_align(end);
	if (end > start) {
		unsigned long addr = vm_brk(start, end - start);
		if (bad_addr(addr))
			return (int)addr;
	}
	mm_struct *mm = get_current()->mm;
	mm->start_brk = mm->brk = end;
	return 0;
}

/* Zeroes the rest of the page holding elf_bss: the file's bytes after the segment are not the program's. */
int padzero(unsigned long elf_bss)
{
	unsigned long nbyte = page_offset(elf_bss);
	// An end that falls exactly on a page boundary has no tail, and clearing a full page there
	// would touch memory past the mapping.
	if (nbyte && user_clear_block(reinterpret_cast<void *>(elf_bss), ELF_MIN_ALIGN - nbyte))
		return -EFAULT;
	return 0;
}

unsigned long elf_prot(u32 p_flags)
{
	return (p_flags & PF_R ? PROT_R : 0) | (p_flags & PF_W ? PROT_W : 0) | (p_flags & PF_X ? PROT_X : 0);
}

/* Maps the file part of a segment; with total_size, the whole image first and then all but the segment given back. */
unsigned long elf_map(file *f, unsigned long addr, const elf32_phdr &ph, unsigned long prot, unsigned long type,
		      unsigned long total_size)
{
	// File offset and address must be congruent modulo the page size to be mapped, so the mapping
	// starts at the page boundary below the segment and grows by the same amount. For p_vaddr
	// 0x10123, p_offset 0x123 and p_filesz 0x1000, the size is 0x2000 and the offset 0.
	unsigned long size = page_align(ph.p_filesz + page_offset(ph.p_vaddr));
	unsigned long off = ph.p_offset - page_offset(ph.p_vaddr);
	addr = page_start(addr);
	// A segment with no file bytes on a page boundary needs no file mapping. The page address is
	// returned as if it had been mapped, and its memory comes from the bss handling of the caller.
	if (!size)
		return addr;
	if (!total_size)
		return vm_mmap(f, addr, size, prot, type, off);
	total_size = page_align(total_size);
	// Mapping the full span first makes the kernel find one gap large enough for the complete
	// image. The tail is then released, and later segments go into it with MAP_FIXED at their
	// offsets from the first.
	unsigned long map_addr = vm_mmap(f, addr, total_size, prot, type, off);
	if (!bad_addr(map_addr) && total_size > size)
		vm_munmap(map_addr + size, total_size - size);
	return map_addr;
}

/* The segment fits below the top of user space without wrapping and holds its file part. */
bool segment_sane(unsigned long vaddr, const elf32_phdr &ph)
{
	// The order of the tests matters: p_memsz is bounded by TASK_SIZE before it is subtracted, so
	// the subtraction cannot wrap. Adding vaddr and p_memsz instead could overflow and make a huge
	// segment look small.
	return !bad_addr(vaddr) && ph.p_filesz <= ph.p_memsz && ph.p_memsz <= TASK_SIZE &&
	       TASK_SIZE - ph.p_memsz >= vaddr;
}

// Measures from the page of the first loadable entry to the end of the last one in table order, so
// it relies on the ascending address order that ELF prescribes. A first segment at 0x400100 and a
// last one at 0x410000 with p_memsz 0x500 give 0x10500. Zero means there is nothing to load.
unsigned long total_mapping_size(const elf32_phdr *ph, unsigned n)
{
	int first = -1, last = -1;
	for (unsigned i = 0; i < n; i++)
		if (ph[i].p_type == PT_LOAD) {
			if (first < 0)
				first = (int)i;
			last = (int)i;
		}
	if (first < 0)
		return 0;
	return ph[last].p_vaddr + ph[last].p_memsz - page_start(ph[first].p_vaddr);
}

/* The program headers, count checked, read whole: the table or an error pointer. */
elf32_phdr *read_phdrs(file *f, const elf32_hdr &h, unsigned max)
{
	// The entry size must match exactly because the table is indexed as an array of elf32_phdr.
	// Checking the count before the multiplication bounds the allocation.
	if (h.e_phentsize != sizeof(elf32_phdr) || h.e_phnum < 1 || h.e_phnum > max)
		return ERR_PTR<elf32_phdr>(-ENOEXEC);
	unsigned size = h.e_phnum * sizeof(elf32_phdr);
	elf32_phdr *ph = static_cast<elf32_phdr *>(kmalloc(size, GFP_KERNEL));
	if (!ph)
		return ERR_PTR<elf32_phdr>(-ENOMEM);
	int n = kernel_read(f, h.e_phoff, reinterpret_cast<char *>(ph), size);
	if (n != (int)size) {
		kfree(ph);
		// A read error is passed on as it is, while a short read, which has no error code of its
		// own, becomes -EIO. The caller owns the table on success and must kfree it.
		return ERR_PTR<elf32_phdr>(n < 0 ? n : -EIO);
	}
	return ph;
}

/* The interpreter mapped: its load address, or an error value. */
unsigned long load_elf_interp(const elf32_hdr &h, file *interpreter, unsigned long no_base)
{
	if ((h.e_type != ET_EXEC && h.e_type != ET_DYN) || !elf_check_arch(h) || !interpreter->f_op ||
	    !interpreter->f_op->mmap)
		return (unsigned long)-EINVAL;
	// A tighter limit than MAX_PHNUM: the interpreter's table has to fit in one page, which is 128
	// entries with 4 KiB pages.
	if (h.e_phnum > ELF_MIN_ALIGN / sizeof(elf32_phdr))
		return (unsigned long)-EINVAL;
	elf32_phdr *phdata = read_phdrs(interpreter, h, MAX_PHNUM);
	// -ENOEXEC would say that the program itself is not of this format, so a malformed interpreter
	// table is reported as -EINVAL instead.
	if (IS_ERR(phdata))
		return PTR_ERR(phdata) == -ENOEXEC ? (unsigned long)-EINVAL : (unsigned long)PTR_ERR(phdata);
	unsigned long error, load_addr = 0, elf_bss = 0, last_bss = 0;
	bool load_addr_set = false;
	unsigned long total_size = total_mapping_size(phdata, h.e_phnum);
	if (!total_size) {
		error = (unsigned long)-EINVAL;
		goto out;
	}
	for (unsigned i = 0; i < h.e_phnum; i++) {
		const elf32_phdr &ph = phdata[i];
		if (ph.p_type != PT_LOAD)
			continue;
		unsigned long type = MAP_PRIV | MAP_DENY_WRITE, vaddr = ph.p_vaddr;
		// Only the first segment of an ET_DYN interpreter may float. Once its place is known, the
		// others must keep their distance from it, and an ET_EXEC image has fixed addresses from
		// the start.
		if (h.e_type == ET_EXEC || load_addr_set)
			type |= MAP_FIXED;
		else if (no_base && h.e_type == ET_DYN)
			load_addr = -vaddr;
		if (!segment_sane(load_addr + vaddr, ph)) {
			error = (unsigned long)-ENOMEM;
			goto out;
		}
		unsigned long map_addr = elf_map(interpreter, load_addr + vaddr, ph, elf_prot(ph.p_flags), type, total_size);
		// Only the first segment reserves the whole span. Passing the span again would map over
		// the segments that follow.
		total_size = 0;
		error = map_addr;
		if (bad_addr(map_addr))
			goto out;
		if (!load_addr_set && h.e_type == ET_DYN) {
			// The difference between where the page landed and where the file asked for it. If a
			// segment with vaddr 0x1000 lands at 0x77001000, load_addr is 0x77000000, and that is
			// added to every later address and to the entry point.
			load_addr = map_addr - page_start(vaddr);
			load_addr_set = true;
		}
		unsigned long k = load_addr + ph.p_vaddr;
		// Checked again because the first check used the hint; only now is the real base part of
		// the sum.
		if (!segment_sane(k, ph)) {
			error = (unsigned long)-ENOMEM;
			goto out;
		}
		// Both maxima run over all segments: elf_bss is the highest end of file data and last_bss
		// the highest end of memory. The gap between them is what must read as zero.
		if (k + ph.p_filesz > elf_bss)
			elf_bss = k + ph.p_filesz;
		if (k + ph.p_memsz > last_bss)
			last_bss = k + ph.p_memsz;
	}
	if (padzero(elf_bss)) {
		error = (unsigned long)-EFAULT;
		goto out;
	}
	// padzero has cleared up to this boundary, so anonymous memory is needed only from the next
	// page on.
	elf_bss = page_align(elf_bss);
	if (last_bss > elf_bss) {
		error = vm_brk(elf_bss, last_bss - elf_bss);
		if (bad_addr(error))
			goto out;
	}
	// For an ET_EXEC interpreter this is 0, since its addresses are already absolute. The caller
	// adds e_entry to it in either case.
	error = load_addr;
out:
	kfree(phdata);
	return error;
}

/* The stack is there, grown down to addr if need be. */
bool stack_reaches(mm_struct *mm, unsigned long addr)
{
	vm_area_struct *vma = find_vma(mm, addr);
	if (!vma)
		return false;
	// find_vma gives the first area that ends above addr, which may begin above it too. In that
	// case addr lies in the gap below, and only an area marked VM_GROWSDOWN may be extended to
	// cover it.
	if (vma->vm_start <= addr)
		return true;
	return (vma->vm_flags & VM_GROWSDOWN) && !expand_stack(vma, addr);
}

/* One pointer per string from p on: the address after the last, or 0 for a string that is not one. */
unsigned long put_string_pointers(unsigned long p, int n, u32 *&sp)
{
	// The strings lie back to back, so each length, terminator included, leads to the next string.
	// Starting at p with "ls" and "-l", the pointers written are p and p + 3, and the result is p
	// + 6. A null pointer then closes the array, even when n is 0.
	while (n-- > 0) {
		if (user_write_value((u32)p, sp++))
			return 0;
		long len = user_string_length(reinterpret_cast<const char *>(p), MAX_ARG_STRLEN + 1);
		if (!len || (unsigned long)len > MAX_ARG_STRLEN)
			return 0;
		p += len;
	}
	return user_write_value(0u, sp++) ? 0 : p;
}

// Builds what the new program finds at its stack pointer, going up: argc, the argv pointers and a
// null, the envp pointers and a null, then the auxiliary vector. The platform string and random
// bytes go in first, above these tables, because the vector holds their addresses. It needs the
// final credentials and an e_entry with the load bias already added.
int create_elf_tables(binprm *bprm, const elf32_hdr &exec, unsigned long load_addr, unsigned long interp_load_addr)
{
	task_struct *me = get_current();
	mm_struct *mm = me->mm;
	unsigned long p = arch_align_stack(bprm->p);
	unsigned long u_platform = 0;
	const char *platform = __elf_platform;
	if (platform && *platform) {
		size_t len = strlen(platform) + 1;
		u_platform = p - len;
		if (user_write_block(reinterpret_cast<void *>(u_platform), platform, len))
			return -EFAULT;
		p = u_platform;
	}
	/* The random bytes are staged in the vector's own memory, which is filled next. */
	unsigned long *elf_info = mm->saved_auxv;
	constexpr size_t RAND_BYTES = 16;
	get_random_bytes(elf_info, RAND_BYTES);
	unsigned long u_rand_bytes = p - RAND_BYTES;
	if (user_write_block(reinterpret_cast<void *>(u_rand_bytes), elf_info, RAND_BYTES))
		return -EFAULT;
	p = u_rand_bytes;

	const cred *c = me->cred;
	int ei = 0;
	// Appends one id and value pair. ei counts words rather than pairs, so it serves directly as
	// the index and as the size in words.
	auto aux = [&](unsigned long id, unsigned long val) {
		elf_info[ei++] = id;
		elf_info[ei++] = val;
	};
	aux(AT_HWCAP, 0);
	aux(AT_PAGESZ, PAGE_SIZE);
	aux(AT_CLKTCK, 100);
	// load_addr is the address that file offset 0 would have, so adding e_phoff gives the headers'
	// place in memory. With the first segment at 0x400000 from offset 0 and e_phoff 52, the value
	// is 0x400034.
	aux(AT_PHDR, load_addr + exec.e_phoff);
	aux(AT_PHENT, sizeof(elf32_phdr));
	aux(AT_PHNUM, exec.e_phnum);
	aux(AT_BASE, interp_load_addr);
	aux(AT_FLAGS, 0);
	aux(AT_ENTRY, exec.e_entry);
	aux(AT_UID, uid_out(c->uid));
	aux(AT_EUID, uid_out(c->euid));
	aux(AT_GID, gid_out(c->gid));
	aux(AT_EGID, gid_out(c->egid));
	aux(AT_SECURE, cap_bprm_secureexec(bprm));
	aux(AT_RANDOM, u_rand_bytes);
	aux(AT_EXECFN, bprm->exec);
	if (u_platform)
		aux(AT_PLATFORM, u_platform);
	if (bprm->interp_flags & BINPRM_FLAGS_EXECFD)
		aux(AT_EXECFD, bprm->interp_data);
	// Clearing the rest wipes leftovers of the previous contents and supplies the terminating zero
	// pair. The core writer finds the end of the vector by looking for that zero id.
	memset(&elf_info[ei], 0, sizeof(mm->saved_auxv) - ei * sizeof(elf_info[0]));
	ei += 2; /* AT_NULL */

	// One word for argc, plus both pointer arrays with their null entries. Two arguments and three
	// environment strings take 3 + 4 + 1 = 8 words, or 32 bytes.
	unsigned long items = (bprm->argc + 1) + (bprm->envc + 1) + 1;
	// Room for the vector and the pointers is taken first and the result rounded down to 16 bytes,
	// so the alignment gap ends up above the vector and argc sits exactly at sp.
	unsigned long sp = ((p - ei * sizeof(u32)) - items * sizeof(u32)) & ~15ul;
	// load_elf_binary reads bprm->p afterwards for start_stack and for the stack pointer given to
	// start_thread.
	bprm->p = sp;
	if (!stack_reaches(mm, sp))
		return -EFAULT;
	u32 *usp = reinterpret_cast<u32 *>(sp);
	if (user_write_value((u32)bprm->argc, usp++))
		return -EFAULT;
	// The argument range is kept empty until the strings have been walked. The environment begins
	// where the arguments end, so the second walk starts from the result of the first.
	mm->arg_end = mm->arg_start;
	unsigned long s = put_string_pointers(mm->arg_start, bprm->argc, usp);
	if (!s)
		return -EINVAL;
	mm->arg_end = mm->env_start = s;
	s = put_string_pointers(s, bprm->envc, usp);
	if (!s)
		return -EINVAL;
	mm->env_end = s;
	if (user_write_block(usp, elf_info, ei * sizeof(u32)))
		return -EFAULT;
	return 0;
}

// Declared ahead of its definition because load_elf_binary hands its address to set_binfmt, while
// its initializer needs the functions defined in between.
extern binfmt elf_format;

/* uselib's loader: one loadable segment of an EXEC file, mapped at its own address. */
int load_elf_library(file *f)
{
	int retval = -ENOEXEC;
	elf32_hdr *h = static_cast<elf32_hdr *>(kmalloc(sizeof(*h), GFP_KERNEL));
	if (!h)
		return -ENOMEM;
	elf32_phdr *phdata = nullptr;
	const elf32_phdr *ph = nullptr;
	unsigned long error, len, bss;
	if (kernel_read(f, 0, reinterpret_cast<char *>(h), sizeof(*h)) != (int)sizeof(*h))
		goto out;
	// At most two headers are accepted, so the table below is no larger than 64 bytes.
	if (!elf_magic(*h) || h->e_type != ET_EXEC || h->e_phnum > 2 || !elf_check_arch(*h) || !f->f_op ||
	    !f->f_op->mmap)
		goto out;
	/* The table is read as 32-byte entries whatever entry size the header gives. */
	if (h->e_phnum) {
		unsigned size = h->e_phnum * sizeof(elf32_phdr);
		phdata = static_cast<elf32_phdr *>(kmalloc(size, GFP_KERNEL));
		if (!phdata) {
			retval = -ENOMEM;
			goto out;
		}
		if (kernel_read(f, h->e_phoff, reinterpret_cast<char *>(phdata), size) != (int)size)
			goto out;
	}
	for (unsigned i = 0; i < h->e_phnum; i++)
		if (phdata[i].p_type == PT_LOAD) {
			// A second loadable segment refuses the file with the -ENOEXEC still in retval.
			if (ph)
				goto out;
			ph = &phdata[i];
		}
	if (!ph)
		goto out;
	error = vm_mmap(f, page_start(ph->p_vaddr), ph->p_filesz + page_offset(ph->p_vaddr), PROT_R | PROT_W | PROT_X,
			MAP_FIXED | MAP_PRIV | MAP_DENY_WRITE, ph->p_offset - page_offset(ph->p_vaddr));
	if (error != page_start(ph->p_vaddr)) {
		retval = (int)error;
		goto out;
	}
	if (padzero(ph->p_vaddr + ph->p_filesz)) {
		retval = -EFAULT;
		goto out;
	}
	// The file mapping and padzero cover memory up to this boundary, so extra pages are needed
	// only if the bss reaches past it.
	len = page_align(ph->p_filesz + ph->p_vaddr);
	bss = ph->p_memsz + ph->p_vaddr;
	if (bss > len)
		vm_brk(len, bss - len);
	retval = 0;
out:
	kfree(phdata);
	kfree(h);
	return retval;
}

// Runs in two halves divided by flush_old_exec. Up to it nothing of the caller is changed and
// errors simply return; after it the old address space is gone, so a failure also sends a fatal
// signal. The cleanup labels release in reverse order of acquisition, and pointers are set to null
// once their objects are given up.
int load_elf_binary(binprm *bprm)
{
	task_struct *me = get_current();
	elf32_hdr loc_elf, loc_interp;
	// A copy is needed because bprm->buf is reused below for the first bytes of the interpreter.
	memcpy(&loc_elf, bprm->buf, sizeof(loc_elf));
	if (!elf_magic(loc_elf) || (loc_elf.e_type != ET_EXEC && loc_elf.e_type != ET_DYN) ||
	    !elf_check_arch(loc_elf) || !bprm->file->f_op || !bprm->file->f_op->mmap)
		return -ENOEXEC;
	elf32_phdr *phdata = read_phdrs(bprm->file, loc_elf, MAX_PHNUM);
	if (IS_ERR(phdata))
		return PTR_ERR(phdata);

	int retval = -ENOEXEC;
	char *elf_interpreter = nullptr;
	file *interpreter = nullptr;
	int executable_stack = EXSTACK_DEFAULT;
	unsigned long elf_bss = 0, elf_brk = 0, start_code = ~0ul, end_code = 0, start_data = 0, end_data = 0;
	unsigned long load_addr = 0, load_bias = 0, elf_entry, interp_load_addr = 0;
	bool load_addr_set = false;
	ptregs *regs;

	for (unsigned i = 0; i < loc_elf.e_phnum; i++) {
		const elf32_phdr &ph = phdata[i];
		if (ph.p_type != PT_INTERP)
			continue;
		retval = -ENOEXEC;
		// The shortest usable path is one character and its terminator, hence 2. The last byte
		// must be the terminator, which is tested after the read so that open_exec gets a bounded
		// string.
		if (ph.p_filesz > PATH_MAX || ph.p_filesz < 2)
			goto out_free_ph;
		retval = -ENOMEM;
		elf_interpreter = static_cast<char *>(kmalloc(ph.p_filesz, GFP_KERNEL));
		if (!elf_interpreter)
			goto out_free_ph;
		retval = kernel_read(bprm->file, ph.p_offset, elf_interpreter, ph.p_filesz);
		if (retval != (int)ph.p_filesz) {
			if (retval >= 0)
				retval = -EIO;
			goto out_free_interp;
		}
		retval = -ENOEXEC;
		if (elf_interpreter[ph.p_filesz - 1] != '\0')
			goto out_free_interp;
		interpreter = open_exec(elf_interpreter);
		retval = PTR_ERR(interpreter);
		if (IS_ERR(interpreter)) {
			// An error pointer must not reach the cleanup code, which takes any non-null
			// interpreter for an open file.
			interpreter = nullptr;
			goto out_free_interp;
		}
		would_dump(bprm, interpreter);
		retval = kernel_read(interpreter, 0, bprm->buf, BINPRM_BUF_SIZE);
		if (retval != BINPRM_BUF_SIZE) {
			if (retval >= 0)
				retval = -EIO;
			goto out_free_dentry;
		}
		memcpy(&loc_interp, bprm->buf, sizeof(loc_interp));
		// The first PT_INTERP entry decides and later ones are ignored. loc_interp is filled only
		// on this path, so its users test elf_interpreter first.
		break;
	}
	for (unsigned i = 0; i < loc_elf.e_phnum; i++)
		if (phdata[i].p_type == PT_GNU_STACK) {
			executable_stack = (phdata[i].p_flags & PF_X) ? EXSTACK_ENABLE_X : EXSTACK_DISABLE_X;
			break;
		}
	if (elf_interpreter) {
		retval = -ELIBBAD;
		if (!elf_magic(loc_interp) || !elf_check_arch(loc_interp))
			goto out_free_dentry;
	}

	retval = flush_old_exec(bprm);
	if (retval)
		goto out_free_dentry;
	/* No way back from here: failures kill the task. */
	me->mm->def_flags = 0;
	// A nonzero low byte clears the whole word, including flags above it such as ADDR_NO_RANDOMIZE
	// and MMAP_PAGE_ZERO. The tests further down then see them unset.
	if (me->personality & PER_MASK)
		me->personality = 0;
	me->thread.abi = &mips_abi;
	if (!(me->personality & ADDR_NO_RANDOMIZE) && randomize_va_space)
		me->flags |= PF_RANDOMIZE;
	setup_new_exec(bprm);
	me->mm->free_area_cache = me->mm->mmap_base;
	me->mm->cached_hole_size = 0;

	{
		unsigned long stack_top = STACK_TOP;
		if ((me->flags & PF_RANDOMIZE) && !(me->personality & ADDR_NO_RANDOMIZE))
			stack_top -= (get_random_int() & STACK_RND_MASK) << PAGE_SHIFT;
		retval = setup_arg_pages(bprm, stack_top, executable_stack);
	}
	if (retval < 0) {
		send_sig(SIGKILL, me, 0);
		goto out_free_dentry;
	}
	me->mm->start_stack = bprm->p;

	for (unsigned i = 0; i < loc_elf.e_phnum; i++) {
		const elf32_phdr &ph = phdata[i];
		if (ph.p_type != PT_LOAD)
			continue;
		// True when an earlier segment had more memory than file data. Its bss is mapped now,
		// before the next segment, so that a MAP_FIXED mapping made later lies on top of it and
		// not the reverse.
		if (elf_brk > elf_bss) {
			retval = set_brk(elf_bss + load_bias, elf_brk + load_bias);
			if (retval) {
				send_sig(SIGKILL, me, 0);
				goto out_free_dentry;
			}
			unsigned long nbyte = page_offset(elf_bss);
			if (nbyte) {
				nbyte = ELF_MIN_ALIGN - nbyte;
				// Clears no further than the bss itself. With file data ending at 0x10123, memory
				// at 0x10200 and 4 KiB pages, the page tail is 0xedd bytes but only 0xdd are
				// cleared.
				if (nbyte > elf_brk - elf_bss)
					nbyte = elf_brk - elf_bss;
				/* A fault here is not fatal: the bss may lie in a read-only page. */
				(void)user_clear_block(reinterpret_cast<void *>(elf_bss + load_bias), nbyte);
			}
		}
		unsigned long type = MAP_PRIV | MAP_DENY_WRITE | MAP_EXEC_IMAGE, vaddr = ph.p_vaddr;
		// Only the first segment of a position-independent file is placed freely. With
		// randomization the bias starts at 0 and the mapping call chooses; otherwise the image is
		// aimed at two thirds of the user address space.
		if (loc_elf.e_type == ET_EXEC || load_addr_set)
			type |= MAP_FIXED;
		else if (me->flags & PF_RANDOMIZE)
			load_bias = 0;
		else
			load_bias = page_start(ELF_ET_DYN_BASE - vaddr);
		/* Checked before it is mapped: a wrapping segment maps nothing. */
		if (!segment_sane(vaddr, ph)) {
			send_sig(SIGKILL, me, 0);
			retval = -EINVAL;
			goto out_free_dentry;
		}
		unsigned long error = elf_map(bprm->file, load_bias + vaddr, ph, elf_prot(ph.p_flags), type, 0);
		if (bad_addr(error)) {
			send_sig(SIGKILL, me, 0);
			retval = IS_ERR_VALUE(error) ? (int)error : -EINVAL;
			goto out_free_dentry;
		}
		if (!load_addr_set) {
			load_addr_set = true;
			// The address matching file offset 0, used for AT_PHDR. It is taken from the first
			// loadable segment alone.
			load_addr = ph.p_vaddr - ph.p_offset;
			if (loc_elf.e_type == ET_DYN) {
				// Corrects the planned bias by the distance between the page asked for and the
				// page received. With bias 0, vaddr 0 and a mapping at 0x77e00000, the bias
				// becomes 0x77e00000; if the hint was honoured, nothing changes.
				load_bias += error - page_start(load_bias + vaddr);
				load_addr += load_bias;
			}
		}
		unsigned long k = ph.p_vaddr;
		// start_code ends up as the lowest segment start and start_data as the highest. These and
		// the other bounds stay free of the bias during the loop and receive it once afterwards.
		if (k < start_code)
			start_code = k;
		if (start_data < k)
			start_data = k;
		// The earlier check used the address in the file; this one includes the bias, which is
		// final by now.
		if (!segment_sane(load_bias + k, ph)) {
			send_sig(SIGKILL, me, 0);
			retval = -EINVAL;
			goto out_free_dentry;
		}
		k = ph.p_vaddr + ph.p_filesz;
		if (k > elf_bss)
			elf_bss = k;
		if ((ph.p_flags & PF_X) && end_code < k)
			end_code = k;
		if (end_data < k)
			end_data = k;
		k = ph.p_vaddr + ph.p_memsz;
		if (k > elf_brk)
			elf_brk = k;
	}
	loc_elf.e_entry += load_bias;
	elf_bss += load_bias;
	elf_brk += load_bias;
	start_code += load_bias;
	end_code += load_bias;
	start_data += load_bias;
	end_data += load_bias;

	// Handles the bss of the last segment and sets the final break, also when there is no bss at
	// all.
	retval = set_brk(elf_bss, elf_brk);
	if (retval) {
		send_sig(SIGKILL, me, 0);
		goto out_free_dentry;
	}
	// Without a bss the page tail is left alone, since it may belong to a read-only segment where
	// a write would fault.
	if (elf_bss != elf_brk && padzero(elf_bss)) {
		send_sig(SIGSEGV, me, 0);
		retval = -EFAULT;
		goto out_free_dentry;
	}

	// With an interpreter, execution starts there, and it learns the program's own entry from
	// AT_ENTRY. The bias is passed so that a relocated program gets its interpreter placed by the
	// kernel.
	if (elf_interpreter) {
		elf_entry = load_elf_interp(loc_interp, interpreter, load_bias);
		if (!IS_ERR_VALUE(elf_entry)) {
			interp_load_addr = elf_entry;
			elf_entry += loc_interp.e_entry;
		}
		if (bad_addr(elf_entry)) {
			force_sigsegv(SIGSEGV, me);
			retval = IS_ERR_VALUE(elf_entry) ? (int)elf_entry : -EINVAL;
			goto out_free_dentry;
		}
		// Ends the denial of write access that came with open_exec, then drops the file reference.
		// The mappings hold their own references to the file.
		allow_write_access(interpreter);
		fput(interpreter);
		interpreter = nullptr;
		kfree(elf_interpreter);
		elf_interpreter = nullptr;
	} else {
		elf_entry = loc_elf.e_entry;
		if (bad_addr(elf_entry)) {
			force_sigsegv(SIGSEGV, me);
			retval = -EINVAL;
			goto out_free_dentry;
		}
	}
	kfree(phdata);
	phdata = nullptr;
	set_binfmt(&elf_format);

	retval = arch_setup_additional_pages(bprm, interp_load_addr != 0);
	if (retval < 0) {
		send_sig(SIGKILL, me, 0);
		goto out;
	}
	// Must come before create_elf_tables, which reads the user and group ids for the auxiliary
	// vector from the current credentials.
	install_exec_creds(bprm);
	retval = create_elf_tables(bprm, loc_elf, load_addr, interp_load_addr);
	if (retval < 0) {
		send_sig(SIGKILL, me, 0);
		goto out;
	}
	me->mm->end_code = end_code;
	me->mm->start_code = start_code;
	me->mm->start_data = start_data;
	me->mm->end_data = end_data;
	me->mm->start_stack = bprm->p;
	if ((me->flags & PF_RANDOMIZE) && randomize_va_space > 1) {
		// Moves both ends of the still empty heap together, replacing the break that set_brk
		// placed.
		me->mm->brk = me->mm->start_brk = arch_randomize_brk(me->mm);
		me->brk_randomized = 1;
	}
	if (me->personality & MMAP_PAGE_ZERO)
		(void)vm_mmap(nullptr, 0, PAGE_SIZE, PROT_R | PROT_X, MAP_FIXED | MAP_PRIV | MAP_ANON, 0);

	regs = task_user_frame(me);
	// The new program starts with zeros instead of register values of the old one. Register 0 is
	// hardwired to zero, and 29 is the stack pointer, for which start_thread receives bprm->p.
	for (int r = 1; r <= 31; r++)
		if (r != 29)
			regs->regs[r] = 0;
	start_thread(regs, elf_entry, bprm->p);
	retval = 0;
out:
	return retval;

out_free_dentry:
	if (interpreter) {
		allow_write_access(interpreter);
		fput(interpreter);
	}
out_free_interp:
	kfree(elf_interpreter);
out_free_ph:
	kfree(phdata);
	goto out;
}

/* The core writer: an ET_CORE file of notes and the dumped areas. */

struct elf32_note {
	// Precedes each note in the file: the name length with its terminator, the data length without
	// padding, and the type.
	u32 n_namesz, n_descsz, n_type;
};
static_assert(sizeof(elf32_note) == 12);

constexpr u32 NT_PRSTATUS = 1, NT_PRFPREG = 2, NT_PRPSINFO = 3, NT_AUXV = 6, NT_SIGINFO = 0x53494749,
	      NT_FILE = 0x46494c45;
// The program header count is a 16-bit field. From this value on, the field holds 0xffff and the
// real count is stored in sh_info of a single section header.
constexpr unsigned PN_XNUM = 0xffff;

struct elf_siginfo {
	int si_signo, si_code, si_errno;
};

// A fixed file layout read by debuggers, so the asserts below pin the offsets. The signal info,
// pr_cursig with its pad and the two masks take 12 + 4 + 8 = 24 bytes, four ids bring it to 40,
// and four time values to 72.
struct elf_prstatus {
	elf_siginfo pr_info;
	s16 pr_cursig;
	u16 pad;
	u32 pr_sigpend, pr_sighold;
	s32 pr_pid, pr_ppid, pr_pgrp, pr_sid;
	timeval pr_utime, pr_stime, pr_cutime, pr_cstime;
	u32 pr_reg[ELF_NGREG];
	s32 pr_fpvalid;
};
static_assert(sizeof(elf_prstatus) == 256 && __builtin_offsetof(elf_prstatus, pr_pid) == 24);
static_assert(__builtin_offsetof(elf_prstatus, pr_utime) == 40 && __builtin_offsetof(elf_prstatus, pr_reg) == 72);

struct elf_prpsinfo {
	char pr_state, pr_sname, pr_zomb, pr_nice;
	u32 pr_flag;
	u32 pr_uid, pr_gid;
	s32 pr_pid, pr_ppid, pr_pgrp, pr_sid;
	char pr_fname[16];
	char pr_psargs[80];
};
static_assert(sizeof(elf_prpsinfo) == 128 && __builtin_offsetof(elf_prpsinfo, pr_fname) == 32);

constexpr int FPREG_SIZE = 264;
static_assert(sizeof(mips_fpu_struct) == FPREG_SIZE);

// Describes a note without owning its data. The memory behind data must live until the note has
// been written.
struct memelfnote {
	u32 type;
	u32 datasz;
	const void *data;
};

// Gives the bytes writenote produces: a 12-byte header, the name padded to 8, and the data rounded
// up to 4. Data of 264 bytes makes 284, and 5 bytes make 28. The two functions must agree, or the
// offsets in the program headers go wrong.
int notesize(const memelfnote *n) { return (int)(sizeof(elf32_note) + 8 + ((n->datasz + 3) & ~3u)); }

bool writenote(const memelfnote *n, file *f)
{
	static const char name[8] = "CORE";
	// The length 5 counts "CORE" and its terminator; the three zero bytes after it pad the name to
	// a multiple of 4.
	elf32_note en = { 5, n->datasz, n->type };
	static const u32 zero = 0;
	return dump_write(f, &en, sizeof(en)) && dump_write(f, name, 8) && dump_write(f, n->data, (int)n->datasz) &&
	       ((n->datasz & 3) == 0 || dump_write(f, &zero, (int)(4 - (n->datasz & 3))));
}

/* The bytes of an area the filter asks for: 0, the first page, or all of it. */
unsigned long vma_dump_size(vm_area_struct *vma, unsigned long mm_flags)
{
	// Each kind of area has its own bit in mm_flags. The tests below go from special to general,
	// and the first that applies decides, so an area marked VM_DONTDUMP is skipped whatever the
	// filter says.
	auto filter = [mm_flags](int bit) { return (mm_flags >> bit) & 1; };
	unsigned long whole = vma->vm_end - vma->vm_start;
	if (arch_vma_name(vma))
		return whole;
	if (vma->vm_flags & VM_DONTDUMP)
		return 0;
	if (vma->vm_flags & VM_HUGETLB)
		return filter((vma->vm_flags & VM_SHARED) ? 8 : 7) ? whole : 0;
	if (vma->vm_flags & VM_IO)
		return 0;
	if (vma->vm_flags & VM_SHARED) {
		bool unlinked = vma->vm_file && vma->vm_file->f_path.dentry->d_inode->i_nlink == 0;
		return filter(unlinked ? 3 : 5) ? whole : 0;
	}
	// A private area gets an anon_vma once it has pages of its own, so this also covers file
	// mappings that were written to.
	if (vma->anon_vma && filter(2))
		return whole;
	if (!vma->vm_file)
		return 0;
	if (filter(4))
		return whole;
	if (filter(6) && vma->vm_pgoff == 0 && (vma->vm_flags & VM_READ)) {
		u32 word;
		// The word is the ELF magic read as a little-endian number. Keeping just the first page of
		// such a mapping preserves the headers that identify the binary.
		if (!user_read_block(&word, reinterpret_cast<const void *>(vma->vm_start), 4) && word == 0x464c457f)
			return PAGE_SIZE;
	}
	return 0;
}

void fill_prstatus(elf_prstatus *s, task_struct *p, long signr)
{
	memset(s, 0, sizeof(*s));
	s->pr_info.si_signo = s->pr_cursig = (s16)signr;
	s->pr_sigpend = p->pending.signal.sig[0];
	s->pr_sighold = p->blocked.sig[0];
	s->pr_pid = task_pid_vnr(p);
	s->pr_ppid = task_tgid_vnr(p->real_parent);
	s->pr_pgrp = task_pgrp_vnr(p);
	s->pr_sid = task_session_vnr(p);
	unsigned long ut = p->utime, st = p->stime;
	// The group leader reports the time of the whole thread group, other threads only their own.
	if (thread_group_leader(p)) {
		task_cputime t;
		thread_group_cputime(p, &t);
		ut = t.utime;
		st = t.stime;
	}
	jiffies_to_timeval(ut, &s->pr_utime);
	jiffies_to_timeval(st, &s->pr_stime);
	jiffies_to_timeval(p->signal->cutime, &s->pr_cutime);
	jiffies_to_timeval(p->signal->cstime, &s->pr_cstime);
}

void fill_psinfo(elf_prpsinfo *ps, task_struct *p, mm_struct *mm)
{
	memset(ps, 0, sizeof(*ps));
	unsigned long len = mm->arg_end - mm->arg_start;
	// At most 79 bytes are taken, leaving room for the terminator. Separators become spaces, so
	// the 6 bytes of "ls" and "-l" with their terminators read "ls -l ". The read goes through the
	// current address space, so mm has to be the caller's own.
	if (len >= sizeof(ps->pr_psargs))
		len = sizeof(ps->pr_psargs) - 1;
	if (user_read_block(ps->pr_psargs, reinterpret_cast<const void *>(mm->arg_start), len))
		len = 0;
	for (unsigned long i = 0; i < len; i++)
		if (!ps->pr_psargs[i])
			ps->pr_psargs[i] = ' ';
	ps->pr_psargs[len] = 0;
	ps->pr_pid = task_pid_vnr(p);
	ps->pr_ppid = task_tgid_vnr(p->real_parent);
	ps->pr_pgrp = task_pgrp_vnr(p);
	ps->pr_sid = task_session_vnr(p);
	// Turns the lowest set state bit into an index: state 0 gives 0 and 'R', 1 gives 1 and 'S', 2
	// gives 2 and 'D'. An index above 5 has no letter and shows as a dot.
	int i = p->state ? __builtin_ctzl(p->state) + 1 : 0;
	ps->pr_state = (char)i;
	ps->pr_sname = i > 5 ? '.' : "RSDTZW"[i];
	ps->pr_zomb = ps->pr_sname == 'Z';
	ps->pr_nice = (char)task_nice(p);
	ps->pr_flag = p->flags;
	ps->pr_uid = p->cred->uid;
	ps->pr_gid = p->cred->gid;
	memcpy(ps->pr_fname, p->comm, sizeof(ps->pr_fname));
}

/*
 * The mapped-files table: count, page size, (start, end, offset) per
 * file-backed area, then their paths. NULL when it cannot be built.
 */
void *fill_files_note(mm_struct *mm, u32 *size_out)
{
	// A first guess of 64 bytes per area, rounded up to pages. When the table or a path does not
	// fit, the buffer is dropped and the work repeated with a quarter more, until 4 MiB is
	// reached.
	unsigned long size = (mm->map_count * 64 + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
	for (;;) {
		if (size >= 4 * 1024 * 1024)
			return nullptr;
		u32 *data = static_cast<u32 *>(vmalloc(size));
		if (!data)
			return nullptr;
		u32 count = 0;
		for (vm_area_struct *v = mm->mmap; v; v = v->vm_next)
			if (v->vm_file)
				count++;
		// Two leading words and three words per file place the first path; five files put it at
		// byte 68.
		unsigned long names = 8 + count * 12;
		bool fits = names <= size;
		u32 *t = data + 2;
		char *name = reinterpret_cast<char *>(data) + names;
		unsigned long left = fits ? size - names : 0;
		for (vm_area_struct *v = mm->mmap; fits && v; v = v->vm_next) {
			if (!v->vm_file)
				continue;
			char *path = d_path(&v->vm_file->f_path, name, (int)left);
			if (IS_ERR(path)) {
				fits = false;
				break;
			}
			unsigned long n = strlen(path) + 1;
			// d_path builds the path at the end of the space it is given, so it is moved down to
			// follow the previous one. The ranges may overlap, which memcpy would not allow.
			memmove(name, path, n);
			name += n;
			left -= n;
			*t++ = v->vm_start;
			*t++ = v->vm_end;
			*t++ = v->vm_pgoff;
		}
		if (fits) {
			data[0] = count;
			data[1] = PAGE_SIZE;
			*size_out = (u32)(name - reinterpret_cast<char *>(data));
			return data;
		}
		vfree(data);
		size = size * 5 / 4;
	}
}

/* Another thread's status and FP registers, for the notes after the dumper's. */
struct thread_notes {
	elf_prstatus st;
	u8 fpu[FPREG_SIZE];
	memelfnote notes[2];
};

/* The other threads at the rendezvous, newest first: their records, *count set. NULL if none or no memory. */
thread_notes *fill_thread_notes(mm_struct *mm, long signr, int *count, unsigned long *size)
{
	int n = 0;
	for (core_thread *t = mm->core_state ? mm->core_state->dumper.next : nullptr; t; t = t->next)
		n++;
	*count = 0;
	if (!n)
		return nullptr;
	thread_notes *tn = static_cast<thread_notes *>(kmalloc(n * sizeof(thread_notes), GFP_KERNEL));
	if (!tn)
		return nullptr;
	int i = 0;
	for (core_thread *t = mm->core_state->dumper.next; t; t = t->next, i++) {
		// The note entries point into the same array element, so a single kfree of the array
		// releases everything. An entry without data is skipped both when sizes are summed and
		// when notes are written.
		fill_prstatus(&tn[i].st, t->task, signr);
		dump_task_regs(t->task, tn[i].st.pr_reg);
		tn[i].st.pr_fpvalid = dump_task_fpu(t->task, tn[i].fpu);
		int k = 0;
		tn[i].notes[k++] = { NT_PRSTATUS, sizeof(tn[i].st), &tn[i].st };
		if (tn[i].st.pr_fpvalid)
			tn[i].notes[k++] = { NT_PRFPREG, FPREG_SIZE, tn[i].fpu };
		else
			tn[i].notes[k++] = { 0, 0, nullptr };
		for (int j = 0; j < k; j++)
			if (tn[i].notes[j].data)
				*size += notesize(&tn[i].notes[j]);
	}
	*count = n;
	return tn;
}

struct core_writer {
	coredump_params *cprm;
	unsigned long size; /* bytes written or skipped so far */

	// Tests against the limit without reserving anything. size also counts skipped bytes, so it
	// equals the current file position.
	bool room(unsigned long n) { return size + n <= cprm->limit; }
	bool write(const void *p, unsigned long n)
	{
		if (!room(n) || !dump_write(cprm->file, p, (int)n))
			return false;
		size += n;
		return true;
	}
	bool seek(unsigned long n)
	{
		if (!dump_seek(cprm->file, (loff_t)n))
			return false;
		size += n;
		return true;
	}
};

} // namespace

void fill_elf_header(elf32_hdr *h, unsigned segs)
{
	memset(h, 0, sizeof(*h));
	memcpy(h->e_ident, "\x7f" "ELF", 4);
	h->e_ident[4] = ELFCLASS32;
	h->e_ident[5] = 1; /* little-endian */
	h->e_ident[6] = 1;
	h->e_type = ET_CORE;
	h->e_machine = EM_MIPS;
	h->e_version = 1;
	h->e_phoff = sizeof(elf32_hdr);
	h->e_ehsize = sizeof(elf32_hdr);
	h->e_phentsize = sizeof(elf32_phdr);
	h->e_phnum = (u16)(segs > PN_XNUM ? PN_XNUM : segs);
}

namespace {

// Writes the areas in list order, the same order in which the caller assigned offsets. A page that
// get_dump_page does not supply becomes a skipped page, so later data keeps its offset. Returns 0
// when the limit is reached or output fails.
int write_areas(core_writer *w, mm_struct *mm, unsigned long mm_flags)
{
	for (vm_area_struct *v = mm->mmap; v; v = v->vm_next) {
		unsigned long end = v->vm_start + vma_dump_size(v, mm_flags);
		for (unsigned long addr = v->vm_start; addr < end; addr += PAGE_SIZE) {
			if (!w->room(PAGE_SIZE))
				return 0;
			page *pg = get_dump_page(addr);
			bool ok;
			if (pg) {
				ok = w->write(page_address(pg), PAGE_SIZE);
				put_page(pg);
			} else {
				ok = w->seek(PAGE_SIZE);
			}
			if (!ok)
				return 0;
		}
	}
	return 1;
}

// Collects all notes first, because the header and offsets depend on their sizes, then writes the
// header, the program headers, the notes and the page data in file order. The result is 1 only if
// everything was written.
int elf_core_dump(coredump_params *cprm)
{
	task_struct *me = get_current();
	mm_struct *mm = me->mm;
	elf32_hdr *elf = static_cast<elf32_hdr *>(kmalloc(sizeof(elf32_hdr), GFP_KERNEL));
	elf_prstatus *prstatus = static_cast<elf_prstatus *>(kmalloc(sizeof(elf_prstatus), GFP_KERNEL));
	elf_prpsinfo *psinfo = static_cast<elf_prpsinfo *>(kmalloc(sizeof(elf_prpsinfo), GFP_KERNEL));
	u8 *fpu = static_cast<u8 *>(kmalloc(FPREG_SIZE, GFP_KERNEL));
	siginfo *usig = static_cast<siginfo *>(kmalloc(sizeof(siginfo), GFP_KERNEL | __GFP_ZERO));
	memelfnote notes[8];
	thread_notes *threads = nullptr;
	int nthreads = 0;
	unsigned long thread_size = 0;
	u32 files_size = 0;
	void *files = nullptr;
	int has_dumped = 0;
	unsigned long old_limit = get_addr_limit();
	// The allocations are tested together; kfree accepts null, so the common exit works whichever
	// of them failed.
	if (!elf || !prstatus || !psinfo || !fpu || !usig)
		goto out;

	{
		threads = fill_thread_notes(mm, cprm->siginfo->si_signo, &nthreads, &thread_size);
		// One program header per mapped area and one for the notes.
		unsigned segs = (unsigned)mm->map_count + 1;
		fill_elf_header(elf, segs);
		fill_prstatus(prstatus, me, cprm->siginfo->si_signo);
		elf_dump_regs(prstatus->pr_reg, cprm->regs);
		prstatus->pr_fpvalid = dump_fpu(cprm->regs, fpu);
		fill_psinfo(psinfo, me->group_leader, mm);
		// The destination is kernel memory, which a copy routine meant for user pointers accepts
		// only with the address limit raised.
		set_addr_limit(KERNEL_ADDR_LIMIT);
		(void)copy_siginfo_to_user(usig, cprm->siginfo);
		set_addr_limit(old_limit);
		unsigned auxv = 0;
		while (mm->saved_auxv[auxv])
			auxv += 2;
		int n = 0;
		notes[n++] = { NT_PRSTATUS, sizeof(*prstatus), prstatus };
		notes[n++] = { NT_PRPSINFO, sizeof(*psinfo), psinfo };
		notes[n++] = { NT_SIGINFO, sizeof(*usig), usig };
		// auxv stops at the terminating pair, and the 2 adds that pair to the note.
		notes[n++] = { NT_AUXV, (auxv + 2) * 4, mm->saved_auxv };
		files = fill_files_note(mm, &files_size);
		if (files)
			notes[n++] = { NT_FILE, files_size, files };
		if (prstatus->pr_fpvalid)
			notes[n++] = { NT_PRFPREG, FPREG_SIZE, fpu };

		me->flags |= PF_DUMPCORE;
		set_addr_limit(KERNEL_ADDR_LIMIT);
		// With three areas there are four program headers, so the notes begin at 52 + 4 * 32 =
		// 180. The page data then begins at the next page boundary after them.
		unsigned long note_off = sizeof(elf32_hdr) + sizeof(elf32_phdr) * segs;
		unsigned long notes_size = thread_size;
		for (int i = 0; i < n; i++)
			notes_size += notesize(&notes[i]);
		unsigned long data_off = (note_off + notes_size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
		core_writer w = { cprm, 0 };
		elf32_phdr ph = { PT_NOTE, (u32)note_off, 0, 0, (u32)notes_size, 0, 0, 0 };
		unsigned long offset = data_off;
		if (segs >= PN_XNUM) {
			elf->e_shoff = 0; /* set below, once the data size is known */
			elf->e_shentsize = sizeof(elf32_shdr);
			elf->e_shnum = 1;
			for (vm_area_struct *v = mm->mmap; v; v = v->vm_next)
				offset += vma_dump_size(v, cprm->mm_flags);
			elf->e_shoff = (u32)offset;
			offset = data_off;
		}
		if (!w.write(elf, sizeof(*elf)) || !w.write(&ph, sizeof(ph)))
			goto end;
		for (vm_area_struct *v = mm->mmap; v; v = v->vm_next) {
			// write_areas asks vma_dump_size again when it writes. The offsets hold only if both
			// calls give the same size for an area.
			unsigned long sz = vma_dump_size(v, cprm->mm_flags);
			ph = { PT_LOAD, (u32)offset, (u32)v->vm_start, 0, (u32)sz, (u32)(v->vm_end - v->vm_start), 0,
			       (u32)PAGE_SIZE };
			offset += sz;
			if (v->vm_flags & VM_READ)
				ph.p_flags |= PF_R;
			if (v->vm_flags & VM_WRITE)
				ph.p_flags |= PF_W;
			if (v->vm_flags & VM_EXEC)
				ph.p_flags |= PF_X;
			if (!w.write(&ph, sizeof(ph)))
				goto end;
		}
		for (int i = 0; i < n; i++) {
			if (!w.room(notesize(&notes[i])) || !writenote(&notes[i], cprm->file))
				goto end;
			// writenote goes straight to the file, so its bytes are added here by hand. Without
			// this the seek to data_off would start from a wrong position.
			w.size += notesize(&notes[i]);
		}
		for (int i = 0; i < nthreads; i++)
			for (const memelfnote &t : threads[i].notes) {
				if (!t.data)
					continue;
				if (!w.room(notesize(&t)) || !writenote(&t, cprm->file))
					goto end;
				w.size += notesize(&t);
			}
		if (!w.seek(data_off - w.size) || !write_areas(&w, mm, cprm->mm_flags))
			goto end;
		if (segs >= PN_XNUM) {
			// Lands directly after the page data, at the offset already stored in e_shoff.
			elf32_shdr sh = {};
			sh.sh_size = 1;
			sh.sh_info = segs;
			if (!w.write(&sh, sizeof(sh)))
				goto end;
		}
		has_dumped = 1;
	}
end:
	set_addr_limit(old_limit);
out:
	if (files)
		vfree(files);
	kfree(threads);
	kfree(usig);
	kfree(fpu);
	kfree(psinfo);
	kfree(prstatus);
	kfree(elf);
	return has_dumped;
}

constinit binfmt elf_format = {
	.lh = {},
	.module = nullptr,
	.load_binary = load_elf_binary,
	.load_shlib = load_elf_library,
	.core_dump = elf_core_dump,
	.min_coredump = ELF_MIN_ALIGN,
};

int __init init_elf_binfmt()
{
	register_binfmt(&elf_format);
	return 0;
}

} // namespace

core_initcall(init_elf_binfmt, 007);
