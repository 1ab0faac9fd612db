/*
 * The description of the one processor: filled by cpu_probe during the
 * architecture set-up, completed by the cache probe, the TLB set-up, the
 * delay calibration and the per-processor trap set-up; read-only after
 * start-up except the ASID counter.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/types.h>

/* Option bits. */
enum : u32 {
	MIPS_CPU_TLB = 0x00000001,
	MIPS_CPU_4KEX = 0x00000002,      /* general vector at 0x180 */
	MIPS_CPU_3K_CACHE = 0x00000004,
	MIPS_CPU_4K_CACHE = 0x00000008,
	MIPS_CPU_TX39_CACHE = 0x00000010,
	MIPS_CPU_FPU = 0x00000020,
	MIPS_CPU_32FPR = 0x00000040,
	MIPS_CPU_COUNTER = 0x00000080,
	MIPS_CPU_WATCH = 0x00000100,
	MIPS_CPU_DIVEC = 0x00000200,     /* dedicated interrupt vector at 0x200 */
	MIPS_CPU_VCE = 0x00000400,
	MIPS_CPU_CACHE_CDEX_P = 0x00000800,
	MIPS_CPU_CACHE_CDEX_S = 0x00001000,
	MIPS_CPU_MCHECK = 0x00002000,
	MIPS_CPU_EJTAG = 0x00004000,
	MIPS_CPU_NOFPUEX = 0x00008000,
	MIPS_CPU_LLSC = 0x00010000,
	MIPS_CPU_INCLUSIVE_CACHES = 0x00020000,
	MIPS_CPU_PREFETCH = 0x00040000,
	MIPS_CPU_VINT = 0x00080000,
	MIPS_CPU_VEIC = 0x00100000,
	MIPS_CPU_ULRI = 0x00200000,      /* RDHWR $29 in hardware */
	MIPS_CPU_PCI = 0x00400000,       /* performance-counter interrupt in Cause */
	MIPS_CPU_RIXI = 0x00800000,      /* read/execute-inhibit TLB bits */
	MIPS_CPU_MICROMIPS = 0x01000000,
};

/* Architecture-extension bits. */
enum : u32 {
	MIPS_ASE_MIPS16 = 0x01,
	MIPS_ASE_MDMX = 0x02,
	MIPS_ASE_MIPS3D = 0x04,
	MIPS_ASE_SMARTMIPS = 0x08,
	MIPS_ASE_DSP = 0x10,
	MIPS_ASE_MIPSMT = 0x20,
	MIPS_ASE_DSP2P = 0x40,
	MIPS_ASE_VZ = 0x80,
};

/* ISA level bits, cumulative. */
enum : u32 {
	MIPS_CPU_ISA_I = 0x001,
	MIPS_CPU_ISA_II = 0x002,
	MIPS_CPU_ISA_III = 0x004,
	MIPS_CPU_ISA_IV = 0x008,
	MIPS_CPU_ISA_V = 0x010,
	MIPS_CPU_ISA_M32R1 = 0x020,
	MIPS_CPU_ISA_M32R2 = 0x040,
	MIPS_CPU_ISA_M64R1 = 0x080,
	MIPS_CPU_ISA_M64R2 = 0x100,
};

/* Processor types: one per family; 0 = none identified. */
enum cpu_type_enum : u32 {
	CPU_UNKNOWN = 0,
	/* legacy */
	CPU_R2000, CPU_R3000, CPU_R3000A, CPU_R3041, CPU_R3051, CPU_R3052, CPU_R3081, CPU_R3081E,
	CPU_R4000PC, CPU_R4000SC, CPU_R4000MC, CPU_R4200, CPU_R4300, CPU_R4310, CPU_R4400PC,
	CPU_R4400SC, CPU_R4400MC, CPU_R4600, CPU_R4640, CPU_R4650, CPU_R4700, CPU_R5000,
	CPU_R5432, CPU_R5500, CPU_NEVADA, CPU_R6000, CPU_R6000A, CPU_R8000, CPU_R10000,
	CPU_R12000, CPU_R14000, CPU_RM7000, CPU_RM9000, CPU_VR41XX, CPU_VR4111, CPU_VR4121,
	CPU_VR4122, CPU_VR4131, CPU_VR4133, CPU_VR4181, CPU_VR4181A, CPU_TX3912, CPU_TX3922,
	CPU_TX3927, CPU_TX49XX, CPU_LOONGSON2, CPU_LOONGSON1,
	/* MIPS Technologies */
	CPU_4KC, CPU_4KEC, CPU_4KSC, CPU_24K, CPU_34K, CPU_1004K, CPU_74K, CPU_M14KC, CPU_M14KEC,
	CPU_5KC, CPU_5KE, CPU_20KC, CPU_25KF,
	/* Broadcom */
	CPU_BMIPS32, CPU_BMIPS3300, CPU_BMIPS4350, CPU_BMIPS4380, CPU_BMIPS5000,
	/* other vendors */
	CPU_AU1000, CPU_AU1100, CPU_AU1200, CPU_AU1210, CPU_AU1250, CPU_AU1500, CPU_AU1550,
	CPU_AU1300, CPU_SB1, CPU_SB1A, CPU_SR71000, CPU_PR4450, CPU_CAVIUM_OCTEON,
	CPU_CAVIUM_OCTEON_PLUS, CPU_CAVIUM_OCTEON2, CPU_JZRISC, CPU_XLR, CPU_XLP,
	CPU_LAST
};

