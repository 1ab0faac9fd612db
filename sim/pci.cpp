/* The board's PCI bridge and its functions: see pci.h. */
#include "sim.h"
#include "pci.h"
#include <qarno/pci_regs.h>

namespace sim {

namespace {

// Models a PCI host bridge, the configuration space of the functions behind it and the windows
// onto their registers. A configuration access sets an index and then uses the data register,
// which leads through pci_config_read or pci_config_write to route, and writes pass the read-only
// masks in write_dword. Functions sit in one flat table and name their parent bridge by index, -1
// being the root bus. I/O and memory windows are separate: they go to register models attached by
// address, whatever the BARs hold. pci_reset empties all of this and adds the board's two cards
// again.
constexpr unsigned long REGS_BASE = 0x10000200, REGS_SIZE = 0x70;
constexpr unsigned long CFG_BASE = 0xf0600000, CFG_SIZE = 12;
constexpr unsigned MAX_FUNCTIONS = 32;

// A zero bit_mask entry is a BAR that does not exist and keeps its value. A plain BAR is read-only
// and shows its flags word as given.
struct function {
	bool used;
	int parent;
	unsigned devfn;
	u8 cfg[256];
	u32 bar_mask[7]; /* address bits that keep what is written; BAR 0-5 and the ROM */
	bool bar_plain[6];
	u64 retry_until_ns;
};

constinit function functions[MAX_FUNCTIONS];
constinit u32 regs[REGS_SIZE / 4];
constinit u32 cfg_index;
constinit unsigned index_writes;

u32 get32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }
void put32(u8 *p, u32 v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (u8)(v >> (8 * i));
}

bool is_bridge(const function &f) { return (f.cfg[PCI_HEADER_TYPE] & 0x7f) == PCI_HEADER_TYPE_BRIDGE; }

/* The function a cycle for (bus, devfn) reaches below parent, whose bus number is number. */
function *route(int parent, unsigned number, unsigned bus, unsigned devfn)
{
	for (function &f : functions) {
		if (!f.used || f.parent != parent)
			continue;
		if (bus == number && f.devfn == devfn)
			return &f;
		if (bus != number && is_bridge(f)) {
			// A bridge forwards the buses from secondary to subordinate: with 1 and 3, a cycle for
			// bus 2 goes on below it as number 1 and needs another bridge there to reach 2. A
			// secondary of 0 means not yet configured, so nothing passes.
			unsigned secondary = f.cfg[PCI_SECONDARY_BUS], subordinate = f.cfg[PCI_SUBORDINATE_BUS];
			if (secondary && bus >= secondary && bus <= subordinate)
				return route(int(&f - functions), secondary, bus, devfn);
		}
	}
	return nullptr;
}

/* Writes one dword under the function's masks. */
void write_dword(function &f, unsigned reg, u32 v)
{
	u8 *c = f.cfg;
	u32 old = get32(c + reg);
	unsigned type = c[PCI_HEADER_TYPE] & 0x7f;
	unsigned nbars = type == 0 ? 6 : type == 1 ? 2 : 1;
	// 0x100 lies past configuration space, so for other header types no register matches as a ROM.
	unsigned rom = type == 0 ? PCI_ROM_ADDRESS : type == 1 ? PCI_ROM_ADDRESS1 : 0x100;
	u32 keep; /* bits that read only */
	if (reg == 0x00 || reg == 0x08 || (type == 0 && reg == PCI_SUBSYSTEM_VENDOR_ID))
		keep = ~0u;
	else if (reg == PCI_COMMAND)
		keep = 0xffff0000u | 0xf800; /* status: nothing to clear here; command bits 0-10 */
	else if (reg == 0x0c)
		keep = 0x00ff0000u; /* header type */
	else if (reg >= PCI_BASE_ADDRESS_0 && reg < PCI_BASE_ADDRESS_0 + 4 * nbars) {
		unsigned i = (reg - PCI_BASE_ADDRESS_0) / 4;
		// This makes BAR sizing work: for a 0x100-byte I/O BAR the mask is 0xffffff00, so writing
		// all ones reads back 0xffffff01, the size mask with the type bit kept.
		keep = f.bar_plain[i] ? ~0u : ~f.bar_mask[i];
	} else if (reg == rom)
		keep = ~(f.bar_mask[6] | (f.bar_mask[6] ? 1u : 0u));
	else if (reg == 0x3c)
		keep = 0xff00; /* interrupt pin */
	else if (type == 1 && reg == PCI_IO_BASE)
		keep = 0xffff0f0fu; /* secondary status, the 16-bit I/O type nibbles */
	else if (type == 1 && (reg == PCI_MEMORY_BASE || reg == PCI_PREF_MEMORY_BASE))
		keep = 0x000f000f;
	else if (type == 1 && reg == PCI_IO_BASE_UPPER16)
		keep = ~0u; /* 16-bit I/O decoding */
	else if (reg == (type == 2 ? PCI_CB_CAPABILITY_LIST : PCI_CAPABILITY_LIST))
		keep = ~0u; /* a CardBus bridge's 0x34 is its second I/O window */
	else
		keep = 0;
	put32(c + reg, (old & keep) | (v & ~keep));
}

function *at(unsigned bus, unsigned devfn) { return route(-1, 0, bus, devfn); }

u32 regs_read(unsigned long offset, unsigned size)
{
	if (size != 4 || (offset & 3))
		fatal("pci bridge: access that is not a 32-bit word at", REGS_BASE + offset);
	return regs[offset / 4];
}

void regs_write(unsigned long offset, unsigned size, u32 value)
{
	if (size != 4 || (offset & 3))
		fatal("pci bridge: access that is not a 32-bit word at", REGS_BASE + offset);
	// A sizing probe of this register stores the window's size mask in place of the value written.
	// A 64 MB window, for instance, would read back 0xfc000000. Other values are stored as they
	// come.
	if (offset == 0x14 && value == 0xfffffff0)
		value = ~(u32)(BRIDGE_WINDOW_MB * 1024 * 1024 - 1) & 0xfffffff0;
	regs[offset / 4] = value;
}

u32 cfg_read(unsigned long offset, unsigned size)
{
	if (size != 4 || (offset & 3))
		fatal("pci configuration: access that is not a 32-bit word at", CFG_BASE + offset);
	if (offset == 4)
		return cfg_index;
	if (offset == 8) {
		/* Bus 0 only: the index has no bus field on this bridge. */
		unsigned devfn = (cfg_index >> 8) & 0xff;
		// Bits 8 to 15 of the index are the device and function, bits 2 to 7 the register: 0x2010
		// is slot 4, function 0, register 0x10.
		return pci_config_read(0, devfn, cfg_index & 0xfc, 4);
	}
	return 0;
}

void cfg_write(unsigned long offset, unsigned size, u32 value)
{
	if (size != 4 || (offset & 3))
		fatal("pci configuration: access that is not a 32-bit word at", CFG_BASE + offset);
	// Counts each write to the window, data writes as well as index writes.
	index_writes++;
	if (offset == 4)
		cfg_index = value;
	else if (offset == 8)
		pci_config_write(0, (cfg_index >> 8) & 0xff, cfg_index & 0xfc, 4, value);
}

/* The product board's cards: a network controller in slot 4 and a display controller in slot 13. */
void add_board_functions()
{
	u8 h[64];
	pci_make_header(h, 0x1234, 0x5678, 0x020000, 1);
	const pci_bar_model slot4[6] = {
		{ 0x1000, PCI_BASE_ADDRESS_SPACE_MEMORY, false },
		{ 0x100, PCI_BASE_ADDRESS_SPACE_IO, false },
	};
	pci_add_function(-1, 4 << 3, h, slot4, 0);
	pci_make_header(h, 0x1234, 0x5679, 0x030000, 1);
	// A 64-bit BAR takes two entries. The empty second one becomes its upper half in
	// pci_add_function, so the next BAR is number 2.
	const pci_bar_model slot13[6] = {
		{ 0x100000, PCI_BASE_ADDRESS_MEM_TYPE_64 | PCI_BASE_ADDRESS_MEM_PREFETCH, false },
		{ 0, 0, false },
		{ 0x4000, PCI_BASE_ADDRESS_SPACE_MEMORY, false },
	};
	pci_add_function(-1, 13 << 3, h, slot13, 0x10000);
}

} // namespace

