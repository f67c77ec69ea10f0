#include "request_framing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvel::accountservice {
namespace {

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool isTokenCharacter(unsigned char c)
{
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return isTokenCharacter(c); });
}

// A control character other than a tab: never in a header's value (a bare CR or LF among them).
bool isControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Whether a comma-separated header value names `token`.
bool listsToken(std::string_view value, std::string_view token)
{
    while (!value.empty()) {
        const auto comma = value.find(',');
        if (sameName(trimmed(value.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// Headers the guard writes itself, and those httplib would add beside a client's own copy,
// which a handler asking for the first would then read: a client's are dropped.
constexpr std::array guardOnlyHeaders{clientAddressHeader, "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
// Hop-by-hop headers, which the guard answers itself. Upgrade is dropped so that no release's
// httplib switches a connection to another protocol the guard would not follow.
constexpr std::array connectionHeaders{"Connection", "Keep-Alive", "Upgrade", "TE", "Proxy-Connection"};

} // namespace

std::size_t RequestFraming::take(const char *data, std::size_t size, std::string &out)
{
    std::size_t at = 0;
    while (at < size) {
        switch (stage_) {
        case Stage::awaiting:
            // An empty line before a request is allowed, and skipped.
            if (data[at] == '\r' || data[at] == '\n') {
                ++at;
                break;
            }
            stage_ = Stage::headers;
            last_ = continueWanted_ = false;
            break;
        case Stage::headers: at += takeHead(data + at, size - at, out); break;
        case Stage::body: {
            const std::size_t n = std::min(bodyLeft_, size - at);
            out.append(data + at, n);
            at += n;
            bodyLeft_ -= n;
            if (bodyLeft_ == 0)
                passRequest();
            break;
        }
        case Stage::chunkedBody: at += takeChunked(data + at, size - at, out); break;
        case Stage::passed:
        case Stage::refused: return at;
        }
    }
    return at;
}

std::size_t RequestFraming::takeHead(const char *data, std::size_t size, std::string &out)
{
    const std::size_t before = head_.size();
    // At most one byte past the bound is kept, to tell a head that ends at it from a longer one.
    head_.append(data, std::min(size, bounds_.headerBytes + 1 - before));
    const auto end = head_.find("\r\n\r\n", before < 3 ? 0 : before - 3);
    if (end == std::string::npos) {
        if (head_.size() > bounds_.headerBytes)
            refuse(431);
        return size;
    }
    head_.resize(end + 4);
    const std::size_t taken = head_.size() - before;
    passHead(out);
    head_.clear();
    return taken;
}

void RequestFraming::passHead(std::string &out)
{
    std::string_view head(head_);
    head.remove_suffix(2); // the empty line; every line left ends with CRLF
    std::string written;
    written.reserve(head.size() + 128);
    bool chunked = false, lengthGiven = false, close = false, expectsContinue = false;
    std::size_t length = 0, lines = 0;
    while (!head.empty()) {
        const auto end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head.remove_prefix(end + 2);
        if (line.size() > bounds_.lineBytes || lines > bounds_.headerLines) {
            refuse(431);
            return;
        }
        if (lines++ == 0) {
            // method SP target SP version, with nothing else between or around them.
            const auto first = line.find(' '), second = line.find(' ', first + 1);
            const std::string_view version = second == std::string_view::npos ? "" : line.substr(second + 1);
            const std::string_view target =
                first == std::string_view::npos ? "" : line.substr(first + 1, second - first - 1);
            const bool targetValid = !target.empty() && std::none_of(target.begin(), target.end(), [](unsigned char c) {
                return c <= ' ' || c == 0x7f;
            });
            if (!isToken(line.substr(0, first)) || !targetValid || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
                refuse(400);
                return;
            }
            // An HTTP/1.0 client's connection carries its one request.
            close = version == "HTTP/1.0";
            headOnly_ = line.substr(0, first) == "HEAD";
            written.append(line).append("\r\n");
            continue;
        }
        const auto colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = colon == std::string_view::npos ? "" : trimmed(line.substr(colon + 1));
        // A line folded onto the one before, a name with blanks before its colon, or a control
        // character: each is read one way by one parser and another by the next.
        if (colon == std::string_view::npos || !isToken(name)
            || std::any_of(value.begin(), value.end(), [](unsigned char c) { return isControl(c); })) {
            refuse(400);
            return;
        }
        const auto named = [&](const auto &names) {
            return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return sameName(name, n); });
        };
        if (sameName(name, "Content-Length")) {
            if (lengthGiven || value.empty() || value.size() > 18
                || !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
                refuse(400);
                return;
            }
            lengthGiven = true;
            for (const char c : value)
                length = length * 10 + std::size_t(c - '0');
        } else if (sameName(name, "Transfer-Encoding")) {
            // Only a chunked body, named once, is taken: another coding would leave its end to
            // whoever reads it next.
            if (chunked || !sameName(value, "chunked")) {
                refuse(400);
                return;
            }
            chunked = true;
        } else if (sameName(name, "Connection")) {
            close = close || listsToken(value, "close");
        } else if (sameName(name, "Expect")) {
            // The guard answers it: httplib gets a request whose body is on its way already.
            expectsContinue = sameName(value, "100-continue");
        } else if (!named(guardOnlyHeaders) && !named(connectionHeaders)) {
            written.append(line).append("\r\n");
        }
    }
    if (chunked && lengthGiven) {
        refuse(400);
        return;
    }
    if (length > bounds_.body) {
        refuse(413);
        return;
    }
    last_ = close || passed_ + 1 >= bounds_.perConnection;
    continueWanted_ = expectsContinue && (chunked || length > 0);
    written.append(clientAddressHeader).append(": ").append(clientAddress_).append("\r\n");
    if (chunked) {
        heldHead_ = std::move(written);
        body_.clear();
        chunkPart_ = ChunkPart::size;
        chunkedBytes_ = trailerBytes_ = trailerLines_ = 0;
        line_.clear();
        stage_ = Stage::chunkedBody;
        return;
    }
    out.append(written).append("Content-Length: ").append(std::to_string(length)).append("\r\n\r\n");
    bodyLeft_ = length;
    if (length == 0)
        passRequest();
    else
        stage_ = Stage::body;
}

std::size_t RequestFraming::takeChunked(const char *data, std::size_t size, std::string &out)
{
    // Framing may add to the data, but not without bound: many small chunks with long
    // extensions would otherwise be read for the whole body time.
    const std::size_t framedLimit = 2 * bounds_.body + 64 * 1024;
    std::size_t at = 0;
    while (at < size && stage_ == Stage::chunkedBody) {
        if (chunkPart_ == ChunkPart::data) {
            const std::size_t n = std::min(chunkLeft_, size - at);
            body_.append(data + at, n);
            at += n;
            chunkLeft_ -= n;
            if (chunkLeft_ == 0)
                chunkPart_ = ChunkPart::dataEnd;
            continue;
        }
        // The other parts are lines: gather one up to its LF.
        const char *lf = static_cast<const char *>(std::memchr(data + at, '\n', size - at));
        const std::size_t n = lf ? std::size_t(lf - (data + at)) + 1 : size - at;
        const std::size_t lineLimit = chunkPart_ == ChunkPart::trailer ? bounds_.lineBytes : 1024;
        if (line_.size() + n > lineLimit + 2) {
            refuse(chunkPart_ == ChunkPart::trailer ? 431 : 400);
            break;
        }
        line_.append(data + at, n);
        at += n;
        if (!lf)
            continue;
        if (line_.size() < 2 || line_[line_.size() - 2] != '\r') {
            refuse(400); // a bare LF
            break;
        }
        line_.resize(line_.size() - 2);
        const std::string_view line(line_);
        switch (chunkPart_) {
        case ChunkPart::dataEnd:
            if (!line.empty()) {
                refuse(400);
                break;
            }
            chunkPart_ = ChunkPart::size;
            break;
        case ChunkPart::size: {
            std::size_t digits = 0, chunk = 0;
            while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) {
                const char c = line[digits];
                chunk = chunk * 16
                        + std::size_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
                if (++digits > 15)
                    break;
            }
            const std::string_view rest = trimmed(line.substr(digits));
            if (digits == 0 || digits > 15 || (!rest.empty() && rest.front() != ';')) {
                refuse(400);
                break;
            }
            if (chunk > bounds_.body - body_.size()) {
                refuse(413);
                break;
            }
            chunkLeft_ = chunk;
            chunkPart_ = chunk == 0 ? ChunkPart::trailer : ChunkPart::data;
            break;
        }
        case ChunkPart::trailer:
            if (line.empty()) {
                out.append(heldHead_)
                    .append("Content-Length: ")
                    .append(std::to_string(body_.size()))
                    .append("\r\n\r\n");
                out.append(body_);
                heldHead_.clear();
                body_.clear();
                body_.shrink_to_fit();
                passRequest();
                break;
            }
            // Trailers are read within the header bounds and dropped: no handler asks for them.
            trailerBytes_ += line.size() + 2;
            if (++trailerLines_ > bounds_.headerLines || trailerBytes_ > bounds_.headerBytes)
                refuse(431);
            break;
        case ChunkPart::data: break;
        }
        line_.clear();
    }
    chunkedBytes_ += at;
    if (stage_ == Stage::chunkedBody && chunkedBytes_ > framedLimit)
        refuse(413);
    return at;
}

void RequestFraming::passRequest()
{
    ++passed_;
    stage_ = Stage::passed;
}

} // namespace quorvel::accountservice
