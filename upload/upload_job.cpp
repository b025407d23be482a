// SPDX-License-Identifier: Apache-2.0
#include "upload_job.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

#include "file_ipfs.h"
#include "trace.h"

namespace {

// The figures change at most this often: often enough to watch, rarely enough to cost nothing.
constexpr qint64 figures_interval_ms = 250;

} // namespace

// The parts of a file of `size` bytes.
int parts_of(std::uint64_t size) {
    return int((size + FileIPfs::CHUNK_SIZE - 1) / FileIPfs::CHUNK_SIZE);
}

UploadJob::UploadJob(UploadJobView &view, std::vector<std::uint64_t> sizes, std::string node)
    : view_(view), sizes_(std::move(sizes)), node_(std::move(node)) {
    view_.job_ = this;
    for (const std::uint64_t size : sizes_) {
        bytes_total_ += size;
        parts_total_ += parts_of(size);
    }
}

UploadJob::~UploadJob() {
    close();
    view_.job_ = nullptr;
}

void UploadJob::set_file(int index, const std::string &name, std::uint64_t size) {
    if (index != file_) {
        file_ = index;
        file_done_ = 0;
        file_parts_done_ = 0;
    }
    if (index >= 1 && size_t(index) <= sizes_.size()) {
        std::uint64_t &counted = sizes_[size_t(index) - 1];
        bytes_total_ = bytes_total_ - counted + size;
        parts_total_ += parts_of(size) - parts_of(counted);
        counted = size;
        if (shown_)
            tell_steps_total(parts_total_);
    }
    const QString target =
        QString::fromStdString(name) + QStringLiteral(" to ") + QString::fromStdString(node_);
    file_line_ = sizes_.size() > 1
                     ? QStringLiteral("File %1 of %2: ").arg(index).arg(sizes_.size()) + target
                     : target;
    show_figures(); // a batch of small files changes file faster than anyone reads
}

void UploadJob::start(const QStringList &paths, std::function<void(UploadResult)> finished) {
    paths_ = paths;
    finished_ = std::move(finished);
    QMetaObject::invokeMethod(
        &posts_, [this] { next_file(); }, Qt::QueuedConnection);
}

void UploadJob::next_file() {
    current_.reset();
    while (next_ < paths_.size() && !quitting()) {
        const int index = ++next_; // from 1
        FileOutcome file;
        file.path = paths_[index - 1];
        if (canceled() || no_node_) {
            file.name = QFileInfo(file.path).fileName().toStdString();
            file.failure = no_node_ ? Failure{FailureKind::NoNode, "no node is selected"}
                                    : Failure{FailureKind::Canceled, "the upload was canceled"};
            result_.files.push_back(std::move(file));
            continue;
        }
        console(file.path.toStdString());
        current_ = std::make_unique<FileIPfs>(file.path, *this, index);
        set_file(index, current_->name, current_->opened() ? current_->size : 0);
        file.tried = true;
        result_.files.push_back(std::move(file));
        current_->start([this](bool stored) { file_ended(stored); });
        return;
    }
    // Nothing of the upload is left on the node: from here a quit ends the program at once.
    set_stage(Stage::Reporting);
    result_.node = node_;
    result_.canceled = canceled();
    result_.quitting = quitting();
    result_.exit_status = exit_status_;
    // Handed on from the application, not from the job: whoever gets it may delete the job.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [finished = std::move(finished_), result = std::move(result_)]() mutable {
            finished(std::move(result));
        },
        Qt::QueuedConnection);
    finished_ = nullptr;
}

void UploadJob::file_ended(bool stored) {
    FileOutcome &file = result_.files.back();
    file.stored = stored;
    if (!stored && current_->failure().kind == FailureKind::NoNode) {
        no_node_ = true;
        view_.report_no_node();
    }
    end_file();
    file.name = current_->name;
    file.failure = current_->failure();
    file.summary = current_->summary();
    // The next file starts from the event loop: this one's upload is still on the stack.
    QMetaObject::invokeMethod(
        &posts_, [this] { next_file(); }, Qt::QueuedConnection);
}

void UploadJob::opening() {
    set_stage(Stage::Opening);
    show_progress(); // from the first request: a node slow to open shows as one
}

void UploadJob::sending() {
    set_stage(Stage::Sending);
    show_progress();
}

