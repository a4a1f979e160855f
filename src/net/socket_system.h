// The system's socket headers, for the files of src/net only: the BSD socket calls that POSIX and
// Winsock share (socket addresses, getaddrinfo, bind, listen, accept, getsockname, setsockopt)
// come from here; the ones that differ are behind socket.h.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
