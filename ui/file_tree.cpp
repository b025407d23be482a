// SPDX-License-Identifier: Apache-2.0
#include "file_tree.h"

#include <QSet>

namespace {
// Rows a filter shows at once: more than the view holds, so that it opens full.
constexpr int first_page_rows = 200;
// Nodes a turn of the event loop looks at: a few milliseconds' work.
constexpr std::size_t first_walk_nodes = 100'000;
// Up to and including this size the count runs inside start_counting(), with no thread; above it,
// on the counter thread.
constexpr std::size_t small_tree_nodes = 1'000'000;
// 262,144 nodes. stop_counting() waits for the slice in progress, so a larger slice would hold the
// window up longer when the filter or the tree changes.
constexpr std::size_t count_slice_nodes = 1u << 18; // between looks at whether to stop
} // namespace

// The timer fires once, on the next turn of the event loop, so a walk that takes several slices
// goes on only if work() starts it again each time.
KeyTreeModel::KeyTreeModel(QObject *parent) : QAbstractItemModel(parent) {
    work_.setSingleShot(true);
    work_.setInterval(0);
    QObject::connect(&work_, &QTimer::timeout, this, [this] { work(); });
}

// The counter thread uses this model and its matcher, and destroying a std::thread that is still
// joinable ends the program, so it is joined before the members go.
KeyTreeModel::~KeyTreeModel() {
    stop_counting();
}

// Needs matcher_ made for the present tree and no counter running: assigning to a joinable
// std::thread ends the program. refilter() sees to both. A small tree is counted on return and
// on_counted is not called for it.
void KeyTreeModel::start_counting() {
    if (tree_->size() <= small_tree_nodes) { // a small tree is counted at once
        // The largest std::size_t as the limit lets one call go through the whole tree.
        matcher_->count_more(std::size_t(-1));
        counted_ = true;
        return;
    }
    // stop_counting() leaves the flag set, and a new thread would stop at its first look.
    stop_counting_ = false;
    const unsigned generation = ++generation_;
    // The thread works through this plain pointer, so matcher_ may be reset only after
    // stop_counting() has joined it.
    KeyFilter *matcher = matcher_.get();
    counter_ = std::thread([this, matcher, generation] {
        while (!stop_counting_.load(std::memory_order_relaxed) &&
               !matcher->count_more(count_slice_nodes)) {
        }
        // Queued, so that counting_done() runs on the model's thread. It is posted even when the
        // count was stopped early; the generation tells such a call from a current one.
        QMetaObject::invokeMethod(
            this, [this, generation] { counting_done(generation); }, Qt::QueuedConnection);
    });
}

// Blocks until the thread has ended. A call it had already queued still arrives, and
// counting_done() drops it.
void KeyTreeModel::stop_counting() {
    if (counter_.joinable()) {
        stop_counting_ = true;
        counter_.join();
    }
    // Also needed with no thread to join, as a small tree's count leaves this true.
    counted_ = false;
}

// If count 4 is given up and count 5 started, the queued call of 4 finds generation_ at 5 and
// returns. If no thread followed, the generations agree but counter_ is not joinable, which stops
// it too.
void KeyTreeModel::counting_done(unsigned generation) {
    if (generation != generation_ || !counter_.joinable())
        return; // a count given up
    // The thread has nothing left to do but end, so this wait is short; after it the matches can
    // be read here without a lock.
    counter_.join();
    counted_ = true;
    if (on_counted)
        on_counted();
    // Rows still wanted are now found faster, since work() lets a counted walk run without a limit
    // on nodes.
    if (rows_wanted_ > 0 && !walk_.empty())
        work_.start();
}

void KeyTreeModel::tree_gen(const std::vector<std::string> &keys) {
    show_tree(build_key_tree(keys));
}

void KeyTreeModel::show_tree(std::shared_ptr<KeyTree> tree) {
    ++tree_number_;
    if (filtering_) {
        // The swap is handed over rather than made here, because the counter may be reading the
        // old tree until refilter() has stopped it.
        refilter([&] {
            tree_ = std::move(tree);
            shown_ = true;
        });
        return;
    }
    beginResetModel();
    tree_ = std::move(tree);
    shown_ = true;
    endResetModel();
}

