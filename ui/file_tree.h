// SPDX-License-Identifier: Apache-2.0
// The folder tree of a node's stored keys, as the main window's tree view shows it.
#pragma once

#include <QAbstractItemModel>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "key_filter.h"
#include "key_tree.h"

// One column of plain rows, no sorting, a single top-level row "local" once a listing has
// been shown (none before). The view asks for what it shows; nothing is made per row.
//
// With a filter, the tree shows the keys whose path holds its text, under their folders:
// a folder that leads to them is shown open with only those of its children that lead to
// one, a node whose own path holds the text with all it holds, closed. The rows come from a
// walk down the tree in its order, a page at a time as the view needs them, so a text that
// matches millions of keys shows in the time of a page; the count comes from a pass over
// the whole tree on a thread of its own, and once it is done the walk skips what leads to
// no match at once.
class KeyTreeModel : public QAbstractItemModel {
  public:
    explicit KeyTreeModel(QObject *parent = nullptr);
    ~KeyTreeModel() override;

    // Replaces everything with the tree of `keys` (KeyTreeBuilder's rules).
    void tree_gen(const std::vector<std::string> &keys);
    // Replaces everything with `tree`, built elsewhere (from a listing as it was read). Keys
    // are added to it in place: others may read it meanwhile (a tree only gains nodes).
    void show_tree(std::shared_ptr<KeyTree> tree);
    void show_tree(KeyTree tree) { show_tree(std::make_shared<KeyTree>(std::move(tree))); }
    // Adds a row showing `text` as the last child of `parent` and gives it back.
    QModelIndex mod_child(const QModelIndex &parent, const QString &text);
    // `keys`, names without "/" just stored on the node in this order, as its listing would
    // now show them: each the last child of the root, unless the root already holds the
    // object of that name (a folder of that name is not the object).
    void add_uploaded_keys(const std::vector<std::string> &keys);

    const KeyTree *tree() const { return shown_ ? tree_.get() : nullptr; }
    // Counts the trees shown: the nodes of one are not those of the next. (Keys added by an
    // upload keep the tree's nodes.)
    unsigned tree_number() const { return tree_number_; }
    // The node a row shows; and, with no filter, the row of a node.
    KeyTree::Node node_at(const QModelIndex &index) const { return node_of(index); }
    QModelIndex index_at(KeyTree::Node node) const { return index_of(node); }

    // Shows the keys whose path holds `text`, case ignored; an empty text, the whole tree.
    // A new tree, and keys added, are filtered by the same text.
    void set_filter(const QString &text);
    bool filtering() const { return filtering_; }
    const QString &filter() const { return filter_; }
    std::size_t key_count() const { return shown_ ? tree_->key_count() : 0; }
    // Whether the keys that match are all counted yet, and how many there are.
    bool counted() const { return !filtering_ || counted_; }
    std::size_t match_count() const;
    // Shows up to `rows` more rows of the filtered tree; has_more(): some may be to come.
    void show_more(int rows);
    bool has_more() const { return !walk_.empty(); }
    // A folder that leads to matches was shown: the view opens it.
    std::function<void(const QModelIndex &)> on_leading_folder;
    // The count is done.
    std::function<void()> on_counted;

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
    // Its row among the rows its parent shows.
    int row_of(KeyTree::Node node) const;
    // Shown with all it holds: no filter, or its path holds the text.
    bool whole(KeyTree::Node node) const;
    // Matches the tree anew, after `change_tree` if given, and shows its first page.
    void refilter(const std::function<void()> &change_tree = {});
    // Walks on, looking at `nodes` nodes at most, until `rows_wanted_` rows more are shown.
    // The folders that got their first row are added to `opened`. `announce`: each row is
    // told to the view as it is added.
    void walk(std::size_t nodes, bool announce, std::vector<KeyTree::Node> &opened);
    // Shows `node` as the next row under `parent`.
    void add_row(KeyTree::Node parent, KeyTree::Node node, bool announce,
                 std::vector<KeyTree::Node> &opened);
    void open(const std::vector<KeyTree::Node> &opened);
    // A turn of the event loop: a slice of the walk while rows are wanted.
    void work();
    // The count of a large tree runs on a thread of its own, which reads the tree: it is
    // stopped before the tree changes or the filter goes.
    void start_counting();
    void stop_counting();
    void counting_done(unsigned generation);

    std::shared_ptr<KeyTree> tree_ =
        std::make_shared<KeyTree>(); // shared with its trace while that goes out
    bool shown_ = false;             // a listing has been shown
    unsigned tree_number_ = 0;
    bool filtering_ = false;
    QString filter_;
    std::unique_ptr<KeyFilter> matcher_;
    // The walk: the folders from the root down to where it stands, each with the tree row of
    // its next child to look at; a folder gets its row once a match is found below it.
    struct Step {
        KeyTree::Node node;
        std::uint32_t next;
        KeyFilter::State state;
        bool shown;
    };
    std::vector<Step> walk_;
    int rows_wanted_ = 0;
    // The rows shown under each folder the filter opened, and each such row's place.
    std::unordered_map<KeyTree::Node, std::vector<KeyTree::Node>> leading_;
    std::unordered_map<KeyTree::Node, std::uint32_t> row_under_leading_;
    QTimer work_;
    std::thread counter_;
    std::atomic<bool> stop_counting_{false};
    bool counted_ = false; // the counter is done and joined: the matches can be read
    unsigned generation_ = 0;
};
