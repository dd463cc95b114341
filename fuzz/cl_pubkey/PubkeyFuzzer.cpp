// Arbitrary "pubkey" file contents through the key-pair reader. Input: the file's bytes.
#include <string>

#include <nettle/rsa.h>

#include "FuzzSupport.h"
#include "client/connection/cl_rsa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    rsa_public_key pub;
    rsa_private_key priv;
    rsa_public_key_init(&pub);
    rsa_private_key_init(&priv);
    CL::CL_ParseRSAKeyPair(std::string(reinterpret_cast<const char*>(data), size), &pub, &priv);
    rsa_public_key_clear(&pub);
    rsa_private_key_clear(&priv);
    return 0;
}