// With a filter set the node is added all the same, but the index given back is invalid, as the
// new node may have no row.
QModelIndex KeyTreeModel::mod_child(const QModelIndex &parent, const QString &text) {
    const KeyTree::Node node = node_of(parent);
    const int row = int(tree_->child_count(node));
    // Holds the bytes that the string views below point into, so it must outlive the add_child()
    // calls.
    const QByteArray utf8 = text.toUtf8();
    if (filtering_) { // where the new row stands follows from the filter
        refilter([&] { tree_->add_child(node, std::string_view(utf8.data(), utf8.size())); });
        return {};
    }
    beginInsertRows(parent, row, row);
    const KeyTree::Node made = tree_->add_child(node, std::string_view(utf8.data(), utf8.size()));
    endInsertRows();
    return index_of(made);
}

void KeyTreeModel::set_filter(const QString &text) {
    if (text == filter_)
        return;
    filter_ = text;
    const bool was_filtering = filtering_;
    filtering_ = !text.isEmpty();
    if (filtering_) {
        refilter();
        return;
    }
    if (was_filtering) { // the whole tree, closed, as a listing shows it
        // The tree itself stays as it is; what goes is the filter's state. The counter is stopped
        // before matcher_ is reset, as it works through that object.
        beginResetModel();
        work_.stop();
        stop_counting();
        matcher_.reset();
        walk_.clear();
        leading_.clear();
        row_under_leading_.clear();
        endResetModel();
    }
}

// Gives 0 while the count still runs, so a caller tells "none" from "not known yet" by counted().
std::size_t KeyTreeModel::match_count() const {
    if (!filtering_)
        return key_count();
    return counted_ ? matcher_->matches().count : 0;
}

// The order matters: the timer and counter stop, the tree changes, and only then is the matcher
// made, so that it covers the added keys. All of it lies inside one model reset, so `change_tree`
// must not announce rows itself.
void KeyTreeModel::refilter(const std::function<void()> &change_tree) {
    beginResetModel();
    work_.stop();
    stop_counting(); // before the tree changes: the counter reads it
    if (change_tree)
        change_tree();
    walk_.clear();
    leading_.clear();
    row_under_leading_.clear();
    std::vector<KeyTree::Node> opened;
    matcher_.reset();
    if (shown_) {
        matcher_ = std::make_unique<KeyFilter>(*tree_, filter_);
        start_counting();
        // The empty entry makes whole() false for the root, so that with no match it shows no rows
        // instead of all its children.
        leading_[KeyTree::root];
        // The root counts as shown from the start, since index() gives it a row whether or not
        // anything matches.
        walk_.push_back({KeyTree::root, 0, {}, true});
        rows_wanted_ = first_page_rows;
        // Not announced, because the reset already covers these rows. It ends at 200 rows or
        // 100,000 nodes, whichever comes first, and the timer takes up the rest.
        walk(first_walk_nodes, false, opened);
    }
    endResetModel();
    // After the reset, which makes a view forget what was open and gives it the new rows to open.
    open(opened);
    if (rows_wanted_ > 0 && !walk_.empty())
        work_.start();
}

void KeyTreeModel::show_more(int rows) {
    if (!filtering_ || walk_.empty())
        return;
    // The larger of the two, not the sum: with 150 rows still wanted, asking for 200 leaves 200,
    // so repeated requests do not pile up.
    rows_wanted_ = std::max(rows_wanted_, rows);
    std::vector<KeyTree::Node> opened;
    walk(first_walk_nodes, true, opened);
    open(opened);
    if (rows_wanted_ > 0 && !walk_.empty())
        work_.start();
}

