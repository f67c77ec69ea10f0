#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace quorvel::accountservice {

// The header in which the guard tells httplib the client's address. Whatever a client sends
// under this name is dropped, so only the guard's value reaches the handlers.
inline constexpr const char *clientAddressHeader = "X-Quorvel-Client-Address";

// What one request may bring.
struct RequestBounds {
    // The request line and headers together, the lines among them and the longest line (a
    // chunked body's trailer has the same bounds); past these, 431. They sit well within
    // httplib's own (a line of 8 KiB, 100 headers), beside the two headers the guard adds.
    std::size_t headerBytes = 32 * 1024;
    std::size_t headerLines = 64;
    std::size_t lineBytes = 4 * 1024;
    // The body, whether it comes with a Content-Length or chunked; past it, 413.
    std::size_t body = 8 * 1024 * 1024;
    // Requests one connection carries.
    std::size_t perConnection = 100;
};

// Reads a client's bytes one request at a time and writes the request out again in the one
// form httplib is given: its line and headers as sent, less those that frame the body or the
// connection or that only the guard may set, then a Content-Length and the client's address. A
// chunked body is read whole, within the body bound, and goes on decoded. So httplib never
// judges a request's end otherwise than the guard did, and a client cannot name its own
// address. What the grammar below does not allow is refused rather than guessed at.
class RequestFraming {
public:
    enum class Stage {
        awaiting,    // no byte of the next request yet
        headers,     // its line and headers are coming
        body,        // a Content-Length body passes through
        chunkedBody, // a chunked body is read whole before the request goes on
        passed,      // the request has gone on whole: next() starts on the next one
        refused,     // the request broke a bound or the grammar: refusalStatus() says which
    };

    RequestFraming(const RequestBounds &bounds, std::string clientAddress)
        : bounds_(bounds)
        , clientAddress_(std::move(clientAddress))
    {}

    // Takes bytes read from the client, up to the end of the request, and appends to `out` what
    // of them is ready for httplib; how many it took.
    std::size_t take(const char *data, std::size_t size, std::string &out);
    // Once a request has passed: the connection's next one is awaited.
    void next()
    {
        if (stage_ == Stage::passed)
            stage_ = Stage::awaiting;
    }

    Stage stage() const { return stage_; }
    // Requests passed on whole so far.
    std::size_t requestsPassed() const { return passed_; }
    // The request being read, or passed, is the connection's last: its client asked to close,
    // spoke HTTP/1.0, or used up the connection's count.
    bool lastRequest() const { return last_; }
    // Its client waits for a 100 (Continue) before it sends the body; httplib is not asked.
    bool wantsContinue() const { return continueWanted_; }
    // It asks for an answer's head only: the answer's length is of a body that does not come.
    bool headOnly() const { return headOnly_; }
    // 400, 413 or 431, once refused.
    int refusalStatus() const { return refusal_; }

private:
    std::size_t takeHead(const char *data, std::size_t size, std::string &out);
    std::size_t takeChunked(const char *data, std::size_t size, std::string &out);
    // Parses the head and writes it out, or holds it back for a chunked body, or refuses it.
    void passHead(std::string &out);
    void passRequest();
    void refuse(int status)
    {
        stage_ = Stage::refused;
        refusal_ = status;
    }

    RequestBounds bounds_;
    std::string clientAddress_;
    Stage stage_ = Stage::awaiting;
    std::size_t passed_ = 0;
    int refusal_ = 0;
    bool last_ = false;
    bool continueWanted_ = false;
    bool headOnly_ = false;
    std::string head_;         // the request line and headers, until their end is in
    std::size_t bodyLeft_ = 0; // of a Content-Length body

    // A chunked body as it is decoded.
    enum class ChunkPart { size, data, dataEnd, trailer } chunkPart_ = ChunkPart::size;
    std::string heldHead_; // the request's head, written out once the body's length is known
    std::string body_;     // the decoded data
    std::string line_;     // a chunk's size line or a trailer line, until its end is in
    std::size_t chunkLeft_ = 0;
    std::size_t chunkedBytes_ = 0; // as sent, framing included
    std::size_t trailerBytes_ = 0;
    std::size_t trailerLines_ = 0;
};

} // namespace quorvel::accountservice
