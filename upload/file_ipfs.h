// One upload of one local file to the selected node, in parts of 4 MiB.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upload/multipart.h"

class QWidget;

class FileIPfs {
  public:
    static constexpr std::uint64_t CHUNK_SIZE = 4194304;

    // `dialog_parent` is the main window: the progress dialog belongs to it.
    FileIPfs(const QString &path, QWidget *dialog_parent);

    // Runs the whole upload: true when every part was sent and the node answered complete.
    bool main();
    // The part loop: the records of every part, or an empty list with `stopped_early` set
    // after a Cancel or a failed part.
    std::vector<PartRecord> chunk_upload(bool &stopped_early);
    // Sends part k, read straight from the source file.
    std::optional<PartRecord> uploading(int k);

    QString path;
    std::string name; // the object name: the file's base name
    std::uint64_t size = 0;
    int totalchunk = 0;
    std::string ext = "NoneType";
    std::string upload_id;

  private:
    // What the file looked like when the upload began; any change fails the upload, since
    // its parts would no longer make up one version of the file.
    struct Version {
        bool known = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtime_ns = 0;
        bool operator==(const Version &o) const {
            return known && o.known && device == o.device && inode == o.inode && size == o.size &&
                   mtime_ns == o.mtime_ns;
        }
    };
    static Version version_of(const std::string &local_path);

    QWidget *dialog_parent_;
    Version version_;
    std::string node_;       // the node this upload goes to
    std::string local_path_; // `path` in the file system's encoding
};
