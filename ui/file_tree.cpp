// SPDX-License-Identifier: Apache-2.0
#include "file_tree.h"

#include <QSet>

KeyTreeModel::KeyTreeModel(QObject *parent) : QAbstractItemModel(parent) {}

void KeyTreeModel::tree_gen(const std::vector<std::string> &keys) {
    show_tree(build_key_tree(keys));
}

void KeyTreeModel::show_tree(KeyTree tree) {
    beginResetModel();
    tree_ = std::move(tree);
    shown_ = true;
    endResetModel();
}

QModelIndex KeyTreeModel::mod_child(const QModelIndex &parent, const QString &text) {
    const KeyTree::Node node = node_of(parent);
    const int row = int(tree_.child_count(node));
    beginInsertRows(parent, row, row);
    const QByteArray utf8 = text.toUtf8();
    const KeyTree::Node made = tree_.add_child(node, std::string_view(utf8.data(), utf8.size()));
    endInsertRows();
    return index_of(made);
}

void KeyTreeModel::add_uploaded_keys(const std::vector<std::string> &keys) {
    if (!shown_)
        return;
    // One pass over the root's children, however many files a batch uploaded, remembering
    // only the names uploaded.
    QSet<QString> uploaded, present;
    for (const std::string &key : keys)
        uploaded.insert(QString::fromStdString(key));
    for (std::uint32_t row = 0; row < tree_.child_count(KeyTree::root); ++row) {
        const KeyTree::Node child = tree_.child(KeyTree::root, row);
        if (!tree_.is_object(child))
            continue;
        const std::string_view name = tree_.name(child);
        const QString text = QString::fromUtf8(name.data(), int(name.size()));
        if (uploaded.contains(text))
            present.insert(text);
    }
    const QModelIndex root = index_of(KeyTree::root);
    for (const std::string &key : keys) {
        const QString name = QString::fromStdString(key);
        if (present.contains(name))
            continue;
        const int row = int(tree_.child_count(KeyTree::root));
        beginInsertRows(root, row, row);
        tree_.add_child(KeyTree::root, key, /*object=*/true);
        endInsertRows();
        present.insert(name);
    }
}

KeyTree::Node KeyTreeModel::node_of(const QModelIndex &index) const {
    return KeyTree::Node(index.internalId());
}

QModelIndex KeyTreeModel::index_of(KeyTree::Node node) const {
    return createIndex(int(tree_.row(node)), 0, quintptr(node));
}

QModelIndex KeyTreeModel::index(int row, int column, const QModelIndex &parent) const {
    if (!shown_ || column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row == 0 ? index_of(KeyTree::root) : QModelIndex();
    const KeyTree::Node node = node_of(parent);
    if (std::uint32_t(row) >= tree_.child_count(node))
        return {};
    return createIndex(row, 0, quintptr(tree_.child(node, std::uint32_t(row))));
}

QModelIndex KeyTreeModel::parent(const QModelIndex &child) const {
    if (!child.isValid())
        return {};
    const KeyTree::Node node = node_of(child);
    if (node == KeyTree::root)
        return {};
    return index_of(tree_.parent(node));
}

int KeyTreeModel::rowCount(const QModelIndex &parent) const {
    if (!shown_)
        return 0;
    if (!parent.isValid())
        return 1;
    if (parent.column() != 0)
        return 0;
    return int(tree_.child_count(node_of(parent)));
}

int KeyTreeModel::columnCount(const QModelIndex &) const {
    return 1;
}

bool KeyTreeModel::hasChildren(const QModelIndex &parent) const {
    return rowCount(parent) > 0;
}

QVariant KeyTreeModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    const std::string_view name = tree_.name(node_of(index));
    return QString::fromUtf8(name.data(), int(name.size()));
}

QVariant KeyTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return QStringLiteral("Files");
    return {};
}

Qt::ItemFlags KeyTreeModel::flags(const QModelIndex &index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