// The header type stays 0, a plain device, so a caller that wants a bridge sets that byte itself.
// The class moves up 8 bits to leave the revision at 0.
void pci_make_header(u8 h[64], u16 vendor, u16 device, u32 class_code, u8 pin)
{
	for (int i = 0; i < 64; i++)
		h[i] = 0;
	put32(h, vendor | (u32)device << 16);
	put32(h + PCI_CLASS_REVISION, class_code << 8);
	h[PCI_INTERRUPT_PIN] = pin;
}

void pci_clear()
{
	for (function &f : functions)
		f = function{};
}

void pci_reset()
{
	pci_clear();
	for (u32 &r : regs)
		r = 0;
	cfg_index = 0;
	index_writes = 0;
	pci_regs_clear();
	// Added after the table is emptied, so the board's cards take handles 0 and 1.
	add_board_functions();
}

// Takes the first free entry and returns its index as the handle, or -1 when the table is full.
// Only the first 64 bytes of configuration space are given; the rest starts at zero.
int pci_add_function(int parent, unsigned devfn, const u8 header[64], const pci_bar_model bars[6], u32 rom_size)
{
	for (function &f : functions) {
		if (f.used)
			continue;
		f = function{};
		f.used = true;
		f.parent = parent;
		f.devfn = devfn;
		for (int i = 0; i < 64; i++)
			f.cfg[i] = header[i];
		unsigned nbars = (header[PCI_HEADER_TYPE] & 0x7f) == 0 ? 6 : 2;
		for (unsigned i = 0; bars && i < nbars; i++) {
			const pci_bar_model &b = bars[i];
			f.bar_plain[i] = b.plain;
			if (b.plain) {
				put32(f.cfg + PCI_BASE_ADDRESS_0 + 4 * i, b.flags);
				continue;
			}
			if (!b.size) {
				// An empty entry after a 64-bit BAR is its upper half: fully writable, or limited
				// to the bits in flags if those are nonzero.
				if (i > 0 && !bars[i - 1].plain && (bars[i - 1].flags & PCI_BASE_ADDRESS_MEM_TYPE_64))
					f.bar_mask[i] = b.flags ? b.flags : ~0u;
				continue;
			}
			// Sizes must be powers of two for this to be a mask: 0x1000 gives 0xfffff000. The low
			// bits left out are the type flags, two for I/O and four for memory.
			f.bar_mask[i] = ~(b.size - 1) & ((b.flags & PCI_BASE_ADDRESS_SPACE_IO) ? ~3u : ~0xfu);
			put32(f.cfg + PCI_BASE_ADDRESS_0 + 4 * i, b.flags);
		}
		if (rom_size)
			f.bar_mask[6] = ~(rom_size - 1) & ~0x7ffu;
		return int(&f - functions);
	}
	return -1;
}

