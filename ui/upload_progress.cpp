// SPDX-License-Identifier: Apache-2.0
#include "upload_progress.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>

#include <algorithm>

#include "message.h"

// The dialog's own bar counts parts, the upload's steps, as the dialog's value; it is kept
// out of sight. In its place a bar of the bytes shows, so that it moves while a part goes out
// and its percentage is of the bytes; it changes only with the figures.
//
// Return and Enter do nothing here: Cancel is no default button, so a key meant for another
// window never ends an upload. Where Cancel is not offered, the dialog cannot be closed.
class UploadDialog : public QProgressDialog {
  public:
    static constexpr int steps = 1000;
    bool cancel_refused = false;

    explicit UploadDialog(QWidget *parent) : QProgressDialog(parent, Qt::WindowStaysOnTopHint) {
        auto *parts = new QProgressBar;
        setBar(parts);
        parts->hide();
        parts_ = parts;
        bytes_ = new QProgressBar(this);
        bytes_->setRange(0, steps);
        bytes_->setValue(0);
        bytes_->setAccessibleName(QStringLiteral("Sent"));
    }

    void set_bytes(std::uint64_t done, std::uint64_t total) {
        bytes_->setRange(0, total == 0 ? 0 : steps); // nothing to send: the busy bar
        if (total > 0)
            bytes_->setValue(int(std::min(done, total) * steps / total));
    }

    void reject() override {
        if (!cancel_refused)
            QProgressDialog::reject();
    }

  protected:
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            return; // taken, so that no button and no parent sees it
        QProgressDialog::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent *event) override {
        if (cancel_refused) {
            event->ignore();
            return;
        }
        QProgressDialog::closeEvent(event);
    }
    // Where the dialog lays out its own bar, the bar of the bytes goes.
    void resizeEvent(QResizeEvent *event) override {
        QProgressDialog::resizeEvent(event);
        bytes_->setGeometry(parts_->geometry());
    }

  private:
    QProgressBar *parts_;
    QProgressBar *bytes_;
};

namespace {

// Room for the figures' line and a long name, so the dialog does not grow as they change.
constexpr int label_width = 420;

} // namespace

UploadProgress::~UploadProgress() {
    close_progress();
}

QProgressDialog *UploadProgress::dialog() const {
    return dialog_.data();
}

void UploadProgress::show_progress(int steps_total) {
    if (dialog_)
        return;
    auto *dialog = new UploadDialog(dialog_parent_);
    dialog_ = dialog;
    dialog->setWindowTitle(QStringLiteral("UPLOAD"));
    dialog->setCancelButtonText(QStringLiteral("Cancel"));
    if (QPushButton *button = dialog->findChild<QPushButton *>())
        button->setAutoDefault(false); // Return on the focused button would press it
    dialog->setMinimumDuration(5);
    dialog->setRange(0, steps_total);
    // Not modal to the main window, though that takes no input meanwhile: the upload's action
    // drops it (user_action.h). Qt drops the close request of a window that a modal dialog
    // blocks before anyone sees it, and closing the main window during an upload must ask.
    dialog->setWindowModality(Qt::NonModal);
    // Closed by the job on every path; resetting itself at the maximum would forget a Cancel
    // pressed while the last part was in flight.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    label_ = dialog->findChild<QLabel *>();
    if (label_)
        label_->setMinimumWidth(label_width);
    // Every way to cancel: the button and Esc (canceled), closing the window (canceled), and
    // a reject from anywhere else.
    const auto cancel = [this] {
        if (UploadJob *shown = job())
            shown->cancel();
    };
    QObject::connect(dialog, &QProgressDialog::canceled, dialog, cancel);
    QObject::connect(dialog, &QDialog::rejected, dialog, cancel);
    dialog->show();
}

void UploadProgress::offer_cancel(bool offered) {
    if (!dialog_)
        return;
    dialog_->cancel_refused = !offered;
    if (QPushButton *button = dialog_->findChild<QPushButton *>())
        button->setEnabled(offered);
}

void UploadProgress::set_steps_total(int total) {
    if (dialog_)
        dialog_->setMaximum(total);
}

void UploadProgress::show_steps_done(int done) {
    if (dialog_)
        dialog_->setValue(done);
}

void UploadProgress::show_figures(const QString &target, std::uint64_t sent, std::uint64_t total,
                                  const QString &figures) {
    if (!dialog_)
        return;
    dialog_->set_bytes(sent, total);
    // The label's first line stays the toolkit's "Processing..."; a screen reader reads the
    // lines under it as the label's text.
    const QString shown =
        label_ ? label_->fontMetrics().elidedText(target, Qt::ElideMiddle, label_width) : target;
    dialog_->setLabelText(QStringLiteral("Processing...\n") + shown + QLatin1Char('\n') + figures);
}

void UploadProgress::close_progress() {
    if (!dialog_)
        return;
    UploadDialog *dialog = dialog_;
    dialog_ = nullptr;
    label_ = nullptr;
    dialog->reset(); // stops the timer that would show it once more
    dialog->hide();
    dialog->deleteLater(); // it may be the sender of the signal that got here
}

void UploadProgress::report_canceled() {
    show_message(QStringLiteral("Info"), QStringLiteral("Upload Canceled"));
}

void UploadProgress::report_no_node() {
    show_message(QStringLiteral("Info"),
                 QStringLiteral("Please double-click the IP on the left to select VPS to upload"));
}
