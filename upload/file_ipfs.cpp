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

namespace {

bool can_read(const std::string &local_path) {
    const int fd = ::open(local_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

FileIPfs::FileIPfs(const QString &file_path, QWidget *dialog_parent)
    : path(file_path), dialog_parent_(dialog_parent) {
    const QFileInfo info(file_path);
    name = info.fileName().toStdString();
    size = info.size() > 0 ? std::uint64_t(info.size()) : 0;
    totalchunk = int((size + CHUNK_SIZE - 1) / CHUNK_SIZE);
    local_path_ = QFile::encodeName(file_path).toStdString();
    version_ = version_of(local_path_);
}

FileIPfs::Version FileIPfs::version_of(const std::string &local_path) {
    Version v;
    struct stat st {};
    if (::stat(local_path.c_str(), &st) != 0)
        return v;
    v.known = true;
    v.device = std::uint64_t(st.st_dev);
    v.inode = std::uint64_t(st.st_ino);
    v.size = std::uint64_t(st.st_size);
    v.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return v;
}

bool FileIPfs::main() {
    node_ = gl_ipfs_url;
    if (node_.empty()) {
        show_message(
            QStringLiteral("Info"),
            QStringLiteral("Please double-click the IP on the left to select VPS to upload"));
        return false;
    }
    const std::optional<std::string> id = request_open(node_, name, ext);
    if (!id)
        return false;
    upload_id = *id;
    console(upload_id);
    bool stopped_early = false;
    const std::vector<PartRecord> parts = chunk_upload(stopped_early);
    const bool completed = request_complete(node_, name, ext, upload_id, parts);
    console("finish");
    return completed && !stopped_early;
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

    // Sending parts of a file that cannot be read would only end in a broken object.
    if (!can_read(local_path_)) {
        console_exception("cannot open " + local_path_);
        stopped_early = true;
        return {};
    }
    for (int k = 1; k <= totalchunk; ++k) {
        const std::optional<PartRecord> record = uploading(k);
        dialog.setValue(k);
        QCoreApplication::processEvents(); // the one place Cancel is noticed
        if (dialog.wasCanceled()) {
            show_message(QStringLiteral("Info"), QStringLiteral("Upload Canceled"));
            stopped_early = true;
            return {};
        }
        if (!record) {
            stopped_early = true;
            return {};
        }
        if (!(version_of(local_path_) == version_)) {
            console_exception(local_path_ + " changed while it was being uploaded");
            stopped_early = true;
            return {};
        }
        parts.push_back(*record);
    }
    return parts;
}

std::optional<PartRecord> FileIPfs::uploading(int k) {
    const std::uint64_t start = std::uint64_t(k - 1) * CHUNK_SIZE;
    const std::uint64_t end = std::min(size, std::uint64_t(k) * CHUNK_SIZE);
    console("from : " + std::to_string(start));
    console("to : " + std::to_string(end));
    console(std::to_string(end - start));
    FormFile content;
    content.path = local_path_;
    content.offset = start;
    content.length = end - start;
    content.file_name = "c_" + std::to_string(k) + name;
    content.content_type = "application/octet-stream";
    return request_part(node_, name, upload_id, k, content);
}
