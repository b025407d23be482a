#include "upload/multipart.h"

#include "app/answers.h"
#include "app/node_request.h"
#include "app/state.h"
#include "app/trace.h"

namespace {

std::string object_path(const std::string &name, const std::string &query) {
    return "/mp/" + percent_encode(name) + "?" + query;
}

std::string open_query(const std::string &name, const std::string &ext) {
    return "file=" + percent_encode(name) + "&content_type=" + ext + "&upload_id";
}

std::string part_query(const std::string &upload_id, int part_number) {
    return "upload_id=" + percent_encode(upload_id) + "&part_number=" + std::to_string(part_number);
}

std::string complete_query(const std::string &name, const std::string &ext,
                           const std::string &upload_id) {
    return "file=" + percent_encode(name) + "&content_type=" + ext +
           "&upload_id=" + percent_encode(upload_id);
}

void trace_status(const HttpResult &result) {
    console(std::to_string(result.status));
}

} // namespace

std::string complete_body(const std::vector<PartRecord> &parts) {
    Json records = Json::array();
    for (const PartRecord &part : parts)
        records.push_back(Json{{"part_number", part.part_number}, {"etag", part.etag}});
    return json_text(Json{{"parts", records}});
}

std::optional<std::string> request_open(const std::string &address, const std::string &name,
                                        const std::string &ext) {
    HttpRequest request;
    request.method = "POST";
    request.body = std::string(); // no body, and no Content-Type for it
    request.headers = {"Content-Type:"};
    request.stall_limit_ms = time_limits().open_ms;
    request.max_body = time_limits().open_max_body;
    const HttpResult result = run_node_request(address, Config::ipfs_port,
                                               object_path(name, open_query(name, ext)), request);
    if (!result.answered) {
        console_exception(result.error);
        return std::nullopt;
    }
    trace_status(result);
    const OpenAnswer answer = read_open(result.status, result.body);
    if (!answer.upload_id && !answer.null_id)
        console_exception(answer.failure);
    return answer.upload_id;
}

std::optional<PartRecord> request_part(const std::string &address, const std::string &name,
                                       const std::string &upload_id, int part_number,
                                       const FormFile &content) {
    HttpRequest request;
    request.method = "PUT";
    request.form = content;
    request.stall_limit_ms = time_limits().part_ms;
    request.max_body = time_limits().part_max_body;
    const HttpResult result = run_node_request(
        address, Config::ipfs_port, object_path(name, part_query(upload_id, part_number)), request);
    if (!result.answered) {
        console_exception(result.error);
        return std::nullopt;
    }
    trace_status(result);
    const PartAnswer answer = read_part(result.status, result.body);
    if (answer.bad_status) {
        console("failed");
        return std::nullopt;
    }
    if (!answer.ok) {
        console_exception(answer.failure);
        return std::nullopt;
    }
    return PartRecord{part_number, answer.etag};
}

bool request_complete(const std::string &address, const std::string &name, const std::string &ext,
                      const std::string &upload_id, const std::vector<PartRecord> &parts) {
    const std::string body = complete_body(parts);
    console(body);
    HttpRequest request;
    request.method = "POST";
    request.body = body;
    request.headers = {"Content-Type:"};
    request.stall_limit_ms = time_limits().complete_ms;
    // Any answer completes the upload; its body is not looked at, and past a cap it is not
    // waited for either.
    request.keep_body = false;
    request.max_body = time_limits().complete_max_body;
    const HttpResult result = run_node_request(
        address, Config::ipfs_port, object_path(name, complete_query(name, ext, upload_id)),
        request, /*trace_url=*/false);
    if (!result.answered) {
        console_exception(result.error);
        return false;
    }
    trace_status(result);
    return true;
}
