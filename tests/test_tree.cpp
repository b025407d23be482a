// SPDX-License-Identifier: Apache-2.0
// The folder tree of stored keys, as the tree view's model holds it.
#include <QTreeView>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>

#include "file_tree.h"
#include "key_filter.h"
#include "key_tree.h"

namespace {

// The tree as indented text, one row a line, two spaces a level; an empty text is "".
void render(const QAbstractItemModel &model, const QModelIndex &index, int depth,
            QStringList &out) {
    const QString text = index.data().toString();
    // The quotes keep an empty name visible in a failed comparison: at depth 2 the row would
    // otherwise be four spaces and nothing else.
    out << QString(depth * 2, ' ') + (text.isEmpty() ? QStringLiteral("\"\"") : text);
    for (int i = 0; i < model.rowCount(index); ++i)
        render(model, model.index(i, 0, index), depth + 1, out);
}

// Starts from the rows under the invalid index, so the model's own top row, "local", comes out at
// depth 0 and the keys' first names at depth 1. Lines are joined without a final newline, which is
// why the expected texts end on a name.
QString render(const QAbstractItemModel &model) {
    QStringList lines;
    for (int i = 0; i < model.rowCount(); ++i)
        render(model, model.index(i, 0), 0, lines);
    return lines.join('\n');
}

QString rendered(const std::vector<std::string> &keys) {
    KeyTreeModel model;
    model.tree_gen(keys);
    return render(model);
}

// The plain reading of the rules, with the model's mod_child: a linear search of the
// children at every level.
QString linear_tree(const std::vector<std::string> &keys) {
    KeyTreeModel model;
    // An empty listing still creates the "local" row. A model that has had no listing reports no
    // rows, so without this call there would be no row for index(0, 0) to name and nothing to hang
    // the keys on.
    model.tree_gen({});
    const QModelIndex root = model.index(0, 0);
    for (const std::string &key : keys) {
        const QString k = QString::fromStdString(key);
        // A key without a slash is added with no search, so "a" given twice makes two rows. This
        // also covers the empty key, which becomes one row with an empty name.
        if (!k.contains('/')) {
            model.mod_child(root, k);
            continue;
        }
        // The split keeps empty parts, and the tree must show them: "a//b" gives "a", "", "b", and
        // "x/" gives "x" and "".
        const QStringList parts = k.split('/');
        QModelIndex current = root;
        for (int i = 0; i < parts.size(); ++i) {
            QModelIndex found;
            // The search ends at the first child with an equal name, so after "a", "a", "a/b" the
            // "b" goes under the earlier "a". The comparison heeds case: "A" and "a" stay separate
            // folders.
            for (int c = 0; c < model.rowCount(current) && !found.isValid(); ++c)
                if (model.index(c, 0, current).data().toString() == parts[i])
                    found = model.index(c, 0, current);
            // The last part is searched for like the others, so a path already present adds
            // nothing: after "a/b/c", the key "a/b" finds both its rows. When a row is added, the
            // index returned for it becomes the parent of the next part.
            if (!found.isValid())
                found = model.mod_child(current, parts[i]);
            current = found;
        }
    }
    return render(model);
}

std::vector<std::string> to_keys(const QStringList &list) {
    std::vector<std::string> keys;
    for (const QString &key : list)
        keys.push_back(key.toStdString());
    return keys;
}

// The rows a view shows, one a line, two spaces a level: a row with children is marked
// "+" when open and ">" when closed, and only open rows show theirs.
void render_shown(const QTreeView &view, const QModelIndex &index, int depth, QStringList &out) {
    const QAbstractItemModel &model = *view.model();
    const QString text = index.data().toString();
    QString line = QString(depth * 2, ' ') + (text.isEmpty() ? QStringLiteral("\"\"") : text);
    // A row without children gets no mark whatever the view holds about it, so in the expected
    // texts a bare name is a file, or a "local" under which nothing matched.
    if (model.hasChildren(index))
        line += view.isExpanded(index) ? QStringLiteral(" +") : QStringLiteral(" >");
    out << line;
    // A closed row ends the descent here, so a folder left open inside a closed one is not
    // printed, just as the user would not see it.
    if (view.isExpanded(index))
        for (int i = 0; i < model.rowCount(index); ++i)
            render_shown(view, model.index(i, 0, index), depth + 1, out);
}

QString render_shown(const QTreeView &view) {
    QStringList lines;
    for (int i = 0; i < view.model()->rowCount(); ++i)
        render_shown(view, view.model()->index(i, 0), 0, lines);
    return lines.join('\n');
}

// A model in a view that opens the folders the filter leads through, as the main window's.
struct FilteredView {
    // The model is declared before the view, so the view is destroyed first and never outlives the
    // model it shows. The callback holds this object's address, so the struct has to stay where it
    // was built.
    KeyTreeModel model;
    QTreeView view;
    FilteredView() {
        view.setModel(&model);
        // Set before any filter is given, because the model calls it while it is finding rows:
        // folders found earlier would stay closed and render_shown would print them with ">".
        model.on_leading_folder = [this](const QModelIndex &index) { view.expand(index); };
    }
    void show_all_rows() {
        // The view is never put on screen here, so the rows are asked for by hand until the model
        // says it has no more. Rendering before that could miss matches beyond the first page.
        while (model.has_more())
            model.show_more(1000);
    }
};

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table first, and its
// namesake then runs once per row, reading the columns with QFETCH by the names given to
// addColumn; the two must agree in name and type. The class has no fields, so tests share nothing
// through it.
class TreeTest : public QObject {
    Q_OBJECT
  private slots:
    void builds_data();
    void builds();
    void matches_the_linear_search_on_random_listings_data();
    void matches_the_linear_search_on_random_listings();
    void replaces_the_previous_tree_and_leaves_items_collapsed();
    void names_stored_at_the_top_data();
    void names_stored_at_the_top();
    void filter_shows_the_matching_keys_data();
    void filter_shows_the_matching_keys();
    void filter_agrees_with_reading_each_path_data();
    void filter_agrees_with_reading_each_path();
    void filter_shows_rows_a_page_at_a_time_in_tree_order();
    void filter_holds_across_new_trees_and_uploads_and_clears_to_the_closed_tree();
    void large_tree_shows_rows_before_its_count_and_takes_a_new_text_or_key_meanwhile();
};

void TreeTest::builds_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("tree");
    QTest::newRow("no keys") << QStringList() << "local";
    QTest::newRow("folders and files")
        << QStringList{"readme.txt", "docs/a.pdf", "docs/b.pdf", "img/trip/p.png"}
        << "local\n  readme.txt\n  docs\n    a.pdf\n    b.pdf\n  img\n    trip\n      p.png";
    QTest::newRow("order kept, no sorting") << QStringList{"x/y", "z/w/v", "b", "a"}
                                            << "local\n  x\n    y\n  z\n    w\n      v\n  b\n  a";
    QTest::newRow("top level takes duplicates") << QStringList{"a", "a"} << "local\n  a\n  a";
    QTest::newRow("file then folder of that name")
        << QStringList{"a", "a/b"} << "local\n  a\n    b";
    // The reverse of the row above: a name without a slash is appended without looking for a
    // folder of that name, so "docs" appears twice, once as folder and once as file.
    QTest::newRow("folder then file of that name")
        << QStringList{"docs/a.pdf", "docs"} << "local\n  docs\n    a.pdf\n  docs";
    QTest::newRow("first of equal names wins")
        << QStringList{"a", "a", "a/b"} << "local\n  a\n    b\n  a";
    QTest::newRow("trailing slash") << QStringList{"x/"} << "local\n  x\n    \"\"";
    QTest::newRow("leading slash") << QStringList{"/x"} << "local\n  \"\"\n    x";
    QTest::newRow("double slash") << QStringList{"a//b"} << "local\n  a\n    \"\"\n      b";
    QTest::newRow("empty key") << QStringList{""} << "local\n  \"\"";
    QTest::newRow("case counts") << QStringList{"A/b", "a/c"} << "local\n  A\n    b\n  a\n    c";
    // The first "dir/file" makes both rows and the second finds them. "dir/" then adds one child
    // with an empty name, and its repeat finds that one.
    QTest::newRow("same path twice adds nothing")
        << QStringList{"dir/file", "dir/file", "dir/", "dir/"}
        << "local\n  dir\n    file\n    \"\"";
    QTest::newRow("prefix of an existing path adds nothing")
        << QStringList{"a/b/c", "a/b"} << "local\n  a\n    b\n      c";
    // "." sorts just before "/", so "a.txt" stands between "a" and "a/b". A builder that remembers
    // just the last path has left "a" by then, yet "b" must still go under the first of the two
    // "a" rows.
    QTest::newRow("sorted: a file, a name running on past it, then the file as a folder")
        << QStringList{"a", "a", "a.txt", "a/b"} << "local\n  a\n    b\n  a\n  a.txt";
    // "-" also sorts before "/", so "a-b/x" comes ahead of "a/y". The two share the letter "a" but
    // not a whole name, so "a" must become a folder of its own.
    QTest::newRow("sorted: a folder running on past another's name")
        << QStringList{"a-b/x", "a/y", "a/z"} << "local\n  a-b\n    x\n  a\n    y\n    z";
    QTest::newRow("non-ASCII names") << QStringList{"fotos/Zürich.jpg", "fotos/東京.png"}
                                     << "local\n  fotos\n    Zürich.jpg\n    東京.png";
}

