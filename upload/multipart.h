// SPDX-License-Identifier: Apache-2.0
// The node's multipart upload interface: open, one request per part, complete.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "encoding.h"
#include "failure.h"
#include "https.h"

struct PartRecord {
    int part_number = 0;
    Json etag; // as the node sent it
};

// The complete request's body, byte for byte: {"parts": [{"part_number": 1, "etag": E}, ...]}.
std::string complete_body(const std::vector<PartRecord> &parts);

// The requests. Each writes its own console lines and hands its result, or the failure that
// stopped it, to `done` from the event loop.
struct OpenResult {
    std::optional<std::string> upload_id;
    Failure failure;
};
void request_open(const std::string &address, const std::string &name, const std::string &ext,
                  std::function<void(OpenResult)> done);

struct PartResult {
    std::optional<PartRecord> record;
    Failure failure;
};
// `observer` (may be null) follows the body going out, and may stop the request.
void request_part(const std::string &address, const std::string &name, const std::string &upload_id,
                  int part_number, const FormFile &content, RequestObserver *observer,
                  std::function<void(PartResult)> done);

// No failure once any answer came.
void request_complete(const std::string &address, const std::string &name, const std::string &ext,
                      const std::string &upload_id, const std::vector<PartRecord> &parts,
                      std::function<void(Failure)> done);
