// SPDX-License-Identifier: Apache-2.0
#include "main_window.h"

#include <functional>

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeView>

#include <new>

#include "answers.h"
#include "desktop.h"
#include "file_drops.h"
#include "file_tree.h"
#include "key_finder.h"
#include "message.h"
#include "node_list.h"
#include "screen_reader.h"
#include "service.h"
#include "state.h"
#include "trace.h"
#include "user_action.h"

namespace {

// Enter or Return on the node list does what a double-click on its current row does.
class NodeListKeys : public QObject {
  public:
    // The list is this object's parent as well, so it owns the filter and no pointer to it needs
    // keeping.
    NodeListKeys(QListView *list, std::function<void(const QModelIndex &)> choose)
        : QObject(list), list_(list), choose_(std::move(choose)) {
        list->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter on the number pad carries KeypadModifier, so that one is masked out; Shift+Enter
        // or Ctrl+Enter leaves a bit set and goes on to the list.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        // A key held down chooses once.
        if (!key->isAutoRepeat() && list_->currentIndex().isValid() && !input_blocked())
            choose_(list_->currentIndex());
        // Swallowed even when nothing was chosen (a repeat, no current row, input blocked), so the
        // list does not act on the key in its own way.
        return true;
    }

  private:
    QListView *list_;
    std::function<void(const QModelIndex &)> choose_;
};

} // namespace

QString selected_node_message(const std::string &address) {
    return QStringLiteral("Selected  vps ") + QString::fromStdString(address) +
           QStringLiteral("to upload");
}

void Ui_MainWindow::setupUi(QMainWindow *window, std::function<void(const Failure &)> built) {
    guard_user_input();
    stat_yarm([this, window, built](std::vector<std::string> addresses, Failure why) {
        if (!why)
            build(window, std::move(addresses));
        built(why);
    });
}

void Ui_MainWindow::build(QMainWindow *window, std::vector<std::string> addresses) {
    window_ = window;
    const QFont body_font = ::body_font();
    window->setObjectName(QStringLiteral("Vellicor"));
    window->setFixedSize(800, 600);
    window->setAutoFillBackground(true);
    window->setWindowIcon(program_icon());

    auto *central = new QWidget(window);
    listView = new QListView(central);
    listView->setGeometry(QRect(20, 20, 200, 560));
    listView->setAutoFillBackground(true);
    listView->setFont(body_font);
    listView->setObjectName(QStringLiteral("listView"));
    q_list = std::move(addresses);
    tree_node_.clear();
    QStringList rows;
    for (const std::string &address : q_list)
        rows << QString::fromStdString(address);
    node_model_ = new NodeListModel(rows, listView);
    auto *model = node_model_;
    connect_user_input(listView, &QListView::doubleClicked,
                       [this](const QModelIndex &index) { clicked(index); });
    new NodeListKeys(listView, [this](const QModelIndex &index) { clicked(index); });
    listView->setModel(model);
    listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    screen_reader::follow_view(listView);

    treeWidget = new QTreeView(central);
    treeWidget->setObjectName(QStringLiteral("treeWidget"));
    tree_model = new KeyTreeModel(treeWidget);
    treeWidget->setModel(tree_model);       // one column, its header "Files"
    treeWidget->setUniformRowHeights(true); // a folder of 100,000 rows lays out at once
    treeWidget->setGeometry(QRect(240, 20, 500, 410));
    treeWidget->header()->setMinimumSectionSize(490);
    treeWidget->setFont(body_font);
    screen_reader::follow_view(treeWidget);
    central->setObjectName(QStringLiteral("centralwidget"));
    pushButton_2 = new QPushButton(central);
    pushButton_2->setFont(body_font);
    pushButton_2->setGeometry(QRect(610, 500, 113, 32));
    pushButton_2->setObjectName(QStringLiteral("pushButton_2"));
    // The find field in the band under the tree; Tab goes tree, field, UPLOAD.
    finder = new KeyFinder(window, central, treeWidget, tree_model, body_font);
    QWidget::setTabOrder(treeWidget, finder->field);
    QWidget::setTabOrder(finder->field, pushButton_2);
    // Files dropped anywhere on the window; the drop target goes with this build.
    new DropTarget(
        window, central,
        [] {
            return gl_ipfs_url.empty()
                       ? QCoreApplication::translate(
                             "MainWindow", "No node is selected: double-click one on the left")
                       : QCoreApplication::translate("MainWindow", "Drop to upload to %1")
                             .arg(QString::fromStdString(gl_ipfs_url));
        },
        [this](const QList<QUrl> &urls) { drop_files(urls); });
    window->setCentralWidget(central); // replaces what an earlier build made
    centralwidget = central;

    retranslateUi(window);
    fit_text(pushButton_2);
}