void TreeTest::builds() {
    QFETCH(QStringList, keys);
    QFETCH(QString, tree);
    std::vector<std::string> list;
    for (const QString &k : keys)
        list.push_back(k.toStdString());
    QCOMPARE(rendered(list), tree);
}

// Random listings as they come, and sorted as nodes give them, where names that sort before
// "/" ("a!", "a.txt") put a key's exact path before keys that run on past it; and a sorted
// listing with one key out of order in its middle.
void TreeTest::matches_the_linear_search_on_random_listings_data() {
    QTest::addColumn<bool>("sorted");
    QTest::addColumn<bool>("out_of_order");
    QTest::newRow("as they come") << false << false;
    QTest::newRow("sorted") << true << false;
    QTest::newRow("sorted, one key out of order") << true << true;
}

void TreeTest::matches_the_linear_search_on_random_listings() {
    QFETCH(bool, sorted);
    QFETCH(bool, out_of_order);
    // The generator starts from the same fixed seed in each row of the table, and its raw output
    // is taken with % because the standard fixes that sequence but not the results of its
    // distributions. A failure therefore repeats, and the first two rows test the same listings,
    // unsorted and sorted.
    std::mt19937 random(20261215);
    const char *names[] = {"a", "b", "A", "", "docs", "x.txt", "a!", "a.txt", "a-b"};
    for (int listing = 0; listing < 50; ++listing) {
        std::vector<std::string> keys;
        for (int k = 0; k < 200; ++k) {
            std::string key;
            // Gives 0 to 3, so a key has one to four names. Since "" is among the names, leading,
            // trailing and doubled slashes and the empty key can all turn up.
            const int depth = int(random() % 4);
            for (int d = 0; d <= depth; ++d)
                key += (d ? "/" : "") + std::string(names[random() % std::size(names)]);
            keys.push_back(key);
        }
        if (sorted)
            std::sort(keys.begin(), keys.end());
        // In a sorted listing a key from the first 50 gets "/z" and is put at position 150, long
        // after its folder was passed. The builder has to go back to the existing rows, as the
        // linear search does, and not open a second folder of that name.
        if (out_of_order) // an early key's path, run on, among later keys
            keys.insert(keys.begin() + 150, keys[random() % 50] + "/z");
        QCOMPARE(rendered(keys), linear_tree(keys));
    }
}