void pci_set_retry(int handle, unsigned ms) { functions[handle].retry_until_ns = clock_ns() + (u64)ms * 1000000; }
// Writes through this pointer bypass the read-only masks, so a test can set up capabilities or
// status bits directly.
u8 *pci_function_config(int handle) { return functions[handle].cfg; }
unsigned pci_index_writes() { return index_writes; }

u32 pci_config_read(unsigned bus, unsigned devfn, unsigned where, unsigned size)
{
	function *f = at(bus, devfn);
	if (!f || where + size > 256)
		return size == 4 ? ~0u : (1u << (8 * size)) - 1;
	u32 v = get32(f->cfg + (where & ~3u));
	// Until the retry time passes, the ID register reads as vendor 0x0001, device 0xffff, the
	// answer for a function not ready yet. Other registers already read normally.
	if ((where & ~3u) == 0 && clock_ns() < f->retry_until_ns)
		v = 0xffff0001;
	v >>= 8 * (where & 3);
	// Four bytes are a case of their own because shifting a 32-bit value by 32 is undefined.
	return size == 4 ? v : v & ((1u << (8 * size)) - 1);
}

void pci_config_write(unsigned bus, unsigned devfn, unsigned where, unsigned size, u32 value)
{
	function *f = at(bus, devfn);
	if (!f || where + size > 256)
		return;
	unsigned reg = where & ~3u, shift = 8 * (where & 3);
	u32 mask = size == 4 ? ~0u : ((1u << (8 * size)) - 1) << shift;
	u32 old = get32(f->cfg + reg);
	// Narrow writes are widened with the old bytes: one byte at 0x19 becomes register 0x18 with
	// shift 8 and mask 0xff00. The masks in write_dword then apply to the whole word.
	write_dword(*f, reg, (old & ~mask) | ((value << shift) & mask));
}

