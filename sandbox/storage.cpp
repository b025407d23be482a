// SPDX-License-Identifier: Apache-2.0
// The storage nodes: the listing, multipart uploads (open, part, complete) and the raw PUT.
#include "sandbox/sandbox_impl.h"

namespace sandbox {

// Serves the storage nodes from the shared uploads and nodes maps and from one folder per node.
// Opening an upload registers an id and a folder, each part streams into a file there and is
// recorded with its etag, and completing checks the client's list against those records before it
// publishes an object that listings and Sandbox::read_object can see. Impl::mutex guards the maps
// but is not held while bodies stream or files are linked, so handlers look an upload up again
// after long work. Listing, open, part and complete pass their work to deliver() as a callback,
// which lets a fault replace or spoil the answer.
std::string Sandbox::Impl::node_dir(const std::string &node) const {
    return storage + "/" + node;
}

// An unknown id is ignored, so ending an upload twice does no harm. The record goes first, under
// the lock, so no later request can find a folder that is being deleted; the slow removal then
// runs without the lock.
void Sandbox::Impl::end_upload(const std::string &id) {
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = uploads.find(id);
        if (found == uploads.end()) {
            return;
        }
        dir = found->second.dir;
        uploads.erase(found);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Expects that no request is running, as in stop() after the joins, because a part handler could
// still be writing into these folders.
void Sandbox::Impl::drop_open_uploads() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        uploads.clear();
    }
    // The whole folder: it also holds what a part cut off mid-way may have left.
    for (const std::string &node : options.node_addresses) {
        std::error_code ec;
        fs::remove_all(node_dir(node) + "/uploads", ec);
    }
}

void Sandbox::Impl::handle_listing(Slot &slot, const httplib::Request &req,
                                   httplib::Response &res) {
    // Keeps the socket in Slot::active until the handler returns, so that stopping the server can
    // cut a blocked read or write.
    auto guard = track(slot, req);
    // Recording comes before the answer, so refused and faulted requests are seen by tests as
    // well.
    record_plain(slot, Endpoint::Listing, req);
    deliver(slot, Endpoint::Listing, fault_for(Endpoint::Listing, 0), req, res, [&]() -> Answer {
        if (!authorized(req)) {
            return json_answer(401, {{"result", false}});
        }
        json links = json::array();
        // Held until the answer is built, so the order, the sizes and the spacing switch belong to
        // one moment.
        std::lock_guard<std::mutex> lock(mutex);
        NodeState &node = nodes[slot.host];
        // Lists keys in the order they were added, not in the sorted order of the map: readme.txt
        // seeded before docs/manual.pdf is listed first.
        for (const std::string &key : node.order) {
            links.push_back({{"key", key}, {"size", node.entries[key].size}});
        }
        const json listing = {{"links", links}};
        return {200, spaced_listings ? spaced_dump(listing) : dump(listing), "application/json"};
    });
}

// POST /mp/<name>: opens an upload, or completes one when the query carries upload_id=<id>.
void Sandbox::Impl::handle_post_mp(Slot &slot, const httplib::Request &req,
                                   httplib::Response &res) {
    auto guard = track(slot, req);
    Target target = parse_target(req.target);
    std::vector<QueryItem> items = split_query(target.query);
    const QueryItem *id_item = find_item(items, "upload_id");
    // Only a non-empty value completes an upload. A bare upload_id goes to handle_open, and so
    // does "upload_id=", which is then refused there because the item must have no value.
    if (id_item != nullptr && id_item->has_value && !id_item->value.empty()) {
        handle_complete(slot, req, res, target, percent_decode(id_item->value, true));
    } else {
        handle_open(slot, req, res, target, items);
    }
}

