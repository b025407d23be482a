// SPDX-License-Identifier: Apache-2.0
// Writing parts to disk as they stream in.
#include "sandbox/sandbox_impl.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace sandbox {

// Streams a part into a temporary file while hashing it with MD5, then renames it into place. Call
// open first, then write as often as needed, then finish once. A failed open or disk write clears
// ok_, after which nothing more is written and finish returns "". The destructor removes a
// temporary file that finish did not move, so an abandoned part leaves none behind.
PartWriter::~PartWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
    }
    if (md5_ != nullptr) {
        EVP_MD_CTX_free(md5_);
    }
}

bool PartWriter::open(const std::string &temp_path) {
    temp_ = temp_path;
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    md5_ = EVP_MD_CTX_new();
    ok_ = fd_ >= 0 && md5_ != nullptr && EVP_DigestInit_ex(md5_, EVP_md5(), nullptr) == 1;
    buffer_.reserve(buffer_size);
    return ok_;
}

void PartWriter::write(const char *data, size_t size) {
    if (!ok_) {
        return;
    }
    EVP_DigestUpdate(md5_, data, size);
    // Buffered bytes must reach the file before a large block that bypasses the buffer.
    if (buffer_.size() + size > buffer_size) {
        flush();
    }
    if (size >= buffer_size) {
        write_out(data, size);
    } else {
        buffer_.append(data, size);
    }
}

// Moves the finished file to `path` and returns the MD5 in hex; "" on failure.
std::string PartWriter::finish(const std::string &path) {
    flush();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(md5_, digest, &length) != 1) {
        return "";
    }
    if (::close(fd_) != 0) {
        // Keeps the destructor from closing the same number again.
        fd_ = -1;
        return "";
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), path.c_str()) != 0) {
        return "";
    }
    // The file has moved, so the destructor has nothing to unlink.
    temp_.clear();
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

void PartWriter::flush() {
    if (!buffer_.empty()) {
        write_out(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
}

void PartWriter::write_out(const char *data, size_t size) {
    // write() may take only some of the bytes, so the loop continues with the rest; EINTR just
    // retries.
    while (ok_ && size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno != EINTR) {
                ok_ = false;
            }
            continue;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace sandbox
