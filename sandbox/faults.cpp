// SPDX-License-Identifier: Apache-2.0
// How answers go out: the JSON answer helpers, and the faults, delays and holds that tests
// switch on.
#include "sandbox/sandbox_impl.h"

#include <algorithm>

namespace sandbox {

namespace {

// The size divides evenly by the chunk size: 104857600 / 65536 = 1600 chunks, so a Huge answer
// ends on a chunk boundary.
constexpr size_t huge_body_size = 104857600;
constexpr size_t huge_chunk_size = 64 * 1024;
constexpr auto trickle_interval = std::chrono::seconds(1);

// JSON-shaped answers whose strings are not valid UTF-8.
std::string not_utf8_body(Endpoint endpoint) {
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, and 0xc3 opens a two-byte sequence
    // that 0x28, an ASCII "(", cannot finish. The JSON around them is well formed, so only the
    // encoding of the strings is at fault.
    switch (endpoint) {
    case Endpoint::Login:
        return std::string("{\"result\": true, \"data\": {\"refresh_token\": \"") + "\xff\xfe" +
               "\"}}";
    case Endpoint::NodeList:
        return std::string("{\"result\": true, \"data\": [{\"dedicatedip\": \"127.0.0.") + "\xff" +
               "\", \"name\": \"" + "\xfe" + "\"}]}";
    case Endpoint::Listing:
        return std::string("{\"links\": [{\"key\": \"") + "\xff\xfe" + "\", \"size\": 1}]}";
    case Endpoint::Open:
        return std::string("{\"upload_id\": \"") + "\xc3\x28" + "\"}";
    case Endpoint::Part:
        return std::string("{\"etag\": \"") + "\xff" + "\"}";
    case Endpoint::Complete:
        return std::string("{\"result\": true, \"msg\": \"") + "\xff" + "\"}";
    case Endpoint::Other:
        break;
    }
    // An endpoint without a body of its own gets the fields of several answers at once, each
    // holding bad bytes.
    return std::string("{\"result\": true, \"data\": {\"refresh_token\": \"") + "\xff\xfe" +
           "\"}, \"links\": [{\"key\": \"" + "\xff" + "\"}], \"upload_id\": \"" + "\xc3\x28" +
           "\", \"etag\": \"" + "\xff" + "\"}";
}

} // namespace

std::string dump(const json &value) {
    // With the replace handler, invalid UTF-8 comes out as U+FFFD; the library's default handler
    // would throw. The indent of -1 keeps everything on one line.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Recurses through objects and arrays, putting a space after each colon and comma: {"a":[1,2]}
// becomes {"a": [1, 2]}. Scalars and keys go through dump, so bad UTF-8 is replaced here too.
std::string spaced_dump(const json &value) {
    if (!value.is_structured())
        return dump(value);
    std::string out(1, value.is_object() ? '{' : '[');
    bool first = true;
    for (const auto &item : value.items()) {
        out += first ? "" : ", ";
        first = false;
        if (value.is_object())
            out += dump(item.key()) + ": ";
        out += spaced_dump(item.value());
    }
    return out + (value.is_object() ? '}' : ']');
}

Answer json_answer(int status, const json &value) {
    return {status, dump(value), "application/json"};
}

Answer refusal(int status, const std::string &message) {
    return json_answer(status, {{"result", false}, {"msg", message}});
}

// The setting is returned by value, so the caller can use it after the lock is released. Entry 0
// stands for every part: with entries 0 and 3, part 3 gets its own setting and part 4 gets that of
// entry 0. For other endpoints part_number is ignored and only entry 0 counts.
FaultSetting Sandbox::Impl::fault_for(Endpoint endpoint, int part_number) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = faults.find(endpoint);
    if (found == faults.end()) {
        return {};
    }
    if (endpoint == Endpoint::Part) {
        auto exact = found->second.find(part_number);
        if (exact != found->second.end()) {
            return exact->second;
        }
    }
    auto any = found->second.find(0);
    return any != found->second.end() ? any->second : FaultSetting{};
}

void Sandbox::Impl::set_answer(httplib::Response &res, const Answer &answer) {
    res.status = answer.status;
    res.set_content(answer.body, answer.content_type);
}

// Answers the request as `fault` says; `process` does the real work and gives the normal
// answer. Faults that fake their answer (Reply, Stall, Drop, Huge, Endless, NotUtf8) skip the
// work; those that spoil the delivery of a real answer (DropHalfway, Trickle) do it.
void Sandbox::Impl::deliver(Slot &slot, Endpoint endpoint, const FaultSetting &setting,
                            const httplib::Request &req, httplib::Response &res,
                            const std::function<Answer()> &process) {
    const int fd = socket_of(req);
    int delay_ms = 0;
    {
        // The delay is copied out so that the mutex is not held through the wait below.
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = delays_ms.find(endpoint);
        delay_ms = found == delays_ms.end() ? 0 : found->second;
    }
    // The condition is never true, so TimedOut means that the full delay has passed. Any other
    // result drops the connection before the fault is looked at, and process() does not run.
    if (delay_ms > 0 && wait(slot, Clock::now() + std::chrono::milliseconds(delay_ms), fd,
                             [] { return false; }) != Woken::TimedOut) {
        drop_connection(req);
        return;
    }
    switch (setting.fault) {
    case Fault::None:
        set_answer(res, process());
        return;
    case Fault::Reply:
        set_answer(res, {setting.reply.status, setting.reply.body, setting.reply.content_type});
        return;
    case Fault::Stall:
        // There is no deadline and the condition never holds, so the request stays unanswered
        // until something else ends the wait.
        wait(slot, std::nullopt, fd, [] { return false; });
        drop_connection(req);
        return;
    case Fault::Drop:
        drop_connection(req);
        return;
    case Fault::DropHalfway: {
        Answer answer = process();
        // The provider runs after this function has returned, so it shares ownership of the body.
        auto body = std::make_shared<std::string>(std::move(answer.body));
        res.status = answer.status;
        // The full length is announced but only half is sent: for 11 bytes, 5 go out and the false
        // return then breaks off the answer. The offset check also keeps the unsigned half -
        // offset from wrapping round.
        res.set_content_provider(
            body->size(), answer.content_type,
            [body, guard = track(slot, req)](size_t offset, size_t, httplib::DataSink &sink) {
                size_t half = body->size() / 2;
                if (offset < half) {
                    sink.write(body->data() + offset, half - offset);
                }
                return false;
            });
        return;
    }
    case Fault::Trickle: {
        Answer answer = process();
        auto body = std::make_shared<std::string>(std::move(answer.body));
        res.status = answer.status;
        Slot *s = &slot;
        size_t pace = 1;
        {
            // The pace is read once, so changing it later does not affect an answer already under
            // way.
            std::lock_guard<std::mutex> lock(mutex);
            pace = trickle_bytes_per_second;
        }
        res.set_content_provider(
            body->size(), answer.content_type,
            [this, s, body, fd, pace, guard = track(slot, req)](size_t offset, size_t length,
                                                                httplib::DataSink &sink) {
                // The first piece goes out at once and each later one after a second: 10 bytes at
                // a pace of 4 leave as 4, 4 and 2. A wait that ends early cuts the answer short.
                if (offset > 0) {
                    Woken woken =
                        wait(*s, Clock::now() + trickle_interval, fd, [] { return false; });
                    if (woken != Woken::TimedOut) {
                        return false;
                    }
                }
                return sink.write(body->data() + offset, std::min(length, pace));
            });
        return;
    }
    case Fault::Huge: {
        res.status = 200;
        Slot *s = &slot;
        res.set_content_provider(
            huge_body_size, "application/json",
            [s, guard = track(slot, req)](size_t offset, size_t length, httplib::DataSink &sink) {
                // The opening text is 7 characters long, so the first chunk is also exactly 65536
                // bytes and later offsets stay on chunk boundaries. The JSON string is never
                // closed.
                static const std::string plain(huge_chunk_size, 'a');
                static const std::string first =
                    std::string("{\"x\": \"") + std::string(huge_chunk_size - 7, 'a');
                // Nothing waits in this provider, so it has to look at the flag before each chunk
                // for a stopping server to end the answer.
                if (s->stopping) {
                    return false;
                }
                const std::string &chunk = offset == 0 ? first : plain;
                return sink.write(chunk.data(), std::min(length, chunk.size()));
            });
        return;
    }
    case Fault::Endless: {
        res.status = 200;
        Slot *s = &slot;
        // Chunked transfer announces no total length, and the provider never marks the body as
        // done. It goes on until the slot is stopping or a write fails.
        res.set_chunked_content_provider(
            "application/json",
            [s, guard = track(slot, req)](size_t offset, httplib::DataSink &sink) {
                static const std::string first = "{\"x\": \"" + std::string(huge_chunk_size, 'a');
                static const std::string plain(huge_chunk_size, 'a');
                if (s->stopping) {
                    return false;
                }
                const std::string &chunk = offset == 0 ? first : plain;
                return sink.write(chunk.data(), chunk.size());
            });
        return;
    }
    case Fault::NotUtf8:
        // The body bypasses dump, which would replace the very bytes this fault is meant to send.
        set_answer(res, {200, not_utf8_body(endpoint), "application/json"});
        return;
    }
}

// Waits while part `number` is held; false when the server stopped meanwhile.
bool Sandbox::Impl::hold_if_asked(Slot &slot, int number) {
    {
        // Parts that are not held return true at once and are not counted in held.
        std::lock_guard<std::mutex> lock(mutex);
        if (number <= 0 || hold_number != number) {
            return true;
        }
        ++held;
    }
    // Announces the new count once the lock is released, so a woken thread can take the mutex
    // straight away.
    wake.notify_all();
    // The wait has no deadline and is given no socket. If part 3 is held, it goes on when
    // hold_number becomes anything but 3.
    Woken woken = wait(slot, std::nullopt, -1, [&] { return hold_number != number; });
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The count is taken back whichever way the wait ended, including when the server stops.
        --held;
    }
    wake.notify_all();
    return woken != Woken::Stopped;
}

} // namespace sandbox