void Sandbox::Impl::handle_open(Slot &slot, const httplib::Request &req, httplib::Response &res,
                                const Target &target, const std::vector<QueryItem> &items) {
    record_plain(slot, Endpoint::Open, req);
    // Kept as a callable because two paths use it: the canned reply with a placeholder below, and
    // deliver().
    const auto open_upload = [&]() -> Answer {
        if (!authorized(req)) {
            return json_answer(401, {{"result", false}});
        }
        // Exactly file=<name>&content_type=NoneType&upload_id, the last one bare.
        bool well_formed = !target.name.empty() && items.size() == 3 && items[0].key == "file" &&
                           items[0].has_value &&
                           (percent_decode(items[0].value, false) == target.name ||
                            percent_decode(items[0].value, true) == target.name) &&
                           items[1].key == "content_type" && items[1].has_value &&
                           items[1].value == "NoneType" && items[2].key == "upload_id" &&
                           !items[2].has_value;
        // Both readings of a plus sign are accepted, so file=a+b fits a target named "a+b" as well
        // as one named "a b".
        if (!well_formed) {
            return refusal(400, "malformed upload request");
        }
        std::string id = random_hex(16);
        std::string dir = node_dir(slot.host) + "/uploads/" + id;
        std::error_code ec;
        // The folder exists before the id is registered, so a part request that finds the upload
        // also finds its folder.
        fs::create_directories(dir, ec);
        if (ec) {
            return refusal(500, "cannot create " + dir + ": " + ec.message());
        }
        std::lock_guard<std::mutex> lock(mutex);
        uploads[id] = Upload{slot.host, target.name, dir, {}};
        return json_answer(200, {{"upload_id", id}});
    };
    // Read once, so that the placeholder check and deliver() act on the same setting even if a
    // test changes the fault meanwhile.
    const FaultSetting setting = fault_for(Endpoint::Open, 0);
    const std::string placeholder = "@ID@";
    const size_t at = setting.reply.body.find(placeholder);
    if (setting.fault == Fault::Reply && at != std::string::npos) {
        // A canned answer that still opens a real upload: "@ID@" becomes its id.
        const Answer opened = open_upload();
        // Parsing without exceptions lets a refused open through: without an upload_id in the
        // answer the placeholder stays in the body, and the canned status is sent either way.
        const json parsed = json::parse(opened.body, nullptr, false);
        std::string body = setting.reply.body;
        if (parsed.is_object() && parsed.contains("upload_id"))
            body.replace(at, placeholder.size(), parsed["upload_id"].get<std::string>());
        set_answer(res, {setting.reply.status, body, setting.reply.content_type});
        return;
    }
    deliver(slot, Endpoint::Open, setting, req, res, open_upload);
}

bool Sandbox::Impl::etag_matches(std::string sent, const std::string &stored) {
    // The length check matters for a lone quote, which is both first and last character and would
    // make size() - 2 wrap around. A sent value of "9A0F" in quotes is compared as 9a0f, so the
    // stored etag must be in lower case.
    if (sent.size() >= 2 && sent.front() == '"' && sent.back() == '"') {
        sent = sent.substr(1, sent.size() - 2);
    }
    return lower(sent) == stored;
}

void Sandbox::Impl::handle_complete(Slot &slot, const httplib::Request &req, httplib::Response &res,
                                    const Target &target, const std::string &id) {
    record_plain(slot, Endpoint::Complete, req);
    deliver(slot, Endpoint::Complete, fault_for(Endpoint::Complete, 0), req, res, [&]() -> Answer {
        if (!authorized(req)) {
            return json_answer(401, {{"result", false}});
        }
        Upload upload;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto found = uploads.find(id);
            // All nodes share one uploads map, so an id opened on another node has to be refused
            // here.
            if (found == uploads.end() || found->second.node != slot.host) {
                return refusal(400, "unknown upload id");
            }
            // Works on a copy, so the checks and disk work below need no lock and see a fixed set
            // of parts.
            upload = found->second;
        }
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("parts") ||
            !body["parts"].is_array()) {
            return refusal(400, "expected {\"parts\": [...]}");
        }
        Object object;
        // The client's order decides the order of the bytes: listing part 2 before part 1 puts
        // part 2 first. Stored parts that are not listed are left out and vanish with the upload
        // folder.
        for (const json &part : body["parts"]) {
            if (!part.is_object() || !part.contains("part_number") ||
                !part["part_number"].is_number_integer() || !part.contains("etag") ||
                !part["etag"].is_string()) {
                return refusal(400, "malformed part entry");
            }
            int number = part["part_number"].get<int>();
            auto stored = upload.parts.find(number);
            if (stored == upload.parts.end()) {
                return refusal(400, "part " + std::to_string(number) + " was not uploaded");
            }
            if (!etag_matches(part["etag"].get<std::string>(), stored->second.etag)) {
                return refusal(400, "etag of part " + std::to_string(number) + " does not match");
            }
            object.files.push_back(stored->second.path);
            object.size += stored->second.size;
        }
        // An empty list also leaves any object already stored under this name untouched.
        if (object.files.empty()) {
            // A cancelled or failed upload: its parts will never be used.
            end_upload(id);
            return json_answer(200, {{"result", true}});
        }
        // The object takes the parts over as hard links; the upload's own names go with it.
        object.dir = node_dir(slot.host) + "/objects/" + random_hex(16);
        std::error_code ec;
        fs::create_directories(object.dir, ec);
        if (ec) {
            return refusal(500, "cannot create " + object.dir + ": " + ec.message());
        }
        for (size_t i = 0; i < object.files.size(); ++i) {
            // Files are named by position in the list, not by part number: parts 3 and 5 become 1
            // and 2.
            std::string link = object.dir + "/" + std::to_string(i + 1);
            fs::create_hard_link(object.files[i], link, ec);
            // Linking can fail, for example on a file system without hard links. The copy sets ec
            // anew, so the error below means that both ways failed.
            if (ec) {
                fs::copy_file(object.files[i], link, ec);
            }
            if (ec) {
                // The message is saved first because the cleanup reuses ec.
                const std::string why = ec.message();
                fs::remove_all(object.dir, ec);
                return refusal(500, "cannot store part: " + why);
            }
            object.files[i] = link;
        }
        std::string replaced;
        {
            std::lock_guard<std::mutex> lock(mutex);
            NodeState &node = nodes[slot.host];
            // A name sent again keeps its place in the listing; only a new one is appended.
            if (node.entries.find(target.name) == node.entries.end()) {
                node.order.push_back(target.name);
            }
            Entry &entry = node.entries[target.name];
            if (entry.object) {
                replaced = entry.object->dir;
            }
            entry.size = object.size;
            entry.object = std::move(object);
        }
        // The old folder is deleted only after the entry points to the new object, so a lookup
        // made from now on cannot return its paths.
        if (!replaced.empty()) {
            fs::remove_all(replaced, ec);
        }
        // Comes last, so any refusal above leaves the upload open and the client can send the
        // complete request again.
        end_upload(id);
        return json_answer(200, {{"result", true}});
    });
}

