// SPDX-License-Identifier: Apache-2.0
// The node's upload requests sent by a few lines of plain libcurl: the yardstick that the
// client's upload benchmarks measure it against.
#pragma once

#include <string>

#include <curl/curl.h>

// A kept-alive handle for plain requests; every request of a benchmark's yardstick goes
// through one, as one curl user would send them.
class PlainCurl {
  public:
    PlainCurl();
    ~PlainCurl();
    PlainCurl(const PlainCurl &) = delete;
    PlainCurl &operator=(const PlainCurl &) = delete;
    CURL *handle() const { return handle_; }

  private:
    CURL *handle_;
};

// The same open, part and complete requests as the client, for the file at `path` stored
// as `name` on `node`, with the signed-in token. False, said on stderr, when one fails.
bool plain_libcurl_upload(const PlainCurl &curl, const std::string &node, const std::string &path,
                          const std::string &name, long long size);

// One GET of `url` with the signed-in token, its body counted and dropped as curl -o
// /dev/null would: the wire's time for an answer. The bytes received, or -1 when it fails.
long long plain_fetch(const PlainCurl &curl, const std::string &url);

// One PUT of the whole file as the body, to the node's raw endpoint: the node's own ceiling.
bool plain_put(const PlainCurl &curl, const std::string &node, const std::string &path,
               long long size);
