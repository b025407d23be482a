#include "upload/multipart.h"

#include "app/answers.h"
#include "app/node_request.h"
#include "app/state.h"
#include "app/trace.h"

namespace {

std::optional<std::string> object_url(const std::string &address, const std::string &name,
                                      const std::string &query) {
    return node_url(address, Config::ipfs_port, "/mp/" + percent_encode(name) + "?" + query);
}

void trace_status(const HttpResult &result) {
    console(std::to_string(result.status));
}

constexpr std::size_t small_answer = 1u << 20;

} // namespace

std::optional<std::string> open_url(const std::string &address, const std::string &name,
                                    const std::string &ext) {
    return object_url(address, name,
                      "file=" + percent_encode(name) + "&content_type=" + ext + "&upload_id");
}

std::optional<std::string> part_url(const std::string &address, const std::string &name,
                                    const std::string &upload_id, int part_number) {
    return object_url(address, name,
                      "upload_id=" + percent_encode(upload_id) +
                          "&part_number=" + std::to_string(part_number));
}

std::optional<std::string> complete_url(const std::string &address, const std::string &name,
                                        const std::string &ext, const std::string &upload_id) {
    return object_url(address, name,
                      "file=" + percent_encode(name) + "&content_type=" + ext +
                          "&upload_id=" + percent_encode(upload_id));
}

std::string complete_body(const std::vector<PartRecord> &parts) {
    Json records = Json::array();
    for (const PartRecord &part : parts)
        records.push_back(Json{{"part_number", part.part_number}, {"etag", part.etag}});
    return json_text(Json{{"parts", records}});
}

std::optional<std::string> request_open(const std::string &address, const std::string &name,
                                        const std::string &ext) {
    const std::optional<std::string> url = open_url(address, name, ext);
    if (!url) {
        console("request exception: not a node address: " + address);
        return std::nullopt;
    }
    console(*url);
    HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.body = std::string(); // no body, and no Content-Type for it
    request.headers = {"Content-Type:"};
    request.stall_limit_ms = time_limits().open_ms;
    request.max_body = small_answer;
    const HttpResult result = run_node_request(address, Config::ipfs_port, request);
    if (!result.answered) {
        console("request exception: " + result.error);
        return std::nullopt;
    }
    trace_status(result);
    const OpenAnswer answer = read_open(result.status, result.body);
    if (!answer.upload_id && !answer.null_id)
        console("request exception: " + answer.failure);
    return answer.upload_id;
}

std::optional<PartRecord> request_part(const std::string &address, const std::string &name,
                                       const std::string &upload_id, int part_number,
                                       const FormFile &content) {
    const std::optional<std::string> url = part_url(address, name, upload_id, part_number);
    if (!url) {
        console("request exception: not a node address: " + address);
        return std::nullopt;
    }
    console(*url);
    HttpRequest request;
    request.method = "PUT";
    request.url = *url;
    request.form = content;
    request.stall_limit_ms = time_limits().part_ms;
    request.max_body = small_answer;
    const HttpResult result = run_node_request(address, Config::ipfs_port, request);
    if (!result.answered) {
        console("request exception: " + result.error);
        return std::nullopt;
    }
    trace_status(result);
    const PartAnswer answer = read_part(result.status, result.body);
    if (answer.bad_status) {
        console("failed");
        return std::nullopt;
    }
    if (!answer.ok) {
        console("request exception: " + answer.failure);
        return std::nullopt;
    }
    return PartRecord{part_number, answer.etag};
}

bool request_complete(const std::string &address, const std::string &name, const std::string &ext,
                      const std::string &upload_id, const std::vector<PartRecord> &parts) {
    const std::string body = complete_body(parts);
    console(body);
    const std::optional<std::string> url = complete_url(address, name, ext, upload_id);
    if (!url) {
        console("request exception: not a node address: " + address);
        return false;
    }
    HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.body = body;
    request.headers = {"Content-Type:"};
    request.stall_limit_ms = time_limits().complete_ms;
    request.keep_body = false; // any answer completes the upload; its body is not read
    const HttpResult result = run_node_request(address, Config::ipfs_port, request);
    if (!result.answered) {
        console("request exception: " + result.error);
        return false;
    }
    trace_status(result);
    return true;
}
