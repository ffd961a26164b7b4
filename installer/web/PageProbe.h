#pragma once

#include <chrono>

// Asks a web server on this machine for a page over TLS, as a browser would, to tell that it serves: a
// listening port alone does not, for a server that accepts connections and then answers nothing.
class PageProbe {
public:
    // Whether the server on `port` of the loopback address completes a TLS handshake and replies to a
    // request with an HTTP status line; it is asked again until it does or `limit` has passed. The
    // server's certificate is not checked: the question is whether it serves, not whom. False at once
    // when a stop of this process is asked for (Progress::stopRequested).
    static bool answers(int port, std::chrono::seconds limit);
};
