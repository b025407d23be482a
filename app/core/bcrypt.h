// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

// The standard 60-character bcrypt text of `password` under a fresh random salt of cost 10;
// nullopt if the system cannot make a salt.
std::optional<std::string> bcrypt_hash(const std::string &password);

// Overwrites `text` with zeros and empties it: for a password, its hash, or a body that
// carries them, once it has served. Copies made elsewhere are not touched.
void wipe_secret(std::string &text);
