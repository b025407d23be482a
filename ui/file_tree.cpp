#include "ui/file_tree.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <functional>
#include <string_view>
#include <unordered_map>

namespace {

// A child of `parent` named `text`; the index holds the first child of each name per
// parent, so finding it costs one hash lookup instead of a walk through the siblings.
struct ChildName {
    const QTreeWidgetItem *parent;
    std::string_view text;
    bool operator==(const ChildName &other) const {
        return parent == other.parent && text == other.text;
    }
};

struct ChildNameHash {
    size_t operator()(const ChildName &name) const {
        const size_t h = std::hash<std::string_view>()(name.text);
        return h ^ (std::hash<const void *>()(name.parent) + 0x9e3779b97f4a7c15ULL + (h << 6) +
                    (h >> 2));
    }
};

QTreeWidgetItem *add_child(QTreeWidgetItem *parent, std::string_view text) {
    return mod_child(parent, QString::fromUtf8(text.data(), int(text.size())));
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
    std::unordered_map<ChildName, QTreeWidgetItem *, ChildNameHash> first_child;
    first_child.reserve(keys.size() + keys.size() / 2);

    for (const std::string &key_text : keys) {
        const std::string_view key = key_text;
        if (key.find('/') == std::string_view::npos) {
            QTreeWidgetItem *item = add_child(root, key);
            first_child.try_emplace(ChildName{root, key}, item);
            continue;
        }
        QTreeWidgetItem *current = root;
        size_t start = 0;
        for (;;) {
            const size_t slash = key.find('/', start);
            const bool last = slash == std::string_view::npos;
            const std::string_view component = key.substr(start, last ? key.npos : slash - start);
            const auto [entry, added] = first_child.try_emplace(ChildName{current, component});
            if (added)
                entry->second = add_child(current, component);
            if (last)
                break; // found at the last position: the path exists already
            current = entry->second;
            start = slash + 1;
        }
    }
    return root;
}

void show_key_tree(QTreeWidget *tree, const std::vector<std::string> &keys) {
    QTreeWidgetItem *root = build_key_tree(keys);
    tree->clear();
    tree->addTopLevelItem(root);
}
