// SPDX-License-Identifier: Apache-2.0
#include "upload_progress.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>

#include "key_tree.h"
#include "message.h"
#include "notification.h"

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
    // The dialog's own Esc shortcut calls its cancel(), which hides it whatever we refuse.
    for (QShortcut *escape : dialog_->findChildren<QShortcut *>())
        escape->setEnabled(offered);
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

QWidget *UploadProgress::question_parent() const {
    // Over the progress dialog while it is up: it stays on top of its window, and a question
    // under it would look as if the request had been ignored.
    return dialog_ ? static_cast<QWidget *>(dialog_.data()) : dialog_parent_;
}

std::optional<bool> UploadProgress::ask_to_log_out() {
    const std::string node = job() ? job()->node() : std::string();
    const std::optional<int> answer =
        ask({QStringLiteral("Info"),
             QStringLiteral("An upload to %1 is running. Stop it and log out?")
                 .arg(QString::fromStdString(node)),
             {QStringLiteral("Stop and Log Out"), QStringLiteral("Keep Uploading")},
             1,
             {},
             {}},
            question_parent());
    if (!answer)
        return std::nullopt;
    return *answer == 0;
}

void UploadProgress::ask_to_stop(std::function<void()> stop) {
    if (stop_question_) {
        stop_question_->activateWindow();
        return;
    }
    const std::string node = job() ? job()->node() : std::string();
    const Question question{QStringLiteral("Info"),
                            QStringLiteral("An upload to %1 is running. Stop it and quit?")
                                .arg(QString::fromStdString(node)),
                            {QStringLiteral("Stop and Quit"), QStringLiteral("Keep Uploading")},
                            1,
                            {},
                            {}};
    stop_question_ =
        ask_without_waiting(question, question_parent(), [stop = std::move(stop)](int answer) {
            if (answer == 0)
                stop();
        });
}

void UploadProgress::drop_stop_question() {
    delete stop_question_.data();
}

Failure UploadProgress::report_outcome(const UploadResult &result, int chosen, int skipped,
                                       qint64 took_ms) {
    const std::string &node = result.node;
    const int total = chosen;
    Failure failure;
    int uploaded = 0;
    QStringList not_uploaded;         // "path: why", one a file
    QStringList not_uploaded_plainly; // "name: the plain sentence of why", one a file
    QString about;                    // what the outcome is about
    for (const FileOutcome &file : result.files) {
        const QString name = QString::fromStdString(file.name);
        if (file.stored) {
            ++uploaded;
        } else if (!file.tried) {
            const QString why = QString::fromStdString(file.failure.description);
            not_uploaded << file.path + QStringLiteral(": not sent, ") + why;
            not_uploaded_plainly << name + QStringLiteral(": Not sent, ") + why + QLatin1Char('.');
        } else {
            failure = file.failure;
            not_uploaded << file.path + QStringLiteral(": ") +
                                QString::fromStdString(failure.description);
            // A sentence that names the file already (an empty one) is not prefixed again.
            const QString sentence = QString::fromStdString(failure_sentence(failure));
            not_uploaded_plainly << (sentence.startsWith(name + QLatin1Char(' '))
                                         ? sentence
                                         : name + QStringLiteral(": ") + sentence);
        }
        if (total == 1)
            about = file.summary;
    }

    const bool all_went = not_uploaded.isEmpty();
    if (total > 1) {
        about = QStringLiteral("%1 of %2 files uploaded").arg(uploaded).arg(total);
        if (!node.empty())
            about += QStringLiteral(" to ") + QString::fromStdString(node);
        if (skipped > 0)
            about += skipped == 1
                         ? QStringLiteral(", 1 skipped because it is already on the node")
                         : QStringLiteral(", %1 skipped because they are already on the node")
                               .arg(skipped);
    }
    // The cause in plain words, in sight; a batch names the first few files that did not go.
    if (!all_went) {
        QStringList plainly = total == 1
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
                 : (total == 1 ? failure_details(failure)
                               : not_uploaded.join(QLatin1Char('\n')).toStdString());
    const Message outcome{QStringLiteral("Info"),
                          all_went ? QStringLiteral("Upload success")
                                   : QStringLiteral("Upload Failed"),
                          about, cause};
    if (took_ms > long_work_ms() && user_is_elsewhere())
        tell_user_elsewhere(dialog_parent_, outcome.text, outcome.about);
    show_message(outcome);
    return failure;
}

bool UploadProgress::confirm_replacements(const std::string &node, const KeyTree *keys,
                                          QStringList &paths, int &skipped) {
    skipped = 0;
    if (node.empty())
        return true; // the upload itself says that no node is selected
    const QString where = QString::fromStdString(node);
    if (!keys)
        return ask({QStringLiteral("Info"),
                    QStringLiteral("The keys of %1 are not known: a file with the name of an "
                                   "object there replaces it. Upload anyway?")
                        .arg(where),
                    {QStringLiteral("Upload Anyway"), QStringLiteral("Cancel")},
                    1,
                    {},
                    {}}) == 0;
    std::vector<std::string> names;
    names.reserve(size_t(paths.size()));
    for (const QString &path : paths)
        names.push_back(QFileInfo(path).fileName().toStdString());
    const std::vector<std::size_t> stored = names_stored_at_top(*keys, names);
    if (stored.empty())
        return true;
    if (paths.size() == 1)
        return ask({QStringLiteral("Info"),
                    QStringLiteral("%1 is already on %2. Replace it?")
                        .arg(QString::fromStdString(names[0]), where),
                    {QStringLiteral("Replace"), QStringLiteral("Skip")},
                    1,
                    {},
                    {}}) == 0;
    QStringList clashing;
    for (const std::size_t i : stored)
        clashing << QString::fromStdString(names[i]);
    Question question{
        QStringLiteral("Info"),
        clashing.size() == 1
            ? QStringLiteral("1 of these files is already on %1. Replace it?").arg(where)
            : QStringLiteral("%1 of these files are already on %2. Replace them?")
                  .arg(clashing.size())
                  .arg(where),
        {QStringLiteral("Replace All"), QStringLiteral("Skip These"), QStringLiteral("Cancel")},
        2,
        {},
        {}};
    question.about = clashing.mid(0, plain_files_shown).join(QLatin1Char('\n'));
    if (clashing.size() > plain_files_shown) {
        question.about += QStringLiteral("\n\u2026and %1 more: Show Details lists each.")
                              .arg(clashing.size() - plain_files_shown);
        question.details = clashing.join(QLatin1Char('\n'));
    }
    switch (ask(question).value_or(-1)) {
    case 0:
        return true;
    case 1:
        for (auto i = stored.rbegin(); i != stored.rend(); ++i)
            paths.removeAt(int(*i));
        skipped = int(stored.size());
        return true;
    default:
        return false;
    }
}
