// SPDX-License-Identifier: Apache-2.0
// The folder tree of stored keys.
#include <QTreeWidget>
#include <QtTest>

#include <random>

#include "ui/file_tree.h"

namespace {

// The tree as indented text, one item a line, two spaces a level; an empty text is "".
void render(const QTreeWidgetItem *item, int depth, QStringList &out) {
    const QString text = item->text(0);
    out << QString(depth * 2, ' ') + (text.isEmpty() ? QStringLiteral("\"\"") : text);
    for (int i = 0; i < item->childCount(); ++i)
        render(item->child(i), depth + 1, out);
}

QString render(const QTreeWidgetItem *root) {
    QStringList lines;
    render(root, 0, lines);
    return lines.join('\n');
}

// The plain reading of the rules: a linear search of the children at every level.
QTreeWidgetItem *linear_tree(const std::vector<std::string> &keys) {
    auto *root = new QTreeWidgetItem({"local"});
    for (const std::string &key : keys) {
        const QString k = QString::fromStdString(key);
        if (!k.contains('/')) {
            mod_child(root, k);
            continue;
        }
        const QStringList parts = k.split('/');
        QTreeWidgetItem *current = root;
        for (int i = 0; i < parts.size(); ++i) {
            QTreeWidgetItem *found = nullptr;
            for (int c = 0; c < current->childCount() && !found; ++c)
                if (current->child(c)->text(0) == parts[i])
                    found = current->child(c);
            if (!found)
                found = mod_child(current, parts[i]);
            current = found;
        }
    }
    return root;
}

} // namespace

class TreeTest : public QObject {
    Q_OBJECT
  private slots:
    void builds_data();
    void builds();
    void matches_the_linear_search_on_random_listings();
    void replaces_the_previous_tree_and_leaves_items_collapsed();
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
    QTest::newRow("non-ASCII names") << QStringList{"fotos/Zürich.jpg", "fotos/東京.png"}
                                     << "local\n  fotos\n    Zürich.jpg\n    東京.png";
}

void TreeTest::builds() {
    QFETCH(QStringList, keys);
    QFETCH(QString, tree);
    std::vector<std::string> list;
    for (const QString &k : keys)
        list.push_back(k.toStdString());
    std::unique_ptr<QTreeWidgetItem> root(build_key_tree(list));
    QCOMPARE(render(root.get()), tree);
}

void TreeTest::matches_the_linear_search_on_random_listings() {
    std::mt19937 random(20261215);
    const char *names[] = {"a", "b", "A", "", "docs", "x.txt"};
    for (int listing = 0; listing < 50; ++listing) {
        std::vector<std::string> keys;
        for (int k = 0; k < 200; ++k) {
            std::string key;
            const int depth = int(random() % 4);
            for (int d = 0; d <= depth; ++d)
                key += (d ? "/" : "") + std::string(names[random() % 6]);
            keys.push_back(key);
        }
        std::unique_ptr<QTreeWidgetItem> fast(build_key_tree(keys));
        std::unique_ptr<QTreeWidgetItem> plain(linear_tree(keys));
        QCOMPARE(render(fast.get()), render(plain.get()));
    }
}

void TreeTest::replaces_the_previous_tree_and_leaves_items_collapsed() {
    QTreeWidget tree;
    show_key_tree(&tree, {"old/one", "old/two"});
    show_key_tree(&tree, {"new/a/b", "c"});
    QCOMPARE(tree.topLevelItemCount(), 1);
    QCOMPARE(render(tree.topLevelItem(0)), QString("local\n  new\n    a\n      b\n  c"));
    for (QTreeWidgetItemIterator it(&tree); *it; ++it)
        QVERIFY(!(*it)->isExpanded());
}

QTEST_MAIN(TreeTest)
#include "test_tree.moc"
