// SPDX-License-Identifier: Apache-2.0
// One upload as the user sees it: its stage, its progress dialog, its figures, and how it
// stops. It covers one file or a batch of them, and is the one place that decides the upload
// stops: the dialog's Cancel (the button, Esc, closing it) and the program's end (a signal,
// the session's end, Stop and Quit) end up here, the part in flight watches it through the
// request it runs, and the part loop asks it.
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
//   completing   | not offered: the node   | the complete request ends,| asks
//                |  is assembling the file |  then the program ends    |
//   between files| the next file does not | the program ends: the     | asks
//                |  start                  |  next file does not start |
//   reporting    | over                    | ends the program at once  | the box blocks it
//
// A quit gives the node at most 5 s; a second signal ends the program at once. The program
// then exits with 128 + the signal's number (0 for Stop and Quit).
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "https.h"
#include "transfer_figures.h"

class QLabel;
class QProgressDialog;
class QWidget;

class UploadJob : public RequestObserver {
  public:
    enum class Stage { Opening, Sending, Completing, BetweenFiles, Reporting };

    // An upload of files of these sizes (as far as they are known before each is opened) to
    // `node`, the node selected when it was asked for (empty: none). The dialog belongs to
    // `dialog_parent` (the main window).
    UploadJob(QWidget *dialog_parent, std::vector<std::uint64_t> sizes, std::string node);
    ~UploadJob() override;
    UploadJob(const UploadJob &) = delete;
    UploadJob &operator=(const UploadJob &) = delete;

    // Where every file of it goes, whatever is selected meanwhile.
    const std::string &node() const { return node_; }
    // File `index` (from 1) goes next; it counts at `size`, its size once opened.
    void set_file(int index, const std::string &name, std::uint64_t size);
    // Shows the dialog at once, unless it is up already or has gone (closed, canceled).
    void show();
    // A part of `length` bytes goes out next.
    void begin_part(std::uint64_t length);
    // The part went (its bytes count as sent), or not. Moves the dialog's value on by one
    // part, unless the upload was canceled.
    void end_part(bool sent);
    // The current file is done, whole or not: what it did not send no longer counts.
    void end_file();

    // Every part of the current file went, and the node completes it: the dialog says so.
    void finishing();

    Stage stage() const { return stage_; }
    // Cancel is offered while parts go and between files, and nowhere else: not while a file
    // opens, nor while the node completes one, with its parts or with none (the button is
    // disabled then, and Esc and closing the dialog do nothing).
    void set_stage(Stage stage);
    bool cancel_offered() const {
        return (stage_ == Stage::Sending || stage_ == Stage::BetweenFiles) && !finishing_;
    }
    // Whether ending the program now would leave something open on the node: a request of
    // this upload may be in flight, or the next file is about to go.
    bool node_may_hold_parts() const { return stage_ != Stage::Reporting; }

    // The user canceled: the dialog is gone for good, and the part in flight stops. Ignored
    // where Cancel is not offered.
    bool canceled() const { return canceled_; }
    void cancel();
    // The program ends once the upload has ended on the node, with `exit_status`: the dialog
    // goes, the part in flight stops, and no file after it goes. `why` names what ended it
    // ("the program is ending (SIGTERM)", "Stop and Quit"), for the console.
    void quit(int exit_status, const std::string &why);
    bool quitting() const { return quitting_; }
    int exit_status() const { return exit_status_; }
    // Canceled, or quitting: no further part goes.
    bool stopping() const { return canceled_ || quitting_; }
    // Says "Upload Canceled", once for the whole upload.
    void report_cancel();
    // The dialog goes (it never shows again).
    void close();

    QProgressDialog *dialog() const; // null until show(), and after close()

    // RequestObserver: the part in flight.
    void body_sent(std::uint64_t bytes) override;
    bool stop_requested() const override { return stopping(); }
    std::string stop_reason() const override;

  private:
    void set_finishing(bool finishing);
    // The dialog's Cancel, Esc and close, as cancel_offered() says.
    void offer_cancel();
    // At most every quarter of a second, unless `now`.
    void show_figures(bool now = false);

    QWidget *dialog_parent_;
    std::vector<std::uint64_t> sizes_; // as counted in the totals
    std::uint64_t bytes_total_ = 0;
    int parts_total_ = 0;
    QPointer<QProgressDialog> dialog_;
    QLabel *label_ = nullptr;
    Stage stage_ = Stage::Opening;
    bool canceled_ = false;
    bool quitting_ = false;
    int exit_status_ = 0;
    std::string quit_reason_;
    bool finishing_ = false;
    bool cancel_reported_ = false;
    bool closed_ = false;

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
};
