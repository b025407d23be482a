// SPDX-License-Identifier: Apache-2.0
// Where every request waits: libcurl's multi interface, driven by this thread's event loop.
// libcurl says which sockets it waits on and when it next wants to be called (its socket and
// timer callbacks); a socket notifier per socket and direction, and one single-shot timer,
// wake it with curl_multi_socket_action, and a transfer's end is read from
// curl_multi_info_read. A second timer looks at the request while it runs, every 25 ms: its
// limits, its observer's progress and stop, the windows' busy veil (pump.h).
//
// libcurl's callbacks only note what it asked for; nothing calls back into libcurl from
// inside one of them, and the end of a request is handed on from the event loop, never from
// inside the call that started it.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "pump.h"
#include "transfer.h"

class QSocketNotifier;

class RequestRunner : public QObject {
  public:
    RequestRunner();
    ~RequestRunner() override;
    RequestRunner(const RequestRunner &) = delete;
    RequestRunner &operator=(const RequestRunner &) = delete;

    CURLM *multi() const { return multi_; }
    CURL *easy() const { return easy_; }
    // Why these handles cannot run a request (libcurl refused to be driven so), or empty.
    const std::string &unusable() const { return unusable_; }

    // One request at a time: they share the one easy handle.
    bool busy() const { return busy_; }
    void set_busy(bool busy) { busy_ = busy; }
    // The handles failed to let go of a request, or were refused: fresh ones run the next.
    bool spoilt() const { return spoilt_; }
    void spoil() { spoilt_ = true; }

    // A request to `host` has just been answered, and its connection is kept.
    void answered_by(const std::string &host);
    // Whether the connection kept for `host` carried an answer no longer ago than `within`:
    // no server ends a connection idle for so short a time.
    bool just_answered(const std::string &host, std::chrono::milliseconds within) const;

    // Drives easy(), already added to multi(), to its end; then `ended` is called, once,
    // from the event loop, with the handle still added.
    void drive(const HttpRequest &request, Transfer &transfer, const RequestPump &pump,
               std::function<void(LoopEnd)> ended);

  private:
    struct Watched;
    static int on_socket(CURL *, curl_socket_t socket, int what, void *self, void *);
    static int on_timer(CURLM *, long timeout_ms, void *self);
    void act(curl_socket_t socket, int events);
    void look();
    void end(LoopEnd end);

    CURLM *multi_ = nullptr;
    CURL *easy_ = nullptr;
    std::string unusable_;
    // The sockets libcurl waits on, each with its notifiers.
    std::map<curl_socket_t, std::unique_ptr<Watched>> sockets_;
    QTimer library_timer_; // when libcurl next wants to be called
    QTimer watch_timer_;   // the running request's limits, progress and veil
    std::unique_ptr<TransferWatch> watch_;
    RequestPump pump_{};
    std::function<void(LoopEnd)> ended_;
    bool busy_ = false;
    bool spoilt_ = false;
    std::string answered_host_;
    std::chrono::steady_clock::time_point answered_at_;
};
