// Readers of every answer the program gets: status and body in, result out. No network,
// no widgets, so each can be tested and fuzzed on its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/encoding.h"

// Sign-in. Accepted carries the token; Failed carries a description for the trace.
struct SignInAnswer {
    enum Kind { Accepted, Rejected, Failed } kind = Failed;
    std::string token;
    std::string failure;
};
SignInAnswer read_sign_in(long status, const std::string &body);

// Node list. `ok` false means the main window cannot be built. `trace` holds the console
// lines the answer calls for, in order.
struct NodeListAnswer {
    bool ok = false;
    std::vector<std::string> addresses;
    std::vector<std::string> trace;
    std::string failure;
};
NodeListAnswer read_node_list(long status, const std::string &body);

// A node's listing of stored keys.
struct ListingAnswer {
    bool ok = false;
    std::vector<std::string> keys;
    std::string links_text; // the value of `links`, for the trace
    std::string failure;
};
ListingAnswer read_listing(long status, const std::string &body);

// Open of a multipart upload. The status is not looked at: any answer that carries an id
// opens the upload.
struct OpenAnswer {
    std::optional<std::string> upload_id;
    bool null_id = false; // a null id: no id, and nothing for the trace
    std::string failure;
};
OpenAnswer read_open(long status, const std::string &body);

// One part of a multipart upload. `bad_status`: the trace says "failed" and nothing more.
struct PartAnswer {
    bool ok = false;
    Json etag;
    bool bad_status = false;
    std::string failure;
};
PartAnswer read_part(long status, const std::string &body);

// JSON's idea of "true enough": true, a non-zero number, a non-empty string, array or object.
bool json_truthy(const Json &value);
