// SPDX-License-Identifier: Apache-2.0
// One upload as the user sees it: its progress dialog, its figures, and its Cancel. It
// covers one file or a batch of them, and is the one place that decides the upload was
// canceled: the dialog's Cancel (the button, Esc, closing it) ends up here, the part in
// flight watches it through the request it runs, and the part loop asks it.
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
    // An upload of files of these sizes (as far as they are known before each is opened).
    // The dialog belongs to `dialog_parent` (the main window).
    UploadJob(QWidget *dialog_parent, std::vector<std::uint64_t> sizes);
    ~UploadJob() override;
    UploadJob(const UploadJob &) = delete;
    UploadJob &operator=(const UploadJob &) = delete;

    // File `index` (from 1) goes next, to `node`; it counts at `size`, its size once opened.
    void set_file(int index, const std::string &name, const std::string &node, std::uint64_t size);
    // Shows the dialog at once, unless it is up already or has gone (closed, canceled).
    void show();
    // A part of `length` bytes goes out next.
    void begin_part(std::uint64_t length);
    // The part went (its bytes count as sent), or not. Moves the dialog's value on by one
    // part, unless the upload was canceled.
    void end_part(bool sent);
    // The current file is done, whole or not: what it did not send no longer counts.
    void end_file();

    // Every part of the current file went, and the node completes it: Cancel is no longer
    // offered (the button is disabled, Esc and closing the dialog do nothing) until the next
    // file, and the dialog says so.
    void finishing();

    // The user canceled: the dialog is gone for good, and the part in flight stops. Ignored
    // while the node completes a file.
    bool canceled() const { return canceled_; }
    void cancel();
    // Says "Upload Canceled", once for the whole upload.
    void report_cancel();
    // The dialog goes (it never shows again).
    void close();

    QProgressDialog *dialog() const; // null until show(), and after close()

    // RequestObserver: the part in flight.
    void body_sent(std::uint64_t bytes) override;
    bool stop_requested() const override { return canceled_; }

  private:
    void set_finishing(bool finishing);
    // At most every quarter of a second, unless `now`.
    void show_figures(bool now = false);

    QWidget *dialog_parent_;
    std::vector<std::uint64_t> sizes_; // as counted in the totals
    std::uint64_t bytes_total_ = 0;
    int parts_total_ = 0;
    QPointer<QProgressDialog> dialog_;
    QLabel *label_ = nullptr;
    bool canceled_ = false;
    bool finishing_ = false;
    bool cancel_reported_ = false;
    bool closed_ = false;

    QString file_line_; // "File i of n: name to node"
    QString node_;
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
