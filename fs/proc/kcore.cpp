/*
 * /proc/kcore: the kernel's address space as an ELF core file, for a
 * debugger. A header block (ELF header, one note and one load program
 * header per area, three notes) is followed by memory at file offset
 * (address - 0x80000000) + the header size; holes read as zeros.
 *
 * The area list's lock is a no-op on this uniprocessor, non-preemptive
 * kernel: the list changes only when an open rebuilds the RAM areas, and
 * no reader sleeps while it holds an entry it looked up.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/elf.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/ioport.h>
#include <qarno/kcore.h>
#include <qarno/mmzone.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>

namespace {

constexpr unsigned long KCORE_PAGE = 4096;
constexpr unsigned long KCORE_BASE = 0x80000000ul;  /* file offset 0 of the memory part */
constexpr unsigned long VMALLOC_AREA = 0xC0000000ul;
constexpr unsigned long VMALLOC_AREA_SIZE = 0x3F1ED000ul;

constexpr u32 NT_PRSTATUS = 1, NT_PRPSINFO = 3, NT_TASKSTRUCT = 4;
constexpr size_t PRSTATUS_SIZE = 256, PRPSINFO_SIZE = 128, TASK_NOTE_SIZE = 1072;

/* A note's header; the name "CORE" and its terminator padded to 8 bytes follow, then the data. */
struct elf32_note {
	u32 n_namesz;
	u32 n_descsz;
	u32 n_type;
};
static_assert(sizeof(elf32_note) == 12);

constexpr size_t note_size(size_t descsz)
{
	return sizeof(elf32_note) + 8 + ((descsz + 3) & ~3u);
}
constexpr size_t NOTES_SIZE = note_size(PRSTATUS_SIZE) + note_size(PRPSINFO_SIZE) + note_size(TASK_NOTE_SIZE);
static_assert(NOTES_SIZE == 1516);

constinit LIST_HEAD(kclist_head);
constinit kcore_list kcore_vmalloc = {};
constinit int kcore_need_update = 1;
constinit proc_dir_entry *proc_root_kcore = nullptr;

/* n: program headers; *nphdr and *elf_buflen set, the file size returned. */
loff_t get_kcore_size(int *nphdr, size_t *elf_buflen)
{
	loff_t size = 0, try_size;
	kcore_list *m;
	*nphdr = 1; /* the note */
	list_for_each_entry(m, &kclist_head, list) {
		try_size = (loff_t)(m->addr - KCORE_BASE) + m->size;
		if (try_size > size)
			size = try_size;
		*nphdr = *nphdr + 1;
	}
	*elf_buflen = (32 * *nphdr + 1632 + KCORE_PAGE - 1) & ~(KCORE_PAGE - 1);
	return size + *elf_buflen;
}

/* A note of descsz bytes, the first len of them from desc (the rest stay zero). */
char *storenote(u32 type, const void *desc, size_t len, size_t descsz, char *bufp)
{
	elf32_note en = { 5, (u32)descsz, type };
	memcpy(bufp, &en, sizeof(en));
	bufp += sizeof(en);
	memcpy(bufp, "CORE", 5);
	bufp += 8;
	if (len)
		memcpy(bufp, desc, len);
	return bufp + ((descsz + 3) & ~3u);
}

