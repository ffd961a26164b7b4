#include "common/transport/WebUiTransport.h"

#include "common/runtime/Log.h"
#include "common/runtime/Progress.h"
#include "common/runtime/StopSignalsBlocked.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"

#include <tinyxml.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace {

const char* const webUiTransportUnit = "common/WebUiTransport";
// The length line: at most this many digits, then the line feed.
const size_t maxLengthDigits = 20;
const size_t readPiece = 64 * 1024;

std::mutex handlesLock;
std::unique_ptr<WebUiTransport::rep> shared;
int useCount = 0;
std::atomic<WebUiTransport::WaitObserver> waitObserver{nullptr};

// The observer is told of the wait on every way out of it.
class ClientWait {
public:
    ClientWait() : observer(waitObserver) {
        if (observer)
            observer(true);
    }
    ClientWait(const ClientWait&) = delete;
    ClientWait& operator=(const ClientWait&) = delete;
    ~ClientWait() {
        if (observer)
            observer(false);
    }

private:
    WebUiTransport::WaitObserver observer;
};

std::string systemError() {
    return strerror(errno);
}

error transportError(const std::string& text) {
    const std::string reason = systemError();
    return error(4, 2, 1, 2) << text << reason;
}

WebUiTransport::rep& representation() {
    std::lock_guard<std::mutex> hold(handlesLock);
    if (!shared)
        throw internal_error(webUiTransportUnit, __LINE__);
    return *shared;
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw error(4, 2, 1, 2) << "BackendProtocol: socket path too long: " << path;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

std::string temporaryBase() {
    const char* base = getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

// Only the back end's own user (root) may send requests.
bool peerIsTrusted(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == 0 || credentials.uid == geteuid();
}

std::string publishedPath() {
    const char* published = getenv(WebUiTransport::socketEnvironment);
    return published ? published : "";
}

bool writeAll(int socket, const std::string& data) {
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t result = send(socket, data.data() + written, data.size() - written, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        written += static_cast<size_t>(result);
    }
    return true;
}

} // namespace

WebUiTransport::WebUiTransport(int mode, std::chrono::milliseconds idleTimeout) {
    std::lock_guard<std::mutex> hold(handlesLock);
    if (!shared) {
        if (mode == server)
            shared = std::make_unique<tcp>(idleTimeout);
        else
            shared = std::make_unique<tcp>(publishedPath());
    }
    ++useCount;
}

WebUiTransport::~WebUiTransport() {
    std::lock_guard<std::mutex> hold(handlesLock);
    if (--useCount == 0)
        shared.reset();
}

void WebUiTransport::waitCommand(RecordedStop recordedStop, int clientProcessEnd,
                                 std::chrono::milliseconds limit) {
    representation().waitCommand(recordedStop, clientProcessEnd, limit);
}

std::string WebUiTransport::getCommand() {
    return representation().getCommand();
}

void WebUiTransport::sendAnswer(const TiXmlDocument& answer) {
    rep& transport = representation();
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    answer.Accept(&printer);
    if (const TiXmlElement* root = answer.RootElement()) {
        TiXmlPrinter rootPrinter;
        rootPrinter.SetStreamPrinting();
        root->Accept(&rootPrinter);
        Log::stream(3, true) << "answer sent: " << rootPrinter.Str();
    }
    transport.sendAnswer(printer.Str());
}

bool WebUiTransport::clientLeft() {
    return representation().clientLeft();
}

std::string WebUiTransport::sendCommand(const std::string& payload, int madeFor) {
    return representation().sendCommand(payload, madeFor);
}

std::string WebUiTransport::socketPath() {
    std::lock_guard<std::mutex> hold(handlesLock);
    return shared ? shared->path() : publishedPath();
}

void WebUiTransport::setClientWaitObserver(WaitObserver observer) {
    waitObserver = observer;
}

void WebUiTransport::leaveServerToParent() {
    std::lock_guard<std::mutex> hold(handlesLock);
    if (!shared)
        return;
    shared->abandon();
    shared.reset();
    useCount = 0;
}

WebUiTransport::tcp::tcp(std::chrono::milliseconds idleTimeout) : idleTimeout(idleTimeout) {
    listen();
}

WebUiTransport::tcp::tcp(const std::string& path) : socketFile(path) {}

WebUiTransport::tcp::~tcp() {
    closeClient();
    if (listenSocket < 0)
        return;
    if (close(listenSocket) != 0)
        Log::stream(0, true) << "ERROR: close WebUiTransport socket: " << systemError();
    if (fileops::exists(socketFile))
        fileops::remove(socketFile);
    if (rmdir(directory.c_str()) != 0)
        Log::stream(1, true) << "Can't remove " << directory << ": " << systemError();
}

void WebUiTransport::tcp::abandon() {
    closeClient();
    if (listenSocket >= 0)
        close(listenSocket);
    listenSocket = -1;
    socketFile.clear();
    directory.clear();
}

// The socket lives in a fresh directory that only root can enter, so no other user can replace it
// or connect to it.
void WebUiTransport::tcp::listen() {
    std::string pattern = temporaryBase() + "/moxel-webui-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        throw transportError("BackendProtocol: create socket directory failed: ");
    directory = pattern;
    socketFile = directory + "/socket";
    if (chmod(directory.c_str(), 0700) != 0)
        throw transportError("BackendProtocol: create socket directory failed: ");

    listenSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket < 0)
        throw transportError("BackendProtocol: create socket failed: ");
    const sockaddr_un address = addressOf(socketFile);
    const mode_t oldMask = umask(077);
    const int bound = bind(listenSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindErrno = errno;
    umask(oldMask);
    if (bound != 0) {
        errno = bindErrno;
        throw transportError("BackendProtocol: bind socket failed: ");
    }
    if (::listen(listenSocket, 2) != 0)
        throw transportError("BackendProtocol: listen on socket failed: ");
    setenv(socketEnvironment, socketFile.c_str(), 1);
}

bool WebUiTransport::tcp::completeFrame(const std::string& buffer, std::string* payload) {
    const size_t lineEnd = buffer.find('\n');
    if (lineEnd == std::string::npos) {
        if (buffer.size() > maxLengthDigits)
            throw std::length_error("frame length line too long");
        return false;
    }
    if (lineEnd == 0 || lineEnd > maxLengthDigits || buffer.find_first_not_of("0123456789") != lineEnd)
        throw std::length_error("bad frame length line");
    const unsigned long long length = std::stoull(buffer.substr(0, lineEnd));
    if (length > maxFrameSize)
        throw std::length_error("frame of " + std::to_string(length) + " bytes is over the limit of " +
                                std::to_string(maxFrameSize));
    const size_t have = buffer.size() - lineEnd - 1;
    if (have > length)
        throw std::length_error("frame longer than its length line says");
    if (have < length)
        return false;
    if (payload)
        *payload = buffer.substr(lineEnd + 1);
    return true;
}

std::string WebUiTransport::tcp::makeFrame(const std::string& payload) {
    return std::to_string(payload.size()) + '\n' + payload;
}

void WebUiTransport::tcp::closeClient() {
    if (clientSocket >= 0)
        close(clientSocket);
    clientSocket = -1;
}

void WebUiTransport::tcp::dropClient(const std::string& why) {
    Log::stream(0, true) << "ERROR: read xml_command to buf: " << why;
    closeClient();
    buffer.clear();
}

void WebUiTransport::tcp::acceptClient() {
    clientSocket = accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (clientSocket < 0) {
        Log::stream(0, true) << "ERROR: in accept webui client: " << systemError();
        clientSocket = -1;
        return;
    }
    if (!peerIsTrusted(clientSocket)) {
        Log::stream(0, true) << "ERROR: in accept webui client: peer is not root";
        closeClient();
    }
}

bool WebUiTransport::tcp::readFromClient() {
    char piece[readPiece];
    const ssize_t got = read(clientSocket, piece, sizeof piece);
    if (got < 0) {
        if (errno == EINTR)
            return false;
        dropClient(systemError());
        return false;
    }
    if (got == 0) {
        dropClient("peer closed the connection before a whole request");
        return false;
    }
    buffer.append(piece, static_cast<size_t>(got));
    try {
        if (!completeFrame(buffer, nullptr))
            return false;
    } catch (const std::exception& bad) {
        dropClient(bad.what());
        return false;
    }
    if (shutdown(clientSocket, SHUT_RD) != 0)
        Log::stream(0, true) << "ERROR: complete read of xml_command: " << systemError();
    return true;
}

namespace {

// Holds back the stop signals from the check of a recorded stop until the wait that lets them in again, so
// that a signal that comes in between interrupts the wait instead of waiting with it.
class StopSignalsHeld {
public:
    // Waits for one of `watched` to be readable with the stop signals let in; as ppoll.
    template <size_t N> int waitReadable(pollfd (&watched)[N], std::chrono::milliseconds limit) const {
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
        const timespec wait{static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
        return ppoll(watched, N, &wait, &blocked.before());
    }

private:
    StopSignalsBlocked blocked;
};

} // namespace

// While a connection is open only it is watched: the next client waits in the backlog. A stop recorded
// before the wait, while the last request was handled, ends it as one that comes during it. A caller that
// keeps stops and waits without a limit has not seen the stop: it is told once no request is under way.
// The end of the client process ends the wait before a request of its that came first: no answer would
// reach it.
void WebUiTransport::tcp::waitCommand(RecordedStop recordedStop, int clientProcessEnd,
                                      std::chrono::milliseconds limit) {
    closeClient();
    buffer.clear();
    for (;;) {
        const int socket = clientSocket >= 0 ? clientSocket : listenSocket;
        // A negative descriptor is passed over.
        pollfd watched[] = {{socket, POLLIN, 0}, {clientProcessEnd, POLLIN, 0}};
        int ready;
        int failure = 0;
        {
            const StopSignalsHeld held;
            if (recordedStop == RecordedStop::ends)
                Progress::checkTermination();
            else if (limit.count() == 0 && clientSocket < 0 && Progress::terminationSignal() != 0)
                throw stopCame();
            ready = held.waitReadable(watched, limit.count() > 0 ? limit : idleTimeout);
            failure = errno;
        }
        if (ready < 0) {
            if (failure != EINTR)
                throw error(4, 1, 1, 2) << "ppoll: " << std::strerror(failure);
            continue;
        }
        // A limit does not cut short a request under way.
        if (ready == 0 && limit.count() > 0 && clientSocket >= 0) {
            limit = std::chrono::milliseconds(0);
            continue;
        }
        if (ready == 0)
            throw timeout();
        if (watched[1].revents != 0)
            throw clientProcessEnded();
        if (socket == listenSocket)
            acceptClient();
        else if (readFromClient())
            return;
    }
}

std::string WebUiTransport::tcp::getCommand() {
    std::string payload;
    if (!completeFrame(buffer, &payload))
        throw internal_error(webUiTransportUnit, __LINE__);
    return payload;
}

// Only a closed connection hangs up both ways: the client shuts its writing side once it has sent
// its request.
bool WebUiTransport::tcp::clientLeft() const {
    if (clientSocket < 0)
        return true;
    pollfd connection{clientSocket, 0, 0};
    return poll(&connection, 1, 0) == 1 && (connection.revents & (POLLHUP | POLLERR)) != 0;
}

void WebUiTransport::tcp::sendAnswer(const std::string& payload) {
    if (clientSocket < 0) {
        Log::stream(0, true) << "Warning: XML answer is already sent (try to send '" << payload << "'";
        return;
    }
    if (!writeAll(clientSocket, makeFrame(payload)))
        Log::stream(0, true) << "ERROR: write to xml_fd: " << systemError();
    if (shutdown(clientSocket, SHUT_WR) != 0)
        Log::stream(0, true) << "ERROR: complete write to xml_fd: " << systemError();
    if (close(clientSocket) != 0)
        Log::stream(0, true) << "ERROR: close xml_fd: " << systemError();
    clientSocket = -1;
}

namespace {

// Closes the client's connection on every way out.
struct Connection {
    int fd;
    ~Connection() {
        if (fd >= 0)
            close(fd);
    }
};

// Waits until the back end's connection has bytes or its end to read: true then, false when the peer of
// `madeFor` leaves first (closes it, or its writing side).
bool answerBeforeLeaving(int connection, int madeFor) {
    pollfd watched[] = {{connection, POLLIN, 0}, {madeFor, POLLRDHUP, 0}};
    for (;;) {
        const int ready = poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || watched[0].revents != 0)
            return true;
        if (watched[1].revents != 0)
            return false;
    }
}

} // namespace

// Several threads may send requests at once: each has its connection and its answer of its own.
std::string WebUiTransport::tcp::sendCommand(const std::string& payload, int madeFor) {
    ClientWait waiting;
    Connection connection{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (connection.fd < 0)
        throw transportError("BackendProtocol: create socket failed: ");
    const sockaddr_un address = addressOf(socketFile);
    if (connect(connection.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw transportError("Can't connect to backend: ");
    if (!writeAll(connection.fd, makeFrame(payload)))
        throw transportError("Can't write request portion: ");
    if (shutdown(connection.fd, SHUT_WR) != 0)
        throw transportError("Can't complete write request portion: ");

    std::string received;
    std::vector<char> piece(readPiece);
    for (;;) {
        if (madeFor >= 0 && !answerBeforeLeaving(connection.fd, madeFor))
            throw abandoned();
        const ssize_t got = read(connection.fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            std::clog << "ERROR reading from socket: " << systemError() << std::endl;
            break;
        }
        if (got == 0)
            break;
        received.append(piece.data(), static_cast<size_t>(got));
        if (received.size() > maxFrameSize + maxLengthDigits + 1)
            break;
    }
    std::string answer;
    bool complete = false;
    try {
        complete = completeFrame(received, &answer);
    } catch (const std::exception& bad) {
        Log::stream(1, true) << "Bad answer from the backend: " << bad.what();
    }
    // An empty, cut or overlong answer means the back end did not answer this request.
    if (!complete)
        throw internal_error(webUiTransportUnit, __LINE__);
    if (close(connection.fd) != 0) {
        connection.fd = -1;
        throw transportError("Can't close connection: ");
    }
    connection.fd = -1;
    return answer;
}
