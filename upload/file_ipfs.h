// SPDX-License-Identifier: Apache-2.0
// One upload of one local file to the selected node, in parts of 4 MiB.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "failure.h"
#include "multipart.h"

class UploadJob;

class FileIPfs {
  public:
    static constexpr std::uint64_t CHUNK_SIZE = 4194304;

    // Opens the file, once: its size, and every part, come from this one descriptor, so
    // they all describe the same file whatever happens to its name meanwhile. The upload is
    // file `index` of `job`: its progress dialog and Cancel, shared by a batch.
    FileIPfs(const QString &path, UploadJob &job, int index = 1);
    ~FileIPfs();
    FileIPfs(const FileIPfs &) = delete;
    FileIPfs &operator=(const FileIPfs &) = delete;

    // Runs the whole upload, its requests one after another from the event loop. `ended` is
    // called once: true when every part was sent and the node answered complete; otherwise
    // failure() says why. It is called at once when nothing is to be opened on the node.
    // Nothing of this upload runs after `ended`.
    void start(std::function<void(bool stored)> ended);

    const Failure &failure() const { return failure_; }
    bool opened() const { return fd_ >= 0; }          // `size` and `totalchunk` are the file's
    const std::string &node() const { return node_; } // the job's, once main() starts
    // What a message about this upload names: "a.bin (5.0 MiB) to 127.0.0.2", leaving out
    // what is not known.
    QString summary() const;

    QString path;
    std::string name; // the object name: the file's base name
    std::uint64_t size = 0;
    int totalchunk = 0;
    std::string ext = "NoneType";
    std::string upload_id;

  private:
    // What the file looked like when it was opened; any change fails the upload, since its
    // parts would no longer make up one version of the file.
    // (Not its ctime: that changes when another file takes its name, and this one is still
    // whole.)
    struct Version {
        std::uint64_t size = 0;
        std::int64_t mtime_ns = 0;
        bool operator==(const Version &o) const { return size == o.size && mtime_ns == o.mtime_ns; }
    };
    bool read_version(Version &version) const;
    // Part k goes, read straight from the file; the job follows it and may stop it.
    void send_part(int k);
    // The parts stop early: canceled, or the program is ending.
    void stop_parts();
    // The complete request: with every part, or with none when the parts stopped early.
    void complete(bool stopped_early);
    void end(bool stored);

    UploadJob &job_;
    int index_;
    std::string local_path_; // `path` in the file system's encoding
    int fd_ = -1;
    Failure unopened_; // why fd_ is -1
    Version version_;
    std::string node_; // the node this upload goes to
    Failure failure_;
    std::vector<PartRecord> parts_; // the records of the parts that went
    std::function<void(bool)> ended_;
};