// PUT /mp/<name>?upload_id=<id>&part_number=<n>, a multipart form streamed to disk.
void Sandbox::Impl::handle_part(Slot &slot, const httplib::Request &req, httplib::Response &res,
                                const httplib::ContentReader &reader) {
    auto guard = track(slot, req);
    Target target = parse_target(req.target);
    std::vector<QueryItem> items = split_query(target.query);
    const QueryItem *id_item = find_item(items, "upload_id");
    const QueryItem *number_item = find_item(items, "part_number");
    const std::string id = id_item ? percent_decode(id_item->value, true) : "";
    // Zero stands for a missing number; such a request is read to the end and then refused below.
    const int number = number_item ? parse_positive(number_item->value) : 0;

    const FaultSetting setting = fault_for(Endpoint::Part, number);
    // Decided before the body because it determines whether anything is written, although the
    // refusal is sent only afterwards.
    const bool is_authorized = authorized(req);
    std::string upload_dir;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = uploads.find(id);
        if (found != uploads.end() && found->second.node == slot.host) {
            upload_dir = found->second.dir;
        }
    }
    // Bytes go to disk only when the request can end in a stored part. DropHalfway and Trickle
    // count because they spoil just the delivery of a real answer; otherwise the body is merely
    // read and counted.
    const bool keep = is_authorized && !upload_dir.empty() && number > 0 &&
                      (setting.fault == Fault::None || setting.fault == Fault::DropHalfway ||
                       setting.fault == Fault::Trickle);
    const bool drop = setting.fault == Fault::Drop;
    const std::uint64_t content_length = req.get_header_value<std::uint64_t>("Content-Length");

    RecordedRequest record_entry = base_record(slot, Endpoint::Part, req);
    PartWriter writer;
    bool writer_ok = true;
    // The random suffix gives two simultaneous sends of the same part separate files; the final
    // name is used only once the body is complete.
    if (keep) {
        writer_ok =
            writer.open(upload_dir + "/" + std::to_string(number) + ".partial-" + random_hex(8));
    }
    std::uint64_t received = 0;
    bool dropped = false;
    // Read once for each request, so a changed rate applies to parts that begin later.
    const std::uint64_t rate = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return part_bytes_per_second;
    }();
    const Clock::time_point began = Clock::now();
    // Called for each piece of the body; returning false makes the reader stop.
    auto take = [&](size_t size) {
        received += size;
        part_bytes_read += size;
        // Each piece waits until the average rate is met: at 1000 bytes a second, 500 received
        // bytes are due 500,000 microseconds after the start. The condition is never ready and the
        // peer is not watched, so any result but TimedOut means the server is stopping.
        if (rate > 0) {
            // A slow link: the bytes so far may not have arrived before this.
            const auto due = began + std::chrono::microseconds(received * 1'000'000 / rate);
            if (wait(slot, due, -1, [] { return false; }) != Woken::TimedOut)
                return false;
        }
        // Closes once half the declared length has arrived. The length includes the multipart
        // framing but received counts content only: 100 content bytes in a 300-byte body never get
        // there, and the check after the read closes the connection instead.
        if (drop && received * 2 >= content_length) {
            drop_connection(req);
            dropped = true;
            return false;
        }
        return true;
    };

    bool read_ok;
    if (req.is_multipart_form_data()) {
        read_ok = reader(
            [&](const httplib::MultipartFormData &file) {
                // Only the first form part is described and stored. Later ones are still counted,
                // which is how the check for exactly one part notices them.
                if (++record_entry.form_parts == 1) {
                    record_entry.form_name = file.name;
                    record_entry.form_filename = file.filename;
                    record_entry.form_content_type = file.content_type;
                }
                return true;
            },
            [&](const char *data, size_t size) {
                if (record_entry.form_parts == 1) {
                    record_entry.form_size += size;
                    if (keep) {
                        writer.write(data, size);
                    }
                }
                return take(size);
            });
    } else {
        // A body that is not multipart is still read, with the same pacing and drop rules, before
        // it is refused.
        read_ok = reader([&](const char *, size_t size) { return take(size); });
    }
    if (drop && !dropped) {
        drop_connection(req);
        dropped = true;
    }
    // Copied out because the record is moved away on the next step, while the answer still needs
    // both values.
    const int form_parts = record_entry.form_parts;
    const std::uint64_t form_size = record_entry.form_size;
    // Stored before the hold, so a test can inspect the request while its part is held, and before
    // the early return, so dropped requests appear too.
    record(std::move(record_entry));
    if (dropped) {
        return;
    }

    if (!hold_if_asked(slot, number)) {
        drop_connection(req);
        return;
    }

    deliver(slot, Endpoint::Part, setting, req, res, [&]() -> Answer {
        if (!is_authorized) {
            return json_answer(401, {{"result", false}});
        }
        if (!read_ok) {
            return refusal(400, "unreadable body");
        }
        if (upload_dir.empty()) {
            return refusal(400, "unknown upload id");
        }
        if (number <= 0) {
            return refusal(400, "bad part number");
        }
        if (!req.is_multipart_form_data() || form_parts != 1) {
            return refusal(400, "expected a multipart form with exactly one part");
        }
        if (!writer_ok) {
            return refusal(500, "cannot write the part");
        }
        std::string path = upload_dir + "/" + std::to_string(number);
        // Finishing only after every check means a refused request never takes the part's final
        // name. An empty etag signals that writing failed.
        std::string etag = writer.finish(path);
        if (etag.empty()) {
            return refusal(500, "cannot write the part");
        }
        std::lock_guard<std::mutex> lock(mutex);
        // The upload may have been completed or cancelled while the body streamed or was held, so
        // the earlier lookup no longer proves that it exists.
        auto found = uploads.find(id);
        if (found == uploads.end()) {
            return refusal(400, "unknown upload id");
        }
        // Sending a number again replaces its record, so completing needs the etag of the latest
        // send.
        found->second.parts[number] = PartFile{path, etag, form_size};
        return json_answer(200, {{"etag", etag}});
    });
}

