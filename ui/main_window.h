// SPDX-License-Identifier: Apache-2.0
// The main window: the account's nodes, the selected node's tree of keys, UPLOAD.
#pragma once

#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "answers.h"
#include "failure.h"

class NodeListModel;
class QListView;
class QMainWindow;
class QModelIndex;
class QPushButton;
class QTreeView;
class KeyFinder;
class KeyTreeModel;
class ProgramEnd;
class UploadJob;
class UploadProgress;
class QWidget;
class UserAction;
struct RunningUpload;
struct UploadResult;

class QString;

// The confirmation shown after a double-click on `address`.
QString selected_node_message(const std::string &address);

class Ui_MainWindow {
  public:
    // Builds the window once the node list has come (from the event loop), then calls
    // `built` with no failure. When the node list could not be had, `built` gets why; the
    // window then holds nothing of this build, and a later call starts afresh.
    void setupUi(QMainWindow *window, std::function<void(const Failure &)> built);
    void retranslateUi(QMainWindow *window);

    // The node list request; `got` is handed the addresses, or why the build must stop.
    void stat_yarm(std::function<void(std::vector<std::string>, Failure)> got);

    void clicked(const QModelIndex &index); // double-click on a node
    void choose_file();                     // UPLOAD
    // Files dropped on the window: uploaded as if chosen, once folders and addresses that
    // are not local files are refused with a message.
    void drop_files(const QList<QUrl> &urls);
    void tree_gen(const std::vector<std::string> &keys);
    // Stored objects of `node` that uploads made or replaced show in the tree, as the node's
    // listing would show them.
    void show_uploaded(const std::string &node, const std::vector<std::string> &keys);

    // The upload that runs, while one does: its job and what the user sees of it. Null
    // otherwise.
    UploadJob *upload_job() const;
    UploadProgress *upload_progress() const;
    // Who decides how the program ends (program_end.h), told when an upload that was told to
    // quit has ended; set by it.
    ProgramEnd *program_end = nullptr;

    std::vector<std::string> q_list; // the node addresses, row by row
    // Why the last node listing or upload failed; kind None after one that succeeded.
    Failure failure;
    QWidget *centralwidget = nullptr;
    QListView *listView = nullptr;
    QTreeView *treeWidget = nullptr; // the tree of the selected node's keys
    KeyTreeModel *tree_model = nullptr;
    KeyFinder *finder = nullptr; // the find field and its count, under the tree
    QPushButton *pushButton_2 = nullptr;

  private:
    // What the listing of `address` gave, shown, within the node selection's action.
    void listed(const std::string &address, ListingAnswer answer);
    // The window's widgets, for the account's nodes at `addresses`.
    void build(QMainWindow *window, std::vector<std::string> addresses);

    // The files one after another, each through the whole protocol, under one progress
    // dialog and one Cancel, within `action`; one outcome message for them all, once the
    // upload's job has finished (upload_finished).
    void upload_files(const QStringList &chosen, std::shared_ptr<UserAction> action);
    void upload_finished(UploadResult result);

    QMainWindow *window_ = nullptr;
    NodeListModel *node_model_ = nullptr;
    std::string tree_node_;                 // the node whose listing the tree shows; empty: none
    std::shared_ptr<RunningUpload> upload_; // the upload that runs, if any
};
