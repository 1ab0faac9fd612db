/*
 * The kernel's symbol table: the text symbols of the image, compressed,
 * made by scripts/kallsyms from the image linked once without them (the
 * build links twice more with the tables in; see cmake/kallsyms.cmake).
 * Lookups by address, by name, the symbol texts of %pS and backtraces,
 * and /proc/kallsyms; module symbols come from kernel/module_kallsyms.cpp.
 */
#include <qarno/errno.h>
#include <qarno/ctype.h>
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* Absent from the first link, which makes them: a missing table is an empty one. */
extern "C" {
// Turns kernel addresses into names and back from parallel tables: entry i of the compressed names
// belongs to kallsyms_addresses[i], and the addresses ascend. An address is first tested against
// the image's text; get_symbol_pos then finds its number, get_symbol_offset the place of its name,
// and kallsyms_expand_symbol the text. What the tables do not cover is passed to the module
// functions. Walks over the whole table need no markers, because each expansion returns the offset
// of the next entry. The /proc file does the same walk with its state kept in a kallsym_iter.
extern const unsigned long kallsyms_addresses[] __attribute__((weak));
extern const unsigned long kallsyms_num_syms __attribute__((weak));
extern const u8 kallsyms_names[] __attribute__((weak));
extern const unsigned long kallsyms_markers[] __attribute__((weak));
extern const char kallsyms_token_table[] __attribute__((weak));
extern const u16 kallsyms_token_index[] __attribute__((weak));
extern char _text[], _etext[], _sinittext[], _einittext[];
}

namespace {

// The address is tested, not the value: an undefined weak symbol has address 0, and reading it
// would fault.
unsigned long num_syms() { return &kallsyms_num_syms ? kallsyms_num_syms : 0; }

bool is_kernel_inittext(unsigned long addr)
{
	return addr >= (unsigned long)_sinittext && addr <= (unsigned long)_einittext;
}

bool is_ksym_addr(unsigned long addr)
{
	// Both end addresses count as inside.
	return (addr >= (unsigned long)_text && addr <= (unsigned long)_etext) || is_kernel_inittext(addr);
}

/* The name of entry off (without its type letter) into result; the offset of the next entry. */
unsigned kallsyms_expand_symbol(unsigned off, char *result, size_t maxlen)
{
	const u8 *data = &kallsyms_names[off];
	unsigned len = *data++;
	// Taken from the length byte, not from what is copied, so a name cut short by maxlen still
	// leads to the right next entry: length 3 at offset 10 gives 14.
	off += len + 1;
	bool skipped_first = false;
	while (len--) {
		const char *tptr = &kallsyms_token_table[kallsyms_token_index[*data++]];
		for (; *tptr; tptr++) {
			// The first character of the expanded text is the type letter, which
			// kallsyms_get_symbol_type reads.
			if (!skipped_first) {
				skipped_first = true;
				continue;
			}
			// One byte is held back for the terminator; characters beyond it are dropped.
			if (maxlen > 1) {
				*result++ = *tptr;
				maxlen--;
			}
		}
	}
	if (maxlen)
		*result = 0;
	return off;
}

char kallsyms_get_symbol_type(unsigned off)
{
	// The byte at off is the length, so off + 1 is the first token, and its first character is the
	// type.
	return kallsyms_token_table[kallsyms_token_index[kallsyms_names[off + 1]]];
}

unsigned get_symbol_offset(unsigned long pos)
{
	// There is a marker for every 256th entry; the rest is walked by length bytes. Position 600
	// starts at marker 2, which is entry 512, and skips 88 entries.
	const u8 *name = &kallsyms_names[kallsyms_markers[pos >> 8]];
	for (unsigned i = 0; i < (pos & 0xff); i++)
		name += *name + 1;
	return name - kallsyms_names;
}

// The table must not be empty, since entry low is read in any case; callers test num_syms first.
// With addresses 100, 200, 200, 300 and addr 250 the search stops at entry 2, steps back to its
// alias 1, and gives size 100 and offset 50.
unsigned long get_symbol_pos(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	unsigned long low = 0, high = num_syms();
	// Entry low stays at or below addr and entry high above it, high being one past the table at
	// the start.
	while (high - low > 1) {
		unsigned long mid = low + (high - low) / 2;
		if (addr < kallsyms_addresses[mid])
			high = mid;
		else
			low = mid;
	}
	/* The first of several aliases wins. */
	while (low && kallsyms_addresses[low - 1] == kallsyms_addresses[low])
		--low;
	unsigned long start = kallsyms_addresses[low], end = 0;
	// Aliases share the start address, so the size runs to the first address that is really
	// greater.
	for (unsigned long i = low + 1; i < num_syms(); i++) {
		if (kallsyms_addresses[i] > start) {
			end = kallsyms_addresses[i];
			break;
		}
	}
	// No later symbol exists: the symbol reaches to the end of the section that holds addr.
	if (!end)
		end = is_kernel_inittext(addr) ? (unsigned long)_einittext : (unsigned long)_etext;
	if (symbolsize)
		*symbolsize = end - start;
	if (offset)
		*offset = addr - start;
	return low;
}

} // namespace

