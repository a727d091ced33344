// vrel-ipp-proxy: a loopback proxy in front of the test printer that misbehaves on purpose
// around the request carrying a job's document (Send-Document or Print-Job).
//
//   vrel-ipp-proxy TARGET_PORT MODE [BYTES]
//
// It listens on a free port of 127.0.0.1, prints "ipp://127.0.0.1:PORT/ipp/print" on stdout
// once it accepts connections, and forwards everything to 127.0.0.1:TARGET_PORT, except:
//   pass      nothing: a plain relay
//   swallow   the printer's answer to the document request never reaches the client, and
//             the connection stays open
//   close     instead of that answer the client's connection is closed
//   freeze    after BYTES bytes of document the proxy stops reading and writing on every
//             connection and accepts no more (a printer frozen mid-document)
//   pause     after BYTES bytes of document the proxy stops reading that request's connection;
//             other connections (a cancel, say) are served as usual
//   silent    a server that takes connections (the kernel completes them) and never reads or
//             answers anything: TARGET_PORT is not used
// It logs on stderr when it freezes or pauses ("frozen ...", "paused ..."). SIGTERM stops it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

enum class Mode { Pass, Swallow, Close, Freeze, Pause, Silent };

constexpr int kSendDocument = 0x0006;
constexpr int kPrintJob = 0x0002;

volatile sig_atomic_t stopping = 0;

void OnTerm(int) { stopping = 1; }

// Follows one direction of an HTTP/1.1 stream: header blocks, bodies sized by Content-Length
// or chunked, and for requests the IPP operation in the body's first four bytes.
class HttpStream {
public:
    enum Event { Event_None, Event_HeadersDone, Event_MessageDone };

    explicit HttpStream(bool requests) : requests(requests) {}

    // Consumes one byte; reports where messages begin and end.
    Event Feed(unsigned char c) {
        switch (state) {
        case State::Headers:
            header += (char)c;
            if (header.size() > 65536) header.erase(0, 32768);
            if (header.size() >= 4 && header.compare(header.size() - 4, 4, "\r\n\r\n") == 0) {
                StartBody();
                return Event_HeadersDone;
            }
            return Event_None;
        case State::Length:
            Body(c);
            if (--remaining == 0) return Finish();
            return Event_None;
        case State::ChunkSize:
            line += (char)c;
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
                unsigned long size = std::strtoul(line.c_str(), nullptr, 16);
                line.clear();
                if (size == 0) {
                    state = State::Trailer;
                } else {
                    remaining = size;
                    state = State::ChunkData;
                }
            }
            return Event_None;
        case State::ChunkData:
            Body(c);
            if (--remaining == 0) state = State::ChunkEnd;
            return Event_None;
        case State::ChunkEnd:
            line += (char)c;
            if (line.size() == 2) {
                line.clear();
                state = State::ChunkSize;
            }
            return Event_None;
        case State::Trailer:
            line += (char)c;
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
                bool empty = line.size() == 2;
                line.clear();
                if (empty) return Finish();
            }
            return Event_None;
        }
        return Event_None;
    }

    bool InHeaders() const { return state == State::Headers; }
    int Status() const { return status; }   // of the response whose headers just ended
    int Operation() const { return operation; }  // of the current request, 0 until known
    unsigned long long BodyBytes() const { return bodyBytes; }

