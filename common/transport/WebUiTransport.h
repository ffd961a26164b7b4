#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

class TiXmlDocument;

// The UNIX-socket link between the installer's web back end (server) and the web server process
// (client). One request per connection; each direction is one frame: the payload length in decimal,
// a line feed, then the payload. All handles of a process share one transport.
class WebUiTransport {
public:
    enum { client = 0, server = 1 };

    // No request arrived within the idle time-out.
    class timeout {};
    // A client gave its request up: the connection it was made for ended before the answer came.
    class abandoned {};
    // A wait that keeps recorded stops found one: its caller decides anew how to wait.
    class stopCame {};
    // The process the server's requests come from has ended: nobody will send another.
    class clientProcessEnded {};
    // Whether a stop recorded before a wait for a request ends that wait, or is left for the one that
    // keeps it (the back end keeps it for its running installation, which ends on it).
    enum class RecordedStop { ends, kept };

    // Frames longer than this are refused on both sides.
    static constexpr size_t maxFrameSize = 64 * 1024 * 1024;
    static constexpr std::chrono::milliseconds defaultIdleTimeout = std::chrono::seconds(1800);
    // The server publishes its socket path here for the web server process it starts.
    static constexpr const char* socketEnvironment = "MOXEL_WEBUI_SOCKET";

    class rep {
    public:
        virtual ~rep() = default;
        virtual void waitCommand(RecordedStop recordedStop, int clientProcessEnd,
                                 std::chrono::milliseconds limit) = 0;
        virtual std::string getCommand() = 0;
        virtual void sendAnswer(const std::string& payload) = 0;
        virtual std::string sendCommand(const std::string& payload, int madeFor) = 0;
        virtual bool clientLeft() const = 0;
        virtual std::string path() const = 0;
        // Closes the descriptors without removing the socket; the object is then destroyed.
        virtual void abandon() = 0;
    };

    // Server mode opens the socket in a new private directory and publishes its path; client mode
    // connects to the published path. Only the first handle of a process chooses the mode and time-out.
    explicit WebUiTransport(int mode, std::chrono::milliseconds idleTimeout = defaultIdleTimeout);
    WebUiTransport(const WebUiTransport&) = delete;
    WebUiTransport& operator=(const WebUiTransport&) = delete;
    ~WebUiTransport();

    // `clientProcessEnd`, when given, is a descriptor that becomes readable once the process that sends
    // the requests has ended (its process descriptor): the wait then ends with clientProcessEnded. A
    // `limit` above zero ends the wait with timeout sooner than the idle time-out. A wait that keeps
    // recorded stops and has no limit ends with stopCame once a stop is recorded, before or during it,
    // unless a request is under way.
    void waitCommand(RecordedStop recordedStop = RecordedStop::ends, int clientProcessEnd = -1,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(0));
    std::string getCommand();
    void sendAnswer(const TiXmlDocument& answer);
    // Server: whether the client of the request being served has closed its connection, which no answer
    // reaches any more.
    bool clientLeft();
    // `madeFor`, when given, is the connection of someone the request is made for (a browser's): should its
    // peer close it before the answer has come, the request is given up, its connection closed, which
    // the server can tell (clientLeft), and `abandoned` raised.
    std::string sendCommand(const std::string& payload, int madeFor = -1);

    // The socket of this process's server, else the path published by the parent's server.
    static std::string socketPath();

    // In a child forked from the server: lets go of the inherited server, leaving its socket to the
    // parent, so that the child's handles are clients of the published path.
    static void leaveServerToParent();

    // Told with true when a client starts waiting for the back end and with false when the wait is over
    // (answered or failed), on the thread that waits. Client requests may come from several threads.
    using WaitObserver = void (*)(bool waiting);
    static void setClientWaitObserver(WaitObserver observer);

    class tcp;
};

// The one implementation: a listening socket and one accepted connection at a time (server), or
// one connection per request (client).
class WebUiTransport::tcp : public WebUiTransport::rep {
public:
    // Server: makes a private directory under the temporary directory and listens in it.
    explicit tcp(std::chrono::milliseconds idleTimeout);
    // Client: requests go to the socket at path.
    explicit tcp(const std::string& path);
    tcp(const tcp&) = delete;
    tcp& operator=(const tcp&) = delete;
    ~tcp() override;

    void waitCommand(RecordedStop recordedStop, int clientProcessEnd = -1,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(0)) override;
    std::string getCommand() override;
    void sendAnswer(const std::string& payload) override;
    std::string sendCommand(const std::string& payload, int madeFor = -1) override;
    bool clientLeft() const override;
    std::string path() const override { return socketFile; }
    void abandon() override;

    // The payload when buffer holds exactly one whole frame; throws when it is malformed.
    static bool completeFrame(const std::string& buffer, std::string* payload);
    static std::string makeFrame(const std::string& payload);

private:
    void listen();
    void acceptClient();
    // False when the connection was dropped or is still short of a whole frame.
    bool readFromClient();
    void dropClient(const std::string& why);
    void closeClient();

    int listenSocket = -1;
    int clientSocket = -1;
    std::string buffer;
    std::chrono::milliseconds idleTimeout{0};
    std::string directory;
    std::string socketFile;
};
