// SPDX-License-Identifier: GPL-3.0-or-later
// How far a TCP sender gets ahead of a receiver that reads nothing, with nothing but the
// system's sockets (no Qt): the same source built for Linux and for Windows (mingw-w64), so
// that a Windows build run under Wine can be set against either end of a Linux one.
//
//   sendahead send PORT [CHUNK] listens on 127.0.0.1:PORT, takes one connection, sends up to
//                               64 MiB without blocking, CHUNK bytes a call (default 64 KiB;
//                               what is left when CHUNK is 0), until no byte has gone for
//                               2 s, and prints how many bytes the socket took
//   sendahead hold PORT SECONDS [RCVBUF]
//                               connects to 127.0.0.1:PORT (with SO_RCVBUF set first when
//                               given) and reads nothing for SECONDS
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
typedef SOCKET socket_t;
static void pause_ms(int ms)
{
    Sleep((DWORD)ms);
}
static int would_block(void)
{
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
static void non_blocking(socket_t s)
{
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}
#else
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
typedef int socket_t;
static void pause_ms(int ms)
{
    struct timespec t = { ms / 1000, (long)(ms % 1000) * 1000000L };
    nanosleep(&t, NULL);
}
static int would_block(void)
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}
static void non_blocking(socket_t s)
{
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
}
#define closesocket close
#endif

static struct sockaddr_in loopback(int port)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

static int send_ahead(int port, long long chunk_size)
{
    const long long limit = 64LL * 1024 * 1024;
    char *body = malloc((size_t)limit);
    struct sockaddr_in a = loopback(port);
    socket_t listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, (const char *)&on, sizeof on);
    if (bind(listener, (struct sockaddr *)&a, sizeof a) != 0 || listen(listener, 1) != 0) {
        fprintf(stderr, "sendahead: cannot listen on port %d\n", port);
        return 1;
    }
    printf("listening\n");
    fflush(stdout);
    socket_t s = accept(listener, NULL, NULL);
    non_blocking(s);
    memset(body, 'x', (size_t)limit);
    long long sent = 0;
    int stalled_ms = 0;
    while (sent < limit && stalled_ms < 2000) {
        long long left = limit - sent;
        int size = (int)(chunk_size > 0 && chunk_size < left ? chunk_size : left);
        int n = (int)send(s, body + sent, size, 0);
        if (n > 0) {
            sent += n;
            stalled_ms = 0;
        } else if (n < 0 && would_block()) {
            pause_ms(10);
            stalled_ms += 10;
        } else {
            fprintf(stderr, "sendahead: send failed\n");
            return 1;
        }
    }
    printf("sent %lld bytes (%.1f MiB) to a receiver that reads nothing%s\n", sent,
           (double)sent / (1024 * 1024), sent >= limit ? ": all of them" : "");
    closesocket(s);
    closesocket(listener);
    free(body);
    return 0;
}

static int hold(int port, int seconds, int rcvbuf)
{
    struct sockaddr_in a = loopback(port);
    socket_t s = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, (const char *)&rcvbuf, sizeof rcvbuf);
    if (connect(s, (struct sockaddr *)&a, sizeof a) != 0) {
        fprintf(stderr, "sendahead: cannot connect to port %d\n", port);
        return 1;
    }
    pause_ms(seconds * 1000);
    closesocket(s);
    return 0;
}

int main(int argc, char **argv)
{
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    if (argc >= 3 && strcmp(argv[1], "send") == 0)
        return send_ahead(atoi(argv[2]), argc >= 4 ? atoll(argv[3]) : 65536);
    if (argc >= 4 && strcmp(argv[1], "hold") == 0)
        return hold(atoi(argv[2]), atoi(argv[3]), argc >= 5 ? atoi(argv[4]) : 0);
    fprintf(stderr, "usage: sendahead send PORT [CHUNK] | sendahead hold PORT SECONDS [RCVBUF]\n");
    return 2;
}