// namebuf must hold KSYM_NAME_LEN bytes. For a kernel symbol the result is namebuf and *modname
// becomes null; otherwise both are up to the module lookup, so callers must use the returned
// pointer.
const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset, char **modname,
			    char *namebuf)
{
	namebuf[KSYM_NAME_LEN - 1] = 0;
	namebuf[0] = 0;
	if (is_ksym_addr(addr) && num_syms()) {
		unsigned long pos = get_symbol_pos(addr, symbolsize, offset);
		kallsyms_expand_symbol(get_symbol_offset(pos), namebuf, KSYM_NAME_LEN);
		if (modname)
			*modname = nullptr;
		return namebuf;
	}
	return module_address_lookup(addr, symbolsize, offset, modname, namebuf);
}

// Returns 1 when found and 0 when not, unlike lookup_symbol_name, which returns 0 for a kernel
// symbol it found.
int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	char namebuf[KSYM_NAME_LEN];
	if (is_ksym_addr(addr) && num_syms()) {
		get_symbol_pos(addr, symbolsize, offset);
		return 1;
	}
	return !!module_address_lookup(addr, symbolsize, offset, nullptr, namebuf);
}

int lookup_symbol_name(unsigned long addr, char *symname)
{
	symname[0] = 0;
	symname[KSYM_NAME_LEN - 1] = 0;
	if (is_ksym_addr(addr) && num_syms()) {
		kallsyms_expand_symbol(get_symbol_offset(get_symbol_pos(addr, nullptr, nullptr)), symname, KSYM_NAME_LEN);
		return 0;
	}
	return lookup_module_symbol_name(addr, symname);
}

int lookup_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname, char *name)
{
	name[0] = 0;
	name[KSYM_NAME_LEN - 1] = 0;
	if (is_ksym_addr(addr) && num_syms()) {
		unsigned long pos = get_symbol_pos(addr, size, offset);
		kallsyms_expand_symbol(get_symbol_offset(pos), name, KSYM_NAME_LEN);
		// An empty module name marks a symbol of the kernel itself.
		modname[0] = 0;
		return 0;
	}
	return lookup_module_symbol_attrs(addr, size, offset, modname, name);
}

// Expands the names one after another until one matches, so the cost grows with the table. The
// first match wins, and kernel symbols come before those of modules.
unsigned long kallsyms_lookup_name(const char *name)
{
	char namebuf[KSYM_NAME_LEN];
	for (unsigned long i = 0, off = 0; i < num_syms(); i++) {
		off = kallsyms_expand_symbol(off, namebuf, sizeof(namebuf));
		if (!strcmp(namebuf, name))
			return kallsyms_addresses[i];
	}
	return module_kallsyms_lookup_name(name);
}

// A nonzero result of fn ends the walk and is returned. The name buffer is overwritten for the
// next symbol, so fn must copy a name it wants to keep.
int kallsyms_on_each_symbol(int (*fn)(void *, const char *, module *, unsigned long), void *data)
{
	char namebuf[KSYM_NAME_LEN];
	for (unsigned long i = 0, off = 0; i < num_syms(); i++) {
		off = kallsyms_expand_symbol(off, namebuf, sizeof(namebuf));
		int ret = fn(data, namebuf, nullptr, kallsyms_addresses[i]);
		if (ret)
			return ret;
	}
	return module_kallsyms_on_each_symbol(fn, data);
}

static int __sprint_symbol(char *buffer, unsigned long address, int symbol_offset, bool add_offset)
{
	char *modname;
	unsigned long offset, size;
	// Backtraces pass -1, because a return address may lie just past the function that made the
	// call. For a function at 0x1000 of size 0x20 and return address 0x1020, 0x101f is looked up,
	// and taking the -1 off the offset again prints +0x20/0x20.
	address += symbol_offset;
	const char *name = kallsyms_lookup(address, &size, &offset, &modname, buffer);
	if (!name)
		return sprintf(buffer, "0x%lx", address);
	// The lookup may return a name stored elsewhere; it is copied only then, as strcpy must not be
	// given overlapping strings.
	if (name != buffer)
		strcpy(buffer, name);
	int len = strlen(buffer);
	offset -= symbol_offset;
	if (add_offset)
		len += sprintf(buffer + len, "+%#lx/%#lx", offset, size);
	if (modname)
		len += sprintf(buffer + len, " [%s]", modname);
	return len;
}

