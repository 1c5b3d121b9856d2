#pragma once

// What the engine layer hands the bridge and takes back: plain values, so that the bridge never sees the engine and
// the engine layer never sees the bridge.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::platform {

using bytes = std::vector<std::uint8_t>;

struct header {
    std::string name;
    std::string value;
};
using header_list = std::vector<header>;

// The largest request body or message the shell reads. Far above what a page needs (a 1024 by 1024 image as an
// array of numbers is about 16 MiB of JSON); a larger one is refused before it is parsed.
inline constexpr std::size_t max_request_size = 64 * 1024 * 1024;

// An "ipc" scheme request as the engine hands it over.
struct scheme_request {
    std::string method;
    std::string path; // not percent-decoded, query removed, begins with "/"
    header_list headers;
    bytes body;
    // The URL of the web view's top document, as committed when the request arrived; empty before the first commit.
    std::string top_document_url;
    // Set when the engine could not hand over the whole body: the request is then answered with this, not read.
    std::string body_read_error;
};

struct scheme_response {
    int status = 200;
    header_list headers; // Content-Type when there is one and the CORS headers; the engine layer adds content-length
    bytes body;
};

// One message of the script-message road. Only the top document of a page can post one.
struct ipc_message {
    std::string text;
    std::string document_url;   // the URL of the document that posted it
    bool opaque_origin = false; // a sandboxed document: it has no origin a request could be classified by
};

// Answers one "ipc" scheme request. Usable from any thread, once; the engine layer hops to the main thread and drops
// the reply when the web view or the engine's task is gone. A responder released unanswered ends the request as a
// network failure, so the engine never keeps a request the shell will not answer.
class scheme_responder {
public:
    virtual ~scheme_responder() = default;
    virtual void respond(scheme_response response) = 0;
    // Ends the request as a dropped connection: no status, no body, nothing the page can tell apart from one.
    virtual void abandon() = 0;
};

} // namespace velmora::platform
