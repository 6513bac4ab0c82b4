/*
 * Implements the bridge's wire rules for requests that arrive over the custom scheme. A request is
 * checked in two steps. parse_bridge_head checks the invoke key, header sizes, method, command
 * path, content type and announced length before any body is read. parse_bridge_body then applies
 * the size limit to the actual bytes and parses JSON arguments. The origin helpers decide from
 * URIs and the Origin and Referer headers whether a request or navigation belongs to the page's
 * own scheme and host. Replies become a status, a content type and bytes, and the page's bridge
 * script is made by filling the key, header names and endpoint into its source.
 */
#include "framework/host/bridge_protocol.h"

#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

#include "framework/core/text_encoding.h"
#include "framework/host/invoke_key.h"

namespace lb::fw {
namespace {

// Each placeholder includes its quotes, so fill_in replaces the whole string literal with the
// value's own JSON-quoted form.
constexpr std::string_view kKeyPlaceholder = "\"__LB_INVOKE_KEY__\"";
constexpr std::string_view kKeyHeaderPlaceholder = "\"__LB_KEY_HEADER__\"";
constexpr std::string_view kLengthHeaderPlaceholder = "\"__LB_LENGTH_HEADER__\"";
constexpr std::string_view kEndpointPlaceholder = "\"__LB_ENDPOINT__\"";

// Whether `uri` is of our page's origin, and what follows it there: empty
// for the bare origin "<scheme>://<host>", else a path from its "/". Nothing
// for any other origin: another scheme or host, a port, user info, or a host
// that only begins with ours ("localhostx", "localhost.evil", "localhost?x").
std::optional<std::string_view> within_page_origin(std::string_view uri, const HostNames& names) {
    if (names.scheme.empty() || !uri.starts_with(names.scheme)) return std::nullopt;
    uri.remove_prefix(names.scheme.size());
    if (!uri.starts_with("://")) return std::nullopt;
    uri.remove_prefix(3);
    if (!uri.starts_with(names.host)) return std::nullopt;
    uri.remove_prefix(names.host.size());
    if (!uri.empty() && !uri.starts_with('/')) return std::nullopt;
    return uri;
}

// An Origin header names the origin alone.
bool is_page_origin(std::string_view text, const HostNames& names) {
    auto rest = within_page_origin(text, names);
    return rest && rest->empty();
}

void fill_in(std::string& script, std::string_view placeholder, std::string_view value) {
    // As a JSON string the value is a safe script literal.
    auto at = script.find(placeholder);
    // Only the first occurrence is replaced; a script without the placeholder is left as it was.
    if (at != std::string::npos) script.replace(at, placeholder.size(), Json(std::string(value)).dump());
}

std::string media_type(std::string_view content_type) {
    auto semicolon = content_type.find(';');
    // With no ';', find gives npos and substr keeps the whole text; " Application/JSON ;
    // charset=utf-8" is trimmed to "Application/JSON" before it goes through ascii_lower.
    std::string_view type = content_type.substr(0, semicolon);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return ascii_lower(type);
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Error too_large(BodyForm form) {
    // The assert stops the build if the byte limit changes while this message still names the old
    // size.
    static_assert(kMaxByteBody == std::size_t(1536) << 20, "say the limit below");
    if (form == BodyForm::json)
        return make_error(ErrorKind::too_large, "the JSON arguments are " +
                                                    std::string(fault_text(JsonTextFault::too_large)) +
                                                    "; send bulk data as a byte array");
    return make_error(ErrorKind::too_large, "the body is larger than the 1536 MiB allowed");
}

}  // namespace

SchemeStatus scheme_status(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::bad_request: return SchemeStatus::bad_request;
        case ErrorKind::forbidden: return SchemeStatus::forbidden;
        case ErrorKind::not_found: return SchemeStatus::not_found;
        case ErrorKind::method_not_allowed: return SchemeStatus::method_not_allowed;
        case ErrorKind::too_large: return SchemeStatus::payload_too_large;
        case ErrorKind::failed: return SchemeStatus::command_failed;
    }
    // Reached only for a value outside the listed kinds.
    return SchemeStatus::command_failed;
}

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

SchemeResponse SchemeResponse::failure(const Error& error) {
    return text(scheme_status(error.kind), error.message);
}

bool on_page_origin(std::string_view uri, const HostNames& names) {
    auto rest = within_page_origin(uri, names);
    // Unlike within_page_origin, this does not count the bare origin: a path must follow.
    return rest && !rest->empty();
}

std::string_view page_path(std::string_view uri, const HostNames& names) {
    auto rest = within_page_origin(uri, names);
    if (!rest || rest->empty()) return {};
    return rest->substr(0, rest->find_first_of("?#"));
}

Result<BridgeHead> parse_bridge_head(const SchemeRequest& request, std::string_view invoke_key,
                                     const HostNames& names) {
    // The key first: a request without it learns nothing else about the host.
    auto key = request.headers.find(names.invoke_key_header);
    // An empty configured key refuses every request, because no header value is then compared at
    // all.
    if (invoke_key.empty() || key == request.headers.end() || !invoke_keys_equal(invoke_key, key->second))
        return make_error(ErrorKind::forbidden, "missing or wrong invoke key");

    static_assert(kMaxHeaderValue == kMaxJsonBody, "the refusal says the JSON text limit");
    // Only the first over-long header is named in the refusal.
    if (!request.long_headers.empty()) {
        const auto& [header, length] = *request.long_headers.begin();
        return make_error(ErrorKind::too_large, "the \"" + header + "\" header is " +
                                                    std::string(fault_text(JsonTextFault::too_large)) + " (" +
                                                    std::to_string(length) + " bytes)");
    }

    if (request.method != "POST")
        return make_error(ErrorKind::method_not_allowed, "commands are sent with POST");

    std::string_view path = page_path(request.uri, names);
    // The path must be at least "/" plus one character; a bare "/" or an origin with no path is
    // refused.
    if (path.size() < 2 || path.front() != '/')
        return make_error(ErrorKind::bad_request, "no command name in the request path");
    auto name = percent_decode(path.substr(1));
    if (!name) return make_error(ErrorKind::bad_request, "command name: " + name.error().message);

    BridgeHead head;
    head.command = std::move(name).value();
    // The key and length headers are not passed on to commands; every other header is.
    for (const auto& [header, value] : request.headers)
        if (header != names.invoke_key_header && header != names.body_length_header) head.headers.emplace(header, value);

    auto type_header = request.headers.find("content-type");
    // A missing Content-Type becomes an empty type and is refused below with empty quotes in the
    // message.
    std::string type = type_header == request.headers.end() ? std::string() : media_type(type_header->second);
    if (type == "application/octet-stream") {
        head.form = BodyForm::bytes;
    } else if (type == "application/json") {
        head.form = BodyForm::json;
    } else {
        return make_error(ErrorKind::bad_request,
                          "unsupported content type \"" + type + "\" (JSON or application/octet-stream)");
    }

    // Content-Length is tried first, and the first header present decides; the other one is not
    // read. from_chars with the end check refuses "12x", "-1", "+5" and an empty value.
    for (std::string_view name : {std::string_view("content-length"), std::string_view(names.body_length_header)}) {
        auto length = request.headers.find(std::string(name));
        if (length == request.headers.end()) continue;
        const std::string& text = length->second;
        std::size_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc{} || end != text.data() + text.size())
            return make_error(ErrorKind::bad_request, "the " + std::string(name) + " \"" + text + "\" is not a number");
        head.length = value;
        break;
    }
    // An announced length over the form's limit is refused before any byte of the body is read.
    if (head.length && *head.length > body_limit(head.form)) return too_large(head.form);
    return head;
}