namespace {

constexpr unsigned MAX_REGS_MODELS = 16;
constinit pci_regs_model *regs_models[MAX_REGS_MODELS];
constexpr unsigned long IO_PHYS = 0xf0000000, IO_FIRST_PORT = 0x400, IO_PORTS = 0x8000;
constexpr unsigned long MEM_LOW = 0x40000000, MEM_LOW_SIZE = 0x10000000;
constexpr unsigned long MEM_HIGH = 0xd0000000, MEM_HIGH_SIZE = 0x20000000;

pci_regs_model *model_at(bool io, unsigned long addr, unsigned long *offset)
{
	// Subtracting the base before comparing with the size avoids overflow at the top of the
	// address space. offset is set only on a match.
	for (pci_regs_model *m : regs_models)
		if (m && m->io == io && addr >= m->base && addr - m->base < m->size) {
			*offset = addr - m->base;
			return m;
		}
	return nullptr;
}

// An address that no model claims reads as all ones in the access size, as on an empty bus. Writes
// there are dropped.
u32 model_read(bool io, unsigned long addr, unsigned size)
{
	unsigned long offset;
	pci_regs_model *m = model_at(io, addr, &offset);
	if (!m || !m->read)
		return size == 4 ? ~0u : (1u << (8 * size)) - 1;
	return m->read(m, offset, size);
}

void model_write(bool io, unsigned long addr, unsigned size, u32 value)
{
	unsigned long offset;
	if (pci_regs_model *m = model_at(io, addr, &offset))
		if (m->write)
			m->write(m, offset, size, value);
}

// The I/O window starts at port 0x400, so offset 0 is that port. The memory windows pass bus
// addresses equal to the physical ones.
u32 io_read(unsigned long offset, unsigned size) { return model_read(true, offset + IO_FIRST_PORT, size); }
void io_write(unsigned long offset, unsigned size, u32 v) { model_write(true, offset + IO_FIRST_PORT, size, v); }
u32 mem_low_read(unsigned long offset, unsigned size) { return model_read(false, MEM_LOW + offset, size); }
void mem_low_write(unsigned long offset, unsigned size, u32 v) { model_write(false, MEM_LOW + offset, size, v); }
u32 mem_high_read(unsigned long offset, unsigned size) { return model_read(false, MEM_HIGH + offset, size); }
void mem_high_write(unsigned long offset, unsigned size, u32 v) { model_write(false, MEM_HIGH + offset, size, v); }

} // namespace

void pci_regs_attach(pci_regs_model *m)
{
	// Slots fill in order and are emptied only together, so a model attached twice meets its own
	// slot before a free one. The pointer is kept, so the model must live until pci_regs_clear.
	for (pci_regs_model *&slot : regs_models)
		if (!slot || slot == m) {
			slot = m;
			return;
		}
	fatal("pci: more register models than", MAX_REGS_MODELS);
}

void pci_regs_clear()
{
	for (pci_regs_model *&slot : regs_models)
		slot = nullptr;
}

// A const object at namespace scope is private to its source file by default; extern makes these
// device records linkable from outside.
extern const mmio_device pci_io_device = { "pci_io", IO_PHYS, IO_PORTS, io_read, io_write };
extern const mmio_device pci_mem_low_device = { "pci_mem", MEM_LOW, MEM_LOW_SIZE, mem_low_read, mem_low_write };
extern const mmio_device pci_mem_high_device = { "pci_mem", MEM_HIGH, MEM_HIGH_SIZE, mem_high_read, mem_high_write };

extern const mmio_device pci_regs_device = { "pci_bridge", REGS_BASE, REGS_SIZE, regs_read, regs_write };
extern const mmio_device pci_cfg_device = { "pci_config", CFG_BASE, CFG_SIZE, cfg_read, cfg_write };

} // namespace sim