void KeyTreeModel::work() {
    if (!filtering_ || !matcher_ || rows_wanted_ <= 0 || walk_.empty())
        return;
    std::vector<KeyTree::Node> opened;
    // Once counted, branches without a match are skipped, so the slice is bounded by the rows
    // wanted alone.
    walk(counted_ ? std::size_t(-1) : first_walk_nodes, true, opened);
    open(opened);
    if (rows_wanted_ > 0 && !walk_.empty())
        work_.start();
}

// Stops at the row limit, the node limit or the end of the tree, and can be resumed, as its whole
// position is in walk_. One match can bring several rows, so rows_wanted_ may end below 0: with 1
// wanted, a match under two unshown folders adds 3 and leaves -2.
void KeyTreeModel::walk(std::size_t nodes, bool announce, std::vector<KeyTree::Node> &opened) {
    // Once counted, what leads to no match is passed over at once.
    const KeyMatches *known = counted_ ? &matcher_->matches() : nullptr;
    while (rows_wanted_ > 0 && nodes > 0 && !walk_.empty()) {
        Step &at = walk_.back();
        if (at.next >= tree_->child_count(at.node)) {
            walk_.pop_back();
            continue;
        }
        // The step moves on before the child is judged, so a later slice starts at the next child
        // and none is shown twice.
        const KeyTree::Node child = tree_->child(at.node, at.next++);
        --nodes;
        KeyFilter::State state;
        if (known) {
            if (!known->leads_to_match(child))
                continue;
            // Only `holds` is needed from here on: state_of(), which reads the parent's state, is
            // not called once the count is known.
            state.holds = known->path_matches(child);
        } else {
            state = matcher_->state_of(child, at.state);
        }
        if (state.holds) {
            // A match: the folders on the way get their rows first, then it, closed.
            for (std::size_t i = 1; i < walk_.size(); ++i)
                if (!walk_[i].shown) {
                    // For a first match x in a/b, walk_ holds root, a, b: a gets a row under the
                    // root, b under a, then x under b. Parents come first because a row is
                    // announced under its parent's index.
                    add_row(walk_[i - 1].node, walk_[i].node, announce, opened);
                    leading_[walk_[i].node];
                    walk_[i].shown = true;
                }
            add_row(walk_.back().node, child, announce, opened);
        } else if (tree_->child_count(child) > 0) {
            // A match is not pushed, since whole() shows what it holds straight from the tree.
            // Pushing may move the vector's storage, so `at` must not be used after this.
            walk_.push_back({child, 0, state, false});
        }
    }
}

void KeyTreeModel::add_row(KeyTree::Node parent, KeyTree::Node node, bool announce,
                           std::vector<KeyTree::Node> &opened) {
    std::vector<KeyTree::Node> &rows = leading_[parent];
    const int row = int(rows.size());
    if (row == 0)
        opened.push_back(parent);
    // Announced before the list grows, as rowCount() reads its length from that list.
    if (announce)
        beginInsertRows(index_of(parent), row, row);
    rows.push_back(node);
    row_under_leading_[node] = std::uint32_t(row);
    if (announce)
        endInsertRows();
    --rows_wanted_;
}

// Called after the walk, when the folders have their rows. `opened` lists a folder before those
// inside it, so a view can open them in order.
void KeyTreeModel::open(const std::vector<KeyTree::Node> &opened) {
    if (on_leading_folder)
        for (const KeyTree::Node node : opened)
            on_leading_folder(index_of(node));
}

// True for a match and for what lies below it, but also for a folder not shown yet, so the answer
// means something only for nodes that have a row.
bool KeyTreeModel::whole(KeyTree::Node node) const {
    return !filtering_ || leading_.find(node) == leading_.end();
}

int KeyTreeModel::row_of(KeyTree::Node node) const {
    if (node == KeyTree::root)
        return 0;
    // Under a whole parent the tree's own row holds. Otherwise the place among the shown rows
    // counts: if only children 3 and 7 lead to matches, child 7 is row 1.
    if (whole(tree_->parent(node)))
        return int(tree_->row(node));
    const auto found = row_under_leading_.find(node);
    return found == row_under_leading_.end() ? 0 : int(found->second);
}