private:
    enum class State { Headers, Length, ChunkSize, ChunkData, ChunkEnd, Trailer };

    static std::string Lower(std::string text) {
        for (char& c : text) c = (char)std::tolower((unsigned char)c);
        return text;
    }

    void StartBody() {
        std::string lower = Lower(header);
        status = 0;
        if (!requests && lower.rfind("http/", 0) == 0) {
            size_t space = lower.find(' ');
            if (space != std::string::npos) status = std::atoi(lower.c_str() + space + 1);
        }
        operation = 0;
        prefix.clear();
        bodyBytes = 0;
        header.clear();
        size_t length = lower.find("\r\ncontent-length:");
        if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
            state = State::ChunkSize;
        } else if (length != std::string::npos && std::strtoull(lower.c_str() + length + 17, nullptr, 10) > 0) {
            remaining = std::strtoull(lower.c_str() + length + 17, nullptr, 10);
            state = State::Length;
        } else {
            state = State::Headers;  // no body (or an interim answer)
        }
    }

    void Body(unsigned char c) {
        bodyBytes++;
        if (requests && prefix.size() < 4) {
            prefix += (char)c;
            if (prefix.size() == 4) operation = ((unsigned char)prefix[2] << 8) | (unsigned char)prefix[3];
        }
    }

    Event Finish() {
        state = State::Headers;
        return Event_MessageDone;
    }

    bool requests;
    State state = State::Headers;
    std::string header;
    std::string line;
    std::string prefix;
    unsigned long long remaining = 0;
    unsigned long long bodyBytes = 0;
    int status = 0;
    int operation = 0;
};

struct Relay {
    int client = -1;
    int printer = -1;
    std::string toPrinter;  // bytes waiting to be written
    std::string toClient;
    std::string heldHeader;  // the printer's header block being read, not yet forwarded
    HttpStream requests{true};
    HttpStream responses{false};
    std::deque<int> pendingOperations;  // operations of requests still waiting for an answer
    bool swallowing = false;            // the printer's bytes are dropped from here on
    bool paused = false;                // the client's bytes are no longer read
    bool closing = false;
};

int ConnectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (sockaddr*)&address, sizeof(address)) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

bool IsDocumentRequest(int operation) { return operation == kSendDocument || operation == kPrintJob; }

class Proxy {
public:
    Proxy(int targetPort, Mode mode, unsigned long long triggerBytes)
        : targetPort(targetPort), mode(mode), triggerBytes(triggerBytes), frozen(mode == Mode::Silent) {}

    int Listen() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (listener < 0 || bind(listener, (sockaddr*)&address, sizeof(address)) != 0 || listen(listener, 64) != 0 ||
            getsockname(listener, (sockaddr*)&address, &size) != 0)
            return -1;
        return ntohs(address.sin_port);
    }

    void Run() {
        while (!stopping) {
            std::vector<pollfd> fds;
            std::vector<std::pair<Relay*, bool>> owners;  // relay, true for its client side
            if (!frozen) fds.push_back(pollfd{listener, POLLIN, 0});
            owners.push_back({nullptr, false});
            for (auto& relay : relays) {
                if (frozen) break;
                short clientEvents = (relay->paused ? 0 : POLLIN) | (relay->toClient.empty() ? 0 : POLLOUT);
                short printerEvents = POLLIN | (relay->toPrinter.empty() ? 0 : POLLOUT);
                fds.push_back(pollfd{relay->client, clientEvents, 0});
                owners.push_back({relay.get(), true});
                fds.push_back(pollfd{relay->printer, printerEvents, 0});
                owners.push_back({relay.get(), false});
            }
            if (frozen) {
                // Holds every socket open, reads nothing and answers nothing.
                pause();
                continue;
            }
            if (poll(fds.data(), fds.size(), 500) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents & POLLIN) Accept();
            for (size_t i = 1; i < fds.size() && !frozen; i++) {
                Relay* relay = owners[i].first;
                if (!relay || relay->closing) continue;
                if (owners[i].second)
                    ServeClient(*relay, fds[i].revents);
                else
                    ServePrinter(*relay, fds[i].revents);
            }
            for (size_t i = 0; i < relays.size();) {
                if (relays[i]->closing) {
                    close(relays[i]->client);
                    close(relays[i]->printer);
                    relays.erase(relays.begin() + (long)i);
                } else {
                    i++;
                }
            }
        }
    }

