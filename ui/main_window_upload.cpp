// SPDX-License-Identifier: Apache-2.0
// The main window's uploads: UPLOAD and its file dialog, files dropped on the window, and
// the batch that sends them.
#include "main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>

#include "file_drops.h"
#include "file_tree.h"
#include "key_tree.h"
#include "message.h"
#include "notification.h"
#include "program_end.h"
#include "state.h"
#include "upload_job.h"
#include "upload_progress.h"
#include "user_action.h"

namespace {

// The files to upload, from the toolkit's open-file dialog; none when the user cancels.
QStringList ask_for_files() {
    // The pattern is *, not *.*: here *.* would hide every file without a dot in its name
    // (README, a backup). Where Qt draws the dialog itself, the filter still reads *.*.
    QFileDialog dialog(nullptr, QStringLiteral("ChooseFile"), QString(),
                       QStringLiteral("All files(*)"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (auto *types = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
        types->setItemText(0, QStringLiteral("All files(*.*)"));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

// The sizes of the files as they are now, for the progress of the whole batch before each
// is opened (0 for one that cannot be looked at).
std::vector<std::uint64_t> sizes_of(const QStringList &paths) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(size_t(paths.size()));
    for (const QString &path : paths) {
        const QFileInfo info(path);
        sizes.push_back(info.isFile() ? std::uint64_t(std::max<qint64>(0, info.size())) : 0);
    }
    return sizes;
}

} // namespace

// An upload while it runs: the action it is, its progress and its job. Declared in the order they
// are made: each is gone before what it uses.
struct RunningUpload {
    RunningUpload(std::shared_ptr<UserAction> action, QWidget *window,
                  std::vector<std::uint64_t> sizes, const std::string &node)
        : action(std::move(action)), progress(window), job(progress, std::move(sizes), node) {
        took.start();
    }
    std::shared_ptr<UserAction> action;
    UploadProgress progress;
    UploadJob job;
    QElapsedTimer took;
    int total = 0;   // the files chosen
    int skipped = 0; // of those, the ones the user chose to leave on the node
};

void Ui_MainWindow::choose_file() {
    auto action = std::make_shared<UserAction>("upload"); // held by the upload to its end
    if (action->refused())
        return;
    const QStringList paths = ask_for_files();
    if (!paths.isEmpty())
        upload_files(paths, action);
}

void Ui_MainWindow::drop_files(const QList<QUrl> &urls) {
    if (input_blocked())
        return; // dropped while another action ran: input like any other then
    auto action = std::make_shared<UserAction>("upload");
    if (action->refused())
        return;
    const DroppedItems items = read_drop(urls);
    if (!items.refused.isEmpty())
        show_message({QStringLiteral("Info"),
                      QStringLiteral("Not uploaded"),
                      items.refused.join(QLatin1Char('\n')) +
                          QStringLiteral("\nOnly files can be uploaded, each on its own."),
                      {}});
    if (!items.files.isEmpty())
        upload_files(items.files, action);
}

void Ui_MainWindow::upload_files(const QStringList &chosen, std::shared_ptr<UserAction> action) {
    const std::string node = gl_ipfs_url; // the upload's, fixed from here to its end
    // Nothing on the node is replaced without asking; what the user skips does not go.
    QStringList paths = chosen;
    int skipped = 0;
    // The keys the tree shows are the node's when its listing, with what this run uploaded
    // since, is what the tree holds.
    const KeyTree *keys = tree_model && tree_node_ == node ? tree_model->tree() : nullptr;
    if (!UploadProgress::confirm_replacements(node, keys, paths, skipped) || paths.isEmpty())
        return;
    reach_session_bus(); // for the outcome's notification, if the upload is long
    upload_ = std::make_shared<RunningUpload>(std::move(action), window_, sizes_of(paths), node);
    upload_->total = int(chosen.size());
    upload_->skipped = skipped;
    upload_->job.start(paths, [this](UploadResult result) { upload_finished(std::move(result)); });
}

UploadJob *Ui_MainWindow::upload_job() const {
    return upload_ ? &upload_->job : nullptr;
}

UploadProgress *Ui_MainWindow::upload_progress() const {
    return upload_ ? &upload_->progress : nullptr;
}

void Ui_MainWindow::upload_finished(UploadResult result) {
    // The upload is over from here: it is this function's, and goes when it returns.
    const std::shared_ptr<RunningUpload> upload = std::move(upload_);
    upload->progress.drop_stop_question();
    upload->job.end();
    if (result.quitting) {
        if (program_end)
            program_end->upload_ended();
        return;
    }
    std::vector<std::string> uploaded;
    for (const FileOutcome &file : result.files)
        if (file.stored)
            uploaded.push_back(file.name);
    show_uploaded(upload->job.node(), uploaded);
    failure = upload->progress.report_outcome(result, upload->total, upload->skipped,
                                              upload->took.elapsed());
}

void Ui_MainWindow::show_uploaded(const std::string &node, const std::vector<std::string> &keys) {
    // Only a tree of that node's own listing: after a failed listing, the tree still shows
    // another node's keys.
    if (tree_model && !node.empty() && node == tree_node_ && !keys.empty())
        tree_model->add_uploaded_keys(keys);
}