void TreeTest::replaces_the_previous_tree_and_leaves_items_collapsed() {
    QTreeView view;
    KeyTreeModel model;
    view.setModel(&model);
    QCOMPARE(model.rowCount(), 0); // nothing before a listing
    model.tree_gen({"old/one", "old/two"});
    // Opens the old rows so that the check below means something: the new rows must come up closed
    // even where they take the places of open ones.
    view.expandAll();
    model.tree_gen({"new/a/b", "c"});
    QCOMPARE(render(model), QString("local\n  new\n    a\n      b\n  c"));
    for (const QModelIndex &index : model.match(model.index(0, 0), Qt::DisplayRole, "*", -1,
                                                Qt::MatchWildcard | Qt::MatchRecursive))
        QVERIFY(!view.isExpanded(index));
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString("Files"));
    QCOMPARE(model.columnCount(), 1);
}

void TreeTest::names_stored_at_the_top_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("stored"); // indices into names
    QTest::newRow("one of two") << QStringList{"a.txt", "b.txt"} << QStringList{"c.txt", "b.txt"}
                                << QList<int>{1};
    // "photos" exists just as the way to a key, and "a.jpg" is a key but not at the top, so
    // neither counts as stored there.
    QTest::newRow("a folder is no object")
        << QStringList{"photos/a.jpg"} << QStringList{"photos", "a.jpg"} << QList<int>{};
    QTest::newRow("a key that is also a folder")
        << QStringList{"a", "a/b"} << QStringList{"a", "b"} << QList<int>{0};
    QTest::newRow("case counts") << QStringList{"Report.pdf"} << QStringList{"report.pdf"}
                                 << QList<int>{};
    // The answer holds positions in the batch and not names, so both places of "x", 0 and 2, are
    // reported. In the next row the duplicates are in the tree instead, and the one name asked
    // about is reported once.
    QTest::newRow("a name twice in the batch")
        << QStringList{"x"} << QStringList{"x", "y", "x"} << QList<int>{0, 2};
    QTest::newRow("duplicates at the top")
        << QStringList{"x", "x"} << QStringList{"x"} << QList<int>{0};
    QTest::newRow("no keys") << QStringList{} << QStringList{"x"} << QList<int>{};
}

