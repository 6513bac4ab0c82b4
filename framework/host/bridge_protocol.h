// How the page and the host talk: the page is served from <scheme>://<host>/
// (the program's HostNames), and each command is a POST to the same origin
// whose path is the URI-encoded command name. Parsing and answering live here,
// without GTK, so that the whole protocol is tested without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "framework/core/command.h"
#include "framework/core/config.h"
#include "framework/core/json_text.h"
#include "framework/core/result.h"

namespace lb::fw {

// The HTTP status of an answer: ok, or the status of an error's kind.
enum class SchemeStatus : int {
    ok = 200,
    bad_request = 400,
    forbidden = 403,
    not_found = 404,
    method_not_allowed = 405,
    payload_too_large = 413,
    command_failed = 500,   // the command's own error text, or a refusal by admission
};

SchemeStatus scheme_status(ErrorKind kind);

std::string_view status_reason(SchemeStatus status);

// The head of a request: what the host decides from. The body, if any, comes
// through a BodyReader (body_reader.h), and only when the head has passed.
struct SchemeRequest {
    std::string method;                          // "GET", "POST"
    std::string uri;                             // as requested, still percent-encoded
    std::map<std::string, std::string> headers;  // names lower-case
    // Headers whose value is longer than kMaxHeaderValue, by name with the
    // value's length: left uncopied, and the request is refused.
    std::map<std::string, std::size_t> long_headers;
};

// The longest header value the host takes: a header carries at most JSON
// text (write_file's options), so no more than JSON arguments may be.
inline constexpr std::size_t kMaxHeaderValue = kMaxJsonBody;

struct SchemeResponse {
    SchemeStatus status = SchemeStatus::ok;
    std::string content_type;
    Bytes body;

    static SchemeResponse text(SchemeStatus status, std::string_view message);
    // The error's message, with the status of its kind.
    static SchemeResponse failure(const Error& error);
};

// The largest byte body: beyond any card the page can save. The canvas holds
// at most 16384 x 16384 pixels (2^28); a PNG of them that does not compress
// at all takes at most 5 bytes a pixel (4 of colour, and a filter byte a row
// when the card is one pixel wide) plus block and chunk headers, under
// 1.26 GiB. A WebP of the same card is smaller.
inline constexpr std::size_t kMaxByteBody = std::size_t(1536) << 20;

enum class BodyForm { json, bytes };

// The most body a command of that form may carry.
constexpr std::size_t body_limit(BodyForm form) { return form == BodyForm::json ? kMaxJsonBody : kMaxByteBody; }

// What the request line and headers of a command say, checked before its
// body is read: WebKit cannot hand over some bodies (Blob-backed ones) at all.
struct BridgeHead {
    std::string command;                         // whole name: "plugin:fs|write_file"
    std::map<std::string, std::string> headers;  // everything but the invoke key
    BodyForm form = BodyForm::json;
    std::optional<std::size_t> length;           // from Content-Length or the bridge's length, when given
};

// One command as the page sent it, key already checked and stripped.
struct BridgeRequest {
    std::string command;                         // whole name: "plugin:fs|write_file"
    CommandBody body;
    std::map<std::string, std::string> headers;  // everything but the invoke key
};

// The path part of `uri` ("/index.html"), without query or fragment; empty
// when `uri` is not on the page's origin.
std::string_view page_path(std::string_view uri, const HostNames& names);

// Whether `uri` is on the page's origin: <scheme>://<host>/...
bool on_page_origin(std::string_view uri, const HostNames& names);

// Checks the key before anything else, then the length of every header
// value, method, name, content type and size, from the request line and
// headers alone. The bridge's length header
// gives the body's length, because a page cannot set Content-Length.
Result<BridgeHead> parse_bridge_head(const SchemeRequest& request, std::string_view invoke_key,
                                     const HostNames& names);

// The body for a head that passed; a byte body is moved, never copied. JSON
// is parsed straight from the bytes, and refused when nested deeper than
// kMaxJsonDepth.
Result<BridgeRequest> parse_bridge_body(BridgeHead head, Bytes body);

// JSON arguments parsed as parse_json_text does; the error says why.
Result<Json> parse_json_arguments(Bytes text);

// Local only for our own page: "<scheme>://<host>" alone or followed by a
// path; anything else is remote with its URL.
Origin classify_origin(std::string_view page_uri, const HostNames& names);

// The origin of a request, from the sender's own headers rather than from
// what the view shows now: a page's fetch carries its document's address as
// Referer. Without one, or with an Origin header of another origin, remote.
Origin request_origin(const std::map<std::string, std::string>& headers, const HostNames& names);

// How a frame came to ask for a new document: a plain load (a link, an
// address, a reload, history) or a form's submission.
enum class NavigationCause { load, form };

// Whether a frame of our window may go to `uri`: only a plain load, and only
// of our own origin. A form posts to our scheme as a command would, without
// the key, and its answer would replace the page.
bool navigation_allowed(std::string_view uri, NavigationCause cause, const HostNames& names);

// The address a window opens: an application path is served from our
// scheme ("index.html" -> "<scheme>://<host>/index.html").
std::string window_start_uri(const WindowUrl& url, const HostNames& names);

// How a command's answer travels back to the page.
SchemeResponse reply_to_response(CommandReply reply);

// The bridge script for one run, with its key, header names and address
// built in.
std::string bridge_initialisation_script(std::string_view invoke_key, const HostNames& names);

// The script as embedded at build time (framework/bridge/bridge.js).
std::string_view bridge_script_source();

}  // namespace lb::fw
