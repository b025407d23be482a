// SPDX-License-Identifier: Apache-2.0
// vellicor-sandbox: runs the account service, the node directory and the storage nodes on
// loopback for the demo, until SIGINT or SIGTERM.
#include "sandbox/sandbox.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <pthread.h>

namespace {

// The stream is a parameter because asked-for help goes to standard output, while help after a
// mistake goes to standard error.
void usage(std::ostream &out) {
    out << "usage: vellicor-sandbox --cert-dir DIR [--account-port N] [--directory-port N]\n"
           "                        [--nodes ADDR,ADDR,...] [--node-port N] [--storage DIR]\n"
           "                        [--part-rate BYTES] [--idle-close MS] [--spaced-listings]\n"
           "\n"
           "  --cert-dir DIR        where ca.pem (the test CA) and the server certificates go\n"
           "  --account-port N      account service port on 127.0.0.1 (default 8443)\n"
           "  --directory-port N    node directory port on 127.0.0.1 (default 8444)\n"
           "  --nodes LIST          storage node addresses (default 127.0.0.2,127.0.0.3)\n"
           "  --node-port N         storage node port (default 443)\n"
           "  --storage DIR         where nodes keep uploaded bytes (default: a temporary\n"
           "                        directory, removed when it stops); a later run does not\n"
           "                        list what an earlier one left there\n"
           "  --part-rate BYTES     take in each part's body at most this many bytes a second,\n"
           "                        as over a slow link (default: no limit)\n"
           "  --idle-close MS       end a kept-alive connection once it has sat idle this many\n"
           "                        milliseconds after an answer (default: 5 seconds)\n"
           "  --spaced-listings     write listings with a space after every \":\" and \",\"\n"
           "                        (default: no white space)\n";
}

// Accepts a whole decimal number from 1 to 65535 and leaves *port alone otherwise, so "443x", "0"
// and "70000" all fail. A number too big for long is clamped by strtol and then fails the range
// check.
bool parse_port(const std::string &text, int *port) {
    char *end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 1 || value > 65535) {
        return false;
    }
    *port = static_cast<int>(value);
    return true;
}

// Empty items are dropped: "a,,b," gives "a" and "b", and "," gives an empty list, which the
// --nodes option rejects.
std::vector<std::string> split_list(const std::string &text) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

} // namespace

// Exits with 0 after help or a normal stop, 1 when the sandbox cannot start, and 2 for a mistake
// on the command line.
int main(int argc, char **argv) {
    sandbox::Options options;
    bool have_cert_dir = false;
    std::uint64_t part_rate = 0;
    bool spaced_listings = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(std::cout);
            return 0;
        }
        // Options without a value must be handled before the next check, which takes the following
        // argument as this option's value.
        if (arg == "--spaced-listings") {
            spaced_listings = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "vellicor-sandbox: " << arg << " needs a value\n";
            usage(std::cerr);
            return 2;
        }
        // Advancing `i` here makes the loop continue after the value. The value is taken as it is,
        // even if it looks like an option.
        const std::string value = argv[++i];
        bool ok = true;
        if (arg == "--cert-dir") {
            options.cert_dir = value;
            // An empty directory name counts as not given, so it ends in the "required" message
            // below. If the option is repeated, the last one counts.
            have_cert_dir = !value.empty();
        } else if (arg == "--account-port") {
            ok = parse_port(value, &options.account_port);
        } else if (arg == "--directory-port") {
            ok = parse_port(value, &options.directory_port);
        } else if (arg == "--node-port") {
            ok = parse_port(value, &options.node_port);
        } else if (arg == "--nodes") {
            options.node_addresses = split_list(value);
            ok = !options.node_addresses.empty();
        } else if (arg == "--storage") {
            options.storage_dir = value;
        } else if (arg == "--part-rate") {
            char *end = nullptr;
            part_rate = std::strtoull(value.c_str(), &end, 10);
            // strtoull accepts a minus sign and wraps the result, so "-1" would come out as
            // 18446744073709551615; hence the look at the first character.
            ok = !value.empty() && *end == '\0' && value[0] != '-';
        } else if (arg == "--idle-close") {
            char *end = nullptr;
            const long ms = std::strtol(value.c_str(), &end, 10);
            // From 1 ms to one hour. The upper bound also means that an accepted value fits the
            // int it is stored in.
            ok = !value.empty() && *end == '\0' && ms > 0 && ms <= 3'600'000;
            options.keep_alive_idle_ms = int(ms);
        } else {
            std::cerr << "vellicor-sandbox: unknown option " << arg << "\n";
            usage(std::cerr);
            return 2;
        }
        if (!ok) {
            std::cerr << "vellicor-sandbox: bad value for " << arg << ": " << value << "\n";
            return 2;
        }
    }
    if (!have_cert_dir) {
        std::cerr << "vellicor-sandbox: --cert-dir is required\n";
        usage(std::cerr);
        return 2;
    }

    // Block the stop signals before any thread starts, so they all inherit the mask and the
    // main thread alone receives them through sigwait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // With the signal ignored, writing to a connection the client has closed gives an error for
    // that write instead of ending the whole process.
    std::signal(SIGPIPE, SIG_IGN);

    // What the nodes saw, a line a request, so a demo shows it beside the client.
    static std::mutex log_mutex;
    // Requests are answered on many worker threads, so the lock keeps their lines whole. The mutex
    // is static and so outlives `box` and its threads. std::endl flushes, which shows each line as
    // it happens.
    options.request_log = [](const std::string &line) {
        const std::lock_guard<std::mutex> lock(log_mutex);
        std::cout << line << std::endl;
    };
    sandbox::Sandbox box(options);
    // Each node gets the same demo keys, and gets them before start, so no client can see a node
    // without them.
    for (const std::string &node : options.node_addresses) {
        box.seed_keys(node, sandbox::demo_keys());
    }
    box.set_part_rate(part_rate);
    box.set_spaced_listings(spaced_listings);
    std::string error;
    // From here on the problem lies with the machine or its ports rather than the arguments, hence
    // a different exit code from the ones above.
    if (!box.start(&error)) {
        std::cerr << "vellicor-sandbox: " << error << "\n";
        return 1;
    }

    // The message is built from what the box holds, not from the local `options`.
    const sandbox::Options &o = box.options();
    std::cout << "Vellicor sandbox is running.\n"
              << "Demo account e-mail: " << o.demo_email << "\n"
              << "Demo account password: " << o.demo_password << "\n"
              << "Test CA certificate: " << o.cert_dir << "/ca.pem\n"
              << "Account service: https://" << o.account_host << ":" << o.account_port
              << "/api/accounts/login\n"
              << "Registration page: https://" << o.account_host << ":" << o.account_port << "/\n"
              << "Node directory: https://localhost:" << o.directory_port
              << "/api/vps/get_activation_yarm\n";
    for (const std::string &node : o.node_addresses) {
        std::cout << "Storage node: https://" << node << ":" << o.node_port
                  << " (self-signed certificate " << o.cert_dir << "/node-" << node << ".pem)\n";
    }
    std::cout << "Press Ctrl+C to stop." << std::endl;

    int received = 0;
    // Sleeps until one of the two signals is pending, which relies on their being blocked above. A
    // signal that came during start-up is still pending, so the program then stops right after the
    // banner.
    sigwait(&stop_signals, &received);
    std::cout << "Stopping (signal " << received << ")." << std::endl;
    // Stopped explicitly rather than by the destructor, so that "Stopped." is printed only after
    // the call has returned.
    box.stop();
    std::cout << "Stopped." << std::endl;
    return 0;
}
