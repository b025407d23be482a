// SPDX-License-Identifier: Apache-2.0
// What the user sees of an upload while it runs: the progress dialog, "Upload Canceled" and
// the hint that no node is selected.
// The job (upload/) decides; this shows what it says, and hands it the user's Cancel.
#pragma once

#include <QPointer>

#include "upload_job.h"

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

  private:
    QWidget *const dialog_parent_;
    QPointer<UploadDialog> dialog_;
    QLabel *label_ = nullptr;
};
