// SPDX-License-Identifier: Apache-2.0
#include "key_filter.h"

#include <QString>

#include <algorithm>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr std::uint8_t NameMatches = 4; // while the pass goes: the name holds the text

unsigned char ascii_lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The text as it is compared: letters case-folded.
std::string folded(std::string_view text) {
    if (!is_ascii(text))
        return QString::fromUtf8(text.data(), int(text.size())).toCaseFolded().toStdString();
    std::string out(text);
    for (char &c : out)
        c = char(ascii_lower(static_cast<unsigned char>(c)));
    return out;
}

// A name as it is compared: an ASCII name as it is, lowered byte by byte on the way; any
// other folded whole.
struct NameView {
    std::string_view text;
    bool lower_on_the_way;

    NameView(std::string_view name, std::string &room) {
        lower_on_the_way = is_ascii(name);
        if (lower_on_the_way) {
            text = name;
        } else {
            room = folded(name);
            text = room;
        }
    }
    bool holds_at(std::size_t at, std::string_view piece) const {
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[at + i]);
            if ((lower_on_the_way ? ascii_lower(c) : c) != static_cast<unsigned char>(piece[i]))
                return false;
        }
        return true;
    }
    bool starts_with(std::string_view piece) const {
        return text.size() >= piece.size() && holds_at(0, piece);
    }
    bool ends_with(std::string_view piece) const {
        return text.size() >= piece.size() && holds_at(text.size() - piece.size(), piece);
    }
    bool equals(std::string_view piece) const {
        return text.size() == piece.size() && holds_at(0, piece);
    }
    bool contains(std::string_view piece) const {
        for (std::size_t at = 0; at + piece.size() <= text.size(); ++at)
            if (holds_at(at, piece))
                return true;
        return false;
    }
};

} // namespace

KeyFilter::KeyFilter(const KeyTree &tree, const QString &text) : tree_(&tree) {
    needle_ = text.toCaseFolded().toStdString();
    if (needle_.find('/') == std::string::npos) {
        mode_ = is_ascii(needle_) ? Mode::Name : Mode::FoldedName;
    } else {
        for (std::size_t from = 0;;) {
            const std::size_t slash = needle_.find('/', from);
            pieces_.push_back(needle_.substr(from, slash - from));
            if (slash == std::string::npos)
                break;
            from = slash + 1;
        }
        // A byte a node follows up to nine pieces; a text of more is read path by path.
        mode_ = pieces_.size() <= 9 ? Mode::Spanning : Mode::WholePath;
        if (mode_ == Mode::Spanning)
            ends_.assign(tree.size(), 0);
    }
    matches_.flags.assign(tree.size(), 0);
}

bool KeyFilter::name_holds(std::string_view name) const {
    std::string room;
    return NameView(name, room).contains(needle_);
}

KeyFilter::State KeyFilter::state_of(KeyTree::Node node, State parent) const {
    State state;
    if (mode_ == Mode::Name || mode_ == Mode::FoldedName) {
        state.holds = parent.holds || needle_.empty() || name_holds(tree_->name(node));
    } else if (mode_ == Mode::Spanning) {
        // "a/b/c" is in a path where a name ends with "a", the next is "b" and the one after
        // begins with "c": bit j of `ends`, the path ends with pieces 0 to j.
        std::string room;
        const NameView name(tree_->name(node), room);
        const std::size_t last = pieces_.size() - 1;
        if (name.ends_with(pieces_[0]))
            state.ends |= 1;
        for (std::size_t j = 1; j < last; ++j)
            if ((parent.ends >> (j - 1) & 1) && name.equals(pieces_[j]))
                state.ends |= std::uint8_t(1u << j);
        state.holds =
            parent.holds || ((parent.ends >> (last - 1) & 1) && name.starts_with(pieces_[last]));
    } else {
        std::string path;
        tree_->append_path(node, path);
        state.holds = parent.holds || folded(path).find(needle_) != std::string::npos;
    }
    return state;
}

