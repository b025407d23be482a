// SPDX-License-Identifier: Apache-2.0
#include "upload_job.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>

#include <algorithm>

#include "file_ipfs.h"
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

// The figures change at most this often: often enough to watch, rarely enough to cost nothing.
constexpr qint64 figures_interval_ms = 250;
// Room for the figures' line and a long name, so the dialog does not grow as they change.
constexpr int label_width = 420;

} // namespace

// The parts of a file of `size` bytes.
int parts_of(std::uint64_t size) {
    return int((size + FileIPfs::CHUNK_SIZE - 1) / FileIPfs::CHUNK_SIZE);
}

UploadJob::UploadJob(QWidget *dialog_parent, std::vector<std::uint64_t> sizes, std::string node)
    : dialog_parent_(dialog_parent), sizes_(std::move(sizes)), node_(std::move(node)) {
    for (const std::uint64_t size : sizes_) {
        bytes_total_ += size;
        parts_total_ += parts_of(size);
    }
}

UploadJob::~UploadJob() {
    close();
}

QProgressDialog *UploadJob::dialog() const {
    return dialog_.data();
}

void UploadJob::set_file(int index, const std::string &name, std::uint64_t size) {
    if (index != file_) {
        set_finishing(false);
        file_ = index;
        file_done_ = 0;
        file_parts_done_ = 0;
    }
    if (index >= 1 && size_t(index) <= sizes_.size()) {
        std::uint64_t &counted = sizes_[size_t(index) - 1];
        bytes_total_ = bytes_total_ - counted + size;
        parts_total_ += parts_of(size) - parts_of(counted);
        counted = size;
        if (dialog_)
            dialog_->setMaximum(parts_total_);
    }
    const QString target =
        QString::fromStdString(name) + QStringLiteral(" to ") + QString::fromStdString(node_);
    file_line_ = sizes_.size() > 1
                     ? QStringLiteral("File %1 of %2: ").arg(index).arg(sizes_.size()) + target
                     : target;
    show_figures(); // a batch of small files changes file faster than anyone reads
}

void UploadJob::show() {
    if (dialog_ || closed_ || stopping())
        return;
    if (!clock_.isValid())
        clock_.start();
    auto *dialog = new UploadDialog(dialog_parent_);
    dialog_ = dialog;
    dialog->setWindowTitle(QStringLiteral("UPLOAD"));
    dialog->setCancelButtonText(QStringLiteral("Cancel"));
    if (QPushButton *button = dialog->findChild<QPushButton *>())
        button->setAutoDefault(false); // Return on the focused button would press it
    dialog->setMinimumDuration(5);
    dialog->setRange(0, parts_total_);
    dialog->setWindowModality(Qt::WindowModal);
    // Closed by the job on every path; resetting itself at the maximum would forget a Cancel
    // pressed while the last part was in flight.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    label_ = dialog->findChild<QLabel *>();
    if (label_)
        label_->setMinimumWidth(label_width);
    // Every way to cancel: the button and Esc (canceled), closing the window (canceled), and
    // a reject from anywhere else.
    QObject::connect(dialog, &QProgressDialog::canceled, dialog, [this] { cancel(); });
    QObject::connect(dialog, &QDialog::rejected, dialog, [this] { cancel(); });
    offer_cancel();
    show_figures(/*now=*/true);
    dialog->show();
}

void UploadJob::begin_part(std::uint64_t length) {
    part_length_ = length;
    part_sent_ = 0;
}

void UploadJob::body_sent(std::uint64_t bytes) {
    // The body is a little longer than the part (the form's head and tail).
    part_sent_ = std::min(bytes, part_length_);
    show_figures();
}

void UploadJob::end_part(bool sent) {
    if (sent) {
        bytes_done_ += part_length_;
        file_done_ += part_length_;
    }
    part_length_ = part_sent_ = 0;
    ++file_parts_done_;
    ++parts_done_;
    if (stopping() || !dialog_)
        return;
    dialog_->setValue(parts_done_); // may process events, where a Cancel can come
    if (!stopping())
        show_figures();
}

void UploadJob::end_file() {
    if (file_ < 1 || size_t(file_) > sizes_.size())
        return;
    // What the file did not send, and the parts it did not send, come off the totals.
    std::uint64_t &counted = sizes_[size_t(file_) - 1];
    bytes_total_ -= counted - std::min(counted, file_done_);
    parts_total_ -= std::max(0, parts_of(counted) - file_parts_done_);
    counted = file_done_;
    if (dialog_ && !stopping()) {
        dialog_->setMaximum(std::max(parts_total_, parts_done_));
        show_figures();
    }
}

void UploadJob::report_cancel() {
    stage_ = Stage::Reporting;
    if (cancel_reported_ || quitting_)
        return;
    cancel_reported_ = true;
    show_message(QStringLiteral("Info"), QStringLiteral("Upload Canceled"));
}

void UploadJob::finishing() {
    set_finishing(true);
}

void UploadJob::set_finishing(bool finishing) {
    if (finishing_ == finishing)
        return;
    finishing_ = finishing;
    offer_cancel();
    show_figures(/*now=*/true);
}

void UploadJob::set_stage(Stage stage) {
    stage_ = stage;
    offer_cancel();
}

void UploadJob::offer_cancel() {
    if (auto *dialog = static_cast<UploadDialog *>(dialog_.data())) {
        dialog->cancel_refused = !cancel_offered();
        if (QPushButton *button = dialog->findChild<QPushButton *>())
            button->setEnabled(cancel_offered());
    }
}

void UploadJob::cancel() {
    if (stopping() || !cancel_offered())
        return;
    canceled_ = true;
    close();
}

void UploadJob::quit(int exit_status, const std::string &why) {
    if (quitting_)
        return;
    quitting_ = true;
    exit_status_ = exit_status;
    quit_reason_ = why;
    close();
}

std::string UploadJob::stop_reason() const {
    return quitting_ ? "stopped: " + quit_reason_ : RequestObserver::stop_reason();
}

void UploadJob::close() {
    closed_ = true;
    if (dialog_) {
        QProgressDialog *dialog = dialog_;
        dialog_ = nullptr;
        label_ = nullptr;
        dialog->reset(); // stops the timer that would show it once more
        dialog->hide();
        dialog->deleteLater(); // it may be the sender of the signal that got here
    }
}

void UploadJob::show_figures(bool now) {
    if (!dialog_)
        return;
    // Laying the label's text out again costs more than a part of a fast upload takes.
    if (!now && clock_.elapsed() - last_shown_ms_ < figures_interval_ms)
        return;
    last_shown_ms_ = clock_.elapsed();
    const std::uint64_t sent = bytes_done_ + part_sent_;
    meter_.add(double(last_shown_ms_) / 1000, sent);
    static_cast<UploadDialog *>(dialog_.data())->set_bytes(sent, bytes_total_);
    // The label's first line stays the toolkit's "Processing..."; a screen reader reads the
    // lines under it as the label's text.
    const QString target =
        label_ ? label_->fontMetrics().elidedText(file_line_, Qt::ElideMiddle, label_width)
               : file_line_;
    const QString figures =
        finishing_ ? QStringLiteral("Finishing on %1\u2026").arg(QString::fromStdString(node_))
                   : transfer_figures(sent, bytes_total_, meter_.bytes_per_second());
    dialog_->setLabelText(QStringLiteral("Processing...\n") + target + QLatin1Char('\n') + figures);
}
