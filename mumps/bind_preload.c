/* libkelsparse_bind.so: preloaded into the processes of a job of the distributed engine (rank 0, the
 * MPI daemons on every host, the workers), it keeps their listening sockets off every address.
 *
 * OpenMPI (4.1, with its PMIx) binds some of its sockets to the wildcard address of a family
 * whatever its interface settings say: the daemons' PMIx server, and on jobs across hosts the
 * daemons' and the ranks' TCP channels. Here bind(2) of a socket to 0.0.0.0 or [::] binds it to the
 * address of that family on the interface KELSPARSE_BIND_INTERFACE names instead (an address that
 * is not link-local first), and to loopback of that family when the interface has none of it; unset,
 * empty or "lo" means loopback. A bind to any other address, and of any other family, is left as it
 * is; the port asked for is kept. Nothing here allocates but getifaddrs, nothing is kept between
 * calls, and a failure to read the interfaces falls back to loopback, never to every address. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

typedef int (*bind_function)(int, const struct sockaddr*, socklen_t);

static int is_wildcard(const struct sockaddr* address, socklen_t length) {
    if (address == NULL) return 0;
    if (address->sa_family == AF_INET && length >= (socklen_t)sizeof(struct sockaddr_in)) {
        return ((const struct sockaddr_in*)address)->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    if (address->sa_family == AF_INET6 && length >= (socklen_t)sizeof(struct sockaddr_in6)) {
        const struct in6_addr* a = &((const struct sockaddr_in6*)address)->sin6_addr;
        /* [::] and the IPv4 wildcard mapped into IPv6, [::ffff:0.0.0.0] */
        return IN6_IS_ADDR_UNSPECIFIED(a) || (IN6_IS_ADDR_V4MAPPED(a) && a->s6_addr32[3] == 0);
    }
    return 0;
}

/* Puts into `chosen` (of the family of `chosen`) the address of that family on `name`: one that is
 * not link-local when there is one. Returns whether one was found. */
static int interface_address(const char* name, struct sockaddr_storage* chosen) {
    struct ifaddrs* all = NULL;
    if (getifaddrs(&all) != 0) return 0;
    int found = 0;
    for (const struct ifaddrs* entry = all; entry != NULL && found < 2; entry = entry->ifa_next) {
        if (entry->ifa_addr == NULL || entry->ifa_addr->sa_family != chosen->ss_family) continue;
        if (strcmp(entry->ifa_name, name) != 0) continue;
        int linkLocal = 0;
        const unsigned short port = ((struct sockaddr_in*)chosen)->sin_port; /* same place in both */
        if (chosen->ss_family == AF_INET) {
            memcpy(chosen, entry->ifa_addr, sizeof(struct sockaddr_in));
        } else {
            memcpy(chosen, entry->ifa_addr, sizeof(struct sockaddr_in6)); /* the scope of a link-local one too */
            linkLocal = IN6_IS_ADDR_LINKLOCAL(&((struct sockaddr_in6*)chosen)->sin6_addr);
        }
        ((struct sockaddr_in*)chosen)->sin_port = port;
        found = linkLocal ? 1 : 2;
    }
    freeifaddrs(all);
    return found > 0;
}

/* The parameter as the C library declares it (a transparent union in GNU C). */
int bind(int socket, __CONST_SOCKADDR_ARG asked, socklen_t length) {
    const struct sockaddr* address = asked.__sockaddr__;
    void* symbol = dlsym(RTLD_NEXT, "bind");
    if (symbol == NULL) {
        errno = ENOSYS;
        return -1;
    }
    bind_function real;
    memcpy(&real, &symbol, sizeof real);
    if (!is_wildcard(address, length)) return real(socket, address, length);

    struct sockaddr_storage narrowed;
    memset(&narrowed, 0, sizeof narrowed);
    socklen_t narrowedLength;
    if (address->sa_family == AF_INET) {
        narrowedLength = sizeof(struct sockaddr_in);
        memcpy(&narrowed, address, narrowedLength);
    } else {
        narrowedLength = sizeof(struct sockaddr_in6);
        memcpy(&narrowed, address, narrowedLength);
        ((struct sockaddr_in6*)&narrowed)->sin6_scope_id = 0;
    }
    const char* name = getenv("KELSPARSE_BIND_INTERFACE");
    const int onInterface = name != NULL && *name != '\0' && strcmp(name, "lo") != 0 &&
                            interface_address(name, &narrowed);
    if (!onInterface) {
        if (narrowed.ss_family == AF_INET) {
            ((struct sockaddr_in*)&narrowed)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        } else {
            ((struct sockaddr_in6*)&narrowed)->sin6_addr = in6addr_loopback;
        }
    }
    return real(socket, (const struct sockaddr*)&narrowed, narrowedLength);
}
