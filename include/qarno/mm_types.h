/*
 * Address spaces, mappings and page records. The address-space record
 * holds the fields task creation and exit use, in their order; a mapping
 * has every field of its record, the first five in the order the
 * processor layer's code and tests spell out. The page record has its
 * full layout.
 *
 * Locks: one processor and no kernel preemption; the page tables of an
 * address space are changed only by its own tasks and by the fault path.
 * mmap_sem guards the mapping list and tree ([M]).
 */
#pragma once

#include <qarno/list.h>
#include <qarno/rbtree.h>
#include <qarno/rwsem.h>
#include <qarno/types.h>

typedef unsigned long pgd_t; /* a directory slot: KSEG0 address of a page table */

/* The processor's per-address-space word (asm/mmu_context.h). */
struct mm_context_t {
	unsigned long asid[1]; /* version << 8 | ASID; 0 = none on this processor yet */
	unsigned long vdso;    /* user address of the signal-return page */
};

struct vm_area_struct;

struct file;

struct binfmt; /* an executable format (qarno/binfmts.h) */
struct core_state;

/* Resident-page counters (rss_stat). */
enum { MM_FILEPAGES = 0, MM_ANONPAGES = 1, MM_SWAPENTS = 2, NR_MM_COUNTERS = 3 };
constexpr int AT_VECTOR_SIZE = 40; /* words of saved_auxv: type/value pairs ended by a zero type */

/*
 * Locks: [a] atomic; [M] mmap_sem; the page-count and layout fields belong
 * to memory management and program execution.
 */
struct mm_struct {
	vm_area_struct *mmap;      /* [M] mappings in address order, linked by vm_next */
	rb_root mm_rb;             /* [M] the mapping tree */
	vm_area_struct *mmap_cache; /* [M] last lookup result */
	/* The user-mapping placement policy (arch_pick_mmap_layout). */
	unsigned long (*get_unmapped_area)(file *filp, unsigned long addr, unsigned long len, unsigned long pgoff,
					   unsigned long flags);
	void (*unmap_area)(mm_struct *mm, unsigned long addr);
	unsigned long mmap_base;
	unsigned long task_size;
	unsigned long cached_hole_size; /* all ones in a new record */
	unsigned long free_area_cache;  /* TASK_UNMAPPED_BASE in a new record */
	unsigned long highest_vm_end;
	pgd_t *pgd;                /* the page directory: 1024 slots */
	int mm_users;              /* [a] tasks and temporary holders; 0 tears the space down */
	int mm_count;              /* [a] references to the record; all users hold one */
	int map_count;             /* [M] */
	rwsem mmap_sem;
	list_head mmlist;          /* address spaces that may hold swapped pages */
	unsigned long hiwater_rss, hiwater_vm, total_vm, locked_vm, pinned_vm, shared_vm, exec_vm, stack_vm; /* pages */
	unsigned long def_flags;   /* default mapping flags */
	unsigned long nr_ptes;     /* page-table pages */
	unsigned long start_code, end_code, start_data, end_data;
	unsigned long start_brk, brk, start_stack;
	unsigned long arg_start, arg_end, env_start, env_end;
	unsigned long saved_auxv[AT_VECTOR_SIZE];
	long rss_stat[NR_MM_COUNTERS]; /* [a] resident pages by kind */
	::binfmt *binfmt;         /* the handler that loaded the program; its module is referenced */
	unsigned long cpu_vm_mask; /* bit 0: active on this processor */
	mm_context_t context;
	unsigned long flags;       /* core-dump filter and dumpable bits */
	::core_state *core_state;  /* NULL outside a core dump */
	list_head ioctx_list;      /* asynchronous-I/O contexts */
	file *exe_file;            /* a counted reference, or NULL */
};

/* Mapping flags. */
constexpr unsigned long VM_READ = 0x1;
constexpr unsigned long VM_WRITE = 0x2;
constexpr unsigned long VM_EXEC = 0x4;
constexpr unsigned long VM_SHARED = 0x8;
constexpr unsigned long VM_MAYREAD = 0x10;
constexpr unsigned long VM_MAYWRITE = 0x20;
constexpr unsigned long VM_MAYEXEC = 0x40;
constexpr unsigned long VM_MAYSHARE = 0x80;
constexpr unsigned long VM_GROWSDOWN = 0x100;
constexpr unsigned long VM_PFNMAP = 0x400;  /* raw frames without page records (remap_pfn_range) */
constexpr unsigned long VM_DENYWRITE = 0x800;  /* holds one decrement of the file's write count */
constexpr unsigned long VM_LOCKED = 0x2000;
constexpr unsigned long VM_IO = 0x4000;
constexpr unsigned long VM_DONTCOPY = 0x20000;  /* not copied by fork */
constexpr unsigned long VM_DONTEXPAND = 0x40000;
constexpr unsigned long VM_ACCOUNT = 0x100000;   /* its pages are charged to the committed total */
constexpr unsigned long VM_NORESERVE = 0x200000;
constexpr unsigned long VM_HUGETLB = 0x400000;
constexpr unsigned long VM_NONLINEAR = 0x800000; /* on the file's nonlinear list, not in its tree */
constexpr unsigned long VM_DONTDUMP = 0x4000000;
constexpr unsigned long VM_MIXEDMAP = 0x10000000; /* frames with and without page records */
constexpr unsigned long VM_SPECIAL = VM_IO | VM_DONTEXPAND | VM_PFNMAP; /* never merged */
constexpr unsigned long VM_SEQ_READ = 0x8000;  /* sequential access advised */
constexpr unsigned long VM_RAND_READ = 0x10000; /* random access advised */