// Answers directly instead of through deliver(), so faults set on the endpoints do not touch it.
// The target's name is not used either: a node keeps its raw body under one fixed name.
void Sandbox::Impl::handle_raw_put(Slot &slot, const httplib::Request &req, httplib::Response &res,
                                   const httplib::ContentReader &reader) {
    auto guard = track(slot, req);
    if (!authorized(req)) {
        // The unwanted body is read and discarded, since bytes left on a kept-alive connection
        // would be taken for the start of the next request.
        reader([](const char *, size_t) { return true; });
        set_answer(res, json_answer(401, {{"result", false}}));
        return;
    }
    const std::string dir = node_dir(slot.host) + "/raw";
    std::error_code ec;
    fs::create_directories(dir, ec);
    PartWriter writer;
    const bool opened = writer.open(dir + "/body.partial");
    std::uint64_t size = 0;
    reader([&](const char *data, size_t length) {
        writer.write(data, length);
        size += length;
        return true;
    });
    // The body has been read to its end even if the file could not be opened. Both failures leave
    // this empty and lead to the 500 answer.
    const std::string md5 = opened ? writer.finish(dir + "/body") : "";
    set_answer(res, md5.empty() ? refusal(500, "cannot store the body")
                                : json_answer(200, {{"size", size}, {"etag", md5}}));
}

} // namespace sandbox
