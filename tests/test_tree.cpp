// SPDX-License-Identifier: Apache-2.0
// The folder tree of stored keys, as the tree view's model holds it.
#include <QTreeView>
#include <QtTest>

#include <algorithm>
#include <iterator>
#include <random>

#include "file_tree.h"
#include "key_tree.h"

namespace {

// The tree as indented text, one row a line, two spaces a level; an empty text is "".
void render(const QAbstractItemModel &model, const QModelIndex &index, int depth,
            QStringList &out) {
    const QString text = index.data().toString();
    out << QString(depth * 2, ' ') + (text.isEmpty() ? QStringLiteral("\"\"") : text);
    for (int i = 0; i < model.rowCount(index); ++i)
        render(model, model.index(i, 0, index), depth + 1, out);
}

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
    model.tree_gen({});
    const QModelIndex root = model.index(0, 0);
    for (const std::string &key : keys) {
        const QString k = QString::fromStdString(key);
        if (!k.contains('/')) {
            model.mod_child(root, k);
            continue;
        }
        const QStringList parts = k.split('/');
        QModelIndex current = root;
        for (int i = 0; i < parts.size(); ++i) {
            QModelIndex found;
            for (int c = 0; c < model.rowCount(current) && !found.isValid(); ++c)
                if (model.index(c, 0, current).data().toString() == parts[i])
                    found = model.index(c, 0, current);
            if (!found.isValid())
                found = model.mod_child(current, parts[i]);
            current = found;
        }
    }
    return render(model);
}

} // namespace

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
    QTest::newRow("folder then file of that name")
        << QStringList{"docs/a.pdf", "docs"} << "local\n  docs\n    a.pdf\n  docs";
    QTest::newRow("first of equal names wins")
        << QStringList{"a", "a", "a/b"} << "local\n  a\n    b\n  a";
    QTest::newRow("trailing slash") << QStringList{"x/"} << "local\n  x\n    \"\"";
    QTest::newRow("leading slash") << QStringList{"/x"} << "local\n  \"\"\n    x";
    QTest::newRow("double slash") << QStringList{"a//b"} << "local\n  a\n    \"\"\n      b";
    QTest::newRow("empty key") << QStringList{""} << "local\n  \"\"";
    QTest::newRow("case counts") << QStringList{"A/b", "a/c"} << "local\n  A\n    b\n  a\n    c";
    QTest::newRow("same path twice adds nothing")
        << QStringList{"dir/file", "dir/file", "dir/", "dir/"}
        << "local\n  dir\n    file\n    \"\"";
    QTest::newRow("prefix of an existing path adds nothing")
        << QStringList{"a/b/c", "a/b"} << "local\n  a\n    b\n      c";
    QTest::newRow("sorted: a file, a name running on past it, then the file as a folder")
        << QStringList{"a", "a", "a.txt", "a/b"} << "local\n  a\n    b\n  a\n  a.txt";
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
    std::mt19937 random(20261215);
    const char *names[] = {"a", "b", "A", "", "docs", "x.txt", "a!", "a.txt", "a-b"};
    for (int listing = 0; listing < 50; ++listing) {
        std::vector<std::string> keys;
        for (int k = 0; k < 200; ++k) {
            std::string key;
            const int depth = int(random() % 4);
            for (int d = 0; d <= depth; ++d)
                key += (d ? "/" : "") + std::string(names[random() % std::size(names)]);
            keys.push_back(key);
        }
        if (sorted)
            std::sort(keys.begin(), keys.end());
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
    QTest::newRow("a folder is no object")
        << QStringList{"photos/a.jpg"} << QStringList{"photos", "a.jpg"} << QList<int>{};
    QTest::newRow("a key that is also a folder")
        << QStringList{"a", "a/b"} << QStringList{"a", "b"} << QList<int>{0};
    QTest::newRow("case counts") << QStringList{"Report.pdf"} << QStringList{"report.pdf"}
                                 << QList<int>{};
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
    for (const std::size_t i : names_stored_at_top(build_key_tree(key_list), name_list))
        found << int(i);
    QCOMPARE(found, stored);
}

QTEST_MAIN(TreeTest)
#include "test_tree.moc"