struct vm_operations_struct;
struct anon_vma;

struct vm_area_struct {
	mm_struct *vm_mm;
	unsigned long vm_start, vm_end; /* [start, end), page aligned */
	vm_area_struct *vm_next;
	unsigned long vm_flags;
	const vm_operations_struct *vm_ops; /* NULL for anonymous memory */
	unsigned long vm_pgoff;             /* offset of vm_start in the file, in pages */
	file *vm_file;                      /* the mapped file (a reference), or NULL */
	vm_area_struct *vm_prev;            /* [M] the mapping below, or NULL */
	rb_node vm_rb;                      /* [M] in mm_rb, keyed by address */
	unsigned long rb_subtree_gap;       /* [M] the largest hole below any mapping of this subtree */
	void *vm_private_data;              /* the owner's; a special mapping's page array */
	u32 vm_page_prot;                   /* entry bits of its pages (pgprot_t): protection_map[vm_flags & 0xf] */
	union {
		struct {
			rb_node rb;                     /* in the file's i_mmap, by file page range */
			unsigned long rb_subtree_last;  /* the largest last page of the subtree */
		} linear;
		list_head nonlinear;                    /* VM_NONLINEAR: on i_mmap_nonlinear */
	} shared;
	/*
	 * The anon_vma_chain links, newest first (qarno/rmap.h); a record
	 * made zeroed has an empty list as well as one pointing at itself.
	 */
	list_head anon_vma_chain;
	::anon_vma *anon_vma;               /* the reverse-mapping root of its anonymous pages, or NULL */
};

/* A file's page cache (qarno/fs.h). */
struct address_space;

/*
 * Page flags (bit numbers; names as dump_page prints them). Bits 0-21 are
 * flags, 22-30 always 0, bit 31 the page's zone. Changed with atomic bit
 * operations once other code can see the page; start-up and the boot-time
 * hand-over, which own their pages alone, write the word plainly.
 */
constexpr unsigned long PG_locked = 0;
constexpr unsigned long PG_error = 1;
constexpr unsigned long PG_referenced = 2;
constexpr unsigned long PG_uptodate = 3;
constexpr unsigned long PG_dirty = 4;
constexpr unsigned long PG_lru = 5;
constexpr unsigned long PG_active = 6;         /* on slab pages: the slab came from the reserves */
constexpr unsigned long PG_slab = 7;
constexpr unsigned long PG_owner_priv_1 = 8;
constexpr unsigned long PG_arch_1 = 9;
constexpr unsigned long PG_dcache_dirty = PG_arch_1; /* lines of the kernel address not yet written back */
constexpr unsigned long PG_reserved = 10;      /* not managed by the page allocator */
constexpr unsigned long PG_private = 11;       /* the private word is in use */
constexpr unsigned long PG_private_2 = 12;
constexpr unsigned long PG_writeback = 13;
constexpr unsigned long PG_head = 14;          /* first page of a compound block */
constexpr unsigned long PG_tail = 15;          /* another page of one: private holds the head */
constexpr unsigned long PG_swapcache = 16;     /* the private word holds the swap entry */
constexpr unsigned long PG_mappedtodisk = 17;
constexpr unsigned long PG_reclaim = 18;        /* rotate when writeback ends; on other pages the readahead marker */
constexpr unsigned long PG_readahead = PG_reclaim;
constexpr unsigned long PG_swapbacked = 19;
constexpr unsigned long PG_unevictable = 20;
constexpr unsigned long PG_mlocked = 21;
constexpr unsigned long NR_PAGEFLAGS = 22;
constexpr unsigned long ZONES_PGSHIFT = 31;    /* the zone index: bit 31 of flags */

struct slab_desc;
struct kmem_cache;
/* The destructor of a compound block, kept in its second page. */
typedef void compound_page_dtor(struct page *head);

