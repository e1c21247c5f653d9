#pragma once
// The few socket calls the test servers need, over BSD sockets or Winsock.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace orvane::test {

#ifdef _WIN32
using socklen_t = int;
inline constexpr int kShutdownBoth = SD_BOTH;
// Winsock is started once per process, for good.
inline void sockets_ready() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
inline int open_tcp_socket() { return static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0)); }
inline void close_socket(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
inline int accept_socket(int listener) { return static_cast<int>(::accept(static_cast<SOCKET>(listener), nullptr, nullptr)); }
// Closing is what ends a blocked accept() on Winsock.
inline constexpr bool kCloseEndsAccept = true;
#else
using socklen_t = ::socklen_t;
inline constexpr int kShutdownBoth = SHUT_RDWR;
// A peer that hangs up must not end the test process.
inline void sockets_ready() {
  static const bool ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignored;
}
inline int open_tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline void close_socket(int fd) { ::close(fd); }
inline int accept_socket(int listener) { return ::accept(listener, nullptr, nullptr); }
inline constexpr bool kCloseEndsAccept = false;
#endif

// Lets a listener bind its address while old connections of a previous one linger. Not on
// Windows, where the option means sharing a port in use (Wine maps it to SO_REUSEPORT, and two
// test servers could then be handed the same free port).
inline void reuse_address(int fd) {
#ifdef _WIN32
  (void)fd;
#else
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
}

inline int set_socket_flag(int fd, int level, int name) {
  const int one = 1;
  return ::setsockopt(fd, level, name, reinterpret_cast<const char*>(&one), sizeof one);
}

}  // namespace orvane::test