/* The whole header block into bufp, zeroed by the caller. */
void elf_kcore_store_hdr(char *bufp, int nphdr, size_t dataoff)
{
	fill_elf_header(reinterpret_cast<elf32_hdr *>(bufp), nphdr);

	size_t offset = sizeof(elf32_hdr);
	elf32_phdr *nhdr = reinterpret_cast<elf32_phdr *>(bufp + offset);
	offset += sizeof(elf32_phdr);
	nhdr->p_type = PT_NOTE;

	kcore_list *m;
	list_for_each_entry(m, &kclist_head, list) {
		elf32_phdr *phdr = reinterpret_cast<elf32_phdr *>(bufp + offset);
		offset += sizeof(elf32_phdr);
		phdr->p_type = PT_LOAD;
		phdr->p_flags = PF_R | PF_W | PF_X;
		phdr->p_offset = m->addr - KCORE_BASE + dataoff;
		phdr->p_vaddr = m->addr;
		phdr->p_filesz = phdr->p_memsz = m->size;
		phdr->p_align = KCORE_PAGE;
	}

	nhdr->p_offset = offset;
	nhdr->p_filesz = NOTES_SIZE;
	char *notes = bufp + offset;

	notes = storenote(NT_PRSTATUS, nullptr, 0, PRSTATUS_SIZE, notes);

	u8 prpsinfo[PRPSINFO_SIZE] = {};
	prpsinfo[1] = 'R';
	strncpy(reinterpret_cast<char *>(prpsinfo + 32), "vmqarno", 16);
	strncpy(reinterpret_cast<char *>(prpsinfo + 48), saved_command_line ? saved_command_line : "", 80);
	notes = storenote(NT_PRPSINFO, prpsinfo, sizeof(prpsinfo), sizeof(prpsinfo), notes);

	/* The reading task's record, cut or zero-padded to the note's fixed size. */
	storenote(NT_TASKSTRUCT, current, sizeof(task_struct) < TASK_NOTE_SIZE ? sizeof(task_struct) : TASK_NOTE_SIZE,
		  TASK_NOTE_SIZE, notes);
}

int kclist_add_private(unsigned long pfn, unsigned long nr_pages, void *arg)
{
	list_head *head = static_cast<list_head *>(arg);
	u64 addr = (u64)KCORE_BASE + (u64)pfn * KCORE_PAGE;
	if (addr >= 1ull << 32)
		return 0; /* wraps past the address space */
	u64 size = (u64)nr_pages * KCORE_PAGE;
	if (addr + size > 0xffffffffull)
		size = 0xffffffffull - addr;
	if (addr >= VMALLOC_AREA)
		return 0;
	if (addr + size > VMALLOC_AREA)
		size = VMALLOC_AREA - addr;
	auto *ent = static_cast<kcore_list *>(kmalloc(sizeof(kcore_list), GFP_KERNEL));
	if (!ent)
		return -ENOMEM;
	ent->addr = (unsigned long)addr;
	ent->size = (unsigned long)size;
	ent->type = KCORE_RAM;
	list_add_tail(&ent->list, head);
	return 0;
}

void free_kclist_ents(list_head *head)
{
	kcore_list *pos, *tmp;
	list_for_each_entry_safe(pos, tmp, head, list) {
		list_del(&pos->list);
		kfree(pos);
	}
}

/* Puts the new RAM areas in place of the old, and the file size in the entry. */
int kcore_update_ram()
{
	LIST_HEAD(head);
	LIST_HEAD(garbage);
	unsigned long end_pfn = contig_page_data.node_start_pfn + contig_page_data.node_spanned_pages;
	int ret = walk_system_ram_range(0, end_pfn, &head, kclist_add_private);
	if (ret < 0 && ret != -1) {
		free_kclist_ents(&head);
		return -ENOMEM;
	}

	if (kcore_need_update) {
		kcore_list *pos, *tmp;
		list_for_each_entry_safe(pos, tmp, &kclist_head, list)
			if (pos->type == KCORE_RAM || pos->type == KCORE_VMEMMAP)
				list_move(&pos->list, &garbage);
		list_splice_tail_init(&head, &kclist_head);
	} else {
		list_splice_init(&head, &garbage);
	}
	kcore_need_update = 0;
	int nphdr;
	size_t size;
	proc_root_kcore->size = get_kcore_size(&nphdr, &size);
	free_kclist_ents(&garbage);
	return 0;
}

kcore_list *find_area(unsigned long start)
{
	kcore_list *m;
	list_for_each_entry(m, &kclist_head, list)
		if (start >= m->addr && start < m->addr + m->size)
			return m;
	return nullptr;
}

