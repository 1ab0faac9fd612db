/* Bodies this branch needs until their owners' work lands. */
#include <qarno/mm.h>
#include <qarno/rmap.h>

/* No neighbour's anon_vma is ever shared: each mapping gets its own. */
anon_vma *find_mergeable_anon_vma(vm_area_struct *) { return nullptr; }
