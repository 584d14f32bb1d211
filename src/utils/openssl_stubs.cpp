// The libcrypto functions the client calls, defined here under their own names so that the executable does
// not link libcrypto and starting the client does not load it: each forwards to the real function, loaded
// on first use through OpenSslLibrary. Signatures are those of the OpenSSL 3 headers, grouped as the
// headers group them; none of the functions used is variadic. Resolving by plain name through the
// library's handle gives each symbol's default version (OPENSSL_3.0.0), what the linker would have bound.
// A new OpenSSL call needs its line here, or the link fails.

#include "utils/lazy_library.h"
#include "utils/openssl_library.h"

#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#define CRYPTO(name) PELORA_FORWARD_TO(OpenSslLibrary::library(), name)

// One line per function where it fits.
// clang-format off

// bn.h
BIGNUM* BN_bin2bn(const unsigned char* s, int len, BIGNUM* ret) { return CRYPTO(BN_bin2bn)(s, len, ret); }
void BN_free(BIGNUM* a) { CRYPTO(BN_free)(a); }

// decoder.h
void OSSL_DECODER_CTX_free(OSSL_DECODER_CTX* ctx) { CRYPTO(OSSL_DECODER_CTX_free)(ctx); }
int OSSL_DECODER_from_data(OSSL_DECODER_CTX* ctx, const unsigned char** pdata, size_t* pdata_len) {
    return CRYPTO(OSSL_DECODER_from_data)(ctx, pdata, pdata_len);
}
OSSL_DECODER_CTX* OSSL_DECODER_CTX_new_for_pkey(EVP_PKEY** pkey, const char* input_type,
                                                const char* input_struct, const char* keytype, int selection,
                                                OSSL_LIB_CTX* libctx, const char* propquery) {
    return CRYPTO(OSSL_DECODER_CTX_new_for_pkey)(pkey, input_type, input_struct, keytype, selection, libctx,
                                                 propquery);
}

// err.h
unsigned long ERR_get_error(void) { return CRYPTO(ERR_get_error)(); }
void ERR_clear_error(void) { CRYPTO(ERR_clear_error)(); }
void ERR_error_string_n(unsigned long e, char* buf, size_t len) { CRYPTO(ERR_error_string_n)(e, buf, len); }

// evp.h: symmetric ciphers
int EVP_EncryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv) {
    return CRYPTO(EVP_EncryptInit_ex)(ctx, cipher, impl, key, iv);
}
int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
    return CRYPTO(EVP_EncryptUpdate)(ctx, out, outl, in, inl);
}
int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
    return CRYPTO(EVP_EncryptFinal_ex)(ctx, out, outl);
}
int EVP_DecryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv) {
    return CRYPTO(EVP_DecryptInit_ex)(ctx, cipher, impl, key, iv);
}
int EVP_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
    return CRYPTO(EVP_DecryptUpdate)(ctx, out, outl, in, inl);
}
int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* outm, int* outl) {
    return CRYPTO(EVP_DecryptFinal_ex)(ctx, outm, outl);
}
EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) { return CRYPTO(EVP_CIPHER_CTX_new)(); }
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* c) { CRYPTO(EVP_CIPHER_CTX_free)(c); }
int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
    return CRYPTO(EVP_CIPHER_CTX_ctrl)(ctx, type, arg, ptr);
}
const EVP_MD* EVP_sha256(void) { return CRYPTO(EVP_sha256)(); }
const EVP_CIPHER* EVP_aes_256_gcm(void) { return CRYPTO(EVP_aes_256_gcm)(); }

// evp.h: public keys
int EVP_PKEY_get_base_id(const EVP_PKEY* pkey) { return CRYPTO(EVP_PKEY_get_base_id)(pkey); }
void EVP_PKEY_free(EVP_PKEY* pkey) { CRYPTO(EVP_PKEY_free)(pkey); }
EVP_PKEY_CTX* EVP_PKEY_CTX_new_from_name(OSSL_LIB_CTX* libctx, const char* name, const char* propquery) {
    return CRYPTO(EVP_PKEY_CTX_new_from_name)(libctx, name, propquery);
}
EVP_PKEY_CTX* EVP_PKEY_CTX_new_from_pkey(OSSL_LIB_CTX* libctx, EVP_PKEY* pkey, const char* propquery) {
    return CRYPTO(EVP_PKEY_CTX_new_from_pkey)(libctx, pkey, propquery);
}
void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx) { CRYPTO(EVP_PKEY_CTX_free)(ctx); }
int EVP_PKEY_encrypt_init(EVP_PKEY_CTX* ctx) { return CRYPTO(EVP_PKEY_encrypt_init)(ctx); }
int EVP_PKEY_encrypt(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                     size_t inlen) {
    return CRYPTO(EVP_PKEY_encrypt)(ctx, out, outlen, in, inlen);
}
int EVP_PKEY_fromdata_init(EVP_PKEY_CTX* ctx) { return CRYPTO(EVP_PKEY_fromdata_init)(ctx); }
int EVP_PKEY_fromdata(EVP_PKEY_CTX* ctx, EVP_PKEY** ppkey, int selection, OSSL_PARAM param[]) {
    return CRYPTO(EVP_PKEY_fromdata)(ctx, ppkey, selection, param);
}

// param_build.h
OSSL_PARAM_BLD* OSSL_PARAM_BLD_new(void) { return CRYPTO(OSSL_PARAM_BLD_new)(); }
OSSL_PARAM* OSSL_PARAM_BLD_to_param(OSSL_PARAM_BLD* bld) { return CRYPTO(OSSL_PARAM_BLD_to_param)(bld); }
void OSSL_PARAM_BLD_free(OSSL_PARAM_BLD* bld) { CRYPTO(OSSL_PARAM_BLD_free)(bld); }
int OSSL_PARAM_BLD_push_BN(OSSL_PARAM_BLD* bld, const char* key, const BIGNUM* bn) {
    return CRYPTO(OSSL_PARAM_BLD_push_BN)(bld, key, bn);
}

// params.h
void OSSL_PARAM_free(OSSL_PARAM* p) { CRYPTO(OSSL_PARAM_free)(p); }

// rand.h
int RAND_bytes(unsigned char* buf, int num) { return CRYPTO(RAND_bytes)(buf, num); }

// rsa.h
int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX* ctx, int pad_mode) {
    return CRYPTO(EVP_PKEY_CTX_set_rsa_padding)(ctx, pad_mode);
}
int EVP_PKEY_CTX_set_rsa_mgf1_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
    return CRYPTO(EVP_PKEY_CTX_set_rsa_mgf1_md)(ctx, md);
}
int EVP_PKEY_CTX_set_rsa_oaep_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
    return CRYPTO(EVP_PKEY_CTX_set_rsa_oaep_md)(ctx, md);
}
int EVP_PKEY_CTX_set0_rsa_oaep_label(EVP_PKEY_CTX* ctx, void* label, int llen) {
    return CRYPTO(EVP_PKEY_CTX_set0_rsa_oaep_label)(ctx, label, llen);
}
// clang-format on