void TreeTest::names_stored_at_the_top() {
    QFETCH(QStringList, keys);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, stored);
    std::vector<std::string> key_list, name_list;
    for (const QString &key : keys)
        key_list.push_back(key.toStdString());
    for (const QString &name : names)
        name_list.push_back(name.toStdString());
    QList<int> found;
    // The positions are compared as an ordered list, so they must come in the order of the batch
    // as well as be the right ones.
    for (const std::size_t i : names_stored_at_top(build_key_tree(key_list), name_list))
        found << int(i);
    QCOMPARE(found, stored);
}

void TreeTest::filter_shows_the_matching_keys_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("count");
    const QStringList files{"readme.txt", "docs/a.pdf", "docs/b.pdf", "img/trip/p.png"};
    // The count is of keys, not rows: "local" and "docs" are shown as the way to the two matches
    // but add nothing to it.
    QTest::newRow("keys under their folders, case ignored")
        << files << "PDF"
        << "local +\n  docs +\n    a.pdf\n    b.pdf" << 2;
    // "docs" itself holds the text, and so does the path of whatever lies below it. The folder is
    // therefore left closed, while both keys inside it count.
    QTest::newRow("a folder whose path matches: closed, with all it holds")
        << files << "doc"
        << "local +\n  docs >" << 2;
    QTest::newRow("a text across a slash") << files << "s/a"
                                           << "local +\n  docs +\n    a.pdf" << 1;
    QTest::newRow("deep, every folder on the way open")
        << files << "trip/p"
        << "local +\n  img +\n    trip +\n      p.png" << 1;
    QTest::newRow("nothing matches") << files << "scan_9"
                                     << "local" << 0;
    QTest::newRow("order of the tree kept") << QStringList{"z/1", "a/1", "m"} << "1"
                                            << "local +\n  z +\n    1\n  a +\n    1" << 2;
    QTest::newRow("duplicates at the top level") << QStringList{"a", "a", "b"} << "A"
                                                 << "local +\n  a\n  a" << 2;
    QTest::newRow("a key that is also a folder, leading") << QStringList{"a", "a/b", "c/a"} << "b"
                                                          << "local +\n  a +\n    b" << 1;
    // The key "a" matches, "a/b" matches because its path begins with "a", and "c/a" is the third.
    // The row "a" is closed since its own path holds the text; "c" does not hold it and is opened
    // to lead on.
    QTest::newRow("a key that is also a folder, matching") << QStringList{"a", "a/b", "c/a"} << "a"
                                                           << "local +\n  a >\n  c +\n    a" << 3;
    // A slash belongs to the path of the node after it. "x" has none and is opened, its empty
    // child has the path "x/" and matches; for "a//b" the match is already reached at "a/", so
    // that row stays closed over "b".
    QTest::newRow("empty components, a slash")
        << QStringList{"x/", "/x", "a//b"} << "/"
        << "local +\n  x +\n    \"\"\n  \"\" +\n    x\n  a +\n    \"\" >" << 3;
    QTest::newRow("empty components, two slashes") << QStringList{"x/", "/x", "a//b"} << "//"
                                                   << "local +\n  a +\n    \"\" +\n      b" << 1;
    QTest::newRow("case beyond ASCII")
        << QStringList{"fotos/Zürich.jpg", "fotos/ZÜRICH.png", "fotos/Zurich.gif"} << "züRICH"
        << "local +\n  fotos +\n    Zürich.jpg\n    ZÜRICH.png" << 2;
    QTest::newRow("a text longer than any name") << files << "docs/a.pdf/x"
                                                 << "local" << 0;
    // Nine names are followed a byte a node; a text of more is read path by path.
    QString deep = "local +";
    // Builds the expected rows "a" to "k", each one level deeper than the last. The first ten are
    // open folders and "k", the file, has no mark.
    for (int level = 0; level < 11; ++level)
        deep +=
            "\n" + QString(2 * (level + 1), ' ') + QChar('a' + level) + (level < 10 ? " +" : "");
    const QStringList one_deep_key{"a/b/c/d/e/f/g/h/i/j/k", "a/b/x"};
    QTest::newRow("nine names") << one_deep_key << "C/d/e/f/g/h/i/j/k" << deep << 1;
    QTest::newRow("ten names") << one_deep_key << "b/c/d/e/f/g/h/i/J/k" << deep << 1;
}

