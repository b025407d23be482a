// Readers of every answer the program gets: status and body in, result out. No network,
// no widgets, so each can be tested and fuzzed on its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// A node's listing of stored keys, read in one pass without a document of the listing: a
// listing can hold millions of keys, and only the keys are kept. The body is let go of as
// soon as it has been read (move it in).
struct ListingAnswer {
    bool ok = false;
    std::vector<std::string> keys;
    // The value of `links` as json_text writes it, but with a mark where each element's key
    // text goes, so the key texts are held once; write_links_text puts them in.
    std::string links_outline;
    std::string failure;
};
ListingAnswer read_listing(long status, std::string body);

// json_text of the value of `links` of an accepted listing, handed to `sink` in pieces.
void write_links_text(const ListingAnswer &answer,
                      const std::function<void(std::string_view)> &sink);
std::string links_text(const ListingAnswer &answer); // the same, as one text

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