void Ui_MainWindow::retranslateUi(QMainWindow *window) {
    window->setWindowTitle(QCoreApplication::translate("MainWindow", "Vellicor"));
    pushButton_2->setText(QCoreApplication::translate("MainWindow", "UPLOAD"));
    // What a screen reader says of them.
    listView->setAccessibleName(QCoreApplication::translate("MainWindow", "Nodes"));
    listView->setAccessibleDescription(QCoreApplication::translate(
        "MainWindow", "The account's nodes by address; Enter or a double-click selects one"));
    treeWidget->setAccessibleName(
        QCoreApplication::translate("MainWindow", "Files on the selected node"));
    pushButton_2->setAccessibleName(QCoreApplication::translate("MainWindow", "Upload"));
    pushButton_2->setAccessibleDescription(
        QCoreApplication::translate("MainWindow", "Uploads a file to the selected node"));
    connect_user_input(pushButton_2, &QPushButton::clicked, [this] { choose_file(); });
}

void Ui_MainWindow::stat_yarm(std::function<void(std::vector<std::string>, Failure)> got) {
    request_node_list([got](NodeListAnswer answer) {
        for (const std::string &line : answer.trace)
            console(line);
        if (!answer.ok)
            return got({}, std::move(answer.failure));
        got(std::move(answer.addresses), {});
    });
}

void Ui_MainWindow::clicked(const QModelIndex &index) {
    auto action = std::make_shared<UserAction>("node selection"); // held by the listing
    if (action->refused())
        return;
    const int row = index.row();
    if (row < 0 || size_t(row) >= q_list.size())
        return;
    const std::string address = q_list[size_t(row)];
    gl_ipfs_url = address; // selected now, whatever the listing gives
    node_model_->set_selected_row(row);

    failure = {};
    request_listing(address, [this, address, action](ListingAnswer answer) {
        listed(address, std::move(answer));
    });
}

void Ui_MainWindow::listed(const std::string &address, ListingAnswer answer) {
    std::shared_ptr<KeyTree> tree;
    try {
        if (answer.ok) {
            // The trace goes out at the console's pace, made from the tree this window shows,
            // which keeps what it is made from until it is out.
            tree = std::make_shared<KeyTree>(std::move(answer.tree));
            auto trace = std::make_shared<ListingTrace>(ListingTrace{
                tree, std::move(answer.keys), std::move(answer.links_outline), answer.keys_as_is});
            console_line(links_line(trace));
            console("clicked" + address);
            console_line(keys_line(std::move(trace)));
        }
    } catch (const std::bad_alloc &) { // a listing that barely fit
        tree.reset();
        answer = {};
        answer.failure = listing_beyond_memory();
        console_exception(answer.failure.description);
    }
    if (tree) {
        tree_model->show_tree(std::move(tree)); // built as the listing was read
        mark_step("shown");
        tree_node_ = address;
    } else {
        for (const std::string &line : answer.trace)
            console(line);
        failure = std::move(answer.failure);
    }
    if (failure)
        console("Failed");
    // The selection stands either way; a failed listing says why, and the exact cause is in
    // the details.
    Message selected{QStringLiteral("Info"), selected_node_message(address), {}, {}};
    if (failure) {
        selected.about = QStringLiteral("The listing failed: ") +
                         QString::fromStdString(failure_clause(failure)) +
                         QStringLiteral(". The tree still shows the keys it showed before.");
        selected.cause =
            failure_details({failure.kind, "The listing failed: " + failure.description});
    }
    show_message(selected);
    console("clicked" + address);
}

// tree_model is made by a successful setupUi(), so this must not be called before one.
void Ui_MainWindow::tree_gen(const std::vector<std::string> &keys) {
    tree_model->tree_gen(keys);
}
