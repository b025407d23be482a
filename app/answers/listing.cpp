// SPDX-License-Identifier: Apache-2.0
// The reader of a node's listing (its trace texts: listing_trace.cpp).
#include "answers.h"

#include <cstdint>

#include "answer_failures.h"
#include "listing_keys.h"
#include "listing_scan.h"

#include <new>

namespace {

// Follows the parser's events through a listing and keeps only what the answer needs: the
// keys, and the outline of the latest `links` member (a repeated member replaces an
// earlier one, as in a parsed document). Depth counts the arrays and objects open around
// an event: the top-level object's members are at 1, the elements of `links` at 2 and
// their members at 3. The keys go to `Keys` (listing_keys.h), which makes the tree.
template <class Keys> class ListingReader {
  public:
    // `body_bytes`: the listing's size, which bounds what it holds; `keys` what Keys needs
    // besides.
    template <class... KeysArguments>
    ListingReader(ListingAnswer &answer, std::size_t body_bytes, KeysArguments... keys)
        : answer_(answer), body_bytes_(body_bytes), keys_(body_bytes, keys...),
          writer_(answer.links_outline) {
        make_room();
    }

    bool too_deep = false;
    bool top_is_object = false;
    bool links_found = false;    // the latest `links` member...
    bool links_is_array = false; // ...is an array...
    bool elements_good = false;  // ...of objects with a text member `key`, so far
    // Every key of it is a plain text (is_plain_text), so far.
    bool keys_plain = true;

    bool null() {
        value(Kind::Other);
        if (writing())
            writer_.null();
        return true;
    }
    bool boolean(bool v) {
        value(Kind::Other);
        if (writing())
            writer_.boolean(v);
        return true;
    }
    bool number_integer(std::int64_t v) {
        value(Kind::Other);
        if (writing())
            writer_.number_integer(v);
        return true;
    }
    bool number_unsigned(std::uint64_t v) {
        value(Kind::Other);
        if (writing())
            writer_.number_unsigned(v);
        return true;
    }
    bool number_float(double v, const std::string &) {
        value(Kind::Other);
        if (writing())
            writer_.number_float(v);
        return true;
    }
    bool string(std::string &v) {
        const bool is_key = writing() && depth_ == 3 && next_is_key_;
        value(Kind::Text);
        if (!writing())
            return true;
        if (is_key) {
            keys_plain = keys_plain && is_plain_text(v);
            key_text_.assign(v);
            writer_.verbatim(std::string_view(&ListingAnswer::key_mark, 1));
        } else {
            writer_.string(v);
        }
        return true;
    }
    bool start_object(std::size_t) { return open(Kind::Object); }
    bool start_array(std::size_t) { return open(Kind::Array); }
    bool end_object() { return close(Kind::Object); }
    bool end_array() { return close(Kind::Array); }
    bool key(std::string &k) {
        if (depth_ == 1)
            member_is_links_ = k == "links";
        if (writing()) {
            if (depth_ == 3)
                next_is_key_ = k == "key";
            writer_.key(k);
        }
        return true;
    }
    // A whole element whose members' names all differ and whose `key` is a text: its
    // outline written straight out, as its events would write it.
    bool plain_element(const PlainMember *members, std::size_t count, std::string_view key,
                       bool key_is_plain) {
        if (!writing())
            return true;
        keys_plain = keys_plain && key_is_plain;
        writer_.verbatim_by([&](std::string &out) {
            if (count == 2 && members[0].name == "key" && members[1].name == "size" &&
                !members[1].is_text) {
                out += ListingAnswer::element_mark;
                out += members[1].value;
                out += '}';
                return;
            }
            out += '{';
            for (std::size_t i = 0; i < count; ++i) {
                if (i > 0)
                    out += ", ";
                out += '"';
                out += members[i].name;
                out += "\": ";
                if (members[i].name == "key") {
                    out += ListingAnswer::key_mark;
                } else if (members[i].is_text) {
                    out += '"';
                    out += members[i].value;
                    out += '"';
                } else {
                    out += members[i].value;
                }
            }
            out += '}';
        });
        keys_.add(key);
        return true;
    }

  private:
    enum class Kind { Object, Array, Text, Other };

    bool writing() const { return in_links_ && elements_good; }

    // A value starts at the current depth.
    void value(Kind kind) {
        if (depth_ == 0) {
            top_is_object = kind == Kind::Object;
        } else if (depth_ == 1 && top_is_object && member_is_links_) {
            links_found = true;
            links_is_array = elements_good = in_links_ = kind == Kind::Array;
            forget_keys();
            writer_.reset();
        } else if (writing() && depth_ == 2) {
            if (kind != Kind::Object)
                spoil_links();
            key_kind_ = Kind::Other;
            key_found_ = false;
        } else if (writing() && depth_ == 3 && next_is_key_) {
            key_found_ = true;
            key_kind_ = kind;
        }
    }

    bool open(Kind kind) {
        value(kind);
        if (writing())
            kind == Kind::Object ? writer_.start_object() : writer_.start_array();
        if (++depth_ > max_json_depth) {
            too_deep = true;
            return false;
        }
        return true;
    }

    bool close(Kind kind) {
        --depth_;
        if (writing())
            kind == Kind::Object ? writer_.end_object() : writer_.end_array();
        if (writing() && depth_ == 2) { // an element of links ends
            if (!key_found_ || key_kind_ != Kind::Text)
                spoil_links();
            else
                keys_.add(key_text_);
        }
        if (depth_ == 1)
            in_links_ = false;
        return true;
    }

    // An element that is not an object with a text key: nothing more of this `links` is kept.
    void spoil_links() {
        elements_good = false;
        forget_keys();
        writer_.reset();
    }

    void forget_keys() {
        keys_plain = true;
        answer_.links_outline.clear();
        keys_.forget();
        make_room();
    }

    // Room for as much as the body can hold (an element's outline takes no more of it than
    // the element does), so nothing is copied while it is read. Room never written to takes
    // no memory.
    void make_room() { answer_.links_outline.reserve(body_bytes_ + body_bytes_ / 4); }

  public:
    // The tree of the keys read, and each key's node in `answer.keys`; the reader is spent.
    KeyTree take_tree() { return keys_.take(answer_.keys); }

  private:
    ListingAnswer &answer_;
    std::size_t body_bytes_;
    Keys keys_;
    JsonTextWriter writer_;
    int depth_ = 0;
    bool member_is_links_ = false; // the top-level member being read is `links`
    bool in_links_ = false;        // inside the latest `links` array
    bool next_is_key_ = false;     // the element member being read is `key`
    bool key_found_ = false;
    Kind key_kind_ = Kind::Other;
    std::string key_text_;
};

} // namespace

