// SPDX-License-Identifier: Apache-2.0
// The folder tree of a node's stored keys.
#pragma once

#include <string>
#include <vector>

class QString;
class QTreeWidget;
class QTreeWidgetItem;

// Adds an item showing `text` as the last child of `parent` and gives it back.
QTreeWidgetItem *mod_child(QTreeWidgetItem *parent, const QString &text);

// The tree of `keys` below a new root "local", not attached to any view. Components are
// the texts between "/"s, empty ones included; a child is looked up by exact text, the
// first of that text winning; children keep the order in which they came. A key without
// "/" always adds a top-level item. A key whose whole path already exists adds nothing:
// the listing names each stored object once, so a repeat is the same object.
QTreeWidgetItem *build_key_tree(const std::vector<std::string> &keys);

// Replaces everything in `tree` with the tree of `keys`.
void show_key_tree(QTreeWidget *tree, const std::vector<std::string> &keys);

// `keys`, names without "/" just stored on the node in this order, as its listing would now
// show them: each the last child of the root, unless the root already holds the object of
// that name (a folder of that name is not the object). `tree` holds the tree of the node's
// keys.
void add_uploaded_keys(QTreeWidget *tree, const std::vector<std::string> &keys);