void TreeTest::filter_shows_the_matching_keys() {
    QFETCH(QStringList, keys);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(int, count);
    FilteredView filtered;
    filtered.model.tree_gen(to_keys(keys));
    filtered.model.set_filter(text);
    filtered.show_all_rows();
    QCOMPARE(render_shown(filtered.view), shown);
    // Read with no wait: for trees this small the count is complete when set_filter returns.
    QCOMPARE(int(filtered.model.match_count()), count);
}

// Random listings and texts against the plain reading: a key matches when its path, made
// whole, holds the text with case ignored; a node leads to a match when one is it or below.
void TreeTest::filter_agrees_with_reading_each_path_data() {
    QTest::addColumn<QStringList>("texts");
    // The Kelvin sign and the long s fold to "k" and "s": an ASCII text finds them.
    QTest::newRow("within names") << QStringList{"a", "A", "x.", "ä", "Ä.T", "docs",  "zz",
                                                 "k", "K", "kb", "s", "st",  "\u212A"};
    QTest::newRow("across names") << QStringList{"/", "a/", "/a", "a/b", "//", "s/x.t", "ä/a/"};
}

void TreeTest::filter_agrees_with_reading_each_path() {
    QFETCH(QStringList, texts);
    std::mt19937 random(20261217);
    const char *names[] = {"a",       "b",        "A",      "",      "docs",
                           "x.txt",   "Ä",        "bä",     "a.TXT", "\u212A",
                           "\u212Ab", "a\u017Ft", "\u017F", "ks",    "xk\u017Ft"};
    for (int listing = 0; listing < 20; ++listing) {
        std::vector<std::string> keys;
        for (int k = 0; k < 150; ++k) {
            std::string key;
            // One to twelve names a key, so paths fall on both sides of the nine-name limit
            // mentioned above.
            const int depth = int(random() % 12);
            for (int d = 0; d <= depth; ++d)
                key += (d ? "/" : "") + std::string(names[random() % std::size(names)]);
            keys.push_back(key);
        }
        const KeyTree tree = build_key_tree(keys);
        for (const QString &text : texts) {
            const KeyMatches matches = match_keys(tree, text);
            // Node by node from the top down, as the rows are found, the same answers.
            const KeyFilter filter(tree, text);
            std::vector<KeyFilter::State> states(tree.size());
            // A parent has a lower number than its children, so going upwards in number finds the
            // parent's state already filled in. Node 0 is the root: it keeps its default state,
            // from which the top-level nodes start.
            for (KeyTree::Node node = 1; node < tree.size(); ++node) {
                states[node] = filter.state_of(node, states[tree.parent(node)]);
                QCOMPARE(states[node].holds, matches.path_matches(node));
            }
            std::vector<bool> leads(tree.size(), false);
            std::size_t count = 0;
            // Counts down from the last node to 1; with four nodes the body sees 3, 2, 1. Children
            // come before their parent, so leads[node] is final by the time it is compared.
            for (KeyTree::Node node = KeyTree::Node(tree.size()); node-- > 1;) {
                std::string path;
                tree.append_path(node, path);
                const bool holds = QString::fromStdString(path).contains(text, Qt::CaseInsensitive);
                QVERIFY2(matches.path_matches(node) == holds,
                         qPrintable(QString::fromStdString(path) + " / " + text));
                // A folder whose path holds the text is not counted unless it is a key too. It
                // still leads to a match, because the path of a key below it begins with the
                // folder's and so holds the text as well.
                if (holds && tree.is_key(node)) {
                    leads[node] = true;
                    ++count;
                }
                if (leads[node])
                    leads[tree.parent(node)] = true;
                QCOMPARE(matches.leads_to_match(node), bool(leads[node]));
            }
            QCOMPARE(matches.count, count);
        }
    }
}