/*
 * The record of one page frame: mem_map + n describes frame n, 32 bytes
 * each. Who owns a page decides which member of each union is live.
 */
struct page {
	unsigned long flags;   /* PG_* bits; bit 31 the zone */
	address_space *mapping; /* page cache; an anon_vma with bit 0 set for anonymous memory; NULL when free */
	union {
		unsigned long index; /* offset in pages within the mapping */
		bool pfmemalloc;     /* first byte, on an allocated block: it came from the emergency reserves */
		unsigned long slab_word; /* the slab allocator's own data */
	};
	int _mapcount;         /* page-table entries mapping the page, minus one: -1 unmapped; -128 marks a free block */
	int _count;            /* references: 0 free */
	union {
		list_head lru;     /* in an LRU list while in use, in a free or per-CPU list while free */
		struct {           /* a slab page */
			slab_desc *slab_page;
			void *slab_unused;
		};
		struct {           /* the second page of a compound block */
			compound_page_dtor *compound_dtor;
			unsigned long compound_order;
		};
	};
	union {
		unsigned long private_; /* the owner's word: a free block's order, a swap entry */
		page *first_page;       /* a tail page: its head */
		kmem_cache *slab_cache; /* a slab page: its cache */
	};
};
static_assert(sizeof(page) == 32, "a page record is 32 bytes");
static_assert(__builtin_offsetof(page, index) == 8 && __builtin_offsetof(page, _mapcount) == 12);
static_assert(__builtin_offsetof(page, _count) == 16 && __builtin_offsetof(page, lru) == 20);
static_assert(__builtin_offsetof(page, slab_page) == 20 && __builtin_offsetof(page, compound_order) == 24);
static_assert(__builtin_offsetof(page, private_) == 28 && __builtin_offsetof(page, slab_cache) == 28);

/* The kernel's address space: its directory is swapper_pg_dir. */
extern mm_struct init_mm;

/*
 * The page records, from frame 0, and their number: mem_map from zone
 * set-up (paging_init) on, max_mapnr from mem_init on; NULL and 0 before.
 */
extern page *mem_map;
extern unsigned long max_mapnr;

inline unsigned long page_to_pfn(const page *p) { return (unsigned long)(p - mem_map); }
inline page *pfn_to_page(unsigned long pfn) { return mem_map + pfn; }
/* The kernel (direct-map) address of a page. */
inline void *page_address(const page *p) { return (void *)(0x80000000ul + (page_to_pfn(p) << 12)); }
inline bool page_mapped(const page *p) { return p->_mapcount >= 0; }
/* Anonymous memory: the mapping word names an anon_vma, marked by bit 0. */
inline bool page_anon(const page *p) { return (unsigned long)p->mapping & 1; }

/*
 * The page-cache mapping of a page: the swap cache's for a page in it, NULL
 * for other anonymous pages and pages without one (mm/util.cpp).
 */
address_space *page_mapping(page *p);

/* The first mapping of mm that ends above addr, or NULL. */
vm_area_struct *find_vma(mm_struct *mm, unsigned long addr);
/* As find_vma; *pprev is the mapping below the result (the last one when the result is NULL). */
vm_area_struct *find_vma_prev(mm_struct *mm, unsigned long addr, vm_area_struct **pprev);
/*
 * The mapping tree (mm/mmap.cpp). find_vma_links finds where [addr, end)
 * goes: the list predecessor and the tree slot, or -ENOMEM on an overlap.
 */
int find_vma_links(mm_struct *mm, unsigned long addr, unsigned long end, vm_area_struct **pprev,
		   rb_node ***rb_link, rb_node **rb_parent);
void __vma_link_list(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev, rb_node *rb_parent);
void __vma_link_rb(mm_struct *mm, vm_area_struct *vma, rb_node **rb_link, rb_node *rb_parent);
/* Links into list, tree and its file's records (taking i_mmap_mutex), and counts the mapping. */
void vma_link(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev, rb_node **rb_link, rb_node *rb_parent);
/* Takes vma out of list and tree, uncounts it and drops it from the lookup cache. */
void __vma_unlink(mm_struct *mm, vm_area_struct *vma);
void vma_rb_erase(vm_area_struct *vma, rb_root *root);
/* After vma's start or its predecessor's end changed. */
void vma_gap_update(vm_area_struct *vma);
/* Links a prepared mapping: 0, or -ENOMEM if it overlaps one. An anonymous one gets pgoff start >> 12. */
int insert_vm_struct(mm_struct *mm, vm_area_struct *vma);
/* A neighbour's anon_vma that vma may share (it abuts and continues vma, with a single link), or NULL. */
::anon_vma *find_mergeable_anon_vma(vm_area_struct *vma);
/* Takes a file mapping out of its file's interval tree or nonlinear list, under i_mmap_mutex. */
void unlink_file_vma(vm_area_struct *vma);
/* Closes, drops the file and frees the record of an unlinked mapping; returns the one after it. */
vm_area_struct *remove_vma(vm_area_struct *vma);
/* Adds a signed page count to mm's totals for a mapping of these flags. */
void vm_stat_account(mm_struct *mm, unsigned long flags, file *filp, long pages);
/*
 * Maps [addr, addr + len) to a NULL-ended array of kernel pages, faulted
 * in on use: 0 or -ENOMEM (no record, or the range is taken).
 */