/* A cache's geometry (filled by the cache probe). */
struct cache_desc {
	u32 waysize; /* bytes per way */
	u16 sets;
	u8 ways;
	u8 linesz;   /* bytes */
	u8 waybit;   /* bit of the address that selects the way */
	u8 flags;    /* MIPS_CACHE_* */
};
constexpr u8 MIPS_CACHE_NOT_PRESENT = 0x01;

constexpr int NUM_WATCH_REGS = 4;

struct cpuinfo_mips {
	unsigned long udelay_val; /* loops per jiffy */
	unsigned long asid_cache; /* last ASID handed out, version in the high bits */
	u32 options;              /* MIPS_CPU_* */
	u32 ases;                 /* MIPS_ASE_* */
	u32 processor_id;         /* PRId */
	u32 fpu_id;               /* FIR, 0 without an FPU */
	u32 cputype;              /* cpu_type_enum */
	u32 isa_level;            /* MIPS_CPU_ISA_* */
	u32 tlbsize;
	cache_desc icache, dcache, scache, tcache;
	int srsets;               /* shadow register sets */
	int core;                 /* EBase bits 0-9 */
	void *data;
	int watch_reg_count;      /* pairs found, 0 to 8 */
	int watch_reg_use_cnt;    /* pairs process tracing may use, at most 4 */
	u16 watch_reg_masks[NUM_WATCH_REGS]; /* implemented I/R/W (0-2) and mask (3-11) bits */
	u32 kscratch_mask;        /* Config4 bits 16-23 */
};
static_assert(sizeof(cache_desc) == 12);
static_assert(__builtin_offsetof(cpuinfo_mips, asid_cache) == 4, "the TLB handlers load it");
static_assert(__builtin_offsetof(cpuinfo_mips, options) == 8);
static_assert(__builtin_offsetof(cpuinfo_mips, processor_id) == 16);
static_assert(__builtin_offsetof(cpuinfo_mips, tlbsize) == 32);
static_assert(__builtin_offsetof(cpuinfo_mips, icache) == 36);
static_assert(__builtin_offsetof(cpuinfo_mips, srsets) == 84);
static_assert(__builtin_offsetof(cpuinfo_mips, watch_reg_masks) == 104);
static_assert(__builtin_offsetof(cpuinfo_mips, kscratch_mask) == 112);

constexpr unsigned CPU_DATA_ALIGN = 32; /* the primary cache line */
extern cpuinfo_mips cpu_data[1];
extern const char *__cpu_name[1];
extern const char *__elf_platform; /* "" unless a vendor path names one */

/* Option flags ("nowait", "nofpu", "nodsp"). */
extern int nowait;
extern int mips_fpu_disabled;
extern int mips_dsp_disabled;

void cpu_probe();
void cpu_report();
void check_bugs32();
void mips_probe_watch_registers(cpuinfo_mips *c);

/*
 * The idle wait routine check_wait chose. The routines themselves (and the
 * cpu_wait pointer the idle loop and the interrupt entry test) arrive with
 * the exception entry; until then the choice is kept here.
 */
enum cpu_wait_routine : u8 {
	WAIT_NONE,       /* cpu_wait stays empty: the idle loop spins */
	WAIT_R4K,        /* r4k_wait */
	WAIT_R4K_IRQOFF, /* r4k_wait_irqoff */
};
extern cpu_wait_routine cpu_wait_chosen;
void check_wait();

/* Options of the processor layer, as the command line hands them. */
int nowait_setup(char *);
int fpu_disable(char *);
int dsp_disable(char *);

/* /proc/cpuinfo's sequence operations. */
struct seq_operations;
extern const seq_operations cpuinfo_op;