// Names already at the root, and repeats within `keys`, are added once at most: with b present,
// the keys a, b, a add a single a.
void KeyTreeModel::add_uploaded_keys(const std::vector<std::string> &keys) {
    if (!shown_)
        return;
    // One pass over the root's children, however many files a batch uploaded, remembering
    // only the names uploaded.
    QSet<QString> uploaded, present;
    for (const std::string &key : keys)
        uploaded.insert(QString::fromStdString(key));
    for (std::uint32_t row = 0; row < tree_->child_count(KeyTree::root); ++row) {
        const KeyTree::Node child = tree_->child(KeyTree::root, row);
        if (!tree_->is_object(child))
            continue;
        const std::string_view name = tree_->name(child);
        const QString text = QString::fromUtf8(name.data(), int(name.size()));
        if (uploaded.contains(text))
            present.insert(text);
    }
    // Filtered, where the rows stand follows from the filter.
    const bool announce = !filtering_;
    // Run directly, it announces each row; run by refilter(), it works inside the reset, with the
    // counter stopped, and stays silent.
    const auto add = [&] {
        const QModelIndex root = index_of(KeyTree::root);
        for (const std::string &key : keys) {
            const QString name = QString::fromStdString(key);
            if (present.contains(name))
                continue;
            const int row = int(tree_->child_count(KeyTree::root));
            if (announce)
                beginInsertRows(root, row, row);
            tree_->add_child(KeyTree::root, key, /*object=*/true);
            if (announce)
                endInsertRows();
            present.insert(name);
        }
    };
    if (announce)
        add();
    else
        refilter(add);
}

// The index carries the node's number itself, so an index kept from an earlier tree would name
// some other node in this one.
KeyTree::Node KeyTreeModel::node_of(const QModelIndex &index) const {
    return KeyTree::Node(index.internalId());
}

QModelIndex KeyTreeModel::index_of(KeyTree::Node node) const {
    return createIndex(row_of(node), 0, quintptr(node));
}

QModelIndex KeyTreeModel::index(int row, int column, const QModelIndex &parent) const {
    if (!shown_ || column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row == 0 ? index_of(KeyTree::root) : QModelIndex();
    const KeyTree::Node node = node_of(parent);
    if (!whole(node)) {
        const auto shown = leading_.find(node);
        if (shown == leading_.end() || std::size_t(row) >= shown->second.size())
            return {};
        // The row is known here, so the index is made directly, without the lookup in row_of().
        return createIndex(row, 0, quintptr(shown->second[std::size_t(row)]));
    }
    if (std::uint32_t(row) >= tree_->child_count(node))
        return {};
    return createIndex(row, 0, quintptr(tree_->child(node, std::uint32_t(row))));
}

QModelIndex KeyTreeModel::parent(const QModelIndex &child) const {
    if (!child.isValid())
        return {};
    const KeyTree::Node node = node_of(child);
    if (node == KeyTree::root)
        return {};
    return index_of(tree_->parent(node));
}

int KeyTreeModel::rowCount(const QModelIndex &parent) const {
    if (!shown_)
        return 0;
    if (!parent.isValid())
        return 1;
    // By Qt's convention only the first column has children.
    if (parent.column() != 0)
        return 0;
    const KeyTree::Node node = node_of(parent);
    if (!whole(node)) {
        const auto shown = leading_.find(node);
        return shown == leading_.end() ? 0 : int(shown->second.size());
    }
    return int(tree_->child_count(node));
}

int KeyTreeModel::columnCount(const QModelIndex &) const {
    return 1;
}

bool KeyTreeModel::hasChildren(const QModelIndex &parent) const {
    // A folder below the root is opened by the filter because a match was found in it, so it has
    // children even before their rows are in. The root may turn out empty, but not while the walk
    // has steps left.
    if (parent.isValid() && !whole(node_of(parent))) // rows may be still to come
        return node_of(parent) != KeyTree::root || rowCount(parent) > 0 || !walk_.empty();
    return rowCount(parent) > 0;
}

QVariant KeyTreeModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    const std::string_view name = tree_->name(node_of(index));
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
