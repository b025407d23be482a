// SPDX-License-Identifier: Apache-2.0
// What the user sees of an upload: the question before files on the node are replaced, the
// progress dialog, "Upload Canceled", the hint that no node is selected, the question when
// the main window is closed meanwhile, and the outcome.
// The job (upload/) decides; this shows what it says, and hands it the user's Cancel.
#pragma once

#include <QPointer>

#include <functional>
#include <optional>

#include "upload_job.h"

class KeyTree;
class QLabel;
class QProgressDialog;
class QWidget;
class UploadDialog;

class UploadProgress : public UploadJobView {
  public:
    // The dialog belongs to `dialog_parent` (the main window).
    explicit UploadProgress(QWidget *dialog_parent) : dialog_parent_(dialog_parent) {}
    ~UploadProgress() override;
    UploadProgress(const UploadProgress &) = delete;
    UploadProgress &operator=(const UploadProgress &) = delete;

    QProgressDialog *dialog() const; // null while none is up

    void show_progress(int steps_total) override;
    void offer_cancel(bool offered) override;
    void set_steps_total(int total) override;
    void show_steps_done(int done) override;
    void show_figures(const QString &target, std::uint64_t sent, std::uint64_t total,
                      const QString &figures) override;
    void close_progress() override;
    void report_canceled() override;
    void report_no_node() override;

    // Before an upload to `node`, whose keys are `keys` (null: not known): the files whose
    // names the node holds already are named in one question. False when nothing is to go;
    // otherwise `paths` keeps the files to send, and `skipped` counts those the user chose
    // to leave out. Asked while the files are chosen, before the upload's job is made.
    static bool confirm_replacements(const std::string &node, const KeyTree *keys,
                                     QStringList &paths, int &skipped);

    // The main window was closed during the upload: asks whether to stop it and quit, over
    // the progress dialog while it is up; `stop` runs on Stop and Quit. Asked again while the
    // question is up, it brings the question forward.
    void ask_to_stop(std::function<void()> stop);
    // The upload has ended: the question goes unanswered.
    void drop_stop_question();
    // The session is about to end (a logout the user may still call off): asks, over the
    // progress dialog while it is up, and waits. True for Stop and Log Out, false for Keep
    // Uploading; no answer when the program ended the question.
    std::optional<bool> ask_to_log_out();
    // The outcome box of the upload's one result, of `chosen` files of which `skipped` were
    // left on the node, after `took_ms`; a notice too if the user has turned elsewhere
    // meanwhile. The failure of the last file that was tried and did not go, if any.
    Failure report_outcome(const UploadResult &result, int chosen, int skipped, qint64 took_ms);

  private:
    QWidget *question_parent() const;

    QWidget *const dialog_parent_;
    QPointer<UploadDialog> dialog_;
    QLabel *label_ = nullptr;
    QPointer<QWidget> stop_question_;
};
