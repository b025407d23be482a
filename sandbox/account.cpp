// SPDX-License-Identifier: Apache-2.0
// The account service (sign-in and its registration page) and the node directory.
#include "sandbox/sandbox_impl.h"

#include <cstring>

#include <crypt.h>

namespace sandbox {

// Answers sign-in and node list requests for the local sandbox, and holds the page shown for
// registration. Both handlers track and record the request, then give deliver a function that
// builds the normal answer. A successful sign-in stores a new token, which authorized compares
// with the header of later requests. The token, the received passwords and the node list are read
// and written under the one mutex.
const char *const registration_page_html = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Create a Vellicor account</title>
</head>
<body>
<h1>Create a Vellicor account</h1>
<p>This is the local sandbox. It does not create accounts: sign in with the demo account
that the sandbox printed when it started.</p>
<form method="post" action="/api/accounts/register">
<p><label>E-mail <input type="email" name="email" required></label></p>
<p><label>Password <input type="password" name="password" required></label></p>
<p><button type="submit">Create account</button></p>
</form>
</body>
</html>
)html";

bool Sandbox::Impl::authorized(const httplib::Request &req) const {
    // Takes the mutex itself, so a caller must not already hold it. Before the first sign-in the
    // token is empty and each request is refused; two Authorization headers are refused too.
    std::lock_guard<std::mutex> lock(mutex);
    return !token.empty() && req.get_header_value_count("Authorization") == 1 &&
           req.get_header_value("Authorization") == "Bearer " + token;
}

// ---- account service ----

std::map<std::string, std::string> Sandbox::Impl::parse_form(const std::string &body) {
    std::map<std::string, std::string> fields;
    for (const QueryItem &item : split_query(body)) {
        // emplace keeps the first value when a key comes twice; later ones are ignored.
        fields.emplace(percent_decode(item.key, true), percent_decode(item.value, true));
    }
    return fields;
}

// The client posts a bcrypt text, not the password. That text carries its own cost and salt, so
// hashing the known password with it as the setting must give the same text back.
bool Sandbox::Impl::bcrypt_matches(const std::string &password, const std::string &posted) {
    // A 60-character bcrypt text: $2b$NN$ and 53 characters of salt and hash.
    if (posted.size() != 60 || posted[0] != '$' || posted[1] != '2' || posted[3] != '$' ||
        posted[6] != '$' || (posted[2] != 'a' && posted[2] != 'b' && posted[2] != 'y')) {
        return false;
    }
    // For a text starting $2b$12$ this reads 12. The cost is a power of two: 14 means 16384
    // rounds, and each step more would double the time one request can take.
    int cost = parse_positive(posted.substr(4, 2));
    if (cost < 4 || cost > 14) {
        return false;
    }
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char *out = crypt_rn(password.c_str(), posted.c_str(), data.get(), sizeof(crypt_data));
    // crypt reports failure as null or as a text starting with an asterisk, depending on the call,
    // so both are ruled out before comparing.
    return out != nullptr && out[0] != '*' && posted == out;
}

void Sandbox::Impl::handle_login(Slot &slot, const httplib::Request &req, httplib::Response &res) {
    auto guard = track(slot, req);
    record_plain(slot, Endpoint::Login, req);
    const bool form =
        req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
    auto fields = parse_form(req.body);
    auto password = fields.find("password");
    if (password != fields.end()) {
        // Stored before the form is judged, so refused attempts are kept as well. The lock ends
        // with this block because the answer below takes the same mutex.
        std::lock_guard<std::mutex> lock(mutex);
        passwords.push_back(password->second);
    }
    deliver(slot, Endpoint::Login, fault_for(Endpoint::Login, 0), req, res, [&]() -> Answer {
        auto email = fields.find("email");
        // The missing-field tests come first, since the later ones read through those iterators,
        // and the slow hash runs last. A refusal has status 200, so only result in the body tells
        // it from success.
        if (!form || email == fields.end() || password == fields.end() ||
            email->second != options.demo_email ||
            !bcrypt_matches(options.demo_password, password->second)) {
            return json_answer(200, {{"result", false}, {"msg", "wrong e-mail or password"}});
        }
        // Replaces the former token, which stops working. The answer uses the local copy, so it
        // needs no lock.
        std::string fresh = random_hex(32);
        {
            std::lock_guard<std::mutex> lock(mutex);
            token = fresh;
        }
        return json_answer(200, {{"result", true}, {"data", {{"refresh_token", fresh}}}});
    });
}

// ---- node directory ----

void Sandbox::Impl::handle_node_list(Slot &slot, const httplib::Request &req,
                                     httplib::Response &res) {
    auto guard = track(slot, req);
    record_plain(slot, Endpoint::NodeList, req);
    deliver(slot, Endpoint::NodeList, fault_for(Endpoint::NodeList, 0), req, res, [&]() -> Answer {
        // Must come before the lock below: authorized locks the same mutex, and std::mutex cannot
        // be taken twice by one thread.
        if (!authorized(req)) {
            return json_answer(401, {{"result", false}});
        }
        json data = json::array();
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < listed.size(); ++i) {
            // Names follow the position, counted from 1: the first address is node-1.
            data.push_back({{"dedicatedip", listed[i]}, {"name", "node-" + std::to_string(i + 1)}});
        }
        return json_answer(200, {{"result", true}, {"data", data}});
    });
}

} // namespace sandbox
