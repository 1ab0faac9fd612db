/* The partial-compression type: its transforms are the bare header, the algorithm's record holds the steps. */
#include <qarno/crypto_pcomp.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>

// Registers partial-compression algorithms and allocates their transforms, tying both to one type
// record. Registration stamps crypto_pcomp_type on the algorithm, and allocation passes the same
// record to crypto_alloc_tfm. The two init hooks have nothing to set up and just report success.
static unsigned crypto_pcomp_extsize(crypto_alg *alg) { return alg->cra_ctxsize; }
static int crypto_pcomp_init(crypto_tfm *, u32, u32) { return 0; }
static int crypto_pcomp_init_tfm(crypto_tfm *) { return 0; }
static void crypto_pcomp_show(seq_file *m, crypto_alg *) { seq_printf(m, "type         : pcomp\n"); }

static int crypto_pcomp_report(crypto_report *out, crypto_alg *)
{
	// Zeroed first, because the whole record is handed over, including the bytes after the name.
	crypto_report_comp r = {};
	strlcpy(r.type, "pcomp", sizeof(r.type));
	return crypto_report_put(out, CRYPTOCFGA_REPORT_COMPRESS, &r, sizeof(r));
}

constinit const crypto_type crypto_pcomp_type = {
	.ctxsize = nullptr,
	.extsize = crypto_pcomp_extsize,
	.init = crypto_pcomp_init,
	.init_tfm = crypto_pcomp_init_tfm,
	.show = crypto_pcomp_show,
	.report = crypto_pcomp_report,
	.lookup = nullptr,
	.type = CRYPTO_ALG_TYPE_PCOMPRESS,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_MASK,
	.tfmsize = 0,
};

crypto_pcomp *crypto_alloc_pcomp(const char *name, u32 type, u32 mask)
{
	return static_cast<crypto_pcomp *>(crypto_alloc_tfm(name, &crypto_pcomp_type, type, mask));
}

int crypto_register_pcomp(pcomp_alg *alg)
{
	alg->base.cra_type = &crypto_pcomp_type;
	// Replaces the type bits and keeps the other flags. This and cra_type must be set before
	// crypto_register_alg takes the entry.
	alg->base.cra_flags = (alg->base.cra_flags & ~CRYPTO_ALG_TYPE_MASK) | CRYPTO_ALG_TYPE_PCOMPRESS;
	return crypto_register_alg(&alg->base);
}

int crypto_unregister_pcomp(pcomp_alg *alg) { return crypto_unregister_alg(&alg->base); }