Result<Json> parse_json_arguments(Bytes text) {
    auto parsed = parse_json_text(std::move(text));
    if (auto* fault = std::get_if<JsonTextFault>(&parsed)) {
        // An over-long text keeps the too_large kind and its advice to send a byte array; every
        // other fault is a bad request.
        if (*fault == JsonTextFault::too_large) return too_large(BodyForm::json);
        return make_error(ErrorKind::bad_request, "the arguments are " + std::string(fault_text(*fault)));
    }
    return std::get<Json>(std::move(parsed));
}

Result<BridgeRequest> parse_bridge_body(BridgeHead head, Bytes body) {
    // The head could check only an announced length; an unannounced body is measured here, after
    // it has been read.
    if (body.size() > body_limit(head.form)) return too_large(head.form);
    BridgeRequest parsed;
    parsed.command = std::move(head.command);
    parsed.headers = std::move(head.headers);
    if (head.form == BodyForm::bytes) {
        parsed.body = std::move(body);
        return parsed;
    }
    LB_TRY(Json args, parse_json_arguments(std::move(body)));
    parsed.body = JsonBox(std::move(args));
    return parsed;
}

Origin classify_origin(std::string_view page_uri, const HostNames& names) {
    // WebKit cuts a Referer longer than 4096 characters down to the bare
    // origin, without the slash: that is still our page.
    if (within_page_origin(page_uri, names)) return LocalOrigin{};
    return RemoteOrigin{std::string(page_uri)};
}