// Marks NameMatches on each node from `from` to `to` (not included) whose name holds the
// needle (ASCII, not empty). The names lie one after another in one text: it is read once,
// the needle's first byte looked for 16 bytes at a time; a match that crosses from one name
// into the next is no match. A name beyond ASCII is folded whole where its first such byte
// shows, as the rows read it: characters beyond ASCII may fold into it (the Kelvin sign to
// "k", the long s to "s").
void KeyFilter::mark_names_holding(KeyTree::Node from, KeyTree::Node to) {
    const std::string_view text = tree_->names_text();
    std::vector<std::uint8_t> &flags = matches_.flags;
    const std::string_view needle = needle_;
    const auto first = static_cast<unsigned char>(needle[0]);
    const bool letter = first >= 'a' && first <= 'z';
    const std::size_t end = tree_->name_end(to - 1);
    KeyTree::Node node = from;
    std::size_t next = tree_->name_end(from - 1); // where the next candidate may begin
    const auto node_at = [&](std::size_t at) {
        while (tree_->name_end(node) <= at)
            ++node;
        return tree_->name_end(node);
    };
    const auto candidate = [&](std::size_t at) {
        if (at < next)
            return;
        const std::size_t name_end = node_at(at);
        if (name_end - at < needle.size())
            return;
        for (std::size_t i = 1; i < needle.size(); ++i)
            if (ascii_lower(static_cast<unsigned char>(text[at + i])) !=
                static_cast<unsigned char>(needle[i]))
                return;
        flags[node] |= NameMatches;
        next = name_end; // the rest of this name cannot add anything
    };
    // A byte beyond ASCII at `at`: its name is read folded, once.
    const auto beyond_ascii = [&](std::size_t at) {
        if (at < next)
            return;
        const std::size_t name_end = node_at(at);
        if (folded(tree_->name(node)).find(needle_) != std::string::npos)
            flags[node] |= NameMatches;
        next = name_end; // folded whole, the name is answered
    };
    std::size_t at = next;
#ifdef __SSE2__
    const __m128i wanted = _mm_set1_epi8(char(first));
    const __m128i case_bit = _mm_set1_epi8(letter ? 0x20 : 0);
    for (; at + 16 <= end; at += 16) {
        if (at + 16 <= next)
            continue;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at));
        const unsigned high = unsigned(_mm_movemask_epi8(bytes));
        unsigned mask =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, case_bit), wanted))) |
            high;
        while (mask != 0) {
            const unsigned bit = unsigned(__builtin_ctz(mask));
            if (high >> bit & 1)
                beyond_ascii(at + bit);
            else
                candidate(at + bit);
            mask &= mask - 1;
        }
    }
#endif
    for (; at < end; ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80)
            beyond_ascii(at);
        else if ((byte | (letter ? 0x20 : 0)) == first)
            candidate(at);
    }
}

// PathMatches of the nodes from `from` to `to`: their parents' are known.
void KeyFilter::forward(KeyTree::Node from, KeyTree::Node to) {
    std::vector<std::uint8_t> &flags = matches_.flags;
    if (mode_ == Mode::Name || mode_ == Mode::FoldedName) {
        if (needle_.empty()) {
            std::fill(flags.begin() + from, flags.begin() + to, std::uint8_t(NameMatches));
        } else if (mode_ == Mode::Name) {
            mark_names_holding(from, to);
        } else { // only names beyond ASCII can hold a needle beyond ASCII
            for (KeyTree::Node node = from; node < to; ++node) {
                const std::string_view name = tree_->name(node);
                if (!is_ascii(name) && folded(name).find(needle_) != std::string::npos)
                    flags[node] |= NameMatches;
            }
        }
        for (KeyTree::Node node = from; node < to; ++node)
            flags[node] = std::uint8_t(((flags[node] >> 2) | flags[tree_->parent(node)]) &
                                       KeyMatches::PathMatches);
        return;
    }
    for (KeyTree::Node node = from; node < to; ++node) {
        const KeyTree::Node parent = tree_->parent(node);
        State before;
        if (parent != KeyTree::root) {
            before.holds = flags[parent] & KeyMatches::PathMatches;
            before.ends = mode_ == Mode::Spanning ? ends_[parent] : 0;
        }
        const State state = state_of(node, before);
        if (mode_ == Mode::Spanning)
            ends_[node] = state.ends;
        flags[node] = state.holds ? KeyMatches::PathMatches : 0;
    }
}

bool KeyFilter::count_more(std::size_t nodes) {
    const std::size_t size = tree_->size();
    std::vector<std::uint8_t> &flags = matches_.flags;
    while (nodes > 0 && phase_ != Phase::Done) {
        if (phase_ == Phase::Forward) {
            const auto to =
                KeyTree::Node(next_ + std::min(nodes, size - std::min<std::size_t>(size, next_)));
            if (next_ < to)
                forward(next_, to);
            nodes -= std::min(nodes, std::size_t(to - next_));
            next_ = to;
            if (next_ >= size) {
                std::vector<std::uint8_t>().swap(ends_);
                phase_ = Phase::Backward;
            }
            continue;
        }
        // From the leaves up: which nodes lead to a matching key.
        const auto low = KeyTree::Node(nodes >= next_ - 1 ? 1 : next_ - nodes);
        for (KeyTree::Node node = next_; node-- > low;) {
            const std::uint8_t lead =
                (flags[node] & KeyMatches::PathMatches) & std::uint8_t(tree_->is_key(node));
            matches_.count += lead;
            flags[node] |= std::uint8_t(lead << 1);
            if (flags[node] & KeyMatches::LeadsToMatch) // seldom for a rare text: no write
                flags[tree_->parent(node)] |= KeyMatches::LeadsToMatch;
        }
        nodes -= std::min(nodes, std::size_t(next_ - low));
        next_ = low;
        if (next_ <= 1)
            phase_ = Phase::Done;
    }
    return counted();
}

KeyMatches match_keys(const KeyTree &tree, const QString &text) {
    KeyFilter filter(tree, text);
    filter.count_more(std::size_t(-1));
    return filter.matches();
}
