// SPDX-License-Identifier: Apache-2.0
// The find field under the tree: typing filters the tree to the keys that hold the text,
// and a count beside it says how many keys there are and how many match.
#pragma once

#include <QObject>
#include <QTimer>

#include <unordered_set>
#include <vector>

#include "key_tree.h"

class KeyTreeModel;
class QFont;
class QLabel;
class QLineEdit;
class QTreeView;
class QWidget;

class KeyFinder : public QObject {
  public:
    // Builds the field and the count on `parent` below `tree`. Ctrl+F anywhere in `window`
    // and "/" in the tree go to the field; Esc in it clears it and goes back to the tree.
    KeyFinder(QWidget *window, QWidget *parent, QTreeView *tree, KeyTreeModel *model,
              const QFont &font);

    QLineEdit *field = nullptr;
    QLabel *count = nullptr;

    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void filter_now();
    void show_count();
    // Shows more rows when the view nears the end of those shown.
    void fill_view();
    // The tree as the user left it before the first key typed, and back once the filter
    // goes: the folders open then, open again (those the filter opened, closed), the row
    // selected, the scroll position.
    void keep_view();
    void give_back_view();

    QTreeView *tree_;
    KeyTreeModel *model_;
    QTimer typed_; // the keys typed since the last filter are taken together
    std::unordered_set<KeyTree::Node> open_; // the folders open while no filter is set
    struct View {
        unsigned tree = 0; // KeyTreeModel::tree_number()
        std::vector<KeyTree::Node> open;
        bool has_current = false;
        KeyTree::Node current = KeyTree::root;
        int scroll_x = 0, scroll_y = 0;
    } kept_;
};

// "1,234,567": a count as the find field's line shows it.
QString with_thousands(std::size_t number);
