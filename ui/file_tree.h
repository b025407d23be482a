// SPDX-License-Identifier: Apache-2.0
// The folder tree of a node's stored keys, as the main window's tree view shows it.
#pragma once

#include <QAbstractItemModel>

#include <string>
#include <vector>

#include "key_tree.h"

// One column of plain rows, no sorting, a single top-level row "local" once a listing has
// been shown (none before). The view asks for what it shows; nothing is made per row.
class KeyTreeModel : public QAbstractItemModel {
  public:
    explicit KeyTreeModel(QObject *parent = nullptr);

    // Replaces everything with the tree of `keys` (KeyTreeBuilder's rules).
    void tree_gen(const std::vector<std::string> &keys);
    // Replaces everything with `tree`, built elsewhere (from a listing as it was read).
    void show_tree(KeyTree tree);
    // Adds a row showing `text` as the last child of `parent` and gives it back.
    QModelIndex mod_child(const QModelIndex &parent, const QString &text);
    // `keys`, names without "/" just stored on the node in this order, as its listing would
    // now show them: each the last child of the root, unless the root already holds the
    // object of that name (a folder of that name is not the object).
    void add_uploaded_keys(const std::vector<std::string> &keys);

    const KeyTree *tree() const { return shown_ ? &tree_ : nullptr; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

  private:
    KeyTree::Node node_of(const QModelIndex &index) const;
    QModelIndex index_of(KeyTree::Node node) const;

    KeyTree tree_;
    bool shown_ = false; // a listing has been shown
};
