// SPDX-License-Identifier: Apache-2.0
#include "file_ipfs.h"

#include <QFile>
#include <QFileInfo>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state.h"
#include "trace.h"
#include "transfer_figures.h"
#include "upload_job.h"

// Takes one local file through the node's open, part and complete requests as a chain of
// callbacks, so one request runs at a time. start() opens the upload, send_part() goes on to the
// next part from the answer to the last, and complete() closes it. Once the node has given an
// upload id, each path runs through complete(), whether the parts went or not; failures before
// that go straight to end(). The descriptor opened here serves the size, the change check and the
// parts, and stays open until the destructor. The job hears of each step and is asked before each
// part whether to stop.
FileIPfs::FileIPfs(const QString &file_path, UploadJob &job, int index)
    : path(file_path), job_(job), index_(index) {
    name = QFileInfo(file_path).fileName().toStdString();
    local_path_ = QFile::encodeName(file_path).toStdString();
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, with the window frozen.
    fd_ = ::open(local_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        // Copied first, before a later call can change errno.
        std::string why = std::strerror(errno);
        unopened_ = {FailureKind::FileUnreadable, "cannot open " + local_path_ + ": " + why, {}};
        // Only the plain text gets the small letter, as it continues a sentence: "No such file"
        // becomes "The file cannot be read: no such file."
        if (!why.empty())
            why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
        unopened_.plain = "The file cannot be read: " + why + ".";
    } else if (!S_ISREG(st.st_mode)) {
        unopened_ = {FailureKind::FileUnreadable, local_path_ + " is not a regular file",
                     "The file cannot be read: it is not a regular file."};
    } else {
        size = std::uint64_t(st.st_size);
        // Rounds up, so a short last part counts: 5,000,000 bytes give 2 parts, exactly 4,194,304
        // give 1, and 0 give 0.
        totalchunk = int((size + CHUNK_SIZE - 1) / CHUNK_SIZE);
        // The baseline that send_part() compares with after each part.
        read_version(version_);
        return;
    }
    // The descriptor may be open here, when fstat failed or the file is not a regular one. The -1
    // then makes opened() false and keeps the destructor from closing it twice.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

FileIPfs::~FileIPfs() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileIPfs::read_version(Version &v) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return false;
    v.size = std::uint64_t(st.st_size);
    v.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return true;
}

QString FileIPfs::summary() const {
    QString text = QString::fromStdString(name);
    if (opened())
        text += QStringLiteral(" (") + human_bytes(size) + QLatin1Char(')');
    if (!node_.empty())
        text += QStringLiteral(" to ") + QString::fromStdString(node_);
    return text;
}

void FileIPfs::start(std::function<void(bool)> ended) {
    ended_ = std::move(ended);
    node_ = job_.node();
    // The checks up to the open request end the upload inside this call, with no complete request,
    // since the node holds nothing yet. failure_ is set before end(), because the callback reads
    // it.
    if (node_.empty()) {
        job_.no_node(); // the windows give the hint
        failure_ = {FailureKind::NoNode, "no node is selected"};
        return end(false);
    }
    // Nothing is opened on the node for a file that cannot be read.
    if (fd_ < 0) {
        console_exception(unopened_.description);
        failure_ = unopened_;
        return end(false);
    }
    // A node keeps nothing for an upload without parts (that is how a stopped upload ends),
    // so an empty file would be reported as stored and not be there.
    if (size == 0) {
        failure_ = {FailureKind::FileEmpty, name + " is empty: there is nothing to upload"};
        console_exception(failure_.description);
        return end(false);
    }
    job_.opening();
    request_open(node_, name, ext, [this](OpenResult opened) {
        if (!opened.upload_id) {
            failure_ = std::move(opened.failure);
            return end(false);
        }
        upload_id = std::move(*opened.upload_id);
        console(upload_id);
        job_.set_file(index_, name, size);
        job_.sending();
        send_part(1);
    });
}

void FileIPfs::send_part(int k) {
    // Also catches a quit that came while the open request ran: no part goes, but the upload id
    // exists and still has to be completed.
    if (job_.stopping())
        return stop_parts();
    if (k > totalchunk)
        return complete(/*stopped_early=*/false);
    // Parts count from 1 and the end is exclusive. For 5,000,000 bytes, part 2 runs from 4,194,304
    // to 5,000,000, which is 805,696 bytes.
    const std::uint64_t start = std::uint64_t(k - 1) * CHUNK_SIZE;
    const std::uint64_t end = std::min(size, std::uint64_t(k) * CHUNK_SIZE);
    console("from : " + std::to_string(start));
    console("to : " + std::to_string(end));
    console(std::to_string(end - start));
    FormFile content;
    content.fd = fd_;
    content.path = local_path_;
    content.offset = start;
    content.length = end - start;
    content.file_name = "c_" + std::to_string(k) + name;
    content.content_type = "application/octet-stream";
    job_.begin_part(content.length);
    request_part(node_, name, upload_id, k, content, &job_, [this, k](PartResult sent) {
        // Told whatever the outcome, so the job's step count moves on; the bytes count only when
        // there is a record.
        job_.end_part(sent.record.has_value());
        // A part stopped by Cancel is not sent, and one that went meanwhile is dropped.
        if (job_.stopping())
            return stop_parts();
        if (!sent.record) {
            failure_ = std::move(sent.failure);
            return complete(/*stopped_early=*/true);
        }
        // Checked after the part was read, so a change during the reading is caught before its
        // record is kept.
        Version now;
        if (!read_version(now) || !(now == version_)) {
            failure_ = {FailureKind::FileChanged,
                        local_path_ + " changed while it was being uploaded"};
            console_exception(failure_.description);
            return complete(/*stopped_early=*/true);
        }
        parts_.push_back(std::move(*sent.record));
        send_part(k + 1);
    });
}

void FileIPfs::stop_parts() {
    failure_ = job_.quitting()
                   ? Failure{FailureKind::Canceled, "the upload was stopped: the program is ending"}
                   : Failure{FailureKind::Canceled, "the upload was canceled"};
    complete(/*stopped_early=*/true);
}

void FileIPfs::complete(bool stopped_early) {
    if (stopped_early)
        parts_.clear(); // the node lets go of every part it holds
    job_.completing(/*every_part_went=*/!stopped_early);
    request_complete(node_, name, ext, upload_id, parts_, [this, stopped_early](Failure done) {
        console("finish");
        job_.completed();
        if (!stopped_early)
            failure_ = std::move(done); // otherwise what stopped the parts says why
        end(!failure_);
    });
}

void FileIPfs::end(bool stored) {
    // Moved to a local because the callback may delete this object and ended_ with it. No member
    // may be touched after the call.
    const std::function<void(bool)> ended = std::move(ended_);
    ended_ = nullptr;
    if (ended)
        ended(stored); // may delete this upload
}
