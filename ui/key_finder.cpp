// SPDX-License-Identifier: Apache-2.0
#include "key_finder.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTreeView>

#include "file_tree.h"
#include "screen_reader.h"

namespace {
// Rows added each time the view nears the end of those shown: a few screens.
constexpr int page_rows = 200;
} // namespace

// Commas go in from the right, so an insertion does not shift a position still to come: 1234567
// has 7 digits, so one goes in at 4 (1234,567), the next at 1 (1,234,567), and -2 ends the loop.
// For 123 the start is 0, so no comma leads.
QString with_thousands(std::size_t number) {
    QString digits = QString::number(qulonglong(number));
    for (int at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

KeyFinder::KeyFinder(QWidget *window, QWidget *parent, QTreeView *tree, KeyTreeModel *model,
                     const QFont &font)
    : QObject(parent), tree_(tree), model_(model) {
    field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("findField"));
    field->setGeometry(QRect(240, 445, 360, 32));
    field->setFont(font);
    field->setPlaceholderText(
        QCoreApplication::translate("MainWindow", "Find in this node's keys"));
    field->setAccessibleName(QCoreApplication::translate("MainWindow", "Find in this node's keys"));
    field->installEventFilter(this);

    count = new QLabel(parent);
    count->setObjectName(QStringLiteral("findCount"));
    count->setGeometry(QRect(240, 480, 360, 28));
    QFont smaller = font;
    smaller.setPointSize(font.pointSize() * 4 / 5);
    count->setFont(smaller);

    auto *find = new QShortcut(QKeySequence::Find, window);
    connect(find, &QShortcut::activated, this, [this] {
        field->setFocus(Qt::ShortcutFocusReason);
        field->selectAll();
    });
    tree->installEventFilter(this);

    typed_.setSingleShot(true);
    typed_.setInterval(0);
    connect(&typed_, &QTimer::timeout, this, [this] { filter_now(); });
    connect(field, &QLineEdit::textChanged, &typed_, qOverload<>(&QTimer::start));

    model->on_leading_folder = [tree](const QModelIndex &index) { tree->expand(index); };
    model->on_counted = [this] { show_count(); };
    // A new listing or an upload's object: the same filter, a new count.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { show_count(); });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { show_count(); });
    // The folders the user opens and closes, as long as no filter opens them.
    connect(tree, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        if (!model_->filtering())
            open_.insert(model_->node_at(index));
    });
    connect(tree, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        if (!model_->filtering())
            open_.erase(model_->node_at(index));
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { open_.clear(); });
    QScrollBar *bar = tree->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { fill_view(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { fill_view(); });
}

bool KeyFinder::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (watched == field && key->key() == Qt::Key_Escape) {
        field->clear();
        tree_->setFocus(Qt::OtherFocusReason);
        return true;
    }
    // Compared by text, not key code, so layouts that need Shift for the slash work too; that is
    // why Shift is not among the modifiers refused.
    if (watched == tree_ && key->text() == QLatin1String("/") &&
        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        field->setFocus(Qt::ShortcutFocusReason);
        field->selectAll();
        return true;
    }
    return false;
}

void KeyFinder::filter_now() {
    const bool starting = !model_->filtering() && !field->text().isEmpty();
    const bool ending = model_->filtering() && field->text().isEmpty();
    if (starting)
        keep_view();
    model_->set_filter(field->text());
    if (ending)
        give_back_view();
    show_count();
}

void KeyFinder::keep_view() {
    kept_.tree = model_->tree_number();
    kept_.open.assign(open_.begin(), open_.end());
    const QModelIndex current = tree_->currentIndex();
    kept_.has_current = current.isValid();
    if (kept_.has_current)
        kept_.current = model_->node_at(current);
    kept_.scroll_x = tree_->horizontalScrollBar()->value();
    kept_.scroll_y = tree_->verticalScrollBar()->value();
}

void KeyFinder::give_back_view() {
    // Another listing came meanwhile: it shows closed, as a listing does.
    if (!model_->tree() || kept_.tree != model_->tree_number())
        return;
    for (const KeyTree::Node node : kept_.open)
        tree_->expand(model_->index_at(node));
    if (kept_.has_current)
        tree_->setCurrentIndex(model_->index_at(kept_.current));
    tree_->doItemsLayout(); // the scroll bars' ranges, for the rows open again
    tree_->horizontalScrollBar()->setValue(kept_.scroll_x);
    tree_->verticalScrollBar()->setValue(kept_.scroll_y);
}

void KeyFinder::show_count() {
    QString text;
    if (model_->tree()) {
        const std::size_t keys = model_->key_count();
        const QString all =
            with_thousands(keys) + (keys == 1 ? QStringLiteral(" key") : QStringLiteral(" keys"));
        if (!model_->filtering())
            text = all;
        else if (!model_->counted()) // a large tree: the count follows in a moment
            text = QStringLiteral("Counting the keys that contain \u201c%1\u201d\u2026")
                       .arg(model_->filter());
        else if (model_->match_count() == 0)
            text = QStringLiteral("No key contains \u201c%1\u201d").arg(model_->filter());
        else
            text = with_thousands(model_->match_count()) + QStringLiteral(" of ") + all;
    }
    if (text == count->text())
        return;
    count->setText(text);
    // Heard with the field, and as it changes while the user finds.
    field->setAccessibleDescription(text);
    if (field->hasFocus())
        screen_reader::say_status(field->window(), text);
}

void KeyFinder::fill_view() {
    const QScrollBar *bar = tree_->verticalScrollBar();
    // With a maximum of 1000 and a page step of 50, rows are asked for from 950 on. When all rows
    // fit, the maximum is 0 and the test holds at once, so a short page fills up without
    // scrolling.
    if (model_->has_more() && bar->value() >= bar->maximum() - bar->pageStep())
        model_->show_more(page_rows);
}
