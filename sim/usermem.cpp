/*
 * The user-memory model and the fault path of kernel accesses to user
 * memory (see usermem.h).
 */
#include "mmu.h"
#include "sim.h"
#include "switch.h"
#include "tlb.h"
#include "usermem.h"
#include <asm/mipsregs.h>
#include <asm/pgtable.h>
#include <asm/tlbex.h>
#include <asm/traps.h>
#include <qarno/module.h>
#include <qarno/uaccess.h>

namespace {

struct window {
	unsigned long base;
	size_t len;
	unsigned long fault;
	u8 *backing;
};

/* The access usermem_translate refused last, for usermem_fault. */
struct refused_access {
	unsigned long addr;
	size_t n;
	bool write;
	bool through_mmu; /* a TLB exception, not a window's fault */
};

constexpr unsigned MAX_WINDOWS = 4;
constexpr unsigned long KERNEL_HALF = 0x80000000ul;
constexpr unsigned long KERNEL_MAPPED = 0xc0000000ul;
constexpr unsigned long SIM_AREA = 0xff200000ul;

constinit window windows[MAX_WINDOWS];
constinit unsigned long fault_count;
constinit refused_access refused;

bool word_multiple(unsigned long v) { return (v & 3) == 0; }

/* Both direct maps of RAM, and the simulation layer's own area above 0xFF200000 (the tests' stacks). */
bool kernel_direct(unsigned long addr, size_t n)
{
	unsigned long last = addr + n - 1;
	if (last < addr)
		return false;
	static constexpr unsigned long direct_maps[] = { sim::RAM_CACHED, sim::RAM_UNCACHED };
	for (unsigned long base : direct_maps)
		if (addr >= base && last < base + sim::RAM_SIZE)
			return true;
	return addr >= SIM_AREA;
}

/*
 * The running task's host stack from here up, in the kernel's mapped
 * half: a task made after start-up runs on a stack wherever the host put it.
 */
bool on_host_stack(unsigned long addr, size_t n)
{
	unsigned long sp = reinterpret_cast<unsigned long>(__builtin_frame_address(0));
	return addr >= KERNEL_MAPPED && addr >= sp && addr + n >= addr && addr + n - sp <= sim::HOST_STACK_SIZE;
}

bool mapped_address(unsigned long addr) { return addr < KERNEL_HALF || (addr >= KERNEL_MAPPED && addr < SIM_AREA); }

/* The MMU path needs the trap set-up done: the generated handlers installed and a running directory. */
bool mmu_ready()
{
	return ebase && pgd_current[0] && !(read_c0_status() & ST0_BEV) &&
	       exception_handlers[EXCCODE_TLBL] == (unsigned long)handle_tlbl && handle_tlbl[0];
}

const window *window_of(unsigned long addr)
{
	for (const window &w : windows)
		if (w.len && addr >= w.base && addr - w.base < w.len)
			return &w;
	return nullptr;
}

} // namespace

int usermem_map(unsigned long base, void *backing, size_t len, unsigned long fault)
{
	if (!len || !word_multiple(base) || !word_multiple(len) || base >= KERNEL_HALF ||
	    len > KERNEL_HALF - base || (fault != ~0ul && !word_multiple(fault)))
		return -1;
	for (window &w : windows)
		if (!w.len) {
			w = { base, len, fault, static_cast<u8 *>(backing) };
			return 0;
		}
	return -1;
}

int usermem_set_fault(unsigned long base, unsigned long fault)
{
	if (fault != ~0ul && !word_multiple(fault))
		return -1;
	for (window &w : windows)
		if (w.len && w.base == base) {
			w.fault = fault;
			return 0;
		}
	return -1;
}

void usermem_reset()
{
	for (window &w : windows)
		w = {};
	fault_count = 0;
	refused = {};
}

unsigned long usermem_faults() { return fault_count; }

void *usermem_translate(unsigned long addr, size_t n, bool write)
{
	refused = { addr, n, write, false };
	if (const window *w = window_of(addr)) {
		unsigned long end = w->base + w->len;
		if (w->fault < end)
			end = w->fault;
		if (addr < end && n <= end - addr)
			return w->backing + (addr - w->base);
		return nullptr;
	}
	if (on_host_stack(addr, n))
		return reinterpret_cast<void *>(addr);
	if (!mapped_address(addr))
		return kernel_direct(addr, n) ? reinterpret_cast<void *>(addr) : nullptr;
	if (!mmu_ready())
		return nullptr;
	u32 paddr;
	u8 asid = read_c0_entryhi() & MIPS_ENTRYHI_ASID;
	if (sim::tlb_translate(addr, asid, write ? sim::TLB_STORE : sim::TLB_LOAD, &paddr, nullptr, nullptr) ==
		    sim::TLB_HIT &&
	    paddr < sim::RAM_SIZE && n <= sim::RAM_SIZE - paddr)
		return reinterpret_cast<void *>(sim::RAM_CACHED + paddr);
	refused.through_mmu = true;
	return nullptr;
}

const void *usermem_fault(const void *site, unsigned long bad)
{
	if (refused.through_mmu) {
		sim::mmu_access a = {};
		a.addr = bad;
		a.len = 1;
		a.write = refused.write;
		a.mode = sim::MMU_KERNEL;
		a.epc = (u32)(uintptr_t)site;
		switch (sim::mmu_translate(&a)) {
		case sim::MMU_DONE:
			return nullptr;
		case sim::MMU_FIXUP:
			fault_count++;
			return reinterpret_cast<const void *>((uintptr_t)a.resume_epc);
		default:
			sim::fatal("bus error on a kernel access to user memory at", bad);
		}
	}
	const extable_entry *e = search_exception_tables((unsigned long)site);
	if (!e)
		sim::fatal("kernel access fault without a fix-up at", bad);
	current_bad_uaddr() = bad;
	fault_count++;
	return reinterpret_cast<const void *>((uintptr_t)e->fixup);
}
