// SPDX-License-Identifier: Apache-2.0
// One upload: its stage, its figures, and how it stops. It covers one file or a batch of
// them, and is the one place that decides the upload stops: the progress's Cancel (the
// button, Esc, closing it) and the program's end (a signal, the session's end, Stop and Quit)
// end up here, the part in flight watches it through the request it runs, and the driver of
// each file asks it before the next request. It shows nothing itself: its view
// (UploadJobView, in the windows) shows what it says.
//
// Its state is two things and nothing else: its stage (below), and what ends it early, if
// anything (Ending: the user's Cancel, or the program's end). The stage moves only inside
// the job, as each request of the upload ends; reporting is final, and the job enters it
// once nothing of the upload is left on the node, saying "Upload Canceled" then if it was
// canceled.
//
// Whatever stops it, an upload opened on a node ends there with a complete request, with all
// its parts or with none, before anything else is shown or the program ends:
//
//   stage        | Cancel                  | quit (signal, session end,| closing the main
//                |                         | Stop and Quit)            | window
//   -------------+-------------------------+---------------------------+------------------
//   choosing     | (the file dialog's own: | ends the program at once: | the file dialog
//   (no job yet) |  nothing is sent)       |  nothing is open          |  blocks it
//   opening      | not offered yet         | the open request ends,    | asks: Stop and
//                |                         |  then complete with none  |  Quit / Keep
//   sending k    | part k stops, complete  | part k stops, complete    | asks
//                |  with none, "Upload     |  with none, then the      |
//                |  Canceled", "Upload     |  program ends with no box |
//                |  Failed"                |                           |
//   completing,  | not offered: the node   | the complete request ends,| asks
//   finishing    |  is completing the file |  then the program ends    |
//   (every part  |  (with none, or with    |                           |
//    went)       |  every part)            |                           |
//   between files| the next file does not | the program ends: the     | asks
//                |  start                  |  next file does not start |
//   reporting    | over                    | ends the program at once  | the box blocks it
//
// A quit gives the node at most 5 s; a second signal ends the program at once. The program
// then exits with 128 + the signal's number (0 for Stop and Quit).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "http_request.h"
#include "transfer_figures.h"

class FileIPfs;
class UploadJob;

// How an upload shows: its progress (a dialog, in the windows) and the two boxes it says
// itself. The job tells its view what to show, and the view calls the job's cancel() for
// the user's Cancel. A view shows one job at a time.
class UploadJobView {
  public:
    virtual ~UploadJobView() = default;
    // The progress shows at once, counting `steps_total` steps (the parts).
    virtual void show_progress(int steps_total) = 0;
    // Cancel (the button, Esc, closing the progress) works, or does nothing.
    virtual void offer_cancel(bool offered) = 0;
    virtual void set_steps_total(int total) = 0;
    virtual void show_steps_done(int done) = 0;
    // `target`: "File i of n: name to node"; `figures`: the line under it.
    virtual void show_figures(const QString &target, std::uint64_t sent, std::uint64_t total,
                              const QString &figures) = 0;
    // The progress goes, for good.
    virtual void close_progress() = 0;
    // "Upload Canceled".
    virtual void report_canceled() = 0;
    // The hint that no node is selected.
    virtual void report_no_node() = 0;

  protected:
    // The job this shows, while it lasts: its cancel() is the user's Cancel.
    UploadJob *job() const { return job_; }

  private:
    friend class UploadJob;
    UploadJob *job_ = nullptr;
};

// What became of one file of an upload.
struct FileOutcome {
    QString path;
    std::string name;    // the object name: the file's base name
    bool tried = false;  // false: not sent at all, after a Cancel or the no-node hint
    bool stored = false; // every part went and the node completed it
    Failure failure;     // why not, when not stored
    QString summary;     // what a message about it names (FileIPfs::summary)
};

// The one result of an upload.
struct UploadResult {
    std::string node;               // where the files went (empty: none was selected)
    std::vector<FileOutcome> files; // in the order given, up to where a quit ended it
    bool canceled = false;
    bool quitting = false;
    int exit_status = 0;
};

class UploadJob : public RequestObserver {
  public:
    enum class Stage { Opening, Sending, Completing, Finishing, BetweenFiles, Reporting };
    enum class Ending { None, Canceled, Quitting };

    // An upload of files of these sizes (as far as they are known before each is opened) to
    // `node`, the node selected when it was asked for (empty: none), shown by `view`.
    UploadJob(UploadJobView &view, std::vector<std::uint64_t> sizes, std::string node);
    ~UploadJob() override;
    UploadJob(const UploadJob &) = delete;
    UploadJob &operator=(const UploadJob &) = delete;

    // Sends the files, one after another, each opened, sent and completed on its own: the
    // upload's queue, run from the event loop. The files after a Cancel or the no-node hint
    // do not go, and a quit ends it after the file in flight. `finished` is handed the one
    // result, from the event loop with nothing of the job on the stack, so it may delete
    // the job; end() follows, once the windows are ready for the upload's boxes.
    void start(const QStringList &paths, std::function<void(UploadResult)> finished);

