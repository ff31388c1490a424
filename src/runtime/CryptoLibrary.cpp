// libcrypto, opened by the first digest of the core component (util/LazyLibrary.h): the
// functions the client calls.
#include <openssl/evp.h>

#include "util/LazyLibrary.h"

namespace {

// Named by the KELP_CRYPTO_SONAME build setting rather than a fixed file name, and opened only
// when one of the functions below is first called.
LazyLibrary libcrypto(KELP_CRYPTO_SONAME);

}  // namespace

// Each macro defines a function with OpenSSL's own name and signature that forwards its argument
// list to libcrypto. The value forms end with nullptr or 0; the procedure form has none, because
// it returns nothing.
KELP_LAZY_FUNCTION(libcrypto, const EVP_MD*, EVP_sha256, (), (), nullptr)
KELP_LAZY_FUNCTION(libcrypto, EVP_MD_CTX*, EVP_MD_CTX_new, (), (), nullptr)
KELP_LAZY_PROCEDURE(libcrypto, EVP_MD_CTX_free, (EVP_MD_CTX * context), (context))
KELP_LAZY_FUNCTION(libcrypto, int, EVP_MD_CTX_copy_ex, (EVP_MD_CTX * out, const EVP_MD_CTX* in), (out, in), 0)
KELP_LAZY_FUNCTION(libcrypto, int, EVP_DigestInit_ex, (EVP_MD_CTX * context, const EVP_MD* type, ENGINE* engine),
                   (context, type, engine), 0)
KELP_LAZY_FUNCTION(libcrypto, int, EVP_DigestUpdate, (EVP_MD_CTX * context, const void* data, size_t size),
                   (context, data, size), 0)
KELP_LAZY_FUNCTION(libcrypto, int, EVP_DigestFinal_ex,
                   (EVP_MD_CTX * context, unsigned char* digest, unsigned int* size), (context, digest, size), 0)
