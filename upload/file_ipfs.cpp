// SPDX-License-Identifier: Apache-2.0
#include "upload/file_ipfs.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/message.h"
#include "app/state.h"
#include "app/trace.h"

FileIPfs::FileIPfs(const QString &file_path, QWidget *dialog_parent)
    : path(file_path), dialog_parent_(dialog_parent) {
    name = QFileInfo(file_path).fileName().toStdString();
    local_path_ = QFile::encodeName(file_path).toStdString();
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, with the window frozen.
    fd_ = ::open(local_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        unopened_ = {FailureKind::FileUnreadable, "cannot open " + local_path_};
    } else if (!S_ISREG(st.st_mode)) {
        unopened_ = {FailureKind::FileUnreadable, local_path_ + " is not a regular file"};
    } else {
        size = std::uint64_t(st.st_size);
        totalchunk = int((size + CHUNK_SIZE - 1) / CHUNK_SIZE);
        read_version(version_);
        return;
    }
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

bool FileIPfs::main() {
    node_ = gl_ipfs_url;
    if (node_.empty()) {
        show_message(
            QStringLiteral("Info"),
            QStringLiteral("Please double-click the IP on the left to select VPS to upload"));
        failure_ = {FailureKind::NoNode, "no node is selected"};
        return false;
    }
    // Nothing is opened on the node for a file that cannot be read.
    if (fd_ < 0) {
        console_exception(unopened_.description);
        failure_ = unopened_;
        return false;
    }
    OpenResult opened = request_open(node_, name, ext);
    if (!opened.upload_id) {
        failure_ = std::move(opened.failure);
        return false;
    }
    upload_id = std::move(*opened.upload_id);
    console(upload_id);
    bool stopped_early = false;
    const std::vector<PartRecord> parts = chunk_upload(stopped_early);
    Failure completed = request_complete(node_, name, ext, upload_id, parts);
    console("finish");
    if (stopped_early)
        return false; // the loop said why
    failure_ = std::move(completed);
    return !failure_;
}

std::vector<PartRecord> FileIPfs::chunk_upload(bool &stopped_early) {
    stopped_early = false;
    std::vector<PartRecord> parts;
    QProgressDialog dialog(dialog_parent_, Qt::WindowStaysOnTopHint);
    dialog.setWindowTitle(QStringLiteral("UPLOAD"));
    dialog.setLabelText(QStringLiteral("Processing..."));
    dialog.setCancelButtonText(QStringLiteral("Cancel"));
    dialog.setMinimumDuration(5);
    dialog.setRange(0, totalchunk);
    dialog.setWindowModality(Qt::WindowModal);
    // Closed by this function on every path; resetting itself at the maximum would forget a
    // Cancel pressed while the last part was in flight.
    dialog.setAutoReset(false);
    dialog.setAutoClose(false);
    dialog.show();

    const auto stop = [&](Failure why) {
        failure_ = std::move(why);
        stopped_early = true;
        return std::vector<PartRecord>();
    };
    for (int k = 1; k <= totalchunk; ++k) {
        PartResult sent = uploading(k);
        dialog.setValue(k);
        QCoreApplication::processEvents(); // the one place Cancel is noticed
        if (dialog.wasCanceled()) {
            show_message(QStringLiteral("Info"), QStringLiteral("Upload Canceled"));
            return stop({FailureKind::Canceled, "the upload was canceled"});
        }
        if (!sent.record)
            return stop(std::move(sent.failure));
        Version now;
        if (!read_version(now) || !(now == version_)) {
            Failure changed{FailureKind::FileChanged,
                            local_path_ + " changed while it was being uploaded"};
            console_exception(changed.description);
            return stop(std::move(changed));
        }
        parts.push_back(std::move(*sent.record));
    }
    return parts;
}

PartResult FileIPfs::uploading(int k) {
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
    return request_part(node_, name, upload_id, k, content);
}