ssize_t read_kcore(file *, char *buffer, size_t buflen, loff_t *fpos)
{
	ssize_t acc = 0;
	int nphdr;
	size_t elf_buflen;
	loff_t size = get_kcore_size(&nphdr, &elf_buflen);
	if (buflen == 0 || *fpos >= size)
		return 0;
	if ((loff_t)buflen > size - *fpos)
		buflen = size - *fpos;

	if ((loff_t)elf_buflen > *fpos) {
		char *elf_buf = static_cast<char *>(kmalloc(elf_buflen, GFP_ATOMIC | __GFP_ZERO));
		if (!elf_buf)
			return -ENOMEM;
		elf_kcore_store_hdr(elf_buf, nphdr, elf_buflen);
		size_t tsz = elf_buflen - *fpos;
		if (buflen < tsz)
			tsz = buflen;
		if (user_write_block(buffer, elf_buf + *fpos, tsz)) {
			kfree(elf_buf);
			return -EFAULT;
		}
		kfree(elf_buf);
		buflen -= tsz;
		*fpos += tsz;
		buffer += tsz;
		acc += tsz;
		if (buflen == 0)
			return acc;
	}

	unsigned long start = (unsigned long)(*fpos - elf_buflen) + KCORE_BASE;
	size_t tsz = KCORE_PAGE - (start & (KCORE_PAGE - 1));
	if (tsz > buflen)
		tsz = buflen;
	while (buflen) {
		kcore_list *m = find_area(start);
		if (!m) {
			if (user_clear_block(buffer, tsz))
				return -EFAULT;
		} else if (m->type == KCORE_VMALLOC) {
			char *elf_buf = static_cast<char *>(kmalloc(tsz, GFP_KERNEL | __GFP_ZERO));
			if (!elf_buf)
				return -ENOMEM;
			vread(elf_buf, reinterpret_cast<char *>(start), tsz);
			if (user_write_block(buffer, elf_buf, tsz)) {
				kfree(elf_buf);
				return -EFAULT;
			}
			kfree(elf_buf);
		} else {
			size_t n = user_write_block(buffer, reinterpret_cast<const void *>(start), tsz);
			if (n && user_clear_block(buffer + (tsz - n), n))
				return -EFAULT;
		}
		buflen -= tsz;
		*fpos += tsz;
		buffer += tsz;
		acc += tsz;
		start += tsz;
		tsz = buflen > KCORE_PAGE ? KCORE_PAGE : buflen;
	}
	return acc;
}

int open_kcore(inode *ino, file *)
{
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	if (kcore_need_update)
		kcore_update_ram();
	if (i_size_read(ino) != proc_root_kcore->size) {
		mutex_lock(&ino->i_mutex);
		i_size_write(ino, proc_root_kcore->size);
		mutex_unlock(&ino->i_mutex);
	}
	return 0;
}

constinit const file_operations proc_kcore_operations = {
	.llseek = default_llseek,
	.read = read_kcore,
	.open = open_kcore,
};

} // namespace

void kclist_add(kcore_list *new_entry, void *addr, size_t size, int type)
{
	new_entry->addr = reinterpret_cast<unsigned long>(addr);
	new_entry->size = size;
	new_entry->type = type;
	list_add_tail(&new_entry->list, &kclist_head);
}

int __init proc_kcore_init()
{
	proc_root_kcore = proc_create("kcore", 0400, nullptr, &proc_kcore_operations);
	if (!proc_root_kcore) {
		pr_err("couldn't create /proc/kcore\n");
		return 0;
	}
	kclist_add(&kcore_vmalloc, reinterpret_cast<void *>(VMALLOC_AREA), VMALLOC_AREA_SIZE, KCORE_VMALLOC);
	kcore_update_ram();
	return 0;
}
device_initcall(proc_kcore_init, 210);