// Millions of matches open in the time of a page: the rows come as the view asks for them,
// each in its place in the order of the whole tree.
void TreeTest::filter_shows_rows_a_page_at_a_time_in_tree_order() {
    std::vector<std::string> keys;
    QStringList expected{"local +", "  d +"};
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "k%04d", i);
        keys.push_back(std::string("d/") + name);
        expected << QString("    ") + name;
    }
    keys.push_back("e/k");
    expected << "  e +"
             << "    k";
    FilteredView filtered;
    filtered.model.tree_gen(keys);
    filtered.model.set_filter("K");
    // All 1000 keys under "d" and the one under "e" are counted at once, though the checks below
    // find that "d" does not have all its rows yet.
    QCOMPARE(filtered.model.match_count(), std::size_t(1001));
    const QModelIndex d = filtered.model.index(0, 0, filtered.model.index(0, 0));
    QVERIFY(filtered.model.has_more());
    QVERIFY(filtered.model.rowCount(d) < 1000);
    filtered.show_all_rows();
    QCOMPARE(filtered.model.rowCount(d), 1000);
    QCOMPARE(render_shown(filtered.view), expected.join('\n'));
}

void TreeTest::filter_holds_across_new_trees_and_uploads_and_clears_to_the_closed_tree() {
    FilteredView filtered;
    filtered.model.tree_gen({"docs/a.pdf", "img/b.png"});
    filtered.model.set_filter("pdf");
    filtered.model.tree_gen({"new/c.pdf", "new/d.png", "e.pdf"});
    QCOMPARE(render_shown(filtered.view), QString("local +\n  new +\n    c.pdf\n  e.pdf"));
    // Three cases in one call: "f.pdf" matches and gets a row, "g.png" is stored but stays hidden,
    // and "e.pdf" is already at the top and adds nothing. That makes three matches, c, e and f,
    // among five keys.
    filtered.model.add_uploaded_keys({"f.pdf", "g.png", "e.pdf"});
    QCOMPARE(render_shown(filtered.view), QString("local +\n  new +\n    c.pdf\n  e.pdf\n  f.pdf"));
    QCOMPARE(filtered.model.match_count(), std::size_t(3));
    QCOMPARE(filtered.model.key_count(), std::size_t(5));
    filtered.model.set_filter(QString());
    QCOMPARE(render_shown(filtered.view), QString("local >"));
    // The plain render ignores what is open, so it shows that the hidden keys "d.png" and "g.png"
    // are back in the tree under the closed "local".
    QCOMPARE(render(filtered.model),
             QString("local\n  new\n    c.pdf\n    d.png\n  e.pdf\n  f.pdf\n  g.png"));
}

