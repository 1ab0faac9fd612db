/* /proc/crypto: every entry of the algorithm list, with the lines of its type. */
#include <qarno/crypto.h>
#include <qarno/init.h>
#include <qarno/module.h>
#include <qarno/proc_fs.h>
#include <qarno/rwsem.h>
#include <qarno/seq_file.h>

// Prints the algorithm list through the seq_file iterator. c_start takes crypto_alg_sem for
// reading and c_stop releases it, so c_next and c_show run with it held. c_show turns the list
// node back into its algorithm and leaves the text to crypto_show_alg.
extern rwsem crypto_alg_sem;

// The common lines come first, then the first matching case adds its own: larval, the type's show
// hook, and last the bare type bits. An md5 entry reaches the shash hook; lzo sets no cra_type and
// is recognised by its flags. The blank line at the end separates entries.
void crypto_show_alg(seq_file *m, crypto_alg *alg)
{
	seq_printf(m, "name         : %s\n", alg->cra_name);
	seq_printf(m, "driver       : %s\n", alg->cra_driver_name);
	seq_printf(m, "module       : %s\n", alg->cra_module ? alg->cra_module->name : "kernel");
	seq_printf(m, "priority     : %d\n", alg->cra_priority);
	seq_printf(m, "refcnt       : %d\n", alg->cra_refcnt);
	seq_printf(m, "selftest     : %s\n", (alg->cra_flags & CRYPTO_ALG_TESTED) ? "passed" : "unknown");
	if (alg->cra_flags & CRYPTO_ALG_LARVAL) {
		seq_printf(m, "type         : larval\n");
		seq_printf(m, "flags        : 0x%x\n", alg->cra_flags);
	} else if (alg->cra_type && alg->cra_type->show) {
		alg->cra_type->show(m, alg);
	} else if ((alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_CIPHER) {
		seq_printf(m, "type         : cipher\n");
		seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
		seq_printf(m, "min keysize  : %u\n", alg->cra_u.cipher.cia_min_keysize);
		seq_printf(m, "max keysize  : %u\n", alg->cra_u.cipher.cia_max_keysize);
	} else if ((alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_COMPRESS) {
		seq_printf(m, "type         : compression\n");
	} else {
		seq_printf(m, "type         : unknown\n");
	}
	seq_putc(m, '\n');
}

// The semaphore is taken even when no entry is found at *pos, because seq_file calls stop after
// start in that case too. A long listing is read in several rounds with the lock dropped in
// between, so each round finds its place again by counting from the list head.
static void *c_start(seq_file *, loff_t *pos)
{
	down_read(&crypto_alg_sem);
	return seq_list_start(&crypto_alg_list, *pos);
}

static void *c_next(seq_file *, void *p, loff_t *pos) { return seq_list_next(p, &crypto_alg_list, pos); }
static void c_stop(seq_file *, void *) { up_read(&crypto_alg_sem); }

static int c_show(seq_file *m, void *p)
{
	crypto_show_alg(m, list_entry(static_cast<list_head *>(p), crypto_alg, cra_list));
	return 0;
}

static constinit const seq_operations crypto_seq_ops = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = c_show,
};

static int crypto_info_open(inode *, file *f) { return seq_open(f, &crypto_seq_ops); }

static constexpr file_operations proc_crypto_ops = seq_file_operations(crypto_info_open);

static int __init crypto_algapi_init()
{
	proc_create("crypto", 0, nullptr, &proc_crypto_ops);
	return 0;
}
device_initcall(crypto_algapi_init, 325);
