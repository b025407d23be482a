// SPDX-License-Identifier: Apache-2.0
#include "ui/file_tree.h"

#include <QSet>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace {

// The first child of each name per parent, so finding a child costs one probe instead of
// a walk through its siblings. A million-key listing makes millions of entries, so the
// table is open addressing over 8-byte slots (a node per entry would cost more than the
// tree items themselves), and the entries sit apart in the order they were made.
class FirstChildIndex {
  public:
    explicit FirstChildIndex(size_t expected) {
        entries_.reserve(expected);
        resize(expected * 4 / 3 + 1);
    }

    // The item slot of the child of `parent` named `text`; nullptr when there is none yet,
    // and the caller fills it before the next call.
    QTreeWidgetItem *&find(const QTreeWidgetItem *parent, std::string_view text) {
        if ((entries_.size() + 1) * 4 > slots_.size() * 3)
            resize(slots_.size() * 2);
        const std::uint32_t hash = hash_of(parent, text);
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot &slot = slots_[i];
            if (slot.entry == 0) {
                entries_.push_back(Entry{parent, text, nullptr});
                slot = Slot{hash, std::uint32_t(entries_.size())};
                return entries_.back().item;
            }
            if (slot.hash == hash) {
                Entry &entry = entries_[slot.entry - 1];
                if (entry.parent == parent && entry.text == text)
                    return entry.item;
            }
        }
    }

  private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t entry = 0; // index into entries_ plus one; 0: empty
    };
    struct Entry {
        const QTreeWidgetItem *parent;
        std::string_view text;
        QTreeWidgetItem *item;
    };

    static std::uint32_t hash_of(const QTreeWidgetItem *parent, std::string_view text) {
        const size_t h = std::hash<std::string_view>()(text) ^
                         (reinterpret_cast<std::uintptr_t>(parent) * 0x9e3779b97f4a7c15ULL);
        return std::uint32_t(h ^ (h >> 32));
    }

    void resize(size_t wanted) {
        size_t size = 16;
        while (size < wanted)
            size *= 2;
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        for (const Slot &slot : old) {
            if (slot.entry == 0)
                continue;
            size_t i = slot.hash & mask_;
            while (slots_[i].entry != 0)
                i = (i + 1) & mask_;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    size_t mask_ = 0;
};

QTreeWidgetItem *add_child(QTreeWidgetItem *parent, std::string_view text) {
    return mod_child(parent, QString::fromUtf8(text.data(), int(text.size())));
}

// Marks a top-level item that stands for a stored object (a key without "/"), not only for
// a folder that keys pass through.
constexpr int object_role = Qt::UserRole + 1;

QTreeWidgetItem *add_top_level_key(QTreeWidgetItem *root, std::string_view key) {
    QTreeWidgetItem *item = add_child(root, key);
    item->setData(0, object_role, true);
    return item;
}

} // namespace

QTreeWidgetItem *mod_child(QTreeWidgetItem *parent, const QString &text) {
    auto *item = new QTreeWidgetItem;
    item->setText(0, text);
    parent->addChild(item);
    return item;
}

QTreeWidgetItem *build_key_tree(const std::vector<std::string> &keys) {
    auto *root = new QTreeWidgetItem;
    root->setText(0, QStringLiteral("local"));
    FirstChildIndex first_child(keys.size() * 2); // folders and files: about two items a key
    // The walk of the previous key: component and the item it led to, level by level.
    // Listings come sorted or nearly so, and a parent's first child of a name never
    // changes once made, so a shared leading run of components needs no lookup at all.
    std::vector<std::pair<std::string_view, QTreeWidgetItem *>> previous;

    for (const std::string &key_text : keys) {
        const std::string_view key = key_text;
        const size_t first_slash = key.find('/');
        if (first_slash == std::string_view::npos) {
            QTreeWidgetItem *item = add_top_level_key(root, key);
            QTreeWidgetItem *&first = first_child.find(root, key);
            if (!first)
                first = item;
            previous.clear();
            continue;
        }
        QTreeWidgetItem *current = root;
        size_t start = 0;
        size_t level = 0;
        bool same_so_far = true;
        for (size_t slash = first_slash;; ++level) {
            const bool last = slash == std::string_view::npos;
            const std::string_view component = key.substr(start, last ? key.npos : slash - start);
            QTreeWidgetItem *next;
            if (same_so_far && level < previous.size() && previous[level].first == component) {
                next = previous[level].second;
            } else {
                if (same_so_far) {
                    same_so_far = false;
                    previous.resize(level);
                }
                QTreeWidgetItem *&child = first_child.find(current, component);
                if (!child)
                    child = add_child(current, component);
                next = child;
                previous.emplace_back(component, next);
            }
            if (last)
                break; // found at the last position: the path exists already
            current = next;
            start = slash + 1;
            slash = key.find('/', start);
        }
        previous.resize(level + 1);
    }
    return root;
}

void show_key_tree(QTreeWidget *tree, const std::vector<std::string> &keys) {
    QTreeWidgetItem *root = build_key_tree(keys);
    tree->clear();
    tree->addTopLevelItem(root);
}

void add_uploaded_keys(QTreeWidget *tree, const std::vector<std::string> &keys) {
    QTreeWidgetItem *root = tree->topLevelItem(0);
    if (!root)
        return;
    // One pass over the root's children, however many files a batch uploaded, remembering
    // only the names uploaded.
    QSet<QString> uploaded, present;
    for (const std::string &key : keys)
        uploaded.insert(QString::fromStdString(key));
    for (int i = 0; i < root->childCount(); ++i)
        if (const QTreeWidgetItem *child = root->child(i);
            child->data(0, object_role).toBool() && uploaded.contains(child->text(0)))
            present.insert(child->text(0));
    for (const std::string &key : keys)
        if (const QString name = QString::fromStdString(key); !present.contains(name)) {
            add_top_level_key(root, key);
            present.insert(name);
        }
}
