// SPDX-License-Identifier: Apache-2.0
// The trace texts of a listing that was read: the value of `links`, and the keys.
#include "answers.h"

#include <algorithm>
#include <cstring>

#include "encoding.h"

namespace {

// The keys' texts as JSON strings, one after another. A listing comes sorted, so a run of
// keys shares a folder, and the next run's folder shares most of its path: the folder's text
// is kept, and when the folder changes only the names below the part the two share are
// escaped and written again.
class KeyTexts {
  public:
    KeyTexts(const KeyTree &tree, bool as_is) : tree_(tree), as_is_(as_is) {}

    void put(std::string &out, KeyTree::Node node) {
        const KeyTree::Node folder = tree_.parent(node);
        if (folder != folder_)
            move_to(folder);
        out += folder_text_;
        if (as_is_)
            out += tree_.name(node);
        else
            append_json_escaped(out, tree_.name(node));
        out += '"';
    }

  private:
    void move_to(KeyTree::Node folder) {
        folder_ = folder;
        chain_.clear(); // the folder and those above it, from the bottom up
        for (KeyTree::Node n = folder; n != KeyTree::root; n = tree_.parent(n))
            chain_.push_back(n);
        const std::size_t depth = chain_.size();
        std::size_t shared = 0;
        while (shared < depth && shared < open_.size() &&
               open_[shared].node == chain_[depth - 1 - shared])
            ++shared;
        open_.resize(shared);
        folder_text_.resize(shared ? open_.back().end : 1);
        for (std::size_t d = shared; d < depth; ++d) {
            const KeyTree::Node n = chain_[depth - 1 - d];
            if (as_is_)
                folder_text_ += tree_.name(n);
            else
                append_json_escaped(folder_text_, tree_.name(n));
            folder_text_ += '/';
            open_.push_back({n, folder_text_.size()});
        }
    }

    struct Folder {
        KeyTree::Node node;
        std::size_t end; // where its part of folder_text_ ends
    };
    const KeyTree &tree_;
    const bool as_is_;
    KeyTree::Node folder_ = KeyTree::root; // whose path folder_text_ holds; the root's is empty
    std::string folder_text_ = "\"";       // the opening quote, then the folder's path and "/"
    std::vector<Folder> open_;             // the folders of folder_text_, from the top down
    std::vector<KeyTree::Node> chain_;
};

// The value of `links`: the outline's text, each key mark replaced by the next key's text.
class LinksText : public LineText {
  public:
    LinksText(const KeyTree &tree, const std::vector<KeyTree::Node> &keys, std::string_view outline,
              bool as_is, std::shared_ptr<ListingTrace> owner = {})
        : keys_(keys), at_(outline.data()), end_(at_ + outline.size()), key_texts_(tree, as_is),
          owner_(std::move(owner)) {}

    bool more(std::string &out) override {
        while (at_ < end_ && out.size() < block) {
            const char *const stop = at_ + std::min(std::size_t(end_ - at_), block - out.size());
            const char *const mark = std::find_if(at_, stop, [](char c) {
                return c == ListingAnswer::key_mark || c == ListingAnswer::element_mark;
            });
            out.append(at_, std::size_t(mark - at_));
            at_ = mark;
            if (mark == stop)
                continue;
            ++at_;
            if (*mark == ListingAnswer::element_mark) {
                static_assert(ListingAnswer::element_text[8] == ListingAnswer::key_mark);
                out += ListingAnswer::element_text.substr(0, 8);
                put_next_key(out);
                out += ListingAnswer::element_text.substr(9);
            } else {
                put_next_key(out);
            }
        }
        if (at_ < end_)
            return true;
        if (owner_)
            std::string().swap(owner_->links_outline); // made: let it go
        return false;
    }

  private:
    void put_next_key(std::string &out) {
        if (next_key_ < keys_.size())
            key_texts_.put(out, keys_[next_key_++]);
    }

    const std::vector<KeyTree::Node> &keys_;
    const char *at_;
    const char *const end_;
    std::size_t next_key_ = 0;
    KeyTexts key_texts_;
    std::shared_ptr<ListingTrace> owner_; // keeps what the references point into
};

// The list of the keys.
class KeysText : public LineText {
  public:
    KeysText(const KeyTree &tree, const std::vector<KeyTree::Node> &keys, bool as_is,
             std::shared_ptr<ListingTrace> owner = {})
        : keys_(keys), key_texts_(tree, as_is), owner_(std::move(owner)) {}

    bool more(std::string &out) override {
        if (next_ == 0)
            out += '[';
        for (; next_ < keys_.size() && out.size() < block; ++next_) {
            if (next_ > 0)
                out += ", ";
            key_texts_.put(out, keys_[next_]);
        }
        if (next_ < keys_.size())
            return true;
        out += ']';
        return false;
    }

  private:
    const std::vector<KeyTree::Node> &keys_;
    std::size_t next_ = 0;
    KeyTexts key_texts_;
    std::shared_ptr<ListingTrace> owner_;
};

void write_all(LineText &text, const std::function<void(std::string_view)> &sink) {
    std::string block;
    for (bool more = true; more;) {
        block.clear();
        more = text.more(block);
        sink(block);
    }
}

} // namespace

std::unique_ptr<LineText> links_line(std::shared_ptr<ListingTrace> trace) {
    const ListingTrace &t = *trace;
    return std::make_unique<LinksText>(*t.tree, t.keys, t.links_outline, t.keys_as_is,
                                       std::move(trace));
}

std::unique_ptr<LineText> keys_line(std::shared_ptr<ListingTrace> trace) {
    const ListingTrace &t = *trace;
    return std::make_unique<KeysText>(*t.tree, t.keys, t.keys_as_is, std::move(trace));
}

void write_links_text(const ListingAnswer &answer,
                      const std::function<void(std::string_view)> &sink) {
    LinksText text(answer.tree, answer.keys, answer.links_outline, answer.keys_as_is);
    write_all(text, sink);
}

void write_keys_text(const ListingAnswer &answer,
                     const std::function<void(std::string_view)> &sink) {
    KeysText text(answer.tree, answer.keys, answer.keys_as_is);
    write_all(text, sink);
}
