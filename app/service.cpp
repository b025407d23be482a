// SPDX-License-Identifier: Apache-2.0
#include "service.h"

#include <utility>
#include <vector>

#include "bcrypt.h"
#include "encoding.h"
#include "https.h"
#include "network.h"
#include "node_request.h"
#include "settings.h"
#include "state.h"
#include "trace.h"

void request_sign_in(const std::string &email, std::string password_hash,
                     std::function<void(SignInAnswer)> done) {
    HttpRequest request(network().limits.sign_in);
    request.method = "POST";
    request.url = settings::login_url;
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    {
        // The hash stands for the password: it is moved, never copied, and wiped once used.
        std::vector<std::pair<std::string, std::string>> fields;
        fields.reserve(2);
        fields.emplace_back("email", email);
        fields.emplace_back("password", std::move(password_hash));
        request.body = form_encode(fields);
        wipe_secret(fields[1].second);
    }
    // The runner wipes the body once it has gone. (The toolkit's copies of the typed
    // password, and the HTTPS library's of the body it sent, are not ours to wipe.)
    request.secret_body = true;
    request.ca_file = settings::ca_file;
    request.may_resend = true; // a sign-in the server never took can go again
    start_request(std::move(request), [done = std::move(done)](HttpResult result) {
        if (!result.answered) {
            SignInAnswer unanswered;
            unanswered.trace = {exception_line(result.failure.description)};
            unanswered.failure = std::move(result.failure);
            return done(std::move(unanswered));
        }
        done(read_sign_in(result.status, result.body));
    });
}

void request_node_list(std::function<void(NodeListAnswer)> done) {
    HttpRequest request(network().limits.node_list);
    request.url = settings::node_list_url;
    request.headers = {bearer_header()};
    request.ca_file = settings::ca_file;
    request.may_resend = true;
    start_request(std::move(request), [done = std::move(done)](HttpResult result) {
        if (!result.answered) {
            NodeListAnswer unanswered;
            unanswered.failure = std::move(result.failure);
            return done(std::move(unanswered));
        }
        done(read_node_list(result.status, result.body));
    });
}

void request_listing(const std::string &address, std::function<void(ListingAnswer)> done) {
    HttpRequest request(network().limits.listing);
    request.may_resend = true;
    // The listing can be large: it is read as it arrives, and what has been read is let go.
    auto feed = std::make_shared<ListingFeed>(request.limits.max_body);
    request.body_sink = HttpRequest::BodySink{
        [feed](std::uint64_t length) { feed->expect(length); },
        [feed](const char *data, std::size_t size) { return feed->take(data, size); }};
    start_node_request(address, "", "/nixls", std::move(request),
                       [done = std::move(done), feed](HttpResult result) {
                           mark_step("fetched");
                           if (!result.answered) {
                               ListingAnswer unanswered;
                               unanswered.trace = {exception_line(result.failure.description)};
                               unanswered.failure = std::move(result.failure);
                               return done(std::move(unanswered));
                           }
                           ListingAnswer answer = feed->finish(result.status);
                           mark_step("read");
                           done(std::move(answer));
                       });
}