private:
    void Accept() {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        int printer = ConnectTo(targetPort);
        if (printer < 0) {
            close(client);
            return;
        }
        auto relay = std::make_unique<Relay>();
        relay->client = client;
        relay->printer = printer;
        relays.push_back(std::move(relay));
    }

    static bool Flush(int fd, std::string& pending) {
        while (!pending.empty()) {
            ssize_t n = send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            pending.erase(0, (size_t)n);
        }
        return true;
    }

    void ServeClient(Relay& relay, short events) {
        if ((events & POLLOUT) && !Flush(relay.client, relay.toClient)) relay.closing = true;
        if (!(events & (POLLIN | POLLHUP | POLLERR)) || relay.paused) return;
        char buffer[16384];
        ssize_t n = recv(relay.client, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            relay.closing = true;
            return;
        }
        for (ssize_t i = 0; i < n; i++) {
            HttpStream::Event event = relay.requests.Feed((unsigned char)buffer[i]);
            relay.toPrinter += buffer[i];
            if (event == HttpStream::Event_MessageDone) relay.pendingOperations.push_back(relay.requests.Operation());
            if ((mode == Mode::Freeze || mode == Mode::Pause) && IsDocumentRequest(relay.requests.Operation()) &&
                relay.requests.BodyBytes() >= triggerBytes) {
                if (mode == Mode::Freeze) {
                    std::fprintf(stderr, "frozen after %llu bytes of document\n", relay.requests.BodyBytes());
                    frozen = true;
                    return;
                }
                std::fprintf(stderr, "paused after %llu bytes of document\n", relay.requests.BodyBytes());
                relay.paused = true;
                Flush(relay.printer, relay.toPrinter);
                return;
            }
        }
        if (!Flush(relay.printer, relay.toPrinter)) relay.closing = true;
    }

    void ServePrinter(Relay& relay, short events) {
        if ((events & POLLOUT) && !Flush(relay.printer, relay.toPrinter)) relay.closing = true;
        if (!(events & (POLLIN | POLLHUP | POLLERR))) return;
        char buffer[16384];
        ssize_t n = recv(relay.printer, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            relay.closing = true;
            return;
        }
        for (ssize_t i = 0; i < n && !relay.swallowing; i++) {
            bool inHeader = relay.responses.InHeaders();
            HttpStream::Event event = relay.responses.Feed((unsigned char)buffer[i]);
            (inHeader ? relay.heldHeader : relay.toClient) += buffer[i];
            if (event != HttpStream::Event_HeadersDone) continue;
            std::string header;
            header.swap(relay.heldHeader);
            if (relay.responses.Status() < 200) {
                relay.toClient += header;  // an interim answer ("100 Continue")
                continue;
            }
            // A final answer: to the oldest request still waiting, or to the one being sent.
            int operation = relay.requests.Operation();
            if (!relay.pendingOperations.empty()) {
                operation = relay.pendingOperations.front();
                relay.pendingOperations.pop_front();
            }
            if (!IsDocumentRequest(operation) || (mode != Mode::Swallow && mode != Mode::Close)) {
                relay.toClient += header;
                continue;
            }
            if (mode == Mode::Close) {
                Flush(relay.client, relay.toClient);
                relay.closing = true;
                return;
            }
            relay.swallowing = true;
        }
        if (!Flush(relay.client, relay.toClient)) relay.closing = true;
    }

    int targetPort;
    Mode mode;
    unsigned long long triggerBytes;
    int listener = -1;
    bool frozen;
    std::vector<std::unique_ptr<Relay>> relays;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TARGET_PORT pass|swallow|close|freeze|pause|silent [BYTES]\n", argv[0]);
        return 2;
    }
    int targetPort = std::atoi(argv[1]);
    std::string name = argv[2];
    Mode mode = name == "swallow" ? Mode::Swallow
                : name == "close" ? Mode::Close
                : name == "freeze" ? Mode::Freeze
                : name == "pause"  ? Mode::Pause
                : name == "silent" ? Mode::Silent
                                   : Mode::Pass;
    if (name != "pass" && mode == Mode::Pass) {
        std::fprintf(stderr, "unknown mode %s\n", name.c_str());
        return 2;
    }
    unsigned long long triggerBytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    struct sigaction action {};
    action.sa_handler = OnTerm;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    Proxy proxy(targetPort, mode, triggerBytes);
    int port = proxy.Listen();
    if (port <= 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("ipp://127.0.0.1:%d/ipp/print\n", port);
    std::fflush(stdout);
    proxy.Run();
    return 0;
}
