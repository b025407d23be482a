// SPDX-License-Identifier: Apache-2.0
// Certificates for the sandbox servers: a test CA, a service certificate that it signs, an
// untrusted look-alike, and one self-signed certificate per storage node. They are made once
// per process (EC P-256) and handed out as PEM text; the servers load them from files.
#pragma once

#include <string>

namespace sandbox::certs {

struct Pem {
    std::string cert; // PEM certificate
    std::string key;  // PEM private key (PKCS#8, unencrypted)
};

// The test CA certificate (self-signed, CA:TRUE).
std::string ca_certificate();

// Signed by the test CA; subjectAltName IP:127.0.0.1, DNS:localhost.
Pem service();

// Self-signed with the same names as service(), so a client that trusts only the test CA
// rejects it.
Pem untrusted_service();

// Self-signed for one node; subjectAltName IP:<address>.
Pem node(const std::string &address);

// Replaces the node's key pair and certificate with fresh ones and returns them.
Pem rotate_node(const std::string &address);

// Writes `contents` to `path` through a temporary file in the same directory and a rename, so
// a reader never sees a partial file. `private_file` makes it readable by the owner only.
bool write_file_atomically(const std::string &path, const std::string &contents, bool private_file,
                           std::string *error);

} // namespace sandbox::certs