namespace {

// The answer of a listing whose status was 200, read from `scanner` with `reader`.
template <class Keys> void decide(ListingAnswer &answer, ListingReader<Keys> &reader, bool parsed) {
    answer.keys_as_is = reader.keys_plain;
    if (!parsed || reader.too_deep) {
        fail_traced(answer, "the listing is not JSON");
    } else if (!reader.top_is_object || !reader.links_found || !reader.links_is_array) {
        fail_traced(answer, "the listing has no links array");
    } else if (!reader.elements_good) {
        fail_traced(answer, "an element of links has no key text");
    } else {
        answer.ok = true;
        answer.tree = reader.take_tree();
        return;
    }
    answer.keys.clear();
    answer.links_outline.clear();
    answer.keys_as_is = false;
}

ListingAnswer read_listing_in_memory(long status, std::string body) {
    ListingAnswer answer;
    if (status != 200) {
        answer.failure = bad_status("the node", status);
        return answer;
    }
    ListingReader<KeysInLine> reader(answer, body.size());
    const bool parsed = ListingScanner<ListingReader<KeysInLine>>(body, reader).read();
    std::string().swap(body); // read: let the rest go before anything else is made
    decide(answer, reader, parsed);
    return answer;
}

ListingAnswer beyond_memory() {
    // What was read is let go on the way here; the program goes on without it.
    ListingAnswer answer;
    answer.failure = listing_beyond_memory();
    answer.trace.push_back(exception_line(answer.failure.description));
    return answer;
}

} // namespace

ListingAnswer read_listing(long status, std::string body) {
    try {
        return read_listing_in_memory(status, std::move(body));
    } catch (const std::bad_alloc &) {
        return beyond_memory();
    }
}

ListingAnswer read_arriving_listing(const char *begin, std::size_t room, ArrivingText &arriving,
                                    std::size_t expected_bytes,
                                    const std::function<void()> &read_through) {
    try {
        ListingAnswer answer;
        // The tree is built beside the reading: the reading is what the fetch waits for.
        ListingReader<KeysOnThread> reader(answer, expected_bytes, room);
        const bool parsed =
            ListingScanner<ListingReader<KeysOnThread>>(begin, room, arriving, reader).read();
        read_through();
        decide(answer, reader, parsed);
        return answer;
    } catch (const std::bad_alloc &) {
        read_through();
        return beyond_memory();
    }
}

Failure listing_beyond_memory() {
    return {FailureKind::TooLarge, "the listing is too large for this computer's memory",
            "The listing is too large for this computer's memory."};
}