// Past a million nodes the count runs beside the window: the rows the walk finds show before
// it is done, and a new text or an uploaded key meanwhile starts it afresh.
void TreeTest::large_tree_shows_rows_before_its_count_and_takes_a_new_text_or_key_meanwhile() {
    std::vector<std::string> keys;
    for (int i = 0; i < 1'050'000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d/k%07d", i);
        keys.emplace_back(name);
    }
    FilteredView filtered;
    filtered.model.tree_gen(keys);
    // The numbers have seven digits, so six zeros leave one digit free: k0000000 to k0000009, ten
    // matches at the very start of the tree.
    filtered.model.set_filter("K000000");
    QVERIFY(!filtered.model.counted());
    QString first_ten = "local +\n  d +";
    for (int i = 0; i < 10; ++i)
        first_ten += QString("\n    k000000%1").arg(i);
    QCOMPARE(render_shown(filtered.view), first_ten);
    // QTRY_VERIFY keeps the event loop running while it waits, which a plain QVERIFY would not do.
    QTRY_VERIFY(filtered.model.counted());
    QCOMPARE(filtered.model.match_count(), std::size_t(10));

    filtered.model.set_filter("k1"); // given up at once for the next
    // The last key is k1049999, so this text finds k1049900 to k1049999, a hundred keys. The
    // upload that follows makes it 101, and a count left over from "k1" or from before the upload
    // would give another number.
    filtered.model.set_filter("k10499");
    filtered.model.add_uploaded_keys({"k10499.new"});
    QTRY_VERIFY(filtered.model.counted());
    QCOMPARE(filtered.model.match_count(), std::size_t(101));
    // The rows are waited for separately from the count: "local" must end up with "d" and the
    // uploaded key, and "d" with its hundred matches.
    QTRY_COMPARE(filtered.model.rowCount(filtered.model.index(0, 0)), 2);
    const QModelIndex d = filtered.model.index(0, 0, filtered.model.index(0, 0));
    QTRY_COMPARE(filtered.model.rowCount(d), 100);
    QCOMPARE(d.model()->index(0, 0, d).data().toString(), QString("k1049900"));
    QCOMPARE(filtered.model.index(1, 0, filtered.model.index(0, 0)).data().toString(),
             QString("k10499.new"));
    QCOMPARE(filtered.model.key_count(), std::size_t(1'050'001));
}

// Supplies main(), with the QApplication that the QTreeViews in these tests need.
QTEST_MAIN(TreeTest)
#include "test_tree.moc"
