// SPDX-License-Identifier: Apache-2.0
#include "upload/upload_job.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QStyleOptionProgressBar>
#include <QStylePainter>

#include <algorithm>

// The dialog's value counts parts, as the upload's steps; the bar draws the bytes, so that
// it moves while a part goes out, and its percentage is of the bytes.
class BytesProgressBar : public QProgressBar {
  public:
    using QProgressBar::QProgressBar;

    void set_bytes(std::uint64_t done, std::uint64_t total) {
        done_ = std::min(done, total);
        total_ = total;
        update();
    }

    QString text() const override {
        if (total_ == 0)
            return QProgressBar::text();
        return QStringLiteral("%1%").arg(int(done_ * 100 / total_));
    }

  protected:
    void paintEvent(QPaintEvent *event) override {
        if (total_ == 0) {
            QProgressBar::paintEvent(event);
            return;
        }
        QStylePainter painter(this);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        constexpr int steps = 10000;
        option.minimum = 0;
        option.maximum = steps;
        option.progress = int(done_ * steps / total_);
        painter.drawControl(QStyle::CE_ProgressBar, option);
    }

  private:
    std::uint64_t done_ = 0, total_ = 0;
};

namespace {

// The figures change at most this often: often enough to watch, rarely enough to cost nothing.
constexpr qint64 figures_interval_ms = 250;
// Room for the figures' line and a long name, so the dialog does not grow as they change.
constexpr int label_width = 420;

} // namespace

UploadJob::UploadJob(QWidget *dialog_parent, int files, std::uint64_t bytes, int parts)
    : dialog_parent_(dialog_parent), files_(files), bytes_total_(bytes), parts_total_(parts) {}

UploadJob::~UploadJob() {
    close();
}

QProgressDialog *UploadJob::dialog() const {
    return dialog_.data();
}

void UploadJob::begin_file(int index, const std::string &name, const std::string &node,
                           std::uint64_t size) {
    file_size_ = size;
    file_done_ = 0;
    if (!clock_.isValid())
        clock_.start();
    const QString target =
        QString::fromStdString(name) + QStringLiteral(" to ") + QString::fromStdString(node);
    file_line_ =
        files_ > 1 ? QStringLiteral("File %1 of %2: ").arg(index).arg(files_) + target : target;
    if (!dialog_ && !closed_ && !canceled_) {
        auto *dialog = new QProgressDialog(dialog_parent_, Qt::WindowStaysOnTopHint);
        dialog_ = dialog;
        bar_ = new BytesProgressBar(dialog);
        dialog->setBar(bar_);
        dialog->setWindowTitle(QStringLiteral("UPLOAD"));
        dialog->setCancelButtonText(QStringLiteral("Cancel"));
        dialog->setMinimumDuration(5);
        dialog->setRange(0, parts_total_);
        dialog->setWindowModality(Qt::WindowModal);
        // Closed by the job on every path; resetting itself at the maximum would forget a
        // Cancel pressed while the last part was in flight.
        dialog->setAutoReset(false);
        dialog->setAutoClose(false);
        label_ = dialog->findChild<QLabel *>();
        if (label_)
            label_->setMinimumWidth(label_width);
        // Every way to cancel: the button and Esc (canceled), closing the window (canceled),
        // and a reject from anywhere else.
        QObject::connect(dialog, &QProgressDialog::canceled, dialog, [this] { cancel(); });
        QObject::connect(dialog, &QDialog::rejected, dialog, [this] { cancel(); });
        show_figures(/*now=*/true);
        dialog->show();
        return;
    }
    show_figures();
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
    if (canceled_ || !dialog_)
        return;
    ++parts_done_;
    dialog_->setValue(parts_done_); // may process events, where a Cancel can come
    if (!canceled_)
        show_figures();
}

void UploadJob::end_file_early() {
    // What the file did not send, and the parts it did not send, come off the totals.
    const std::uint64_t unsent = file_size_ - std::min(file_size_, file_done_);
    bytes_total_ -= std::min(bytes_total_, unsent);
    file_size_ = file_done_;
}

void UploadJob::cancel() {
    if (canceled_)
        return;
    canceled_ = true;
    close();
}

void UploadJob::close() {
    closed_ = true;
    if (dialog_) {
        QProgressDialog *dialog = dialog_;
        dialog_ = nullptr;
        bar_ = nullptr;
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
    bar_->set_bytes(sent, bytes_total_);
    // The label's first line stays the toolkit's "Processing..."; a screen reader reads the
    // lines under it as the label's text.
    const QString target =
        label_ ? label_->fontMetrics().elidedText(file_line_, Qt::ElideMiddle, label_width)
               : file_line_;
    dialog_->setLabelText(QStringLiteral("Processing...\n") + target + QLatin1Char('\n') +
                          transfer_figures(sent, bytes_total_, meter_.bytes_per_second()));
}