int sprint_symbol(char *buffer, unsigned long address) { return __sprint_symbol(buffer, address, 0, true); }
int sprint_symbol_no_offset(char *buffer, unsigned long address) { return __sprint_symbol(buffer, address, 0, false); }
int sprint_backtrace(char *buffer, unsigned long address) { return __sprint_symbol(buffer, address, -1, true); }

void __print_symbol(const char *fmt, unsigned long address)
{
	char buffer[KSYM_SYMBOL_LEN];
	sprint_symbol(buffer, address);
	printk(fmt, buffer);
}

/* /proc/kallsyms: the kernel's symbols by number, then the modules'. */
namespace {

// State of one open file. After a kernel symbol, pos and nameoff already point to the next one,
// while value, type and name describe the one to be shown.
struct kallsym_iter {
	loff_t pos;
	unsigned long value;
	unsigned nameoff;
	char type;
	char name[KSYM_NAME_LEN];
	char module_name[MODULE_NAME_LEN];
	int exported;
};

bool get_ksymbol_mod(kallsym_iter *iter)
{
	// Module symbols are numbered from 0 after the kernel's: with 5000 kernel symbols, position
	// 5003 asks for module symbol 3.
	if (module_get_kallsym(iter->pos - num_syms(), &iter->value, &iter->type, iter->name, iter->module_name,
			       &iter->exported) < 0)
		return false;
	return true;
}

unsigned long get_ksymbol_core(kallsym_iter *iter)
{
	unsigned off = iter->nameoff;
	iter->module_name[0] = 0;
	iter->value = kallsyms_addresses[iter->pos];
	iter->type = kallsyms_get_symbol_type(off);
	off = kallsyms_expand_symbol(off, iter->name, sizeof(iter->name));
	// The length of the compressed entry, by which update_iter moves nameoff on.
	return off - iter->nameoff;
}

void reset_iter(kallsym_iter *iter, loff_t new_pos)
{
	iter->name[0] = 0;
	iter->nameoff = get_symbol_offset(new_pos < (loff_t)num_syms() ? new_pos : 0);
	iter->pos = new_pos;
}

bool update_iter(kallsym_iter *iter, loff_t pos)
{
	if (pos >= (loff_t)num_syms()) {
		iter->pos = pos;
		return get_ksymbol_mod(iter);
	}
	// Reading in order finds pos equal and goes straight on. After a seek, or when the same
	// position is asked for again, it differs, and the name offset is found anew through the
	// markers.
	if (pos != iter->pos)
		reset_iter(iter, pos);
	iter->nameoff += get_ksymbol_core(iter);
	iter->pos++;
	return true;
}

void *s_next(seq_file *m, void *p, loff_t *pos)
{
	(*pos)++;
	return update_iter(static_cast<kallsym_iter *>(m->private_data), *pos) ? p : nullptr;
}

void *s_start(seq_file *m, loff_t *pos)
{
	return update_iter(static_cast<kallsym_iter *>(m->private_data), *pos) ? m->private_data : nullptr;
}

void s_stop(seq_file *, void *) {}

int s_show(seq_file *m, void *p)
{
	auto *iter = static_cast<kallsym_iter *>(p);
	if (!iter->name[0])
		return 0;
	if (iter->module_name[0]) {
		// Module symbols show their export state by case: upper for exported, lower for the
		// others.
		char type = iter->exported ? toupper(iter->type) : tolower(iter->type);
		seq_printf(m, "%pK %c %s\t[%s]\n", (void *)iter->value, type, iter->name, iter->module_name);
	} else {
		seq_printf(m, "%pK %c %s\n", (void *)iter->value, iter->type, iter->name);
	}
	return 0;
}

constinit const seq_operations kallsyms_op = { s_start, s_stop, s_next, s_show };

int kallsyms_open(inode *, file *f)
{
	auto *iter = static_cast<kallsym_iter *>(__seq_open_private(f, &kallsyms_op, sizeof(kallsym_iter)));
	if (!iter)
		return -ENOMEM;
	reset_iter(iter, 0);
	return 0;
}

int kallsyms_release(inode *i, file *f) { return seq_release_private(i, f); }

constexpr file_operations kallsyms_fops()
{
	file_operations fops = seq_file_operations(kallsyms_open);
	// The iterator was allocated by __seq_open_private, so closing has to go through
	// seq_release_private, which frees it.
	fops.release = kallsyms_release;
	return fops;
}
constinit const file_operations kallsyms_operations = kallsyms_fops();

int __init kallsyms_init()
{
	proc_create("kallsyms", 0444, nullptr, &kallsyms_operations);
	return 0;
}

} // namespace

device_initcall(kallsyms_init, 060);