    // Where every file of it goes, whatever is selected meanwhile.
    const std::string &node() const { return node_; }
    // File `index` (from 1) goes next; it counts at `size`, its size once opened.
    void set_file(int index, const std::string &name, std::uint64_t size);

    // What happens to the current file, in order; each moves the stage on, and nothing
    // else does. A file that is not opened on the node (no node, unreadable, empty) goes
    // from set_file() to end_file().
    //   The open request goes (opening): the progress shows at once, saying that the
    //   upload is being opened on the node, with Cancel not offered; unless it is up already
    //   or has gone (closed, canceled).
    void opening();
    //   Its parts go (sending): the progress shows, as above, counting the parts.
    void sending();
    //   A part of `length` bytes goes out next.
    void begin_part(std::uint64_t length);
    //   The part went (its bytes count as sent), or not. Moves the progress on by one part,
    //   unless the upload was canceled.
    void end_part(bool sent);
    //   The complete request goes, with every part (finishing: the progress says the node is
    //   finishing) or with none (completing).
    void completing(bool every_part_went);
    //   The node holds nothing more of the file's upload: after a Cancel, reporting (and the
    //   Cancel is told).
    void completed();
    //   No node was selected: nothing was opened (reporting, while the windows say so).
    void no_node();
    //   The file is done, whole or not (between files, or reporting after the last one):
    //   what it did not send no longer counts.
    void end_file();
    // The windows are ready for the upload's boxes: the progress goes.
    void end();

    Stage stage() const { return stage_; }
    Ending ending() const { return ending_; }
    // Cancel is offered while parts go and between files, and nowhere else: not while a file
    // opens, nor while the node completes one, with its parts or with none (the button is
    // disabled then, and Esc and closing the progress do nothing).
    bool cancel_offered() const {
        return stage_ == Stage::Sending || stage_ == Stage::BetweenFiles;
    }
    // Whether ending the program now would leave something open on the node: a request of
    // this upload may be in flight, or the next file is about to go.
    bool node_may_hold_parts() const { return stage_ != Stage::Reporting; }

    // The user canceled: the progress is gone for good, and the part in flight stops. Ignored
    // where Cancel is not offered.
    bool canceled() const { return ending_ == Ending::Canceled; }
    void cancel();
    // The program ends once the upload has ended on the node, with `exit_status`: the
    // progress goes, the part in flight stops, and no file after it goes. `why` names what ended it
    // ("the program is ending (SIGTERM)", "Stop and Quit"), for the console.
    void quit(int exit_status, const std::string &why);
    bool quitting() const { return ending_ == Ending::Quitting; }
    int exit_status() const { return exit_status_; }
    // Canceled, or quitting: no further part goes.
    bool stopping() const { return ending_ != Ending::None; }
    // The progress goes (it never shows again).
    void close();

    // RequestObserver: the part in flight.
    void body_sent(std::uint64_t bytes) override;
    bool stop_requested() const override { return stopping(); }
    std::string stop_reason() const override;

  private:
    // The next file of the queue starts, or the result goes.
    void next_file();
    void file_ended(bool stored);
    // Every move of the stage: reporting is final, and entering it says "Upload Canceled"
    // after a Cancel.
    void set_stage(Stage stage);
    // The progress's Cancel, Esc and close, as cancel_offered() says.
    void offer_cancel();
    void tell_steps_total(int total);
    // The progress shows, unless it is up or has gone for good.
    void show_progress();
    // At most every quarter of a second, unless `now`.
    void show_figures(bool now = false);

    UploadJobView &view_;
    std::vector<std::uint64_t> sizes_; // as counted in the totals
    std::uint64_t bytes_total_ = 0;
    int parts_total_ = 0;
    bool shown_ = false; // the progress is up
    // What the view was last told: it hears of changes only.
    std::optional<bool> cancel_told_;
    int steps_total_told_ = -1;
    struct {
        QString target;
        std::uint64_t sent = 0, total = 0;
        QString figures;
    } figures_told_;
    Stage stage_ = Stage::Opening;
    Ending ending_ = Ending::None;
    int exit_status_ = 0;
    std::string quit_reason_;

    QString file_line_; // "File i of n: name to node"
    const std::string node_;
    int file_ = 0;                 // the current file's index, from 1; 0: none yet
    std::uint64_t bytes_done_ = 0; // of the parts that went
    std::uint64_t file_done_ = 0;  // of those, the current file's
    int file_parts_done_ = 0;
    std::uint64_t part_length_ = 0, part_sent_ = 0;
    int parts_done_ = 0;
    QElapsedTimer clock_;
    qint64 last_shown_ms_ = -1;
    TransferMeter meter_;

    // The queue.
    QStringList paths_;
    int next_ = 0; // the index of the next file to look at
    bool no_node_ = false;
    std::unique_ptr<FileIPfs> current_;
    UploadResult result_;
    std::function<void(UploadResult)> finished_;
    QObject posts_; // what the job posts to its event loop goes with it
};
