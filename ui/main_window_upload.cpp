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
#include <QSessionManager>
#include <QTreeView>

#include <csignal>

#include "close_requests.h"
#include "file_drops.h"
#include "file_ipfs.h"
#include "file_tree.h"
#include "message.h"
#include "notification.h"
#include "quit_signals.h"
#include "state.h"
#include "trace.h"
#include "upload_job.h"
#include "user_action.h"

namespace {

// How many files that did not go a batch's outcome names in sight; the details list them all.
constexpr int plain_files_shown = 3;
// How long the node gets to end an upload when the program is told to end: a session's
// logout waits about this long before it kills what is left.
constexpr int quit_bound_ms = 5000;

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

void Ui_MainWindow::choose_file() {
    const UserAction action("upload");
    if (action.refused())
        return;
    const QStringList paths = ask_for_files();
    if (!paths.isEmpty())
        upload_files(paths);
}

void Ui_MainWindow::drop_files(const QList<QUrl> &urls) {
    if (input_blocked())
        return; // dropped while another action ran: input like any other then
    const UserAction action("upload");
    if (action.refused())
        return;
    const DroppedItems items = read_drop(urls);
    if (!items.refused.isEmpty())
        show_message({QStringLiteral("Info"),
                      QStringLiteral("Not uploaded"),
                      items.refused.join(QLatin1Char('\n')) +
                          QStringLiteral("\nOnly files can be uploaded, each on its own."),
                      {}});
    if (!items.files.isEmpty())
        upload_files(items.files);
}

void Ui_MainWindow::upload_files(const QStringList &paths) {
    const int count = int(paths.size());
    const std::string node = gl_ipfs_url; // no other node can be selected meanwhile
    reach_session_bus(); // for the outcome's notification, if the upload is long
    UploadJob job(window_, sizes_of(paths));
    upload_ = &job;
    const CloseRequests close_requests(window_, [this, node] { ask_to_stop_upload(node); });
    QElapsedTimer took;
    took.start();
    std::vector<std::string> uploaded;
    QStringList not_uploaded;         // "path: why", one a file
    QStringList not_uploaded_plainly; // "name: the plain sentence of why", one a file
    QString about;                    // what the outcome is about
    bool no_node = false;
    failure = {};
    for (int i = 0; i < count && !job.quitting(); ++i) {
        const QString &path = paths[i];
        // The files after a Cancel, or after the hint that no node is selected, do not go.
        if (job.canceled() || no_node) {
            const QString why = no_node ? QStringLiteral("no node is selected")
                                        : QStringLiteral("the upload was canceled");
            not_uploaded << path + QStringLiteral(": not sent, ") + why;
            not_uploaded_plainly << QFileInfo(path).fileName() + QStringLiteral(": Not sent, ") +
                                        why + QLatin1Char('.');
            continue;
        }
        console(path.toStdString());
        FileIPfs upload(path, job, i + 1);
        job.set_file(i + 1, upload.name, node, upload.opened() ? upload.size : 0);
        const bool went = upload.main();
        job.end_file();
        if (went) {
            uploaded.push_back(upload.name);
        } else {
            failure = upload.failure();
            no_node = failure.kind == FailureKind::NoNode;
            not_uploaded << path + QStringLiteral(": ") +
                                QString::fromStdString(failure.description);
            // A sentence that names the file already (an empty one) is not prefixed again.
            const QString name = QString::fromStdString(upload.name);
            const QString sentence = QString::fromStdString(failure_sentence(failure));
            not_uploaded_plainly << (sentence.startsWith(name + QLatin1Char(' '))
                                         ? sentence
                                         : name + QStringLiteral(": ") + sentence);
        }
        if (count == 1)
            about = upload.summary();
        job.set_stage(UploadJob::Stage::BetweenFiles);
        QCoreApplication::processEvents(); // the windows keep up between files
    }
    upload_ = nullptr;
    delete stop_question_.data();
    if (job.quitting()) {
        job.close();
        QCoreApplication::exit(job.exit_status());
        return;
    }
    job.set_stage(UploadJob::Stage::Reporting);
    if (job.canceled())
        job.report_cancel(); // when no file in flight said it
    job.close();
    show_uploaded(node, uploaded);

    const bool all_went = not_uploaded.isEmpty();
    if (count > 1) {
        about = QStringLiteral("%1 of %2 files uploaded").arg(uploaded.size()).arg(count);
        if (!node.empty())
            about += QStringLiteral(" to ") + QString::fromStdString(node);
    }
    // The cause in plain words, in sight; a batch names the first few files that did not go.
    if (!all_went) {
        QStringList plainly = count == 1
                                  ? QStringList{QString::fromStdString(failure_sentence(failure))}
                                  : not_uploaded_plainly.mid(0, plain_files_shown);
        if (not_uploaded_plainly.size() > plain_files_shown)
            plainly << QStringLiteral("\u2026and %1 more: Show Details lists each.")
                           .arg(not_uploaded_plainly.size() - plain_files_shown);
        about += QLatin1Char('\n') + plainly.join(QLatin1Char('\n'));
    }
    // One file's cause is its own; a batch's lists each file that did not go.
    const std::string cause =
        all_went ? std::string()
                 : (count == 1 ? failure_details(failure)
                               : not_uploaded.join(QLatin1Char('\n')).toStdString());
    const Message outcome{QStringLiteral("Info"),
                          all_went ? QStringLiteral("Upload success")
                                   : QStringLiteral("Upload Failed"),
                          about, cause};
    if (took.elapsed() > long_work_ms() && user_is_elsewhere())
        tell_user_elsewhere(window_, outcome.text, outcome.about);
    show_message(outcome);
}

void Ui_MainWindow::show_uploaded(const std::string &node, const std::vector<std::string> &keys) {
    // Only a tree of that node's own listing: after a failed listing, the tree still shows
    // another node's keys.
    if (tree_model && !node.empty() && node == tree_node_ && !keys.empty())
        tree_model->add_uploaded_keys(keys);
}

bool Ui_MainWindow::stop_upload_and_quit(int exit_status) {
    if (!upload_ || !upload_->node_may_hold_parts())
        return false;
    quitting_within(quit_bound_ms, exit_status);
    upload_->quit(exit_status);
    return true;
}

void Ui_MainWindow::ask_to_stop_upload(const std::string &node) {
    if (stop_question_) {
        stop_question_->activateWindow();
        return;
    }
    const Question question{QStringLiteral("Info"),
                            QStringLiteral("An upload to %1 is running. Stop it and quit?")
                                .arg(QString::fromStdString(node)),
                            {QStringLiteral("Stop and Quit"), QStringLiteral("Keep Uploading")},
                            1};
    stop_question_ = ask_without_waiting(question, window_, [this](int answer) {
        if (answer == 0)
            stop_upload_and_quit(0);
    });
}

void stop_uploads_when_the_program_ends(Ui_MainWindow &main_ui) {
    watch_quit_signals([&main_ui](int signal) {
        if (!main_ui.stop_upload_and_quit(128 + signal))
            die_of(signal);
    });
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    // The session manager asks before it ends the session; a logout then sends SIGTERM.
    QObject::connect(app, &QGuiApplication::commitDataRequest, app, [&main_ui](QSessionManager &) {
        main_ui.stop_upload_and_quit(128 + SIGTERM);
    });
    QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                     [&main_ui] { main_ui.stop_upload_and_quit(0); });
}