int install_special_mapping(mm_struct *mm, unsigned long addr, unsigned long len, unsigned long flags,
			    page **pages);
/*
 * Every file mapping's i_mmap_mutex and every anon_vma family's rwsem that
 * mm's mappings reach, each once, the caller holding mmap_sem for writing:
 * 0, or -EINTR (nothing left held) when a signal is pending. No code here
 * calls them.
 */
int mm_take_all_locks(mm_struct *mm);
void mm_drop_all_locks(mm_struct *mm);
/* The records of mappings, made at start-up by the task code. */
extern kmem_cache *vm_area_cachep;
extern int sysctl_max_map_count;
/*
 * New bounds and offset for vma, taking from, giving to or swallowing its
 * successor as end demands, and linking insert (split off vma) when given.
 */
int vma_adjust(vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
	       vm_area_struct *insert);
/* Splits vma at addr; new_below: the new record takes the lower part. 0 or -ENOMEM. */
int __split_vma(mm_struct *mm, vm_area_struct *vma, unsigned long addr, int new_below);
/* As __split_vma, refused when the map count is at its limit. */
int split_vma(mm_struct *mm, vm_area_struct *vma, unsigned long addr, int new_below);
/*
 * Joins [addr, end) with prev (the mapping below it, or NULL) and the
 * mapping above when they are alike and continue each other's offsets:
 * the mapping that now covers the range, or NULL if none could.
 */
vm_area_struct *vma_merge(mm_struct *mm, vm_area_struct *prev, unsigned long addr, unsigned long end,
			  unsigned long vm_flags, ::anon_vma *av, file *filp, unsigned long pgoff);
bool can_vma_merge_before(vm_area_struct *vma, unsigned long vm_flags, ::anon_vma *av, file *filp,
			  unsigned long pgoff);
/*
 * The thread whose saved user stack pointer lies in vma, the task itself
 * first and, with in_group, the rest of its live thread group: its id, or 0.
 */
struct task_struct;
int vm_is_stack(task_struct *task, vm_area_struct *vma, int in_group);
/* A neighbour's anon_vma that vma's first page may share, or NULL. */
::anon_vma *find_mergeable_anon_vma(vm_area_struct *vma);
/*
 * The file side of a mapping going away: its tree or list entry and the
 * counts it holds; unlink_file_vma takes i_mmap_mutex, the other needs it.
 */
struct address_space;
void unlink_file_vma(vm_area_struct *vma);
void __remove_shared_vm_struct(vm_area_struct *vma, file *f, address_space *mapping);
/*
 * A copy of *vmap's pages at [addr, addr + len) for mremap, merged into a
 * neighbour when it can be (*vmap follows a merge that swallowed it): the
 * new mapping, or NULL. *need_rmap_locks: reverse walks may see the moved
 * pages out of order.
 */
vm_area_struct *copy_vma(vm_area_struct **vmap, unsigned long addr, unsigned long len, unsigned long pgoff,
			 bool *need_rmap_locks);

/*
 * The current task's address space (NULL for a kernel thread) and the one
 * whose page tables the processor runs on (a kernel thread borrows the
 * previous task's): the task record's mm and active_mm.
 */
mm_struct *current_mm();
mm_struct *current_active_mm();

/*
 * The cache of address-space records ("mm_struct"), created at start-up
 * with the other process caches; NULL until then.
 */
struct kmem_cache;
extern kmem_cache *mm_cachep;
/* The dump filter of a record made by a task without an address space (bits 2, 3 and 7). */
extern unsigned long default_dump_filter;

/* A zeroed, initialised record with its own page directory, or NULL on shortage. */
mm_struct *mm_alloc();
/* Initialises a zeroed or copied record for the task p; frees it and returns NULL when no directory page is had. */
mm_struct *mm_init(mm_struct *mm, struct task_struct *p);
/* Frees the record once mm_count has reached 0; fatal for init_mm. */
void __mmdrop(mm_struct *mm);
/* The task's address space with mm_users + 1; NULL for none and for kernel threads. */
mm_struct *get_task_mm(struct task_struct *task);
