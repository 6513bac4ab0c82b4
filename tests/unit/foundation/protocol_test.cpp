// The bridge's wire form: the invoke key, request parsing, origins and answers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

#include "framework/host/bridge_protocol.h"
#include "framework/host/invoke_key.h"
#include "src/manifest/application_context.h"

namespace lb::fw {
namespace {

// A head with the body that follows it.
struct WholeRequest : SchemeRequest {
    // Carried beside the head so one helper can run both parsing steps the router runs separately.
    Bytes body;
};

// Both steps on one request, in the router's order.
Result<BridgeRequest> parse_bridge_request(WholeRequest request, std::string_view invoke_key, const HostNames& names) {
    // A refusal from the head step ends the helper before the body is parsed; the "key checked
    // before the body" row depends on this order.
    LB_TRY(BridgeHead head, parse_bridge_head(request, invoke_key, names));
    return parse_bridge_body(std::move(head), std::move(request.body));
}

// Twenty characters; the InvokeKey rows differ from it by one character each.
const std::string kKey = "abcdefghij0123456789";
const HostNames kNames = manifest::host_names();

// Copies the characters as bytes, so a string_view holding NULs keeps them.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Builds a request that passes every check: POST, our page root, the key and a content type. The
// path is appended as given, so callers pass the command percent-escaped, e.g.
// "plugin%3Adialog%7Csave", which the parser turns into "plugin:dialog|save".
WholeRequest command_request(std::string path, std::string type, std::string_view body) {
    WholeRequest r;
    r.method = "POST";
    r.uri = "lumetta://localhost/" + path;
    r.headers = {{"lumetta-invoke-key", kKey}, {"content-type", type}};
    r.body = bytes_of(body);
    return r;
}

// Each four input bytes become five characters: eight bytes give ten characters, sixteen zero
// bytes give twenty '0's, and five bytes, not a multiple of four, are refused.
TEST(Z85, EncodesFourByteGroupsAsFiveCharacters) {
    const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(hello).value(), "HelloWorld");
    const std::uint8_t zeros[16] = {};
    EXPECT_EQ(z85_encode(zeros).value(), "00000000000000000000");
    const std::uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(z85_encode(ones).value(), "%nSc0");
    const std::uint8_t odd[5] = {};
    EXPECT_FALSE(z85_encode(odd).ok());
}

// Acceptance needs the same length and the same bytes: one character short, one extra, a changed
// case, a changed last character and the empty string are all refused.
TEST(InvokeKey, MatchesOnlyTheSameText) {
    struct Row {
        std::string_view presented;
        bool accepted;
    };
    const Row rows[] = {{kKey, true},
                        {"abcdefghij012345678", false},
                        {"abcdefghij0123456789x", false},
                        {"Abcdefghij0123456789", false},
                        {"abcdefghij012345678:", false},
                        {"", false}};
    for (const auto& row : rows) EXPECT_EQ(invoke_keys_equal(kKey, row.presented), row.accepted) << row.presented;
}

TEST(BridgeRequest, TakesJsonArgumentsAndTheDecodedName) {
    auto parsed = parse_bridge_request(command_request("plugin%3Adialog%7Csave", "application/json; charset=UTF-8",
                                                       R"({"options":{"filters":[]}})"),
                                       kKey, kNames);
    ASSERT_TRUE(parsed.ok());
    const auto& request = parsed.value();
    EXPECT_EQ(request.command, "plugin:dialog|save");
    // The JSON body sits behind a JsonBox and is compared as a parsed value, so spacing in the
    // text does not matter.
    EXPECT_EQ(*std::get<JsonBox>(request.body), Json::parse(R"({"options":{"filters":[]}})"));
}

// Headers other than the key are passed on exactly as received: percent escapes are not decoded
// and the text "undefined" is kept.
TEST(BridgeRequest, TakesAByteBodyUnchangedWithTheHeadersButNotTheKey) {
    // The length is given because the first byte is a NUL; without it the string would stop there
    // and be empty.
    std::string body("\x00\x01\xff\x89PNG\r\n", 8);
    auto request = command_request("plugin%3Afs%7Cwrite_file", "application/octet-stream", body);
    request.headers["path"] = "%2Ftmp%2Fa%20b.png";
    request.headers["options"] = "undefined";
    auto parsed = parse_bridge_request(request, kKey, kNames);
    ASSERT_TRUE(parsed.ok());
    const auto& bridge = parsed.value();
    EXPECT_EQ(bridge.command, "plugin:fs|write_file");
    EXPECT_EQ(std::get<Bytes>(bridge.body), bytes_of(body));
    EXPECT_EQ(bridge.headers.at("path"), "%2Ftmp%2Fa%20b.png");
    EXPECT_EQ(bridge.headers.at("options"), "undefined");
    EXPECT_EQ(bridge.headers.count("lumetta-invoke-key"), 0u) << "plugins never see the key";
}

// An empty byte body is accepted and yields empty Bytes, whereas an empty JSON body is refused as
// truncated below.
TEST(BridgeRequest, EmptyByteBodyIsStillABody) {
    auto parsed = parse_bridge_request(command_request("plugin%3Afs%7Cwrite_file", "application/octet-stream", ""),
                                       kKey, kNames);
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(std::get<Bytes>(parsed.value().body).empty());
}

struct RefusalRow {
    const char* what;
    WholeRequest request;
    ErrorKind kind;
};

// Each helper starts from a request that would be accepted and changes one thing, so each refusal
// row has a single cause.
WholeRequest with_key(std::string key) {
    auto r = command_request("plugin%3Aapp%7Cname", "application/json", "{}");
    r.headers["lumetta-invoke-key"] = std::move(key);
    return r;
}
WholeRequest without_key() {
    auto r = command_request("plugin%3Aapp%7Cname", "application/json", "{}");
    r.headers.erase("lumetta-invoke-key");
    return r;
}
WholeRequest with_method(std::string method) {
    auto r = command_request("plugin%3Aapp%7Cname", "application/json", "{}");
    r.method = std::move(method);
    return r;
}
WholeRequest with_uri(std::string uri) {
    // The "x" path is irrelevant, since the whole URI is replaced.
    auto r = command_request("x", "application/json", "{}");
    r.uri = std::move(uri);
    return r;
}
// Both the key is missing and the JSON is malformed; expecting forbidden rather than bad_request
// shows the key is judged first.
WholeRequest bad_json_without_key() {
    auto r = command_request("plugin%3Aapp%7Cname", "application/json", "{not json");
    r.headers.erase("lumetta-invoke-key");
    return r;
}

// Key problems give forbidden, a method other than POST gives method_not_allowed, and every other
// fault gives bad_request.
TEST(BridgeRequest, MustRefuse) {
    const RefusalRow rows[] = {
        {"no key", without_key(), ErrorKind::forbidden},
        {"wrong key", with_key("abcdefghij012345678X"), ErrorKind::forbidden},
        {"short key", with_key("abc"), ErrorKind::forbidden},
        {"empty key", with_key(""), ErrorKind::forbidden},
        {"key checked before the body", bad_json_without_key(), ErrorKind::forbidden},
        {"not POST", with_method("PUT"), ErrorKind::method_not_allowed},
        {"malformed JSON", command_request("plugin%3Aapp%7Cname", "application/json", "{not json"),
         ErrorKind::bad_request},
        {"truncated JSON", command_request("plugin%3Aapp%7Cname", "application/json", ""), ErrorKind::bad_request},
        {"unknown content type", command_request("plugin%3Aapp%7Cname", "text/plain", "{}"), ErrorKind::bad_request},
        {"no content type", [] {
             // command_request always sets a content type, so it is erased here to test its
             // absence.
             auto r = command_request("plugin%3Aapp%7Cname", "", "{}");
             r.headers.erase("content-type");
             return r;
         }(),
         ErrorKind::bad_request},
        {"no name", command_request("", "application/json", "{}"), ErrorKind::bad_request},
        {"malformed escape", command_request("plugin%3Aapp%7", "application/json", "{}"), ErrorKind::bad_request},
        {"non-hex escape", command_request("plugin%zzapp", "application/json", "{}"), ErrorKind::bad_request},
        {"another origin", with_uri("lumetta://elsewhere/plugin%3Aapp%7Cname"), ErrorKind::bad_request},
    };
    for (const auto& row : rows) {
        auto parsed = parse_bridge_request(row.request, kKey, kNames);
        ASSERT_FALSE(parsed.ok()) << row.what;
        EXPECT_EQ(parsed.error().kind, row.kind) << row.what;
    }
}

// A media type is compared without regard to ASCII case, parameters or the
// spaces around it; nothing beyond ASCII is folded.
TEST(BridgeHead, TakesTheContentTypeWhateverItsCaseAndParameters) {
    struct Row {
        const char* type;
        std::optional<BodyForm> form;  // none: refused
    };
    const Row rows[] = {
        {"application/json", BodyForm::json},
        {"Application/JSON", BodyForm::json},
        {" application/json ; charset=UTF-8", BodyForm::json},
        {"APPLICATION/OCTET-STREAM", BodyForm::bytes},
        {"\tapplication/octet-stream;x=1", BodyForm::bytes},
        {"appl\xdd" "cation/json", std::nullopt},  // the dotted capital I that ISO-8859-9 lower-cases to "i"
        {"application/json5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        // The body is empty in every row, so the form is chosen from the content type alone.
        auto head = parse_bridge_head(command_request("plugin%3Aapp%7Cname", row.type, ""), kKey, kNames);
        ASSERT_EQ(head.ok(), row.form.has_value()) << row.type;
        if (head) {
            EXPECT_EQ(head.value().form, *row.form) << row.type;
        } else {
            EXPECT_EQ(head.error().kind, ErrorKind::bad_request) << row.type;
        }
    }
}

// With no key held by the host, even an empty presented key is refused, so two empty keys never
// match.
TEST(BridgeRequest, RefusesEveryRequestWhenTheHostHasNoKey) {
    auto parsed = parse_bridge_request(with_key(""), "", kNames);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind, ErrorKind::forbidden);
}

// Local only when our scheme and host are followed by the end, '/', a path, query or fragment
// after the slash; a longer host, a port, user info, a '?' straight after the host, another host
// in the path or another scheme are remote.
TEST(Origin, IsLocalOnlyForOurOwnPage) {
    struct Row {
        std::string page;
        bool local;
    };
    const Row rows[] = {
        {"lumetta://localhost/index.html", true},
        {"lumetta://localhost/", true},
        {"lumetta://localhost/index.html?x=1#top", true},
        // What WebKit sends for a page whose address is longer than 4096
        // characters.
        {"lumetta://localhost", true},
        {"lumetta://localhost/index.html?q=" + std::string(5000, 'x'), true},
        {"lumetta://localhostx", false},
        {"lumetta://localhost.evil/", false},
        {"lumetta://localhost?x", false},
        {"lumetta://localhostx/index.html", false},
        {"lumetta://localhost.example.com/", false},
        {"lumetta://localhost:8080/", false},
        {"lumetta://user@localhost/", false},
        {"lumetta://evil/lumetta://localhost/", false},
        {"https://localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& row : rows) {
        Origin origin = classify_origin(row.page, kNames);
        EXPECT_EQ(std::holds_alternative<LocalOrigin>(origin), row.local) << row.page;
        if (!row.local) {
            // A remote origin keeps the page text unchanged, so refusals can name the sender.
            EXPECT_EQ(std::get<RemoteOrigin>(origin).url, row.page);
        }
    }
}

// The Referer decides; an Origin header, when present, must be ours too, and "null" makes the
// sender remote even with our Referer. Without a Referer the sender is remote with an empty url,
// even if Origin is ours. A referer that is only a scheme and host is reduced to that origin, and
// a blob: address is remote.
TEST(Origin, OfARequestIsTheSendersFromItsHeadersAndRemoteWithoutThem) {
    struct Row {
        const char* what;
        std::map<std::string, std::string> headers;
        bool local;
        std::string url;
    };
    const Row rows[] = {
        {"our page", {{"referer", "lumetta://localhost/index.html"}}, true, ""},
        {"our page, Origin ours too", {{"referer", "lumetta://localhost/"}, {"origin", "lumetta://localhost"}}, true, ""},
        {"our page at a long address, cut to its origin", {{"referer", "lumetta://localhost"}}, true, ""},
        {"another host, cut to its origin", {{"referer", "lumetta://localhostx"}}, false, "lumetta://localhostx"},
        {"another origin", {{"referer", "http://127.0.0.1:8080/x.html"}}, false, "http://127.0.0.1:8080/x.html"},
        {"another host of our scheme", {{"referer", "lumetta://elsewhere/index.html"}}, false,
         "lumetta://elsewhere/index.html"},
        {"a blob: document of our page", {{"referer", "blob:lumetta://localhost/1234"}}, false,
         "blob:lumetta://localhost/1234"},
        {"no Referer", {}, false, ""},
        {"no Referer, Origin ours", {{"origin", "lumetta://localhost"}}, false, ""},
        {"an opaque sender", {{"referer", "lumetta://localhost/index.html"}, {"origin", "null"}}, false,
         "lumetta://localhost/index.html"},
    };
    for (const auto& row : rows) {
        Origin origin = request_origin(row.headers, kNames);
        EXPECT_EQ(std::holds_alternative<LocalOrigin>(origin), row.local) << row.what;
        if (!row.local) {
            EXPECT_EQ(std::get<RemoteOrigin>(origin).url, row.url) << row.what;
        }
    }
}

TEST(Navigation, IsAPlainLoadOfOurOriginOnly) {
    struct Row {
        std::string_view uri;
        bool allowed;
    };
    const Row rows[] = {
        {"lumetta://localhost/index.html", true},
        {"lumetta://localhost/", true},
        {"lumetta://localhost/index.html#top", true},
        {"lumetta://elsewhere/index.html", false},
        {"lumetta://localhost.example.com/", false},
        {"lumetta://localhost:1/", false},
        {"lumetta://localhost", false},
        {"http://127.0.0.1:5173/", false},
        {"https://fonts.example.com/css2", false},
        {"about:blank", false},
        {"about:srcdoc", false},
        {"blob:lumetta://localhost/1234", false},
        {"data:text/html,x", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(navigation_allowed(row.uri, NavigationCause::load, kNames), row.allowed) << row.uri;
        EXPECT_FALSE(navigation_allowed(row.uri, NavigationCause::form, kNames)) << "a form to " << row.uri;
    }
}

TEST(BridgeHead, IsDecidedWithoutTheBody) {
    auto request = command_request("plugin%3Afs%7Cwrite_file", "application/octet-stream", "");
    // The head takes the body's length from this header and drops the header from those passed on.
    request.headers["lumetta-body-length"] = "3";  // what the bridge sends for a byte body
    auto head = parse_bridge_head(request, kKey, kNames);
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(head.value().command, "plugin:fs|write_file");
    EXPECT_EQ(head.value().form, BodyForm::bytes);
    EXPECT_EQ(head.value().length, std::optional<std::size_t>(3));
    EXPECT_EQ(head.value().headers.count("lumetta-body-length"), 0u);

    // The body arrives later and is moved in, not copied.
    Bytes body{1, 2, 3};
    const std::uint8_t* data = body.data();
    // Same buffer address after the move shows the bytes were not copied.
    auto parsed = parse_bridge_body(std::move(head).value(), std::move(body));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(std::get<Bytes>(parsed.value().body).data(), data);
}

// A header value too long to take is left uncopied by the platform, which
// gives only its length; the head is refused naming it, after the key.
TEST(BridgeHead, RefusesAHeaderValueTooLongToCopyNamingIt) {
    auto request = command_request("plugin%3Afs%7Cwrite_file", "application/octet-stream", "");
    // long_headers gives only a header's length, here 64 << 20 = 67108864 bytes, above the 1 MiB
    // limit.
    request.long_headers["options"] = std::size_t(64) << 20;
    auto head = parse_bridge_head(request, kKey, kNames);
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error().kind, ErrorKind::too_large);
    EXPECT_EQ(head.error().message, "the \"options\" header is larger than the 1 MiB allowed (67108864 bytes)");

    // The same oversized header with no key is refused as forbidden, not too_large, so the key is
    // checked first.
    request.headers.erase("lumetta-invoke-key");
    head = parse_bridge_head(request, kKey, kNames);
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error().kind, ErrorKind::forbidden);
}

// Returns the path of our origin with query and fragment cut and percent escapes left as they are;
// another scheme gives an empty string.
TEST(PagePath, IsThePathOfOurOriginWithoutQueryOrFragment) {
    EXPECT_EQ(page_path("lumetta://localhost/index.html", kNames), "/index.html");
    EXPECT_EQ(page_path("lumetta://localhost/assets/a%20b.js?v=1", kNames), "/assets/a%20b.js");
    EXPECT_EQ(page_path("lumetta://localhost/#frag", kNames), "/");
    EXPECT_EQ(page_path("https://localhost/index.html", kNames), "");
}

// An application path joins our page root with or without its leading slash; an external address
// is used as given.
TEST(WindowStartUri, ServesApplicationPathsFromOurScheme) {
    EXPECT_EQ(window_start_uri({WindowUrl::Kind::app, "index.html"}, kNames), "lumetta://localhost/index.html");
    EXPECT_EQ(window_start_uri({WindowUrl::Kind::app, "/sub/page.html"}, kNames), "lumetta://localhost/sub/page.html");
    EXPECT_EQ(window_start_uri({WindowUrl::Kind::external, "https://example.com/"}, kNames), "https://example.com/");
}

// JSON replies are serialised compactly with no spaces, null becomes "null", bytes go out
// unchanged as octet-stream, and an error sends its text with the command_failed status.
TEST(Reply, TravelsAsJsonBytesOrErrorText) {
    auto json = reply_to_response(Json{{"a", 1}});
    EXPECT_EQ(json.status, SchemeStatus::ok);
    EXPECT_EQ(json.content_type, "application/json");
    EXPECT_EQ(std::string(json.body.begin(), json.body.end()), R"({"a":1})");

    auto null = reply_to_response(Json(nullptr));
    EXPECT_EQ(std::string(null.body.begin(), null.body.end()), "null");

    auto bytes = reply_to_response(Bytes{0, 1, 2});
    EXPECT_EQ(bytes.content_type, "application/octet-stream");
    EXPECT_EQ(bytes.body, (Bytes{0, 1, 2}));

    auto error = reply_to_response(make_error("Command x not found"));
    EXPECT_EQ(error.status, SchemeStatus::command_failed);
    EXPECT_EQ(std::string(error.body.begin(), error.body.end()), "Command x not found");
}

// A string with an invalid UTF-8 byte still produces an ok answer with a body; its exact bytes are
// not checked.
TEST(Reply, TextThatIsNotUtf8DoesNotBreakTheAnswer) {
    auto response = reply_to_response(Json(std::string("a\xff" "b")));
    EXPECT_EQ(response.status, SchemeStatus::ok);
    EXPECT_FALSE(response.body.empty());
}

// The key appears as a quoted literal and the key placeholder is gone; the internals name and the
// key header name are both present.
TEST(BridgeScript, CarriesThisRunsKeyAndDefinesInvoke) {
    std::string script = bridge_initialisation_script(kKey, kNames);
    EXPECT_NE(script.find("\"" + kKey + "\""), std::string::npos);
    EXPECT_EQ(script.find("__LB_INVOKE_KEY__"), std::string::npos);
    EXPECT_NE(script.find("__HOST_INTERNALS__"), std::string::npos);
    EXPECT_NE(script.find(kNames.invoke_key_header), std::string::npos);
}

// A header name holding quotes must be escaped inside the script's string literal, and no default
// name or default page root may remain.
TEST(BridgeScript, TakesItsHeadersAndAddressFromTheNamesAsScriptLiterals) {
    HostNames names = kNames;
    names.scheme = "other";
    names.host = "here";
    names.invoke_key_header = "x-key\"';";
    names.body_length_header = "x-length";
    std::string script = bridge_initialisation_script(kKey, names);
    EXPECT_EQ(script.find("__LB_"), std::string::npos) << "a placeholder is left";
    EXPECT_NE(script.find(R"("x-key\"';")"), std::string::npos) << "a quote must not end the literal";
    EXPECT_NE(script.find(R"("x-length")"), std::string::npos);
    EXPECT_NE(script.find(R"("other://here/")"), std::string::npos);
    EXPECT_EQ(script.find(kNames.invoke_key_header), std::string::npos);
    EXPECT_EQ(script.find(kNames.page_root()), std::string::npos);
}

// Nothing of the page's address or headers is fixed: another program's names
// make another origin.
TEST(Names, DecideTheOriginTheKeyAndTheLengthHeaders) {
    // Changing scheme, host and the two header names moves every check: page paths, navigation,
    // origins and head parsing follow the new names only.
    HostNames names = kNames;
    names.scheme = "other";
    names.host = "here";
    names.invoke_key_header = "x-key";
    names.body_length_header = "x-length";

    EXPECT_EQ(page_path("other://here/index.html", names), "/index.html");
    EXPECT_EQ(page_path("lumetta://localhost/index.html", names), "");
    EXPECT_TRUE(navigation_allowed("other://here/", NavigationCause::load, names));
    EXPECT_FALSE(navigation_allowed("lumetta://localhost/", NavigationCause::load, names));
    EXPECT_FALSE(navigation_allowed("other://herex/", NavigationCause::load, names));
    EXPECT_TRUE(std::holds_alternative<LocalOrigin>(classify_origin("other://here/index.html", names)));
    EXPECT_FALSE(std::holds_alternative<LocalOrigin>(classify_origin("lumetta://localhost/index.html", names)));
    EXPECT_TRUE(std::holds_alternative<LocalOrigin>(
        request_origin({{"referer", "other://here/index.html"}, {"origin", "other://here"}}, names)));
    EXPECT_FALSE(std::holds_alternative<LocalOrigin>(
        request_origin({{"referer", "other://here/index.html"}, {"origin", "lumetta://localhost"}}, names)));
    EXPECT_EQ(window_start_uri({WindowUrl::Kind::app, "index.html"}, names), "other://here/index.html");

    SchemeRequest request;
    request.method = "POST";
    request.uri = "other://here/plugin%3Afs%7Cwrite_file";
    // Under these names the custom key and length headers are recognised, the length read as 3,
    // and both are removed from the headers passed on.
    request.headers = {{"x-key", kKey}, {"content-type", "application/octet-stream"}, {"x-length", "3"}};
    auto head = parse_bridge_head(request, kKey, names);
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(head.value().length, 3u);
    EXPECT_EQ(head.value().headers.count("x-key"), 0u);
    EXPECT_EQ(head.value().headers.count("x-length"), 0u);

    // Only the default key header is sent, which these names do not read, so the key counts as
    // missing.
    request.headers = {{kNames.invoke_key_header, kKey}, {"content-type", "application/json"}};
    auto refused = parse_bridge_head(request, kKey, names);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::forbidden) << "another header does not carry the key";
}

}  // namespace
}  // namespace lb::fw
