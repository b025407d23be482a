// SPDX-License-Identifier: Apache-2.0
#include "bcrypt.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <crypt.h>

std::optional<std::string> bcrypt_hash(const std::string &password) {
    // With no random bytes given, libxcrypt draws the salt from the system's random source.
    std::unique_ptr<char, decltype(&std::free)> salt(crypt_gensalt_ra("$2b$", 10, nullptr, 0),
                                                     &std::free);
    if (!salt)
        return std::nullopt;
    auto data = std::make_unique<crypt_data>();
    const char *hash = crypt_rn(password.c_str(), salt.get(), data.get(), sizeof(crypt_data));
    std::optional<std::string> result;
    if (hash && hash[0] != '*')
        result = hash;
    // crypt's working area holds the password and the hash; the hash returned is the
    // caller's to wipe.
    explicit_bzero(data.get(), sizeof(crypt_data));
    return result;
}

void wipe_secret(std::string &text) {
    explicit_bzero(text.data(), text.size());
    text.clear();
}