bool navigation_allowed(std::string_view uri, NavigationCause cause, const HostNames& names) {
    // Only a plain load to a path on the page's origin passes; other causes, other origins and the
    // bare origin are refused.
    return cause == NavigationCause::load && on_page_origin(uri, names);
}

Origin request_origin(const std::map<std::string, std::string>& headers, const HostNames& names) {
    auto referer = headers.find("referer");
    // Without a Referer the request is remote with no origin text. If an Origin header is present
    // and is not exactly our bare origin, the request is remote under the Referer's text, whatever
    // that Referer says; otherwise the Referer alone decides.
    if (referer == headers.end()) return RemoteOrigin{};
    // Sandboxed and opaque senders say "Origin: null".
    if (auto origin = headers.find("origin"); origin != headers.end() && !is_page_origin(origin->second, names))
        return RemoteOrigin{referer->second};
    return classify_origin(referer->second, names);
}

std::string window_start_uri(const WindowUrl& url, const HostNames& names) {
    if (url.kind == WindowUrl::Kind::external) return url.value;
    // Leading slashes are dropped, so "//index.html" and "index.html" both become page_root() +
    // "index.html"; an external URL is used as given.
    std::string_view path = url.value;
    while (path.starts_with('/')) path.remove_prefix(1);
    return names.page_root() + std::string(path);
}

SchemeResponse reply_to_response(CommandReply reply) {
    // The dump is compact (indent -1), and invalid UTF-8 is replaced instead of making dump throw.
    if (auto* json = std::get_if<Json>(&reply)) {
        // Text the page sent may not be valid UTF-8; replace rather than fail.
        std::string text = json->dump(-1, ' ', false, Json::error_handler_t::replace);
        return SchemeResponse{SchemeStatus::ok, "application/json", to_bytes(text)};
    }
    if (auto* bytes = std::get_if<Bytes>(&reply))
        return SchemeResponse{SchemeStatus::ok, "application/octet-stream", std::move(*bytes)};
    // Whatever is neither Json nor Bytes is taken as the Error alternative.
    return SchemeResponse::failure(std::get<Error>(reply));
}

std::string bridge_initialisation_script(std::string_view invoke_key, const HostNames& names) {
    // Works on a string copy of the source, so each call starts from the unfilled placeholders.
    std::string script(bridge_script_source());
    fill_in(script, kKeyPlaceholder, invoke_key);
    fill_in(script, kKeyHeaderPlaceholder, names.invoke_key_header);
    fill_in(script, kLengthHeaderPlaceholder, names.body_length_header);
    fill_in(script, kEndpointPlaceholder, names.page_root());
    return script;
}

}  // namespace lb::fw
