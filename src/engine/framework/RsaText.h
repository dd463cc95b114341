// RSA numbers as the identity exchange carries them: lower-case hexadecimal without a prefix.
#pragma once

#include <cctype>
#include <string>

#include <gmp.h>

namespace RsaText {

inline std::string LowerHex(const mpz_t number) {
    std::string text(mpz_sizeinbase(number, 16) + 2, '\0');
    mpz_get_str(text.data(), 16, number);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

inline bool IsHexNumber(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

} // namespace RsaText
