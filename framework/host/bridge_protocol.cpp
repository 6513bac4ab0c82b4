#include "framework/host/bridge_protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "framework/core/text_encoding.h"
#include "framework/host/invoke_key.h"

namespace lb::fw {
namespace {

constexpr std::string_view kKeyPlaceholder = "\"__LB_INVOKE_KEY__\"";

std::string media_type(std::string_view content_type) {
    auto semicolon = content_type.find(';');
    std::string_view type = content_type.substr(0, semicolon);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    std::string lower(type);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Refusal json_too_large() {
    static_assert(kMaxJsonBody == 1024 * 1024, "say the limit below");
    return Refusal{SchemeStatus::payload_too_large,
                   "the JSON arguments are larger than the 1 MiB allowed; send bulk data as a byte array"};
}

}  // namespace

std::string_view status_reason(SchemeStatus status) {
    switch (status) {
        case SchemeStatus::ok: return "OK";
        case SchemeStatus::bad_request: return "Bad Request";
        case SchemeStatus::forbidden: return "Forbidden";
        case SchemeStatus::not_found: return "Not Found";
        case SchemeStatus::method_not_allowed: return "Method Not Allowed";
        case SchemeStatus::payload_too_large: return "Payload Too Large";
        case SchemeStatus::command_failed: return "Command Failed";
    }
    return "Unknown";
}

SchemeResponse SchemeResponse::text(SchemeStatus status, std::string_view message) {
    return SchemeResponse{status, "text/plain; charset=utf-8", to_bytes(message)};
}

std::string_view page_path(std::string_view uri) {
    if (!uri.starts_with(kPageRoot)) return {};
    std::string_view path = uri.substr(kPageOrigin.size());
    auto end = path.find_first_of("?#");
    return path.substr(0, end);
}

std::variant<BridgeHead, Refusal> parse_bridge_head(const SchemeRequest& request, std::string_view invoke_key) {
    // The key first: a request without it learns nothing else about the host.
    auto key = request.headers.find(std::string(kInvokeKeyHeader));
    if (invoke_key.empty() || key == request.headers.end() || !invoke_keys_equal(invoke_key, key->second))
        return Refusal{SchemeStatus::forbidden, "missing or wrong invoke key"};

    if (request.method != "POST")
        return Refusal{SchemeStatus::method_not_allowed, "commands are sent with POST"};

    std::string_view path = page_path(request.uri);
    if (path.size() < 2 || path.front() != '/')
        return Refusal{SchemeStatus::bad_request, "no command name in the request path"};
    auto name = percent_decode(path.substr(1));
    if (!name) return Refusal{SchemeStatus::bad_request, "command name: " + name.error().message};

    BridgeHead head;
    head.command = std::move(name).value();
    for (const auto& [header, value] : request.headers)
        if (header != kInvokeKeyHeader && header != kBodyLengthHeader) head.headers.emplace(header, value);

    auto type_header = request.headers.find("content-type");
    std::string type = type_header == request.headers.end() ? std::string() : media_type(type_header->second);
    if (type == "application/octet-stream") {
        head.form = BodyForm::bytes;
    } else if (type == "application/json") {
        head.form = BodyForm::json;
    } else {
        return Refusal{SchemeStatus::bad_request,
                       "unsupported content type \"" + type + "\" (JSON or application/octet-stream)"};
    }

    for (std::string_view name : {std::string_view("content-length"), kBodyLengthHeader}) {
        auto length = request.headers.find(std::string(name));
        if (length == request.headers.end()) continue;
        const std::string& text = length->second;
        std::size_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc{} || end != text.data() + text.size())
            return Refusal{SchemeStatus::bad_request, "the " + std::string(name) + " \"" + text + "\" is not a number"};
        head.length = value;
        break;
    }
    if (head.form == BodyForm::json && head.length && *head.length > kMaxJsonBody) return json_too_large();
    return head;
}

std::variant<BridgeRequest, Refusal> parse_bridge_body(BridgeHead head, Bytes body) {
    BridgeRequest parsed;
    parsed.command = std::move(head.command);
    parsed.headers = std::move(head.headers);
    if (head.form == BodyForm::bytes) {
        parsed.body = std::move(body);
        return parsed;
    }
    if (body.size() > kMaxJsonBody) return json_too_large();
    Json args = Json::parse(body.begin(), body.end(), nullptr, false);
    if (args.is_discarded()) return Refusal{SchemeStatus::bad_request, "the arguments are not valid JSON"};
    parsed.body = std::move(args);
    return parsed;
}

std::variant<BridgeRequest, Refusal> parse_bridge_request(SchemeRequest request, std::string_view invoke_key) {
    auto head = parse_bridge_head(request, invoke_key);
    if (auto* refusal = std::get_if<Refusal>(&head)) return std::move(*refusal);
    return parse_bridge_body(std::get<BridgeHead>(std::move(head)), std::move(request.body));
}

Origin classify_origin(std::string_view page_uri) {
    if (page_uri.starts_with(kPageRoot)) return LocalOrigin{};
    return RemoteOrigin{std::string(page_uri)};
}

bool navigation_allowed(std::string_view uri) { return uri.starts_with(kPageRoot); }

Origin request_origin(const std::map<std::string, std::string>& headers) {
    auto referer = headers.find("referer");
    if (referer == headers.end()) return RemoteOrigin{};
    // Sandboxed and opaque senders say "Origin: null".
    if (auto origin = headers.find("origin"); origin != headers.end() && origin->second != kPageOrigin)
        return RemoteOrigin{referer->second};
    return classify_origin(referer->second);
}

std::string window_start_uri(const WindowUrl& url) {
    if (url.kind == WindowUrl::Kind::external) return url.value;
    std::string_view path = url.value;
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(kPageRoot) + std::string(path);
}

SchemeResponse reply_to_response(CommandReply reply) {
    if (auto* json = std::get_if<Json>(&reply)) {
        // Text the page sent may not be valid UTF-8; replace rather than fail.
        std::string text = json->dump(-1, ' ', false, Json::error_handler_t::replace);
        return SchemeResponse{SchemeStatus::ok, "application/json", to_bytes(text)};
    }
    if (auto* bytes = std::get_if<Bytes>(&reply))
        return SchemeResponse{SchemeStatus::ok, "application/octet-stream", std::move(*bytes)};
    return SchemeResponse::text(SchemeStatus::command_failed, std::get<CommandError>(reply).message);
}

std::string bridge_initialisation_script(std::string_view invoke_key) {
    std::string script(bridge_script_source());
    // The key is Z85 text; as a JSON string it is safe inside the script.
    std::string literal = Json(std::string(invoke_key)).dump();
    auto at = script.find(kKeyPlaceholder);
    if (at != std::string::npos) script.replace(at, kKeyPlaceholder.size(), literal);
    return script;
}

}  // namespace lb::fw