void UploadJob::show_progress() {
    if (shown_ || stopping() || stage_ == Stage::Reporting)
        return; // up already, or gone for good
    if (!clock_.isValid())
        clock_.start();
    shown_ = true;
    steps_total_told_ = parts_total_;
    view_.show_progress(parts_total_);
    offer_cancel();
    show_figures(/*now=*/true);
}

void UploadJob::completing(bool every_part_went) {
    // Every part went: from here the node assembles the object, and Cancel could no longer
    // take it back.
    set_stage(every_part_went ? Stage::Finishing : Stage::Completing);
}

void UploadJob::completed() {
    // Only now, with the node holding nothing of it, is the Cancel told: a user who walks
    // away from the box leaves no parts behind. The progress went with the Cancel, for good.
    if (canceled())
        set_stage(Stage::Reporting);
}

void UploadJob::no_node() {
    set_stage(Stage::Reporting);
}

void UploadJob::end() {
    set_stage(Stage::Reporting);
    close();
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
    if (stopping() || !shown_)
        return;
    view_.show_steps_done(parts_done_);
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
    if (shown_ && !stopping()) {
        tell_steps_total(std::max(parts_total_, parts_done_));
        show_figures();
    }
    // The node has done with the file: between files Cancel is offered again. After the last
    // file there is nothing left to cancel, not even for the turn before the result goes.
    const bool file_follows = next_ < paths_.size() && !stopping() && !no_node_;
    set_stage(file_follows ? Stage::BetweenFiles : Stage::Reporting);
}

void UploadJob::set_stage(Stage stage) {
    if (stage_ == stage || stage_ == Stage::Reporting)
        return;
    // The node's own work (opening, finishing) is named in place of the figures.
    const auto named = [](Stage s) { return s == Stage::Opening || s == Stage::Finishing; };
    const bool wording_changed = named(stage_) || named(stage);
    stage_ = stage;
    if (stage == Stage::Reporting && canceled())
        view_.report_canceled();
    offer_cancel();
    if (wording_changed)
        show_figures(/*now=*/true); // "Opening ...", "Finishing on ..." come and go at once
}

void UploadJob::offer_cancel() {
    if (!shown_ || cancel_told_ == cancel_offered())
        return;
    cancel_told_ = cancel_offered();
    view_.offer_cancel(*cancel_told_);
}

void UploadJob::tell_steps_total(int total) {
    if (total == steps_total_told_)
        return;
    steps_total_told_ = total;
    view_.set_steps_total(total);
}

void UploadJob::cancel() {
    if (stopping() || !cancel_offered())
        return;
    ending_ = Ending::Canceled;
    close();
}

void UploadJob::quit(int exit_status, const std::string &why) {
    if (quitting())
        return;
    ending_ = Ending::Quitting; // stronger than a Cancel: no box is shown any more
    exit_status_ = exit_status;
    quit_reason_ = why;
    close();
}

std::string UploadJob::stop_reason() const {
    return quitting() ? "stopped: " + quit_reason_ : RequestObserver::stop_reason();
}

void UploadJob::close() {
    if (shown_) {
        shown_ = false;
        view_.close_progress();
    }
}

void UploadJob::show_figures(bool now) {
    if (!shown_)
        return;
    // Laying the figures out again costs more than a part of a fast upload takes.
    if (!now && clock_.elapsed() - last_shown_ms_ < figures_interval_ms)
        return;
    last_shown_ms_ = clock_.elapsed();
    const std::uint64_t sent = bytes_done_ + part_sent_;
    meter_.add(double(last_shown_ms_) / 1000, sent);
    const QString node = QString::fromStdString(node_);
    const QString figures = stage_ == Stage::Finishing
                                ? QStringLiteral("Finishing on %1\u2026").arg(node)
                            : stage_ == Stage::Opening
                                ? QStringLiteral("Opening the upload on %1\u2026").arg(node)
                                : transfer_figures(sent, bytes_total_, meter_.bytes_per_second());
    if (sent == figures_told_.sent && bytes_total_ == figures_told_.total &&
        figures == figures_told_.figures && file_line_ == figures_told_.target)
        return;
    figures_told_ = {file_line_, sent, bytes_total_, figures};
    view_.show_figures(file_line_, sent, bytes_total_, figures);
}
