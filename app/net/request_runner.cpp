// SPDX-License-Identifier: Apache-2.0
#include "request_runner.h"

#include <QSocketNotifier>

#include <chrono>

namespace {

// How often a running request is looked at: its limits, its progress, a stop asked for.
constexpr auto look_interval = std::chrono::milliseconds(25);

} // namespace

// The notifiers of one socket: one per direction, each enabled while libcurl waits on it.
struct RequestRunner::Watched {
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
};

RequestRunner::RequestRunner() {
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    library_timer_.setSingleShot(true);
    connect(&library_timer_, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    watch_timer_.setInterval(look_interval);
    connect(&watch_timer_, &QTimer::timeout, this, [this] { look(); });
    if (!multi_ || !easy_) {
        unusable_ = "the HTTPS library could not start";
        return;
    }
    const auto set = [this](CURLMoption option, const char *name, auto value) {
        if (const CURLMcode code = curl_multi_setopt(multi_, option, value);
            code != CURLM_OK && unusable_.empty())
            unusable_ =
                std::string("the HTTPS library refused ") + name + ": " + curl_multi_strerror(code);
    };
    set(CURLMOPT_SOCKETFUNCTION, "CURLMOPT_SOCKETFUNCTION", &RequestRunner::on_socket);
    set(CURLMOPT_SOCKETDATA, "CURLMOPT_SOCKETDATA", static_cast<void *>(this));
    set(CURLMOPT_TIMERFUNCTION, "CURLMOPT_TIMERFUNCTION", &RequestRunner::on_timer);
    set(CURLMOPT_TIMERDATA, "CURLMOPT_TIMERDATA", static_cast<void *>(this));
    // One kept connection: the one the last request went on. libcurl takes a connection
    // whose server has ended it, with the close_notify still unread, for alive; a request
    // that went on a new one would otherwise leave an older one kept beside it, and a resend
    // after a lost request (transfer.cpp) could take that one next.
    set(CURLMOPT_MAXCONNECTS, "CURLMOPT_MAXCONNECTS", 1L);
}

RequestRunner::~RequestRunner() {
    // libcurl closes the kept connections here, and says so through on_socket first.
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    for (auto &[socket, watched] : sockets_) {
        delete watched->read;
        delete watched->write;
    }
}

void RequestRunner::answered_by(const std::string &host) {
    answered_host_ = host;
    answered_at_ = std::chrono::steady_clock::now();
}

bool RequestRunner::just_answered(const std::string &host, std::chrono::milliseconds within) const {
    return !answered_host_.empty() && host == answered_host_ &&
           std::chrono::steady_clock::now() - answered_at_ <= within;
}

void RequestRunner::drive(const HttpRequest &request, Transfer &transfer, const RequestPump &pump,
                          std::function<void(LoopEnd)> ended) {
    ended_ = std::move(ended);
    pump_ = pump;
    watch_ = std::make_unique<TransferWatch>(request, transfer, easy_);
    watch_timer_.start();
    // Adding the handle armed the library's timer: the transfer starts from the event loop.
}

int RequestRunner::on_socket(CURL *, curl_socket_t socket, int what, void *self, void *) {
    auto *runner = static_cast<RequestRunner *>(self);
    auto found = runner->sockets_.find(socket);
    if (what == CURL_POLL_REMOVE) {
        // libcurl closes the socket after this returns: its notifiers go first. One of them may
        // be the sender of the signal being handled, so they are deleted later.
        if (found != runner->sockets_.end()) {
            for (QSocketNotifier *notifier : {found->second->read, found->second->write}) {
                if (notifier) {
                    notifier->setEnabled(false);
                    notifier->deleteLater();
                }
            }
            runner->sockets_.erase(found);
        }
        return 0;
    }
    if (found == runner->sockets_.end())
        found = runner->sockets_.emplace(socket, std::make_unique<Watched>()).first;
    Watched &watched = *found->second;
    const auto wait_on = [runner, socket](QSocketNotifier *&notifier, QSocketNotifier::Type type,
                                          bool wanted) {
        if (!wanted) {
            if (notifier)
                notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            notifier = new QSocketNotifier(socket, type, runner);
            const int events = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
            connect(notifier, &QSocketNotifier::activated, runner,
                    [runner, socket, events] { runner->act(socket, events); });
        }
        notifier->setEnabled(true);
    };
    wait_on(watched.read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    wait_on(watched.write, QSocketNotifier::Write,
            what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
    return 0;
}

int RequestRunner::on_timer(CURLM *, long timeout_ms, void *self) {
    auto *runner = static_cast<RequestRunner *>(self);
    if (timeout_ms < 0)
        runner->library_timer_.stop();
    else
        runner->library_timer_.start(int(timeout_ms));
    return 0;
}

void RequestRunner::act(curl_socket_t socket, int events) {
    int running = 0;
    if (const CURLMcode acted = curl_multi_socket_action(multi_, socket, events, &running);
        acted != CURLM_OK) {
        if (ended_)
            end({LoopEnd::LibraryFailed, CURLE_OK, curl_multi_strerror(acted)});
        return;
    }
    if (!ended_)
        return; // a kept connection, between requests
    // A request counts as ended only when the library says how it ended.
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
            end({LoopEnd::Done, message->data.result, {}});
            return;
        }
    }
    if (running == 0)
        end({LoopEnd::LibraryFailed, CURLE_OK, "it ended the request without a result"});
}

void RequestRunner::look() {
    if (!watch_)
        return;
    // The transfer's socket, when it runs on one: the one libcurl waits on.
    const int socket = sockets_.size() == 1 ? int(sockets_.begin()->first) : -1;
    // What the observer throws ends its request: nothing unwinds through the event loop.
    std::optional<LoopEnd::How> how;
    try {
        how = watch_->look(socket);
    } catch (const std::exception &e) {
        end({LoopEnd::ObserverFailed, CURLE_OK, e.what()});
        return;
    }
    if (how) {
        end({*how, CURLE_OK, {}});
        return;
    }
    if (pump_.during)
        pump_.during();
}

void RequestRunner::end(LoopEnd end) {
    watch_timer_.stop();
    watch_.reset();
    // Handed on from the event loop, so that what follows (the next request, a message box)
    // never runs inside the notifier or timer that saw the end.
    QMetaObject::invokeMethod(
        this, [ended = std::move(ended_), end = std::move(end)] { ended(end); },
        Qt::QueuedConnection);
    ended_ = nullptr;
}
