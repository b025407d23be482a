// SPDX-License-Identifier: Apache-2.0
// The trace texts of a listing that was read: the value of `links`, and the keys.
#include "answers.h"

#include <cstring>
#include <memory>

#include "encoding.h"

namespace {

// The trace's text gathered into blocks of 256 KiB, each handed to `sink` whole: a
// listing's trace is a hundred megabytes, and it goes out at the speed of a copy.
class TraceBlocks {
  public:
    static constexpr std::size_t block = 256 << 10;

    explicit TraceBlocks(const std::function<void(std::string_view)> &sink)
        : sink_(sink), buffer_(new char[block]) {}
    ~TraceBlocks() { flush(); }
    TraceBlocks(const TraceBlocks &) = delete;
    TraceBlocks &operator=(const TraceBlocks &) = delete;

    void put(const char *text, std::size_t size) {
        if (size > block - used_) {
            flush();
            if (size >= block) { // too long to gather: it goes on its own
                sink_(std::string_view(text, size));
                return;
            }
        }
        std::memcpy(buffer_.get() + used_, text, size);
        used_ += size;
    }
    void put(std::string_view text) { put(text.data(), text.size()); }
    void put(char c) {
        if (used_ == block)
            flush();
        buffer_[used_++] = c;
    }

  private:
    void flush() {
        sink_(std::string_view(buffer_.get(), used_));
        used_ = 0;
    }

    const std::function<void(std::string_view)> &sink_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

// The keys' texts as JSON strings, one after another. A listing comes sorted, so a run of
// keys shares a folder, and the next run's folder shares most of its path: the folder's text
// is kept, and when the folder changes only the names below the part the two share are
// escaped and written again.
class KeyTexts {
  public:
    explicit KeyTexts(const ListingAnswer &answer)
        : tree_(answer.tree), as_is_(answer.keys_as_is) {}

    void put(TraceBlocks &out, KeyTree::Node node) {
        const KeyTree::Node folder = tree_.parent(node);
        if (folder != folder_)
            move_to(folder);
        out.put(folder_text_);
        if (as_is_) {
            out.put(tree_.name(node));
        } else {
            name_text_.clear();
            append_json_escaped(name_text_, tree_.name(node));
            out.put(name_text_);
        }
        out.put('"');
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
    std::string name_text_;
};

} // namespace

void write_links_text(const ListingAnswer &answer,
                      const std::function<void(std::string_view)> &sink) {
    const std::string_view outline = answer.links_outline;
    KeyTexts key_texts(answer);
    TraceBlocks out(sink);
    std::size_t next_key = 0;
    for (const char *at = outline.data(), *const end = at + outline.size(); at < end;) {
        const char *mark = static_cast<const char *>(
            std::memchr(at, ListingAnswer::key_mark, std::size_t(end - at)));
        if (!mark)
            mark = end;
        out.put(at, std::size_t(mark - at));
        at = mark;
        if (at < end) {
            if (next_key < answer.keys.size())
                key_texts.put(out, answer.keys[next_key++]);
            ++at;
        }
    }
}

void write_keys_text(const ListingAnswer &answer,
                     const std::function<void(std::string_view)> &sink) {
    KeyTexts key_texts(answer);
    TraceBlocks out(sink);
    out.put('[');
    for (std::size_t i = 0; i < answer.keys.size(); ++i) {
        if (i > 0)
            out.put(", ", 2);
        key_texts.put(out, answer.keys[i]);
    }
    out.put(']');
}
