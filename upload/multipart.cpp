// SPDX-License-Identifier: Apache-2.0
#include "multipart.h"

#include "answers.h"
#include "network.h"
#include "node_request.h"
#include "state.h"
#include "trace.h"

namespace {

// Builds the three requests of a multipart upload and turns their answers into results, keeping no
// state between calls. They share one object path and port and differ by method and query. The
// caller carries the upload id from the open answer into the part and complete requests, and the
// part records into the complete body. A request without an answer hands on its failure; open and
// part answers are judged by status and body, while for complete an answer of whatever status is
// enough.
std::string object_path(const std::string &name, const std::string &query) {
    return "/mp/" + percent_encode(name) + "?" + query;
}

// Ends in a bare upload_id with no value. That alone tells an open from a complete, which has the
// same method, path and leading fields but names the id.
std::string open_query(const std::string &name, const std::string &ext) {
    return "file=" + percent_encode(name) + "&content_type=" + percent_encode(ext) + "&upload_id";
}

// The id comes from the node, so it is encoded: a & in it would otherwise split the query.
std::string part_query(const std::string &upload_id, int part_number) {
    return "upload_id=" + percent_encode(upload_id) + "&part_number=" + std::to_string(part_number);
}

std::string complete_query(const std::string &name, const std::string &ext,
                           const std::string &upload_id) {
    return "file=" + percent_encode(name) + "&content_type=" + percent_encode(ext) +
           "&upload_id=" + percent_encode(upload_id);
}

void trace_status(const HttpResult &result) {
    console(std::to_string(result.status));
}

} // namespace

std::string complete_body(const std::vector<PartRecord> &parts) {
    // Starts as an array so that no parts give an empty list, the body of an upload that stopped
    // early. Records keep the order of `parts`, which FileIPfs fills in ascending part number.
    Json records = Json::array();
    for (const PartRecord &part : parts)
        records.push_back(Json{{"part_number", part.part_number}, {"etag", part.etag}});
    return json_text(Json{{"parts", records}});
}

void request_open(const std::string &address, const std::string &name, const std::string &ext,
                  std::function<void(OpenResult)> done) {
    HttpRequest request(network().limits.open);
    request.method = "POST";
    request.body = std::string(); // no body, and no Content-Type for it
    request.headers = {"Content-Type:"};
    start_node_request(address, Config::ipfs_port, object_path(name, open_query(name, ext)),
                       std::move(request), [done](HttpResult result) {
                           if (!result.answered) {
                               // Written before the failure is moved out on the next line.
                               console_exception(result.failure.description);
                               return done({std::nullopt, std::move(result.failure)});
                           }
                           trace_status(result);
                           OpenAnswer answer = read_open(result.status, result.body);
                           // These lines go out before `done`, which may start the next request
                           // and write that one's lines.
                           for (const std::string &line : answer.trace)
                               console(line);
                           done({std::move(answer.upload_id), std::move(answer.failure)});
                       });
}

void request_part(const std::string &address, const std::string &name, const std::string &upload_id,
                  int part_number, const FormFile &content, RequestObserver *observer,
                  std::function<void(PartResult)> done) {
    HttpRequest request(network().limits.part);
    request.method = "PUT";
    // Names a descriptor and a range, not the bytes themselves, so the caller keeps the descriptor
    // open until `done` has run.
    request.form = content;
    request.observer = observer;
    request.may_resend = true; // the node takes a part again whole, under its number
    start_node_request(address, Config::ipfs_port,
                       object_path(name, part_query(upload_id, part_number)), std::move(request),
                       [done, part_number](HttpResult result) {
                           if (!result.answered) {
                               console_exception(result.failure.description);
                               return done({std::nullopt, std::move(result.failure)});
                           }
                           trace_status(result);
                           PartAnswer answer = read_part(result.status, result.body);
                           for (const std::string &line : answer.trace)
                               console(line);
                           // An answer alone is not success here, unlike for the complete request:
                           // without ok there is no record, and FileIPfs stops the parts.
                           if (!answer.ok)
                               return done({std::nullopt, std::move(answer.failure)});
                           // The number is the one asked for, kept by the callback; only the etag
                           // is taken from the answer.
                           done({PartRecord{part_number, std::move(answer.etag)}, {}});
                       });
}

void request_complete(const std::string &address, const std::string &name, const std::string &ext,
                      const std::string &upload_id, const std::vector<PartRecord> &parts,
                      std::function<void(Failure)> done) {
    // Made before the request starts, so `parts` need not outlive this call.
    const std::string body = complete_body(parts);
    console(body);
    HttpRequest request(network().limits.complete);
    request.method = "POST";
    request.body = body;
    request.headers = {"Content-Type:"};
    // Any answer completes the upload; its body is not looked at, and past a cap it is not
    // waited for either.
    request.keep_body = false;
    // The node assembles the object before it answers, which takes long for a large one.
    request.wait_for_answer = true;
    start_node_request(
        address, Config::ipfs_port, object_path(name, complete_query(name, ext, upload_id)),
        std::move(request),
        [done](HttpResult result) {
            if (!result.answered) {
                console_exception(result.failure.description);
                return done(std::move(result.failure));
            }
            // The status is only logged. The empty Failure goes out for a 500 as for a 200, and
            // FileIPfs then counts the file as stored if its parts all went.
            trace_status(result);
            done({});
        },
        /*trace_url=*/false);
}
