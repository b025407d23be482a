// SPDX-License-Identifier: Apache-2.0
// Readers of every answer the program gets: status and body in, result out. No network,
// no widgets, so each can be tested and fuzzed on its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "encoding.h"
#include "failure.h"
#include "key_tree.h"
#include "trace.h"

// Each reader decides everything about its answer: whether it is usable, and if not, the
// failure's kind and description and the console lines it calls for (`trace`, in order).
// The windows write `trace` and act on the rest.

// Sign-in. Accepted carries the token. A bad status is traced with no line.
struct SignInAnswer {
    enum Kind { Accepted, Rejected, Failed } kind = Failed;
    std::string token;
    Failure failure;
    std::vector<std::string> trace;
};
SignInAnswer read_sign_in(long status, const std::string &body);

// Node list. `ok` false means the main window cannot be built; the sign-in then reports
// `failure`. `trace` holds the lines of a usable answer (its data, the faults that
// shortened it).
struct NodeListAnswer {
    bool ok = false;
    std::vector<std::string> addresses;
    std::vector<std::string> trace;
    Failure failure;
};
NodeListAnswer read_node_list(long status, const std::string &body);

// A node's listing of stored keys, read in one pass without a document of the listing: a
// listing can hold millions of keys, and each goes into the folder tree as it is read; the
// tree holds the key texts, once. The body is let go of as soon as it has been read (move
// it in).
struct ListingAnswer {
    bool ok = false;
    KeyTree tree;                    // of the keys, by the folder tree's rules
    std::vector<KeyTree::Node> keys; // where each key, in listing order, ends in `tree`
    // The value of `links` as json_text writes it, but with the byte `key_mark` where each
    // element's key text goes, and `element_mark` for the text that begins the elements
    // nodes write, `{"key": ` key_mark `, "size": ` (nearly every element, which then takes
    // its size and the "}" alone); write_links_text puts them in, the keys from the tree.
    std::string links_outline;
    // json_text escapes every control character, so the written text never holds these bytes
    // itself.
    static constexpr char key_mark = '\x01';
    static constexpr char element_mark = '\x02';
    static constexpr std::string_view element_text = "{\"key\": \x01, \"size\": ";
    // Every key is printable ASCII with no quote or backslash: its JSON string is its text
    // in quotes, with nothing to escape.
    bool keys_as_is = false;
    Failure failure;
    std::vector<std::string> trace; // a bad status is traced with no line
};
// A listing too large for this computer's memory fails with that cause, as a listing
// whose answer cannot be used.
ListingAnswer read_listing(long status, std::string body);
Failure listing_beyond_memory();

// A listing read while it arrives, on a thread of its own: the body handed in piece by
// piece, the answer once it is whole, the same as read_listing gives for the whole body.
class ListingFeed {
  public:
    // `most_bytes`: the most a listing's body may hold. `in_step`: each piece is read to its
    // end before the next is taken, so that the reader meets every end of a piece (for
    // tests of the reading: the program lets the body run ahead).
    explicit ListingFeed(std::size_t most_bytes, bool in_step = false);
    ~ListingFeed();
    ListingFeed(const ListingFeed &) = delete;
    ListingFeed &operator=(const ListingFeed &) = delete;

    // The body's announced length, before any of it.
    void expect(std::uint64_t length);
    // The next piece of the body; false when it cannot be kept (no memory, or more than
    // `most_bytes` in all).
    bool take(const char *data, std::size_t size);
    // The body is whole, and this was its status: waits for the reader, and gives its answer.
    ListingAnswer finish(long status);

  private:
    static constexpr std::size_t ahead = 2 << 20;
    struct Arriving;
    void read(); // the reader's thread
    void stop_reading();
    void let_go(); // of the body's room

    std::unique_ptr<Arriving> arriving_;
    const bool in_step_;
    std::string whole_body_; // when no room could be set aside: read at the end
    ListingAnswer answer_;   // the reader's, until it has ended
    std::thread reader_;
};

// What an accepted listing's trace is made from once it has been read, kept until the trace
// has gone out: the tree is shared with the window that shows it, which may add to it (a
// tree only gains nodes, so the keys' texts stay as they were).
struct ListingTrace {
    std::shared_ptr<const KeyTree> tree;
    std::vector<KeyTree::Node> keys;
    std::string links_outline; // let go of once the links line is made
    bool keys_as_is = false;
};
// The trace's two long lines, made as the console takes them: json_text of the value of
// `links`, and json_text of the list of the keys.
std::unique_ptr<LineText> links_line(std::shared_ptr<ListingTrace> trace);
std::unique_ptr<LineText> keys_line(std::shared_ptr<ListingTrace> trace);

// The same texts of an accepted listing, handed to `sink` in pieces.
void write_links_text(const ListingAnswer &answer,
                      const std::function<void(std::string_view)> &sink);
void write_keys_text(const ListingAnswer &answer,
                     const std::function<void(std::string_view)> &sink);

// Open of a multipart upload. The status is not looked at: any answer that carries an id
// opens the upload. A null id is no id, traced with no line.
struct OpenAnswer {
    std::optional<std::string> upload_id;
    Failure failure;
    std::vector<std::string> trace;
};
OpenAnswer read_open(long status, const std::string &body);

// One part of a multipart upload. A bad status is traced as "failed" and nothing more.
struct PartAnswer {
    bool ok = false;
    Json etag;
    Failure failure;
    std::vector<std::string> trace;
};
PartAnswer read_part(long status, const std::string &body);

// JSON's idea of "true enough": true, a non-zero number, a non-empty string, array or object.
bool json_truthy(const Json &value);
